#ifndef NC_KORVATH_CTL32_YENC_H
#define NC_KORVATH_CTL32_YENC_H

// The escape coding that carries packet bytes as text in gateway data frames:
// each byte plus 42; NUL, TAB, LF, CR, '.' and '=' are sent as '=' and the
// value plus 64. No line breaks, header or trailer.

// Encodes srclen bytes into a new NUL-terminated block (at most 2 * srclen + 1
// bytes) stored in *encoded and returns the characters before the NUL. With
// nothing to encode, or when no block can be had, returns 0 and a null block.
int yEncode(const unsigned char* srcbuf, int srclen, unsigned char** encoded);

// Decodes up to srclen characters, stopping early at a NUL, into a new block of
// srclen bytes stored in *decoded (a block is handed out even when nothing is
// decoded) and returns the number of bytes. An escape whose follower lies
// outside the srclen characters gives no byte. Returns 0 and a null block when
// srclen is negative or no block can be had.
int yDecode(const unsigned char* srcbuf, int srclen, unsigned char** decoded);

#endif
