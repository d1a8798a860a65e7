// The demo class's own pieces, against oracles written here from the protocol: the
// run-length packing of its pictures, the fragments in both directions, the survey text
// and the texts of its reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "demo/packets.h"
#include "demo/picture.h"
#include "demo/run_length.h"
#include "demo/text.h"
#include "demo/wire.h"

namespace demo_test {
namespace {

// The unpacker as the protocol describes it: an optional unit size after 0x80, then
// literal counts (1-0x7F), skips (0x80) and repeats (0x81-0xFF), ended by 0; false when the
// code runs past its end.
bool Unpack(const std::string& code, std::string* out) {
  size_t at = 0, unit = 1;
  if (code.size() >= 2 && static_cast<unsigned char>(code[0]) == 0x80) {
    unit = static_cast<unsigned char>(code[1]);
    at = 2;
  }
  while (at < code.size()) {
    const unsigned c = static_cast<unsigned char>(code[at++]);
    if (c == 0) return at == code.size();
    const size_t take = c < 0x80 ? c : unit;
    if (code.size() - at < take) return false;
    if (c < 0x80) {
      out->append(code, at, take);
    } else {
      for (unsigned n = 0; n < c - 0x80; ++n) out->append(code, at, unit);
    }
    at += take;
  }
  return false;
}

std::string AsBytes(const std::vector<uint16_t>& units) {
  std::string bytes;
  for (uint16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

TEST(DemoRunLength, PackedPicturesUnpackToTheirPixels) {
  std::mt19937 random(5);
  std::vector<std::vector<uint16_t>> cases = {
      {},
      {7},
      std::vector<uint16_t>(1000, 0x1234),  // runs longer than one code holds
      {1, 2, 3, 4, 5},
  };
  std::vector<uint16_t> noise(5000);
  for (uint16_t& u : noise) u = static_cast<uint16_t>(random() % 4);  // short runs and literals mixed
  cases.push_back(noise);
  demo::Screen screen;
  screen.machine = "PC-07";
  screen.user = "grace";
  screen.clock = "10:20:30";
  screen.message = "Look at the board";
  cases.push_back(demo::BottomUpRows(demo::DrawScreen(screen, 161, 121), 161, 121));
  for (const std::vector<uint16_t>& units : cases) {
    const demo::Bytes packed = demo::PackUnits16(units);
    std::string unpacked;
    ASSERT_TRUE(Unpack(packed, &unpacked)) << units.size();
    EXPECT_EQ(unpacked, AsBytes(units));
  }
}

TEST(DemoPicture, RowsGoFromTheBottomAndArePaddedToFourBytes) {
  const std::vector<uint16_t> pixels = {1, 2, 3, 4, 5, 6};  // 3 wide, 2 high
  EXPECT_EQ(demo::BottomUpRows(pixels, 3, 2), (std::vector<uint16_t>{4, 5, 6, 0, 1, 2, 3, 0}));
  EXPECT_EQ(demo::BottomUpRows({1, 2, 3, 4}, 2, 2), (std::vector<uint16_t>{3, 4, 1, 2}));
  EXPECT_EQ(demo::DrawScreen(demo::Screen(), 0, 10).size(), 0u);
  EXPECT_EQ(demo::DrawScreen(demo::Screen(), 7, 5).size(), 35u);
}

// A packet longer than a frame may carry leaves in fragments that rebuild it; the
// rebuilding of what a console sends keeps to its bounds.
TEST(DemoFragments, LongPacketsTravelInFragmentsThatRebuildThem) {
  for (size_t length : {size_t{10}, demo::kMaxPacket, demo::kMaxPacket + 1, size_t{5000}}) {
    demo::Bytes packet(length, 'p');
    packet[0] = 0x0C;
    uint32_t id = 7;
    const demo::Bytes frames = demo::Frames(packet, &id);
    demo::Reassembly rebuild;
    demo::Bytes whole, got;
    size_t count = 0;
    for (size_t at = 0; at + 2 <= frames.size(); ++count) {
      unsigned n = 0;
      ASSERT_TRUE(demo::GetU16(frames, at, &n));
      ASSERT_LE(n, demo::kMaxPacket);
      const demo::Bytes one = frames.substr(at + 2, n);
      at += 2 + n;
      if (length <= demo::kMaxPacket) {
        got = one;
      } else if (rebuild.Take(one, &whole)) {
        got = whole;
      }
    }
    EXPECT_EQ(got, packet) << length;
    EXPECT_EQ(id, length <= demo::kMaxPacket ? 7u : 8u);
    EXPECT_EQ(count, length <= demo::kMaxPacket ? 1u : (length + 916) / 917);
  }
}

demo::Bytes Fragment(uint32_t total, uint32_t id, bool more, const demo::Bytes& data) {
  demo::Bytes f;
  demo::PutU16(f, 0, 0x9A);
  demo::PutU32(f, 2, total);
  demo::PutU32(f, 6, id);
  demo::PutU8(f, 10, more ? 1 : 0);
  return f + data;
}

TEST(DemoFragments, WhatCannotBeRebuiltIsDropped) {
  demo::Bytes whole;
  demo::Reassembly rebuild;
  EXPECT_FALSE(rebuild.Take(Fragment(3, 1, false, "abc"), &whole));  // a last piece alone
  EXPECT_FALSE(rebuild.Take(Fragment(3, 2, true, "ab"), &whole));
  EXPECT_FALSE(rebuild.Take(Fragment(3, 2, true, "cd"), &whole));     // past the length: dropped
  EXPECT_FALSE(rebuild.Take(Fragment(3, 2, false, "c"), &whole));     // so this one is alone
  EXPECT_FALSE(rebuild.Take(Fragment(demo::Reassembly::kMaxTotal + 1, 3, true, "x"), &whole));
  EXPECT_FALSE(rebuild.Take(demo::Bytes("\x9A\x00\x01", 3), &whole));  // too short for its header
  for (uint32_t id = 10; id < 10 + demo::Reassembly::kMaxOpen; ++id) {
    EXPECT_FALSE(rebuild.Take(Fragment(2, id, true, "a"), &whole));
  }
  EXPECT_FALSE(rebuild.Take(Fragment(2, 99, true, "a"), &whole));  // one too many open
  EXPECT_FALSE(rebuild.Take(Fragment(2, 99, false, "b"), &whole));
  EXPECT_TRUE(rebuild.Take(Fragment(2, 10, false, "b"), &whole));
  EXPECT_EQ(whole, "ab");
}

TEST(DemoSurvey, TheTextSplitsIntoQuestionAndAnswers) {
  const struct {
    std::string text, question;
    std::vector<std::string> answers;
  } cases[] = {
      {"Is it clear?\tYes;No", "Is it clear?", {"Yes", "No"}},
      {"Ready?", "Ready?", {"Yes", "No"}},
      {"Pick\ta,,b; c\tignored", "Pick", {"a", "b", "c"}},
      {"\t\tQ\t x ", "Q", {"x"}},
      {"", "", {"Yes", "No"}},
  };
  for (const auto& c : cases) {
    const demo::Survey survey = demo::SplitSurvey(c.text);
    EXPECT_EQ(survey.question, c.question) << c.text;
    EXPECT_EQ(survey.answers, c.answers) << c.text;
  }
}

TEST(DemoPackets, ShortPacketsFromAConsoleReadAsNothing) {
  bool lock = false;
  demo::MessageRequest message;
  demo::ThumbnailRequest thumbnail;
  demo::ChatIn chat;
  demo::RegistrationRequest registration;
  demo::PluginCommand command;
  std::vector<demo::ApprovedPiece> pieces;
  std::string text, action;
  for (size_t length = 0; length < 28; ++length) {
    for (unsigned opcode : {0x07u, 0x0Cu, 0x9Bu, 0x82u, 0xA2u, 0x96u, 0x9Cu, 0xEBu, 0x2Du, 0xAEu}) {
      demo::Bytes packet(length, '\xFF');
      if (length > 0) packet[0] = static_cast<char>(opcode);
      if (length > 1) packet[1] = 0;
      // Whatever they answer, they read inside the packet (the sanitizers watch).
      demo::ReadSetMode(packet, &lock);
      demo::ReadMessage(packet, &message);
      demo::ReadThumbnailRequest(packet, &thumbnail);
      demo::ReadChat(packet, &chat);
      demo::ReadRegistrationRequest(packet, &registration);
      demo::ReadJson(packet, &text);
      demo::ReadAction(packet, &action);
      EXPECT_FALSE(demo::ReadPlugin(packet, &command, &text));
      EXPECT_FALSE(length < 18 && demo::ReadApprovedList(packet, &pieces));
    }
  }
  EXPECT_FALSE(demo::ReadThumbnailRequest(demo::Bytes("\x9B\x00\x01\x00\x00\x00\xA0\x00\x78", 9), &thumbnail));
}

TEST(DemoText, ReportsAreUtf8AndJsonStringsEscapeWhatTheyMust) {
  EXPECT_EQ(demo::Cp936ToUtf8("\xC4\xE3\xBA\xC3"), "\xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_EQ(demo::Cp936ToUtf8("plain"), "plain");
  EXPECT_EQ(demo::CleanUtf8("a\xFF" "b\xED\xB0\x80"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(demo::JsonQuote("say \"hi\"\\\n\t\x01"), "\"say \\\"hi\\\"\\\\\\n\\t\\u0001\"");
  EXPECT_EQ(demo::JsonQuote("\xE4\xBD\xA0"), "\"\xE4\xBD\xA0\"");
  EXPECT_EQ(demo::Drawable("a\xE4\xBD\xA0" "b"), "a?b");
}

}  // namespace
}  // namespace demo_test
