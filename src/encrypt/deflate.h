#ifndef ENCRYPT_DEFLATE_H
#define ENCRYPT_DEFLATE_H

#include <cstdint>

// Compressor of raw Deflate data (RFC 1951). Each call produces one complete
// stream, and its matches may reach up to 16122 bytes back into the data of
// earlier calls on the same context, so the streams of one context must be
// expanded in order on one expander context. Contexts are opaque.

// A new context with an empty history; null when memory cannot be had.
void* comp_init();

// Starts a new history.
void comp_reset(void* ctx);

// Releases the context and all its buffers; returns null.
void* comp_term(void* ctx);

// Output room that cp_compress may need for inlen input bytes; 0 when that
// does not fit in 32 bits.
uint32_t cp_compress_bound(uint32_t inlen);

// Compresses inlen bytes into one complete stream of at most outlen bytes and
// returns its length. Returns 0 when the output would not fit (an output of
// cp_compress_bound(inlen) bytes always does); the context then starts a new
// history, since the stream it had begun was never delivered.
uint32_t cp_compress(void* ctx, const unsigned char* in, uint32_t inlen, unsigned char* out, uint32_t outlen);

#endif
