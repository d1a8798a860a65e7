/*
 * Builds classroom packets through the codec, compares them byte by byte with hand-written
 * layouts, and parses them back into a fresh bag. The fixture creates one codec and one receiving
 * context for each test; values go in as a tag-to-value bag, come out as raw bytes, and return as
 * a command plus tags. Expected CP936 bytes come from Python rather than from the converter under
 * test. Small helpers assemble received packets the codec does not build itself, such as the
 * extended message. The last test cuts whole packets at successive lengths to pin down where each
 * reader starts to accept them.
 */
#include "nc_korvath/protocol/classroom_packets.h"

#include <gtest/gtest.h>

#include "support/python_oracle.h"
#include <json/json.h>

#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nc_korvath/base/conv.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "test_bag.h"

using namespace korvath;

namespace {

// Chinese sample texts, as UTF-8.
const std::string kHello = "\xE4\xBD\xA0\xE5\xA5\xBD";                  // ni hao
const std::string kTeacher = "\xE8\x80\x81\xE5\xB8\x88";                // lao shi
const std::string kNi = "\xE4\xBD\xA0";                                  // one character, C4 E3 in CP936
const std::string kName = "\xE5\xBC\xA0\xE4\xBC\x9F";                    // a name, D5 C5 CE B0
const std::string kClass = "\xE4\xB8\x89\xE5\xB9\xB4\xE7\xBA\xA7\xE4\xBA\x8C\xE7\x8F\xAD";  // a class name
const std::string kPlea =
    "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE8\x80\x81\xE5\xB8\x88\xEF\xBC\x81"
    "\xE8\xAF\xB7\xE5\xB8\xAE\xE6\x88\x91\xE7\x9C\x8B\xE4\xB8\x80\xE4\xB8\x8B"
    "\xE8\xBF\x99\xE9\x81\x93\xE9\xA2\x98";  // a help request, 15 characters

// Python's own CP936 codec, as an independent oracle.
std::string pythonCp936(const std::string& utf8) {
  // The cache lives as long as the process, so a text used by several tests is converted once. The
  // result is returned by value, which keeps callers independent of the map.
  static std::map<std::string, std::string> known;  // one Python run per text
  std::map<std::string, std::string>::const_iterator it = known.find(utf8);
  if (it != known.end()) return it->second;
  return known[utf8] = oracle::cp936(utf8);
}

std::string repeat(const std::string& s, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += s;
  return out;
}

// Reads up to the first NUL or the end of the packet, and gives an empty string for an offset past
// the end. It does not show whether a terminator was there, so tests check the size or the NUL
// byte separately.
std::string textAt(const Bytes& p, size_t offset) {
  std::string out;
  for (size_t i = offset; i < p.size() && p[i]; ++i) out.push_back(static_cast<char>(p[i]));
  return out;
}

// Takes the string's full length, so NULs inside it survive; the registration response test
// compares several terminated strings in one go this way.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Little-endian read with no bounds check: at + 3 must lie inside the packet. The top byte is
// widened before the shift because as a promoted int a value of 0x80 or more would shift into the
// sign bit.
uint32_t u32At(const Bytes& p, size_t at) {
  return static_cast<uint32_t>(p[at]) | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}

// Uses EXPECT rather than ASSERT because a fatal gtest assertion needs a function returning void.
// After malformed text the caller therefore carries on with whatever root holds, and checks its
// type or size next.
Json::Value parseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << text;
  return root;
}

// gtest constructs a new fixture for each test, so codec and context start fresh every time.
// build() turns a bag into bytes and parse() turns bytes into a bag; most tests chain the two.
class ClassroomPackets : public ::testing::Test {
 protected:
  void SetUp() override {
    codec = CNcProtocol::create(CObject::Null, "classroom");
    context = codec->allocContext(TestBag::create());
  }

  // Builds through the codec without a context, so that nothing is cut into fragments.
  Bytes build(ProtocolCmd cmd, const boost::shared_ptr<TestBag>& values, size_t* count = nullptr) {
    std::vector<boost::shared_ptr<Blob> > out;
    codec->format(0, cmd, values, 0, out);
    // No blob at all and one empty blob both come back as empty Bytes, and count is what tells
    // them apart: a chat without a sender gives 1, an action that is not sent gives 0.
    if (count) *count = out.size();
    return out.empty() ? Bytes() : blobBytes(out[0]);
  }

  int parse(const Bytes& packet, boost::shared_ptr<TestBag>& bag, ProtocolCmd* cmd) {
    // The parser gets a copy whose storage is asked to end where the packet ends, so that a memory
    // checker can notice a read beyond the last byte. Spare capacity left in the caller's vector
    // would hide it.
    Bytes exact(packet);
    exact.shrink_to_fit();
    // A new bag for each call means writes() and order describe this packet alone, even when a
    // test reuses the same pointer for several parses.
    bag = TestBag::create();
    *cmd = kUndefinedCmd;
    return codec->parse(context, exact.data(), exact.size(), bag, cmd);
  }

  boost::shared_ptr<CNcProtocol> codec;
  // Handle from allocContext, passed to parse and peek. build() passes 0 instead.
  int context = 0;
};

// ---- chat ----

TEST_F(ClassroomPackets, ChatLayouts) {
  boost::shared_ptr<TestBag> v = TestBag::create();
  v->ints[tagChatID] = 0x01020304;
  v->texts[tagText] = "abc";
  size_t count = 0;
  EXPECT_EQ(0u, build(kChatCmd, v, &count).size()) << "no sender: an empty packet";
  EXPECT_EQ(1u, count);

  v->texts[tagClientName] = "Tom";
  Bytes chat = build(kChatCmd, v);
  // 30 bytes are 2 of opcode, 4 of chat ID, 4 of kind, a 16-byte sender field at 10, then the text
  // at 26 with its NUL: 26 + 3 + 1.
  ASSERT_EQ(30u, chat.size());
  // Numbers travel low byte first, so the ID 0x01020304 appears as 04 03 02 01. The next four
  // bytes are the kind, 4 for a chat text.
  EXPECT_EQ(Bytes({0x82, 0x00, 0x04, 0x03, 0x02, 0x01, 0x04, 0x00, 0x00, 0x00}), Bytes(chat.begin(), chat.begin() + 10));
  EXPECT_EQ("Tom", textAt(chat, 10));
  EXPECT_EQ("abc", textAt(chat, 26));
  EXPECT_EQ(0, chat[29]);

  Bytes leave = build(kChatLeaveCmd, v);
  // The bag still holds "abc", yet the packet is 26 + 1 bytes: a leave carries an empty text.
  // Join, leave and close share the chat's opcode and layout and differ in the kind at offset 6,
  // here 2, 3 and 5.
  ASSERT_EQ(27u, leave.size());
  EXPECT_EQ(3u, u32At(leave, 6));
  EXPECT_EQ("Tom", textAt(leave, 10));
  EXPECT_EQ(0, leave[26]);
  EXPECT_EQ(2u, u32At(build(kChatJoinCmd, v), 6));
  EXPECT_EQ(5u, u32At(build(kChatCloseCmd, v), 6));
  v->texts.erase(tagClientName);
  EXPECT_EQ(27u, build(kChatCloseCmd, v).size()) << "join, leave and close go out without a sender too";

  // A chat request is the bare opcode; the chat ID and text in the bag are not sent.
  EXPECT_EQ(Bytes({0x10, 0x00}), build(kChatRequestCmd, v));
}

// An invitation is kind 1 of the chat layout. A topic adds the bit 0x10000 to the kind and goes
// where the text would be, closed by two NULs instead of one: 26 + 3 + 2 = 31 bytes.
TEST_F(ClassroomPackets, ChatInvitation) {
  boost::shared_ptr<TestBag> v = TestBag::create();
  v->ints[tagChatID] = 9;
  Bytes plain = build(kChatInviteCmd, v);
  ASSERT_EQ(27u, plain.size());
  EXPECT_EQ(1u, u32At(plain, 6));

  v->texts[tagChatTopic] = "Art";
  Bytes topic = build(kChatInviteCmd, v);
  ASSERT_EQ(31u, topic.size());
  EXPECT_EQ(0x10001u, u32At(topic, 6));
  EXPECT_EQ("Art", textAt(topic, 26));
  EXPECT_EQ(0, topic[29]);
  EXPECT_EQ(0, topic[30]);

  // A received invitation is not a command of its own.
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd = kChatCmd;
  ASSERT_EQ(0, parse(topic, bag, &cmd));
  EXPECT_EQ(kUndefinedCmd, cmd);
  EXPECT_EQ(9, bag->ints[tagChatID]);
  // The sender field was empty, but its tag is written all the same. The topic, in contrast, is
  // not reported as chat text.
  EXPECT_EQ(1u, bag->texts.count(tagName));
  EXPECT_EQ(0u, bag->texts.count(tagText));
}

TEST_F(ClassroomPackets, ChineseChatCrossesTheWireInCp936) {
  boost::shared_ptr<TestBag> v = TestBag::create();
  v->ints[tagChatID] = 42;
  v->texts[tagClientName] = kName;
  v->texts[tagText] = kPlea;
  Bytes chat = build(kChatCmd, v);
  EXPECT_EQ(std::string("\xD5\xC5\xCE\xB0"), textAt(chat, 10));
  EXPECT_EQ(pythonCp936(kName), textAt(chat, 10));
  EXPECT_EQ(pythonCp936(kPlea), textAt(chat, 26));
  // 27 is the 26 bytes before the text plus its closing NUL. The length follows the CP936 size,
  // two bytes for a Chinese character, not the three it takes in UTF-8.
  EXPECT_EQ(27u + pythonCp936(kPlea).size(), chat.size());

  // peek names the command from the bytes alone, without a bag, and has to agree with what parse
  // reports below.
  EXPECT_EQ(kChatCmd, codec->peek(context, chat.data(), chat.size()));
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(chat, bag, &cmd));
  EXPECT_EQ(kChatCmd, cmd);
  EXPECT_EQ(42, bag->ints[tagChatID]);
  EXPECT_EQ(kName, bag->texts[tagName]);
  EXPECT_EQ(kPlea, bag->texts[tagText]);
}

TEST_F(ClassroomPackets, ChatTextsStayInsideTheirArea) {
  // A packet stops at 400 bytes. Chat text gets 400 - 26 - 1 = 373 of them, a topic 372 because it
  // ends in two NULs. With double-byte characters the parity decides: 186 characters make 372
  // bytes and a packet of 399, while a leading "a" gives 1 + 372 = 373 and fills it to 400. For
  // topics it is the other way round: "a" leaves 371 and 399.
  struct Case {
    const char* what;
    ProtocolCmd cmd;
    Tag tag;
    std::string text;
    size_t carried;  // bytes of the text that go out
    size_t length;
  } cases[] = {
      {"chat text that just fits", kChatCmd, tagText, std::string(373, 'x'), 373, 400},
      {"chat text one too long", kChatCmd, tagText, std::string(374, 'x'), 373, 400},
      {"long chat text", kChatCmd, tagText, std::string(5000, 'x'), 373, 400},
      // 373 bytes would split a double-byte character: one character less.
      {"Chinese chat text", kChatCmd, tagText, repeat(kNi, 200), 372, 399},
      {"odd start, Chinese chat text", kChatCmd, tagText, "a" + repeat(kNi, 200), 373, 400},
      {"topic that just fits", kChatInviteCmd, tagChatTopic, std::string(372, 't'), 372, 400},
      {"topic too long", kChatInviteCmd, tagChatTopic, std::string(900, 't'), 372, 400},
      {"Chinese topic", kChatInviteCmd, tagChatTopic, "ab" + repeat(kNi, 200), 372, 400},
      {"Chinese topic, odd start", kChatInviteCmd, tagChatTopic, "a" + repeat(kNi, 200), 371, 399},
  };
  for (const Case& c : cases) {
    boost::shared_ptr<TestBag> v = TestBag::create();
    // The chat rows need a sender, since without one the packet would come out empty.
    v->texts[tagClientName] = "T";
    v->texts[c.tag] = c.text;
    Bytes p = build(c.cmd, v);
    // Fatal, because the check of the terminator below indexes the packet at 26 plus the carried
    // length.
    ASSERT_EQ(c.length, p.size()) << c.what;
    const std::string carried = textAt(p, 26);
    EXPECT_EQ(c.carried, carried.size()) << c.what;
    EXPECT_EQ(0, p[26 + carried.size()]) << c.what;
    // What is carried is the start of the text, in whole characters.
    EXPECT_EQ(0u, convertFromUTF8(c.text).find(carried)) << c.what;
    // A character cut in half at the end would not survive the trip to UTF-8 and back unchanged,
    // so equality shows that the cut fell between characters.
    EXPECT_EQ(convertFromUTF8(convertToUTF8(carried.c_str())), carried) << c.what;
  }
}

TEST_F(ClassroomPackets, ACharacterTheEncodingCannotTakeGoesAsAQuestionMark) {
  // An emoji has no CP936 form: each is one '?', and the text is cut to its area as ever.
  const std::string emoji = "\xF0\x9F\x98\x80";
  // 400 emoji are 1600 bytes of UTF-8 but 400 bytes once each is a '?'. That 373 of them arrive
  // shows the limit is applied to the converted text; on the UTF-8 bytes it would have let through
  // about 93.
  boost::shared_ptr<TestBag> v = TestBag::create();
  v->texts[tagClientName] = "T";
  v->texts[tagText] = repeat(emoji, 400);
  Bytes p = build(kChatCmd, v);
  EXPECT_EQ(repeat("?", 373), textAt(p, 26));
  EXPECT_EQ(27u + 373u, p.size());
}

// Only CP936 leaves in a converted text: what the page sent that is not UTF-8 (an encoded
// surrogate) and what CP936 cannot hold (U+10041) reach the student as '?', never as the
// page's bytes.
TEST_F(ClassroomPackets, ConvertedTextsCarryNothingButCp936) {
  // The replacements differ by kind: the encoded surrogate is invalid UTF-8 and costs one '?' for
  // each of its three bytes, U+10041 is valid but has no CP936 form and gives a single '?', and
  // the stray 0xFF gives one.
  const std::string odd = "\xED\xB0\x80|\xF0\x90\x81\x81|\xFF";
  const std::string expected = pythonCp936(kHello) + "???|?|?";
  boost::shared_ptr<TestBag> v = TestBag::create();
  v->texts[tagText] = kHello + odd;
  // The same text is checked in three packet types, whose texts start at 18 in a message, 26 in a
  // chat and 4 in a survey.
  EXPECT_EQ(expected, textAt(build(kMessageCmd, v), 18));
  v->texts[tagClientName] = "T";
  EXPECT_EQ(expected, textAt(build(kChatCmd, v), 26));
  v->texts[tagSurvey] = kHello + odd;
  EXPECT_EQ(expected, textAt(build(kSurveyCmd, v), 4));
}

// The sender field has 16 bytes and the builder keeps the last for a NUL, so 15 remain. Seven
// double-byte characters use 14 of them; the eighth would need byte 16.
TEST_F(ClassroomPackets, SendersAreCutToFifteenBytesInWholeCharacters) {
  boost::shared_ptr<TestBag> v = TestBag::create();
  v->texts[tagClientName] = std::string(40, 's');
  Bytes p = build(kChatJoinCmd, v);
  EXPECT_EQ(std::string(15, 's'), textAt(p, 10));
  // Eight double-byte characters are 16 bytes: seven of them go.
  v->texts[tagClientName] = repeat(kNi, 8);
  p = build(kChatJoinCmd, v);
  EXPECT_EQ(repeat("\xC4\xE3", 7), textAt(p, 10));

  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(p, bag, &cmd));
  EXPECT_EQ(kChatJoinCmd, cmd);
  EXPECT_EQ(repeat(kNi, 7), bag->texts[tagName]);
}

TEST_F(ClassroomPackets, ReceivedSenderWithoutNulEndsWithItsField) {
  // A leave packet whose sender fills all 16 bytes with no NUL, one more than the builder would
  // send. The reader has to stop at the field's end by itself and return 16 characters without the
  // 'X'. The text has no NUL either and ends with the packet.
  Bytes p(27, 0);
  p[0] = 0x82;
  p[6] = 3;
  for (size_t i = 10; i < 26; ++i) p[i] = 'n';
  p[26] = 'X';  // would run into the text without the field's end
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(p, bag, &cmd));
  EXPECT_EQ(kChatLeaveCmd, cmd);
  EXPECT_EQ(std::string(16, 'n'), bag->texts[tagName]);
}

// ---- the operator's name ----

TEST_F(ClassroomPackets, MessageAndInvitationAreSentInTheOperatorsName) {
  // The codec already exists from SetUp when the core starts, so the operator's name has to be
  // picked up when a packet is built. It is shared state outside the fixture, hence the stop at
  // the end of the test.
  boost::shared_ptr<TestBag> config = TestBag::create();
  config->texts[tagOperatorName] = kTeacher + repeat(kNi, 10);  // 24 bytes in CP936
  ASSERT_TRUE(core::start(AppTutor, config, PerformFacilitator()));
  // The first two characters take 4 bytes and five more take 10, which makes 14. A sixth would
  // reach 16 and pass the limit of 15.
  const std::string sender = pythonCp936(kTeacher + repeat(kNi, 5));  // 14 of them fit in 15

  boost::shared_ptr<TestBag> v = TestBag::create();
  v->texts[tagText] = "hi";
  Bytes message = build(kMessageCmd, v);
  EXPECT_EQ(sender, textAt(message, 2));
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(message, bag, &cmd));
  EXPECT_EQ(kTeacher + repeat(kNi, 5), bag->texts[tagSender]);

  // The bag has no client name, so the invitation falls back to the operator's name in the chat
  // layout's sender field at offset 10.
  EXPECT_EQ(sender, textAt(build(kChatInviteCmd, v), 10));
  core::stop();
}

// ---- messages ----

TEST_F(ClassroomPackets, MessageLayoutAndRoundTrip) {
  boost::shared_ptr<TestBag> v = TestBag::create();
  v->texts[tagText] = "hi";
  v->ints[tagTimeout] = 30;
  Bytes m = build(kMessageCmd, v);
  // 26 bytes are 2 of opcode, a 16-byte sender field and 8 of payload. The payload is the text
  // with its NUL, the timeout in decimal, a bar, an empty caption and two closing NULs.
  ASSERT_EQ(26u, m.size());
  EXPECT_EQ(Bytes({0x0C, 0x00}), Bytes(m.begin(), m.begin() + 2));
  EXPECT_EQ(Bytes({'h', 'i', 0, '3', '0', '|', 0, 0}), Bytes(m.begin() + 18, m.end()));

  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(m, bag, &cmd));
  EXPECT_EQ(kMessageCmd, cmd);
  EXPECT_EQ("hi", bag->texts[tagText]);
  EXPECT_EQ(30, bag->ints[tagTimeout]);
  EXPECT_EQ("", bag->texts[tagCaption]);
  // The order in which the parser writes the tags is checked as well as their values.
  std::vector<Tag> order = {tagSender, tagText, tagTimeout, tagCaption};
  EXPECT_EQ(order, bag->order);

  v->ints[tagTimeout] = -5;
  v->texts[tagText] = kTeacher;
  m = build(kMessageCmd, v);
  EXPECT_EQ(pythonCp936(kTeacher), textAt(m, 18));
  // The two characters occupy 4 bytes and their NUL one, so the timeout starts 5 bytes after the
  // text does.
  EXPECT_EQ("-5|", textAt(m, 18 + 5));
  ASSERT_EQ(0, parse(m, bag, &cmd));
  EXPECT_EQ(kTeacher, bag->texts[tagText]);
  EXPECT_EQ(-5, bag->ints[tagTimeout]);
}

TEST_F(ClassroomPackets, MessageSeparatorIsWhereTheTextEnds) {
  // A 0x01 inside the text is not taken for the separator.
  boost::shared_ptr<TestBag> v = TestBag::create();
  // The literal is split because 'b' is a hex digit: written in one piece, \x01b would be read as
  // a single escape.
  v->texts[tagText] = "a\x01" "b";
  v->ints[tagTimeout] = 7;
  Bytes m = build(kMessageCmd, v);
  EXPECT_EQ(Bytes({'a', 1, 'b', 0, '7', '|', 0, 0}), Bytes(m.begin() + 18, m.end()));
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(m, bag, &cmd));
  EXPECT_EQ("a\x01" "b", bag->texts[tagText]);
  EXPECT_EQ(7, bag->ints[tagTimeout]);
}

TEST_F(ClassroomPackets, MessageAtTheAreaLimit) {
  // The tail has to survive whole, so a longer timeout leaves less room for text. With 30, the
  // all-Chinese text keeps 376 bytes: 18 + 376 + 1 + 3 + 2 = 400. With INT_MIN the number and bar
  // take 12, so 366 bytes remain and the packet has 399, since one free byte cannot hold another
  // character.
  for (int timeout : {0, 30, INT_MIN}) {
    for (const std::string& text : {std::string(1000, 'm'), repeat(kNi, 400), "a" + repeat(kNi, 400)}) {
      boost::shared_ptr<TestBag> v = TestBag::create();
      v->texts[tagText] = text;
      v->ints[tagTimeout] = timeout;
      Bytes m = build(kMessageCmd, v);
      ASSERT_LE(m.size(), 400u);
      EXPECT_GE(m.size(), 399u);
      EXPECT_EQ(0, m.back());
      EXPECT_EQ(0, m[m.size() - 2]);
      boost::shared_ptr<TestBag> bag;
      ProtocolCmd cmd;
      ASSERT_EQ(0, parse(m, bag, &cmd));
      // A cut into the tail would show here as a wrong number, so this is the check that the text
      // is what gives way.
      EXPECT_EQ(timeout, bag->ints[tagTimeout]);
      EXPECT_EQ(0u, text.find(bag->texts[tagText])) << "the text keeps its start";
    }
  }
}

TEST_F(ClassroomPackets, ReceivedMessageTails) {
  // The number after the text is read leniently: leading blanks and a plus sign are accepted,
  // missing digits mean 0, and values out of range stop at INT_MAX or INT_MIN. The caption starts
  // after the bar, is empty when there is none, and may end with the packet instead of a NUL, as
  // the "y" row shows.
  struct Case {
    const char* what;
    Bytes tail;  // after "hi\0"
    int timeout;
    std::string caption;
  } cases[] = {
      {"nothing after the text", {}, 0, ""},
      {"timeout and caption", {' ', '+', '1', '2', '|', 'C', 'a', 'p', 0}, 12, "Cap"},
      {"no bar", {'4', '5', 0}, 45, ""},
      {"no digits", {'x', '|', 'y'}, 0, "y"},
      {"overflowing number", {'9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '|', 0}, INT_MAX, ""},
      {"overflowing negative", {'-', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', 0}, INT_MIN, ""},
  };
  for (const Case& c : cases) {
    // 18 zero bytes stand for the opcode and the sender field, so setting the opcode and one
    // letter is enough for a well-formed start.
    Bytes p(18, 0);
    p[0] = 0x0C;
    p[2] = 'S';
    p.insert(p.end(), {'h', 'i', 0});
    p.insert(p.end(), c.tail.begin(), c.tail.end());
    boost::shared_ptr<TestBag> bag;
    ProtocolCmd cmd;
    ASSERT_EQ(0, parse(p, bag, &cmd)) << c.what;
    EXPECT_EQ("S", bag->texts[tagSender]) << c.what;
    EXPECT_EQ("hi", bag->texts[tagText]) << c.what;
    EXPECT_EQ(c.timeout, bag->ints[tagTimeout]) << c.what;
    EXPECT_EQ(c.caption, bag->texts[tagCaption]) << c.what;
  }
  // A caption in CP936 comes back as UTF-8.
  Bytes p(18, 0);
  p[0] = 0x0C;
  p.insert(p.end(), {'h', 0, '1', '|'});
  std::string caption = pythonCp936(kTeacher);
  p.insert(p.end(), caption.begin(), caption.end());
  p.push_back(0);
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(p, bag, &cmd));
  EXPECT_EQ(kTeacher, bag->texts[tagCaption]);
}

// Lays out the extended message: opcode, four 0xFF bytes, then sender and text as NUL-terminated
// strings of free length, then flags and timeout as little-endian 32-bit numbers. Both strings
// must already be in wire encoding.
Bytes messageEx(uint32_t flags, const std::string& sender, const std::string& text, int32_t timeout) {
  Bytes p = {0xAE, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  p.insert(p.end(), sender.begin(), sender.end());
  p.push_back(0);
  p.insert(p.end(), text.begin(), text.end());
  p.push_back(0);
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(flags >> (8 * i)));
  // The timeout becomes unsigned before shifting, so a negative one yields its two's complement
  // bytes without shifting a signed value.
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(static_cast<uint32_t>(timeout) >> (8 * i)));
  return p;
}

TEST_F(ClassroomPackets, ExtendedMessage) {
  // The sound is expected exactly in the rows whose flags have 0x20000000 set. Icon 0 is a value
  // of its own, so a flag value that yields no icon is marked -1 and checked by the absence of the
  // tag.
  struct Case {
    uint32_t flags;
    bool sound;
    int icon;  // -1: no tagIcon
  } cases[] = {
      {0x20000024, true, 3}, {0x00000030, false, -1}, {0x00000000, false, 0}, {0x00000011, false, 1},
      {0x00000002, false, 2}, {0x20000048, true, 4},
  };
  for (const Case& c : cases) {
    boost::shared_ptr<TestBag> bag;
    ProtocolCmd cmd;
    ASSERT_EQ(0, parse(messageEx(c.flags, pythonCp936(kName), pythonCp936(kPlea), 90), bag, &cmd));
    EXPECT_EQ(kMessageCmd, cmd);
    EXPECT_EQ(kName, bag->texts[tagSender]);
    EXPECT_EQ(kPlea, bag->texts[tagText]);
    EXPECT_EQ(90, bag->ints[tagTimeout]);
    EXPECT_EQ("", bag->texts[tagCaption]);
    EXPECT_EQ(c.sound, bag->bools[tagPlaySound]);
    if (c.icon < 0) {
      EXPECT_EQ(0u, bag->ints.count(tagIcon)) << std::hex << c.flags;
    } else {
      EXPECT_EQ(c.icon, bag->ints[tagIcon]) << std::hex << c.flags;
    }
  }
}

// ---- actions and help requests ----

TEST_F(ClassroomPackets, Actions) {
  // Shutdown, restart and logout share the opcode 0x2D and are told apart by the two-byte number
  // after it. The empty rows are actions that produce no packet, including values outside the
  // known range and a bag without the tag.
  struct Case {
    int action;  // INT_MIN: tag absent
    Bytes expected;
  } cases[] = {
      {kCtrlAltDel, {0x43, 0x00}},
      {kSystemShutdown, {0x2D, 0x00, 0x04, 0x00}},
      {kSystemRestart, {0x2D, 0x00, 0x01, 0x00}},
      {kLogoutUser, {0x2D, 0x00, 0x05, 0x00}},
      {kClearHelpRequest, {0x4B, 0x00}},
      {kNoAction, {}},
      {kLoginUser, {}},
      {8, {}},
      {-1, {}},
      {INT_MIN, {}},
  };
  for (const Case& c : cases) {
    boost::shared_ptr<TestBag> v = TestBag::create();
    if (c.action != INT_MIN) v->ints[tagAction] = c.action;
    size_t count = 0;
    EXPECT_EQ(c.expected, build(kActionCmd, v, &count)) << c.action;
    // Nothing to send means no blob, not an empty one as with a chat that lacks its sender.
    EXPECT_EQ(c.expected.empty() ? 0u : 1u, count) << c.action;
  }
}

// The request goes out from tagName and tagMessage but arrives under tagSOSName and tagSOSMessage,
// so a bag that was received cannot be sent on as it is.
TEST_F(ClassroomPackets, HelpRequestRoundTripInCp936) {
  boost::shared_ptr<TestBag> v = TestBag::create();
  v->ints[tagAction] = kHelpRequest;
  v->texts[tagName] = kName;
  v->texts[tagMessage] = kPlea;
  Bytes p = build(kActionCmd, v);
  const std::string message = pythonCp936(kPlea);
  // 36 is 2 of opcode plus a 32-byte name field plus the two NULs that close the message at offset
  // 34.
  ASSERT_EQ(36u + message.size(), p.size());
  EXPECT_EQ(Bytes({0x4A, 0x00}), Bytes(p.begin(), p.begin() + 2));
  EXPECT_EQ(pythonCp936(kName), textAt(p, 2));
  EXPECT_EQ(message, textAt(p, 34));
  EXPECT_EQ(0, p[p.size() - 1]);
  EXPECT_EQ(0, p[p.size() - 2]);

  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(p, bag, &cmd));
  EXPECT_EQ(kSOSCmd, cmd);
  EXPECT_EQ(kName, bag->texts[tagSOSName]);
  EXPECT_EQ(kPlea, bag->texts[tagSOSMessage]);

  ASSERT_EQ(0, parse({0x4B, 0x00}, bag, &cmd));
  EXPECT_EQ(kSOSClearCmd, cmd);
  // The command itself is the whole content of a clear packet; the bag stays untouched.
  EXPECT_EQ(0u, bag->writes());
}

TEST_F(ClassroomPackets, HelpRequestLimits) {
  boost::shared_ptr<TestBag> v = TestBag::create();
  v->ints[tagAction] = kHelpRequest;
  v->texts[tagName] = std::string(40, 'n');
  v->texts[tagMessage] = std::string(300, 'm');
  Bytes p = build(kActionCmd, v);
  // The name keeps 31 of its 32 bytes for text and the message is limited to 255, so the largest
  // packet has 34 + 255 + 2 = 291 bytes.
  ASSERT_EQ(291u, p.size());
  EXPECT_EQ(std::string(31, 'n'), textAt(p, 2));
  EXPECT_EQ(std::string(255, 'm'), textAt(p, 34));

  // In whole characters: 15 of 20 for the name, 127 of 200 for the message.
  v->texts[tagName] = repeat(kNi, 20);
  v->texts[tagMessage] = repeat(kNi, 200);
  p = build(kActionCmd, v);
  // 127 double-byte characters are 254 bytes, one below the limit of 255, because half a character
  // is not sent. For the name, 15 characters use 30 of 31 bytes.
  ASSERT_EQ(36u + 254u, p.size());
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(p, bag, &cmd));
  EXPECT_EQ(repeat(kNi, 15), bag->texts[tagSOSName]);
  EXPECT_EQ(repeat(kNi, 127), bag->texts[tagSOSMessage]);
}

// ---- surveys ----

Bytes surveyPacket(int16_t result, const std::string& wireText) {
  // The result is a signed 16-bit number, low byte first. Going through uint16_t keeps the high
  // byte of a negative value, so -2 becomes FE FF. The text must already be in wire encoding and
  // is closed by two NULs.
  Bytes p = {0x94, 0x00, static_cast<uint8_t>(result), static_cast<uint8_t>(static_cast<uint16_t>(result) >> 8)};
  p.insert(p.end(), wireText.begin(), wireText.end());
  p.push_back(0);
  p.push_back(0);
  return p;
}

TEST_F(ClassroomPackets, SurveyBuilders) {
  boost::shared_ptr<TestBag> v = TestBag::create();
  // A bag without a survey still gives a packet: result 0 and an empty text with both NULs.
  EXPECT_EQ(Bytes({0x94, 0x00, 0x00, 0x00, 0x00, 0x00}), build(kSurveyCmd, v));
  v->texts[tagSurvey] = kTeacher + "?\tA;B";
  v->ints[tagResult] = 7;  // not sent
  EXPECT_EQ(surveyPacket(0, pythonCp936(kTeacher) + "?\tA;B"), build(kSurveyCmd, v));

  v->ints[tagResult] = 2;
  // The response has the survey's opcode but does carry the result, and its empty text ends in one
  // NUL.
  EXPECT_EQ(Bytes({0x94, 0x00, 0x02, 0x00, 0x00}), build(kSurveyResponseCmd, v));
  v->ints[tagResult] = 0x12345;
  // The field has 16 bits, so of 0x12345 just 0x2345 goes out.
  EXPECT_EQ(Bytes({0x94, 0x00, 0x45, 0x23, 0x00}), build(kSurveyResponseCmd, v));
}

// A survey packet and an answer share opcode and command; what separates them is whether the text
// holds a question. Without one, tagSurvey is empty and the number is delivered in
// tagSurveyResult. It is read as signed, so FF FF comes back as -1.
TEST_F(ClassroomPackets, SurveyAnswerFromAStudent) {
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse({0x94, 0x00, 0xFF, 0xFF, 0x00}, bag, &cmd));
  EXPECT_EQ(kSurveyCmd, cmd);
  EXPECT_EQ("", bag->texts[tagSurvey]);
  EXPECT_EQ(-1, bag->ints[tagSurveyResult]);
  // Only TABs: still no question.
  ASSERT_EQ(0, parse(surveyPacket(3, "\t\t"), bag, &cmd));
  EXPECT_EQ(3, bag->ints[tagSurveyResult]);
}

TEST_F(ClassroomPackets, SurveyRenderedAsStyledJson) {
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(surveyPacket(2, "Ready?"), bag, &cmd));
  EXPECT_EQ(kSurveyCmd, cmd);
  // With a question present the number is not an answer, so no result tag is written; it decides
  // the answertype instead. The text has no answers after the question, and the JSON then offers
  // Yes and No.
  EXPECT_EQ(0u, bag->ints.count(tagSurveyResult));
  // The writer's own layout: three-space indent, " : " between name and value.
  const std::string expected =
      "[\n"
      "   {\n"
      "      \"answertype\" : 1\n"
      "   },\n"
      "   {\n"
      "      \"question\" : \"Ready?\"\n"
      "   },\n"
      "   {\n"
      "      \"answers\" : [\n"
      "         {\n"
      "            \"\" : \"Yes\"\n"
      "         },\n"
      "         {\n"
      "            \"\" : \"No\"\n"
      "         }\n"
      "      ]\n"
      "   }\n"
      "]\n";
  EXPECT_EQ(expected, bag->texts[tagSurvey]);
}

TEST_F(ClassroomPackets, SurveyAnswersAndChineseText) {
  // Result 2 gives answertype 1, the other results here give 0. TABs separate question and
  // answers, and runs of them count as one, so "\t\tQ2\t\tx;y" still finds both; anything after
  // the answers is ignored. Commas and semicolons both split answers. An empty piece as in "a,,b"
  // is dropped, but a blank one as in "a , ,b" is trimmed and kept as an empty answer.
  struct Case {
    int16_t result;
    std::string text;  // UTF-8; converted for the wire
    int type;
    std::string question;
    std::vector<std::string> answers;
  } cases[] = {
      {0, "Q\ta,,b; c", 0, "Q", {"a", "b", "c"}},
      {2, "Q\t  a  ;\t", 1, "Q", {"a"}},
      {1, "Q\t a , ,b\textra", 0, "Q", {"a", "", "b"}},
      {2, kTeacher + "?\t" + kHello + ";" + kName + " ,  " + kClass, 1, kTeacher + "?", {kHello, kName, kClass}},
      {-2, "\t\tQ2\t\tx;y", 0, "Q2", {"x", "y"}},
  };
  for (const Case& c : cases) {
    boost::shared_ptr<TestBag> bag;
    ProtocolCmd cmd;
    ASSERT_EQ(0, parse(surveyPacket(c.result, convertFromUTF8(c.text)), bag, &cmd)) << c.text;
    Json::Value root = parseJson(bag->texts[tagSurvey]);
    ASSERT_TRUE(root.isArray());
    ASSERT_EQ(3u, root.size());
    EXPECT_EQ(c.type, root[0]["answertype"].asInt());
    EXPECT_EQ(c.question, root[1]["question"].asString());
    const Json::Value& answers = root[2]["answers"];
    ASSERT_EQ(c.answers.size(), answers.size()) << c.text;
    for (Json::ArrayIndex i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(1u, answers[i].size());
      EXPECT_EQ(c.answers[i], answers[i][""].asString());
    }
  }
}

// Text with one NUL, then action and type as little-endian 32-bit numbers. The casts to unsigned
// let a negative action be shifted byte by byte.
Bytes surveyResultPacket(const std::string& wireText, int32_t action, int32_t type) {
  Bytes p = {0xB3, 0x00};
  p.insert(p.end(), wireText.begin(), wireText.end());
  p.push_back(0);
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(static_cast<uint32_t>(action) >> (8 * i)));
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(static_cast<uint32_t>(type) >> (8 * i)));
  return p;
}

TEST_F(ClassroomPackets, SurveyResultBuilder) {
  boost::shared_ptr<TestBag> v = TestBag::create();
  // Without a result text the action is 1, which a receiver reads as hide; with a text it is 0,
  // read as show. The type sent is 2 in both cases.
  EXPECT_EQ(Bytes({0xB3, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}), build(kSurveyResultCmd, v));
  const std::string text = "3\t2\t" + kTeacher + "\t" + kHello + "\n2";
  v->texts[tagSurveyResult] = text;
  EXPECT_EQ(surveyResultPacket(pythonCp936(text), 0, 2), build(kSurveyResultCmd, v));
}

TEST_F(ClassroomPackets, SurveyResultRoundTrip) {
  boost::shared_ptr<TestBag> v = TestBag::create();
  // Split at TABs, the first three pieces are 30 participants, 25 respondents (blank and trailing
  // 'x' ignored) and the question. The others are answer and count split by a line break: the
  // greeting with 20 and "No" with 5. "bad" has one part, "x\ny\nz" has three, and "\n\n7" is left
  // with one after its blank parts are dropped, so none of these becomes a response.
  v->texts[tagSurveyResult] = "30\t 25x\t" + kTeacher + "?\t" + kHello + "\n20\tNo\n5\tbad\tx\ny\nz\t\n\n7";
  Bytes p = build(kSurveyResultCmd, v);
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(p, bag, &cmd));
  EXPECT_EQ(kShowSurveyResultCmd, cmd);
  Json::Value root = parseJson(bag->texts[tagSurveyResult]);
  ASSERT_EQ(5u, root.size());
  EXPECT_EQ(1, root[0]["type"].asInt());
  EXPECT_EQ(30, root[1]["participants"].asInt());
  EXPECT_EQ(25, root[2]["respondents"].asInt());
  EXPECT_EQ(kTeacher + "?", root[3]["question"].asString());
  const Json::Value& responses = root[4]["responses"];
  ASSERT_EQ(2u, responses.size()) << "pieces of one or three parts add nothing; blank parts are dropped";
  // Each response is an array holding one object whose member name is the answer text and whose
  // value is the count.
  EXPECT_EQ(20, responses[0][0][kHello].asInt());
  EXPECT_EQ(5, responses[1][0]["No"].asInt());
  EXPECT_TRUE(responses[0].isArray());
}

TEST_F(ClassroomPackets, SurveyResultActionsAndShortTexts) {
  // The action picks the command: 0 shows, 1 hides, 2 reports an update, and the values outside
  // that range tried here leave the plain survey result command.
  struct Case {
    int32_t action;
    ProtocolCmd cmd;
  } cases[] = {{0, kShowSurveyResultCmd}, {1, kHideSurveyResultCmd}, {2, kSurveyResultUpdatedCmd},
               {3, kSurveyResultCmd}, {-1, kSurveyResultCmd}};
  for (const Case& c : cases) {
    boost::shared_ptr<TestBag> bag;
    ProtocolCmd cmd;
    ASSERT_EQ(0, parse(surveyResultPacket("1\t2", c.action, 0), bag, &cmd));
    EXPECT_EQ(c.cmd, cmd);
    EXPECT_EQ("[]\n", bag->texts[tagSurveyResult]) << "two pieces give an empty array";
  }
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  // With nothing after the opcode the command is already known when parsing fails, so it is
  // reported along with the error while the bag stays empty.
  EXPECT_EQ(kParsingError, parse({0xB3, 0x00}, bag, &cmd));
  EXPECT_EQ(kSurveyResultCmd, cmd);
  EXPECT_EQ(0u, bag->writes());
}

// ---- registration ----

TEST_F(ClassroomPackets, RegistrationRequest) {
  boost::shared_ptr<TestBag> v = TestBag::create();
  v->ints[tagFlagUserName] = 1;
  v->ints[tagFlagForename] = 1;  // not asked for beside the user name
  v->texts[tagLessonTitle] = "Math";
  // The flags 0x280 are 0x200 for the user name and 0x80 for the title. The bit for the forename,
  // 0x001, is missing although the bag asks for it. Byte 6 is 1 in this request and 0 in those
  // without the user name. The lesson strings start at 8, and one more NUL closes the list.
  EXPECT_EQ(Bytes({0xA2, 0x00, 0x80, 0x02, 0x00, 0x00, 0x01, 0x00, 'M', 'a', 't', 'h', 0, 0}),
            build(kStudentRegisterCmd, v));

  v = TestBag::create();
  v->ints[tagFlagForename] = 1;
  v->ints[tagFlagClassName] = 1;
  EXPECT_EQ(Bytes({0xA2, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0}), build(kStudentRegisterCmd, v));

  // Lesson strings travel as the page gave them, unconverted, in teacher, title, room order.
  v = TestBag::create();
  v->ints[tagFlagSurname] = 1;
  v->ints[tagFlagStudentID] = 1;
  v->texts[tagLessonRoom] = "R1";
  v->texts[tagLessonTeacher] = kTeacher;
  Bytes p = build(kStudentRegisterCmd, v);
  // 0x14A combines 0x002 for the surname, 0x008 for the student ID, 0x040 for the teacher and
  // 0x100 for the room. The flags say which lesson strings follow, so the absent title takes no
  // bytes at all.
  EXPECT_EQ(0x14Au, u32At(p, 2));
  EXPECT_EQ(0, p[6]);
  EXPECT_EQ(kTeacher, textAt(p, 8));
  EXPECT_EQ("R1", textAt(p, 8 + kTeacher.size() + 1));
  EXPECT_EQ(8u + kTeacher.size() + 1 + 3 + 1, p.size());
}

// Unconverted as they are, the lesson strings and a JSON message still leave as UTF-8: each
// byte sequence that is not UTF-8 goes as U+FFFD.
TEST_F(ClassroomPackets, UnconvertedTextsLeaveAsUTF8) {
  const std::string fffd = "\xEF\xBF\xBD";
  boost::shared_ptr<TestBag> v = TestBag::create();
  // Each of the three surrogate bytes becomes its own U+FFFD. U+10041 passes unchanged because it
  // is valid UTF-8; only a conversion to CP936 would lose it.
  v->texts[tagLessonTitle] = "M\xED\xB0\x80" + kHello + "\xF0\x90\x81\x81";
  EXPECT_EQ("M" + fffd + fffd + fffd + kHello + "\xF0\x90\x81\x81", textAt(build(kStudentRegisterCmd, v), 8));
  v->texts[tagText] = "{\"t\":\"\xC0\x80\xFF\"}";
  EXPECT_EQ("{\"t\":\"" + fffd + fffd + fffd + "\"}", textAt(build(kJsonMessageCmd, v), 4));
}

TEST_F(ClassroomPackets, RegistrationResponse) {
  boost::shared_ptr<TestBag> v = TestBag::create();
  v->texts[tagUsername] = "kid";
  v->texts[tagSurname] = "ignored";
  // The user name stands alone: the surname in the bag is neither flagged nor sent. In a response
  // it carries the flag 0x001, unlike the 0x200 used when it is asked for.
  EXPECT_EQ(Bytes({0xA2, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 'k', 'i', 'd', 0, 0}),
            build(kStudentRegisterResponseCmd, v));

  // Present counts, even empty; strings in CP936.
  v = TestBag::create();
  v->texts[tagForename] = kName;
  v->texts[tagSurname] = "";
  v->texts[tagClassname] = kClass;
  v->texts[tagCustomField2] = "z";
  Bytes p = build(kStudentRegisterResponseCmd, v);
  // 0x027 is forename 0x001, surname 0x002, class 0x004 and second custom field 0x020. The surname
  // is empty but present in the bag, so it has both its flag and a lone NUL; otherwise the strings
  // after it would be matched to the wrong flags.
  EXPECT_EQ(0x027u, u32At(p, 2));
  EXPECT_EQ(1, p[6]);
  // The NULs are added as one-character strings because a literal "\0" converted to std::string
  // would be empty.
  const std::string strings = pythonCp936(kName) + std::string(1, '\0') + std::string(1, '\0') +
                              pythonCp936(kClass) + std::string(1, '\0') + "z" + std::string(1, '\0');
  EXPECT_EQ(bytesOf(strings), Bytes(p.begin() + 8, p.end() - 1));
  EXPECT_EQ(0, p.back());
}

TEST_F(ClassroomPackets, RegistrationResponseStaysInItsArea) {
  boost::shared_ptr<TestBag> v = TestBag::create();
  v->texts[tagUsername] = std::string(600, 'u');
  v->texts[tagClassname] = repeat(kNi, 300);  // 600 bytes: cut to what is left, in whole characters
  v->texts[tagStudentID] = "42";              // no room left: not sent
  Bytes p = build(kStudentRegisterResponseCmd, v);
  ASSERT_LE(p.size(), 9u + kRegisterResponseAreaBytes);
  EXPECT_EQ(0x005u, u32At(p, 2)) << "only the strings carried are flagged";
  EXPECT_EQ(std::string(600, 'u'), textAt(p, 8));
  const std::string cls = textAt(p, 8 + 601);
  // The first string takes 601 bytes with its NUL, the second 211 * 2 + 1 = 423, together 1024.
  // The student ID then finds no room, and its flag 0x008 is left out so that a reader does not
  // expect a string that is not there.
  EXPECT_EQ(repeat("\xC4\xE3", 211), cls);
  EXPECT_EQ(8u + 601 + cls.size() + 1 + 1, p.size());
  EXPECT_EQ(0, p.back());
}

TEST_F(ClassroomPackets, ReceivedRegistration) {
  // The flags are 0x201, user name and forename. The user name has the highest bit of the two but
  // its string comes first.
  Bytes p = {0xA2, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00};
  const std::string first = pythonCp936(kName);
  p.insert(p.end(), first.begin(), first.end());
  p.push_back(0);
  p.insert(p.end(), {'F', 'r', 0, 0});
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(p, bag, &cmd));
  EXPECT_EQ(kStudentRegisterCmd, cmd);
  EXPECT_EQ(kName, bag->texts[tagUserName]);
  EXPECT_EQ("Fr", bag->texts[tagForename]);
  std::vector<Tag> order = {tagUserName, tagForename};
  EXPECT_EQ(order, bag->order);

  // All seven, in flag order.
  Bytes all = {0xA2, 0x00, 0x3F, 0x02, 0x00, 0x00, 0x00, 0x00};
  // The length 14 is given because the literal contains NULs and would otherwise end after the
  // first letter.
  for (char c : std::string("u\0f\0s\0c\0i\0x\0y\0", 14)) all.push_back(static_cast<uint8_t>(c));
  ASSERT_EQ(0, parse(all, bag, &cmd));
  std::vector<Tag> tags = {tagUserName, tagForename, tagSurname, tagClassname, tagStudentID, tagCustomField1,
                           tagCustomField2};
  EXPECT_EQ(tags, bag->order);
  EXPECT_EQ("y", bag->texts[tagCustomField2]);

  // Flags promising more strings than the packet holds.
  EXPECT_EQ(kParsingError, parse({0xA2, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 'a', 0}, bag, &cmd));
  // The first string was complete, yet it is not delivered: the bag is filled after the whole set
  // has been read, or not at all.
  EXPECT_EQ(0u, bag->writes());
}

// ---- JSON messages ----

TEST_F(ClassroomPackets, JsonMessagePassesUnconverted) {
  const std::string json = "{\"t\":\"" + kHello + "\"}";
  boost::shared_ptr<TestBag> v = TestBag::create();
  v->texts[tagText] = json;
  Bytes p = build(kJsonMessageCmd, v);
  // The text starts at offset 4, after the opcode and two zero bytes, and ends in one NUL. There
  // is no conversion, so the Chinese characters keep their three UTF-8 bytes each.
  Bytes expected = {0xEB, 0x00, 0x00, 0x00};
  expected.insert(expected.end(), json.begin(), json.end());
  expected.push_back(0);
  EXPECT_EQ(expected, p);

  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd = kChatCmd;
  ASSERT_EQ(0, parse(p, bag, &cmd));
  EXPECT_EQ(kUndefinedCmd, cmd);
  EXPECT_EQ(json, bag->texts[tagText]);
  // Bytes that are not even UTF-8 go on as they came, up to the packet's end.
  ASSERT_EQ(0, parse({0xEB, 0x00, 0x00, 0x00, 0xC4, 0xE3, 0xFF}, bag, &cmd));
  EXPECT_EQ("\xC4\xE3\xFF", bag->texts[tagText]);
  // At least one byte has to follow the four-byte header; an empty text would need its NUL.
  EXPECT_EQ(kParsingError, parse({0xEB, 0x00, 0x00, 0x00}, bag, &cmd));
  EXPECT_EQ(0u, bag->writes());
}

TEST_F(ClassroomPackets, CancelRegistration) {
  EXPECT_EQ(Bytes({0xA3, 0x00}), build(kCancelRegisterCmd, TestBag::create()));
}

// ---- truncation ----

// Every reader of this family, fed every prefix of a whole packet: a prefix that lacks a
// field is a parsing error that writes nothing; none reads past the prefix.
TEST_F(ClassroomPackets, EveryReaderTruncatedAtEveryLength) {
  // One bag feeds all the builders below, each taking the tags it knows. There is no tagUsername,
  // so the registration response carries forename and class name.
  boost::shared_ptr<TestBag> v = TestBag::create();
  v->texts[tagClientName] = kName;
  v->texts[tagText] = kPlea;
  v->texts[tagName] = kName;
  v->texts[tagMessage] = kPlea;
  v->ints[tagAction] = kHelpRequest;
  v->ints[tagTimeout] = 12;
  v->texts[tagSurveyResult] = "3\t2\tQ\tA\n1";
  v->texts[tagSurvey] = "Q\tA;B";
  v->texts[tagForename] = kName;
  v->texts[tagClassname] = kClass;

  struct Case {
    Bytes packet;
    // Texts that run to the end of a packet may lack their NUL, so one byte at the text's offset
    // is enough: 27 for a chat, 19 for a message, 35 for a help request, 5 for a survey. A join
    // passes at 26, with its sender field complete. The registration needs its first string of 4 +
    // 1 bytes and one byte of the second. 0 stands for the full length, for packets with fixed
    // numbers after their texts.
    size_t shortest;  // the shortest prefix that parses
  };
  std::vector<Case> cases = {
      {build(kChatCmd, v), 27},
      {build(kChatJoinCmd, v), 26},
      {build(kMessageCmd, v), 19},
      {build(kActionCmd, v), 35},
      {build(kSurveyCmd, v), 5},
      {surveyPacket(1, ""), 5},
      {build(kSurveyResultCmd, v), 0},  // needs its whole payload
      {messageEx(0x24, "s", "t", 5), 0},
      {build(kStudentRegisterResponseCmd, v), 8 + 5 + 1},  // read as a received registration
      {build(kJsonMessageCmd, v), 5},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.packet.empty());
    const size_t shortest = c.shortest ? c.shortest : c.packet.size();
    // Starts at 2 so that the opcode is whole and the reader for that packet type is the one being
    // tested.
    for (size_t cut = 2; cut <= c.packet.size(); ++cut) {
      boost::shared_ptr<TestBag> bag;
      ProtocolCmd cmd;
      int result = parse(Bytes(c.packet.begin(), c.packet.begin() + cut), bag, &cmd);
      if (cut < shortest) {
        EXPECT_EQ(kParsingError, result) << "opcode " << int(c.packet[0]) << " cut at " << cut;
        EXPECT_EQ(0u, bag->writes());
      } else {
        EXPECT_EQ(kNoError, result) << "opcode " << int(c.packet[0]) << " cut at " << cut;
      }
    }
  }
}

}  // namespace
