/*
 * Checks arguments, then hands the work to the shared LoopCore and turns its answers into result
 * codes.
 */
#include "pp/message_loop.h"

#include "pp/errors.h"
#include "pp/loop_core.h"

namespace pp {

MessageLoop::MessageLoop() = default;

// Create returns null when the system refuses descriptors, which leaves a null loop.
MessageLoop::MessageLoop(const InstanceHandle&) : core_(internal::LoopCore::Create()) {}

MessageLoop::MessageLoop(std::shared_ptr<internal::LoopCore> core) : core_(std::move(core)) {}

MessageLoop MessageLoop::GetCurrent() {
  internal::LoopCore* current = internal::LoopCore::Current();
  // Joins the existing owners; a new shared_ptr from the raw pointer would delete the core twice.
  return current == nullptr ? MessageLoop() : MessageLoop(current->shared_from_this());
}

int32_t MessageLoop::PostWork(const CompletionCallback& callback, int64_t delay_ms) {
  if (callback.IsBlocking() || delay_ms < 0) return PP_ERROR_BADARGUMENT;
  if (core_ == nullptr) return PP_ERROR_FAILED;
  if (delay_ms == 0) return core_->Post(callback, PP_OK) ? PP_OK : PP_ERROR_FAILED;
  // Key 0 means the loop refused the work; other keys are dropped here, so this work cannot be
  // cancelled.
  return core_->PostDelayed(callback, PP_OK, delay_ms) != 0 ? PP_OK : PP_ERROR_FAILED;
}

uint64_t MessageLoop::PostCancelableWork(const CompletionCallback& callback, int64_t delay_ms) {
  if (callback.IsBlocking() || delay_ms < 1 || core_ == nullptr) return 0;
  return core_->PostDelayed(callback, PP_OK, delay_ms);
}

void MessageLoop::CancelWork(uint64_t key) {
  if (core_ != nullptr && key != 0) core_->CancelDelayed(key);
}

}  // namespace pp
