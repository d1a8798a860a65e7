#ifndef HOST_WEB_WEB_BROWSER_H
#define HOST_WEB_WEB_BROWSER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/console_queue.h"
#include "host/console_text.h"
#include "host/line_writer.h"
#include "host/web/web_server.h"
#include "pp/browser.h"

namespace host {
namespace web {

// The browser as the web console plays it: posted messages go to the server,
// which hands each to every page; the console goes to standard error as with the
// stdio host, but for its log (the echo of every command): a newcomer sees warnings,
// errors and the host's own notes, and the log only when asked for (`verbose`). Every
// event is made once, whatever the number of pages.
//
// The engine's reads never pause for a WebSocket page: a page that falls behind is
// the server's to close, not the class's to wait for.
class WebBrowser : public pp::Browser {
 public:
  WebBrowser(Server* server, std::FILE* console, bool verbose)
      : server_(server), verbose_(verbose), console_(console) {}
  ~WebBrowser() override { console_.Finish(); }
  WebBrowser(const WebBrowser&) = delete;
  WebBrowser& operator=(const WebBrowser&) = delete;

  void PostMessage(PP_Instance instance, const pp::Var& message) override {
    PostKeyedMessage(instance, message, pp::MessageKey());
  }

  void PostKeyedMessage(PP_Instance, const pp::Var& message, const pp::MessageKey& key) override {
    SharedText text = std::make_shared<const std::string>(message.is_string() ? message.StringRef() : VarText(message));
    server_->Post(std::move(text), key);
  }

  // An event's text is taken over: each is made once, and shared by every page.
  void PostKeyedText(PP_Instance, std::string&& text, const pp::MessageKey& key) override {
    server_->Post(std::make_shared<const std::string>(std::move(text)), key);
  }

  // Pictures go to pages as binary messages: taken as their bytes, they need no Base64
  // there and back. One that cannot be a message is dropped here as well.
  bool PostPicture(PP_Instance, const pp::Picture& picture, const pp::MessageKey& key) override {
    server_->PostPicture(picture, key);
    return true;
  }

  void Withdraw(PP_Instance, uint32_t id) override { server_->Withdraw(id); }

  bool SessionTooFast(PP_Instance, uint32_t session) override { return server_->SessionTooFast(session); }

  void Log(PP_Instance, PP_LogLevel level, const pp::Var& value) override {
    if (!verbose_ && level != PP_LOGLEVEL_WARNING && level != PP_LOGLEVEL_ERROR) return;
    console_.Post(ConsoleLine(level, value), ConsoleQueue::Key());
  }

  // A line of the host's own on the console, as it is.
  void Note(const std::string& text) { console_.Post(text, ConsoleQueue::Key()); }

  // Writes out what waits on the console, within the console's own bound.
  void Finish() { console_.Finish(); }

 private:
  Server* const server_;
  const bool verbose_;
  LineWriter<ConsoleQueue> console_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_WEB_BROWSER_H
