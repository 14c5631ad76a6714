// Images made from encoded bytes. Only PNG is decoded: the image keeps the bytes and the
// pixel size read from them; nothing is drawn.
#pragma once

#include <string>
#include <vector>

#include "appKitGeometry.h"
#include "foundationObject.h"

class NSImage : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The image in the application's resources file of that name (with its extension),
    // autoreleased; nil when there is none or it does not decode.
    static NSImage *imageNamed(const std::string &name);
    // Nil (the object released) when the bytes are no PNG image libpng decodes in full.
    NSImage *initWithData(const void *bytes, size_t length);
    NSSize size() const { return size_; }
    const std::vector<unsigned char> &data() const { return data_; }

private:
    NSSize size_ = {0, 0};
    std::vector<unsigned char> data_;
};
