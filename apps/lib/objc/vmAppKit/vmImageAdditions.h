// Additions to rich text and images: the first attached image, and an image's bitmap.
#pragma once

#include "appKitAttributedString.h"
#include "appKitBitmapImageRep.h"

struct NSAttributedStringVMAppKitAdditions {
    // The image of the first attachment; nil when there is none or it holds no image.
    static NSImage *firstImage(const NSAttributedString *text);
};

struct NSImageVMAppKitAdditions {
    // Autoreleased; nil for nil.
    static NSBitmapImageRep *bitmapImageRep(NSImage *image);
};
