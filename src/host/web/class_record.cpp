/*
 * Applies engine events and page commands to the state of a class and builds the messages that
 * describe the result. Each input is read, routed by its code or name to the roster, chats,
 * surveys, names, gateway or pairing, and whatever it touches is appended to the caller's list of
 * changes. Commands leave their requests in the pairing, and later events take them out again, so
 * both must arrive here in the order they happened. Built messages are cached by reference; the
 * methods that change state end by dropping the cached messages of what they changed, which keeps
 * the next one built current.
 */
#include "host/web/class_record.h"

#include <algorithm>
#include <memory>

#include "host/secret_mask.h"
#include "host/web/json_out.h"
#include "nc_korvath/protocol/classroom_packets.h"
#include "plugin/controller/ql_tutor.h"
#include "plugin/page/NCCodes.h"

namespace host {
namespace web {

namespace {

// The host's own commands: a page removes ended tiles, or asks to be answered once it has
// been told everything before (echo).
const char kRemoveEndedTile[] = "removeEndedTile";
const char kRemoveEndedTiles[] = "removeEndedTiles";

// What a command leaves in the log: every command the engine or the host takes, but for a
// page's own wishes and questions (pictures, icons).
bool Logged(const std::string& name) {
  if (name == "setThumbnail" || name == "setThumbnailOff" || name == "getWebIcon") return false;
  if (name == kRemoveEndedTile || name == kRemoveEndedTiles) return true;
  const std::vector<ql_tutor::PageCommand>& commands = ql_tutor::PageCommands();
  return std::any_of(commands.begin(), commands.end(),
                     [&name](const ql_tutor::PageCommand& command) { return name == command.name; });
}

// The log is given JSON text for what happened, so a plain string has to be quoted and escaped
// first; other entries pass a finished object.
std::string Quoted(const std::string& text) {
  std::string quoted;
  AppendJsonString(&quoted, text);
  return quoted;
}

}  // namespace

// Drops the cached messages of the changes added since `from`. The caller's list may already hold
// earlier changes, and these are left alone. A cached "tileGone" is dropped the same way once a
// student appears under that key again.
void ClassRecord::Forget(const ClassChanges& changed, size_t from) {
  for (size_t i = from; i < changed.size(); ++i) messages_.erase(changed[i]);
}

// Text that is not an event changes nothing, and an unlisted code falls through to the default.
void ClassRecord::ApplyEvent(const std::string& text, int64_t now, ClassChanges* changed) {
  Event event;
  if (!ReadEvent(text, &event)) return;
  const size_t from = changed->size();
  const uint32_t id = event.id;
  // Failures, hang-ups and NC 4 reach students and gateway sessions alike; whether the roster
  // knows the id decides which side handles them. It is looked up before the switch, as a case may
  // take the student off the roster.
  const bool student = roster_.Find(id) != nullptr;
  std::vector<ClassGateway::Ended> gateway_ended;
  switch (event.nc) {
    case kEvConnectStarted:
      if (id != 0) Announce(id, TextOf(event.Data()), now, changed);
      break;
    case kEvConnectFailed:
    case kEvRejected:
    case kEvGatewayFailure:
    case kEvHangup:
    case kEvSocketError:
      // With ID 0 there is no session to look up on either side, so the pairing is told about the
      // request instead and the log records the refusal.
      if (event.nc == kEvConnectFailed && id == 0) {
        pairing_.Refused();
        log_.Add(now, "Refused", Quoted("connect"), changed);
      } else if (student) {
        End(event, now, changed);
      } else {
        gateway_.ApplyEvent(event, &pairing_, changed, &gateway_ended);
      }
      break;
    case kEvConnected:
      if (student) {
        roster_.ApplyEvent(event, now, changed);
      } else {
        gateway_.ApplyEvent(event, &pairing_, changed, &gateway_ended);
      }
      break;
    case kEvBrowseList:
    case kEvSchools:
    case kEvClasses:
    case kEvStudents:
    case kEvTeachers:
      gateway_.ApplyEvent(event, &pairing_, changed, &gateway_ended);
      break;
    case kEvStudentRegister:
    case kEvSysInfo:
    case kEvPlugin:
    case kEvSOS:
    case kEvSOSCancelled:
    case kEvJsonMessage:
      roster_.ApplyEvent(event, now, changed);
      break;
    case kEvChatCreated:
    case kEvSurveyCreated:
      Created(event, now, changed);
      break;
    case kEvChatMemberJoined:
    case kEvChatMemberLeft: {
      // Here the chat's id is the event's Data, while the event's own ID is the student's session.
      const uint32_t chat = IdOf(NumberOf(event.Data()));
      if (!student || !chats_.Exists(chat)) break;
      std::vector<uint32_t> touched;
      chats_.SetMember(chat, id, event.nc == kEvChatMemberJoined ? "joined" : "left", changed, &touched);
      Touched(touched, changed);
      break;
    }
    case kEvChatLine: {
      const ClassRoster::Student* sender = roster_.Find(id);
      if (sender == nullptr) break;
      const Json::Value& data = event.Data();
      // Data may be a string or a number, which cannot be indexed by name. The null value stands
      // in for it, so that Name and Msg then read as empty text.
      const Json::Value none;
      const Json::Value& line = data.isObject() ? data : none;
      std::vector<ClassChats::Dropped> dropped;
      chats_.StudentLine(IdOf(NumberOf(event.json["ChatID"])), id, TextOf(line["Name"]), sender->name,
                         TextOf(line["Msg"]), now, changed, &dropped);
      LogDropped(dropped, now, changed);
      break;
    }
    case kEvSurveyAnswer:
      if (student) {
        surveys_.Answer(IdOf(NumberOf(event.json["SurveyID"])), id, NumberOf(event.Data()), now, changed);
      }
      break;
    case kEvIconLoaded:
    case kEvIconFailed:
      names_.IconEvent(event, changed);
      break;
    default:
      break;
  }
  // Runs after the switch because gateway events only collect what ended; the log entries it adds
  // are then part of the changes that Forget goes through.
  LogGateway(gateway_ended, now, changed);
  Forget(*changed, from);
}

// Reports lines dropped earlier whose time has come, with no event or command needed to trigger
// it.
void ClassRecord::Tick(int64_t now, ClassChanges* changed) {
  const size_t from = changed->size();
  std::vector<ClassChats::Dropped> dropped;
  chats_.Tick(now, &dropped);
  LogDropped(dropped, now, changed);
  Forget(*changed, from);
}

// Data is itself a JSON text inside the event, so it is parsed a second time here. An object with
// "ipAddress" is a student; anything else, including text that does not parse, is opened as a
// gateway session, with "publishRoom" telling the two kinds of those apart.
void ClassRecord::Announce(uint32_t id, const std::string& data, int64_t now, ClassChanges* changed) {
  Json::Value info;
  const bool object = ReadJson(data, &info) && info.isObject();
  // An id seen again stands for a new session. The old student leaves its chats and surveys first,
  // or the new one would inherit those places.
  if (roster_.Find(id) != nullptr) Remove(id, now, changed);
  if (object && info.isMember("ipAddress")) {
    // A student with autoConnect "1" was not asked for by a connect command, so it gets an empty
    // Connect. Taking a waiting one here would shift every later pairing by one.
    const bool byRoom = TextOf(info["autoConnect"]) == "1";
    roster_.Add(id, info, byRoom ? ClassRoster::Connect() : pairing_.TakeConnect(), changed);
    return;
  }
  gateway_.Opened(id, object && info.isMember("publishRoom"), changed);
}

void ClassRecord::Remove(uint32_t id, int64_t now, ClassChanges* changed) {
  std::vector<ClassChats::Dropped> dropped;
  chats_.DropSession(id, changed, &dropped);
  surveys_.DropSession(id, changed);
  // Told before the student goes, while its name is known.
  LogDropped(dropped, now, changed);
  roster_.Remove(id, changed);
}

void ClassRecord::End(const Event& event, int64_t now, ClassChanges* changed) {
  const ClassRoster::Student* student = roster_.Find(event.id);
  if (student == nullptr) return;
  // Copied because roster_.End moves the student out of the live list, after which `student` no
  // longer points to anything, while the log entry below still needs both.
  const std::string key = student->key;
  const std::string name = student->name;
  std::vector<ClassChats::Dropped> dropped;
  // Chats and surveys are left, and dropped lines logged, while the roster still has the student;
  // LogDropped looks its name up there.
  chats_.DropSession(event.id, changed, &dropped);
  surveys_.DropSession(event.id, changed);
  LogDropped(dropped, now, changed);
  const int reason = EndReason(event);
  roster_.End(event.id, event.nc, reason, changed);
  log_.Add(now, "Ended",
           JsonObject().Str("Key", key).Str("Name", name).Num("Code", event.nc).Num("Reason", reason).Done(),
           changed);
}

// The waiting request is taken even when the answer is a refusal with ID 0. With two createChat
// commands waiting and the first refused, the second answer still finds the second request's name
// and tag.
void ClassRecord::Created(const Event& event, int64_t now, ClassChanges* changed) {
  const bool chat = event.nc == kEvChatCreated;
  const ClassPairing::Made asked = chat ? pairing_.TakeChat() : pairing_.TakeSurvey();
  if (event.id == 0) {
    log_.Add(now, "Refused", Quoted(chat ? "chat" : "survey"), changed);
    return;
  }
  if (chat) {
    chats_.Create(event.id, asked.text, asked.tag, changed);
  } else {
    surveys_.Create(event.id, asked.text, asked.tag, changed);
  }
}

// A tile's message carries the student's place in a chat, so a change of membership has to mark
// the tile as changed as well as the chat. Sessions no longer on the roster are skipped.
void ClassRecord::Touched(const std::vector<uint32_t>& sessions, ClassChanges* changed) {
  for (uint32_t session : sessions) {
    const ClassRoster::Student* student = roster_.Find(session);
    if (student != nullptr) changed->push_back(ClassRef::Keyed(ClassRef::kTile, student->key));
  }
}

// A sender already off the roster is still logged, with an empty key and name, so the count of
// lines is not lost.
void ClassRecord::LogDropped(const std::vector<ClassChats::Dropped>& dropped, int64_t now, ClassChanges* changed) {
  for (const ClassChats::Dropped& lines : dropped) {
    const ClassRoster::Student* student = roster_.Find(lines.session);
    JsonObject what;
    what.Str("Key", student ? student->key : std::string()).Str("Name", student ? student->name : std::string());
    log_.Add(now, "Dropped", what.Num("Lines", lines.lines).Done(), changed);
  }
}

void ClassRecord::LogGateway(const std::vector<ClassGateway::Ended>& ended, int64_t now, ClassChanges* changed) {
  for (const ClassGateway::Ended& op : ended) {
    JsonObject what;
    what.Num("Id", op.id).Str("Kind", op.kind).Num("Code", op.code).Num("Reason", op.reason);
    log_.Add(now, "Gateway", what.Done(), changed);
  }
}

// Works on the record alone and sends nothing to the engine. The branches read fields through one
// CommandReader, so each Number or Field call moves on to the next field and their order must
// match the command's layout.
void ClassRecord::ApplyCommand(const std::string& command, int64_t now, ClassChanges* changed) {
  const size_t from = changed->size();
  CommandReader read(command);
  const std::string& name = read.name();
  // Logged before it is applied, so that "Did" precedes any entries the command causes, such as
  // "Dropped". The text passes through MaskSecrets first, since log entries are shown to pages.
  if (Logged(name)) log_.Add(now, "Did", Quoted(MaskSecrets(command)), changed);
  std::vector<uint32_t> touched;
  if (name == "start") {
    // Read only to step over the number in front; the rest is what the names take.
    read.Number();
    names_.Start(read.Rest(), changed);
  } else if (name == "update") {
    names_.Update(read.Rest(), changed);
  } else if (name == "setWebFilter") {
    names_.SetWebFilter(read.Rest(), changed);
  } else if (name == "setApprovedWebList") {
    names_.SetApprovedList(read.Rest(), changed);
  } else if (name == "getWebIcon") {
    names_.AskIcon(read.Rest(), changed);
  } else if (name == "connectClient" || name == "createSession") {
    pairing_.Connect(read.Rest());
  } else if (name == "getSchools" || name == "getClasses" || name == "getStudents" || name == "getTeachers") {
    pairing_.DirectoryQuery(name);
  } else if (name == "browseGateway" || name == "publishRoom") {
    pairing_.OtherSession();
  } else if (name == "createChat") {
    // Taken in a statement of its own: as two arguments of one call, the tag and the name could be
    // read in either order.
    const std::string tag = read.Field();
    pairing_.Chat(tag, read.Field());
  } else if (name == "createSurvey") {
    const std::string tag = read.Field();
    pairing_.Survey(tag, read.Rest());
  } else if (name == "createSurveyList") {
    const std::string tag = read.Field();
    // This form has a number between the tag and the text; it is skipped so that the text pairs as
    // it does for createSurvey.
    read.Number();
    pairing_.Survey(tag, read.Rest());
  } else if (name == "lockClient" || name == "unlockClient") {
    roster_.Lock(IdOf(read.Number()), name == "lockClient", changed);
  } else if (name == "studentRegister") {
    const uint32_t id = IdOf(read.Number());
    Json::Value request;
    // A request that is not JSON is reset to null, which TextsObject turns into "{}", so the
    // tile's raw Request member remains valid JSON.
    if (!ReadJson(read.Rest(), &request)) request = Json::Value();
    roster_.AskRegistration(id, TextsObject(request), changed);
  } else if (name == "cancelRegister") {
    roster_.CancelRegistration(IdOf(read.Number()), changed);
  } else if (name == "sendActionCommand") {
    const uint32_t id = IdOf(read.Number());
    // Of the action numbers, 7 alone changes the record: it takes down the student's help request.
    // The id must be read before it.
    if (read.Number() == 7) roster_.ClearHelp(id, changed);
  } else if (name == kRemoveEndedTile) {
    roster_.RemoveEnded(read.Rest(), changed);
  } else if (name == kRemoveEndedTiles) {
    roster_.RemoveAllEnded(changed);
  } else if (name == "inviteToChat") {
    const uint32_t chat = IdOf(read.Number());
    const uint32_t session = IdOf(read.Number());
    // Only a student on the roster can be invited; a gateway session's id or a stale one leaves
    // the chat as it was.
    if (roster_.Find(session) != nullptr) chats_.SetMember(chat, session, "invited", changed, &touched);
  } else if (name == "ejectFromChat") {
    const uint32_t chat = IdOf(read.Number());
    chats_.Eject(chat, IdOf(read.Number()), changed, &touched);
  } else if (name == "ejectAllFromChat") {
    chats_.EjectAll(IdOf(read.Number()), changed, &touched);
  } else if (name == "closeChat") {
    std::vector<ClassChats::Dropped> dropped;
    // Closing a chat changes its members' tiles and may leave dropped lines to report, hence the
    // two lists.
    chats_.Close(IdOf(read.Number()), changed, &touched, &dropped);
    LogDropped(dropped, now, changed);
  } else if (name == "sendChat") {
    const uint32_t chat = IdOf(read.Number());
    // The line as its packet carries it to the students.
    chats_.TeacherLine(chat, korvath::sentChatText(read.Rest()), names_.Teacher(), now, changed);
  } else if (name == "addSessionToSurvey") {
    const uint32_t survey = IdOf(read.Number());
    const uint32_t session = IdOf(read.Number());
    if (roster_.Find(session) != nullptr) surveys_.AddMember(survey, session, changed);
  } else if (name == "sendSurvey") {
    surveys_.Send(IdOf(read.Number()), changed);
  } else if (name == "displaySurveyResults") {
    const uint32_t survey = IdOf(read.Number());
    // Anything left after the survey's id passes true, nothing left passes false.
    surveys_.ShowResults(survey, !read.Rest().empty(), changed);
  } else if (name == "closeSurvey") {
    surveys_.Close(IdOf(read.Number()), changed);
  } else if (name == "closeSession") {
    const uint32_t id = IdOf(read.Number());
    // Students and gateway sessions are closed by the same command. A student goes without an
    // ended tile here, unlike in End, which keeps one.
    if (roster_.Find(id) != nullptr) {
      Remove(id, now, changed);
    } else {
      gateway_.Closed(id, changed);
    }
  }
  // Must come before Forget: the tiles it adds to the changes need their cached messages dropped
  // too.
  Touched(touched, changed);
  Forget(*changed, from);
}

// Builds the whole tile for the student that shows under `key`. Optional parts are written as null
// rather than left out, so a page replacing its tile also clears a help request or chat that is
// over.
std::string ClassRecord::TileMessage(const std::string& key) const {
  const ClassRoster::Student* student = roster_.TileOf(key);
  JsonObject tile;
  if (student == nullptr) return tile.Str("Host", "tileGone").Str("Key", key).Done();
  const ClassRoster::Student& s = *student;
  tile.Str("Host", "tile").Str("Key", key).Num("Id", s.id).Num("Order", static_cast<int64_t>(s.order));
  // Ended is tested first, then connected, so an ended tile never reads as "connecting" although
  // its connected flag is false.
  tile.Str("State", s.ended ? "ended" : s.connected ? "connected" : "connecting").Bool("Locked", s.locked);
  tile.Str("Name", s.name).Str("User", s.user).Str("Address", s.address).Num("Port", s.port).Str("Gateway", s.gateway);
  // The id of an ended student is no longer a live session, so the chats are not asked about it.
  const ClassChats::Place place = s.ended ? ClassChats::Place() : chats_.PlaceOf(s.id);
  if (place.chat != 0) {
    tile.Raw("Chat", JsonObject().Num("Id", place.chat).Str("Member", place.member).Done());
  } else {
    tile.Null("Chat");
  }
  if (s.registration) {
    JsonObject registration;
    // Asked and answered are independent. Asking again after an answer gives Asked true with the
    // earlier Answer still present; the next answer sets Asked back to false.
    registration.Bool("Asked", s.asked).Raw("Request", s.request);
    if (s.answered) {
      registration.Raw("Answer", s.answer);
    } else {
      registration.Null("Answer");
    }
    tile.Raw("Registration", registration.Done());
  } else {
    tile.Null("Registration");
  }
  if (s.help) {
    JsonObject help;
    help.Str("Name", s.helpName).Str("Message", s.helpMessage).Num("At", s.helpAt);
    // Seq tells two requests apart even when both carry the same time.
    tile.Raw("Help", help.Num("Seq", static_cast<int64_t>(s.helpSeq)).Done());
  } else {
    tile.Null("Help");
  }
  if (s.site) {
    tile.Raw("Site", JsonObject().Str("URL", s.url).Str("Title", s.title).Num("At", s.siteAt).Done());
  } else {
    tile.Null("Site");
  }
  if (s.hasPlatform) {
    tile.Num("Platform", s.platform);
  } else {
    tile.Null("Platform");
  }
  if (s.hasAgent) {
    tile.Str("Agent", s.agent);
  } else {
    tile.Null("Agent");
  }
  if (s.ended) {
    tile.Raw("End", JsonObject().Num("Code", s.endCode).Num("Reason", s.endReason).Done());
  } else {
    tile.Null("End");
  }
  return tile.Done();
}

// Returns the cached message or builds and keeps it, so all pages share one string. Chat lines,
// the log and marks give null.
SharedText ClassRecord::Message(const ClassRef& ref) {
  if (ref.kind == ClassRef::kChatLines || ref.kind == ClassRef::kLog || ref.kind == ClassRef::kReady ||
      ref.kind == ClassRef::kEcho) {
    return SharedText();
  }
  auto cached = messages_.find(ref);
  if (cached != messages_.end()) return cached->second;
  std::string text;
  switch (ref.kind) {
    case ClassRef::kNames: text = names_.NamesMessage(); break;
    case ClassRef::kWebLists: text = names_.WebListsMessage(); break;
    case ClassRef::kIcon: text = names_.IconMessage(ref.key); break;
    case ClassRef::kTile: text = TileMessage(ref.key); break;
    case ClassRef::kChat: text = chats_.Message(ref.id); break;
    case ClassRef::kSurvey: text = surveys_.Message(ref.id); break;
    case ClassRef::kGateway: text = gateway_.Message(ref.id); break;
    default: break;
  }
  // An empty text means there is nothing to tell; it is not cached, so a later call tries again.
  if (text.empty()) return SharedText();
  SharedText message = std::make_shared<const std::string>(std::move(text));
  messages_[ref] = message;
  return message;
}

// Tells whether a reference still leads to something. An ended tile counts as existing, since
// TileOf finds it too.
bool ClassRecord::Exists(const ClassRef& ref) const {
  switch (ref.kind) {
    case ClassRef::kIcon: return names_.HasIcon(ref.key);
    case ClassRef::kTile: return roster_.TileOf(ref.key) != nullptr;
    case ClassRef::kChat: return chats_.Exists(ref.id);
    case ClassRef::kSurvey: return surveys_.Exists(ref.id);
    case ClassRef::kGateway: return gateway_.Kept(ref.id);
    default: return true;
  }
}

// Lists a snapshot in sending order: names and web lists first, each chat directly before its own
// lines, and the log last.
std::vector<ClassRef> ClassRecord::Everything() const {
  std::vector<ClassRef> refs = {ClassRef::Of(ClassRef::kNames), ClassRef::Of(ClassRef::kWebLists)};
  for (const std::string& site : names_.IconSites()) refs.push_back(ClassRef::Keyed(ClassRef::kIcon, site));
  for (const std::string& key : roster_.Keys()) refs.push_back(ClassRef::Keyed(ClassRef::kTile, key));
  for (uint32_t chat : chats_.Ids()) {
    refs.push_back(ClassRef::Of(ClassRef::kChat, chat));
    refs.push_back(ClassRef::Of(ClassRef::kChatLines, chat));
  }
  for (uint32_t survey : surveys_.Ids()) refs.push_back(ClassRef::Of(ClassRef::kSurvey, survey));
  for (uint32_t op : gateway_.Ids()) refs.push_back(ClassRef::Of(ClassRef::kGateway, op));
  refs.push_back(ClassRef::Of(ClassRef::kLog));
  return refs;
}

// Joins two separately kept lists, so the result is sorted to give one ascending order.
std::vector<uint32_t> ClassRecord::Sessions() const {
  std::vector<uint32_t> sessions = roster_.Ids();
  for (uint32_t id : gateway_.Sessions()) sessions.push_back(id);
  std::sort(sessions.begin(), sessions.end());
  return sessions;
}

}  // namespace web
}  // namespace host
