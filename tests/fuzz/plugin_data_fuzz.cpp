// The plug-in parameter-block reader: the input is one block; what it yields is touched
// field by field.

#include <cstring>

#include "fuzz_input.h"
#include "nc_korvath/protocol/plugin_data.h"

namespace {

volatile size_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Bytes block(data, data + size);
  char* format = nullptr;
  uintptr_t* fields = korvath::UnpackPluginData(block.empty() ? nullptr : block.data(),
                                                static_cast<int32_t>(block.size()), &format);
  if (fields == nullptr) return 0;
  const size_t letters = format != nullptr ? std::strlen(format) : 0;
  for (size_t i = 0; i < letters; ++i) {
    const uintptr_t length = fields[2 * i];
    const uintptr_t value = fields[2 * i + 1];
    if (format[i] == 'd' || value == 0) continue;
    // A byte field is its bytes and one NUL more.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(value);
    size_t sum = 0;
    for (uintptr_t b = 0; b <= length; ++b) sum += bytes[b];
    g_sink = sum;
  }
  korvath::ReleasePluginData(fields, format);
  return 0;
}
