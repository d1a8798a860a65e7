#ifndef DEMO_RUN_LENGTH_H
#define DEMO_RUN_LENGTH_H

// The run-length code in which a student packs its thumbnails' bitmaps.

#include <cstdint>
#include <vector>

#include "demo/wire.h"

namespace demo {

// Packs 16-bit units (each written little-endian) with a unit size of 2: the bytes 0x80 2,
// then codes: 0x80 + n followed by one unit written n times (2 to 127), or a count of
// literal bytes (an even number up to 126) followed by them; a 0 ends the code.
Bytes PackUnits16(const std::vector<uint16_t>& units);

}  // namespace demo

#endif  // DEMO_RUN_LENGTH_H
