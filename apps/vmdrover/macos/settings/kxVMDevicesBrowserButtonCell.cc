/*
 * Shows a boot device as a centred icon with one or two lines of text under it. The texts and the
 * icon name are worked out from the held device on each call and nothing is cached, so a device
 * whose name has changed is drawn with the new one at the next redraw. The device's dynamic type
 * chooses the texts, layoutForFrame turns a frame into three rectangles and drawWithFrame fills
 * them. Without a device the texts are empty, the icon is nil and drawing does nothing.
 */
#include "kxVMDevicesBrowserButtonCell.h"

#include <cctype>
#include <cmath>

#include "appKitAttributedString.h"
#include "appKitControls.h"
#include "appKitDrawing.h"
#include "appKitImage.h"
#include "appKitView.h"
#include "duiLocalized.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "duiVMDeviceNICProxy.h"
#include "foundationText.h"

using ns::Text;

namespace {

// Used both for measuring in layoutForFrame and for drawing; with two different fonts the line
// rectangles would no longer fit the text.
NSFont *LabelFont()
{
    return NSFont::systemFontOfSize(NSFont::systemFontSizeForControlSize(NSSmallControlSize));
}

}  // namespace

const NSClassInfo &KXVMDevicesBrowserButtonCell::Class()
{
    static const NSClassInfo info("KXVMDevicesBrowserButtonCell", &NSButtonCell::Class());
    return info;
}

KXVMDevicesBrowserButtonCell::~KXVMDevicesBrowserButtonCell() {}

// Swaps the reference only. No redraw is requested here, so a cell already on screen keeps its old
// picture until its view is next drawn.
void KXVMDevicesBrowserButtonCell::setDevice(DUIVMDeviceProxy *device)
{
    device_.reset(device);
}

// A dynamic_cast of a null device gives null, so an empty cell falls through both tests to the
// last return and yields "".
std::string KXVMDevicesBrowserButtonCell::deviceName() const
{
    if (dynamic_cast<DUIVMDeviceFloppyProxy *>(device_.get()) != nullptr) {
        return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.startup.floppy)Floppy"));
    }
    if (dynamic_cast<DUIVMDeviceCDROMProxy *>(device_.get()) != nullptr) {
        return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.startup.optical)CD/DVD"));
    }
    return device_ != nullptr ? Text(device_->name()) : std::string();
}

std::string KXVMDevicesBrowserButtonCell::descriptionForNIC() const
{
    auto *nic = dynamic_cast<DUIVMDeviceNICProxy *>(device_.get());
    return nic != nullptr ? Text(nic->hostIFName()) : std::string();
}

std::string KXVMDevicesBrowserButtonCell::descriptionForHardDisk() const
{
    auto *disk = dynamic_cast<DUIVMDeviceHardDiskProxy *>(device_.get());
    return disk != nullptr ? Text(disk->busTypeName()) : std::string();
}

// Everything that is not a network adapter takes the hard disk path, which gives "" for floppy and
// CD/DVD drives and for no device.
std::string KXVMDevicesBrowserButtonCell::deviceDescription() const
{
    if (dynamic_cast<DUIVMDeviceNICProxy *>(device_.get()) != nullptr) {
        return descriptionForNIC();
    }
    return descriptionForHardDisk();
}

// A disk named "Disk 1" with the bus type "SATA" gives "Disk 1 SATA"; a CD/DVD drive has no
// description and gives "CD/DVD" without a trailing space.
std::string KXVMDevicesBrowserButtonCell::displayName() const
{
    const std::string description = deviceDescription();
    return description.empty() ? deviceName() : deviceName() + " " + description;
}

NSImage *KXVMDevicesBrowserButtonCell::icon() const
{
    std::string name = device_ != nullptr ? Text(device_->imageName()) : std::string();
    if (name.empty()) {
        return nullptr;
    }
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    for (char &c : name) {
        c = (char)tolower((unsigned char)c);
    }
    NSImage *image = NSImage::imageNamed("settings-category-" + name);
    if (image != nullptr) {
        image->setSize(NSMakeSize(kIconSize, kIconSize));
    }
    return image;
}

// For a flipped frame of 110 x 80 at the origin the icon lies at x = round((110 - 32) / 2) = 39
// and y = 80 - round(80 - 42) - 32 = 10, so it ends at 42 and the name starts at 32 + 14 = 46.
KXVMDevicesBrowserButtonCell::Layout KXVMDevicesBrowserButtonCell::layoutForFrame(
    NSRect frame, bool flipped) const
{
    NSFont *font = LabelFont();
    // One line's height, taken from a sample letter so that it does not depend on the device's
    // texts; the huge width rules out wrapping.
    const CGFloat line = NSTextMeasure("X", font, 1e9).height;
    Layout layout;
    // The text sits below the icon: 14 points under the cell's top edge plus the icon's 32.
    layout.name =
        NSMakeRect(frame.origin.x, roundf(frame.origin.y + kIconSize) + 14, frame.size.width, line);
    layout.description =
        NSMakeRect(frame.origin.x, layout.name.origin.y + line, frame.size.width, line);
    const CGFloat x = frame.origin.x + roundf((frame.size.width - kIconSize) * 0.5f);
    // Flipped, the icon's top is 10 points below the cell's top edge; unflipped it stands
    // on the frame's top.
    layout.icon = flipped ? NSMakeRect(x,
                                       frame.origin.y + frame.size.height -
                                           roundf(frame.size.height - 42) - kIconSize,
                                       kIconSize, kIconSize)
                          : NSMakeRect(x, frame.origin.y + frame.size.height, kIconSize, kIconSize);
    return layout;
}

void KXVMDevicesBrowserButtonCell::drawWithFrame(NSRect frame, NSView *view)
{
    if (device_ == nullptr) {
        return;
    }
    const Layout layout = layoutForFrame(frame, view != nullptr && view->isFlipped());
    NSFont *font = LabelFont();
    NSColor *colour =
        isEnabled() ? NSColor::colorWithCalibratedWhite(0, 1) : NSColor::disabledControlTextColor();
    const bool marked = isHighlighted() || isActive();
    // Paints the marking bar first and the text over it; in the other order the bar would cover
    // the text.
    auto drawLine = [&](const std::string &text, NSRect rect) {
        auto *line = static_cast<NSAttributedString *>(
            (new NSAttributedString)->initWithString(text)->autorelease());
        line->addAttribute(NSForegroundColorAttributeName, colour, 0, line->length());
        if (marked) {
            // The bar fits the text as truncated, not the whole string. It must use the same break
            // mode as the drawing call below. Text 60 wide in a 110 wide rectangle gets a bar 60
            // wide that starts 25 points in.
            const CGFloat width =
                NSTextMeasure(NSTruncatedLine(text, font, rect.size.width,
                                              NSLineBreakByTruncatingMiddle),
                              font, 1e9)
                    .width;
            NSRectFillWithColor(NSMakeRect(rect.origin.x + roundf((rect.size.width - width) / 2),
                                           rect.origin.y, width, rect.size.height),
                                NSColor::selectedMenuItemColor());
        }
        NSDrawAttributedString(line, font, rect, true, NSLineBreakByTruncatingMiddle);
    };
    drawLine(deviceName(), layout.name);
    const std::string description = deviceDescription();
    if (!description.empty()) {
        drawLine(description, layout.description);
    }
    // The icon is darkened only while the cell is highlighted; a cell that is merely on gets the
    // bars behind its text but an unchanged icon.
    if (NSImage *image = icon()) {
        image->drawInRect(
            layout.icon,
            isHighlighted() ? NSCompositingOperationPlusDarker : NSCompositingOperationSourceOver,
            1.0);
    }
}
