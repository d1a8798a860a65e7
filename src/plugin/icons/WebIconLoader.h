#ifndef PLUGIN_WEBICONLOADER_H
#define PLUGIN_WEBICONLOADER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "plugin/icons/HTTPMessage.h"
#include "plugin/direct/MsgConstruction.h"
#include "plugin/icons/SocketWatchdog.h"
#include "plugin/icons/WebIconListener.h"
#include "pp/completion_callback_factory.h"
#include "pp/instance_handle.h"
#include "pp/lock.h"
#include "pp/simple_thread.h"
#include "pp/tcp_socket.h"

// Fetches the icons of web sites over plain HTTP (port 80) on a thread of
// its own and reports each to the listener: the icon's bytes, or a failure
// code (1 host not resolved, 2 no connection, 3 too many steps, 4 the
// request could not be written or the answer not read, 0 anything else).
//
// A request first asks the host for "favicon.ico"; when that is missing it
// looks in the site's page for an icon link and fetches what the link names.
// Redirects are followed; a chain of more than 7 requests fails with code 3.
// Every exchange has a time limit, after which it fails with code 4 (or 2
// while still connecting).
//
// The thread starts with the first request. Destroying the loader discards
// the queued requests, breaks off the exchange in progress and joins the
// thread; it may wait for a host-name look-up that is under way.
class WebIconLoader {
 public:
  explicit WebIconLoader(const pp::InstanceHandle& instance);
  ~WebIconLoader();
  WebIconLoader(const WebIconLoader&) = delete;
  WebIconLoader& operator=(const WebIconLoader&) = delete;

  // Queues a request for the icon of `address` (a host name, or an address
  // such as "http://host/page"); every report names `address` as given.
  void LoadWebIcon(const std::string& address);

  // Where results go, called on the icon thread; null drops them. When it
  // returns, no call to the previous listener is running or will be made.
  // Not to be called from inside a listener call.
  void SetIconListener(IWebIconListener* listener);

  // For tests only: the port asked instead of 80, and the time limit of
  // one exchange (connect, request and answer) in milliseconds.
  void SetPortForTesting(uint16_t port);
  void SetExchangeTimeoutForTesting(int32_t timeoutMs);

  class IconThread : public pp::SimpleThread {
   public:
    static constexpr uint16_t kHttpPort = 80;
    static constexpr int32_t kExchangeTimeoutMs = 30000;
    // Follow-ups a request may have before its chain fails.
    static constexpr int kMaxAttempts = 6;
    // Icon links looked at in one page.
    static constexpr int kMaxLinkTags = 256;

    // Request states.
    enum { kFetchFavicon = 1, kCheckPage = 2, kFetchLinkedIcon = 6 };

    struct WebIconRequest {
      std::string m_address;      // host to ask (after reduction)
      std::string m_origAddress;  // the address the page asked for
      std::string m_iconName;     // path on the host without its "/"; empty: "favicon.ico"
      int m_state = 0;
      int m_attempts = 0;
    };

    explicit IconThread(const pp::InstanceHandle& instance);
    // Stops the thread, joins it and discards the queue.
    ~IconThread() override;

    void AddIcon(const std::string& address, const std::string& origAddress, std::string iconName,
                 int state, int attempts);
    void SetListener(IWebIconListener* listener);
    void SetPort(uint16_t port) { m_port = port; }
    void SetExchangeTimeout(int32_t timeoutMs) { m_exchangeTimeoutMs = timeoutMs; }

   private:
    void StartFetchIconData();
    void TriggerEvent();
    WebIconRequest GetNextIcon();
    bool QueueIsEmpty();
    // Ends the loop between requests and breaks off the exchange in
    // progress; no result is reported after it.
    void Stop();

    void Running(int32_t result);
    void ProcessRequest(WebIconRequest& request);
    bool ExtractWebIcon(WebIconRequest& request, pp::TCPSocket& socket, int& code);
    bool CheckEmbedIcon(WebIconRequest& request, pp::TCPSocket& socket, int& code);
    bool FollowRedirect(WebIconRequest& request, int nextState, bool keepPath);
    bool FindIconLink(std::string* href);
    bool SendRequest(pp::TCPSocket& socket, const std::string& host, const std::string& path);

    void SendLoadError(WebIconRequest& request, int code);
    void SendLoaded(WebIconRequest& request, char* iconData, int iconLength);

    pp::InstanceHandle instanceHandle_;
    pp::CompletionCallbackFactory<IconThread> factory_;
    std::mutex mutex;  // guards m_iconList
    std::deque<WebIconRequest> m_iconList;
    std::mutex evtMutex;  // with cond, the wake-up; taken before `mutex`
    std::condition_variable cond;
    bool m_started = false;  // main thread only
    MsgConstruction m_msgConstruction;
    HTTPMessage m_httpMessage;
    IWebIconListener* m_pIconListener = nullptr;  // guarded by m_listenerLock

    pp::Lock m_listenerLock;  // held across every listener call
    std::atomic<bool> m_stopping{false};
    std::atomic<uint16_t> m_port{kHttpPort};
    std::atomic<int32_t> m_exchangeTimeoutMs{kExchangeTimeoutMs};
    SocketWatchdog m_watchdog;
  };

 private:
  IconThread m_iconThread;
};

#endif  // PLUGIN_WEBICONLOADER_H
