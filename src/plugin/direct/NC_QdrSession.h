#ifndef PLUGIN_NC_QDRSESSION_H
#define PLUGIN_NC_QDRSESSION_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/message.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/session/qdrsession.h"
#include "plugin/direct/MsgConstruction.h"
#include "pp/instance_handle.h"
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
// the timer thread. Every frame is written whole under m_lock; nothing done
// under m_lock waits for another lock, posts an event or calls the listener.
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
  // One frame: 0 when written, 1 for an empty packet (nothing written), -1
  // without a socket, for a packet too long to frame, or after a failed write.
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
  // A failed socket operation: status Aborted, event 100, then the listener's
  // OnSocketError. Nothing while the session is disconnecting or disconnected.
  virtual void onSocketError(int error, int extra);
  virtual void onError(int error);
  // The connect, on a connection thread: event 3 when it fails; otherwise the
  // announcement, then the id is registered with the thread manager, which
  // starts the reads.
  virtual void ConnectViaThread();
  // Writes the caller announcement.
  virtual void SendNCCallMsg();
  // One received packet (a gateway session: one whole gateway message).
  virtual void HandleClientData(void* data, int length);

  // ---- controller work items ----
  void LockScreen(bool lock);
  void SetThumbnailViaThread(int width, int height, int interval);
  void SetThumbnailOffViaThread();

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
  // Creates the socket and connects it to `address` (a dotted IPv4 text) and
  // `port`, blocking; posts event 3 on failure. PP_OK when connected.
  int ConnectSocket(const std::string& address, int port);
  // Posts an event text to the page when the session has a message controller.
  void PostToWeb(const std::string& text);

  void onNotify(const boost::shared_ptr<korvath::CObject>& sender,
                const boost::shared_ptr<korvath::MessageArgs>& args);
  void onStudentRegister();
  void onSOS();
  void onSOSCancelled();
  void handlePlugin(const void* data, size_t length);
  void handleJsonMessage(const void* data, size_t length);

 private:
  static const korvath::MessageHandlerEntry<NC_QdrSession> m_messagehandlers[];
};

#endif  // PLUGIN_NC_QDRSESSION_H
