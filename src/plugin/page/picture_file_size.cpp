#include "plugin/page/picture_file_size.h"

#include <algorithm>
#include <cstring>

namespace {

// The file's bytes; every read says first whether its bytes are there.
class Bytes {
 public:
  Bytes(const unsigned char* data, size_t length) : data_(data), length_(data ? length : 0) {}

  bool has(size_t at, size_t n) const { return at <= length_ && n <= length_ - at; }
  bool is(size_t at, const char* text) const {
    const size_t n = std::strlen(text);
    return has(at, n) && std::memcmp(data_ + at, text, n) == 0;
  }
  uint32_t u8(size_t at) const { return data_[at]; }
  uint32_t le16(size_t at) const { return u8(at) | u8(at + 1) << 8; }
  uint32_t le24(size_t at) const { return le16(at) | u8(at + 2) << 16; }
  uint32_t le32(size_t at) const { return le16(at) | le16(at + 2) << 16; }
  uint32_t be16(size_t at) const { return u8(at) << 8 | u8(at + 1); }
  uint32_t be32(size_t at) const { return be16(at) << 16 | be16(at + 2); }

 private:
  const unsigned char* data_;
  size_t length_;
};

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The signature, then IHDR as the first chunk: its length (13), its name, width and height
// (big-endian, at most 2^31 - 1) and the five bytes after them.
bool ReadPng(const Bytes& file, Size* size) {
  static const char kSignature[] = "\x89PNG\r\n\x1A\n";
  if (!file.is(0, kSignature) || !file.has(0, 33)) return false;
  if (file.be32(8) != 13 || !file.is(12, "IHDR")) return false;
  size->width = file.be32(16);
  size->height = file.be32(20);
  return size->width <= 0x7FFFFFFFu && size->height <= 0x7FFFFFFFu;
}

// The start-of-frame markers, which carry the picture's size: C0 to CF but for C4 (Huffman
// tables), C8 (reserved) and CC (arithmetic coding conditions).
bool IsStartOfFrame(uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Segments from the start of image on, each skipped by its length, up to the first start of
// frame: precision, then height and width (big-endian). A scan, the end of the image, a byte
// that is no marker or a length that leaves the file before one comes: unreadable.
bool ReadJpeg(const Bytes& file, Size* size) {
  if (!file.has(0, 2) || file.u8(0) != 0xFF || file.u8(1) != 0xD8) return false;
  size_t at = 2;
  for (;;) {
    if (!file.has(at, 1) || file.u8(at) != 0xFF) return false;
    while (file.has(at, 1) && file.u8(at) == 0xFF) ++at;  // fill bytes
    if (!file.has(at, 1)) return false;
    const uint32_t marker = file.u8(at++);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length of their own
    if (marker == 0x00 || marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return false;
    if (!file.has(at, 2)) return false;
    const size_t length = file.be16(at);
    if (length < 2 || !file.has(at, length)) return false;
    if (IsStartOfFrame(marker)) {
      if (length < 8) return false;
      size->height = file.be16(at + 3);
      size->width = file.be16(at + 5);
      return true;
    }
    at += length;
  }
}

// The logical screen, then blocks up to the first image descriptor: a browser makes room for
// the screen, widened to the first image when that reaches beyond it.
bool ReadGif(const Bytes& file, Size* size) {
  if ((!file.is(0, "GIF87a") && !file.is(0, "GIF89a")) || !file.has(0, 13)) return false;
  uint32_t width = file.le16(6), height = file.le16(8);
  const uint32_t flags = file.u8(10);
  size_t at = 13;
  if (flags & 0x80) at += size_t{3} << ((flags & 7) + 1);  // the global colour table
  for (;;) {
    if (!file.has(at, 1)) return false;
    const uint32_t block = file.u8(at);
    if (block == 0x2C) {
      if (!file.has(at, 10)) return false;
      width = std::max(width, file.le16(at + 1) + file.le16(at + 5));
      height = std::max(height, file.le16(at + 3) + file.le16(at + 7));
      size->width = width;
      size->height = height;
      return true;
    }
    if (block != 0x21) return false;  // the trailer before any image, or no block at all
    at += 2;  // the introducer and the label, then sub-blocks up to an empty one
    for (;;) {
      if (!file.has(at, 1)) return false;
      const size_t n = file.u8(at);
      at += 1 + n;
      if (n == 0) break;
    }
  }
}

// The file header (14 bytes), then the size of the bitmap header: 12 for the oldest, with
// 16-bit sizes; at least 16 for the others, with signed 32-bit sizes (a negative height is a
// picture stored top down).
bool ReadBmp(const Bytes& file, Size* size) {
  if (!file.is(0, "BM") || !file.has(0, 18)) return false;
  const uint32_t header = file.le32(14);
  if (header == 12) {
    if (!file.has(0, 22)) return false;
    size->width = file.le16(18);
    size->height = file.le16(20);
    return true;
  }
  if (header < 16 || !file.has(0, 26)) return false;
  const uint32_t width = file.le32(18), height = file.le32(22);
  if (width > 0x7FFFFFFFu || height == 0x80000000u) return false;  // negative width, or no absolute value
  size->width = width;
  size->height = height > 0x7FFFFFFFu ? 0u - height : height;
  return true;
}

// RIFF, WEBP, then the first chunk: lossy (VP8: a key frame's start code, then 14-bit width
// and height), lossless (VP8L: its signature byte, then width - 1 and height - 1 in 14 bits
// each and a version of 0) or extended (VP8X: the canvas's width - 1 and height - 1 in 24
// bits each). The chunk must be long enough for what is read of it.
bool ReadWebp(const Bytes& file, Size* size) {
  if (!file.is(0, "RIFF") || !file.is(8, "WEBP") || !file.has(0, 20)) return false;
  const uint32_t chunk = file.le32(16);
  if (file.is(12, "VP8 ")) {
    if (chunk < 10 || !file.has(20, 10)) return false;
    const bool keyFrame = (file.u8(20) & 1) == 0;
    if (!keyFrame || file.u8(23) != 0x9D || file.u8(24) != 0x01 || file.u8(25) != 0x2A) return false;
    size->width = file.le16(26) & 0x3FFF;
    size->height = file.le16(28) & 0x3FFF;
    return true;
  }
  if (file.is(12, "VP8L")) {
    if (chunk < 5 || !file.has(20, 5) || file.u8(20) != 0x2F) return false;
    const uint32_t bits = file.le32(21);
    if (bits >> 29 != 0) return false;
    size->width = (bits & 0x3FFF) + 1;
    size->height = ((bits >> 14) & 0x3FFF) + 1;
    return true;
  }
  if (file.is(12, "VP8X")) {
    if (chunk < 10 || !file.has(20, 10)) return false;
    size->width = file.le24(24) + 1;
    size->height = file.le24(27) + 1;
    return true;
  }
  return false;
}

}  // namespace

bool PictureFileSize(const unsigned char* data, size_t length, uint32_t* width, uint32_t* height) {
  const Bytes file(data, length);
  Size size;
  const bool read = ReadPng(file, &size) || ReadJpeg(file, &size) || ReadGif(file, &size) ||
                    ReadBmp(file, &size) || ReadWebp(file, &size);
  if (!read || size.width == 0 || size.height == 0) return false;
  *width = size.width;
  *height = size.height;
  return true;
}
