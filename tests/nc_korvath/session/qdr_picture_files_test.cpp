// Thumbnail files (NC 11): posted only when their header gives a size within the one asked
// for, as thumbnail bitmaps are; one larger, or whose size cannot be read, is dropped with a
// warning on the console. Files are made at run time from the formats' layouts.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qdr_test_session.h"
#include "support/picture_files.h"

namespace qdr_test {
namespace {

using namespace picture_files;

Bytes FilePacket(const std::string& file) {
  Bytes p;
  putU16(p, 0, 0x00BF);
  p.insert(p.end(), file.begin(), file.end());
  return p;
}

// The packet cut into fragments (0x9A) of at most 900 data bytes.
std::vector<Bytes> Fragments(const Bytes& packet, uint32_t id) {
  std::vector<Bytes> out;
  for (size_t at = 0; at < packet.size(); at += 900) {
    const size_t n = std::min<size_t>(packet.size() - at, 900);
    Bytes f(11, 0);
    putU16(f, 0, 0x009A);
    putU32(f, 2, static_cast<uint32_t>(packet.size()));
    putU32(f, 6, id);
    f[10] = at + n < packet.size() ? 1 : 0;
    f.insert(f.end(), packet.begin() + at, packet.begin() + at + n);
    out.push_back(f);
  }
  return out;
}

class QdrPictureFiles : public QdrSessionTest {
 protected:
  // Whether the file was posted; a drop must leave one warning more, naming `expected`.
  void expectFile(const char* name, const std::string& file, bool posted, const std::string& expected = "") {
    const size_t events = browser_.posts().size(), warnings = browser_.warnings().size();
    session->receive(FilePacket(file));
    EXPECT_EQ(browser_.posts().size(), events + (posted ? 1 : 0)) << name;
    ASSERT_EQ(browser_.warnings().size(), warnings + (posted ? 0 : 1)) << name;
    if (!posted) {
      const std::string warning = browser_.warnings().back();
      EXPECT_NE(warning.find("Session 65538: "), std::string::npos) << warning;
      EXPECT_NE(warning.find(expected), std::string::npos) << name << ": " << warning;
    } else {
      const std::string head = "{\"NC\":\"11\",\"ID\":\"65538\",\"Data\":\"";
      EXPECT_EQ(browser_.posts().back().compare(0, head.size(), head), 0) << name;
    }
  }
};

TEST_F(QdrPictureFiles, AFileIsPostedOnlyWithinTheSizeAskedFor) {
  session->setThumbnail(160, 120, 5);
  const std::string larger = "larger than the 160 x 120 asked for";
  const struct {
    const char* name;
    std::string file;
    bool posted;
    std::string warning;
  } cases[] = {
      {"png of the size asked", Png(160, 120), true, ""},
      {"png one wider", Png(161, 120), false, "a thumbnail of 161 x 120 pixels was dropped, " + larger},
      {"png one higher", Png(160, 121), false, "160 x 121 pixels"},
      {"png of 16384 x 16384 in a small file", Png(16384, 16384), false, "16384 x 16384 pixels"},
      {"jpeg smaller than asked", Jpeg(80, 60), true, ""},
      {"jpeg one higher", Jpeg(160, 121, 0xC2), false, "160 x 121 pixels"},
      {"gif within the screen asked", Gif(160, 120, 10, 10, 100, 100), true, ""},
      {"gif whose image reaches beyond", Gif(160, 120, 100, 0, 61, 120), false, "161 x 120 pixels"},
      {"bmp stored top down", Bmp(160, -120), true, ""},
      {"bmp one wider", Bmp(161, 1), false, "161 x 1 pixels"},
      {"webp lossy", WebpLossy(160, 120), true, ""},
      {"webp lossless one higher", WebpLossless(1, 121), false, "1 x 121 pixels"},
      {"webp extended of the largest canvas", WebpExtended(1u << 24, 1u << 24), false, "16777216 x 16777216"},
      {"a text", "PNG-bytes", false, "a thumbnail file of 9 bytes was dropped, its header gives no picture size"},
      {"png cut inside its header", Png(16, 16).substr(0, 30), false, "its header gives no picture size"},
      {"png of width 0", Png(0, 16), false, "its header gives no picture size"},
  };
  for (const auto& c : cases) expectFile(c.name, c.file, c.posted, c.warning);
}

TEST_F(QdrPictureFiles, TheSizeAskedLastBoundsAndNoViewTakesNothing) {
  session->setThumbnail(320, 240, 5);
  expectFile("asked larger", Png(300, 200), true);
  session->setThumbnail(160, 120, 5);
  expectFile("asked smaller again", Png(300, 200), false, "300 x 200 pixels");
  session->detachThumbView();
  const size_t warnings = browser_.warnings().size();
  session->receive(FilePacket(Png(16384, 16384)));
  session->receive(FilePacket("PNG-bytes"));
  EXPECT_TRUE(browser_.posts().size() == 1u && browser_.warnings().size() == warnings) << "no view, no word";
}

// A file that comes in pieces is judged once whole: nothing for its pieces, one drop for it.
TEST_F(QdrPictureFiles, AFileInPiecesIsJudgedWhole) {
  session->setThumbnail(160, 120, 5);
  const std::vector<Bytes> huge = Fragments(FilePacket(Png(16384, 16384)), 41);
  ASSERT_GT(huge.size(), 2u);
  for (const Bytes& piece : huge) session->receive(piece);
  EXPECT_TRUE(browser_.posts().empty());
  ASSERT_EQ(browser_.warnings().size(), 1u);
  EXPECT_NE(browser_.warnings()[0].find("16384 x 16384"), std::string::npos);

  for (const Bytes& piece : Fragments(FilePacket(Bmp(40, 30)), 42)) session->receive(piece);
  EXPECT_EQ(browser_.posts().size(), 1u);
  EXPECT_EQ(browser_.warnings().size(), 1u);
}

}  // namespace
}  // namespace qdr_test
