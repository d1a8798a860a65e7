#ifndef KORVATH_CHAT_CHATS_H
#define KORVATH_CHAT_CHATS_H

#include <functional>
#include <map>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/closing_objects.h"
#include "nc_korvath/base/interfaces.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/types.h"
#include "nc_korvath/chat/chat.h"
#include "nc_korvath/chat/ichats.h"

namespace korvath {

// The chat container: every chat under a token of its own "Chat" category.
//
// Lock order: a chat tells its owner while holding its own lock, and the owner then asks this
// container for the chat. So the container never holds its lock while it closes a chat.
class CChats : public CBaseObject, public virtual IChats, public IClearable {
 public:
  static boost::shared_ptr<CChats> create(const boost::shared_ptr<CObject>& parent, const char* name);
  ~CChats() override;

  bool messageHandlerInvoker(const CMessage& message) override;

  void clear() override;
  boost::shared_ptr<CObject> createChat(const boost::shared_ptr<IGettable>& attributes,
                                        const NotifyCallback& callback) override;
  boost::shared_ptr<CObject> acceptChat(const boost::shared_ptr<IGettable>& attributes,
                                        const NotifyCallback& callback) override;
  bool rejectChat(const boost::shared_ptr<IGettable>& attributes) override;
  bool closeChat(const boost::shared_ptr<CObject>& chat) override;
  boost::shared_ptr<CObject> getChat(ChatToken token) override;

  // A close in two steps. beginClose takes the chat out of getChat's reach and gives its
  // number back at once, so the next chat may take it; from its return nothing more of the
  // chat is handed on to the page (see CChat::closedByPage). finishClose then closes the
  // oldest chat whose close began under that number (false when there is none), and runs
  // `vacated` under the container lock when no chat, live or closing, is left under the
  // number. In between, findChat still answers the closing chat, so that what was queued
  // for it before the close still reaches it.
  bool beginClose(ChatToken token);
  bool finishClose(ChatToken token, const std::function<void()>& vacated = std::function<void()>());
  // The chat that work queued under the token acts on: the oldest one closing under it,
  // else the live one; empty when neither is.
  boost::shared_ptr<CObject> findChat(ChatToken token);
  // A session that has ended leaves every chat it is a member of, closing ones too.
  void forgetMember(const boost::shared_ptr<CObject>& session);

  // The category this container reserved; 0xFFFFFFFF before init.
  unsigned tokenCategory() const { return token_category; }

 protected:
  CChats(const boost::shared_ptr<CObject>& parent, const char* name);
  bool init();

  static const MessageHandlerEntry<CChats> m_messagehandlers[];

 private:
  typedef std::map<ChatToken, boost::shared_ptr<CChat> > Chats;
  typedef boost::shared_ptr<CChat> (*Maker)(const boost::shared_ptr<CObject>&, unsigned int,
                                            const boost::shared_ptr<IGettable>&, const NotifyCallback&);

  boost::shared_ptr<CObject> makeChat(Maker maker, const boost::shared_ptr<IGettable>& attributes,
                                      const NotifyCallback& callback);

  mutex m_lock;
  Chats m_chats;
  ClosingObjects<CChat> m_closing;
  unsigned token_category;
};

}  // namespace korvath

#endif  // KORVATH_CHAT_CHATS_H
