// The codec's readers: the input is a stream of direct frames (16-bit little-endian length,
// then the packet), taken apart by extract; every packet is peeked at and parsed on one
// connection context, so fragments are reassembled across packets, and a rebuilt packet is
// parsed in its turn, as a session does.

#include "fuzz_input.h"
#include "nc_korvath/protocol/ncprotocol.h"

namespace {

void ParseOne(korvath::CNcProtocol& codec, int context, const fuzz::Bytes& packet, int depth) {
  codec.peek(context, packet.data(), packet.size());
  boost::shared_ptr<korvath::CDataObject> values = korvath::CDataObject::create(korvath::CObject::Null, "");
  korvath::ProtocolCmd cmd = korvath::kUndefinedCmd;
  if (codec.parse(context, packet.data(), packet.size(), values, &cmd) != korvath::kNoError) return;
  if (cmd == korvath::kFragmentCmd || depth > 0) return;
  boost::shared_ptr<korvath::Blob> rebuilt = values->getTaggedVal(korvath::tagBlob, korvath::Blob::Null);
  if (!rebuilt || !rebuilt->data()) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(rebuilt->data());
  ParseOne(codec, context, fuzz::Bytes(bytes, bytes + rebuilt->length()), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Engine::Get();
  static boost::shared_ptr<korvath::CNcProtocol> codec = korvath::CNcProtocol::create(korvath::CObject::Null, "fuzz");
  const int context = codec->allocContext(korvath::CDataObject::create(korvath::CObject::Null, ""));
  size_t offset = 0;
  size_t length = 0;
  while (const void* packet = codec->extract(context, data, size, &offset, &length)) {
    const uint8_t* bytes = static_cast<const uint8_t*>(packet);
    ParseOne(*codec, context, fuzz::Bytes(bytes, bytes + length), 0);
  }
  codec->deallocContext(context);
  return 0;
}
