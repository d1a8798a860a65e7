/*
 * Keeps sessions in a map under tokens from its own category, and routes creation, lookup and
 * closing through that map. Creating and accepting both end in addSession, which takes a token,
 * has makeSession build the session and then stores it; rejecting goes straight to CQdrSession and
 * leaves no entry. One lock covers the map and stays held while sessions are made, compared,
 * disconnected and closed, so other threads wait for those calls. The category has to be reserved
 * by init before tokens are allocated from it, which create sees to.
 */
#include "nc_korvath/session/sessions.h"

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/token.h"
#include "nc_korvath/session/qdrsession.h"

namespace korvath {

namespace {

// This container's "Session" token category; reserved by init, drained by the destructor.
unsigned token_category = 0xFFFFFFFFu;

}  // namespace

const MessageHandlerEntry<CSessions> CSessions::m_messagehandlers[] = {
    {MSG_START, 0, {&CSessions::onStart}},
    {MSG_STOP, 0, {&CSessions::onStop}},
    {MSG_NULL, 0, {nullptr}},
};

CSessions::CSessions(const boost::shared_ptr<CObject>& parent, const char* name)
    : CBaseObject(parent, "Sessions", "", name ? name : "") {}

// The new container is owned by a shared pointer before init runs, because init calls
// shared_from_this, which cannot work inside the constructor. The result is empty when init could
// not reserve the category.
boost::shared_ptr<CSessions> CSessions::create(const boost::shared_ptr<CObject>& parent, const char* name) {
  boost::shared_ptr<CSessions> sessions(new CSessions(parent, name));
  if (!sessions->init()) return boost::shared_ptr<CSessions>();
  return sessions;
}

bool CSessions::init() {
  // The token lookup is given a weak pointer, so that this reference does not keep the container
  // alive and hold off its destructor.
  boost::weak_ptr<CSessions> self = boost::static_pointer_cast<CSessions>(shared_from_this());
  typedef boost::shared_ptr<CObject> (CSessions::*Lookup)(SessionToken);
  token_category = token::reserve("Session", token::max, token::DerefFunctor<CSessions, Lookup>(self, &CSessions::getSession));
  return token_category != 0xFFFFFFFFu;
}

CSessions::~CSessions() { token::drain(token_category); }

bool CSessions::messageHandlerInvoker(const CMessage& message) {
  return invokeMessageHandler(*this, m_messagehandlers, message);
}

void CSessions::onStart(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {}

void CSessions::onStop(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {}

boost::shared_ptr<CSession> CSessions::makeSession(SessionToken token, const boost::shared_ptr<IGettable>& attributes,
                                                   const NotifyCallback& callback, bool accept) {
  if (accept) return CQdrSession::accept(shared_from_this(), token, attributes, callback);
  return CQdrSession::create(shared_from_this(), token, attributes, callback, kClient);
}

// A type other than kQdrSession gives an empty pointer before a token is taken. The entry is
// stored only after the factory has returned, so a lookup made from inside makeSession on this
// thread does not find the new token yet.
boost::shared_ptr<CObject> CSessions::addSession(SessionType type, const boost::shared_ptr<IGettable>& attributes,
                                                 const NotifyCallback& callback, bool accept) {
  if (type != kQdrSession) return boost::shared_ptr<CObject>();
  scoped_lock<mutex> guard(m_lock);
  const SessionToken t = token::alloc(token_category);
  boost::shared_ptr<CSession> session = makeSession(t, attributes, callback, accept);
  if (!session) return boost::shared_ptr<CObject>();
  m_sessions[t] = session;
  return session;
}

boost::shared_ptr<CObject> CSessions::createSession(SessionType type, const boost::shared_ptr<IGettable>& attributes,
                                                    const NotifyCallback& callback) {
  return addSession(type, attributes, callback, false);
}

boost::shared_ptr<CObject> CSessions::acceptSession(SessionType type, const boost::shared_ptr<IGettable>& attributes,
                                                    const NotifyCallback& callback) {
  return addSession(type, attributes, callback, true);
}

// Takes no token and touches no entry, so the lock is not needed. True means that the type is
// handled here, not that the peer has been told.
bool CSessions::rejectSession(SessionType type, const boost::shared_ptr<IGettable>& attributes) {
  if (type != kQdrSession) return false;
  CQdrSession::reject(shared_from_this(), attributes);
  return true;
}

bool CSessions::closeSession(const boost::shared_ptr<CObject>& object) {
  if (!object) return false;
  const SessionToken t = object->token();
  scoped_lock<mutex> guard(m_lock);
  std::map<SessionToken, boost::shared_ptr<CSession> >::iterator it = m_sessions.find(t);
  if (it == m_sessions.end()) return false;
  // This copy keeps the session alive through close and past the erase of its map entry.
  boost::shared_ptr<CSession> session = it->second;
  session->close();
  // Erased by key and not through the iterator: close may come back into the container and change
  // the map, and erasing a key that has gone does nothing, while a stale iterator must not be
  // used.
  m_sessions.erase(t);
  token::dealloc(t);
  return true;
}

void CSessions::clear() {
  scoped_lock<mutex> guard(m_lock);
  // Starts again from the first entry on every pass, since close may change the map. With tokens
  // 3, 5 and 9, if closing 3 also removed 5, the next pass would take 9.
  while (!m_sessions.empty()) {
    std::map<SessionToken, boost::shared_ptr<CSession> >::iterator it = m_sessions.begin();
    const SessionToken t = it->first;
    boost::shared_ptr<CSession> session = it->second;
    session->close();
    m_sessions.erase(t);
    token::dealloc(t);
  }
}

int CSessions::nrActiveClientConnections() { return 0; }

boost::shared_ptr<CObject> CSessions::getSession(SessionToken t) {
  scoped_lock<mutex> guard(m_lock);
  std::map<SessionToken, boost::shared_ptr<CSession> >::const_iterator it = m_sessions.find(t);
  return it == m_sessions.end() ? boost::shared_ptr<CObject>() : it->second;
}

boost::shared_ptr<CObject> CSessions::findSession(SessionType type, const boost::shared_ptr<IGettable>& attributes) {
  scoped_lock<mutex> guard(m_lock);
  // The map is ordered by token, so when several sessions match, the one with the lowest token is
  // returned.
  for (const std::pair<const SessionToken, boost::shared_ptr<CSession> >& entry : m_sessions) {
    if (entry.second->type() == type && entry.second->compare(attributes)) return entry.second;
  }
  return boost::shared_ptr<CObject>();
}

// The sessions stay in the map and keep their tokens. What disconnect returns is dropped, so true
// says nothing about how the calls went.
bool CSessions::disconnectAll() {
  scoped_lock<mutex> guard(m_lock);
  for (const std::pair<const SessionToken, boost::shared_ptr<CSession> >& entry : m_sessions) {
    entry.second->disconnect();
  }
  return true;
}

}  // namespace korvath
