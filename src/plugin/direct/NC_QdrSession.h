#ifndef PLUGIN_NC_QDRSESSION_H
#define PLUGIN_NC_QDRSESSION_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/message.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/session/qdrsession.h"
#include "plugin/direct/MsgConstruction.h"
#include "plugin/direct/OutgoingQueue.h"
#include "plugin/direct/ReadPauses.h"
#include "pp/completion_callback.h"
#include "pp/instance_handle.h"
#include "pp/lock.h"
#include "pp/message_loop.h"
#include "pp/tcp_socket.h"

class ZA_ZUdazoveRarovuvo;

// A session with one student agent over one TCP socket: it connects,
// announces itself, writes every packet as a frame (16-bit little-endian
// length, then the packet), dispatches the packets its connection thread
// reads to the protocol session's handlers, and posts what happens to the
// page. The gateway session derives from it and replaces the transport.
//
// Threads: the connect and every command run on connection threads, the
// received packets on the thread of the session's reads, the keep-alive on
// the timer thread. No thread ever waits on the socket: the connect
// completes on the loop of the thread that started it, and each frame is
// appended whole to the session's outgoing queue, which the loop of the
// session's reads writes out as the socket takes it.
//
// A session ends its connection once: a socket error, a queue that cannot
// go on, a reject, a failed connect, a handshake that does not finish in
// time or a disconnect close the socket and drop what was still to be sent;
// nothing is sent, read or reported afterwards. The session is then released
// once (out of the session list and the thread manager).
//
// What the page hears of a session leaves through postEvent, whichever
// thread or object produces it: nothing once the page has closed the session
// or its end has been reported. The handshake has one outcome, claimed by
// whichever comes first of the accept (event 4), the reject (event 5), a
// failure (event 100) and the handshake limit (event 100, -105); the others
// post nothing. After event 4 the limit no longer applies, every later accept
// that ends connected (another user logs on) posts event 4 again, and the
// session's end is still reported once.
class NC_QdrSession : public korvath::CQdrSession {
 public:
  NC_QdrSession(const pp::InstanceHandle& instance, const boost::shared_ptr<korvath::CObject>& parent,
                unsigned int id);
  ~NC_QdrSession() override;

  // Called once by the session list right after construction: token and
  // transport id, data object, node, codec and codec context. True when all
  // of them could be set up.
  bool InitSession(int id);

  // The session's notification callback; the session's own notifications
  // are handled by onNotify instead.
  static void MyNotify(int notification, int error, int context, int extra);

  // ---- overrides ----
  bool messageHandlerInvoker(const korvath::CMessage& message) override;
  int disconnect() override;
  void handleSysInfo(const void* data, size_t length) override;
  int onCtlSessionData(const void* data, int length) override;
  void onAccepted(const boost::shared_ptr<korvath::CObject>& sender,
                  const boost::shared_ptr<korvath::MessageArgs>& args) override;
  void onRejected(const boost::shared_ptr<korvath::CObject>& sender,
                  const boost::shared_ptr<korvath::MessageArgs>& args) override;
  // One frame, queued whole: 0 when queued, 1 for an empty packet (nothing
  // queued), -1 before the connect has succeeded, for a packet too long to
  // frame, once the connection has ended, or when the queue is full (the
  // connection then ends).
  int send(const void* data, unsigned length, bool sendIfIdle) override;
  int send(korvath::SendParams& params) override;
  using korvath::CQdrSession::send;
  void tickleError(int error) override;

  // ---- transport operations; the gateway session replaces them ----
  virtual bool IsGatewayConnection() const;
  virtual int ActivateGatewayBrowse();
  virtual int PublishRoom();
  virtual int GetSchools();
  virtual int GetClasses();
  virtual int GetStudents();
  virtual int GetTeachers();
  // A failed socket operation: the connection ends (socket closed, queue
  // dropped), status Aborted, event 100, then the listener's OnSocketError.
  // Only the first report of a connection counts; nothing while the session
  // is disconnecting or disconnected.
  virtual void onSocketError(int error, int extra);
  virtual void onError(int error);
  // The connect, on a connection thread: starts it and returns; it completes
  // on the same thread. When it fails: event 3, and the session is closed and
  // released. Otherwise the announcement, then the id is registered with the
  // thread manager, which starts the reads.
  virtual void ConnectViaThread();
  // Writes the caller announcement.
  virtual void SendNCCallMsg();
  // One received packet (a gateway session: one whole gateway message).
  virtual void HandleClientData(void* data, int length);

  // ---- controller work items ----
  void LockScreen(bool lock);
  void SetThumbnailViaThread(int width, int height, int interval);
  void SetThumbnailOffViaThread();

  // ---- the connection ----
  // The loop the session's writes run on: the one of its reads. The
  // connection thread sets it before it starts them.
  void SetSessionLoop(const pp::MessageLoop& loop);
  pp::MessageLoop SessionLoop();
  // True once the connection has ended (see above).
  bool ConnectionEnded() const { return m_connectionEnded.load(); }
  // The read chain waits instead of reading while the page has fallen behind,
  // and reads again: the thread of the session's reads. The limits that wait
  // for the peer count only the time the engine was reading.
  void ReadsWaitForThePage() {
    if (!m_readPauses.On()) m_readPauses.Paused(ReadPauses::NowMs());
  }
  void ReadsGoOn() {
    if (m_readPauses.On()) m_readPauses.Reading(ReadPauses::NowMs());
  }
  const ReadPauses& readPauses() const { return m_readPauses; }
  // The page has closed the session ("closeSession"): nothing more is
  // posted for it, not even by a post already under way on another thread
  // once this has returned. Main thread.
  void MarkClosedByPage();
  // Posts an event about this session to the page, unless the page has
  // closed the session or its end has been reported. Any thread.
  void postEvent(std::string text, uint32_t alsoAbout, bool replaceable) override;
  bool postPicture(const pp::Picture& picture, const pp::MessageKey& key) override;
  using korvath::CQdrSession::postEvent;
  // The session whose received packet this thread is handling; null when
  // none. What a chat or a survey reports while it takes that packet is this
  // session's, even when its id has meanwhile been given to a newer session.
  static NC_QdrSession* HandlingOnThisThread();
  // True once the session has been released: its connection ended and the
  // listener told to forget it (which drops it from the session list and
  // unregisters its id). Happens once, whichever end comes first.
  bool Released() const { return m_released.load(); }
  // Bytes waiting to be sent, and the most that ever waited.
  size_t QueuedBytes() { return m_outgoing.Bytes(); }
  size_t PeakQueuedBytes() { return m_outgoing.PeakBytes(); }
  // Connect and write limits of the sockets made from now on, for tests;
  // 0 restores the platform's.
  static void SetSocketTimeoutsForTesting(int32_t connectMs, int32_t writeMs);
  // A student session whose handshake has not ended (Connected, Rejected)
  // this long after its TCP connect ends with event 100, -105; the time its
  // reads waited for the page is not counted.
  static constexpr int32_t kHandshakeLimitMs = 30000;
  // A handshake limit that falls due while the reads wait for the page looks
  // again at least this much later.
  static constexpr int32_t kPausedLimitRecheckMs = 10;
  // How long a student's socket may leave sent bytes unacknowledged before
  // the connection fails: with the keep-alive every 15 s, a vanished
  // student is noticed within a minute.
  static constexpr int32_t kStudentUserTimeoutMs = 35000;
  // The two limits above for the sessions connected from now on, for tests;
  // 0 restores the default.
  static void SetSessionLimitsForTesting(int32_t handshakeMs, int32_t userTimeoutMs);
  // What a received frame or reply the transport refuses ends the
  // connection with.
  static const int kRefusedInputError;

  // Splits a dotted IPv4 address into its four numbers: true when the text
  // holds four decimal numbers of 0 to 255 separated by dots. Text after the
  // fourth number's digits (a ":port") is ignored.
  static bool ExtractIPAddress(const std::string& ipAddress, int* ats);

  // Owned; created by the connect, before the id is registered (so before any
  // read, work item or keep-alive can reach it), and kept until the session
  // is destroyed.
  pp::TCPSocket* m_pSocket;
  // The controller; not owned; may be null (then nothing is reported).
  ZA_ZUdazoveRarovuvo* m_pListener;
  pp::InstanceHandle instanceHandle_;
  // Used only by the thread that runs the session's reads.
  MsgConstruction m_msgConstruction;

 protected:
  // Creates the socket and starts its connect to `address` (a dotted IPv4
  // text) and `port`; ConnectCompleted follows on this thread.
  void StartConnect(const std::string& address, int port);
  // What a connected session does first: the direct one announces itself,
  // then has its id registered.
  virtual void OnConnected();
  // Registers the id with the thread manager, which starts the reads.
  void RegisterForReads();
  // Appends one whole frame (`data`, then `more`) to the outgoing queue;
  // as send().
  int Enqueue(const char* data, size_t length, const char* more = nullptr, size_t moreLength = 0);
  // What a push into the outgoing queue leads to; as send().
  int AfterPush(OutgoingQueue::PushResult pushed);
  // The socket is closed and the queue dropped; true for the first call.
  bool EndConnection();
  // The socket, or null before the connect made it; read under the lock, since a
  // disconnect may run on another connection thread while the connect makes it.
  pp::TCPSocket* Socket();
  // The session's end, once: `text` (none when empty) is posted unless the
  // page has closed the session, and nothing is posted afterwards. False
  // when the end was reported already.
  bool ReportEnd(const std::string& text);
  // Ends the conversation with its last event: reported as the end, then
  // the session is closed and released.
  void EndWith(const std::string& text);
  // Event 4: the first one is the handshake's outcome, unless the end has
  // claimed it; after it the handshake limit is dropped and every later one
  // is posted too. False (nothing posted) once the end has been claimed.
  bool ReportConnected(const std::string& text);

  OutgoingQueue m_outgoing;
  // Set once the connect has succeeded: from then on frames are written.
  std::atomic<bool> m_connected;

  void onNotify(const boost::shared_ptr<korvath::CObject>& sender,
                const boost::shared_ptr<korvath::MessageArgs>& args);
  void onStudentRegister();
  void onSOS();
  void onSOSCancelled();
  void handlePlugin(const void* data, size_t length);
  void handleJsonMessage(const void* data, size_t length);

 private:
  // A callback that reaches this session while it lives.
  pp::CompletionCallback SelfCallback(void (NC_QdrSession::*method)(int32_t), bool optional = false);
  void ConnectCompleted(int32_t result);
  // Event 3; the session is closed and released.
  void ConnectFailed(int32_t result);
  // Ends the connection and has the listener forget the session (it leaves
  // the session list and the thread manager); the first call only.
  void Release();
  // The handshake limit, on the loop of the connect.
  void HandshakeLimitReached(int32_t);
  // At the limit: true when the reads waited for the page since it was armed
  // (or wait now), and it is armed again for that long; also true when it has
  // been cancelled meanwhile (nothing more to do).
  bool HandshakeLimitPushedBack();
  // Drops the handshake limit if it has not run yet.
  void CancelHandshakeLimit();
  // A failure that ends the session: event 100 once, the connection ended,
  // status Aborted, then the listener's OnSocketError.
  void EndWithError(int error, int extra, bool handshakeOnly);
  // Under m_eventLock: claims the end, unless it is claimed already or,
  // with `handshakeOnly`, the handshake has had its outcome.
  bool ClaimEnd(bool handshakeOnly);
  // Hands an event text to the message controller; under m_eventLock.
  void Send(std::string text) { Send(std::move(text), eventKey(0, false)); }
  // The session's last event: what may still replace waits for nothing.
  void SendEnd(std::string text) {
    pp::MessageKey key = eventKey(0, false);
    key.ends = true;
    Send(std::move(text), key);
  }
  void Send(std::string text, const pp::MessageKey& key);
  // The writer: on the session's loop (started there, or posted to it),
  // writes the queue out until it is empty or the socket is full.
  void StartWriter();
  void Pump(int32_t);
  void Written(int32_t result);

  std::atomic<bool> m_connectionEnded;
  std::atomic<bool> m_released;

  // Where the session's events stand; under m_eventLock, which is held
  // while an event is handed on, so that a close or an end is never
  // overtaken by an event decided before it.
  enum EventStage { kInHandshake, kReportedConnected, kEndReported };
  pp::Lock m_eventLock;
  EventStage m_eventStage;
  bool m_closedByPage;
  pp::Lock m_loopLock;
  pp::MessageLoop m_sessionLoop;  // under m_loopLock
  // The handshake limit waiting on the connect's loop: its key there (0: none),
  // and the paused time of the reads it has been pushed back for. Under m_loopLock.
  pp::MessageLoop m_limitLoop;
  uint64_t m_handshakeLimit = 0;
  int64_t m_limitPausedMs = 0;
  // The time the reads waited for the page.
  ReadPauses m_readPauses;

  static const korvath::MessageHandlerEntry<NC_QdrSession> m_messagehandlers[];
};

#endif  // PLUGIN_NC_QDRSESSION_H
