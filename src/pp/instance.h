#ifndef PP_INSTANCE_H
#define PP_INSTANCE_H

#include <cstdint>
#include <memory>

#include "pp/instance_handle.h"
#include "pp/message_sink.h"
#include "pp/var.h"

namespace pp {

// One instance of the module on a page. The browser creates it through
// Module::CreateInstance, hands it every message the page posts
// (HandleMessage, on the main thread) and destroys it on the main thread.
class Instance {
 public:
  explicit Instance(PP_Instance instance);
  // Closes the message sink: posts made from here on are dropped.
  virtual ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Called once after construction with the embedding's attributes; the
  // base accepts.
  virtual bool Init(uint32_t argc, const char* argn[], const char* argv[]);

  // A message from the page; the base ignores it.
  virtual void HandleMessage(const Var& message);

  // Sends `message` to the page. Callable from any thread, also at once.
  void PostMessage(const Var& message);

  PP_Instance pp_instance() const { return pp_instance_; }

  // A share of this instance's road to the page, for posters that may
  // outlive the instance.
  std::shared_ptr<MessageSink> message_sink() const { return sink_; }

 private:
  const PP_Instance pp_instance_;
  const std::shared_ptr<MessageSink> sink_;
};

}  // namespace pp

#endif  // PP_INSTANCE_H
