// The connects and numbered work items that the connection threads run for the controller.
#include <functional>
#include <vector>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/chat/chat.h"
#include "nc_korvath/chat/chats.h"
#include "nc_korvath/survey/surveys.h"
#include "nc_korvath/web/webs.h"
#include "plugin/controller/ControllerTarget.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/direct/NC_QdrSession.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "plugin/page/QLWebmessage.h"
#include "plugin/controller/RAZivavIzevevazid.h"
#include "plugin/controller/jsonUtil.h"
#include "plugin/controller/MsgTypes.h"
#include "plugin/page/NCCodes.h"

namespace {

boost::shared_ptr<korvath::CDataObject> newData() {
  return korvath::CDataObject::create(korvath::CObject::Null, "");
}

boost::shared_ptr<korvath::CDataObject> textData(const std::string& text) {
  boost::shared_ptr<korvath::CDataObject> data = newData();
  data->setTaggedVal(korvath::tagText, text);
  return data;
}

// The chat or survey a work item for the id acts on: one whose close was asked for after
// the item was queued is still found.
boost::shared_ptr<korvath::IChat> findChat(int token) {
  boost::shared_ptr<korvath::CChats> chats = RAZivavIzevevazid::chats();
  if (!chats) return boost::shared_ptr<korvath::IChat>();
  return boost::dynamic_pointer_cast<korvath::IChat>(chats->findChat(static_cast<korvath::ChatToken>(token)));
}

boost::shared_ptr<korvath::ISurvey> findSurvey(int token) {
  boost::shared_ptr<korvath::CSurveys> surveys = RAZivavIzevevazid::surveys();
  if (!surveys) return boost::shared_ptr<korvath::ISurvey>();
  return boost::dynamic_pointer_cast<korvath::ISurvey>(surveys->findSurvey(static_cast<korvath::SurveyToken>(token)));
}

// The web list of `msgType` as the holder keeps it (`values`), to the session; nothing for
// a list never set.
void sendWebList(const boost::shared_ptr<NC_QdrSession>& session, int msgType,
                 const boost::shared_ptr<korvath::IGettable>& values) {
  if (!session) return;
  if (msgType == kMsgWebFilter) {
    if (values->hasTaggedVal(korvath::tagWebFilter)) session->setWebFilter(values);
  } else if (values->hasTaggedVal(korvath::tagWebApprovedFilter)) {
    session->setApprovedWebList(values);
  }
}

}  // namespace

std::function<void()> ControllerTarget::unregisterWhenVacated(int token) {
  // The thread manager keeps a record per registered id: a closed chat's or survey's goes
  // once nothing, open or closing, has the id any more.
  return [token] {
    if (QLNaclThreadManager* manager = QLNaclThreadFactory::m_pThreadManager) manager->RemoveTokenList(token);
  };
}

int ControllerTarget::ConnectViaThread(int token) {
  boost::shared_ptr<NC_QdrSession> session = findSession(token);
  if (session) session->ConnectViaThread();
  return 1;
}

int ControllerTarget::SendMsgOfTypeViaThread(int token, int fnCommand) {
  boost::shared_ptr<DA_Dividodo> list = sessions();
  if (!list) return 1;
  return runBareItem(list, token, fnCommand);
}

int ControllerTarget::SendMsgOfTypeViaThread(int token, int msgType, const std::string& msg) {
  boost::shared_ptr<DA_Dividodo> list = sessions();
  if (!list) return 1;
  return runTextItem(list, token, msgType, msg);
}

int ControllerTarget::SendMsgOfTypeViaThread(int token, int msgType, int cmd) {
  boost::shared_ptr<DA_Dividodo> list = sessions();
  if (!list) return 1;
  return runIntItem(list, token, msgType, cmd);
}

int ControllerTarget::SendMsgOfTypeViaThread(int token, int msgType, const TargetParams& targetParams) {
  boost::shared_ptr<DA_Dividodo> list = sessions();
  if (!list) return 1;
  return runParamsItem(list, token, msgType, targetParams);
}

int ControllerTarget::runTextItem(const boost::shared_ptr<DA_Dividodo>& list, int token, int msgType,
                                  const std::string& msg) {
  switch (msgType) {
    case kMsgSendMessage:
    case kMsgStudentRegister:
    case kMsgSendURL:
    case kMsgJsonMessage:
      break;
    case kMsgSendChat: {
      boost::shared_ptr<korvath::IChat> chat = findChat(token);
      if (chat) chat->send(msg);
      // Reported as never finished, found or not.
      return 0;
    }
    default:
      return 0;
  }
  boost::shared_ptr<NC_QdrSession> session = list->FindSession(token);
  if (!session) return 0;
  switch (msgType) {
    case kMsgSendMessage:
      session->message(textData(msg));
      break;
    case kMsgStudentRegister: {
      boost::shared_ptr<korvath::CDataObject> data = newData();
      JSonUtil::ExtractData(msg, data);
      session->sendStudentRegister(data);
      break;
    }
    case kMsgSendURL:
      session->sendURL(textData(msg));
      break;
    case kMsgJsonMessage:
      session->jsonMessage(textData(msg));
      break;
  }
  return 1;
}

int ControllerTarget::runIntItem(const boost::shared_ptr<DA_Dividodo>& list, int token, int msgType, int cmd) {
  switch (msgType) {
    case kMsgAction: {
      boost::shared_ptr<NC_QdrSession> session = list->FindSession(token);
      if (session) {
        boost::shared_ptr<korvath::CDataObject> data = newData();
        data->setTaggedVal(korvath::tagAction, cmd);
        session->invokeAction(data);
      }
      return 1;
    }
    case kMsgLock: {
      boost::shared_ptr<NC_QdrSession> session = list->FindSession(token);
      if (session) session->LockScreen(cmd > 0);
      return 1;
    }
    case kMsgIsSessionChatting: {
      // Answered only for a session and an open chat: an id that names nothing gets no
      // answer, nor does a chat whose close the page has asked for, even while its close
      // still waits on the chat's own thread.
      boost::shared_ptr<NC_QdrSession> session = list->FindSession(token);
      boost::shared_ptr<korvath::CChats> chats = RAZivavIzevevazid::chats();
      boost::shared_ptr<korvath::CChat> open = boost::dynamic_pointer_cast<korvath::CChat>(
          chats ? chats->getChat(static_cast<korvath::ChatToken>(cmd)) : boost::shared_ptr<korvath::CObject>());
      if (!session || !open) return 1;
      // That very chat: a closing one may still be attached under the same id.
      const bool chatting = session->isInChat(open);
      const std::string text =
          QLWebMessage::GetMessage(kEvIsSessionChatting, token, chatting ? "1" : "0", "ChatID", cmd, false, true);
      // Under the chat's close, and filed under its id as well: once closeChat has been taken
      // the answer is neither posted nor left waiting for the page.
      open->closedByPage().handOnUnlessClosed(
          [&] { session->postEvent(text, static_cast<uint32_t>(cmd), false); });
      return 1;
    }
    case kMsgInviteToChat:
    case kMsgEjectFromChat:
    case kMsgEjectAllFromChat:
    case kMsgCloseChat:
      return runChatItem(token, msgType, cmd);
    case kMsgSendSurvey:
    case kMsgCloseSurvey:
    case kMsgSendSurveyResults:
      return runSurveyItem(token, msgType);
    case kMsgWebFilter:
    case kMsgApprovedWebList:
      // 0: every session; else only that one, if it is still there.
      if (cmd == 0) return runWebItem(list, msgType);
      if (boost::shared_ptr<korvath::CWebs> webs = RAZivavIzevevazid::webs()) {
        sendWebList(list->FindSession(cmd), msgType, webs);
      }
      return 1;
    default:
      return 1;
  }
}

int ControllerTarget::runChatItem(int token, int msgType, int cmd) {
  if (msgType == kMsgCloseChat) {
    boost::shared_ptr<korvath::CChats> chats = RAZivavIzevevazid::chats();
    if (!chats) return 0;
    chats->finishClose(static_cast<korvath::ChatToken>(token), unregisterWhenVacated(token));
    return 1;
  }
  boost::shared_ptr<korvath::IChat> chat = findChat(token);
  if (chat) {
    const korvath::SessionToken session = static_cast<korvath::SessionToken>(cmd);
    if (msgType == kMsgInviteToChat) chat->invite(session);
    if (msgType == kMsgEjectFromChat) chat->eject(session);
    if (msgType == kMsgEjectAllFromChat) chat->ejectAll();
  }
  return 1;
}

int ControllerTarget::runSurveyItem(int token, int msgType) {
  boost::shared_ptr<korvath::CSurveys> surveys = RAZivavIzevevazid::surveys();
  if (!surveys) return 0;
  boost::shared_ptr<korvath::ISurvey> survey = findSurvey(token);
  if (!survey) return 1;
  if (msgType == kMsgSendSurvey) {
    survey->sendSurvey();
  } else if (msgType == kMsgCloseSurvey) {
    survey->closeSurvey();
    surveys->finishClose(static_cast<korvath::SurveyToken>(token), unregisterWhenVacated(token));
  } else {
    survey->sendSurveyResults();
  }
  return 1;
}

int ControllerTarget::runWebItem(const boost::shared_ptr<DA_Dividodo>& list, int msgType) {
  boost::shared_ptr<korvath::CWebs> webs = RAZivavIzevevazid::webs();
  if (!webs) return 0;
  std::vector<unsigned int> ids;
  list->getSessions(ids);
  // A session gone since the listing is skipped.
  for (unsigned int id : ids) sendWebList(list->FindSession(static_cast<int>(id)), msgType, webs);
  return 1;
}

int ControllerTarget::runBareItem(const boost::shared_ptr<DA_Dividodo>& list, int token, int msgType) {
  boost::shared_ptr<NC_QdrSession> session = list->FindSession(token);
  if (!session) return 0;
  switch (msgType) {
    case kMsgDisconnect:
      session->disconnect();
      break;
    case kMsgRefreshInventory:
      session->refreshInventory();
      break;
    case kMsgThumbnailOff:
      session->SetThumbnailOffViaThread();
      break;
    case kMsgCancelRegister:
      session->cancelRegister();
      break;
    default:
      break;
  }
  return 1;
}

int ControllerTarget::runParamsItem(const boost::shared_ptr<DA_Dividodo>& list, int token, int msgType,
                                    const TargetParams& params) {
  if (msgType != kMsgSendMessageEx && msgType != kMsgThumbnail) return 0;
  boost::shared_ptr<NC_QdrSession> session = list->FindSession(token);
  if (!session) return 0;
  if (msgType == kMsgSendMessageEx) {
    boost::shared_ptr<korvath::CDataObject> data = textData(params.sParam1);
    data->setTaggedVal(korvath::tagTimeout, params.iParam1);
    session->message(data);
  } else {
    session->SetThumbnailViaThread(params.iParam1, params.iParam2, params.iParam3);
  }
  return 1;
}
