#include "encrypt/huft.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Follows a table for the given code bits (least significant bit first) as the expander does.
const huft* lookup(const huft* t, int rootBits, unsigned bits) {
    const huft* p = t + (bits & ((1u << rootBits) - 1));
    if (p->e > kHuftLiteral && p->e != kHuftInvalid) {
        const unsigned subBits = p->e - kHuftLiteral;
        p = t + p->n + ((bits >> p->b) & ((1u << subBits) - 1));
    }
    return p;
}

struct BuildCase {
    const char* name;
    std::vector<unsigned> lens;
    HuftStatus status;
};

TEST(HuftBuild, StatusOfCodeSets) {
    const BuildCase cases[] = {
        {"complete", {2, 2, 2, 2}, kHuftOk},
        {"single one-bit code", {0, 1, 0}, kHuftOk},
        {"incomplete", {2, 2, 2}, kHuftIncomplete},
        {"over-subscribed", {1, 1, 1}, kHuftBad},
        {"length above 15", {16, 1}, kHuftBad},
        {"no code", {0, 0, 0, 0}, kHuftEmpty},
    };
    for (const BuildCase& c : cases) {
        huft t[512];
        int bits = 9;
        unsigned used = 12345;
        const HuftStatus st = huft_build(c.lens.data(), static_cast<unsigned>(c.lens.size()), 300, nullptr, nullptr,
                                         t, 512, &bits, &used);
        EXPECT_EQ(st, c.status) << c.name;
        if (st == kHuftOk || st == kHuftIncomplete) {
            EXPECT_GT(used, 0u) << c.name;
        } else {
            EXPECT_EQ(used, 0u) << c.name;  // nothing to decode through
        }
    }
}

TEST(HuftBuild, HolesAreInvalidEntries) {
    const std::vector<unsigned> lens = {0, 1, 0};  // symbol 1 has code "0"
    huft t[128];
    int bits = 7;
    ASSERT_EQ(huft_build(lens.data(), 3, 300, nullptr, nullptr, t, 128, &bits, nullptr), kHuftOk);
    EXPECT_EQ(bits, 1);
    EXPECT_EQ(t[0].e, kHuftLiteral);
    EXPECT_EQ(t[0].n, 1);
    EXPECT_EQ(t[1].e, kHuftInvalid);
}

// Codes longer than the lookup width go through sub-tables; every symbol must
// decode from its canonical code, and the unused part of the code space must be invalid.
TEST(HuftBuild, LongCodesDecodeThroughSubTables) {
    std::vector<unsigned> lens(20);
    // Lengths 1 to 12, then eight codes of 15 bits, which complete the set.
    for (unsigned i = 0; i < 12; ++i) lens[i] = i + 1;
    for (unsigned i = 12; i < 20; ++i) lens[i] = 15;
    std::vector<huft> table(kHuftLitLenEntries);
    const huft* t = table.data();
    int bits = 9;
    unsigned entries = 0;
    ASSERT_EQ(huft_build(lens.data(), 20, 20, nullptr, nullptr, table.data(), kHuftLitLenEntries, &bits, &entries),
              kHuftOk);
    EXPECT_EQ(bits, 9);
    EXPECT_GT(entries, 512u);
    // The same table does not fit in fewer entries than it needs.
    std::vector<huft> small(entries - 1);
    int smallBits = 9;
    EXPECT_EQ(huft_build(lens.data(), 20, 20, nullptr, nullptr, small.data(), entries - 1, &smallBits, nullptr),
              kHuftNoMemory);

    // Canonical codes, then reversed to the order bits arrive in.
    unsigned code = 0, prevLen = 0;
    for (unsigned sym = 0; sym < 20; ++sym) {
        code <<= (lens[sym] - prevLen);
        prevLen = lens[sym];
        unsigned rev = 0;
        for (unsigned i = 0; i < lens[sym]; ++i) rev |= ((code >> i) & 1) << (lens[sym] - 1 - i);
        const huft* p = lookup(t, bits, rev);
        EXPECT_EQ(p->e, kHuftLiteral) << sym;
        EXPECT_EQ(p->n, sym) << sym;
        ++code;
    }
}

}  // namespace
