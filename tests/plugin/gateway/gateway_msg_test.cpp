/*
 * Tests the GatewayMsg reader on one message at a time: its type and bounds, the command tests,
 * and the lookup of keys, numbers and tabbed rows in the body. Most tests build bytes with Reply
 * or Frame, copy them into an ExactBuffer and put a GatewayMsg over it, so the buffer has to
 * outlive the reader. Lookups that return a next position are chained into walks, with that
 * position as the start of the following call. The last test runs the queries over randomly
 * damaged messages, where staying inside the buffer matters and the answers do not.
 */
#include "plugin/gateway/GatewayMsg.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "plugin/gateway/gateway_messages.h"

namespace {

using gateway_test::ExactBuffer;
using gateway_test::Frame;
using gateway_test::Reply;

using Test = bool (GatewayMsg::*)() const;

struct CommandTest {
  const char* literal;
  Test test;
};

// The literals are also the names RecognisedAs returns. A new reply test of the reader needs its
// row here, or nothing below checks that it stays false for the other commands.
const CommandTest kCommandTests[] = {
    {"CMD=CONNECT_REPLY", &GatewayMsg::IsConnectReplyMsg},
    {"CMD=OPEN_REPLY", &GatewayMsg::IsOpenReply},
    {"CMD=ACK", &GatewayMsg::IsAckMsg},
    {"CMD=HANGUP", &GatewayMsg::IsHangupMsg},
    {"CMD=BROADCASTDATA", &GatewayMsg::IsBroadcastMsg},
    {"CMD=BROWSE_REPLY", &GatewayMsg::IsBrowseReplyMsg},
    {"CMD=GETSCHOOLS_REPLY", &GatewayMsg::IsGetSchoolsReplyMsg},
    {"CMD=GETCLASSES_REPLY", &GatewayMsg::IsGetClassesReplyMsg},
    {"CMD=GETSTUDENTS_REPLY", &GatewayMsg::IsGetStudentsReplyMsg},
    {"CMD=GETTEACHERS_REPLY", &GatewayMsg::IsGetTeachersReplyMsg},
};

// Runs all the table's tests on one message and returns the literals of those that hold, so a
// caller sees false matches as well as missing ones.
std::vector<const char*> RecognisedAs(const GatewayMsg& msg) {
  std::vector<const char*> names;
  for (const CommandTest& t : kCommandTests) {
    if ((msg.*t.test)()) names.push_back(t.literal);
  }
  return names;
}

TEST(GatewayMsgClassify, TypeAndBodyStart) {
  struct Case {
    std::string bytes;
    int type;
    int bodyStart;
  };
  const std::string crlf = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n";
  const std::string lf = "HTTP/1.1 200 OK\nContent-Length: 8\n\n";
  // The header end gives the body start: VI_ZARA plus LF LF is 7 + 2 = 9, plus CR LF CR LF is 7 +
  // 4 = 11. In the last row the LF of a CR LF and a bare LF make up the LF LF, so the body starts
  // at 15 + 3 = 18. A start that matches neither prefix gives kOtherMsg but keeps its body start
  // and end, so that type alone does not mean an empty message.
  const Case cases[] = {
      {crlf + "CMD=ACK\n", GatewayMsg::kReplyMsg, static_cast<int>(crlf.size())},
      {lf + "CMD=ACK\n", GatewayMsg::kReplyMsg, static_cast<int>(lf.size())},
      {"VI_ZARA\n\nLEN=1\n", GatewayMsg::kFrameMsg, 9},
      {"VI_ZARA\r\n\r\nLEN=1\n", GatewayMsg::kFrameMsg, 11},
      // Byte-exact, case-sensitive prefixes.
      {"http/1.1 200 OK\n\nCMD=ACK\n", GatewayMsg::kOtherMsg, 17},
      {"VI_ZAR\n\nLEN=1\n", GatewayMsg::kOtherMsg, 8},
      {"HTT\n\nCMD=ACK\n", GatewayMsg::kOtherMsg, 5},
      // A header ended by LF LF keeps its end although the body holds CR LF CR LF.
      {"HTTP/1.1 200 OK\n\nCMD=ACK\r\n\r\nX=1\n", GatewayMsg::kReplyMsg, 17},
      // A CR LF CR LF that comes first wins over a later LF LF.
      {"HTTP/1.1 200 OK\r\n\r\nCMD=ACK\n\nX=1\n", GatewayMsg::kReplyMsg, 19},
      {"HTTP/1.1 200 OK\r\n\nCMD=ACK\n", GatewayMsg::kReplyMsg, 18},
  };
  for (const Case& c : cases) {
    const ExactBuffer buf(c.bytes);
    const GatewayMsg msg(buf.data(), buf.size());
    EXPECT_EQ(msg.GetMessageType(), c.type) << c.bytes;
    EXPECT_EQ(msg.GetBodyStart(), c.bodyStart) << c.bytes;
    EXPECT_EQ(msg.GetMessageEnd(), buf.size()) << c.bytes;
  }
}

// Messages the program never receives whole are read as empty messages of
// type 0: nothing in them is recognised or found.
TEST(GatewayMsgClassify, UnsoundMessagesReadAsEmpty) {
  // The NUL case needs its length spelled out, or the string would stop at the NUL: 15 bytes of
  // status line, the NUL, 4 of header end and 7 of CMD=ACK make 27.
  const std::string cases[] = {
      "",
      "HTTP",
      "HTTP/1.1 200 OK\r\nCMD=ACK\n",                              // no header end
      "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nCMD=ACK\n",    // body cut short
      "HTTP/1.1 200 OK\r\nContent-Length: -8\r\n\r\nCMD=ACK\n",    // negative count
      "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nCMD=ACK\n",     // no digits
      "HTTP/1.1 200 OK\r\nContent-Length: 8x\r\n\r\nCMD=ACK\n",    // junk behind the count
      "HTTP/1.1 200 OK\r\nContent-Length: 4294967304\r\n\r\nCMD=ACK\n",  // wraps to 8 in 32 bits
      "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nCMD=ACK\n",
      std::string("HTTP/1.1 200 OK\0\r\n\r\nCMD=ACK\n", 27),        // NUL inside the header
      "HTTP/1.1 200 OK\r\n" + std::string(GatewayMsg::kMaxHeaderLen, 'x') + "\r\n\r\nCMD=ACK\n",
  };
  for (const std::string& bytes : cases) {
    const ExactBuffer buf(bytes);
    const GatewayMsg msg(buf.data(), buf.size());
    EXPECT_EQ(msg.GetMessageType(), GatewayMsg::kOtherMsg) << bytes;
    EXPECT_TRUE(RecognisedAs(msg).empty()) << bytes;
    EXPECT_EQ(msg.GetTagData("CMD="), nullptr) << bytes;
    int n = 5;
    EXPECT_FALSE(msg.ExtractInt("CMD=", n));
    std::vector<std::string> fields;
    EXPECT_FALSE(msg.ExtractTabbedValuesFromLine(fields, 0, nullptr));
  }
  // A null pointer is refused although a positive length goes with it, and a negative length
  // although the bytes behind it are a sound ACK reply.
  const GatewayMsg none(nullptr, 10);
  EXPECT_EQ(none.GetMessageType(), GatewayMsg::kOtherMsg);
  EXPECT_FALSE(none.IsAckMsg());
  EXPECT_EQ(none.GetTagValue("", 0, nullptr), "");
  const GatewayMsg negative("HTTP/1.1 200 OK\n\nCMD=ACK\n", -1);
  EXPECT_FALSE(negative.IsAckMsg());
}

TEST(GatewayMsgCommands, EachReplyIsRecognisedByItsOwnTestOnly) {
  for (const CommandTest& t : kCommandTests) {
    const ExactBuffer buf(Reply(std::string(t.literal) + "\nRESULT=0\n"));
    const GatewayMsg msg(buf.data(), buf.size());
    EXPECT_EQ(msg.GetMessageType(), GatewayMsg::kReplyMsg);
    const std::vector<const char*> names = RecognisedAs(msg);
    ASSERT_EQ(names.size(), 1u) << t.literal;
    EXPECT_STREQ(names[0], t.literal);
  }
}

TEST(GatewayMsgCommands, LineTestsOverTheBodyOfRepliesOnly) {
  {
    // Further letters on the line do not matter.
    const ExactBuffer buf(Reply("X=1\nCMD=ACKNOWLEDGED\n"));
    EXPECT_TRUE(GatewayMsg(buf.data(), buf.size()).IsAckMsg());
  }
  {
    // Inside a line, the literal is only a value.
    const ExactBuffer buf(Reply("CLIENT_NAME=CMD=ACK\nX=CMD=HANGUP\n"));
    EXPECT_TRUE(RecognisedAs(GatewayMsg(buf.data(), buf.size())).empty());
  }
  {
    // A frame is never a reply, whatever its body holds; its values still read.
    const ExactBuffer buf(Frame("CMD=ACK\nLEN=12\n"));
    const GatewayMsg msg(buf.data(), buf.size());
    EXPECT_EQ(msg.GetMessageType(), GatewayMsg::kFrameMsg);
    EXPECT_TRUE(RecognisedAs(msg).empty());
    int len = 0;
    EXPECT_TRUE(msg.ExtractInt("LEN=", len));
    EXPECT_EQ(len, 12);
    EXPECT_NE(msg.GetTagData("CMD="), nullptr);
  }
  {
    // The literal in the header only.
    const ExactBuffer buf("HTTP/1.1 200 OK\r\nX-Note: CMD=ACK\r\nContent-Length: 4\r\n\r\nX=1\n");
    EXPECT_FALSE(GatewayMsg(buf.data(), buf.size()).IsAckMsg());
  }
  {
    // The literal in the bytes of the next message, past the announced length.
    const ExactBuffer buf(Reply("X=1\n") + Reply("CMD=ACK\n"));
    // The message end comes from the announced 4 bytes, not from the size of the buffer, which
    // keeps the second reply out of reach.
    const GatewayMsg msg(buf.data(), buf.size());
    EXPECT_FALSE(msg.IsAckMsg());
    EXPECT_EQ(msg.GetMessageEnd(), static_cast<int>(Reply("X=1\n").size()));
  }
  {
    // A NUL ends the text, as in the C text the read path hands over.
    const ExactBuffer buf(Reply(std::string("X=1\n\0CMD=ACK\n", 13)));
    EXPECT_FALSE(GatewayMsg(buf.data(), buf.size()).IsAckMsg());
  }
  {
    // Without a Content-Length line the received bytes are the message.
    const ExactBuffer buf("HTTP/1.1 200 OK\n\nCMD=HANGUP");
    EXPECT_TRUE(GatewayMsg(buf.data(), buf.size()).IsHangupMsg());
  }
}

TEST(GatewayMsgValues, GetTagValueReadsOneLineAndPointsAtTheNext) {
  const std::string body = "CLIENT_NAME=Bob\r\nCLIENT_IP_ADDRESS=>10.0.0.5\r\nEMPTY=\nLAST=end";
  const ExactBuffer buf(Reply(body));
  const GatewayMsg msg(buf.data(), buf.size());
  // Positions are offsets from the start of the message, not of the body, so the expected ones add
  // bodyStart. The first line takes 12 + 3 + 2 = 17 bytes and the second 18 + 9 + 2 = 29, which
  // gives 46. Only LF ends a line, so a CR stays in the value.
  const int bodyStart = msg.GetBodyStart();

  int next = -1;
  EXPECT_EQ(msg.GetTagValue("CLIENT_NAME=", 0, &next), "Bob\r");
  EXPECT_EQ(next, bodyStart + 17);
  EXPECT_EQ(msg.GetTagValue("CLIENT_IP_ADDRESS=", next, &next), ">10.0.0.5\r");
  EXPECT_EQ(next, bodyStart + 46);
  EXPECT_EQ(msg.GetTagValue("EMPTY=", next, &next), "");
  EXPECT_EQ(next, bodyStart + 53);
  // The last value runs to the end of the message.
  EXPECT_EQ(msg.GetTagValue("LAST=", next, &next), "end");
  EXPECT_EQ(next, buf.size());

  // A key searched from a later line is not found behind the start.
  int kept = 99;
  EXPECT_EQ(msg.GetTagValue("CLIENT_NAME=", bodyStart + 17, &kept), "");
  EXPECT_EQ(kept, 99);
  // Absent keys and positions outside the message leave *next alone.
  for (int start : {-1, -1000, INT_MIN, buf.size(), buf.size() + 1, INT_MAX}) {
    EXPECT_EQ(msg.GetTagValue("LAST=", start, &kept), "") << start;
    EXPECT_EQ(kept, 99);
  }
  EXPECT_EQ(msg.GetTagValue("NOPE=", 0, &kept), "");
  EXPECT_EQ(msg.GetTagValue(nullptr, 0, &kept), "");
  EXPECT_EQ(kept, 99);
  EXPECT_EQ(msg.GetTagValue("CLIENT_NAME=", 0, nullptr), "Bob\r");
}

// A key is the start of a line: never the tail of a longer key, nor a piece of a value.
TEST(GatewayMsgValues, KeysCountOnlyAtTheStartOfALine) {
  const struct {
    std::string body;
    const char* key;
    std::string value;  // "-" when the key is not found
  } cases[] = {
      {"CLIENT_NAME=PC FAILED_REASON=7\n", "FAILED_REASON=", "-"},
      {"OLD_CLIENT_NAME=x\nCLIENT_NAME=y\n", "CLIENT_NAME=", "y"},
      {"XLEN=5\nLEN=7\n", "LEN=", "7"},
      {"A=1\r\nLEN=3\r\n", "LEN=", "3\r"},
      {"LEN=3", "LEN=", "3"},
      {"A=LEN=3\n", "LEN=", "-"},
      {"FROM=<a/>10.0.0.1\n", "FROM", "=<a/>10.0.0.1"},
      {"X-FROM=<a/>10.0.0.1\n", "FROM", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const ExactBuffer buf(Reply(c.body));
    const GatewayMsg msg(buf.data(), buf.size());
    int next = -1;
    const std::string value = msg.GetTagValue(c.key, 0, &next);
    // An absent key and an empty value both give an empty string; only next tells them apart, as
    // it moves when the key is found.
    EXPECT_EQ(next < 0 ? "-" : value, c.value);
    EXPECT_EQ(msg.GetTagData(c.key) != nullptr, c.value != "-");
    int number = -1;
    // ExtractInt reports the key, not the presence of digits: the FROM row counts as found
    // although its value starts with an equals sign.
    EXPECT_EQ(msg.ExtractInt(c.key, number), c.value != "-");
  }
  // A later line still counts after a partial match earlier.
  const ExactBuffer frame(Frame("XDATA=1\nDATA=2\n"));
  int available = 0;
  // The reader is a temporary that is gone after this line, so the pointer must lead into the
  // bytes of frame. The length runs to the end of the message, not of the line, hence the LF in
  // the expected text.
  const char* data = GatewayMsg(frame.data(), frame.size()).GetTagData("DATA=", &available);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, static_cast<size_t>(available)), "2\n");
}

// The values a connect reply is relied on to carry, read the way the student
// connection reads them.
TEST(GatewayMsgValues, ConnectReplies) {
  const struct {
    std::string body;
    bool resultFound;
    int result;
    int connectionId;  // 0 when absent
    std::string name;
    int reason;  // 0 when absent
  } cases[] = {
      {"CMD=CONNECT_REPLY\r\nRESULT=0\r\nCONNECTION_ID=12\r\nCLIENT_NAME=PC7\r\n", true, 0, 12, "PC7\r", 0},
      {"CMD=CONNECT_REPLY\nCONNECTION_ID=12\nRESULT=0\n", true, 0, 12, "", 0},
      {"CMD=CONNECT_REPLY\nRESULT=3\nFAILED_REASON=5\n", true, 3, 0, "", 5},
      {"CMD=CONNECT_REPLY\nFAILED_REASON=7\n", false, 0, 0, "", 7},
      {"CMD=CONNECT_REPLY\nRESULT=0\nCONNECTION_ID=4294967297\n", true, 0, 0, "", 0},
  };
  for (const auto& c : cases) {
    const ExactBuffer buf(Reply(c.body));
    const GatewayMsg msg(buf.data(), buf.size());
    ASSERT_TRUE(msg.IsConnectReplyMsg()) << c.body;
    // No case carries -99, so it shows that a missing RESULT leaves the caller's variable alone.
    // The id and the reason start at 0 for the same purpose: 4294967297 is refused rather than
    // wrapped to 1, and the id stays 0.
    int result = -99;
    EXPECT_EQ(msg.ExtractInt("RESULT=", result), c.resultFound) << c.body;
    EXPECT_EQ(result, c.resultFound ? c.result : -99);
    int connectionId = 0;
    msg.ExtractInt("CONNECTION_ID=", connectionId);
    EXPECT_EQ(connectionId, c.connectionId) << c.body;
    EXPECT_EQ(msg.GetTagValue("CLIENT_NAME=", 0, nullptr), c.name) << c.body;
    int reason = 0;
    msg.ExtractInt("FAILED_REASON=", reason);
    EXPECT_EQ(reason, c.reason) << c.body;
  }
}

// The browse conversation's walk: name, then the address after it, until no name.
TEST(GatewayMsgValues, BrowseReplyWalk) {
  const ExactBuffer buf(Reply(
      "CMD=BROWSE_REPLY\nCLIENT_NAME=PC1\nCLIENT_IP_ADDRESS=>10.0.0.5\nCLIENT_NAME=PC2\nCLIENT_IP_ADDRESS=\n"
      "MORE=1\n"));
  const GatewayMsg msg(buf.data(), buf.size());
  ASSERT_TRUE(msg.IsBrowseReplyMsg());
  EXPECT_TRUE(msg.HasMore());
  std::vector<std::pair<std::string, std::string>> clients;
  int pos = 0;
  for (int guard = 0; guard < 10; ++guard) {
    // pos goes in by value as the start and comes back through the pointer as the next line, so
    // names and addresses are read in turn. The walk relies on each name having its own address
    // line, even an empty one as for PC2, since a search goes on past lines that do not match. At
    // MORE=1 no name is left and the loop ends.
    const std::string name = msg.GetTagValue("CLIENT_NAME=", pos, &pos);
    if (name.empty()) break;
    clients.emplace_back(name, msg.GetTagValue("CLIENT_IP_ADDRESS=", pos, &pos));
  }
  const std::vector<std::pair<std::string, std::string>> expected = {{"PC1", ">10.0.0.5"}, {"PC2", ""}};
  EXPECT_EQ(clients, expected);
}

TEST(GatewayMsgValues, GetTagDataStaysInsideTheMessage) {
  const std::string body = "FROM=<a/>10.1.2.3\nDATA=xyz\n";
  const ExactBuffer buf(Reply(body) + "DATA=next message");
  const GatewayMsg msg(buf.data(), buf.size());
  int available = -1;
  const char* data = msg.GetTagData("DATA=", &available);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, static_cast<size_t>(available)), "xyz\n");
  // Works on every type, and from the body only.
  EXPECT_EQ(msg.GetTagData("HTTP"), nullptr);
  // Unlike the next position of GetTagValue, available is overwritten when the key is absent.
  EXPECT_EQ(msg.GetTagData("NONE=", &available), nullptr);
  EXPECT_EQ(available, 0);

  const ExactBuffer atEnd(Reply("KEY="));
  const GatewayMsg last(atEnd.data(), atEnd.size());
  // A key that forms the last bytes of the message is found with nothing behind it. The pointer is
  // not null, so a caller must go by available before reading through it.
  ASSERT_NE(last.GetTagData("KEY=", &available), nullptr);
  EXPECT_EQ(available, 0);
}

TEST(GatewayMsgNumbers, ExtractIntReadsLikeAtoiButRefusesOverflow) {
  struct Case {
    std::string text;  // behind "N="
    bool found;
    int value;
  };
  // Found means that the key is there and its number fits an int; text without digits is found
  // with the value 0. Spaces and tabs before the number are skipped but an LF is not, so the 5 on
  // the line after N= is not taken.
  const Case cases[] = {
      {"12\n", true, 12},
      {"  -7\n", true, -7},
      {"\t+5\r\n", true, 5},
      {"42abc\n", true, 42},
      {"abc\n", true, 0},
      {"\n", true, 0},
      {"", true, 0},
      {"\n5\n", true, 0},  // a number on the next line is not this key's
      {"-\n", true, 0},
      {"0002147483647\n", true, INT_MAX},
      {"-2147483648\n", true, INT_MIN},
      {"2147483648\n", false, 0},
      {"-2147483649\n", false, 0},
      {"4294967298\n", false, 0},  // would wrap to 2
      {"99999999999999999999999999999\n", false, 0},
  };
  for (const Case& c : cases) {
    const ExactBuffer buf(Reply("CMD=X\nN=" + c.text));
    const GatewayMsg msg(buf.data(), buf.size());
    int out = 777;
    EXPECT_EQ(msg.ExtractInt("N=", out), c.found) << c.text;
    EXPECT_EQ(out, c.found ? c.value : 777) << c.text;
  }
  const ExactBuffer buf(Reply("LEN=abc\n"));
  int out = 3;
  EXPECT_TRUE(GatewayMsg(buf.data(), buf.size()).ExtractInt("LEN=", out));
  EXPECT_EQ(out, 0);
  EXPECT_FALSE(GatewayMsg(buf.data(), buf.size()).ExtractInt("CID=", out));
  EXPECT_EQ(out, 0);

  // Digits of the next message right behind this one's last byte are not read.
  const ExactBuffer joined(Reply("LEN=12") + "34");
  // Reply announces 6 bytes for LEN=12; a plain atoi would run on into the following bytes and
  // read 1234.
  EXPECT_TRUE(GatewayMsg(joined.data(), joined.size()).ExtractInt("LEN=", out));
  EXPECT_EQ(out, 12);
}

TEST(GatewayMsgNumbers, ExtractDWORDIsThirtyTwoBitsEverywhere) {
  struct Case {
    std::string text;
    bool found;
    unsigned long value;
  };
  // unsigned long has 32 bits on Windows and 64 on common 64-bit Unix systems, so the limit is set
  // by value: 4294967295 is the last number accepted, and 18446744073709551615 is refused although
  // it fits 64 bits.
  const Case cases[] = {
      {"3403398717\n", true, 3403398717ul},
      {"4294967295\n", true, 4294967295ul},
      {" +7x\n", true, 7},
      {"abc\n", true, 0},
      {"4294967296\n", false, 0},
      {"18446744073709551615\n", false, 0},
      {"-1\n", false, 0},  // strtoul would give a value that depends on the width of long
  };
  for (const Case& c : cases) {
    const ExactBuffer buf(Frame("CRC=" + c.text));
    const GatewayMsg msg(buf.data(), buf.size());
    unsigned long out = 555;
    EXPECT_EQ(msg.ExtractDWORD("CRC=", out), c.found) << c.text;
    EXPECT_EQ(out, c.found ? c.value : 555ul) << c.text;
  }
}

// More follows only if MORE= holds a number above 0; an absent key and a number too large for an
// int both read as no more.
TEST(GatewayMsgNumbers, HasMore) {
  const struct {
    const char* body;
    bool more;
  } cases[] = {
      {"MORE=1\n", true},   {"MORE=25\n", true},  {"MORE=0\n", false},
      {"MORE=-3\n", false}, {"X=1\n", false},     {"MORE=99999999999\n", false},
  };
  for (const auto& c : cases) {
    const ExactBuffer buf(Reply(std::string("CMD=BROWSE_REPLY\n") + c.body));
    EXPECT_EQ(GatewayMsg(buf.data(), buf.size()).HasMore(), c.more) << c.body;
  }
}

TEST(GatewayMsgRows, SplitString) {
  // The line ends at the first LF or NUL. Spaces in front of a field are dropped and those behind
  // it are kept, so a comma list may have spaces after its commas. A separator at the end opens
  // one more, empty field. An empty string gives no field at all, but a lone LF gives one empty
  // field.
  const struct {
    std::string line;
    char sep;
    std::vector<std::string> fields;
  } cases[] = {
      {"a\tb", '\t', {"a", "b"}},
      {"a\t\tb", '\t', {"a", "", "b"}},
      {"a\t", '\t', {"a", ""}},
      {" a \tb", '\t', {"a ", "b"}},
      {"\tb", '\t', {"", "b"}},
      {"", '\t', {}},
      {"a\tb\nc\td", '\t', {"a", "b"}},
      {"\n", '\t', {""}},
      {"x\r", '\t', {"x\r"}},
      {"Name, Id,  Email", ',', {"Name", "Id", "Email"}},
      {"  ", ',', {""}},
      {std::string("a\tb\0c\td", 7), '\t', {"a", "b"}},
      {std::string("\0a", 2), '\t', {}},
  };
  for (const auto& c : cases) {
    // The element already there shows that fields are appended: a caller that reuses a vector must
    // clear it first.
    std::vector<std::string> out = {"kept"};
    GatewayMsg::SplitString(c.line, out, c.sep);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.fields.begin(), c.fields.end());
    EXPECT_EQ(out, expected) << c.line;
  }
}

// The directory conversations' walk: the COLUMNS line, then rows until one gives no value.
TEST(GatewayMsgRows, DirectoryTableWalk) {
  const ExactBuffer buf(Reply("CMD=GETCLASSES_REPLY\nCOLUMNS=Name, Id\nMath\t7\nArt\t\t9\n\nLost\t1\n"));
  const GatewayMsg msg(buf.data(), buf.size());
  ASSERT_TRUE(msg.IsGetClassesReplyMsg());
  int pos = 0;
  const std::string columnsLine = msg.GetTagValue("COLUMNS=", 0, &pos);
  std::vector<std::string> columns;
  GatewayMsg::SplitString(columnsLine, columns, ',');
  EXPECT_EQ(columns, (std::vector<std::string>{"Name", "Id"}));

  std::vector<std::vector<std::string>> rows;
  for (int guard = 0; guard < 10; ++guard) {
    // Each pass needs a fresh row, since fields are appended. The return value can be ignored here
    // because the blank line and the end of the message both leave the row empty; Lost, behind the
    // blank line, is therefore not read.
    std::vector<std::string> row;
    msg.ExtractTabbedValuesFromLine(row, pos, &pos);
    if (row.empty()) break;
    rows.push_back(row);
  }
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"Math", "7"}, {"Art", "", "9"}}));
}

TEST(GatewayMsgRows, ExtractTabbedValuesFromLineBounds) {
  const std::string body = "A\tB\n\nC";
  const ExactBuffer buf(Reply(body));
  const GatewayMsg msg(buf.data(), buf.size());
  const int bodyStart = msg.GetBodyStart();

  std::vector<std::string> out;
  int next = -1;
  EXPECT_TRUE(msg.ExtractTabbedValuesFromLine(out, 0, &next));
  EXPECT_EQ(out, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(next, bodyStart + 4);
  out.clear();
  // A blank line is a success without fields, and false is kept for a start outside the message. A
  // loop that goes by the return value alone would run on past the end of a table.
  EXPECT_TRUE(msg.ExtractTabbedValuesFromLine(out, next, &next));  // the empty line
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(next, bodyStart + 5);
  EXPECT_TRUE(msg.ExtractTabbedValuesFromLine(out, next, &next));  // last line, no LF
  EXPECT_EQ(out, (std::vector<std::string>{"C"}));
  EXPECT_EQ(next, buf.size());
  out.clear();
  int kept = 42;
  for (int start : {buf.size(), buf.size() + 7, -1, INT_MIN, INT_MAX}) {
    EXPECT_FALSE(msg.ExtractTabbedValuesFromLine(out, start, &kept)) << start;
  }
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(kept, 42);
}

// Every query over every mutation of sound messages stays inside the
// buffer (AddressSanitizer watches the exact-size copies).
TEST(GatewayMsgHostile, MutatedMessagesNeverReadOutside) {
  const std::string samples[] = {
      Reply("CMD=CONNECT_REPLY\nRESULT=0\nCONNECTION_ID=12\nCLIENT_NAME=PC7\n"),
      Reply("CMD=GETSTUDENTS_REPLY\nCOLUMNS=Name,Id\nAnn\t1\nBo\t2\n\n"),
      Frame("CID=7\nSEQ=1\nCRC=3403398717\nLEN=3\nDATA=\x8b\x8c\x8d\n"),
  };
  // Bytes that the reader treats specially, a few ordinary ones, and 0xff, which is negative where
  // char is signed.
  const char alphabet[] = {'\0', '\n', '\r', '\t', '=', '-', '9', 'A', ' ', '\xff'};
  // The fixed seed makes a failing round repeatable. The product wraps modulo 2^32, and the shift
  // drops the lowest bits, which repeat soonest in a generator of this kind.
  uint32_t seed = 12345;
  auto rnd = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (const std::string& sample : samples) {
    for (int round = 0; round < 600; ++round) {
      std::string bytes = sample;
      const uint32_t edits = 1 + rnd(4);
      // An erase can leave the string empty, and rnd(0) would then divide by zero.
      for (uint32_t e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = rnd(static_cast<uint32_t>(bytes.size()));
        switch (rnd(3)) {
          case 0: bytes[at] = alphabet[rnd(sizeof(alphabet))]; break;
          case 1: bytes.erase(at, 1 + rnd(8)); break;
          default: bytes.insert(at, 1, alphabet[rnd(sizeof(alphabet))]); break;
        }
      }
      const ExactBuffer buf(bytes);
      const GatewayMsg msg(buf.data(), buf.size());
      ASSERT_LE(msg.GetBodyStart(), msg.GetMessageEnd());
      ASSERT_LE(msg.GetMessageEnd(), buf.size());
      // The answers are not checked, since a mutation may change them; the calls are here for the
      // reads they make.
      RecognisedAs(msg);
      int n = 0;
      unsigned long u = 0;
      msg.ExtractInt("CONNECTION_ID=", n);
      msg.ExtractDWORD("CRC=", u);
      msg.HasMore();
      int available = 0;
      if (const char* d = msg.GetTagData("DATA=", &available)) {
        ASSERT_GE(available, 0);
        ASSERT_LE(d + available, buf.data() + buf.size());
      }
      int pos = 0;
      for (int guard = 0; guard < 50; ++guard) {
        std::vector<std::string> row;
        const int before = pos;
        if (!msg.ExtractTabbedValuesFromLine(row, pos, &pos) || row.empty()) break;
        // A row that has fields must move the position forward, or a walk would read the same line
        // again without end.
        ASSERT_GT(pos, before);
      }
      msg.GetTagValue("CLIENT_NAME=", 0, &pos);
      std::vector<unsigned char> packet;
      msg.DecodeFramePacket(packet);
      msg.DecodeDataPacket(packet);
    }
  }
}

}  // namespace
