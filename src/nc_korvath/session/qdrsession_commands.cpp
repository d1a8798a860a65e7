// The commands the console sends to a student agent. Each picks the command and the values it
// is built from, and leaves building and writing to formatAndSend.

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/conv.h"
#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/session/qdrsession.h"

namespace korvath {

namespace {

boost::shared_ptr<IGettable> valuesOf(const boost::shared_ptr<CObject>& object) {
  return boost::dynamic_pointer_cast<IGettable>(object);
}

boost::shared_ptr<ISettable> targetOf(const boost::shared_ptr<CObject>& object) {
  return boost::dynamic_pointer_cast<ISettable>(object);
}

}  // namespace

int CQdrSession::message(const boost::shared_ptr<IGettable>& values) {
  if (!values) return 0;
  // Decided on the wire form: a text that converts to nothing is not worth a packet.
  if (convertFromUTF8(values->getTaggedVal(tagText, "")).empty()) return 0;
  return formatAndSend(m_protocol_context, kMessageCmd, values, 0);
}

int CQdrSession::jsonMessage(const boost::shared_ptr<IGettable>& values) {
  return formatAndSend(m_protocol_context, kJsonMessageCmd, values, 0);
}

int CQdrSession::invokeAction(const boost::shared_ptr<IGettable>& values) {
  return formatAndSend(m_protocol_context, kActionCmd, values, 0);
}

int CQdrSession::sendStudentRegister(const boost::shared_ptr<IGettable>& values) {
  return formatAndSend(m_protocol_context, kStudentRegisterCmd, values, 0);
}

int CQdrSession::cancelRegister() { return sendOwn(kCancelRegisterCmd); }

int CQdrSession::setmode() { return sendOwn(kSetModeCmd); }

void CQdrSession::sendURL(const boost::shared_ptr<IGettable>& values) {
  formatAndSend(m_protocol_context, kSendURLCmd, values, 0);
}

void CQdrSession::setWebFilter(const boost::shared_ptr<IGettable>& values) {
  formatAndSend(m_protocol_context, kSetWebFilterCmd, values, 0);
}

void CQdrSession::setApprovedWebList(const boost::shared_ptr<IGettable>& values) {
  formatAndSend(m_protocol_context, kSetApprovedWebListCmd, values, 0);
}

int CQdrSession::requestToChat() { return sendOwn(kChatRequestCmd); }

int CQdrSession::inviteToChat(const boost::shared_ptr<CObject>& chat) {
  if (!chat) return -1;
  const int attached = attachChat(chat);
  if (attached != 0) {
    detachChat();
    return attached;
  }
  formatAndSend(m_protocol_context, kChatInviteCmd, valuesOf(chat), 0);
  return 0;
}

int CQdrSession::closeChat() {
  boost::shared_ptr<CObject> current = chat();
  if (!current) return 0;
  formatAndSend(m_protocol_context, kChatCloseCmd, valuesOf(current), 0);
  detachChat();
  return 0;
}

boost::shared_ptr<IGettable> CQdrSession::chatMemberValues(const boost::shared_ptr<ISession>& member, int chatId) {
  if (!member) {
    // The console itself.
    boost::shared_ptr<CDataObject> console = CDataObject::create(selfObject(), "");
    if (!console) return boost::shared_ptr<IGettable>();
    console->setTaggedVal(tagChatID, chatId);
    console->setTaggedVal(tagClientName, core::name(kOperatorName));
    return console;
  }
  boost::shared_ptr<ISettable> target = boost::dynamic_pointer_cast<ISettable>(member);
  if (target) target->setTaggedVal(tagChatID, chatId);
  return boost::dynamic_pointer_cast<IGettable>(member);
}

int CQdrSession::joinChat(const boost::shared_ptr<ISession>& member, const boost::shared_ptr<CObject>& chat) {
  // A chat always passes itself; an empty one names nothing to join.
  if (!chat) return 0;
  boost::shared_ptr<IGettable> chatValues = valuesOf(chat);
  const int chatId = chatValues ? chatValues->getTaggedVal(tagChatID, 0) : 0;
  boost::shared_ptr<IGettable> values = chatMemberValues(member, chatId);
  if (!member) attachChat(chat);
  formatAndSend(m_protocol_context, kChatJoinCmd, values, 0);
  return 0;
}

int CQdrSession::leaveChat(const boost::shared_ptr<ISession>& member, const boost::shared_ptr<CObject>& chat) {
  if (!chat) return 0;
  boost::shared_ptr<IGettable> chatValues = valuesOf(chat);
  const int chatId = chatValues ? chatValues->getTaggedVal(tagChatID, 0) : 0;
  boost::shared_ptr<IGettable> values = chatMemberValues(member, chatId);
  formatAndSend(m_protocol_context, kChatLeaveCmd, values, 0);
  if (!member) detachChat();
  return 0;
}

int CQdrSession::sendChat(const std::string& text, const boost::shared_ptr<CObject>& sender) {
  boost::shared_ptr<IGettable> chatValues = valuesOf(chat());
  if (!chatValues) return 0;
  boost::shared_ptr<CDataObject> line = CDataObject::create(sender, "");
  if (!line) return 0;
  boost::shared_ptr<IGettable> senderValues = valuesOf(sender);
  line->setTaggedVal(tagChatID, chatValues->getTaggedVal(tagChatID, 0));
  // UTF-8 as the chat passes it; the codec converts.
  line->setTaggedVal(tagText, text);
  line->setTaggedVal(tagClientName, senderValues ? senderValues->getTaggedVal(tagClientName, "") : std::string());
  return formatAndSend(m_protocol_context, kChatCmd, line, 0);
}

int CQdrSession::sendSurvey(const boost::shared_ptr<CObject>& survey) {
  setTaggedVal(tagSurveyResult, -1);
  attachSurvey(survey);
  return formatAndSend(m_protocol_context, kSurveyCmd, valuesOf(survey), 0);
}

void CQdrSession::closeSurvey(const boost::shared_ptr<CObject>& survey) {
  boost::shared_ptr<IGettable> values = valuesOf(survey);
  formatAndSend(m_protocol_context, kSurveyCmd, values, 0);
  formatAndSend(m_protocol_context, kSurveyResultCmd, values, 0);
}

int CQdrSession::sendSurveyResponse(int type, const boost::shared_ptr<IGettable>& values) {
  switch (type) {
    case kStudentSurvey: return formatAndSend(m_protocol_context, kSurveyResultCmd, values, 0);
    case kStudentRegister: return formatAndSend(m_protocol_context, kStudentRegisterResponseCmd, values, 0);
    default: return 0;
  }
}

void CQdrSession::askThumbnailSize(const boost::shared_ptr<CObject>& view) {
  boost::shared_ptr<IGettable> values = valuesOf(view);
  if (!values) {
    m_thumbnailAsked = 0;
    return;
  }
  // The 16 bits of each that the request carries.
  const uint32_t width = static_cast<uint16_t>(values->getTaggedVal(tagWidth, 0));
  const uint32_t height = static_cast<uint16_t>(values->getTaggedVal(tagHeight, 0));
  m_thumbnailAsked = width << 16 | height;
}

int CQdrSession::attachThumbView(const boost::shared_ptr<CObject>& view) {
  CSession::attachThumbView(view);
  askThumbnailSize(view);
  formatAndSend(m_protocol_context, kThumbnailCmd, valuesOf(view), 0);
  return 0;
}

int CQdrSession::detachThumbView() {
  boost::shared_ptr<CObject> view = thumbview();
  if (!view) return 0;
  boost::shared_ptr<ISettable> target = targetOf(view);
  if (target) target->setTaggedVal(tagInterval, 0);
  formatAndSend(m_protocol_context, kThumbnailCmd, valuesOf(view), 0);
  CSession::detachThumbView();
  m_thumbnailAsked = 0;
  return 0;
}

int CQdrSession::setThumbnail(int width, int height, int interval) {
  boost::shared_ptr<CObject> view = thumbview();
  const bool fresh = !view;
  if (fresh) view = CDataObject::create(CObject::Null, "");
  boost::shared_ptr<ISettable> target = targetOf(view);
  if (!target) return 0;
  target->setTaggedVal(tagInterval, interval);
  target->setTaggedVal(tagWidth, width);
  target->setTaggedVal(tagHeight, height);
  target->setTaggedVal(tagColorBits, 16);
  target->setTaggedVal(tagFlags, 1);
  if (fresh) return attachThumbView(view);
  askThumbnailSize(view);
  return formatAndSend(m_protocol_context, kThumbnailCmd, valuesOf(view), 0);
}

int CQdrSession::refreshInventory() {
  boost::shared_ptr<CObject> object = inventory();
  if (!object) return 0;
  boost::shared_ptr<ISettable> target = targetOf(object);
  if (target) target->setTaggedVal(tagAction, 1);
  return formatAndSend(m_protocol_context, kInventoryCmd, valuesOf(object), 0);
}

}  // namespace korvath
