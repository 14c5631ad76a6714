// The interface's Seamwork manager of one VM: DUISeamworkMgr is the face the interface talks
// to; it owns the dui::SeamworkMgr, which the VM's model hands out as its Seamwork manager.
// The Mac manager adds host screen geometry (the bounding box and the work areas sent to the
// guest), Spaces, the host display format, the VM's application proxy, z-order updates
// held back while windows wait for their host window, the console's grab following the host's
// keyboard focus, the Dockers' pointer and key events, window cycling and the answers to the
// Dockers' application events.
#pragma once

#include <list>
#include <map>
#include <string>

#include <sigc++/sigc++.h>

#include "appKitGeometry.h"
#include "cuiSeamworkMgr.h"
#include "foundationObject.h"

class DUIDockerAppProxy;
class DUIDlgMgr;
class DUIDockerHiddenWindowProxy;
class DUIGuestAppList;
class DUISeamworkMgr;
class DUIVM;
class NSEvent;
class NSNotification;

namespace dui {

class SeamworkMacOSCoordinateConverter;
class SeamworkWindow;

class SeamworkMgr : public cui::SeamworkMgr {
public:
    // How long a window may wait for its host window before z-order updates go on.
    static constexpr unsigned kPendingWindowsTimeoutMs = 15000;
    // How long a burst of front-window activations waits for its last request.
    static constexpr unsigned kActivationDelayMs = 10;
    // How long focus may be away from every Seamwork window before the grab is released.
    static constexpr unsigned kFocusReleaseDelayMs = 75;
    // The default application's URI, which stands for the VM itself.
    static constexpr const char *kDefaultGuestAppURI = "x-ombrix-guestapp://default";

    // The base takes the converter; peer is not owned.
    SeamworkMgr(cui::VM *vm, SeamworkMacOSCoordinateConverter *converter, DUISeamworkMgr *peer);
    ~SeamworkMgr() override;

    DUISeamworkMgr *GetPeer() const { return mPeer; }
    DUIDockerAppProxy *GetDockerAppProxy() const { return mDockerAppProxy.get(); }
    SeamworkMacOSCoordinateConverter *GetConverter() const { return mMacConverter; }
    bool SupportsSpaces() const { return mSupportsSpaces; }
    uint32 GetHoverCount() const { return mHoverCount; }

    // A host shortcut typed into a guest application: "CycleWindow" and "CycleWindowReverse"
    // cycle the application's windows; any other goes to the delegate's
    // onKeyboardShortcut:action:forGuestApp: (the shortcut, the action's name, the URI).
    void OnEmitShortcut(const std::string &shortcutID, SEL action, const std::string &guestAppURI);
    // Not retained; the application proxy unless set.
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
    // A Seamwork window is key, or the hidden focus window has the keyboard.
    bool HasKeyboardFocus() const;
    // Whether the grab is set for a focused window, as last applied.
    bool IsKeyboardFocusApplied() const { return mFocusApplied; }
    // The console's grab follows the host's keyboard focus; a release may wait a moment, so
    // focus moving between Seamwork windows keeps the grab.
    void UpdateKeyboardFocus(bool deferRelease);
    void OnWindowKeyChanged();
    // The guest pointer may be grabbed while the mode is off or the pointer is over a window.
    void UpdateCursorGrabAllowed();
    // Soon after the last request of a burst, the window's Docker comes forward with its
    // front window while the guest holds the keyboard.
    void ActivateWindowApp(SeamworkWindow *window);
    // While the mode is on and nothing has the keyboard, a hidden window of the default
    // application's Docker takes it, holding a use of that application.
    void EnsureKeyboardFocusWindow();
    DUIDockerHiddenWindowProxy *GetHiddenWindow() const { return mHiddenWindow.get(); }
    void OnDockerDidBecomeKey();
    // The hidden window is closed and dropped with its use of the default application.
    void OnDockerDidResignKey();
    // A Docker window's pointer event to the guest, at the pointer's current position.
    void OnDockerMouseEvent(NSEvent *event, SeamworkWindow *window);
    // A Docker's key event to the keyboard connection; releasing Command ends a cycle.
    void OnDockerKeyEvent(NSEvent *event, const std::string &guestAppURI);
    // Raises the application's windows one after another, from a snapshot of their order.
    void CycleWindows(const std::string &guestAppURI, bool reverse);
    bool IsCycling() const { return mCyclePosition != -1; }
    // Focuses the window in the guest, or raises it there when it cannot take focus.
    void RaiseWindow(SeamworkWindow *window);
    bool FocusWindow(SeamworkWindow *window);
    // The application's windows: in map order (minimized ones too) or topmost first (shown
    // ones only); without includeAll only those hidden from Expose.
    std::list<uint32> GetAppWindowIDs(const std::string &guestAppURI, bool inZOrder,
                                      bool includeAll) const;

    // A Docker's application events.
    void OnDockerAppDidBecomeActiveWithExecPath(const std::string &guestAppURI,
                                                bool activationForKeyWindowOnly);
    void OnDockerShouldHandleReopen(const std::string &guestAppURI, bool hasVisibleWindows,
                                    bool reopenForKeyWindowOnly);
    // Asks the guest to close the application's windows; whether any was asked.
    bool OnDockerAppShouldQuit(const std::string &guestAppURI);
    void OnDockerRequestWindows(const std::string &guestAppURI);
    void OnDockerBringAllToFront(const std::string &guestAppURI);
    // To the VM's guest application list.
    void OnDockerAddPinnedApp(const std::string &guestAppURI);
    void OnDockerRemovePinnedApp(const std::string &guestAppURI);

private:
    void RecreateDockerAppProxy();
    // The text of the VM's BIOS UUID; empty when unknown.
    std::string GetVMIdentifier() const;
    SeamworkWindow *FindWindow(uint32 id) const;
    DUIGuestAppList *GetGuestAppList() const;
    void SetTopWindowGroup(const std::list<uint32> &windows);
    void OnPendingTimer();
    void OnActivationTimer(uint32 window);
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
    sigc::connection mFocusTimer;
    sigc::connection mActivationTimer;
    std::list<uint32> mCycleList;
    int32 mCyclePosition = -1;
    NSHolder<DUIDockerAppProxy> mDockerAppProxy;         // owned
    NSHolder<DUIDockerHiddenWindowProxy> mHiddenWindow;  // owned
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
    // Completion of the work-area command: nothing to do.
    void onSetWorkAreaDone();
    void onSetWorkAreaAbort(bool cancelled, const cui::Error &error);
    // A dialog of this VM's dialog manager, of this VM's document (or of none), shown or
    // gone: while one of this VM's Dockers is the active application and the VM has a
    // dialog, the application comes forward so that the user sees it. Another manager's
    // notice, heard while the VM had none or another, is passed over.
    void onDialogManagerDidDisplayDialog(NSNotification *notification);
    void onDialogManagerDidDestroyDialog(NSNotification *notification);

    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;

protected:
    ~DUISeamworkMgr() override;

private:
    void activateForDialog(NSNotification *notification);
    // Observes the dialog notices of the VM's dialog manager, of every one while the VM has
    // none; moves the observation when the VM's manager is another than the observed one.
    void observeDialogManager();

    dui::SeamworkMgr *mAdaptedSeamworkMgr = nullptr;
    DUIVM *mVM = nullptr;
    // Compared only, never sent to: it may be gone.
    DUIDlgMgr *mObservedDlgMgr = nullptr;
    bool mObservingDialogs = false;
    NSRect mBoundingBox = {};
};
