// The cell that shows one boot device of a VM (a hard disk, the CD/DVD drive, the floppy
// drive or a network adapter) as a large button with the device's icon and name, in the
// radio matrix of the startup-device editor. Main thread only.
#pragma once

#include <string>

#include "appKitCell.h"

class DUIVMDeviceProxy;
class NSImage;
class NSString;

class KXVMDevicesBrowserButtonCell : public NSButtonCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The cell's size in the startup-device matrix.
    static constexpr CGFloat kWidth = 110;
    static constexpr CGFloat kHeight = 80;
    static constexpr CGFloat kIconSize = 32;

    // The device is the represented object, retained.
    void setDevice(DUIVMDeviceProxy *device);
    DUIVMDeviceProxy *device() const { return device_.get(); }
    // "name description", or the name alone without a description.
    std::string displayName() const;
    // The cell's state is on.
    bool isActive() const { return state() != NSOffState; }

    // "Floppy" and "CD/DVD" for those drives, else the device's name.
    std::string deviceName() const;
    // A network adapter's network type, a hard disk's bus type, else "".
    std::string deviceDescription() const;
    // "settings-category-" and the device's image name in lower case, at 32 x 32; nil
    // without an image name or such an image.
    NSImage *icon() const;

    // Where drawWithFrame puts the name, the description and the icon, in the view's
    // coordinates.
    struct Layout {
        NSRect name;
        NSRect description;
        NSRect icon;
    };
    Layout layoutForFrame(NSRect frame, bool flipped) const;
    void drawWithFrame(NSRect frame, NSView *view) override;

protected:
    ~KXVMDevicesBrowserButtonCell() override;

private:
    std::string descriptionForNIC() const;
    std::string descriptionForHardDisk() const;

    NSHolder<DUIVMDeviceProxy> device_;
};
