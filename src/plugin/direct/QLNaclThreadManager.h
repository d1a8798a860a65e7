#ifndef PLUGIN_QLNACLTHREADMANAGER_H
#define PLUGIN_QLNACLTHREADMANAGER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/message.h"
#include "nc_korvath/base/syncedqueue.h"
#include "plugin/direct/TaskResult.h"
#include "plugin/direct/ThreadTarget.h"
#include "pp/instance_handle.h"
#include "pp/lock.h"

class DA_Dividodo;
class QLNaclThread;

// One registered id (a session, chat, survey or web list).
struct ConnectTokenInfo {
  int m_tokenID = 0;
  bool m_isSession = false;
  // A session's reads: 0 idle, 2 queued, 1 running, 3 stopped for good.
  int m_sessState = 0;
  // The thread the id's pending work items are bound to; null when none is.
  QLNaclThread* m_pNaclThread = nullptr;
  int m_naclThreadCount = 0;
  // Registration order.
  uint64_t m_order = 0;
};

// Decides which connection thread runs each connect, work item and read, and
// keeps the load of every thread and the binding of every id.
//
// Locks: m_sysLock (the token table) is taken before m_lock (the thread
// table), never the other way round; neither is held while the controller is
// called, and nothing called under them takes another lock than a thread
// loop's own.
class QLNaclThreadManager {
 public:
  static const int kThreadCount = 4;
  enum ReadState { kReadIdle = 0, kReadRunning = 1, kReadQueued = 2, kReadFailed = 3 };

  QLNaclThreadManager();
  // The product keeps its manager for the life of the module; destroying one
  // stops and joins its threads first.
  ~QLNaclThreadManager();
  QLNaclThreadManager(const QLNaclThreadManager&) = delete;
  QLNaclThreadManager& operator=(const QLNaclThreadManager&) = delete;

  // Starts the four connection threads.
  void Init(const pp::InstanceHandle& instance, boost::shared_ptr<DA_Dividodo> sessions, IThreadTarget* target);

  // ---- registration ----
  // A session id also (re)starts the reads of every registered session whose
  // reads are idle. An id registered already keeps its record.
  void AddTokenList(int id, bool isSession);
  // Later work items for the id are dropped; running reads are not stopped.
  void RemoveTokenList(int id);

  // ---- scheduling ----
  // The connect runs on the least-loaded thread; the id need not be registered.
  void ActivateConnect(int id);
  // A work item for a registered id: true when it was posted; dropped
  // (false) when the id is not registered or no thread runs.
  bool SendMsgOfType(int id, int type);
  bool SendMsgOfType(int id, int type, int value);
  bool SendMsgOfType(int id, int type, const std::string& text);
  bool SendMsgOfType(int id, int type, const IThreadTarget::TargetParams& params);

  // ---- completion, from the connection threads ----
  void TaskCompleted(QLNaclThread* thread, int id, const TaskResult& result);

  // ---- helpers ----
  QLNaclThread* GetFreeThread();
  QLNaclThread* GetFreeThread(int id);
  void ActivateReadPolling();
  void ResetSessionThreadCall(int id);
  void ResetSessionState(int id, int state);
  void DecrementTask(QLNaclThread* thread);
  void IncrementThreadTaskCount(QLNaclThread* thread);
  bool HasFreeThreads();

  // ---- inspection ----
  // The threads in scan order.
  std::vector<QLNaclThread*> Threads();
  // The thread's load; -1 for a thread not in the table.
  int LoadOf(QLNaclThread* thread);
  // A copy of the id's record; false when the id is not registered.
  bool TokenInfo(int id, ConnectTokenInfo* info);

  // Built and destroyed with the manager; nothing uses it.
  korvath::CSynchronizedQueue<boost::shared_ptr<korvath::CMessage> > m_messageQueue;

 private:
  // With m_sysLock held: the record's read state, kept in step with m_idleSessions.
  void SetReadStateLocked(ConnectTokenInfo* info, int state);

  std::map<QLNaclThread*, int> m_threadList;
  // The registered ids; owns their records.
  std::map<int, ConnectTokenInfo*> m_tokenInfo;
  // The sessions whose reads are idle, in registration order: registering a
  // session restarts these, without a walk of every registered id.
  std::map<uint64_t, ConnectTokenInfo*> m_idleSessions;
  uint64_t m_nextOrder = 0;
  pp::Lock m_lock;
  pp::Lock m_sysLock;
};

// Holds the one thread manager of the module.
class QLNaclThreadFactory {
 public:
  // Creates the manager (once) and starts its threads.
  static void InitThreadManager(const pp::InstanceHandle& instance, boost::shared_ptr<DA_Dividodo> sessions,
                                IThreadTarget* target);

  static QLNaclThreadManager* m_pThreadManager;
};

#endif  // PLUGIN_QLNACLTHREADMANAGER_H
