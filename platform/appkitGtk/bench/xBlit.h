// The bare side of the surface benchmark: pixels painted by cairo straight onto a plain X
// window of the display $DISPLAY names. Kept apart: Xlib's macros clash with other headers.
#pragma once

#include <cstdint>

struct XBlit;

// A mapped window of that size; NULL when the display does not open.
XBlit *XBlit_Open(int width, int height);
// Paints width x height pixels (rows of 0xAARRGGBB) onto the window and waits until the
// server has them.
void XBlit_Paint(XBlit *blit, uint32_t *pixels);
void XBlit_Close(XBlit *blit);
