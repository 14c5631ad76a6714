// Core Graphics display queries over the window server's screens: the main display is the
// first screen, and a display's pixel format follows from the depth its screen reports.
#pragma once

#include <stddef.h>

typedef unsigned CGDirectDisplayID;

CGDirectDisplayID CGMainDisplayID(void);
// 0 for a display the window server does not report.
size_t CGDisplayBitsPerPixel(CGDirectDisplayID display);
size_t CGDisplayBitsPerSample(CGDirectDisplayID display);
size_t CGDisplaySamplesPerPixel(CGDirectDisplayID display);
