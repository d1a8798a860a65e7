#include "nc_korvath/base/conv.h"

#include "support/python_oracle.h"
#include "support/utf8_samples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(Conv, AStudentsTextThatDoesNotConvertComesBackUnchanged) {
  // Half a double-byte character at the end.
  const std::string half = "ab\xC4";
  EXPECT_EQ(korvath::convertToUTF8(half.c_str()), half);
  EXPECT_EQ(korvath::convertToUTF8(nullptr), "");
}

// Nothing but CP936 leaves for a student: a byte sequence that is not UTF-8 counts as U+FFFD,
// and each character CP936 has no form for (U+FFFD among them) becomes '?'. Python decodes
// with replacement and encodes with replacement as the oracle.
TEST(Conv, ATextForAStudentIsAlwaysCp936) {
  const std::vector<std::string> texts = utf8_samples::All();
  std::vector<std::string> expected = oracle::runPython(
      std::string(oracle::kReadPieces) +
          "for p in pieces:\n"
          "    print(p.decode('utf-8', 'replace').encode('gbk', 'replace').hex())\n",
      oracle::packPieces(texts));
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(oracle::toHex(korvath::convertFromUTF8(texts[i])), expected[i]) << oracle::toHex(texts[i]);
  }
  // The two the page sent in a message line: an encoded surrogate, and a character beyond
  // the 16-bit range that CP936 cannot hold.
  EXPECT_EQ(korvath::convertFromUTF8(std::string("a\xED\xB0\x80" "b")), "a???b");
  EXPECT_EQ(korvath::convertFromUTF8(std::string("a\xF0\x90\x81\x81" "b")), "a?b");
}

TEST(Conv, WithAnEncodingTheConverterDoesNotKnowOnlyAsciiLeaves) {
  EXPECT_EQ(korvath::convertFromUTF8("abc", "NO-SUCH-ENCODING"), "abc");
  EXPECT_EQ(korvath::convertFromUTF8("a\xE4\xBD\xA0\xFF\xF0\x9F\x98\x80" "b", "NO-SUCH-ENCODING"), "a???b");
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
