/*
 * Pins down the string helpers with small tables of inputs and expected results, covering
 * comparison, number conversion, upper-casing, lists of null-terminated strings, tokenizing and
 * printf-style formatting. Rows sit on the edges where such helpers tend to differ: empty text,
 * integer limits, and bytes above 0x7F. The tests share no state, so their order does not matter.
 */
#include "nc_korvath/base/stringutils.h"

#include <gtest/gtest.h>


#include <climits>
#include <string>
#include <vector>

using korvath::iequals;
using korvath::iless;

namespace {

struct EqualsCase {
  std::string a, b;
  // With 0 the whole strings are compared, otherwise at most n characters: "Nodes" and "Node"
  // match at 4, but "No" ends too early to match "Node".
  size_t n;
  bool expected;
};

TEST(StringUtils, IEquals) {
  const EqualsCase cases[] = {
      {"Nodes", "NODES", 0, true},  {"Node", "Nodes", 0, false}, {"Nodes", "Node", 4, true},
      {"No", "Node", 4, false},     {"", "", 0, true},           {"a", "", 0, false},
      {"\xC4\xE3", "\xC4\xE3", 0, true},
      // Only ASCII folds: Latin-1 capitals stay distinct.
      {"\xE0", "\xC0", 0, false},
  };
  for (const EqualsCase& c : cases) {
    EXPECT_EQ(iequals(c.a, c.b, c.n), c.expected) << c.a << " vs " << c.b << " n=" << c.n;
  }
}

struct LessCase {
  std::string a, b;
  bool expected;
};

// Text equal after folding is not less, as a strict ordering requires. Folding also puts "a"
// before "B", although the raw byte of 'B' is smaller.
TEST(StringUtils, ILess) {
  const LessCase cases[] = {
      {"abc", "ABD", true}, {"ab", "AB", false}, {"", "", false}, {"ab", "abc", true},
      {"abc", "ab", false}, {"B", "a", false},   {"a", "B", true},
      // Bytes >= 0x80 compare as negative values and sort before ASCII.
      {"\x80", "a", true},  {"a", "\xFF", false},
  };
  for (const LessCase& c : cases) {
    EXPECT_EQ(iless(c.a, c.b), c.expected) << c.a << " < " << c.b;
  }
}

// Negative values print as a sign and magnitude, so -255 in base 16 is "-ff". Bases 1 and 17 give
// an empty string.
TEST(StringUtils, Itoa) {
  struct Case {
    int value, base;
    const char* expected;
  };
  const Case cases[] = {
      {0, 10, "0"},   {-255, 16, "-ff"}, {5405, 10, "5405"}, {5, 2, "101"},
      {42, 1, ""},    {42, 17, ""},      {INT_MIN, 10, "-2147483648"}, {INT_MAX, 16, "7fffffff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korvath::itoa(c.value, c.base), c.expected) << c.value << " base " << c.base;
  }
  EXPECT_EQ(korvath::i64toa(255, 16), "255");
  EXPECT_EQ(korvath::i64toa(INT64_MIN, 10), "-9223372036854775808");
}

TEST(StringUtils, ClampedAtoi) {
  struct Case {
    const char* text;
    int expected;
  };
  // Parsing skips leading blanks and stops at the first non-digit. Values out of range stick at
  // the nearer limit: 2147483648 is one past INT_MAX and becomes INT_MAX.
  const Case cases[] = {
      {"12abc", 12},      {"  -7", -7},          {"", 0},
      {"abc", 0},         {"+5405", 5405},       {"99999999999999999999", INT_MAX},
      {"-99999999999999999999", INT_MIN}, {"2147483648", INT_MAX}, {"-2147483648", INT_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(korvath::clampedAtoi(c.text), c.expected) << c.text;
}

TEST(StringUtils, CharUpper) {
  std::string s("\x73\x74\x72\x61\xDF\x65\xE0\xE9\xF7\xFF\xFE", 11);
  korvath::charupper(s);
  EXPECT_EQ(s, std::string("\x53\x54\x52\x41\xDF\x45\xC0\xC9\xF7\xFF\xDE", 11));

  char text[] = "pass\xE9";
  // EXPECT_EQ on char pointers compares addresses, so this checks that the caller's own buffer
  // comes back, changed in place.
  EXPECT_EQ(korvath::charupper(text), text);
  EXPECT_STREQ(text, "PASS\xC9");

  // Unlike charupper, strupr leaves 0xE9 alone.
  char ascii[] = "ab\xE9";
  EXPECT_STREQ(korvath::strupr(ascii), "AB\xE9");
  EXPECT_EQ(korvath::strupr(nullptr), nullptr);
}

TEST(StringUtils, MultiStringLen) {
  // The count stops before the closing pair of nulls but includes single ones between strings: 2 +
  // 1 + 2 = 5.
  EXPECT_EQ(korvath::multistringlen("ab\0cd\0\0"), 5u);
  EXPECT_EQ(korvath::multistringlen("\0a\0\0"), 2u);
  EXPECT_EQ(korvath::multistringlen("\0\0"), 0u);
  EXPECT_EQ(korvath::multistringlen(nullptr), 0u);
}

TEST(StringUtils, Tokenizer) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"a\t\tb\t", {"a", "b"}},
      {"", {}},
      {"\t\t", {}},
      {"one\ttwo\tthree", {"one", "two", "three"}},
  };
  for (const Case& c : cases) {
    korvath::string_tokenizer tok(c.text, "\t");
    EXPECT_EQ(tok.size(), c.tokens.size());
    std::vector<std::string> got(tok.begin(), tok.end());
    EXPECT_EQ(got, c.tokens);
  }
  // The tokenizer keeps its own copy: a temporary text is safe.
  korvath::string_tokenizer tok(std::string("x,y") + ",z", ",");
  EXPECT_EQ(std::vector<std::string>(tok.begin(), tok.end()), (std::vector<std::string>{"x", "y", "z"}));
}

TEST(StringUtils, StringWithFormat) {
  EXPECT_EQ(korvath::string_with_format("%d-%s", 7, "x"), "7-x");
  std::string longer(500, 'q');
  EXPECT_EQ(korvath::string_with_format("<%s>", longer.c_str()), "<" + longer + ">");
}

}  // namespace
