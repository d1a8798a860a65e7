#ifndef PLUGIN_UUENCODE_H
#define PLUGIN_UUENCODE_H

// The gateway's base64 layout: alphabet A-Z a-z 0-9 ( ), no pad characters.
// Returned blocks come from the C heap; the caller frees them.

// 4 characters per group of up to 3 bytes (a missing byte counts as 0), then a
// NUL. A datalen of 0 or less gives the empty text. Null when no block can be had.
char* Encode64(const unsigned char* b, int datalen);

// Decodes up to the first character outside the alphabet (the NUL included)
// and stores the byte count in *datalen. Null, with a count of 0, when no block
// can be had or s is null.
unsigned char* Decode64(const char* s, int* datalen);

#endif
