#include "nc_korvath/protocol/ncprotocolcontext.h"

#include <cstdlib>

#include "encrypt/inflate.h"

namespace korvath {

uint32_t NcProtocolContext::uniqueId = 0;
pp::Lock NcProtocolContext::m_lock;

namespace {
// 0 or less switches cutting off. fragment() builds each piece in a 2048-byte area and needs
// room for data after the 11-byte header, so any other size outside 12..2048 takes the usual one.
int saneMaxPacketSize(int size) {
  if (size <= 0) return size;
  if (size < NcProtocolContext::kMinMaxPacketSize || size > NcProtocolContext::kMaxMaxPacketSize)
    return NcProtocolContext::kDefaultMaxPacketSize;
  return size;
}
}  // namespace

boost::shared_ptr<NcProtocolContext> NcProtocolContext::create(int maxPacketSize) {
  return boost::shared_ptr<NcProtocolContext>(new NcProtocolContext(maxPacketSize));
}

NcProtocolContext::NcProtocolContext(int size)
    : expand_id(exp_init()),
      stream(Blob::create(kStreamCapacity, nullptr, 0)),
      bigneasyStarted(0),
      cipher(nullptr),
      palette(nullptr),
      platformOS(kUndefinedOS),
      maxPacketSize(saneMaxPacketSize(size)),
      compress(false),
      encryptSeed(0) {}

NcProtocolContext::~NcProtocolContext() {
  expand_id = exp_term(expand_id);
  std::free(palette);
  palette = nullptr;
}

uint32_t NcProtocolContext::nextFragmentId() {
  pp::AutoLock guard(m_lock);
  return uniqueId++;
}

}  // namespace korvath
