#ifndef PLUGIN_PICTURE_FILE_SIZE_H
#define PLUGIN_PICTURE_FILE_SIZE_H

#include <cstddef>
#include <cstdint>

// The width and height in pixels that a picture file says it has, read from its header
// alone, without decoding the picture: what a browser would make room for when it decodes
// it. Formats: PNG (IHDR), JPEG (the first SOF segment), GIF (the logical screen, widened
// to the first image when that reaches further), BMP (the core and the info headers) and
// WebP (VP8, VP8L, VP8X). False for any other format, for a header cut short or
// inconsistent, and for a width or a height of 0; the sizes are then left alone.
bool PictureFileSize(const unsigned char* data, size_t length, uint32_t* width, uint32_t* height);

#endif  // PLUGIN_PICTURE_FILE_SIZE_H
