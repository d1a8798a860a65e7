#ifndef PLUGIN_BASE64_H
#define PLUGIN_BASE64_H

// RFC 4648 base64 with '=' padding and no line breaks. Every returned block
// comes from the C heap; release it with Base64Free (or free).

// Encodes cbPlain bytes. With a null pszOut the text goes into a new block of
// Base64EncodedSize(cbPlain) bytes; otherwise into pszOut, which must hold
// cchOut >= Base64EncodedSize(cbPlain) bytes. Returns the NUL-terminated text,
// or null when the block cannot be had, the given buffer is too small or the
// count is negative.
char* Base64Encode(const unsigned char* pbPlain, int cbPlain, char* pszOut, int cchOut);

// The same for a text; a negative cchPlain means the text's length up to its NUL.
char* Base64Encode(const char* pszPlain, int cchPlain, char* pszOut, int cchOut);

// Bytes needed for the text of cbPlain bytes, its NUL included; 0 for a
// negative count or one whose text would not fit in an int.
int Base64EncodedSize(int cbPlain);

// Decodes cchIn characters (-1: up to the NUL) into a new block and stores the
// byte count in *pcbOut (never negative). Characters outside the alphabet count
// as 0 and characters after the last complete group of 4 are ignored. Returns
// null, with a count of 0, for any other negative cchIn or when the block
// cannot be had.
unsigned char* Base64Decode(const char* pszIn, int* pcbOut, int cchIn);

void Base64Free(const void* p);

#endif
