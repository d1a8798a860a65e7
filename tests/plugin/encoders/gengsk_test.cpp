/*
 * Checks that GenWireGsk turns a text into a 24-character key holding its MD5 digest, by comparing
 * with Python and by decoding the key again with Decode64.
 */
#include "plugin/encoders/gengsk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/python_oracle.h"
#include "plugin/encoders/uuencode.h"

namespace {

// Copies the key and frees the original; a null result becomes a visible mismatch instead of a
// crash.
std::string gsk(const char* text) {
    char* k = GenWireGsk(text);
    std::string s = k != nullptr ? k : "<null>";
    std::free(k);
    return s;
}

TEST(GenWireGsk, EmptyText) { EXPECT_EQ(gsk(""), "1B2M2Y8AsgTpgAmY7PhCfgAA"); }

// Python: base64 of the MD5 digest with '(' and ')' for '+' and '/', the pad read as 'A'.
TEST(GenWireGsk, MatchesPython) {
    if (!oracle::havePython()) GTEST_SKIP() << "python3 not available";
    // The 100-character text needs more than one 64-byte MD5 block, and the last text has bytes
    // above 0x7F.
    const std::vector<std::string> texts = {"", "a", "secret", "Pa55w0rd!", std::string(100, 'x'),
                                            "\xe5\xaf\x86\xe7\xa0\x81"};
    const std::vector<std::string> expected = oracle::runPython(
        std::string(oracle::kReadPieces) +
            "import base64, hashlib\n"
            "for p in pieces:\n"
            "    print(base64.b64encode(hashlib.md5(p).digest(), altchars=b'()').decode().replace('=', 'A'))\n",
        oracle::packPieces(texts));
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string key = gsk(texts[i].c_str());
        // Sixteen bytes are five groups of three and one byte over, so six groups of four
        // characters.
        EXPECT_EQ(key.size(), 24u);
        EXPECT_EQ(key, expected[i]) << texts[i];
        // The key decodes to the 16-byte digest and two zero bytes.
        int n = -1;
        unsigned char* raw = Decode64(key.c_str(), &n);
        // Must stop the test on a mismatch, because the lines below read up to index 17.
        ASSERT_EQ(n, 18);
        EXPECT_EQ(raw[16], 0);
        EXPECT_EQ(raw[17], 0);
        std::free(raw);
    }
}

}  // namespace
