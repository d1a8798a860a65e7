#ifndef PP_SIMPLE_THREAD_H
#define PP_SIMPLE_THREAD_H

#include <thread>

#include "pp/instance_handle.h"
#include "pp/message_loop.h"

namespace pp {

// A thread that runs its own message loop from Start until Join.
class SimpleThread {
 public:
  explicit SimpleThread(const InstanceHandle& instance);
  // Joins the thread.
  virtual ~SimpleThread();
  SimpleThread(const SimpleThread&) = delete;
  SimpleThread& operator=(const SimpleThread&) = delete;

  // Starts the thread; false when it was started before or cannot start.
  bool Start();

  // Ends the loop after the work already posted and waits for the thread to
  // finish. True at once when the thread never started; false when called
  // on the thread itself. Start, Join and the destructor are for the
  // thread's owner, not for several threads at once.
  bool Join();

  // The thread's loop; work may be posted before Start.
  MessageLoop& message_loop() { return loop_; }

 private:
  MessageLoop loop_;
  std::thread thread_;
  bool started_ = false;
};

}  // namespace pp

#endif  // PP_SIMPLE_THREAD_H
