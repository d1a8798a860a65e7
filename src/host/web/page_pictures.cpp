#include "host/web/page_pictures.h"

#include <algorithm>
#include <utility>

#include "host/web/event_head.h"
#include "host/web/page_session.h"
#include "host/web/picture_message.h"
#include "plugin/page/NCCodes.h"

namespace host {
namespace web {

namespace {

pp::MessageKey PictureKey(uint32_t session) {
  pp::MessageKey key;
  key.about = session;
  key.replaceable = true;
  return key;
}

}  // namespace

PagePictures::PagePictures(boost::asio::io_context& io, Runner runner)
    : runner_(std::move(runner)), timer_(io), marks_(new std::atomic<uint64_t>[kMarkWords]) {
  for (size_t i = 0; i < kMarkWords; ++i) marks_[i].store(0, std::memory_order_relaxed);
}

SharedText PagePictures::Prepare(SharedText text, const pp::MessageKey& key) const {
  if (!key.replaceable || !text || !Marked(key.about) || IsPictureMessage(*text)) return text;
  SharedText message = messages_.Make(*text);
  return message ? message : text;
}

bool PagePictures::Event(const SharedText& text, const pp::MessageKey& key) {
  const std::string& event = *text;
  const bool made = key.replaceable && IsPictureMessage(event);
  uint32_t code = 0, session = 0;
  const bool head = !made && ReadEventHead(event, &code, &session);
  if (made || (key.replaceable && head && (code == 6 || code == 11))) {
    session = key.about;
    if (alive_.count(session) == 0) return true;
    const bool wanted = !wants_.PagesOf(session).empty();
    Newest& newest = newest_[session];
    if (made) {
      newest.event.reset();
      newest.message = text;
    } else if (!wanted) {
      newest.event = text;
      newest.message.reset();
      return true;
    } else {
      // Posted before a page began to want it: made here.
      newest.event.reset();
      newest.message = messages_.Make(event);
    }
    if (!newest.message || !wanted) return true;
    // Only the pages whose turn it is take it; the others take the newest at their turn.
    ready_.clear();
    wants_.Arrived(session, std::chrono::steady_clock::now(), &ready_);
    // A page that falls behind leaves the wants while they are walked: ready_ stays as it is.
    const SharedText message = newest.message;
    for (PageSession* page : ready_) page->Push(message, key);
    Arm();
    return true;
  }
  if (key.ends) Forget(key.about);
  if (!head || session == 0) return false;
  if (code == 1) {
    alive_.insert(session);
  } else if (code == 4) {
    orders_.clear();
    wants_.Connected(session, &orders_);
    Carry(orders_);
  } else if (EndsSession(static_cast<int>(code))) {
    Forget(session);
  }
  return false;
}

bool PagePictures::Command(PageSession* page, const std::string& text) {
  uint32_t session = 0;
  bool off = false;
  PictureSize size;
  if (!PictureWants::Read(text, &session, &off, &size)) return false;
  // The engine would ignore a session it does not know; so does this.
  if (alive_.count(session) == 0) return true;
  orders_.clear();
  const PictureWants::Time now = std::chrono::steady_clock::now();
  if (off) {
    wants_.Off(page, session, now, &orders_);
    Mark(session);
  } else if (wants_.Ask(page, session, size, now, &orders_)) {
    Mark(session);
    // A page that begins to want a student's pictures gets the newest at once.
    const SharedText newest = NewestMessage(session);
    if (newest) {
      wants_.Handed(page, session, now);
      page->Push(newest, PictureKey(session));
    }
  }
  Carry(orders_);
  return true;
}

void PagePictures::Withdraw(uint32_t id) { Forget(id); }

SharedText PagePictures::NewestMessage(uint32_t session) {
  auto found = newest_.find(session);
  if (found == newest_.end()) return nullptr;
  Newest& newest = found->second;
  if (!newest.message && newest.event) {
    newest.message = messages_.Make(*newest.event);
    newest.event.reset();
  }
  return newest.message;
}

void PagePictures::Hand(const std::vector<PictureWants::Turn>& turns) {
  touched_.clear();
  for (const PictureWants::Turn& turn : turns) {
    // A page that fell behind on an earlier one has left the wants.
    if (!wants_.Wants(turn.page, turn.session)) continue;
    const SharedText newest = NewestMessage(turn.session);
    if (!newest) continue;
    turn.page->Push(newest, PictureKey(turn.session));
    touched_.push_back(turn.page);
  }
  std::sort(touched_.begin(), touched_.end());
  touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
  // No event of the engine comes with these to make the hub send: they are sent here.
  for (PageSession* page : touched_) {
    if (wants_.WantsAny(page)) page->Send();
  }
}

void PagePictures::PageGone(PageSession* page) {
  const std::vector<uint32_t> wanted = wants_.SessionsOf(page);
  orders_.clear();
  wants_.PageGone(page, std::chrono::steady_clock::now(), &orders_);
  for (uint32_t session : wanted) Mark(session);
  Carry(orders_);
}

void PagePictures::Close() {
  closed_ = true;
  timer_.cancel();
}

void PagePictures::Mark(uint32_t session) {
  const uint64_t bit = uint64_t{1} << (session & 63);
  std::atomic<uint64_t>& word = marks_[(session & 0xFFFF) >> 6];
  if (wants_.PagesOf(session).empty()) {
    word.fetch_and(~bit, std::memory_order_relaxed);
  } else {
    word.fetch_or(bit, std::memory_order_relaxed);
  }
}

bool PagePictures::Marked(uint32_t session) const {
  return (marks_[(session & 0xFFFF) >> 6].load(std::memory_order_relaxed) >> (session & 63)) & 1;
}

void PagePictures::Forget(uint32_t session) {
  wants_.Ended(session);
  Mark(session);
  newest_.erase(session);
  alive_.erase(session);
}

void PagePictures::Carry(const std::vector<PictureWants::Order>& orders) {
  // The orders are copied out first: the engine may be handed more while they run.
  const std::vector<PictureWants::Order> carried(orders);
  for (const PictureWants::Order& order : carried) {
    if (runner_) runner_(order.Command());
  }
  Arm();
}

void PagePictures::Arm() {
  PictureWants::Time due;
  if (closed_ || !wants_.NextDue(&due)) return;
  if (armed_ && armed_for_ <= due) return;
  armed_ = true;
  armed_for_ = due;
  timer_.expires_at(due);
  std::weak_ptr<PagePictures> weak = shared_from_this();
  timer_.async_wait([weak](const boost::system::error_code& ec) {
    auto self = weak.lock();
    // A wait replaced by an earlier one ends here; the earlier one is armed.
    if (!self || ec || self->closed_) return;
    self->armed_ = false;
    const PictureWants::Time now = std::chrono::steady_clock::now();
    self->orders_.clear();
    self->wants_.Tick(now, &self->orders_);
    self->turns_.clear();
    self->wants_.Turns(now, &self->turns_);
    self->Hand(self->turns_);
    self->Carry(self->orders_);
  });
}

}  // namespace web
}  // namespace host
