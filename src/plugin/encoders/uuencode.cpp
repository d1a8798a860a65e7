/*
 * Converts between bytes and a base64 text that uses ( and ) as its last two digits. Both
 * directions work in groups of 3 bytes and 4 characters, and each returns a malloc block.
 */
#include "plugin/encoders/uuencode.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789()";

// The inverse of kAlphabet; the two must change together.
int charValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '(') return 62;
    if (c == ')') return 63;
    return -1;
}

}  // namespace

char* Encode64(const unsigned char* b, int datalen) {
    if (datalen < 0 || b == nullptr) datalen = 0;
    // Keeps the text's length and the loop index within an int.
    if (datalen > (INT_MAX - 3) / 4 * 3) return nullptr;
    // Rounds up to whole groups: 16 bytes need 6 groups, 24 characters plus the NUL.
    const size_t size = (static_cast<size_t>(datalen) + 2) / 3 * 4 + 1;
    char* out = static_cast<char*>(std::malloc(size));
    if (out == nullptr) return nullptr;

    char* p = out;
    for (int i = 0; i < datalen; i += 3) {
        const uint32_t b0 = b[i];
        // The tail is filled with zeros and not marked: the single byte FF becomes ")wAA", which
        // decodes to FF 00 00. A reader needs the true length from elsewhere.
        const uint32_t b1 = i + 1 < datalen ? b[i + 1] : 0;
        const uint32_t b2 = i + 2 < datalen ? b[i + 2] : 0;
        *p++ = kAlphabet[b0 >> 2];
        *p++ = kAlphabet[(b0 & 3) << 4 | b1 >> 4];
        *p++ = kAlphabet[(b1 & 0x0F) << 2 | b2 >> 6];
        *p++ = kAlphabet[b2 & 0x3F];
    }
    *p = '\0';
    return out;
}

unsigned char* Decode64(const char* s, int* datalen) {
    if (datalen != nullptr) *datalen = 0;
    if (s == nullptr) return nullptr;
    const size_t n = std::strlen(s);
    if (n / 4 > static_cast<size_t>(INT_MAX / 3)) return nullptr;
    // At least one byte, so that an empty result is still a block to free.
    unsigned char* out = static_cast<unsigned char*>(std::malloc(n * 3 / 4 + 1));
    if (out == nullptr) return nullptr;

    const unsigned char* in = reinterpret_cast<const unsigned char*>(s);
    unsigned char* p = out;
    for (size_t i = 0; i < n; i += 4) {
        int x[4];
        int valid = 0;
        while (valid < 4 && i + valid < n && (x[valid] = charValue(in[i + valid])) >= 0) ++valid;
        // A short last group gives one byte for 2 characters and two for 3; a lone character holds
        // too few bits and gives none.
        if (valid >= 2) *p++ = static_cast<unsigned char>(x[0] << 2 | x[1] >> 4);
        if (valid >= 3) *p++ = static_cast<unsigned char>((x[1] & 0x0F) << 4 | x[2] >> 2);
        if (valid == 4) *p++ = static_cast<unsigned char>((x[2] & 3) << 6 | x[3]);
        // A short group means the end or a foreign character, so nothing after it is read.
        if (valid < 4) break;
    }
    if (datalen != nullptr) *datalen = static_cast<int>(p - out);
    return out;
}
