#include "nc_korvath/base/password.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/python_oracle.h"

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

// Texts of several bytes, against the scrambler's rule written out in Python from its
// description (signed bytes, the low byte of a running sum, a 16-bit key rotated right).
TEST(Password, SeveralCharactersMatchAnIndependentScrambler) {
  // Worked by hand from the rule. Seed 0, "AB": acc 12, b 0x4D gives "EN"; acc 0x4D, b 0x8F
  // gives 0x39 and 'P'. Seed 1: the key turns to 0x8000 after the first byte.
  char out[16];
  EXPECT_STREQ("EN9P", encryptPassword(0, "AB", out, 256));
  EXPECT_STREQ("EO:A", encryptPassword(1, "AB", out, 256));

  if (!oracle::havePython()) GTEST_SKIP() << "python3 is not available";
  struct Case {
    int seed;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0x1234, "pupil"},           {0, "Secret99"},       {0xFFFF, "\x80\xff A~"}, {0x8001, "a pass phrase"},
      {0x00FF, std::string(40, '\x7f')}, {0xBEEF, "\x01\x02\x03\xfe"}, {0x5A5A, std::string(300, 'q')},
  };
  std::string input;
  for (const Case& c : cases) input += std::to_string(c.seed) + " " + std::to_string(c.text.size()) + " " + c.text;
  const std::vector<std::string> expected = oracle::runPython(
      "import sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "def signed(v):\n"
      "    return v - 256 if v >= 128 else v\n"
      "def scramble(seed, text, maxlen=256):\n"
      "    n = min(len(text), maxlen - 1)\n"
      "    acc, key, out = n + 10 + seed, seed, bytearray()\n"
      "    for i in range(n):\n"
      "        c = signed(text[i])\n"
      "        b = (c + (acc & 0xFF)) & 0xFF\n"
      "        out.append(0x41 + (signed(b) >> 4))\n"
      "        out.append(0x41 + (b & 0x0F))\n"
      "        key = (key >> 1) | ((key & 1) << 15)\n"
      "        acc = acc + key + c\n"
      "    return bytes(out)\n"
      "pos = 0\n"
      "while pos < len(data):\n"
      "    space = data.index(b' ', pos)\n"
      "    seed = int(data[pos:space])\n"
      "    space2 = data.index(b' ', space + 1)\n"
      "    length = int(data[space + 1:space2])\n"
      "    text = data[space2 + 1:space2 + 1 + length]\n"
      "    pos = space2 + 1 + length\n"
      "    print(scramble(seed, text).hex())\n",
      input);
  ASSERT_EQ(cases.size(), expected.size());
  std::vector<char> scrambled(2 * 256);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].seed);
    encryptPassword(cases[i].seed, cases[i].text.c_str(), scrambled.data(), 256);
    std::string hex;
    for (const char* p = scrambled.data(); *p != 0; ++p) {
      static const char kDigits[] = "0123456789abcdef";
      hex += kDigits[static_cast<unsigned char>(*p) >> 4];
      hex += kDigits[static_cast<unsigned char>(*p) & 0x0F];
    }
    EXPECT_EQ(expected[i], hex);
  }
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
