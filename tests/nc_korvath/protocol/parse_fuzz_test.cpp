// Fuzz-style: random, truncated and mutated packets, whose real check is the sanitizers'
// (a read past a packet). Built only where they are on.
#if KORVATH_SANITIZERS_ON

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "test_bag.h"

using namespace korvath;

namespace {

// Random, truncated and mutated packets of every opcode go through peek and parse. Beside
// the sanitizers' check, a parse that fails must change no tag.
class ParseFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    codec = CNcProtocol::create(CObject::Null, "fuzz");
    context = codec->allocContext(TestBag::create());
  }

  void feed(const Bytes& packet) {
    // An exact-size heap copy, so that a read one byte past the end is caught.
    std::vector<uint8_t> exact(packet);
    exact.shrink_to_fit();
    const uint8_t* data = exact.empty() ? nullptr : exact.data();
    codec->peek(context, data, exact.size());
    boost::shared_ptr<TestBag> bag = TestBag::create();
    ProtocolCmd cmd = kUndefinedCmd;
    int result = codec->parse(context, data, exact.size(), bag, &cmd);
    if (result != kNoError) {
      EXPECT_EQ(0u, bag->writes()) << "opcode " << (exact.empty() ? -1 : int(exact[0])) << " length "
                                   << exact.size();
    }
    EXPECT_GE(static_cast<int>(cmd), 0);
    EXPECT_LT(static_cast<int>(cmd), kProtocolCmdCount);
  }

  boost::shared_ptr<CNcProtocol> codec;
  int context = 0;
};

TEST_F(ParseFuzz, RandomPacketsOfEveryOpcode) {
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int op = 0; op < 256; ++op) {
    for (size_t length = 0; length <= 48; ++length) {
      for (int round = 0; round < 4; ++round) {
        Bytes p(length);
        for (uint8_t& b : p) b = static_cast<uint8_t>(byte(rng));
        if (length) p[0] = static_cast<uint8_t>(op);
        // Some rounds without any NUL, so that texts run to the packet's end.
        if (round == 1)
          for (uint8_t& b : p) b = b ? b : 1;
        if (length && round == 1) p[0] = static_cast<uint8_t>(op ? op : 1);
        feed(p);
      }
    }
    // Longer packets of the same opcode.
    Bytes big(static_cast<size_t>(200 + byte(rng) * 4));
    for (uint8_t& b : big) b = static_cast<uint8_t>(byte(rng));
    big[0] = static_cast<uint8_t>(op);
    feed(big);
  }
}

TEST_F(ParseFuzz, TruncationsOfEveryBuiltPacket) {
  boost::shared_ptr<TestBag> values = TestBag::create();
  values->texts[tagName] = "name";
  values->texts[tagHostname] = "host";
  values->texts[tagText] = "text";
  values->ints[tagMaxTransportPacket] = 928;
  values->bools[tagLockScreen] = true;
  for (int cmd = 0; cmd < kProtocolCmdCount; ++cmd) {
    std::vector<boost::shared_ptr<Blob> > out;
    codec->format(context, static_cast<ProtocolCmd>(cmd), values, 0, out);
    for (const boost::shared_ptr<Blob>& blob : out) {
      Bytes whole = blobBytes(blob);
      for (size_t cutAt = 0; cutAt <= whole.size(); ++cutAt) feed(Bytes(whole.begin(), whole.begin() + cutAt));
    }
  }
}

TEST_F(ParseFuzz, RandomFragmentStreams) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 3000; ++i) {
    Bytes p(static_cast<size_t>(byte(rng) % 64));
    for (uint8_t& b : p) b = static_cast<uint8_t>(byte(rng));
    if (p.size() >= 1) p[0] = 0x9A;
    if (p.size() >= 2) p[1] = 0;
    if (p.size() >= 10) p[9] = p[8] = p[7] = 0;  // few ids, so that pieces meet
    if (p.size() >= 6) p[5] = p[4] = 0;           // small totals
    feed(p);
  }
  EXPECT_LE(codec->derefContext(context)->bigneasyCache.size(), NcProtocolContext::kMaxPendingReassemblies);
}

}  // namespace

#endif  // KORVATH_SANITIZERS_ON
