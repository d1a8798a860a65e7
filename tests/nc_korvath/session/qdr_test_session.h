/*
 * Runs a real protocol session against recorders instead of a network and a page. Incoming bytes
 * built by the packet helpers go through RecordingSession::receive into the session's own
 * dispatch; what the session sends back lands in its `sent` list, what it posts or logs lands in
 * RecordingBrowser, and chat or survey messages reach the fakes through their handler tables. The
 * fixture joins these parts in a fixed order: messager, core, module and page, controller, then
 * the session, which borrows the controller and so is released first. RecordingBrowser and
 * FakeChat guard their records with a mutex, while FakeSurvey's list has no lock.
 */
#ifndef TESTS_NC_KORVATH_SESSION_QDR_TEST_SESSION_H
#define TESTS_NC_KORVATH_SESSION_QDR_TEST_SESSION_H

// Test support for the protocol session: a session whose transport records the packets it is
// handed, fakes of a chat and a survey that record the messages they get, a page that records
// the events posted to it, and packet bytes written from the protocol's layouts.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/messager.h"
#include "nc_korvath/chat/ichat.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "nc_korvath/session/qdrsession.h"
#include "nc_korvath/survey/isurvey.h"
#include "plugin/page/MessageController.h"
#include "pp/browser.h"
#include "pp/instance.h"
#include "pp/module.h"
#include "support/wait_until.h"

namespace qdr_test {

using boost::shared_ptr;

typedef std::vector<uint8_t> Bytes;

// ---- packet bytes ----

inline void putU16(Bytes& b, size_t at, unsigned v) {
  // Grows the buffer when the field does not fit and never shrinks it, so fields can be written in
  // any order; bytes skipped over become zero.
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  // Low byte first, and bits above 16 are lost: 0x0082 is stored as 82 00, and 0x12345 as 45 23.
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void putU32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  // Low byte first, as in putU16: 0x00010002 becomes 02 00 01 00.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The text and its NUL at `at`.
inline void putText(Bytes& b, size_t at, const std::string& text) {
  // The NUL counts towards the size: "SN-1" at 4 needs 9 bytes. There is no field width here, so a
  // text too long for its field runs on into the bytes after it.
  if (b.size() < at + text.size() + 1) b.resize(at + text.size() + 1);
  std::memcpy(b.data() + at, text.data(), text.size());
  b[at + text.size()] = 0;
}

// The casts to uint8_t come first because char may be signed: a byte 0xBF would otherwise widen to
// a negative number and set all the higher bits. The caller must make sure that at + 2 bytes
// exist.
inline unsigned u16At(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<unsigned>(static_cast<uint8_t>(b[at + 1])) << 8;
}

inline uint32_t u32At(const std::string& b, size_t at) {
  uint32_t v = 0;
  // Starts from the highest byte, shifting the earlier ones up: 02 00 01 00 gives 0, 1, 0x100 and
  // finally 0x10002. The caller must make sure that at + 4 bytes exist.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// Copies by range, not as a C string, so zero bytes inside the packet are kept and the result can
// be compared with SentPacket::bytes.
inline std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The agent's accept (opcode 0x04): its fixed 28 bytes.
inline Bytes acceptPacket(unsigned protocolVersion, bool awaitAccept) {
  // Made at full length first, so that the bytes no call below writes (9 to 13 and 18 to 25) are
  // zero.
  Bytes p(28, 0);
  putU16(p, 0, 0x0004);
  putU16(p, 2, protocolVersion);
  putText(p, 4, "SN-1");
  putU16(p, 14, 3);
  putU16(p, 16, awaitAccept ? 1 : 0);
  putU16(p, 26, 0x1234);
  return p;
}

// The agent's reject (opcode 0x06): the reason and a text.
inline Bytes rejectPacket(unsigned reason) {
  // Starts empty and grows with each field, ending at 10 bytes: 4 for the two words, 5 for the
  // text and 1 for its NUL.
  Bytes p;
  putU16(p, 0, 0x0006);
  putU16(p, 2, reason);
  putText(p, 4, "NC-no");
  return p;
}

// A chat packet (opcode 0x82): id, subtype, a 16-byte sender field, then the text.
inline Bytes chatPacket(unsigned subtype, uint32_t chatId, const std::string& sender, const std::string& text = "") {
  Bytes p(26, 0);
  putU16(p, 0, 0x0082);
  putU32(p, 2, chatId);
  putU32(p, 6, subtype);
  // The field covers bytes 10 to 25, so a sender may have at most 15 characters. With 16 its NUL
  // would fall on byte 26, where the text written next replaces it.
  putText(p, 10, sender);
  // An empty text still adds its NUL, so the shortest packet has 27 bytes; "hi" makes it 29.
  putText(p, 26, text);
  return p;
}

// ---- a page that records what is posted to it ----

class RecordingBrowser : public pp::Browser {
 public:
  // A message that is not a string is recorded as a marker, so it still counts as a post but fails
  // a comparison with the expected text.
  void PostMessage(PP_Instance, const pp::Var& message) override {
    std::lock_guard<std::mutex> guard(mutex_);
    posts_.push_back(message.is_string() ? message.AsString() : "<not a string>");
  }
  void Log(PP_Instance, PP_LogLevel level, const pp::Var& value) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Other log levels are dropped, so tests can count warnings exactly whatever else is logged.
    if (level == PP_LOGLEVEL_WARNING) warnings_.push_back(value.AsString());
  }
  // Returns a copy made under the lock, which stays valid while another thread adds posts. Each
  // call copies afresh, so iterators from two calls must not be mixed.
  std::vector<std::string> posts() {
    std::lock_guard<std::mutex> guard(mutex_);
    return posts_;
  }
  std::vector<std::string> warnings() {
    std::lock_guard<std::mutex> guard(mutex_);
    return warnings_;
  }

  // A picture taken as its bytes: the picture, its bytes kept, and its key.
  struct TakenPicture {
    pp::Picture picture;
    std::string bytes;
    pp::MessageKey key;
  };
  // Whether pictures are taken as their bytes (the web console's way) or left to event texts.
  std::atomic<bool> takesPictures{false};
  bool PostPicture(PP_Instance, const pp::Picture& picture, const pp::MessageKey& key) override {
    // Refusing leaves no record, and false tells the caller that the picture was not taken.
    if (!takesPictures.load()) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    // Built from pointer and length, so zero bytes in the picture are kept, and copied before
    // returning because the caller's buffer cannot be relied on afterwards.
    pictures_.push_back(TakenPicture{picture, std::string(reinterpret_cast<const char*>(picture.bytes), picture.length), key});
    pictures_.back().picture.bytes = nullptr;  // only borrowed for the call
    return true;
  }
  std::vector<TakenPicture> pictures() {
    std::lock_guard<std::mutex> guard(mutex_);
    return pictures_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> posts_;
  std::vector<std::string> warnings_;
  std::vector<TakenPicture> pictures_;
};

class PageModule : public pp::Module {
 public:
  // The caller gets a bare pointer and must own it; the fixture puts it straight into a
  // unique_ptr.
  pp::Instance* CreateInstance(PP_Instance instance) override { return new pp::Instance(instance); }
};

// ---- the session ----

struct SentPacket {
  // The transport session id at the moment of sending. The id a caller names in SendParams goes to
  // sessionsSeen instead.
  int session;
  bool sendIfIdle;
  std::string bytes;
};

// The four values of one call to the callback that setUp hands to CSession::init.
struct Notification {
  int code, error, context, extra;
};

// A protocol session set up as the direct transport sets itself up, whose transport records
// every packet. Like a real transport it takes the session lock around each packet it writes,
// so a send made while the lock is held fails loudly in the test build.
class RecordingSession : public korvath::CQdrSession {
 public:
  // Setup runs as a second step, once a shared_ptr owns the object; createBare stops after the
  // first.
  static shared_ptr<RecordingSession> create(int id) {
    shared_ptr<RecordingSession> s(new RecordingSession(id));
    s->setUp(id);
    return s;
  }

  int send(const void* data, unsigned length, bool sendIfIdle) override {
    pp::AutoLock guard(m_lock);
    // Copies the bytes, since the caller may reuse its buffer. The id is read now, so
    // setTransportSessionId affects only packets sent after it.
    sent.push_back(SentPacket{transportSessionId(), sendIfIdle, std::string(static_cast<const char*>(data), length)});
    return 0;
  }

  // Notes the session and flags, then passes the packet to the overload above. Packets sent
  // directly through that one add nothing to sessionsSeen or flagsSeen, so the indexes match those
  // of `sent` only when every send came this way.
  int send(korvath::SendParams& params) override {
    sessionsSeen.push_back(params.session);
    flagsSeen.push_back(params.flags);
    return send(params.data, static_cast<unsigned>(params.datalen), params.sendifidle);
  }
  using korvath::CQdrSession::send;

  // The transports' dispatch, for the handlers of this class.
  int onCtlSessionData(const void* data, int length) override {
    // A negative length is taken as 0; the bare cast would turn -1 into the largest size_t and let
    // the codec read far past the data.
    const size_t n = length < 0 ? 0 : static_cast<size_t>(length);
    // The codec peeks at the packet in this session's context and dispatchPacket acts on the
    // result. A packet it does not take shows up only in `ignored`, because the return value is 0
    // either way.
    if (!dispatchPacket(m_protocol->peek(m_protocol_context, data, n), data, n)) ++ignored;
    return 0;
  }

  void OnError(int code) override { errors.push_back(code); }

  // As the direct transport does: its own handling first, then the protocol session's.
  void onAccepted(const shared_ptr<korvath::CObject>& sender, const shared_ptr<korvath::MessageArgs>& args) override {
    // Counted before the base handling, so whatever that handling sets off already sees the new
    // count.
    ++acceptsSeen;
    korvath::CQdrSession::onAccepted(sender, args);
  }
  void onRejected(const shared_ptr<korvath::CObject>& sender, const shared_ptr<korvath::MessageArgs>& args) override {
    ++rejectsSeen;
    korvath::CQdrSession::onRejected(sender, args);
  }

  // Dispatches on the calling thread. A message passed on to another thread may still be under way
  // when this returns; FakeChat::waitForDeliveries covers that case.
  void receive(const Bytes& packet) { onCtlSessionData(packet.data(), static_cast<int>(packet.size())); }

  std::vector<unsigned> commandWords() const {
    std::vector<unsigned> words;
    // A packet too short for a command word gives 0xFFFF, so the list keeps one entry per packet,
    // in sending order.
    for (const SentPacket& p : sent) words.push_back(p.bytes.size() >= 2 ? u16At(p.bytes, 0) : 0xFFFFu);
    return words;
  }

  void setTransportSessionId(int id) { m_transportSessionId = id; }
  // Replaces the stored id only, without a call to the codec; the next receive then peeks with
  // context -1.
  void dropContext() { m_protocol_context = -1; }
  pp::Lock& sessionLock() { return m_lock; }

  using korvath::CQdrSession::chat;
  using korvath::CQdrSession::survey;
  using korvath::CQdrSession::thumbview;
  using korvath::CQdrSession::registration;

  std::vector<SentPacket> sent;
  std::vector<int> sessionsSeen;
  std::vector<int> flagsSeen;
  std::vector<int> errors;
  std::vector<Notification> notifications;
  int ignored = 0;
  int acceptsSeen = 0;
  int rejectsSeen = 0;

  // Constructed only: no token, transport, data object or codec yet.
  static shared_ptr<RecordingSession> createBare(int id) { return shared_ptr<RecordingSession>(new RecordingSession(id)); }
  int context() const { return m_protocol_context; }
  bool hasCodec() const { return static_cast<bool>(m_protocol); }

 private:
  explicit RecordingSession(int id) : korvath::CQdrSession(korvath::CObject::Null, static_cast<korvath::SessionToken>(id)) {}

  void setUp(int id) {
    m_token = static_cast<korvath::SessionToken>(id);
    m_transportSessionId = id;
    // The callback captures the list's address, not a shared_ptr to the session, which could keep
    // the session alive through its own callback. The list is a member, so the pointer is good for
    // as long as the session exists.
    std::vector<Notification>* sink = &notifications;
    korvath::CSession::init(korvath::CDataObject::create(korvath::CObject::Null, ""),
                            [sink](int code, int error, int context, int extra) {
                              sink->push_back(Notification{code, error, context, extra});
                            },
                            kClient);
    m_protocol = korvath::CNcProtocol::create(korvath::CObject::Null, "");
    // Comes before allocContext, which is handed the session's values on the next line.
    setTaggedVal(korvath::tagMaxTransportPacket, 928);
    m_protocol_context = m_protocol->allocContext(selfValues());
  }
};

// ---- fakes of a chat and a survey ----

// The sender is kept by address only: a session holding the fake while the fake holds the
// session would never be released.
struct Delivery {
  korvath::Message message;
  // For comparing with a known object only; it may dangle once the sender is released, so it must
  // not be dereferenced.
  const korvath::CObject* sender;
  shared_ptr<korvath::CDataObject> values;
};

// Gives null for null args. The cast is unchecked, so use this only in handlers of messages whose
// args carry a CDataObject.
inline shared_ptr<korvath::CDataObject> valuesOf(const shared_ptr<korvath::MessageArgs>& args) {
  if (!args) return shared_ptr<korvath::CDataObject>();
  return boost::static_pointer_cast<korvath::MessageArgsWithData<shared_ptr<korvath::CDataObject> > >(args)->data;
}

// Messages enter through messageHandlerInvoker, which looks up the handler in m_handlers; each
// handler passes its own message code to record.
class FakeChat : public korvath::CBaseObject, public korvath::CGettableImpl<korvath::CDataObject>, public korvath::IChat {
 public:
  FakeChat(korvath::Token token, int chatId)
      : korvath::CBaseObject(korvath::CObject::Null, "Chat", "", ""),
        korvath::CGettableImpl<korvath::CDataObject>(m_data),
        m_token(token),
        m_data(korvath::CDataObject::create(korvath::CObject::Null, "")) {
    m_data->setTaggedVal(korvath::tagChatID, chatId);
    m_data->setTaggedVal(korvath::tagChatTopic, std::string());
  }

  bool messageHandlerInvoker(const korvath::CMessage& message) override {
    return korvath::invokeMessageHandler(*this, m_handlers, message);
  }
  korvath::Token token() const override { return m_token; }

  // The IChat calls do nothing and return 0 or null, so a test sees only the messages delivered.
  int invite(korvath::SessionToken) override { return 0; }
  int join(korvath::SessionToken) override { return 0; }
  int eject(korvath::SessionToken) override { return 0; }
  int ejectAll() override { return 0; }
  int send(const std::string&) override { return 0; }
  int receive(int, korvath::ChatElementList*) override { return 0; }
  shared_ptr<korvath::CObject> getNotificationData(int) override { return shared_ptr<korvath::CObject>(); }

  void record(const shared_ptr<korvath::CObject>& sender, const shared_ptr<korvath::MessageArgs>& args, korvath::Message m) {
    std::lock_guard<std::mutex> guard(mutex_);
    deliveries.push_back(Delivery{m, sender.get(), valuesOf(args)});
    delivered_.notify_all();
  }
  // For deliveries made on another thread: waits (with a limit) until there
  // are `count`, and returns what there is.
  std::vector<Delivery> waitForDeliveries(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping and after each wake, so earlier deliveries count and
    // a spurious wake does not end the wait. A timeout shows only as a list shorter than `count`,
    // which the caller must check.
    delivered_.wait_for(lock, std::chrono::milliseconds(test_support::kGenerousWaitMs), [&] { return deliveries.size() >= count; });
    return deliveries;
  }
  void onChat(const shared_ptr<korvath::CObject>& s, const shared_ptr<korvath::MessageArgs>& a) { record(s, a, korvath::MSG_CHAT); }
  void onJoin(const shared_ptr<korvath::CObject>& s, const shared_ptr<korvath::MessageArgs>& a) { record(s, a, korvath::MSG_CHATJOIN); }
  void onLeave(const shared_ptr<korvath::CObject>& s, const shared_ptr<korvath::MessageArgs>& a) { record(s, a, korvath::MSG_CHATLEAVE); }
  void onClose(const shared_ptr<korvath::CObject>& s, const shared_ptr<korvath::MessageArgs>& a) { record(s, a, korvath::MSG_CHATCLOSE); }

  // Reading this directly takes no lock, so do it only when no delivery can be running; otherwise
  // use waitForDeliveries.
  std::vector<Delivery> deliveries;

 private:
  std::mutex mutex_;
  std::condition_variable delivered_;
  korvath::Token m_token;
  shared_ptr<korvath::CDataObject> m_data;
  static const korvath::MessageHandlerEntry<FakeChat> m_handlers[];
};

// The MSG_NULL row must stay last: the invoker is given the table without a count. `inline` lets
// several test files include this header and share one definition.
inline const korvath::MessageHandlerEntry<FakeChat> FakeChat::m_handlers[] = {
    {korvath::MSG_CHAT, 0, {&FakeChat::onChat}},
    {korvath::MSG_CHATJOIN, 0, {&FakeChat::onJoin}},
    {korvath::MSG_CHATLEAVE, 0, {&FakeChat::onLeave}},
    {korvath::MSG_CHATCLOSE, 0, {&FakeChat::onClose}},
    {korvath::MSG_NULL, 0, {nullptr}},
};

// Works like FakeChat but without a lock or a wait, so read its deliveries only when no survey
// message can be arriving.
class FakeSurvey : public korvath::CBaseObject,
                   public korvath::CGettableImpl<korvath::CDataObject>,
                   public korvath::ISurvey {
 public:
  explicit FakeSurvey(const std::string& question)
      : korvath::CBaseObject(korvath::CObject::Null, "Survey", "", ""),
        korvath::CGettableImpl<korvath::CDataObject>(m_data),
        m_data(korvath::CDataObject::create(korvath::CObject::Null, "")) {
    m_data->setTaggedVal(korvath::tagSurvey, question);
    // The id is 1 for every fake, so two of them differ only in their question.
    m_data->setTaggedVal(korvath::tagSurveyID, 1);
  }

  bool messageHandlerInvoker(const korvath::CMessage& message) override {
    return korvath::invokeMessageHandler(*this, m_handlers, message);
  }

  void addSession(korvath::SessionToken) override {}
  int sendSurvey() override { return 0; }
  void closeSurvey() override {}
  int getResult(korvath::SessionToken) override { return 0; }
  void setSurveyResults(const std::string&) override {}
  void sendSurveyResults() override {}

  void onSurvey(const shared_ptr<korvath::CObject>& s, const shared_ptr<korvath::MessageArgs>& a) {
    deliveries.push_back(Delivery{korvath::MSG_SURVEY, s.get(), valuesOf(a)});
  }

  std::vector<Delivery> deliveries;
  shared_ptr<korvath::CDataObject> m_data;

 private:
  static const korvath::MessageHandlerEntry<FakeSurvey> m_handlers[];
};

// Ends with the MSG_NULL row for the same reason as FakeChat's table.
inline const korvath::MessageHandlerEntry<FakeSurvey> FakeSurvey::m_handlers[] = {
    {korvath::MSG_SURVEY, 0, {&FakeSurvey::onSurvey}},
    {korvath::MSG_NULL, 0, {nullptr}},
};

// ---- fixture ----

class QdrSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    korvath::messager::initialize();
    shared_ptr<korvath::CDataObject> config = korvath::CDataObject::create(korvath::CObject::Null, "");
    config->setTaggedVal(korvath::tagOperatorName, std::string("Teacher"));
    // A failed ASSERT leaves SetUp at once. GoogleTest then skips the test body but still runs
    // TearDown, which therefore has to work with a null session.
    ASSERT_TRUE(korvath::core::start(korvath::AppTutor, config, korvath::PerformFacilitator()));
    ASSERT_TRUE(module_.InternalInit(&browser_));
    instance_.reset(module_.CreateInstance(3));
    controller_.reset(new MessageController(instance_.get(), 3));
    // 0x10002 is 65538 in decimal, the number tests find as the ID in posts and in the text of
    // warnings.
    session = RecordingSession::create(0x10002);
    // A borrowed pointer: controller_ must outlive the session.
    session->m_pMessageController = controller_.get();
  }
  void TearDown() override {
    // Released before the core stops and before the controller is destroyed with the fixture. A
    // test that keeps its own shared_ptr to the session would undo this order.
    session.reset();
    korvath::core::stop();
  }

  // Members are destroyed in reverse order, so the browser, whose address the module was given,
  // goes last.
  RecordingBrowser browser_;
  PageModule module_;
  std::unique_ptr<pp::Instance> instance_;
  std::unique_ptr<MessageController> controller_;
  shared_ptr<RecordingSession> session;
};

}  // namespace qdr_test

#endif  // TESTS_NC_KORVATH_SESSION_QDR_TEST_SESSION_H
