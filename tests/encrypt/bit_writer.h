#ifndef TESTS_ENCRYPT_BIT_WRITER_H
#define TESTS_ENCRYPT_BIT_WRITER_H

// Writes hand-made Deflate streams (RFC 1951), written for the tests from the
// format description: fixed codes, stored blocks and dynamic blocks with
// chosen code lengths, including invalid ones.

#include <cstdint>
#include <vector>

namespace handmade {

using Bytes = std::vector<unsigned char>;

class BitWriter {
public:
    // Least significant bit first, as Deflate packs header fields and extra bits.
    void bits(uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) bit((value >> i) & 1);
    }
    // A Huffman code, sent most significant bit first.
    void code(uint32_t value, unsigned len) {
        for (unsigned i = len; i-- > 0;) bit((value >> i) & 1);
    }
    void alignToByte() {
        while (nbits_ != 0) bit(0);
    }
    void byte(unsigned char b) {
        alignToByte();
        out_.push_back(b);
    }
    Bytes finish() {
        alignToByte();
        return out_;
    }

private:
    void bit(uint32_t b) {
        if (nbits_ == 0) out_.push_back(0);
        out_.back() = static_cast<unsigned char>(out_.back() | (b << nbits_));
        nbits_ = (nbits_ + 1) & 7;
    }
    Bytes out_;
    unsigned nbits_ = 0;
};

// Canonical codes of a set of code lengths (RFC 1951, 3.2.2).
inline std::vector<uint32_t> canonicalCodes(const std::vector<unsigned>& lens) {
    unsigned count[16] = {};
    for (unsigned l : lens) ++count[l];
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (unsigned bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lens.size(), 0);
    for (size_t i = 0; i < lens.size(); ++i)
        if (lens[i] != 0) codes[i] = next[lens[i]]++;
    return codes;
}

inline void blockHeader(BitWriter& w, bool last, unsigned type) {
    w.bits(last ? 1 : 0, 1);
    w.bits(type, 2);
}

// Fixed-code symbols.
inline void fixedLiteral(BitWriter& w, unsigned sym) {
    if (sym < 144) w.code(0x30 + sym, 8);
    else if (sym < 256) w.code(0x190 + sym - 144, 9);
    else if (sym < 280) w.code(sym - 256, 7);
    else w.code(0xC0 + sym - 280, 8);
}
inline void fixedEnd(BitWriter& w) { fixedLiteral(w, 256); }
inline void fixedDistanceCode(BitWriter& w, unsigned code) { w.code(code, 5); }

// Length 3..258 as its code (fixed) and extra bits.
inline void fixedLength(BitWriter& w, unsigned len) {
    static const unsigned base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const unsigned extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    unsigned c = 28;
    while (base[c] > len) --c;
    fixedLiteral(w, 257 + c);
    w.bits(len - base[c], extra[c]);
}

// Distance 1..32768 as its code (fixed) and extra bits.
inline void fixedDistance(BitWriter& w, unsigned dist) {
    static const unsigned base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const unsigned extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    unsigned c = 29;
    while (base[c] > dist) --c;
    fixedDistanceCode(w, c);
    w.bits(dist - base[c], extra[c]);
}

inline void storedBlock(BitWriter& w, bool last, const Bytes& data) {
    blockHeader(w, last, 0);
    w.alignToByte();
    const unsigned len = static_cast<unsigned>(data.size());
    w.bits(len, 16);
    w.bits(~len & 0xFFFF, 16);
    for (unsigned char b : data) w.byte(b);
}

// A dynamic block header: literal/length and distance code lengths, sent with a
// code-length code that gives the symbols 0..15 four bits each.
inline void dynamicHeader(BitWriter& w, bool last, const std::vector<unsigned>& litLens,
                          const std::vector<unsigned>& distLens) {
    blockHeader(w, last, 2);
    w.bits(static_cast<uint32_t>(litLens.size() - 257), 5);
    w.bits(static_cast<uint32_t>(distLens.size() - 1), 5);
    w.bits(19 - 4, 4);
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (unsigned sym : order) w.bits(sym < 16 ? 4 : 0, 3);
    // With 16 symbols of 4 bits, symbol s has the canonical code s.
    for (unsigned l : litLens) w.code(l, 4);
    for (unsigned l : distLens) w.code(l, 4);
}

}  // namespace handmade

#endif
