#include "plugin/encoders/base64.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define ENCODERS_BASE64_SSSE3 1
#endif

#include "plugin/encoders/cpu_features.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
const char kPad = '=';

// Position of each alphabet character; everything else, '=' included, is 0.
struct DecodeTable {
    uint8_t value[256];
    DecodeTable() : value() {
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
    }
};

const DecodeTable& decodeTable() {
    static const DecodeTable table;
    return table;
}

// The two characters of every 12-bit value: half of a group of three bytes in one look-up.
struct PairTable {
    char pair[4096][2];
    PairTable() {
        for (int i = 0; i < 4096; ++i) {
            pair[i][0] = kAlphabet[i >> 6];
            pair[i][1] = kAlphabet[i & 0x3F];
        }
    }
};

const PairTable& pairTable() {
    static const PairTable table;
    return table;
}

#ifdef ENCODERS_BASE64_SSSE3
// Twelve bytes into sixteen characters at a time, while sixteen bytes can be read; the
// bytes taken. A picture is tens of kilobytes, a thousand times a second.
__attribute__((target("ssse3"))) int EncodeWide(const unsigned char* in, int length, char* out) {
    // Each 32-bit lane gets the bytes b1 b0 b2 b1 of its group of three.
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    // What each index's range (below) adds to it: 'a'.., '0'.., '+', '/', 'A'...
    const __m128i shifts = _mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
    int i = 0;
    for (; i + 16 <= length; i += 12) {
        const __m128i bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), spread);
        // The four 6-bit indices of each lane, each in a byte of its own.
        const __m128i high = _mm_mulhi_epu16(_mm_and_si128(bytes, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        const __m128i low = _mm_mullo_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        const __m128i indices = _mm_or_si128(high, low);
        // 0..25 -> 13, 26..51 -> 0, 52..61 -> 1..10, 62 -> 11, 63 -> 12: the range's shift.
        __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
        range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), indices), _mm_set1_epi8(13)));
        const __m128i text = _mm_add_epi8(indices, _mm_shuffle_epi8(shifts, range));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i / 3 * 4), text);
    }
    return i;
}
#endif

}  // namespace

int Base64EncodedSize(int cbPlain) {
    if (cbPlain < 0) return 0;
    const int64_t size = (static_cast<int64_t>(cbPlain) + 2) / 3 * 4 + 1;
    return size > INT_MAX ? 0 : static_cast<int>(size);
}

char* Base64Encode(const unsigned char* pbPlain, int cbPlain, char* pszOut, int cchOut) {
    const int size = Base64EncodedSize(cbPlain);
    if (size == 0 || (cbPlain > 0 && pbPlain == nullptr)) return nullptr;
    char* out = pszOut;
    if (out == nullptr) {
        out = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
        if (out == nullptr) return nullptr;
    } else if (cchOut < size) {
        return nullptr;
    }

    char* p = out;
    int i = 0;
#ifdef ENCODERS_BASE64_SSSE3
    if (HasSsse3()) {
        i = EncodeWide(pbPlain, cbPlain, out);
        p += i / 3 * 4;
    }
#endif
    const PairTable& pairs = pairTable();
    for (; i + 3 <= cbPlain; i += 3) {
        const uint32_t v = static_cast<uint32_t>(pbPlain[i]) << 16 | static_cast<uint32_t>(pbPlain[i + 1]) << 8 |
                           pbPlain[i + 2];
        std::memcpy(p, pairs.pair[v >> 12], 2);
        std::memcpy(p + 2, pairs.pair[v & 0xFFF], 2);
        p += 4;
    }
    const int rest = cbPlain - i;
    if (rest > 0) {
        uint32_t v = static_cast<uint32_t>(pbPlain[i]) << 16;
        if (rest == 2) v |= static_cast<uint32_t>(pbPlain[i + 1]) << 8;
        *p++ = kAlphabet[v >> 18];
        *p++ = kAlphabet[(v >> 12) & 0x3F];
        *p++ = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : kPad;
        *p++ = kPad;
    }
    *p = '\0';
    return out;
}

char* Base64Encode(const char* pszPlain, int cchPlain, char* pszOut, int cchOut) {
    if (cchPlain < 0) {
        if (pszPlain == nullptr) return nullptr;
        const size_t len = std::strlen(pszPlain);
        if (len > static_cast<size_t>(INT_MAX)) return nullptr;
        cchPlain = static_cast<int>(len);
    }
    return Base64Encode(reinterpret_cast<const unsigned char*>(pszPlain), cchPlain, pszOut, cchOut);
}

unsigned char* Base64Decode(const char* pszIn, int* pcbOut, int cchIn) {
    if (pcbOut != nullptr) *pcbOut = 0;
    size_t n = 0;
    if (cchIn == -1) {
        if (pszIn == nullptr) return nullptr;
        n = std::strlen(pszIn);
    } else if (cchIn >= 0) {
        n = static_cast<size_t>(cchIn);
        if (n > 0 && pszIn == nullptr) return nullptr;
    } else {
        return nullptr;
    }
    // The byte count must fit in an int.
    if (n / 4 > static_cast<size_t>(INT_MAX / 3)) return nullptr;

    unsigned char* out = static_cast<unsigned char*>(std::malloc(n / 4 * 3 + 4));
    if (out == nullptr) return nullptr;

    size_t pad = 0;
    if (n > 1 && pszIn[n - 1] == kPad) pad = pszIn[n - 2] == kPad ? 2 : 1;

    const uint8_t* t = decodeTable().value;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(pszIn);
    size_t groups = 0;
    unsigned char* p = out;
    for (size_t i = 0; i + 4 <= n; i += 4) {
        const uint32_t v = static_cast<uint32_t>(t[in[i]]) << 18 | static_cast<uint32_t>(t[in[i + 1]]) << 12 |
                           static_cast<uint32_t>(t[in[i + 2]]) << 6 | t[in[i + 3]];
        *p++ = static_cast<unsigned char>(v >> 16);
        *p++ = static_cast<unsigned char>(v >> 8);
        *p++ = static_cast<unsigned char>(v);
        ++groups;
        if (in[i + 2] == kPad) { pad = 2; break; }
        if (in[i + 3] == kPad) { pad = 1; break; }
    }
    // Padding with no complete group in front of it gives nothing rather than a negative count.
    const size_t bytes = groups * 3;
    const size_t count = bytes > pad ? bytes - pad : 0;
    if (pcbOut != nullptr) *pcbOut = static_cast<int>(count);
    return out;
}

void Base64Free(const void* p) {
    std::free(const_cast<void*>(p));
}
