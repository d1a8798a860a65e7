/*
 * Merges what several pages want of a session's pictures into one order for that session, and
 * paces how often each page is handed a picture. A larger want is ordered at once, while a smaller
 * one, or none, waits for a grace time in dues_. Pictures that come too early for a page wait in
 * turns_. NextDue gives the earlier time of the two, and the caller then runs Tick for orders and
 * Turns for held pictures. In a session, pages, sizes and paces are parallel: one index means one
 * page in all three.
 */
#include "host/web/picture_wants.h"

#include <algorithm>

#include "plugin/controller/MsgParameters.h"

namespace host {
namespace web {

namespace {

// An interval as the student's agent reads it: below 100 it counts seconds.
uint32_t IntervalMs(uint16_t interval) { return interval < 100 ? interval * 1000u : interval; }

// What every page together wants: the largest width and height, the shortest interval.
PictureSize Largest(const std::vector<PictureSize>& sizes) {
  // `sizes` must not be empty. The result may match no single page: 320x240 at 5 and 640x200 at
  // 500 give 640x240 at 500.
  PictureSize all = sizes.front();
  for (const PictureSize& size : sizes) {
    all.width = std::max(all.width, size.width);
    all.height = std::max(all.height, size.height);
    // Compared in milliseconds but kept as the page wrote it: 500 beats 5, which stands for 5000
    // ms.
    if (IntervalMs(size.interval) < IntervalMs(all.interval)) all.interval = size.interval;
  }
  return all;
}

// `a` asks for no less than `b` in every way.
bool Covers(const PictureSize& a, const PictureSize& b) {
  // A shorter interval asks for more, so 500 covers 1 (1000 ms) but not the other way round.
  return a.width >= b.width && a.height >= b.height && IntervalMs(a.interval) <= IntervalMs(b.interval);
}

PictureSize Union(const PictureSize& a, const PictureSize& b) { return Largest({a, b}); }

// The first point of the turn grid at or after `time`.
PictureWants::Time OnGrid(PictureWants::Time time) {
  // Rounding up lets turns that fall close together share one wake. With a grid of 50 ms, 120
  // would become 150 and 150 would stay.
  const auto grid = std::chrono::duration_cast<PictureWants::Time::duration>(PictureWants::kTurnGrid);
  const auto since = time.time_since_epoch();
  auto rest = since % grid;
  // The remainder has the sign of the time, so before the epoch it is brought into range: on that
  // same grid -20 becomes 30, and the time moves up to 0.
  if (rest < PictureWants::Time::duration::zero()) rest += grid;
  return rest == PictureWants::Time::duration::zero() ? time : time + (grid - rest);
}

// Lets PagesOf return a reference when the session is unknown.
const std::vector<PictureWants::Page> kNoPages;

}  // namespace

// Both are bound to references in arithmetic and casts, which before C++17 needs a definition
// outside the class.
constexpr std::chrono::milliseconds PictureWants::kGrace;
constexpr std::chrono::milliseconds PictureWants::kTurnGrid;

// Session 7 at 320x240 and 500 gives "setThumbnail:7:320:240:500", or "setThumbnailOff:7" for off.
std::string PictureWants::Order::Command() const {
  if (off) return "setThumbnailOff:" + std::to_string(session);
  return "setThumbnail:" + std::to_string(session) + ":" + std::to_string(size.width) + ":" +
         std::to_string(size.height) + ":" + std::to_string(size.interval);
}

bool PictureWants::Read(const std::string& command, uint32_t* session, bool* off, PictureSize* size) {
  // A copy, since each extract call below works on `fields` and the next call reads the field
  // after it. The calls must therefore keep the order of the fields.
  std::string fields = command;
  const std::string name = MsgParameters::extractParameter(fields);
  const bool on = name == "setThumbnail";
  if (!on && name != "setThumbnailOff") return false;
  // The engine takes each number as an int, and the sizes on as 16 bits.
  *session = static_cast<uint32_t>(MsgParameters::extractParameterAsInt(fields));
  *size = PictureSize();
  if (on) {
    size->width = static_cast<uint16_t>(MsgParameters::extractParameterAsInt(fields));
    size->height = static_cast<uint16_t>(MsgParameters::extractParameterAsInt(fields));
    size->interval = static_cast<uint16_t>(MsgParameters::extractParameterAsInt(fields));
  }
  // An interval of 0 is what the engine sends to stop a student's pictures.
  *off = !on || size->interval == 0;
  return true;
}

// Returns true only when the page did not want this session before. A repeated ask replaces its
// size and keeps its pace, so asking again does not bring a picture sooner than the interval
// allows.
bool PictureWants::Ask(Page page, uint32_t session, PictureSize size, Time now, std::vector<Order>* orders) {
  Session& state = sessions_[session];
  bool added = false;
  auto found = std::find(state.pages.begin(), state.pages.end(), page);
  if (found == state.pages.end()) {
    state.pages.push_back(page);
    state.sizes.push_back(size);
    // A fresh pace has handed nothing, so the first picture that arrives goes to the page at once.
    state.paces.push_back(Pace());
    pages_[page].insert(session);
    added = true;
  } else {
    const size_t index = static_cast<size_t>(found - state.pages.begin());
    state.sizes[index] = size;
    // A held picture waits for the page's new interval instead.
    if (state.paces[index].held) Hold(state, session, index);
  }
  Settle(session, state, now, orders);
  return added;
}

void PictureWants::Off(Page page, uint32_t session, Time now, std::vector<Order>* orders) {
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  Remove(found->second, session, page);
  Settle(session, found->second, now, orders);
  // The session usually stays here: while an order stands, its entry is needed until the grace
  // runs out and Tick sends the off.
  ForgetIfIdle(session);
}

void PictureWants::PageGone(Page page, Time now, std::vector<Order>* orders) {
  auto found = pages_.find(page);
  if (found == pages_.end()) return;
  // Copied because Off takes sessions out of this very set, and drops the page's entry with the
  // last one.
  const std::vector<uint32_t> wanted(found->second.begin(), found->second.end());
  for (uint32_t session : wanted) Off(page, session, now, orders);
  pages_.erase(page);
}

// Repeats the order that stands, without changing any state. It sends `sent` and not the present
// wants, so a shrink still in its grace is left to Tick.
void PictureWants::Connected(uint32_t session, std::vector<Order>* orders) {
  auto found = sessions_.find(session);
  if (found == sessions_.end() || !found->second.asked) return;
  orders->push_back(Order{session, false, found->second.sent});
}

// Drops the session without an off order. Its turns and its due must go first: their iterators
// live in the session, and Tick looks sessions up with at(), which throws for one that is gone.
void PictureWants::Ended(uint32_t session) {
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  for (Pace& pace : found->second.paces) Release(pace);
  for (Page page : found->second.pages) {
    auto wanted = pages_.find(page);
    if (wanted == pages_.end()) continue;
    wanted->second.erase(session);
    if (wanted->second.empty()) pages_.erase(wanted);
  }
  StopWaiting(found->second);
  sessions_.erase(found);
}

void PictureWants::Tick(Time now, std::vector<Order>* orders) {
  while (!dues_.empty() && dues_.begin()->first <= now) {
    const uint32_t session = dues_.begin()->second;
    Session& state = sessions_.at(session);
    // Removes the entry at the front, as a session has at most one due, and so moves the loop on.
    StopWaiting(state);
    if (state.pages.empty()) {
      if (state.asked) orders->push_back(Order{session, true, PictureSize()});
      state.asked = false;
    } else {
      // Worked out afresh, since pages may have come or gone during the grace. If 640x480 was sent
      // and only a page wanting 320x240 is left, the smaller order goes out here.
      const PictureSize wanted = Largest(state.sizes);
      if (!state.asked || wanted != state.sent) orders->push_back(Order{session, false, wanted});
      state.asked = true;
      state.sent = wanted;
    }
    ForgetIfIdle(session);
  }
}

// Sorts the session's pages into those that get the picture now and those that must wait. With an
// interval of 500 and the last picture at 1000, one arriving at 1500 is ready, while one at 1200
// is held for 1500, rounded up to the grid.
void PictureWants::Arrived(uint32_t session, Time now, std::vector<Page>* ready) {
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  Session& state = found->second;
  for (size_t i = 0; i < state.pages.size(); ++i) {
    Pace& pace = state.paces[i];
    if (pace.held) continue;  // the newest goes at its turn
    if (!pace.handed || now >= pace.last + std::chrono::milliseconds(IntervalMs(state.sizes[i].interval))) {
      pace.handed = true;
      pace.last = now;
      ready->push_back(state.pages[i]);
    } else {
      Hold(state, session, i);
    }
  }
}

// Records a picture given to the page by another way than Arrived or Turns. A held turn is
// dropped, and the interval counts from `now`.
void PictureWants::Handed(Page page, uint32_t session, Time now) {
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  Session& state = found->second;
  auto at = std::find(state.pages.begin(), state.pages.end(), page);
  if (at == state.pages.end()) return;
  Pace& pace = state.paces[static_cast<size_t>(at - state.pages.begin())];
  Release(pace);
  pace.handed = true;
  pace.last = now;
}

void PictureWants::Turns(Time now, std::vector<Turn>* turns) {
  while (!turns_.empty() && turns_.begin()->first <= now) {
    // Copied, because Release erases the entry it comes from.
    const Turn turn = turns_.begin()->second;
    auto found = sessions_.find(turn.session);
    auto at = found == sessions_.end() ? std::vector<Page>::iterator()
                                       : std::find(found->second.pages.begin(), found->second.pages.end(), turn.page);
    if (found == sessions_.end() || at == found->second.pages.end()) {
      turns_.erase(turns_.begin());  // never left behind by what removes a page; kept from looping all the same
      continue;
    }
    Pace& pace = found->second.paces[static_cast<size_t>(at - found->second.pages.begin())];
    Release(pace);
    pace.handed = true;
    pace.last = now;
    turns->push_back(turn);
  }
}

// Leaves `when` untouched if it returns false.
bool PictureWants::NextDue(Time* when) const {
  if (dues_.empty() && turns_.empty()) return false;
  if (dues_.empty()) {
    *when = turns_.begin()->first;
  } else if (turns_.empty()) {
    *when = dues_.begin()->first;
  } else {
    *when = std::min(dues_.begin()->first, turns_.begin()->first);
  }
  return true;
}

bool PictureWants::Wants(Page page, uint32_t session) const {
  const std::vector<Page>& pages = PagesOf(session);
  return std::find(pages.begin(), pages.end(), page) != pages.end();
}

std::vector<uint32_t> PictureWants::SessionsOf(Page page) const {
  auto found = pages_.find(page);
  if (found == pages_.end()) return {};
  return std::vector<uint32_t>(found->second.begin(), found->second.end());
}

bool PictureWants::WantsAny(Page page) const {
  auto found = pages_.find(page);
  return found != pages_.end() && !found->second.empty();
}

// The reference is into the session's state, so it must not be kept across a call that adds or
// removes pages.
const std::vector<PictureWants::Page>& PictureWants::PagesOf(uint32_t session) const {
  auto found = sessions_.find(session);
  return found == sessions_.end() ? kNoPages : found->second.pages;
}

// Gives what was last ordered, which can be more than the pages want while a shrink waits.
bool PictureWants::Asked(uint32_t session, PictureSize* size) const {
  auto found = sessions_.find(session);
  if (found == sessions_.end() || !found->second.asked) return false;
  *size = found->second.sent;
  return true;
}

void PictureWants::Remove(Session& state, uint32_t session, Page page) {
  auto found = std::find(state.pages.begin(), state.pages.end(), page);
  if (found == state.pages.end()) return;
  const auto index = found - state.pages.begin();
  // Must come before the pace is erased, or its turn would stay in turns_ with nothing to cancel
  // it. Other held turns are unharmed by the shifting indexes, since a turn names its page.
  Release(state.paces[static_cast<size_t>(index)]);
  state.paces.erase(state.paces.begin() + index);
  state.sizes.erase(state.sizes.begin() + index);
  state.pages.erase(found);
  auto wanted = pages_.find(page);
  if (wanted != pages_.end()) {
    wanted->second.erase(session);
    if (wanted->second.empty()) pages_.erase(wanted);
  }
}

void PictureWants::Hold(Session& state, uint32_t session, size_t index) {
  Pace& pace = state.paces[index];
  // Keeps each page to one turn per session. The new turn counts from the last picture handed, so
  // with a shorter interval it may already be past, and the next Turns takes it.
  Release(pace);
  const Time turn = OnGrid(pace.last + std::chrono::milliseconds(IntervalMs(state.sizes[index].interval)));
  pace.held = true;
  pace.turn = turns_.emplace(turn, Turn{session, state.pages[index]});
}

void PictureWants::Release(Pace& pace) {
  if (!pace.held) return;
  turns_.erase(pace.turn);
  pace.held = false;
}

// Compares the wants with the order that stands. Say 640x480 at 500 was sent and 320x600 at 1000
// is wanted: the height grows, so 640x600 at 500 goes out now, and after the grace Tick orders
// 320x600 at 1000.
void PictureWants::Settle(uint32_t session, Session& state, Time now, std::vector<Order>* orders) {
  if (state.pages.empty()) {
    // Nobody wants them: off once the grace is over, unless someone asks again.
    if (state.asked && !state.waiting) {
      state.waiting = true;
      state.due = dues_.emplace(now + kGrace, session);
    }
    return;
  }
  const PictureSize wanted = Largest(state.sizes);
  if (state.asked && wanted == state.sent) {
    // The wants are back to what was sent, so a pending shrink or off is cancelled.
    StopWaiting(state);
    return;
  }
  if (!state.asked || !Covers(state.sent, wanted)) {
    // What grows goes out now; what shrinks still waits for its grace.
    const PictureSize now_asked = state.asked ? Union(state.sent, wanted) : wanted;
    orders->push_back(Order{session, false, now_asked});
    state.asked = true;
    state.sent = now_asked;
  }
  if (wanted == state.sent) {
    StopWaiting(state);
  } else if (!state.waiting) {
    // Only the first shrink sets the due; later ones do not push it back.
    state.waiting = true;
    state.due = dues_.emplace(now + kGrace, session);
  }
}

void PictureWants::StopWaiting(Session& state) {
  if (!state.waiting) return;
  // `due` is a valid iterator only while `waiting` is true, so the two change together.
  dues_.erase(state.due);
  state.waiting = false;
}

void PictureWants::ForgetIfIdle(uint32_t session) {
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  const Session& state = found->second;
  // All three must hold: a standing order still needs its off, and a due in dues_ still needs its
  // session.
  if (state.pages.empty() && !state.asked && !state.waiting) sessions_.erase(found);
}

}  // namespace web
}  // namespace host
