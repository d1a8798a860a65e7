#ifndef PLUGIN_QLNACLTHREAD_H
#define PLUGIN_QLNACLTHREAD_H

#include <cstdint>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "plugin/direct/TaskResult.h"
#include "plugin/direct/ThreadTarget.h"
#include "pp/completion_callback_factory.h"
#include "pp/instance_handle.h"
#include "pp/simple_thread.h"

class DA_Dividodo;
class NC_QdrSession;
class QLNaclThreadManager;

// One connection thread: a thread with its own message loop on which the
// connects, work items and socket reads that the thread manager posts to it
// run. Work items call the controller through IThreadTarget; reads take what
// has arrived (up to kReadBytes at a time, into the thread's one read
// buffer), assemble direct frames or gateway messages and hand each whole
// one to its session. Nothing here waits on a socket. Every finished task is
// reported to the manager.
class QLNaclThread : public pp::SimpleThread {
 public:
  // The most one read takes.
  static const int kReadBytes = 64 * 1024;
  // Reads of one session handled in a row before the thread's other work
  // gets its turn.
  static const int kReadsPerTurn = 2;
  // While the page has fallen behind, a session's next read is tried again
  // this much later: what students send waits in their sockets meanwhile, and
  // the session's limits do not count the wait (ReadPauses).
  static const int kPageBehindWaitMs = 10;

  QLNaclThread(const pp::InstanceHandle& instance, const boost::shared_ptr<DA_Dividodo>& sessions,
               IThreadTarget* target, QLNaclThreadManager* manager);
  // Stops the loop and joins the thread before its callbacks go.
  ~QLNaclThread() override;

  // Posts the creation of the read-callback factory to the thread itself.
  void CreateFactory();

  // Posting operations: any thread; each posts one task and returns.
  void SendMsgOfType(int id, int type);
  void SendMsgOfType(int id, int type, int param);
  void SendMsgOfType(int id, int type, const std::string& text);
  void SendMsgOfType(int id, int type, const IThreadTarget::TargetParams& params);
  void ActivateConnect(int id);
  void ActivateRead(int id);
  void StartReadClientData(int id);

  static bool isDisconnecting(const boost::shared_ptr<NC_QdrSession>& session);

 private:
  typedef pp::CompletionCallbackFactory<QLNaclThread, pp::ThreadSafeThreadTraits> Factory;

  void OnCreateFactory(int32_t result);
  void SendMsgOfTypeNoParamsOnThread(int32_t result, int id, int type);
  void SendMsgOfTypeIntParamOnThread(int32_t result, int id, int type, int param);
  void SendMsgOfTypeOnThread(int32_t result, int id, int type, const std::string& text);
  void SendMsgOfTypeTargetParamsOnThread(int32_t result, int id, int type, const IThreadTarget::TargetParams& params);
  void ActivateConnectOnThread(int32_t result, int id);
  void ActivateReadOnThread(int32_t result, int id);
  // `reader` is the session the read was issued for: once it has ended, its id may name
  // another session, whose reads this completion must not touch.
  void OnReadCompletionCallback(int32_t result, int id, const boost::weak_ptr<NC_QdrSession>& reader);
  // A read chain that waited for the page goes on.
  void ResumeReads(int32_t result, int id, const boost::weak_ptr<NC_QdrSession>& reader);
  // The session a read chain goes on with; null when the chain ends here
  // (its end is reported).
  boost::shared_ptr<NC_QdrSession> ChainGoesOn(int id, const boost::weak_ptr<NC_QdrSession>& reader);
  // Reads the session until a read is pending, its turn is over or its reads end.
  void ReadOn(const boost::shared_ptr<NC_QdrSession>& session, int id);
  // What one read brought (bytes in the read buffer, end of stream or an
  // error); false when the session's reads end here, which is reported.
  bool HandleRead(const boost::shared_ptr<NC_QdrSession>& session, int id, int32_t result);

  // A work item has ended: its unit of load is given back; one the target
  // handled (non-zero) is reported finished and releases its binding.
  void WorkItemDone(int id, int handled);
  // A read that returned no bytes: the peer has closed its side.
  void EndOfStream(const boost::shared_ptr<NC_QdrSession>& session, int id);
  // True when the session's reads should not go on.
  static bool ReadsEnded(const boost::shared_ptr<NC_QdrSession>& session);
  void Report(int id, bool fromRead, bool requestRead, bool socketError);
  void Post(const pp::CompletionCallback& callback);

  pp::InstanceHandle instanceHandle_;
  Factory* readFactory_;
  Factory factory_;
  boost::shared_ptr<DA_Dividodo> m_sessionManager;
  IThreadTarget* m_pTarget;
  QLNaclThreadManager* m_pManager;
  // Where every read of this thread lands (one byte more, for the zero after
  // a packet); used only on the thread, one read at a time.
  std::unique_ptr<char[]> m_readBuffer;
};

#endif  // PLUGIN_QLNACLTHREAD_H
