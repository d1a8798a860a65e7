/*
 * Checks that values bound into a completion callback reach a thread target unchanged after
 * passing through another thread's message loop. Poster binds them, the loop of a pp::SimpleThread
 * runs the callback, and a private method of Poster hands them to a controller that records calls
 * as text. The worker writes that record and the test reads it only after Join, so it has no lock.
 * Controller and poster are declared before the thread and so outlive it.
 */
#include "plugin/direct/ThreadTarget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/icons/WebIconListener.h"
#include "plugin/direct/ZA_ZUdazoveRarovuvo.h"
#include "pp/completion_callback_factory.h"
#include "pp/simple_thread.h"

namespace {

// A controller stand-in: records what reaches it through each interface.
class RecordingController : public ZA_ZUdazoveRarovuvo, public IThreadTarget, public IWebIconListener {
 public:
  void OnCommandProcessed(int sessionID, int command) override { Note("processed", sessionID, command); }
  void OnDisconnected(int sessionID) override { Note("disconnected", sessionID, 0); }
  void OnSocketError(int sessionID, int sockError, int addError) override {
    Note("socket error " + std::to_string(addError), sessionID, sockError);
  }
  void OnAnnounceClient(const std::string& clientAddress, int token) override {
    Note("announce " + clientAddress, token, 0);
  }
  int ConnectViaThread(int token) override { return Note("connect", token, 0); }
  // The overloads differ in their third argument and record a word of their own, "type", "text",
  // "int" or "params", so a call that lands in the wrong one is visible.
  int SendMsgOfTypeViaThread(int token, int fnCommand) override { return Note("type", token, fnCommand); }
  int SendMsgOfTypeViaThread(int token, int msgType, const std::string& msg) override {
    return Note("text " + msg, token, msgType);
  }
  int SendMsgOfTypeViaThread(int token, int msgType, int cmd) override {
    return Note("int " + std::to_string(cmd), token, msgType);
  }
  int SendMsgOfTypeViaThread(int token, int msgType, const TargetParams& p) override {
    return Note("params " + std::to_string(p.iParam1) + " " + std::to_string(p.iParam2) + " " +
                    std::to_string(p.iParam3) + " [" + p.sParam1 + "] [" + p.sParam2 + "]",
                token, msgType);
  }
  void IconLoaded(const std::string& siteAddress, char* iconData, int iconLength) override {
    // The data comes with a length and need not end in a zero byte, so the string is built from
    // both.
    Note("icon " + siteAddress + " " + std::string(iconData, iconLength), 0, iconLength);
  }
  void IconLoadFailed(const std::string& siteAddress, int reason) override { Note("no icon " + siteAddress, 0, reason); }

  std::vector<std::string> calls;

 private:
  // Formats a call as its text, then the id and the number, as in "text Hi: there @65536 #11". The
  // constant 1 lets the int methods return this result directly.
  int Note(const std::string& what, int id, int number) {
    calls.push_back(what + " @" + std::to_string(id) + " #" + std::to_string(number));
    return 1;
  }
};

// Queues work items the way a connection thread does: the values are bound
// into a callback, posted to the thread's loop and handed to the target
// there.
class Poster {
 public:
  // The target is borrowed and not owned, so it must live until the last queued callback has run.
  Poster(IThreadTarget* target) : target_(target), factory_(this) {}

  // The callback needs its own copy of params, since the caller may change or destroy them before
  // the loop gets to it.
  pp::CompletionCallback WithParams(int token, int type, const IThreadTarget::TargetParams& params) {
    return factory_.NewCallback(&Poster::RunParams, token, type, params);
  }
  pp::CompletionCallback WithText(int token, int type, const std::string& text) {
    return factory_.NewCallback(&Poster::RunText, token, type, text);
  }

 private:
  // The leading int32_t is the result code that a completion callback receives when run; it plays
  // no part here.
  void RunParams(int32_t, int token, int type, const IThreadTarget::TargetParams& params) {
    target_->SendMsgOfTypeViaThread(token, type, params);
  }
  void RunText(int32_t, int token, int type, const std::string& text) {
    target_->SendMsgOfTypeViaThread(token, type, text);
  }

  IThreadTarget* target_;
  // Callbacks are made on the test thread but run and released on the worker, so the factory's
  // shared bookkeeping needs the thread-safe traits.
  pp::CompletionCallbackFactory<Poster, pp::ThreadSafeThreadTraits> factory_;
};

TEST(ThreadTarget, WorkItemValuesArriveUnchangedThroughQueueingAndPosting) {
  RecordingController controller;
  Poster poster(&controller);
  pp::SimpleThread thread{pp::InstanceHandle(1)};
  ASSERT_TRUE(thread.Start());
  {
    IThreadTarget::TargetParams params;
    params.iParam1 = -1;
    // 65537 does not fit in 16 bits and 2147483647 is the largest 32-bit int, so a narrowing on
    // the way would change the record.
    params.iParam2 = 65537;
    params.iParam3 = 2147483647;
    params.sParam1 = "a:b\\:c";
    // The explicit length, 3 + 1 + 6 = 10, keeps the embedded zero byte; without it the string
    // would end after "nul".
    params.sParam2 = std::string("nul\0inside", 10);
    thread.message_loop().PostWork(poster.WithParams(131073, 16, params));
    // The first callback already exists. If it referred to params instead of holding a copy, this
    // text would appear in the record.
    params.sParam1 = "changed after queueing";
    thread.message_loop().PostWork(poster.WithText(65536, 11, "Hi: there"));
  }
  // Join returns after the queued work has run and the thread has ended, so both entries are
  // present, in the order posted. By then params is already destroyed.
  ASSERT_TRUE(thread.Join());
  EXPECT_EQ(controller.calls,
            (std::vector<std::string>{"params -1 65537 2147483647 [a:b\\:c] [" + std::string("nul\0inside", 10) +
                                          "] @131073 #16",
                                      "text Hi: there @65536 #11"}));
}

}  // namespace
