#ifndef PLUGIN_SOCKETWATCHDOG_H
#define PLUGIN_SOCKETWATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "pp/tcp_socket.h"

// Gives up on a socket whose exchange takes too long: while a socket is
// armed, a thread of the watchdog's own closes it once its time has run out,
// which ends every blocked call on it. Stop closes the armed socket at once
// and every socket armed after it, so that the owner's thread can be joined.
//
// Arm and Disarm come from the one thread that uses the sockets; Stop may
// come from any thread. The watchdog's thread starts with the first Arm.
class SocketWatchdog {
 public:
  SocketWatchdog() = default;
  // Stops and joins the watchdog's thread.
  ~SocketWatchdog();
  SocketWatchdog(const SocketWatchdog&) = delete;
  SocketWatchdog& operator=(const SocketWatchdog&) = delete;

  // Watches `socket` until Disarm: it is closed when `timeoutMs` pass first.
  void Arm(pp::TCPSocket* socket, int32_t timeoutMs);
  // Ends the watch; the socket is not touched afterwards. True when the
  // watchdog closed it (time ran out, or Stop came).
  bool Disarm();
  // Closes the armed socket, and every socket armed later, at once.
  void Stop();

 private:
  void Run();

  std::mutex m_mutex;
  std::condition_variable m_cond;
  pp::TCPSocket* m_socket = nullptr;  // the armed socket, or null
  std::chrono::steady_clock::time_point m_deadline;
  bool m_fired = false;
  bool m_stopped = false;
  std::thread m_thread;
};

#endif  // PLUGIN_SOCKETWATCHDOG_H
