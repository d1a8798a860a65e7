#include "plugin/direct/NC_QdrSession.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <boost/weak_ptr.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/base/thread_mark.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "plugin/page/MessageController.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "plugin/page/QLWebmessage.h"
#include "plugin/page/student_text.h"
#include "plugin/direct/ZA_ZUdazoveRarovuvo.h"
#include "pp/errors.h"
#include "pp/net_address.h"
#include "pp/var.h"
#include "plugin/page/NCCodes.h"

using boost::shared_ptr;
using korvath::CDataObject;
using korvath::CObject;

namespace {

const int kDefaultPort = 5405;
const int kMaxTransportPacket = 928;

// The caller announcement: one frame of length 20, the word 0x005A, "Chrome"
// and its NUL, zero bytes to the end.
const unsigned char kAnnouncement[22] = {0x14, 0x00, 0x5A, 0x00, 'C', 'h', 'r', 'o', 'm', 'e', 0};

// Socket limits set by tests; 0 keeps the platform's.
std::atomic<int32_t> g_testConnectTimeoutMs{0};
std::atomic<int32_t> g_testWriteTimeoutMs{0};
std::atomic<int32_t> g_testHandshakeLimitMs{0};
std::atomic<int32_t> g_testUserTimeoutMs{0};

std::string Decimal(int value) { return std::to_string(value); }

// The session whose received packet this thread is handling.
thread_local NC_QdrSession* t_handling = nullptr;

// Reads one number of 0 to 255 at text[*pos]; at least one digit.
bool ReadOctet(const std::string& text, size_t* pos, int* value) {
  size_t at = *pos;
  int number = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - *pos < 3) {
    number = number * 10 + (text[at] - '0');
    ++at;
  }
  if (at == *pos || number > 255 || (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))) {
    return false;
  }
  *pos = at;
  *value = number;
  return true;
}

}  // namespace

// A frame longer than the limit, or a gateway message the reader cannot take:
// the peer does not speak the protocol, so the connection is aborted.
const int NC_QdrSession::kRefusedInputError = PP_ERROR_CONNECTION_ABORTED;

const korvath::MessageHandlerEntry<NC_QdrSession> NC_QdrSession::m_messagehandlers[] = {
    {korvath::MSG_NOTIFY, 0, {&NC_QdrSession::onNotify}},
    {korvath::MSG_NULL, 0, {nullptr}},
};

NC_QdrSession::NC_QdrSession(const pp::InstanceHandle& instance, const shared_ptr<CObject>& parent, unsigned int id)
    : korvath::CQdrSession(parent, id),
      m_pSocket(nullptr),
      m_pListener(nullptr),
      instanceHandle_(instance),
      m_connected(false),
      m_connectionEnded(false),
      m_released(false),
      m_eventStage(kInHandshake),
      m_closedByPage(false) {}

NC_QdrSession::~NC_QdrSession() {
  // The socket goes first: closing it ends a pending read or write before the
  // buffers they use are released.
  delete m_pSocket;
  m_pSocket = nullptr;
}

void NC_QdrSession::SetSocketTimeoutsForTesting(int32_t connectMs, int32_t writeMs) {
  g_testConnectTimeoutMs.store(connectMs);
  g_testWriteTimeoutMs.store(writeMs);
}

void NC_QdrSession::SetSessionLimitsForTesting(int32_t handshakeMs, int32_t userTimeoutMs) {
  g_testHandshakeLimitMs.store(handshakeMs);
  g_testUserTimeoutMs.store(userTimeoutMs);
}

void NC_QdrSession::MyNotify(int, int, int, int) {}

bool NC_QdrSession::InitSession(int id) {
  m_token = static_cast<korvath::SessionToken>(id);
  m_transportSessionId = id;
  bool ok = korvath::CSession::init(CDataObject::create(selfObject(), ""), &NC_QdrSession::MyNotify, kClient);
  if (!m_protocol) m_protocol = korvath::CNcProtocol::create(CObject::Null, "");
  setTaggedVal(korvath::tagMaxTransportPacket, kMaxTransportPacket);
  if (m_protocol && m_protocol_context == -1) m_protocol_context = m_protocol->allocContext(selfValues());
  return ok && m_protocol && m_protocol_context != -1;
}

bool NC_QdrSession::messageHandlerInvoker(const korvath::CMessage& message) {
  if (korvath::invokeMessageHandler(*this, m_messagehandlers, message)) return true;
  return korvath::CQdrSession::messageHandlerInvoker(message);
}

// ---- what the page hears ----

NC_QdrSession* NC_QdrSession::HandlingOnThisThread() { return t_handling; }

void NC_QdrSession::Send(std::string text, const pp::MessageKey& key) {
  // A session the page has closed is over for the page, whatever still completes.
  // Handing on only queues the text: the lock is never held while the page reads.
  if (!m_closedByPage && m_pMessageController) m_pMessageController->SendToWeb(std::move(text), key);
}

void NC_QdrSession::MarkClosedByPage() {
  pp::AutoLock guard(m_eventLock);
  m_closedByPage = true;
}

void NC_QdrSession::postEvent(std::string text, uint32_t alsoAbout, bool replaceable) {
  pp::AutoLock guard(m_eventLock);
  if (m_eventStage != kEndReported) Send(std::move(text), eventKey(alsoAbout, replaceable));
}

bool NC_QdrSession::postPicture(const pp::Picture& picture, const pp::MessageKey& key) {
  pp::AutoLock guard(m_eventLock);
  // Over for the page: dropped, as postEvent drops an event.
  if (m_eventStage == kEndReported || m_closedByPage) return true;
  return m_pMessageController && m_pMessageController->SendPicture(picture, key);
}

bool NC_QdrSession::ReportConnected(const std::string& text) {
  {
    pp::AutoLock guard(m_eventLock);
    // Only the first outcome is exclusive: a session connected again (a new
    // user logged on) is reported again, with what it now says of itself.
    if (m_eventStage == kEndReported) return false;
    m_eventStage = kReportedConnected;
    Send(text);
  }
  // The limit could claim nothing any more; it need not wait out its time.
  CancelHandshakeLimit();
  return true;
}

bool NC_QdrSession::ClaimEnd(bool handshakeOnly) {
  if (m_eventStage == kEndReported || (handshakeOnly && m_eventStage != kInHandshake)) return false;
  m_eventStage = kEndReported;
  return true;
}

bool NC_QdrSession::ReportEnd(const std::string& text) {
  pp::AutoLock guard(m_eventLock);
  if (!ClaimEnd(false)) return false;
  if (!text.empty()) SendEnd(text);
  return true;
}

void NC_QdrSession::EndWith(const std::string& text) {
  ReportEnd(text);
  disconnect();
}

// ---- connect ----

bool NC_QdrSession::ExtractIPAddress(const std::string& ipAddress, int* ats) {
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= ipAddress.size() || ipAddress[pos] != '.') return false;
      ++pos;
    }
    if (!ReadOctet(ipAddress, &pos, &ats[part])) return false;
  }
  return true;
}

pp::CompletionCallback NC_QdrSession::SelfCallback(void (NC_QdrSession::*method)(int32_t), bool optional) {
  const boost::weak_ptr<CObject> weak = selfObject();
  return pp::CompletionCallback(
      [weak, method](int32_t result) {
        const shared_ptr<CObject> self = weak.lock();
        if (self) (static_cast<NC_QdrSession*>(self.get())->*method)(result);
      },
      optional ? PP_COMPLETIONCALLBACK_FLAG_OPTIONAL : PP_COMPLETIONCALLBACK_FLAG_NONE);
}

void NC_QdrSession::StartConnect(const std::string& address, int port) {
  pp::TCPSocket* socket;
  {
    pp::AutoLock guard(m_lock);
    // A session connects once, and not after it has ended: an end that
    // comes after this point finds the socket and closes it.
    if (m_pSocket || ConnectionEnded()) return;
    m_pSocket = new pp::TCPSocket(instanceHandle_);
    socket = m_pSocket;
  }
  socket->SetTimeoutsForTesting(g_testConnectTimeoutMs.load(), g_testWriteTimeoutMs.load());
  if (isClientConnection()) {
    // A student that stops acknowledging fails the connection instead of
    // holding it until the system gives up (a quarter of an hour).
    const int32_t userTimeoutMs = g_testUserTimeoutMs.load();
    socket->SetOption(PP_TCPSOCKET_OPTION_USER_TIMEOUT,
                      pp::Var(userTimeoutMs > 0 ? userTimeoutMs : kStudentUserTimeoutMs), pp::BlockUntilComplete());
  }
  int ats[4];
  if (!ExtractIPAddress(address, ats) || port < 1 || port > 0xFFFF) {
    ConnectFailed(PP_ERROR_ADDRESS_INVALID);
    return;
  }
  SetSessionLoop(pp::MessageLoop::GetCurrent());
  PP_NetAddress_IPv4 ipv4;
  ipv4.port = htons(static_cast<uint16_t>(port));
  for (int i = 0; i < 4; ++i) ipv4.addr[i] = static_cast<uint8_t>(ats[i]);
  const int32_t result =
      socket->Connect(pp::NetAddress(instanceHandle_, ipv4), SelfCallback(&NC_QdrSession::ConnectCompleted));
  if (result != PP_OK_COMPLETIONPENDING) ConnectCompleted(result);
}

void NC_QdrSession::ConnectCompleted(int32_t result) {
  if (ConnectionEnded()) return;  // closed while connecting
  if (result != PP_OK) {
    ConnectFailed(result);
    return;
  }
  m_pSocket->SetOption(PP_TCPSOCKET_OPTION_NO_DELAY, pp::Var(true), pp::BlockUntilComplete());
  m_connected = true;
  const shared_ptr<CObject> keep = selfObject();
  if (isClientConnection()) {
    // A student that never finishes the handshake is not waited for.
    const int32_t limitMs = g_testHandshakeLimitMs.load();
    const int64_t pausedMs = m_readPauses.PausedMs(ReadPauses::NowMs());
    pp::MessageLoop loop = pp::MessageLoop::GetCurrent();
    const uint64_t limit = loop.PostCancelableWork(SelfCallback(&NC_QdrSession::HandshakeLimitReached),
                                                   limitMs > 0 ? limitMs : kHandshakeLimitMs);
    {
      pp::AutoLock guard(m_loopLock);
      m_limitLoop = loop;
      m_handshakeLimit = limit;
      m_limitPausedMs = pausedMs;
    }
    if (Released()) CancelHandshakeLimit();  // released meanwhile on another thread
  }
  OnConnected();
}

void NC_QdrSession::ConnectFailed(int32_t result) {
  ReportEnd(QLWebMessage::GetMessage(kEvConnectFailed, static_cast<int>(token()), result));
  Release();
}

// Only while the handshake has no outcome: an accept or a reject that came
// first on the thread of the reads stands.
void NC_QdrSession::HandshakeLimitReached(int32_t) {
  if (HandshakeLimitPushedBack()) return;
  EndWithError(PP_ERROR_CONNECTION_TIMEDOUT, 0, true);
}

bool NC_QdrSession::HandshakeLimitPushedBack() {
  // The student is not charged for the time the engine left what it sent unread.
  const bool waiting = m_readPauses.On();
  const int64_t pausedMs = m_readPauses.PausedMs(ReadPauses::NowMs());
  const pp::CompletionCallback again = SelfCallback(&NC_QdrSession::HandshakeLimitReached);
  pp::AutoLock guard(m_loopLock);
  // Cancelled meanwhile (an outcome came, or the session was released): nothing comes of it.
  if (m_handshakeLimit == 0 || Released()) return true;
  const int64_t owedMs = pausedMs - m_limitPausedMs;
  if (owedMs <= 0 && !waiting) return false;
  m_limitPausedMs = pausedMs;
  // Armed under the lock, so that a cancel finds this one and nothing arms after it.
  m_handshakeLimit =
      m_limitLoop.PostCancelableWork(again, std::max<int64_t>(owedMs, waiting ? kPausedLimitRecheckMs : 1));
  return true;
}

void NC_QdrSession::CancelHandshakeLimit() {
  pp::MessageLoop loop;
  uint64_t limit = 0;
  {
    pp::AutoLock guard(m_loopLock);
    loop = m_limitLoop;
    limit = m_handshakeLimit;
    m_handshakeLimit = 0;
  }
  loop.CancelWork(limit);
}

void NC_QdrSession::Release() {
  ReportEnd(std::string());  // whatever still completes is not the page's any more
  EndConnection();
  if (m_released.exchange(true)) return;
  // Let go of at once rather than when it falls due: an ended session leaves nothing waiting.
  CancelHandshakeLimit();
  // The directory's record of the machine goes with the session; the session keeps its values.
  releaseNode();
  const int id = static_cast<int>(token());
  if (m_pListener) {
    m_pListener->OnDisconnected(id);
  } else if (QLNaclThreadFactory::m_pThreadManager) {
    QLNaclThreadFactory::m_pThreadManager->RemoveTokenList(id);
  }
}

void NC_QdrSession::OnConnected() {
  SendNCCallMsg();
  RegisterForReads();
}

void NC_QdrSession::RegisterForReads() {
  QLNaclThreadManager* manager = QLNaclThreadFactory::m_pThreadManager;
  if (!manager) return;
  const int id = static_cast<int>(token());
  manager->AddTokenList(id, true);
  // Ended meanwhile on another thread: its release may have run before this registration.
  if (ConnectionEnded()) manager->RemoveTokenList(id);
}

void NC_QdrSession::ConnectViaThread() {
  {
    pp::AutoLock guard(m_lock);
    if (m_pSocket || ConnectionEnded()) return;
  }
  const int port = getTaggedVal(korvath::tagPort, kDefaultPort);
  setStatus(korvath::kSessionConnecting);
  StartConnect(getTaggedVal(korvath::tagAddress, std::string()), port);
}

void NC_QdrSession::SendNCCallMsg() {
  if (!m_pSocket) return;
  Enqueue(reinterpret_cast<const char*>(kAnnouncement), sizeof(kAnnouncement));
}

// ---- frames ----

void NC_QdrSession::SetSessionLoop(const pp::MessageLoop& loop) {
  pp::AutoLock guard(m_loopLock);
  m_sessionLoop = loop;
}

pp::MessageLoop NC_QdrSession::SessionLoop() {
  pp::AutoLock guard(m_loopLock);
  return m_sessionLoop;
}

int NC_QdrSession::send(const void* data, unsigned length, bool) {
  if (length == 0) return 1;
  if (!data || length > 0xFFFF) return -1;  // the length word cannot carry it
  const char header[2] = {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)};
  return Enqueue(header, sizeof(header), static_cast<const char*>(data), length);
}

int NC_QdrSession::Enqueue(const char* data, size_t length, const char* more, size_t moreLength) {
  if (!m_connected.load() || ConnectionEnded()) return -1;
  return AfterPush(m_outgoing.Push(data, length, more, moreLength));
}

int NC_QdrSession::AfterPush(OutgoingQueue::PushResult pushed) {
  switch (pushed) {
    case OutgoingQueue::kQueued:
      return 0;
    case OutgoingQueue::kStartWriter:
      StartWriter();
      return 0;
    case OutgoingQueue::kOverflow:
      // The peer takes nothing: the connection ends here, reported once.
      onSocketError(PP_ERROR_NOQUOTA, 0);
      return -1;
    case OutgoingQueue::kClosed:
      break;
  }
  return -1;
}

void NC_QdrSession::StartWriter() {
  pp::MessageLoop loop = SessionLoop();
  if (loop == pp::MessageLoop::GetCurrent()) {
    Pump(PP_OK);
    return;
  }
  // A loop that has quit (the module is ending) writes nothing more.
  loop.PostWork(SelfCallback(&NC_QdrSession::Pump));
}

void NC_QdrSession::Pump(int32_t) {
  const char* data = nullptr;
  size_t length = 0;
  while (m_outgoing.Front(&data, &length)) {
    const int32_t result = m_pSocket->Write(data, static_cast<int32_t>(std::min<size_t>(length, INT32_MAX)),
                                            SelfCallback(&NC_QdrSession::Written, true));
    if (result == PP_OK_COMPLETIONPENDING) return;
    if (result <= 0) {
      onSocketError(result, 0);
      return;
    }
    m_outgoing.Pop(static_cast<size_t>(result));
  }
}

void NC_QdrSession::Written(int32_t result) {
  if (result <= 0) {
    onSocketError(result, 0);
    return;
  }
  m_outgoing.Pop(static_cast<size_t>(result));
  Pump(PP_OK);
}

pp::TCPSocket* NC_QdrSession::Socket() {
  pp::AutoLock guard(m_lock);
  return m_pSocket;
}

bool NC_QdrSession::EndConnection() {
  if (m_connectionEnded.exchange(true)) return false;
  // The socket first: once it is closed it touches no queued byte.
  if (pp::TCPSocket* socket = Socket()) socket->Close();
  m_outgoing.Close();
  return true;
}

int NC_QdrSession::send(korvath::SendParams& params) {
  return send(params.data, static_cast<unsigned>(params.datalen), params.sendifidle);
}

void NC_QdrSession::HandleClientData(void* data, int length) { onCtlSessionData(data, length); }

int NC_QdrSession::onCtlSessionData(const void* data, int length) {
  if (!data || length <= 0 || !m_protocol) return 0;
  // This thread handles a packet of this session (a packet rebuilt from fragments is handled
  // inside another).
  const korvath::ThreadMark<NC_QdrSession> handling(t_handling, this);
  const size_t n = static_cast<size_t>(length);
  const korvath::ProtocolCmd cmd = m_protocol->peek(m_protocol_context, data, n);
  if (dispatchPacket(cmd, data, n)) return 0;
  switch (cmd) {
    case korvath::kPluginCmd: NC_QdrSession::handlePlugin(data, n); break;
    case korvath::kJsonMessageCmd: NC_QdrSession::handleJsonMessage(data, n); break;
    default: break;
  }
  return 0;
}

// ---- outcomes ----

void NC_QdrSession::onAccepted(const shared_ptr<CObject>& sender, const shared_ptr<korvath::MessageArgs>& args) {
  korvath::CQdrSession::onAccepted(sender, args);
  // An accept carrying an error (a newer protocol) ends the handshake: the
  // connection is closed and reported once.
  if (status() == korvath::kSessionAborted) {
    onSocketError(PP_ERROR_CONNECTION_ABORTED, 0);
    return;
  }
  if (status() != korvath::kSessionConnected) return;
  const int code = getTaggedVal(korvath::tagProductCode, 0);
  ReportConnected(QLWebMessage::GetMessageWithObject(
      kEvConnected, static_cast<int>(token()),
      QLWebMessage::CreateSubMessage(
          "Connected", "1", "Name", StudentText(getTaggedVal(korvath::tagClientName, ""), kStudentNameMaxBytes),
          "IPAddress", getTaggedVal(korvath::tagAddress, ""), "UserName",
          StudentText(getTaggedVal(korvath::tagUserName, ""), kStudentNameMaxBytes), "ProductCode",
          code == 0 ? std::string() : Decimal(code))));
}

void NC_QdrSession::onRejected(const shared_ptr<CObject>& sender, const shared_ptr<korvath::MessageArgs>& args) {
  korvath::CQdrSession::onRejected(sender, args);
  // The end of the session, also after event 4; nothing once another end came first.
  ReportEnd(QLWebMessage::GetMessage(kEvRejected, static_cast<int>(token()), getTaggedVal(korvath::tagRejectCode, 0)));
  // A rejected session has nothing more to say or hear.
  Release();
}

void NC_QdrSession::handleSysInfo(const void* data, size_t length) {
  // A packet too short for its kind says nothing: no event with an earlier platform.
  if (!readSysInfo(data, length)) return;
  postEvent(QLWebMessage::GetMessageWithObject(
      kEvSysInfo, static_cast<int>(token()),
      QLWebMessage::CreateSubMessage("Platform", Decimal(getTaggedVal(korvath::tagPlatform, 0)))));
}

void NC_QdrSession::handlePlugin(const void* data, size_t length) {
  shared_ptr<CDataObject> values = CDataObject::create(selfObject(), "");
  if (!values) return;
  korvath::ProtocolCmd cmd = korvath::kUndefinedCmd;
  if (parsePacket(data, length, values, &cmd) != korvath::kNoError) return;
  const std::string url = StudentText(values->getTaggedVal(korvath::tagWebURL, ""), kStudentTextMaxBytes);
  if (url.empty()) return;
  postEvent(QLWebMessage::GetMessageWithObject(
      kEvPlugin, static_cast<int>(token()),
      QLWebMessage::CreateSubMessage("CMD", Decimal(values->getTaggedVal(korvath::tagWebCmd, 0)), "HWND",
                                     Decimal(values->getTaggedVal(korvath::tagWebHWND, 0)), "URL", url, "Title",
                                     StudentText(values->getTaggedVal(korvath::tagWebTitle, ""),
                                                 kStudentTextMaxBytes))));
}

void NC_QdrSession::handleJsonMessage(const void* data, size_t length) {
  shared_ptr<CDataObject> values = CDataObject::create(selfObject(), "");
  if (!values) return;
  korvath::ProtocolCmd cmd = korvath::kUndefinedCmd;
  if (parsePacket(data, length, values, &cmd) != korvath::kNoError) return;
  // A cut would break the JSON: a text over the bound is dropped whole, a long one unread.
  const std::string text = values->getTaggedVal(korvath::tagText, "");
  std::string event;
  if (text.size() <= kStudentJsonMaxBytes) {
    event = QLWebMessage::GetMessageWithReceivedObject(kEvJsonMessage, static_cast<int>(token()), text,
                                                      kStudentJsonMaxBytes);
  }
  if (!event.empty()) {
    postEvent(std::move(event));
  } else if (m_pMessageController) {
    m_pMessageController->LogToConsole(
        PP_LOGLEVEL_WARNING, "Session " + std::to_string(static_cast<int>(token())) + ": a JSON message of " +
                                 std::to_string(text.size()) + " bytes was dropped, longer than the " +
                                 std::to_string(kStudentJsonMaxBytes) + " bytes an event takes");
  }
}

void NC_QdrSession::onNotify(const shared_ptr<CObject>&, const shared_ptr<korvath::MessageArgs>& args) {
  if (!args) return;
  const korvath::NotifyInfo info = boost::static_pointer_cast<korvath::NotifyMessageArgs>(args)->info;
  switch (info.notification) {
    case korvath::CN_STUDENT_REGISTER: onStudentRegister(); break;
    case korvath::CN_SOS: onSOS(); break;
    case korvath::CN_SOS_CANCELLED: onSOSCancelled(); break;
    default: break;
  }
}

void NC_QdrSession::onStudentRegister() {
  if (!m_pMessageController) return;
  const shared_ptr<korvath::IGettable> answer = registration();
  if (!answer) return;
  // The name the student registered under; without one, the machine's user name (that of
  // event 4), then the session's login name. Never an earlier answer's.
  std::string userName = answer->getTaggedVal(korvath::tagUserName, "");
  if (userName.empty()) userName = getTaggedVal(korvath::tagUserName, "");
  if (userName.empty()) userName = getTaggedVal(korvath::tagUsername, "");
  userName = StudentText(userName, kStudentNameMaxBytes);
  const std::string firstName = StudentText(answer->getTaggedVal(korvath::tagForename, ""), kStudentNameMaxBytes);
  const std::string lastName = StudentText(answer->getTaggedVal(korvath::tagSurname, ""), kStudentNameMaxBytes);
  const std::string className = StudentText(answer->getTaggedVal(korvath::tagClassname, ""), kStudentNameMaxBytes);
  const std::string studentId = StudentText(answer->getTaggedVal(korvath::tagStudentID, ""), kStudentNameMaxBytes);
  const std::string data =
      className.empty() && studentId.empty()
          ? QLWebMessage::CreateSubMessage("userName", userName, "firstName", firstName, "lastName", lastName)
          : QLWebMessage::CreateSubMessage("userName", userName, "firstName", firstName, "lastName", lastName,
                                           "className", className, "studentID", studentId);
  postEvent(QLWebMessage::GetMessageWithObject(kEvStudentRegister, static_cast<int>(token()), data));
}

void NC_QdrSession::onSOS() {
  const std::string name = StudentText(getTaggedVal(korvath::tagSOSName, ""), kStudentNameMaxBytes);
  const std::string message = StudentText(getTaggedVal(korvath::tagSOSMessage, ""), kStudentTextMaxBytes);
  if (message.empty()) return;
  const std::string data = name.empty() ? QLWebMessage::CreateSubMessage("Message", message)
                                        : QLWebMessage::CreateSubMessage("Name", name, "Message", message);
  postEvent(QLWebMessage::GetMessageWithObject(kEvSOS, static_cast<int>(token()), data));
}

void NC_QdrSession::onSOSCancelled() { postEvent(QLWebMessage::GetMessage(kEvSOSCancelled, static_cast<int>(token()))); }

void NC_QdrSession::onSocketError(int error, int extra) { EndWithError(error, extra, false); }

void NC_QdrSession::EndWithError(int error, int extra, bool handshakeOnly) {
  const korvath::SessionStatus current = status();
  if (current == korvath::kSessionDisconnecting || current == korvath::kSessionDisconnected) return;
  const std::string text = QLWebMessage::GetMessageWithObject(
      kEvSocketError, static_cast<int>(token()),
      QLWebMessage::CreateSubMessage("SocketError", Decimal(error), "AdditionalError", Decimal(extra)));
  {
    pp::AutoLock guard(m_eventLock);
    if (!ClaimEnd(handshakeOnly)) return;
    // Aborted before the page hears of it.
    setStatus(korvath::kSessionAborted);
    SendEnd(text);
  }
  EndConnection();
  if (m_pListener) m_pListener->OnSocketError(static_cast<int>(token()), error, extra);
}

void NC_QdrSession::onError(int) {}

void NC_QdrSession::tickleError(int error) { onSocketError(error, 0); }

int NC_QdrSession::disconnect() {
  // Also a session still connecting, or never connected: it ends here, and a
  // connect that completes later finds it ended.
  if (Released()) return 0;
  setStatus(korvath::kSessionDisconnecting);
  EndConnection();
  setStatus(korvath::kSessionDisconnected);
  Release();
  return 0;
}

// ---- gateway operations: a direct session has none ----

bool NC_QdrSession::IsGatewayConnection() const { return false; }
int NC_QdrSession::ActivateGatewayBrowse() { return 0; }
int NC_QdrSession::PublishRoom() { return 0; }
int NC_QdrSession::GetSchools() { return 0; }
int NC_QdrSession::GetClasses() { return 0; }
int NC_QdrSession::GetStudents() { return 0; }
int NC_QdrSession::GetTeachers() { return 0; }

// ---- work items ----

void NC_QdrSession::LockScreen(bool lock) {
  setTaggedVal(korvath::tagLockScreen, lock);
  setmode();
}

void NC_QdrSession::SetThumbnailViaThread(int width, int height, int interval) {
  setThumbnail(width, height, interval);
}

void NC_QdrSession::SetThumbnailOffViaThread() { detachThumbView(); }
