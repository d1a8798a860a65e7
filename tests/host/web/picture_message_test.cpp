// A student's picture as a page gets it: the engine's own picture events, made by the
// engine's event builder, come out as binary messages with the very bytes the student sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/web/picture_message.h"
#include "plugin/page/QLWebmessage.h"

namespace {

using host::web::kPictureHeader;
using host::web::PictureFormat;
using host::web::PictureMessage;

// Reads a 16-bit header field, low byte first: A0 00 is 160. Going through unsigned char keeps a
// byte of 0x80 or more from being sign-extended where char is signed. The caller must make sure at
// + 1 is inside the string.
unsigned U16(const std::string& bytes, size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

// The fixed seed makes mt19937 give the same bytes in each run, so a failure can be repeated.
std::string RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string Event6(uint32_t id, int width, int height, const std::string& bytes) {
  return QLWebMessage::GetImageMessage(6, static_cast<int>(id), width, height,
                                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Event11(uint32_t id, const std::string& bytes) {
  return QLWebMessage::GetImageMessage(11, static_cast<int>(id), reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size());
}

// Checks the header field by field: kind at 0, format at 1, header length at 2, id at 4 in two
// halves, width at 8, height at 10. The stated 160 by 65535 does not match the byte counts, so a
// message must not depend on that match.
TEST(PictureMessage, CarriesTheStudentsBytesAndWhoseAndHowLargeTheyAre) {
  // Every tail of a Base64 text (no padding, one, two), and a whole thumbnail.
  std::vector<size_t> lengths = {160 * 120 * 2};
  // Length 1 ends in two padding signs, 2 in one, 3 in none, and the pattern repeats with each
  // further group of three bytes.
  for (size_t length = 1; length <= 40; ++length) lengths.push_back(length);
  for (size_t length : lengths) {
    const std::string bytes = RandomBytes(length, static_cast<uint32_t>(length));
    const uint32_t id = 0x0001FFFFu;
    const std::string event = Event6(id, 160, 65535, bytes);
    ASSERT_FALSE(event.empty());
    const auto message = PictureMessage(event);
    ASSERT_TRUE(message) << event.substr(0, 80);
    const std::string& m = *message;
    ASSERT_EQ(m.size(), kPictureHeader + length);
    EXPECT_EQ(m[0], 1) << "kind: a picture";
    EXPECT_EQ(m[1], static_cast<char>(PictureFormat::kRgb565));
    EXPECT_EQ(U16(m, 2), kPictureHeader) << "the bytes begin after the header";
    EXPECT_EQ(U16(m, 4) | U16(m, 6) << 16, id);
    EXPECT_EQ(U16(m, 8), 160u);
    EXPECT_EQ(U16(m, 10), 65535u);
    EXPECT_EQ(m.substr(kPictureHeader), bytes);
    EXPECT_TRUE(host::web::IsPictureMessage(m));
  }
}

// RIFF by itself does not decide the type: WEBP must follow at offset 8, and the same start with
// WAVE is kOtherFile. A PNG signature cut to three bytes falls there too.
TEST(PictureMessage, NamesAFilesTypeFromItsFirstBytes) {
  struct Case {
    std::string head;
    PictureFormat format;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8), PictureFormat::kPng},
      {"\xff\xd8\xff\xe0", PictureFormat::kJpeg},
      {"GIF89a", PictureFormat::kGif},
      {"GIF87a", PictureFormat::kGif},
      {"BM", PictureFormat::kBmp},
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), PictureFormat::kWebp},
      {std::string("RIFF\x10\x00\x00\x00WAVE", 12), PictureFormat::kOtherFile},
      {"<html>", PictureFormat::kOtherFile},
      {"\x89PN", PictureFormat::kOtherFile},
  };
  for (const Case& c : cases) {
    const std::string bytes = c.head + RandomBytes(30, 7);
    const auto message = PictureMessage(Event11(65536, bytes));
    ASSERT_TRUE(message) << c.head;
    EXPECT_EQ((*message)[1], static_cast<char>(c.format)) << c.head;
    EXPECT_EQ(U16(*message, 8), 0u) << "a file says its own size";
    EXPECT_EQ(U16(*message, 10), 0u);
    EXPECT_EQ(message->substr(kPictureHeader), bytes);
  }
}

TEST(PictureMessage, MessagesAreMadeInTheMemoryOfThoseThePagesAreDoneWith) {
  const std::string big = RandomBytes(9600, 1), small = RandomBytes(300, 2);
  auto maker = std::make_unique<host::web::PictureMessages>();
  auto first = maker->Make(Event6(65536, 80, 60, big));
  ASSERT_TRUE(first);
  const char* memory = first->data();
  // Must come before the next Make: the buffer is expected back once this hold on it ends.
  first.reset();
  // A smaller picture in the same memory, with nothing of the larger one left over.
  auto second = maker->Make(Event6(65537, 15, 10, small));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->data(), memory);
  // A message made on its own is the reference: leftover bytes of the 9600-byte picture or a stale
  // length would make the two differ.
  EXPECT_EQ(*second, *PictureMessage(Event6(65537, 15, 10, small)));
  EXPECT_FALSE(maker->Make("{\"NC\":\"4\"}"));
  // A message may outlive its maker.
  maker.reset();
  EXPECT_EQ(second->substr(kPictureHeader), small);
}

// Bytes handed over directly and the same bytes decoded from an event's Base64 must give equal
// messages, header included. The cases include an empty 0 by 0 picture and one whose 7 bytes do
// not fit its 65535 by 1.
TEST(PictureMessage, APictureHandedOverAsItsBytesMakesTheSameMessageAsItsEvent) {
  host::web::PictureMessages maker;
  struct Case {
    bool file;
    uint32_t id, width, height;
    std::string bytes;
  } cases[] = {
      {false, 0x0001FFFFu, 160, 120, RandomBytes(160 * 120 * 2, 4)},
      {false, 65536, 65535, 1, RandomBytes(7, 5)},
      {false, 65537, 0, 0, std::string()},
      {true, 0x7FFF0001u, 0, 0, std::string("\x89PNG\r\n\x1a\n", 8) + RandomBytes(300, 6)},
      {true, 65536, 0, 0, "GIF89a" + RandomBytes(1, 7)},
      {true, 65536, 0, 0, "<html>"},
  };
  for (const Case& c : cases) {
    pp::Picture picture;
    picture.session = c.id;
    picture.file = c.file;
    picture.width = c.width;
    picture.height = c.height;
    // Points into the case's own string without copying, so that string must live until Make
    // returns.
    picture.bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
    picture.length = c.bytes.size();
    const auto message = maker.Make(picture);
    ASSERT_TRUE(message) << c.id;
    const std::string event = c.file ? Event11(c.id, c.bytes) : Event6(c.id, static_cast<int>(c.width),
                                                                         static_cast<int>(c.height), c.bytes);
    const auto from_event = PictureMessage(event);
    ASSERT_TRUE(from_event) << event.substr(0, 80);
    EXPECT_EQ(*message, *from_event) << event.substr(0, 80);
  }
  // A size the header cannot say is no message.
  pp::Picture wide;
  wide.session = 65536;
  // One past the largest 16-bit value: cut to 16 bits it would read as 0.
  wide.width = 65536;
  wide.height = 1;
  EXPECT_FALSE(maker.Make(wide));
  // Width goes back into range so that the height alone causes the refusal; 0xFFFFFFFF cut to 16
  // bits would pass as 65535.
  wide.width = 1;
  wide.height = 0xFFFFFFFFu;
  EXPECT_FALSE(maker.Make(wide));
}

TEST(PictureMessage, RefusesEveryCharacterOutsideTheAlphabetWhereverItIs) {
  const std::string event = Event6(65536, 20, 10, RandomBytes(400, 3));
  const size_t data = event.find("\"Data\":\"") + 8;
  // Leaves out the quote and brace that close the event. 400 bytes make 134 groups, 536 characters
  // with == at the end, so length - 9 and length - 5 are 527 and 531, both ahead of the padded
  // last group.
  const size_t length = event.size() - 2 - data;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  ASSERT_TRUE(PictureMessage(event));
  // At the start, inside the first sixteen, far in, and in the last groups.
  for (size_t at : {size_t{0}, size_t{7}, size_t{15}, size_t{37}, length - 9, length - 5}) {
    for (int c = 0; c < 256; ++c) {
      // Quote and backslash are skipped because JSON gives them a meaning of their own inside a
      // string. The = sign is not skipped: in the midst of the text it must be refused.
      if (alphabet.find(static_cast<char>(c)) != std::string::npos || c == '"' || c == '\\') continue;
      std::string broken = event;
      broken[data + at] = static_cast<char>(c);
      EXPECT_FALSE(PictureMessage(broken)) << "character " << c << " at " << at;
    }
  }
}

TEST(PictureMessage, TakesNothingButAPictureEventAsTheEngineWritesIt) {
  // Width 65536 and id 4294967296 are each one past their 16 and 32 bits; the entries that stop
  // short lack a closing quote or brace.
  const char* broken[] = {
      "",
      "{\"NC\":\"4\",\"ID\":\"65536\",\"Data\":{}}",
      "{\"NC\":\"6\",\"ID\":\"65536\",\"Data\":\"AAAA\"}",                                  // no size
      "{\"NC\":\"6\",\"ID\":\"65536\",\"width\":\"1\",\"height\":\"1\",\"Data\":\"AAA\"}",   // not whole groups
      "{\"NC\":\"6\",\"ID\":\"65536\",\"width\":\"1\",\"height\":\"1\",\"Data\":\"AA=A\"}",  // padding inside
      "{\"NC\":\"6\",\"ID\":\"65536\",\"width\":\"1\",\"height\":\"1\",\"Data\":\"A===\"}",
      "{\"NC\":\"6\",\"ID\":\"65536\",\"width\":\"1\",\"height\":\"1\",\"Data\":\"AA=AAAAA\"}",
      "{\"NC\":\"6\",\"ID\":\"65536\",\"width\":\"1\",\"height\":\"1\",\"Data\":\"AA\\\"A\"}",
      "{\"NC\":\"6\",\"ID\":\"65536\",\"width\":\"65536\",\"height\":\"1\",\"Data\":\"AAAA\"}",
      "{\"NC\":\"6\",\"ID\":\"4294967296\",\"width\":\"1\",\"height\":\"1\",\"Data\":\"AAAA\"}",
      "{\"NC\":\"6\",\"ID\":\"\",\"width\":\"1\",\"height\":\"1\",\"Data\":\"AAAA\"}",
      "{\"NC\":\"6\",\"ID\":\"65536\",\"width\":\"1\",\"height\":\"1\",\"Data\":\"AAAA\"",
      "{\"NC\":\"11\",\"ID\":\"65536\",\"Data\":\"AAAA\"",
      "{\"NC\":\"11\",\"ID\":\"65536\",\"Data\":\"AAA\xff\"}",
      "{\"NC\":\"11\",\"ID\":\"65536\",\"Data\":\"",
      "{\"NC\":\"11\",\"ID\":\"65536\"}",
  };
  for (const char* event : broken) EXPECT_FALSE(PictureMessage(event)) << event;
  // JSON text starts with a brace where a picture message has the kind byte 1, and an empty
  // message has no first byte at all.
  EXPECT_FALSE(host::web::IsPictureMessage("{\"NC\":\"4\"}"));
  EXPECT_FALSE(host::web::IsPictureMessage(""));
}

}  // namespace
