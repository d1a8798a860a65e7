/*
 * Callbacks made by a factory are run directly or posted to a thread's loop, to pin down what they
 * carry and when they fall silent. Receiver owns a factory bound to itself, so destroying the
 * receiver also ends the factory, and callbacks still held elsewhere must then do nothing. Effects
 * show either in the receiver's list of calls or, where the receiver may be gone or another thread
 * is involved, in a Signal that lives outside it.
 */
#include "pp/completion_callback_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pp/errors.h"
#include "pp/simple_thread.h"
#include "pp/test_signal.h"

namespace {

struct Params {
  int number = 0;
  std::string text;
};

// The list of calls has no lock, so methods that write to it are run on the test's own thread;
// work posted to a loop uses OnSignal instead.
class Receiver {
 public:
  Receiver() : factory_(this) {}

  void OnPlain(int32_t result) { calls.push_back("plain " + std::to_string(result)); }
  void OnValues(int32_t result, int id, const std::string& text, Params params) {
    calls.push_back(std::to_string(result) + " " + std::to_string(id) + " " + text + " " +
                    std::to_string(params.number) + " " + params.text);
  }
  void OnSignal(int32_t, testing_wait::Signal* signal) { signal->Raise(); }

  pp::CompletionCallbackFactory<Receiver, pp::ThreadSafeThreadTraits>& factory() { return factory_; }

  std::vector<std::string> calls;

 private:
  // Declared after the list of calls, so it is destroyed first.
  pp::CompletionCallbackFactory<Receiver, pp::ThreadSafeThreadTraits> factory_;
};

TEST(CompletionCallbackFactory, BoundValuesAreCopiedIntoTheCallback) {
  Receiver receiver;
  pp::CompletionCallback callback;
  {
    std::string text = "a:b";
    Params params{7, "two\nlines"};
    // The result comes from Run, the other three arguments from the values bound here.
    callback = receiver.factory().NewCallback(&Receiver::OnValues, 65537, text, params);
    text = "changed";
    params.text = "changed";
  }
  EXPECT_FALSE(callback.IsBlocking());
  // Run twice to show that the first run does not use up the bound values.
  callback.Run(-3);
  callback.Run(0);
  EXPECT_EQ(receiver.calls, (std::vector<std::string>{"-3 65537 a:b 7 two\nlines", "0 65537 a:b 7 two\nlines"}));
}

TEST(CompletionCallbackFactory, CallbacksOfAFactoryThatIsGoneDoNothing) {
  testing_wait::Signal called;  // outlives the receiver, so that a call through shows
  pp::CompletionCallback callback;
  {
    auto receiver = std::make_unique<Receiver>();
    callback = receiver->factory().NewCallback(&Receiver::OnSignal, &called);
  }
  callback.Run(PP_OK);
  EXPECT_FALSE(called.raised());
}

TEST(CompletionCallbackFactory, CancelAllSilencesEarlierCallbacksOnly) {
  Receiver receiver;
  pp::CompletionCallback earlier = receiver.factory().NewCallback(&Receiver::OnPlain);
  receiver.factory().CancelAll();
  // The factory stays usable after CancelAll; only callbacks made before it are cut off.
  pp::CompletionCallback later = receiver.factory().NewCallback(&Receiver::OnPlain);
  earlier.Run(1);
  later.Run(2);
  EXPECT_EQ(receiver.calls, (std::vector<std::string>{"plain 2"}));
}

// Holds a second factory, typed on the derived class, beside the one inherited from Receiver.
class DerivedReceiver : public Receiver {
 public:
  DerivedReceiver() : own_factory(this) {}
  pp::CompletionCallbackFactory<DerivedReceiver> own_factory;
};

TEST(CompletionCallbackFactory, MethodsOfABaseClassCanBeBound) {
  DerivedReceiver receiver;
  receiver.own_factory.NewCallback(&Receiver::OnPlain).Run(4);
  EXPECT_EQ(receiver.calls, (std::vector<std::string>{"plain 4"}));
}

TEST(CompletionCallbackFactory, PostedCallbackRunsOnTheLoopUnlessItsObjectWentFirst) {
  pp::SimpleThread thread(pp::InstanceHandle(1));
  ASSERT_TRUE(thread.Start());
  Receiver receiver;
  testing_wait::Signal signal;
  ASSERT_EQ(thread.message_loop().PostWork(receiver.factory().NewCallback(&Receiver::OnSignal, &signal)), PP_OK);
  EXPECT_TRUE(signal.WaitFor());

  testing_wait::Signal gate;
  testing_wait::Signal never;
  // Keeps the loop busy until the doomed receiver is destroyed. Without the gate its callback
  // could run while the object still lived, and would rightly raise the signal.
  thread.message_loop().PostWork(pp::CompletionCallback([&gate](int32_t) { gate.WaitFor(); }));
  {
    auto doomed = std::make_unique<Receiver>();
    thread.message_loop().PostWork(doomed->factory().NewCallback(&Receiver::OnSignal, &never));
  }
  // The gate must open before Join, which would otherwise wait for a loop held up by it. Join must
  // come before the check and before the signals leave scope, as the posted work refers to them.
  gate.Raise();
  thread.Join();
  EXPECT_FALSE(never.raised());
}

}  // namespace
