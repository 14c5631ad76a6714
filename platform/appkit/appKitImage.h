// Images: a size and representations (bitmaps), or encoded bytes. Only PNG is decoded: an
// image made from bytes keeps them and the pixel size read from them.
#pragma once

#include <string>
#include <vector>

#include "appKitGeometry.h"
#include "foundationObject.h"

// One form of an image's picture; its size is in points.
class NSImageRep : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSSize size() const { return size_; }
    void setSize(NSSize size) { size_ = size; }
    // Draws the whole picture into the rect of the current graphics context, with its
    // compositing operation and interpolation; FALSE when nothing could be drawn (no context,
    // or a form that has no picture).
    virtual bool drawInRect(NSRect rect) const;

protected:
    NSSize size_ = {0, 0};
};

class NSImage : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The image in the application's resources file of that name (with its extension),
    // autoreleased; nil when there is none or it does not decode.
    static NSImage *imageNamed(const std::string &name);
    // Nil (the object released) when the bytes are no PNG image libpng decodes in full.
    NSImage *initWithData(const void *bytes, size_t length);
    NSImage *initWithSize(NSSize size);
    NSSize size() const { return size_; }
    void setSize(NSSize size) { size_ = size; }
    const std::vector<unsigned char> &data() const { return data_; }
    // In the order added; each retained.
    const std::vector<NSImageRep *> &representations() const { return representations_; }
    void addRepresentation(NSImageRep *rep);

protected:
    ~NSImage() override;

private:
    NSSize size_ = {0, 0};
    std::vector<unsigned char> data_;
    std::vector<NSImageRep *> representations_;
};
