/*
 * Checks the exact bytes of mouse and keyboard packets, built from tags through the codec or
 * directly from key sequences. Mouse packets are padded to 36 bytes and keyboard packets to 24.
 * The fixture's codec has no keyboard map, so key codes are tested through formatKeystrokes, which
 * needs neither codec nor context.
 */
#include <gtest/gtest.h>

#include <vector>

#include <cstdlib>

#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/input_packets.h"
#include "nc_korvath/protocol/keyboard_maps.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "codec_fixture.h"
#include "test_bag.h"

using namespace korvath;

namespace {

class InputPackets : public CodecFixture {};

// Pads with zeros up to total; a longer head would be cut.
Bytes withZeros(Bytes head, size_t total) {
  head.resize(total, 0);
  return head;
}

TEST_F(InputPackets, MouseClick) {
  values->ints[tagMouseButton] = 1;
  EXPECT_EQ(withZeros({0x2E, 0x00, 0x01, 0x00, 0xFF, 0x7F, 0x01, 0x00}, 36), build(kSendMouseClickCmd));
}

TEST_F(InputPackets, MouseClickAt) {
  values->ints[tagMousePosX] = 100;
  values->ints[tagMousePosY] = 200;
  values->ints[tagMouseButton] = 2;
  // Two events, as byte 2 says: the position 100, 200 and then the button, four bytes each.
  EXPECT_EQ(withZeros({0x2E, 0x00, 0x02, 0x00, 0x64, 0x00, 0xC8, 0x00, 0xFF, 0x7F, 0x02, 0x00}, 36),
            build(kSendMouseClickAtCmd));
}

TEST_F(InputPackets, MouseWheelTurnsBackwards) {
  values->ints[tagMouseDeltaWheel] = -120;
  // The marker is 0x7FFE here instead of a click's 0x7FFF, and -120 travels as 0xFF88, low byte
  // first.
  EXPECT_EQ(withZeros({0x2E, 0x00, 0x01, 0x00, 0xFE, 0x7F, 0x88, 0xFF}, 36), build(kSendMouseWheelCmd));
}

TEST_F(InputPackets, MouseMoveToTheOrigin) {
  // No position tag is set, so both coordinates fall back to 0.
  EXPECT_EQ(withZeros({0x2E, 0x00, 0x01, 0x00}, 36), build(kSendMouseMoveCmd));
}

TEST_F(InputPackets, MouseValuesTravelAsTheirLow16Bits) {
  values->ints[tagMousePosX] = 0x12345;
  values->ints[tagMousePosY] = -1;
  EXPECT_EQ(withZeros({0x2E, 0x00, 0x01, 0x00, 0x45, 0x23, 0xFF, 0xFF}, 36), build(kSendMouseMoveCmd));
}

TEST_F(InputPackets, WithoutAKeyboardMapKeysAndCharactersCarryNoCodes) {
  const Bytes empty = withZeros({0x09, 0x00, 0x00, 0x00}, 24);
  values->ints[tagKeystroke] = Key_Enter;
  values->bools[tagKeyPressed] = true;
  EXPECT_EQ(empty, build(kSendKeyCmd));
  values->bools[tagKeyPressed] = false;
  EXPECT_EQ(empty, build(kSendKeyCmd));
  values->ints[tagKeystroke] = 12345;  // not a key at all
  EXPECT_EQ(empty, build(kSendKeyCmd));
  values->ints[tagCharacter] = 'A';
  EXPECT_EQ(empty, build(kSendCharCmd));
  EXPECT_FALSE(codec->getKeyboardMap(context));
}

Bytes keystrokes(const keyseq& seq, bool release) {
  size_t length = 0;
  // The packet is a malloc block owned by the caller, hence the copy and the free.
  void* packet = formatKeystrokes(seq, release, &length);
  Bytes out(static_cast<uint8_t*>(packet), static_cast<uint8_t*>(packet) + length);
  std::free(packet);
  return out;
}

TEST(Keystrokes, ReleaseMarksTheLastCode) {
  keyseq seq(2, 0x1D, 0x2E);
  EXPECT_EQ(withZeros({0x09, 0x00, 0x02, 0x00, 0x1D, 0x2E}, 24), keystrokes(seq, false));
  // Release sets the high bit of the last code: 0x2E | 0x80 = 0xAE. The 0x1D before it stays as it
  // is.
  EXPECT_EQ(withZeros({0x09, 0x00, 0x02, 0x00, 0x1D, 0xAE}, 24), keystrokes(seq, true));
  EXPECT_EQ(withZeros({0x09, 0x00, 0x00, 0x00}, 24), keystrokes(keyseq(), true));
}

TEST(Keystrokes, TenCodesFillHalfTheRoom) {
  keyseq seq(10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x8A);
  // The last code already has its high bit set, and the release mark leaves it so. The codes take
  // 10 of the 20 bytes behind the header.
  EXPECT_EQ(withZeros({0x09, 0x00, 0x0A, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x8A}, 24), keystrokes(seq, true));
}

TEST(KeySequence, HoldsAtMostTenCodes) {
  keyseq none;
  EXPECT_EQ(0u, none.length());
  EXPECT_EQ(0, none[0]);

  // Two codes are announced, so the third argument is ignored.
  keyseq two(2, 0x1D, 0x2E, 0x77);
  EXPECT_EQ(2u, two.length());
  EXPECT_EQ(0x1D, two[0]);
  EXPECT_EQ(0x2E, two[1]);
  EXPECT_EQ(0, two[2]);  // outside the sequence
  EXPECT_EQ(0, two[-1]);

  // A length of 40 is reduced to 10, the number of codes a sequence can hold.
  keyseq many(40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  EXPECT_EQ(10u, many.length());
  EXPECT_EQ(10, many[9]);
  EXPECT_EQ(0, many[10]);
}

}  // namespace
