/*
 * Tests the frame of the codec around the single packet readers and builders: choosing a command
 * by opcode, handling short input, managing contexts, cutting long packets and walking
 * length-prefixed frames. peek names the command from the bytes alone, while parse also stores
 * tags, and a table holds what both report for each known opcode. Contexts are reached through
 * integer handles, and what allocContext reads from its argument decides how format cuts packets.
 * Failed calls are checked for leaving their outputs alone.
 */
#include "nc_korvath/protocol/ncprotocol.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/core/core.h"
#include "test_bag.h"

using namespace korvath;

namespace {

class CodecFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    codec = CNcProtocol::create(CObject::Null, "test");
    context = codec->allocContext(TestBag::create());
  }

  // Leaves *cmd as the caller set it, so a test can see whether parse wrote to it. The bag is new
  // for each call, which makes writes() count that call alone.
  int parse(const Bytes& packet, boost::shared_ptr<TestBag>& bag, ProtocolCmd* cmd) {
    bag = TestBag::create();
    return codec->parse(context, packet.data(), packet.size(), bag, cmd);
  }

  boost::shared_ptr<CNcProtocol> codec;
  int context = 0;
};

// What the protocol says of every opcode: peek's command, and the command parse reports for
// a packet long enough to read. `ours` marks the rows whose reader is written here, so that
// the parse column can be held to the letter; the rows of the other packet families are held
// to it whenever their reader accepts the zero-filled packet.
struct OpcodeRow {
  int opcode;
  // What peek returns, without reading more than the opcode and, for chat, the subtype.
  ProtocolCmd peeked;
  ProtocolCmd parsed;
  bool ours;
  // Set where the reader picks the command itself from the contents, so a successful parse of the
  // zero-filled packet is not compared with the parsed column.
  bool readerReports;
};

// An opcode that is missing here is expected to be unknown to both peek and parse. Where the two
// columns differ, peek and parse disagree by design: 0x76 and 0x87, for example, peek as encrypted
// but parse as undefined.
const OpcodeRow kRows[] = {
    {0x02, kNameRespCmd, kUndefinedCmd, true, false},
    {0x03, kSelectCmd, kSelectCmd, true, false},
    {0x04, kAcceptedCmd, kAcceptedCmd, true, false},
    {0x05, kUndefinedCmd, kAcceptedSelectCmd, true, false},
    {0x06, kRejectedCmd, kRejectedCmd, true, false},
    {0x07, kSetModeCmd, kSetModeCmd, true, false},
    {0x0C, kMessageCmd, kMessageCmd, false, false},
    {0x2F, kWinDataCmd, kWinDataCmd, true, false},
    {0x31, kRemoteScreenInfoCmd, kRemoteScreenInfoCmd, true, false},
    {0x32, kFlushCmd, kFlushCmd, true, false},
    {0x33, kToggleKeyStatesCmd, kToggleKeyStatesCmd, true, false},
    {0x44, kStreamFragmentCmd, kStreamFragmentCmd, false, true},
    {0x45, kStreamFragmentCmd, kStreamFragmentCmd, false, true},
    {0x46, kStreamFragmentCmd, kStreamFragmentCmd, false, true},
    {0x4A, kSOSCmd, kSOSCmd, false, false},
    {0x4B, kSOSClearCmd, kSOSClearCmd, false, false},
    {0x4E, kSysInfoCmd, kSysInfoCmd, true, false},
    {0x51, kLoginCmd, kLoginCmd, true, false},
    {0x52, kConfigCmd, kConfigCmd, true, false},
    {0x76, kEncryptedCmd, kUndefinedCmd, true, false},
    {0x7B, kPaletteDataCmd, kPaletteDataCmd, false, true},
    {0x82, kUndefinedCmd, kUndefinedCmd, false, true},  // byte 6 is 0 here
    {0x87, kEncryptedCmd, kUndefinedCmd, true, false},
    {0x92, kInventoryCmd, kInventoryCmd, false, true},
    {0x94, kSurveyCmd, kSurveyCmd, false, true},
    {0x96, kPluginCmd, kUndefinedCmd, false, false},
    {0x9A, kFragmentCmd, kFragmentCmd, true, true},
    {0x9B, kThumbnailCmd, kThumbnailCmd, false, false},
    {0x9D, kReconnectChangeCmd, kReconnectChangeCmd, false, false},
    {0x9E, kNewScrapeCmd, kNewScrapeCmd, true, false},
    {0xA2, kStudentRegisterCmd, kStudentRegisterCmd, false, false},
    {0xA3, kStudentRegisterCancelledCmd, kStudentRegisterCancelledCmd, true, false},
    {0xAB, kThumbnailCmd, kThumbnailCmd, false, false},
    {0xAC, kMonitorInfoCmd, kMonitorInfoCmd, false, false},
    {0xAD, kStudentUICmd, kStudentUICmd, false, false},
    {0xAE, kMessageCmd, kMessageCmd, false, false},
    {0xB3, kSurveyResultCmd, kSurveyResultCmd, false, true},
    {0xB7, kBatteryInfoCmd, kBatteryInfoCmd, false, false},
    {0xB8, kWlanInfoCmd, kWlanInfoCmd, false, false},
    {0xBD, kVideoHintCmd, kVideoHintCmd, true, false},
    {0xBF, kThumbnailFileCmd, kThumbnailFileCmd, false, false},
    {0xD2, kSettingsCmd, kSettingsCmd, false, true},
    {0xEB, kJsonMessageCmd, kUndefinedCmd, false, false},
};

TEST_F(CodecFrame, EveryOpcodeThroughPeekAndParse) {
  std::map<int, OpcodeRow> rows;
  for (const OpcodeRow& r : kRows) rows[r.opcode] = r;

  for (int op = 0; op < 256; ++op) {
    SCOPED_TRACE(op);
    // 64 zero bytes are enough for the readers marked `ours`; other readers may refuse the
    // contents.
    Bytes packet(64, 0);
    packet[0] = static_cast<uint8_t>(op);
    std::map<int, OpcodeRow>::const_iterator row = rows.find(op);
    boost::shared_ptr<TestBag> bag;
    // Starts from a real command, so that for an unknown opcode parse has to write kUndefinedCmd
    // itself.
    ProtocolCmd cmd = kSOSCmd;
    int result = parse(packet, bag, &cmd);

    // An unknown opcode is no error: parse returns 0, reports kUndefinedCmd and stores nothing.
    if (row == rows.end()) {
      EXPECT_EQ(kUndefinedCmd, codec->peek(context, packet.data(), packet.size()));
      EXPECT_EQ(0, result);
      EXPECT_EQ(kUndefinedCmd, cmd);
      EXPECT_EQ(0u, bag->writes());
      continue;
    }
    EXPECT_EQ(row->second.peeked, codec->peek(context, packet.data(), packet.size()));
    if (op == 0x9A) {
      // A lone last piece with no earlier pieces is dropped.
      EXPECT_EQ(kParsingError, result);
      EXPECT_EQ(kFragmentCmd, cmd);
    } else if (row->second.ours) {
      EXPECT_EQ(0, result);
      EXPECT_EQ(row->second.parsed, cmd);
    } else if (result == 0 && !row->second.readerReports) {
      EXPECT_EQ(row->second.parsed, cmd);
    } else if (result != 0) {
      // Whatever a reader refuses, it must refuse before the first tag is stored.
      EXPECT_EQ(0u, bag->writes()) << "a failed parse changed tags";
    }
  }
}

TEST_F(CodecFrame, TheThreeDifferencesBetweenPeekAndParse) {
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd = kUndefinedCmd;

  // Known to parse alone: peek gives no command for 0x05.
  Bytes acceptedSelect = {0x05, 0x00, 0x00, 0x00};
  EXPECT_EQ(kUndefinedCmd, codec->peek(context, acceptedSelect.data(), acceptedSelect.size()));
  EXPECT_EQ(0, parse(acceptedSelect, bag, &cmd));
  EXPECT_EQ(kAcceptedSelectCmd, cmd);
  EXPECT_EQ(0u, bag->writes());

  Bytes nameResp(26, 0);
  nameResp[0] = 0x02;
  nameResp[2] = 'P';
  nameResp[3] = 'C';
  EXPECT_EQ(kNameRespCmd, codec->peek(context, nameResp.data(), nameResp.size()));
  EXPECT_EQ(0, parse(nameResp, bag, &cmd));
  // The name is stored although no command is reported, so a caller that looks at the command
  // alone misses it.
  EXPECT_EQ(kUndefinedCmd, cmd);
  EXPECT_EQ("PC", bag->texts[tagClientName]);

  Bytes json = {0xEB, 0x00};
  // 0xEB is checked with peek only; its parse column is kUndefinedCmd.
  EXPECT_EQ(kJsonMessageCmd, codec->peek(context, json.data(), json.size()));
}

// The subtype is byte 6, so seven bytes are the least that names a chat command. Subtypes 1 and 6
// lie just outside the known range 2 to 5.
TEST_F(CodecFrame, ChatPeekReadsTheSubtypeOnlyWhenPresent) {
  struct Case {
    uint8_t subtype;
    ProtocolCmd expected;
  } cases[] = {{1, kUndefinedCmd}, {2, kChatJoinCmd}, {3, kChatLeaveCmd}, {4, kChatCmd}, {5, kChatCloseCmd},
               {6, kUndefinedCmd}};
  for (const Case& c : cases) {
    Bytes chat = {0x82, 0x00, 0x00, 0x00, 0x00, 0x00, c.subtype};
    EXPECT_EQ(c.expected, codec->peek(context, chat.data(), chat.size())) << int(c.subtype);
  }
  Bytes shortChat = {0x82, 0x00, 0x00, 0x00, 0x00, 0x00};  // byte 6 missing
  EXPECT_EQ(kUndefinedCmd, codec->peek(context, shortChat.data(), shortChat.size()));
}

TEST_F(CodecFrame, ShortAndEmptyPackets) {
  // A null pointer is accepted together with length 0.
  EXPECT_EQ(kUndefinedCmd, codec->peek(context, nullptr, 0));
  Bytes one = {0x04};
  // One byte is enough for peek, while parse wants two.
  EXPECT_EQ(kAcceptedCmd, codec->peek(context, one.data(), one.size()));

  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd = kSOSCmd;
  EXPECT_EQ(0, parse(one, bag, &cmd));
  EXPECT_EQ(kSOSCmd, cmd) << "a packet under 2 bytes leaves the command alone";
  EXPECT_EQ(0, codec->parse(context, nullptr, 0, bag, &cmd));
  EXPECT_EQ(kSOSCmd, cmd);
  // The command pointer may be null for such a short packet.
  EXPECT_EQ(0, codec->parse(context, one.data(), one.size(), bag, nullptr));

  Bytes keepAlive = {0x7F, 0x80};
  EXPECT_EQ(kUndefinedCmd, codec->peek(context, keepAlive.data(), keepAlive.size()));
  // One above 0xEB, the highest opcode in the table.
  Bytes high = {0xEC, 0x00};
  EXPECT_EQ(kUndefinedCmd, codec->peek(context, high.data(), high.size()));
  EXPECT_EQ(0, parse(high, bag, &cmd));
  EXPECT_EQ(kUndefinedCmd, cmd);
}

TEST_F(CodecFrame, AShortPacketIsAParsingErrorThatChangesNoTag) {
  // An accept cut inside its fixed part: nothing reaches the target, not even the early fields.
  Bytes accept(20, 0);
  // The opcode and the field at byte 2 are readable, so a reader that stored values as it went
  // would leave a tag behind.
  accept[0] = 0x04;
  accept[2] = 201;
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd = kSOSCmd;
  EXPECT_EQ(kParsingError, parse(accept, bag, &cmd));
  EXPECT_EQ(0u, bag->writes());
  // The command is reset even though parsing failed, unlike for a packet under 2 bytes.
  EXPECT_EQ(kUndefinedCmd, cmd);
}

TEST_F(CodecFrame, FlushReadStoresTheMaximumPacketOnlyWhenPresent) {
  Bytes flush(14, 0);
  flush[0] = 0x32;
  // The maximum packet size is at bytes 12 and 13, low byte first: 0x0400 = 1024.
  flush[12] = 0x00;
  flush[13] = 0x04;
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd = kUndefinedCmd;
  EXPECT_EQ(0, parse(flush, bag, &cmd));
  EXPECT_EQ(kFlushCmd, cmd);
  EXPECT_EQ(1024, bag->ints[tagMaxPacketSize]);
  EXPECT_EQ(1u, bag->writes());

  // Now just one byte of the field is left, which is an error and not a smaller value.
  flush.resize(13);
  EXPECT_EQ(kParsingError, parse(flush, bag, &cmd));
  EXPECT_EQ(0u, bag->writes());
}

TEST_F(CodecFrame, ContextsAndHandles) {
  EXPECT_EQ(201u, codec->version());
  // A codec of its own, since the fixture's has already given out a handle and the numbers below
  // start at 1.
  boost::shared_ptr<CNcProtocol> fresh = CNcProtocol::create(CObject::Null, "fresh");
  EXPECT_EQ("Protocol", fresh->object_type());
  EXPECT_EQ("fresh", fresh->object_name());
  EXPECT_EQ(1, fresh->allocContext(TestBag::create()));
  // A context can be made without any settings.
  EXPECT_EQ(2, fresh->allocContext(boost::shared_ptr<IGettable>()));
  ASSERT_TRUE(fresh->derefContext(1));
  EXPECT_FALSE(fresh->derefContext(3));
  EXPECT_EQ(0u, fresh->derefContext(1)->stream->length());
  // Room is reserved in advance; length() counts the bytes held and is still 0.
  EXPECT_EQ(20530u, fresh->derefContext(1)->stream->size());
  EXPECT_EQ(0, fresh->derefContext(1)->encryptSeed);

  fresh->deallocContext(1);
  EXPECT_FALSE(fresh->derefContext(1));
  fresh->deallocContext(99);  // unknown: nothing happens
  // Handle 1 is free again by now, but the count goes on to 3, so a stale handle cannot reach a
  // newer connection.
  EXPECT_EQ(3, fresh->allocContext(TestBag::create())) << "handles are never reused";
}

TEST_F(CodecFrame, ADataObjectWithoutAPacketSizeGives928AndTakesParsedValues) {
  // The same object serves twice: allocContext reads settings from it, and parse stores tags in
  // it.
  boost::shared_ptr<CDataObject> session = CDataObject::create(CObject::Null, "session");
  int handle = codec->allocContext(session);
  EXPECT_EQ(928, codec->derefContext(handle)->maxPacketSize);

  // The product code is at byte 2, low byte first: 0x0014 = 20.
  Bytes select = {0x03, 0x00, 0x14, 0x00};
  ProtocolCmd cmd = kUndefinedCmd;
  EXPECT_EQ(0, codec->parse(handle, select.data(), select.size(), session, &cmd));
  EXPECT_EQ(20, session->getTaggedVal(tagProductCode, 0));
}

// 0 or less leaves every packet whole; other sizes outside 12..2048 fall back to 928. A
// 1530-byte announce shows the size in use: ceil(1530 / (size - 11)) fragments.
TEST_F(CodecFrame, MaximumPacketSizeDecidesTheCutting) {
  struct Case {
    // The tag value handed to allocContext.
    int given;
    // The size the context then uses. 0 and negative values are kept as they are.
    int kept;
    // With 928, each fragment carries 917 bytes, so 1530 bytes take two. With 12 it is one byte
    // per fragment and 1530 fragments, and from 1540 upwards the packet fits whole.
    size_t pieces;
  } cases[] = {{0, 0, 1},       {-1, -1, 1},      {-2048, -2048, 1}, {11, 928, 2},     {12, 12, 1530},
               {1400, 1400, 2}, {1540, 1540, 1},  {2048, 2048, 1},   {2049, 928, 2},   {100000, 928, 2}};
  boost::shared_ptr<TestBag> values = TestBag::create();
  // 1500 characters make the announce 1530 bytes long.
  values->texts[tagName] = std::string(1500, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    boost::shared_ptr<TestBag> spec = TestBag::create();
    spec->ints[tagMaxPacketSize] = c.given;
    int handle = codec->allocContext(spec);
    EXPECT_EQ(c.kept, codec->derefContext(handle)->maxPacketSize);
    std::vector<boost::shared_ptr<Blob> > out;
    codec->format(handle, kAnnounceCmd, values, 0, out);
    ASSERT_EQ(c.pieces, out.size());
    size_t carried = 0;
    for (const boost::shared_ptr<Blob>& piece : out) {
      // With cutting turned off there is no limit to check, so the whole packet's length serves as
      // the bound.
      EXPECT_LE(piece->length(), c.kept > 0 ? static_cast<size_t>(c.kept) : 1530u);
      // 11 bytes of each fragment are its own header; an uncut packet has none. What remains must
      // add up to the original packet.
      carried += piece->length() - (c.pieces > 1 ? 11 : 0);
    }
    EXPECT_EQ(1530u, carried);
  }
}

// The codec's handles find the services a start registers, and no keyboard maps.
TEST(CodecServices, HandlesFindTheCoresServices) {
  // Remembered so that the test stops the core at the end only if it was not running before.
  const bool running = core::isA();
  ASSERT_TRUE(core::start(AppTutor, TestBag::create(), PerformFacilitator()));
  const struct {
    // A reference, so the test calls the codec's own handle and not a copy.
    core::function& handle;
    const char* type;
  } handles[] = {{CNcProtocol::productization, "Productization"}, {CNcProtocol::config, "Config"}};
  for (const auto& h : handles) {
    boost::shared_ptr<IBase> service = boost::dynamic_pointer_cast<IBase>(h.handle());
    ASSERT_TRUE(service) << h.type;
    EXPECT_EQ(h.type, service->object_type());
  }
  // The start registers no such service, so the handle gives null instead of failing.
  EXPECT_FALSE(CNcProtocol::keyboardmaps());
  if (!running) core::stop();
}

TEST_F(CodecFrame, FormatWithoutABuilderOrContext) {
  boost::shared_ptr<TestBag> values = TestBag::create();
  std::vector<boost::shared_ptr<Blob> > out;
  codec->format(context, kTickleCmd, values, 0, out);
  ASSERT_EQ(1u, out.size());
  // The tickle packet is fixed and takes nothing from the tags.
  EXPECT_EQ((Bytes{0x7F, 0x80}), blobBytes(out[0]));

  // Emptied so that the checks below count just the packets of the following calls.
  out.clear();
  codec->format(context, kWinDataCmd, values, 0, out);
  // 80 and -1 stand for no command with a builder, the latter below the range of any table. They
  // are ignored without an error, like the null values two lines down.
  codec->format(context, static_cast<ProtocolCmd>(80), values, 0, out);
  codec->format(context, static_cast<ProtocolCmd>(-1), values, 0, out);
  codec->format(context, kSelectCmd, boost::shared_ptr<IGettable>(), 0, out);
  EXPECT_TRUE(out.empty());

  // An unknown handle: builders that need the connection build nothing, the others still work.
  codec->format(12345, kLoginCmd, values, 0, out);
  codec->format(12345, kAcceptedCmd, values, 0, out);
  EXPECT_TRUE(out.empty());
  // A select is built from the tags alone, so it needs no connection.
  codec->format(12345, kSelectCmd, values, 0, out);
  EXPECT_EQ(1u, out.size());
}

TEST_F(CodecFrame, ExtractWalksLengthPrefixedFrames) {
  // Three frames, each with a 16-bit length in front, low byte first: 3 bytes, 1 byte and an empty
  // one.
  Bytes frames = {0x03, 0x00, 0x41, 0x42, 0x43, 0x01, 0x00, 0x44, 0x00, 0x00};
  size_t offset = 0, len = 99;
  // offset is read and moved on by each call. The first frame takes 2 + 3 bytes, so it goes from 0
  // to 5, and the second takes 2 + 1 and leads to 8.
  const void* p = codec->extract(context, frames.data(), frames.size(), &offset, &len);
  EXPECT_EQ(frames.data() + 2, p);
  EXPECT_EQ(3u, len);
  EXPECT_EQ(5u, offset);
  p = codec->extract(context, frames.data(), frames.size(), &offset, &len);
  EXPECT_EQ(frames.data() + 7, p);
  EXPECT_EQ(1u, len);
  EXPECT_EQ(8u, offset);
  p = codec->extract(context, frames.data(), frames.size(), &offset, &len);
  EXPECT_EQ(nullptr, p) << "a zero length ends the walk";
  // When there is no frame, offset and len keep the values of the last success, so the caller must
  // go by the returned pointer.
  EXPECT_EQ(8u, offset);
  EXPECT_EQ(1u, len);

  // Five bytes are promised and two are there. Offset stays at 0, so the caller can try again from
  // the same place once more data has arrived.
  Bytes overlong = {0x05, 0x00, 0x41, 0x42};
  offset = 0;
  EXPECT_EQ(nullptr, codec->extract(context, overlong.data(), overlong.size(), &offset, &len));
  EXPECT_EQ(0u, offset);
  // A single byte does not even hold a length.
  Bytes half = {0x05};
  EXPECT_EQ(nullptr, codec->extract(context, half.data(), half.size(), &offset, &len));
}

TEST_F(CodecFrame, HandlerTableAnswersOnlyTheKeyboardLayoutEvent) {
  boost::shared_ptr<CObject> none;
  boost::shared_ptr<MessageArgs> args;
  // True means that the event was handled, not that a map was found; the last check shows there is
  // still none.
  EXPECT_TRUE(codec->messageHandlerInvoker(CMessage(MSG_EVENT, codec, none, args, KeyboardLayoutChangedEvt)));
  EXPECT_FALSE(codec->messageHandlerInvoker(CMessage(MSG_EVENT, codec, none, args, SessionConnectedEvt)));
  // The same event number under another message type is not handled, so both have to match.
  EXPECT_FALSE(codec->messageHandlerInvoker(CMessage(MSG_NOTIFY, codec, none, args, KeyboardLayoutChangedEvt)));
  EXPECT_FALSE(codec->getKeyboardMap(context));
}

}  // namespace
