/*
 * Checks Encode64 and Decode64, whose alphabet has '(' and ')' in place of '+' and '/' and no pad
 * character. A short last group is filled with zero bits, so the text does not tell how many bytes
 * were real and decoding can return extra zeros. Both functions return memory that the helpers
 * here release with std::free.
 */
#include "plugin/encoders/uuencode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/python_oracle.h"

namespace {

std::string encode(const std::string& bytes) {
    char* t = Encode64(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    std::string s = t != nullptr ? t : "<null>";
    std::free(t);
    return s;
}

// Builds the string from the reported count, so decoded zero bytes are kept.
std::string decode(const char* text) {
    int n = -1;
    unsigned char* b = Decode64(text, &n);
    std::string s = b != nullptr ? std::string(reinterpret_cast<char*>(b), static_cast<size_t>(n)) : "<null>";
    std::free(b);
    return s;
}

TEST(Encode64, GroupsWithoutPadCharacters) {
    // 0xFF splits into 111111 and 110000, values 63 and 48, which are ')' and 'w'; the two missing
    // bytes become "AA".
    EXPECT_EQ(encode(std::string(1, '\xFF')), ")wAA");
    EXPECT_EQ(encode(""), "");
    EXPECT_EQ(encode(std::string(16, '\0')).size(), 24u);
    EXPECT_EQ(encode(std::string(16, '\x5A')).substr(22), "AA");
    EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(encode(std::string("\xfb\xff", 2)), "()8A");
    // A negative length gives an empty text, not null.
    char* t = Encode64(reinterpret_cast<const unsigned char*>("x"), -3);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "");
    std::free(t);
}

TEST(Decode64, StopsAtTheFirstCharacterOutsideTheAlphabet) {
    EXPECT_EQ(decode(""), "");
    EXPECT_EQ(decode("Zm9vYmFy"), "foobar");
    // The third byte is filler: "()8A" is also what the two bytes FB FF encode to.
    EXPECT_EQ(decode("()8A"), std::string("\xfb\xff\x00", 3));
    // One character carries only 6 bits. Two give one byte and three give two, as the next cases
    // show.
    EXPECT_EQ(decode("Zm9vY"), "foo");      // one character of a group gives nothing
    EXPECT_EQ(decode("Zm9vYm"), "foob");
    EXPECT_EQ(decode("Zm9vYmF"), "fooba");
    EXPECT_EQ(decode("Zm9v=mFy"), "foo");   // '=' is not in this alphabet
    // Three good characters before the '+' give two bytes; the valid text after it is not read.
    EXPECT_EQ(decode("Zm9+YmFy"), "fo");
    int n = -1;
    EXPECT_EQ(Decode64(nullptr, &n), nullptr);
    EXPECT_EQ(n, 0);
}

// Python's base64 with '(' and ')' for '+' and '/', the pad characters read as 'A'.
TEST(Encode64, MatchesPythonAndRoundTrips) {
    if (!oracle::havePython()) GTEST_SKIP() << "python3 not available";
    std::vector<std::string> pieces;
    unsigned seed = 7;
    for (int n = 0; n <= 64; ++n) {
        std::string p;
        for (int i = 0; i < n; ++i) p += static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
        pieces.push_back(p);
    }
    const std::vector<std::string> expected = oracle::runPython(
        std::string(oracle::kReadPieces) +
            "import base64\n"
            "for p in pieces: print(base64.b64encode(p, altchars=b'()').decode().replace('=', 'A'))\n",
        oracle::packPieces(pieces));
    ASSERT_EQ(expected.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string text = encode(pieces[i]);
        EXPECT_EQ(text, expected[i]) << "length " << i;
        // The missing bytes of a last group come back as zeros.
        std::string back = decode(text.c_str());
        // A shorter result would make the size difference below wrap around, so the test stops
        // here.
        ASSERT_GE(back.size(), pieces[i].size());
        EXPECT_EQ(back.substr(0, pieces[i].size()), pieces[i]);
        // One byte comes back as three, two of them zero; 64 bytes come back as 66.
        EXPECT_EQ(back.substr(pieces[i].size()), std::string(back.size() - pieces[i].size(), '\0'));
    }
}

}  // namespace
