#include "vmImageView.h"

#include "appKitBitmapImageRep.h"
#include "appKitWindow.h"
#include "vmFileNames.h"
#include "vmLayout.h"

NSImage *VMImageCellSharedImage1()
{
    static NSImage *image = new NSImage;
    return image;
}

NSImage *VMImageCellSharedImage2()
{
    static NSImage *image = new NSImage;
    return image;
}

std::vector<unsigned char> VMImagePNGData(NSImage *image)
{
    NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithImage(image);
    return rep != nullptr ? rep->representationUsingType(NSBitmapImageFileTypePNG)
                          : std::vector<unsigned char>();
}

const NSClassInfo &VMImageCell::Class()
{
    static const NSClassInfo info("VMImageCell", &NSObject::Class());
    return info;
}

VMImageCell::~VMImageCell()
{
    setImages({});
    NSRelease(badge_);
    NSRelease(backgroundColor_);
}

void VMImageCell::setImages(const std::vector<NSImage *> &images)
{
    for (NSImage *image : images) {
        NSRetain(image);
    }
    for (NSImage *image : images_) {
        NSRelease(image);
    }
    images_ = images;
}

NSSize VMImageCell::preferredSize() const
{
    if (topologies_.empty()) {
        return NSSize();
    }
    return VMUnionOfRects(VMFitRectsInFrame(NSRect(), topologies_, hasShadow_)).size;
}

void VMImageCell::setBadge(NSImage *badge)
{
    NSRetain(badge);
    NSRelease(badge_);
    badge_ = badge;
}

void VMImageCell::setBackgroundColor(NSColor *color)
{
    NSRetain(color);
    NSRelease(backgroundColor_);
    backgroundColor_ = color;
}

const NSClassInfo &VMImageView::Class()
{
    static const NSClassInfo info("VMImageView", &NSView::Class());
    return info;
}

VMImageView *VMImageView::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    cell_ = new VMImageCell;
    return this;
}

VMImageView::~VMImageView()
{
    NSRelease(cell_);
}

std::vector<std::string> VMImageView::namesOfPromisedFilesDroppedAtDestination(
    const std::string &folder)
{
    if (delegate_ == nullptr || !delegate_->allowInteractionForImageView(this)) {
        return {};
    }
    std::vector<std::string> names = delegate_->fileNamesForDropDestination(folder, "png", this);
    std::vector<std::string> written;
    const std::vector<NSImage *> &images = cell_->images();
    for (size_t i = 0; i < names.size() && i < images.size(); i++) {
        // Placeholders have no pixels: nothing to write.
        std::vector<unsigned char> png = VMImagePNGData(images[i]);
        if (!png.empty() && VMWriteNewFile(folder + "/" + names[i], png)) {
            written.push_back(names[i]);
        }
    }
    return written;
}

void VMImageView::mouseDragged(NSEvent *event)
{
    if (delegate_ == nullptr || !delegate_->allowInteractionForImageView(this) ||
        window() == nullptr) {
        NSView::mouseDragged(event);
        return;
    }
    NSPoint p = convertPointFromBase(window()->mouseLocationOutsideOfEventStream());
    NSDragPromisedFiles(this, this, {"png"}, NSMakeRect(p.x, p.y, 1, 1), event, true);
}

std::string VMImageView::dumpLine() const
{
    return NSView::dumpLine() + " images=" + std::to_string(cell_->images().size());
}
