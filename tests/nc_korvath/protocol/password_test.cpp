#include "nc_korvath/base/password.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace korvath;

namespace {

// Every byte from 0x01 to 0xFF, and a short word.
std::string allBytes() {
  std::string s;
  for (int b = 1; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

TEST(Password, DecryptUndoesEncryptForEverySeed) {
  const std::string texts[] = {allBytes(), "secret"};
  std::vector<char> scrambled(2 * 256), back(256);
  for (const std::string& text : texts) {
    for (int seed = 0; seed <= 0xFFFF; ++seed) {
      encryptPassword(seed, text.c_str(), scrambled.data(), 256);
      decryptPassword(seed, scrambled.data(), back.data(), 256);
      ASSERT_EQ(text, std::string(back.data())) << "seed " << seed;
    }
  }
}

TEST(Password, OutputIsTwoLettersPerByteInItsRange) {
  std::vector<char> out(2 * 256);
  const std::string text = allBytes();
  encryptPassword(4321, text.c_str(), out.data(), 256);
  ASSERT_EQ(2 * text.size(), std::strlen(out.data()));
  for (size_t i = 0; i < 2 * text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    EXPECT_GE(c, 0x39);
    EXPECT_LE(c, 0x50);
  }
}

TEST(Password, KnownValuesFromTheAlgorithm) {
  // seed 0, "A": acc = 1 + 10 = 11; b = 0x41 + 11 = 0x4C -> 'A'+4, 'A'+12.
  char out[8];
  EXPECT_STREQ("EM", encryptPassword(0, "A", out, 256));
  // seed 0x80, "\x80": acc low byte 0x8B, b = 0x80 + 0x8B = 0x0B -> "AL".
  EXPECT_STREQ("AL", encryptPassword(0x80, "\x80", out, 256));
  // b of 0x80 or more gives the bytes below 'A': seed 0x75, "A": b = 0x41 + 0x80 = 0xC1.
  EXPECT_STREQ("=B", encryptPassword(0x75, "A", out, 256));
}

TEST(Password, EmptyLongAndSeedSensitive) {
  char out[600];
  for (int seed : {0, 1, 65535}) EXPECT_STREQ("", encryptPassword(seed, "", out, 256));
  std::string longText(300, 'x');
  encryptPassword(7, longText.c_str(), out, 256);
  EXPECT_EQ(510u, std::strlen(out)) << "only the first 255 bytes are scrambled";
  char back[256];
  decryptPassword(7, out, back, 256);
  EXPECT_EQ(std::string(255, 'x'), std::string(back));

  char a[16], b[16];
  encryptPassword(100, "pupil", a, 256);
  encryptPassword(101, "pupil", b, 256);
  EXPECT_STRNE(a, b);
  EXPECT_STREQ("", decryptPassword(3, "", back, 256));
}

}  // namespace
