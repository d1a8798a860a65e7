// The read record's assembly, fed the way a connection thread feeds it: ask
// where the next bytes go, put at most that many there, say how many came.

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
  bool refused = false;
  int reads = 0;
};

// `stream` arrives in pieces of at most `piece` bytes.
Fed FeedDirect(MsgConstruction& record, const std::string& stream, size_t piece) {
  Fed fed;
  size_t at = 0;
  while (at < stream.size() && !fed.refused) {
    char* where = nullptr;
    int count = 0;
    record.DirectReadTarget(&where, &count);
    const size_t n = std::min({static_cast<size_t>(count), piece, stream.size() - at});
    std::memcpy(where, stream.data() + at, n);
    at += n;
    ++fed.reads;
    switch (record.DirectBytesRead(static_cast<int>(n))) {
      case MsgConstruction::kComplete:
        EXPECT_EQ(record.buf[record.pktLen], '\0');
        fed.delivered.push_back(std::string(record.buf, static_cast<size_t>(record.pktLen)));
        record.Reset();
        break;
      case MsgConstruction::kRefused:
        fed.refused = true;
        break;
      case MsgConstruction::kReadMore:
        break;
    }
  }
  return fed;
}

Fed FeedGateway(MsgConstruction& record, const std::string& stream, size_t piece = 1 << 20) {
  Fed fed;
  size_t at = 0;
  while (at < stream.size() && !fed.refused) {
    char* where = nullptr;
    int count = 0;
    if (!record.GatewayReadTarget(&where, &count)) {
      ADD_FAILURE() << "nothing to read at stage " << record.readStage;
      break;
    }
    const size_t n = std::min({static_cast<size_t>(count), piece, stream.size() - at});
    std::memcpy(where, stream.data() + at, n);
    at += n;
    ++fed.reads;
    MsgConstruction::Step step = record.GatewayBytesRead(static_cast<int>(n));
    while (step == MsgConstruction::kComplete) {
      const int length = record.GatewayMessageLength();
      if (!record.GatewayHasExcess()) {
        EXPECT_EQ(record.buf[length], '\0');
      }
      fed.delivered.push_back(std::string(record.buf, static_cast<size_t>(length)));
      step = record.GatewayConsumeMessage();
    }
    fed.refused = step == MsgConstruction::kRefused;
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
  const std::string stream = Frame(a) + Frame(b) + Frame(a);
  for (size_t piece : {1u, 2u, 3u, 7u, 64u, 4096u}) {
    SCOPED_TRACE(piece);
    MsgConstruction record;
    Fed fed = FeedDirect(record, stream, piece);
    EXPECT_FALSE(fed.refused);
    EXPECT_EQ(fed.delivered, (std::vector<std::string>{a, b, a}));
    EXPECT_EQ(record.readStage, 0);
  }
}

TEST(DirectFrames, TheLengthLimitIs2048Bytes) {
  MsgConstruction record;
  Fed fed = FeedDirect(record, Frame(std::string(2048, 'x')), 4096);
  ASSERT_EQ(fed.delivered.size(), 1u);
  EXPECT_EQ(fed.delivered[0].size(), 2048u);

  // Length bytes 01 08: 2049. The record is reset and nothing is delivered.
  MsgConstruction refused;
  fed = FeedDirect(refused, std::string("\x01\x08", 2) + std::string(2049, 'x'), 4096);
  EXPECT_TRUE(fed.refused);
  EXPECT_TRUE(fed.delivered.empty());
  EXPECT_EQ(refused.buf, nullptr);
  EXPECT_EQ(refused.readStage, 0);

  fed = FeedDirect(refused, std::string("\xFF\xFF", 2), 1);
  EXPECT_TRUE(fed.refused);
}

TEST(DirectFrames, AnEmptyFrameIsSkipped) {
  MsgConstruction record;
  Fed fed = FeedDirect(record, Frame("") + Frame("ab") + Frame(""), 1);
  EXPECT_FALSE(fed.refused);
  EXPECT_EQ(fed.delivered, (std::vector<std::string>{"ab"}));
}

TEST(DirectFrames, ReadsAskForTheLengthBytesOneByOneThenTheRestOfThePacket) {
  MsgConstruction record;
  Fed fed = FeedDirect(record, Frame(std::string(100, 'p')), 4096);
  EXPECT_EQ(fed.reads, 3);
}

const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nCMD=ACK\n";

TEST(GatewayAssembly, AReplyIsHandedOverWholeWithItsHeader) {
  for (size_t piece : {1u, 3u, 10u}) {
    SCOPED_TRACE(piece);
    MsgConstruction record;
    Fed fed = FeedGateway(record, kReply, piece);
    EXPECT_FALSE(fed.refused);
    EXPECT_EQ(fed.delivered, std::vector<std::string>{kReply});
    EXPECT_EQ(record.buf, nullptr);
  }
}

TEST(GatewayAssembly, AHeaderEndedByTwoLineFeedsIsAccepted) {
  const std::string reply = "VI_ZARA\nContent-Length: 6\n\nLEN=1\n";
  MsgConstruction record;
  char* where = nullptr;
  int count = 0;
  ASSERT_TRUE(record.GatewayReadTarget(&where, &count));
  ASSERT_EQ(count, 10);
  std::memcpy(where, reply.data(), 10);
  EXPECT_EQ(record.GatewayBytesRead(10), MsgConstruction::kReadMore);
  ASSERT_TRUE(record.GatewayReadTarget(&where, &count));
  std::memcpy(where, reply.data() + 10, 10);
  EXPECT_EQ(record.GatewayBytesRead(10), MsgConstruction::kReadMore);
  ASSERT_TRUE(record.GatewayReadTarget(&where, &count));
  std::memcpy(where, reply.data() + 20, 10);
  EXPECT_EQ(record.GatewayBytesRead(10), MsgConstruction::kReadMore);
  EXPECT_EQ(record.bodyStart, 27);
  EXPECT_EQ(record.readStage, 3);
  ASSERT_TRUE(record.GatewayReadTarget(&where, &count));
  EXPECT_EQ(count, 3);
  std::memcpy(where, reply.data() + 30, 3);
  EXPECT_EQ(record.GatewayBytesRead(3), MsgConstruction::kComplete);
  EXPECT_EQ(record.GatewayMessageLength(), static_cast<int>(reply.size()));
}

TEST(GatewayAssembly, ABodyThatCameWithTheHeaderNeedsNoFurtherRead) {
  MsgConstruction record;
  Fed fed = FeedGateway(record, "HTTP/1.1 200 OK\nContent-Length: 2\n\nOK", 10);
  EXPECT_EQ(fed.reads, 4);  // 10 + 10 + 10 + 8 bytes: the last read brought header end and body
  EXPECT_EQ(fed.delivered.size(), 1u);
}

TEST(GatewayAssembly, MessagesThatFollowEachOtherInOneReadAreKeptApart) {
  const std::string frame = "VI_ZARA\nContent-Length: 12\n\nCID=7\nLEN=0\n";
  const std::string stream = kReply + frame + kReply;
  for (size_t piece : {10u, 4096u}) {
    SCOPED_TRACE(piece);
    MsgConstruction record;
    Fed fed = FeedGateway(record, stream, piece);
    EXPECT_FALSE(fed.refused);
    EXPECT_EQ(fed.delivered, (std::vector<std::string>{kReply, frame, kReply}));
  }
}

TEST(GatewayAssembly, TheHeaderBufferGrowsBy501BytesWhenTenOrFewerAreFree) {
  MsgConstruction record;
  std::vector<int> sizes;
  const std::string header(700, 'h');
  for (size_t at = 0; at < header.size(); at += 10) {
    char* where = nullptr;
    int count = 0;
    ASSERT_TRUE(record.GatewayReadTarget(&where, &count));
    sizes.push_back(record.bufLen);
    std::memcpy(where, header.data() + at, 10);
    ASSERT_EQ(record.GatewayBytesRead(10), MsgConstruction::kReadMore);
  }
  EXPECT_EQ(sizes[14], 156);   // 140 bytes held
  EXPECT_EQ(sizes[15], 657);   // 150 held: grown once 146 or more were held
  EXPECT_EQ(sizes[64], 657);   // 640 held
  EXPECT_EQ(sizes[65], 1158);  // 650 held
  // Beyond the held bytes the buffer is zero.
  EXPECT_EQ(std::string(record.buf + record.pktLen, static_cast<size_t>(record.bufLen - record.pktLen)),
            std::string(static_cast<size_t>(record.bufLen - record.pktLen), '\0'));
}

TEST(GatewayAssembly, MessagesTheReaderCannotTakeAreRefused) {
  const std::string cases[] = {
      "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nCMD=ACK\n",                 // no length
      "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nCMD=ACK\n",        // a negative length
      "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n",        // far over the limit
      "HTTP/1.1 200 OK\r\nContent-Length: 4194305\r\n\r\n",            // one over
      "HTTP/1.1 200 OK\r\nX: y\r\n\r\nContent-Length: 3\r\n\r\nabc",   // the words only in the body
  };
  for (const std::string& message : cases) {
    SCOPED_TRACE(message);
    MsgConstruction record;
    Fed fed = FeedGateway(record, message, 10);
    EXPECT_TRUE(fed.refused);
    EXPECT_TRUE(fed.delivered.empty());
    EXPECT_EQ(record.buf, nullptr);
  }
  // A header that never ends stops at the header limit.
  MsgConstruction record;
  Fed fed = FeedGateway(record, std::string(GatewayMsg::kMaxHeaderLen + 20, 'h'), 10);
  EXPECT_TRUE(fed.refused);
}

TEST(GatewayAssembly, ALengthOfZeroDeliversTheHeaderAlone) {
  MsgConstruction record;
  Fed fed = FeedGateway(record, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 10);
  EXPECT_EQ(fed.delivered, std::vector<std::string>{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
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
