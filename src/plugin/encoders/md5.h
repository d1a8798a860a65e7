#ifndef PLUGIN_MD5_H
#define PLUGIN_MD5_H

#include <cstdint>

// MD5 message digest (RFC 1321).
struct MD5CTX {
    uint32_t state[4];      // running digest A, B, C, D
    uint32_t count[2];      // message length in bits, low word first
    unsigned char buffer[64];  // partial input block
};

// A new context from the C heap, ready for MD5_Update; null when memory cannot be had.
MD5CTX* MD5_Create();
void MD5_Initialize(MD5CTX* ctx);
void MD5_Reset(MD5CTX* ctx);
void MD5_Update(MD5CTX* ctx, const void* pData, uint32_t lNumOfBytes);
// Writes the 16-byte digest, then wipes the context: initialise it again before reuse.
void MD5_Final(unsigned char* digest, MD5CTX* ctx);
// Wipes and releases a context made by MD5_Create.
void MD5_Destroy(MD5CTX* ctx);

// Block primitives, exposed for the tests.
void _MD5_transform(uint32_t state[4], const unsigned char block[64]);
void _MD5_encode(unsigned char* output, const uint32_t* input, uint32_t len);
void _MD5_decode(uint32_t* output, const unsigned char* input, uint32_t len);

#endif
