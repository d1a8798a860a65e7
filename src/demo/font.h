#ifndef DEMO_FONT_H
#define DEMO_FONT_H

// A small bitmap font of the printable ASCII characters, 5 columns by 7 rows each, for
// the students' pictures.

#include <cstdint>

namespace demo {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// The five columns of a character, bit 0 the top row; '?' for a character outside the
// font (a control character, or a byte of a non-ASCII character).
const uint8_t* Glyph(char c);

}  // namespace demo

#endif  // DEMO_FONT_H
