// What the sessions, the icon loader, the chats and the surveys report to the controller.
#include <cstdlib>
#include <map>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/chat/chats.h"
#include "nc_korvath/session/isession.h"
#include "nc_korvath/survey/surveys.h"
#include "nc_korvath/web/webs.h"
#include "plugin/controller/ControllerTarget.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/direct/NC_QdrSession.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "plugin/page/QLWebmessage.h"
#include "plugin/controller/RAZivavIzevevazid.h"
#include "plugin/encoders/base64.h"
#include "plugin/controller/MsgTypes.h"
#include "plugin/page/NCCodes.h"

namespace {

QLNaclThreadManager* threadManager() { return QLNaclThreadFactory::m_pThreadManager; }

}  // namespace

void ControllerTarget::OnCommandProcessed(int, int) {}

void ControllerTarget::postForSession(int sessionID, const std::string& text, int chatOrSurvey) {
  const uint32_t alsoAbout = static_cast<uint32_t>(chatOrSurvey);
  // A chat or survey reports while it takes a student's packet: the event is that session's,
  // even when its id has been given to a newer session meanwhile.
  NC_QdrSession* handling = NC_QdrSession::HandlingOnThisThread();
  if (handling && static_cast<int>(handling->token()) == sessionID) {
    handling->postEvent(text, alsoAbout, false);
    return;
  }
  // A session that has left the list has ended: nothing more is posted for it.
  if (boost::shared_ptr<NC_QdrSession> session = findSession(sessionID)) session->postEvent(text, alsoAbout, false);
}

void ControllerTarget::OnDisconnected(int sessionID) {
  boost::shared_ptr<DA_Dividodo> list = sessions();
  if (!list) return;
  const boost::shared_ptr<korvath::CObject> session = list->FindSession(sessionID);
  if (QLNaclThreadManager* manager = threadManager()) manager->RemoveTokenList(sessionID);
  list->RemoveSession(sessionID);
  if (!session) return;
  // An ended session is not kept alive by the chats and surveys it was put in.
  if (boost::shared_ptr<korvath::CChats> chats = RAZivavIzevevazid::chats()) chats->forgetMember(session);
  if (boost::shared_ptr<korvath::CSurveys> surveys = RAZivavIzevevazid::surveys()) surveys->forgetMember(session);
}

void ControllerTarget::OnSocketError(int sessionID, int, int) {
  if (!sessions()) return;
  endSession(sessionID);
}

void ControllerTarget::OnAnnounceClient(const std::string& clientAddress, int token) {
  boost::shared_ptr<NC_QdrSession> gateway = findSession(token);
  if (gateway) ConnectFromGateway(gateway, clientAddress);
}

void ControllerTarget::forgetEndedStudents() {
  for (std::map<AnnouncedStudent, boost::weak_ptr<NC_QdrSession> >::iterator it = m_announced.begin();
       it != m_announced.end();) {
    boost::shared_ptr<NC_QdrSession> session = it->second.lock();
    // Every end of a session (failed, rejected, lost, closed) ends its connection.
    if (!session || session->ConnectionEnded()) {
      it = m_announced.erase(it);
    } else {
      ++it;
    }
  }
}

void ControllerTarget::ConnectFromGateway(const boost::shared_ptr<NC_QdrSession>& gateway,
                                          const std::string& clientAddress) {
  boost::shared_ptr<DA_Dividodo> list = sessions();
  MessageController* messages = messageController();
  if (!list || !gateway) return;
  const std::string gatewayAddress = gateway->getTaggedVal(korvath::tagGateway, std::string());
  const std::string password = gateway->getTaggedVal(korvath::tagPassword, std::string());
  const int port = gateway->getTaggedVal(korvath::tagPort, 0);
  boost::shared_ptr<NC_QdrSession> session;
  {
    pp::AutoLock guard(m_announcedLock);
    forgetEndedStudents();
    const AnnouncedStudent student(gatewayAddress, port, clientAddress);
    if (m_announced.count(student)) return;  // its session is still connecting or connected
    session = list->CreateNewSession(messages, true, this);
    if (!session) return;
    session->setTaggedVal(korvath::tagAddress, clientAddress);
    session->setTaggedVal(korvath::tagGateway, gatewayAddress);
    session->setTaggedVal(korvath::tagPassword, password);
    if (port != 0) session->setTaggedVal(korvath::tagPort, port);
    m_announced[student] = session;
  }
  const int id = static_cast<int>(session->token());
  session->postEvent(QLWebMessage::GetMessage(
      kEvConnectStarted, id,
      QLWebMessage::CreateSubMessage("gateway", gatewayAddress, "ipAddress", clientAddress, "autoConnect", "1"),
      true));
  if (QLNaclThreadManager* manager = threadManager()) manager->ActivateConnect(id);
}

void ControllerTarget::postChatOrSurveyEvent(korvath::ClosedByPage& closed, int nc, int objectID, int sessionID,
                                             const std::string& data) {
  std::string text;
  if (nc == kEvChatLine) {
    text = QLWebMessage::GetMessage(nc, sessionID, data, "ChatID", objectID, true, true);
  } else if (nc == kEvSurveyAnswer) {
    text = QLWebMessage::GetMessage(nc, sessionID, data, "SurveyID", objectID, false, true);
  } else {
    text = QLWebMessage::GetMessage(nc, sessionID, objectID);
  }
  // Decided and handed on under the lock the page's close takes: once closeChat (closeSurvey)
  // has returned, nothing more is filed under an id that the next create may already have.
  closed.handOnUnlessClosed([&] { postForSession(sessionID, text, objectID); });
}

void ControllerTarget::OnChatNotify(int notification, int, int context, int extra) {
  if (notification != korvath::CN_CHAT && notification != korvath::CN_CHATMEMBERJOINED &&
      notification != korvath::CN_CHATMEMBERLEFT) {
    return;
  }
  if (!sessions() || !RAZivavIzevevazid::chats()) return;
  // The chat that tells, not whichever chat has its id by now.
  korvath::CChat* chat = korvath::CChat::reportingOnThisThread();
  if (!chat || chat->token() != static_cast<korvath::Token>(context)) return;
  boost::shared_ptr<korvath::IGettable> data =
      boost::dynamic_pointer_cast<korvath::IGettable>(chat->getNotificationData(extra));
  if (!data) return;
  const int member = data->getTaggedVal(korvath::tagSession, 0);
  if (notification == korvath::CN_CHAT) {
    const std::string text = data->getTaggedVal(korvath::tagText, std::string());
    const std::string name = data->getTaggedVal(korvath::tagChatMember, std::string());
    postChatOrSurveyEvent(chat->closedByPage(), kEvChatLine, context, member,
                          QLWebMessage::CreateSubMessage("Name", name, "Msg", text));
  } else {
    const int event = notification == korvath::CN_CHATMEMBERJOINED ? kEvChatMemberJoined : kEvChatMemberLeft;
    postChatOrSurveyEvent(chat->closedByPage(), event, context, member, std::string());
  }
}

void ControllerTarget::OnSurveyNotify(int notification, int, int context, int extra) {
  if (notification != korvath::CN_SURVEYRESULTUPDATED) return;
  if (!sessions() || !RAZivavIzevevazid::surveys()) return;
  // The survey that tells: the answer is read from it, not from a newer survey with its id.
  korvath::CSurvey* survey = korvath::CSurvey::reportingOnThisThread();
  if (!survey || survey->token() != static_cast<korvath::Token>(context)) return;
  const int answer = survey->getResult(static_cast<korvath::SessionToken>(extra));
  postChatOrSurveyEvent(survey->closedByPage(), kEvSurveyAnswer, context, extra, std::to_string(answer));
}

void ControllerTarget::IconLoaded(const std::string& siteAddress, char* iconData, int iconLength) {
  if (!sessions()) return;
  std::string icon;
  if (iconData != nullptr && iconLength > 0) {
    char* text = Base64Encode(reinterpret_cast<const unsigned char*>(iconData), iconLength, nullptr, 0);
    if (text == nullptr) return;  // no memory for the text
    icon = text;
    Base64Free(text);
  }
  post(QLWebMessage::GetMessageWithObject(kEvIconLoaded, 0,
                                          QLWebMessage::CreateSubMessage("Address", siteAddress, "Icon", icon)));
}

void ControllerTarget::IconLoadFailed(const std::string& siteAddress, int reason) {
  if (!sessions()) return;
  post(QLWebMessage::GetMessageWithObject(
      kEvIconFailed, 0, QLWebMessage::CreateSubMessage("Address", siteAddress, "Reason", std::to_string(reason))));
}
