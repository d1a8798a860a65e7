#include "plugin/controller/GatewayTimerThread.h"

#include <chrono>

#include "plugin/controller/RAZivavIzevevazid.h"

CGatewayTimerThread::CGatewayTimerThread(const pp::InstanceHandle& instance, RAZivavIzevevazid* pTutorController)
    : pp::SimpleThread(instance),
      instanceHandle_(instance),
      m_haltTimer(false),
      m_pTutorController(pTutorController),
      factory_(this) {}

CGatewayTimerThread::~CGatewayTimerThread() { EndCheckTimer(); }

void CGatewayTimerThread::StartTimerThread() {
  if (m_haltTimer.load() || !Start()) return;
  message_loop().PostWork(factory_.NewCallback(&CGatewayTimerThread::DoCheckTimer));
}

void CGatewayTimerThread::EndCheckTimer() {
  {
    // Raised under the wait's mutex, so the loop cannot miss the wake-up between its test
    // of the flag and its wait.
    std::lock_guard<std::mutex> guard(m_waitMutex);
    m_haltTimer.store(true);
  }
  m_wake.notify_all();
  Join();
}

void CGatewayTimerThread::SetPeriodForTesting(int periodMs) {
  {
    std::lock_guard<std::mutex> guard(m_waitMutex);
    m_periodMs = periodMs;
    ++m_periodChanges;
  }
  m_wake.notify_all();
}

bool CGatewayTimerThread::WaitOnePeriod() {
  std::unique_lock<std::mutex> lock(m_waitMutex);
  for (;;) {
    const unsigned changes = m_periodChanges;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_periodMs);
    const bool woken = m_wake.wait_until(lock, deadline, [&] { return m_haltTimer.load() || m_periodChanges != changes; });
    if (!woken || m_haltTimer.load()) return m_haltTimer.load();
  }
}

void CGatewayTimerThread::DoCheckTimer(int32_t) {
  while (!m_haltTimer.load()) {
    if (WaitOnePeriod()) break;
    if (m_pTutorController != nullptr) m_pTutorController->ActivateGatewayPolling();
    if (m_haltTimer.load()) break;
    if (m_pTutorController != nullptr) m_pTutorController->ActivateTickles();
  }
}
