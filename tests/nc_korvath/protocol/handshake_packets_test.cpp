/*
 * Compares the handshake and session packets the codec builds with exact bytes, and checks the
 * tags its readers store from hand-made packets. Builder tests put inputs into values and call
 * build(); reader tests call parse(), which replaces bag, so a check concerns the latest packet
 * alone. The accept packet links the two directions: building or reading one leaves its seed in
 * the context's encryptSeed, which a later login uses, so the accept must come first. The last
 * test calls reader functions directly, because parse() does not lead to them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "nc_korvath/base/password.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/classroom_packets.h"
#include "nc_korvath/protocol/handshake_packets.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "nc_korvath/protocol/packet_tables.h"
#include "codec_fixture.h"
#include "test_bag.h"

using namespace korvath;

namespace {

class Handshake : public CodecFixture {};

Bytes withZeros(Bytes head, size_t zeros) {
  head.insert(head.end(), zeros, 0);
  return head;
}

// ---- builders: golden bytes ----

TEST_F(Handshake, SelectIsTheSameTwentyBytesForAnyValues) {
  // Offset 2 holds 0x14, the 20 that SmallReaders reads back as tagProductCode. A product code of
  // 99 in the bag must not change it.
  const Bytes expected = {0x03, 0x00, 0x14, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x32, 0x30, 0x00};
  EXPECT_EQ(expected, build(kSelectCmd));
  values->ints[tagProductCode] = 99;
  values->texts[tagName] = "someone";
  EXPECT_EQ(expected, build(kSelectCmd));
}

TEST_F(Handshake, LoginWithEmptyTextsIs37Bytes) {
  // 4 + 33 = 37 bytes, the empty texts being zeros. The speculative flag is bit 0 of the byte at
  // offset 2, turning 0x80 into 0x81.
  EXPECT_EQ(withZeros({0x51, 0x00, 0x80, 0x00}, 33), build(kLoginCmd));
  values->bools[tagSpeculativeLogin] = true;
  EXPECT_EQ(withZeros({0x51, 0x00, 0x81, 0x00}, 33), build(kLoginCmd));
}

TEST_F(Handshake, SystemInformationCarriesThisBuildsPlatform) {
  // The platform is the little-endian word at offset 2: B0 04 is 0x04B0, or 1200. The packet is 21
  // bytes long.
  EXPECT_EQ(withZeros({0x4E, 0x00, 0xB0, 0x04, 0x20}, 16), build(kSysInfoCmd));
}

TEST_F(Handshake, SetModeLockAndUnlock) {
  EXPECT_EQ((Bytes{0x07, 0x00, 0x02, 0x00, 0x00, 0x00}), build(kSetModeCmd));
  values->bools[tagLockScreen] = true;
  EXPECT_EQ((Bytes{0x07, 0x00, 0x06, 0x08, 0x00, 0x00}), build(kSetModeCmd));
  // The lock is stored as false rather than removed, so a tag that is present but false must count
  // as no lock.
  values->bools[tagLockScreen] = false;
  values->bools[tagNoRemoteControl] = true;
  values->bools[tagNoLocalControl] = true;
  values->bools[tagSendScreen] = true;
  values->bools[tagUseCompression] = true;
  // Together the four flags give 0x25, that is bits 0, 2 and 5; the 0x02 of the packet without
  // flags is gone.
  EXPECT_EQ((Bytes{0x07, 0x00, 0x25, 0x00, 0x00, 0x00}), build(kSetModeCmd));
}

TEST_F(Handshake, FlushForASession) {
  values->ints[tagMaxTransportPacket] = 928;
  const Bytes expected = {0x32, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x9F, 0x05, 0x00, 0x00, 0xA0, 0x03};
  EXPECT_EQ(expected, build(kFlushCmd));
  values->bools[tagResetCompressor] = true;
  values->ints[tagColorBits] = 16;
  values->ints[tagPalSize] = 256;
  values->ints[tagCodePage] = 936;
  values->ints[tagViewCacheSize] = 2048;
  // Numbers go out low byte first: 256 is 00 01 at offset 6, 936 is A8 03 at offset 10 and 928 is
  // A0 03 at offset 12. Without a code page, offset 10 holds zeros, as in the packet above.
  const Bytes reset = {0x32, 0x00, 0x01, 0x08, 0x10, 0x00, 0x00, 0x01, 0xBF, 0x05, 0xA8, 0x03, 0xA0, 0x03};
  EXPECT_EQ(reset, build(kFlushCmd));
}

TEST_F(Handshake, SmallFixedPackets) {
  EXPECT_EQ((Bytes{0x7F, 0x80}), build(kTickleCmd));
  EXPECT_EQ((Bytes{0x52, 0x00, 0x00, 0x00, 0x00, 0x00}), build(kConfigCmd));
  EXPECT_EQ((Bytes{0x05, 0x00, 0x00, 0x00}), build(kAcceptedSelectCmd));
  EXPECT_EQ(withZeros({0x06, 0x00, 0x00, 0x00}, 19), build(kRejectCmd));
  values->ints[tagRejectCode] = 12;
  EXPECT_EQ(withZeros({0x06, 0x00, 0x0C, 0x00}, 19), build(kRejectCmd));
  // Not every code is sent: 12 goes out as 0x0C, but 5 goes out as 0, just like a missing code.
  // The reader, in contrast, does store a received 5.
  values->ints[tagRejectCode] = 5;
  EXPECT_EQ(withZeros({0x06, 0x00, 0x00, 0x00}, 19), build(kRejectCmd));
}

TEST_F(Handshake, AnnounceWritesThePresentTextsInOrder) {
  values->texts[tagName] = "A";
  values->texts[tagHostname] = "B";
  values->ints[tagAnnouncerAppType] = 2;
  values->ints[tagTargetAppType] = 0x12345678;
  // Byte 10 marks which texts follow, here bits 0 and 7 for the name and the host name. The texts
  // start at offset 28, each with its NUL, and one more NUL closes the list.
  Bytes expected = {0xB9, 0x00, 0x02, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12, 0x81, 0x00, 0x00, 0x00};
  expected.insert(expected.end(), 14, 0);
  expected.insert(expected.end(), {0x41, 0x00, 0x42, 0x00, 0x00});
  EXPECT_EQ(expected, build(kAnnounceCmd));

  values = TestBag::create();
  values->texts[tagName] = "n";
  values->texts[tagUsername] = "u";
  values->texts[tagChannel] = "c";
  values->texts[tagChannelSpec] = "s";
  values->texts[tagHostname] = "h";
  Bytes all = build(kAnnounceCmd);
  // 28 fixed bytes, five texts of two bytes each and the closing NUL make 39.
  ASSERT_EQ(39u, all.size());
  // 0xB5 has five bits set, 0, 2, 4, 5 and 7, one for each text present.
  EXPECT_EQ(0xB5, all[10]);
  EXPECT_EQ((Bytes{'n', 0, 'u', 0, 'c', 0, 's', 0, 'h', 0, 0}), Bytes(all.begin() + 28, all.end()));

  values = TestBag::create();
  // With no text at all the closing NUL is still written, hence 28 + 1.
  EXPECT_EQ(29u, build(kAnnounceCmd).size());
}

TEST_F(Handshake, AcceptBuiltHereSetsTheSeedItCarries) {
  Bytes accept = build(kAcceptedCmd);
  ASSERT_EQ(37u, accept.size());
  // The test cannot know the seed in advance, so it takes the value from the packet, checks it
  // against the context and copies the same two bytes into the expected packet below.
  int seed = accept[26] | (accept[27] << 8);
  EXPECT_EQ(seed, codec->derefContext(context)->encryptSeed);
  Bytes expected = {0x04, 0x00, 0xC9, 0x00};
  expected.insert(expected.end(), 10, 0);
  expected.insert(expected.end(), {0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x58, 0xB5, accept[26], accept[27], 0xE7, 0xF5,
                                   0x2B, 0x00, 0xB0, 0x04, 0x10, 0x00, 0x00});
  EXPECT_EQ(expected, accept);
}

// ---- readers ----

Bytes acceptPacket(size_t length) {
  Bytes p(37, 0);
  p[0] = 0x04;
  p[2] = 0xC9;  // version 201
  p[4] = 'S';
  p[5] = 'N';
  p[14] = 0xFE;
  p[15] = 0xFF;  // n_bufs -2
  p[16] = 1;     // await accept
  p[18] = 0x78;
  p[19] = 0x56;
  p[20] = 0x34;
  p[21] = 0x12;
  p[22] = 5;  // minutes
  p[24] = 0x41;
  p[25] = 0x84;  // flags: bits 0, 6, 10, 15
  p[26] = 0x34;
  p[27] = 0x12;  // seed
  p[28] = 0x01;
  p[29] = 0x00;
  p[30] = 0x18;  // ExFlags: bits 0, 19, 20; bit 17 clear
  p[31] = 0x00;
  p[32] = 0xB0;
  p[33] = 0x04;
  p[34] = 24;
  p[36] = 4;
  // The packet is filled at its full 37 bytes first, so a shorter length cuts it at exactly that
  // point while the earlier fields keep their values.
  p.resize(length);
  return p;
}

TEST_F(Handshake, AcceptOf30BytesStopsBeforeExFlags) {
  ProtocolCmd cmd = kUndefinedCmd;
  // 30 bytes end halfway through the four ExFlags bytes at 28 to 31, so that field must be left
  // out entirely instead of being read in part.
  ASSERT_EQ(0, parse(acceptPacket(30), &cmd));
  EXPECT_EQ(kAcceptedCmd, cmd);
  EXPECT_EQ(201, bag->ints[tagProtocolVer]);
  EXPECT_EQ(-2, bag->ints[tagReceiveBuffers]);
  EXPECT_TRUE(bag->bools[tagAwaitAccept]);
  EXPECT_EQ(0x12345678, bag->ints[tagLegacyPassword]);
  EXPECT_EQ("SN", bag->texts[tagSerialNumber]);
  // The field holds 5 minutes and the tag milliseconds: 5 * 60000 = 300000.
  EXPECT_EQ(300000, bag->ints[tagInactivityTimeout]);
  EXPECT_TRUE(bag->bools[tagCanDoSListFiles]);
  // A clear capability bit is written as false, not skipped, which is why thirteen flag tags count
  // towards the nineteen writes below.
  EXPECT_FALSE(bag->bools[tagCanDoLListFiles]);
  EXPECT_TRUE(bag->bools[tagCanDoSysInfo]);
  EXPECT_TRUE(bag->bools[tagCanDoLogin]);
  EXPECT_TRUE(bag->bools[tagCanDoChatEx]);
  // The seed goes to the context and not into the bag.
  EXPECT_EQ(0x1234, codec->derefContext(context)->encryptSeed);
  EXPECT_FALSE(bag->hasTaggedVal(tagQdr700OrLater));
  EXPECT_FALSE(bag->hasTaggedVal(tagQdt950OrLater));
  EXPECT_FALSE(bag->hasTaggedVal(tagColorBits));
  // Steps 1 to 7: six values and thirteen flag bits, in this order.
  ASSERT_EQ(19u, bag->order.size());
  EXPECT_EQ(tagProtocolVer, bag->order.front());
  EXPECT_EQ(tagCanDoChatEx, bag->order.back());
}

TEST_F(Handshake, AcceptOf32BytesAddsExFlagsAndAlwaysQdt950) {
  // 32 bytes are the shortest length that holds the whole ExFlags field, yet they end before the
  // colour bits at 34 and the level at 36.
  ASSERT_EQ(0, parse(acceptPacket(32)));
  EXPECT_TRUE(bag->bools[tagQdr700OrLater]);
  EXPECT_FALSE(bag->bools[tagAesActive]);
  EXPECT_TRUE(bag->bools[tagQdt950OrLater]) << "written true whatever bit 17 holds";
  EXPECT_TRUE(bag->bools[tagQdt1050OrLater]);
  EXPECT_TRUE(bag->bools[tagThinClient]);
  EXPECT_FALSE(bag->bools[tagPellorClient]);
  EXPECT_FALSE(bag->hasTaggedVal(tagColorBits));
  EXPECT_FALSE(bag->hasTaggedVal(tagEncryptLevel));
}

TEST_F(Handshake, AcceptOf37BytesAddsColourAndEncryption) {
  ASSERT_EQ(0, parse(acceptPacket(37)));
  EXPECT_EQ(24, bag->ints[tagColorBits]);
  EXPECT_EQ(2, bag->ints[tagEncryptLevel]) << "levels 3 and 4 are stored as 2";
  Bytes p = acceptPacket(37);
  p[36] = 3;
  ASSERT_EQ(0, parse(p));
  EXPECT_EQ(2, bag->ints[tagEncryptLevel]);
  // A level of 7 passes through unchanged; the mapping to 2 is not a general upper limit.
  p[36] = 7;
  ASSERT_EQ(0, parse(p));
  EXPECT_EQ(7, bag->ints[tagEncryptLevel]);
}

// Each capability bit of the accept packet, alone, sets its own tag and no other. The bits
// are written from the packet layout, not from the reader's table.
TEST_F(Handshake, EachAcceptCapabilityBitSetsItsOwnTag) {
  struct Bit {
    size_t offset;  // 24: flags (u16), 28: ExFlags (u32)
    unsigned bit;
    Tag tag;
  };
  const Bit bits[] = {
      {24, 0, tagCanDoSListFiles},      {24, 1, tagCanDoLListFiles},   {24, 2, tagFixPrintCapture},
      {24, 3, tagCanDoEcho},            {24, 4, tagCanDoCompression},  {24, 5, tagCanRequestPrnDriver},
      {24, 6, tagCanDoSysInfo},         {24, 10, tagCanDoLogin},       {24, 11, tagCanDoAudio},
      {24, 12, tagCanDoDesEncrypt},     {24, 13, tagCanDoChecksum},    {24, 14, tagCanDoClipData},
      {24, 15, tagCanDoChatEx},         {28, 0, tagQdr700OrLater},     {28, 1, tagAesActive},
      {28, 2, tagCanDoExtDeltaFileTransfer}, {28, 3, tagDriveStatsinMB}, {28, 4, tagCanDoInventory},
      {28, 5, tagQdt700OrLater},        {28, 6, tagQdr850OrLater},     {28, 7, tagQdt750OrLater},
      {28, 8, tagCanDoSecKey2},         {28, 9, tagCanDoMouseWheel},   {28, 10, tagQdr900OrLater},
      {28, 11, tagQdrCanDoRemoteCmd},   {28, 12, tagQdt800OrLater},    {28, 13, tagQdr910OrLater},
      {28, 14, tagQdt802OrLater},       {28, 15, tagQdt850OrLater},    {28, 16, tagQdt900OrLater},
      {28, 18, tagCanDoSmartcardAuth},  {28, 19, tagQdt1050OrLater},   {28, 20, tagThinClient},
      {28, 21, tagQdr1100OrLater},      {28, 22, tagPellorClient},
  };
  // The bits without a tag of their own: flags 7 to 9, ExFlags 17 and 23 to 31.
  std::vector<Bit> untagged = {{24, 7, tagObjectID}, {24, 8, tagObjectID}, {24, 9, tagObjectID},
                               {28, 17, tagObjectID}};
  // tagObjectID only fills the struct's tag field here, as the loop over untagged never looks at
  // it.
  for (unsigned bit = 23; bit < 32; ++bit) untagged.push_back({28, bit, tagObjectID});

  // Everything but the opcode and one bit is zero. Flags bit 10, for example, is the word 0x0400,
  // so offset 24 gets 0x00 and offset 25 gets 0x04.
  auto packetWith = [](const Bit& b) {
    Bytes p(37, 0);
    p[0] = 0x04;
    const uint32_t word = 1u << b.bit;
    for (size_t i = 0; i < (b.offset == 24 ? 2u : 4u); ++i) p[b.offset + i] = static_cast<uint8_t>(word >> (8 * i));
    return p;
  };
  // Collects the tags that are true, in table order. tagQdt950OrLater is absent from the table
  // since it is true after each of these packets and would spoil the comparison.
  auto bitsSet = [&]() {
    std::vector<Tag> set;
    for (const Bit& b : bits) {
      if (bag->bools[b.tag]) set.push_back(b.tag);
    }
    return set;
  };
  for (const Bit& b : bits) {
    SCOPED_TRACE(b.offset == 24 ? "flags bit " + std::to_string(b.bit) : "ExFlags bit " + std::to_string(b.bit));
    ASSERT_EQ(0, parse(packetWith(b)));
    EXPECT_EQ(std::vector<Tag>{b.tag}, bitsSet());
    EXPECT_TRUE(bag->bools[tagQdt950OrLater]);
  }
  for (const Bit& b : untagged) {
    SCOPED_TRACE("untagged bit " + std::to_string(b.bit));
    // A bit without a tag is ignored and is not an error.
    ASSERT_EQ(0, parse(packetWith(b)));
    EXPECT_TRUE(bitsSet().empty());
  }
}

TEST_F(Handshake, AcceptTooShortOrWithoutContext) {
  // A recognisable old seed reveals a reader that changes the context before it has checked the
  // length.
  codec->derefContext(context)->encryptSeed = 77;
  // 27 bytes cut the seed at 26 and 27 in half. The fields before it are complete, yet none of
  // them may be stored.
  EXPECT_EQ(kParsingError, parse(acceptPacket(27)));
  EXPECT_EQ(0u, bag->writes());
  EXPECT_EQ(77, codec->derefContext(context)->encryptSeed);

  Bytes p = acceptPacket(37);
  bag = TestBag::create();
  ProtocolCmd cmd = kUndefinedCmd;
  EXPECT_EQ(kNoContextError, codec->parse(4242, p.data(), p.size(), bag, &cmd));
  EXPECT_EQ(0u, bag->writes());
}

TEST_F(Handshake, LoginIsScrambledWithTheSeedOfTheAcceptBeforeIt) {
  ASSERT_EQ(0, parse(acceptPacket(37)));
  Bytes login = build(kLoginCmd);
  // values holds no password, so the length equals that of the login built without an accept.
  ASSERT_EQ(37u, login.size()) << "an empty password scrambles to an empty text";
  // The scrambler the login uses, checked on its own: the seed decides the letters.
  char a[16], b[16];
  // Two neighbouring seeds and the same text must already give different results.
  encryptPassword(0x1234, "pw", a, 256);
  encryptPassword(0x1235, "pw", b, 256);
  EXPECT_STRNE(a, b);
}

TEST_F(Handshake, RejectTextAndCode) {
  // The prefix "NC-" is removed whatever its case, but "NC" alone is too short to be one and
  // stays. Codes 2, 5 and 23 are stored and 24 and 30 are not, while the text is stored in either
  // case, even when empty.
  struct Case {
    unsigned reason;
    const char* text;
    bool codeStored;
    const char* stored;
  } cases[] = {
      {5, "NC-Login failed", true, "Login failed"}, {5, "nc-Login failed", true, "Login failed"},
      {2, "NC", true, "NC"},                        {30, "NC-x", false, "x"},
      {23, "", true, ""},                           {24, "plain", false, "plain"},
  };
  for (const Case& c : cases) {
    Bytes p(23, 0);
    p[0] = 0x06;
    p[2] = static_cast<uint8_t>(c.reason);
    for (size_t i = 0; c.text[i]; ++i) p[4 + i] = static_cast<uint8_t>(c.text[i]);
    ProtocolCmd cmd = kUndefinedCmd;
    ASSERT_EQ(0, parse(p, &cmd)) << c.text;
    // Building uses kRejectCmd, whereas a received reject is reported as kRejectedCmd.
    EXPECT_EQ(kRejectedCmd, cmd);
    EXPECT_EQ(c.codeStored, bag->hasTaggedVal(tagRejectCode)) << c.reason;
    if (c.codeStored) {
      EXPECT_EQ(static_cast<int>(c.reason), bag->ints[tagRejectCode]);
    }
    EXPECT_EQ(c.stored, bag->texts[tagRejectString]);
  }
}

TEST_F(Handshake, ReceivedTextsStopAtThePacketEnd) {
  // A reject name that fills the packet without a NUL.
  Bytes p = {0x06, 0x00, 0x01, 0x00, 'a', 'b', 'c'};
  // The vector ends right after the c, so only the packet length can stop the read.
  ASSERT_EQ(0, parse(p));
  EXPECT_EQ("abc", bag->texts[tagRejectString]);
  Bytes sys = {0x4E, 0x00, 0xE9, 0x03, '9', '.', '1'};
  ASSERT_EQ(0, parse(sys));
  EXPECT_EQ(1001, bag->ints[tagPlatform]);
  EXPECT_EQ("9.1", bag->texts[tagProductVer]);
}

// Writes the opcode and two more bytes, then each line with its NUL. An empty string therefore
// adds a lone NUL, the empty line that ends the list.
Bytes configPacket(const std::vector<std::string>& lines) {
  Bytes p = {0x52, 0x00, 0x00, 0x00};
  for (const std::string& line : lines) {
    p.insert(p.end(), line.begin(), line.end());
    p.push_back(0);
  }
  return p;
}

TEST_F(Handshake, ConfigurationReadsTheClientSection) {
  ASSERT_EQ(0, parse(configPacket({"Client", "MacAddress=00-11-22-33-44-55", "CurrentUserName=pupil", ""})));
  EXPECT_EQ("00-11-22-33-44-55", bag->texts[tagMacAddress]);
  EXPECT_EQ("pupil", bag->texts[tagUserName]);

  // Keys count only below the client section: neither another section nor keys without a section
  // may store anything.
  ASSERT_EQ(0, parse(configPacket({"Other", "MacAddress=1", "CurrentUserName=2", ""})));
  EXPECT_EQ(0u, bag->writes());
  ASSERT_EQ(0, parse(configPacket({"MacAddress=1", "CurrentUserName=2", ""})));
  EXPECT_EQ(0u, bag->writes());

  // Section and key match whatever their case, and blanks around the section name are dropped. Had
  // bb or cc matched as well, writes() would be above 1.
  ASSERT_EQ(0, parse(configPacket({"  client  ", "macaddress=aa", "MacAddress =bb", "MacAddressX=cc", ""})));
  EXPECT_EQ("aa", bag->texts[tagMacAddress]);
  EXPECT_EQ(1u, bag->writes()) << "a blank before = or a longer key does not match";

  // The list ends at its first empty line, or at the packet's end without one.
  ASSERT_EQ(0, parse(configPacket({"Client", "", "MacAddress=late"})));
  EXPECT_EQ(0u, bag->writes());
  // configPacket() ends each line with a NUL, so the last line is appended by hand to reach the
  // packet end without one.
  Bytes unterminated = configPacket({"Client"});
  const std::string tail = "CurrentUserName=cut";
  unterminated.insert(unterminated.end(), tail.begin(), tail.end());
  ASSERT_EQ(0, parse(unterminated));
  EXPECT_EQ("cut", bag->texts[tagUserName]);

  // A later section ends the client section.
  ASSERT_EQ(0, parse(configPacket({"Client", "[Other]", "MacAddress=x", ""})));
  EXPECT_EQ(0u, bag->writes());
}

// Names and other texts arrive in the students' code page (CP936) and reach the page as
// UTF-8; a text that does not convert is kept as it came.
TEST_F(Handshake, ReceivedTextsAreConvertedToUtf8) {
  const std::string machine = "\xB5\xE7\xC4\xD4\xD2\xBB";  // CP936 of the machine name
  const std::string user = "\xC4\xE3\xBA\xC3";                // CP936 of the user name
  const std::string machineUtf8 = "\xE7\x94\xB5\xE8\x84\x91\xE4\xB8\x80";
  const std::string userUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";
  const std::string halfCharacter = "ab\xC4";  // ends inside a double-byte character

  // Pads head with zeros to length, then lays the text over it. The loop does not check the size,
  // so at + text.size() must not exceed length. In the accept row the six added zeros also clear
  // the rest of the serial number field, offsets 4 to 13.
  auto packet = [](Bytes head, size_t at, const std::string& text, size_t length) {
    head.resize(length, 0);
    for (size_t i = 0; i < text.size(); ++i) head[at + i] = static_cast<uint8_t>(text[i]);
    return head;
  };
  // The converted texts grow, two bytes per character becoming three: the machine name goes from 6
  // bytes to 9 and the user name from 4 to 6. The half character cannot be converted, so its rows
  // expect the bytes as sent. The reject row also loses its prefix.
  struct Case {
    const char* reader;
    Bytes packet;
    Tag tag;
    std::string stored;
  } cases[] = {
      {"name response", packet({0x02, 0x00}, 2, machine, 26), tagClientName, machineUtf8},
      {"name response", packet({0x02, 0x00}, 2, halfCharacter, 26), tagClientName, halfCharacter},
      {"configuration", configPacket({"Client", "CurrentUserName=" + user, ""}), tagUserName, userUtf8},
      {"configuration", configPacket({"Client", "CurrentUserName=" + halfCharacter, ""}), tagUserName, halfCharacter},
      {"configuration", configPacket({"Client", "MacAddress=" + user, ""}), tagMacAddress, userUtf8},
      {"accept", packet(acceptPacket(37), 4, user + std::string(6, '\0'), 37), tagSerialNumber, userUtf8},
      {"reject", packet({0x06, 0x00, 0x02, 0x00}, 4, "NC-" + user, 23), tagRejectString, userUtf8},
      {"system information", packet({0x4E, 0x00, 0xB0, 0x04}, 4, user, 21), tagProductVer, userUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    ASSERT_EQ(0, parse(c.packet));
    EXPECT_EQ(c.stored, bag->texts[c.tag]);
  }
}

TEST_F(Handshake, SetModeRead) {
  ProtocolCmd cmd = kUndefinedCmd;
  // The mode is the word at offset 2 and the show flags the word at 4, so 00 07 reads as 0x0700.
  ASSERT_EQ(0, parse({0x07, 0x00, 0x04, 0x00, 0x00, 0x07}, &cmd));
  EXPECT_EQ(kSetModeCmd, cmd);
  EXPECT_EQ(4, bag->ints[tagMode]);
  EXPECT_EQ(0x0700, bag->ints[tagShowFlags]);
  EXPECT_TRUE(bag->bools[tagLockKeyboard]);
  EXPECT_TRUE(bag->bools[tagLockMouse]);
  EXPECT_TRUE(bag->bools[tagScreenScrape]);
  // The show flags are the same as before and only the mode changes from 4 to 0, so the two locks
  // depend on the mode while tagScreenScrape does not.
  ASSERT_EQ(0, parse({0x07, 0x00, 0x00, 0x00, 0x00, 0x07}));
  EXPECT_FALSE(bag->bools[tagLockKeyboard]);
  EXPECT_FALSE(bag->bools[tagLockMouse]);
  EXPECT_TRUE(bag->bools[tagScreenScrape]);
  // Five bytes cut the show flags in half, which fails the packet.
  EXPECT_EQ(kParsingError, parse({0x07, 0x00, 0x04, 0x00, 0x00}));
}

TEST_F(Handshake, RemoteScreenOffsetsOnlyWhenPresent) {
  // Words, low byte first: cache size at 2, colour bits at 4, width at 8, height at 10, the big
  // cache flag at 12 and the two offsets at 14 and 16.
  Bytes p = {0x31, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x03, 0x01, 0x00, 0x0A, 0x00, 0x14, 0x00};
  ASSERT_EQ(0, parse(p));
  EXPECT_EQ(256, bag->ints[tagRemoteScreenCacheSize]);
  EXPECT_EQ(16, bag->ints[tagRemoteScreenColorBits]);
  EXPECT_EQ(1024, bag->ints[tagRemoteScreenWidth]);
  EXPECT_EQ(768, bag->ints[tagRemoteScreenHeight]);
  EXPECT_TRUE(bag->bools[tagRemoteScreenBigCache]);
  EXPECT_EQ(10, bag->ints[tagRemoteScreenXOffset]);
  EXPECT_EQ(20, bag->ints[tagRemoteScreenYOffset]);

  // 16 bytes still hold the x offset but not y. 14 is the shortest valid length, and 13 cuts into
  // the big cache word, which is required.
  p.resize(16);
  ASSERT_EQ(0, parse(p));
  EXPECT_EQ(10, bag->ints[tagRemoteScreenXOffset]);
  EXPECT_FALSE(bag->hasTaggedVal(tagRemoteScreenYOffset));
  p.resize(14);
  ASSERT_EQ(0, parse(p));
  EXPECT_FALSE(bag->hasTaggedVal(tagRemoteScreenXOffset));
  EXPECT_FALSE(bag->hasTaggedVal(tagRemoteScreenYOffset));
  p.resize(13);
  EXPECT_EQ(kParsingError, parse(p));
}

TEST_F(Handshake, SmallReaders) {
  ASSERT_EQ(0, parse({0x03, 0x00, 0x14, 0x00}));
  EXPECT_EQ(20, bag->ints[tagProductCode]);
  ASSERT_EQ(0, parse({0xBD, 0x00, 0x07}));
  EXPECT_EQ(7, bag->ints[tagVideoHint]);
  ASSERT_EQ(0, parse({0x33, 0x00, 0x01, 0x00, 0x01}));
  EXPECT_TRUE(bag->bools[tagNumLockOn]);
  EXPECT_FALSE(bag->bools[tagCapsLockOn]);
  EXPECT_TRUE(bag->bools[tagScrollLockOn]);
  // The order of the writes is checked as well: caps lock comes first, although it is the only one
  // that is off.
  EXPECT_EQ((std::vector<Tag>{tagCapsLockOn, tagNumLockOn, tagScrollLockOn}), bag->order);
  // Each of these three packets is one byte short of the one accepted above.
  EXPECT_EQ(kParsingError, parse({0x33, 0x00, 0x01, 0x00}));
  EXPECT_EQ(kParsingError, parse({0xBD, 0x00}));
  EXPECT_EQ(kParsingError, parse({0x03, 0x00, 0x14}));
}

// Window data, a peer's login and the action packets have readers that no opcode leads to.
TEST_F(Handshake, ReadersOutsideTheReceiveTable) {
  // The action rows show that one byte is enough for 0x4B, that the other opcodes write nothing,
  // and that a 0x4B in second place does not count. Empty input is no error for parseWinData or
  // parseAction.
  struct Case {
    PacketReader reader;
    Bytes packet;
    int action;  // the tagAction written, -1 for nothing written at all
  } cases[] = {
      {parseWinData, {0x2F, 0x00, 0x01, 0xAA, 0xBB}, -1},
      {parseWinData, {}, -1},
      {parseLogin, {0x51, 0x00, 0x80, 0x00, 'P', 'U', 0x00}, -1},
      {parseLogin, {0x51}, -1},
      {parseAction, {0x4B, 0x00}, kClearHelpRequest},
      {parseAction, {0x4B}, kClearHelpRequest},
      {parseAction, {0x4A, 0x00, 'n', 0x00}, -1},
      {parseAction, {0x2D, 0x00, 0x04, 0x00}, -1},
      {parseAction, {0x43, 0x4B}, -1},
      {parseAction, {}, -1},
  };
  for (const Case& c : cases) {
    // packet[0] must not be read for the empty rows, hence the separate label.
    SCOPED_TRACE(c.packet.empty() ? std::string("empty") : std::to_string(c.packet[0]));
    bag = TestBag::create();
    // Preset to a command none of the readers sets, so that any write to cmd would show.
    ProtocolCmd cmd = kSelectCmd;
    EXPECT_EQ(kNoError, c.reader(*codec, context, ByteReader(c.packet.data(), c.packet.size()), *bag, &cmd));
    EXPECT_EQ(kSelectCmd, cmd) << "these readers report no command";
    // -1 works as the mark for no write only as long as kClearHelpRequest itself is not negative.
    if (c.action < 0) {
      EXPECT_EQ(0u, bag->writes());
    } else {
      EXPECT_EQ(std::vector<Tag>{tagAction}, bag->order);
      EXPECT_EQ(c.action, bag->ints[tagAction]);
    }
  }
}

}  // namespace
