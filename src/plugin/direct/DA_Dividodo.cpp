/*
 * Keeps the sessions of one plug-in instance in a map keyed by id, and creates, finds, removes and
 * walks them. Ids are tokens from a category that init() reserves, so a list has to come from
 * create() before it can make sessions. One lock guards the map. Polling and tickling work on a
 * copy taken under that lock, while counting and searching by values call the sessions with the
 * lock held.
 */
#include "plugin/direct/DA_Dividodo.h"

#include <algorithm>
#include <utility>

#include "nc_korvath/base/token.h"
#include "plugin/gateway/NC_QDRGatewaySession.h"
#include "plugin/direct/NC_QdrSession.h"

using boost::shared_ptr;
using korvath::CObject;

// All ones means that no category is reserved. The value is static, so it belongs to the class and
// not to a single list.
unsigned DA_Dividodo::token_category = 0xFFFFFFFFu;

const korvath::MessageHandlerEntry<DA_Dividodo> DA_Dividodo::m_messagehandlers[] = {
    {korvath::MSG_START, 0, {&DA_Dividodo::onStart}},
    {korvath::MSG_STOP, 0, {&DA_Dividodo::onStop}},
    {korvath::MSG_NULL, 0, {nullptr}},
};

DA_Dividodo::DA_Dividodo(int instance, const shared_ptr<CObject>& parent, const char* name)
    : korvath::CBaseObject(parent, "Sessions", "", name ? name : ""), m_instHandle(instance) {}

// The constructor cannot report a failed reservation, so init() runs separately and a failure
// yields a null pointer. The shared pointer made here is also what lets CreateNewSession use
// shared_from_this().
shared_ptr<DA_Dividodo> DA_Dividodo::create(int instance, const shared_ptr<CObject>& parent, const char* name) {
  shared_ptr<DA_Dividodo> list(new DA_Dividodo(instance, parent, name));
  if (!list->init()) return shared_ptr<DA_Dividodo>();
  return list;
}

bool DA_Dividodo::init() {
  // Session ids are resolved only through the list's own lookups.
  token_category = korvath::token::reserve("Session", korvath::token::max, korvath::token::Resolver());
  return token_category != 0xFFFFFFFFu;
}

DA_Dividodo::~DA_Dividodo() { korvath::token::drain(token_category); }

bool DA_Dividodo::messageHandlerInvoker(const korvath::CMessage& message) {
  return korvath::invokeMessageHandler(*this, m_messagehandlers, message);
}

void DA_Dividodo::onStart(const shared_ptr<CObject>&, const shared_ptr<korvath::MessageArgs>&) {}

void DA_Dividodo::onStop(const shared_ptr<CObject>&, const shared_ptr<korvath::MessageArgs>&) {}

// ---- the plug-in's operations ----

shared_ptr<NC_QdrSession> DA_Dividodo::MakeSession(bool gatewaySession, const shared_ptr<CObject>& parent,
                                                   unsigned int id) {
  if (gatewaySession) return shared_ptr<NC_QdrSession>(new NC_QdrGatewaySession(m_instHandle, parent, id));
  return shared_ptr<NC_QdrSession>(new NC_QdrSession(m_instHandle, parent, id));
}

shared_ptr<NC_QdrSession> DA_Dividodo::CreateNewSession(MessageController* pMessageController, bool gatewaySession,
                                                        ZA_ZUdazoveRarovuvo* pListener) {
  const korvath::Token id = korvath::token::alloc(token_category);
  // Every session id is in use: no session rather than one that shares an id.
  if (id == korvath::kNoToken) return shared_ptr<NC_QdrSession>();
  // The list passes itself as the parent, and the id must exist by now because the session's
  // constructor takes it.
  shared_ptr<NC_QdrSession> session = MakeSession(gatewaySession, shared_from_this(), id);
  if (!session) {
    korvath::token::dealloc(id);
    return session;
  }
  // The controller and listener are set before the session is listed or initialised, so neither
  // step meets a session without them. The list does not take ownership of either.
  session->m_pMessageController = pMessageController;
  session->m_pListener = pListener;
  // Listed before InitSession, so a lookup by id during initialisation already finds the session.
  // The lock is free again by then.
  AddNewSession(static_cast<int>(id), session);
  session->InitSession(static_cast<int>(id));
  return session;
}

// The pointer is copied under the lock, so the caller's session stays alive even if another thread
// removes it right afterwards.
shared_ptr<NC_QdrSession> DA_Dividodo::FindSession(int id) {
  pp::AutoLock guard(m_lock);
  const auto it = m_sessions.find(id);
  return it == m_sessions.end() ? shared_ptr<NC_QdrSession>() : it->second;
}

void DA_Dividodo::RemoveSession(int id) {
  shared_ptr<NC_QdrSession> leaving;  // released after the lock: its destructor closes a socket
  // Locals are destroyed in reverse order, so the guard, declared after leaving, unlocks before
  // the session is released. Swapping the two declarations would run the destructor under the
  // lock.
  pp::AutoLock guard(m_lock);
  const auto it = m_sessions.find(id);
  if (it == m_sessions.end()) return;
  leaving = it->second;
  m_sessions.erase(it);
  // Only an id of the list's own that was in the list is given back, and only once.
  const korvath::Token token = static_cast<korvath::Token>(id);
  // The upper 16 bits of a token hold its category: with category 3, id 0x00030005 gives 3 and is
  // returned, while id 5 gives 0 and is not.
  if ((token >> 16) == token_category) korvath::token::dealloc(token);
}

// insert keeps an existing entry, so a second session under the same id is not added.
void DA_Dividodo::AddNewSession(int id, shared_ptr<NC_QdrSession> session) {
  pp::AutoLock guard(m_lock);
  m_sessions.insert(std::make_pair(id, session));
}

// Returns the sessions in ascending id order. The copied pointers keep them alive, so a session
// removed during a walk may still be visited once.
std::vector<shared_ptr<NC_QdrSession> > DA_Dividodo::Snapshot() {
  std::vector<std::pair<int, shared_ptr<NC_QdrSession> > > entries;
  {
    pp::AutoLock guard(m_lock);
    entries.assign(m_sessions.begin(), m_sessions.end());
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<shared_ptr<NC_QdrSession> > sessions;
  sessions.reserve(entries.size());
  for (auto& entry : entries) sessions.push_back(std::move(entry.second));
  return sessions;
}

void DA_Dividodo::getSessions(std::vector<unsigned int>& sessionList) {
  // Entries already in the caller's list keep their place and only the new ones are sorted: 9
  // followed by ids 5 and 3 becomes 9, 3, 5.
  const size_t start = sessionList.size();
  {
    pp::AutoLock guard(m_lock);
    for (const auto& entry : m_sessions) sessionList.push_back(static_cast<unsigned int>(entry.first));
  }
  // A session's key is its token: ascending, as the ids were given.
  std::sort(sessionList.begin() + static_cast<std::ptrdiff_t>(start), sessionList.end());
}

// The walks only queue each session's requests (its loop writes them) and may
// report socket errors to the controller: the list lock is not held meanwhile,
// so no lookup of another thread waits for them.
void DA_Dividodo::pollSessions() {
  for (const shared_ptr<NC_QdrSession>& session : Snapshot()) session->poll();
}

void DA_Dividodo::tickleSessions() {
  for (const shared_ptr<NC_QdrSession>& session : Snapshot()) session->tickle();
}

// ---- container interface ----

void DA_Dividodo::clear() {}

shared_ptr<CObject> DA_Dividodo::createSession(korvath::SessionType, const shared_ptr<korvath::IGettable>&,
                                               const korvath::NotifyCallback&) {
  return shared_ptr<CObject>();
}

shared_ptr<CObject> DA_Dividodo::acceptSession(korvath::SessionType, const shared_ptr<korvath::IGettable>&,
                                               const korvath::NotifyCallback&) {
  return shared_ptr<CObject>();
}

bool DA_Dividodo::rejectSession(korvath::SessionType, const shared_ptr<korvath::IGettable>&) { return true; }

bool DA_Dividodo::closeSession(const shared_ptr<CObject>&) { return false; }

bool DA_Dividodo::disconnectAll() { return true; }

int DA_Dividodo::nrActiveClientConnections() {
  pp::AutoLock guard(m_lock);
  int count = 0;
  for (const std::pair<const int, shared_ptr<NC_QdrSession> >& entry : m_sessions) {
    // Runs with the lock held, so this check must not call back into a list method that takes the
    // lock.
    if (entry.second->isActiveClientConnection()) ++count;
  }
  return count;
}

shared_ptr<CObject> DA_Dividodo::getSession(korvath::SessionToken token) {
  return FindSession(static_cast<int>(token));
}

shared_ptr<CObject> DA_Dividodo::findSession(korvath::SessionType type, const shared_ptr<korvath::IGettable>& values) {
  pp::AutoLock guard(m_lock);
  // The match with the lowest id.
  const std::pair<const int, shared_ptr<NC_QdrSession> >* found = nullptr;
  for (const auto& entry : m_sessions) {
    // The id is tested first, so once a match with id 3 is found, a session with id 5 is no longer
    // compared. The scan goes on to the end because a lower id may still follow.
    if ((!found || entry.first < found->first) && entry.second->type() == type && entry.second->compare(values)) {
      found = &entry;
    }
  }
  // found points into the map and is valid only under the lock; the result is copied before the
  // guard lets go.
  return found ? shared_ptr<CObject>(found->second) : shared_ptr<CObject>();
}
