#include "encrypt/huft.h"

namespace {

const unsigned kMaxBits = 15;  // longest code Deflate allows

// Claims a table of 2^bits entries at the end of the array's used part; null
// when it does not fit. The entries start invalid unless the code is
// complete, in which case every one of them gets a code.
huft* newTable(huft* array, unsigned capacity, unsigned* used, unsigned bits, bool complete) {
    const unsigned size = 1u << bits;
    if (size > capacity - *used) return nullptr;
    huft* table = array + *used;
    *used += size;
    if (!complete) {
        for (unsigned i = 0; i < size; ++i) table[i] = huft{kHuftInvalid, 0, 0};
    }
    return table;
}

// The bits of each byte in reverse order.
struct ReversedBytes {
    uint8_t value[256];
    ReversedBytes() : value() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned r = 0;
            for (unsigned bit = 0; bit < 8; ++bit) r |= ((i >> bit) & 1u) << (7 - bit);
            value[i] = static_cast<uint8_t>(r);
        }
    }
};

const ReversedBytes kReversed;

// The len low bits of code (len <= 16) in reverse order.
inline unsigned reverseBits(unsigned code, unsigned len) {
    const unsigned r16 = static_cast<unsigned>(kReversed.value[code & 0xFF]) << 8 | kReversed.value[(code >> 8) & 0xFF];
    return r16 >> (16 - len);
}

}  // namespace

HuftStatus huft_build(const unsigned* lens, unsigned n, unsigned s, const uint16_t* d, const uint8_t* e, huft* table,
                      unsigned capacity, int* m, unsigned* usedOut) {
    if (usedOut != nullptr) *usedOut = 0;
    unsigned count[kMaxBits + 1] = {};
    for (unsigned i = 0; i < n; ++i) {
        if (lens[i] > kMaxBits) return kHuftBad;
        ++count[lens[i]];
    }
    if (count[0] == n) {
        *m = 0;
        return kHuftEmpty;
    }
    unsigned minLen = 1, maxLen = kMaxBits;
    while (count[minLen] == 0) ++minLen;
    while (count[maxLen] == 0) --maxLen;

    // Over-subscribed sets cannot be decoded; incomplete ones leave holes.
    int left = 1;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= static_cast<int>(count[len]);
        if (left < 0) return kHuftBad;
    }

    unsigned root = *m > 0 ? static_cast<unsigned>(*m) : 1;
    if (root > maxLen) root = maxLen;
    if (root < minLen) root = minLen;
    *m = static_cast<int>(root);

    // First canonical code of each length, and the symbols sorted by length.
    unsigned nextCode[kMaxBits + 2] = {};
    unsigned offset[kMaxBits + 2] = {};
    for (unsigned len = 1, code = 0; len <= kMaxBits; ++len) {
        code = (code + count[len - 1] * (len > 1 ? 1 : 0)) << 1;
        nextCode[len] = code;
        offset[len + 1] = offset[len] + count[len];
    }
    // offset[len] is where the symbols of that length start in sorted order.
    const unsigned used = n - count[0];
    if (used > 320) return kHuftBad;  // more symbols than any code of Deflate has
    unsigned sorted[320];
    {
        unsigned fill[kMaxBits + 2];
        for (unsigned len = 0; len <= kMaxBits + 1; ++len) fill[len] = offset[len];
        for (unsigned i = 0; i < n; ++i)
            if (lens[i] != 0) sorted[fill[lens[i]]++] = i;
    }

    const bool complete = left == 0;
    unsigned filled = 0;
    huft* rootTable = newTable(table, capacity, &filled, root, complete);
    if (rootTable == nullptr) return kHuftNoMemory;
    const unsigned rootMask = (1u << root) - 1;
    unsigned remaining[kMaxBits + 1];
    for (unsigned len = 0; len <= kMaxBits; ++len) remaining[len] = count[len];

    unsigned lastPrefix = ~0u;
    for (unsigned k = 0; k < used; ++k) {
        const unsigned sym = sorted[k];
        const unsigned len = lens[sym];
        const unsigned rev = reverseBits(nextCode[len]++, len);

        huft entry;
        if (sym < s) {
            entry.e = sym < 256 ? kHuftLiteral : kHuftEndOfBlock;
            entry.n = static_cast<uint16_t>(sym);
        } else {
            entry.e = e[sym - s];
            entry.n = d[sym - s];
        }

        if (len <= root) {
            entry.b = static_cast<uint8_t>(len);
            for (unsigned i = rev; i <= rootMask; i += 1u << len) rootTable[i] = entry;
        } else {
            // Long codes with one prefix come one after another (canonical order).
            const unsigned prefix = rev & rootMask;
            huft& link = rootTable[prefix];
            if (prefix != lastPrefix) {
                lastPrefix = prefix;
                // Wide enough for every remaining code that shares this prefix.
                unsigned bits = len - root;
                int room = 1 << bits;
                while (bits + root < maxLen) {
                    room -= static_cast<int>(remaining[bits + root]);
                    if (room <= 0) break;
                    ++bits;
                    room <<= 1;
                }
                const unsigned at = filled;
                if (newTable(table, capacity, &filled, bits, complete) == nullptr) return kHuftNoMemory;
                link.e = static_cast<uint8_t>(kHuftLiteral + bits);
                link.b = static_cast<uint8_t>(root);
                link.n = static_cast<uint16_t>(at);
            }
            const unsigned subBits = link.e - kHuftLiteral;
            huft* sub = table + link.n;
            entry.b = static_cast<uint8_t>(len - root);
            for (unsigned i = rev >> root; i < (1u << subBits); i += 1u << (len - root)) sub[i] = entry;
        }
        --remaining[len];
    }

    if (usedOut != nullptr) *usedOut = filled;
    if (left > 0 && maxLen != 1) return kHuftIncomplete;
    return kHuftOk;
}
