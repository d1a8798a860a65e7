#ifndef HOST_WEB_PICTURE_WANTS_H
#define HOST_WEB_PICTURE_WANTS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace host {
namespace web {

class PageSession;

// A picture request as the engine sends it to a student: each number 16 bits.
struct PictureSize {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t interval = 0;
  bool operator==(const PictureSize& other) const {
    return width == other.width && height == other.height && interval == other.interval;
  }
  bool operator!=(const PictureSize& other) const { return !(*this == other); }
};

// What each page wants of each student's pictures, and so what the host asks each
// student: the largest width, the largest height and the shortest interval that any
// page wants, or nothing. A request that grows goes out at once; one that shrinks or
// ends waits kGrace first, so that a page that reloads makes no student flap. And each
// page's pace: at most one picture of a student per interval that page asked for, the
// first at once, then the newest once its turn comes. It only keeps account: the caller
// gives the time, carries out the orders and hands the pictures over. What it keeps is
// bounded by the open pages and the sessions they name.
class PictureWants {
 public:
  // An open page; only named here, never looked into.
  typedef PageSession* Page;
  typedef std::chrono::steady_clock::time_point Time;
  static constexpr std::chrono::milliseconds kGrace{3000};
  // Turns fall on this grid, so that a class's held pictures share the timer's wakes.
  static constexpr std::chrono::milliseconds kTurnGrid{5};

  // What to tell the engine about one student.
  struct Order {
    uint32_t session = 0;
    bool off = false;
    PictureSize size;
    // setThumbnail:ID:W:H:MS, or setThumbnailOff:ID.
    std::string Command() const;
  };

  // A page whose turn came for the newest picture of a session.
  struct Turn {
    uint32_t session = 0;
    Page page = nullptr;
  };

  // A page's picture command, read as the engine reads it: setThumbnail (an interval of
  // 0 stops the pictures, as setThumbnailOff) or setThumbnailOff. False for any other text.
  static bool Read(const std::string& command, uint32_t* session, bool* off, PictureSize* size);

  // `page` wants `session`'s pictures at `size`; true when it did not want them before.
  bool Ask(Page page, uint32_t session, PictureSize size, Time now, std::vector<Order>* orders);
  // `page` no longer wants them.
  void Off(Page page, uint32_t session, Time now, std::vector<Order>* orders);
  // The page closed: it wants nothing.
  void PageGone(Page page, Time now, std::vector<Order>* orders);
  // The session (re)connected: its student knows nothing of what was asked.
  void Connected(uint32_t session, std::vector<Order>* orders);
  // The session ended: nothing is kept of it, and nothing is asked.
  void Ended(uint32_t session);
  // A picture of `session` came at `now`: `ready` gets the pages whose turn it is, which
  // take it now. Each other page that wants it is held until its turn (Turns), and then
  // takes the newest. Costs nothing for a session no page wants.
  void Arrived(uint32_t session, Time now, std::vector<Page>* ready);
  // `page` took `session`'s newest picture at `now` (as it began to want them): its next
  // one waits for its turn.
  void Handed(Page page, uint32_t session, Time now);
  // The requests whose grace ran out by `now`.
  void Tick(Time now, std::vector<Order>* orders);
  // The held pages whose turn came by `now`; each takes the newest now.
  void Turns(Time now, std::vector<Turn>* turns);
  // When Tick or Turns next has something to do; false when nothing waits.
  bool NextDue(Time* when) const;

  bool Wants(Page page, uint32_t session) const;
  // The sessions whose pictures `page` wants.
  std::vector<uint32_t> SessionsOf(Page page) const;
  // Whether `page` wants any session's pictures (without listing them).
  bool WantsAny(Page page) const;
  // The pages that want `session`'s pictures, in the order they asked.
  const std::vector<Page>& PagesOf(uint32_t session) const;
  // What the student was last asked; false when nothing (or the off).
  bool Asked(uint32_t session, PictureSize* size) const;
  // Sessions and pages kept, for tests.
  size_t SessionsKept() const { return sessions_.size(); }
  size_t PagesKept() const { return pages_.size(); }

 private:
  typedef std::multimap<Time, Turn> TurnTimes;
  // A page's pace for one session.
  struct Pace {
    bool handed = false;  // it took a picture since it began to want them
    Time last;            // when
    bool held = false;    // a newer picture waits for its turn, at `turn`
    TurnTimes::iterator turn;
  };

  struct Session {
    std::vector<Page> pages;
    std::vector<PictureSize> sizes;  // each page's, in the same order
    std::vector<Pace> paces;         // the same
    bool asked = false;              // the student was asked `sent` (else it is off)
    PictureSize sent;
    bool waiting = false;            // a smaller request waits until its grace ends
    std::multimap<Time, uint32_t>::iterator due;
  };

  void Remove(Session& state, uint32_t session, Page page);
  // Holds the page at `index` until its turn, or moves its turn to its interval now.
  void Hold(Session& state, uint32_t session, size_t index);
  void Release(Pace& pace);
  // Brings what the student is asked in line with what the pages want.
  void Settle(uint32_t session, Session& state, Time now, std::vector<Order>* orders);
  void StopWaiting(Session& state);
  // Forgets a session that nobody wants and whose student is off.
  void ForgetIfIdle(uint32_t session);

  std::unordered_map<uint32_t, Session> sessions_;
  std::unordered_map<Page, std::unordered_set<uint32_t>> pages_;
  std::multimap<Time, uint32_t> dues_;  // one entry per waiting session
  TurnTimes turns_;                      // one entry per held page and session
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_PICTURE_WANTS_H
