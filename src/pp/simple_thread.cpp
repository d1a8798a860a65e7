/*
 * Runs a message loop on an owned thread: Start launches the loop, Join posts a quit and waits.
 */
#include "pp/simple_thread.h"

#include <memory>
#include <system_error>

#include "pp/loop_core.h"

namespace pp {

SimpleThread::SimpleThread(const InstanceHandle& instance) : loop_(instance) {}

SimpleThread::~SimpleThread() { Join(); }

bool SimpleThread::Start() {
  if (started_ || loop_.core_ == nullptr) return false;
  std::shared_ptr<internal::LoopCore> core = loop_.core_;
  try {
    thread_ = std::thread([core] { core->Run(); });
  } catch (const std::system_error&) {
    return false;  // the system has no thread to give
  }
  // Join does not reset this, so a thread cannot be started twice.
  started_ = true;
  return true;
}

bool SimpleThread::Join() {
  // Also true after an earlier Join, so the destructor may repeat it.
  if (!thread_.joinable()) return true;
  if (thread_.get_id() == std::this_thread::get_id()) return false;
  loop_.core_->PostQuit();
  thread_.join();
  return true;
}

}  // namespace pp

