#ifndef DEMO_CLASSROOM_H
#define DEMO_CLASSROOM_H

// A demo class: simulated students on this machine, each a real TCP peer on 127.0.0.1
// that speaks the student agent's protocol with whatever console connects to it. Written
// from the protocol alone; it shares nothing with the engine.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace demo {

// What a student received from the console, in words, for tests and tools. `what` is one
// of "connect", "disconnect", "lock", "unlock", "message", "thumbnail", "url", "webfilter",
// "approved-list", "chat-invite", "chat", "chat-join", "chat-leave", "chat-close",
// "chat-request", "survey", "survey-close", "survey-results", "register",
// "register-cancel", "json", "action"; `text` is UTF-8.
struct Received {
  int student;
  std::string what;
  std::string text;
};

// What the hostile students of a class do, for tests of the whole console: the first
// `students` of the class; the others behave. Each is off at 0 (or false).
struct Hostility {
  int students = 0;
  // Pictures of this size, as fast as each console reads them, from its login on, whatever
  // it asked (or whether it asked at all).
  int pictureWidth = 0, pictureHeight = 0;
  // Every helpEveryMs from the login on, helpBurst help requests of helpBytes bytes each
  // to each console, as fast as it reads them.
  int helpBurst = 0, helpBytes = 0, helpEveryMs = 0;
  // While in a chat, this many chat lines a second.
  int chatLinesPerSecond = 0;
  // Reversing and invisible characters and control characters in every text it sends
  // (HostileText): its names, help requests, chat lines, the pages it browses and their
  // titles, registration answers, and a message of its agent at each login.
  bool texts = false;
};

// How the students behave. The defaults are those of a class; tests shorten the waits.
// Each pair of numbers is a range in milliseconds from which a wait is drawn at random.
struct Options {
  uint32_t seed = 0;  // of the students' random choices; 0 takes one from the time
  int chatJoinMinMs = 1000, chatJoinMaxMs = 4000;
  int chatLineMinMs = 20000, chatLineMaxMs = 60000;
  int chatAnswerPercent = 40;  // how often a teacher's line is answered
  int chatAnswerMinMs = 3000, chatAnswerMaxMs = 10000;
  int surveyAnswerMinMs = 2000, surveyAnswerMaxMs = 8000;
  int registerAnswerMinMs = 2000, registerAnswerMaxMs = 6000;
  int handRaisersPercent = 20;  // the share of students who raise a hand now and then
  int handRaiseMinMs = 60000, handRaiseMaxMs = 300000;
  int handHoldMinMs = 20000, handHoldMaxMs = 60000;
  int browseMinMs = 60000, browseMaxMs = 240000;
  int messageShowMs = 10000;  // when the message names no time-out of its own
  int pageShowMs = 30000;
  int handshakeLimitMs = 30000;  // a console that has not logged in by then is dropped
  size_t outputLimit = 4u << 20;  // bytes waiting for one console; beyond, it is dropped
  size_t thumbnailBacklog = 1u << 20;  // a thumbnail is skipped while this much waits
  int consolesPerStudent = 4;  // connections at once; a further one is closed at once
  Hostility hostile;
};

class Classroom {
 public:
  static constexpr int kMostStudents = 1000;

  // Starts `count` (1..1000) simulated students, each listening on a port of its own on
  // 127.0.0.1 (chosen by the system), served by one thread of the classroom's own. Null
  // and *error in words on failure. A class larger than the process's open-file limit
  // allows raises that limit (up to its hard limit).
  static std::unique_ptr<Classroom> Start(int count, std::string* error, uint32_t seed = 0);
  static std::unique_ptr<Classroom> Start(int count, const Options& options, std::string* error);

  ~Classroom();  // Stop()
  Classroom(const Classroom&) = delete;
  Classroom& operator=(const Classroom&) = delete;

  // Student i listens on 127.0.0.1:Ports()[i].
  const std::vector<uint16_t>& Ports() const;
  // "PC-01", ...; the user names come from a list of first names. Empty out of range.
  std::string MachineName(int student) const;
  std::string UserName(int student) const;

  // Called on the classroom's thread for everything a student receives (may be unset).
  // Set it before connecting; the observer must not call Stop.
  void SetObserver(std::function<void(const Received&)> observer);

  // Closes every connection (the console sees them go) and joins the thread; idempotent.
  void Stop();

 private:
  class Impl;
  explicit Classroom(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace demo

#endif  // DEMO_CLASSROOM_H
