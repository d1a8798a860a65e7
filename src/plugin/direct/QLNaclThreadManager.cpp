/*
 * Spreads connects, work items and socket reads over a small pool of connection threads by
 * counting the tasks outstanding on each. Each choice of a thread adds one unit to its load, the
 * task is then posted to it, and TaskCompleted gives the unit back once the thread reports an end.
 * Work items also bind their id to a thread, so that later ones follow the first while some are
 * pending. Reads form a chain per session, which starts from the idle set, stays on one thread and
 * puts the session back into the set or marks it failed. InitThreadManager has to run before
 * m_pThreadManager can be used.
 */
#include "plugin/direct/QLNaclThreadManager.h"

#include "plugin/direct/DA_Dividodo.h"
#include "plugin/direct/QLNaclThread.h"

QLNaclThreadManager* QLNaclThreadFactory::m_pThreadManager = nullptr;

void QLNaclThreadFactory::InitThreadManager(const pp::InstanceHandle& instance, boost::shared_ptr<DA_Dividodo> sessions,
                                            IThreadTarget* target) {
  if (m_pThreadManager) return;
  // Stored before Init: the threads may reach it through here as soon as they run.
  m_pThreadManager = new QLNaclThreadManager();
  m_pThreadManager->Init(instance, sessions, target);
}

QLNaclThreadManager::QLNaclThreadManager() {}

QLNaclThreadManager::~QLNaclThreadManager() {
  // A copy of the list, so that m_lock is not held during Join: a task still running may need that
  // lock to finish, and the join would then wait for ever.
  const std::vector<QLNaclThread*> threads = Threads();
  // Every loop ends before any thread goes: a running task may still post to another thread.
  for (QLNaclThread* thread : threads) thread->Join();
  {
    pp::AutoLock guard(m_lock);
    m_threadList.clear();
  }
  for (QLNaclThread* thread : threads) delete thread;
  pp::AutoLock guard(m_sysLock);
  for (const std::pair<const int, ConnectTokenInfo*>& entry : m_tokenInfo) delete entry.second;
  m_tokenInfo.clear();
  // These entries point at the records just deleted through m_tokenInfo, which owns them, so they
  // are only dropped.
  m_idleSessions.clear();
}

void QLNaclThreadManager::Init(const pp::InstanceHandle& instance, boost::shared_ptr<DA_Dividodo> sessions,
                               IThreadTarget* target) {
  for (int i = 0; i < kThreadCount; ++i) {
    QLNaclThread* thread = new QLNaclThread(instance, sessions, target, this);
    // A thread that fails to start is left out of the table, and the pool runs with fewer.
    if (!thread->Start()) {
      delete thread;
      continue;
    }
    // Posted before the thread enters the table, so the factory task is queued ahead of any task
    // the manager gives this thread.
    thread->CreateFactory();
    pp::AutoLock guard(m_lock);
    m_threadList[thread] = 0;
  }
}

// ---- registration ----

void QLNaclThreadManager::AddTokenList(int id, bool isSession) {
  {
    pp::AutoLock guard(m_sysLock);
    if (m_tokenInfo.find(id) == m_tokenInfo.end()) {
      ConnectTokenInfo* info = new ConnectTokenInfo;
      info->m_tokenID = id;
      info->m_isSession = isSession;
      info->m_order = ++m_nextOrder;
      m_tokenInfo[id] = info;
      if (isSession) m_idleSessions[info->m_order] = info;
    }
  }
  // Outside the block above because the polling takes m_sysLock itself. It runs for an id
  // registered already too, which restarts reads that have gone idle.
  if (isSession) ActivateReadPolling();
}

void QLNaclThreadManager::RemoveTokenList(int id) {
  pp::AutoLock guard(m_sysLock);
  std::map<int, ConnectTokenInfo*>::iterator it = m_tokenInfo.find(id);
  if (it == m_tokenInfo.end()) return;
  ConnectTokenInfo* info = it->second;
  m_tokenInfo.erase(it);
  // Has to go before the record is deleted, or the next polling would follow a dangling pointer;
  // erasing a session that is not idle does nothing.
  m_idleSessions.erase(info->m_order);
  delete info;
}

// ---- scheduling ----

void QLNaclThreadManager::ActivateConnect(int id) {
  // Chosen without the id, so a connect takes a unit of load but binds nothing. With no thread
  // running it is dropped.
  QLNaclThread* thread = GetFreeThread();
  if (thread) thread->ActivateConnect(id);
}

bool QLNaclThreadManager::SendMsgOfType(int id, int type) {
  QLNaclThread* thread = GetFreeThread(id);
  if (!thread) return false;
  thread->SendMsgOfType(id, type);
  return true;
}

bool QLNaclThreadManager::SendMsgOfType(int id, int type, int value) {
  QLNaclThread* thread = GetFreeThread(id);
  if (!thread) return false;
  thread->SendMsgOfType(id, type, value);
  return true;
}

bool QLNaclThreadManager::SendMsgOfType(int id, int type, const std::string& text) {
  QLNaclThread* thread = GetFreeThread(id);
  if (!thread) return false;
  thread->SendMsgOfType(id, type, text);
  return true;
}

bool QLNaclThreadManager::SendMsgOfType(int id, int type, const IThreadTarget::TargetParams& params) {
  QLNaclThread* thread = GetFreeThread(id);
  if (!thread) return false;
  thread->SendMsgOfType(id, type, params);
  return true;
}

// ---- completion ----

void QLNaclThreadManager::TaskCompleted(QLNaclThread* thread, int id, const TaskResult& result) {
  if (!result.m_fromRead) ResetSessionThreadCall(id);
  // An error outweighs a request for more: a result with both flags set ends the chain as
  // kReadFailed.
  if (result.m_requestRead && !result.m_socketError) {
    // The read chain goes on on the same thread and keeps its unit of load.
    thread->ActivateRead(id);
    return;
  }
  DecrementTask(thread);
  if (result.m_socketError) {
    ResetSessionState(id, kReadFailed);
    return;
  }
  // An idle session is not read again by itself; the next registration of a session picks it up.
  if (result.m_fromRead) ResetSessionState(id, kReadIdle);
}

// ---- helpers ----

QLNaclThread* QLNaclThreadManager::GetFreeThread() {
  pp::AutoLock guard(m_lock);
  std::map<QLNaclThread*, int>::iterator best = m_threadList.end();
  for (std::map<QLNaclThread*, int>::iterator it = m_threadList.begin(); it != m_threadList.end(); ++it) {
    if (it->second == 0) {
      best = it;
      break;
    }
    // The strict comparison keeps the earlier thread on a tie: loads 2, 1, 1 give the second
    // thread, which becomes 2, 2, 1, and the next call gives the third.
    if (best == m_threadList.end() || it->second < best->second) best = it;
  }
  if (best == m_threadList.end()) return nullptr;
  // Counted under the same lock as the scan, so two callers at once do not both see the thread as
  // free.
  ++best->second;
  return best->first;
}

QLNaclThread* QLNaclThreadManager::GetFreeThread(int id) {
  pp::AutoLock guard(m_sysLock);
  std::map<int, ConnectTokenInfo*>::iterator it = m_tokenInfo.find(id);
  if (it == m_tokenInfo.end()) return nullptr;
  ConnectTokenInfo* info = it->second;
  if (info->m_pNaclThread) {
    ++info->m_naclThreadCount;
    IncrementThreadTaskCount(info->m_pNaclThread);
    return info->m_pNaclThread;
  }
  QLNaclThread* thread = GetFreeThread();
  if (!thread) return nullptr;
  info->m_pNaclThread = thread;
  // No IncrementThreadTaskCount here, unlike the bound case: GetFreeThread() has already added the
  // unit.
  info->m_naclThreadCount = 1;
  return thread;
}

void QLNaclThreadManager::SetReadStateLocked(ConnectTokenInfo* info, int state) {
  info->m_sessState = state;
  if (state == kReadIdle && info->m_isSession) {
    m_idleSessions[info->m_order] = info;
  } else {
    m_idleSessions.erase(info->m_order);
  }
}

void QLNaclThreadManager::ActivateReadPolling() {
  std::vector<int> queued;
  {
    pp::AutoLock guard(m_sysLock);
    for (const std::pair<const uint64_t, ConnectTokenInfo*>& entry : m_idleSessions) {
      // Set directly, since SetReadStateLocked would erase the entry this loop stands on. Taking
      // the whole idle set under one lock keeps a second polling from starting another chain for
      // the same session.
      entry.second->m_sessState = kReadQueued;
      queued.push_back(entry.second->m_tokenID);
    }
    m_idleSessions.clear();
  }
  for (size_t i = 0; i < queued.size(); ++i) {
    // The lock is taken anew for each id, so a record may have been removed or changed since it
    // was queued; hence the look-up by id and the check of its state.
    pp::AutoLock guard(m_sysLock);
    std::map<int, ConnectTokenInfo*>::iterator it = m_tokenInfo.find(queued[i]);
    if (it == m_tokenInfo.end() || it->second->m_sessState != kReadQueued) continue;
    QLNaclThread* thread = GetFreeThread();
    if (!thread) {
      // No thread to read on: the ids not started stay idle for the next walk.
      for (size_t j = i; j < queued.size(); ++j) {
        std::map<int, ConnectTokenInfo*>::iterator rest = m_tokenInfo.find(queued[j]);
        if (rest != m_tokenInfo.end() && rest->second->m_sessState == kReadQueued) {
          SetReadStateLocked(rest->second, kReadIdle);
        }
      }
      return;
    }
    // Set before the post and under m_sysLock, so a read that ends at once cannot have its final
    // state overwritten by kReadRunning.
    it->second->m_sessState = kReadRunning;
    thread->ActivateRead(queued[i]);
  }
}

void QLNaclThreadManager::ResetSessionThreadCall(int id) {
  pp::AutoLock guard(m_sysLock);
  std::map<int, ConnectTokenInfo*>::iterator it = m_tokenInfo.find(id);
  if (it == m_tokenInfo.end()) return;
  ConnectTokenInfo* info = it->second;
  // With three items pending the count goes 3, 2, 1, 0, and only the last frees the id to be bound
  // to another thread.
  if (--info->m_naclThreadCount < 1) info->m_pNaclThread = nullptr;
}

void QLNaclThreadManager::ResetSessionState(int id, int state) {
  pp::AutoLock guard(m_sysLock);
  std::map<int, ConnectTokenInfo*>::iterator it = m_tokenInfo.find(id);
  // A read may end after its id was removed; there is then no state to keep, while its unit of
  // load is given back separately.
  if (it != m_tokenInfo.end()) SetReadStateLocked(it->second, state);
}

void QLNaclThreadManager::DecrementTask(QLNaclThread* thread) {
  pp::AutoLock guard(m_lock);
  std::map<QLNaclThread*, int>::iterator it = m_threadList.find(thread);
  if (it != m_threadList.end()) --it->second;
}

void QLNaclThreadManager::IncrementThreadTaskCount(QLNaclThread* thread) {
  pp::AutoLock guard(m_lock);
  std::map<QLNaclThread*, int>::iterator it = m_threadList.find(thread);
  if (it != m_threadList.end()) ++it->second;
}

bool QLNaclThreadManager::HasFreeThreads() {
  pp::AutoLock guard(m_lock);
  for (const std::pair<QLNaclThread* const, int>& entry : m_threadList) {
    // Only a snapshot: no unit is taken, so the thread may be busy by the time the caller acts.
    if (entry.second == 0) return true;
  }
  return false;
}

// ---- inspection ----

std::vector<QLNaclThread*> QLNaclThreadManager::Threads() {
  pp::AutoLock guard(m_lock);
  std::vector<QLNaclThread*> threads;
  for (const std::pair<QLNaclThread* const, int>& entry : m_threadList) threads.push_back(entry.first);
  return threads;
}

int QLNaclThreadManager::LoadOf(QLNaclThread* thread) {
  pp::AutoLock guard(m_lock);
  std::map<QLNaclThread*, int>::const_iterator it = m_threadList.find(thread);
  return it == m_threadList.end() ? -1 : it->second;
}

bool QLNaclThreadManager::TokenInfo(int id, ConnectTokenInfo* info) {
  pp::AutoLock guard(m_sysLock);
  std::map<int, ConnectTokenInfo*>::const_iterator it = m_tokenInfo.find(id);
  if (it == m_tokenInfo.end()) return false;
  *info = *it->second;
  return true;
}
