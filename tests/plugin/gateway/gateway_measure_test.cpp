/*
 * Tests how received bytes are cut into gateway messages before they are read. MeasureMessage
 * answers measured, incomplete or malformed and, when measured, gives a total of header plus
 * announced body; a GatewayMsg is then built over just those bytes. Stream supplies well-formed
 * messages with both kinds of line end, which the first two tests cut apart and truncate, while
 * the other tests build their own headers around the limits. Measure copies its input into an
 * ExactBuffer, so that a read past the end can be caught.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/gateway/GatewayMsg.h"
#include "plugin/gateway/gateway_messages.h"

namespace {

using gateway_test::ExactBuffer;
using gateway_test::Frame;
using gateway_test::Reply;

int Measure(const std::string& bytes, int* total) {
  const ExactBuffer buf(bytes);
  return GatewayMsg::MeasureMessage(buf.data(), buf.size(), total);
}

// The replies the gateway sends, as they arrive on the wire.
std::vector<std::string> Stream() {
  return {
      Reply("CMD=CONNECT_REPLY\nRESULT=0\nCONNECTION_ID=12\nCLIENT_NAME=PC7\n"),
      Reply("CMD=OPEN_REPLY\n"),
      "HTTP/1.1 200 OK\nContent-Length: 8\n\nCMD=ACK\n",
      Reply(""),
      Frame("CID=7\nSEQ=1\nCRC=3403398717\nLEN=3\nDATA=\x8b\x8c\x8d\n"),
      Reply("CMD=GETSCHOOLS_REPLY\nCOLUMNS=Name,Id\nNorth\t1\nSouth\t2\n\n"),
      "HTTP/1.1 200 OK\r\nContent-Length:     9\r\n\r\nCMD=POLL\n",
  };
}

// A read path that cuts a stream into messages by their measured length.
TEST(GatewayMeasure, CutsAStreamIntoItsMessages) {
  const std::vector<std::string> messages = Stream();
  std::string stream;
  for (const std::string& m : messages) stream += m;

  size_t pos = 0;
  for (const std::string& expected : messages) {
    int total = -1;
    // The measurer gets everything still unread, with later messages behind the current one, so
    // its total has to come from the header's count and not from the size of the buffer.
    ASSERT_EQ(Measure(stream.substr(pos), &total), GatewayMsg::kMsgMeasured);
    ASSERT_EQ(total, static_cast<int>(expected.size()));
    const ExactBuffer buf(stream.substr(pos, static_cast<size_t>(total)));
    const GatewayMsg msg(buf.data(), buf.size());
    EXPECT_NE(msg.GetMessageType(), GatewayMsg::kOtherMsg) << expected;
    EXPECT_EQ(msg.GetMessageEnd(), total);
    pos += static_cast<size_t>(total);
  }
  EXPECT_EQ(pos, stream.size());
}

// Every prefix of a message: incomplete until its header has ended, then the
// same total; the reader given a strict prefix sees an empty message of type 0.
TEST(GatewayMeasure, EveryTruncation) {
  for (const std::string& message : Stream()) {
    // An LF LF counts as the header end only if the message has no CR LF CR LF: the
    // GETSCHOOLS_REPLY body ends in LF LF, which is not its header end. For the LF-only ACK reply
    // the blank line is found at 33, so the header ends at 35.
    const size_t headerEnd = message.find("\n\n") != std::string::npos && message.find("\r\n\r\n") == std::string::npos
                                 ? message.find("\n\n") + 2
                                 : message.find("\r\n\r\n") + 4;
    for (size_t n = 0; n <= message.size(); ++n) {
      const std::string prefix = message.substr(0, n);
      int total = -1;
      const int status = Measure(prefix, &total);
      // At n == headerEnd the count is known though no body byte has arrived, so the status
      // changes there and the total stays the same for the remaining prefixes.
      if (n < headerEnd) {
        EXPECT_EQ(status, GatewayMsg::kMsgIncomplete) << n << ": " << message;
      } else {
        EXPECT_EQ(status, GatewayMsg::kMsgMeasured) << n << ": " << message;
        EXPECT_EQ(total, static_cast<int>(message.size()));
      }
      const ExactBuffer buf(prefix);
      const GatewayMsg msg(buf.data(), buf.size());
      if (n < message.size()) {
        EXPECT_EQ(msg.GetMessageType(), GatewayMsg::kOtherMsg) << n << ": " << message;
        EXPECT_EQ(msg.GetMessageEnd(), 0);
        std::vector<unsigned char> packet;
        EXPECT_FALSE(msg.DecodeDataPacket(packet));
        EXPECT_EQ(msg.GetTagData("="), nullptr);
      } else {
        EXPECT_NE(msg.GetMessageType(), GatewayMsg::kOtherMsg);
      }
    }
  }
}

// After the colon and a space, the count must be digits alone, with further spaces or tabs allowed
// around them, and lie from 0 to kMaxBodyLen inclusive; 1048577 is already refused.
TEST(GatewayMeasure, ContentLengthMustBeASoundCount) {
  const struct {
    std::string line;
    int status;
    int body;
  } cases[] = {
      {"Content-Length: 9", GatewayMsg::kMsgMeasured, 9},
      {"Content-Length:     9", GatewayMsg::kMsgMeasured, 9},  // right-aligned in five places
      {"Content-Length: 9 \t", GatewayMsg::kMsgMeasured, 9},
      {"Content-Length: 0", GatewayMsg::kMsgMeasured, 0},
      {"Content-Length: 000012", GatewayMsg::kMsgMeasured, 12},
      {"Content-Length: 1048576", GatewayMsg::kMsgMeasured, GatewayMsg::kMaxBodyLen},
      {"Content-Length: 1048577", GatewayMsg::kMsgMalformed, 0},
      {"Content-Length: 2147483647", GatewayMsg::kMsgMalformed, 0},
      {"Content-Length: 4294967305", GatewayMsg::kMsgMalformed, 0},  // 9 when wrapped to 32 bits
      {"Content-Length: 99999999999999999999999999", GatewayMsg::kMsgMalformed, 0},
      {"Content-Length: -9", GatewayMsg::kMsgMalformed, 0},
      {"Content-Length: +9", GatewayMsg::kMsgMalformed, 0},
      {"Content-Length: ", GatewayMsg::kMsgMalformed, 0},
      {"Content-Length: nine", GatewayMsg::kMsgMalformed, 0},
      {"Content-Length: 9;x", GatewayMsg::kMsgMalformed, 0},
      {"Content-Length: 9 9", GatewayMsg::kMsgMalformed, 0},
      {"content-length: 9", GatewayMsg::kMsgMalformed, 0},  // the exact case only
      {"Content-Length:9", GatewayMsg::kMsgMalformed, 0},
      {"X-Content-Length: 9", GatewayMsg::kMsgMalformed, 0},  // must start its line
      {"X-Other: 1", GatewayMsg::kMsgMalformed, 0},
  };
  for (const auto& c : cases) {
    for (const char* eol : {"\n", "\r\n"}) {
      const std::string header = std::string("HTTP/1.1 200 OK") + eol + c.line + eol + eol;
      int total = -1;
      // The body sent is 9 bytes in each case, even for the count 1048576, as the total is derived
      // from the header. With LF ends and a count of 9 the header is 35 bytes and the total 44;
      // with CR LF they are 38 and 47.
      EXPECT_EQ(Measure(header + "CMD=POLL\n", &total), c.status) << c.line;
      if (c.status == GatewayMsg::kMsgMeasured) {
        EXPECT_EQ(total, static_cast<int>(header.size()) + c.body);
      }
    }
  }
}

TEST(GatewayMeasure, ContentLengthIsReadFromTheHeaderOnly) {
  int total = -1;
  // Measuring needs a count in the header and refuses a message without one, unlike the GatewayMsg
  // reader, which then takes the received bytes as the message.
  EXPECT_EQ(Measure("HTTP/1.1 200 OK\n\nContent-Length: 5\n", &total), GatewayMsg::kMsgMalformed);
  // The first of two counts is taken.
  EXPECT_EQ(Measure("VI_ZARA\nContent-Length: 3\nContent-Length: 900\n\nabc", &total), GatewayMsg::kMsgMeasured);
  EXPECT_EQ(total, 50);
  // An LF LF header end comes before a CR LF CR LF in the body.
  EXPECT_EQ(Measure("VI_ZARA\nContent-Length: 8\n\nX=1\r\n\r\nX", &total), GatewayMsg::kMsgMeasured);
  // The header ends after 27 bytes and the count adds 8; taking the CR LF CR LF in the body as the
  // header end would give 34 + 8 = 42.
  EXPECT_EQ(total, 35);
}

TEST(GatewayMeasure, HeadersAreBounded) {
  int total = -1;
  // A header that never ends is refused once it reaches the limit, not grown without end.
  const std::string endless = "HTTP/1.1 200 OK\r\nX: " + std::string(GatewayMsg::kMaxHeaderLen, 'a');
  EXPECT_EQ(Measure(endless.substr(0, GatewayMsg::kMaxHeaderLen - 1), &total), GatewayMsg::kMsgIncomplete);
  EXPECT_EQ(Measure(endless.substr(0, GatewayMsg::kMaxHeaderLen), &total), GatewayMsg::kMsgMalformed);
  EXPECT_EQ(Measure(endless, &total), GatewayMsg::kMsgMalformed);

  // A header of exactly the limit, blank line included, is accepted.
  const std::string start = "HTTP/1.1 200 OK\nContent-Length: 0\nX: ";
  const std::string fill(static_cast<size_t>(GatewayMsg::kMaxHeaderLen) - start.size() - 2, 'b');
  EXPECT_EQ(Measure(start + fill + "\n\n", &total), GatewayMsg::kMsgMeasured);
  EXPECT_EQ(total, GatewayMsg::kMaxHeaderLen);
  EXPECT_EQ(Measure(start + fill + "b\n\n", &total), GatewayMsg::kMsgMalformed);

  const char withNul[] = "HTTP/1.1\0 200 OK\nContent-Length: 0\n\n";
  EXPECT_EQ(Measure(std::string(withNul, sizeof(withNul) - 1), &total), GatewayMsg::kMsgMalformed);
  // Measure can pass only a real buffer with a matching size, so the null pointer and the negative
  // size are given directly. Both are malformed, while a read of zero bytes is merely incomplete.
  EXPECT_EQ(GatewayMsg::MeasureMessage(nullptr, 5, &total), GatewayMsg::kMsgMalformed);
  EXPECT_EQ(GatewayMsg::MeasureMessage("x", -1, &total), GatewayMsg::kMsgMalformed);
  EXPECT_EQ(Measure("", &total), GatewayMsg::kMsgIncomplete);
}

}  // namespace
