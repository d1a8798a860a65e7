#ifndef TESTS_SUPPORT_PICTURE_FILES_H
#define TESTS_SUPPORT_PICTURE_FILES_H

// Picture files of a given width and height, made at run time from the formats' published
// layouts. PNG (compressed by zlib, with its checksums), GIF, BMP and JPEG are whole files a
// decoder shows, all pixels black (but for PNG, a picture of more than 4096 pixels ends
// early, as a download cut short does); WebP files are the container and the first chunk's
// header, which is all that says their size.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace picture_files {

inline void PutBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}
inline void PutBe16(std::string& out, uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
inline void PutLe16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void PutLe32(std::string& out, uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}

// ---- PNG: signature, IHDR, IDAT, IEND; one bit per pixel, grey ----

inline void PngChunk(std::string& out, const char* type, const std::string& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  PutBe32(out, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

inline std::string Png(uint32_t width, uint32_t height) {
  std::string out("\x89PNG\r\n\x1A\n", 8);
  std::string header;
  PutBe32(header, width);
  PutBe32(header, height);
  header += std::string("\x01\x00\x00\x00\x00", 5);  // depth 1, grey, deflate, filter 0, no interlace
  PngChunk(out, "IHDR", header);
  // Each row is its filter byte and the row's bits, all zero, deflated a row at a time; rows
  // of more than 1 MiB are left out (the picture then ends at once).
  const uint64_t rowBytes = 1 + (uint64_t{width} + 7) / 8;
  const uint32_t rows = rowBytes <= (1u << 20) ? height : 0;
  const std::string row(rows > 0 ? static_cast<size_t>(rowBytes) : 0, '\0');
  z_stream stream{};
  deflateInit(&stream, 9);
  std::string compressed;
  char buffer[1 << 14];
  for (uint32_t y = 0; y <= rows; ++y) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    stream.avail_in = y < rows ? static_cast<uInt>(row.size()) : 0;
    const int flush = y < rows ? Z_NO_FLUSH : Z_FINISH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof(buffer);
      deflate(&stream, flush);
      compressed.append(buffer, sizeof(buffer) - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  PngChunk(out, "IDAT", compressed);
  PngChunk(out, "IEND", "");
  return out;
}

// ---- GIF: header, logical screen, two colours, extensions, one image ----

// `codes` of `width` bits each, least significant bit first, in sub-blocks of at most 255.
inline std::string GifData(const std::vector<unsigned>& codes, unsigned width) {
  std::string packed;
  uint32_t bits = 0;
  unsigned held = 0;
  for (unsigned code : codes) {
    bits |= code << held;
    held += width;
    while (held >= 8) {
      packed += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      held -= 8;
    }
  }
  if (held > 0) packed += static_cast<char>(bits & 0xFF);
  std::string out;
  for (size_t at = 0; at < packed.size(); at += 255) {
    const std::string piece = packed.substr(at, 255);
    out += static_cast<char>(piece.size());
    out += piece;
  }
  return out + '\0';
}

// The screen is `width` x `height`; the image lies at (left, top) with its own size.
inline std::string Gif(uint32_t width, uint32_t height, uint32_t left, uint32_t top, uint32_t imageWidth,
                       uint32_t imageHeight, const char* version = "GIF89a") {
  std::string out(version, 6);
  PutLe16(out, width);
  PutLe16(out, height);
  out += std::string("\x80\x00\x00", 3);      // a global table of two colours
  out += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  out += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop for ever
  out += std::string("\x21\xF9\x04\x00\x00\x00\x00\x00", 8);               // graphic control
  out += std::string("\x21\xFE\x05" "black\x00", 9);                       // a comment
  out += '\x2C';
  PutLe16(out, left);
  PutLe16(out, top);
  PutLe16(out, imageWidth);
  PutLe16(out, imageHeight);
  out += '\0';
  // Codes of 3 bits (minimum code size 2): a clear code before every two pixels keeps the
  // table from growing wider. Colour 0 everywhere.
  const uint64_t pixels = std::min<uint64_t>(uint64_t{imageWidth} * imageHeight, 4096);
  std::vector<unsigned> codes;
  for (uint64_t i = 0; i < pixels; ++i) {
    if (i % 2 == 0) codes.push_back(4);
    codes.push_back(0);
  }
  codes.push_back(5);
  out += '\x02';
  out += GifData(codes, 3);
  return out + '\x3B';
}

inline std::string Gif(uint32_t width, uint32_t height) { return Gif(width, height, 0, 0, width, height); }

// ---- BMP: file header, bitmap header of `headerSize` bytes, 24-bit rows ----

// A negative height is a picture stored top down; the oldest header (12 bytes) has 16-bit
// sizes.
inline std::string Bmp(int32_t width, int32_t height, uint32_t headerSize = 40) {
  const uint64_t rowBytes = (uint64_t{static_cast<uint32_t>(width)} * 3 + 3) / 4 * 4;
  const uint64_t rows = height < 0 ? 0ull - static_cast<int64_t>(height) : static_cast<uint64_t>(height);
  const uint64_t pixelBytes = rowBytes * rows <= 3 * 4096 ? rowBytes * rows : 0;
  std::string header;
  if (headerSize == 12) {
    PutLe32(header, 12);
    PutLe16(header, static_cast<uint32_t>(width));
    PutLe16(header, static_cast<uint32_t>(height));
    PutLe16(header, 1);   // planes
    PutLe16(header, 24);  // bits per pixel
  } else {
    PutLe32(header, headerSize);
    PutLe32(header, static_cast<uint32_t>(width));
    PutLe32(header, static_cast<uint32_t>(height));
    PutLe16(header, 1);
    PutLe16(header, 24);
    PutLe32(header, 0);  // no compression
    PutLe32(header, static_cast<uint32_t>(pixelBytes));
    PutLe32(header, 2835);  // 72 dots per inch, both ways
    PutLe32(header, 2835);
    header.resize(headerSize, '\0');  // no colour table, no masks, no colour space
  }
  std::string out("BM");
  PutLe32(out, static_cast<uint32_t>(14 + header.size() + pixelBytes));
  PutLe32(out, 0);
  PutLe32(out, static_cast<uint32_t>(14 + header.size()));
  out += header;
  out += std::string(pixelBytes, '\0');
  return out;
}

// ---- JPEG: baseline (or another start of frame), one grey component ----

inline std::string JpegSegment(unsigned marker, const std::string& data) {
  std::string out;
  out += '\xFF';
  out += static_cast<char>(marker);
  PutBe16(out, static_cast<uint32_t>(data.size() + 2));
  return out + data;
}

// Every block's DC difference and AC codes are the one code "0" of their tables (a
// difference of 0, then the end of the block): two bits per 8 x 8 block.
inline std::string Jpeg(uint32_t width, uint32_t height, unsigned frameMarker = 0xC0) {
  std::string out("\xFF\xD8", 2);
  out += JpegSegment(0xE0, std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));
  // An application segment whose bytes look like markers: read past by its length.
  out += JpegSegment(0xE1, std::string("Exif\0\0\xFF\xD9\xFF\xC0\x00\x11\x08\xFF\xFF\xFF\xFF", 17));
  out += JpegSegment(0xFE, "made by a test");
  out += JpegSegment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));  // quantisation: all 1
  out += '\xFF';  // a fill byte before the next marker
  std::string frame("\x08", 1);  // 8-bit samples
  PutBe16(frame, height);
  PutBe16(frame, width);
  frame += std::string("\x01\x01\x11\x00", 4);  // one component, 1 x 1 sampling, table 0
  out += JpegSegment(frameMarker, frame);
  std::string tables;
  for (const char* kind : {"\x00", "\x10"}) {  // DC table 0, AC table 0
    tables += std::string(kind, 1);
    tables += '\x01';                      // one code of one bit...
    tables += std::string(15, '\0');
    tables += '\0';                        // ...for the symbol 0
  }
  out += JpegSegment(0xC4, tables);
  out += JpegSegment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  const uint64_t blocks = std::min<uint64_t>(uint64_t{(width + 7) / 8} * ((height + 7) / 8), 4096);
  out += std::string(static_cast<size_t>(blocks * 2 / 8), '\0');
  if (blocks * 2 % 8) out += static_cast<char>(0xFF >> (blocks * 2 % 8));  // padded with ones
  return out + std::string("\xFF\xD9", 2);
}

// ---- WebP: RIFF, WEBP, the first chunk's header ----

inline std::string Riff(const char* fourcc, const std::string& chunk) {
  std::string body = std::string("WEBP") + std::string(fourcc, 4);
  PutLe32(body, static_cast<uint32_t>(chunk.size()));
  body += chunk;
  if (chunk.size() % 2) body += '\0';
  std::string out("RIFF");
  PutLe32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// Lossy: a key frame's tag (shown, first partition of 16 bytes), its start code, the 14-bit
// sizes with their scale bits.
inline std::string WebpLossy(uint32_t width, uint32_t height, unsigned scale = 0, bool keyFrame = true) {
  const uint32_t tag = (keyFrame ? 0u : 1u) | 1u << 4 | 16u << 5;
  std::string chunk;
  chunk += static_cast<char>(tag & 0xFF);
  chunk += static_cast<char>((tag >> 8) & 0xFF);
  chunk += static_cast<char>((tag >> 16) & 0xFF);
  chunk += std::string("\x9D\x01\x2A", 3);
  PutLe16(chunk, width | scale << 14);
  PutLe16(chunk, height | scale << 14);
  return Riff("VP8 ", chunk + std::string(16, '\0'));
}

// Lossless: the signature byte, then width - 1 and height - 1 in 14 bits each, the alpha
// bit and a version of 0.
inline std::string WebpLossless(uint32_t width, uint32_t height, unsigned version = 0) {
  std::string chunk("\x2F", 1);
  PutLe32(chunk, (width - 1) | (height - 1) << 14 | 1u << 28 | version << 29);
  return Riff("VP8L", chunk + std::string(8, '\0'));
}

// Extended: flags, three reserved bytes, the canvas's width - 1 and height - 1 in 24 bits.
inline std::string WebpExtended(uint32_t width, uint32_t height) {
  std::string chunk(4, '\0');
  for (uint32_t v : {width - 1, height - 1}) {
    chunk += static_cast<char>(v & 0xFF);
    chunk += static_cast<char>((v >> 8) & 0xFF);
    chunk += static_cast<char>((v >> 16) & 0xFF);
  }
  return Riff("VP8X", chunk);
}

}  // namespace picture_files

#endif  // TESTS_SUPPORT_PICTURE_FILES_H
