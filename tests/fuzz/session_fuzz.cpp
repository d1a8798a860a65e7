// A direct session's inbound handlers: the first byte picks the state the session is in
// (so that both the handshake and a connected session are reached), the rest is a stream of
// direct frames, each handed to the session as its connection thread hands a packet.

#include "fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::shared_ptr<fuzz::DirectSession> session = fuzz::DirectSession::Make();
  if (!session) return 0;
  fuzz::Input input(data, size);
  session->setStatus(static_cast<korvath::SessionStatus>(input.u8() % (korvath::kSessionAccepting + 1)));
  while (!input.empty()) session->Receive(input.frame());
  return 0;
}
