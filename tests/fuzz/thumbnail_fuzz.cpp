// Thumbnails: with an even first byte, the rest is the run-length code of a packed bitmap,
// unpacked into as many bytes as the next two bytes say; otherwise the rest is a stream of
// direct frames, each turned into a thumbnail packet (its first byte picks the opcode) and
// handed to a session whose page asked for thumbnails.

#include "fuzz_session.h"
#include "nc_korvath/ctl32/UnpackBM.h"

namespace {

const uint8_t kThumbnailOpcodes[] = {0x9B, 0xAB, 0xBF};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  if (input.u8() % 2 == 0) {
    fuzz::Bytes out(input.u16());
    const fuzz::Bytes code = input.rest();
    UnpackBM(code.data(), code.size(), out.data(), out.size());
    return 0;
  }
  boost::shared_ptr<fuzz::DirectSession> session = fuzz::DirectSession::Make();
  if (!session) return 0;
  session->setStatus(korvath::kSessionConnected);
  while (!input.empty()) {
    fuzz::Bytes packet = input.frame();
    const uint8_t pick = packet.empty() ? 0 : packet[0];
    if (packet.size() < 2) packet.resize(2);
    packet[0] = kThumbnailOpcodes[pick % sizeof(kThumbnailOpcodes)];
    packet[1] = 0;
    session->Receive(packet);
  }
  return 0;
}
