/*
 * Checks CRC32_Update, which takes a running register and returns it without the final complement,
 * so that calls can be chained over pieces of data. Fixed values, table entries and zlib's crc32
 * serve as references.
 */
#include "plugin/encoders/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace {

TEST(Crc32, RegisterIsNotFinalised) {
    // Seeded like the gateway: the complement of the usual CRC-32 0x352441C2.
    EXPECT_EQ(CRC32_Update(0xFFFFFFFFu, "abc", 3), 0xCADBBE3Du);
    // No bytes leave the register as it was, and a null pointer is accepted with length 0.
    EXPECT_EQ(CRC32_Update(0xFFFFFFFFu, "", 0), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Update(0x12345678u, nullptr, 0), 0x12345678u);
}

TEST(Crc32, TableIsTheReflectedPolynomialTable) {
    EXPECT_EQ(CRC32TAB[0], 0u);
    EXPECT_EQ(CRC32TAB[1], 0x77073096u);
    // Index 128 has just its top bit set, which drops out at the last of eight shifts and leaves
    // the polynomial itself.
    EXPECT_EQ(CRC32TAB[128], 0xEDB88320u);
    EXPECT_EQ(CRC32TAB[255], 0x2D02EF8Du);
}

// zlib's crc32 complements on entry and on return; ours does neither.
TEST(Crc32, MatchesZlibInPieces) {
    std::vector<unsigned char> data(5000);
    uint32_t seed = 3;
    for (auto& b : data) b = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
    for (size_t n : {size_t(1), size_t(2), size_t(7), size_t(64), size_t(1000), size_t(5000)}) {
        const uint32_t expected = static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(n)));
        EXPECT_EQ(~CRC32_Update(0xFFFFFFFFu, data.data(), static_cast<uint32_t>(n)), expected) << n;
        // For n = 7 the pieces are 3 and 4 bytes; for n = 1 the first is empty.
        const uint32_t half = CRC32_Update(0xFFFFFFFFu, data.data(), static_cast<uint32_t>(n / 2));
        EXPECT_EQ(~CRC32_Update(half, data.data() + n / 2, static_cast<uint32_t>(n - n / 2)), expected) << n;
    }
}

}  // namespace
