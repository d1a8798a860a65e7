#include "nc_korvath/ctl32/yenc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes encode(const Bytes& in) {
    unsigned char* out = nullptr;
    const int n = yEncode(in.data(), static_cast<int>(in.size()), &out);
    Bytes r = out != nullptr ? Bytes(out, out + n) : Bytes();
    if (out != nullptr) {
        EXPECT_EQ(out[n], 0);
    }
    std::free(out);
    return r;
}

// Decodes from a block of exactly len bytes, so the sanitizer sees any read past it.
Bytes decode(const Bytes& in) {
    std::unique_ptr<unsigned char[]> exact(new unsigned char[in.empty() ? 1 : in.size()]);
    if (!in.empty()) std::memcpy(exact.get(), in.data(), in.size());
    unsigned char* out = nullptr;
    const int n = yDecode(exact.get(), static_cast<int>(in.size()), &out);
    EXPECT_NE(out, nullptr);
    Bytes r = out != nullptr ? Bytes(out, out + n) : Bytes();
    std::free(out);
    return r;
}

TEST(YEnc, EscapesTheCharactersTheFramesUse) {
    EXPECT_EQ(encode({0xD6, 0xDF, 0xE0, 0xE3, 0x04, 0x13}),
              (Bytes{0x3D, 0x40, 0x3D, 0x49, 0x3D, 0x4A, 0x3D, 0x4D, 0x3D, 0x6E, 0x3D, 0x7D}));
    EXPECT_EQ(encode({0x41}), (Bytes{0x6B}));
    EXPECT_EQ(encode({0x00}), (Bytes{0x2A}));
}

TEST(YEnc, RoundTripsEveryByteValue) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    const Bytes text = encode(all);
    EXPECT_EQ(text.size(), 256u + 6u);
    for (unsigned char c : text) {
        EXPECT_NE(c, 0x00);
        EXPECT_NE(c, 0x0A);
        EXPECT_NE(c, 0x0D);
        EXPECT_NE(c, 0x2E);
    }
    EXPECT_EQ(decode(text), all);
}

TEST(YEnc, NothingToEncodeGivesNoBlock) {
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    EXPECT_EQ(yEncode(reinterpret_cast<const unsigned char*>("x"), 0, &out), 0);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<unsigned char*>(1);
    EXPECT_EQ(yEncode(reinterpret_cast<const unsigned char*>("x"), -1, &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(YDecode, EdgesOfTheInput) {
    // Nothing to decode still hands out a block.
    unsigned char* out = nullptr;
    EXPECT_EQ(yDecode(reinterpret_cast<const unsigned char*>("k"), 0, &out), 0);
    EXPECT_NE(out, nullptr);
    std::free(out);

    // A lone escape at the end of the length gives nothing and reads no further.
    EXPECT_EQ(decode({0x6B, 0x3D}), (Bytes{0x41}));
    EXPECT_EQ(decode({0x3D}), Bytes());
    // A NUL ends the text, also right after an escape.
    EXPECT_EQ(decode({0x6B, 0x00, 0x6B}), (Bytes{0x41}));
    EXPECT_EQ(decode({0x6B, 0x3D, 0x00, 0x6B}), (Bytes{0x41}));
    // The escape's follower is counted in the length.
    EXPECT_EQ(decode({0x3D, 0x40, 0x6B}), (Bytes{0xD6, 0x41}));
}

}  // namespace
