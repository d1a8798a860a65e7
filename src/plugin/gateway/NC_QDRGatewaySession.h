#ifndef PLUGIN_NC_QDRGATEWAYSESSION_H
#define PLUGIN_NC_QDRGATEWAYSESSION_H

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "plugin/direct/NC_QdrSession.h"

class GatewayMsg;

// A session whose traffic goes through a classroom gateway: its own TCP
// connection to the gateway (default port 3085), HTTP POST requests with
// KEY=value bodies, and the protocol carried in VI_ZARA frames. Everything
// above the transport (handshake, packet handlers, their events) is the
// direct session's.
//
// One session holds one conversation, fixed by a mode set once before the
// connect: a student reached through the gateway (no mode), browsing,
// publishing the teacher's room, or one of the four directory queries.
//
// Threads: the mode operations run on the main thread; the connect and the
// first requests on a connection thread; every received message on the
// thread of the session's reads; poll and tickle on the gateway timer thread;
// frames from work items on their connection threads. Each request, frame and
// keep-alive is queued whole (a frame's sequence number taken under m_lock
// with its place in the queue) and written by the session's loop; nothing
// done under m_lock posts an event or calls the listener.
class NC_QdrGatewaySession : public NC_QdrSession {
 public:
  static const int kDefaultPort = 3085;
  // A browse list that grows past this many bytes over its replies takes no
  // more clients: a gateway cannot make the console hold an unbounded list.
  static const size_t kMaxClientListBytes = 1024 * 1024;

  NC_QdrGatewaySession(const pp::InstanceHandle& instance, const boost::shared_ptr<korvath::CObject>& parent,
                       unsigned int id);
  ~NC_QdrGatewaySession() override;

  // Walks its own table ({MSG_NOTIFY, 0, onNotify}), then the direct session's.
  bool messageHandlerInvoker(const korvath::CMessage& message) override;

  // ---- keep-alive, on the timer thread ----
  // While Connected (and not browsing): a "CMD=POLL" request.
  void poll() override;
  // While Connected: a "CMD=POLL" + "ACK=1" request, unless the previous one
  // is still unacknowledged although the reads never waited for the page since
  // it was sent: then socket error -1 and nothing is sent. An acknowledgement
  // the engine may have left unread is not held against the gateway.
  void tickle() override;

  bool isActiveClientConnection() const override;
  // True for a connection to a student (no mode).
  bool isClientConnection() const override;

  // One protocol packet as one VI_ZARA frame: 0 queued (or nothing to
  // write), -1 before the connect, once the connection has ended, or when the
  // queue is full (then onSocketError).
  int send(const void* data, unsigned length, bool sendIfIdle) override;
  using NC_QdrSession::send;

  // ---- the gateway operations ----
  bool IsGatewayConnection() const override;
  // Each sets its mode and queues the connect; always 0. A session takes one
  // conversation only: once a mode is set or the connect has begun, they do nothing.
  int ActivateGatewayBrowse() override;
  int PublishRoom() override;
  int GetSchools() override;
  int GetClasses() override;
  int GetStudents() override;
  int GetTeachers() override;

  // Starts the connect to the gateway; once it has succeeded, queues the
  // conversation's first request(s) and registers the id, which starts the
  // reads. Event 3 when the gateway address is not a dotted IPv4 address
  // (-106) or the connect fails; the session is then closed and released.
  void ConnectViaThread() override;
  // A gateway connection sends no caller announcement.
  void SendNCCallMsg() override;
  // One whole gateway message from the read path; ignored once disconnecting.
  void HandleClientData(void* data, int length) override;
  // Reads the message and dispatches it: frames to handleGatewayNCData,
  // replies to the conversation's handling.
  virtual void handleGatewayData(const char* data, unsigned int length);

  // A checked frame's packet goes to the protocol handlers; any other frame is
  // dropped without a trace.
  void handleGatewayNCData(GatewayMsg& msg);

  void BuildHttpReqHeader(std::string& hbuf, int& offset_content_length);
  void SetContentLength(std::string& hbuf, int offset_content_length, int content_length);

  // ---- first requests of each conversation ----
  void ConnectToSlave();
  void SendBrowseGatewayCommand();
  void SendPublishRoomCommand();
  void SendGetSchoolsCommand();
  void SendGetClassesCommand();
  void SendGetStudentsCommand();
  void SendGetTeachersCommand();

  // ---- replies ----
  void handleGetSchoolsNCData(GatewayMsg& msg);
  void handleGetClassesNCData(GatewayMsg& msg);
  void handleGetStudentsNCData(GatewayMsg& msg);
  void handleGetTeachersNCData(GatewayMsg& msg);
  // An announced student (publish room only).
  void handleBroadcastNCData(GatewayMsg& msg);
  // Event 9 {"Gateway", "Failure"} (a failed browse goes on); a refused
  // student connect ends the session with it instead.
  void SendGatewayFailure(int reason);
  // Event 30, then the session ends.
  void HungUp();

  // ---- inspection ----
  int GatewayConnectionId();
  bool TickleOutstanding() const { return m_tickleStart.load(); }

 private:
  bool HasMode() const;
  // Sets one mode and queues the connect, unless the session has a conversation already.
  int StartConversation(std::atomic<bool>& mode);
  // The first request(s) of the conversation the mode names.
  void SendFirstRequest();
  // Queues header + body whole: 0, or -1 as send().
  int WriteRequest(const std::string& body);
  void OnConnected() override;
  // The security key of the session's password ("GSK=" line).
  std::string SecurityKey();
  // The text of event 9.
  std::string GatewayFailure(int reason);

  void handleReply(GatewayMsg& msg);
  void handleBrowseReply(GatewayMsg& msg);
  void handleBrowseList(GatewayMsg& msg);
  void handleConnectReply(GatewayMsg& msg);
  void handleOpenReply();
  // The table of a directory reply as event `nc`, then the session ends.
  void handleDirectoryList(GatewayMsg& msg, int nc);

  // Written once by the connect, before the reads start.
  std::string m_gateway;
  std::atomic<bool> m_gatewayBrowse;
  std::atomic<bool> m_publishRoom;
  std::atomic<bool> m_getSchools;
  std::atomic<bool> m_getClasses;
  std::atomic<bool> m_getStudents;
  std::atomic<bool> m_getTeachers;
  // The browse list being built; used by the connect and then by the reads only.
  std::string m_clientList;
  int m_clientCount;
  // Under m_lock.
  uint32_t m_gatewayNextNcSeqNo;
  int m_gatewayConnectioniD;
  // A keep-alive asked for an acknowledgement and none has come since.
  std::atomic<bool> m_tickleStart;
  // When the last keep-alive was sent (ReadPauses::NowMs); the timer thread's.
  std::atomic<int64_t> m_tickleSentMs;
  // The connect runs once.
  std::atomic<bool> m_connectStarted;

  static const korvath::MessageHandlerEntry<NC_QdrGatewaySession> m_messagehandlers[];
};

#endif  // PLUGIN_NC_QDRGATEWAYSESSION_H
