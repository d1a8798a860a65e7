#ifndef TESTS_SUPPORT_BITMAP_PACKER_H
#define TESTS_SUPPORT_BITMAP_PACKER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

// A packer written from the code's description, for round trips: runs of one repeated
// unit become repeat codes, everything else literals of at most 127 bytes.
inline std::vector<uint8_t> packBitmap(const std::vector<uint8_t>& raw, unsigned unit) {
  std::vector<uint8_t> out;
  if (unit != 1) {
    out.push_back(0x80);
    out.push_back(static_cast<uint8_t>(unit));
  }
  size_t i = 0;
  std::vector<uint8_t> literals;
  auto flush = [&]() {
    for (size_t at = 0; at < literals.size(); at += 127) {
      size_t n = std::min<size_t>(127, literals.size() - at);
      out.push_back(static_cast<uint8_t>(n));
      out.insert(out.end(), literals.begin() + at, literals.begin() + at + n);
    }
    literals.clear();
  };
  while (i < raw.size()) {
    size_t repeats = 0;
    if (i + unit <= raw.size()) {
      repeats = 1;
      while (repeats < 127 && i + (repeats + 1) * unit <= raw.size() &&
             std::equal(raw.begin() + i, raw.begin() + i + unit, raw.begin() + i + repeats * unit))
        ++repeats;
    }
    if (repeats >= 2) {
      flush();
      out.push_back(static_cast<uint8_t>(0x80 + repeats));
      out.insert(out.end(), raw.begin() + i, raw.begin() + i + unit);
      i += repeats * unit;
    } else {
      literals.push_back(raw[i++]);
    }
  }
  flush();
  out.push_back(0x00);
  return out;
}

}  // namespace support

#endif  // TESTS_SUPPORT_BITMAP_PACKER_H
