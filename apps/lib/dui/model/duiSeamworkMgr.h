// The interface's Seamwork manager of one VM: DUISeamworkMgr is the face the interface talks
// to; it owns the dui::SeamworkMgr, which the VM's model hands out as its Seamwork manager.
// The Mac manager adds host screen geometry (the bounding box and the work areas sent to the
// guest), Spaces, the host display format, the VM's application proxy and z-order updates
// held back while windows wait for their host window.
#pragma once

#include <map>
#include <string>

#include <sigc++/sigc++.h>

#include "appKitGeometry.h"
#include "cuiSeamworkMgr.h"
#include "foundationObject.h"

class DUIDockerAppProxy;
class DUISeamworkMgr;
class DUIVM;
class NSEvent;

namespace dui {

class SeamworkMacOSCoordinateConverter;
class SeamworkWindow;

class SeamworkMgr : public cui::SeamworkMgr {
public:
    // How long a window may wait for its host window before z-order updates go on.
    static constexpr unsigned kPendingWindowsTimeoutMs = 15000;

    // The base takes the converter; peer is not owned.
    SeamworkMgr(cui::VM *vm, SeamworkMacOSCoordinateConverter *converter, DUISeamworkMgr *peer);
    ~SeamworkMgr() override;

    DUISeamworkMgr *GetPeer() const { return mPeer; }
    DUIDockerAppProxy *GetDockerAppProxy() const { return mDockerAppProxy; }
    SeamworkMacOSCoordinateConverter *GetConverter() const { return mMacConverter; }
    bool SupportsSpaces() const { return mSupportsSpaces; }
    uint32 GetHoverCount() const { return mHoverCount; }

    // A shortcut typed into a guest application: "CycleWindow" brings its back-most window to
    // the front, "CycleWindowReverse" sends its front window behind its others; any other
    // command goes to the delegate's onKeyboardShortcut:action:forGuestApp: (the command, the
    // action's name, the application's URI).
    void KeyboardShortcut(const std::string &commandID, SEL action, const std::string &guestAppURI);
    // Not retained.
    void SetDelegate(id delegate) { mDelegate = delegate; }

    bool On() override;
    void Off() override;
    // Held back while a window waits for its host window.
    void UpdateZOrder() override;
    cui::SeamworkWindow *CreateSeamworkWindow(uint32 window) override;
    void OnDisplayModeChanged(uint16 width, uint16 height, const VNCDecodePixelFormat &format,
                              uint32 bytesPerLine) override;
    bool GetHostDisplayFormat(uint8 *bitsPerPixel, uint8 *depth, bool *trueColour) override;

    // Coordinates of the host point truncated (saturated) to 16-bit integers.
    NSPoint HostToGuestPoint(NSPoint host);
    // Re-frames every window while the mode is on and sends the work areas; answers the size.
    NSSize SetBoundingBox(NSRect box);
    // With Spaces support: the grid and the active Space to the guest, then the active Space.
    void UpdateDesktopConfig();
    // With Spaces support: the active Space to the guest and the windows; then z-order.
    void UpdateActiveDesktop();
    // The host's current Space, numbered from 0.
    int32 GetActiveHostDesktop() const;
    void SetWindowAwaitingHost(int32 window, bool awaiting);
    bool IsAwaitingHost(int32 window) const { return mPendingWindows.count(window) != 0; }
    // Windows counting the pointer as hovering over them.
    void AdjustHoveredWindowCount(bool hovered);
    // A Seamwork window is key.
    bool HasKeyboardFocus() const;
    // Whether the grab is set for a focused window, as last applied.
    bool IsKeyboardFocusApplied() const { return mFocusApplied; }
    void OnWindowKeyChanged();
    void ActivateWindowApp(SeamworkWindow *) {}
    // A Docker window's pointer event: a left drag marks the window dragging, a button's
    // release ends it.
    void OnDockerMouseEvent(NSEvent *event, SeamworkWindow *window);

private:
    void RecreateDockerAppProxy();
    void OnPendingTimer();
    void EndPendingWindows();
    static void OnWorkspaceNotification(int type, void *data, unsigned length, void *context);

    DUISeamworkMgr *mPeer;
    SeamworkMacOSCoordinateConverter *mMacConverter;
    uint32 mHoverCount = 0;
    bool mSupportsSpaces;
    std::map<int32, bool> mPendingWindows;
    sigc::connection mPendingTimer;
    bool mZOrderDeferred = false;
    bool mFocusApplied = false;
    DUIDockerAppProxy *mDockerAppProxy = nullptr;  // owned
    id mDelegate = nullptr;
};

}  // namespace dui

class DUISeamworkMgr : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUISeamworkMgr *initWithVM(DUIVM *vm);
    // The VM's face; not retained: it owns this object through its model.
    DUIVM *vm() const { return mVM; }
    bool on();
    void off();
    bool isOn() const;
    NSPoint hostToGuestPoint(NSPoint host);
    NSSize setBoundingBox(NSRect box);
    NSRect boundingBox() const { return mBoundingBox; }
    DUIDockerAppProxy *dockerAppProxy() const;
    dui::SeamworkMgr *adaptedSeamworkMgr() const { return mAdaptedSeamworkMgr; }
    // Takes the manager, deleting the one held.
    void setAdaptedSeamworkMgr(dui::SeamworkMgr *mgr);
    // The visible frames of the screens that mirror no other, where they meet the bounding
    // box, to the guest; nothing while the mode is off.
    void updateWorkArea();

    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;

protected:
    ~DUISeamworkMgr() override;

private:
    dui::SeamworkMgr *mAdaptedSeamworkMgr = nullptr;
    DUIVM *mVM = nullptr;
    NSRect mBoundingBox = {};
};
