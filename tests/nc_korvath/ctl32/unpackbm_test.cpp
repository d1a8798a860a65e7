/*
 * Checks UnpackBM, which expands a run-length code stream into a caller's buffer and returns the
 * number of bytes written. As the vectors show, a code of 0x01 to 0x7F copies that many literal
 * bytes, 0x81 to 0xFF repeats the next unit (code minus 0x80) times, and 0x00 ends the stream.
 * 0x80 introduces a unit size, which is one byte until set. Fixed vectors cover the format and its
 * limits, then packed random data must come back unchanged.
 */
#include "nc_korvath/ctl32/UnpackBM.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/bitmap_packer.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Unpacks into an exact-size heap block, so that the sanitizers see any write past it.
Bytes unpack(const Bytes& src, size_t room, int* written = nullptr) {
  Bytes exactSrc(src);
  exactSrc.shrink_to_fit();
  // The filler makes bytes that are counted but not written stand out in the comparison.
  std::vector<uint8_t> out(room, 0xEE);
  out.shrink_to_fit();
  int n = UnpackBM(exactSrc.empty() ? nullptr : exactSrc.data(), exactSrc.size(), out.empty() ? nullptr : out.data(),
                   out.size());
  if (written) *written = n;
  EXPECT_GE(n, 0);
  EXPECT_LE(static_cast<size_t>(n), room);
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(UnpackBM, DocumentedVectors) {
  struct Case {
    Bytes src;
    // In the third row 0x80 0x02 sets a unit of two bytes and 0x83 repeats 01 02 three times. In
    // the fourth, the second 0x80 directly follows a size, so it is a repeat count of zero: its
    // unit 01 02 is consumed without output, and 0x01 0x09 then copies one literal.
    Bytes expected;
  } cases[] = {
      {{0x03, 0x41, 0x42, 0x43, 0x00}, {0x41, 0x42, 0x43}},
      {{0x82, 0x07, 0x00}, {0x07, 0x07}},
      {{0x80, 0x02, 0x83, 0x01, 0x02, 0x00}, {0x01, 0x02, 0x01, 0x02, 0x01, 0x02}},
      {{0x80, 0x02, 0x80, 0x01, 0x02, 0x01, 0x09, 0x00}, {0x09}},  // the skipped unit writes nothing
      {{0x00}, {}},
      {{0xFF, 0x5A, 0x00}, Bytes(127, 0x5A)},
  };
  for (const Case& c : cases) {
    int n = -1;
    EXPECT_EQ(c.expected, unpack(c.src, 1000, &n));
    EXPECT_EQ(static_cast<int>(c.expected.size()), n);
  }
}

TEST(UnpackBM, StopsAtTheEndOfTheSourceAndOfTheOutput) {
  // The two limits behave differently. A run or unit cut off by the end of the source contributes
  // nothing, while one that outgrows the output is written as far as the room allows, even in the
  // middle of a unit.
  struct Case {
    const char* what;
    Bytes src;
    size_t room;
    Bytes expected;
  } cases[] = {
      {"no end code", {0x02, 0x41, 0x42}, 10, {0x41, 0x42}},
      {"literals cut off", {0x01, 0x41, 0x05, 0x42, 0x43}, 10, {0x41}},
      {"unit cut off", {0x80, 0x03, 0x01, 0x41, 0x85, 0x01, 0x02}, 10, {0x41}},
      {"unit size missing", {0x80}, 10, {}},
      {"empty source", {}, 10, {}},
      {"repeat past the output", {0xFF, 0x07, 0x00}, 5, Bytes(5, 0x07)},
      {"literals past the output", {0x04, 1, 2, 3, 4, 0x01, 5, 0x00}, 3, {1, 2, 3}},
      {"unit larger than the room", {0x80, 0x04, 0x81, 1, 2, 3, 4, 0x00}, 3, {1, 2, 3}},
      {"no room at all", {0x03, 1, 2, 3, 0x00}, 0, {}},
      {"zero-byte units write nothing", {0x80, 0x00, 0xFF, 0xFF, 0x02, 8, 9, 0x00}, 10, {8, 9}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, unpack(c.src, c.room)) << c.what;
}

TEST(UnpackBM, NullPointersWriteNothing) {
  uint8_t out[4] = {0};
  const uint8_t src[] = {0x02, 1, 2, 0};
  EXPECT_EQ(0, UnpackBM(nullptr, 10, out, sizeof out));
  EXPECT_EQ(0, UnpackBM(src, sizeof src, nullptr, 10));
}

TEST(UnpackBM, RoundTripsThroughAnIndependentPacker) {
  std::mt19937 rng(99);
  // 255 is the largest unit size that fits in the single size byte.
  for (unsigned unit : {1u, 2u, 3u, 4u, 255u}) {
    for (int round = 0; round < 40; ++round) {
      // Runs of repeated units mixed with noise, like a screen image.
      Bytes raw;
      size_t target = rng() % 3000;
      while (raw.size() < target) {
        Bytes u(unit);
        // Only four byte values occur, so neighbouring units are often equal even in the noise.
        for (uint8_t& b : u) b = static_cast<uint8_t>(rng() % 4);
        // About one unit in six is repeated up to 299 times, which exceeds the 127 that a single
        // code can express.
        size_t times = rng() % 6 == 0 ? rng() % 300 : 1;
        for (size_t t = 0; t < times; ++t) raw.insert(raw.end(), u.begin(), u.end());
      }
      Bytes packed = support::packBitmap(raw, unit);
      EXPECT_EQ(raw, unpack(packed, raw.size())) << "unit " << unit;
      // With less room the output is the same bytes, cut short.
      size_t less = raw.size() / 2;
      // Half the room can end inside a literal run or a repeated unit.
      EXPECT_EQ(Bytes(raw.begin(), raw.begin() + less), unpack(packed, less));
    }
  }
}

#if KORVATH_SANITIZERS_ON
// Fuzz-style: random code streams, whose real check is the sanitizers' (a read or write
// past a block); built only where they are on.
TEST(UnpackBM, RandomCodeStreamsStayInBounds) {
  std::mt19937 rng(4242);
  for (int i = 0; i < 5000; ++i) {
    Bytes src(rng() % 64);
    for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
    unpack(src, rng() % 200);
  }
}
#endif  // KORVATH_SANITIZERS_ON

}  // namespace
