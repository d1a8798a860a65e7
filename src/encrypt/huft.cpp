#include "encrypt/huft.h"

#include <cstdlib>

namespace {

const unsigned kMaxBits = 15;  // longest code Deflate allows

// A table of 2^bits entries with a header entry in front that links the
// allocations of one whole table together. The entries start invalid unless
// the code is complete, in which case every one of them gets a code.
huft* newTable(unsigned bits, bool complete, huft** chainTail, unsigned* hufts) {
    const unsigned size = 1u << bits;
    huft* block = static_cast<huft*>(std::malloc((size + 1) * sizeof(huft)));
    if (block == nullptr) return nullptr;
    block[0].e = 0;
    block[0].b = 0;
    block[0].v.t = nullptr;
    for (unsigned i = complete ? size + 1 : 1; i <= size; ++i) {
        block[i].e = kHuftInvalid;
        block[i].b = 0;
        block[i].v.n = 0;
    }
    if (*chainTail != nullptr) (*chainTail - 1)->v.t = block + 1;
    *chainTail = block + 1;
    if (hufts != nullptr) *hufts += size;
    return block + 1;
}

unsigned reverseBits(unsigned code, unsigned len) {
    unsigned r = 0;
    for (unsigned i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

}  // namespace

void huft_free(huft* t) {
    while (t != nullptr) {
        huft* next = (t - 1)->v.t;
        std::free(t - 1);
        t = next;
    }
}

HuftStatus huft_build(const unsigned* lens, unsigned n, unsigned s, const uint16_t* d, const uint8_t* e, huft** t,
                      int* m, unsigned* hufts) {
    *t = nullptr;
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
    unsigned stackSorted[320];
    unsigned* sorted = used <= 320 ? stackSorted : static_cast<unsigned*>(std::malloc(used * sizeof(unsigned)));
    if (sorted == nullptr) return kHuftNoMemory;
    auto releaseSorted = [&]() {
        if (sorted != stackSorted) std::free(sorted);
    };
    {
        unsigned fill[kMaxBits + 2];
        for (unsigned len = 0; len <= kMaxBits + 1; ++len) fill[len] = offset[len];
        for (unsigned i = 0; i < n; ++i)
            if (lens[i] != 0) sorted[fill[lens[i]]++] = i;
    }

    const bool complete = left == 0;
    huft* tail = nullptr;
    huft* rootTable = newTable(root, complete, &tail, hufts);
    if (rootTable == nullptr) {
        releaseSorted();
        return kHuftNoMemory;
    }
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
            entry.v.n = static_cast<uint16_t>(sym);
        } else {
            entry.e = e[sym - s];
            entry.v.n = d[sym - s];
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
                huft* sub = newTable(bits, complete, &tail, hufts);
                if (sub == nullptr) {
                    releaseSorted();
                    huft_free(rootTable);
                    return kHuftNoMemory;
                }
                link.e = static_cast<uint8_t>(kHuftLiteral + bits);
                link.b = static_cast<uint8_t>(root);
                link.v.t = sub;
            }
            const unsigned subBits = link.e - kHuftLiteral;
            entry.b = static_cast<uint8_t>(len - root);
            for (unsigned i = rev >> root; i < (1u << subBits); i += 1u << (len - root)) link.v.t[i] = entry;
        }
        --remaining[len];
    }
    releaseSorted();

    *t = rootTable;
    if (left > 0 && maxLen != 1) return kHuftIncomplete;
    return kHuftOk;
}
