// The one reader of an event's head, {"NC":"6","ID":"65536",...: its code and id as the
// engine writes them, and nothing else.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/web/event_head.h"

namespace {

// Refused heads differ from accepted ones in small ways: a leading zero, a sign, a space after the
// colon, ID before NC, an empty or unclosed id, or an id of 4294967296, one past what 32 bits
// hold.
TEST(EventHead, ReadsTheCodeAndIdAsTheEngineWritesThemAndNothingElse) {
  struct Case {
    std::string text;
    bool read;
    uint32_t code, id;
    // Index just past the id's closing quote: in the first case the code part takes 10 characters,
    // "ID": takes 5 and "65536" takes 7, which makes 22.
    size_t end;
  } cases[] = {
      {"{\"NC\":\"6\",\"ID\":\"65536\",\"width\":\"2\"", true, 6, 65536, 22},
      {"{\"NC\":\"11\",\"ID\":\"0\"", true, 11, 0, 19},
      {"{\"NC\":\"4\",\"ID\":\"4294967295\",\"Data\":{}}", true, 4, 4294967295u, 27},
      {"{\"NC\":\"4\",\"ID\":\"4294967296\"", false, 0, 0, 0},
      {"{\"NC\":\"4\",\"ID\":\"12345678901\"", false, 0, 0, 0},
      {"{\"NC\":\"06\",\"ID\":\"65536\"", false, 0, 0, 0},
      {"{\"NC\":\"6\",\"ID\":\"065536\"", false, 0, 0, 0},
      {"{\"NC\":\"6\",\"ID\":\"65536", false, 0, 0, 0},
      {"{\"NC\":\"6\",\"ID\":\"\"", false, 0, 0, 0},
      {"{\"NC\":\"-6\",\"ID\":\"1\"", false, 0, 0, 0},
      {"{\"NC\": \"6\",\"ID\":\"1\"", false, 0, 0, 0},
      {"{\"ID\":\"1\",\"NC\":\"6\"", false, 0, 0, 0},
      {"{\"NC\":\"6\"}", false, 0, 0, 0},
      {"{\"Host\":\"did\"}", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {std::string("\x01\x01\x0c\x00", 4), false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // No accepted case expects 7, so an output the reader leaves unwritten shows as a mismatch.
    uint32_t code = 7, id = 7;
    size_t end = 7;
    EXPECT_EQ(host::web::ReadEventHead(c.text, &code, &id, &end), c.read) << c.text;
    // A refused text is judged by the return value alone.
    if (!c.read) continue;
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(id, c.id) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
    // Every shorter start of it is no head.
    for (size_t cut = 0; cut < c.end; ++cut) EXPECT_FALSE(host::web::ReadEventHead(c.text.substr(0, cut), &code, &id)) << cut;
  }
}

}  // namespace
