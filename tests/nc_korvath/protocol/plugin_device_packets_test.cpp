/*
 * Runs hand-built device packets through the codec and checks the tags that land in the bag, and
 * in the other direction builds packets and compares their bytes. Small helpers append fields to a
 * Wire in packet order, so each test shows only the values it varies. Parsing is expected to be
 * all or nothing: a refused packet leaves the bag without a single write. Texts arrive in CP936
 * and are mostly handed on as UTF-8, with the monitor names as the exception.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "plugin_wire_bytes.h"
#include "codec_fixture.h"
#include "test_bag.h"

using namespace korvath;

namespace {

// CP936 and UTF-8 forms of the same texts (checked against Python's codec).
const std::string kGbkChinese = "\xD6\xD0\xCE\xC4";
const std::string kUtf8Chinese = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kGbkTitle = "\xB1\xEA\xCC\xE2";
const std::string kUtf8Title = "\xE6\xA0\x87\xE9\xA2\x98";
// A double-byte character whose second byte is '|'.
const std::string kGbkBarTrail = "\x81\x7C";
// The bar byte 0x7C is only the second half of this character. A bytewise search for '|' before
// conversion would cut it in two; in UTF-8 each byte of such a character is 0x80 or more, so no
// false bar remains.
const std::string kUtf8BarTrail = "\xE4\xBA\x85";

class DevicePackets : public CodecFixture {};

// ---- requests ----

TEST_F(DevicePackets, InformationRequests) {
  // The opcode is a 16-bit word with its low byte first. The monitor request has one more zero
  // byte after it, the other two are the word alone.
  EXPECT_EQ((Bytes{0xAC, 0x00, 0x00}), build(kMonitorInfoCmd));
  EXPECT_EQ((Bytes{0xB7, 0x00}), build(kRequestBatteryCmd));
  EXPECT_EQ((Bytes{0xB8, 0x00}), build(kRequestWlanCmd));
}

// ---- monitors ----

Wire monitorHead(int32_t count) {
  // The count is signed, which lets the tests below pass a negative one.
  Wire w;
  w.u16(0x00AC).u16(0).i32(count);
  return w;
}

// One monitor: number, then the rectangle top, left, right, bottom, then the name.
Wire& monitor(Wire& w, int32_t number, int32_t top, int32_t left, int32_t right, int32_t bottom,
              const std::string& name) {
  // The wire has top before left, while the reported text has left before top. Keep the argument
  // order when adding calls, since all four are plain numbers and a swap compiles.
  return w.i32(number).i32(top).i32(left).i32(right).i32(bottom).text(name);
}

TEST_F(DevicePackets, MonitorsAreListedLeftTopRightBottom) {
  Wire w = monitorHead(2);
  monitor(w, 1, 0, 0, 1024, 768, "D1");
  // Top 10 is sent before left -1280 and comes out after it, as "-1280\n10\n". The negative edge
  // also shows that coordinates are read as signed.
  monitor(w, 2, 10, -1280, 0, 1034, "Side " + kGbkChinese);
  ProtocolCmd cmd = kUndefinedCmd;
  ASSERT_EQ(kNoError, parse(w.bytes, &cmd));
  EXPECT_EQ(kMonitorInfoCmd, cmd);
  // The name is carried unconverted.
  EXPECT_EQ("2\n1\n0\n0\n1024\n768\nD1\n2\n-1280\n10\n0\n1034\nSide " + kGbkChinese + "\n", bag->texts[tagMonitorInfo]);
}

// The count line is written even when no entry follows, so the tag is present in both cases. A
// count of -3 is printed as it came and not taken for a huge unsigned number.
TEST_F(DevicePackets, MonitorCountOfZeroOrLessGivesItsLineAlone) {
  ASSERT_EQ(kNoError, parse(monitorHead(0).bytes));
  EXPECT_EQ("0\n", bag->texts[tagMonitorInfo]);
  ASSERT_EQ(kNoError, parse(monitorHead(-3).bytes));
  EXPECT_EQ("-3\n", bag->texts[tagMonitorInfo]);
}

TEST_F(DevicePackets, MonitorCountBeyondThePacketIsRefused) {
  // One complete monitor follows a count of 2147483647. Since no write may remain, the list has to
  // be gathered in full before the tag is set.
  Wire w = monitorHead(0x7FFFFFFF);
  monitor(w, 1, 0, 0, 1, 1, "only");
  EXPECT_EQ(kParsingError, parse(w.bytes));
  EXPECT_EQ(0u, bag->writes());
}

// ---- battery ----

TEST_F(DevicePackets, BatteryLevelAndPower) {
  ProtocolCmd cmd = kUndefinedCmd;
  // Two flag bytes and the level follow the opcode word. With both flags set the level 55 passes
  // through; with both clear the level is reported as -1 although its byte holds 80.
  ASSERT_EQ(kNoError, parse(Bytes{0xB7, 0x00, 0x01, 0x01, 55}, &cmd));
  EXPECT_EQ(kBatteryInfoCmd, cmd);
  EXPECT_EQ(55, bag->ints[tagBatteryLevel]);
  EXPECT_TRUE(bag->bools[tagHasACPower]);

  ASSERT_EQ(kNoError, parse(Bytes{0xB7, 0x00, 0x00, 0x00, 80}));
  EXPECT_EQ(-1, bag->ints[tagBatteryLevel]);  // no battery: whatever the level byte says
  EXPECT_FALSE(bag->bools[tagHasACPower]);
}

// ---- wireless ----

Wire& network(Wire& w, const std::string& sid, uint8_t strength, uint8_t connected, const std::string& type,
              uint8_t secure) {
  // Both texts vary in length, so an entry can be located only by reading the one before it to its
  // last byte, the secure flag included.
  return w.text(sid).u8(strength).u8(connected).text(type).u8(secure);
}

TEST_F(DevicePackets, WirelessReportsTheConnectedNetworkConverted) {
  Wire w;
  w.u16(0x00B8).u16(2);
  // The stronger signal, 90 against 63, belongs to the network that is not connected: the flag
  // decides, not the strength.
  network(w, "Neighbour", 90, 0, "802.11n", 1);
  network(w, "School " + kGbkChinese, 63, 1, kGbkTitle, 1);
  ProtocolCmd cmd = kUndefinedCmd;
  ASSERT_EQ(kNoError, parse(w.bytes, &cmd));
  EXPECT_EQ(kWlanInfoCmd, cmd);
  EXPECT_EQ("School " + kUtf8Chinese, bag->texts[tagWlanName]);
  EXPECT_EQ(63, bag->ints[tagWlanLevel]);
  EXPECT_EQ(kUtf8Title, bag->texts[tagWlanType]);
  // Name, level and type are the three writes. The secure flag is read but not reported.
  EXPECT_EQ(3u, bag->writes());
}

TEST_F(DevicePackets, WirelessWithSeveralConnectedKeepsTheLast) {
  Wire w;
  w.u16(0x00B8).u16(3);
  network(w, "First", 10, 1, "a", 0);
  network(w, "Second", 20, 1, "b", 0);
  // An unconnected entry after the connected ones must not clear or replace what "Second"
  // supplied.
  network(w, "Third", 30, 0, "c", 0);
  ASSERT_EQ(kNoError, parse(w.bytes));
  EXPECT_EQ("Second", bag->texts[tagWlanName]);
  EXPECT_EQ(20, bag->ints[tagWlanLevel]);
  EXPECT_EQ("b", bag->texts[tagWlanType]);
}

// An empty list and a list without a connected entry are both valid packets. The caller gets
// success and must look for the tags itself.
TEST_F(DevicePackets, WirelessWithNoneConnectedWritesNothing) {
  ASSERT_EQ(kNoError, parse(Wire().u16(0x00B8).u16(0).bytes));
  EXPECT_EQ(0u, bag->writes());
  Wire w;
  w.u16(0x00B8).u16(1);
  network(w, "Off", 10, 0, "a", 0);
  ASSERT_EQ(kNoError, parse(w.bytes));
  EXPECT_EQ(0u, bag->writes());
}

// ---- student interface ----

Wire studentUIHead(uint32_t mask) {
  // After the opcode come the command, 2 here, one more word, and a mask of the options to expect.
  // Each option in the body then starts with its own 32-bit value.
  Wire w;
  w.u16(0x00AD).u32(2).u32(1).u32(mask);
  return w;
}

TEST_F(DevicePackets, StudentInterfaceLessonTexts) {
  Wire w = studentUIHead(0x4 | 0x4000);
  // Option 0x4 holds three texts in a fixed order: title, room, teacher. Option 0x4000 holds a
  // single text that is divided at its bar into objectives and outcome.
  w.u32(0x4).text(kGbkTitle).text("Room 4").text("Teacher " + kGbkChinese);
  w.u32(0x4000).text("Read " + kGbkChinese + "|Write it down");
  ProtocolCmd cmd = kUndefinedCmd;
  ASSERT_EQ(kNoError, parse(w.bytes, &cmd));
  EXPECT_EQ(kStudentUICmd, cmd);
  EXPECT_EQ(kUtf8Title, bag->texts[tagLessonTitle]);
  EXPECT_EQ("Room 4", bag->texts[tagLessonRoom]);
  EXPECT_EQ("Teacher " + kUtf8Chinese, bag->texts[tagLessonTeacher]);
  EXPECT_EQ("Read " + kUtf8Chinese, bag->texts[tagLessonObjectives]);
  EXPECT_EQ("Write it down", bag->texts[tagLessonOutcome]);
}

TEST_F(DevicePackets, StudentInterfaceObjectivesSplitOnlyAtARealBar) {
  Wire w = studentUIHead(0x4000);
  // The bytes are 41 81 7C 42. The 7C belongs to the character before it, so everything goes to
  // the objectives, and the outcome is written as an empty text.
  w.u32(0x4000).text("A" + kGbkBarTrail + "B");  // no '|' of its own
  ASSERT_EQ(kNoError, parse(w.bytes));
  EXPECT_EQ("A" + kUtf8BarTrail + "B", bag->texts[tagLessonObjectives]);
  EXPECT_EQ("", bag->texts[tagLessonOutcome]);
}

TEST_F(DevicePackets, StudentInterfaceSkipsEveryKnownOption) {
  // The lesson option comes last on purpose. If a skipped option were read with the wrong size,
  // each later one would start at the wrong byte and the three lesson texts would be lost.
  Wire w = studentUIHead(0x1 | 0x2 | 0x8 | 0x40 | 0x100 | 0x400 | 0x20000 | 0x400000 | 0x4);
  // The fourth word, 3, is the number of bitmap bytes that follow.
  w.u32(0x1).u32(2).u32(1).u32(0).u32(3).u8(0xAA).u8(0xBB).u8(0xCC);  // a bitmap
  w.u32(0x2).text("a text");
  w.u32(0x8).i32(-5);
  w.u32(0x40).i32(1).text("after a number");
  w.u32(0x100);
  w.u32(0x400).i32(0x10).text("flagged");
  w.u32(0x200000).i32(9);  // not in the mask: read all the same, mask unchanged
  w.u32(0x20000).text("another");
  w.u32(0x400000).i32(1).text("counted");
  w.u32(0x4).text("T").text("R").text("P");
  ASSERT_EQ(kNoError, parse(w.bytes));
  EXPECT_EQ("T", bag->texts[tagLessonTitle]);
  EXPECT_EQ("R", bag->texts[tagLessonRoom]);
  EXPECT_EQ("P", bag->texts[tagLessonTeacher]);
  // Skipped options leave no tag behind; the three writes are the lesson texts.
  EXPECT_EQ(3u, bag->writes());
}

TEST_F(DevicePackets, StudentInterfaceOptionalTextsFollowTheirNumbers) {
  // 0x400 without bit 0x10 and 0x400000 with 0 carry no text: the next option follows at once.
  Wire w = studentUIHead(0x400 | 0x400000 | 0x4);
  // 0x0F has every lower bit set but not 0x10, so a test for a nonzero number would wrongly expect
  // a text. That text would swallow the first zero byte of the next option, 00 00 40 00, and shift
  // the rest.
  w.u32(0x400).i32(0x0F);
  w.u32(0x400000).i32(0);
  w.u32(0x4).text("T").text("R").text("P");
  ASSERT_EQ(kNoError, parse(w.bytes));
  EXPECT_EQ("T", bag->texts[tagLessonTitle]);
}

TEST_F(DevicePackets, StudentInterfaceUnknownOptionEndsTheList) {
  // The value 3 combines two known bits but is no option itself. Its length is unknown, so nothing
  // behind it can be located: reading stops, even before the valid 0x4, and the parse still
  // succeeds.
  Wire w = studentUIHead(0x4 | 0x3);
  w.u32(0x3).text("T").text("R").text("P");
  w.u32(0x4).text("T").text("R").text("P");
  ASSERT_EQ(kNoError, parse(w.bytes));
  EXPECT_EQ(0u, bag->writes());
}

TEST_F(DevicePackets, StudentInterfaceOtherCommandsWriteNothing) {
  ASSERT_EQ(kNoError, parse(Wire().u16(0x00AD).u32(1).bytes));
  EXPECT_EQ(0u, bag->writes());
  // Command 3 announces the lesson option in its mask, yet only command 2 is read for options.
  // Command 1 above ends right after its command word.
  ASSERT_EQ(kNoError, parse(Wire().u16(0x00AD).u32(3).u32(1).u32(0x4).bytes));
  EXPECT_EQ(0u, bag->writes());
}

TEST_F(DevicePackets, StudentInterfaceBitmapLargerThanThePacketIsRefused) {
  Wire w = studentUIHead(0x1);
  // The bitmap claims 0x7FFFFFFF bytes and brings one. Unlike an unknown option, a known one that
  // does not fit is an error.
  w.u32(0x1).u32(1).u32(1).u32(0).u32(0x7FFFFFFF).u8(1);
  EXPECT_EQ(kParsingError, parse(w.bytes));
  EXPECT_EQ(0u, bag->writes());
}

// ---- reconnect ----

Bytes reconnect(uint8_t active, const std::string& address, const std::string& id) {
  Wire w;
  // The address field is always 32 bytes, padded with zeros. The subtraction is unsigned, so an
  // address longer than 32 characters would wrap to a huge padding count.
  w.u16(0x009D).u8(active).raw(address).zeros(32 - address.size()).text(id);
  return w.bytes;
}

TEST_F(DevicePackets, ReconnectActiveCarriesAddressAndIdentifier) {
  ProtocolCmd cmd = kUndefinedCmd;
  ASSERT_EQ(kNoError, parse(reconnect(1, "127.0.0.1:5405", "{guid-1}"), &cmd));
  EXPECT_EQ(kReconnectChangeCmd, cmd);
  EXPECT_TRUE(bag->bools[tagReconnectActive]);
  EXPECT_EQ("127.0.0.1:5405", bag->texts[tagReconnectAddress]);
  EXPECT_EQ("{guid-1}", bag->texts[tagReconnectGuid]);
}

TEST_F(DevicePackets, ReconnectAddressFillingItsFieldStopsAtTheField) {
  // With 32 characters no zero remains in the field. Reading up to a NUL would run on into the
  // identifier and give the address with "id" attached.
  std::string full(32, 'a');
  ASSERT_EQ(kNoError, parse(reconnect(1, full, "id")));
  EXPECT_EQ(full, bag->texts[tagReconnectAddress]);
  EXPECT_EQ("id", bag->texts[tagReconnectGuid]);
}

TEST_F(DevicePackets, ReconnectInactiveWritesEmptyTexts) {
  // The address and identifier in the packet are ignored when the flag is 0. All three tags are
  // still written, so that values from an earlier reconnect do not linger with the receiver.
  ASSERT_EQ(kNoError, parse(reconnect(0, "127.0.0.1", "x")));
  EXPECT_FALSE(bag->bools[tagReconnectActive]);
  EXPECT_EQ("", bag->texts[tagReconnectAddress]);
  EXPECT_EQ("", bag->texts[tagReconnectGuid]);
  ASSERT_EQ(kNoError, parse(Bytes{0x9D, 0x00, 0x00}));  // nothing else is needed
  EXPECT_EQ(3u, bag->writes());
}

TEST_F(DevicePackets, ReconnectIdentifierWithoutItsNulEndsAtThePacketsEnd) {
  Bytes whole = reconnect(1, "127.0.0.1", "guid");
  // Dropping the last byte removes just the identifier's NUL.
  ASSERT_EQ(kNoError, parse(Bytes(whole.begin(), whole.end() - 1)));
  EXPECT_EQ("guid", bag->texts[tagReconnectGuid]);
}

// ---- settings ----

Wire settingsHead(uint8_t what, uint32_t apptype, uint32_t password) {
  Wire w;
  // The header takes 20 bytes: the opcode word, two single bytes and four 32-bit words. The third
  // byte selects the kind: 0 for settings, 1 for an acceptance, 2 for a rejection.
  w.u16(0x00D2).u8(what).u8(0).u32(apptype).u32(password).u32(0).u32(0);
  return w;
}

std::vector<std::string> lines(const boost::shared_ptr<Blob>& blob) {
  std::vector<std::string> out;
  // A missing blob gives an empty list, so a comparison fails with a readable difference instead
  // of a crash.
  if (!blob) return out;
  const char* p = static_cast<const char*>(blob->data());
  size_t n = blob->length();
  for (size_t at = 0; at < n;) {
    // The length is bounded by what is left of the blob, because its data need not end in a NUL.
    std::string line(p + at, strnlen(p + at, n - at));
    out.push_back(line);
    // The extra one steps over the NUL. For "A", NUL, "B", NUL the position goes 0, 2, 4 and the
    // loop ends at the length of 4; an unterminated last line ends it one past the length.
    at += line.size() + 1;
  }
  return out;
}

TEST_F(DevicePackets, SettingsHideTheProtectionPassword) {
  Wire w = settingsHead(0, 0x200, 1234);
  w.text("General").text("ProtectSettingsPassword=secret").text("Name=Room 1").u8(0);
  ProtocolCmd cmd = kUndefinedCmd;
  ASSERT_EQ(kNoError, parse(w.bytes, &cmd));
  EXPECT_EQ(kSettingsUpdateCmd, cmd);
  EXPECT_EQ(2, bag->ints[tagAppType]);
  EXPECT_EQ("1234", bag->texts[tagPassword]);
  EXPECT_EQ((std::vector<std::string>{"General", "ProtectSettingsPassword=", "Name=Room 1"}),
            lines(bag->blobs[tagBlob]));
  // The literal ends in a written NUL and the implicit one. Taking one off its size leaves each
  // line with its own NUL and shows that the empty closing line is not copied into the blob.
  static const char kBlob[] = "General\0ProtectSettingsPassword=\0Name=Room 1\0";
  EXPECT_EQ(std::string(kBlob, sizeof(kBlob) - 1),
            std::string(static_cast<const char*>(bag->blobs[tagBlob]->data()), bag->blobs[tagBlob]->length()));
}

TEST_F(DevicePackets, SettingsMaskingFollowsTheSection) {
  Wire w = settingsHead(0, 0, 0);
  // A line without '=' opens a section, and the keys after it are judged by that section. Here the
  // gateway key loses its value in either spelling, so letter case does not matter.
  w.text("connectivity").text("gatewaykey=k1").text("GatewayKey=k2");
  // The same two keys in another section keep their values.
  w.text("Other").text("GatewayKey=kept").text("ProtectSettingsPassword=kept too");
  // The value is cut at the first '=', so all of "x=y" disappears and not just the part after the
  // second sign. The gateway key is not masked in this section.
  w.text("GENERAL").text("protectsettingspassword=x=y").text("GatewayKey=kept");
  w.u8(0);
  ASSERT_EQ(kNoError, parse(w.bytes));
  EXPECT_EQ((std::vector<std::string>{"connectivity", "gatewaykey=", "GatewayKey=", "Other", "GatewayKey=kept",
                                      "ProtectSettingsPassword=kept too", "GENERAL", "protectsettingspassword=",
                                      "GatewayKey=kept"}),
            lines(bag->blobs[tagBlob]));
}

TEST_F(DevicePackets, SettingsLinesAreConvertedAndValuesKeepLaterEquals) {
  Wire w = settingsHead(0, 0, 0);
  // Only the first '=' separates key and value; the later one stays in the value. Section names,
  // keys and values are all converted.
  w.text(kGbkTitle).text("Key" + kGbkChinese + "=a=b " + kGbkChinese).u8(0);
  ASSERT_EQ(kNoError, parse(w.bytes));
  EXPECT_EQ((std::vector<std::string>{kUtf8Title, "Key" + kUtf8Chinese + "=a=b " + kUtf8Chinese}),
            lines(bag->blobs[tagBlob]));
}

TEST_F(DevicePackets, SettingsWithoutTheClosingLineEndAtThePacketsEnd) {
  Wire w = settingsHead(0, 0, 0);
  w.text("General").raw("Last=line");  // neither its NUL nor the empty line
  ASSERT_EQ(kNoError, parse(w.bytes));
  EXPECT_EQ((std::vector<std::string>{"General", "Last=line"}), lines(bag->blobs[tagBlob]));
  ASSERT_EQ(kNoError, parse(settingsHead(0, 0, 0).bytes));  // no lines at all
  // The blob is present but empty, so a receiver can tell settings without lines from a packet
  // that brought none.
  EXPECT_EQ(0u, bag->blobs[tagBlob]->length());
}

TEST_F(DevicePackets, SettingsRepliesWriteNothing) {
  for (uint8_t what : {1, 2}) {
    Wire w = settingsHead(what, 0x200, 5);
    w.u8(0);
    // Starts with another command so that the check below proves the parse itself set it to
    // undefined.
    ProtocolCmd cmd = kSOSCmd;
    ASSERT_EQ(kNoError, parse(w.bytes, &cmd));
    EXPECT_EQ(kUndefinedCmd, cmd);
    EXPECT_EQ(0u, bag->writes());
  }
}

TEST_F(DevicePackets, SettingsApplicationTypesAndPassword) {
  const struct {
    uint32_t flag;
    int appType;
  } cases[] = {{0, 0},     {0x008, 1}, {0x200, 2}, {0x100, 3}, {0x800, 4},
               {0x400, 5}, {0x080, 7}, {0x208, 0}, {0x001, 0}, {0xFFFFFFFF, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    // The password word is turned into decimal text as a signed number, so 0xFFFFFFFE becomes
    // "-2".
    Wire w = settingsHead(0, c.flag, 0xFFFFFFFE);
    w.u8(0);
    ASSERT_EQ(kNoError, parse(w.bytes));
    EXPECT_EQ(c.appType, bag->ints[tagAppType]);
    EXPECT_EQ("-2", bag->texts[tagPassword]);
  }
}

TEST_F(DevicePackets, SettingsRepliesAreTwentyOneBytes) {
  // The same values serve both replies. The acceptance below keeps its reason byte at 0 even
  // though a reason of 3 is set.
  values->ints[tagAppType] = 2;
  values->ints[tagReason] = 3;
  Bytes rejected = {0xD2, 0x00, 0x02, 0x03, 0x00, 0x02, 0x00, 0x00};
  rejected.insert(rejected.end(), 13, 0);
  EXPECT_EQ(rejected, build(kSettingsRejectedCmd));

  Bytes accepted = {0xD2, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00};  // no reason in an acceptance
  accepted.insert(accepted.end(), 13, 0);
  EXPECT_EQ(accepted, build(kSettingsAcceptedCmd));

  const struct {
    int appType;
    uint32_t flag;
  } cases[] = {{0, 0}, {1, 0x008}, {3, 0x100}, {4, 0x800}, {5, 0x400}, {6, 0}, {7, 0}, {8, 0}, {-1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appType);
    values->ints[tagAppType] = c.appType;
    // 0x1FF has to end as 0xFF in byte 3, without its ninth bit spilling into the flag that starts
    // at byte 4.
    values->ints[tagReason] = 0x1FF;  // the low byte only
    Bytes packet = build(kSettingsRejectedCmd);
    ASSERT_EQ(21u, packet.size());
    EXPECT_EQ(0xFF, packet[3]);
    // Puts the flag together low byte first: 00 02 00 00 is 0x200.
    EXPECT_EQ(c.flag, static_cast<uint32_t>(packet[4] | (packet[5] << 8) | (packet[6] << 16) | (packet[7] << 24)));
  }
}

// ---- truncation ----

// Every prefix that still holds the command word but stops before `refusedBelow` bytes is
// a parsing error that writes nothing; the whole packet parses, up to its last text.
TEST_F(DevicePackets, TruncatedPacketsAreRefusedWithoutAWrite) {
  // A value outside the real tags, for packets that have no text to compare.
  const Tag kNoTag = static_cast<Tag>(-1);
  struct Case {
    const char* what;
    Bytes whole;
    size_t refusedBelow;
    Tag lastText;  // kNoTag: none to check
    const char* lastValue;
  };
  Wire monitors = monitorHead(2);
  monitor(monitors, 1, 0, 0, 1024, 768, "D1");
  monitor(monitors, 2, 0, 1024, 2048, 768, "D2");
  Wire wireless;
  wireless.u16(0x00B8).u16(2);
  // This network is connected too, so a cut inside the second one would leave its tags behind if
  // they were written while reading.
  network(wireless, "One", 10, 1, "a", 0);
  network(wireless, "Two", 20, 1, "b", 1);
  Wire student = studentUIHead(0x1 | 0x4 | 0x40 | 0x4000);
  student.u32(0x1).u32(1).u32(1).u32(0).u32(2).u8(1).u8(2);
  student.u32(0x40).i32(7).text("x");
  // These texts are complete before the last option begins. A cut inside that option must still
  // leave them unwritten.
  student.u32(0x4).text("Title").text("Room").text("Teacher");
  student.u32(0x4000).text("Goal|Outcome");
  // Only the 20-byte header is cut for this packet, because settings lines may end at the packet's
  // end without an error.
  Wire settings = settingsHead(0, 0x200, 1);
  settings.u8(0);
  // The word, the flag and the address field make 35 bytes, so the limit of 36 below also asks for
  // one byte of the identifier.
  const Bytes reconnectWhole = reconnect(1, "127.0.0.1", "guid");
  const Case cases[] = {
      {"monitors", monitors.bytes, monitors.bytes.size(), tagMonitorInfo,
       "2\n1\n0\n0\n1024\n768\nD1\n2\n1024\n0\n2048\n768\nD2\n"},
      {"battery", Bytes{0xB7, 0x00, 0x01, 0x00, 20}, 5, kNoTag, ""},
      {"wireless", wireless.bytes, wireless.bytes.size(), tagWlanType, "b"},
      {"student interface", student.bytes, student.bytes.size(), tagLessonOutcome, "Outcome"},
      // The identifier may go without its NUL: only the fixed part must be whole.
      {"reconnect", reconnectWhole, 36, tagReconnectGuid, "guid"},
      {"settings header", settings.bytes, 20, kNoTag, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at 2 so that the opcode word is whole and each prefix reaches the parser of its own
    // packet kind.
    for (size_t n = 2; n < c.refusedBelow; ++n) {
      SCOPED_TRACE(n);
      Bytes cut(c.whole.begin(), c.whole.begin() + n);  // exactly n heap bytes: an over-read is caught
      EXPECT_EQ(kParsingError, parse(cut));
      EXPECT_EQ(0u, bag->writes());
    }
    EXPECT_EQ(kNoError, parse(c.whole));
    if (c.lastText != kNoTag) {
      EXPECT_EQ(c.lastValue, bag->texts[c.lastText]);
    }
  }
}

}  // namespace
