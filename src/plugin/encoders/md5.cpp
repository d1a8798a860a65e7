/*
 * Hashes bytes to a 16-byte MD5 digest. A context is initialised first, then MD5_Update may be
 * called repeatedly: it runs _MD5_transform on every full 64-byte block and keeps the remainder in
 * the context's buffer. MD5_Final feeds padding and the message length through the same update
 * path, then writes out the state. How full the buffer is isn't stored; update and final both
 * derive it from the bit count, so count and buffer must change together.
 */
#include "plugin/encoders/md5.h"

#include <cstdlib>
#include <cstring>

namespace {

// Zeroing that the optimiser may not drop for a block about to be released.
void wipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

// n must stay within 1 to 31, since a shift by 32 is undefined; kShift holds 4 to 23.
inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Selects bit by bit: y where x is 1, z where x is 0. G does the same with z as the selector.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Shift amounts of each round and the sine-derived constants T[i] = floor(2^32 * |sin(i + 1)|).
const unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

}  // namespace

// len counts bytes and must be a multiple of 4. Low byte first on every host: 0x67452301 becomes
// 01 23 45 67.
void _MD5_encode(unsigned char* output, const uint32_t* input, uint32_t len) {
    for (uint32_t i = 0, j = 0; j < len; ++i, j += 4) {
        output[j] = static_cast<unsigned char>(input[i]);
        output[j + 1] = static_cast<unsigned char>(input[i] >> 8);
        output[j + 2] = static_cast<unsigned char>(input[i] >> 16);
        output[j + 3] = static_cast<unsigned char>(input[i] >> 24);
    }
}

void _MD5_decode(uint32_t* output, const unsigned char* input, uint32_t len) {
    for (uint32_t i = 0, j = 0; j < len; ++i, j += 4) {
        // Widening before the shift matters: a byte of 0x80 or more shifted by 24 would overflow a
        // signed int.
        output[i] = static_cast<uint32_t>(input[j]) | static_cast<uint32_t>(input[j + 1]) << 8 |
                    static_cast<uint32_t>(input[j + 2]) << 16 | static_cast<uint32_t>(input[j + 3]) << 24;
    }
}

void _MD5_transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t x[16];
    _MD5_decode(x, block, 64);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned round = i / 16;
        uint32_t f;
        unsigned k;
        // k picks the message word; each round visits all 16 in its own order. For i = 17, (5 * 17
        // + 1) & 15 = 6.
        switch (round) {
            case 0: f = F(b, c, d); k = i; break;
            case 1: f = G(b, c, d); k = (5 * i + 1) & 15; break;
            case 2: f = H(b, c, d); k = (3 * i + 5) & 15; break;
            default: f = I(b, c, d); k = (7 * i) & 15; break;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        // b and a still hold their old values here; a is replaced only afterwards, from the saved
        // d.
        b = b + rotl(a + f + x[k] + kT[i], kShift[round][i & 3]);
        a = t;
    }
    // Adding to the incoming state, not replacing it, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    wipe(x, sizeof x);
}

void MD5_Initialize(MD5CTX* ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void MD5_Reset(MD5CTX* ctx) { MD5_Initialize(ctx); }

MD5CTX* MD5_Create() {
    MD5CTX* ctx = static_cast<MD5CTX*>(std::malloc(sizeof(MD5CTX)));
    if (ctx != nullptr) MD5_Initialize(ctx);
    return ctx;
}

void MD5_Update(MD5CTX* ctx, const void* pData, uint32_t lNumOfBytes) {
    if (lNumOfBytes == 0) return;
    const unsigned char* input = static_cast<const unsigned char*>(pData);
    // Bytes already buffered: the bit count over 8, modulo 64. The low word alone suffices.
    uint32_t index = (ctx->count[0] >> 3) & 0x3F;
    // Bit count as a 64-bit number in two words.
    const uint32_t bitsLow = lNumOfBytes << 3;
    ctx->count[0] += bitsLow;
    // A sum smaller than its addend has wrapped, so carry. The next line adds the three bits lost
    // by the shift: 0x20000000 bytes add 0 to the low word and 1 to the high.
    if (ctx->count[0] < bitsLow) ++ctx->count[1];
    ctx->count[1] += lNumOfBytes >> 29;

    const uint32_t partLen = 64 - index;
    uint32_t i = 0;
    // With index 60 and 100 bytes, 4 complete the buffered block, 64 are hashed straight from
    // input and the last 32 are buffered.
    if (lNumOfBytes >= partLen) {
        std::memcpy(&ctx->buffer[index], input, partLen);
        _MD5_transform(ctx->state, ctx->buffer);
        for (i = partLen; lNumOfBytes - i >= 64; i += 64) _MD5_transform(ctx->state, &input[i]);
        index = 0;
    }
    std::memcpy(&ctx->buffer[index], &input[i], lNumOfBytes - i);
}

void MD5_Final(unsigned char* digest, MD5CTX* ctx) {
    static const unsigned char kPadding[64] = {0x80};
    unsigned char bits[8];
    // The length must be saved before padding, because MD5_Update counts the padding too.
    _MD5_encode(bits, ctx->count, 8);
    const uint32_t index = (ctx->count[0] >> 3) & 0x3F;
    // Pads to 56 modulo 64, always by at least one byte: index 55 gives 1, index 56 gives 64.
    const uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    MD5_Update(ctx, kPadding, padLen);
    // These 8 bytes fill the block exactly, so the last transform has run before the state is
    // read.
    MD5_Update(ctx, bits, 8);
    _MD5_encode(digest, ctx->state, 16);
    wipe(ctx, sizeof *ctx);
}

void MD5_Destroy(MD5CTX* ctx) {
    if (ctx == nullptr) return;
    wipe(ctx, sizeof *ctx);
    std::free(ctx);
}
