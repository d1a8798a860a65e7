#ifndef PLUGIN_GENGSK_H
#define PLUGIN_GENGSK_H

// The gateway security key of a text: the gateway's base64 layout (Encode64) of
// the MD5 digest of the text's bytes, NUL excluded. A new 24-character text
// from the C heap that the caller frees; null when memory cannot be had.
char* GenWireGsk(const char* buf);

#endif
