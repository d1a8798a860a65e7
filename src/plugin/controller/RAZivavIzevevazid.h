#ifndef PLUGIN_RAZIVAVIZEVEVAZID_H
#define PLUGIN_RAZIVAVIZEVEVAZID_H

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "plugin/page/MessageController.h"
#include "plugin/controller/QLNaclLogger.h"
#include "plugin/direct/ThreadTarget.h"
#include "plugin/icons/WebIconListener.h"
#include "plugin/icons/WebIconLoader.h"
#include "plugin/direct/ZA_ZUdazoveRarovuvo.h"
#include "pp/instance.h"
#include "pp/instance_handle.h"
#include "pp/lock.h"

namespace korvath {
class CChats;
class CSurveys;
class CWebs;
}  // namespace korvath

class CGatewayTimerThread;
class ControllerTarget;
class DA_Dividodo;
class NC_QdrSession;

// The engine behind the page commands: one per page instance, embedded in it. Commands run
// on the main thread and turn into work items for the connection threads; what the sessions,
// the connection threads and the icon loader report comes back on their own threads.
//
// Everything that runs on other threads is done by the process's controller target
// (ControllerTarget), which lives as long as the module: the connection threads, the
// sessions and the icon loader hold the target, never the controller, and the controller's
// destructor detaches it, so nothing reaches a destroyed controller.
//
// The session list, like the thread manager whose threads read it, is one per process: a
// controller made after another one takes over the list of the first.
class RAZivavIzevevazid : public ZA_ZUdazoveRarovuvo, public IThreadTarget, public IWebIconListener {
 public:
  RAZivavIzevevazid(pp::Instance* instance, PP_Instance id);
  ~RAZivavIzevevazid();
  RAZivavIzevevazid(const RAZivavIzevevazid&) = delete;
  RAZivavIzevevazid& operator=(const RAZivavIzevevazid&) = delete;

  // ---- set-up, configuration and timer ----
  void Init();
  void Start(int, const std::string& json);
  void Update(const std::string& json);
  // Halts the gateway timer and waits for its thread; also done by the destructor.
  void Stop();
  void SetLogActive(bool active);
  // The timer thread's two passes over the session list.
  void ActivateGatewayPolling();
  void ActivateTickles();

  // ---- page commands (main thread) ----
  int ConnectClient(const std::string& spec);
  int BrowseGateway(const std::string& spec);
  int PublishRoom(const std::string& spec);
  int GetSchools(const std::string& spec);
  int GetClasses(const std::string& spec);
  int GetStudents(const std::string& spec);
  int GetTeachers(const std::string& spec);
  int CreateChat(const std::string& spec);
  int InviteToChat(int chatToken, int sessionID);
  int SendChat(int chatToken, const std::string& msg);
  int EjectFromChat(int chatToken, int sessionID);
  int EjectAllFromChat(int chatToken);
  int CloseChat(int chatToken);
  int CreateSurvey(int type, const std::string& spec);
  int AddSessionToSurvey(int surveyID, int sessionID);
  void SendSurvey(int surveyID);
  void DisplaySurveyResults(int surveyID, const std::string& surveyResults);
  void CloseSurvey(int surveyID);
  void SetWebFilter(const std::string& strFilter);
  void SetApprovedWebList(const std::string& strFilter);
  // The list as the engine holds it, to that one session; nothing for a list never set.
  void SendWebFilter(int sessionID);
  void SendApprovedWebList(int sessionID);
  void GetWebIcon(const std::string& urlAddress);
  int SendMessage(int sessionID, const std::string& msg);
  int SendMessageEx(int sessionID, const std::string& msg, int timeout);
  int SendJSonMessage(int sessionID, const std::string& msg);
  int DisconnectClient(int sessionID);
  int SetThumbnail(int sessionID, int width, int height, int interval);
  int SetThumbnailOff(int sessionID);
  void IsSessionChatting(int sessionID, int chatToken);
  void StudentRegister(int sessionID, const std::string& spec);
  void CancelRegister(int sessionID);
  void SendActionCommand(int sessionID, int action);
  void LockClient(int sessionID);
  void UnlockClient(int sessionID);
  int SendURL(int sessionID, const std::string& strParameters);

  // ---- what sessions report (ZA_ZUdazoveRarovuvo) ----
  void OnCommandProcessed(int sessionID, int command) override;
  void OnDisconnected(int sessionID) override;
  void OnSocketError(int sessionID, int sockError, int addError) override;
  void OnAnnounceClient(const std::string& clientAddress, int token) override;
  // ---- what the icon loader reports (IWebIconListener) ----
  void IconLoaded(const std::string& siteAddress, char* iconData, int iconLength) override;
  void IconLoadFailed(const std::string& siteAddress, int reason) override;
  // ---- connects and work items (IThreadTarget) ----
  int ConnectViaThread(int token) override;
  int SendMsgOfTypeViaThread(int token, int fnCommand) override;
  int SendMsgOfTypeViaThread(int token, int msgType, const std::string& msg) override;
  int SendMsgOfTypeViaThread(int token, int msgType, int cmd) override;
  int SendMsgOfTypeViaThread(int token, int msgType, const TargetParams& targetParams) override;

  // ---- chat and survey notifications ----
  // Reach the current controller's target through m_pThis.
  static void MyChatNotify(int notification, int error, int context, int extra);
  static void MySurveyNotify(int notification, int error, int context, int extra);
  void OnChatNotify(int notification, int error, int context, int extra);
  void OnSurveyNotify(int notification, int error, int context, int extra);

  // ---- class-wide containers, created by the first command that needs each and kept
  // until the module ends. Read from any thread; set on the main thread only. ----
  static boost::shared_ptr<korvath::CChats> chats();
  static boost::shared_ptr<korvath::CSurveys> surveys();
  static boost::shared_ptr<korvath::CWebs> webs();

  // Where the chat and survey notifications go: the process's controller target, which
  // lives as long as the module, so the pointer never dangles.
  static ControllerTarget* const m_pThis;

  // What the connection threads, the sessions and the icon loader hold.
  ControllerTarget* target() const { return m_target; }
  CGatewayTimerThread* gatewayTimerThread() const { return m_pGatewayTimerThread.get(); }

  pp::Instance* m_instance;
  pp::InstanceHandle m_instHandle;
  // Kept until the module ends: the sessions post through it after the controller is gone.
  MessageController* m_messageController;
  QLNaclLogger* m_logger;
  boost::shared_ptr<DA_Dividodo> m_sessionManager;
  pp::Lock m_lock;
  WebIconLoader m_webIconLoader;
  int m_LastSessionID;
  // That session itself: once it has ended its id may name another session.
  boost::weak_ptr<NC_QdrSession> m_lastPublished;

 private:
  static void setChats(const boost::shared_ptr<korvath::CChats>& value);
  static void setSurveys(const boost::shared_ptr<korvath::CSurveys>& value);
  static void setWebs(const boost::shared_ptr<korvath::CWebs>& value);

  // Closes every connected session: the page they report to is going.
  void DisconnectAll();
  // The one web-list holder, made and registered by the first web-list command.
  boost::shared_ptr<korvath::CWebs> WebListHolder();
  // A new gateway session filled from a JSON text, for the gateway commands.
  boost::shared_ptr<NC_QdrSession> NewGatewaySession(const std::string& spec);
  void Post(const std::string& text);
  // Drops what still waits to be read by the page about a closed chat or survey.
  void withdrawFromPage(int id);

  ControllerTarget* const m_target;
  std::unique_ptr<CGatewayTimerThread> m_pGatewayTimerThread;
};

#endif  // PLUGIN_RAZIVAVIZEVEVAZID_H
