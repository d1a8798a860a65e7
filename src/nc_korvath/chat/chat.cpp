#include "nc_korvath/chat/chat.h"

#include <climits>
#include <vector>

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/conv.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/base/thread_mark.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/session/isession.h"
#include "nc_korvath/session/isessions.h"
#include "plugin/page/student_text.h"

namespace korvath {

namespace {

typedef MessageArgsWithData<boost::shared_ptr<CDataObject> > PacketValuesArgs;

// What the session parsed from the student's packet; empty when the message carries none.
boost::shared_ptr<CDataObject> packetValues(const boost::shared_ptr<MessageArgs>& args) {
  if (!args) return boost::shared_ptr<CDataObject>();
  return boost::static_pointer_cast<PacketValuesArgs>(args)->data;
}

std::string packetText(const boost::shared_ptr<CDataObject>& values, Tag tag) {
  return values ? values->getTaggedVal(tag, "") : std::string();
}

boost::shared_ptr<ISession> asSession(const boost::shared_ptr<CObject>& object) {
  return boost::dynamic_pointer_cast<ISession>(object);
}

thread_local CChat* t_reporting = nullptr;

}  // namespace

CChat* CChat::reportingOnThisThread() { return t_reporting; }

const MessageHandlerEntry<CChat> CChat::m_messagehandlers[] = {
    {MSG_NOTIFY, 0, {&CChat::onNotify}},
    {MSG_CHAT, 0, {&CChat::onChat}},
    {MSG_CHATJOIN, 0, {&CChat::onChatJoin}},
    {MSG_CHATLEAVE, 0, {&CChat::onChatLeave}},
    {MSG_CHATCLOSE, 0, {&CChat::onChatClose}},
    {MSG_NULL, 0, {nullptr}},
};

CChat::CChat(const boost::shared_ptr<CObject>& parent, unsigned int token, bool master)
    : CBaseObject(parent, "Chat", "", ""),
      CNotifyImpl<CChat>("chat"),
      CGettableImpl<CDataObject>(m_data),
      m_token(token),
      m_next_notification(0),
      m_master(master) {}

boost::shared_ptr<CChat> CChat::create(const boost::shared_ptr<CObject>& parent, unsigned int token,
                                       const boost::shared_ptr<IGettable>& attributes,
                                       const NotifyCallback& callback) {
  boost::shared_ptr<CChat> chat(new CChat(parent, token, true));
  if (!chat->init(attributes, callback)) return boost::shared_ptr<CChat>();
  return chat;
}

boost::shared_ptr<CChat> CChat::accept(const boost::shared_ptr<CObject>& parent, unsigned int token,
                                       const boost::shared_ptr<IGettable>& attributes,
                                       const NotifyCallback& callback) {
  boost::shared_ptr<CChat> chat(new CChat(parent, token, false));
  if (!chat->init(attributes, callback)) return boost::shared_ptr<CChat>();
  const int session = attributes ? attributes->getTaggedVal(tagSession, -1) : -1;
  chat->join(static_cast<SessionToken>(session));
  return chat;
}

bool CChat::init(const boost::shared_ptr<IGettable>& attributes, const NotifyCallback& callback) {
  CNotifyImpl<CChat>::init(self(), callback);
  m_data = CDataObject::create(self(), "");
  if (!m_data) return false;
  const int chatId = attributes ? attributes->getTaggedVal(tagChatID, 1) : 1;
  const std::string topic = attributes ? attributes->getTaggedVal(tagChatTopic, "") : std::string();
  m_data->setTaggedVal(tagChatID, chatId);
  m_data->setTaggedVal(tagChatTopic, topic);
  return true;
}

bool CChat::messageHandlerInvoker(const CMessage& message) {
  return invokeMessageHandler<CChat>(*this, m_messagehandlers, message);
}

void CChat::close() {
  reset();
  m_closedByPage.mark();
  {
    // Nobody is left to fetch what is stored.
    scoped_lock<mutex> guard(m_lock);
    m_notifications.clear();
  }
  ejectAll();
}

int CChat::invite(SessionToken session) {
  // The session list calls out to nothing while it holds its lock, so it may be asked
  // under the chat lock as well.
  boost::shared_ptr<ISessions> sessions = boost::dynamic_pointer_cast<ISessions>(core::getSessions());
  if (!sessions) return -1;
  boost::shared_ptr<CObject> object = sessions->getSession(session);
  boost::shared_ptr<ISession> member = asSession(object);
  if (!member) return -1;

  scoped_lock<mutex> guard(m_lock);
  const int result = member->inviteToChat(self());
  if (result != 0) return result;
  // Looked up again under the chat lock, which forgetMember takes: a session that is still
  // listed now is let go of after this, when it ends; one that is not has ended already,
  // here or on its own thread since the lookup, and lets go of the chat again.
  if (sessions->getSession(session) != object) {
    tellLeaving(member);
    return -1;
  }
  m_members[session] = object;
  return 0;
}

int CChat::join(SessionToken) { return 0; }

int CChat::tellLeaving(const boost::shared_ptr<ISession>& member) {
  if (m_master) return member->closeChat();
  return member->leaveChat(boost::shared_ptr<ISession>(), self());
}

int CChat::eject(SessionToken session) {
  scoped_lock<mutex> guard(m_lock);
  Members::iterator it = m_members.find(session);
  if (it == m_members.end()) return -1;
  boost::shared_ptr<ISession> member = asSession(it->second);
  if (member) tellLeaving(member);
  m_members.erase(session);
  return 0;
}

int CChat::ejectAll() {
  scoped_lock<mutex> guard(m_lock);
  int result = 0;
  bool calling = true;
  while (!m_members.empty()) {
    Members::iterator first = m_members.begin();
    boost::shared_ptr<CObject> object = first->second;
    m_members.erase(first);
    // A failing session ends the calls, not the removals.
    boost::shared_ptr<ISession> member = asSession(object);
    if (calling && member) {
      result = tellLeaving(member);
      if (result != 0) calling = false;
    }
  }
  return result;
}

void CChat::forgetMember(const boost::shared_ptr<CObject>& session) {
  boost::shared_ptr<CObject> gone;  // let go of after the lock
  scoped_lock<mutex> guard(m_lock);
  gone = takeMember(m_members, session);
}

int CChat::send(const std::string& text) {
  if (convertFromUTF8(text).empty()) return 0;
  scoped_lock<mutex> guard(m_lock);
  boost::shared_ptr<CDataObject> console = CDataObject::create(CObject::Null, "");
  console->setTaggedVal(tagClientName, core::name(kOperatorName));
  for (Members::const_iterator it = m_members.begin(); it != m_members.end(); ++it) {
    boost::shared_ptr<ISession> member = asSession(it->second);
    // The session encodes the text itself.
    if (member) member->sendChat(text, console);
  }
  return 0;
}

int CChat::receive(int count, ChatElementList* lines) {
  if (!lines) return 0;
  scoped_lock<mutex> guard(m_lock);
  size_t n = m_incoming_queue.size();
  if (count != -1) {
    if (count < 0) return 0;
    if (static_cast<size_t>(count) < n) n = static_cast<size_t>(count);
  }
  for (size_t i = 0; i < n; ++i) {
    lines->push_back(m_incoming_queue.front());
    m_incoming_queue.pop_front();
  }
  return 0;
}

boost::shared_ptr<CObject> CChat::getNotificationData(int key) {
  scoped_lock<mutex> guard(m_lock);
  std::map<int, boost::shared_ptr<CObject> >::iterator it = m_notifications.find(key);
  if (it == m_notifications.end()) return boost::shared_ptr<CObject>();
  boost::shared_ptr<CObject> data = it->second;
  m_notifications.erase(it);
  return data;
}

boost::shared_ptr<CDataObject> CChat::notificationData(const char* name, const std::string& member,
                                                       SessionToken session) {
  boost::shared_ptr<CDataObject> data = CDataObject::create(self(), name);
  data->setTaggedVal(tagChatMember, member);
  data->setTaggedVal(tagSession, static_cast<int>(session));
  return data;
}

int CChat::storeNotification(const boost::shared_ptr<CObject>& data) {
  scoped_lock<mutex> guard(m_lock);
  // Data nobody will be told of would never be fetched.
  if (!is_valid()) return 0;
  // Keys stay positive: 0 is the key of a notification without data.
  m_next_notification = m_next_notification == INT_MAX ? 1 : m_next_notification + 1;
  m_notifications[m_next_notification] = data;
  return m_next_notification;
}

void CChat::notifyOwner(int code, int key) {
  {
    // Names the chat that tells its owner, for as long as the owner's callback runs.
    const ThreadMark<CChat> reporting(t_reporting, this);
    notify(code, 0, static_cast<int>(m_token), key);
  }
  if (key == 0) return;
  // The owner's callback has run (the notification is synchronous): what it left is garbage.
  scoped_lock<mutex> guard(m_lock);
  m_notifications.erase(key);
}

void CChat::onChat(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args) {
  if (!sender) return;
  boost::shared_ptr<CDataObject> values = packetValues(args);
  // Cut here, before the line is kept, told to the page (NC 23) and sent on.
  ChatElement line;
  line.member = StudentText(packetText(values, tagName), kStudentNameMaxBytes);
  line.text = StudentText(packetText(values, tagText), kStudentTextMaxBytes);
  const SessionToken from = sender->token();

  scoped_lock<mutex> guard(m_lock);
  m_incoming_queue.push_back(line);
  if (m_incoming_queue.size() > kMaxHistory) m_incoming_queue.pop_front();

  boost::shared_ptr<CDataObject> data = notificationData("", line.member, from);
  data->setTaggedVal(tagText, line.text);
  const int key = storeNotification(data);
  // Told under the chat lock: the owner may call back into the chat on this thread.
  if (key != 0) notifyOwner(CN_CHAT, key);

  for (Members::const_iterator it = m_members.begin(); it != m_members.end(); ++it) {
    if (it->second->token() == from) continue;
    boost::shared_ptr<ISession> member = asSession(it->second);
    if (member) member->sendChat(line.text, sender);
  }
}

void CChat::onChatJoin(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args) {
  if (!sender) return;
  const std::string name = packetText(packetValues(args), tagName);
  const SessionToken from = sender->token();
  boost::shared_ptr<ISession> joiner = asSession(sender);

  scoped_lock<mutex> guard(m_lock);
  const int key = storeNotification(notificationData("", name, from));
  if (key != 0) notifyOwner(CN_CHATMEMBERJOINED, key);
  // An empty joiner would introduce the console itself.
  if (!joiner) return;

  // The members learn of the newcomer; the newcomer learns of the chat, then of each member.
  std::vector<boost::shared_ptr<ISession> > others;
  for (Members::const_iterator it = m_members.begin(); it != m_members.end(); ++it) {
    if (it->second->token() == from) continue;
    boost::shared_ptr<ISession> member = asSession(it->second);
    if (member) others.push_back(member);
  }
  for (size_t i = 0; i < others.size(); ++i) others[i]->joinChat(joiner, self());
  joiner->joinChat(boost::shared_ptr<ISession>(), self());
  for (size_t i = 0; i < others.size(); ++i) joiner->joinChat(others[i], self());
}

void CChat::onChatLeave(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args) {
  if (!sender) return;
  const std::string name = packetText(packetValues(args), tagName);
  boost::shared_ptr<ISession> leaver = asSession(sender);
  const SessionToken from = sender->token();

  int key = 0;
  {
    scoped_lock<mutex> guard(m_lock);
    if (m_members.erase(from) == 0) return;
    key = storeNotification(notificationData("ChatMember", name, from));
  }
  if (key != 0) notifyOwner(CN_CHATMEMBERLEFT, key);

  // An empty member would tell the others that the console itself left.
  if (!leaver) return;
  scoped_lock<mutex> guard(m_lock);
  for (Members::const_iterator it = m_members.begin(); it != m_members.end(); ++it) {
    boost::shared_ptr<ISession> member = asSession(it->second);
    if (member) member->leaveChat(leaver, self());
  }
}

void CChat::onChatClose(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>&) {
  boost::shared_ptr<ISession> closer = asSession(sender);
  if (closer) closer->leaveChat(boost::shared_ptr<ISession>(), self());
  notifyOwner(CN_CHATCLOSE, 0);
}

}  // namespace korvath
