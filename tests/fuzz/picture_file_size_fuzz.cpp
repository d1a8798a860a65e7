// Picture files: the header reader over any bytes, which the driver hands over in a block of
// exactly their size.

#include <cstddef>
#include <cstdint>

#include "plugin/page/picture_file_size.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t width = 0, height = 0;
  PictureFileSize(data, size, &width, &height);
  return 0;
}
