#ifndef PP_COMPLETION_CALLBACK_FACTORY_H
#define PP_COMPLETION_CALLBACK_FACTORY_H

#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "pp/completion_callback.h"
#include "pp/lock.h"

namespace pp {

// Tags naming how a factory may be shared between threads. Every factory
// here is safe to use from several threads, so both behave the same.
struct ThreadSafeThreadTraits {};
struct NonThreadSafeThreadTraits {};

// Makes completion callbacks that call member functions of one object. A
// callback made by a factory does nothing once the factory has been
// destroyed or cancelled, so pending callbacks cannot reach a dead object.
// A callback already running on another thread is not waited for: stop the
// threads that may run an object's callbacks before destroying the object.
template <typename T, typename ThreadTraits = NonThreadSafeThreadTraits>
class CompletionCallbackFactory {
 public:
  explicit CompletionCallbackFactory(T* object = nullptr) : target_(std::make_shared<Target>(object)) {}

  ~CompletionCallbackFactory() { CurrentTarget()->Clear(); }

  CompletionCallbackFactory(const CompletionCallbackFactory&) = delete;
  CompletionCallbackFactory& operator=(const CompletionCallbackFactory&) = delete;

  // Binds the factory to `object` when it was made without one.
  void Initialize(T* object) {
    AutoLock guard(lock_);
    target_->Set(object);
  }

  // Every callback made so far does nothing; later ones work again.
  void CancelAll() {
    AutoLock guard(lock_);
    T* object = target_->Clear();
    target_ = std::make_shared<Target>(object);
  }

  // A callback that calls `object->method(result, bound...)`; `method` may
  // belong to a base of T. The bound values are copied into the callback.
  template <typename Owner, typename... Params, typename... Bound>
  CompletionCallback NewCallback(void (Owner::*method)(int32_t, Params...), Bound&&... bound) {
    static_assert(std::is_base_of<Owner, T>::value, "a member function of the factory's object");
    static_assert(sizeof...(Params) == sizeof...(Bound), "bind one value per parameter");
    std::shared_ptr<Target> target = CurrentTarget();
    std::tuple<std::decay_t<Params>...> values(std::forward<Bound>(bound)...);
    return CompletionCallback([target, method, values](int32_t result) mutable {
      T* object = target->Get();
      if (object == nullptr) return;
      std::apply([&](auto&... args) { (object->*method)(result, args...); }, values);
    });
  }

  // The same as an optional callback: an operation that can finish at once
  // returns its result and never runs it.
  template <typename Owner, typename... Params, typename... Bound>
  CompletionCallback NewOptionalCallback(void (Owner::*method)(int32_t, Params...), Bound&&... bound) {
    CompletionCallback callback = NewCallback(method, std::forward<Bound>(bound)...);
    callback.set_flags(PP_COMPLETIONCALLBACK_FLAG_OPTIONAL);
    return callback;
  }

 private:
  // The object the callbacks reach, shared with them and cleared when the
  // factory goes.
  class Target {
   public:
    explicit Target(T* object) : object_(object) {}
    T* Get() {
      AutoLock guard(lock_);
      return object_;
    }
    void Set(T* object) {
      AutoLock guard(lock_);
      object_ = object;
    }
    T* Clear() {
      AutoLock guard(lock_);
      T* object = object_;
      object_ = nullptr;
      return object;
    }

   private:
    Lock lock_;
    T* object_;
  };

  std::shared_ptr<Target> CurrentTarget() {
    AutoLock guard(lock_);
    return target_;
  }

  Lock lock_;
  std::shared_ptr<Target> target_;
};

}  // namespace pp

#endif  // PP_COMPLETION_CALLBACK_FACTORY_H
