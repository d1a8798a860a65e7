#ifndef PLUGIN_GATEWAYTIMERTHREAD_H
#define PLUGIN_GATEWAYTIMERTHREAD_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "pp/completion_callback_factory.h"
#include "pp/instance_handle.h"
#include "pp/simple_thread.h"

class RAZivavIzevevazid;

// The gateway timer: a thread that every 15 seconds has the controller poll every session
// and then send each its keep-alive.
class CGatewayTimerThread : public pp::SimpleThread {
 public:
  static constexpr int kPeriodMs = 15000;

  CGatewayTimerThread(const pp::InstanceHandle& instance, RAZivavIzevevazid* pTutorController);
  // Ends the timer first, so that no pass can reach the controller afterwards.
  ~CGatewayTimerThread() override;

  // Starts the thread and posts the timer loop to it.
  void StartTimerThread();
  // Halts the timer for good and waits for the thread. A wait in progress is cut short; a
  // pass of polling in progress is finished first.
  void EndCheckTimer();

  // The timer loop, run on the timer thread until the halt.
  void DoCheckTimer(int32_t result);

  // Another period for tests; a wait in progress starts again with it.
  void SetPeriodForTesting(int periodMs);

  pp::InstanceHandle instanceHandle_;
  std::atomic<bool> m_haltTimer;
  RAZivavIzevevazid* m_pTutorController;

 private:
  // Waits one period; true when the timer was halted meanwhile.
  bool WaitOnePeriod();

  std::mutex m_waitMutex;
  std::condition_variable m_wake;
  int m_periodMs = kPeriodMs;   // guarded by m_waitMutex
  unsigned m_periodChanges = 0;  // guarded by m_waitMutex
  pp::CompletionCallbackFactory<CGatewayTimerThread, pp::ThreadSafeThreadTraits> factory_;
};

#endif  // PLUGIN_GATEWAYTIMERTHREAD_H
