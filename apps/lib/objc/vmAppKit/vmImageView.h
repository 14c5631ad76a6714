// An image view and its cell that show one or several images laid out by their topologies
// (the images' rectangles in a common space), side by side or as a stack, and let a drag of
// them write PNG files into a folder.
#pragma once

#include <string>
#include <vector>

#include "appKitDrag.h"
#include "appKitImage.h"
#include "appKitView.h"

class VMImageView;

// The shared placeholders, recognised by identity: dark, and grey.
NSImage *VMImageCellSharedImage1();
NSImage *VMImageCellSharedImage2();

// The picture as PNG bytes; empty for nil or an image without pixels.
std::vector<unsigned char> VMImagePNGData(NSImage *image);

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

class VMImageCell : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // No topologies: the images are laid out without a place of their own.
    const std::vector<NSRect> &topologies() const { return topologies_; }
    void setTopologies(const std::vector<NSRect> &topologies) { topologies_ = topologies; }
    const std::vector<NSImage *> &images() const { return images_; }
    void setImages(const std::vector<NSImage *> &images);
    // The natural size of the topologies; zero without them.
    NSSize preferredSize() const;
    bool hasShadow() const { return hasShadow_; }
    void setHasShadow(bool on) { hasShadow_ = on; }
    NSImage *badge() const { return badge_; }
    void setBadge(NSImage *badge);
    bool shouldCacheScaledImages() const { return cacheScaled_; }
    void setShouldCacheScaledImages(bool on) { cacheScaled_ = on; }
    bool useStackedLayout() const { return stacked_; }
    void setUseStackedLayout(bool on) { stacked_ = on; }
    NSColor *backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(NSColor *color);

protected:
    ~VMImageCell() override;

private:
    std::vector<NSRect> topologies_;
    std::vector<NSImage *> images_;  // retained
    bool hasShadow_ = false;
    bool cacheScaled_ = false;
    bool stacked_ = false;
    NSImage *badge_ = nullptr;            // retained
    NSColor *backgroundColor_ = nullptr;  // retained
};

class VMImageView : public NSView, public NSPromisedFilesDraggingSource {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    VMImageView *initWithFrame(NSRect frame);
    VMImageCell *cell() const { return cell_; }
    // Not retained.
    VMImageViewDelegate *delegate() const { return delegate_; }
    void setDelegate(VMImageViewDelegate *delegate) { delegate_ = delegate; }
    // Writes the cell's images as PNG files under the delegate's names into the folder and
    // answers the names written; nothing without a delegate that allows interaction.
    std::vector<std::string> namesOfPromisedFilesDroppedAtDestination(
        const std::string &folder) override;
    // With interaction allowed, a drag of the images as promised PNG files.
    void mouseDragged(NSEvent *event) override;
    std::string dumpLine() const override;

protected:
    ~VMImageView() override;

private:
    VMImageCell *cell_ = nullptr;
    VMImageViewDelegate *delegate_ = nullptr;
};
