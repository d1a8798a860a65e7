/*
 * Picture files of each format are made in memory, passed to PictureFileSize through ReadSize, and
 * the answer is compared with what the table in Cases expects. Many of the bad files are a
 * readable one spoilt in a single spot by Replaced or cut with substr, so that a failing row
 * points at one rule of the format. The first test checks the size or the refusal for each row;
 * the second takes good files of several header kinds and cuts them to each shorter length.
 * ReadSize fills the outputs with a marker value beforehand, which lets the first test see that a
 * refusal leaves them alone.
 */
#include "plugin/page/picture_file_size.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/picture_files.h"

namespace {

using namespace picture_files;

struct Read {
  bool ok = false;
  uint32_t width = 0, height = 0;
};

// Read from a heap block of exactly the file's size, so that a read past it is caught.
Read ReadSize(const std::string& file) {
  // A file with content gets no spare byte, since one would hide a read just past the end. Only an
  // empty file gets a byte, and PictureFileSize is not given its address.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[file.size() + (file.empty() ? 1 : 0)]);
  std::copy(file.begin(), file.end(), copy.get());
  Read read;
  read.width = read.height = 7777;  // must stay as they are on failure
  // An empty file goes in as a null pointer with size 0, so the size has to be looked at before
  // the data is touched.
  read.ok = PictureFileSize(file.empty() ? nullptr : copy.get(), file.size(), &read.width, &read.height);
  return read;
}

// One row of the table. Where ok is false, width and height are fillers that no check reads: the
// outputs are then expected to be 7777 still, not 0.
struct Case {
  const char* name;
  std::string file;
  bool ok;
  uint32_t width, height;
};

// Writes over the bytes in place, so the file keeps its length as long as the new bytes fit inside
// it. Bytes that include a zero must come as a std::string with an explicit length, because a
// plain literal would end at the first zero. A position past the end, such as npos from an rfind
// that found nothing, throws std::out_of_range.
std::string Replaced(std::string file, size_t at, const std::string& bytes) {
  return file.replace(at, bytes.size(), bytes);
}

// Offsets in the rows count from the start of the file. In the PNG, 8 is the length of the first
// chunk and 12 its type, right after the 8 signature bytes. In the JPEG, 2 and 3 hold the first
// marker after the start of image and 4 its length. In WebP, 12 is the type of the first chunk, 16
// its length and 20 the start of its data.
std::vector<Case> Cases() {
  const std::string png = Png(13, 7);
  const std::string jpeg = Jpeg(13, 7);
  // A GIF's size is the larger of its screen and the far edge of its first image: 100 x 50 placed
  // at 5, 5 on a 10 x 10 screen gives 105 x 55, and 65535 + 65535 = 131070 no longer fits 16 bits.
  // A BMP height of -7 reads as 7, but INT32_MIN has no positive counterpart in 32 bits and is
  // refused. A JPEG segment length counts its own two bytes, so 1 is impossible, and the 7 of the
  // short frame ends right after the width.
  return {
      {"png", png, true, 13, 7},
      {"png that says 16384 x 16384 in a small file", Png(16384, 16384), true, 16384, 16384},
      {"png of the largest size", Png(0x7FFFFFFF, 1).substr(0, 64), true, 0x7FFFFFFF, 1},
      {"png wider than the format allows", Png(0x80000000u, 1).substr(0, 64), false, 0, 0},
      {"png of width 0", Png(0, 7), false, 0, 0},
      {"png of height 0", Png(13, 0), false, 0, 0},
      {"png whose first chunk is not IHDR", Replaced(png, 12, "IDAT"), false, 0, 0},
      {"png whose IHDR has another length", Replaced(png, 8, std::string("\0\0\0\x0E", 4)), false, 0, 0},
      {"png signature only", png.substr(0, 8), false, 0, 0},
      {"png cut inside IHDR", png.substr(0, 32), false, 0, 0},
      {"png with a wrong signature byte", Replaced(png, 4, "\x0A"), false, 0, 0},

      {"jpeg baseline", jpeg, true, 13, 7},
      {"jpeg progressive", Jpeg(640, 480, 0xC2), true, 640, 480},
      {"jpeg extended, arithmetic", Jpeg(300, 200, 0xC9), true, 300, 200},
      {"jpeg lossless, of the largest size", Jpeg(65535, 65535, 0xC3), true, 65535, 65535},
      {"jpeg whose height comes later (DNL)", Jpeg(13, 0), false, 0, 0},
      {"jpeg of width 0", Jpeg(0, 7), false, 0, 0},
      // The Huffman tables (C4) and the reserved C8 and CC are no frames; with the frame
      // turned into one of them, a scan comes before any frame.
      {"jpeg whose frame is a Huffman table", Replaced(jpeg, jpeg.rfind("\xFF\xC0"), "\xFF\xC4"), false, 0, 0},
      {"jpeg whose frame is C8", Replaced(jpeg, jpeg.rfind("\xFF\xC0"), "\xFF\xC8"), false, 0, 0},
      {"jpeg whose frame is CC", Replaced(jpeg, jpeg.rfind("\xFF\xC0"), "\xFF\xCC"), false, 0, 0},
      {"jpeg with restart markers before its frame",
       std::string("\xFF\xD8\xFF\xD0\xFF\xD7", 6) + jpeg.substr(2), true, 13, 7},
      {"jpeg with a byte that is no marker", Replaced(jpeg, 2, std::string(1, '\0')), false, 0, 0},
      {"jpeg with a marker of 0", Replaced(jpeg, 3, std::string(1, '\0')), false, 0, 0},
      {"jpeg with a segment length of 1", Replaced(jpeg, 4, std::string("\x00\x01", 2)), false, 0, 0},
      {"jpeg with a segment length past the end", Replaced(jpeg, 4, "\xFF\xF0"), false, 0, 0},
      {"jpeg with a second start of image", Replaced(jpeg, 3, "\xD8"), false, 0, 0},
      {"jpeg that ends before a frame", std::string("\xFF\xD8\xFF\xD9", 4), false, 0, 0},
      {"jpeg start only", jpeg.substr(0, 2), false, 0, 0},
      {"jpeg whose frame is too short", std::string("\xFF\xD8\xFF\xC0\x00\x07\x08\x00\x07\x00\x0D\x01\x00", 13), false, 0, 0},

      {"gif 89a", Gif(13, 7), true, 13, 7},
      {"gif 87a", Gif(13, 7, 0, 0, 13, 7, "GIF87a"), true, 13, 7},
      {"gif whose first image reaches beyond the screen", Gif(10, 10, 5, 5, 100, 50), true, 105, 55},
      {"gif whose image lies inside the screen", Gif(300, 200, 10, 10, 20, 20), true, 300, 200},
      {"gif with a screen of 0 x 0 and an image", Gif(0, 0, 0, 0, 40, 30), true, 40, 30},
      {"gif of the largest size", Gif(65535, 65535, 65535, 65535, 65535, 65535), true, 131070, 131070},
      {"gif of 0 x 0 throughout", Gif(0, 0, 0, 0, 0, 0), false, 0, 0},
      {"gif of another version", Gif(13, 7, 0, 0, 13, 7, "GIF90a"), false, 0, 0},
      {"gif that ends before its image", Gif(13, 7).substr(0, 13 + 6 + 19 + 8 + 9), false, 0, 0},
      {"gif with its trailer before an image", Gif(13, 7).substr(0, 13 + 6) + "\x3B", false, 0, 0},
      {"gif with an unknown block", Gif(13, 7).substr(0, 13 + 6) + "\x2A", false, 0, 0},
      {"gif whose colour table runs past the end", Gif(13, 7).substr(0, 16), false, 0, 0},

      {"bmp", Bmp(13, 7), true, 13, 7},
      {"bmp stored top down", Bmp(13, -7), true, 13, 7},
      {"bmp with the oldest header", Bmp(5, 3, 12), true, 5, 3},
      {"bmp with the newest header", Bmp(6, 4, 124), true, 6, 4},
      {"bmp that says 16384 x 16384", Bmp(16384, 16384), true, 16384, 16384},
      {"bmp of a negative width", Bmp(-13, 7), false, 0, 0},
      {"bmp of the most negative height", Bmp(13, INT32_MIN), false, 0, 0},
      {"bmp of height 0", Bmp(13, 0), false, 0, 0},
      {"bmp with a header of 8 bytes", Replaced(Bmp(13, 7), 14, std::string("\x08\0\0\0", 4)), false, 0, 0},
      {"bmp cut inside its sizes", Bmp(13, 7).substr(0, 25), false, 0, 0},

      {"webp lossy", WebpLossy(400, 300), true, 400, 300},
      {"webp lossy with scale bits", WebpLossy(400, 300, 3), true, 400, 300},
      {"webp lossy of the largest size", WebpLossy(16383, 16383), true, 16383, 16383},
      {"webp lossy, not a key frame", WebpLossy(400, 300, 0, false), false, 0, 0},
      {"webp lossy without its start code", Replaced(WebpLossy(400, 300), 23, "\x9E"), false, 0, 0},
      {"webp lossy of width 0", WebpLossy(0, 300), false, 0, 0},
      {"webp lossless", WebpLossless(20, 10), true, 20, 10},
      {"webp lossless of the largest size", WebpLossless(16384, 16384), true, 16384, 16384},
      {"webp lossless of another version", WebpLossless(20, 10, 1), false, 0, 0},
      {"webp lossless without its signature", Replaced(WebpLossless(20, 10), 20, "\x2E"), false, 0, 0},
      {"webp extended", WebpExtended(20, 10), true, 20, 10},
      {"webp extended of the largest size", WebpExtended(1u << 24, 1u << 24), true, 1u << 24, 1u << 24},
      {"webp chunk shorter than its header", Replaced(WebpExtended(20, 10), 16, std::string("\x09\0\0\0", 4)), false,
       0, 0},
      {"webp whose first chunk is another", Replaced(WebpLossy(400, 300), 12, "ALPH"), false, 0, 0},
      {"riff that is no webp", Replaced(WebpLossy(400, 300), 8, "WAVE"), false, 0, 0},

      {"nothing", "", false, 0, 0},
      {"a text", "PNG-bytes", false, 0, 0},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", false, 0, 0},
      {"an icon file", std::string("\0\0\x01\0\x01\0\x10\x10\0\0\x01\0\x20\0", 14), false, 0, 0},
  };
}

TEST(PictureFileSize, ReadsTheSizeEachFormatsHeaderGives) {
  for (const Case& c : Cases()) {
    const Read read = ReadSize(c.file);
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the name tells
    // which row it was.
    EXPECT_EQ(read.ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(read.width, c.width) << c.name;
      EXPECT_EQ(read.height, c.height) << c.name;
    } else {
      EXPECT_EQ(read.width, 7777u) << c.name;
      EXPECT_EQ(read.height, 7777u) << c.name;
    }
  }
}

// A file cut anywhere is read no further than its end, and never for another size: a cut
// file either has its size whole in what is left, or is unreadable; and what is left of the
// header alone, up to its sizes, is always unreadable.
TEST(PictureFileSize, AFileCutShortIsUnreadableOrReadTheSame) {
  const struct {
    std::string file;
    // For PNG this takes in the whole IHDR chunk with its checksum: 8 + 4 + 4 + 13 + 4 = 33. JPEG
    // adds 4 for marker and length and 5 for precision, height and width. GIF adds a last 9 for
    // the image separator and four 16-bit numbers. BMP gives 14 + 4 + 4 + 4 = 26, or 14 + 4 + 2 +
    // 2 = 22 with the oldest header.
    size_t sizesEnd;  // the bytes up to the end of the sizes (for JPEG, of the frame header)
  } files[] = {
      {Png(13, 7), 33},
      {Jpeg(13, 7), Jpeg(13, 7).rfind("\xFF\xC0") + 4 + 5},
      {Gif(10, 10, 5, 5, 100, 50), 13 + 6 + 19 + 8 + 9 + 9},
      {Bmp(13, 7), 26},
      {Bmp(5, 3, 12), 22},
      {WebpLossy(400, 300), 30},
      {WebpLossless(20, 10), 25},
      {WebpExtended(20, 10), 30},
  };
  for (const auto& f : files) {
    const Read whole = ReadSize(f.file);
    // Without a good reading of the whole file there is nothing to compare the cuts with, so the
    // test stops here.
    ASSERT_TRUE(whole.ok);
    // A length of 0 takes the null pointer path in ReadSize.
    for (size_t n = 0; n < f.file.size(); ++n) {
      const Read cut = ReadSize(f.file.substr(0, n));
      // The bound itself is the first length allowed to succeed: a BMP cut to 25 must fail, one
      // cut to 26 may go either way.
      if (n < f.sizesEnd) {
        EXPECT_FALSE(cut.ok) << f.file.substr(0, 4) << " cut to " << n;
      } else if (cut.ok) {
        EXPECT_EQ(cut.width, whole.width) << f.file.substr(0, 4) << " cut to " << n;
        EXPECT_EQ(cut.height, whole.height) << f.file.substr(0, 4) << " cut to " << n;
      }
    }
  }
}

}  // namespace
