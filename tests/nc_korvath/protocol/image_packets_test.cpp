/*
 * Packets built byte by byte go through a codec's parse, and the reported command, the stored tags
 * and the state kept in the connection context are compared with fixed expectations. Thumbnails
 * are complete in one packet, while inventories, palettes and streams gather in the context over
 * several parse calls, so the order of calls inside a test matters. Each test starts with a new
 * codec and one context. The helpers also produce headers that disagree with their data, which
 * drives the error cases.
 */
#include "nc_korvath/protocol/image_packets.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "test_bag.h"

using namespace korvath;

namespace {

// Stores the low 16 bits, low byte first, and grows the packet with zeros when it is too short:
// 0x12345 becomes 45 23.
void putU16(Bytes& p, size_t at, unsigned v) {
  if (p.size() < at + 2) p.resize(at + 2);
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Little-endian like putU16. Passing the current size as the position appends four bytes.
void putU32(Bytes& p, size_t at, uint32_t v) {
  if (p.size() < at + 4) p.resize(at + 4);
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A thumbnail reply: 0x9B with its 14-byte header, or 0xAB with its 31-byte one.
Bytes thumbnail(uint8_t op, unsigned width, unsigned height, unsigned bits, const Bytes& packed, uint8_t monitor = 0,
                uint8_t monitors = 0) {
  // The zeros stand for the header bytes that are not set below.
  Bytes p(op == 0xAB ? 31 : 14, 0);
  p[0] = op;
  putU32(p, 2, 0x11223344);
  putU16(p, 6, width);
  putU16(p, 8, height);
  // This field reaches no tag, as the exact tag order checked for a 0x9B reply shows.
  putU16(p, 10, 5);
  p[12] = static_cast<uint8_t>(bits);
  p[13] = monitor;
  // A 0x9B header ends at byte 13, so writing byte 14 for it would run past the vector.
  if (op == 0xAB) p[14] = monitors;
  p.insert(p.end(), packed.begin(), packed.end());
  return p;
}

// The packed form of raw bytes as plain literals.
Bytes literals(const Bytes& raw) {
  Bytes out;
  // A literal count must stay at 127 or below, because codes with the high bit set mean something
  // else to the unpacker. 200 bytes become a count of 127 and one of 73.
  for (size_t at = 0; at < raw.size(); at += 127) {
    size_t n = std::min<size_t>(127, raw.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), raw.begin() + at, raw.begin() + at + n);
  }
  // The end code. Empty input gives just this byte.
  out.push_back(0);
  return out;
}

// Flag 1 marks the first piece and flag 2 the last, so 3 is a whole inventory and 0 a middle
// piece. pktsize is separate from the data so that a test can promise more bytes than follow.
Bytes inventoryPiece(uint32_t flags, uint32_t size, const Bytes& data, uint32_t pktsize) {
  Bytes p(20, 0);
  p[0] = 0x92;
  putU32(p, 4, flags);
  putU32(p, 8, size);
  putU32(p, 12, pktsize);
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// The well-formed variant: the promised length is the real one.
Bytes inventoryPiece(uint32_t flags, uint32_t size, const Bytes& data) {
  return inventoryPiece(flags, size, data, static_cast<uint32_t>(data.size()));
}

// The count in the header is a parameter of its own, so it can differ from the number of colours.
// A nonzero `more` says that further pieces follow.
Bytes palettePiece(const std::vector<uint32_t>& colours, unsigned more, unsigned announced) {
  Bytes p(6, 0);
  p[0] = 0x7B;
  putU16(p, 2, announced);
  putU16(p, 4, more);
  // The position is taken before the vector grows, so each colour lands right behind the previous
  // one.
  for (uint32_t c : colours) putU32(p, p.size(), c);
  return p;
}

Bytes palettePiece(const std::vector<uint32_t>& colours, unsigned more) {
  return palettePiece(colours, more, static_cast<unsigned>(colours.size()));
}

// The high bit of byte 1 marks the first piece. The opcode tells the rest: 0x44 has more to come,
// 0x45 ends a plain stream and 0x46 ends a compressed one.
Bytes streamPiece(uint8_t op, bool first, const Bytes& data) {
  Bytes p = {op, static_cast<uint8_t>(first ? 0x80 : 0x00)};
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// The checks inside are EXPECT, since a fatal ASSERT returns no value and cannot stand in a
// function that returns Bytes.
Bytes rawDeflate(const Bytes& in) {
  z_stream z;
  // zlib reads the allocator fields during initialisation; null there selects its default
  // allocator.
  std::memset(&z, 0, sizeof z);
  // Negative window bits give raw Deflate, without the zlib header and checksum.
  EXPECT_EQ(Z_OK, deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
  // The worst-case size lets one deflate call with Z_FINISH reach Z_STREAM_END.
  Bytes out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  // Cuts the worst-case buffer down to the bytes really written.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Codec and context are new for each test, so half-gathered pieces of one test cannot reach the
// next.
class ImagePackets : public ::testing::Test {
 protected:
  void SetUp() override {
    codec = CNcProtocol::create(CObject::Null, "image");
    context = codec->allocContext(TestBag::create());
  }

  // Parses an exact-size heap copy of the packet.
  int parse(const Bytes& packet, boost::shared_ptr<TestBag>& bag, ProtocolCmd* cmd, int ctx = -1) {
    Bytes exact(packet);
    // Without spare capacity, a read beyond the packet leaves the allocation, where a memory
    // checker can notice it.
    exact.shrink_to_fit();
    // A new bag per call makes writes() count this call alone. It also lets go of the caller's
    // previous bag, and with it any image that nobody else holds.
    bag = TestBag::create();
    *cmd = kUndefinedCmd;
    // A negative ctx selects the fixture's context. Tests pass 77 as a handle that was not
    // allocated.
    return codec->parse(ctx < 0 ? context : ctx, exact.data(), exact.size(), bag, cmd);
  }

  // For commands that fit one packet. Any other number of packets fails the test, and an empty
  // result keeps the caller from indexing a missing one.
  Bytes build(ProtocolCmd cmd, const boost::shared_ptr<TestBag>& values) {
    std::vector<boost::shared_ptr<Blob> > out;
    codec->format(context, cmd, values, 0, out);
    EXPECT_EQ(1u, out.size());
    return out.empty() ? Bytes() : blobBytes(out[0]);
  }

  // Direct access to the connection state, for planting a palette or looking at half-gathered
  // data. The context must exist, as the result is dereferenced unchecked.
  NcProtocolContext& ctx() { return *codec->derefContext(context); }

  // Entries are four bytes: blue, green, red and one spare. Missing entries stay black, so {}
  // gives an all-black palette; more than kThumbnailPaletteBytes would overrun the table.
  void giveThumbnailPalette(const Bytes& bgr) {
    Bytes table(kThumbnailPaletteBytes, 0);
    std::copy(bgr.begin(), bgr.end(), table.begin());
    ctx().thumbnailPalette = Blob::create(table.data(), table.size());
  }

  boost::shared_ptr<CNcProtocol> codec;
  // A handle, not a pointer; derefContext turns it into the context.
  int context = 0;
};

// ---- requests ----

TEST_F(ImagePackets, ThumbnailAndInventoryRequests) {
  boost::shared_ptr<TestBag> values = TestBag::create();
  values->ints[tagFlags] = 1;
  values->ints[tagWidth] = 160;
  values->ints[tagHeight] = 120;
  values->ints[tagInterval] = 5;
  values->ints[tagColorBits] = 16;
  values->ints[tagMonitorSelection] = 0;
  EXPECT_EQ(Bytes({0x9B, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0x00, 0x78, 0x00, 0x05, 0x00, 0x10, 0x00, 0x00}),
            build(kThumbnailCmd, values));

  // The 16-bit and 8-bit fields take the low bits of their tags.
  values->ints[tagWidth] = 0x12345;
  values->ints[tagMonitorSelection] = 0x102;
  Bytes wide = build(kThumbnailCmd, values);
  // 0x12345 loses its top digit and travels as 0x2345, low byte first.
  EXPECT_EQ(0x45, wide[6]);
  EXPECT_EQ(0x23, wide[7]);
  // One byte is all the monitor gets, so 0x102 arrives as 2.
  EXPECT_EQ(0x02, wide[13]);

  boost::shared_ptr<TestBag> refresh = TestBag::create();
  refresh->ints[tagAction] = 1;
  // The request is 24 bytes long and zero apart from the opcode and byte 2.
  Bytes inventory(24, 0);
  inventory[0] = 0x92;
  inventory[2] = 0x01;
  EXPECT_EQ(inventory, build(kInventoryCmd, refresh));
}

// ---- thumbnails ----

TEST_F(ImagePackets, SixteenBitThumbnailKeepsItsBytes) {
  const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  // Monitor byte 3 is set on purpose, to show below that it is ignored for this opcode.
  ASSERT_EQ(0, parse(thumbnail(0x9B, 2, 2, 16, literals(pixels), 3), bag, &cmd));
  EXPECT_EQ(kThumbnailCmd, cmd);
  EXPECT_EQ(pixels, blobBytes(bag->blobs[tagImage]));
  EXPECT_EQ(0x11223344, bag->ints[tagFlags]);
  EXPECT_EQ(2, bag->ints[tagWidth]);
  EXPECT_EQ(2, bag->ints[tagHeight]);
  EXPECT_EQ(16, bag->ints[tagColorDepth]);
  EXPECT_EQ(0, bag->ints[tagMonitorSelection]) << "0x9B reports monitor 0 whatever its byte holds";
  EXPECT_EQ(0u, bag->ints.count(tagMonitorCount));
  std::vector<Tag> order = {tagFlags, tagWidth, tagHeight, tagColorDepth, tagMonitorSelection, tagImage};
  // Compares the whole list, so an additional tag or a changed order fails too.
  EXPECT_EQ(order, bag->order);
}

TEST_F(ImagePackets, ThumbnailWithMonitors) {
  const Bytes pixels = {9, 8, 7, 6};
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  // Monitor 2 of 3; the longer header carries both numbers.
  ASSERT_EQ(0, parse(thumbnail(0xAB, 1, 1, 16, literals(pixels), 2, 3), bag, &cmd));
  EXPECT_EQ(kThumbnailCmd, cmd);
  EXPECT_EQ(2, bag->ints[tagMonitorSelection]);
  EXPECT_EQ(3, bag->ints[tagMonitorCount]);
  // Width 1: the row is 4 bytes, the image its first 2.
  EXPECT_EQ(Bytes({9, 8}), blobBytes(bag->blobs[tagImage]));
}

TEST_F(ImagePackets, OddWidthSixteenBitRowsKeepTheirPadding) {
  // Width 3 at 16 bits: rows of 8 bytes, the image is the first 3 x 2 x 2 = 12 unpacked bytes.
  Bytes raw;
  // Each byte holds its own index, which shows what was kept. Bytes 6 and 7 are the padding of row
  // 0 and stay in the image, while row 1 is cut after byte 11.
  for (uint8_t i = 0; i < 16; ++i) raw.push_back(i);
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(thumbnail(0x9B, 3, 2, 16, literals(raw)), bag, &cmd));
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 12), blobBytes(bag->blobs[tagImage]));
}

TEST_F(ImagePackets, EightBitThumbnailThroughThePalette) {
  // Entry 1 pure blue, entry 2 pure red, entry 3 white ({blue, green, red}).
  giveThumbnailPalette({0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  // Width 3, height 2: stride 4; unpacked row 0 is the bottom row.
  const Bytes unpacked = {3, 3, 3, 0xEE, 1, 2, 0, 0xEE};
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(thumbnail(0x9B, 3, 2, 8, literals(unpacked)), bag, &cmd));
  // The tag reports the depth of the packet, although the image comes out with 16 bits per pixel.
  EXPECT_EQ(8, bag->ints[tagColorDepth]);
  // Pixels are RGB565, low byte first: blue 0x001F is 1F 00 and red 0xF800 is 00 F8. Rows come out
  // in reverse order and without the 0xEE padding, so each takes 3 x 2 = 6 bytes.
  const Bytes expected = {0x1F, 0x00, 0x00, 0xF8, 0x00, 0x00,   // top row: blue, red, black
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // bottom row: white
  EXPECT_EQ(expected, blobBytes(bag->blobs[tagImage]));
}

TEST_F(ImagePackets, ThumbnailsWithoutAnImage) {
  // The limit is 16,777,216 bytes. 2048 x 4097 x 2 exceeds it by 4096, and 65535 x 65535 does not
  // even fit a signed 32-bit number.
  struct Case {
    const char* what;
    unsigned width, height, bits;
    bool palette;
  } cases[] = {
      {"8 bits without a palette", 4, 4, 8, false},
      {"4 bits", 4, 4, 4, true},
      {"24 bits", 4, 4, 24, true},
      {"zero width", 0, 4, 16, true},
      {"zero height", 4, 0, 16, true},
      {"over 16 MiB at 16 bits", 65535, 65535, 16, true},
      {"over 16 MiB at 8 bits", 4097, 4096, 8, true},
      {"just over 16 MiB", 2048, 4097, 16, true},
  };
  for (const Case& c : cases) {
    if (c.palette) {
      // An all-black palette will do, as these cases need one to be present and do not look at
      // colours.
      giveThumbnailPalette({});
    } else {
      // The context is shared by all cases, so the palette has to be taken away explicitly.
      ctx().thumbnailPalette.reset();
    }
    boost::shared_ptr<TestBag> bag;
    ProtocolCmd cmd;
    // An image that cannot be made is no parsing error: the command and the size tags are still
    // delivered.
    EXPECT_EQ(0, parse(thumbnail(0x9B, c.width, c.height, c.bits, {0xFF, 0x00, 0x00}), bag, &cmd)) << c.what;
    EXPECT_EQ(kThumbnailCmd, cmd) << c.what;
    EXPECT_EQ(0u, bag->blobs.count(tagImage)) << c.what;
    EXPECT_EQ(static_cast<int>(c.width), bag->ints[tagWidth]) << c.what;
  }
  // 16 MiB exactly is still made.
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  EXPECT_EQ(0, parse(thumbnail(0x9B, 2048, 4096, 16, {0x00}), bag, &cmd));
  // The packed data is just an end code, and 2048 x 4096 x 2 bytes are made all the same.
  ASSERT_EQ(1u, bag->blobs.count(tagImage));
  EXPECT_EQ(16u * 1024 * 1024, bag->blobs[tagImage]->length());
}

// Damaged packed data does not fail the parse. Whatever was unpacked before the damage stays, and
// the rest of the image is zero.
TEST_F(ImagePackets, MalformedBitmapsLeaveZerosAndStayInBounds) {
  struct Case {
    const char* what;
    Bytes packed;
    Bytes expected;  // of a 2 x 2, 16-bit image (8 bytes)
  } cases[] = {
      {"no data", {}, Bytes(8, 0)},
      {"ends without an end code", {0x03, 1, 2, 3}, {1, 2, 3, 0, 0, 0, 0, 0}},
      {"literals past the packet", {0x02, 1, 2, 0x7F, 3}, {1, 2, 0, 0, 0, 0, 0, 0}},
      {"a run past the image", {0xFF, 0x07, 0xFF, 0x08, 0x00}, Bytes(8, 0x07)},
      {"big units past the image", {0x80, 0xFF, 0xFF}, Bytes(8, 0)},
      {"literals past the image", {0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  // The two kinds of literal overrun differ. A count of 127 with one byte left in the packet
  // copies nothing, so the 3 is missing; 12 literals for an 8-byte image are copied up to the
  // image's end.
  for (const Case& c : cases) {
    boost::shared_ptr<TestBag> bag;
    ProtocolCmd cmd;
    EXPECT_EQ(0, parse(thumbnail(0x9B, 2, 2, 16, c.packed), bag, &cmd)) << c.what;
    EXPECT_EQ(c.expected, blobBytes(bag->blobs[tagImage])) << c.what;
  }
}

TEST_F(ImagePackets, AnImageStillHeldIsNeverWrittenAgain) {
  const Bytes first = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes second = {9, 9, 9, 9, 9, 9, 9, 9};
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(thumbnail(0x9B, 2, 2, 16, literals(first)), bag, &cmd));
  // This second owner has to force the next thumbnail into a different block.
  boost::shared_ptr<Blob> held = bag->blobs[tagImage];
  ASSERT_EQ(0, parse(thumbnail(0x9B, 2, 2, 16, literals(second)), bag, &cmd));
  EXPECT_EQ(first, blobBytes(held));
  EXPECT_EQ(second, blobBytes(bag->blobs[tagImage]));

  // Once nobody holds it, the next thumbnail of the connection reuses its block.
  const void* block = bag->blobs[tagImage]->data();
  // The bag was the last holder outside the codec; `held` refers to the first image, not to this
  // one.
  bag.reset();
  ASSERT_EQ(0, parse(thumbnail(0x9B, 1, 2, 16, literals({7, 7})), bag, &cmd));
  EXPECT_EQ(block, bag->blobs[tagImage]->data());
  // Two literals fill half of the 1 x 2 x 2 = 4 bytes. The zeros behind them show that the old 9s
  // were cleared from the reused block.
  EXPECT_EQ(Bytes({7, 7, 0, 0}), blobBytes(bag->blobs[tagImage]));
}

TEST_F(ImagePackets, ThumbnailFile) {
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  // Everything after the two header bytes is passed on unchanged as the image.
  ASSERT_EQ(0, parse({0xBF, 0x00, 'P', 'N', 'G'}, bag, &cmd));
  EXPECT_EQ(kThumbnailFileCmd, cmd);
  EXPECT_EQ(Bytes({'P', 'N', 'G'}), blobBytes(bag->blobs[tagImage]));
  EXPECT_EQ(0, bag->ints[tagFlags]);
  // The packet has no fields for depth and monitors, so fixed values are reported.
  EXPECT_EQ(16, bag->ints[tagColorDepth]);
  EXPECT_EQ(0, bag->ints[tagMonitorSelection]);
  EXPECT_EQ(1, bag->ints[tagMonitorCount]);
  EXPECT_EQ(0u, bag->ints.count(tagWidth));

  ASSERT_EQ(0, parse({0xBF, 0x00}, bag, &cmd));
  EXPECT_EQ(0u, bag->blobs.count(tagImage));
  // Flags, depth, monitor selection and monitor count; an empty file adds no image.
  EXPECT_EQ(4u, bag->writes());
}

TEST_F(ImagePackets, ShortThumbnailsAndNoContext) {
  Bytes whole = thumbnail(0xAB, 2, 2, 16, literals(Bytes(8, 1)), 1, 2);
  // Starts at 2 because the codec ignores shorter packets without an error, and ends at 30, one
  // byte short of the full 0xAB header.
  for (size_t cut = 2; cut < 31; ++cut) {
    boost::shared_ptr<TestBag> bag;
    ProtocolCmd cmd;
    EXPECT_EQ(kParsingError, parse(Bytes(whole.begin(), whole.begin() + cut), bag, &cmd)) << cut;
    EXPECT_EQ(0u, bag->writes());
  }
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  EXPECT_EQ(kNoContextError, parse(whole, bag, &cmd, 77));
  EXPECT_EQ(0u, bag->writes());
  EXPECT_EQ(kNoContextError, parse({0xBF, 0x00, 1}, bag, &cmd, 77));
}

// ---- inventory ----

TEST_F(ImagePackets, InventoryInOneAndInThreePieces) {
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  // Flags 3 make this piece first and last at once, so the result comes out immediately.
  ASSERT_EQ(0, parse(inventoryPiece(3, 4, {1, 2, 3, 4}), bag, &cmd));
  EXPECT_EQ(kInventoryCmd, cmd);
  EXPECT_EQ(Bytes({1, 2, 3, 4}), blobBytes(bag->blobs[tagInventoryBin]));

  ASSERT_EQ(0, parse(inventoryPiece(1, 6, {1, 2}), bag, &cmd));
  EXPECT_EQ(kInventoryFragmentCmd, cmd);
  EXPECT_EQ(0u, bag->writes());
  ASSERT_EQ(0, parse(inventoryPiece(0, 6, {3, 4}), bag, &cmd));
  EXPECT_EQ(kInventoryFragmentCmd, cmd);
  // The announced size was 6, yet 7 bytes arrive in total and all of them are kept: the size is a
  // hint, not a limit.
  ASSERT_EQ(0, parse(inventoryPiece(2, 6, {5, 6, 7}), bag, &cmd));
  EXPECT_EQ(kInventoryCmd, cmd);
  // Kept beyond the next parse, to show that the codec no longer touches a blob it has handed out.
  boost::shared_ptr<Blob> done = bag->blobs[tagInventoryBin];
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7}), blobBytes(done));

  // A stray piece after the last one belongs to no inventory and leaves the one handed on alone.
  EXPECT_EQ(kParsingError, parse(inventoryPiece(2, 0, {9}), bag, &cmd));
  // The piece is flagged as last, but without a first one the command stays at fragment.
  EXPECT_EQ(kInventoryFragmentCmd, cmd);
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7}), blobBytes(done));
}

TEST_F(ImagePackets, MalformedInventoryPieces) {
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  // A piece promising more bytes than it carries.
  EXPECT_EQ(kParsingError, parse(inventoryPiece(3, 4, {1, 2, 3}, 4), bag, &cmd));
  // In 32-bit arithmetic the 20-byte header plus 0xFFFFFFFF wraps to 19, which would look as if
  // the piece fitted.
  EXPECT_EQ(kParsingError, parse(inventoryPiece(3, 4, {1, 2, 3}, 0xFFFFFFFF), bag, &cmd));
  // A huge announced size is not reserved as such.
  ASSERT_EQ(0, parse(inventoryPiece(1, 0xFFFFFFFF, {1}), bag, &cmd));
  // size() is the room reserved, not the bytes held.
  EXPECT_LE(ctx().inventoryData->size(), kMaxInventoryBytes);
  ASSERT_EQ(0, parse(inventoryPiece(2, 0, {2}), bag, &cmd));
  EXPECT_EQ(Bytes({1, 2}), blobBytes(bag->blobs[tagInventoryBin]));
  // Growth past the cap drops the inventory.
  const Bytes half(kMaxInventoryBytes / 2, 0x42);
  ASSERT_EQ(0, parse(inventoryPiece(1, 0, half), bag, &cmd));
  ASSERT_EQ(0, parse(inventoryPiece(0, 0, half), bag, &cmd));
  // The two halves were accepted; a single byte more goes over the cap.
  EXPECT_EQ(kParsingError, parse(inventoryPiece(2, 0, {1}), bag, &cmd));
  EXPECT_FALSE(ctx().inventoryData);
  // With the gathered data gone, this is now a piece without a beginning and fails as such.
  EXPECT_EQ(kParsingError, parse(inventoryPiece(2, 0, {1}), bag, &cmd));
  // Without a context.
  EXPECT_EQ(kNoContextError, parse(inventoryPiece(3, 1, {1}), bag, &cmd, 77));
  EXPECT_EQ(0u, bag->writes());
}

// ---- palette ----

TEST_F(ImagePackets, PaletteInOneOrTwoPiecesGivesTheSameRecord) {
  std::vector<uint32_t> colours;
  // The three bytes of a colour differ, so a swapped order shows: entry 0 is 0x000102.
  for (uint32_t i = 0; i < 16; ++i) colours.push_back((i << 16) | ((i + 1) << 8) | (i + 2));
  // In the record the entry count sits at byte 2 and the entries start at byte 8, four bytes each.
  // Entry 0 reads 00 01 02 00, the reverse of the packet's order 02 01 00 00 in its three colour
  // bytes.
  Bytes expected(NcProtocolContext::kPaletteRecordSize, 0);
  expected[2] = 16;
  for (size_t i = 0; i < 16; ++i) {
    expected[8 + 4 * i] = static_cast<uint8_t>(i);
    expected[9 + 4 * i] = static_cast<uint8_t>(i + 1);
    expected[10 + 4 * i] = static_cast<uint8_t>(i + 2);
  }

  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(palettePiece(colours, 0), bag, &cmd));
  EXPECT_EQ(kPaletteCmd, cmd);
  EXPECT_EQ(expected, blobBytes(bag->blobs[tagPalette]));
  // A finished palette leaves nothing gathered behind, so the two-piece run below starts from
  // empty.
  EXPECT_EQ(nullptr, ctx().palette);

  std::vector<uint32_t> first(colours.begin(), colours.begin() + 8), second(colours.begin() + 8, colours.end());
  ASSERT_EQ(0, parse(palettePiece(first, 1), bag, &cmd));
  EXPECT_EQ(kPaletteDataCmd, cmd);
  EXPECT_EQ(0u, bag->writes());
  ASSERT_EQ(0, parse(palettePiece(second, 0), bag, &cmd));
  EXPECT_EQ(kPaletteCmd, cmd);
  EXPECT_EQ(expected, blobBytes(bag->blobs[tagPalette]));
}

// Two pieces of 200 colours would make 400; the surplus is dropped without an error.
TEST_F(ImagePackets, PaletteStopsAt256Entries) {
  std::vector<uint32_t> colours(200, 0x00FFFFFF);
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(palettePiece(colours, 1), bag, &cmd));
  ASSERT_EQ(0, parse(palettePiece(colours, 0), bag, &cmd));
  Bytes record = blobBytes(bag->blobs[tagPalette]);
  ASSERT_EQ(NcProtocolContext::kPaletteRecordSize, record.size());
  EXPECT_EQ(256, record[2] | (record[3] << 8));
  EXPECT_EQ(0, record[4]);
  // Entry 255 starts at byte 8 + 1020 = 1028, so the second piece did fill the table to its end.
  EXPECT_EQ(0xFF, record[8 + 4 * 255]);
}

TEST_F(ImagePackets, MalformedPalettePieces) {
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  // Leaves one colour waiting in the context, which the failing pieces below must not disturb.
  ASSERT_EQ(0, parse(palettePiece({0x010203}, 1), bag, &cmd));
  // Announces more colours than it carries: nothing of it is taken.
  EXPECT_EQ(kParsingError, parse(palettePiece({0x040506}, 0, 2), bag, &cmd));
  // Four bytes are less than the 6-byte header.
  EXPECT_EQ(kParsingError, parse({0x7B, 0x00, 0x01, 0x00}, bag, &cmd));
  ASSERT_NE(nullptr, ctx().palette);
  // The low byte of the entry count: still the one colour of the good piece.
  EXPECT_EQ(1, ctx().palette[2]);
  EXPECT_EQ(kNoContextError, parse(palettePiece({1}, 0), bag, &cmd, 77));
  // The piece says nothing follows, but the command turns into kPaletteCmd only when a record is
  // delivered.
  EXPECT_EQ(kPaletteDataCmd, cmd);
}

// ---- stream ----

TEST_F(ImagePackets, PlainStreamInPieces) {
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  ASSERT_EQ(0, parse(streamPiece(0x44, true, Bytes(10, 0xAA)), bag, &cmd));
  EXPECT_EQ(kStreamFragmentCmd, cmd);
  ASSERT_EQ(0, parse(streamPiece(0x45, false, Bytes(5, 0xBB)), bag, &cmd));
  EXPECT_EQ(kStreamCmd, cmd);
  Bytes expected(10, 0xAA);
  expected.insert(expected.end(), 5, 0xBB);
  EXPECT_EQ(expected, blobBytes(bag->blobs[tagBlob]));
  // Handing on the stream empties the buffer, so the next piece without a first mark belongs to
  // nothing.
  EXPECT_EQ(0u, ctx().stream->length());

  // A piece of no stream is dropped.
  ASSERT_EQ(0, parse(streamPiece(0x44, false, {1, 2}), bag, &cmd));
  // A stray stream piece is reported as a success, unlike a stray inventory piece, which is a
  // parsing error.
  EXPECT_EQ(kStreamFragmentCmd, cmd);
  EXPECT_EQ(0u, bag->writes());
  EXPECT_EQ(0u, ctx().stream->length());

  // A new first piece starts over.
  ASSERT_EQ(0, parse(streamPiece(0x44, true, {1, 2}), bag, &cmd));
  ASSERT_EQ(0, parse(streamPiece(0x45, true, {3}), bag, &cmd));
  // The 1 and 2 of the unfinished stream are gone; this piece was first and last in one.
  EXPECT_EQ(Bytes({3}), blobBytes(bag->blobs[tagBlob]));
}

TEST_F(ImagePackets, CompressedStreamIsExpanded) {
  Bytes text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<uint8_t>("classroom "[i % 10]));
  Bytes packed = rawDeflate(text);
  // Makes sure that both halves below carry data.
  ASSERT_GT(packed.size(), 4u);
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  const size_t half = packed.size() / 2;
  // The cut falls in the middle of the Deflate data, and this opcode does not tell that it is
  // compressed. That is known from the 0x46 of the last piece, so expansion has to work on the
  // gathered whole.
  ASSERT_EQ(0, parse(streamPiece(0x44, true, Bytes(packed.begin(), packed.begin() + half)), bag, &cmd));
  ASSERT_EQ(0, parse(streamPiece(0x46, false, Bytes(packed.begin() + half, packed.end())), bag, &cmd));
  EXPECT_EQ(kStreamCmd, cmd);
  EXPECT_EQ(text, blobBytes(bag->blobs[tagBlob]));

  // Data that is not Deflate gives an empty result.
  ASSERT_EQ(0, parse(streamPiece(0x46, true, {0xFF, 0xFF, 0xFF}), bag, &cmd));
  EXPECT_EQ(kStreamCmd, cmd);
  // Low bits of 0xFF select Deflate's reserved block type, so nothing can be expanded; the tag is
  // still set, to an empty blob.
  EXPECT_EQ(0u, bag->blobs[tagBlob]->length());
}

TEST_F(ImagePackets, StreamGrowthIsCapped) {
  boost::shared_ptr<TestBag> bag;
  ProtocolCmd cmd;
  const Bytes piece(64 * 1024, 0x33);
  ASSERT_EQ(0, parse(streamPiece(0x44, true, piece), bag, &cmd));
  // Counts the first piece, which was accepted above the loop.
  size_t pieces = 1;
  int result = 0;
  while ((result = parse(streamPiece(0x44, false, piece), bag, &cmd)) == 0) ++pieces;
  EXPECT_EQ(kParsingError, result);
  // The stream may fill the cap exactly, and the piece after that is refused.
  EXPECT_EQ(kMaxStreamBytes / piece.size(), pieces);
  EXPECT_EQ(0u, ctx().stream->length()) << "the stream is dropped";
  EXPECT_EQ(kNoContextError, parse(streamPiece(0x45, true, {1}), bag, &cmd, 77));
  // Opcode 0x45 would end a stream, but without a context none is completed and the command stays
  // at fragment.
  EXPECT_EQ(kStreamFragmentCmd, cmd);
}

TEST_F(ImagePackets, RandomThumbnailsUnderTheSanitizers) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(31337);
  // Needed for the 8-bit half of the packets, which would give no image without a palette.
  giveThumbnailPalette({});
  for (int i = 0; i < 3000; ++i) {
    Bytes packed(rng() % 80);
    // Counts, runs and end codes fall at random, so unpacking has to stop by itself at the end of
    // the packet or of the image.
    for (uint8_t& b : packed) b = static_cast<uint8_t>(rng());
    unsigned bits = (rng() % 2) ? 16 : 8;
    Bytes p = thumbnail(rng() % 2 ? 0x9B : 0xAB, rng() % 40, rng() % 40, bits, packed);
    boost::shared_ptr<TestBag> bag;
    ProtocolCmd cmd;
    ASSERT_EQ(0, parse(p, bag, &cmd));
    int w = bag->ints[tagWidth], h = bag->ints[tagHeight];
    // A width or height of 0 comes up at times and gives no image. Otherwise the length follows
    // from the header alone, whatever the packed bytes held.
    if (bag->blobs.count(tagImage)) {
      EXPECT_EQ(static_cast<size_t>(w * h * 2), bag->blobs[tagImage]->length());
    }
  }
}

}  // namespace
