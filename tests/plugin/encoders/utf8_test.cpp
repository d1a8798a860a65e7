/*
 * Checks that WellFormedUtf8 repairs ill-formed text just as Python's replacing decoder does and
 * leaves well-formed text alone. Results are compared in hex, which keeps control characters and
 * line breaks out of the script's output.
 */
#include "plugin/encoders/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/python_oracle.h"
#include "support/utf8_samples.h"

namespace {

// Each maximal ill-formed subpart becomes one U+FFFD, as Python's decoder replaces them.
TEST(Utf8, WellFormedUtf8ReplacesWhatIsNotUTF8AsPythonDoes) {
  const std::vector<std::string> texts = utf8_samples::All();
  std::vector<std::string> expected = oracle::runPython(
      std::string(oracle::kReadPieces) +
          "for p in pieces:\n"
          "    print(p.decode('utf-8', 'replace').encode('utf-8').hex())\n",
      oracle::packPieces(texts));
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(oracle::toHex(WellFormedUtf8(texts[i])), expected[i]) << oracle::toHex(texts[i]);
  }
  // The explicit length, 3 + 1 + 7 + 3 = 14, keeps the text from ending at its inner NUL.
  const std::string kept("nul\0inside \xE4\xBD\xA0", 14);
  EXPECT_EQ(WellFormedUtf8(kept), kept);
}

}  // namespace
