/*
 * Checks the Base64 encoder and decoder against the RFC vectors, hand-picked malformed texts and
 * Python's base64 module. Encoded text is decoded again, so each direction also tests the other. A
 * null output buffer makes the encoder allocate, and such results go back through Base64Free; a
 * caller's buffer is returned as it is. The comparison with Python is skipped when no interpreter
 * is found.
 */
#include "plugin/encoders/base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/python_oracle.h"

namespace {

struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
const Vector kRfcVectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};

TEST(Base64, RfcVectorsInBothForms) {
    for (const Vector& v : kRfcVectors) {
        const int n = static_cast<int>(std::strlen(v.plain));
        // For text, a length of -1 means up to the terminating NUL.
        char* text = Base64Encode(v.plain, -1, nullptr, 0);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, v.encoded);
        Base64Free(text);

        char* bytes = Base64Encode(reinterpret_cast<const unsigned char*>(v.plain), n, nullptr, 0);
        ASSERT_NE(bytes, nullptr);
        EXPECT_STREQ(bytes, v.encoded);
        Base64Free(bytes);

        // Starting at -1 shows that the decoder itself sets the count, even to 0 for the empty
        // vector.
        int count = -1;
        unsigned char* back = Base64Decode(v.encoded, &count, -1);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), static_cast<size_t>(count)), v.plain);
        Base64Free(back);
    }
}

TEST(Base64, CallersBufferMustHoldTheText) {
    const unsigned char data[4] = {1, 2, 3, 4};
    // Four bytes fill two groups of four characters, and the terminating NUL makes 9.
    ASSERT_EQ(Base64EncodedSize(4), 9);
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    // Eight places would hold the characters but not the NUL, so the call must refuse before it
    // writes.
    EXPECT_EQ(Base64Encode(data, 4, buf, 8), nullptr);
    for (char c : buf) EXPECT_EQ(c, '#');  // nothing written
    EXPECT_EQ(Base64Encode(data, 4, buf, 9), buf);
    EXPECT_STREQ(buf, "AQIDBA==");
    // The text and its NUL take indexes 0 to 8, so index 9 must keep its filler.
    EXPECT_EQ(buf[9], '#');
    // With raw bytes there is no terminator to search for, so here -1 is an error and not a
    // request to measure.
    EXPECT_EQ(Base64Encode(data, -1, nullptr, 0), nullptr);
}

TEST(Base64, DecodeCountIsNeverNegative) {
    struct Case {
        const char* text;
        int cch;
        int count;
    };
    // A cch of -1 reads up to the NUL. With 4, "QUJDRA==" is cut to "QUJD", which gives the three
    // bytes "ABC".
    const Case cases[] = {
        {"Q=", -1, 0},       // pad with no group in front
        {"QQ=", -1, 0},
        {"==", -1, 0},
        {"QUJD", -1, 3},
        {"QUJDRA", -1, 3},   // characters after the last group are ignored
        {"QUI=", -1, 2},
        {"QQ==", -1, 1},
        {"QUJDRA==", 4, 3},  // only the given characters count
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        int count = -1;
        unsigned char* out = Base64Decode(c.text, &count, c.cch);
        // Zero decoded bytes still give a non-null result; null is kept for bad arguments such as
        // the -2 below.
        ASSERT_NE(out, nullptr) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
        Base64Free(out);
    }
    int count = -1;
    EXPECT_EQ(Base64Decode("QUJD", &count, -2), nullptr);
    // The count is set to 0 on failure too, so a caller who ignores the null result sees no bytes.
    EXPECT_EQ(count, 0);
}

// Python's base64 module on random bytes of every length up to 100, and of a picture's
// lengths, whose text is made many bytes at a time.
TEST(Base64, MatchesPythonOnRandomBytes) {
    if (!oracle::havePython()) GTEST_SKIP() << "python3 not available";
    std::vector<std::string> pieces;
    unsigned seed = 1;
    std::vector<int> lengths;
    for (int n = 0; n <= 100; ++n) lengths.push_back(n);
    // 38400 is a multiple of 3, so these last three lengths end with no pad, two pads and one pad.
    for (int n : {1000, 38400, 38401, 38402}) lengths.push_back(n);
    for (int n : lengths) {
        std::string p;
        // The fixed seed repeats the same bytes in each run. The shift takes higher bits because
        // the low bits of such a generator repeat quickly.
        for (int i = 0; i < n; ++i) p += static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
        pieces.push_back(p);
    }
    const std::vector<std::string> expected = oracle::runPython(
        std::string(oracle::kReadPieces) + "import base64\nfor p in pieces: print(base64.b64encode(p).decode())\n",
        oracle::packPieces(pieces));
    ASSERT_EQ(expected.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        char* text = Base64Encode(pieces[i].data(), static_cast<int>(pieces[i].size()), nullptr, 0);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text, expected[i]) << "length " << pieces[i].size();
        int count = -1;
        unsigned char* back = Base64Decode(text, &count, -1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), static_cast<size_t>(count)), pieces[i]);
        Base64Free(back);
        Base64Free(text);
    }
}

}  // namespace
