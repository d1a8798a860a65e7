#include "host/web/page_hub.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

#include "host/web/class_reading.h"
#include "host/web/page_session.h"

namespace host {
namespace web {

namespace {

// A page's own question, not the engine's: "echo:N" is answered once the page has been told
// everything that changed before.
constexpr char kEcho[] = "echo";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PageHub::PageHub(boost::asio::io_context& io)
    : io_(io),
      pictures_(std::make_shared<PagePictures>(io, [this](const std::string& text) {
        if (runner_) runner_(text);
      })),
      pace_(io) {}

void PageHub::Post(SharedText text, const pp::MessageKey& key) {
  HandOver(Item{pictures_->Prepare(std::move(text), key), key, 0});
}

void PageHub::PostPicture(const pp::Picture& picture, const pp::MessageKey& key) {
  SharedText message = pictures_->Prepare(picture);
  if (message) HandOver(Item{std::move(message), key, 0});
}

void PageHub::Withdraw(uint32_t id) {
  if (id == 0) return;
  HandOver(Item{SharedText(), pp::MessageKey(), id});
}

void PageHub::HandOver(Item item) {
  std::lock_guard<std::mutex> guard(inbox_lock_);
  if (inbox_closed_) return;
  const bool wake = inbox_.empty() && !paced_;
  if (item.key.about != 0 && item.text) inbox_bytes_[item.key.about] += item.text->size();
  inbox_.push_back(std::move(item));
  // Under the lock, so that nothing is posted to the loop once it is closed.
  if (wake) {
    std::weak_ptr<PageHub> weak = shared_from_this();
    boost::asio::post(io_, [weak] {
      if (auto self = weak.lock()) self->Drain();
    });
  }
}

bool PageHub::SessionTooFast(uint32_t session) const {
  std::lock_guard<std::mutex> guard(inbox_lock_);
  auto found = inbox_bytes_.find(session);
  return found != inbox_bytes_.end() && found->second > kSessionInboxBytes;
}

void PageHub::CloseInbox() {
  std::lock_guard<std::mutex> guard(inbox_lock_);
  inbox_closed_ = true;
  inbox_.clear();
  inbox_bytes_.clear();
}

void PageHub::Pace() {
  pace_.expires_after(std::chrono::milliseconds(kPaceMs));
  std::weak_ptr<PageHub> weak = shared_from_this();
  pace_.async_wait([weak](const boost::system::error_code& error) {
    if (error) return;  // set again, or closing
    if (auto self = weak.lock()) self->Drain();
  });
}

void PageHub::Drain() {
  {
    std::lock_guard<std::mutex> guard(inbox_lock_);
    draining_.swap(inbox_);
    inbox_bytes_.clear();
    // Until a turn finds nothing, the timer takes in what comes next.
    paced_ = !draining_.empty() && !inbox_closed_;
  }
  if (draining_.empty()) return;
  Pace();
  const int64_t now = NowMs();
  // Everything handed over meanwhile is queued first, so that a withdrawal drops what
  // was posted before it, and a page gets a thumbnail only when nothing else waits.
  for (Item& item : draining_) {
    if (item.withdraw != 0) {
      pictures_->Withdraw(item.withdraw);
      for (PageSession* page : pages_) page->Withdraw(item.withdraw);
      continue;
    }
    if (!item.text || pictures_->Event(item.text, item.key)) continue;
    record_.ApplyEvent(*item.text, now, &changed_);
    orders_.ApplyEvent(*item.text, item.key);
  }
  draining_.clear();
  record_.Tick(now, &changed_);
  Tell();
  RunOrders();
  SendAll();
}

void PageHub::RunOrders() {
  // Not a page's command: the record keeps nothing of it, nor does the log. What the engine
  // posts meanwhile is drained next time.
  for (const std::string& command : orders_.TakeDue()) {
    if (runner_) runner_(command);
  }
}

void PageHub::Tell() {
  for (const ClassRef& ref : changed_) {
    for (PageSession* page : pages_) page->Mark(ref);
  }
  changed_.clear();
}

void PageHub::SendAll() {
  // A page that fails while sending leaves the set.
  for (auto it = pages_.begin(); it != pages_.end();) {
    PageSession* page = *it++;
    page->Send();
  }
}

void PageHub::Command(const std::string& text, PageSession* from) {
  // What the engine posted before the command goes first.
  Drain();
  record_.Tick(NowMs(), &changed_);
  Tell();
  if (from != nullptr && pictures_->Command(from, text)) {
    from->Send();
    return;
  }
  if (from != nullptr && CommandReader(text).name() == kEcho) {
    from->Echo(text.size() > sizeof(kEcho) ? text.substr(sizeof(kEcho)) : std::string());
    SendAll();
    return;
  }
  record_.ApplyCommand(text, NowMs(), &changed_);
  orders_.ApplyCommand(text);
  Tell();
  if (runner_) runner_(text);
  Drain();
  SendAll();
}

void PageHub::AddPage(const std::shared_ptr<PageSession>& page) {
  if (closed_) {
    page->Close(closing_code_, closing_reason_);
    return;
  }
  Drain();
  pages_.insert(page.get());
  page->Begin(record_.Everything());
  page->Send();
}

size_t PageHub::MostWaiting() const {
  size_t most = 0;
  for (const PageSession* page : pages_) most = std::max(most, page->Waiting());
  return most;
}

void PageHub::RemovePage(PageSession* page) {
  pages_.erase(page);
  pictures_->PageGone(page);
}

void PageHub::CloseAll(boost::beast::websocket::close_code code, const char* reason) {
  closed_ = true;
  closing_code_ = code;
  closing_reason_ = reason;
  pace_.cancel();
  pictures_->Close();
  std::vector<PageSession*> pages(pages_.begin(), pages_.end());
  for (PageSession* page : pages) page->Close(code, reason);
}

}  // namespace web
}  // namespace host
