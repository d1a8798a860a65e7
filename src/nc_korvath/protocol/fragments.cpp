#include "nc_korvath/protocol/fragments.h"

#include <cstdint>

#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "nc_korvath/protocol/packet_bytes.h"
#include "nc_korvath/protocol/spare_blobs.h"

namespace {

// Taken as 64 bits so that the test also compiles where size_t is 32 bits wide.
bool fitsIn32Bits(uint64_t value) { return value <= 0xFFFFFFFFu; }

}  // namespace

namespace korvath {

namespace {

const size_t kHeaderSize = 11;
const uint16_t kFragmentCommand = 0x009A;
const size_t kBuildArea = 2048;

typedef std::map<uint32_t, Reassembly> ReassemblyCache;

// Reserves room for `needed` bytes, taking no more than `room` in all: at most what was
// announced while the data stay within it, and otherwise twice what is held, so that the
// buffer follows the data actually received.
bool reserve(Blob& blob, size_t needed, uint32_t total, size_t room) {
  if (needed <= blob.size()) return true;
  size_t wanted = blob.size() * 2;
  if (needed <= total && wanted > total) wanted = total;
  if (wanted < needed) wanted = needed;
  if (wanted > room) wanted = room;
  blob.append(nullptr, wanted - blob.length());
  return blob.size() >= needed;
}

// Packets rebuilt by this thread: a class's thumbnails are rebuilt in the same few blocks.
thread_local SpareBlobs t_reassemblies(8, 64 * 1024);

// What the pending reassemblies other than `id` hold.
size_t heldByOthers(const ReassemblyCache& cache, uint32_t id) {
  size_t held = 0;
  for (const ReassemblyCache::value_type& entry : cache) {
    if (entry.first != id) held += entry.second.data->size();
  }
  return held;
}

// Drops the packet whose first piece came first; returns its id.
uint32_t dropOldest(ReassemblyCache& cache) {
  ReassemblyCache::iterator oldest = cache.begin();
  for (ReassemblyCache::iterator it = cache.begin(); it != cache.end(); ++it) {
    if (it->second.started < oldest->second.started) oldest = it;
  }
  const uint32_t id = oldest->first;
  cache.erase(oldest);
  return id;
}

}  // namespace

void CNcProtocol::fragment(int context, std::vector<boost::shared_ptr<Blob> >& buffers) const {
  boost::shared_ptr<NcProtocolContext> ctx = derefContext(context);
  if (!ctx || ctx->maxPacketSize < NcProtocolContext::kMinMaxPacketSize ||
      ctx->maxPacketSize > NcProtocolContext::kMaxMaxPacketSize)
    return;
  const size_t maxPacket = static_cast<size_t>(ctx->maxPacketSize);
  const size_t piece = maxPacket - kHeaderSize;

  std::vector<boost::shared_ptr<Blob> > result;
  result.reserve(buffers.size());
  for (const boost::shared_ptr<Blob>& packet : buffers) {
    if (!packet) continue;
    size_t length = packet->length();
    if (length <= maxPacket) {
      result.push_back(packet);
      continue;
    }
    // The fragment header can only announce 32-bit lengths.
    if (!fitsIn32Bits(length)) continue;
    uint32_t id = NcProtocolContext::nextFragmentId();
    const uint8_t* data = static_cast<const uint8_t*>(packet->data());
    std::vector<boost::shared_ptr<Blob> > pieces;
    bool complete = true;
    uint8_t area[kBuildArea];
    for (size_t position = 0; position < length;) {
      size_t n = length - position < piece ? length - position : piece;
      ByteWriter out(area, sizeof(area));
      out.u16(0, kFragmentCommand);
      out.u32(2, static_cast<uint32_t>(length));
      out.u32(6, id);
      out.u8(10, position + n < length ? 1 : 0);
      out.bytes(kHeaderSize, data + position, n);
      boost::shared_ptr<Blob> fragmentBlob = Blob::create(n + kHeaderSize, area, n + kHeaderSize);
      if (!fragmentBlob || !fragmentBlob->valid() || fragmentBlob->length() != n + kHeaderSize) {
        complete = false;
        break;
      }
      pieces.push_back(fragmentBlob);
      position += n;
    }
    // A packet missing a piece is worthless to the peer: send none of it.
    if (complete) result.insert(result.end(), pieces.begin(), pieces.end());
  }
  buffers.swap(result);
}

int parseBigNEasy(const CNcProtocol& codec, int context, const ByteReader& packet, ISettable& target,
                  ProtocolCmd* cmd) {
  *cmd = kFragmentCmd;
  if (packet.length() <= kHeaderSize) return -1;
  boost::shared_ptr<NcProtocolContext> ctx = codec.derefContext(context);
  if (!ctx) return kNoContextError;

  const uint32_t total = packet.u32(2);
  const uint32_t id = packet.u32(6);
  const bool more = packet.u8(10) != 0;
  const size_t n = packet.length() - kHeaderSize;

  const size_t cap = NcProtocolContext::kMaxReassemblySize;
  ReassemblyCache& cache = ctx->bigneasyCache;
  ReassemblyCache::iterator it = cache.find(id);
  if (it == cache.end()) {
    // A packet never travels in one fragment: a last piece without earlier ones is dropped.
    if (!more) return kParsingError;
    if (total > cap) return kParsingError;
    if (cache.size() >= NcProtocolContext::kMaxPendingReassemblies) return kParsingError;
    // A kept buffer counts against the cap with all its room.
    const size_t others = heldByOthers(cache, id);
    boost::shared_ptr<Blob> blob = t_reassemblies.take(0, others < cap ? cap - others : 0);
    if (!blob) return kParsingError;
    it = cache.insert(std::make_pair(id, Reassembly{total, ctx->bigneasyStarted++, blob})).first;
  }

  Blob& data = *it->second.data;
  const size_t held = data.length();
  if (n > cap - held) {
    cache.erase(it);
    return kParsingError;
  }
  const size_t needed = held + n;
  if (needed > data.size()) {
    // All pending packets share the cap: make room by dropping the oldest, which may be
    // this very one.
    size_t others = heldByOthers(cache, id);
    while (others > cap - needed) {
      if (dropOldest(cache) == id) return kParsingError;
      others = heldByOthers(cache, id);
    }
    if (!reserve(data, needed, it->second.total, cap - others)) {
      cache.erase(it);
      return kParsingError;
    }
  }
  if (data.append(packet.data() + kHeaderSize, n) != needed) {
    cache.erase(it);
    return kParsingError;
  }
  if (more) return kNoError;

  Reassembly done = it->second;
  cache.erase(it);
  if (done.data->length() < done.total) return kParsingError;
  *cmd = codec.peek(context, done.data->data(), done.data->length());
  target.setTaggedVal(tagBlob, done.data);
  return kNoError;
}

}  // namespace korvath
