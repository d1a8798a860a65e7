#ifndef PLUGIN_UTF8_H
#define PLUGIN_UTF8_H

#include <cstddef>
#include <string>

// U+FFFD, what stands for bytes that are not UTF-8.
extern const char kUtf8Replacement[4];

// The length of the well-formed UTF-8 character at p (`left` bytes there, at
// least one), or 0 when there is none; then *bad is the length of the maximal
// ill-formed subpart that starts there (a stray byte, a sequence cut short, an
// overlong form, an encoded surrogate, anything above U+10FFFF), which one
// U+FFFD replaces.
size_t Utf8Sequence(const unsigned char* p, size_t left, size_t* bad);

// The text as well-formed UTF-8: each maximal ill-formed subpart becomes one
// U+FFFD; well-formed text comes back unchanged.
std::string WellFormedUtf8(const std::string& text);

#endif  // PLUGIN_UTF8_H
