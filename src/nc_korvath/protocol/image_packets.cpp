/*
 * Reads thumbnails, inventories, palettes and compressed streams out of received packets, and
 * builds the requests for thumbnails and inventories. A thumbnail is complete in one packet and
 * becomes an RGB565 image, with the context's palette when it has 8-bit pixels. The other three
 * may come in pieces, which are gathered in the context; *cmd names a fragment until the last
 * piece arrives, when the whole is put on the target and the context is made ready for the next.
 * Pieces carry no position and are appended as they come, so a context's packets must be handled
 * in order.
 */
#include "nc_korvath/protocol/image_packets.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "encrypt/inflate.h"
#include "nc_korvath/base/blob.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/ctl32/UnpackBM.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "nc_korvath/protocol/spare_blobs.h"

namespace korvath {

namespace {

// parseThumbnail serves all three opcodes and tells them apart by the first byte.
const uint8_t kThumbnailOp = 0x9B;
const uint8_t kThumbnailExOp = 0xAB;
const uint8_t kThumbnailFileOp = 0xBF;
const size_t kThumbnailHeader = 14;    // the packed bitmap of 0x9B starts here
const size_t kThumbnailExHeader = 31;  // and that of 0xAB here

const size_t kInventoryHeader = 20;
// Both flags may be set at once, for an inventory that fits in one packet.
const uint32_t kInventoryFirst = 0x1;
const uint32_t kInventoryLast = 0x2;

const size_t kPaletteHeader = 6;
// More pieces follow this opcode; any other ends the stream, 0x45 as plain bytes and the rest as
// packed data to expand.
const uint8_t kStreamMore = 0x44;
const uint8_t kStreamPlainEnd = 0x45;
// Tested on the first 16-bit word, low byte first, so it is the top bit of the second byte and
// leaves the opcode byte alone.
const uint16_t kStreamFirst = 0x8000;

// A Blob that takes over a C-heap block, n bytes of it in use.
boost::shared_ptr<Blob> adopt(void* block, size_t n) {
  boost::shared_ptr<Blob> blob = Blob::create(0, nullptr, 0);
  // The block must come from malloc or calloc, and from here on the Blob owns it.
  blob->assign(block, n);
  return blob;
}

// 8-bit indices, bottom-up rows of `stride` bytes, to top-down RGB565 through {b, g, r}.
void indexedToRgb565(const uint8_t* indices, size_t stride, size_t width, size_t height, const uint8_t* palette,
                     uint8_t* image) {
  for (size_t row = 0; row < height; ++row) {
    const uint8_t* from = indices + (height - 1 - row) * stride;
    uint8_t* to = image + row * width * 2;
    for (size_t x = 0; x < width; ++x) {
      // An index of 255 reaches byte 767 of the palette, which is why thumbnailImage checks the
      // table's length beforehand.
      const uint8_t* bgr = palette + 3 * static_cast<size_t>(from[x]);
      // Keeps 5, 6 and 5 bits: {16, 32, 255} gives 2, 8 and 31, packed as 0xF902 and stored as 02
      // F9.
      unsigned pixel = ((bgr[2] >> 3u) << 11) | ((bgr[1] >> 2u) << 5) | (bgr[0] >> 3u);
      to[2 * x] = static_cast<uint8_t>(pixel);
      to[2 * x + 1] = static_cast<uint8_t>(pixel >> 8);
    }
  }
}

// Thumbnail images made by this thread: each is posted and let go before the next one.
thread_local SpareBlobs t_images(4, 256 * 1024);

// The RGB565 image of a packed bitmap, or an empty pointer when none can be made: an empty
// or oversized image, a depth other than 8 and 16, or an 8-bit image without a palette.
// A bitmap that ends early leaves the rest of the image black.
boost::shared_ptr<Blob> thumbnailImage(NcProtocolContext& ctx, const ByteReader& packet, size_t dataOffset,
                                       uint64_t width, uint64_t height, unsigned colorbits) {
  boost::shared_ptr<Blob> none;
  if (colorbits != 8 && colorbits != 16) return none;
  if (width == 0 || height == 0) return none;
  // Rows are padded to four bytes: 101 pixels take 104 bytes at 8 bits and 204 at 16.
  const uint64_t stride = ((width * colorbits) / 8 + 3) / 4 * 4;
  const uint64_t unpackedSize = height * stride;
  const uint64_t imageSize = width * height * 2;
  // Both sizes count, because an 8-bit image grows when it becomes RGB565. They are 64-bit since
  // 65535 x 65535 x 2 does not fit in 32.
  if (unpackedSize > kMaxThumbnailBytes || imageSize > kMaxThumbnailBytes) return none;
  const uint8_t* codes = packet.data() + dataOffset;
  const size_t codesLength = packet.length() - dataOffset;

  if (colorbits == 16) {
    // The first width x height x 2 bytes of the unpacked bitmap, rows as they came.
    boost::shared_ptr<Blob> image = t_images.take(static_cast<size_t>(imageSize));
    if (!image) return none;
    uint8_t* bytes = static_cast<uint8_t*>(image->data());
    const size_t written = static_cast<size_t>(UnpackBM(codes, codesLength, bytes, static_cast<size_t>(imageSize)));
    // The buffer may have held an earlier thumbnail, so what the bitmap did not reach has to be
    // cleared.
    std::memset(bytes + written, 0, static_cast<size_t>(imageSize) - written);
    return image;
  }

  const boost::shared_ptr<Blob>& table = ctx.thumbnailPalette;
  if (!table || !table->data() || table->length() < kThumbnailPaletteBytes) return none;
  // Zero-filled, so pixels that a short bitmap does not reach have index 0. As rows are stored
  // bottom-up, these lie at the top of the image.
  std::vector<uint8_t> unpacked(static_cast<size_t>(unpackedSize), 0);
  UnpackBM(codes, codesLength, unpacked.data(), unpacked.size());
  boost::shared_ptr<Blob> image = t_images.take(static_cast<size_t>(imageSize));
  if (!image) return none;
  indexedToRgb565(unpacked.data(), static_cast<size_t>(stride), static_cast<size_t>(width),
                  static_cast<size_t>(height), static_cast<const uint8_t*>(table->data()),
                  static_cast<uint8_t*>(image->data()));
  return image;
}

int parseThumbnailFile(const ByteReader& packet, ISettable& target) {
  // A packet of the opcode alone is accepted and simply sets no tagImage.
  if (packet.length() > 2) {
    boost::shared_ptr<Blob> file = Blob::create(0, packet.data() + 2, packet.length() - 2);
    if (!file || !file->valid()) return kParsingError;
    target.setTaggedVal(tagImage, file);
  }
  target.setTaggedVal(tagFlags, 0);
  target.setTaggedVal(tagColorDepth, 16);
  target.setTaggedVal(tagMonitorSelection, 0);
  target.setTaggedVal(tagMonitorCount, 1);
  return kNoError;
}

// Empties the stream-assembly buffer, keeping its usual capacity.
void emptyStream(NcProtocolContext& ctx) {
  if (!ctx.stream) {
    ctx.stream = Blob::create(0, nullptr, 0);
    return;
  }
  // Skips the work when the buffer is already empty at its usual size; otherwise one that grew for
  // a long stream would keep its memory.
  if (ctx.stream->length() != 0 || ctx.stream->size() != NcProtocolContext::kStreamCapacity)
    ctx.stream->set(NcProtocolContext::kStreamCapacity, nullptr, 0);
}

// The palette record's fields, read and written byte by byte.
uint16_t recordU16(const uint8_t* record, size_t offset) {
  // Going through ByteReader keeps the byte order the same as that of the ByteWriter that fills
  // the record.
  return ByteReader(record, NcProtocolContext::kPaletteRecordSize).u16(offset);
}

uint32_t recordU32(const uint8_t* record, size_t offset) {
  return ByteReader(record, NcProtocolContext::kPaletteRecordSize).u32(offset);
}

}  // namespace

// ---- readers ----

bool thumbnailSize(const void* data, size_t length, unsigned* width, unsigned* height) {
  const ByteReader packet(data, length);
  const uint8_t op = packet.u8(0);
  // Ten bytes reach to the end of the height at 8. The file form, 0xBF, has no size at these
  // offsets and is refused; on false the outputs are left as they were.
  if ((op != kThumbnailOp && op != kThumbnailExOp) || !packet.has(0, 10)) return false;
  *width = packet.u16(6);
  *height = packet.u16(8);
  return true;
}

int parseThumbnail(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target, ProtocolCmd*) {
  boost::shared_ptr<NcProtocolContext> ctx = codec.derefContext(context);
  if (!ctx) return kNoContextError;
  const uint8_t op = packet.u8(0);
  // Branches off before the header check, since a file follows its opcode directly.
  if (op == kThumbnailFileOp) return parseThumbnailFile(packet, target);

  const bool withMonitors = op == kThumbnailExOp;
  const size_t dataOffset = withMonitors ? kThumbnailExHeader : kThumbnailHeader;
  if (!packet.has(0, dataOffset)) return kParsingError;

  const unsigned width = packet.u16(6);
  const unsigned height = packet.u16(8);
  const unsigned colorbits = packet.u8(12);
  target.setTaggedVal(tagFlags, static_cast<int>(packet.u32(2)));
  target.setTaggedVal(tagWidth, static_cast<int>(width));
  target.setTaggedVal(tagHeight, static_cast<int>(height));
  target.setTaggedVal(tagColorDepth, static_cast<int>(colorbits));
  if (withMonitors) {
    target.setTaggedVal(tagMonitorSelection, static_cast<int>(packet.u8(13)));
    target.setTaggedVal(tagMonitorCount, static_cast<int>(packet.u8(14)));
  } else {
    target.setTaggedVal(tagMonitorSelection, 0);
  }

  boost::shared_ptr<Blob> image = thumbnailImage(*ctx, packet, dataOffset, width, height, colorbits);
  // An image that cannot be made is no error: the size and depth tags are already set, and the
  // receiver sees that tagImage is absent.
  if (image) target.setTaggedVal(tagImage, image);
  return kNoError;
}

int parseInventory(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target,
                   ProtocolCmd* cmd) {
  *cmd = kInventoryFragmentCmd;
  boost::shared_ptr<NcProtocolContext> ctx = codec.derefContext(context);
  if (!ctx) return kNoContextError;
  if (!packet.has(0, kInventoryHeader)) return kParsingError;
  const uint32_t flags = packet.u32(4);
  const uint32_t announced = packet.u32(8);
  const uint32_t pktsize = packet.u32(12);
  // pktsize covers this piece alone; bytes beyond it are ignored.
  if (!packet.has(kInventoryHeader, pktsize)) return kParsingError;

  boost::shared_ptr<Blob> inventory;
  if (flags & kInventoryFirst) {
    if (pktsize > kMaxInventoryBytes) return kParsingError;
    // The announced size is only a hint: reserve no more than the cap.
    size_t reserve = announced < kMaxInventoryBytes ? announced : kMaxInventoryBytes;
    inventory = Blob::create(reserve, nullptr, 0);
    if (!inventory) {
      ctx->inventoryData.reset();
      return kParsingError;
    }
    // A first piece replaces an inventory that was never finished.
    ctx->inventoryData = inventory;
  } else {
    inventory = ctx->inventoryData;
    if (!inventory) return kParsingError;  // a piece of no inventory
  }

  const size_t before = inventory->length();
  // Written as a subtraction so that nothing can overflow: before never exceeds the cap, because
  // every earlier piece passed this same test.
  if (pktsize > kMaxInventoryBytes - before ||
      (pktsize > 0 && inventory->append(packet.data() + kInventoryHeader, pktsize) != before + pktsize)) {
    // Dropping the whole makes later pieces fail too, until a new first piece arrives.
    ctx->inventoryData.reset();
    return kParsingError;
  }

  if (flags & kInventoryLast) {
    // Handed on whole; the context lets go so that no stray piece can change it afterwards.
    ctx->inventoryData.reset();
    target.setTaggedVal(tagInventoryBin, inventory);
    *cmd = kInventoryCmd;
  }
  return kNoError;
}

int parsePaletteData(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target,
                     ProtocolCmd* cmd) {
  *cmd = kPaletteDataCmd;
  boost::shared_ptr<NcProtocolContext> ctx = codec.derefContext(context);
  if (!ctx) return kNoContextError;
  if (!packet.has(0, kPaletteHeader)) return kParsingError;
  const size_t ncolors = packet.u16(2);
  const bool moreToCome = packet.u16(4) != 0;
  if (!packet.has(kPaletteHeader, ncolors * 4)) return kParsingError;

  if (!ctx->palette) {
    // Zeroed, so that the colour count and the next index, which live inside the record, both
    // start at 0.
    ctx->palette = static_cast<uint8_t*>(std::calloc(NcProtocolContext::kPaletteRecordSize, 1));
    if (!ctx->palette) return kParsingError;
  }
  uint8_t* record = ctx->palette;
  ByteWriter out(record, NcProtocolContext::kPaletteRecordSize);
  uint32_t num = recordU16(record, kPaletteNumOffset);
  uint32_t next = recordU32(record, kPaletteNextOffset);
  for (size_t i = 0; i < ncolors; ++i) {
    if (next >= kPaletteEntries) break;  // the table is full: further colours are dropped
    const uint32_t colour = packet.u32(kPaletteHeader + 4 * i);
    const size_t entry = kPaletteTableOffset + 4 * next;
    // The highest of the three colour bytes goes first: 0x112233 is stored as 11 22 33 00.
    out.u8(entry, colour >> 16);
    out.u8(entry + 1, colour >> 8);
    out.u8(entry + 2, colour);
    out.u8(entry + 3, 0);
    ++num;
    ++next;
  }
  // Saved before the return below, so the next packet goes on where this one stopped: after 16
  // colours it starts at entry 16.
  out.u16(kPaletteNumOffset, num);
  out.u32(kPaletteNextOffset, next);
  if (moreToCome) return kNoError;

  // The next index matters only during assembly and is cleared in the finished record.
  out.u32(kPaletteNextOffset, 0);
  // The Blob takes the record over, so the context must forget it, or the next palette would be
  // written into a block already handed on.
  ctx->palette = nullptr;
  target.setTaggedVal(tagPalette, adopt(record, NcProtocolContext::kPaletteRecordSize));
  *cmd = kPaletteCmd;
  return kNoError;
}

int parseStreamFragment(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target,
                        ProtocolCmd* cmd) {
  *cmd = kStreamFragmentCmd;
  boost::shared_ptr<NcProtocolContext> ctx = codec.derefContext(context);
  if (!ctx) return kNoContextError;
  if (!packet.has(0, 2)) return kParsingError;
  const uint8_t op = packet.u8(0);

  // A first piece discards whatever an unfinished stream had left.
  if (packet.u16(0) & kStreamFirst) {
    emptyStream(*ctx);
  } else if (!ctx->stream || ctx->stream->length() == 0) {
    return kNoError;  // a piece of no stream
  }

  Blob& stream = *ctx->stream;
  const size_t n = packet.length() - 2;
  const size_t before = stream.length();
  if (n > kMaxStreamBytes - before || (n > 0 && stream.append(packet.data() + 2, n) != before + n)) {
    emptyStream(*ctx);
    return kParsingError;
  }
  if (op == kStreamMore) return kNoError;

  boost::shared_ptr<Blob> result;
  if (op == kStreamPlainEnd) {
    // A new Blob, because the assembly buffer is emptied below and used again.
    result = Blob::create(0, stream.data(), stream.length());
  } else {
    uint8_t* expanded = static_cast<uint8_t*>(std::malloc(kStreamExpansionBytes));
    // Stays 0 when there is no expander or no data; the stream is then delivered as an empty Blob.
    uint32_t length = 0;
    if (expanded && ctx->expand_id && stream.length() > 0)
      length = cp_expand(ctx->expand_id, static_cast<const unsigned char*>(stream.data()),
                         static_cast<uint32_t>(stream.length()), expanded, kStreamExpansionBytes);
    result = expanded ? adopt(expanded, length) : Blob::create(0, nullptr, 0);
  }
  // Has to follow the expansion, which reads from this buffer.
  emptyStream(*ctx);
  target.setTaggedVal(tagBlob, result);
  *cmd = kStreamCmd;
  return kNoError;
}

// ---- builders ----

void* formatThumbnail(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  // Puts flags, width, height and depth at the offsets where parseThumbnail reads them in the
  // answer; tags that are not given travel as 0.
  PacketBuffer packet(15);
  if (!packet.valid()) return nullptr;
  ByteWriter& out = packet.writer();
  out.u16(0, kThumbnailOp);
  out.u32(2, static_cast<uint32_t>(values.getTaggedVal(tagFlags, 0)));
  out.u16(6, static_cast<uint32_t>(values.getTaggedVal(tagWidth, 0)));
  out.u16(8, static_cast<uint32_t>(values.getTaggedVal(tagHeight, 0)));
  out.u16(10, static_cast<uint32_t>(values.getTaggedVal(tagInterval, 0)));
  out.u8(12, static_cast<uint32_t>(values.getTaggedVal(tagColorBits, 0)));
  out.u8(13, static_cast<uint32_t>(values.getTaggedVal(tagMonitorSelection, 0)));
  return packet.release(15, buflen);
}

// Only the opcode and the action are filled in; the packet is still sent at its full 24 bytes.
void* formatInventory(const CNcProtocol&, int, const IGettable& values, size_t* buflen) {
  PacketBuffer packet(24);
  if (!packet.valid()) return nullptr;
  packet.writer().u16(0, 0x0092);
  packet.writer().u16(2, static_cast<uint32_t>(values.getTaggedVal(tagAction, 0)));
  return packet.release(24, buflen);
}

}  // namespace korvath
