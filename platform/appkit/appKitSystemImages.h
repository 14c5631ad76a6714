// The platform's own images, found by NSImage::imageNamed after the application's: PNG files
// of platform/appkit/resources (drawn by scripts/draw-images), built into the library. The
// icons of file type codes that have a picture of their own are named "filetype-" and the
// code ("filetype-tdel").
#pragma once

#include <stddef.h>

#include <string>

struct AppKitSystemImage {
    const char *name;  // as asked for, e.g. "NSInfo"
    const unsigned char *bytes;
    size_t size;
};

extern const AppKitSystemImage AppKitSystemImages[];
extern const size_t AppKitSystemImageCount;

class NSImage;
// The system image of that name, decoded (autoreleased), or nil.
NSImage *AppKitSystemImageNamed(const std::string &name);
