#ifndef PP_BROWSER_H
#define PP_BROWSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "pp/console.h"
#include "pp/instance_handle.h"
#include "pp/var.h"

namespace pp {

// What the page's message queue knows of a message while it waits there to
// be read: the ids it is about (0: none), so that it can be withdrawn;
// whether the next replaceable message about the same first id may take its
// place (a newer picture of the same screen makes the older one worthless);
// and whether it is the last one about its first id (a session's end), after
// which nothing replaceable about that id is worth reading.
struct MessageKey {
  uint32_t about = 0;
  uint32_t alsoAbout = 0;
  bool replaceable = false;
  bool ends = false;
};

// A student's picture as it came, for a browser that shows it without the event text
// that carries it in Base64: RGB565 rows (rows from the bottom, as the student sent
// them) of `width` x `height`, or a picture file (`file`; width and height 0, the
// file's own header says its size). The bytes are only borrowed for the call.
struct Picture {
  uint32_t session = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool file = false;
  const unsigned char* bytes = nullptr;
  size_t length = 0;
};

// The side of the platform that hosts the module: where posted messages and
// console output go. The host program implements it and hands it to the
// module once (Module::InternalInit). Every operation is called from any
// thread, also at the same time, and must deliver each call whole without
// calling back into the module. Posting never waits for the page to read:
// a page that reads slowly leaves messages waiting in the browser's queue.
// The browser must outlive every instance and the module.
class Browser {
 public:
  virtual ~Browser() = default;

  virtual void PostMessage(PP_Instance instance, const Var& message) = 0;
  virtual void Log(PP_Instance instance, PP_LogLevel level, const Var& value) = 0;

  // A message with what its queue may know of it; a browser that keeps no
  // queue posts it as it is.
  virtual void PostKeyedMessage(PP_Instance instance, const Var& message, const MessageKey&) {
    PostMessage(instance, message);
  }
  // A string message whose text the browser may take over (an event of the
  // engine); a browser that keeps its messages apart from the poster's stores it
  // without a copy.
  virtual void PostKeyedText(PP_Instance instance, std::string&& text, const MessageKey& key) {
    PostKeyedMessage(instance, Var(std::move(text)), key);
  }
  // A picture as its bytes; false when the browser takes pictures only as event texts,
  // which the poster then posts instead.
  virtual bool PostPicture(PP_Instance, const Picture&, const MessageKey&) { return false; }
  // Messages about `id` that still wait to be read are dropped.
  virtual void Withdraw(PP_Instance, uint32_t) {}
  // True while the page has fallen behind: more than a few MB of messages
  // that nothing may replace wait to be read.
  virtual bool FallingBehind(PP_Instance) { return false; }
  // True while what `session` posted waits for the page beyond its share: that one
  // student is read no faster than the page takes what it sends.
  virtual bool SessionTooFast(PP_Instance, uint32_t /*session*/) { return false; }
};

}  // namespace pp

#endif  // PP_BROWSER_H
