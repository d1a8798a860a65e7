#ifndef PLUGIN_QLNACLTHREAD_H
#define PLUGIN_QLNACLTHREAD_H

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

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
// run. Work items call the controller through IThreadTarget; reads assemble
// direct frames or gateway messages and hand each whole one to its session.
// Every finished task is reported to the manager.
class QLNaclThread : public pp::SimpleThread {
 public:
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
  void ActivateGatewayReadOnThread(const boost::shared_ptr<NC_QdrSession>& session, int id);
  void OnReadCompletionCallback(int32_t result, int id);
  void OnGatewayReadCompletionCallback(int32_t result, int id);

  // A work item the target handled (non-zero) is reported finished.
  void WorkItemDone(int id, int handled);
  // A read that returned no bytes: the peer has closed its side.
  void EndOfStream(const boost::shared_ptr<NC_QdrSession>& session, int id);
  // The session whose read completed with `result` bytes, or empty when the read
  // ended the chain (session gone or disconnecting, error, end of stream): that
  // is reported here.
  boost::shared_ptr<NC_QdrSession> SessionWithBytes(int32_t result, int id);
  void Report(int id, bool fromRead, bool requestRead, bool socketError);
  void Post(const pp::CompletionCallback& callback);

  pp::InstanceHandle instanceHandle_;
  Factory* readFactory_;
  Factory factory_;
  boost::shared_ptr<DA_Dividodo> m_sessionManager;
  IThreadTarget* m_pTarget;
  QLNaclThreadManager* m_pManager;
};

#endif  // PLUGIN_QLNACLTHREAD_H
