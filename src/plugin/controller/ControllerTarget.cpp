#include "plugin/controller/ControllerTarget.h"

#include "plugin/direct/DA_Dividodo.h"
#include "plugin/direct/NC_QdrSession.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "plugin/controller/MsgTypes.h"

ControllerTarget* ControllerTarget::Get() {
  // Never destroyed: threads that hold it may run until the process ends.
  static ControllerTarget* target = new ControllerTarget();
  return target;
}

void ControllerTarget::Attach(const boost::shared_ptr<DA_Dividodo>& sessions, MessageController* messageController) {
  pp::AutoLock guard(m_lock);
  m_sessionManager = sessions;
  m_messageController = messageController;
}

void ControllerTarget::Detach(MessageController* messageController) {
  boost::shared_ptr<DA_Dividodo> released;
  pp::AutoLock guard(m_lock);
  if (m_messageController != messageController) return;
  released.swap(m_sessionManager);
  m_messageController = nullptr;
}

boost::shared_ptr<DA_Dividodo> ControllerTarget::sessions() {
  pp::AutoLock guard(m_lock);
  return m_sessionManager;
}

MessageController* ControllerTarget::messageController() {
  pp::AutoLock guard(m_lock);
  return m_messageController;
}

void ControllerTarget::post(const std::string& text) {
  // Message controllers are kept until the module ends; posting needs no lock.
  if (MessageController* controller = messageController()) controller->SendToWeb(text);
}

boost::shared_ptr<NC_QdrSession> ControllerTarget::findSession(int token) {
  boost::shared_ptr<DA_Dividodo> list = sessions();
  if (!list) return boost::shared_ptr<NC_QdrSession>();
  return list->FindSession(token);
}

void ControllerTarget::CloseSession(int sessionID) {
  boost::shared_ptr<NC_QdrSession> session = findSession(sessionID);
  if (session) session->MarkClosedByPage();
  QLNaclThreadManager* manager = QLNaclThreadFactory::m_pThreadManager;
  if (manager && manager->SendMsgOfType(sessionID, kMsgDisconnect)) return;
  // Not registered with the thread manager (its connect is still under way): no work item
  // would reach it. Its end closes the socket, which a pending connect then finds closed.
  if (session) session->disconnect();
}
