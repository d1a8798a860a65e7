#ifndef TESTS_NC_KORVATH_PROTOCOL_PLUGIN_WIRE_BYTES_H
#define TESTS_NC_KORVATH_PROTOCOL_PLUGIN_WIRE_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

// Hand-made packets for the reader tests, written field by field from the wire tables
// (little-endian, byte-packed), independently of the codec's own builders.
class Wire {
 public:
  Wire& u8(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Wire& u16(uint32_t v) { return u8(v).u8(v >> 8); }
  Wire& u32(uint32_t v) { return u16(v).u16(v >> 16); }
  Wire& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  // The characters and a NUL.
  Wire& text(const std::string& s) {
    raw(s);
    return u8(0);
  }
  Wire& raw(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Wire& zeros(size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
  Wire& append(const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }

  std::vector<uint8_t> bytes;
};

#endif  // TESTS_NC_KORVATH_PROTOCOL_PLUGIN_WIRE_BYTES_H
