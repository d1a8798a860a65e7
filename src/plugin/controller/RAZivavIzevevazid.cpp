#include "plugin/controller/RAZivavIzevevazid.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/messager.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/core/core.h"
#include "plugin/controller/ControllerTarget.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/controller/GatewayTimerThread.h"
#include "plugin/direct/NC_QdrSession.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "plugin/controller/jsonUtil.h"

namespace {

// The class-wide containers. Never destroyed: connection threads may still use them while
// the process ends.
struct ClassWide {
  std::mutex lock;
  boost::shared_ptr<korvath::CChats> chats;
  boost::shared_ptr<korvath::CSurveys> surveys;
  boost::shared_ptr<korvath::CWebs> webs;
};

ClassWide& classWide() {
  static ClassWide* values = new ClassWide();
  return *values;
}

// What every controller leaves behind for the module's remaining life: its message
// controller and logger, which sessions and threads may still use. Kept reachable.
struct Leftovers {
  std::mutex lock;
  std::vector<std::unique_ptr<MessageController>> messageControllers;
  std::vector<std::unique_ptr<QLNaclLogger>> loggers;
};

Leftovers& leftovers() {
  static Leftovers* values = new Leftovers();
  return *values;
}

template <class T>
T* keepForModule(std::vector<std::unique_ptr<T>>& kept, T* object) {
  std::lock_guard<std::mutex> guard(leftovers().lock);
  kept.emplace_back(object);
  return object;
}

// The process's session list, made by the first controller. The connection threads read
// the list they were started with, so every later controller must use the same one.
boost::shared_ptr<DA_Dividodo> processSessionList(PP_Instance id) {
  static boost::shared_ptr<DA_Dividodo>* list = new boost::shared_ptr<DA_Dividodo>();
  if (!*list) *list = DA_Dividodo::create(id, korvath::CObject::Null, "");
  return *list;
}

}  // namespace

ControllerTarget* const RAZivavIzevevazid::m_pThis = ControllerTarget::Get();

RAZivavIzevevazid::RAZivavIzevevazid(pp::Instance* instance, PP_Instance id)
    : m_instance(instance),
      m_instHandle(id),
      m_messageController(keepForModule(leftovers().messageControllers, new MessageController(instance, id))),
      m_logger(keepForModule(leftovers().loggers, new QLNaclLogger(instance, id))),
      m_sessionManager(processSessionList(id)),
      m_webIconLoader(pp::InstanceHandle(id)),
      m_LastSessionID(-1),
      m_target(ControllerTarget::Get()),
      m_pGatewayTimerThread(new CGatewayTimerThread(pp::InstanceHandle(id), this)) {
  m_target->Attach(m_sessionManager, m_messageController);
}

RAZivavIzevevazid::~RAZivavIzevevazid() {
  Stop();
  DisconnectAll();
  // The icon loader goes with the controller; its listener must not outlive it.
  m_webIconLoader.SetIconListener(nullptr);
  // From here on the connection threads, the sessions and the icon loader find a detached
  // target; the session list lives on in the thread manager and the core.
  m_target->Detach(m_messageController);
  m_sessionManager.reset();
}

void RAZivavIzevevazid::DisconnectAll() {
  QLNaclThreadManager* manager = QLNaclThreadFactory::m_pThreadManager;
  if (!m_sessionManager || manager == nullptr) return;
  std::vector<unsigned int> ids;
  m_sessionManager->getSessions(ids);
  for (unsigned int id : ids) {
    // Only registered sessions: their connect has finished, so their socket is set up and
    // no longer changes; one still connecting is left to its connection thread.
    ConnectTokenInfo info;
    if (!manager->TokenInfo(static_cast<int>(id), &info) || !info.m_isSession) continue;
    boost::shared_ptr<NC_QdrSession> session = m_sessionManager->FindSession(static_cast<int>(id));
    if (session) session->disconnect();
  }
}

void RAZivavIzevevazid::Init() {
  SetLogActive(true);
  m_webIconLoader.SetIconListener(m_target);
  QLNaclThreadFactory::InitThreadManager(m_instHandle, m_sessionManager, m_target);
  korvath::messager::initialize();
  m_pGatewayTimerThread->StartTimerThread();
}

void RAZivavIzevevazid::Start(int, const std::string& json) {
  boost::shared_ptr<korvath::CDataObject> config = korvath::CDataObject::create(korvath::CObject::Null, "");
  JSonUtil::ExtractData(json, config);
  korvath::core::start(korvath::AppTutor, config, korvath::PerformFacilitator());
  // The new core's configuration takes every name of the start values but the control name
  // ("ComputerName"): given here, it is applied as "update" applies it, not dropped.
  const std::string controlName = config->getTaggedVal(korvath::tagControlName, "");
  if (!controlName.empty()) {
    boost::shared_ptr<korvath::CDataObject> names = korvath::CDataObject::create(korvath::CObject::Null, "");
    names->setTaggedVal(korvath::tagControlName, controlName);
    korvath::core::update(names);
  }
  korvath::core::setSessions(m_sessionManager);
}

void RAZivavIzevevazid::Update(const std::string& json) {
  boost::shared_ptr<korvath::CDataObject> values = korvath::CDataObject::create(korvath::CObject::Null, "");
  JSonUtil::ExtractData(json, values);
  korvath::core::update(values);
}

void RAZivavIzevevazid::Stop() {
  if (m_pGatewayTimerThread) m_pGatewayTimerThread->EndCheckTimer();
}

void RAZivavIzevevazid::SetLogActive(bool active) {
  if (m_logger != nullptr) m_logger->SetLogActive(active);
}

void RAZivavIzevevazid::ActivateGatewayPolling() {
  if (m_sessionManager) m_sessionManager->pollSessions();
}

void RAZivavIzevevazid::ActivateTickles() {
  if (m_sessionManager) m_sessionManager->tickleSessions();
}

// ---- the interfaces, done by the target ----

void RAZivavIzevevazid::OnCommandProcessed(int sessionID, int command) {
  m_target->OnCommandProcessed(sessionID, command);
}

void RAZivavIzevevazid::OnDisconnected(int sessionID) { m_target->OnDisconnected(sessionID); }

void RAZivavIzevevazid::OnSocketError(int sessionID, int sockError, int addError) {
  m_target->OnSocketError(sessionID, sockError, addError);
}

void RAZivavIzevevazid::OnAnnounceClient(const std::string& clientAddress, int token) {
  m_target->OnAnnounceClient(clientAddress, token);
}

void RAZivavIzevevazid::IconLoaded(const std::string& siteAddress, char* iconData, int iconLength) {
  m_target->IconLoaded(siteAddress, iconData, iconLength);
}

void RAZivavIzevevazid::IconLoadFailed(const std::string& siteAddress, int reason) {
  m_target->IconLoadFailed(siteAddress, reason);
}

int RAZivavIzevevazid::ConnectViaThread(int token) { return m_target->ConnectViaThread(token); }

int RAZivavIzevevazid::SendMsgOfTypeViaThread(int token, int fnCommand) {
  return m_target->SendMsgOfTypeViaThread(token, fnCommand);
}

int RAZivavIzevevazid::SendMsgOfTypeViaThread(int token, int msgType, const std::string& msg) {
  return m_target->SendMsgOfTypeViaThread(token, msgType, msg);
}

int RAZivavIzevevazid::SendMsgOfTypeViaThread(int token, int msgType, int cmd) {
  return m_target->SendMsgOfTypeViaThread(token, msgType, cmd);
}

int RAZivavIzevevazid::SendMsgOfTypeViaThread(int token, int msgType, const TargetParams& targetParams) {
  return m_target->SendMsgOfTypeViaThread(token, msgType, targetParams);
}

void RAZivavIzevevazid::MyChatNotify(int notification, int error, int context, int extra) {
  m_pThis->OnChatNotify(notification, error, context, extra);
}

void RAZivavIzevevazid::MySurveyNotify(int notification, int error, int context, int extra) {
  m_pThis->OnSurveyNotify(notification, error, context, extra);
}

void RAZivavIzevevazid::OnChatNotify(int notification, int error, int context, int extra) {
  m_target->OnChatNotify(notification, error, context, extra);
}

void RAZivavIzevevazid::OnSurveyNotify(int notification, int error, int context, int extra) {
  m_target->OnSurveyNotify(notification, error, context, extra);
}

// ---- class-wide containers ----

boost::shared_ptr<korvath::CChats> RAZivavIzevevazid::chats() {
  std::lock_guard<std::mutex> guard(classWide().lock);
  return classWide().chats;
}

boost::shared_ptr<korvath::CSurveys> RAZivavIzevevazid::surveys() {
  std::lock_guard<std::mutex> guard(classWide().lock);
  return classWide().surveys;
}

boost::shared_ptr<korvath::CWebs> RAZivavIzevevazid::webs() {
  std::lock_guard<std::mutex> guard(classWide().lock);
  return classWide().webs;
}

void RAZivavIzevevazid::setChats(const boost::shared_ptr<korvath::CChats>& value) {
  std::lock_guard<std::mutex> guard(classWide().lock);
  classWide().chats = value;
}

void RAZivavIzevevazid::setSurveys(const boost::shared_ptr<korvath::CSurveys>& value) {
  std::lock_guard<std::mutex> guard(classWide().lock);
  classWide().surveys = value;
}

void RAZivavIzevevazid::setWebs(const boost::shared_ptr<korvath::CWebs>& value) {
  std::lock_guard<std::mutex> guard(classWide().lock);
  classWide().webs = value;
}
