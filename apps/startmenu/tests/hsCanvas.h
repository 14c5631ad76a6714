// A clear bitmap current while the canvas lives, read by rows from the top (as a flipped
// view's y), and the user's colour variant set in a private home for the views' themes.
#pragma once

#include <array>
#include <string>

#include "appKitDrawing.h"
#include "foundationUserDefaults.h"
#include "testSupport.h"
#include "vmImageAdditions.h"

namespace ombrix::test {

struct Canvas {
    Canvas(int w, int h) : width(w), height(h)
    {
        bitmap = NSBitmapImageRepVMAppKitAdditions::imageRepWith32bitBuffer(nullptr, w, h, 0, 0);
        context = NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap);
        NSGraphicsContext::setCurrentContext(context);
    }
    ~Canvas() { NSGraphicsContext::setCurrentContext(nullptr); }
    // Red, green, blue (premultiplied) and alpha of the pixel in column x, row r from the top.
    std::array<int, 4> top(int x, int r)
    {
        context->flushGraphics();
        const unsigned char *p = bitmap->bitmapBytes() + r * bitmap->bytesPerRow() + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // The same with rows from the bottom (an unflipped view's y).
    std::array<int, 4> at(int x, int y) { return top(x, height - 1 - y); }
    // Whether any pixel of the rectangle (rows from the top) has some alpha.
    bool inkIn(int x0, int r0, int x1, int r1)
    {
        for (int r = r0; r < r1; r++) {
            for (int x = x0; x < x1; x++) {
                if (top(x, r)[3] != 0) {
                    return true;
                }
            }
        }
        return false;
    }
    NSAutoreleasePool pool;
    int width, height;
    NSBitmapImageRep *bitmap = nullptr;
    NSGraphicsContext *context = nullptr;
};

// A private home whose global defaults hold the colour variant (none for -1).
struct ColorVariantHome {
    explicit ColorVariantHome(int variant) : env("HOME", home.path().c_str())
    {
        NSMutableDictionary *global = NSMutableDictionary::dictionary();
        if (variant >= 0) {
            global->setObject(NSNumber::numberWithInt(variant), "AppleAquaColorVariant");
        }
        NSUserDefaults::standardUserDefaults()->setPersistentDomain(global, NSGlobalDomain);
    }
    TempDir home;
    ScopedEnv env;
};

}  // namespace ombrix::test
