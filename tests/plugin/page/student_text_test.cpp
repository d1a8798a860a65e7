#include "plugin/page/student_text.h"

#include <gtest/gtest.h>

#include <string>

#include "plugin/encoders/utf8.h"
#include "support/utf8_check.h"
#include "support/utf8_samples.h"

namespace {

const std::string kFffd = "\xEF\xBF\xBD";
const std::string kNi = "\xE4\xBD\xA0";            // a Chinese character, 3 bytes
const std::string kGrin = "\xF0\x9F\x98\x80";      // an emoji, 4 bytes

TEST(StudentText, CutsBetweenWholeCharactersAfterReplacingWhatIsNotUtf8) {
  const struct {
    std::string text;
    size_t bound;
    std::string expected;
  } cases[] = {
      {"", 10, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"abc", 0, ""},
      {kNi + kNi, 6, kNi + kNi},
      {kNi + kNi, 5, kNi},
      {kNi + kNi, 2, ""},
      {"a" + kGrin + "b", 4, "a"},
      {"a" + kGrin + "b", 5, "a" + kGrin},
      // A stray byte becomes U+FFFD, three bytes, which fits whole or not at all.
      {"a\xFF" "b", 3, "a"},
      {"a\xFF" "b", 4, "a" + kFffd},
      {"a\xFF" "b", 5, "a" + kFffd + "b"},
      // A character cut short in the text is one U+FFFD, not the start of a character.
      {"ab\xE4\xBD", 10, "ab" + kFffd},
      {"\xE4\xBD" "A", 4, kFffd + "A"},
      {"\xED\xA0\x80" "z", 100, kFffd + kFffd + kFffd + "z"},  // an encoded surrogate
      // Control characters are characters: escaping them is the event's business.
      {std::string("\x01\n\t", 3), 2, std::string("\x01\n", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StudentText(c.text, c.bound), c.expected) << c.text << " within " << c.bound;
  }
}

// For every sample and every bound: well-formed UTF-8 (as the C library reads it), within the
// bound, a start of the text as the events would carry it whole, and the longest such start:
// the next character would not fit.
TEST(StudentText, GivesTheLongestWellFormedStartWithinTheBound) {
  for (const std::string& sample : utf8_samples::All()) {
    const std::string text = sample + "|" + sample + "\xE4\xBD\xA0";
    const std::string whole = WellFormedUtf8(text);
    for (size_t bound = 0; bound <= whole.size() + 2; ++bound) {
      const std::string cut = StudentText(text, bound);
      EXPECT_TRUE(utf8_check::WellFormed(cut)) << text << " within " << bound;
      EXPECT_LE(cut.size(), bound);
      ASSERT_EQ(whole.compare(0, cut.size(), cut), 0) << text << " within " << bound;
      if (cut.size() < whole.size()) {
        const unsigned char lead = static_cast<unsigned char>(whole[cut.size()]);
        const size_t next = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        EXPECT_GT(cut.size() + next, bound) << text << " within " << bound;
      }
    }
  }
}

TEST(StudentText, AMegabyteTextKeepsOnlyItsBound) {
  std::string text;
  while (text.size() < (1u << 20)) text += kNi + "\xFF";
  for (size_t bound : {kStudentNameMaxBytes, kStudentTextMaxBytes}) {
    const std::string cut = StudentText(text, bound);
    // Three bytes for each of the two, so the last one that fits ends a byte short.
    EXPECT_EQ(cut.size(), bound - bound % 3) << bound;
    EXPECT_TRUE(utf8_check::WellFormed(cut));
  }
}

}  // namespace
