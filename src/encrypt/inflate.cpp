#include "encrypt/inflate.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "encrypt/huft.h"

namespace {

const unsigned WSIZE = 16384;  // history kept between calls
const unsigned WMASK = WSIZE - 1;

// Output is decoded straight into the caller's buffer. The history of earlier
// calls is a ring of WSIZE bytes, read by the matches that reach back before
// this call's output and brought up to date when the call ends.
const unsigned kMaxMatch = 258;
const unsigned kSlack = 16;  // how far the fast copies may run past their match
const unsigned kFastRoom = 2 + kMaxMatch + kSlack;  // output room one turn of the fast loop needs

// Lengths of the literal/length codes 257..287 and their extra bits; 286 and 287 are invalid.
const uint16_t cplens[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                             35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint8_t cplext[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                            3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, kHuftInvalid, kHuftInvalid};
// Distances of the distance codes 0..29 and their extra bits.
const uint16_t cpdist[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                             193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t cpdext[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code-length code's lengths are sent.
const uint8_t border[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
const uint16_t mask_bits[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000f, 0x001f, 0x003f, 0x007f, 0x00ff,
                                0x01ff, 0x03ff, 0x07ff, 0x0fff, 0x1fff, 0x3fff, 0x7fff, 0xffff};

const int lbits = 9;  // first lookup width of a dynamic block's literal/length table
const int dbits = 8;  // ... and of its distance table (6 when that does not fit)
const int kFixedLBits = 7;
const int kFixedDBits = 5;
const int kCodeLengthBits = 7;
const unsigned kMaxLitCodes = 286;
const unsigned kMaxDistCodes = 30;

// What a context needs only once it expands something: allocated on first use.
struct Buffers {
    unsigned char ring[WSIZE];  // the history; ring[(at - d) & WMASK] is the byte d back
    // The decoding tables, built in place for each block that needs them.
    huft fixed_l[kHuftLitLenEntries];
    huft fixed_d[kHuftDistEntries];
    huft dyn_l[kHuftLitLenEntries];
    huft dyn_d[kHuftDistEntries];
    huft lengths[1u << kCodeLengthBits];
};

struct IDATA {
    Buffers* buf;         // null until the first call
    unsigned at;          // where the ring's next byte goes; the bytes before it are the newest
    uint64_t bb;          // bit buffer, least significant bit first
    unsigned bk;          // valid bits in bb
    const unsigned char* inptr;
    const unsigned char* inend;
    int built_static;     // fixed_l and fixed_d hold the fixed-code tables
    int bl;               // their lookup widths
    int bd;
    unsigned char* outStart;  // the caller's output
    unsigned char* out;       // the next byte of it
    unsigned char* outEnd;    // the end of the room given
    unsigned padded;      // zero bytes supplied past the end of the input
};

inline uint64_t load64le(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Tops the bit buffer up to more than 56 bits near the end of the input. Past
// the end it supplies zero bytes, which may only fill the lookahead of the last
// code: once one of them has been used, the stream is truncated and this fails.
__attribute__((noinline)) bool refillTail(uint64_t& b, unsigned& k, const unsigned char*& in,
                                          const unsigned char* end, unsigned& padded) {
    while (k <= 56) {
        if (in < end) {
            b |= static_cast<uint64_t>(*in++) << k;
        } else {
            if (padded * 8 > k) return false;
            ++padded;
        }
        k += 8;
    }
    return true;
}

// Tops the bit buffer up to at least 56 bits: enough for a whole length and
// distance pair (at most 48 bits) without another refill.
inline bool refill(uint64_t& b, unsigned& k, const unsigned char*& in, const unsigned char* end, unsigned& padded) {
    if (end - in >= 8) {
        // Whole bytes are taken; bits above k repeat part of *in and are
        // or-ed again with the same values on the next refill.
        b |= load64le(in) << k;
        in += (63 - k) >> 3;
        k |= 56;
        return true;
    }
    return refillTail(b, k, in, end, padded);
}

inline bool needBits(IDATA* s, unsigned n) {
    if (s->bk >= n) return true;
    return refill(s->bb, s->bk, s->inptr, s->inend, s->padded) && s->bk >= n;
}

inline unsigned takeBits(IDATA* s, unsigned n) {
    const unsigned v = static_cast<unsigned>(s->bb) & mask_bits[n];
    s->bb >>= n;
    s->bk -= n;
    return v;
}

// True once a padding bit past the end of the input has been decoded.
inline bool usedPadding(const IDATA* s) { return s->padded * 8 > s->bk; }

// Follows the table (and its sub-tables, in the same array) for the next code
// and consumes its bits. Null for an invalid code.
__attribute__((always_inline)) inline const huft* decodeSymbol(const huft* table, unsigned mask, uint64_t& b,
                                                               unsigned& k) {
    const huft* t = table + (static_cast<unsigned>(b) & mask);
    unsigned e = t->e;
    while (e > kHuftLiteral) {
        if (e == kHuftInvalid) return nullptr;
        b >>= t->b;
        k -= t->b;
        t = table + t->n + (static_cast<unsigned>(b) & mask_bits[e - kHuftLiteral]);
        e = t->e;
    }
    b >>= t->b;
    k -= t->b;
    return t;
}

// Copies n bytes that lie back bytes before this call's output (in the
// ring, 1 <= back <= WSIZE, n <= back) to dst.
inline void copyFromRing(const IDATA* s, unsigned char* dst, unsigned back, unsigned n) {
    const unsigned from = (s->at - back) & WMASK;
    const unsigned first = n < WSIZE - from ? n : WSIZE - from;
    std::memcpy(dst, s->buf->ring + from, first);
    std::memcpy(dst + first, s->buf->ring, n - first);
}

// Brings the ring up to date with the output of this call.
void keepHistory(IDATA* s) {
    const size_t produced = static_cast<size_t>(s->out - s->outStart);
    if (produced == 0) return;
    const unsigned n = produced < WSIZE ? static_cast<unsigned>(produced) : WSIZE;
    // The newest n bytes, ending where the ring's position ends up.
    const unsigned char* from = s->out - n;
    const unsigned start = static_cast<unsigned>((s->at + produced - n) & WMASK);
    const unsigned first = n < WSIZE - start ? n : WSIZE - start;
    std::memcpy(s->buf->ring + start, from, first);
    std::memcpy(s->buf->ring, from + first, n - first);
    s->at = static_cast<unsigned>((s->at + produced) & WMASK);
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
const bool kLittleEndian = false;
#else
const bool kLittleEndian = true;
#endif

inline void copy8(unsigned char* dst, const unsigned char* src) { std::memcpy(dst, src, 8); }

// Writes the 8-byte pattern v from dst until end.
inline void fill8(unsigned char* dst, const unsigned char* end, uint64_t v) {
    do {
        std::memcpy(dst, &v, 8);
        dst += 8;
    } while (dst < end);
}

// Writes the n bytes that lie dist bytes back, within this call's output
// (n >= 1). It writes in pieces of 8 bytes and may write up to kSlack
// bytes past the match, where nothing has been written yet.
__attribute__((always_inline)) inline void copyMatch(unsigned char* dst, unsigned dist, unsigned n) {
    const unsigned char* src = dst - dist;
    unsigned char* const end = dst + n;
    if (dist >= 8) {
        do {
            copy8(dst, src);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (dist == 1) {
        fill8(dst, end, 0x0101010101010101ull * *src);
    } else if (kLittleEndian && (dist == 2 || dist == 4)) {
        // Runs of 16- and 32-bit pixels: the unit repeated in one word.
        if (dist == 2) {
            uint16_t unit;
            std::memcpy(&unit, src, 2);
            fill8(dst, end, unit * 0x0001000100010001ull);
        } else {
            uint32_t unit;
            std::memcpy(&unit, src, 4);
            fill8(dst, end, unit * 0x0000000100000001ull);
        }
    } else {
        // A pattern of dist bytes: its first 8 bytes one by one, then 8 at a
        // time from a multiple of dist that lies at least 8 bytes back.
        for (unsigned i = 0; i < 8; ++i) dst[i] = src[i];
        unsigned far = dist;
        while (far < 8) far += dist;
        dst += 8;
        while (dst < end) {
            copy8(dst, dst - far);
            dst += 8;
        }
    }
}

// Writes the match of n bytes dist back exactly, without writing past it:
// first what lies in the ring, then byte by byte from this call's output.
inline void copyExact(IDATA* s, unsigned dist, unsigned n) {
    unsigned char* dst = s->out;
    const size_t produced = static_cast<size_t>(dst - s->outStart);
    if (dist > produced) {
        const unsigned back = dist - static_cast<unsigned>(produced);
        const unsigned fromRing = n < back ? n : back;
        copyFromRing(s, dst, back, fromRing);
        dst += fromRing;
        n -= fromRing;
    }
    for (; n > 0; --n, ++dst) *dst = dst[-static_cast<ptrdiff_t>(dist)];
    s->out = dst;
}

enum Step { kNextSymbol, kEndOfBlock, kBadData };

// One symbol with every check: used near the end of the input (padding) and
// near the end of the output room. Works on the context's fields.
__attribute__((noinline)) Step slowStep(IDATA* s, const huft* tl, const huft* td, unsigned ml, unsigned md) {
    if (!refill(s->bb, s->bk, s->inptr, s->inend, s->padded)) return kBadData;
    const huft* t = decodeSymbol(tl, ml, s->bb, s->bk);
    if (t == nullptr) return kBadData;
    if (t->e == kHuftLiteral) {
        if (s->out == s->outEnd) return kBadData;
        *s->out++ = static_cast<unsigned char>(t->n);
        return kNextSymbol;
    }
    if (t->e == kHuftEndOfBlock) return kEndOfBlock;
    const unsigned n = t->n + takeBits(s, t->e);
    if (td == nullptr) return kBadData;
    t = decodeSymbol(td, md, s->bb, s->bk);
    if (t == nullptr) return kBadData;
    const unsigned dist = t->n + takeBits(s, t->e);
    // Bytes further back than the history holds are gone.
    if (dist > WSIZE || n > static_cast<size_t>(s->outEnd - s->out)) return kBadData;
    copyExact(s, dist, n);
    return kNextSymbol;
}

// The lookup widths are template arguments where they are known (the usual
// dynamic tables), so the masks become constants; 0 means "from bl and bd".
template <int kBl, int kBd>
bool inflate_codes_with(IDATA* s, const huft* tl, const huft* td, int bl, int bd) {
    unsigned char* const outStart = s->outStart;
    unsigned char* const fastEnd =
        s->outEnd - outStart > static_cast<ptrdiff_t>(kFastRoom) ? s->outEnd - kFastRoom : outStart;
    const unsigned char* const end = s->inend;
    const unsigned ml = kBl != 0 ? (1u << kBl) - 1 : mask_bits[bl];
    const unsigned md = kBd != 0 ? (1u << kBd) - 1 : mask_bits[bd];

    for (;;) {
        // Fast loop: the bit buffer in registers, refilled 8 bytes at a time
        // (twice at most per turn, so 16 bytes of input must remain), and room
        // for two literals and a whole match, with its slack, in the output.
        uint64_t b = s->bb;
        unsigned k = s->bk;
        const unsigned char* in = s->inptr;
        unsigned char* out = s->out;
        Step step = kNextSymbol;
        while (end - in >= 16 && out < fastEnd) {
            b |= load64le(in) << k;
            in += (63 - k) >> 3;
            k |= 56;

            const huft* t = decodeSymbol(tl, ml, b, k);
            if (t == nullptr) {
                step = kBadData;
                break;
            }
            if (t->e == kHuftLiteral) {
                // Literals come in runs: a second code (15 bits at most) is
                // still in the buffer.
                *out++ = static_cast<unsigned char>(t->n);
                t = decodeSymbol(tl, ml, b, k);
                if (t == nullptr) {
                    step = kBadData;
                    break;
                }
                if (t->e == kHuftLiteral) {
                    *out++ = static_cast<unsigned char>(t->n);
                    continue;
                }
            }
            unsigned e = t->e;
            if (e == kHuftEndOfBlock) {
                step = kEndOfBlock;
                break;
            }
            const unsigned n = t->n + (static_cast<unsigned>(b) & mask_bits[e]);
            b >>= e;
            k -= e;

            // The distance code and its extra bits take up to 28 bits.
            b |= load64le(in) << k;
            in += (63 - k) >> 3;
            k |= 56;
            if (td == nullptr || (t = decodeSymbol(td, md, b, k)) == nullptr) {
                step = kBadData;
                break;
            }
            e = t->e;
            const unsigned dist = t->n + (static_cast<unsigned>(b) & mask_bits[e]);
            b >>= e;
            k -= e;
            if (dist > WSIZE) {
                step = kBadData;
                break;
            }
            if (dist > static_cast<size_t>(out - outStart)) {
                // It starts in the history of earlier calls.
                const unsigned back = dist - static_cast<unsigned>(out - outStart);
                if (n <= back) {
                    copyFromRing(s, out, back, n);
                } else {
                    copyFromRing(s, out, back, back);
                    copyMatch(out + back, dist, n - back);
                }
            } else {
                copyMatch(out, dist, n);
            }
            out += n;
        }
        s->bb = b;
        s->bk = k;
        s->inptr = in;
        s->out = out;
        if (step == kNextSymbol) step = slowStep(s, tl, td, ml, md);
        if (step == kEndOfBlock) return true;
        if (step == kBadData) return false;
    }
}

// Decodes the codes of one block up to its end-of-block code. td may be null
// (a block without distance codes): a length code then fails the block.
bool inflate_codes(IDATA* s, const huft* tl, const huft* td, int bl, int bd) {
    if (bl == lbits && bd == dbits) return inflate_codes_with<lbits, dbits>(s, tl, td, bl, bd);
    return inflate_codes_with<0, 0>(s, tl, td, bl, bd);
}

bool inflate_stored(IDATA* s) {
    takeBits(s, s->bk & 7);
    if (!needBits(s, 32)) return false;
    unsigned len = takeBits(s, 16);
    const unsigned nlen = takeBits(s, 16);
    if (len != (~nlen & 0xffff)) return false;
    if (len > static_cast<size_t>(s->outEnd - s->out)) return false;

    // Bytes already in the bit buffer first, then straight from the input.
    for (; len > 0 && s->bk >= 8; --len) *s->out++ = static_cast<unsigned char>(takeBits(s, 8));
    if (len == 0) return true;
    s->bb = 0;  // drop the partial copy of *inptr the refill may have left
    if (s->padded > 0 || static_cast<size_t>(s->inend - s->inptr) < len) return false;
    std::memcpy(s->out, s->inptr, len);
    s->inptr += len;
    s->out += len;
    return true;
}

bool inflate_fixed(IDATA* s) {
    Buffers* b = s->buf;
    if (!s->built_static) {
        unsigned l[288];
        unsigned i = 0;
        for (; i < 144; ++i) l[i] = 8;
        for (; i < 256; ++i) l[i] = 9;
        for (; i < 280; ++i) l[i] = 7;
        for (; i < 288; ++i) l[i] = 8;
        int bl = kFixedLBits;
        if (huft_build(l, 288, 257, cplens, cplext, b->fixed_l, kHuftLitLenEntries, &bl, nullptr) != kHuftOk)
            return false;
        // Thirty 5-bit codes do not fill the code space; codes 30 and 31 stay invalid.
        for (i = 0; i < 30; ++i) l[i] = 5;
        int bd = kFixedDBits;
        const HuftStatus st = huft_build(l, 30, 0, cpdist, cpdext, b->fixed_d, kHuftDistEntries, &bd, nullptr);
        if (st != kHuftOk && st != kHuftIncomplete) return false;
        s->bl = bl;
        s->bd = bd;
        s->built_static = 1;
    }
    return inflate_codes(s, b->fixed_l, b->fixed_d, s->bl, s->bd);
}

// Reads the code lengths of a dynamic block into ll (nl + nd entries).
bool read_lengths(IDATA* s, const huft* tb, int bb, unsigned* ll, unsigned n) {
    unsigned last = 0;  // a repeat before any length repeats 0
    for (unsigned i = 0; i < n;) {
        if (!needBits(s, 14)) return false;
        const huft* t = decodeSymbol(tb, mask_bits[bb], s->bb, s->bk);
        if (t == nullptr) return false;
        const unsigned sym = t->n;
        unsigned repeat;
        unsigned value;
        if (sym < 16) {
            ll[i++] = last = sym;
            continue;
        } else if (sym == 16) {
            repeat = 3 + takeBits(s, 2);
            value = last;
        } else if (sym == 17) {
            repeat = 3 + takeBits(s, 3);
            value = last = 0;
        } else {
            repeat = 11 + takeBits(s, 7);
            value = last = 0;
        }
        if (repeat > n - i) return false;
        while (repeat--) ll[i++] = value;
    }
    return true;
}

bool inflate_dynamic(IDATA* s) {
    Buffers* b = s->buf;
    if (!needBits(s, 14)) return false;
    const unsigned nl = 257 + takeBits(s, 5);
    const unsigned nd = 1 + takeBits(s, 5);
    const unsigned nb = 4 + takeBits(s, 4);
    if (nl > kMaxLitCodes || nd > kMaxDistCodes) return false;

    unsigned ll[kMaxLitCodes + kMaxDistCodes];
    unsigned j = 0;
    for (; j < nb; ++j) {
        if (!needBits(s, 3)) return false;
        ll[border[j]] = takeBits(s, 3);
    }
    for (; j < 19; ++j) ll[border[j]] = 0;

    int bb = kCodeLengthBits;
    if (huft_build(ll, 19, 19, nullptr, nullptr, b->lengths, 1u << kCodeLengthBits, &bb, nullptr) != kHuftOk)
        return false;
    if (!read_lengths(s, b->lengths, bb, ll, nl + nd)) return false;

    int bl = lbits;
    int bd = dbits;
    if (huft_build(ll, nl, 257, cplens, cplext, b->dyn_l, kHuftLitLenEntries, &bl, nullptr) != kHuftOk) return false;
    // A block of literals only may carry no distance code; it is decoded without a distance table.
    HuftStatus st = huft_build(ll + nl, nd, 0, cpdist, cpdext, b->dyn_d, kHuftDistEntries, &bd, nullptr);
    if (st == kHuftNoMemory) {
        bd = kHuftDistBitsThatAlwaysFit;
        st = huft_build(ll + nl, nd, 0, cpdist, cpdext, b->dyn_d, kHuftDistEntries, &bd, nullptr);
    }
    if (st != kHuftOk && st != kHuftEmpty) return false;
    return inflate_codes(s, b->dyn_l, st == kHuftOk ? b->dyn_d : nullptr, bl, bd);
}

bool inflate_block(IDATA* s, bool* last) {
    if (!needBits(s, 3)) return false;
    *last = takeBits(s, 1) != 0;
    bool ok;
    switch (takeBits(s, 2)) {
        case 0: ok = inflate_stored(s); break;
        case 1: ok = inflate_fixed(s); break;
        case 2: ok = inflate_dynamic(s); break;
        default: ok = false; break;
    }
    return ok && !usedPadding(s);
}

}  // namespace

void* exp_init() {
    // The history starts as WSIZE zero bytes (the ring is allocated zero-filled).
    return new (std::nothrow) IDATA();
}

void exp_reset(void* ctx) {
    IDATA* s = static_cast<IDATA*>(ctx);
    if (s == nullptr) return;
    s->at = 0;
}

void* exp_term(void* ctx) {
    IDATA* s = static_cast<IDATA*>(ctx);
    if (s == nullptr) return nullptr;
    delete s->buf;
    delete s;
    return nullptr;
}

uint32_t cp_expand(void* ctx, const unsigned char* in, uint32_t inlen, unsigned char* out, uint32_t outlen) {
    IDATA* s = static_cast<IDATA*>(ctx);
    if (s == nullptr) return 0;
    if (s->buf == nullptr) {
        s->buf = new (std::nothrow) Buffers();
        if (s->buf == nullptr) return 0;
    }
    if (in == nullptr) inlen = 0;
    if (out == nullptr) outlen = 0;
    s->bb = 0;
    s->bk = 0;
    s->inptr = in;
    s->inend = in + inlen;
    s->padded = 0;
    s->outStart = s->out = out;
    s->outEnd = out + outlen;

    bool last = false;
    bool ok = true;
    while (ok && !last) ok = inflate_block(s, &last);
    // What a failed call decoded stays history too, though it is not handed out.
    keepHistory(s);
    return ok ? static_cast<uint32_t>(s->out - s->outStart) : 0;
}
