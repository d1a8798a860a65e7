/*
 * Checks byte by byte the plug-in and approved-list packets the codec builds, the web reports it
 * parses, and the packing and unpacking of parameter blocks. The build tests put texts into the
 * fixture's values, call build and compare the result with bytes assembled by Wire. The report
 * tests run the other way: webReport or a Wire makes the packet, parse reads it, and the bag shows
 * which tags were written and how many. The PluginData tests use no fixture; they call
 * PackPluginData and UnpackPluginData directly and release the results themselves.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "nc_korvath/protocol/plugin_data.h"
#include "plugin_wire_bytes.h"
#include "codec_fixture.h"
#include "test_bag.h"

using namespace korvath;

namespace {

class WebPackets : public CodecFixture {
 protected:
  // The packet as its builder makes it: a handle without a context skips the fragment pass.
  Bytes build(ProtocolCmd cmd) { return buildOn(kNoContext, cmd); }

  static const int kNoContext = 0;  // handles start at 1
};

// The fixed head of a plug-in packet.
Wire pluginHead(uint32_t id, uint32_t cmd, uint32_t blockSize) {
  Wire w;
  // 28 bytes: the command word, six 32-bit words, and the block size again in 16 bits. A report
  // has its command at offset 10; a sent packet has 13 there and its plug-in command at offset 14.
  w.u16(0x0096).u32(id).u32(3).u32(cmd).u32(0).u32(blockSize).u32(0).u16(blockSize);
  return w;
}

// A web plug-in report: format, id, then the window handle, the URL and the title as fields.
Bytes webReport(const std::string& format, uint32_t hwnd, const std::string& url, const std::string& title,
                uint32_t cmd = 21) {
  Wire block;
  block.text(format).u32(0);
  block.u32(4).u32(hwnd);
  block.u32(static_cast<uint32_t>(url.size() + 1)).text(url);
  block.u32(static_cast<uint32_t>(title.size() + 1)).text(title);
  // Each letter from the fourth on gets a number field holding its own index, so "dssdd" carries 3
  // and 4. The first three fields are written whatever the format says, which lets a test pass a
  // format that does not match them.
  for (size_t i = 3; i < format.size(); ++i) block.u32(4).u32(static_cast<uint32_t>(i));
  // No padding zeros and no final zero follow, unlike in a built packet, so the last byte belongs
  // to the last field. The truncation test relies on that.
  return pluginHead(2, cmd, static_cast<uint32_t>(block.bytes.size())).append(block.bytes).bytes;
}

// ---- web address and web filter ----

TEST_F(WebPackets, SendURLIsTheGoldenFortySixBytes) {
  values->texts[tagText] = "a.com";
  Wire expected;
  expected.u16(0x0096).u32(2).u32(3).u32(13).u32(1).u32(17).u32(0).u16(17);
  // Format with NUL 2, id 4, size 4, text with NUL 6, one padding zero: 17 bytes. With the 28-byte
  // head and the final zero the packet has 28 + 17 + 1 = 46.
  expected.u8(0x73).u8(0).u32(0).u32(6).text("a.com").u8(0);  // the 17-byte block
  expected.u8(0);
  ASSERT_EQ(46u, expected.bytes.size());
  EXPECT_EQ(expected.bytes, build(kSendURLCmd));
}

TEST_F(WebPackets, WebFilterDiffersOnlyInPluginCommandAndTag) {
  // A different text under tagText, so that reading the wrong tag would show.
  values->texts[tagText] = "ignored";
  values->texts[tagWebFilter] = "a.com";
  Bytes filter = build(kSetWebFilterCmd);
  values->texts[tagText] = "a.com";
  Bytes url = build(kSendURLCmd);
  ASSERT_EQ(url.size(), filter.size());
  ASSERT_EQ(46u, filter.size());
  // Offset 14 is the low byte of the plug-in command, after 2 + 4 + 4 + 4 bytes. Once it is made
  // equal, the rest must match too.
  EXPECT_EQ(5, filter[14]);
  EXPECT_EQ(1, url[14]);
  filter[14] = 1;
  EXPECT_EQ(url, filter);
}

TEST_F(WebPackets, EmptyOrMissingTextGivesABlockCarryingTheNulAlone) {
  Wire expected;
  // The tag is not set, so the field has size 1 and the block 2 + 4 + 4 + 1 + 1 = 12 bytes.
  expected.u16(0x0096).u32(2).u32(3).u32(13).u32(5).u32(12).u32(0).u16(12);
  expected.u8(0x73).u8(0).u32(0).u32(1).u8(0).u8(0).u8(0);
  EXPECT_EQ(expected.bytes, build(kSetWebFilterCmd));
}

TEST_F(WebPackets, WebTextsTravelUnconverted) {
  const std::string url = "http://b\xC3\xBC.example/\xE4\xB8\xAD";  // UTF-8 stays UTF-8
  values->texts[tagText] = url;
  Bytes packet = build(kSendURLCmd);
  // 29 is the head plus the final zero; 12 is the block without its text: format 2, id 4, size 4,
  // NUL 1, padding 1. The text therefore begins at 28 + 10 = 38.
  ASSERT_EQ(29u + url.size() + 12, packet.size());
  EXPECT_EQ(url, std::string(reinterpret_cast<const char*>(packet.data()) + 38, url.size()));
  EXPECT_EQ(0, packet[38 + url.size()]);
}

TEST_F(WebPackets, WebTextsThatAreNotUTF8LeaveAsUTF8) {
  const std::string fffd = "\xEF\xBF\xBD";
  // ED B0 80 would decode to the surrogate U+DC00, which UTF-8 does not allow. Each of the three
  // bytes is replaced by its own U+FFFD, so 3 bytes become 9.
  values->texts[tagText] = "http://a.example/\xED\xB0\x80";
  Bytes packet = build(kSendURLCmd);
  const std::string sent = "http://a.example/" + fffd + fffd + fffd;
  ASSERT_EQ(29u + sent.size() + 12, packet.size());
  EXPECT_EQ(sent, std::string(reinterpret_cast<const char*>(packet.data()) + 38, sent.size()));
  // The approved list gets the same replacement: FF cannot occur in UTF-8.
  values->texts[tagWebApprovedFilter] = "a\xFF";
  packet = build(kSetApprovedWebListCmd);
  EXPECT_NE(std::string(packet.begin(), packet.end()).find("a" + fffd + '\0'), std::string::npos);
}

// ---- approved web list ----

uint32_t le32(const Bytes& b, size_t at) {
  // The top byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted
  // by 24 does not fit in an int.
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// One approved-list piece. flags is 1 while more pieces follow and 3 on the last; size is the
// length of the whole list with its NUL, not of this piece; offset is where data begins within
// that whole.
struct Piece {
  uint32_t flags;
  uint32_t size;
  uint32_t offset;
  std::string data;
};

Bytes pieces(const std::vector<Piece>& list) {
  Wire w;
  for (const Piece& p : list) {
    // 18 bytes of head, the data, and a zero that the data length does not count: a piece is 19
    // bytes longer than its data.
    w.u16(0x009C).u32(p.flags).u32(p.size).u32(static_cast<uint32_t>(p.data.size())).u32(p.offset).raw(p.data).u8(0);
  }
  return w.bytes;
}

TEST_F(WebPackets, ApprovedListOf2028CharactersIsOneFullPiece) {
  // 2028 characters and the NUL are 2029 bytes; the 19 around them make exactly 2048, the most one
  // piece may take.
  std::string list(2028, 'x');
  values->texts[tagWebApprovedFilter] = list;
  Bytes packet = build(kSetApprovedWebListCmd);
  ASSERT_EQ(2048u, packet.size());
  const Bytes head = {0x9C, 0x00, 0x03, 0, 0, 0, 0xED, 0x07, 0, 0, 0xED, 0x07, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(head, Bytes(packet.begin(), packet.begin() + 18));
  EXPECT_EQ(pieces({{3, 2029, 0, list + std::string(1, '\0')}}), packet);
}

TEST_F(WebPackets, ApprovedListOf2029CharactersLeavesTheNulForASecondPiece) {
  // One character more fills the first piece without the NUL, which then travels alone at offset
  // 2029 (0x07ED) in a piece of 19 + 1 = 20 bytes.
  std::string list(2029, 'y');
  values->texts[tagWebApprovedFilter] = list;
  Bytes packet = build(kSetApprovedWebListCmd);
  ASSERT_EQ(2048u + 20u, packet.size());
  const Bytes last = {0x9C, 0x00, 0x03, 0, 0, 0, 0xEE, 0x07, 0, 0, 0x01, 0, 0, 0, 0xED, 0x07, 0, 0, 0x00, 0x00};
  EXPECT_EQ(last, Bytes(packet.begin() + 2048, packet.end()));
  EXPECT_EQ(1, packet[2]);  // the first piece is not the last
  EXPECT_EQ(pieces({{1, 2030, 0, list}, {3, 2030, 2029, std::string(1, '\0')}}), packet);
}

TEST_F(WebPackets, ApprovedListOf2030CharactersCarriesItsLastCharacterAndNul) {
  std::string list(2029, 'z');
  // A different last character shows that the cut neither loses nor repeats a byte: 2031 bytes
  // split into 2029 and 2.
  list += 'Q';
  values->texts[tagWebApprovedFilter] = list;
  Bytes packet = build(kSetApprovedWebListCmd);
  ASSERT_EQ(2048u + 21u, packet.size());
  EXPECT_EQ(pieces({{1, 2031, 0, list.substr(0, 2029)}, {3, 2031, 2029, std::string("Q") + '\0'}}), packet);
}

TEST_F(WebPackets, EmptyApprovedListIsOnePieceOfTwentyBytes) {
  EXPECT_EQ(pieces({{3, 1, 0, std::string(1, '\0')}}), build(kSetApprovedWebListCmd));
  EXPECT_EQ(20u, build(kSetApprovedWebListCmd).size());
}

TEST_F(WebPackets, LongApprovedListIsCutIntoPiecesThatRebuildIt) {
  std::string list;
  for (int i = 0; list.size() < 10000; ++i) list += "site" + std::to_string(i) + ".example;";
  values->texts[tagWebApprovedFilter] = list;
  Bytes packet = build(kSetApprovedWebListCmd);
  const size_t total = list.size() + 1;
  // Rounds up: 2029 bytes give 4057 / 2029 = 1 piece, 2030 give 4058 / 2029 = 2. The 10002
  // characters built here make 10003 bytes and so 5 pieces.
  const size_t count = (total + 2028) / 2029;
  ASSERT_EQ(total + 19 * count, packet.size());

  std::string rebuilt;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    // Keeps the header reads below inside the packet.
    ASSERT_LE(at + 18, packet.size());
    uint32_t n = le32(packet, at + 10);
    EXPECT_EQ(i + 1 == count ? 3u : 1u, le32(packet, at + 2));
    EXPECT_EQ(total, le32(packet, at + 6));
    // The offset must equal what has been gathered so far, so the pieces join without gap or
    // overlap.
    EXPECT_EQ(rebuilt.size(), le32(packet, at + 14));
    EXPECT_LE(19u + n, 2048u);
    rebuilt.append(reinterpret_cast<const char*>(packet.data()) + at + 18, n);
    EXPECT_EQ(0, packet[at + 18 + n]);
    at += 19 + n;
  }
  EXPECT_EQ(packet.size(), at);
  EXPECT_EQ(list + std::string(1, '\0'), rebuilt);
}

TEST_F(WebPackets, ApprovedListLongerThanAPacketIsFragmentedByFormat) {
  boost::shared_ptr<TestBag> spec = TestBag::create();
  // The packet limit comes with a context, so this test allocates one instead of calling build.
  // The list makes two pieces, 3001 + 2 * 19 = 3039 bytes together, well over 928.
  spec->ints[tagMaxPacketSize] = 928;
  int cut = codec->allocContext(spec);
  values->texts[tagWebApprovedFilter] = std::string(3000, 'w');
  std::vector<boost::shared_ptr<Blob> > out;
  codec->format(cut, kSetApprovedWebListCmd, values, 0, out);
  ASSERT_GT(out.size(), 1u);
  for (const boost::shared_ptr<Blob>& b : out) {
    EXPECT_LE(b->length(), 928u);
    // The low byte of the fragment command; an uncut list would begin with 0x9C.
    EXPECT_EQ(0x9A, static_cast<const uint8_t*>(b->data())[0]);
  }
}

// ---- plug-in reports ----

TEST_F(WebPackets, AnotherPluginWritesItsIdAlone) {
  // The head carries command 21, but it is kept as tagWebCmd only for plug-in 2.
  Bytes packet = pluginHead(3, 21, 0).bytes;
  ASSERT_EQ(kNoError, parse(packet));
  EXPECT_EQ(3, bag->ints[tagPluginID]);
  EXPECT_EQ(1u, bag->writes());
}

TEST_F(WebPackets, WebReportWritesTheFourWebTags) {
  for (const char* format : {"dssdd", "dssd"}) {
    SCOPED_TRACE(format);
    // Starts as another command, so the kUndefinedCmd below must come from parse.
    ProtocolCmd cmd = kSOSCmd;
    ASSERT_EQ(kNoError, parse(webReport(format, 0x00A0B0C0, "http://a.example/", "A page", 21), &cmd));
    EXPECT_EQ(kUndefinedCmd, cmd);
    EXPECT_EQ(2, bag->ints[tagPluginID]);
    EXPECT_EQ(21, bag->ints[tagWebCmd]);
    EXPECT_EQ(0x00A0B0C0, bag->ints[tagWebHWND]);
    EXPECT_EQ("http://a.example/", bag->texts[tagWebURL]);
    EXPECT_EQ("A page", bag->texts[tagWebTitle]);
    EXPECT_EQ(5u, bag->writes());
  }
}

TEST_F(WebPackets, PeekReportsThePluginCommand) {
  Bytes packet = webReport("dssd", 1, "u", "t");
  EXPECT_EQ(kPluginCmd, codec->peek(context, packet.data(), packet.size()));
}

TEST_F(WebPackets, WebReportTextsAreNotConverted) {
  const std::string title = "\xD6\xD0\xCE\xC4";  // CP936 bytes stay as they came
  ASSERT_EQ(kNoError, parse(webReport("dssd", 1, "http://x/", title)));
  EXPECT_EQ(title, bag->texts[tagWebTitle]);
}

TEST_F(WebPackets, OtherFormatsWriteTheIdAlone) {
  // The fields these formats ask for all fit in the packet. The format alone keeps them out of the
  // bag, and the parse still succeeds.
  for (const char* format : {"ds", "dss", "dssddd", "sssd", "dssds"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(kNoError, parse(webReport(format, 1, "http://x/", "t")));
    EXPECT_EQ(2, bag->ints[tagPluginID]);
    EXPECT_EQ(1u, bag->writes());
  }
}

TEST_F(WebPackets, EmptyFormatOrNoBlockWritesTheIdAlone) {
  Bytes noBlock = pluginHead(2, 21, 0).bytes;
  ASSERT_EQ(kNoError, parse(noBlock));
  EXPECT_EQ(1u, bag->writes());
  // 10 bytes: the NUL of an empty format, the id, and a field size of 4 with a single byte behind
  // it. No letter asks for that field, so its short value is no error.
  Bytes emptyFormat = pluginHead(2, 21, 10).u8(0).u32(0).u32(4).u8(0).bytes;
  ASSERT_EQ(kNoError, parse(emptyFormat));
  EXPECT_EQ(2, bag->ints[tagPluginID]);
  EXPECT_EQ(1u, bag->writes());
}

TEST_F(WebPackets, TextFieldsWithoutTheirNulAreReadToTheirSize) {
  Wire block;
  // The sizes 5 and 2 count the characters alone. A reader looking for a NUL would run on into the
  // next size and return "a.com" with a stray byte 2.
  block.text("dssd").u32(0).u32(4).u32(9).u32(5).raw("a.com").u32(2).raw("hi").u32(4).u32(0);
  Bytes packet = pluginHead(2, 21, static_cast<uint32_t>(block.bytes.size())).append(block.bytes).bytes;
  ASSERT_EQ(kNoError, parse(packet));
  EXPECT_EQ("a.com", bag->texts[tagWebURL]);
  EXPECT_EQ("hi", bag->texts[tagWebTitle]);
}

TEST_F(WebPackets, FieldReachingPastThePacketIsAParsingErrorThatWritesNothing) {
  Wire block;
  // Only 10 bytes follow the claim. Even the plug-in id stays unwritten, so a failed parse leaves
  // no partial result.
  block.text("dssd").u32(0).u32(4).u32(9).u32(500).text("http://x/");  // 500 bytes claimed
  Bytes packet = pluginHead(2, 21, static_cast<uint32_t>(block.bytes.size())).append(block.bytes).bytes;
  EXPECT_EQ(kParsingError, parse(packet));
  EXPECT_EQ(0u, bag->writes());
}

TEST_F(WebPackets, WebReportTruncatedAtEveryLength) {
  Bytes whole = webReport("dssdd", 7, "http://a.example/", "Title");
  // Starts at 2 so that the command word is whole.
  for (size_t n = 2; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes cut(whole.begin(), whole.begin() + n);
    int result = parse(cut);
    if (n == 28) {  // the head alone: a report without a parameter block
      EXPECT_EQ(kNoError, result);
      EXPECT_EQ(1u, bag->writes());
      continue;
    }
    // Any shorter cut loses part of a field, even of the fifth one that no tag uses.
    EXPECT_EQ(kParsingError, result);
    EXPECT_EQ(0u, bag->writes());
  }
  ASSERT_EQ(kNoError, parse(whole));
  EXPECT_EQ(5u, bag->writes());
}

// ---- PackPluginData and UnpackPluginData ----

TEST(PluginData, PackLaysOutFormatIdFieldsAndTrailingZeros) {
  const char text[] = "ab";
  TransferParams params = TransferParams();
  params.setField(0, 4, 0x11223344);
  params.setField(1, sizeof(text), reinterpret_cast<uintptr_t>(text));
  uint32_t length = 0;
  void* block = PackPluginData("ds", 7, &params, &length);
  ASSERT_NE(nullptr, block);
  Wire expected;
  expected.text("ds").u32(7).u32(4).u32(0x11223344).u32(3).text("ab").zeros(2);
  // Each field costs 6 bytes beside its value: size 4, format letter 1, padding zero 1. The
  // format's NUL and the id add 5, the values 4 and 3, giving 24.
  ASSERT_EQ(6u * 2 + 5 + 4 + 3, length);
  EXPECT_EQ(expected.bytes, Bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + length));
  // The caller owns the block and releases it with std::free.
  std::free(block);
}

TEST(PluginData, PackRefusesWhatItCannotLayOut) {
  TransferParams params = TransferParams();
  uint32_t length = 99;
  EXPECT_EQ(nullptr, PackPluginData("ddddddddd", 0, &params, &length));  // nine fields, room for eight
  // A refusal also clears the length, which held 99.
  EXPECT_EQ(0u, length);
  params.setField(0, 5, 0);  // five bytes from nowhere
  EXPECT_EQ(nullptr, PackPluginData("s", 0, &params, &length));
  EXPECT_EQ(nullptr, PackPluginData(nullptr, 0, &params, &length));
}

TEST(PluginData, PackNeverWritesPastItsBlock) {
  // A number field whose size is below 4: the value overlaps what follows and is kept inside.
  TransferParams params = TransferParams();
  params.setField(0, 0, 0xFFFFFFFF);
  uint32_t length = 0;
  void* block = PackPluginData("d", 0, &params, &length);
  ASSERT_NE(nullptr, block);
  // 6 for the field, 5 for NUL and id, 0 for the value. The value begins at offset 10, so a full
  // 4-byte write would end 3 bytes past the block.
  EXPECT_EQ(11u, length);
  std::free(block);
}

TEST(PluginData, TransferParamsTakesPairsByPosition) {
  TransferParams params = TransferParams();
  params.dwSize1 = 1;
  params.dwParam1 = 2;
  params.dwParam8 = 15;
  params.dwSize8 = 16;
  EXPECT_EQ(1u, params.fieldSize(0));
  EXPECT_EQ(2u, params.fieldValue(0));
  EXPECT_EQ(15u, params.fieldSize(7));  // the eighth pair is declared value first
  EXPECT_EQ(16u, params.fieldValue(7));
  // The eight pairs are words 0 to 15; an index past them reads as zero.
  EXPECT_EQ(0u, params.word(16));
  params.setField(2, 8, 9);
  EXPECT_EQ(8u, params.dwSize3);
  EXPECT_EQ(9u, params.dwParam3);
}

// Copies the packed block into a vector and frees the original. A refused pack gives a null block
// and length 0, hence an empty result.
Bytes packed(const char* format, const TransferParams& params) {
  uint32_t length = 0;
  void* block = PackPluginData(format, 0, &params, &length);
  Bytes out(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + length);
  std::free(block);
  return out;
}

TEST(PluginData, UnpackReadsBackWhatPackWrote) {
  const char url[] = "http://a/";
  const char title[] = "T";
  TransferParams params = TransferParams();
  params.setField(0, 4, 0xDEADBEEF);
  params.setField(1, sizeof(url), reinterpret_cast<uintptr_t>(url));
  params.setField(2, sizeof(title), reinterpret_cast<uintptr_t>(title));
  params.setField(3, 4, 42);
  Bytes block = packed("dssd", params);

  char* format = nullptr;
  // Each letter yields a pair: fields[2 * i] is the size and fields[2 * i + 1] the value, which is
  // the number itself or, for a text, a pointer to its characters.
  uintptr_t* fields = UnpackPluginData(block.data(), static_cast<int32_t>(block.size()), &format);
  ASSERT_NE(nullptr, fields);
  EXPECT_STREQ("dssd", format);
  EXPECT_EQ(4u, fields[0]);
  EXPECT_EQ(0xDEADBEEFu, fields[1]);
  EXPECT_EQ(sizeof(url), fields[2]);
  EXPECT_STREQ(url, reinterpret_cast<const char*>(fields[3]));
  EXPECT_EQ(sizeof(title), fields[4]);
  EXPECT_STREQ(title, reinterpret_cast<const char*>(fields[5]));
  EXPECT_EQ(42u, fields[7]);
  ReleasePluginData(fields, format);
}

TEST(PluginData, UnpackOfEveryTruncationFailsOnceAFieldIsCut) {
  const char url[] = "http://a/";
  TransferParams params = TransferParams();
  params.setField(0, 4, 1);
  params.setField(1, sizeof(url), reinterpret_cast<uintptr_t>(url));
  params.setField(2, 4, 2);
  Bytes block = packed("dsd", params);
  // The block has 41 bytes: format 4, id 4, fields 8 + 14 + 8, padding 3. Cuts of 38 bytes or more
  // still unpack.
  const size_t fieldsEnd = block.size() - 3;  // the last k bytes are only padding
  for (size_t n = 0; n <= block.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes cut(block.begin(), block.begin() + n);  // exactly n heap bytes: an over-read is caught
    char* format = nullptr;
    uintptr_t* fields = UnpackPluginData(cut.data(), static_cast<int32_t>(n), &format);
    if (n < fieldsEnd) {
      EXPECT_EQ(nullptr, fields);
      EXPECT_EQ(nullptr, format);
    } else {
      ASSERT_NE(nullptr, fields);
      EXPECT_EQ(2u, fields[5]);
    }
    // Also runs after a refusal, then with two null pointers.
    ReleasePluginData(fields, format);
  }
}

TEST(PluginData, UnpackRefusesBadBlocks) {
  char* format = nullptr;
  // An empty format with a whole id is refused here, although parse accepts a packet with an empty
  // format and writes its id.
  const Bytes empty = {0, 0, 0, 0, 0};
  EXPECT_EQ(nullptr, UnpackPluginData(empty.data(), 5, &format));
  const Bytes noNul = {'d', 's', 's'};  // the format runs to the end
  EXPECT_EQ(nullptr, UnpackPluginData(noNul.data(), 3, &format));
  Bytes block = Wire().text("d").u32(0).u32(4).u32(1).bytes;
  EXPECT_EQ(nullptr, UnpackPluginData(block.data(), -1, &format));
  EXPECT_EQ(nullptr, UnpackPluginData(block.data(), 0, &format));
  EXPECT_EQ(nullptr, UnpackPluginData(nullptr, 10, &format));
  EXPECT_EQ(nullptr, UnpackPluginData(block.data(), static_cast<int32_t>(block.size()), nullptr));
  EXPECT_EQ(nullptr, format);

  // The text begins at offset 10. Added in 32 bits, 10 + 0xFFFFFFFF would wrap to 9 and seem to
  // fit in the 12-byte block.
  Bytes huge = Wire().text("s").u32(0).u32(0xFFFFFFFF).text("x").bytes;
  EXPECT_EQ(nullptr, UnpackPluginData(huge.data(), static_cast<int32_t>(huge.size()), &format));
  // A number field's size moves the next field: a huge one sends it past the end.
  Bytes skip = Wire().text("dd").u32(0).u32(0xFFFFFFF0).u32(1).u32(4).u32(2).bytes;
  EXPECT_EQ(nullptr, UnpackPluginData(skip.data(), static_cast<int32_t>(skip.size()), &format));
}

}  // namespace
