#ifndef KORVATH_PROTOCOL_PLUGIN_DATA_H
#define KORVATH_PROTOCOL_PLUGIN_DATA_H

#include <cstddef>
#include <cstdint>

namespace korvath {

// The field list of a plug-in parameter block: (size, value) pairs taken by position, field
// i's size being word 2i and its value word 2i + 1 (so the eighth pair is dwParam8, dwSize8).
// A value is the number itself for a 'd' field and a pointer to the bytes for any other
// letter; words are native-sized so that a pointer fits. On the wire every word is 32 bits.
struct TransferParams {
  static const int kFields = 8;

  uintptr_t dwSize1, dwParam1;
  uintptr_t dwSize2, dwParam2;
  uintptr_t dwSize3, dwParam3;
  uintptr_t dwSize4, dwParam4;
  uintptr_t dwSize5, dwParam5;
  uintptr_t dwSize6, dwParam6;
  uintptr_t dwSize7, dwParam7;
  uintptr_t dwParam8, dwSize8;

  // Word i (0 to 15) by position; 0 outside.
  uintptr_t word(int i) const;
  void setWord(int i, uintptr_t value);
  uintptr_t fieldSize(int field) const { return word(2 * field); }
  uintptr_t fieldValue(int field) const { return word(2 * field + 1); }
  void setField(int field, uintptr_t size, uintptr_t value) {
    setWord(2 * field, size);
    setWord(2 * field + 1, value);
  }
};

// Lays out a parameter block: the format (one letter per field: 'd' a 32-bit value, any
// other a byte field) with its NUL, the command id, then per field its u32 size and its value
// or bytes; the block ends with as many zero bytes as the format has letters. Returns a C-heap
// block (the caller frees it) and its length through pdwSize; nullptr when the format has more
// letters than pTf holds, a byte field has no bytes, or the block would not fit 32 bits.
void* PackPluginData(const char* lpFormat, uint32_t dwCMDid, const TransferParams* pTf, uint32_t* pdwSize);

// Reads a parameter block of len bytes. Returns a C-heap array of 2k words, (size, value) per
// format letter, each byte field's value a C-heap copy of its bytes (with one NUL added after
// them), and a C-heap copy of the format through ppFormat. nullptr (and no format) when the
// format is empty or any field runs past the block's end; nothing is read past it.
uintptr_t* UnpackPluginData(const void* pData, int32_t len, char** ppFormat);

// Frees what UnpackPluginData returned: every byte field, the array and the format.
void ReleasePluginData(uintptr_t* fields, char* format);

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_PLUGIN_DATA_H
