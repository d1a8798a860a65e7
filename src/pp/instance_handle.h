#ifndef PP_INSTANCE_HANDLE_H
#define PP_INSTANCE_HANDLE_H

#include <cstdint>

// The browser's number for one instance of the module on a page.
typedef int32_t PP_Instance;

namespace pp {

class Instance;

// Names an instance without holding it: safe to copy to any thread.
class InstanceHandle {
 public:
  explicit InstanceHandle(PP_Instance pp_instance) : pp_instance_(pp_instance) {}
  InstanceHandle(const Instance* instance);  // NOLINT: an instance is its handle

  PP_Instance pp_instance() const { return pp_instance_; }

 private:
  PP_Instance pp_instance_;
};

}  // namespace pp

#endif  // PP_INSTANCE_HANDLE_H
