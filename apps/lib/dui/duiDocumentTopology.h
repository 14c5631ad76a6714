// The display topologies of one document's VM: which guest monitors each view mode asks for,
// worked out from the host's screens and from where the user last put the VM's single
// window, which host screen is the document's primary one and where a topology lies on the
// host. A topology lists rectangles in the guest's convention: relative to the top-left
// corner of their union, y downwards. Nothing is cached: every answer reads the screens, the
// preferences and the single window as they are.
#pragma once

#include <string>
#include <vector>

#include "appKitGeometry.h"
#include "foundationObject.h"

class DUIDocument;
class NSScreen;

// The preference: a dictionary from a VM's UUID to the content frame of its single window.
extern const char DUIPrimaryWindowContentFramePref[];

// What the single VM window's controller tells about the guest's area.
class DUIGuestContentFrameSource {
public:
    // The guest content area of the window, in screen coordinates.
    virtual NSRect guestContentFrame() = 0;

protected:
    ~DUIGuestContentFrameSource() = default;
};

class DUIDocumentTopology : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Retains the document.
    DUIDocumentTopology *initWithDocument(DUIDocument *document);
    DUIDocument *document() const { return document_.get(); }

    // The single window's guest area while it is shown, else the stored frame, else
    // 640 × 480 at the origin.
    NSRect primaryWindowContentRect();
    // Stores the frame for the VM, beside the other VMs' entries; a VM without a UUID
    // stores nothing.
    void updatePrimaryWindowContentFrame(NSRect frame);
    bool isPrimaryWindowContentFramePrefSet();
    // The menu-bar screen while no frame is stored, else the screen that best holds it.
    NSScreen *primaryScreen();

    // The screens that mirror no other, the primary first; empty when there are none.
    std::vector<NSRect> hostTopologyForAllScreens();
    std::vector<NSRect> hostTopologyForAllScreensExcludingMenuBar();
    std::vector<NSRect> hostTopologyForAllScreensShouldExcludeMenuBar(bool exclude);
    // One rectangle at the origin; empty for a nil screen.
    std::vector<NSRect> hostTopologyForScreen(NSScreen *screen);
    NSRect hostBoundingBoxForTopology(const std::vector<NSRect> &topology);
    // Mode 1 single window, 3 Seamwork, any other full screen.
    virtual std::vector<NSRect> desiredTopologyForViewMode(int viewMode, bool useAllDisplays);
    // Whether a screen lies above the menu bar.
    bool menuBarIsLocatedBetweenScreens();

protected:
    ~DUIDocumentTopology() override;

private:
    std::string vmUUID() const;

    NSHolder<DUIDocument> document_;
};
