/*
 * Works through a queue of icon requests on one thread, one exchange at a time. Running takes a
 * request, ProcessRequest resolves the host and connects, and ExtractWebIcon or CheckEmbedIcon
 * then reports the icon, queues a follow-up through AddIcon or leaves a failure to be reported. A
 * follow-up carries the address first given and a count raised by one, which bounds the chain. The
 * exchanges share one message buffer, so what an answer holds must be used before the next Reset.
 */
#include "plugin/icons/WebIconLoader.h"

#include <utility>

#include "common/string/stristr.h"
#include "nc_korvath/base/stringutils.h"
#include "plugin/icons/WebIconAddress.h"
#include "pp/completion_callback.h"
#include "pp/errors.h"
#include "pp/host_resolver.h"
#include "pp/net_address.h"

namespace {

// Reasons given to IconLoadFailed.
enum {
  kOtherFailure = 0,
  kResolveFailed = 1,
  kConnectFailed = 2,
  kTooManyAttempts = 3,
  kExchangeFailed = 4,
};

// An answer without a type passes; any other must match exactly, case included.
bool IsIconType(const std::string& type) {
  return type.empty() || type == "image/x-icon" || type == "image/png" || type == "application/octet-stream" ||
         type == "image/vnd.microsoft.icon";
}

bool IsRedirect(int status) { return status >= 300 && status <= 399; }

// The text between the first double quote found from `skip` bytes past the
// start of `name` (any case) in `tag` and the next double quote; empty when
// there is none.
std::string QuotedValue(const std::string& tag, const char* name, size_t skip) {
  const char* found = stristr(tag.c_str(), name);
  if (found == nullptr) return std::string();
  // With `href="/a.png"` and a skip of 5 the search starts at the opening quote, past `href=`, and
  // yields /a.png.
  size_t from = static_cast<size_t>(found - tag.c_str()) + skip;
  if (from > tag.size()) return std::string();
  size_t open = tag.find('"', from);
  if (open == std::string::npos) return std::string();
  size_t close = tag.find('"', open + 1);
  if (close == std::string::npos) return std::string();
  return tag.substr(open + 1, close - open - 1);
}

}  // namespace

WebIconLoader::WebIconLoader(const pp::InstanceHandle& instance) : m_iconThread(instance) {}

WebIconLoader::~WebIconLoader() = default;

void WebIconLoader::LoadWebIcon(const std::string& address) {
  // Given twice: the first copy is reduced to a host on the way, the second stays as it is for the
  // reports.
  m_iconThread.AddIcon(address, address, std::string(), IconThread::kFetchFavicon, 0);
}

void WebIconLoader::SetIconListener(IWebIconListener* listener) { m_iconThread.SetListener(listener); }

void WebIconLoader::SetPortForTesting(uint16_t port) { m_iconThread.SetPort(port); }

void WebIconLoader::SetExchangeTimeoutForTesting(int32_t timeoutMs) { m_iconThread.SetExchangeTimeout(timeoutMs); }

WebIconLoader::IconThread::IconThread(const pp::InstanceHandle& instance)
    : pp::SimpleThread(instance), instanceHandle_(instance), factory_(this) {}

WebIconLoader::IconThread::~IconThread() {
  Stop();
  Join();
}

void WebIconLoader::IconThread::AddIcon(const std::string& address, const std::string& origAddress,
                                        std::string iconName, int state, int attempts) {
  {
    // Released before the wake-up below: Running takes evtMutex and then this mutex, so holding it
    // while TriggerEvent takes evtMutex could deadlock.
    std::lock_guard<std::mutex> guard(mutex);
    WebIconRequest request;
    request.m_address = address;
    request.m_origAddress = origAddress;
    request.m_iconName = std::move(iconName);
    request.m_state = state;
    request.m_attempts = attempts;
    m_iconList.push_back(std::move(request));
  }
  // Follow-ups come from the icon thread, which is running by then.
  if (!m_started) {
    // Set before the start, because StartFetchIconData clears it again on failure; the request
    // stays queued for the next try.
    m_started = true;
    StartFetchIconData();
  } else {
    TriggerEvent();
  }
}

void WebIconLoader::IconThread::SetListener(IWebIconListener* listener) {
  pp::AutoLock guard(m_listenerLock);
  m_pIconListener = listener;
}

void WebIconLoader::IconThread::StartFetchIconData() {
  if (!Start()) {
    m_started = false;  // no thread to be had: the next request tries again
    return;
  }
  message_loop().PostWork(factory_.NewCallback(&IconThread::Running));
}

void WebIconLoader::IconThread::TriggerEvent() {
  // Without this lock the signal could fall between Running's look at the queue and its wait, and
  // be lost.
  std::lock_guard<std::mutex> guard(evtMutex);
  cond.notify_one();
}

WebIconLoader::IconThread::WebIconRequest WebIconLoader::IconThread::GetNextIcon() {
  std::lock_guard<std::mutex> guard(mutex);
  // Stays without an address when the queue is empty, which Running takes as nothing to do.
  WebIconRequest request;
  if (!m_iconList.empty()) {
    request = std::move(m_iconList.front());
    m_iconList.pop_front();
  }
  return request;
}

bool WebIconLoader::IconThread::QueueIsEmpty() {
  std::lock_guard<std::mutex> guard(mutex);
  return m_iconList.empty();
}

void WebIconLoader::IconThread::Stop() {
  {
    std::lock_guard<std::mutex> guard(evtMutex);
    // Set under evtMutex so that Running cannot test the flag just before it changes and then
    // sleep through the wake-up.
    m_stopping = true;
    cond.notify_all();
  }
  m_watchdog.Stop();
  // A report under way ends before Stop returns; none starts after it.
  pp::AutoLock guard(m_listenerLock);
}

void WebIconLoader::IconThread::Running(int32_t) {
  while (!m_stopping) {
    WebIconRequest request = GetNextIcon();
    if (!request.m_address.empty()) {
      ProcessRequest(request);
      continue;
    }
    // A request without an address goes unreported. Requests queued while
    // the queue is looked at are seen: AddIcon signals under evtMutex.
    std::unique_lock<std::mutex> lock(evtMutex);
    while (!m_stopping && QueueIsEmpty()) cond.wait(lock);
  }
}

void WebIconLoader::IconThread::ProcessRequest(WebIconRequest& request) {
  // The first request counts 0, so counts 0 to 6 allow seven exchanges; a follow-up with count 7
  // ends here, before any look-up.
  if (request.m_attempts > kMaxAttempts) {
    SendLoadError(request, kTooManyAttempts);
    return;
  }
  request.m_address = webicon::ReduceToHost(request.m_address);
  if (!webicon::IsValidHost(request.m_address)) {
    SendLoadError(request, kResolveFailed);
    return;
  }

  pp::HostResolver resolver(instanceHandle_);
  const PP_HostResolver_Hint hint = {PP_NETADDRESS_FAMILY_IPV4, PP_HOSTRESOLVER_FLAG_CANONNAME};
  if (resolver.Resolve(request.m_address.c_str(), m_port, hint, pp::BlockUntilComplete()) != PP_OK ||
      resolver.GetNetAddressCount() == 0) {
    SendLoadError(request, kResolveFailed);
    return;
  }
  // The watchdog is not armed during the look-up, so a Stop that came meanwhile is noticed here.
  if (m_stopping) return;

  pp::TCPSocket socket(instanceHandle_);
  // Armed before Connect, so one time limit covers connecting, writing and reading.
  m_watchdog.Arm(&socket, m_exchangeTimeoutMs);
  // The handlers return true once they have passed on an icon or queued a follow-up. On false the
  // chain ends with this code, which stays 0 unless connecting or the exchange failed.
  int code = kOtherFailure;
  bool settled;
  if (socket.Connect(resolver.GetNetAddress(0), pp::BlockUntilComplete()) != PP_OK) {
    settled = false;
    code = kConnectFailed;
  } else if (request.m_state == kCheckPage) {
    settled = CheckEmbedIcon(request, socket, code);
  } else {
    settled = ExtractWebIcon(request, socket, code);
  }
  // The watchdog was given the address of this local socket and has to let go before it is closed
  // and destroyed.
  m_watchdog.Disarm();
  socket.Close();
  if (!settled) SendLoadError(request, code);
}

bool WebIconLoader::IconThread::SendRequest(pp::TCPSocket& socket, const std::string& host,
                                            const std::string& path) {
  std::string text = "GET /";
  text += path;
  text += " HTTP/1.1\r\nHost: ";
  text += host;
  text += "\r\n\r\n";
  return socket.Write(text.data(), static_cast<int32_t>(text.size()), pp::BlockUntilComplete()) >= 0;
}

bool WebIconLoader::IconThread::ExtractWebIcon(WebIconRequest& request, pp::TCPSocket& socket, int& code) {
  m_msgConstruction.Reset();
  if (!SendRequest(socket, request.m_address, webicon::RequestPath(request.m_iconName)) ||
      !m_httpMessage.ReadMessage(socket, m_msgConstruction)) {
    code = kExchangeFailed;
    return false;
  }
  int status = 0;
  m_httpMessage.IsMessageOK(m_msgConstruction, &status);
  const int bodyLength = m_msgConstruction.pktLen - m_msgConstruction.bodyStart;
  // A 200 with an empty body counts as a missing icon and falls through to the page check; one
  // with a body of the wrong type ends the chain with code 0.
  if (status == 200 && bodyLength > 0) {
    if (!IsIconType(m_httpMessage.MessageContentType(m_msgConstruction))) return false;
    SendLoaded(request, m_msgConstruction.buf + m_msgConstruction.bodyStart, bodyLength);
    return true;
  }
  if (!IsRedirect(status)) {
    // Only the favicon request falls back to the page. A missing linked icon fails, or page and
    // link could send the chain round in circles.
    if (request.m_state != kFetchFavicon) return false;
    AddIcon(request.m_address, request.m_origAddress, std::string(), kCheckPage, request.m_attempts + 1);
    return true;
  }
  return FollowRedirect(request, request.m_state, true);
}

bool WebIconLoader::IconThread::CheckEmbedIcon(WebIconRequest& request, pp::TCPSocket& socket, int& code) {
  m_msgConstruction.Reset();
  if (!SendRequest(socket, request.m_address, std::string()) ||
      !m_httpMessage.ReadHeadMessage(socket, m_msgConstruction)) {
    code = kExchangeFailed;
    return false;
  }
  int status = 0;
  m_httpMessage.IsMessageOK(m_msgConstruction, &status);
  if (status == 200) {
    std::string href;
    std::string host;
    std::string path;
    if (!FindIconLink(&href) || !webicon::ResolveReference(href, request.m_address, std::string(), &host, &path)) {
      return false;
    }
    AddIcon(host, request.m_origAddress, path, kFetchLinkedIcon, request.m_attempts + 1);
    return true;
  }
  if (IsRedirect(status)) return FollowRedirect(request, kFetchFavicon, false);
  return false;
}

bool WebIconLoader::IconThread::FollowRedirect(WebIconRequest& request, int nextState, bool keepPath) {
  std::string host;
  std::string path;
  std::string location = m_httpMessage.GetTagValue(m_msgConstruction, "Location:");
  // Relative targets resolve against the path just asked for: "c.ico" found at "a/b.ico" becomes
  // "a/c.ico".
  if (!webicon::ResolveReference(location, request.m_address, request.m_iconName, &host, &path)) return false;
  AddIcon(host, request.m_origAddress, keepPath ? path : std::string(), nextState, request.m_attempts + 1);
  return true;
}

bool WebIconLoader::IconThread::FindIconLink(std::string* href) {
  int position = 0;
  for (int looked = 0; looked < kMaxLinkTags; ++looked) {
    std::string tag = m_httpMessage.GetXMLTagValue(m_msgConstruction, "LINK", &position);
    if (tag.empty()) return false;
    std::string rel = QuotedValue(tag, "rel", 3);
    // The whole value must match, so "apple-touch-icon" is passed over. The first match decides,
    // even if its href turns out empty.
    if (korvath::iequals(rel, "shortcut icon") || korvath::iequals(rel, "icon")) {
      *href = QuotedValue(tag, "href", 5);
      return true;
    }
    // Otherwise the next search would find the same tag again.
    position += 5;  // past "<link"
  }
  return false;
}

void WebIconLoader::IconThread::SendLoadError(WebIconRequest& request, int code) {
  // Stop sets m_stopping before taking this lock, so a report either finishes first or sees the
  // flag.
  pp::AutoLock guard(m_listenerLock);
  if (m_pIconListener != nullptr && !m_stopping) m_pIconListener->IconLoadFailed(request.m_origAddress, code);
}

void WebIconLoader::IconThread::SendLoaded(WebIconRequest& request, char* iconData, int iconLength) {
  pp::AutoLock guard(m_listenerLock);
  if (m_pIconListener != nullptr && !m_stopping) m_pIconListener->IconLoaded(request.m_origAddress, iconData, iconLength);
}
