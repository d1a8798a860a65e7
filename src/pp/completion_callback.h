#ifndef PP_COMPLETION_CALLBACK_H
#define PP_COMPLETION_CALLBACK_H

#include <cstdint>
#include <functional>

// An optional callback lets an operation that can finish at once return its
// result instead of PP_OK_COMPLETIONPENDING; the callback then never runs.
inline constexpr int32_t PP_COMPLETIONCALLBACK_FLAG_NONE = 0;
inline constexpr int32_t PP_COMPLETIONCALLBACK_FLAG_OPTIONAL = 1 << 0;

namespace pp {

// What an operation calls when it has finished, with its result (a byte
// count, PP_OK or a negative error). A callback without a function is a
// blocking one: the operation then runs on the calling thread and returns
// its result instead.
class CompletionCallback {
 public:
  // A blocking callback.
  CompletionCallback() = default;
  explicit CompletionCallback(std::function<void(int32_t)> function,
                              int32_t flags = PP_COMPLETIONCALLBACK_FLAG_NONE)
      : function_(std::move(function)), flags_(flags) {}

  bool IsBlocking() const { return !function_; }
  bool IsOptional() const { return function_ && (flags_ & PP_COMPLETIONCALLBACK_FLAG_OPTIONAL) != 0; }
  void set_flags(int32_t flags) { flags_ = flags; }

  // Calls the function with `result`; nothing for a blocking callback.
  void Run(int32_t result) const {
    if (function_) function_(result);
  }

 private:
  std::function<void(int32_t)> function_;
  int32_t flags_ = PP_COMPLETIONCALLBACK_FLAG_NONE;
};

// The callback that makes an operation block until it has completed.
inline CompletionCallback BlockUntilComplete() { return CompletionCallback(); }

}  // namespace pp

#endif  // PP_COMPLETION_CALLBACK_H
