// Bitmap images of the drawing model: 8-bit red, green, blue and alpha samples (alpha not
// premultiplied), rows top first, reference counted. Any thread.
#pragma once

#include <stddef.h>

typedef struct CGImage *CGImageRef;

// A new image (one reference) holding a copy of the rows; NULL for a side of 0 or rows
// shorter than 4 x width, or a size that does not fit in memory.
CGImageRef CGImageCreateWithRGBA(size_t width, size_t height, const unsigned char *rows,
                                 size_t bytesPerRow);
CGImageRef CGImageRetain(CGImageRef image);
// Drops one reference; NULL is ignored.
void CGImageRelease(CGImageRef image);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
// 4 x width; the rows follow one another.
size_t CGImageGetBytesPerRow(CGImageRef image);
const unsigned char *CGImageGetRGBAData(CGImageRef image);
