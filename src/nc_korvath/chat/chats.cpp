/*
 * Keeps the live chats in a map by token and the half-closed ones in a separate holder, with one
 * container lock passed to or held around both. A token is allocated before its chat is built,
 * because the chat takes it at construction, and is given back if the build fails. Work on several
 * chats first copies or swaps the pointers out under the lock and calls the chats afterwards.
 */
#include "nc_korvath/chat/chats.h"

#include <vector>

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/token.h"

namespace korvath {

const MessageHandlerEntry<CChats> CChats::m_messagehandlers[] = {
    {MSG_NULL, 0, {nullptr}},
};

boost::shared_ptr<CChats> CChats::create(const boost::shared_ptr<CObject>& parent, const char* name) {
  boost::shared_ptr<CChats> chats(new CChats(parent, name));
  if (!chats->init()) return boost::shared_ptr<CChats>();
  return chats;
}

CChats::CChats(const boost::shared_ptr<CObject>& parent, const char* name)
    : CBaseObject(parent, "Chats", "", name ? name : ""), token_category(kNoToken) {}

// The token stays kNoToken when init never got a category, and then there is nothing to drain.
CChats::~CChats() {
  if (token_category != kNoToken) token::drain(token_category);
}

bool CChats::init() {
  typedef boost::shared_ptr<CObject> (CChats::*Lookup)(ChatToken);
  // Taken here and not in the constructor, where no shared_ptr owns the container yet; create runs
  // init right after making one.
  boost::shared_ptr<CChats> me = boost::static_pointer_cast<CChats>(self());
  Lookup lookup = &CChats::getChat;
  token_category = token::reserve("Chat", token::max, token::DerefFunctor<CChats, Lookup>(me, lookup));
  return token_category != kNoToken;
}

bool CChats::messageHandlerInvoker(const CMessage& message) {
  return invokeMessageHandler<CChats>(*this, m_messagehandlers, message);
}

boost::shared_ptr<CObject> CChats::makeChat(Maker maker, const boost::shared_ptr<IGettable>& attributes,
                                            const NotifyCallback& callback) {
  const ChatToken t = token::alloc(token_category);
  if (t == kNoToken) return boost::shared_ptr<CObject>();
  // Built without m_lock held. Until the insertion below, getChat(t) answers empty, so a callback
  // running during the build cannot find its chat here.
  boost::shared_ptr<CChat> chat = maker(self(), t, attributes, callback);
  if (!chat) {
    // Nothing to look up under it.
    token::dealloc(t);
    return boost::shared_ptr<CObject>();
  }
  scoped_lock<mutex> guard(m_lock);
  m_chats[t] = chat;
  return chat;
}

boost::shared_ptr<CObject> CChats::createChat(const boost::shared_ptr<IGettable>& attributes,
                                              const NotifyCallback& callback) {
  return makeChat(&CChat::create, attributes, callback);
}

boost::shared_ptr<CObject> CChats::acceptChat(const boost::shared_ptr<IGettable>& attributes,
                                              const NotifyCallback& callback) {
  return makeChat(&CChat::accept, attributes, callback);
}

bool CChats::rejectChat(const boost::shared_ptr<IGettable>&) { return true; }

bool CChats::closeChat(const boost::shared_ptr<CObject>& chat) {
  if (!chat) return false;
  const ChatToken t = chat->token();
  // Keeps the chat alive past the erase, until close has returned. Of two calls racing for one
  // entry, just one finds it, so the token is freed and the chat closed once.
  boost::shared_ptr<CChat> closing;
  {
    scoped_lock<mutex> guard(m_lock);
    Chats::iterator it = m_chats.find(t);
    if (it == m_chats.end()) return false;
    closing = it->second;
    m_chats.erase(it);
    // Given back with the entry, so that a number is free once nothing can be found under it.
    token::dealloc(t);
  }
  // Outside the container lock (see the class comment).
  if (closing) closing->close();
  return true;
}

bool CChats::beginClose(ChatToken t) { return m_closing.begin(m_lock, m_chats, t); }

bool CChats::finishClose(ChatToken t, const std::function<void()>& vacated) {
  return m_closing.finish(m_lock, m_chats, t, vacated);
}

boost::shared_ptr<CObject> CChats::findChat(ChatToken t) {
  scoped_lock<mutex> guard(m_lock);
  return m_closing.find(m_chats, t);
}

void CChats::forgetMember(const boost::shared_ptr<CObject>& session) {
  // The copied pointers keep each chat alive after the lock is released. A chat added later is not
  // visited, but CChat::invite takes in no ended session.
  std::vector<boost::shared_ptr<CChat> > chats;
  {
    scoped_lock<mutex> guard(m_lock);
    chats = m_closing.all();
    for (Chats::const_iterator it = m_chats.begin(); it != m_chats.end(); ++it) chats.push_back(it->second);
  }
  // Outside the container lock, as every call into a chat.
  for (const boost::shared_ptr<CChat>& chat : chats) {
    if (chat) chat->forgetMember(session);
  }
}

boost::shared_ptr<CObject> CChats::getChat(ChatToken t) {
  scoped_lock<mutex> guard(m_lock);
  Chats::const_iterator it = m_chats.find(t);
  if (it == m_chats.end()) return boost::shared_ptr<CObject>();
  return it->second;
}

void CChats::clear() {
  Chats closing;
  std::vector<boost::shared_ptr<CChat> > halfClosed;
  {
    scoped_lock<mutex> guard(m_lock);
    // The swap empties the map in one step, so a lookup made while the chats close finds none of
    // them.
    closing.swap(m_chats);
    halfClosed = m_closing.takeAll();
  }
  for (Chats::iterator it = closing.begin(); it != closing.end(); ++it) {
    token::dealloc(it->first);
    if (it->second) it->second->close();
  }
  // No token is freed here: beginClose already gave these numbers back, and a newer chat may hold
  // one.
  for (const boost::shared_ptr<CChat>& chat : halfClosed) chat->close();
}

}  // namespace korvath
