#include "encrypt/inflate.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "encrypt/huft.h"

namespace {

const unsigned WSIZE = 16384;  // history kept between calls
const unsigned WMASK = WSIZE - 1;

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
const int dbits = 6;  // ... and of its distance table
const int kFixedLBits = 7;
const int kFixedDBits = 5;
const int kCodeLengthBits = 7;
const unsigned kMaxLitCodes = 286;
const unsigned kMaxDistCodes = 30;

struct IDATA {
    unsigned wp;          // next write position in the window
    unsigned prev_flush;  // window position up to which output has been copied out
    uint64_t bb;          // bit buffer, least significant bit first
    unsigned bk;          // valid bits in bb
    unsigned char* slide; // the window, written circularly
    const unsigned char* inptr;
    const unsigned char* inend;
    unsigned hufts;       // table entries built (a statistic)
    int built_static;     // tl and td hold the fixed-code tables
    huft* tl;
    huft* td;
    int bl;
    int bd;
    uint32_t bytes_writ;  // output bytes of the current call
    unsigned char* e_outbuf;
    uint32_t e_outsize;   // room left in the output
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

// Follows the table (and its sub-tables) for the next code and consumes its bits.
// Null for an invalid code.
__attribute__((always_inline)) inline const huft* decodeSymbol(const huft* t, unsigned mask, uint64_t& b, unsigned& k) {
    t += static_cast<unsigned>(b) & mask;
    unsigned e = t->e;
    while (e > kHuftLiteral) {
        if (e == kHuftInvalid) return nullptr;
        b >>= t->b;
        k -= t->b;
        t = t->v.t + (static_cast<unsigned>(b) & mask_bits[e - kHuftLiteral]);
        e = t->e;
    }
    b >>= t->b;
    k -= t->b;
    return t;
}

// Copies window bytes from prev_flush up to end to the caller's output; fails,
// writing nothing, when they do not fit in the room left.
bool flushTo(IDATA* s, unsigned end) {
    const uint32_t n = end - s->prev_flush;
    if (n > s->e_outsize) return false;
    if (n > 0) {
        std::memcpy(s->e_outbuf, s->slide + s->prev_flush, n);
        s->e_outbuf += n;
        s->e_outsize -= n;
        s->bytes_writ += n;
    }
    s->prev_flush = end & WMASK;
    return true;
}

// Wraps the window when the write position has reached its end.
inline bool wrapIfFull(IDATA* s, unsigned& w) {
    if (w != WSIZE) return true;
    const bool ok = flushTo(s, WSIZE);
    w = 0;
    return ok;
}

// Copies n bytes from dist >= 8 bytes back in 8-byte pieces.
__attribute__((always_inline)) inline void copyFar(unsigned char* dst, unsigned n, unsigned dist) {
    const unsigned char* src = dst - dist;
    if (n >= 8) {
        const unsigned char* const last = src + n - 8;
        unsigned char* const lastDst = dst + n - 8;
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (src < last);
        // The last piece may overlap the previous one; its source is final already.
        std::memcpy(lastDst, last, 8);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else {
        while (n--) *dst++ = *src++;
    }
}

// Copies n bytes from dist bytes back, when neither the source nor the
// destination runs past the end of the window. Exact copies: the bytes after
// the match are history that later matches may still need.
__attribute__((always_inline)) inline void copyBehind(unsigned char* dst, unsigned n, unsigned dist) {
    if (dist >= 8) {
        copyFar(dst, n, dist);
    } else if (dist == 1) {
        std::memset(dst, dst[-1], n);
    } else {
        // The copy repeats a pattern of dist bytes: once a few bytes are out,
        // the same bytes lie a multiple of dist (at least 8) back as well.
        unsigned far = dist;
        while (far < 8) far += dist;
        unsigned head = far - dist;
        if (head > n) head = n;
        const unsigned char* src = dst - dist;
        for (unsigned i = 0; i < head; ++i) dst[i] = src[i];
        if (n > head) copyFar(dst + head, n - head, far);
    }
}

// Copies n bytes from a source that lies ahead of the destination (bytes of
// the window's previous lap), reading each byte before it is overwritten.
__attribute__((always_inline)) inline void copyAhead(unsigned char* dst, const unsigned char* src, unsigned n) {
    for (; n >= 8; n -= 8, dst += 8, src += 8) {
        uint64_t v;
        std::memcpy(&v, src, 8);
        std::memcpy(dst, &v, 8);
    }
    while (n--) *dst++ = *src++;
}

// Copies n bytes from dist bytes back to window position w, when the
// destination does not run past the window's end (w + n <= WSIZE).
__attribute__((always_inline)) inline void copyMatch(unsigned char* slide, unsigned w, unsigned n, unsigned dist) {
    if (dist <= w) {
        copyBehind(slide + w, n, dist);
        return;
    }
    // The source starts in the window's previous lap and may run on into its start.
    const unsigned src = w + WSIZE - dist;
    const unsigned first = WSIZE - src;
    if (n <= first) {
        copyAhead(slide + w, slide + src, n);
    } else {
        copyAhead(slide + w, slide + src, first);
        copyBehind(slide + w + first, n - first, dist);
    }
}

// Copies a match that may run past the window's end: up to the end, wrap, the rest.
bool copyWrapping(IDATA* s, unsigned& w, unsigned n, unsigned dist) {
    while (n > 0) {
        const unsigned room = WSIZE - w;
        const unsigned piece = n < room ? n : room;
        copyMatch(s->slide, w, piece, dist);
        w += piece;
        n -= piece;
        if (!wrapIfFull(s, w)) return false;
    }
    return true;
}

enum Step { kNextSymbol, kEndOfBlock, kBadData };

// One symbol with every check: used near the end of the input (padding) and
// near the end of the window (wrap and flush). Works on the context's fields.
__attribute__((noinline)) Step slowStep(IDATA* s, const huft* tl, const huft* td, unsigned ml, unsigned md) {
    if (!refill(s->bb, s->bk, s->inptr, s->inend, s->padded)) return kBadData;
    const huft* t = decodeSymbol(tl, ml, s->bb, s->bk);
    if (t == nullptr) return kBadData;
    if (t->e == kHuftLiteral) {
        s->slide[s->wp++] = static_cast<unsigned char>(t->v.n);
        return wrapIfFull(s, s->wp) ? kNextSymbol : kBadData;
    }
    if (t->e == kHuftEndOfBlock) return kEndOfBlock;
    const unsigned n = t->v.n + takeBits(s, t->e);
    if (td == nullptr) return kBadData;
    t = decodeSymbol(td, md, s->bb, s->bk);
    if (t == nullptr) return kBadData;
    const unsigned dist = t->v.n + takeBits(s, t->e);
    // Bytes further back than the window holds are gone.
    if (dist > WSIZE) return kBadData;
    return copyWrapping(s, s->wp, n, dist) ? kNextSymbol : kBadData;
}

// The lookup widths are template arguments where they are known (the usual
// dynamic tables), so the masks become constants; 0 means "from bl and bd".
template <int kBl, int kBd>
bool inflate_codes_with(IDATA* s, const huft* tl, const huft* td, int bl, int bd) {
    unsigned char* const slide = s->slide;
    const unsigned char* const end = s->inend;
    const unsigned ml = kBl != 0 ? (1u << kBl) - 1 : mask_bits[bl];
    const unsigned md = kBd != 0 ? (1u << kBd) - 1 : mask_bits[bd];

    for (;;) {
        // Fast loop: the bit buffer in registers, refilled 8 bytes at a time
        // (twice at most per turn, so 16 bytes of input must remain), and room
        // for a literal and a whole match before the window's end, so no
        // symbol here needs padding, a wrap or a flush.
        uint64_t b = s->bb;
        unsigned k = s->bk;
        const unsigned char* in = s->inptr;
        unsigned w = s->wp;
        Step step = kNextSymbol;
        while (end - in >= 16 && w <= WSIZE - 259) {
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
                slide[w++] = static_cast<unsigned char>(t->v.n);
                t = decodeSymbol(tl, ml, b, k);
                if (t == nullptr) {
                    step = kBadData;
                    break;
                }
                if (t->e == kHuftLiteral) {
                    slide[w++] = static_cast<unsigned char>(t->v.n);
                    continue;
                }
            }
            unsigned e = t->e;
            if (e == kHuftEndOfBlock) {
                step = kEndOfBlock;
                break;
            }
            const unsigned n = t->v.n + (static_cast<unsigned>(b) & mask_bits[e]);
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
            const unsigned dist = t->v.n + (static_cast<unsigned>(b) & mask_bits[e]);
            b >>= e;
            k -= e;
            if (dist > WSIZE) {
                step = kBadData;
                break;
            }
            copyMatch(slide, w, n, dist);
            w += n;
        }
        s->bb = b;
        s->bk = k;
        s->inptr = in;
        s->wp = w;
        // The last symbols of the fast loop may end exactly at the window's end.
        if (!wrapIfFull(s, s->wp)) return false;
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

inline bool putByte(IDATA* s, unsigned char c) {
    s->slide[s->wp++] = c;
    return wrapIfFull(s, s->wp);
}

bool inflate_stored(IDATA* s) {
    takeBits(s, s->bk & 7);
    if (!needBits(s, 32)) return false;
    unsigned len = takeBits(s, 16);
    const unsigned nlen = takeBits(s, 16);
    if (len != (~nlen & 0xffff)) return false;

    // Bytes already in the bit buffer first, then straight from the input.
    for (; len > 0 && s->bk >= 8; --len)
        if (!putByte(s, static_cast<unsigned char>(takeBits(s, 8)))) return false;
    if (len == 0) return true;
    s->bb = 0;  // drop the partial copy of *inptr the refill may have left
    if (s->padded > 0 || static_cast<size_t>(s->inend - s->inptr) < len) return false;
    while (len > 0) {
        const unsigned room = WSIZE - s->wp;
        const unsigned chunk = len < room ? len : room;
        std::memcpy(s->slide + s->wp, s->inptr, chunk);
        s->inptr += chunk;
        s->wp += chunk;
        len -= chunk;
        if (!wrapIfFull(s, s->wp)) return false;
    }
    return true;
}

bool inflate_fixed(IDATA* s) {
    if (!s->built_static) {
        unsigned l[288];
        unsigned i = 0;
        for (; i < 144; ++i) l[i] = 8;
        for (; i < 256; ++i) l[i] = 9;
        for (; i < 280; ++i) l[i] = 7;
        for (; i < 288; ++i) l[i] = 8;
        huft* tl = nullptr;
        int bl = kFixedLBits;
        if (huft_build(l, 288, 257, cplens, cplext, &tl, &bl, &s->hufts) != kHuftOk) {
            huft_free(tl);
            return false;
        }
        // Thirty 5-bit codes do not fill the code space; codes 30 and 31 stay invalid.
        for (i = 0; i < 30; ++i) l[i] = 5;
        huft* td = nullptr;
        int bd = kFixedDBits;
        const HuftStatus st = huft_build(l, 30, 0, cpdist, cpdext, &td, &bd, &s->hufts);
        if (st != kHuftOk && st != kHuftIncomplete) {
            huft_free(tl);
            huft_free(td);
            return false;
        }
        s->tl = tl;
        s->td = td;
        s->bl = bl;
        s->bd = bd;
        s->built_static = 1;
    }
    return inflate_codes(s, s->tl, s->td, s->bl, s->bd);
}

void freeStatic(IDATA* s) {
    if (!s->built_static) return;
    huft_free(s->tl);
    huft_free(s->td);
    s->tl = s->td = nullptr;
    s->built_static = 0;
}

// Reads the code lengths of a dynamic block into ll (nl + nd entries).
bool read_lengths(IDATA* s, const huft* tb, int bb, unsigned* ll, unsigned n) {
    unsigned last = 0;  // a repeat before any length repeats 0
    for (unsigned i = 0; i < n;) {
        if (!needBits(s, 14)) return false;
        const huft* t = decodeSymbol(tb, mask_bits[bb], s->bb, s->bk);
        if (t == nullptr) return false;
        const unsigned sym = t->v.n;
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
    freeStatic(s);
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

    huft* tb = nullptr;
    int bb = kCodeLengthBits;
    if (huft_build(ll, 19, 19, nullptr, nullptr, &tb, &bb, &s->hufts) != kHuftOk) {
        huft_free(tb);
        return false;
    }
    const bool lengthsOk = read_lengths(s, tb, bb, ll, nl + nd);
    huft_free(tb);
    if (!lengthsOk) return false;

    huft* tl = nullptr;
    huft* td = nullptr;
    int bl = lbits;
    int bd = dbits;
    bool ok = huft_build(ll, nl, 257, cplens, cplext, &tl, &bl, &s->hufts) == kHuftOk;
    if (ok) {
        // A block of literals only may carry no distance code; td stays null then.
        const HuftStatus st = huft_build(ll + nl, nd, 0, cpdist, cpdext, &td, &bd, &s->hufts);
        ok = st == kHuftOk || st == kHuftEmpty;
    }
    if (ok) {
        s->tl = tl;
        s->td = td;
        s->bl = bl;
        s->bd = bd;
        ok = inflate_codes(s, tl, td, bl, bd);
    }
    huft_free(tl);
    huft_free(td);
    s->tl = s->td = nullptr;
    return ok;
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
    IDATA* s = new (std::nothrow) IDATA();
    if (s == nullptr) return nullptr;
    s->slide = new (std::nothrow) unsigned char[WSIZE]();
    if (s->slide == nullptr) {
        delete s;
        return nullptr;
    }
    return s;
}

void exp_reset(void* ctx) {
    IDATA* s = static_cast<IDATA*>(ctx);
    if (s == nullptr) return;
    s->wp = 0;
    s->prev_flush = 0;
}

void* exp_term(void* ctx) {
    IDATA* s = static_cast<IDATA*>(ctx);
    if (s == nullptr) return nullptr;
    freeStatic(s);
    delete[] s->slide;
    delete s;
    return nullptr;
}

uint32_t cp_expand(void* ctx, const unsigned char* in, uint32_t inlen, unsigned char* out, uint32_t outlen) {
    IDATA* s = static_cast<IDATA*>(ctx);
    if (s == nullptr) return 0;
    if (in == nullptr) inlen = 0;
    s->bb = 0;
    s->bk = 0;
    s->inptr = in;
    s->inend = in + inlen;
    s->padded = 0;
    s->bytes_writ = 0;
    s->e_outbuf = out;
    s->e_outsize = out != nullptr ? outlen : 0;

    bool last = false;
    bool ok = true;
    while (ok && !last) ok = inflate_block(s, &last);
    if (ok) ok = flushTo(s, s->wp);
    if (!ok) {
        // What a failed call decoded is not handed out by the next one.
        s->prev_flush = s->wp;
        return 0;
    }
    return s->bytes_writ;
}
