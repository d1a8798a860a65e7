#ifndef PLUGIN_CRC32_H
#define PLUGIN_CRC32_H

#include <cstdint>

// The reflected CRC-32 table of the polynomial 0xEDB88320.
extern const uint32_t CRC32TAB[256];

// Feeds lNumOfBytes bytes to the CRC-32 register and returns it. The register
// is neither complemented on entry nor on return: seeded with 0xFFFFFFFF the
// result is the complement of the usual CRC-32, which is what the gateway sends.
uint32_t CRC32_Update(uint32_t lOldCRC32, const void* pData, uint32_t lNumOfBytes);

#endif
