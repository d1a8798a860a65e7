// The thread manager's choices, seen through a stand-in for the controller
// that records which thread ran what and can hold an id's items pending.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin/direct/DA_Dividodo.h"
#include "plugin/direct/QLNaclThread.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "plugin/direct/ThreadTarget.h"
#include "support/session_list_category.h"
#include "support/wait_until.h"

namespace {

struct Call {
  std::string what;
  int id;
  int type;
  std::string value;
  std::thread::id thread;
};

class GatedTarget : public IThreadTarget {
 public:
  int ConnectViaThread(int token) override { return Record("connect", token, 0, ""); }
  int SendMsgOfTypeViaThread(int token, int type) override { return Record("item", token, type, ""); }
  int SendMsgOfTypeViaThread(int token, int type, const std::string& text) override {
    return Record("text", token, type, text);
  }
  int SendMsgOfTypeViaThread(int token, int type, int value) override {
    return Record("int", token, type, std::to_string(value));
  }
  int SendMsgOfTypeViaThread(int token, int type, const TargetParams& p) override {
    return Record("params", token, type,
                  std::to_string(p.iParam1) + "," + std::to_string(p.iParam2) + "," + std::to_string(p.iParam3) + "," +
                      p.sParam1 + "," + p.sParam2);
  }

  // Work items (not connects) of a held id wait until it is released.
  void Hold(int id) {
    std::lock_guard<std::mutex> guard(mutex_);
    held_.insert(id);
  }
  void Release(int id) {
    std::lock_guard<std::mutex> guard(mutex_);
    held_.erase(id);
    cond_.notify_all();
  }
  // Connects wait too, until released.
  void HoldConnects() {
    std::lock_guard<std::mutex> guard(mutex_);
    holdConnects_ = true;
  }
  void ReleaseAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    held_.clear();
    holdConnects_ = false;
    cond_.notify_all();
  }
  // Work items of this id answer 0: "nothing found".
  void AnswerNothingFor(int id) {
    std::lock_guard<std::mutex> guard(mutex_);
    nothing_.insert(id);
  }

  bool WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(test_support::kGenerousWaitMs), [&] { return calls_.size() >= count; });
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }

 private:
  int Record(const std::string& what, int id, int type, const std::string& value) {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back(Call{what, id, type, value, std::this_thread::get_id()});
    cond_.notify_all();
    // Bounded: a test that forgets to release fails instead of hanging.
    cond_.wait_for(lock, std::chrono::milliseconds(test_support::kGenerousWaitMs), [&] {
      return what == "connect" ? !holdConnects_ : held_.count(id) == 0;
    });
    return what != "connect" && nothing_.count(id) ? 0 : 1;
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<Call> calls_;
  std::set<int> held_;
  std::set<int> nothing_;
  bool holdConnects_ = false;
};

class ThreadManager : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = DA_Dividodo::create(1, korvath::CObject::Null, "");
    ASSERT_TRUE(list_);
    manager_.reset(new QLNaclThreadManager());
    manager_->Init(pp::InstanceHandle(1), list_, &target_);
    threads_ = manager_->Threads();
    ASSERT_EQ(threads_.size(), 4u);
  }
  void TearDown() override {
    target_.ReleaseAll();
    manager_.reset();
  }

  std::vector<int> Loads() {
    std::vector<int> loads;
    for (QLNaclThread* thread : threads_) loads.push_back(manager_->LoadOf(thread));
    return loads;
  }
  bool WaitForLoads(const std::vector<int>& loads) {
    return test_support::WaitUntil([&] { return Loads() == loads; });
  }
  ConnectTokenInfo Info(int id) {
    ConnectTokenInfo info;
    info.m_tokenID = -1;
    manager_->TokenInfo(id, &info);
    return info;
  }

  test_support::KeptSessionCategory keptCategory_;
  boost::shared_ptr<DA_Dividodo> list_;
  GatedTarget target_;
  std::unique_ptr<QLNaclThreadManager> manager_;
  std::vector<QLNaclThread*> threads_;
};

TEST_F(ThreadManager, ConnectsGoToTheLeastLoadedThreadInScanOrder) {
  // Items held on the first two threads give them loads 1 and 2.
  manager_->AddTokenList(100, false);
  manager_->AddTokenList(101, false);
  target_.Hold(100);
  target_.Hold(101);
  manager_->SendMsgOfType(100, 1);
  manager_->SendMsgOfType(101, 1);
  manager_->SendMsgOfType(101, 1);
  EXPECT_EQ(Loads(), (std::vector<int>{1, 2, 0, 0}));
  EXPECT_TRUE(manager_->HasFreeThreads());

  target_.HoldConnects();
  manager_->ActivateConnect(1);  // the first idle thread
  EXPECT_EQ(Loads(), (std::vector<int>{1, 2, 1, 0}));
  manager_->ActivateConnect(2);
  EXPECT_EQ(Loads(), (std::vector<int>{1, 2, 1, 1}));
  EXPECT_FALSE(manager_->HasFreeThreads());
  // No idle thread, three with load 1: the first met in the scan wins.
  manager_->ActivateConnect(3);
  EXPECT_EQ(Loads(), (std::vector<int>{2, 2, 1, 1}));
  manager_->ActivateConnect(4);
  EXPECT_EQ(Loads(), (std::vector<int>{2, 2, 2, 1}));
  target_.ReleaseAll();
  EXPECT_TRUE(WaitForLoads({0, 0, 0, 0}));
}

TEST_F(ThreadManager, FourConnectsInARowRunOnFourThreads) {
  target_.HoldConnects();
  for (int id = 1; id <= 4; ++id) manager_->ActivateConnect(id);
  ASSERT_TRUE(target_.WaitForCalls(4));
  target_.ReleaseAll();
  std::set<std::thread::id> ran;
  for (const Call& call : target_.calls()) ran.insert(call.thread);
  EXPECT_EQ(ran.size(), 4u);
  EXPECT_TRUE(WaitForLoads({0, 0, 0, 0}));
}

TEST_F(ThreadManager, AnIdsItemsStayOnOneThreadWhileAnyIsPending) {
  manager_->AddTokenList(7, false);
  manager_->AddTokenList(8, false);
  manager_->AddTokenList(9, false);
  target_.Hold(8);
  manager_->SendMsgOfType(8, 1);  // thread 0
  target_.Hold(7);
  manager_->SendMsgOfType(7, 1);  // thread 1
  manager_->SendMsgOfType(7, 2, 5);  // thread 1 again, though 2 and 3 are idle
  EXPECT_EQ(Loads(), (std::vector<int>{1, 2, 0, 0}));
  EXPECT_EQ(Info(7).m_pNaclThread, threads_[1]);
  EXPECT_EQ(Info(7).m_naclThreadCount, 2);

  target_.Release(7);
  ASSERT_TRUE(WaitForLoads({1, 0, 0, 0}));
  EXPECT_EQ(Info(7).m_pNaclThread, nullptr);
  std::vector<Call> calls = target_.calls();
  std::vector<Call> sevens;
  for (const Call& call : calls) {
    if (call.id == 7) sevens.push_back(call);
  }
  ASSERT_EQ(sevens.size(), 2u);
  EXPECT_EQ(sevens[0].type, 1);
  EXPECT_EQ(sevens[1].type, 2);
  EXPECT_EQ(sevens[0].thread, sevens[1].thread);

  // Unbound, the id goes to the least-loaded thread again.
  target_.Hold(9);
  target_.Hold(7);
  manager_->SendMsgOfType(9, 1);  // thread 1
  manager_->SendMsgOfType(7, 3);  // thread 2
  EXPECT_EQ(Info(7).m_pNaclThread, threads_[2]);
  target_.ReleaseAll();
  EXPECT_TRUE(WaitForLoads({0, 0, 0, 0}));
}

TEST_F(ThreadManager, EachOverloadCarriesItsValuesToTheTarget) {
  manager_->AddTokenList(5, false);
  IThreadTarget::TargetParams params;
  params.iParam1 = 1;
  params.iParam2 = -2;
  params.iParam3 = 3;
  params.sParam1 = "first";
  params.sParam2 = "second";
  manager_->SendMsgOfType(5, 42);
  manager_->SendMsgOfType(5, 4, -7);
  manager_->SendMsgOfType(5, 1, std::string("a text"));
  manager_->SendMsgOfType(5, 40, params);
  params.sParam1 = "changed after queueing";
  ASSERT_TRUE(target_.WaitForCalls(4));
  std::vector<std::string> seen;
  for (const Call& call : target_.calls()) seen.push_back(call.what + " " + std::to_string(call.type) + " " + call.value);
  EXPECT_EQ(seen, (std::vector<std::string>{"item 42 ", "int 4 -7", "text 1 a text", "params 40 1,-2,3,first,second"}));
  EXPECT_TRUE(WaitForLoads({0, 0, 0, 0}));
}

TEST_F(ThreadManager, ItemsForIdsThatAreNotRegisteredAreDropped) {
  manager_->AddTokenList(6, false);
  manager_->RemoveTokenList(6);
  for (int id : {404, 6}) {
    manager_->SendMsgOfType(id, 1);
    manager_->SendMsgOfType(id, 4, 1);
    manager_->SendMsgOfType(id, 1, std::string("x"));
    manager_->SendMsgOfType(id, 40, IThreadTarget::TargetParams());
  }
  EXPECT_EQ(Loads(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_FALSE(manager_->TokenInfo(404, nullptr));
  // A connect behind every loop: anything posted before it would have run first.
  target_.HoldConnects();
  for (int id = 1; id <= 4; ++id) manager_->ActivateConnect(id);
  ASSERT_TRUE(target_.WaitForCalls(4));
  target_.ReleaseAll();
  EXPECT_TRUE(WaitForLoads({0, 0, 0, 0}));
  for (const Call& call : target_.calls()) EXPECT_EQ(call.what, "connect");
}

TEST_F(ThreadManager, AnItemWhoseTargetFindsNothingGivesItsLoadBackAndKeepsItsIdBound) {
  manager_->AddTokenList(11, false);
  target_.AnswerNothingFor(11);
  target_.Hold(11);
  manager_->SendMsgOfType(11, 1);
  ASSERT_TRUE(target_.WaitForCalls(1));
  EXPECT_EQ(Loads(), (std::vector<int>{1, 0, 0, 0}));
  target_.Release(11);
  // Its unit of load goes when it ends; its binding stays.
  ASSERT_TRUE(WaitForLoads({0, 0, 0, 0}));
  EXPECT_EQ(Info(11).m_pNaclThread, threads_[0]);
  EXPECT_EQ(Info(11).m_naclThreadCount, 1);
  target_.Hold(12);
  manager_->AddTokenList(12, false);
  manager_->SendMsgOfType(12, 1);  // the least-loaded thread: the first
  target_.Hold(11);
  manager_->SendMsgOfType(11, 2);  // still the first, though the others are idle
  EXPECT_EQ(Loads(), (std::vector<int>{2, 0, 0, 0}));
  target_.ReleaseAll();
  EXPECT_TRUE(WaitForLoads({0, 0, 0, 0}));
}

TEST_F(ThreadManager, AConnectLeavesTheIdsBindingAlone) {
  manager_->AddTokenList(12, false);
  target_.Hold(12);
  manager_->SendMsgOfType(12, 1);  // bound to thread 0
  manager_->ActivateConnect(12);   // thread 1; finishes at once
  ASSERT_TRUE(WaitForLoads({1, 0, 0, 0}));
  EXPECT_EQ(Info(12).m_pNaclThread, threads_[0]);
  EXPECT_EQ(Info(12).m_naclThreadCount, 1);
  manager_->SendMsgOfType(12, 2);  // still thread 0
  EXPECT_EQ(Loads(), (std::vector<int>{2, 0, 0, 0}));
  target_.Release(12);
  EXPECT_TRUE(WaitForLoads({0, 0, 0, 0}));
  EXPECT_EQ(Info(12).m_pNaclThread, nullptr);
  EXPECT_EQ(Info(12).m_naclThreadCount, 0);
}

TEST_F(ThreadManager, RegisteringASessionStartsTheReadsOfEveryIdleSession) {
  // Reads of ids without a session end at once, idle again.
  manager_->AddTokenList(21, true);
  manager_->AddTokenList(22, true);
  // A read reports its load before its state: wait for both.
  const auto settled = [&] {
    return test_support::WaitUntil([&] {
      return Loads() == std::vector<int>{0, 0, 0, 0} && Info(21).m_sessState == QLNaclThreadManager::kReadIdle &&
             Info(22).m_sessState != QLNaclThreadManager::kReadRunning;
    });
  };
  ASSERT_TRUE(settled());
  manager_->ResetSessionState(22, QLNaclThreadManager::kReadFailed);

  // With every thread held busy, the reads posted now cannot finish yet.
  for (int id = 30; id < 34; ++id) {
    manager_->AddTokenList(id, false);
    target_.Hold(id);
    manager_->SendMsgOfType(id, 1);
  }
  ASSERT_TRUE(target_.WaitForCalls(4));
  manager_->AddTokenList(23, false);  // not a session: starts nothing
  EXPECT_EQ(Loads(), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(Info(21).m_sessState, QLNaclThreadManager::kReadIdle);

  manager_->AddTokenList(24, true);
  EXPECT_EQ(Info(21).m_sessState, QLNaclThreadManager::kReadRunning);
  EXPECT_EQ(Info(24).m_sessState, QLNaclThreadManager::kReadRunning);
  EXPECT_EQ(Info(22).m_sessState, QLNaclThreadManager::kReadFailed);
  EXPECT_EQ(Info(23).m_sessState, QLNaclThreadManager::kReadIdle);
  EXPECT_EQ(Loads(), (std::vector<int>{2, 2, 1, 1}));
  target_.ReleaseAll();
  EXPECT_TRUE(settled());
  EXPECT_EQ(Info(22).m_sessState, QLNaclThreadManager::kReadFailed);
}

TEST_F(ThreadManager, TaskCompletedKeepsTheBooks) {
  manager_->AddTokenList(40, false);
  QLNaclThread* bound = manager_->GetFreeThread(40);
  ASSERT_EQ(bound, threads_[0]);
  EXPECT_EQ(Loads(), (std::vector<int>{1, 0, 0, 0}));

  TaskResult item;  // a work item: binding released, load back
  manager_->TaskCompleted(bound, 40, item);
  EXPECT_EQ(Loads(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(Info(40).m_pNaclThread, nullptr);

  TaskResult failed;
  failed.m_fromRead = true;
  failed.m_socketError = true;
  manager_->IncrementThreadTaskCount(threads_[2]);
  manager_->TaskCompleted(threads_[2], 40, failed);
  EXPECT_EQ(Loads(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(Info(40).m_sessState, QLNaclThreadManager::kReadFailed);

  TaskResult ended;
  ended.m_fromRead = true;
  manager_->IncrementThreadTaskCount(threads_[3]);
  manager_->TaskCompleted(threads_[3], 40, ended);
  EXPECT_EQ(Info(40).m_sessState, QLNaclThreadManager::kReadIdle);

  // A read asking for more keeps its unit; the next read goes to the same
  // thread, which finds no session and gives that thread's unit back (read
  // elsewhere, another thread's load would go below 0).
  TaskResult more;
  more.m_fromRead = true;
  more.m_requestRead = true;
  manager_->IncrementThreadTaskCount(threads_[1]);
  manager_->TaskCompleted(threads_[1], 40, more);
  EXPECT_TRUE(WaitForLoads({0, 0, 0, 0}));

  // Removed ids are skipped silently.
  manager_->RemoveTokenList(40);
  manager_->ResetSessionState(40, 3);
  manager_->ResetSessionThreadCall(40);
  EXPECT_FALSE(manager_->TokenInfo(40, nullptr));
}

TEST(ThreadFactory, TheManagerIsMadeOnceWithFourThreads) {
  // The manager's place is process-wide: empty for the test, then as it was.
  QLNaclThreadManager* const saved = QLNaclThreadFactory::m_pThreadManager;
  QLNaclThreadFactory::m_pThreadManager = nullptr;
  GatedTarget target;
  QLNaclThreadFactory::InitThreadManager(pp::InstanceHandle(1), boost::shared_ptr<DA_Dividodo>(), &target);
  QLNaclThreadManager* first = QLNaclThreadFactory::m_pThreadManager;
  if (first == nullptr) {
    QLNaclThreadFactory::m_pThreadManager = saved;
    FAIL() << "no manager was made";
  }
  EXPECT_EQ(first->Threads().size(), 4u);
  QLNaclThreadFactory::InitThreadManager(pp::InstanceHandle(1), boost::shared_ptr<DA_Dividodo>(), &target);
  EXPECT_EQ(QLNaclThreadFactory::m_pThreadManager, first);
  first->ActivateConnect(1);
  EXPECT_TRUE(target.WaitForCalls(1));
  delete first;
  QLNaclThreadFactory::m_pThreadManager = saved;
}

}  // namespace
