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

    // The image in the application's resources file of that name (with its extension, or
    // without it for a ".png" file), else the system image of that name ("NSInfo"),
    // autoreleased; nil when there is none or it does not decode.
    static NSImage *imageNamed(const std::string &name);
    // Nil (the object released) when the bytes are no PNG image libpng decodes in full.
    NSImage *initWithData(const void *bytes, size_t length);
    NSImage *initWithSize(NSSize size);
    // The name the image is known by: setting one registers the image (not retained) for
    // imageNamed, which finds it before the resources; an image leaving drops its name.
    const std::string &name() const { return name_; }
    bool setName(const std::string &name);
    // Draws the first representation that can be drawn (decoding the bytes when there is
    // none) into the rect of the current graphics context, with the compositing operation
    // (NSCompositingOperation) and the opacity fraction; FALSE when nothing was drawn.
    bool drawInRect(NSRect rect, int operation, CGFloat fraction) const;
    NSSize size() const { return size_; }
    void setSize(NSSize size) { size_ = size; }
    // Whether the image is meant for flipped views (its first row at the top).
    bool isFlipped() const { return flipped_; }
    void setFlipped(bool flipped) { flipped_ = flipped; }
    const std::vector<unsigned char> &data() const { return data_; }
    // In the order added; each retained.
    std::vector<NSImageRep *> representations() const { return NSHeldObjects(representations_); }
    void addRepresentation(NSImageRep *rep);

protected:
    ~NSImage() override;

private:
    NSSize size_ = {0, 0};
    bool flipped_ = false;
    std::string name_;
    std::vector<unsigned char> data_;
    std::vector<NSHolder<NSImageRep>> representations_;
};
