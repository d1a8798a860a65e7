#ifndef HOST_WEB_PAGE_PICTURES_H
#define HOST_WEB_PAGE_PICTURES_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/web/class_record.h"
#include "host/web/picture_message.h"
#include "host/web/picture_wants.h"
#include "pp/browser.h"

namespace host {
namespace web {

class PageSession;

// The students' pictures on the web road: each page gets those it asked for, as binary
// messages, and nothing else; each student is asked for what the pages want together
// (PictureWants). The engine hands each picture over as its bytes, made into its binary
// message where the engine posts it (Prepare), on the engine's thread. A picture that
// comes as an event text instead is made into its message there only when some page wants
// it; else it is kept as it is, in case a page asks for that student later, and made into
// the message only then. Either way the newest is kept. Each page gets at most one picture
// of a student per interval it asked for: the first at once, then the newest at its turn
// (PictureWants keeps the pace; one timer wakes for the turns and the graces). Server's
// thread, but for Prepare.
class PagePictures : public std::enable_shared_from_this<PagePictures> {
 public:
  // Hands a command text to the engine.
  typedef std::function<void(const std::string&)> Runner;

  PagePictures(boost::asio::io_context& io, Runner runner);
  PagePictures(const PagePictures&) = delete;
  PagePictures& operator=(const PagePictures&) = delete;

  // Any thread: an event of the engine as the engine posts it; a picture that some page
  // wants comes back as its binary message, anything else as it is.
  SharedText Prepare(SharedText text, const pp::MessageKey& key) const;
  // Any thread: a picture as the engine hands over its bytes, made into its binary message
  // whether or not a page wants it yet (a copy costs less than the event's Base64 would
  // have); null when it cannot be one.
  SharedText Prepare(const pp::Picture& picture) const { return messages_.Make(picture); }

  // An event of the engine on its way to the pages (as Prepare gave it). True when it is a picture: it has
  // gone to the pages that want it, and goes nowhere else.
  bool Event(const SharedText& text, const pp::MessageKey& key);
  // A command from `page`. True when it was setThumbnail or setThumbnailOff, which are
  // the page's own wishes: taken here, never run as they are nor shown to other pages.
  bool Command(PageSession* page, const std::string& text);
  // `id` was closed: nothing is kept of it.
  void Withdraw(uint32_t id);
  // The page takes nothing more.
  void PageGone(PageSession* page);
  // Stops the grace timer (the server is closing).
  void Close();

  const PictureWants& wants() const { return wants_; }

 private:
  // The newest picture of a session: the engine's text until a page wants it, then the
  // binary message.
  struct Newest {
    SharedText event;
    SharedText message;
  };

  void Forget(uint32_t session);
  // The newest picture of `session` as a message, made now if need be; null when none.
  SharedText NewestMessage(uint32_t session);
  // Hands each page whose turn came the newest picture, and sends them.
  void Hand(const std::vector<PictureWants::Turn>& turns);
  // Keeps the mark Prepare reads in line with whether some page wants `session`'s pictures.
  void Mark(uint32_t session);
  bool Marked(uint32_t session) const;
  void Carry(const std::vector<PictureWants::Order>& orders);
  void Arm();

  Runner runner_;
  boost::asio::steady_timer timer_;
  bool armed_ = false;
  PictureWants::Time armed_for_;
  bool closed_ = false;
  PictureWants wants_;
  PictureMessages messages_;
  std::unordered_set<uint32_t> alive_;
  std::unordered_map<uint32_t, Newest> newest_;
  std::vector<PictureWants::Order> orders_;
  std::vector<PageSession*> ready_;
  std::vector<PictureWants::Turn> turns_;
  std::vector<PageSession*> touched_;
  // One bit per session counter (an id's lower 16 bits): some page wants its pictures.
  static constexpr size_t kMarkWords = 65536 / 64;
  std::unique_ptr<std::atomic<uint64_t>[]> marks_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_PAGE_PICTURES_H
