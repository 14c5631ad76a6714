// A view of a VM's screenshots whose look follows the VM's power state, and a matrix that
// never takes the keyboard focus.
#pragma once

#include <vector>

#include "appKitMatrix.h"
#include "vmImageView.h"

class NSArray;

class KXVMScreenshotCell : public VMImageCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Off (0 or 2): the first placeholder; suspended (3): the screenshots with full shine;
    // running (1, 4, 5, 6): the screenshots without; any other state, or no screenshots to
    // show: the second placeholder.
    void setVMScreenshots(const std::vector<NSImage *> &screenshots, int powerState);
    // The same with the images of an array (nil: none; other objects skipped).
    void setVMScreenshots(NSArray *screenshots, int powerState);
    // The power state the cell was last set for.
    int powerState() const { return powerState_; }

private:
    int powerState_ = 2;
};

class KXVMScreenshotView : public VMImageView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    VMImageCell *makeCell() const override { return new KXVMScreenshotCell; }
    KXVMScreenshotCell *screenshotCell() const { return static_cast<KXVMScreenshotCell *>(cell()); }
    // Caches the scaled pictures, then passes both on to the cell.
    void setVMScreenshots(const std::vector<NSImage *> &screenshots, int powerState);
    // Shows what another screenshot cell shows (nil: nothing) and redraws.
    void setScreenshotCell(VMImageCell *source);
};

class KXImageMatrix : public NSMatrix {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    bool canBecomeKeyView() override { return false; }
};
