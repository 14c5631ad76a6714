// The platform's own images, found by NSImage::imageNamed after the application's: PNG files
// of platform/appkit/resources (drawn by scripts/draw-images), built into the library.
#pragma once

#include <stddef.h>

struct AppKitSystemImage {
    const char *name;  // as asked for, e.g. "NSInfo"
    const unsigned char *bytes;
    size_t size;
};

extern const AppKitSystemImage AppKitSystemImages[];
extern const size_t AppKitSystemImageCount;
