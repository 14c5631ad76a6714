#include "quartzCIImage.h"

const NSClassInfo &CIImage::Class()
{
    static const NSClassInfo info("CIImage", &NSObject::Class());
    return info;
}

CIImage *CIImage::imageWithCGImage(CGImageRef image)
{
    if (image == nullptr) {
        return nullptr;
    }
    auto *made = new CIImage;
    made->image_ = CGImageRetain(image);
    return static_cast<CIImage *>(made->autorelease());
}

CIImage::~CIImage()
{
    CGImageRelease(image_);
}
