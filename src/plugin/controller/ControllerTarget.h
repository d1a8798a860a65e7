#ifndef PLUGIN_CONTROLLERTARGET_H
#define PLUGIN_CONTROLLERTARGET_H

#include <functional>
#include <map>
#include <string>
#include <tuple>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "plugin/page/MessageController.h"
#include "plugin/direct/ThreadTarget.h"
#include "plugin/icons/WebIconListener.h"
#include "plugin/direct/ZA_ZUdazoveRarovuvo.h"
#include "pp/lock.h"

class DA_Dividodo;
class NC_QdrSession;
namespace korvath {
class ClosedByPage;
}

// The controller's thread side: the connects and numbered work items the connection threads
// run, and the reports of the sessions, the icon loader, the chats and the surveys.
//
// There is one target in the process and it is never destroyed: the connection threads, the
// sessions and the icon loader keep plain pointers to it and outlive the controller. It
// never touches the controller itself. The controller attaches it to its session list and
// message controller, and detaches it in its destructor; from then on every connect, work
// item and report is dropped, and one already running finishes on the shares it took.
class ControllerTarget final : public ZA_ZUdazoveRarovuvo, public IThreadTarget, public IWebIconListener {
 public:
  static ControllerTarget* Get();

  // The controller of an instance takes the target over. `messageController` must stay
  // valid until the module ends.
  void Attach(const boost::shared_ptr<DA_Dividodo>& sessions, MessageController* messageController);
  // The controller that attached with `messageController` is going; nothing when another
  // one has taken the target over since.
  void Detach(MessageController* messageController);

  // ---- ZA_ZUdazoveRarovuvo ----
  void OnCommandProcessed(int sessionID, int command) override;
  void OnDisconnected(int sessionID) override;
  void OnSocketError(int sessionID, int sockError, int addError) override;
  void OnAnnounceClient(const std::string& clientAddress, int token) override;

  // ---- IWebIconListener ----
  void IconLoaded(const std::string& siteAddress, char* iconData, int iconLength) override;
  void IconLoadFailed(const std::string& siteAddress, int reason) override;

  // ---- IThreadTarget ----
  int ConnectViaThread(int token) override;
  int SendMsgOfTypeViaThread(int token, int fnCommand) override;
  int SendMsgOfTypeViaThread(int token, int msgType, const std::string& msg) override;
  int SendMsgOfTypeViaThread(int token, int msgType, int cmd) override;
  int SendMsgOfTypeViaThread(int token, int msgType, const TargetParams& targetParams) override;

  // ---- chat and survey notifications ----
  void OnChatNotify(int notification, int error, int context, int extra);
  void OnSurveyNotify(int notification, int error, int context, int extra);

  // "closeSession": from now on nothing is posted for the session; it ends by a work item
  // on its connection thread, or at once when its id is not registered there (a session
  // still connecting), and is released. Main thread.
  void CloseSession(int sessionID);

  // A new gateway session to the student at `clientAddress`, through the gateway of
  // `gateway`: event NC 1, then its connect. Nothing while the session opened for the
  // same address through the same gateway (address and port) is still live.
  void ConnectFromGateway(const boost::shared_ptr<NC_QdrSession>& gateway, const std::string& clientAddress);

  // What the finishClose of a chat or survey runs once nothing has its id any more: the id
  // leaves the thread manager.
  static std::function<void()> unregisterWhenVacated(int token);

 private:
  ControllerTarget() = default;
  ~ControllerTarget() = default;

  // The session list; empty while detached.
  boost::shared_ptr<DA_Dividodo> sessions();
  boost::shared_ptr<NC_QdrSession> findSession(int token);
  MessageController* messageController();
  void post(const std::string& text);

  // The work items, one operation per overload.
  int runTextItem(const boost::shared_ptr<DA_Dividodo>& list, int token, int msgType, const std::string& msg);
  int runIntItem(const boost::shared_ptr<DA_Dividodo>& list, int token, int msgType, int cmd);
  int runBareItem(const boost::shared_ptr<DA_Dividodo>& list, int token, int msgType);
  int runParamsItem(const boost::shared_ptr<DA_Dividodo>& list, int token, int msgType, const TargetParams& params);
  int runChatItem(int token, int msgType, int cmd);
  int runSurveyItem(int token, int msgType);
  int runWebItem(const boost::shared_ptr<DA_Dividodo>& list, int msgType);

  // Ends the session by a disconnect work item on its connection thread, or at once on this
  // thread when its id is not registered there.
  void endSession(int sessionID);

  // Posts an event about a session through the session itself, which drops it once the page
  // has closed the session or its end has been reported; nothing for a session that is gone.
  // `chatOrSurvey`: the chat or survey the event names.
  void postForSession(int sessionID, const std::string& text, int chatOrSurvey);
  // What students do in a chat and their survey answers leave here, and only here: event
  // `nc` (21, 22 or 23 of the chat `objectID`, 41 of the survey `objectID`) about the
  // session, with "Data" `data` (NC 21, 22: the chat id), as postForSession posts it, and
  // nothing once the page has closed that chat or survey (`closed`).
  void postChatOrSurveyEvent(korvath::ClosedByPage& closed, int nc, int objectID, int sessionID,
                             const std::string& data);

  // The gateway, its port and the student's address of a session opened for an announcement.
  typedef std::tuple<std::string, int, std::string> AnnouncedStudent;
  // Drops the entries whose session is gone or has ended.
  void forgetEndedStudents();

  // Held across the look-up and the making of an announced student's session, so that two
  // announcements can never both open one.
  pp::Lock m_announcedLock;
  // The sessions themselves: an id given again to another session says nothing of them.
  std::map<AnnouncedStudent, boost::weak_ptr<NC_QdrSession> > m_announced;

  pp::Lock m_lock;  // guards the two members below
  boost::shared_ptr<DA_Dividodo> m_sessionManager;
  MessageController* m_messageController = nullptr;
};

#endif  // PLUGIN_CONTROLLERTARGET_H
