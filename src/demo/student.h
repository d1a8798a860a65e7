#ifndef DEMO_STUDENT_H
#define DEMO_STUDENT_H

// One simulated student: the agent's side of the protocol with each console connected to
// it, and what the student does by itself (raise a hand, browse, chat). It owns no socket:
// its host (the classroom) carries its bytes, its timers and its reports.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "demo/classroom.h"
#include "demo/roster.h"
#include "demo/wire.h"

namespace demo {

// The timers of a student (owner: the student) and of a connection (owner: the link).
enum StudentTimer : int { kTimerHand, kTimerBrowse };
enum LinkTimer : int {
  kTimerHandshake,
  kTimerThumbnail,
  kTimerChatJoin,
  kTimerChatLine,
  kTimerChatAnswer,
  kTimerSurvey,
  kTimerRegister,
  kTimerFlood,      // a hostile student's pictures and help requests, as the console reads them
  kTimerHelpBurst,  // a hostile student's next burst of help requests
  kTimerChatFlood,  // a hostile student's chat lines
  kLinkTimerKinds
};

class StudentHost {
 public:
  virtual ~StudentHost() = default;
  // Queues bytes (whole frames) for the link; the link may be dropped for it later.
  virtual void Send(uint64_t link, const Bytes& frames) = 0;
  // The bytes still waiting to go to the link.
  virtual size_t Waiting(uint64_t link) = 0;
  // Drops the link once the student's call has returned.
  virtual void Drop(uint64_t link) = 0;
  // (Re)arms the owner's timer of that kind, or disarms it.
  virtual void Schedule(uint64_t owner, int kind, int64_t delayMs) = 0;
  virtual void Cancel(uint64_t owner, int kind) = 0;
  virtual void Report(const Received& received) = 0;
  // A number from 0 to below - 1 (0 when below is 0).
  virtual uint32_t Random(uint32_t below) = 0;
  // Milliseconds of a clock that only goes forward.
  virtual int64_t SteadyMillis() = 0;
  // The wall clock: milliseconds since 1970.
  virtual int64_t WallMillis() = 0;
};

class Student {
 public:
  Student(int index, uint64_t owner, const Options& options, StudentHost& host);

  // Arms the student's own timers.
  void Begin();
  // A console connected (link ids are the host's, unique over the classroom's life).
  void OnConnected(uint64_t link);
  void OnBytes(uint64_t link, const char* data, size_t size);
  // The link is gone (the console left, or it was dropped); `quietly` at the end of the class.
  void OnClosed(uint64_t link, bool quietly);
  void OnStudentTimer(int kind);
  void OnLinkTimer(uint64_t link, int kind);

  size_t links() const { return links_.size(); }
  const Pupil& pupil() const { return pupil_; }

 private:
  struct Link {
    bool announced = false;
    bool connected = false;  // the handshake is done
    Bytes in;
    Reassembly fragments;
    uint32_t nextFragmentId = 1;
    bool thumbnails = false;
    unsigned width = 0, height = 0, interval = 0;
    int64_t intervalMs = 0;
    bool invited = false, inChat = false;
    uint32_t chatId = 1;
    std::string teacher;  // who invited, as sent
    int surveyAnswer = 0;  // the answer waiting to be sent, from 1
    bool registerPending = false;
    uint32_t registerAsked = 0;
    Bytes approved;
    uint32_t approvedSize = 0;
    int helpLeft = 0;      // help requests of the burst still to send
    int64_t chatOwed = 0;  // a hostile chat's lines owed, in thousandths
  };

  void Handle(uint64_t id, Link& link, const Bytes& packet, int depth);
  void HandleLogin(uint64_t id, Link& link);
  void HandleChat(uint64_t id, Link& link, const Bytes& packet);
  void HandleSurvey(uint64_t id, Link& link, const Bytes& packet);
  void HandleThumbnailRequest(uint64_t id, Link& link, const Bytes& packet);
  void HandlePlugin(const Bytes& packet);
  void HandleApprovedList(Link& link, const Bytes& packet);
  void SendThumbnail(uint64_t id, Link& link);
  void SendPicture(uint64_t id, Link& link, int64_t width, int64_t height);
  // The thumbnail packet of the screen as it is now, at most width x height (shrunk to
  // kMostPixels); empty for no size.
  Bytes DrawPicture(const Link& link, int64_t width, int64_t height) const;
  // A hostile student's floods to one console, as far as it reads them now.
  void Flood(uint64_t id, Link& link);
  void FloodChat(uint64_t id, Link& link);
  // A text as this student sends it: made hostile when it is.
  std::string Said(const std::string& text, size_t most = 4096) const;
  void OpenPage(const std::string& url, const std::string& title);
  void RaiseHand();
  void LowerHand();

  void Send(uint64_t id, Link& link, const Bytes& packet);
  // To every console that has finished its handshake.
  void SendToAll(const Bytes& packet);
  void Report(const std::string& what, const std::string& text = "");
  int64_t Between(int minMs, int maxMs);

  const int index_;
  const uint64_t owner_;
  const Options& options_;
  StudentHost& host_;
  const bool hostile_;
  const Pupil pupil_;
  const bool raisesHands_;
  const unsigned platform_;
  std::map<uint64_t, std::unique_ptr<Link>> links_;

  bool locked_ = false;
  std::string message_;  // UTF-8
  int64_t messageUntil_ = 0;
  std::string page_;
  int64_t pageUntil_ = 0;
  bool handRaised_ = false;
  std::string handMessage_;
  // A flooding student's picture, drawn anew at most every kFloodRedrawMs and sent as it is
  // between: drawing a large screen would otherwise bound the flood.
  Bytes floodPicture_;
  int64_t floodDrawnAt_ = 0;
};

}  // namespace demo

#endif  // DEMO_STUDENT_H
