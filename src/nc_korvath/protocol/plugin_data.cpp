/*
 * Packs up to eight typed fields into one plug-in parameter block and unpacks such a block into
 * separately allocated values. The format string drives both directions: its length gives the
 * number of fields, and each letter tells a number from a run of bytes. Packing first checks and
 * sums all sizes, then writes into a block of exactly that length. Unpacking walks the same layout
 * with a bounds check before each read, and its result goes back through ReleasePluginData, which
 * needs the format to know which values are pointers.
 */
#include "nc_korvath/protocol/plugin_data.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "nc_korvath/protocol/packet_bytes.h"

namespace korvath {

namespace {

const int kWords = 2 * TransferParams::kFields;

uintptr_t TransferParams::* const kWordOrder[kWords] = {
    &TransferParams::dwSize1, &TransferParams::dwParam1, &TransferParams::dwSize2, &TransferParams::dwParam2,
    &TransferParams::dwSize3, &TransferParams::dwParam3, &TransferParams::dwSize4, &TransferParams::dwParam4,
    &TransferParams::dwSize5, &TransferParams::dwParam5, &TransferParams::dwSize6, &TransferParams::dwParam6,
    &TransferParams::dwSize7, &TransferParams::dwParam7, &TransferParams::dwParam8, &TransferParams::dwSize8,
};

bool isNumberField(char letter) { return letter == 'd'; }

// Offsets are carried in 64 bits so that a large size word cannot wrap them on 32-bit builds.
bool inside(const ByteReader& block, uint64_t pos, uint64_t n) {
  // Testing pos first keeps the subtraction from going below zero.
  return pos <= block.length() && n <= block.length() - pos;
}

}  // namespace

uintptr_t TransferParams::word(int i) const { return (i >= 0 && i < kWords) ? this->*kWordOrder[i] : 0; }

void TransferParams::setWord(int i, uintptr_t value) {
  if (i >= 0 && i < kWords) this->*kWordOrder[i] = value;
}

void* PackPluginData(const char* lpFormat, uint32_t dwCMDid, const TransferParams* pTf, uint32_t* pdwSize) {
  if (pdwSize) *pdwSize = 0;
  if (!lpFormat || !pTf) return nullptr;
  size_t k = std::strlen(lpFormat);
  if (k > static_cast<size_t>(TransferParams::kFields)) return nullptr;

  // 6k + 5 plus the field sizes: the format, its NUL, the id, a size word per field, the
  // fields and k zero bytes at the end.
  uint64_t length = 6 * static_cast<uint64_t>(k) + 5;
  for (size_t i = 0; i < k; ++i) {
    uintptr_t size = pTf->fieldSize(static_cast<int>(i));
    // A native-sized word can exceed the 32-bit size word on the wire.
    if (size > std::numeric_limits<uint32_t>::max()) return nullptr;
    // A zero value is a valid number for 'd', but for a byte field it is a null pointer,
    // acceptable only with size 0.
    if (!isNumberField(lpFormat[i]) && size > 0 && pTf->fieldValue(static_cast<int>(i)) == 0) return nullptr;
    length += size;
  }
  if (length > std::numeric_limits<uint32_t>::max()) return nullptr;

  // One 's' field of 4 bytes takes 6 + 5 + 4 = 15: format and NUL at 0, id at 2, size at 6, bytes
  // at 10, closing zero at 14.
  PacketBuffer block(static_cast<size_t>(length));
  if (!block.valid()) return nullptr;
  ByteWriter& out = block.writer();
  out.bytes(0, lpFormat, k + 1);
  out.u32(k + 1, dwCMDid);
  uint64_t pos = k + 5;
  for (size_t i = 0; i < k && pos < length; ++i) {
    size_t size = pTf->fieldSize(static_cast<int>(i));
    uintptr_t value = pTf->fieldValue(static_cast<int>(i));
    size_t at = static_cast<size_t>(pos);
    out.u32(at, static_cast<uint32_t>(size));
    // A 'd' whose size is below 4 overlaps the next field as the layout says; the writer
    // keeps every write inside the block.
    if (isNumberField(lpFormat[i])) {
      out.u32(at + 4, static_cast<uint32_t>(value));
    } else {
      out.bytes(at + 4, reinterpret_cast<const void*>(value), size);
    }
    pos += 4 + static_cast<uint64_t>(size);
  }
  size_t reported = 0;
  void* result = block.release(static_cast<size_t>(length), &reported);
  if (pdwSize) *pdwSize = static_cast<uint32_t>(reported);
  return result;
}

uintptr_t* UnpackPluginData(const void* pData, int32_t len, char** ppFormat) {
  if (!ppFormat) return nullptr;
  *ppFormat = nullptr;
  if (!pData || len <= 0) return nullptr;
  ByteReader block(pData, static_cast<size_t>(len));
  const char* text = static_cast<const char*>(pData);
  // Without a NUL k is the whole length, so pos starts past the end and the first field fails.
  size_t k = strnlen(text, block.length());
  if (k == 0) return nullptr;

  // Zero-filled so that a failure half-way can release the array: fields not reached hold null,
  // which free() ignores.
  uintptr_t* fields = static_cast<uintptr_t*>(std::calloc(2 * k, sizeof(uintptr_t)));
  char* format = static_cast<char*>(std::malloc(k + 1));
  if (!fields || !format) {
    std::free(fields);
    std::free(format);
    return nullptr;
  }
  std::memcpy(format, text, k);
  format[k] = 0;

  uint64_t pos = k + 5;  // after the format, its NUL and the command id
  for (size_t i = 0; i < k; ++i) {
    bool ok = inside(block, pos, 4);
    size_t size = ok ? block.u32(static_cast<size_t>(pos)) : 0;
    if (ok && isNumberField(format[i])) {
      ok = inside(block, pos + 4, 4);
      // A number takes 4 bytes whatever its size word says, though pos still advances by that
      // size.
      if (ok) fields[2 * i + 1] = block.u32(static_cast<size_t>(pos + 4));
    } else if (ok) {
      ok = inside(block, pos + 4, size);
      // The extra byte also gives an empty field a non-null copy, so null here means failure.
      uint8_t* copy = ok ? static_cast<uint8_t*>(std::malloc(size + 1)) : nullptr;
      if (copy) {
        if (size) std::memcpy(copy, block.data() + pos + 4, size);
        copy[size] = 0;
        fields[2 * i + 1] = reinterpret_cast<uintptr_t>(copy);
      }
      ok = copy != nullptr;
    }
    if (!ok) {
      ReleasePluginData(fields, format);
      return nullptr;
    }
    fields[2 * i] = size;
    pos += 4 + static_cast<uint64_t>(size);
  }
  *ppFormat = format;
  return fields;
}

void ReleasePluginData(uintptr_t* fields, char* format) {
  if (fields && format) {
    for (size_t i = 0; format[i]; ++i) {
      if (!isNumberField(format[i])) std::free(reinterpret_cast<void*>(fields[2 * i + 1]));
    }
  }
  std::free(fields);
  std::free(format);
}

}  // namespace korvath
