#ifndef KORVATH_CHAT_CHAT_H
#define KORVATH_CHAT_CHAT_H

#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/closing_objects.h"
#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/member_sessions.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/notify_impl.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/types.h"
#include "nc_korvath/chat/ichat.h"

namespace korvath {

class ISession;

// One chat: its member sessions, the lines students sent, and the data of the notifications
// its owner has yet to fetch. The sessions deliver what students do as messages (MSG_CHAT,
// MSG_CHATJOIN, MSG_CHATLEAVE, MSG_CHATCLOSE); the chat relays them to the other members and
// tells its owner.
//
// The owner's callback runs on the thread that delivered the message, and for a line or a
// join while the chat holds its (recursive) lock: the callback may call back into the chat.
// The data stored with a notification is for that callback: fetch it with
// getNotificationData(key) before the callback returns; what is left is dropped then. The
// callback learns which chat tells it from reportingOnThisThread(): the token alone may name
// a newer chat by then, once this one's close has begun.
class CChat : public CBaseObject,
              protected CNotifyImpl<CChat>,
              public CGettableImpl<CDataObject>,
              public virtual IChat {
 public:
  // A chat started at this console.
  static boost::shared_ptr<CChat> create(const boost::shared_ptr<CObject>& parent, unsigned int token,
                                         const boost::shared_ptr<IGettable>& attributes,
                                         const NotifyCallback& callback);
  // A chat started elsewhere: the attributes' tagSession joins it.
  static boost::shared_ptr<CChat> accept(const boost::shared_ptr<CObject>& parent, unsigned int token,
                                         const boost::shared_ptr<IGettable>& attributes,
                                         const NotifyCallback& callback);

  bool init(const boost::shared_ptr<IGettable>& attributes, const NotifyCallback& callback);

  bool messageHandlerInvoker(const CMessage& message) override;
  Token token() const override { return m_token; }

  // Silences the owner and ends what is handed on to the page, then ends every membership.
  virtual void close();
  // Only a session still in the session list becomes a member: one that ended meanwhile
  // has been let go of by every chat already (forgetMember), so it is not taken in.
  int invite(SessionToken session) override;
  int join(SessionToken session) override;
  int eject(SessionToken session) override;
  int ejectAll() override;
  int send(const std::string& text) override;
  int receive(int count, ChatElementList* lines) override;
  boost::shared_ptr<CObject> getNotificationData(int key) override;
  // A member session that has ended: the chat lets go of it and tells nobody (it hears
  // nothing any more). Nothing when the chat holds another session under its token.
  void forgetMember(const boost::shared_ptr<CObject>& session);
  // Whether the page has closed the chat; what is handed on to the page about it goes
  // through this.
  ClosedByPage& closedByPage() { return m_closedByPage; }
  // The chat whose owner is being told on this thread; null when none.
  static CChat* reportingOnThisThread();

  // The most lines kept for receive; older ones are dropped first.
  static constexpr size_t kMaxHistory = 1000;

 protected:
  CChat(const boost::shared_ptr<CObject>& parent, unsigned int token, bool master);

  void onChat(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onChatJoin(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onChatLeave(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onChatClose(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);

  static const MessageHandlerEntry<CChat> m_messagehandlers[];

 private:
  typedef MemberSessions Members;

  // What an ejected member is told: the chat is over (a chat of ours) or the console left it.
  int tellLeaving(const boost::shared_ptr<ISession>& member);
  // Stores the data under a fresh key, under m_lock; 0 (nothing stored) while no owner listens.
  int storeNotification(const boost::shared_ptr<CObject>& data);
  // Tells the owner, then drops whatever of the key's data it did not take.
  void notifyOwner(int code, int key);
  boost::shared_ptr<CDataObject> notificationData(const char* name, const std::string& member,
                                                  SessionToken session);

  mutable mutex m_lock;
  ChatToken m_token;
  Members m_members;
  boost::shared_ptr<CDataObject> m_data;
  std::deque<ChatElement> m_incoming_queue;
  std::map<int, boost::shared_ptr<CObject> > m_notifications;
  int m_next_notification;
  bool m_master;
  ClosedByPage m_closedByPage;
};

}  // namespace korvath

#endif  // KORVATH_CHAT_CHAT_H
