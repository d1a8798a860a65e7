/*
 * One mutex guards the armed socket, its deadline and both flags; the thread sleeps on the
 * condition variable until the deadline passes or Arm or Stop wakes it. Whoever closes an armed
 * socket also clears the pointer and sets m_fired, which the next Disarm returns and resets. Stop
 * is final: it ends Run, and a later Arm closes its socket at once.
 */
#include "plugin/icons/SocketWatchdog.h"

#include <system_error>

SocketWatchdog::~SocketWatchdog() {
  Stop();
  if (m_thread.joinable()) m_thread.join();
}

void SocketWatchdog::Arm(pp::TCPSocket* socket, int32_t timeoutMs) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_fired = false;
  if (m_stopped) {
    socket->Close();
    m_fired = true;
    return;
  }
  if (!m_thread.joinable()) {
    try {
      m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // Without a thread no wait can be cut short: give up on the exchange
      // rather than risk waiting forever.
      socket->Close();
      m_fired = true;
      return;
    }
  }
  m_socket = socket;
  m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  m_cond.notify_all();
}

bool SocketWatchdog::Disarm() {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Run and Stop close the socket only under this mutex, so after this the caller may destroy it.
  m_socket = nullptr;
  bool fired = m_fired;
  m_fired = false;
  return fired;
}

void SocketWatchdog::Stop() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_stopped = true;
  if (m_socket != nullptr) {
    m_socket->Close();
    m_socket = nullptr;
    m_fired = true;
  }
  m_cond.notify_all();
}

void SocketWatchdog::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopped) {
    if (m_socket == nullptr) {
      m_cond.wait(lock);
    } else if (std::chrono::steady_clock::now() >= m_deadline) {
      m_socket->Close();
      m_socket = nullptr;
      m_fired = true;
    } else {
      m_cond.wait_until(lock, m_deadline);
    }
  }
}
