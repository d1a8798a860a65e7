#ifndef DEMO_HOSTILITY_H
#define DEMO_HOSTILITY_H

// What a hostile student makes of its texts: reversing and invisible characters and
// control characters around and inside each one, for tests that the console shows them as
// text and never lets them reorder or hide what is around them.

#include <cstddef>
#include <string>

#include "demo/roster.h"

namespace demo {

// `plain` after U+202E (right-to-left override), U+200B, U+2066 to U+2069, U+200E, U+200F,
// control characters and a byte that is no character in any code page (0xFF), all cut to
// `most` bytes; in a field too short for them, U+202E, plain, U+200B, an escape and the
// 0xFF. In UTF-8: a console that reads the text as CP936 fails on the 0xFF and takes the
// bytes as they came, so the characters reach it whatever field carries them.
std::string HostileText(const std::string& plain, size_t most = 4096);

// The pupil with each of its names so made, each within what its field on the wire holds.
Pupil HostilePupil(const Pupil& pupil);

}  // namespace demo

#endif  // DEMO_HOSTILITY_H
