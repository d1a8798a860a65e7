#ifndef KORVATH_SESSION_QDRSESSION_H
#define KORVATH_SESSION_QDRSESSION_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "nc_korvath/base/blob.h"
#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/types.h"
#include "nc_korvath/protocol/protocol.h"
#include "nc_korvath/session/protocols.h"
#include "nc_korvath/session/session.h"
#include "pp/browser.h"
#include "pp/lock.h"

class MessageController;

namespace korvath {

// What a survey response carries: a survey's results or a registration's answer.
enum SurveyType { kStudentSurvey = 0, kStudentRegister = 1 };

// One outgoing packet handed to the byte transport.
struct SendParams {
  int session;  // the sending session's transport id
  const void* data;
  size_t datalen;
  int flags;  // always 0
  bool sendifidle;
};

// The protocol session: runs the connect handshake with one student agent, turns every
// outgoing command into packets through the codec and hands them to a byte transport, and
// handles the agent's packets. It owns no socket: the transport supplies the three abstract
// operations (the two packet sends and the received-packet dispatch).
//
// Threads: received packets are handled on the thread that reads the transport; commands run
// on the thread of their work item; tickle runs on the keep-alive timer thread. m_lock (not
// recursive) is the transport's frame lock: the transport holds it around each whole frame it
// writes, and this class holds it only around the status change of a reject. Nothing here
// sends while holding it.
class CQdrSession : public CSession {
 public:
  enum FormatAndSendFlags { kNoCompress = 1, kNoEncrypt = 2, kSendIfIdle = 4 };

  // Kept for the library's own session container, which the console does not create.
  static boost::shared_ptr<CQdrSession> create(const boost::shared_ptr<CObject>& parent, SessionToken token,
                                               const boost::shared_ptr<IGettable>& attributes,
                                               const NotifyCallback& callback, NodeType type);
  static boost::shared_ptr<CQdrSession> accept(const boost::shared_ptr<CObject>& parent, SessionToken token,
                                               const boost::shared_ptr<IGettable>& attributes,
                                               const NotifyCallback& callback);
  static void reject(const boost::shared_ptr<CObject>& parent, const boost::shared_ptr<IGettable>& attributes);
  static void start();
  static void stop();

  // How long a received chat close waits before it is handed on to the chat.
  static constexpr int64_t kChatClosePauseMs = 1000;
  // Another pause for tests (0: none); a negative value restores the default.
  static void setChatClosePauseForTesting(int64_t pauseMs);

  ~CQdrSession() override;

  // The library's own set-up (no caller in the console: the transports set up the codec).
  bool init(const boost::shared_ptr<IGettable>& attributes, const NotifyCallback& callback, NodeType type);
  bool initProtocol();

  // ---- overrides of the session base ----
  bool messageHandlerInvoker(const CMessage& message) override;
  int close() override;
  using CSession::setTaggedVal;
  // Every int tag but tagMaxPacketSize, which the codec context fixed at set-up.
  void setTaggedVal(Tag tag, int value) override;
  int message(const boost::shared_ptr<IGettable>& values) override;
  int jsonMessage(const boost::shared_ptr<IGettable>& values) override;
  int invokeAction(const boost::shared_ptr<IGettable>& values) override;
  int requestToChat() override;
  int inviteToChat(const boost::shared_ptr<CObject>& chat) override;
  int closeChat() override;
  using CSession::joinChat;
  using CSession::leaveChat;
  using CSession::sendChat;
  using CSession::sendSurvey;
  // 1 when the attached chat has this id, else 0.
  int isSessionChatting(int chatId) override;
  // True when `chat` is the very chat attached, not merely one with its id.
  bool isInChat(const boost::shared_ptr<CObject>& chat) const;
  int refreshInventory() override;
  int sendSurveyResponse(int type, const boost::shared_ptr<IGettable>& values) override;
  void tickle() override;
  int disconnect() override;
  int attachThumbView(const boost::shared_ptr<CObject>& view) override;
  int detachThumbView() override;

  // ---- operations added here ----
  bool isActiveClientConnection() const override;
  bool isClientConnection() const override;
  int joinChat(const boost::shared_ptr<ISession>& member, const boost::shared_ptr<CObject>& chat) override;
  int leaveChat(const boost::shared_ptr<ISession>& member, const boost::shared_ptr<CObject>& chat) override;
  int sendChat(const std::string& text, const boost::shared_ptr<CObject>& sender) override;
  int sendStudentRegister(const boost::shared_ptr<IGettable>& values) override;
  int sendSurvey(const boost::shared_ptr<CObject>& survey) override;
  void closeSurvey(const boost::shared_ptr<CObject>& survey) override;
  void setWebFilter(const boost::shared_ptr<IGettable>& values) override;
  void sendURL(const boost::shared_ptr<IGettable>& values) override;
  void setApprovedWebList(const boost::shared_ptr<IGettable>& values) override;

  // Receives a non-zero parse result of the handshake; nothing is done with it.
  virtual void OnError(int code);

  // Handshake packets.
  virtual void handleSelect(const void* data, unsigned length);
  virtual void handleNameResp(const void* data, size_t length);
  virtual void handleAccepted(const void* data, unsigned length);
  virtual void handleAcceptedSelect(const void* data, unsigned length);
  virtual void handleRejected(const void* data, unsigned length);

  // Classroom packets.
  virtual void handleConfig(const void* data, size_t length);
  virtual void handleThumbnail(const void* data, size_t length);
  virtual void handleChatJoin(const void* data, size_t length);
  virtual void handleChatLeave(const void* data, size_t length);
  virtual void handleChatClose(const void* data, size_t length);
  virtual void handleChat(const void* data, size_t length);
  virtual void handleFragment(const void* data, size_t length);
  virtual void handleNewScrape(const void* data, unsigned length);
  virtual void handleNewScrape(boost::shared_ptr<Blob>& blob);
  virtual void handleSurvey(const void* data, size_t length);
  virtual void handleSurveyResult(const void* data, size_t length);
  virtual void handleStudentRegister(const void* data, size_t length);
  virtual void handleStudentRegisterCancelled(const void* data, size_t length);
  virtual void handleStudentUI(const void* data, size_t length);
  virtual void handleInventory(const void* data, size_t length);

  // One received packet: the transport dispatches it to the handlers by its command.
  virtual int onCtlSessionData(const void* data, int length) = 0;

  virtual void handleSOS(const void* data, size_t length);
  virtual void handleSOSCancelled(const void* data, size_t length);
  virtual void handleSysInfo(const void* data, size_t length);

  virtual void onAccept(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  virtual void onAccepted(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  virtual void onRejected(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);

  // The byte transport: one packet's bytes, and one packet with its parameters.
  virtual int send(const void* data, unsigned length, bool sendIfIdle) = 0;
  virtual int send(SendParams& params) = 0;

  virtual void tickleError(int error);

  // ---- commands that are not operations of the session interface ----
  int cancelRegister();
  int setmode();
  // Switches thumbnails on (or changes their size and interval).
  int setThumbnail(int width, int height, int interval);
  // The version test of a student agent; stores tagUpdateRequired.
  void checkCapabilities();

  // ---- handshake and keep-alive sends ----
  void login(bool speculative);
  void flush(bool reset);
  void select();
  void sysinfo();
  void monitorinfo();
  void requestbattery();
  void requestwlan();

  // Builds one command's packets from values and hands them to the transport. Nothing is
  // built without a context. Always 0: write failures are the transport's to report.
  int formatAndSend(int context, ProtocolCmd cmd, const boost::shared_ptr<IGettable>& values, unsigned flags);
  // Hands each packet that has a buffer to send(SendParams&), whatever became of the one
  // before. Nothing without a transport id. Always 0.
  int send(const std::vector<boost::shared_ptr<Blob> >& blobs, bool sendIfIdle);

  // Every page event about this session leaves through here: the transports decide whether
  // the page still hears of the session. Here, straight to the message controller.
  // `alsoAbout`: the chat or survey the event names too (0: none), so that the event is
  // withdrawn when either is closed while it still waits for the page; a `replaceable` one (a
  // thumbnail) gives way to the session's next one while it waits.
  // The text is taken over: a thumbnail's is tens of KB, not worth a copy.
  virtual void postEvent(std::string text, uint32_t alsoAbout, bool replaceable);
  void postEvent(std::string text) { postEvent(std::move(text), 0, false); }
  // A picture as its bytes, where the page's browser takes them so (pp::Browser::PostPicture);
  // true when it needs no event text: taken, or dropped like an event would be.
  virtual bool postPicture(const pp::Picture& picture, const pp::MessageKey& key);

  // Through which the transports post page events; set by the session list, not owned.
  MessageController* m_pMessageController;

 protected:
  CQdrSession(const boost::shared_ptr<CObject>& parent, SessionToken token);

  // The codec's parse with this session's context. A packet too short to hold its command
  // word counts as a parsing error here.
  int parsePacket(const void* data, size_t length, const boost::shared_ptr<ISettable>& target, ProtocolCmd* cmd);
  // The session itself as a source and a target of tagged values (empty while it is not
  // owned by a shared pointer).
  boost::shared_ptr<IGettable> selfValues();
  boost::shared_ptr<ISettable> selfTarget();
  boost::shared_ptr<CObject> selfObject();
  // Runs this session's handler for a received packet whose command peek named; false for a
  // command it has no handler for (the transport's own, or none).
  bool dispatchPacket(ProtocolCmd cmd, const void* data, size_t length);
  // Reads a system-information packet into the session; false, with nothing read, for one
  // too short for its kind.
  bool readSysInfo(const void* data, size_t length);
  // The fields of the student's last registration answer, and only those: none before the
  // first answer.
  boost::shared_ptr<IGettable> registration() const;

  // What the page's queue is told of an event about this session.
  pp::MessageKey eventKey(uint32_t alsoAbout, bool replaceable) const;

  boost::shared_ptr<IProtocol> m_protocol;
  int m_protocol_context;
  pp::Lock m_lock;

 private:
  // Sends a command built from the session's own values, without flags.
  int sendOwn(ProtocolCmd cmd);
  // The chat packets' common road: parse into a scratch object, hand it to `chat`, the
  // chat attached when the packet arrived.
  void deliverToChat(const boost::shared_ptr<CObject>& chat, const void* data, size_t length, Message message);
  // A student's close of `chat`, once its pause is over: nothing when the session is no
  // longer in that chat (it has been ejected, or moved to another chat meanwhile).
  void deliverChatClose(const boost::shared_ptr<CObject>& chat, const void* data, size_t length);
  // Marks a close of `chat` as waiting out its pause: false when one waits already.
  bool holdChatClose(const boost::shared_ptr<CObject>& chat);
  // The waiting close of `chat` has been handed on (or dropped).
  void releaseChatClose(const boost::weak_ptr<CObject>& chat);
  // The values a chat-membership packet describes: the console itself or another member.
  boost::shared_ptr<IGettable> chatMemberValues(const boost::shared_ptr<ISession>& member, int chatId);
  // Posts a thumbnail image to the page as event 6 or 11.
  void postThumbnail(const boost::shared_ptr<IGettable>& view, const Blob& image, ProtocolCmd cmd);
  // Records the thumbnail size the view asks the student for (none without a view).
  void askThumbnailSize(const boost::shared_ptr<CObject>& view);
  // False, with a console warning, for a thumbnail larger than the one asked for.
  bool thumbnailWithinAskedSize(const void* data, size_t length);
  // The same for a thumbnail file, by the size its header gives; false, with a console
  // warning, for a file whose header cannot be read.
  bool thumbnailFileWithinAskedSize(const Blob& file);
  // False, with a console warning, when the width or the height is larger than asked.
  bool withinAskedSize(uint64_t width, uint64_t height);

  // The thumbnail size asked of the student as sent on the wire, width << 16 | height; 0
  // while none is asked. Set by the thumbnail commands, read by the thread of the reads.
  std::atomic<uint32_t> m_thumbnailAsked{0};
  // The chats whose close a student sent and that wait out its pause, each once: a close
  // of the same chat that comes meanwhile is dropped. A session is in one chat at a time,
  // so this holds more than one only when the teacher moves the student meanwhile.
  mutex m_chatClosesLock;
  std::vector<boost::weak_ptr<CObject> > m_chatClosesWaiting;
  // The scratch object the pieces of fragmented packets are parsed into: only the last
  // piece of a packet writes into it, and that is taken out again at once. Made on first
  // use; used only by the thread of the reads.
  boost::shared_ptr<CDataObject> m_fragmentScratch;
  // The last registration answer, parsed on its own so that no field of an earlier one
  // stays. Written by the thread of the reads; replaced whole, never changed.
  boost::shared_ptr<CDataObject> m_registration;

  static const MessageHandlerEntry<CQdrSession> m_messagehandlers[];
};

}  // namespace korvath

#endif  // KORVATH_SESSION_QDRSESSION_H
