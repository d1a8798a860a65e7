/*
 * Checks the MD5 context functions against the RFC digests and Python's hashlib, feeding the same
 * data whole and in pieces to show that the cuts do not change the digest. A context goes through
 * create, update, final and destroy, and final leaves it wiped, so it has to be reset or
 * initialized before it is used again. The word conversion helpers are tested on their own for
 * byte order.
 */
#include "plugin/encoders/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/python_oracle.h"

namespace {

std::string hex(const unsigned char* d, size_t n) {
    std::string s;
    // Two hex digits and the NUL that snprintf adds.
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", d[i]);
        s += buf;
    }
    return s;
}

// Digest of data fed in pieces cut at the given points.
std::string md5Split(const std::string& data, std::initializer_list<size_t> cuts) {
    // A context from MD5_Create takes updates at once, with no call to MD5_Initialize.
    MD5CTX* ctx = MD5_Create();
    EXPECT_NE(ctx, nullptr);
    size_t pos = 0;
    for (size_t cut : cuts) {
        // Cuts past the end are moved to it, so one list serves short and long data. "abc" with
        // cuts 1, 2, 63, 64, 65 is fed as three single bytes and then empty updates, which must
        // change nothing.
        if (cut > data.size()) cut = data.size();
        if (cut < pos) continue;
        MD5_Update(ctx, data.data() + pos, static_cast<uint32_t>(cut - pos));
        pos = cut;
    }
    // Feeds what follows the last cut; with no cuts this is the whole data.
    MD5_Update(ctx, data.data() + pos, static_cast<uint32_t>(data.size() - pos));
    unsigned char digest[16];
    MD5_Final(digest, ctx);
    MD5_Destroy(ctx);
    return hex(digest, 16);
}

// RFC 1321, appendix A.5.
TEST(Md5, RfcTestSuite) {
    struct Vector {
        const char* text;
        const char* digest;
    };
    const Vector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Vector& v : vectors) {
        EXPECT_EQ(md5Split(v.text, {}), v.digest) << v.text;
        EXPECT_EQ(md5Split(v.text, {1, 2, 63, 64, 65}), v.digest) << v.text;
    }
}

// Every length from 0 to 130 (across the 56- and 64-byte edges of padding),
// cut in several ways, against Python's hashlib.
TEST(Md5, SplitUpdatesMatchPython) {
    if (!oracle::havePython()) GTEST_SKIP() << "python3 not available";
    std::vector<std::string> pieces;
    for (size_t n = 0; n <= 130; ++n) {
        std::string p;
        // The byte depends on the length as well as the position, so a longer piece is not just a
        // shorter one extended.
        for (size_t i = 0; i < n; ++i) p += static_cast<char>((i * 131 + n * 7 + 3) & 0xFF);
        pieces.push_back(p);
    }
    const std::vector<std::string> expected = oracle::runPython(
        std::string(oracle::kReadPieces) + "import hashlib\nfor p in pieces: print(hashlib.md5(p).hexdigest())\n",
        oracle::packPieces(pieces));
    ASSERT_EQ(expected.size(), pieces.size());
    for (size_t n = 0; n < pieces.size(); ++n) {
        EXPECT_EQ(md5Split(pieces[n], {}), expected[n]) << n;
        EXPECT_EQ(md5Split(pieces[n], {n / 2}), expected[n]) << n;
        // For n = 130 the pieces are 1, 54, 1, 1, 6, 1, 1, 55 and 10 bytes, which fill a block
        // exactly and also step across its edge.
        EXPECT_EQ(md5Split(pieces[n], {1, 55, 56, 57, 63, 64, 65, 120}), expected[n]) << n;
        // At n = 0, n - 1 wraps to the largest size_t, and md5Split moves it back to the end of
        // the data.
        EXPECT_EQ(md5Split(pieces[n], {n / 3, 2 * n / 3, n - 1}), expected[n]) << n;
    }
}

TEST(Md5, FinalWipesAndResetStartsAgain) {
    MD5CTX* ctx = MD5_Create();
    ASSERT_NE(ctx, nullptr);
    MD5_Update(ctx, "abc", 3);
    unsigned char digest[16];
    MD5_Final(digest, ctx);
    const MD5CTX zero{};
    // Compares the whole context with a zeroed one, so no state or buffered input may remain after
    // the digest is made.
    EXPECT_EQ(std::memcmp(ctx, &zero, sizeof zero), 0);
    MD5_Reset(ctx);
    MD5_Update(ctx, "abc", 3);
    MD5_Final(digest, ctx);
    EXPECT_EQ(hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
    MD5_Initialize(ctx);
    // With no update after initializing, the result must be the digest of the empty text.
    MD5_Final(digest, ctx);
    EXPECT_EQ(hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
    MD5_Destroy(ctx);
}

TEST(Md5, WordsAreLittleEndian) {
    // The second word has the high bit set in each byte, which would expose sign extension when
    // the bytes are joined again.
    const uint32_t words[2] = {0x04030201u, 0xA0B0C0D0u};
    unsigned char bytes[8];
    // The last argument counts bytes, not words: 8 for two words.
    _MD5_encode(bytes, words, 8);
    EXPECT_EQ(hex(bytes, 8), "01020304d0c0b0a0");
    uint32_t back[2];
    _MD5_decode(back, bytes, 8);
    EXPECT_EQ(back[0], words[0]);
    EXPECT_EQ(back[1], words[1]);
}

}  // namespace
