/*
 * Checks that the narrow and wide searches ignore ASCII case and return a pointer into the
 * searched text, or null without a match.
 */
#include "common/string/stristr.h"

#include <gtest/gtest.h>

TEST(Stristr, Table) {
  const char* header = "Content-Type: text";
  // "Content-" fills indexes 0 to 7, so "Type" starts at 8.
  EXPECT_EQ(stristr(header, "TYPE"), header + 8);
  EXPECT_EQ(stristr(header, "content-type"), header);
  EXPECT_EQ(stristr(header, ""), header);
  EXPECT_EQ(stristr("", "a"), nullptr);
  EXPECT_EQ(stristr(header, "Length"), nullptr);
  EXPECT_EQ(stristr("aab", "ab"), static_cast<const char*>("aab") + 1);
  // Only A-Z fold: Latin-1 letters are compared as they are.
  EXPECT_EQ(stristr("\xE9t\xE9", "\xC9"), nullptr);

  const wchar_t* wide = L"Hello World";
  EXPECT_EQ(wcsistr(wide, L"WORLD"), wide + 6);
  EXPECT_EQ(wcsistr(wide, L"earth"), nullptr);
}
