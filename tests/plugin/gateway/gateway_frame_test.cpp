/*
 * Checks how GatewayMsg takes a packet out of a gateway message: the body's CID, CRC and LEN lines
 * must agree with the yEnc bytes on the DATA line. Packets() supplies the payloads, Python encodes
 * them once into bodies, and the tests wrap these in message headers and decode them. Good frames
 * must return their packet, alone and from a joined stream, while altered or truncated ones must
 * fail and leave the caller's packet alone. The tests outside the fixture use hand-written
 * messages and run without Python.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/gateway/GatewayMsg.h"
#include "plugin/gateway/gateway_messages.h"
#include "support/python_oracle.h"

namespace {

using gateway_test::ExactBuffer;
using gateway_test::Frame;
using gateway_test::Reply;
using Bytes = std::vector<unsigned char>;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Tests pick packets by position: index 3 holds every byte value, the fourth from the end has 300
// bytes and the last has 4000. Adding or reordering entries can change what they cover.
std::vector<std::string> Packets() {
  std::vector<std::string> packets = {"abc", std::string(1, '\0'), std::string(700, '\xD6')};
  std::string every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  packets.push_back(every);
  // Bytes whose shifted value must be escaped, and their neighbours.
  for (int b : {0xD6, 0xDF, 0xE0, 0xE3, 0x04, 0x13, 0xD5, 0xD7, 0x03, 0x05, 0xFF, 0x41}) {
    // yEnc adds 42 to each byte modulo 256. 0x13 becomes 0x3D, the escape character '=' itself,
    // and 0xE0 becomes 0x0A, a line feed that would end the DATA line early.
    packets.push_back(std::string(1, static_cast<char>(b)));
  }
  uint32_t seed = 99;
  for (size_t n : {2, 3, 5, 17, 300, 928, 2048, 4000}) {
    std::string p;
    for (size_t i = 0; i < n; ++i) p.push_back(static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24));
    packets.push_back(p);
  }
  return packets;
}

// The frame bodies as the gateway writes them, built by Python from the wire
// description: yEnc written out by hand, the checksum from zlib (checked
// against binascii), the LEN, CID, SEQ and CRC lines in turning order and
// DATA last. Connection id and sequence number are the packet's index + 1.
std::vector<std::string> OracleBodies(const std::vector<std::string>& packets) {
  // Starting the lines at i % 4 puts each of the four first in turn, so the decoder cannot rely on
  // their order.
  const std::string script = std::string(oracle::kReadPieces) +
                             "import zlib, binascii\n" + oracle::kYencDefinition +
                             "for i, p in enumerate(pieces):\n"
                             "    crc = zlib.crc32(p) ^ 0xFFFFFFFF\n"
                             "    assert crc == binascii.crc32(p) ^ 0xFFFFFFFF\n"
                             "    lines = [b'CID=%d' % (i + 1), b'SEQ=%d' % (i + 1), b'CRC=%d' % crc, b'LEN=%d' % len(p)]\n"
                             "    lines = lines[i % 4:] + lines[:i % 4]\n"
                             "    body = b''.join(l + b'\\n' for l in lines) + b'DATA=' + yenc(p) + b'\\n'\n"
                             "    print(binascii.hexlify(body).decode())\n";
  std::vector<std::string> bodies;
  for (const std::string& hex : oracle::runPython(script, oracle::packPieces(packets))) bodies.push_back(oracle::fromHex(hex));
  return bodies;
}

// Only the header lines end in CRLF. The body keeps its LF endings, and Content-Length counts the
// body alone.
std::string CrlfFrame(const std::string& body) {
  return "VI_ZARA\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Decodes from a buffer that lives until the call is over and passes the packet through, so
// callers can check it after a failure too.
bool DecodeFrame(const std::string& bytes, Bytes* packet) {
  const ExactBuffer buf(bytes);
  return GatewayMsg(buf.data(), buf.size()).DecodeFramePacket(*packet);
}

// The oracle runs once for the whole suite.
class GatewayFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    packets_ = Packets();
    // Without Python the bodies stay empty, and SetUp skips each test before any of them is
    // indexed.
    if (oracle::havePython()) bodies_ = OracleBodies(packets_);
  }
  void SetUp() override {
    if (!oracle::havePython()) GTEST_SKIP() << "python3 is not available";
    // Fails here if the script stopped early, before a test can index past the bodies it did
    // print.
    ASSERT_EQ(bodies_.size(), packets_.size());
  }
  static std::vector<std::string> packets_;
  static std::vector<std::string> bodies_;
};

// Static members need a definition outside the class; the whole suite shares them.
std::vector<std::string> GatewayFrame::packets_;
std::vector<std::string> GatewayFrame::bodies_;

TEST_F(GatewayFrame, OracleFramesDecodeToTheirPackets) {
  std::string stream;
  for (size_t i = 0; i < packets_.size(); ++i) {
    // Odd packets get CRLF headers, so the joined stream below mixes the output of both builders.
    const std::string frame = i % 2 == 0 ? Frame(bodies_[i]) : CrlfFrame(bodies_[i]);
    stream += frame;
    const ExactBuffer buf(frame);
    const GatewayMsg msg(buf.data(), buf.size());
    EXPECT_EQ(msg.GetMessageType(), GatewayMsg::kFrameMsg);
    Bytes packet, data;
    EXPECT_TRUE(msg.DecodeFramePacket(packet)) << i;
    EXPECT_EQ(packet, ToBytes(packets_[i])) << i;
    // DecodeDataPacket needs neither connection id nor checksum, but on a full frame it must give
    // the same bytes.
    EXPECT_TRUE(msg.DecodeDataPacket(data)) << i;
    EXPECT_EQ(data, packet);
  }
  // The same frames back to back, cut the way the read path cuts them.
  size_t pos = 0;
  for (size_t i = 0; i < packets_.size(); ++i) {
    int total = 0;
    // The buffer holds this frame and all that follow, so the measured length has to end at the
    // first message.
    const ExactBuffer rest(stream.substr(pos));
    ASSERT_EQ(GatewayMsg::MeasureMessage(rest.data(), rest.size(), &total), GatewayMsg::kMsgMeasured);
    Bytes packet;
    EXPECT_TRUE(DecodeFrame(stream.substr(pos, static_cast<size_t>(total)), &packet)) << i;
    EXPECT_EQ(packet, ToBytes(packets_[i])) << i;
    pos += static_cast<size_t>(total);
  }
  // The measured lengths must add up to the stream with no byte left over.
  EXPECT_EQ(pos, stream.size());
}

// The frame of the three bytes a, b, c on connection 7, written out by hand.
TEST(GatewayFrameByHand, ThreeBytesOnConnectionSeven) {
  // Adding 42 turns 0x61, 'a', into 0x8B. The CRC is 0xCADBBE3D in decimal, the register without
  // its final complement.
  const std::string body = "CID=7\nSEQ=1\nCRC=3403398717\nLEN=3\nDATA=\x8b\x8c\x8d\n";
  ASSERT_EQ(body.size(), 42u);
  Bytes packet;
  EXPECT_TRUE(DecodeFrame("VI_ZARA\nContent-Length: 42\n\n" + body, &packet));
  EXPECT_EQ(packet, ToBytes("abc"));
  // The byte 0xD6 arrives as '=' and the character 64.
  packet.clear();
  // 0xD6 + 42 is 256, which wraps to 0 and is sent as '=' and 0 + 64, '@'. LEN counts the decoded
  // byte, so it is 1 although two characters arrive.
  EXPECT_TRUE(DecodeFrame(Frame("CID=7\nCRC=1112369043\nLEN=1\nDATA==@\n"), &packet));
  EXPECT_EQ(packet, Bytes{0xD6});
}

// Every frame that is not exactly as relied on is dropped, leaving the packet untouched.
TEST_F(GatewayFrame, FaultyFramesAreDropped) {
  const size_t index = packets_.size() - 4;  // a 300-byte packet
  const std::string& body = bodies_[index];
  const size_t crcAt = body.find("CRC=") + 4;
  // The number ends at the line feed, where stoul stops.
  const uint32_t crc = static_cast<uint32_t>(std::stoul(body.substr(crcAt)));
  const int len = static_cast<int>(packets_[index].size());

  // The body with one line replaced, or removed when line is empty.
  auto withLine = [&body](const std::string& key, const std::string& line) {
    // The first match is the real line, since DATA comes last. Its encoded bytes hold no raw line
    // feed, so the next one ends the line there too.
    const size_t at = body.find(key);
    const size_t end = body.find('\n', at) + 1;
    return body.substr(0, at) + (line.empty() ? "" : line + "\n") + body.substr(end);
  };
  // The DATA line without its line feed; the last case appends its content, from index 5 on, a
  // second time.
  const std::string dataLine = body.substr(body.find("DATA="), body.size() - 1 - body.find("DATA="));
  std::string alteredData = body;
  // Picks 'y' if the character is already 'x', so the body is sure to change.
  alteredData[alteredData.size() - 10] = static_cast<char>(alteredData[alteredData.size() - 10] == 'x' ? 'y' : 'x');

  // Some values would pass if cut to 32 bits: LEN=4294967596 is 2^32 + 300, and 300 is the true
  // length. The CRC with 2^32 added works the same way, so numbers must be range-checked before
  // they are narrowed.
  const struct {
    const char* what;
    std::string body;
    bool kept;
  } cases[] = {
      {"sound", body, true},
      {"no SEQ line", withLine("SEQ=", ""), true},
      {"negative connection id", withLine("CID=", "CID=-4"), true},
      {"CRC + 1", withLine("CRC=", "CRC=" + std::to_string(crc + 1u)), false},
      {"CRC - 1", withLine("CRC=", "CRC=" + std::to_string(crc - 1u)), false},
      {"standard CRC", withLine("CRC=", "CRC=" + std::to_string(~crc)), false},
      {"no CRC line", withLine("CRC=", ""), false},
      {"CRC past 32 bits", withLine("CRC=", "CRC=" + std::to_string(crc + 0x100000000ull)), false},
      {"connection id 0", withLine("CID=", "CID=0"), false},
      {"no CID line", withLine("CID=", ""), false},
      {"connection id past int", withLine("CID=", "CID=99999999999"), false},
      {"no LEN line", withLine("LEN=", ""), false},
      {"LEN + 1", withLine("LEN=", "LEN=" + std::to_string(len + 1)), false},
      {"LEN - 1", withLine("LEN=", "LEN=" + std::to_string(len - 1)), false},
      {"LEN 0", withLine("LEN=", "LEN=0"), false},
      {"LEN -1", withLine("LEN=", "LEN=-1"), false},
      {"LEN far beyond the data", withLine("LEN=", "LEN=2000000000"), false},
      {"LEN past int", withLine("LEN=", "LEN=4294967596"), false},
      {"no DATA line", withLine("DATA=", ""), false},
      {"DATA not last", body + "SEQ=2\n", false},
      {"DATA without its LF", body.substr(0, body.size() - 1), false},
      {"DATA changed", alteredData, false},
      {"DATA twice as long", body.substr(0, body.size() - 1) + dataLine.substr(5) + "\n", false},
  };
  for (const auto& c : cases) {
    for (const std::string& frame : {Frame(c.body), CrlfFrame(c.body)}) {
      // The packet starts with known bytes, so a failed decode can be seen to leave them and a
      // good one to replace them rather than append.
      Bytes packet = {1, 2, 3};
      EXPECT_EQ(DecodeFrame(frame, &packet), c.kept) << c.what;
      EXPECT_EQ(packet, c.kept ? ToBytes(packets_[index]) : Bytes({1, 2, 3})) << c.what;
    }
  }
  // A reply or a message of another type carrying the same lines decodes alike.
  Bytes packet;
  EXPECT_TRUE(DecodeFrame(Reply(body), &packet));
}

TEST_F(GatewayFrame, EveryTruncationIsDropped) {
  // The packets "abc", all 256 byte values and the longest one.
  for (size_t index : {size_t(0), size_t(3), packets_.size() - 1}) {
    const std::string frame = Frame(bodies_[index]);
    // Stops one byte short of the full frame, so even a frame lacking just its last line feed must
    // fail.
    for (size_t n = 0; n < frame.size(); ++n) {
      Bytes packet = {9};
      EXPECT_FALSE(DecodeFrame(frame.substr(0, n), &packet)) << index << " cut at " << n;
      EXPECT_EQ(packet, Bytes{9});
    }
  }
}

// An announcement: a reply that carries a packet without connection id or checksum.
TEST(GatewayAnnouncement, PacketAndSenderAreRead) {
  // Undoing the shift by 42 turns 0xE3 into 0xB9, '*' into 0 and '+' into 1.
  const ExactBuffer buf(Reply("CMD=BROADCASTDATA\nFROM=<peer/>10.1.2.3\nLEN=3\nDATA=\xE3*+\n"));
  const GatewayMsg msg(buf.data(), buf.size());
  EXPECT_TRUE(msg.IsBroadcastMsg());
  Bytes packet;
  EXPECT_TRUE(msg.DecodeDataPacket(packet));
  EXPECT_EQ(packet, (Bytes{0xB9, 0x00, 0x01}));
  // The same message fails as a frame, because it has no CID or CRC line.
  EXPECT_FALSE(msg.DecodeFramePacket(packet));
  // The value is returned with the '=' that follows the tag name.
  EXPECT_EQ(msg.GetTagValue("FROM", 0, nullptr), "=<peer/>10.1.2.3");

  // LEN promises four bytes but the data decodes to three, so even the less strict decoder must
  // refuse.
  const ExactBuffer wrong(Reply("CMD=BROADCASTDATA\nFROM=<peer/>10.1.2.3\nLEN=4\nDATA=\xE3*+\n"));
  // Emptied first, so that the check below shows the failed decode added nothing.
  packet.clear();
  EXPECT_FALSE(GatewayMsg(wrong.data(), wrong.size()).DecodeDataPacket(packet));
  EXPECT_TRUE(packet.empty());
}

}  // namespace
