#ifndef PP_COMPLETION_CALLBACK_H
#define PP_COMPLETION_CALLBACK_H

#include <cstdint>
#include <functional>

namespace pp {

// What an operation calls when it has finished, with its result (a byte
// count, PP_OK or a negative error). A callback without a function is a
// blocking one: the operation then runs on the calling thread and returns
// its result instead.
class CompletionCallback {
 public:
  // A blocking callback.
  CompletionCallback() = default;
  explicit CompletionCallback(std::function<void(int32_t)> function)
      : function_(std::move(function)) {}

  bool IsBlocking() const { return !function_; }

  // Calls the function with `result`; nothing for a blocking callback.
  void Run(int32_t result) const {
    if (function_) function_(result);
  }

 private:
  std::function<void(int32_t)> function_;
};

// The callback that makes an operation block until it has completed.
inline CompletionCallback BlockUntilComplete() { return CompletionCallback(); }

}  // namespace pp

#endif  // PP_COMPLETION_CALLBACK_H
