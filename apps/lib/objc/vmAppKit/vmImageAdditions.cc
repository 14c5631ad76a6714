#include "vmImageAdditions.h"

NSImage *NSAttributedStringVMAppKitAdditions::firstImage(const NSAttributedString *text)
{
    if (text == nullptr || text->attachments().empty()) {
        return nullptr;
    }
    return text->attachments().front()->image();
}

NSBitmapImageRep *NSImageVMAppKitAdditions::bitmapImageRep(NSImage *image)
{
    return NSBitmapImageRep::imageRepWithImage(image);
}
