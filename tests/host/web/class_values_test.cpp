// The class record reads messages as the page does: JSON as JSON.parse takes it, command
// fields as the page's readCommand, numbers as parseInt, white space as JavaScript's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/web/class_values.h"

namespace {

using host::web::CommandFields;
using host::web::IdOf;
using host::web::JsTrim;
using host::web::NumberAtFront;
using host::web::ParseJson;
using host::web::ReadCommand;

TEST(ClassValues, JsonIsTakenExactlyWhenJsonParseTakesItWithoutHalfASurrogatePair) {
  // The text is a std::string, not a char pointer, so that one case can carry a NUL inside its
  // quotes; it gives its length, 5, because the pointer constructor would stop at the NUL.
  struct Case {
    std::string text;
    bool taken;
  } cases[] = {
      {"{}", true}, {"[]", true}, {"\"x\"", true}, {"0", true}, {"-0", true}, {"1.5e+3", true}, {"null", true},
      {" \t{\"a\":[1,{\"b\":false}]}\r\n", true}, {"{\"a\":\"\\ud83d\\ude00\\u00e9\\/\"}", true},
      {"{\"a\":1,\"a\":2}", true}, {"\"\xC3\xA9\"", true},
      {"", false}, {"{", false}, {"01", false}, {"1.", false}, {".5", false}, {"+1", false}, {"-", false},
      {"1e", false}, {"{\"a\":1,}", false}, {"[1,]", false}, {"{\"a\":1} x", false}, {"{'a':1}", false},
      {"{\"a\":1} // note", false}, {"/* note */{}", false}, {"\"tab\there\"", false}, {"\"\\x\"", false},
      {"{\"a\":\"\\udc00\"}", false}, {"{\"a\":\"\\ud800\"}", false}, {"{\"a\":\"\\ud800x\"}", false},
      {"{\"a\":\"\\ud800\\u0041\"}", false}, {"NaN", false}, {"Infinity", false}, {"\xEF\xBB\xBF{}", false},
      {"{\"a\" 1}", false}, {"tru", false}, {"{a:1}", false}, {std::string("\"a\0b\"", 5), false},
  };
  for (const Case& c : cases) {
    Json::Value value;
    EXPECT_EQ(ParseJson(c.text, &value), c.taken) << c.text;
  }
  Json::Value value;
  // With a name given twice the last value wins, even when its type differs from the first.
  ASSERT_TRUE(ParseJson("{\"a\":1,\"a\":\"last\"}", &value));
  EXPECT_EQ(value["a"].asString(), "last");
}

TEST(ClassValues, CommandFieldsNumbersAndWhiteSpaceAreReadAsThePageReadsThem) {
  // `numbers` is how many numeric fields are read after the name, and `withText` asks for one text
  // field after them; what follows goes to `rest` as it stands, colons included. A missing field
  // reads as 0 or empty, and a number too large stops at 2^62. In a text field a backslash before
  // a colon keeps the colon, but two backslashes are not a pair: a\\:b gives a\:b.
  struct Case {
    std::string text;
    int numbers;
    bool withText;
    std::vector<int64_t> nums;
    std::string field, rest;
  } cases[] = {
      {"sendChat:196608:Hi: there", 1, false, {196608}, "", "Hi: there"},
      {"createChat:0:my\\:chat:more", 1, true, {0}, "my:chat", "more"},
      {"createChat:0.p3f.1:Chat 1", 1, true, {0}, "Chat 1", ""},
      {"lockClient: \xC2\xA0\xE3\x80\x80+65536x:y", 1, false, {65536}, "", "y"},
      {"lockClient:abc", 1, false, {0}, "", ""},
      {"lockClient", 2, false, {0, 0}, "", ""},
      {"closeSession:-5", 1, false, {-5}, "", ""},
      {"x:99999999999999999999999", 1, false, {int64_t(1) << 62}, "", ""},
      {"x:a\\\\:b", 0, true, {}, "a\\:b", ""},
  };
  for (const Case& c : cases) {
    const CommandFields fields = ReadCommand(c.text, c.numbers, c.withText);
    EXPECT_EQ(fields.nums, c.nums) << c.text;
    EXPECT_EQ(fields.field, c.field) << c.text;
    EXPECT_EQ(fields.rest, c.rest) << c.text;
  }
  EXPECT_EQ(ReadCommand("update:{\"a\":1}", 0).name, "update");
  // The name ends at the first colon, and a backslash does not escape it there as it does in a
  // text field.
  EXPECT_EQ(ReadCommand("createChat\\:x:1", 0).name, "createChat\\");

  // U+2028 and the space are skipped, the sign is taken, and the digits end at the letter.
  EXPECT_EQ(NumberAtFront("\xE2\x80\xA8 -12ab"), -12);
  EXPECT_EQ(NumberAtFront("+"), 0);
  // The literal is split so that the 5 is not read as a further digit of the hex escape.
  EXPECT_EQ(NumberAtFront("\xC2\x85" "5"), 0) << "U+0085 is not white space to JavaScript";
  // Only the ends are trimmed, so the space between x and y stays.
  EXPECT_EQ(JsTrim(" \xC2\xA0x y\xE2\x80\xA8\xEF\xBB\xBF\t"), "x y");
  EXPECT_EQ(JsTrim("\xC2\x85x"), "\xC2\x85x");
  EXPECT_EQ(JsTrim(" \xE3\x80\x80 "), "");
  // An id must fit 32 bits and be above zero; other numbers give 0, not their low bits.
  for (int64_t number : {int64_t(0), int64_t(-5), int64_t(1) << 32}) EXPECT_EQ(IdOf(number), 0u) << number;
  EXPECT_EQ(IdOf(65536), 65536u);
  EXPECT_EQ(IdOf(0xFFFFFFFFLL), 0xFFFFFFFFu);
}

}  // namespace
