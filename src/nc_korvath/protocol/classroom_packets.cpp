/*
 * Translates classroom packets to and from tagged values. Readers decode fields at fixed offsets
 * or through NCData and store them in the target; builders collect values, fill a PacketBuffer and
 * release it with the length to send, or return nullptr when the buffer is not valid. Texts in the
 * wire encoding pass through pageText() on the way in and wireText() on the way out. Both
 * directions share the offset and flag constants below, so a layout change affects readers and
 * builders alike. Nothing is kept between calls.
 */
#include "nc_korvath/protocol/classroom_packets.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "nc_korvath/base/conv.h"
#include "nc_korvath/base/stringutils.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/ctl32/NCData.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "plugin/encoders/utf8.h"

namespace korvath {

namespace {

const uint16_t kChatOp = 0x0082;
const uint16_t kMessageOp = 0x000C;
const uint16_t kSOSOp = 0x004A;
const uint16_t kSOSClearOp = 0x004B;
const uint16_t kSurveyOp = 0x0094;
const uint16_t kSurveyResultOp = 0x00B3;
const uint16_t kRegisterOp = 0x00A2;
const uint16_t kCancelRegisterOp = 0x00A3;
const uint16_t kJsonMessageOp = 0x00EB;

// Chat packet: id at 2, flags at 6, a 16-byte sender at 10, the text at 26.
const size_t kChatSender = 10;
// Follows the sender field: 10 + 16 = 26. In a 400-byte area this leaves 373 bytes of text and its
// NUL.
const size_t kChatText = 26;
const size_t kSenderField = 16;
const uint32_t kChatInvite = 1;
const uint32_t kChatTextSubtype = 4;
// Lies outside the low byte, which holds the subtype, so both fit in the one word at 6.
const uint32_t kChatHasTopic = 0x10000;

// Message packet: a 16-byte sender at 2, the composed message at 18.
const size_t kMessageSender = 2;
const size_t kMessageBody = 18;

// Help request: a 32-byte name at 2, the message at 34, at most 255 bytes.
const size_t kSOSName = 2;
const size_t kSOSNameField = 32;
const size_t kSOSMessage = 34;
const size_t kSOSMessageMax = 255;

const size_t kSurveyText = 4;
// Registration packets: flags at 2, a 16-bit value at 6, then NUL-terminated strings from 8 on.
const size_t kRegisterStrings = 8;

// Bits of a registration.
const uint32_t kRegForename = 0x001;
const uint32_t kRegSurname = 0x002;
const uint32_t kRegClassName = 0x004;
const uint32_t kRegStudentID = 0x008;
const uint32_t kRegCustom1 = 0x010;
const uint32_t kRegCustom2 = 0x020;
const uint32_t kRegLessonTeacher = 0x040;
const uint32_t kRegLessonTitle = 0x080;
const uint32_t kRegLessonRoom = 0x100;
const uint32_t kRegUserName = 0x200;

const char kBlanks[] = " \t\n\v\f\r";

// ---- text helpers ----

// The offsets at which a UTF-8 character starts, and the text's end.
std::vector<size_t> characterStarts(const std::string& utf8) {
  // Continuation bytes have the form 10xxxxxx and are passed over. "a€" is 61 E2 82 AC and gives
  // 0, 1, 4, so starts[k] is the byte length of the first k characters; an empty text gives just
  // 0.
  std::vector<size_t> starts;
  for (size_t i = 0; i < utf8.size(); ++i)
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(utf8.size());
  return starts;
}

// The longest start of a page text, in whole UTF-8 characters, whose wire form takes at most
// maxBytes, with that wire form. Every character takes at least one byte on the wire, so no
// more than maxBytes of them are tried.
std::string fittingStart(const std::string& source, size_t maxBytes, std::string* converted) {
  std::vector<size_t> starts = characterStarts(source);
  size_t fits = 0;
  std::string best;
  // Binary search over the number of characters kept. It relies on the wire form not getting
  // shorter as characters are added; fits holds the largest count found to fit so far, and 0 means
  // that not even one character does.
  size_t lo = 1, hi = starts.size() - 1;
  if (hi > maxBytes) hi = maxBytes;
  while (lo <= hi) {
    size_t mid = lo + (hi - lo) / 2;
    std::string wire = convertFromUTF8(source.substr(0, starts[mid]));
    if (wire.size() <= maxBytes) {
      fits = mid;
      best.swap(wire);
      lo = mid + 1;
    } else {
      // mid is at least 1 here, so hi can reach 0 but never wraps below it.
      hi = mid - 1;
    }
  }
  *converted = fits ? best : std::string();
  return source.substr(0, starts[fits]);
}

// A page text in the wire encoding, at most maxBytes long. A longer text loses characters
// at its end, so the cut never splits a character of the converted text.
std::string wireText(const std::string& utf8, size_t maxBytes) {
  // c_str() ends the text at its first NUL, so no byte behind one reaches the packet.
  const std::string source(utf8.c_str());
  std::string whole = convertFromUTF8(source);
  if (whole.size() <= maxBytes) return whole;
  std::string converted;
  fittingStart(source, maxBytes, &converted);
  return converted;
}

// Has no size limit, but cuts at the first NUL both before and after conversion, so that size()
// matches what a reader of a NUL-terminated string sees. formatSurveyResults counts on that for
// its length check.
std::string wireText(const std::string& utf8) { return std::string(convertFromUTF8(std::string(utf8.c_str())).c_str()); }

std::string pageText(const std::string& wire) { return convertToUTF8(wire.c_str()); }

int leadingNumber(const std::string& text) { return clampedAtoi(text); }

std::string trimmed(const std::string& s) {
  size_t first = s.find_first_not_of(kBlanks);
  // Without this, a text of blanks alone would hand npos to substr, which throws.
  if (first == std::string::npos) return std::string();
  size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

std::vector<std::string> pieces(const std::string& text, const char* separators) {
  std::vector<std::string> out;
  string_tokenizer tokens(text, separators);
  for (string_tokenizer::const_iterator it = tokens.begin(); it != tokens.end(); ++it) out.push_back(*it);
  return out;
}

std::string styled(const Json::Value& value) {
  Json::StyledWriter writer;
  return writer.write(value);
}

Json::Value member(const std::string& name, const Json::Value& value) {
  Json::Value object(Json::objectValue);
  object[name] = value;
  return object;
}

SurveyAnswerType answerType(int wireType) { return wireType == 2 ? kPredefinedAnwsers : kUserDefinedAnwsers; }

// The payload serialiser counts in int: a longer packet cannot be read through it.
bool fitsStream(const ByteReader& packet) { return packet.length() <= static_cast<size_t>(INT_MAX); }

// ---- builders' common parts ----

void* formatChatSimple(const IGettable& values, uint32_t subtype, size_t* buflen) {
  // Common body of join, leave and close, which differ in the subtype alone. The sender is cut to
  // 15 bytes so that its 16-byte field has room for a NUL.
  const std::string sender = wireText(values.getTaggedVal(tagClientName, ""), kSenderField - 1);
  PacketBuffer packet(kChatAreaBytes);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, kChatOp);
  out.u32(2, static_cast<uint32_t>(values.getTaggedVal(tagChatID, 0)));
  out.u32(6, subtype);
  out.text(kChatSender, sender);
  // 27 bytes: the header and one byte where the text would start. Nothing here writes that byte,
  // so it goes out as PacketBuffer supplied it.
  return packet.release(kChatText + 1, buflen);
}

}  // namespace

// Applies the limit of formatChat, 400 - 26 - 1 = 373 wire bytes, so that the returned text
// matches what that packet carries. Both must change together.
std::string sentChatText(const std::string& utf8) {
  const std::string source(utf8.c_str());
  if (convertFromUTF8(source).size() <= kChatAreaBytes - kChatText - 1) return source;
  std::string converted;
  return fittingStart(source, kChatAreaBytes - kChatText - 1, &converted);
}

// ---- readers ----

int parseChat(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  // Both length checks come before the first write, so a packet that is too short leaves the
  // target untouched.
  if (!packet.has(0, kChatText)) return kParsingError;
  // The byte at 6 alone selects the command; an invitation, subtype 1, ends in the default branch
  // as kUndefinedCmd and still reports kNoError.
  const unsigned subtype = packet.u8(6);
  if (subtype == 4 && !packet.has(kChatText, 1)) return kParsingError;
  target.setTaggedVal(tagChatID, static_cast<int>(packet.u32(2)));
  target.setTaggedVal(tagName, pageText(packet.text(kChatSender, kSenderField)));
  switch (subtype) {
    case 2: *cmd = kChatJoinCmd; break;
    case 3: *cmd = kChatLeaveCmd; break;
    case 4:
      target.setTaggedVal(tagText, pageText(packet.text(kChatText)));
      *cmd = kChatCmd;
      break;
    case 5: *cmd = kChatCloseCmd; break;
    default: *cmd = kUndefinedCmd; break;
  }
  return kNoError;
}

int parseMessage(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (!packet.has(kMessageBody, 1)) return kParsingError;
  const std::string sender = pageText(packet.text(kMessageSender, kSenderField));
  const std::string text = pageText(packet.text(kMessageBody));
  int timeout = 0;
  std::string caption;
  // The timeout and caption may follow the text's NUL: "30|Break" gives 30 and "Break". A missing
  // tail stores timeout 0 and an empty caption, a missing bar just the empty caption, so a
  // successful read sets all four tags.
  const size_t rest = packet.textEnd(kMessageBody);
  if (rest < packet.length()) {
    const std::string tail = packet.text(rest);
    timeout = leadingNumber(tail);
    size_t bar = tail.find('|');
    if (bar != std::string::npos) caption = pageText(tail.substr(bar + 1));
  }
  target.setTaggedVal(tagSender, sender);
  target.setTaggedVal(tagText, text);
  target.setTaggedVal(tagTimeout, timeout);
  target.setTaggedVal(tagCaption, caption);
  return kNoError;
}

int parseMessageEx(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (packet.length() <= 2 || !fitsStream(packet)) return kParsingError;
  NCData body(packet.data(), static_cast<int>(packet.length()));
  unsigned short command = 0;
  int fallback = 0;
  const char* sender = nullptr;
  const char* text = nullptr;
  unsigned int flags = 0;
  int timeout = 0;
  // NCData reads in sequence, so these must stay in packet order. command and fallback are read
  // just to get past them.
  body >> command >> fallback >> sender >> text >> flags >> timeout;
  // One check covers the whole chain, and it stands before the first write to the target.
  if (body.Failed() || !sender || !text) return kParsingError;

  target.setTaggedVal(tagSender, pageText(sender));
  target.setTaggedVal(tagText, pageText(text));
  target.setTaggedVal(tagTimeout, timeout);
  target.setTaggedVal(tagCaption, std::string());
  // Bit 29 is independent of the low byte, which selects the icon: flags 0x20000011 give a sound
  // and icon 1.
  target.setTaggedVal(tagPlaySound, (flags & (1u << 29)) != 0);
  switch (flags & 0xFFu) {
    case 0x00: target.setTaggedVal(tagIcon, 0); break;
    case 0x11: target.setTaggedVal(tagIcon, 1); break;
    case 0x02: target.setTaggedVal(tagIcon, 2); break;
    case 0x24: target.setTaggedVal(tagIcon, 3); break;
    case 0x48: target.setTaggedVal(tagIcon, 4); break;
    default: break;  // an icon this console does not know
  }
  return kNoError;
}

int parseSOS(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  // A cleared request succeeds without setting a tag. It has to be let through before the length
  // check, which a packet of just the command word would fail.
  if (packet.u8(0) == kSOSClearOp) return kNoError;
  if (!packet.has(kSOSMessage, 1)) return kParsingError;
  target.setTaggedVal(tagSOSName, pageText(packet.text(kSOSName, kSOSNameField)));
  target.setTaggedVal(tagSOSMessage, pageText(packet.text(kSOSMessage)));
  return kNoError;
}

int parseAction(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  // Other commands also return kNoError but leave tagAction unset, so a caller tells them apart by
  // the tag.
  if (packet.u8(0) == kSOSClearOp) target.setTaggedVal(tagAction, static_cast<int>(kClearHelpRequest));
  return kNoError;
}

int parseSurvey(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  if (!packet.has(kSurveyText, 1)) return kParsingError;
  // Has two meanings: the answer type when a question follows, the student's answer when the text
  // is empty.
  const int result = packet.s16(2);
  const std::vector<std::string> parts = pieces(pageText(packet.text(kSurveyText)), "\t");
  *cmd = kSurveyCmd;
  if (parts.empty()) {
    // A student's answer: no text, the answer in Result.
    target.setTaggedVal(tagSurvey, std::string());
    target.setTaggedVal(tagSurveyResult, result);
    return kNoError;
  }

  // Type 2 with "Ready?\tOn; Off" gives answertype 1, question "Ready?" and answers "On" and
  // "Off", the blank before Off trimmed. Without a second part the choices are Yes and No.
  const std::string answerList = parts.size() > 1 ? parts[1] : std::string("Yes, No");
  Json::Value answers(Json::arrayValue);
  for (const std::string& answer : pieces(answerList, ",;")) answers.append(member("", trimmed(answer)));

  Json::Value survey(Json::arrayValue);
  survey.append(member("answertype", static_cast<int>(answerType(result))));
  survey.append(member("question", parts[0]));
  survey.append(member("answers", answers));
  target.setTaggedVal(tagSurvey, styled(survey));
  return kNoError;
}

int parseSurveyResult(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd* cmd) {
  *cmd = kSurveyResultCmd;
  // kSurveyResultCmd is already set at this point, so it stands after a parsing error and for an
  // action other than 0, 1 or 2.
  if (packet.length() < 3 || !fitsStream(packet)) return kParsingError;
  NCData body(packet.data(), static_cast<int>(packet.length()));
  unsigned short command = 0;
  const char* message = nullptr;
  int action = 0;
  int type = 0;
  body >> command >> message >> action >> type;
  if (body.Failed() || !message) return kParsingError;

  switch (action) {
    case 0: *cmd = kShowSurveyResultCmd; break;
    case 1: *cmd = kHideSurveyResultCmd; break;
    case 2: *cmd = kSurveyResultUpdatedCmd; break;
    default: break;
  }

  Json::Value results(Json::arrayValue);
  const std::vector<std::string> parts = pieces(pageText(message), "\t");
  // The order is participants, respondents, question, then tallies.
  // "20\t15\tReady?\tYes\n9\tNo\n6" gives 20, 15, "Ready?" and the responses Yes 9 and No 6. With
  // fewer than three parts the page still gets an array, an empty one.
  if (parts.size() > 2) {
    results.append(member("type", static_cast<int>(answerType(type))));
    results.append(member("participants", leadingNumber(parts[0])));
    results.append(member("respondents", leadingNumber(parts[1])));
    results.append(member("question", parts[2]));
    Json::Value responses(Json::arrayValue);
    for (size_t i = 3; i < parts.size(); ++i) {
      // "answer\ntally"; a piece of any other shape is left out.
      const std::vector<std::string> tally = pieces(parts[i], "\n");
      if (tally.size() != 2) continue;
      Json::Value element(Json::arrayValue);
      element.append(member(tally[0], leadingNumber(tally[1])));
      responses.append(element);
    }
    results.append(member("responses", responses));
  }
  target.setTaggedVal(tagSurveyResult, styled(results));
  return kNoError;
}

int parseStudentRegister(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  struct Field {
    uint32_t bit;
    Tag tag;
  };
  // The order of this table is the order of the strings in the packet, not that of the bits: the
  // user name comes first although its bit is the highest here. formatStudentRegisterResponse
  // appends the other fields in the same order.
  static const Field kFields[] = {
      {kRegUserName, tagUserName},   {kRegForename, tagForename},   {kRegSurname, tagSurname},
      {kRegClassName, tagClassname}, {kRegStudentID, tagStudentID}, {kRegCustom1, tagCustomField1},
      {kRegCustom2, tagCustomField2},
  };
  if (!packet.has(0, kRegisterStrings)) return kParsingError;
  const uint32_t flags = packet.u32(2);
  size_t pos = kRegisterStrings;
  // With flags 0x005 the string at 8 is the forename and the next one the class name. The packet
  // holds nothing for an unset bit, so pos moves only past strings that are there.
  for (const Field& field : kFields) {
    if (!(flags & field.bit)) continue;
    if (pos >= packet.length()) return kParsingError;  // a string the flags promise is missing
    target.setTaggedVal(field.tag, pageText(packet.text(pos)));
    pos = packet.textEnd(pos);
  }
  return kNoError;
}

int parseJsonMessage(const CNcProtocol&, int, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  if (packet.length() <= 4) return kParsingError;
  // Handed on as received: the page decides what to make of it.
  target.setTaggedVal(tagText, packet.text(4));
  return kNoError;
}

// ---- builders ----

void* formatChat(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  const std::string sender = wireText(values.getTaggedVal(tagClientName, ""), kSenderField - 1);
  PacketBuffer packet(kChatAreaBytes);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, kChatOp);
  out.u32(2, static_cast<uint32_t>(values.getTaggedVal(tagChatID, 0)));
  // Without a sender the packet is empty, and an empty packet is never sent.
  if (sender.empty()) return packet.release(0, buflen);

  const std::string text = wireText(values.getTaggedVal(tagText, ""), kChatAreaBytes - kChatText - 1);
  out.u32(6, kChatTextSubtype);
  out.text(kChatSender, sender);
  out.text(kChatText, text);
  return packet.release(kChatText + text.size() + 1, buflen);
}

void* formatChatRequest(const CNcProtocol&, int, const IGettable&, size_t* buflen) {
  PacketBuffer packet(2);
  if (!packet.valid()) return nullptr;
  packet.writer().u16(0, 0x0010);
  return packet.release(2, buflen);
}

void* formatChatInvite(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  const std::string sender = wireText(core::name(kOperatorName), kSenderField - 1);
  // The topic keeps room for its NUL and the zero byte after it.
  const std::string topic = wireText(values.getTaggedVal(tagChatTopic, ""), kChatAreaBytes - kChatText - 2);
  PacketBuffer packet(kChatAreaBytes);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, kChatOp);
  out.u32(2, static_cast<uint32_t>(values.getTaggedVal(tagChatID, 0)));
  out.text(kChatSender, sender);
  // The topic flag goes out only with a topic. The longest one is 372 bytes: 26 + 372 + 2 = 400.
  if (topic.empty()) {
    out.u32(6, kChatInvite);
    return packet.release(kChatText + 1, buflen);
  }
  out.u32(6, kChatInvite | kChatHasTopic);
  out.text(kChatText, topic);
  return packet.release(kChatText + topic.size() + 2, buflen);
}

void* formatChatJoin(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  return formatChatSimple(values, 2, buflen);
}

void* formatChatLeave(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  return formatChatSimple(values, 3, buflen);
}

void* formatChatClose(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  return formatChatSimple(values, 5, buflen);
}

void* formatMessage(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  const std::string sender = wireText(core::name(kOperatorName), kSenderField - 1);
  const std::string caption;  // no tag carries one
  // The body: text, NUL, timeout digits, '|', caption, NUL, one zero byte.
  const std::string tail = std::to_string(values.getTaggedVal(tagTimeout, 0)) + "|" + caption;
  // For timeout 30 the tail is "30|", 3 bytes, which leaves 400 - 18 - 1 - 3 - 2 = 376 for the
  // text. A long text is cut to save the tail, and as the longest int makes the tail 12 bytes, the
  // room cannot fall below zero.
  const size_t room = kChatAreaBytes - kMessageBody - 1 - tail.size() - 2;
  const std::string text = wireText(values.getTaggedVal(tagText, ""), room);

  PacketBuffer packet(kChatAreaBytes);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, kMessageOp);
  out.text(kMessageSender, sender);
  // The separator sits right after the text; a 0x01 inside the text is left alone.
  out.bytes(kMessageBody, text.data(), text.size());
  out.u8(kMessageBody + text.size(), 0);
  // parseMessage finds the tail by skipping the text's NUL, so it must start exactly one byte
  // after the text.
  out.text(kMessageBody + text.size() + 1, tail);
  const size_t n = text.size() + 1 + tail.size();
  return packet.release(kMessageBody + n + 2, buflen);
}

void* formatHelpRequest(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  const std::string name = wireText(values.getTaggedVal(tagName, ""), kSOSNameField - 1);
  const std::string message = wireText(values.getTaggedVal(tagMessage, ""), kSOSMessageMax);
  const size_t length = kSOSMessage + message.size() + 2;
  PacketBuffer packet(length);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, kSOSOp);
  // Written without a terminator; the 31-byte limit leaves the last byte of the name field
  // untouched.
  out.bytes(kSOSName, name.data(), name.size());
  out.bytes(kSOSMessage, message.data(), message.size());
  return packet.release(length, buflen);
}

void* formatAction(const CNcProtocol& codec, int context, const IGettable& values, size_t* buflen) {
  uint16_t command = 0;
  int argument = -1;  // -1: the command word alone
  switch (values.getTaggedVal(tagAction, -1)) {
    case kCtrlAltDel: command = 0x0043; break;
    case kSystemShutdown: command = 0x002D; argument = 4; break;
    case kSystemRestart: command = 0x002D; argument = 1; break;
    case kLogoutUser: command = 0x002D; argument = 5; break;
    case kHelpRequest: return formatHelpRequest(codec, context, values, buflen);
    case kClearHelpRequest: command = kSOSClearOp; break;
    default: return nullptr;  // no packet for this action
  }
  // Shutdown, restart and logout share one command word and differ in the 16-bit argument at 2,
  // hence 4 bytes.
  const size_t length = argument < 0 ? 2 : 4;
  PacketBuffer packet(length);
  if (!packet.valid()) return nullptr;
  packet.writer().u16(0, command);
  if (argument >= 0) packet.writer().u16(2, static_cast<uint32_t>(argument));
  return packet.release(length, buflen);
}

void* formatSurvey(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  const std::string text = wireText(values.getTaggedVal(tagSurvey, ""));
  // Covers the 4-byte header, the text, its NUL and one more byte. Unlike chat, the buffer grows
  // with the text, so nothing is cut for length.
  const size_t length = text.size() + 6;
  PacketBuffer packet(length);
  if (!packet.valid()) return nullptr;
  packet.writer().u16(0, kSurveyOp);
  packet.writer().text(kSurveyText, text);
  return packet.release(length, buflen);
}

void* formatSurveyResponse(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  // The fifth byte stands where a survey's text would start; parseSurvey takes the packet for an
  // answer when that text is empty.
  PacketBuffer packet(5);
  if (!packet.valid()) return nullptr;
  packet.writer().u16(0, kSurveyOp);
  packet.writer().u16(2, static_cast<uint32_t>(values.getTaggedVal(tagResult, 0)));
  return packet.release(5, buflen);
}

void* formatSurveyResults(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  const std::string text = wireText(values.getTaggedVal(tagSurveyResult, ""));
  NCData body;
  body << static_cast<unsigned short>(kSurveyResultOp) << text.c_str();
  body << static_cast<int>(text.empty() ? 1 : 0);  // 1 hides the results, 0 shows them
  body << static_cast<int>(2);                      // predefined answers
  // 2 for the command, the text and its NUL, and two ints of 4 give text + 11. Should NCData lay
  // the values out in a different size, no packet is sent.
  if (body.Failed() || body.Length() != static_cast<int>(text.size() + 11)) return nullptr;
  PacketBuffer packet(static_cast<size_t>(body.Length()));
  if (!packet.valid()) return nullptr;
  packet.writer().bytes(0, body.Data(), static_cast<size_t>(body.Length()));
  return packet.release(static_cast<size_t>(body.Length()), buflen);
}

void* formatStudentActivateRegisterDlg(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  uint32_t flags = 0;
  // Asking for the user name rules out forename and surname, whatever their flags say.
  if (values.getTaggedVal(tagFlagUserName, 0) != 0) {
    flags = kRegUserName;
  } else {
    if (values.getTaggedVal(tagFlagForename, 0) != 0) flags |= kRegForename;
    if (values.getTaggedVal(tagFlagSurname, 0) != 0) flags |= kRegSurname;
  }
  if (values.getTaggedVal(tagFlagClassName, 0) != 0) flags |= kRegClassName;
  if (values.getTaggedVal(tagFlagStudentID, 0) != 0) flags |= kRegStudentID;
  // Has to come before the loop below, which adds lesson bits to flags: the value is 1 when the
  // user name alone is asked for, with or without lesson data.
  const uint32_t result = flags == kRegUserName ? 1 : 0;

  struct Lesson {
    Tag tag;
    uint32_t bit;
  };
  static const Lesson kLessons[] = {
      {tagLessonTeacher, kRegLessonTeacher}, {tagLessonTitle, kRegLessonTitle}, {tagLessonRoom, kRegLessonRoom}};
  std::string userdata;
  for (const Lesson& lesson : kLessons) {
    // Carried as the page gave them, without conversion, but always as UTF-8.
    const std::string value = WellFormedUtf8(values.getTaggedVal(lesson.tag, "").c_str());
    // An empty value sets no bit and adds no string, so strings and bits stay in step. Title
    // "Maths" and room "B2" without a teacher add 0x180 and 6 + 3 = 9 bytes, for a length of 8 + 9
    // + 1 = 18.
    if (value.empty()) continue;
    flags |= lesson.bit;
    userdata.append(value).push_back('\0');
  }

  const size_t length = kRegisterStrings + userdata.size() + 1;
  PacketBuffer packet(length);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, kRegisterOp);
  out.u32(2, flags);
  out.u16(6, result);
  out.bytes(kRegisterStrings, userdata.data(), userdata.size());
  return packet.release(length, buflen);
}

void* formatStudentRegisterResponse(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  struct Field {
    Tag tag;
    uint32_t bit;
  };
  std::vector<Field> fields;
  // Presence decides, not content: a tag holding an empty text is still flagged and sent as a lone
  // NUL. A user name goes out under the forename's bit, in place of forename and surname.
  if (values.hasTaggedVal(tagUsername)) {
    fields.push_back({tagUsername, kRegForename});
  } else {
    if (values.hasTaggedVal(tagForename)) fields.push_back({tagForename, kRegForename});
    if (values.hasTaggedVal(tagSurname)) fields.push_back({tagSurname, kRegSurname});
  }
  static const Field kRest[] = {
      {tagClassname, kRegClassName}, {tagStudentID, kRegStudentID}, {tagCustomField1, kRegCustom1},
      {tagCustomField2, kRegCustom2}};
  for (const Field& field : kRest)
    if (values.hasTaggedVal(field.tag)) fields.push_back(field);

  // The strings share one area; a string that does not fit whole is cut to what is left,
  // and the strings after it are not sent (nor flagged).
  uint32_t flags = 0;
  std::string strings;
  for (const Field& field : fields) {
    // With single-byte characters, a first text of 1000 bytes uses 1001 and leaves 23, so a second
    // of 40 is cut to 22 plus NUL; then left is 0 and the loop ends. The check for 0 also keeps
    // left - 1 from wrapping.
    const size_t left = kRegisterResponseAreaBytes - strings.size();
    if (left == 0) break;
    strings.append(wireText(values.getTaggedVal(field.tag, ""), left - 1)).push_back('\0');
    // Set together with its string, since parseStudentRegister rejects a packet whose flags
    // promise more strings than it finds.
    flags |= field.bit;
  }

  const size_t length = kRegisterStrings + strings.size() + 1;
  PacketBuffer packet(length);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, kRegisterOp);
  out.u32(2, flags);
  out.u16(6, 1);
  out.bytes(kRegisterStrings, strings.data(), strings.size());
  return packet.release(length, buflen);
}

void* formatCancelRegister(const CNcProtocol&, int, const IGettable&, size_t* buflen) {
  PacketBuffer packet(2);
  if (!packet.valid()) return nullptr;
  packet.writer().u16(0, kCancelRegisterOp);
  return packet.release(2, buflen);
}

void* formatJsonMessage(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  // Sent as the page wrote it, but always as UTF-8.
  const std::string text = WellFormedUtf8(values.getTaggedVal(tagText, "").c_str());
  // The text starts at 4, where parseJsonMessage reads it, and its NUL is counted in the length.
  const size_t length = 4 + text.size() + 1;
  PacketBuffer packet(length);
  if (!packet.valid()) return nullptr;
  packet.writer().u16(0, kJsonMessageOp);
  packet.writer().text(4, text);
  return packet.release(length, buflen);
}

}  // namespace korvath
