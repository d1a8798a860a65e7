#ifndef ENCRYPT_INFLATE_H
#define ENCRYPT_INFLATE_H

#include <cstdint>

// Expander of raw Deflate data (RFC 1951) with a 16384-byte history that carries
// over from one call to the next on the same context, so that a stream may
// refer back into the output of earlier streams. Contexts are opaque.

// A new context with an empty (zero-filled) history; null when memory cannot be had.
void* exp_init();

// Starts the positions again at the window's start; the window's bytes stay.
void exp_reset(void* ctx);

// Releases the context and everything it holds; returns null.
void* exp_term(void* ctx);

// Expands one complete Deflate stream of inlen bytes into out, writing at most
// outlen bytes, and returns the number written. Returns 0 for an invalid,
// truncated or too long stream (also for a valid one that expands to nothing).
// Never reads past the input nor writes past the output bound; a distance
// beyond the 16384 bytes of history fails the call.
uint32_t cp_expand(void* ctx, const unsigned char* in, uint32_t inlen, unsigned char* out, uint32_t outlen);

#endif
