// The host's line codec: the input is one line of standard input; a command text decoded
// from it is written back as the host writes texts.

#include <string>

#include "fuzz_input.h"
#include "host/line_codec.h"

namespace {

volatile size_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::string text;
  if (host::DecodeCommandLine(line, &text)) g_sink = host::EncodeOutputLine(text).size();
  g_sink = host::EncodeOutputLine(line).size();
  return 0;
}
