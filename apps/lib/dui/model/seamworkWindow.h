// One guest window of Seamwork mode shown on the host as a window of its application's Docker.
// The model's guest-side changes go to the Docker window through its proxy once the Docker
// has connected it; the Docker's events come back through the proxy to the manager and the
// model. With Spaces support the window follows its host window across Spaces.
#pragma once

#include <string>

#include <sigc++/sigc++.h>

#include "appKitGeometry.h"
#include "cuiSeamworkWindow.h"
#include "foundationObject.h"

class DUIDnD;
class DUIDockerCoordinatedWindow;
class DUIDockerWindowProxy;
class DUIVM;
class NSEvent;
class NSString;

namespace dui {

class GuestApp;
class SeamworkMgr;
class SeamworkMacOSCoordinateConverter;

class SeamworkWindow : public cui::SeamworkWindow {
public:
    SeamworkWindow(SeamworkMgr *mgr, uint32 windowId, SeamworkMacOSCoordinateConverter *converter,
                   DUIDnD *dnd, NSString *vmUUID, bool spacesSupport);
    ~SeamworkWindow() override;

    void SetRect(const _Box &rect) override;
    void Update(const _Region *damage) override;
    void SetRegion(const _Region *shape) override;
    void SetTitle(const utf::string &title) override;
    void OrderAbove(cui::SeamworkWindow *other) override;
    bool IsAbove(const cui::SeamworkWindow *other) override;
    void OrderFront() override;
    void SetGuestApp(cui::GuestApp *app) override;

    // From the Docker through the proxy.
    void OnDockerConnectWindow();
    void ClearDockerWindow() { SetDockerWindow(nullptr); }
    void OnDockerMouseEvent(NSEvent *event);
    void OnDockerMouseEntered();
    void OnDockerMouseExited();
    void OnDockerDidBecomeKey();
    void OnDockerDidResignKey();
    void OnDockerWillDraw();
    void OnDockerRebindWindow();

    NSRect GetHostFrame();
    NSString *GetTitleString() const;
    bool IsHiddenFromExpose();
    NSPoint HostToGuestPoint(NSPoint host);
    int GetHostWindowId() const;
    DUIVM *GetDUIVM() const;

    SeamworkMgr *GetDuiSeamworkMgr() const { return mDuiSeamworkMgr; }
    DUIDockerWindowProxy *GetDockerWindowProxy() const { return mDockerWindowProxy.get(); }
    DUIDockerCoordinatedWindow *GetDockerWindow() const { return mDockerWindow.get(); }
    GuestApp *GetDUIGuestApp() const;
    void ResendGuestApp(const std::string &uri);
    void OnHostDesktopSwitched(int desktop);
    void ClampToGuestScreen(NSPoint &point) const;
    void Close();
    void RequestUnminimize() { unminimizeRequested.emit(); }
    bool IsKey() const { return mIsKey; }
    bool IsHoverCounted() const { return mHoverCounted; }
    // The pointer is inside the Docker window, buttons or not.
    bool IsMouseInside() const { return mMouseInside; }

    int GetHostWindowDesktopId() const;
    void SetHostWindowDesktopId(int desktop);
    bool IsOnHostDesktop() const;
    bool IsOnActiveHostDesktop() const;
    void EmitHostDesktopChanged(int desktop);

    // Whether a window of an explorer or metacity application keeps it: only the plain
    // top-level kinds do; the others go to the default application.
    bool ShouldKeepGuestApp(const cui::GuestApp *app);

private:
    void SetDockerWindow(DUIDockerCoordinatedWindow *window);
    void SendGuestAppToDocker();
    void OnMinimizedChanged();
    void UpdateExposeHidden();
    void OnTopmostChanged();
    void OnFocusedChanged();
    void OnReady();
    void UpdateDockerWindowFrame();
    void UpdateHover();
    void SetHoverCounted(bool counted);
    void OnGuestAppProxyEnded();
    void OnDesktopChanged();
    void FollowHostDesktop();
    bool IsPlainTopLevel();

    SeamworkMgr *mDuiSeamworkMgr;
    SeamworkMacOSCoordinateConverter *mCoordinateConverter;
    NSHolder<DUIDockerWindowProxy> mDockerWindowProxy;
    NSHolder<DUIDockerCoordinatedWindow> mDockerWindow;
    sigc::connection mGuestAppConnection;
    bool mHoverCounted = false;
    bool mMouseInside = false;
    bool mSpacesSupport;
    bool mGuestAppPending = false;
    bool mIsKey = false;
    sigc::connection mScreensConnection;
    sigc::connection mDesktopConnection;
};

}  // namespace dui
