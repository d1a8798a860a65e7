// The page commands: work items queued for the connection threads, and the sessions, chats,
// surveys and web lists made on the main thread.
#include "plugin/controller/RAZivavIzevevazid.h"

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/chat/chats.h"
#include "nc_korvath/survey/surveys.h"
#include "nc_korvath/web/webs.h"
#include "plugin/controller/ControllerTarget.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/controller/MsgParameters.h"
#include "plugin/direct/NC_QdrSession.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "plugin/page/QLWebmessage.h"
#include "plugin/controller/jsonUtil.h"
#include "plugin/controller/MsgTypes.h"
#include "plugin/page/NCCodes.h"
#include "pp/errors.h"

namespace {


QLNaclThreadManager* threadManager() { return QLNaclThreadFactory::m_pThreadManager; }

void queue(int id, int type) {
  if (QLNaclThreadManager* manager = threadManager()) manager->SendMsgOfType(id, type);
}

bool queue(int id, int type, int value) {
  QLNaclThreadManager* manager = threadManager();
  return manager && manager->SendMsgOfType(id, type, value);
}

void queue(int id, int type, const std::string& text) {
  if (QLNaclThreadManager* manager = threadManager()) manager->SendMsgOfType(id, type, text);
}

void queue(int id, int type, const IThreadTarget::TargetParams& params) {
  if (QLNaclThreadManager* manager = threadManager()) manager->SendMsgOfType(id, type, params);
}

void registerId(int id) {
  if (QLNaclThreadManager* manager = threadManager()) manager->AddTokenList(id, false);
}

bool startsWithBrace(const std::string& spec) { return !spec.empty() && spec[0] == '{'; }

// The session list made no session because every session id is in use.
std::string noSessionIdEvent() { return QLWebMessage::GetMessage(kEvConnectFailed, 0, PP_ERROR_NOQUOTA); }

}  // namespace

void RAZivavIzevevazid::Post(const std::string& text) {
  if (m_messageController != nullptr) m_messageController->SendToWeb(text);
}

void RAZivavIzevevazid::withdrawFromPage(int id) {
  // A closed chat's or survey's id is free for the next create: what still waits about the
  // old one must not reach the page as the new one's.
  if (m_messageController != nullptr) m_messageController->Withdraw(id);
}

// ---- sessions ----

int RAZivavIzevevazid::ConnectClient(const std::string& spec) {
  const bool gateway = spec.find("Gateway") != std::string::npos || spec.find("gateway") != std::string::npos;
  if (!m_sessionManager) return -1;
  boost::shared_ptr<NC_QdrSession> session = m_sessionManager->CreateNewSession(m_messageController, gateway, m_target);
  if (!session) {
    Post(noSessionIdEvent());
    return -1;
  }
  const int id = static_cast<int>(session->token());
  std::string address;
  std::string gatewayAddress;
  if (startsWithBrace(spec)) {
    JSonUtil::ExtractData(spec, session);
    address = session->getTaggedVal(korvath::tagAddress, std::string());
    gatewayAddress = session->getTaggedVal(korvath::tagGateway, std::string());
  } else {
    std::string rest = spec;
    address = MsgParameters::extractParameter(rest);
    if (!rest.empty()) session->setTaggedVal(korvath::tagPort, MsgParameters::numberOf(rest));
    session->setTaggedVal(korvath::tagAddress, spec);
  }
  const std::string data = gateway
                               ? QLWebMessage::CreateSubMessage("gateway", gatewayAddress, "ipAddress", address)
                               : QLWebMessage::CreateSubMessage("ipAddress", address);
  session->postEvent(QLWebMessage::GetMessage(kEvConnectStarted, id, data, true));
  if (QLNaclThreadManager* manager = threadManager()) manager->ActivateConnect(id);
  return id;
}

boost::shared_ptr<NC_QdrSession> RAZivavIzevevazid::NewGatewaySession(const std::string& spec) {
  if (!m_sessionManager) return boost::shared_ptr<NC_QdrSession>();
  boost::shared_ptr<NC_QdrSession> session = m_sessionManager->CreateNewSession(m_messageController, true, m_target);
  if (!session) {
    Post(noSessionIdEvent());
    return session;
  }
  JSonUtil::ExtractData(spec, session);
  return session;
}

int RAZivavIzevevazid::BrowseGateway(const std::string& spec) {
  if (!m_sessionManager) return -1;
  boost::shared_ptr<NC_QdrSession> session = m_sessionManager->CreateNewSession(m_messageController, true, m_target);
  if (!session) {
    Post(noSessionIdEvent());
    return -1;
  }
  if (startsWithBrace(spec)) {
    JSonUtil::ExtractData(spec, session);
  } else {
    session->setTaggedVal(korvath::tagGateway, spec);
  }
  const int id = static_cast<int>(session->token());
  session->postEvent(QLWebMessage::GetMessage(kEvConnectStarted, id, spec, true));
  session->ActivateGatewayBrowse();
  return id;
}

int RAZivavIzevevazid::PublishRoom(const std::string& spec) {
  // The previous room's session ends, but not another one that has its id now.
  const boost::shared_ptr<NC_QdrSession> previous = m_lastPublished.lock();
  if (previous && m_sessionManager && m_sessionManager->FindSession(m_LastSessionID) == previous) {
    DisconnectClient(m_LastSessionID);
  }
  boost::shared_ptr<NC_QdrSession> session = NewGatewaySession(spec);
  if (!session) return -1;
  const int id = static_cast<int>(session->token());
  m_LastSessionID = id;
  m_lastPublished = session;
  const std::string gateway = session->getTaggedVal(korvath::tagGateway, std::string());
  const std::string room = session->getTaggedVal(korvath::tagRoom, std::string());
  session->setTaggedVal(korvath::tagPublishRoom, true);
  session->postEvent(QLWebMessage::GetMessage(
      kEvConnectStarted, id, QLWebMessage::CreateSubMessage("gateway", gateway, "room", room, "publishRoom", "1"),
      true));
  session->PublishRoom();
  return id;
}

int RAZivavIzevevazid::GetSchools(const std::string& spec) {
  boost::shared_ptr<NC_QdrSession> session = NewGatewaySession(spec);
  if (!session) return -1;
  session->setTaggedVal(korvath::tagGetSchools, true);
  session->GetSchools();
  return static_cast<int>(session->token());
}

int RAZivavIzevevazid::GetClasses(const std::string& spec) {
  boost::shared_ptr<NC_QdrSession> session = NewGatewaySession(spec);
  if (!session) return -1;
  session->setTaggedVal(korvath::tagGetClasses, true);
  session->GetClasses();
  return static_cast<int>(session->token());
}

int RAZivavIzevevazid::GetStudents(const std::string& spec) {
  boost::shared_ptr<NC_QdrSession> session = NewGatewaySession(spec);
  if (!session) return -1;
  session->setTaggedVal(korvath::tagGetStudents, true);
  session->GetStudents();
  return static_cast<int>(session->token());
}

int RAZivavIzevevazid::GetTeachers(const std::string& spec) {
  boost::shared_ptr<NC_QdrSession> session = NewGatewaySession(spec);
  if (!session) return -1;
  session->setTaggedVal(korvath::tagGetTeachers, true);
  session->GetTeachers();
  return static_cast<int>(session->token());
}

int RAZivavIzevevazid::SendMessage(int sessionID, const std::string& msg) {
  queue(sessionID, kMsgSendMessage, msg);
  return 0;
}

int RAZivavIzevevazid::SendMessageEx(int sessionID, const std::string& msg, int timeout) {
  TargetParams params;
  params.iParam1 = timeout;
  params.sParam1 = msg;
  queue(sessionID, kMsgSendMessageEx, params);
  return 0;
}

void RAZivavIzevevazid::SendActionCommand(int sessionID, int action) { queue(sessionID, kMsgAction, action); }

void RAZivavIzevevazid::LockClient(int sessionID) { queue(sessionID, kMsgLock, 1); }

void RAZivavIzevevazid::UnlockClient(int sessionID) { queue(sessionID, kMsgLock, 0); }

void RAZivavIzevevazid::StudentRegister(int sessionID, const std::string& spec) { queue(sessionID, kMsgStudentRegister, spec); }

void RAZivavIzevevazid::IsSessionChatting(int sessionID, int chatToken) { queue(sessionID, kMsgIsSessionChatting, chatToken); }

int RAZivavIzevevazid::SendURL(int sessionID, const std::string& strParameters) {
  queue(sessionID, kMsgSendURL, strParameters);
  return sessionID;
}

int RAZivavIzevevazid::SetThumbnail(int sessionID, int width, int height, int interval) {
  TargetParams params;
  params.iParam1 = width;
  params.iParam2 = height;
  params.iParam3 = interval;
  queue(sessionID, kMsgThumbnail, params);
  return sessionID;
}

int RAZivavIzevevazid::DisconnectClient(int sessionID) {
  target()->CloseSession(sessionID);
  return sessionID;
}

int RAZivavIzevevazid::SetThumbnailOff(int sessionID) {
  queue(sessionID, kMsgThumbnailOff);
  return sessionID;
}

void RAZivavIzevevazid::CancelRegister(int sessionID) { queue(sessionID, kMsgCancelRegister); }

int RAZivavIzevevazid::SendJSonMessage(int sessionID, const std::string& msg) {
  queue(sessionID, kMsgJsonMessage, msg);
  return 0;
}

// ---- chats ----

int RAZivavIzevevazid::CreateChat(const std::string&) {
  boost::shared_ptr<korvath::CChats> container = chats();
  if (!container) {
    container = korvath::CChats::create(korvath::CObject::Null, "");
    if (!container) return 0;
    setChats(container);
  }
  boost::shared_ptr<korvath::CDataObject> attributes = korvath::CDataObject::create(korvath::CObject::Null, "");
  boost::shared_ptr<korvath::CObject> chat = container->createChat(attributes, &RAZivavIzevevazid::MyChatNotify);
  if (!chat || chat->token() == korvath::kNoToken) {
    // Every chat id is in use.
    Post(QLWebMessage::GetMessage(kEvChatCreated, 0));
    return 0;
  }
  const int id = static_cast<int>(chat->token());
  Post(QLWebMessage::GetMessage(kEvChatCreated, id));
  registerId(id);
  return 0;
}

int RAZivavIzevevazid::InviteToChat(int chatToken, int sessionID) {
  queue(chatToken, kMsgInviteToChat, sessionID);
  return 0;
}

int RAZivavIzevevazid::SendChat(int chatToken, const std::string& msg) {
  queue(chatToken, kMsgSendChat, msg);
  return 0;
}

int RAZivavIzevevazid::EjectFromChat(int chatToken, int sessionID) {
  queue(chatToken, kMsgEjectFromChat, sessionID);
  return 0;
}

int RAZivavIzevevazid::EjectAllFromChat(int chatToken) {
  queue(chatToken, kMsgEjectAllFromChat, 0);
  return 0;
}

int RAZivavIzevevazid::CloseChat(int chatToken) {
  boost::shared_ptr<korvath::CChats> container = chats();
  const korvath::ChatToken token = static_cast<korvath::ChatToken>(chatToken);
  // The id is free for the page's next command; the members are told on the chat's thread,
  // after what was queued for the chat before.
  if (!container || !container->beginClose(token)) return 0;
  withdrawFromPage(chatToken);
  if (!queue(chatToken, kMsgCloseChat, 0)) {
    container->finishClose(token, ControllerTarget::unregisterWhenVacated(chatToken));
  }
  return 0;
}

// ---- surveys ----

int RAZivavIzevevazid::CreateSurvey(int, const std::string& spec) {
  boost::shared_ptr<korvath::CSurveys> container = surveys();
  if (!container) {
    container = korvath::CSurveys::create(korvath::CObject::Null, "");
    if (!container) return 0;
    setSurveys(container);
  }
  boost::shared_ptr<korvath::CDataObject> attributes = korvath::CDataObject::create(korvath::CObject::Null, "");
  attributes->setTaggedVal(korvath::tagSurvey, spec);
  boost::shared_ptr<korvath::ISurvey> survey = boost::dynamic_pointer_cast<korvath::ISurvey>(
      container->createSurvey(attributes, &RAZivavIzevevazid::MySurveyNotify));
  boost::shared_ptr<korvath::CObject> object = boost::dynamic_pointer_cast<korvath::CObject>(survey);
  if (!object || object->token() == korvath::kNoToken) {
    // Every survey id is in use.
    Post(QLWebMessage::GetMessage(kEvSurveyCreated, 0));
    return 0;
  }
  const int id = static_cast<int>(object->token());
  Post(QLWebMessage::GetMessage(kEvSurveyCreated, id));
  registerId(id);
  return 0;
}

int RAZivavIzevevazid::AddSessionToSurvey(int surveyID, int sessionID) {
  boost::shared_ptr<korvath::CSurveys> container = surveys();
  if (!container) return 0;
  boost::shared_ptr<korvath::ISurvey> survey =
      boost::dynamic_pointer_cast<korvath::ISurvey>(container->getSurvey(static_cast<korvath::SurveyToken>(surveyID)));
  if (survey) survey->addSession(static_cast<korvath::SessionToken>(sessionID));
  return 0;
}

void RAZivavIzevevazid::SendSurvey(int surveyID) { queue(surveyID, kMsgSendSurvey, 0); }

void RAZivavIzevevazid::DisplaySurveyResults(int surveyID, const std::string& surveyResults) {
  boost::shared_ptr<korvath::CSurveys> container = surveys();
  if (!container) return;
  boost::shared_ptr<korvath::ISurvey> survey =
      boost::dynamic_pointer_cast<korvath::ISurvey>(container->getSurvey(static_cast<korvath::SurveyToken>(surveyID)));
  if (survey) survey->setSurveyResults(surveyResults);
  queue(surveyID, kMsgSendSurveyResults, 0);
}

void RAZivavIzevevazid::CloseSurvey(int surveyID) {
  boost::shared_ptr<korvath::CSurveys> container = surveys();
  const korvath::SurveyToken token = static_cast<korvath::SurveyToken>(surveyID);
  // As a chat's close: the id is free at once, the members are told on the survey's thread.
  if (!container || !container->beginClose(token)) return;
  withdrawFromPage(surveyID);
  if (queue(surveyID, kMsgCloseSurvey, 0)) return;
  boost::shared_ptr<korvath::ISurvey> survey =
      boost::dynamic_pointer_cast<korvath::ISurvey>(container->findSurvey(token));
  if (survey) survey->closeSurvey();
  container->finishClose(token, ControllerTarget::unregisterWhenVacated(surveyID));
}

// ---- web lists and icons ----

boost::shared_ptr<korvath::CWebs> RAZivavIzevevazid::WebListHolder() {
  boost::shared_ptr<korvath::CWebs> holder = webs();
  if (holder) return holder;
  holder = korvath::CWebs::create(korvath::CObject::Null, "");
  if (!holder) return holder;
  setWebs(holder);
  registerId(static_cast<int>(holder->token()));
  return holder;
}

void RAZivavIzevevazid::SetWebFilter(const std::string& strFilter) {
  boost::shared_ptr<korvath::CWebs> holder = WebListHolder();
  if (!holder) return;
  holder->setWebFilter(strFilter);
  queue(static_cast<int>(holder->token()), kMsgWebFilter, 0);
}

void RAZivavIzevevazid::SetApprovedWebList(const std::string& strFilter) {
  boost::shared_ptr<korvath::CWebs> holder = WebListHolder();
  if (!holder) return;
  holder->setApprovedWebFilter(strFilter);
  queue(static_cast<int>(holder->token()), kMsgApprovedWebList, 0);
}

void RAZivavIzevevazid::SendWebFilter(int sessionID) {
  // Queued for the holder, after every list set before; 0 would be the whole class.
  boost::shared_ptr<korvath::CWebs> holder = webs();
  if (!holder || sessionID <= 0) return;
  queue(static_cast<int>(holder->token()), kMsgWebFilter, sessionID);
}

void RAZivavIzevevazid::SendApprovedWebList(int sessionID) {
  boost::shared_ptr<korvath::CWebs> holder = webs();
  if (!holder || sessionID <= 0) return;
  queue(static_cast<int>(holder->token()), kMsgApprovedWebList, sessionID);
}

void RAZivavIzevevazid::GetWebIcon(const std::string& urlAddress) { m_webIconLoader.LoadWebIcon(urlAddress); }
