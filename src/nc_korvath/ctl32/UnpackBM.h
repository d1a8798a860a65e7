#ifndef NC_KORVATH_CTL32_UNPACKBM_H
#define NC_KORVATH_CTL32_UNPACKBM_H

#include <cstddef>
#include <cstdint>

// Expands the run-length code of a packed bitmap.
//
// A leading 0x80 is followed by the unit size N; otherwise N is 1 and the codes start at
// the first byte. Code 0 ends the run; 1..0x7F copies that many literal bytes; 0x80 skips
// one unit; 0x81..0xFF writes one unit (c - 0x80) times.
//
// Never reads more than srcLen bytes nor writes more than dstLen: a code whose data runs
// past the source ends the run there, and output past dstLen is cut off. Returns the
// number of bytes written.
int UnpackBM(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen);

#endif  // NC_KORVATH_CTL32_UNPACKBM_H
