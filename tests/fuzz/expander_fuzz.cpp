// The Deflate expander: the input is a series of streams expanded on one context, so that a
// stream may refer back into the output of earlier ones. Each is two bytes giving the room
// for its output, a direct frame with the stream itself, and a byte that, when a multiple
// of 4, starts the context's positions again before the next stream.

#include "encrypt/inflate.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* context = exp_init();
  if (context == nullptr) return 0;
  fuzz::Input input(data, size);
  while (!input.empty()) {
    fuzz::Bytes out(input.u16());
    const fuzz::Bytes in = input.frame();
    cp_expand(context, in.data(), static_cast<uint32_t>(in.size()), out.data(), static_cast<uint32_t>(out.size()));
    if (input.u8() % 4 == 0) exp_reset(context);
  }
  exp_term(context);
  return 0;
}
