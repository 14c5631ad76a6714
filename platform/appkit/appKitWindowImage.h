// Screen captures of the window server: an image of the windows in a rectangle of the
// screen (top-left coordinates). This host's window server has no pixels of other windows to
// give, so a capture answers none; callers take their failure path.
#pragma once

#include <stdint.h>

#include "appKitGeometry.h"
#include "quartzImage.h"

typedef uint32_t CGWindowID;
typedef uint32_t CGWindowListOption;
typedef uint32_t CGWindowImageOption;

enum : CGWindowListOption {
    kCGWindowListOptionAll = 0,
    kCGWindowListOptionOnScreenOnly = 1u << 0,
    kCGWindowListOptionOnScreenAboveWindow = 1u << 1,
    kCGWindowListOptionOnScreenBelowWindow = 1u << 2,
    kCGWindowListOptionIncludingWindow = 1u << 3,
};
enum : CGWindowImageOption { kCGWindowImageDefault = 0 };

// A new image (one reference) of the screen's rectangle, or NULL: always NULL here.
CGImageRef CGWindowListCreateImage(NSRect screenBounds, CGWindowListOption listOption,
                                   CGWindowID windowID, CGWindowImageOption imageOption);
