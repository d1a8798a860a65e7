/*
 * Cuts long packets into fragments through the codec and feeds hand-built fragments back into its
 * parser, checking both ways by size and content. cut() returns what fragment() leaves in the
 * buffers, and readPiece() takes that apart; fragmentPacket() writes the same header for feed(),
 * which parses one piece into a fresh bag. Unfinished packets stay in the context's bigneasyCache
 * under their id, so the order of feed() calls matters and several tests inspect that map
 * directly. Most sizes follow from one sum: 928 bytes less the 11-byte header leave 917 of data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "nc_korvath/protocol/ncprotocolcontext.h"
#include "nc_korvath/protocol/packet_bytes.h"
#include "test_bag.h"

using namespace korvath;

namespace {

// The fragment header, read independently of the codec.
struct Piece {
  uint16_t command;
  uint32_t totlen;
  uint32_t uniqid;
  uint8_t more;
  Bytes data;
};

// Little-endian layout: command at 0, total at 2, id at 6, the more flag at 10, data from 11. A
// shorter packet yields a zeroed Piece, which then fails the callers' comparisons. The top bytes
// are widened to uint32_t first because shifting 0x80 or more by 24 would overflow an int.
Piece readPiece(const Bytes& p) {
  Piece piece{};
  if (p.size() < 11) return piece;
  piece.command = static_cast<uint16_t>(p[0] | (p[1] << 8));
  piece.totlen = p[2] | (p[3] << 8) | (p[4] << 16) | (static_cast<uint32_t>(p[5]) << 24);
  piece.uniqid = p[6] | (p[7] << 8) | (p[8] << 16) | (static_cast<uint32_t>(p[9]) << 24);
  piece.more = p[10];
  piece.data.assign(p.begin() + 11, p.end());
  return piece;
}

// The total and the more flag are written as given, never compared with data, so a test can
// announce one size and send another.
Bytes fragmentPacket(uint32_t total, uint32_t id, bool more, const Bytes& data) {
  Bytes p = {0x9A, 0x00};
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(total >> (8 * i)));
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(id >> (8 * i)));
  p.push_back(more ? 1 : 0);
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// The first byte doubles as the opcode once the packet is rebuilt: 0x0C is reported as kMessageCmd
// and 0x03 as kSelectCmd. Steps of 7 repeat only after 256 bytes, so pieces joined in the wrong
// order show up. n must be at least 1, since b[0] is written unconditionally.
Bytes pattern(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i * 7);
  b[0] = first;
  return b;
}

boost::shared_ptr<Blob> blobOf(const Bytes& b) { return Blob::create(b.size(), b.data(), b.size()); }

// What a session's data object answers for the maximum packet size.
boost::shared_ptr<TestBag> sessionSpec() {
  boost::shared_ptr<TestBag> spec = TestBag::create();
  spec->ints[tagMaxPacketSize] = 928;
  return spec;
}

class Fragments : public ::testing::Test {
 protected:
  void SetUp() override {
    codec = CNcProtocol::create(CObject::Null, "test");
    context = codec->allocContext(sessionSpec());
  }

  // fragment() changes the vector in place: a long packet's entry is replaced by its pieces, so
  // the result can be longer than the input.
  std::vector<Bytes> cut(const std::vector<Bytes>& packets) {
    std::vector<boost::shared_ptr<Blob> > buffers;
    for (const Bytes& p : packets) buffers.push_back(blobOf(p));
    codec->fragment(context, buffers);
    std::vector<Bytes> out;
    for (const boost::shared_ptr<Blob>& b : buffers) out.push_back(blobBytes(b));
    return out;
  }

  int feed(const Bytes& piece, ProtocolCmd* cmd) {
    // A new bag per piece lets writes() and the blobs speak for the latest call alone.
    bag = TestBag::create();
    return codec->parse(context, piece.data(), piece.size(), bag, cmd);
  }

  boost::shared_ptr<CNcProtocol> codec;
  int context = 0;
  boost::shared_ptr<TestBag> bag;
};

TEST_F(Fragments, BoundariesAt928) {
  struct Case {
    size_t length;
    // 929 bytes split into 917 + 12, which leave as 928 and 23 with their headers. 1834 is exactly
    // 2 * 917 and must not produce an empty third piece; 1835 leaves one byte over, a packet of
    // 12.
    std::vector<size_t> pieces;  // sizes of the packets that leave
  } cases[] = {{928, {928}}, {929, {928, 23}}, {1834, {928, 928}}, {1835, {928, 928, 12}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes packet = pattern(c.length, 0x0C);
    std::vector<Bytes> out = cut({packet});
    ASSERT_EQ(c.pieces.size(), out.size());
    if (c.pieces.size() == 1) {
      EXPECT_EQ(packet, out[0]);
      continue;
    }
    Bytes joined;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(c.pieces[i], out[i].size());
      Piece piece = readPiece(out[i]);
      EXPECT_EQ(0x009A, piece.command);
      EXPECT_EQ(c.length, piece.totlen);
      EXPECT_EQ(readPiece(out[0]).uniqid, piece.uniqid);
      // Only the last piece clears the flag, which is how the receiver knows the packet is
      // complete.
      EXPECT_EQ(i + 1 < out.size() ? 1 : 0, piece.more);
      joined.insert(joined.end(), piece.data.begin(), piece.data.end());
    }
    EXPECT_EQ(packet, joined);
  }
}

TEST_F(Fragments, PacketsKeepTheirPlaceAmongFragmentsAndIdsCountUp) {
  std::vector<Bytes> out = cut({pattern(100, 1), pattern(2000, 2), pattern(50, 3), pattern(1000, 4)});
  // 1 + 3 + 1 + 2 packets: 2000 bytes become 917 + 917 + 166, 1000 become 917 + 83, and the short
  // ones pass unchanged without using up an id.
  ASSERT_EQ(7u, out.size());
  EXPECT_EQ(pattern(100, 1), out[0]);
  EXPECT_EQ(917u, readPiece(out[1]).data.size());
  EXPECT_EQ(917u, readPiece(out[2]).data.size());
  EXPECT_EQ(166u, readPiece(out[3]).data.size());
  EXPECT_EQ(pattern(50, 3), out[4]);
  EXPECT_EQ(readPiece(out[1]).uniqid + 1, readPiece(out[5]).uniqid);
}

TEST_F(Fragments, FormatCutsThroughTheContext) {
  // A set-mode packet is short; the announce below is long enough to be cut.
  boost::shared_ptr<TestBag> values = TestBag::create();
  values->texts[tagName] = std::string(1500, 'n');
  std::vector<boost::shared_ptr<Blob> > out;
  codec->format(context, kAnnounceCmd, values, 0, out);
  ASSERT_EQ(2u, out.size());
  // 28 bytes of fixed fields, 1500 letters with their NUL and one closing NUL make 1530, hence two
  // pieces.
  EXPECT_EQ(1530u, readPiece(blobBytes(out[0])).totlen);
}

TEST_F(Fragments, ReassemblyInOrderAndInterleaved) {
  Bytes a = pattern(929, 0x0C), b = pattern(1500, 0x03);
  // The receiver does not depend on 917-byte pieces: b is split into 700 and 800.
  Bytes a1(a.begin(), a.begin() + 917), a2(a.begin() + 917, a.end());
  Bytes b1(b.begin(), b.begin() + 700), b2(b.begin() + 700, b.end());
  ProtocolCmd cmd = kUndefinedCmd;
  EXPECT_EQ(0, feed(fragmentPacket(929, 10, true, a1), &cmd));
  EXPECT_EQ(kFragmentCmd, cmd);
  EXPECT_EQ(0u, bag->writes());
  EXPECT_EQ(0, feed(fragmentPacket(1500, 11, true, b1), &cmd));
  EXPECT_EQ(0, feed(fragmentPacket(929, 10, false, a2), &cmd));
  // With the last piece the command switches from kFragmentCmd to that of the rebuilt packet, and
  // the whole packet is stored under tagBlob.
  EXPECT_EQ(kMessageCmd, cmd);
  EXPECT_EQ(a, blobBytes(bag->blobs[tagBlob]));
  EXPECT_EQ(0, feed(fragmentPacket(1500, 11, false, b2), &cmd));
  EXPECT_EQ(kSelectCmd, cmd);
  EXPECT_EQ(b, blobBytes(bag->blobs[tagBlob]));
  EXPECT_TRUE(codec->derefContext(context)->bigneasyCache.empty());
}

TEST_F(Fragments, ShortTotalLoneLastPieceAndTinyFragments) {
  ProtocolCmd cmd = kUndefinedCmd;
  EXPECT_EQ(0, feed(fragmentPacket(929, 20, true, Bytes(450, 1)), &cmd));
  // 450 + 450 is 900 of the announced 929, so the last piece fails and takes the pending entry
  // with it.
  EXPECT_EQ(kParsingError, feed(fragmentPacket(929, 20, false, Bytes(450, 2)), &cmd));
  EXPECT_EQ(kFragmentCmd, cmd);
  EXPECT_EQ(0u, bag->writes());
  EXPECT_TRUE(codec->derefContext(context)->bigneasyCache.empty());

  // The data match the total here, yet a last piece with no earlier one under its id is refused.
  EXPECT_EQ(kParsingError, feed(fragmentPacket(100, 21, false, Bytes(100, 1)), &cmd));
  EXPECT_TRUE(codec->derefContext(context)->bigneasyCache.empty());

  Bytes header = fragmentPacket(100, 22, true, Bytes());
  ASSERT_EQ(11u, header.size());
  EXPECT_EQ(-1, feed(header, &cmd));
  EXPECT_EQ(kFragmentCmd, cmd);
  Bytes shortHeader(header.begin(), header.begin() + 5);
  EXPECT_EQ(-1, feed(shortHeader, &cmd));

  Bytes piece = fragmentPacket(100, 23, true, Bytes(10, 1));
  bag = TestBag::create();
  EXPECT_EQ(kNoContextError, codec->parse(777, piece.data(), piece.size(), bag, &cmd));
}

TEST_F(Fragments, HostileAnnouncementsAreBounded) {
  ProtocolCmd cmd = kUndefinedCmd;
  // A total beyond the cap is refused outright; nothing is reserved for it.
  EXPECT_EQ(kParsingError, feed(fragmentPacket(0xFFFFFFFFu, 30, true, Bytes(10, 1)), &cmd));
  EXPECT_TRUE(codec->derefContext(context)->bigneasyCache.empty());

  // A modest announcement gets a buffer sized by what arrives, not by the number. Fed from a
  // thread of its own: a thread keeps the blocks of packets it rebuilt before (in earlier
  // tests too) for the next ones.
  std::thread([&] { EXPECT_EQ(0, feed(fragmentPacket(1024 * 1024, 31, true, Bytes(100, 1)), &cmd)); }).join();
  EXPECT_LE(codec->derefContext(context)->bigneasyCache[31].data->size(), 200u);

  // Data past the cap drop the reassembly.
  Bytes big(2000, 2);
  // The loop stops at the first error. Pieces of 2000 bytes pass 1048576 at the 525th, so 600
  // rounds are enough to get there.
  int result = 0;
  for (int i = 0; i < 600 && result == 0; ++i) result = feed(fragmentPacket(1024 * 1024, 32, true, big), &cmd);
  EXPECT_EQ(kParsingError, result);
  EXPECT_EQ(0u, codec->derefContext(context)->bigneasyCache.count(32));

  // At most 64 unfinished ids per context.
  for (uint32_t id = 100; id < 200; ++id) feed(fragmentPacket(500, id, true, Bytes(20, 3)), &cmd);
  // The limit turns new ids away instead of evicting old ones: 999 is refused below while 100
  // still accepts data.
  EXPECT_EQ(64u, codec->derefContext(context)->bigneasyCache.size());
  EXPECT_EQ(kParsingError, feed(fragmentPacket(500, 999, true, Bytes(20, 3)), &cmd));
  // Pieces of ids already pending still go through.
  EXPECT_EQ(0, feed(fragmentPacket(500, 100, true, Bytes(20, 3)), &cmd));
}

TEST_F(Fragments, PendingReassembliesShareOneMegabyteAndTheOldestGoesFirst) {
  const size_t kCap = NcProtocolContext::kMaxReassemblySize;
  std::map<uint32_t, Reassembly>& cache = codec->derefContext(context)->bigneasyCache;
  // Adds up the buffers really held, not the announced totals.
  auto pinned = [&] {
    size_t sum = 0;
    for (const auto& entry : cache) sum += entry.second.data->size();
    return sum;
  };
  ProtocolCmd cmd = kUndefinedCmd;
  // Many packets announced small enough each, none finished: together they stay in the cap.
  for (uint32_t id = 0; id < 60; ++id) {
    // 20000 bytes arrive per id, 1200000 for the 60, which is more than the cap, so older entries
    // have to go. Sixty ids stay under the limit of 64, so that limit plays no part.
    for (int piece = 0; piece < 10; ++piece) feed(fragmentPacket(40000, id, true, pattern(2000, 1)), &cmd);
    ASSERT_LE(pinned(), kCap) << "after id " << id;
  }
  EXPECT_EQ(0u, cache.count(0)) << "the oldest packet stays";
  EXPECT_EQ(1u, cache.count(59));
  // cache refers to the context's own map, so this empties it for the second half.
  for (uint32_t id = 0; id < 60; ++id) cache.erase(id);

  // Two packets that do not fit together: the later one is kept whole, the older dropped.
  Bytes a = pattern(700000, 0x0C), b = pattern(500000, 0x03);
  const size_t kPiece = 2000;
  // 600000 bytes of a stay pending; the 500000 of b would bring the sum to 1100000, past 1048576.
  for (size_t at = 0; at < 600000; at += kPiece) {
    ASSERT_EQ(0, feed(fragmentPacket(700000, 40, true, Bytes(a.begin() + at, a.begin() + at + kPiece)), &cmd));
  }
  for (size_t at = 0; at < b.size(); at += kPiece) {
    const bool last = at + kPiece >= b.size();
    ASSERT_EQ(0, feed(fragmentPacket(500000, 41, !last, Bytes(b.begin() + at, b.begin() + at + kPiece)), &cmd));
    ASSERT_LE(pinned(), kCap);
  }
  EXPECT_EQ(kSelectCmd, cmd);
  EXPECT_EQ(b, blobBytes(bag->blobs[tagBlob]));
  // These 100000 bytes would complete the 700000 exactly, so the error shows that id 40 was
  // dropped, not that its total was short.
  EXPECT_EQ(kParsingError, feed(fragmentPacket(700000, 40, false, Bytes(a.begin() + 600000, a.end())), &cmd));
  EXPECT_TRUE(cache.empty());
}

TEST_F(Fragments, A5000BytePacketThroughASecondCodec) {
  boost::shared_ptr<TestBag> values = TestBag::create();
  values->texts[tagName] = std::string(2000, 'a');
  values->texts[tagUsername] = std::string(1500, 'b');
  values->texts[tagHostname] = std::string(1468, 'c');
  std::vector<boost::shared_ptr<Blob> > out;
  codec->format(context, kAnnounceCmd, values, 0, out);
  ASSERT_EQ(6u, out.size());  // 29 + 2001 + 1501 + 1469 = 5000 bytes, 917 per piece

  boost::shared_ptr<CNcProtocol> peer = CNcProtocol::create(CObject::Null, "peer");
  int peerContext = peer->allocContext(TestBag::create());
  boost::shared_ptr<TestBag> received;
  ProtocolCmd cmd = kUndefinedCmd;
  for (size_t i = 0; i < out.size(); ++i) {
    received = TestBag::create();
    ASSERT_EQ(0, peer->parse(peerContext, out[i]->data(), out[i]->length(), received, &cmd));
  }
  // The earlier pieces left kFragmentCmd in cmd, so kUndefinedCmd was written by the last parse.
  EXPECT_EQ(kUndefinedCmd, cmd) << "0xB9 has no receive entry";
  Bytes rebuilt = blobBytes(received->blobs[tagBlob]);
  ASSERT_EQ(5000u, rebuilt.size());
  EXPECT_EQ(0xB9, rebuilt[0]);
  EXPECT_EQ('a', rebuilt[28]);
  // The texts start at 28, 2029 and 3530; the last letter sits at 3530 + 1467 = 4997, followed by
  // its NUL and the closing one.
  EXPECT_EQ('c', rebuilt[4997]);
  EXPECT_EQ(0, rebuilt[4998]);
  EXPECT_EQ(0, rebuilt[4999]);
}

TEST_F(Fragments, IdsAreUniqueAcrossThreads) {
  const int kThreads = 8, kPerThread = 200;
  std::vector<std::vector<uint32_t> > ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it. Each thread appends only to its own
    // ids[t], and the outer vector is never resized, so no lock is needed.
    threads.emplace_back([&, t] {
      boost::shared_ptr<CNcProtocol> own = CNcProtocol::create(CObject::Null, "thread");
      int handle = own->allocContext(sessionSpec());
      for (int i = 0; i < kPerThread; ++i) {
        // 1000 bytes exceed 928, so every buffer is cut and draws an id.
        std::vector<boost::shared_ptr<Blob> > buffers(1, blobOf(Bytes(1000, 1)));
        own->fragment(handle, buffers);
        ids[t].push_back(readPiece(blobBytes(buffers[0])).uniqid);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::set<uint32_t> all;
  for (const std::vector<uint32_t>& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), all.size());
}

}  // namespace
