/*
 * Draws a set of pictures as a stack or a row, cycles them on a click and writes them out as PNG
 * files on a drag. The view holds one cell and hands it its bounds; the cell turns topologies or
 * image sizes into rects, refreshes its scaled copies and paints from back to front. Rects and
 * images come in the same z-order, so an index means the same picture in both. A press records
 * whether it hit a picture, and drag and release act only on that record and the delegate's
 * consent.
 */
#include "vmImageView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "appKitBackend.h"
#include "appKitWindow.h"
#include "vmDrawingAdditions.h"
#include "vmFileNames.h"
#include "vmImageAdditions.h"
#include "vmLayout.h"

namespace {

// The aspect of the placeholders and of the shine's rectangle.
const CGFloat kPlaceholderAspect = 1.6;

// Gives the image a size of 16 x 10 but no representation, so it takes part in layout while its
// look comes from drawImage.
NSImage *Placeholder()
{
    return (new NSImage)->initWithSize(NSMakeSize(10 * kPlaceholderAspect, 10));
}

// Both placeholders have the same size and no pixels, so only the pointer tells them from each
// other and from real pictures. Null is not a placeholder.
bool IsPlaceholder(const NSImage *image)
{
    return image == VMImageCellSharedImage1() || image == VMImageCellSharedImage2();
}

// A new set is held in full before the old one goes: an image of both may have the cell as its
// only other owner.
std::vector<NSHolder<NSImage>> Held(const std::vector<NSImage *> &images)
{
    return std::vector<NSHolder<NSImage>>(images.begin(), images.end());
}

// Null when nothing is being drawn; the callers then skip their cairo work.
cairo_t *CurrentCairo()
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    return context != nullptr ? context->cairo() : nullptr;
}

// A linear gradient over the rect from (x0, y0) to (x1, y1), stops of (location, grey, alpha).
struct Stop {
    double location, grey, alpha;
};
// The gradient's line is in the same coordinates as the rect, not relative to it. A line that runs
// right to left or top to bottom puts stop 0 at the far edge, which is how the dimming reuses one
// stop list for four sides.
void FillGradient(cairo_t *cr, NSRect rect, double x0, double y0, double x1, double y1,
                  std::initializer_list<Stop> stops)
{
    cairo_pattern_t *pattern = cairo_pattern_create_linear(x0, y0, x1, y1);
    for (const Stop &s : stops) {
        cairo_pattern_add_color_stop_rgba(pattern, s.location, s.grey, s.grey, s.grey, s.alpha);
    }
    cairo_save(cr);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    cairo_restore(cr);
    // The context took its own reference in cairo_set_source; this drops the one from creation.
    cairo_pattern_destroy(pattern);
}

// Leaves its colour as the context's source, so the caller brackets it with a save and a restore.
void FillRect(cairo_t *cr, NSRect rect, double grey, double alpha)
{
    cairo_set_source_rgba(cr, grey, grey, grey, alpha);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_fill(cr);
}

}  // namespace

// Made on the first call and kept for the life of the process: the pointer must stay the same, as
// it is the placeholder's identity.
NSImage *VMImageCellSharedImage1()
{
    static NSImage *image = Placeholder();
    return image;
}

NSImage *VMImageCellSharedImage2()
{
    static NSImage *image = Placeholder();
    return image;
}

// An image without a bitmap representation gives an empty vector, which the drop code takes as
// nothing to write.
std::vector<unsigned char> VMImagePNGData(NSImage *image)
{
    NSBitmapImageRep *rep = NSImageVMAppKitAdditions::bitmapImageRep(image);
    return rep != nullptr ? rep->representationUsingType(NSBitmapImageFileTypePNG)
                          : std::vector<unsigned char>();
}

void VMImageCellDrawShadow(NSRect frame, NSRect imageRect, unsigned index, unsigned count,
                           bool flipped)
{
    cairo_t *cr = CurrentCairo();
    if (cr == nullptr) {
        return;
    }
    const CGFloat s = VMImageCellShadowSize(frame, index, count);
    // The larger y is lower in a flipped view and higher in an unflipped one, so the sign follows
    // the view. A size of 7 moves the shadow by 3.
    const CGFloat dy = (flipped ? 1 : -1) * floor(s * 0.5);
    cairo_save(cr);
    // The blur: layers from the rect grown by the radius inwards, so that the shadow reaches
    // 0.75 under the rect and fades out over the radius.
    const int layers = std::max(1, (int)s);
    // Stacked layers let through the product of what each lets through, so each must pass the
    // layers-th root of 0.25. With 7 layers each has an alpha of about 0.18, and together they
    // reach 0.75.
    const double layerAlpha = 1 - std::pow(1 - 0.75, 1.0 / layers);
    for (int i = 0; i < layers; i++) {
        // Runs from s / 2 outside the rect to almost s / 2 inside it: for s = 7 the steps are 3.5,
        // 2.5, 1.5, 0.5, -0.5, -1.5 and -2.5. A size of 0 still gives one layer, exactly on the
        // rect.
        const CGFloat grow = s * (layers - i) / layers - s / 2;
        FillRect(cr, NSInsetRect(NSOffsetRect(imageRect, 0, dy), -grow, -grow), 0, layerAlpha);
    }
    FillRect(cr, imageRect, 0, 1);
    cairo_restore(cr);
}

// The shape is built on a 1.6 rectangle that covers the rect, so the curve keeps its proportions
// whatever the picture's aspect. It can therefore reach outside the rect, and a caller that paints
// it must clip.
NSBezierPath *VMImageCellShinePath(NSRect rect)
{
    NSRect r = NSIntegralRect(VMRectFillingAspectRatio(rect, kPlaceholderAspect));
    const CGFloat x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    NSBezierPath *path = NSBezierPath::bezierPath();
    path->moveToPoint(NSMakePoint(x, y + 0.3 * h));
    path->lineToPoint(NSMakePoint(x, y + h));
    path->lineToPoint(NSMakePoint(x + w, y + h));
    path->lineToPoint(NSMakePoint(x + w, y + 0.75 * h));
    // The curve returns from 0.75 of the height on the right to 0.3 on the left. Its first control
    // point is the start point itself; the second, at a quarter of the width and half the height,
    // bends it.
    path->curveToPoint(NSMakePoint(x, y + 0.3 * h), NSMakePoint(x + w, y + 0.75 * h),
                       NSMakePoint(x + 0.25 * w, y + 0.5 * h));
    path->closePath();
    return path;
}

void VMImageCellDrawShine(NSRect rect, CGFloat alpha)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (alpha == 0 || context == nullptr) {
        return;
    }
    context->saveState();
    // Clips to the picture's own rect, because the shine path may be larger. The clip and the
    // colour both end with restoreState.
    NSBezierPath *clip = NSBezierPath::bezierPath();
    clip->moveToPoint(rect.origin);
    clip->lineToPoint(NSMakePoint(NSMaxX(rect), rect.origin.y));
    clip->lineToPoint(NSMakePoint(NSMaxX(rect), NSMaxY(rect)));
    clip->lineToPoint(NSMakePoint(rect.origin.x, NSMaxY(rect)));
    clip->closePath();
    clip->addClip();
    context->setColor(NSColor::colorWithCalibratedWhite(1, alpha));
    VMImageCellShinePath(rect)->fill();
    context->restoreState();
}

void VMImageCellDrawDimming(NSRect rect, CGFloat alpha, CGFloat depth)
{
    cairo_t *cr = CurrentCairo();
    if (alpha == 0 || depth == 0 || cr == nullptr) {
        return;
    }
    // Both the upright and the level bands take their thickness from the width. A picture 300 wide
    // at depth 0.4 gets bands of 40; a very narrow one rounds to 0 and gets none.
    const CGFloat t = round(depth * rect.size.width / 3);
    const CGFloat x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    // The alpha falls fast near the edge and then slowly: 0.3 at the edge becomes 0.18 at 15 % of
    // the band, 0.09 at 30 % and 0 at its inner side. The bands overlap in the corners, which come
    // out darker.
    const std::initializer_list<Stop> stops = {
        {0, 0, alpha}, {0.15, 0, 0.6 * alpha}, {0.3, 0, 0.3 * alpha}, {1, 0, 0}};
    FillGradient(cr, NSMakeRect(x, y, t, h), x, 0, x + t, 0, stops);                  // left
    FillGradient(cr, NSMakeRect(x, y + h - t, w, t), 0, y + h, 0, y + h - t, stops);  // top
    FillGradient(cr, NSMakeRect(x + w - t, y, t, h), x + w, 0, x + w - t, 0, stops);  // right
    FillGradient(cr, NSMakeRect(x, y, w, t), 0, y, 0, y + t, stops);                  // bottom
}

const NSClassInfo &VMImageCell::Class()
{
    static const NSClassInfo info("VMImageCell", &NSCell::Class());
    return info;
}

VMImageCell::~VMImageCell() {}

std::vector<NSImage *> VMImageCell::images() const
{
    return NSHeldObjects(images_);
}

std::vector<NSImage *> VMImageCell::cachedScaledImages() const
{
    return NSHeldObjects(cached_);
}

// Compares pointers in order, so the same pictures in another order count as a new set. Returning
// early keeps the front index and the scaled copies when a caller sets the same images again.
void VMImageCell::setImages(const std::vector<NSImage *> &images)
{
    if (images == NSHeldObjects(images_)) {
        return;
    }
    images_ = Held(images);
    cached_.clear();
    front_ = 0;
    if (controlView() != nullptr) {
        controlView()->setNeedsDisplay(true);
    }
}

// Takes the copies without checking their count. The next draw drops them when caching is off, and
// replaces them when their count differs from the images'.
void VMImageCell::setCachedScaledImages(const std::vector<NSImage *> &images)
{
    cached_ = Held(images);
}

void VMImageCell::setBadge(NSImage *badge)
{
    badge_.reset(badge);
}

void VMImageCell::setBackgroundColor(NSColor *color)
{
    backgroundColor_.reset(color);
}

bool VMImageCell::hasTopologies() const
{
    // Only one rect per image counts: drawing takes them by image.
    return !topologies_.empty() && topologies_.size() == images_.size();
}

// Three images go 0, 1, 2 and back to 0. With a single image the next index is the current one, so
// no redisplay is asked for.
void VMImageCell::cycleImages()
{
    if (images_.empty()) {
        return;
    }
    const unsigned next = (front_ + 1) % images_.size();
    if (next != front_) {
        front_ = next;
        if (controlView() != nullptr) {
            controlView()->setNeedsDisplay(true);
        }
    }
}

std::vector<NSImage *> VMImageCell::imagesInZOrder() const
{
    const std::vector<NSHolder<NSImage>> &source = cached_.empty() ? images_ : cached_;
    std::vector<NSImage *> out;
    const size_t n = source.size();
    // The modulo is by the count of the set in use, since copies given from outside may be fewer
    // than the images.
    const size_t start = stacked_ && n > 0 ? front_ % n : 0;
    for (size_t i = 0; i < n; i++) {
        out.push_back(source[(start + i) % n].get());
    }
    return out;
}

// Collects one source rect per image in the images' order; the stacked layout then does the
// turning by the front index itself and uses only the sizes.
std::vector<NSRect> VMImageCell::layoutForFrame(NSRect frame) const
{
    std::vector<NSRect> source;
    if (hasTopologies()) {
        source = topologies_;
    } else {
        CGFloat x = 0;
        for (const NSHolder<NSImage> &held : images_) {
            NSImage *image = held.get();
            NSSize size = image != nullptr ? image->size() : NSSize();
            // In a row a placeholder takes the frame's size, so a lone one has the frame's aspect;
            // in a stack it keeps 16 x 10.
            if (!stacked_ && IsPlaceholder(image)) {
                size = frame.size;
            }
            source.push_back(NSRect{{x, 0}, size});
            // Each picture starts where the one before it ends, cut to a whole number: widths of
            // 640 and 800 start at 0 and 640.
            x = std::trunc(x + size.width);
        }
    }
    return stacked_ ? VMImageCellStackedLayout(frame, source, front_, hasShadow_)
                    : VMImageCellTopologyLayout(frame, source, hasShadow_);
}

// Runs in each draw that has images, before the z-order is read, so that the order is taken from
// the refreshed set.
void VMImageCell::updateCachedScaledImagesWithLayout(const std::vector<NSRect> &layout)
{
    if (!cacheScaled_) {
        cached_.clear();
        return;
    }
    // One copy per image counts as done. setImages empties the set, which makes the next draw
    // build it anew.
    if (cached_.size() == images_.size()) {
        return;
    }
    std::vector<NSImage *> scaled;
    for (size_t i = 0; i < images_.size(); i++) {
        NSImage *image = images_[i].get();
        NSImage *copy = nullptr;
        if (!IsPlaceholder(image) && image != nullptr && i < layout.size()) {
            copy =
                NSImageVMAppKitAdditions::maintainAspectRatioAndScaleToSize(image, layout[i].size);
        }
        // An image without a copy stands in for itself. This keeps one entry per image, which the
        // count test above relies on, and keeps the placeholders' pointers, which drawImage
        // compares.
        scaled.push_back(copy != nullptr ? copy : image);
    }
    cached_ = Held(scaled);
}

// Without a control view the frame is all zero; the topology layout then starts from the pictures'
// own union instead of a container.
NSSize VMImageCell::preferredSize() const
{
    NSRect bounds = controlView() != nullptr ? controlView()->bounds() : NSRect();
    return VMUnionOfRects(layoutForFrame(bounds)).size;
}

void VMImageCell::drawWithFrame(NSRect frame, NSView *view)
{
    drawWithFrame(frame, view, true);
}

void VMImageCell::drawWithFrame(NSRect frame, NSView *view, bool drawAccessories)
{
    if (backgroundColor_ != nullptr) {
        NSRectFillWithColor(frame, backgroundColor_.get());
    }
    if (images_.empty()) {
        return;
    }
    std::vector<NSRect> layout = layoutForFrame(frame);
    updateCachedScaledImagesWithLayout(layout);
    std::vector<NSImage *> images = imagesInZOrder();
    const int interpolation = VMBeginImageDrawing(view);
    // The copies may be fewer than the rects when set from outside, so the shorter count bounds
    // the loop.
    const unsigned count = (unsigned)std::min(images.size(), layout.size());
    // Counts down to 0 without the unsigned index wrapping: for 3 pictures the body sees 2, 1, 0.
    // The front picture is painted last and covers the others.
    for (unsigned i = count; i-- > 0;) {
        drawImage(images[i], layout[i], frame, i, count, drawAccessories);
    }
    VMEndImageDrawing(view, interpolation);
}

// Paints from the bottom up: shadow, picture, badge, dimming, shine. A null image has no picture
// step, so with a shadow it shows the shadow's black rect.
void VMImageCell::drawImage(NSImage *image, NSRect rect, NSRect cellFrame, unsigned index,
                            unsigned count, bool drawAccessories)
{
    cairo_t *cr = CurrentCairo();
    if (hasShadow_) {
        VMImageCellDrawShadow(cellFrame, rect, index, count,
                              controlView() != nullptr && controlView()->isFlipped());
    }
    // With both fractions at 1 this gives a shine of 0.3, a dimming of 0.3 and a depth of 0.4.
    // Placeholders replace these with fixed values, so the fractions don't affect them.
    CGFloat shine = 0.3 * shineFraction_, dimming = 0.3 * dimnessFraction_,
            depth = 0.4 * dimnessFraction_;
    const CGFloat x = rect.origin.x, y = rect.origin.y;
    if (image == VMImageCellSharedImage1()) {
        if (cr != nullptr) {
            FillGradient(cr, rect, x, 0, NSMaxX(rect), 0, {{0, 15 / 255.0, 1}, {1, 0, 1}});
        }
        shine = 0.08;
        dimming = depth = 0;
    } else if (image == VMImageCellSharedImage2()) {
        if (cr != nullptr) {
            FillGradient(cr, rect, 0, y, 0, NSMaxY(rect),
                         {{0, 176 / 255.0, 1}, {1, 211 / 255.0, 1}});
        }
        shine = 0.15;
        dimming = depth = 0;
    } else if (image != nullptr) {
        image->drawInRect(rect, NSCompositingOperationSourceOver, 1.0);
    }
    if (!drawAccessories) {
        return;
    }
    // Only the front picture carries the badge, and the dimming and shine go over it.
    if (index == 0 && badge_ != nullptr) {
        NSImageVMAppKitAdditions::maintainAspectRatioAndDrawInRect(badge_.get(), rect);
    }
    VMImageCellDrawDimming(rect, dimming, depth);
    VMImageCellDrawShine(rect, shine);
}

const NSClassInfo &VMImageView::Class()
{
    static const NSClassInfo info("VMImageView", &NSView::Class());
    return info;
}

VMImageView *VMImageView::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    // The pictures show on the accessibility bus as an image.
    setAccessibilityRole(AppKitAccessibleImage);
    // Called here and not in a constructor, so that a subclass's makeCell is the one that runs.
    cell_ = NSHolder<VMImageCell>::Adopt(makeCell());
    cell_->setControlView(this);
    return this;
}

VMImageView::~VMImageView()
{
    // The cell is counted and may outlive the view, so its pointer back must not be left behind.
    cell_->setControlView(nullptr);
}

// Ignores the dirty rect: the layout depends on the whole bounds.
void VMImageView::drawRect(NSRect)
{
    cell_->drawWithFrame(bounds(), this);
}

// Without an event the window is asked, so the callers check for a window first.
NSPoint VMImageView::mouseLocation(NSEvent *event) const
{
    return convertPointFromBase(event != nullptr ? event->locationInWindow()
                                                 : window()->mouseLocationOutsideOfEventStream());
}

void VMImageView::mouseDown(NSEvent *event)
{
    // Cleared before the early return, so a press without a window doesn't leave the previous
    // press's answer for the drag and the release.
    mouseDownOnImages_ = false;
    if (window() == nullptr) {
        return;
    }
    // Making the window its own first responder asks the view that has the focus to give it up.
    window()->makeFirstResponder(window());
    NSPoint p = mouseLocation(event);
    mouseDownOnImages_ = VMPointInRects(p, cell_->layoutForFrame(bounds()));
}

void VMImageView::mouseDragged(NSEvent *event)
{
    if (!mouseDownOnImages_ || delegate_ == nullptr ||
        !delegate_->allowInteractionForImageView(this)) {
        return;
    }
    NSDragPromisedFiles(this, this, {"png"}, bounds(), event, true);
}

void VMImageView::mouseUp(NSEvent *event)
{
    if (!mouseDownOnImages_ || delegate_ == nullptr ||
        !delegate_->allowInteractionForImageView(this) || window() == nullptr) {
        return;
    }
    // The press had to hit a picture, but the release may be anywhere in the bounds.
    if (NSPointInRect(mouseLocation(event), bounds())) {
        cell_->cycleImages();
    }
}

NSImage *VMImageView::dragImageOfBounds()
{
    const NSSize size = bounds().size;
    // Pixel sizes are rounded up, so a fractional bounds size isn't cut off; the image made below
    // keeps the exact size.
    auto rep = NSHolder<NSBitmapImageRep>::Adopt(
        (new NSBitmapImageRep)
            ->initWithBitmapDataPlanes(nullptr, (long)ceil(size.width), (long)ceil(size.height), 8,
                                       4, true, false, NSCalibratedRGBColorSpace, 0, 0, 32));
    if (rep == nullptr) {
        return nullptr;
    }
    NSGraphicsContext::saveGraphicsState();
    NSGraphicsContext::setCurrentContext(
        NSGraphicsContext::graphicsContextWithBitmapImageRep(rep.get()));
    // Draws at the origin, not at bounds(), because the bitmap starts at 0, 0 wherever the view's
    // bounds start.
    cell_->drawWithFrame(NSRect{{0, 0}, size}, this, false);
    NSGraphicsContext::restoreGraphicsState();
    auto *image = static_cast<NSImage *>((new NSImage)->initWithSize(size)->autorelease());
    image->addRepresentation(rep.get());
    return image;
}

// The image passed in is ignored and the view's own rendering takes its place.
void VMImageView::dragImage(NSImage *, NSPoint at, NSSize offset, NSEvent *event,
                            NSPasteboard *pasteboard, id source, bool slideBack)
{
    NSView::dragImage(dragImageOfBounds(), at, offset, event, pasteboard, source, slideBack);
}

std::vector<std::string> VMImageView::namesOfPromisedFilesDroppedAtDestination(
    const std::string &folder)
{
    if (delegate_ == nullptr || !delegate_->allowInteractionForImageView(this)) {
        return {};
    }
    // Names pair with images by index in the images' own order, so cycling the stack doesn't
    // change which file gets which picture. The pixels are those of the full images, not of the
    // scaled copies.
    std::vector<std::string> names = delegate_->fileNamesForDropDestination(folder, "png", this);
    const std::vector<NSImage *> &images = cell_->images();
    if (names.size() != images.size()) {
        return {};
    }
    std::vector<std::string> written;
    for (size_t i = 0; i < names.size(); i++) {
        // Names come from the delegate: each must stand as one name in the folder.
        if (names[i].empty() || VMFileNameComponent(names[i]) != names[i]) {
            continue;
        }
        // Placeholders have no pixels: nothing to write.
        std::vector<unsigned char> png = VMImagePNGData(images[i]);
        if (!png.empty() && VMWriteNewFile(folder + "/" + names[i], png)) {
            written.push_back(names[i]);
        }
    }
    return written;
}

// Asks for a full redraw at the final size.
void VMImageView::viewDidEndLiveResize()
{
    setNeedsDisplay(true);
    NSView::viewDidEndLiveResize();
}

std::string VMImageView::dumpLine() const
{
    return NSView::dumpLine() + " images=" + std::to_string(cell_->images().size());
}
