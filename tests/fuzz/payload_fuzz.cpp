// The payload serialiser's readers: the first byte gives how many values are read, the next
// bytes which kind each one is, and the rest is the stream they are read from (as a plain
// stream or as the protocol's NCData, chosen by the first byte's top bit). What a read hands
// back is touched whole, so that a text without its end or a bitmap larger than its data
// shows.

#include <cstring>

#include "fuzz_input.h"
#include "nc_korvath/ctl32/BitmapInfo.h"
#include "nc_korvath/ctl32/DataStream.h"
#include "nc_korvath/ctl32/NCData.h"
#include "nc_korvath/ctl32/QDRString.h"

namespace {

volatile size_t g_sink;

void Touch(const void* bytes, size_t n) {
  size_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<const unsigned char*>(bytes)[i];
  g_sink = sum;
}

void ReadOne(DataStream& in, uint8_t kind) {
  switch (kind % 18) {
    case 0: { int v; in >> v; break; }
    case 1: { char v; in >> v; break; }
    case 2: { long v; in >> v; break; }
    case 3: { RECT v; in >> v; break; }
    case 4: { SIZE v; in >> v; break; }
    case 5: { POINT v; in >> v; break; }
    case 6: { short v; in >> v; break; }
    case 7: { const void* v = nullptr; in >> v; break; }
    case 8: {
      const char* v = nullptr;
      in >> v;
      if (v != nullptr) g_sink = std::strlen(v);
      break;
    }
    case 9: {
      const char* v = nullptr;
      in >> &v;
      if (v != nullptr) g_sink = std::strlen(v);
      break;
    }
    case 10: {
      char* v = nullptr;
      in >> &v;
      if (v != nullptr) g_sink = std::strlen(v);
      std::free(v);
      break;
    }
    case 11: {
      QDRString v;
      in >> v;
      g_sink = std::strlen(v.c_str());
      break;
    }
    case 12: { unsigned int v; in >> v; break; }
    case 13: { unsigned char v; in >> v; break; }
    case 14: { unsigned long v; in >> v; break; }
    case 15: { unsigned short v; in >> v; break; }
    case 16: {
      CBitmapInfo v;
      in >> v;
      if (v.m_pData != nullptr && v.m_iSize > 0) Touch(v.m_pData, static_cast<size_t>(v.m_iSize));
      break;
    }
    default: { bool v; in >> v; break; }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t first = input.u8();
  const fuzz::Bytes kinds = input.take(first % 64);
  const fuzz::Bytes stream = input.rest();
  const int length = static_cast<int>(stream.size());
  const void* bytes = stream.empty() ? nullptr : stream.data();
  if (first & 0x80) {
    NCData in(bytes, length);
    for (uint8_t kind : kinds) ReadOne(in, kind);
  } else {
    DataStream in(length, bytes);
    for (uint8_t kind : kinds) ReadOne(in, kind);
  }
  return 0;
}
