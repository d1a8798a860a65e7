// The read record's assembly, fed the way a connection thread feeds it: the
// bytes of each read, in a buffer with one spare byte after them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/gateway/GatewayMsg.h"
#include "plugin/direct/MsgConstruction.h"

namespace {

struct Fed {
  std::vector<std::string> delivered;
  MsgConstruction::Step last = MsgConstruction::kReadMore;
};

// `stream` arrives in reads of at most `piece` bytes. Each delivery is
// checked for the zero byte after it; `stopAfter` deliveries say stop.
Fed Feed(MsgConstruction& record, const std::string& stream, size_t piece, bool gateway,
         size_t stopAfter = static_cast<size_t>(-1)) {
  Fed fed;
  const MsgConstruction::Deliver deliver = [&](char* data, int length) {
    EXPECT_EQ(data[length], '\0');
    fed.delivered.push_back(std::string(data, static_cast<size_t>(length)));
    return fed.delivered.size() < stopAfter;
  };
  for (size_t at = 0; at < stream.size() && fed.last == MsgConstruction::kReadMore; at += piece) {
    const size_t n = std::min(piece, stream.size() - at);
    // The spare byte holds something else than zero: the record must put it back.
    std::vector<char> read(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
    read.push_back('#');
    const std::vector<char> before = read;
    fed.last = gateway ? record.FeedGateway(read.data(), static_cast<int>(n), deliver)
                       : record.FeedDirect(read.data(), static_cast<int>(n), deliver);
    EXPECT_EQ(read, before) << "the read's bytes were changed";
  }
  return fed;
}

std::string Frame(const std::string& packet) {
  std::string f(2, '\0');
  f[0] = static_cast<char>(packet.size() & 0xFF);
  f[1] = static_cast<char>(packet.size() >> 8);
  return f + packet;
}

TEST(DirectFrames, PacketsArriveWholeHoweverTheBytesAreCut) {
  const std::string a = std::string("\xEB\x00\x00\x00", 4) + "{}";
  const std::string b(900, 'b');
  const std::string c(2048, 'c');
  const std::string stream = Frame(a) + Frame(b) + Frame(a) + Frame(c) + Frame(a);
  for (size_t piece : {1u, 2u, 3u, 7u, 64u, 901u, 4096u, 65536u}) {
    SCOPED_TRACE(piece);
    MsgConstruction record;
    Fed fed = Feed(record, stream, piece, false);
    EXPECT_EQ(fed.last, MsgConstruction::kReadMore);
    EXPECT_EQ(fed.delivered, (std::vector<std::string>{a, b, a, c, a}));
    EXPECT_EQ(record.readStage, 0);
  }
}

TEST(DirectFrames, FramesOver2048BytesAreRefused) {
  // Length bytes 01 08: 2049. The record is reset; nothing from there on is delivered.
  const std::string stream = Frame("ok") + std::string("\x01\x08", 2) + std::string(2049, 'x') + Frame("late");
  for (size_t piece : {1u, 4096u}) {
    SCOPED_TRACE(piece);
    MsgConstruction record;
    Fed fed = Feed(record, stream, piece, false);
    EXPECT_EQ(fed.last, MsgConstruction::kRefused);
    EXPECT_EQ(fed.delivered, std::vector<std::string>{"ok"});
    EXPECT_EQ(record.buf, nullptr);
    EXPECT_EQ(record.readStage, 0);
  }
  MsgConstruction record;
  EXPECT_EQ(Feed(record, std::string("\xFF\xFF", 2), 1, false).last, MsgConstruction::kRefused);
}

TEST(DirectFrames, AnEmptyFrameIsSkipped) {
  MsgConstruction record;
  Fed fed = Feed(record, Frame("") + Frame("ab") + Frame(""), 1, false);
  EXPECT_EQ(fed.last, MsgConstruction::kReadMore);
  EXPECT_EQ(fed.delivered, (std::vector<std::string>{"ab"}));
}

TEST(DirectFrames, ADeliveryThatSaysStopEndsTheFeed) {
  for (size_t piece : {3u, 4096u}) {
    SCOPED_TRACE(piece);
    MsgConstruction record;
    Fed fed = Feed(record, Frame("one") + Frame("two") + Frame("three"), piece, false, 2);
    EXPECT_EQ(fed.last, MsgConstruction::kStopped);
    EXPECT_EQ(fed.delivered, (std::vector<std::string>{"one", "two"}));
  }
}

const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nCMD=ACK\n";

TEST(GatewayAssembly, MessagesArriveWholeWithTheirHeaderHoweverTheBytesAreCut) {
  const std::string frame = "VI_ZARA\nContent-Length: 12\n\nCID=7\nLEN=0\n";
  const std::string empty = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  const std::string stream = kReply + frame + empty + kReply;
  for (size_t piece : {1u, 3u, 10u, 47u, 4096u}) {
    SCOPED_TRACE(piece);
    MsgConstruction record;
    Fed fed = Feed(record, stream, piece, true);
    EXPECT_EQ(fed.last, MsgConstruction::kReadMore);
    EXPECT_EQ(fed.delivered, (std::vector<std::string>{kReply, frame, empty, kReply}));
    EXPECT_EQ(record.buf, nullptr) << "nothing is held once every message is out";
  }
}

TEST(GatewayAssembly, TheBodyStartsBehindTheFirstBlankLine) {
  // A header ended by LF LF; a body that holds a CR LF CR LF of its own.
  const std::string reply = "VI_ZARA\nContent-Length: 10\n\nA=1\r\n\r\nB=2";
  MsgConstruction record;
  Fed fed = Feed(record, reply + kReply, 5, true);
  EXPECT_EQ(fed.delivered, (std::vector<std::string>{reply, kReply}));
}

TEST(GatewayAssembly, MessagesTheReaderCannotTakeAreRefused) {
  const std::string cases[] = {
      "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nCMD=ACK\n",                 // no length
      "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nCMD=ACK\n",        // a negative length
      "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n",        // far over the limit
      "HTTP/1.1 200 OK\r\nContent-Length: 4194305\r\n\r\n",            // one over
      "HTTP/1.1 200 OK\r\nX: y\r\n\r\nContent-Length: 3\r\n\r\nabc",   // the words only in the body
      std::string("HTTP/1.1 200\0 OK\r\nContent-Length: 3\r\n\r\nabc", 42),  // a NUL in the header
      std::string(GatewayMsg::kMaxHeaderLen + 20, 'h'),                 // a header that never ends
  };
  for (const std::string& message : cases) {
    SCOPED_TRACE(message.substr(0, 60));
    for (size_t piece : {10u, 65536u}) {
      MsgConstruction record;
      Fed fed = Feed(record, kReply + message + kReply, piece, true);
      EXPECT_EQ(fed.last, MsgConstruction::kRefused);
      EXPECT_EQ(fed.delivered, std::vector<std::string>{kReply});
      EXPECT_EQ(record.buf, nullptr);
    }
  }
}

TEST(GatewayAssembly, EachMessageIsMeasuredOnceHoweverManyReadsItsHeaderTakes) {
  // Near the header limit, a byte a read: measuring after every read would
  // look at the whole header again each time.
  const std::string padding(GatewayMsg::kMaxHeaderLen - 200, 'p');
  const std::string message = "HTTP/1.1 200 OK\r\nX-Pad: " + padding + "\r\n\nContent-Length: 3\r\n\r\nabc";
  const std::string reply = "HTTP/1.1 200 OK\r\nX-Pad: " + padding + "\r\nContent-Length: 3\r\n\r\nabc";
  MsgConstruction record;
  Fed fed = Feed(record, reply + reply, 1, true);
  EXPECT_EQ(fed.delivered, (std::vector<std::string>{reply, reply}));
  EXPECT_EQ(record.Measurements(), 2);
  // A lone LF LF inside the header is where it ends, as the reader says: refused here.
  MsgConstruction other;
  EXPECT_EQ(Feed(other, message, 1, true).last, MsgConstruction::kRefused);
  EXPECT_EQ(other.Measurements(), 1);
}

TEST(GatewayAssembly, ALargeBodyIsHeldUntilItIsComplete) {
  const std::string body(GatewayMsg::kMaxBodyLen, 'b');
  const std::string message = "VI_ZARA\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body;
  MsgConstruction record;
  Fed fed = Feed(record, message + kReply, 65536, true);
  ASSERT_EQ(fed.delivered.size(), 2u);
  EXPECT_TRUE(fed.delivered[0] == message);
  EXPECT_EQ(fed.delivered[1], kReply);
}

TEST(GatewayAssembly, CheckSpaceFreeMakesTheFirstBufferAndGrowsByTheNeedOr501) {
  MsgConstruction record;
  ASSERT_TRUE(record.CheckSpaceFree(10));
  EXPECT_EQ(record.bufLen, 156);
  ASSERT_TRUE(record.CheckSpaceFree(156));
  EXPECT_EQ(record.bufLen, 657);
  ASSERT_TRUE(record.CheckSpaceFree(1000));
  EXPECT_EQ(record.bufLen, 1657);
  record.Reset();
  EXPECT_EQ(record.buf, nullptr);
  EXPECT_EQ(record.bufLen, 0);
}

}  // namespace
