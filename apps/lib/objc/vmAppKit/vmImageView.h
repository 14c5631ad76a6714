// An image view and its cell that show one or several pictures of a VM's screens laid out by
// their topologies (the screens' rectangles in a common space), side by side or as a stack of
// cards, with a shadow, an edge dimming, a shine and a badge; a click cycles the stack and a
// drag writes the pictures as PNG files into a folder.
#pragma once

#include <string>
#include <vector>

#include "appKitBitmapImageRep.h"
#include "appKitCell.h"
#include "appKitDrag.h"
#include "appKitDrawing.h"
#include "appKitImage.h"
#include "appKitView.h"

class VMImageView;

// The shared placeholders (16 x 10), recognised by identity and painted as gradients: dark,
// and grey.
NSImage *VMImageCellSharedImage1();
NSImage *VMImageCellSharedImage2();

// The picture as PNG bytes; empty for nil or an image without pixels.
std::vector<unsigned char> VMImagePNGData(NSImage *image);

// The finish of one picture in the current graphics context. The shadow: the rect filled
// black under a shadow of VMImageCellShadowSize (black at 0.75, offset half of it down, or
// up in a flipped view). The shine: white at the alpha over the part of the rect above a
// sweeping curve. The dimming: black bands from each edge inwards, depth × width / 3 thick.
void VMImageCellDrawShadow(NSRect frame, NSRect imageRect, unsigned index, unsigned count,
                           bool flipped);
NSBezierPath *VMImageCellShinePath(NSRect rect);
void VMImageCellDrawShine(NSRect rect, CGFloat alpha);
void VMImageCellDrawDimming(NSRect rect, CGFloat alpha, CGFloat depth);

class VMImageViewDelegate {
public:
    virtual bool allowInteractionForImageView(VMImageView *view) = 0;
    // Free names (not paths) in the folder for the images a drag writes there.
    virtual std::vector<std::string> fileNamesForDropDestination(const std::string &folder,
                                                                 const std::string &extension,
                                                                 VMImageView *view) = 0;

protected:
    ~VMImageViewDelegate() = default;
};

class VMImageCell : public NSCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // One rect per image, in the images' order; empty (or of another count than the images):
    // a row of the images' own sizes.
    const std::vector<NSRect> &topologies() const { return topologies_; }
    void setTopologies(const std::vector<NSRect> &topologies) { topologies_ = topologies; }
    // Retained. A new set clears the scaled copies, brings the first image to the front and
    // redisplays; the same set changes nothing.
    std::vector<NSImage *> images() const;
    void setImages(const std::vector<NSImage *> &images);
    // Retained; empty for none.
    std::vector<NSImage *> cachedScaledImages() const;
    void setCachedScaledImages(const std::vector<NSImage *> &images);
    bool hasShadow() const { return hasShadow_; }
    void setHasShadow(bool on) { hasShadow_ = on; }
    NSImage *badge() const { return badge_.get(); }
    void setBadge(NSImage *badge);
    bool shouldCacheScaledImages() const { return cacheScaled_; }
    void setShouldCacheScaledImages(bool on) { cacheScaled_ = on; }
    bool useStackedLayout() const { return stacked_; }
    void setUseStackedLayout(bool on) { stacked_ = on; }
    NSColor *backgroundColor() const { return backgroundColor_.get(); }
    void setBackgroundColor(NSColor *color);
    CGFloat shineFraction() const { return shineFraction_; }
    void setShineFraction(CGFloat fraction) { shineFraction_ = fraction; }
    CGFloat dimnessFraction() const { return dimnessFraction_; }
    void setDimnessFraction(CGFloat fraction) { dimnessFraction_ = fraction; }
    unsigned frontMostImageIndex() const { return front_; }

    // The next image comes to the front of the stack.
    void cycleImages();
    // Front first: the scaled copies when there are any, from the front image in the stacked
    // layout, from the first otherwise.
    std::vector<NSImage *> imagesInZOrder() const;
    // The pictures' rects in the frame, in z-order.
    std::vector<NSRect> layoutForFrame(NSRect frame) const;
    void updateCachedScaledImagesWithLayout(const std::vector<NSRect> &layout);
    // The size of the layout for the control view's bounds.
    NSSize preferredSize() const;

    void drawWithFrame(NSRect frame, NSView *view) override;
    // Without accessories: no badge, dimming or shine.
    void drawWithFrame(NSRect frame, NSView *view, bool drawAccessories);
    void drawImage(NSImage *image, NSRect rect, NSRect cellFrame, unsigned index, unsigned count,
                   bool drawAccessories);

protected:
    ~VMImageCell() override;

private:
    bool hasTopologies() const;
    std::vector<NSRect> topologies_;
    std::vector<NSHolder<NSImage>> images_;
    std::vector<NSHolder<NSImage>> cached_;
    bool hasShadow_ = true;
    bool cacheScaled_ = false;
    bool stacked_ = true;
    CGFloat shineFraction_ = 1;
    CGFloat dimnessFraction_ = 1;
    unsigned front_ = 0;
    NSHolder<NSImage> badge_;
    NSHolder<NSColor> backgroundColor_;
};

class VMImageView : public NSView, public NSPromisedFilesDraggingSource {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    VMImageView *initWithFrame(NSRect frame);
    VMImageCell *cell() const { return cell_.get(); }
    // The cell initWithFrame makes; subclasses show their own kind.
    virtual VMImageCell *makeCell() const { return new VMImageCell; }
    // Not retained.
    VMImageViewDelegate *delegate() const { return delegate_; }
    void setDelegate(VMImageViewDelegate *delegate) { delegate_ = delegate; }
    bool mouseDownOnImages() const { return mouseDownOnImages_; }

    void drawRect(NSRect dirtyRect) override;
    // Whether the press hit a picture.
    void mouseDown(NSEvent *event) override;
    // From a picture, with interaction allowed: a drag of the pictures as promised PNG files.
    void mouseDragged(NSEvent *event) override;
    // From a picture, with interaction allowed, released inside: the stack cycles.
    void mouseUp(NSEvent *event) override;
    // The image dragged is the view's pictures without their accessories.
    void dragImage(NSImage *image, NSPoint at, NSSize offset, NSEvent *event,
                   NSPasteboard *pasteboard, id source, bool slideBack) override;
    // The bounds' size with the cell drawn without accessories; autoreleased.
    NSImage *dragImageOfBounds();
    NSDragOperation draggingSourceOperationMaskForLocal(bool) override
    {
        return NSDragOperationMove;
    }
    bool ignoreModifierKeysWhileDragging() override { return true; }
    // With interaction allowed, writes the cell's images as PNG files under the delegate's
    // names into the folder and answers the names written: nothing when the names are not
    // one per image; a name that
    // is not one path component, or one already taken, is not written.
    std::vector<std::string> namesOfPromisedFilesDroppedAtDestination(
        const std::string &folder) override;
    void viewDidEndLiveResize() override;
    std::string dumpLine() const override;

protected:
    ~VMImageView() override;

private:
    // The event's place (the window's mouse location without one) in the view.
    NSPoint mouseLocation(NSEvent *event) const;
    NSHolder<VMImageCell> cell_;
    VMImageViewDelegate *delegate_ = nullptr;
    bool mouseDownOnImages_ = false;
};
