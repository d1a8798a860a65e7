#ifndef HOST_WEB_PAGE_HUB_H
#define HOST_WEB_PAGE_HUB_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "host/web/class_record.h"
#include "host/web/page_pictures.h"
#include "host/web/standing_orders.h"
#include "pp/browser.h"

namespace host {
namespace web {

class PageSession;

// The pages together: the class is kept here (ClassRecord) from every event of the engine
// and every command, each page is told of what changes in it, the students' pictures go to
// the pages that want them, and a page's commands run here.
// Engine threads only hand events over (Post, Withdraw), never waiting; the rest runs
// on the server's thread.
class PageHub : public std::enable_shared_from_this<PageHub> {
 public:
  typedef std::function<void(const std::string&)> CommandRunner;

  explicit PageHub(boost::asio::io_context& io);
  PageHub(const PageHub&) = delete;
  PageHub& operator=(const PageHub&) = delete;

  // Any thread; dropped once the inbox is closed.
  void Post(SharedText text, const pp::MessageKey& key);
  void PostPicture(const pp::Picture& picture, const pp::MessageKey& key);
  void Withdraw(uint32_t id);
  // Any thread: true while more of what `session` posted waits to be taken in than its
  // share, so that the engine reads that student no faster than the server takes it in.
  bool SessionTooFast(uint32_t session) const;
  // Any thread: takes nothing more from the engine.
  void CloseInbox();

  void SetCommandRunner(CommandRunner runner) { runner_ = std::move(runner); }
  // A command from a page `from` (none: as if a page had sent it): the class takes it,
  // then the runner. A page's picture wishes are its own (PagePictures).
  void Command(const std::string& text, PageSession* from = nullptr);

  // A page that has opened: it gets the class, then every event.
  void AddPage(const std::shared_ptr<PageSession>& page);
  // A page that takes nothing more (closing, closed or gone).
  void RemovePage(PageSession* page);
  // Closes every page with `code`, and every page that opens from now on.
  void CloseAll(boost::beast::websocket::close_code code, const char* reason);

  std::vector<uint32_t> Sessions() const { return record_.Sessions(); }
  size_t Pages() const { return pages_.size(); }
  size_t MostWaiting() const;
  // The class as kept, for the pages to be told of it.
  ClassRecord& record() { return record_; }

 private:
  struct Item {
    SharedText text;
    pp::MessageKey key;
    uint32_t withdraw = 0;
  };

  void HandOver(Item item);
  // Takes in what the engine handed over, then sends.
  void Drain();
  // The next Drain while the engine keeps posting.
  void Pace();
  // Every page is told of what changed.
  void Tell();
  void SendAll();
  // Runs the standing orders that are due.
  void RunOrders();

  boost::asio::io_context& io_;
  CommandRunner runner_;
  ClassRecord record_;
  std::shared_ptr<PagePictures> pictures_;
  StandingOrders orders_;
  std::set<PageSession*> pages_;
  // Closed: a page whose handshake ends afterwards is closed at once.
  bool closed_ = false;
  boost::beast::websocket::close_code closing_code_ = boost::beast::websocket::close_code::going_away;
  const char* closing_reason_ = "";

  // While the engine keeps posting, what it hands over is taken in every kPaceMs
  // rather than as each event comes: the server's thread wakes, and each page is
  // written, once for many events.
  static constexpr int kPaceMs = 5;
  boost::asio::steady_timer pace_;

  // What one session may have waiting in the inbox.
  static constexpr size_t kSessionInboxBytes = 1u << 20;

  mutable std::mutex inbox_lock_;
  std::vector<Item> inbox_;     // under inbox_lock_
  std::unordered_map<uint32_t, size_t> inbox_bytes_;  // under inbox_lock_: by session
  bool inbox_closed_ = false;   // under inbox_lock_
  bool paced_ = false;          // under inbox_lock_: the pace's timer takes in what comes
  std::vector<Item> draining_;
  ClassChanges changed_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_PAGE_HUB_H
