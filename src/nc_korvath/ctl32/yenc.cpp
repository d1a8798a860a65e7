/*
 * Turns bytes into text free of a few control characters, '.' and bare '=' signs, and back again.
 * Each direction makes a single pass into a malloc block sized beforehand for the longest possible
 * result, which the caller then owns and releases with free().
 */
#include "nc_korvath/ctl32/yenc.h"

#include <climits>
#include <cstdlib>

namespace {

const unsigned char kEscape = '=';
const unsigned char kOffset = 42;
const unsigned char kEscapeOffset = 64;

bool mustEscape(unsigned char e) {
    return e == 0x00 || e == 0x09 || e == 0x0A || e == 0x0D || e == 0x2E || e == kEscape;
}

}  // namespace

int yEncode(const unsigned char* srcbuf, int srclen, unsigned char** encoded) {
    if (encoded == nullptr) return 0;
    *encoded = nullptr;
    // The bound keeps 2 * srclen + 1 within int, so the returned count cannot overflow.
    if (srclen <= 0 || srcbuf == nullptr || srclen > (INT_MAX - 1) / 2) return 0;
    unsigned char* out = static_cast<unsigned char*>(std::malloc(2 * static_cast<size_t>(srclen) + 1));
    if (out == nullptr) return 0;

    unsigned char* p = out;
    for (int i = 0; i < srclen; ++i) {
        // The sum wraps at 256: byte 214 plus 42 gives 0, which must be escaped and goes out as
        // '=' and '@' (0 + 64).
        const unsigned char e = static_cast<unsigned char>(srcbuf[i] + kOffset);
        if (mustEscape(e)) {
            *p++ = kEscape;
            *p++ = static_cast<unsigned char>(e + kEscapeOffset);
        } else {
            *p++ = e;
        }
    }
    *p = '\0';
    *encoded = out;
    return static_cast<int>(p - out);
}

int yDecode(const unsigned char* srcbuf, int srclen, unsigned char** decoded) {
    if (decoded == nullptr) return 0;
    *decoded = nullptr;
    if (srclen < 0) return 0;
    // At least one byte, so that an empty result is still a block to free.
    unsigned char* out = static_cast<unsigned char*>(std::malloc(srclen > 0 ? static_cast<size_t>(srclen) : 1));
    if (out == nullptr) return 0;

    unsigned char* p = out;
    for (int i = 0; srcbuf != nullptr && i < srclen && srcbuf[i] != '\0'; ++i) {
        unsigned char c = srcbuf[i];
        if (c == kEscape) {
            // An escape needs its follower inside the length; a lone one at the end gives nothing.
            if (i + 1 >= srclen || srcbuf[i + 1] == '\0') break;
            // Both subtractions wrap too: '=' '@' gives 64 - 64 = 0, then 0 - 42 = 214, the byte
            // yEncode() started from.
            c = static_cast<unsigned char>(srcbuf[++i] - kEscapeOffset);
        }
        *p++ = static_cast<unsigned char>(c - kOffset);
    }
    *decoded = out;
    return static_cast<int>(p - out);
}
