/*
 * Checks how MsgParameters takes a page command apart. Each call removes the leading field and its
 * colon from the string it is given and returns the field, so calls made in turn walk through the
 * command. Text fields turn a backslash and colon into a plain colon, while number fields know no
 * escapes. Fixed cases come first, then random texts are compared with SplitByTheRule, a plain
 * version of the same rule.
 */
#include "plugin/controller/MsgParameters.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

namespace {

// `rest` is what must remain in the caller's string after the call; the separating colon belongs
// to neither part.
struct FieldCase {
  std::string text;
  std::string field;
  std::string rest;
};

TEST(MsgParametersExtractParameter, TakesOneFieldWithEscapedColons) {
  const FieldCase cases[] = {
      {"sendMessage:65537:Hi: there", "sendMessage", "65537:Hi: there"},
      {"no colon", "no colon", ""},
      {"", "", ""},
      {":x", "", "x"},
      {"::", "", ":"},
      {"a\\::b", "a:", "b"},           // a, backslash, colon, colon, b
      {"my\\:chat:rest", "my:chat", "rest"},
      {"my\\:chat", "my:chat", ""},     // escaped colon, no separator after it
      {"a\\:b\\:c:d", "a:b:c", "d"},
      {"\\:lead:x", ":lead", "x"},
      {"back\\slash:x", "back\\slash", "x"},  // a backslash not before a colon stays
      {"two\\\\:x", "two\\:x", ""},            // only the one character before the colon counts
      {"end\\", "end\\", ""},
      {"\\:", ":", ""},
      {std::string("nul\0in:x", 8), std::string("nul\0in", 6), "x"},
  };
  for (const FieldCase& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(MsgParameters::extractParameter(text), c.field) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

struct NumberCase {
  std::string text;
  int value;
  std::string rest;
};

// The field is cut at the first colon whether or not it holds a number, so "abc:1" gives 0 and
// still leaves "1". Reading skips leading blanks and stops at the first character that is no
// digit: "1e3" is 1 and "0x10" is 0.
TEST(MsgParametersExtractParameterAsInt, ReadsLeadingNumbersClampedToInt) {
  const NumberCase cases[] = {
      {"12abc:rest", 12, "rest"},
      {"-5", -5, ""},
      {"65537:Hi: there", 65537, "Hi: there"},
      {"", 0, ""},
      {":x", 0, "x"},
      {"abc:1", 0, "1"},
      {"  \t42:x", 42, "x"},
      {"+7", 7, ""},
      {"\\:5:6", 0, "5:6"},  // no escapes in number fields
      {"99999999999999999999:x", INT_MAX, "x"},
      {"-99999999999999999999", INT_MIN, ""},
      {"2147483647", INT_MAX, ""},
      {"2147483648", INT_MAX, ""},
      {"-2147483648", INT_MIN, ""},
      {"4294967296", INT_MAX, ""},  // not wrapped to 0 where long is 64 bits
      {"0x10", 0, ""},
      {"1e3", 1, ""},
  };
  for (const NumberCase& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(MsgParameters::extractParameterAsInt(text), c.value) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

TEST(MsgParametersExtractParameter, TakesFieldsInTurnUntilNothingIsLeft) {
  std::string text = "setThumbnail:65536:160:120";
  EXPECT_EQ(MsgParameters::extractParameter(text), "setThumbnail");
  EXPECT_EQ(MsgParameters::extractParameterAsInt(text), 65536);
  EXPECT_EQ(MsgParameters::extractParameterAsInt(text), 160);
  EXPECT_EQ(MsgParameters::extractParameterAsInt(text), 120);
  // Too few fields: what is missing reads as 0 or empty.
  EXPECT_EQ(MsgParameters::extractParameterAsInt(text), 0);
  EXPECT_EQ(MsgParameters::extractParameter(text), "");
  EXPECT_EQ(text, "");
}

// The splitting rule step by step, as the page's command format states it: find the colon,
// drop a backslash just before it and search on, else cut.
std::string SplitByTheRule(std::string& text) {
  // Colons before `search` have already been unescaped and belong to the field.
  std::string::size_type search = 0;
  for (;;) {
    const std::string::size_type colon = text.find(':', search);
    if (colon == std::string::npos) {
      std::string field = text;
      text.clear();
      return field;
    }
    // Happens only in the first round, for an empty field, and keeps text[colon - 1] below from
    // reading before the start.
    if (colon == 0) {
      text.erase(0, 1);
      return "";
    }
    if (text[colon - 1] == '\\') {
      text.erase(colon - 1, 1);
      // The erase moved the colon back by one, so this index is just past it. In "a\:b:c" the
      // colon at 2 moves to 1, the search goes on from 2 and finds the one at 3: the field is
      // "a:b" and "c" is left.
      search = colon;
      continue;
    }
    std::string field = text.substr(0, colon);
    text.erase(0, colon + 1);
    return field;
  }
}

TEST(MsgParametersExtractParameter, AgreesWithTheRuleOnRandomTexts) {
  // The fixed seed gives the same texts in every run, so a failure can be repeated. With only four
  // characters and lengths of 0 to 11, escapes, doubled backslashes and empty fields come up
  // often.
  std::mt19937 random(7);
  const char alphabet[] = {':', '\\', 'a', 'b'};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += alphabet[random() % 4];
    std::string ours = text, rule = text;
    EXPECT_EQ(MsgParameters::extractParameter(ours), SplitByTheRule(rule)) << text;
    EXPECT_EQ(ours, rule) << text;
  }
}

// Erasing each backslash in place, as SplitByTheRule does, would shift the tail 200000 times,
// about 40 billion bytes in all. No time is measured, so a return to that would show as a slow
// test, not a failed one.
TEST(MsgParametersExtractParameter, AFieldOfManyEscapedColonsIsTakenInOnePass) {
  std::string escaped;
  for (int i = 0; i < 200000; ++i) escaped += "\\:";
  std::string text = escaped + ":rest";
  EXPECT_EQ(MsgParameters::extractParameter(text), std::string(200000, ':'));
  EXPECT_EQ(text, "rest");
}

}  // namespace
