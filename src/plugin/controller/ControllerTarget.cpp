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

void ControllerTarget::endSession(int sessionID) {
  QLNaclThreadManager* manager = QLNaclThreadFactory::m_pThreadManager;
  if (manager && manager->SendMsgOfType(sessionID, kMsgDisconnect)) return;
  // Not registered with the thread manager (its connect is still under way, or the error
  // came before its reads started): no work item would reach it. It ends here; its end
  // closes the socket, which a pending connect then finds closed.
  if (boost::shared_ptr<NC_QdrSession> session = findSession(sessionID)) session->disconnect();
}

void ControllerTarget::CloseSession(int sessionID) {
  if (boost::shared_ptr<NC_QdrSession> session = findSession(sessionID)) session->MarkClosedByPage();
  // Nothing more about the id reaches the page, not even what already waits for it to read
  // (an ended session's last events included).
  if (MessageController* messages = messageController()) messages->Withdraw(sessionID);
  endSession(sessionID);
}
