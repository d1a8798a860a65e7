#ifndef KORVATH_PROTOCOL_NCPROTOCOLCONTEXT_H
#define KORVATH_PROTOCOL_NCPROTOCOLCONTEXT_H

#include <cstddef>
#include <cstdint>
#include <map>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/blob.h"
#include "nc_korvath/base/environ.h"
#include "pp/lock.h"

namespace korvath {

// Declared for the context's layout; the codec has no cipher and these stay null.
class CEncryptClient;
class CEncryptManager;

// One packet being rebuilt from fragments: the size its first piece announced, when its first
// piece came (a count within the context: the lowest is the oldest) and the bytes received so
// far (grown as they arrive, never reserved from the announced number).
struct Reassembly {
  uint32_t total;
  uint64_t started;
  boost::shared_ptr<Blob> data;
};

// The per-connection state of the codec, addressed by the handle allocContext returns. Its
// contents are not locked: one session parses its packets on one thread at a time.
class NcProtocolContext {
 public:
  static constexpr int kDefaultMaxPacketSize = 928;
  static constexpr int kMinMaxPacketSize = 12;
  static constexpr int kMaxMaxPacketSize = 2048;
  static constexpr size_t kStreamCapacity = 20530;
  static constexpr size_t kPaletteRecordSize = 1032;
  // A peer cannot make one connection hold more than this in unfinished reassemblies, all
  // of them together: a piece that would pass it drops the oldest.
  static constexpr uint32_t kMaxReassemblySize = 1024 * 1024;
  static constexpr size_t kMaxPendingReassemblies = 64;

  // A size of 0 or less means packets are never cut; any other size outside 12..2048
  // becomes 928.
  static boost::shared_ptr<NcProtocolContext> create(int maxPacketSize);
  ~NcProtocolContext();
  NcProtocolContext(const NcProtocolContext&) = delete;
  NcProtocolContext& operator=(const NcProtocolContext&) = delete;

  // The next fragment id, process-wide, guarded by m_lock.
  static uint32_t nextFragmentId();

  // Deflate expander state of this connection (opaque).
  void* expand_id;
  // Stream assembly, 20530 bytes reserved once.
  boost::shared_ptr<Blob> stream;
  // Packets being reassembled, by fragment id.
  std::map<uint32_t, Reassembly> bigneasyCache;
  // How many reassemblies this context has begun.
  uint64_t bigneasyStarted;
  CEncryptClient* cipher;
  // The palette record being filled (kPaletteRecordSize bytes on the C heap), or null.
  uint8_t* palette;
  PlatformOS platformOS;
  int maxPacketSize;
  bool compress;
  int encryptSeed;
  boost::shared_ptr<Blob> thumbnailPalette;
  boost::shared_ptr<Blob> inventoryData;

  static uint32_t uniqueId;
  static pp::Lock m_lock;

 private:
  explicit NcProtocolContext(int maxPacketSize);
};

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_NCPROTOCOLCONTEXT_H
