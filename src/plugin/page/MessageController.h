#ifndef PLUGIN_MESSAGECONTROLLER_H
#define PLUGIN_MESSAGECONTROLLER_H

#include <memory>
#include <string>

#include "pp/browser.h"
#include "pp/console.h"
#include "pp/instance.h"
#include "pp/instance_handle.h"
#include "pp/message_sink.h"

// The handle through which the controller and every session post event
// texts to the page. It lives as long as the module, longer than the
// instance; posts made after the instance is gone are dropped.
class MessageController {
 public:
  MessageController(pp::Instance* instance, PP_Instance id);
  MessageController(const MessageController&) = delete;
  MessageController& operator=(const MessageController&) = delete;

  // Posts `text` to the page as a string, with what the page's queue may know
  // of it while it waits to be read. Nothing when there is no instance or the
  // instance has been destroyed. Callable from any thread; never waits for
  // the page to read.
  void SendToWeb(std::string text, const pp::MessageKey& key = pp::MessageKey());

  // Posts a student's picture as its bytes, where the page's browser takes them so;
  // false when it does not (or there is no instance): the caller then posts the event text.
  bool SendPicture(const pp::Picture& picture, const pp::MessageKey& key);

  // Drops what still waits to be read about the session, chat or survey `id`.
  void Withdraw(int id);

  // True while the page has fallen behind on what nothing may replace, or the
  // session `session` sends faster than the page takes it: what students send
  // (that student's alone, in the second case) is then left unread for a while.
  bool PageFallingBehind(uint32_t session = 0);

  // Writes `text` to the page's console at the given level. Callable from
  // any thread; nothing when there is no instance.
  void LogToConsole(PP_LogLevel level, const std::string& text);

  // The instance the texts go to (null: nothing is posted). Only the main
  // thread may use it, and only while the instance lives: other threads
  // post through SendToWeb.
  pp::Instance* m_instance;
  pp::InstanceHandle m_instanceHandle;
  bool m_logActive;

 private:
  // The instance's road to the page, closed when the instance goes, so that
  // a post racing the instance's destruction never reaches a dead object.
  const std::shared_ptr<pp::MessageSink> m_sink;
};

#endif  // PLUGIN_MESSAGECONTROLLER_H
