/*
 * Plays one student's machine towards each console linked to it. Bytes from the host gather per
 * link until whole frames can be cut out, and each frame is dispatched by its opcode. Replies
 * leave at once or after a random delay, through a timer that comes back to OnLinkTimer; what the
 * reply needs waits in the Link meanwhile and is checked again when the timer fires. The lock,
 * message, page and raised hand belong to the student, so its links share them and the next
 * picture drawn shows them.
 */
#include "demo/student.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "demo/hostility.h"
#include "demo/packets.h"
#include "demo/picture.h"
#include "demo/run_length.h"
#include "demo/text.h"

namespace demo {
namespace {

// A picture larger than this is drawn smaller, keeping its shape: never larger than asked.
constexpr int64_t kMostPixels = 1280 * 1024;
constexpr int kShortestIntervalMs = 100;
constexpr int kNesting = 2;  // a rebuilt packet is not itself a fragment
constexpr uint32_t kWebNavigated = 2;
// A hostile student's floods: help requests sent in one turn at most, and how often its
// chat lines are counted out.
constexpr int kHelpPerTurn = 64;
constexpr int kMostHelpBytes = 65536;
constexpr int kPicturesPerTurn = 16;
constexpr int64_t kFloodRedrawMs = 100;
constexpr int kChatFloodMs = 10;

// A thumbnail interval as the console gives it: up to 99 it counts seconds, from 100 on
// milliseconds (no one asks for a picture every 100 seconds or more).
int64_t IntervalMs(unsigned interval) {
  // An interval of 5 gives 5000 ms and 250 stays 250 ms. An interval of 0 means "off" and is dealt
  // with by HandleThumbnailRequest before it gets here.
  const int64_t ms = interval < 100 ? int64_t{interval} * 1000 : int64_t{interval};
  return std::max<int64_t>(ms, kShortestIntervalMs);
}

std::string IntervalText(unsigned width, unsigned height, int64_t ms) {
  std::string text = std::to_string(width) + "x" + std::to_string(height) + " every ";
  if (ms % 1000 == 0) return text + std::to_string(ms / 1000) + " s";
  return text + std::to_string(ms) + " ms";
}

// The host part of a web address, for the title of a page the teacher sent.
std::string HostOf(const std::string& url) {
  size_t begin = url.find("//");
  begin = begin == std::string::npos ? 0 : begin + 2;
  const size_t end = url.find_first_of("/?#", begin);
  const std::string host = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  return host.empty() ? url : host;
}

std::string ClockText(int64_t wallMillis) {
  const time_t seconds = static_cast<time_t>(wallMillis / 1000);
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return "--:--:--";
  char text[16];
  if (std::strftime(text, sizeof(text), "%H:%M:%S", &local) == 0) return "--:--:--";
  return text;
}

bool RaisesHands(int index, int percent) {
  // Spread evenly through the class: the third student first, then one in each 100/percent.
  const int p = std::max(0, std::min(100, percent));
  // Chosen is each student at whom the running total of percent passes another whole hundred: 25
  // picks indexes 1, 5, 9 and so on, 100 picks everyone and 0 no one.
  return (index + 3) * p / 100 > (index + 2) * p / 100;
}

}  // namespace

// The first hostile.students indexes are the hostile ones. pupil_ is built from hostile_, so
// hostile_ must stay declared before it in the class. The platform tests go in order: index 31
// fits both and gets 1006, index 1 gets 20 and index 0 gets 22. Options and host are kept by
// reference and must outlive the student.
Student::Student(int index, uint64_t owner, const Options& options, StudentHost& host)
    : index_(index),
      owner_(owner),
      options_(options),
      host_(host),
      hostile_(index < options.hostile.students),
      pupil_(hostile_ && options.hostile.texts ? HostilePupil(PupilAt(index)) : PupilAt(index)),
      raisesHands_(RaisesHands(index, options.handRaisersPercent)),
      platform_(index % 7 == 3 ? 1006u : index % 5 == 1 ? 20u : 22u) {}

// kTimerHand and kTimerHandshake are both 0, so only the owner passed to Schedule tells a
// student's timers from a link's. The hand timer is re-armed only by its own firing, so a student
// not armed here never raises a hand.
void Student::Begin() {
  if (raisesHands_) host_.Schedule(owner_, kTimerHand, Between(options_.handRaiseMinMs, options_.handRaiseMaxMs));
  host_.Schedule(owner_, kTimerBrowse, Between(options_.browseMinMs, options_.browseMaxMs));
}

void Student::OnConnected(uint64_t link) {
  links_[link].reset(new Link);
  // If the login has not come when this fires, OnLinkTimer drops the link; HandleLogin cancels it.
  host_.Schedule(link, kTimerHandshake, options_.handshakeLimitMs);
}

void Student::OnClosed(uint64_t link, bool quietly) {
  auto it = links_.find(link);
  if (it == links_.end()) return;
  // Read before the erase, which destroys the Link.
  const bool connected = it->second->connected;
  links_.erase(it);
  for (int kind = 0; kind < kLinkTimerKinds; ++kind) host_.Cancel(link, kind);
  bool anyone = false;
  for (const auto& entry : links_) anyone = anyone || entry.second->connected;
  if (!anyone) locked_ = false;  // no console is left to unlock the machine
  // Only a link that reported "connect" reports "disconnect"; one dropped during the handshake
  // leaves without a report.
  if (connected && !quietly) Report("disconnect");
}

void Student::OnBytes(uint64_t id, const char* data, size_t size) {
  auto it = links_.find(id);
  if (it == links_.end()) return;
  Link& link = *it->second;
  link.in.append(data, size);
  size_t at = 0;
  if (!link.announced) {
    // The announcement may arrive in parts: nothing is judged until all of it is here.
    if (link.in.size() < kAnnouncementSize) return;
    unsigned length = 0, command = 0;
    GetU16(link.in, 0, &length);
    GetU16(link.in, 2, &command);
    // The length field does not count its own two bytes.
    if (length != kAnnouncementSize - 2 || command != 0x005A) {
      host_.Drop(id);  // not a console: whatever it is, it gets nothing
      return;
    }
    link.announced = true;
    at = kAnnouncementSize;
    Send(id, link, AcceptPacket(host_.Random(0x10000)));
  }
  // A frame is a two-byte length and that many bytes. `at` never passes the end of the buffer, so
  // the unsigned subtractions here cannot wrap.
  while (link.in.size() - at >= 2) {
    unsigned length = 0;
    GetU16(link.in, at, &length);
    if (length > kMaxFrame) {
      host_.Drop(id);  // a console never sends such a frame: the stream makes no sense
      return;
    }
    if (link.in.size() - at - 2 < length) break;
    const Bytes packet = link.in.substr(at + 2, length);
    at += 2 + length;
    // `link` stays valid through the loop because the host drops a link only after this call has
    // returned.
    Handle(id, link, packet, 0);
  }
  // Erased once for all the frames handled; the start of an incomplete frame stays for the next
  // call.
  link.in.erase(0, at);
}

// Dispatches one whole packet. `depth` is 0 for a packet from the stream and grows by one for each
// rebuilt from fragments. A packet that its reader refuses is ignored without a report.
void Student::Handle(uint64_t id, Link& link, const Bytes& packet, int depth) {
  const int opcode = Opcode(packet);
  if (opcode == kOpLogin) return HandleLogin(id, link);
  if (!link.connected) return;  // before the login only the login counts
  MessageRequest message;
  bool lock = false;
  std::string text, action;
  switch (opcode) {
    case kOpSystemInfo:
      Send(id, link, SystemInfoPacket(platform_, "12.10.0"));
      return;
    case kOpMonitorInfo:
      Send(id, link, MonitorInfoPacket(1920, 1080, Said("Display 1")));
      return;
    case kOpBattery:
      // The last value runs from 40 to 99 and is fixed by the index: 5 gives 65 % 60 = 5, hence
      // 45.
      Send(id, link, BatteryPacket(index_ % 3 == 0, index_ % 6 != 0, 40 + static_cast<unsigned>(index_ * 13 % 60)));
      return;
    case kOpWireless:
      Send(id, link, WirelessPacket(index_ % 3 == 0 ? Said("school-wifi") : "", 60 + static_cast<unsigned>(index_ % 40)));
      return;
    case kOpSetMode:
      if (!ReadSetMode(packet, &lock)) return;
      locked_ = lock;
      Report(lock ? "lock" : "unlock");
      return;
    case kOpMessage:
    case kOpMessageEx: {
      if (!ReadMessage(packet, &message)) return;
      const std::string utf8 = Cp936ToUtf8(message.text);
      // An empty text leaves the message now on screen, and its end time, as they were.
      if (utf8.empty()) return;
      message_ = utf8;
      // A timeout from 1 to 3600 counts seconds, so 10 shows the message for 10000 ms; 0 or
      // anything longer falls back to the configured time.
      const int64_t showMs = message.timeout > 0 && message.timeout <= 3600 ? int64_t{message.timeout} * 1000
                                                                            : int64_t{options_.messageShowMs};
      messageUntil_ = host_.SteadyMillis() + showMs;
      Report("message", utf8);
      return;
    }
    case kOpThumbnail:
      return HandleThumbnailRequest(id, link, packet);
    case kOpChat:
      return HandleChat(id, link, packet);
    case kOpChatRequest:
      Report("chat-request");
      return;
    case kOpSurvey:
      return HandleSurvey(id, link, packet);
    case kOpSurveyResults: {
      bool shown = false;
      if (!ReadSurveyResults(packet, &text, &shown)) return;
      Report("survey-results", shown ? Cp936ToUtf8(text) : std::string());
      return;
    }
    case kOpRegister: {
      RegistrationRequest request;
      if (!ReadRegistrationRequest(packet, &request)) return;
      // A second request before the answer replaces registerAsked and re-arms the timer, so one
      // answer goes out, for the latest request.
      link.registerPending = true;
      link.registerAsked = request.asked;
      host_.Schedule(id, kTimerRegister, Between(options_.registerAnswerMinMs, options_.registerAnswerMaxMs));
      std::string lesson;
      // Empty parts are skipped with their separator: a title and a room without a teacher give
      // "title / room".
      for (const std::string* part : {&request.title, &request.teacher, &request.room}) {
        if (part->empty()) continue;
        if (!lesson.empty()) lesson += " / ";
        lesson += CleanUtf8(*part);
      }
      Report("register", lesson);
      return;
    }
    case kOpRegisterCancel:
      link.registerPending = false;
      host_.Cancel(id, kTimerRegister);
      Report("register-cancel");
      return;
    case kOpPlugin:
      return HandlePlugin(packet);
    case kOpApprovedList:
      return HandleApprovedList(link, packet);
    case kOpJson:
      if (ReadJson(packet, &text)) Report("json", CleanUtf8(text));
      return;
    case kOpFragment: {
      Bytes whole;
      // A rebuilt packet goes through the same dispatch as one that came in a single frame. The
      // opcode test keeps a fragment inside a fragment from recursing.
      if (depth < kNesting && link.fragments.Take(packet, &whole) && Opcode(whole) != kOpFragment) {
        Handle(id, link, whole, depth + 1);
      }
      return;
    }
    default:
      if (!ReadAction(packet, &action)) return;  // a keep-alive, a flush, a select, or unknown
      // LowerHand tells every connected console, so the others also see that the hand is down.
      if (opcode == kOpHelpCleared) LowerHand();
      Report("action", action);
      return;
  }
}

void Student::HandleLogin(uint64_t id, Link& link) {
  // A repeated login is ignored; otherwise it would report "connect" twice and start a hostile
  // student's timers anew.
  if (link.connected) return;
  Send(id, link, NameResponsePacket(pupil_.machine));
  char mac[32];
  // The last two bytes are the index, 258 giving 02-00-00-00-01-02, so addresses differ for the
  // first 65536 students. The leading 02 marks a locally administered address.
  std::snprintf(mac, sizeof(mac), "02-00-00-00-%02X-%02X", (index_ >> 8) & 0xFF, index_ & 0xFF);
  Send(id, link, ConfigPacket(pupil_.user, mac));
  Send(id, link, AcceptPacket(host_.Random(0x10000)));
  link.connected = true;
  host_.Cancel(id, kTimerHandshake);
  Report("connect");
  // RaiseHand told only the consoles connected at that time; one that logs in later learns of the
  // hand here.
  if (handRaised_) Send(id, link, HelpRequestPacket(pupil_.user, handMessage_));
  if (!hostile_) return;
  const Hostility& hostile = options_.hostile;
  if (hostile.texts) {
    Send(id, link, AgentMessagePacket("{\"Message\":" + JsonQuote(HostileText("Hello from the agent")) + "}"));
  }
  // A delay of 0 starts the flood from the timer, after this call, not from within the login.
  if (hostile.pictureWidth > 0 && hostile.pictureHeight > 0) host_.Schedule(id, kTimerFlood, 0);
  if (hostile.helpBurst > 0 && hostile.helpEveryMs > 0) host_.Schedule(id, kTimerHelpBurst, hostile.helpEveryMs);
}

void Student::HandleThumbnailRequest(uint64_t id, Link& link, const Bytes& packet) {
  ThumbnailRequest request;
  if (!ReadThumbnailRequest(packet, &request)) return;
  if (request.interval == 0) {
    link.thumbnails = false;
    host_.Cancel(id, kTimerThumbnail);
    Report("thumbnail", "off");
    return;
  }
  // The request is stored first, since the timer draws from these fields. The first picture
  // follows after 20 to 220 ms, which spreads the answers of a class asked all at once; later ones
  // follow every intervalMs.
  link.thumbnails = true;
  link.width = request.width;
  link.height = request.height;
  // The interval is kept as asked beside its value in milliseconds, because the picture packet
  // carries the raw number.
  link.interval = request.interval;
  link.intervalMs = IntervalMs(request.interval);
  // A student that floods sends its own pictures whatever it is asked.
  if (!(hostile_ && options_.hostile.pictureWidth > 0)) host_.Schedule(id, kTimerThumbnail, 20 + Between(0, 200));
  Report("thumbnail", IntervalText(request.width, request.height, link.intervalMs));
}

void Student::HandleChat(uint64_t id, Link& link, const Bytes& packet) {
  ChatIn chat;
  if (!ReadChat(packet, &chat)) return;
  switch (chat.subtype) {
    case kChatInvite:
      // Every invitation is answered with a join, also one into the chat it is in.
      link.invited = true;
      // The latest invitation decides the chat id for all later lines and whose texts may be
      // answered.
      link.chatId = chat.chatId;
      link.teacher = chat.sender;
      host_.Schedule(id, kTimerChatJoin, Between(options_.chatJoinMinMs, options_.chatJoinMaxMs));
      Report("chat-invite", Cp936ToUtf8(chat.sender));
      return;
    case kChatText:
      Report("chat", Cp936ToUtf8(chat.text));
      // Only the inviter's texts are answered, compared as the raw bytes received, before any
      // conversion. Random(100) gives 0 to 99, so a percentage of 0 never answers and 100 always
      // does. A second text before the answer re-arms the timer, and both get one answer.
      if (link.inChat && chat.sender == link.teacher &&
          host_.Random(100) < static_cast<uint32_t>(std::max(0, options_.chatAnswerPercent))) {
        host_.Schedule(id, kTimerChatAnswer, Between(options_.chatAnswerMinMs, options_.chatAnswerMaxMs));
      }
      return;
    case kChatJoin:
      Report("chat-join", Cp936ToUtf8(chat.sender));
      return;
    case kChatLeave:
      Report("chat-leave", Cp936ToUtf8(chat.sender));
      return;
    case kChatClose:
      // Ejected, or the chat was closed: the window goes, and with it the chatter.
      link.invited = link.inChat = false;
      for (int kind : {kTimerChatJoin, kTimerChatLine, kTimerChatAnswer, kTimerChatFlood}) host_.Cancel(id, kind);
      Report("chat-close");
      return;
    default:
      return;
  }
}

void Student::HandleSurvey(uint64_t id, Link& link, const Bytes& packet) {
  std::string raw;
  if (!ReadSurvey(packet, &raw)) return;
  // An empty survey closes the one that is open and withdraws an answer not yet sent.
  if (raw.empty()) {
    link.surveyAnswer = 0;
    host_.Cancel(id, kTimerSurvey);
    Report("survey-close");
    return;
  }
  const std::string text = Cp936ToUtf8(raw);
  const Survey survey = SplitSurvey(text);
  if (survey.answers.empty()) return;
  // Answers are numbered from 1, leaving 0 for "nothing to send": four answers give 1 to 4. The
  // return above keeps the count from being 0.
  link.surveyAnswer = 1 + static_cast<int>(host_.Random(static_cast<uint32_t>(survey.answers.size())));
  host_.Schedule(id, kTimerSurvey, Between(options_.surveyAnswerMinMs, options_.surveyAnswerMaxMs));
  Report("survey", text);
}

void Student::HandlePlugin(const Bytes& packet) {
  PluginCommand command = PluginCommand::kOther;
  std::string text;
  if (!ReadPlugin(packet, &command, &text)) return;
  if (command == PluginCommand::kOpenUrl) {
    const std::string url = CleanUtf8(text);
    if (url.empty()) return;
    Report("url", url);
    // Shows the page in the next pictures and reports it to every connected console, as with a
    // page the student opens itself.
    OpenPage(url, HostOf(url));
  } else if (command == PluginCommand::kWebFilter) {
    Report("webfilter", CleanUtf8(text));
  }
}

void Student::HandleApprovedList(Link& link, const Bytes& packet) {
  std::vector<ApprovedPiece> pieces;
  if (!ReadApprovedList(packet, &pieces)) return;
  for (const ApprovedPiece& piece : pieces) {
    // Offset 0 starts a new list, even when the one before it was not finished.
    if (piece.offset == 0) {
      link.approved.clear();
      link.approvedSize = piece.size;
    }
    // Pieces come in order; one that does not follow, or a list larger than a packet may
    // rebuild, is dropped.
    if (piece.offset != link.approved.size() || piece.size != link.approvedSize || piece.size > Reassembly::kMaxTotal ||
        link.approved.size() + piece.data.size() > piece.size) {
      // With the size back at 0 and the buffer empty, the remaining pieces of this list are
      // refused too, until one at offset 0 arrives.
      link.approved.clear();
      link.approvedSize = 0;
      continue;
    }
    link.approved += piece.data;
    if (piece.last) {
      Report("approved-list", CleanUtf8(GetText(link.approved, 0)));
      link.approved.clear();
      link.approvedSize = 0;
    }
  }
}

// The hand timer alternates between raising and lowering. When a console clears the hand early,
// the timer still runs, and its next firing raises the hand again.
void Student::OnStudentTimer(int kind) {
  if (kind == kTimerHand) {
    if (handRaised_) {
      LowerHand();
      host_.Schedule(owner_, kTimerHand, Between(options_.handRaiseMinMs, options_.handRaiseMaxMs));
    } else {
      RaiseHand();
      // RaiseHand does nothing while no console is connected; then the wait is that for the next
      // try, not for holding the hand up.
      host_.Schedule(owner_, kTimerHand,
                     handRaised_ ? Between(options_.handHoldMinMs, options_.handHoldMaxMs)
                                 : Between(options_.handRaiseMinMs, options_.handRaiseMaxMs));
    }
  } else if (kind == kTimerBrowse) {
    const Page& page = Pages()[host_.Random(static_cast<uint32_t>(Pages().size()))];
    OpenPage(page.url, page.title);
    host_.Schedule(owner_, kTimerBrowse, Between(options_.browseMinMs, options_.browseMaxMs));
  }
}

// A timer may fire after what armed it has changed, so the link is looked up again and most cases
// test their flag before they send.
void Student::OnLinkTimer(uint64_t id, int kind) {
  auto it = links_.find(id);
  if (it == links_.end()) return;
  Link& link = *it->second;
  switch (kind) {
    case kTimerHandshake:
      if (!link.connected) host_.Drop(id);
      return;
    case kTimerThumbnail:
      if (!link.thumbnails) return;
      SendThumbnail(id, link);
      // Armed again even when SendThumbnail skipped this picture, so pictures resume once the
      // console reads.
      host_.Schedule(id, kTimerThumbnail, link.intervalMs);
      return;
    case kTimerChatJoin:
      if (!link.invited) return;
      // Membership starts only now, not at the invitation, and the chatter timers are armed with
      // it. Lines and answers check inChat, so they stop once the chat is closed.
      link.inChat = true;
      Send(id, link, ChatPacket(link.chatId, kChatJoin, pupil_.user));
      host_.Schedule(id, kTimerChatLine, Between(options_.chatLineMinMs, options_.chatLineMaxMs));
      if (hostile_ && options_.hostile.chatLinesPerSecond > 0) host_.Schedule(id, kTimerChatFlood, kChatFloodMs);
      return;
    case kTimerChatLine:
      if (!link.inChat) return;
      Send(id, link, ChatPacket(link.chatId, kChatText, pupil_.user, Said(ChatLines()[host_.Random(static_cast<uint32_t>(ChatLines().size()))])));
      host_.Schedule(id, kTimerChatLine, Between(options_.chatLineMinMs, options_.chatLineMaxMs));
      return;
    case kTimerChatAnswer:
      if (!link.inChat) return;
      Send(id, link, ChatPacket(link.chatId, kChatText, pupil_.user, Said(ChatAnswers()[host_.Random(static_cast<uint32_t>(ChatAnswers().size()))])));
      return;
    case kTimerSurvey:
      if (link.surveyAnswer <= 0) return;
      Send(id, link, SurveyAnswerPacket(link.surveyAnswer));
      // Cleared so that a survey is answered once.
      link.surveyAnswer = 0;
      return;
    case kTimerRegister: {
      if (!link.registerPending) return;
      link.registerPending = false;
      Registration answer;
      answer.userName = pupil_.user;
      answer.forename = pupil_.forename;
      answer.surname = pupil_.surname;
      answer.className = pupil_.className;
      answer.studentId = pupil_.studentId;
      Send(id, link, RegistrationPacket(link.registerAsked, answer));
      return;
    }
    case kTimerFlood:
      Flood(id, link);
      return;
    case kTimerHelpBurst:
      // Set, not added to: requests left over from the last burst are not carried into this one.
      link.helpLeft = options_.hostile.helpBurst;
      host_.Schedule(id, kTimerHelpBurst, options_.hostile.helpEveryMs);
      Flood(id, link);
      return;
    case kTimerChatFlood:
      FloodChat(id, link);
      return;
    default:
      return;
  }
}

void Student::SendThumbnail(uint64_t id, Link& link) {
  if (host_.Waiting(id) > options_.thumbnailBacklog) return;  // the console is not reading: skip this one
  if (link.width == 0 || link.height == 0) return;
  SendPicture(id, link, link.width, link.height);
}

void Student::SendPicture(uint64_t id, Link& link, int64_t width, int64_t height) {
  const Bytes packet = DrawPicture(link, width, height);
  if (!packet.empty()) Send(id, link, packet);
}

// Draws the student's state at this moment, packs it and wraps it as a thumbnail packet, changing
// nothing in the student.
Bytes Student::DrawPicture(const Link& link, int64_t width, int64_t height) const {
  if (width <= 0 || height <= 0) return Bytes();
  if (width * height > kMostPixels) {
    // The square root spreads the cut over both sides: 2560 x 2048 is four times the limit, so
    // each side is halved to 1280 x 1024. Neither side falls below 1.
    const double shrink = std::sqrt(static_cast<double>(kMostPixels) / static_cast<double>(width * height));
    width = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(width) * shrink));
    height = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(height) * shrink));
  }
  const int64_t steady = host_.SteadyMillis();
  const int64_t wall = host_.WallMillis();
  Screen screen;
  screen.student = index_;
  screen.machine = pupil_.machine;
  screen.user = pupil_.user;
  screen.clock = ClockText(wall);
  screen.millis = steady;
  screen.locked = locked_;
  screen.handRaised = handRaised_;
  // Message and page are not cleared when their time is over; they are just left out of pictures
  // from then on.
  if (steady < messageUntil_) screen.message = message_;
  if (steady < pageUntil_) screen.page = page_;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const Bytes packed = PackUnits16(BottomUpRows(DrawScreen(screen, w, h), w, h));
  return ThumbnailPacket(static_cast<unsigned>(w), static_cast<unsigned>(h), link.interval, packed);
}

void Student::Flood(uint64_t id, Link& link) {
  const Hostility& hostile = options_.hostile;
  const bool pictures = hostile.pictureWidth > 0 && hostile.pictureHeight > 0;
  // As fast as the console reads: never more waiting for it than a thumbnail's backlog.
  if (link.helpLeft > 0) {
    // At least 1 and at most kMostHelpBytes, so a negative setting cannot turn into a huge size.
    const size_t bytes = static_cast<size_t>(std::max(1, std::min(hostile.helpBytes, kMostHelpBytes)));
    const std::string plain = "Help me now! " + std::string(bytes, '!');
    // The text is built longer than needed and cut to exactly `bytes`: 20 keeps the 13 characters
    // of the phrase and seven exclamation marks.
    const std::string message = hostile.texts ? HostileText(plain, bytes) : plain.substr(0, bytes);
    // Both loops end at a fixed count per turn, so one link cannot hold up the host; helpLeft
    // carries the rest of the burst into the next turn.
    for (int sent = 0; sent < kHelpPerTurn && link.helpLeft > 0 && host_.Waiting(id) < options_.thumbnailBacklog;
         ++sent) {
      Send(id, link, HelpRequestPacket(pupil_.user, message, bytes));
      --link.helpLeft;
    }
  }
  for (int sent = 0; pictures && sent < kPicturesPerTurn && host_.Waiting(id) < options_.thumbnailBacklog; ++sent) {
    const int64_t now = host_.SteadyMillis();
    // The picture is drawn anew after 100 ms, and otherwise the last one is sent again.
    if (floodPicture_.empty() || now - floodDrawnAt_ >= kFloodRedrawMs) {
      floodPicture_ = DrawPicture(link, hostile.pictureWidth, hostile.pictureHeight);
      floodDrawnAt_ = now;
    }
    if (floodPicture_.empty()) break;
    Send(id, link, floodPicture_);
  }
  // With no pictures to send and the burst used up, the timer is left unarmed; the next
  // kTimerHelpBurst starts it again. As both arm the same kTimerFlood, there is never more than
  // one pending for a link.
  if (!pictures && link.helpLeft == 0) return;
  // Again at once while the console takes more, else when it may have read some.
  host_.Schedule(id, kTimerFlood, host_.Waiting(id) < options_.thumbnailBacklog ? 0 : 1);
}

void Student::FloodChat(uint64_t id, Link& link) {
  // Returning without arming ends the flood; the next join starts it again.
  if (!link.inChat) return;
  // Each turn adds rate * 10 thousandths of a line: 50 lines a second add 500, so a line is due
  // every second turn. The cap is one second's worth of lines.
  const int64_t rate = std::max(0, options_.hostile.chatLinesPerSecond);
  // Lines the console did not read in time are not owed for ever.
  link.chatOwed = std::min(link.chatOwed + rate * kChatFloodMs, rate * 1000);
  while (link.chatOwed >= 1000 && host_.Waiting(id) < options_.thumbnailBacklog) {
    const char* line = ChatLines()[host_.Random(static_cast<uint32_t>(ChatLines().size()))];
    Send(id, link, ChatPacket(link.chatId, kChatText, pupil_.user, Said(line)));
    link.chatOwed -= 1000;
  }
  host_.Schedule(id, kTimerChatFlood, kChatFloodMs);
}

std::string Student::Said(const std::string& text, size_t most) const {
  return hostile_ && options_.hostile.texts ? HostileText(text, most) : text;
}

void Student::OpenPage(const std::string& url, const std::string& title) {
  page_ = url;
  pageUntil_ = host_.SteadyMillis() + options_.pageShowMs;
  // The second value differs for each student and stays the same from page to page: index 2 gives
  // 0x10020.
  SendToAll(WebReportPacket(kWebNavigated, 0x10000u + static_cast<uint32_t>(index_) * 16u, Said(url), Said(title)));
}

void Student::RaiseHand() {
  bool anyone = false;
  for (const auto& entry : links_) anyone = anyone || entry.second->connected;
  if (!anyone) return;  // no one would see it
  handRaised_ = true;
  // Kept for consoles that log in while the hand is up.
  handMessage_ = Said(HelpMessages()[host_.Random(static_cast<uint32_t>(HelpMessages().size()))], 255);
  SendToAll(HelpRequestPacket(pupil_.user, handMessage_));
}

void Student::LowerHand() {
  // Both the timer and a console's clearing end here; the test keeps the notice from going out
  // twice for one hand.
  if (!handRaised_) return;
  handRaised_ = false;
  SendToAll(HelpClearedPacket());
}

// The fragment counter belongs to the link, so SendToAll has each link frame the packet for
// itself.
void Student::Send(uint64_t id, Link& link, const Bytes& packet) { host_.Send(id, Frames(packet, &link.nextFragmentId)); }

void Student::SendToAll(const Bytes& packet) {
  for (auto& entry : links_) {
    if (entry.second->connected) Send(entry.first, *entry.second, packet);
  }
}

void Student::Report(const std::string& what, const std::string& text) { host_.Report(Received{index_, what, text}); }

// A random delay with both ends included. Limits in the wrong order are swapped and negative ones
// raised to 0: Between(300, 100) gives 100 to 300, and equal limits give just that value.
int64_t Student::Between(int minMs, int maxMs) {
  const int low = std::max(0, std::min(minMs, maxMs)), high = std::max(0, std::max(minMs, maxMs));
  // The difference is made unsigned before 1 is added, so even the widest int range does not
  // overflow.
  return low + static_cast<int64_t>(host_.Random(static_cast<uint32_t>(high - low) + 1));
}

}  // namespace demo
