#include "nc_korvath/base/conv.h"

#include "support/python_oracle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Conv, DefaultEncodingIsCp936) { EXPECT_EQ(korvath::getDefaultCharEncoding(), "CP936"); }

TEST(Conv, KnownSequences) {
  const std::string utf8 = "\xE4\xBD\xA0";  // U+4F60
  const std::string cp936 = "\xC4\xE3";
  EXPECT_EQ(korvath::convertToUTF8(cp936.c_str()), utf8);
  EXPECT_EQ(korvath::convertFromUTF8(utf8), cp936);
  EXPECT_EQ(korvath::convertFromUTF8(std::string("plain ascii")), "plain ascii");
  EXPECT_EQ(korvath::convertToUTF8(""), "");
}

TEST(Conv, FailuresReturnTheInputUnchanged) {
  // An emoji has no CP936 form.
  const std::string emoji = "ok \xF0\x9F\x98\x80";
  EXPECT_EQ(korvath::convertFromUTF8(emoji), emoji);
  // Half a double-byte character at the end.
  const std::string half = "ab\xC4";
  EXPECT_EQ(korvath::convertToUTF8(half.c_str()), half);
  // Invalid UTF-8 input.
  const std::string bad = "x\xFF\xFEy";
  EXPECT_EQ(korvath::convertFromUTF8(bad), bad);
  // An encoding the converter does not know.
  EXPECT_EQ(korvath::convertFromUTF8("abc", "NO-SUCH-ENCODING"), "abc");
  EXPECT_EQ(korvath::convertToUTF8(nullptr), "");
}

TEST(Conv, AgreesWithPythonOnChineseText) {
  const char* samples[] = {
      "\xE8\x80\x81\xE5\xB8\x88\xE5\xA5\xBD",                      // teacher, hello
      "\xE8\xAF\xB7\xE4\xB8\xBE\xE6\x89\x8B\xEF\xBC\x81 Help 123",  // with full-width '!'
      "\xE4\xB8\x89\xE5\xB9\xB4\xE7\xBA\xA7\xE4\xBA\x8C\xE7\x8F\xAD",
  };
  for (const char* s : samples) {
    const std::string encoded = korvath::convertFromUTF8(std::string(s));
    EXPECT_EQ(encoded, oracle::cp936(s)) << s;
    EXPECT_EQ(korvath::convertToUTF8(encoded.c_str()), s);
  }
}

}  // namespace
