/*
 * Keeps a guest window's model and its Docker window in step. Guest changes are stored in the base
 * class, and most are passed on only while the proxy is connected. OnDockerConnectWindow builds
 * the Docker window and brings it up to date with what was stored before. Pointer and key events
 * travel the other way, to the manager, which also keeps the count of hovered windows and the set
 * of windows still awaiting their host window. The guest application is settled separately, once
 * the window is ready.
 */
#include "seamworkWindow.h"

#include <algorithm>
#include <cctype>

#include "appKitResponder.h"
#include "appKitWindow.h"
#include "cuiGuestAppMgr.h"
#include "cuiMksScreenMgr.h"
#include "cuiVM.h"
#include "duiDockerCoordinatedWindow.h"
#include "duiDockerWindowProxy.h"
#include "duiGuestApp.h"
#include "duiMKS.h"
#include "duiMKSScreenMgr.h"
#include "duiMKSWindowViewCoordinator.h"
#include "duiSeamworkMgr.h"
#include "duiVM.h"
#include "foundationValues.h"
#include "log.h"
#include "quartzWorkspaces.h"
#include "seamworkMacOSCoordinateConverter.h"
#include "vmSmallControls.h"

namespace dui {

namespace {

// Attributes that keep a window out of the plain top-level kinds.
const cui::SeamworkWindowAttribute kExcludingAttributes[] = {17, 14};

bool IsPlainType(cui::SeamworkWindowType type)
{
    return type == 0 || type == 2 || type == -1;
}

std::string Lower(const char *text)
{
    std::string s = text;
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool EndsWith(const std::string &s, const std::string &end)
{
    // The size test must come first: without it the subtraction would wrap around for a string
    // shorter than the ending.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

SeamworkWindow::SeamworkWindow(SeamworkMgr *mgr, uint32 windowId,
                               SeamworkMacOSCoordinateConverter *converter, DUIDnD *dnd,
                               NSString *vmUUID, bool spacesSupport)
    : cui::SeamworkWindow(mgr, windowId),
      mDuiSeamworkMgr(mgr),
      mCoordinateConverter(converter),
      mSpacesSupport(spacesSupport)
{
    // Balanced by the call with false in OnDockerConnectWindow, or in the destructor if the Docker
    // never connects the window.
    mgr->SetWindowAwaitingHost(int32(windowId), true);
    // The proxy has to exist before the handlers below run, since they use it without a null
    // check. While its own init runs, the holder is still empty.
    mDockerWindowProxy = NSHolder<DUIDockerWindowProxy>::Adopt(
        (new DUIDockerWindowProxy)->initWithSeamworkWindow(this, dnd, vmUUID));
    // Connecting a signal reports only later changes, so each handler here is also called once by
    // hand to apply the present state. The ready signal is the exception: nothing is pending yet.
    minimizedChanged.connect(sigc::mem_fun(*this, &SeamworkWindow::OnMinimizedChanged));
    OnMinimizedChanged();
    attributeChanged.connect(
        sigc::hide(sigc::hide(sigc::mem_fun(*this, &SeamworkWindow::UpdateExposeHidden))));
    UpdateExposeHidden();
    typeChanged.connect(sigc::hide(sigc::mem_fun(*this, &SeamworkWindow::UpdateExposeHidden)));
    UpdateExposeHidden();
    topmostChanged.connect(sigc::mem_fun(*this, &SeamworkWindow::OnTopmostChanged));
    OnTopmostChanged();
    focusedChanged.connect(sigc::mem_fun(*this, &SeamworkWindow::OnFocusedChanged));
    OnFocusedChanged();
    ready.connect(sigc::mem_fun(*this, &SeamworkWindow::OnReady));
    if (cui::MKSScreenMgr *screens = mgr->GetVM()->GetMKSScreenMgr()) {
        mScreensConnection = screens->virtualBoundsChanged.connect(
            sigc::mem_fun(*this, &SeamworkWindow::UpdateDockerWindowFrame));
    }
}

SeamworkWindow::~SeamworkWindow()
{
    // Listeners are told first, while the proxy, the Docker window and the application are still
    // in place.
    destroying.emit();
    destroying.clear();
    mScreensConnection.disconnect();
    mDesktopConnection.disconnect();
    // Gives back this window's share of the manager's hover count, which would otherwise stay
    // raised after the window is gone.
    if (mHoverCounted) {
        SetHoverCounted(false);
    }
    mDockerWindowProxy->orderOut();
    ClearDockerWindow();
    mDockerWindowProxy->close();
    mDockerWindowProxy.reset();
    // The Docker can no longer report the loss of key status through the closed proxy, so it is
    // reported here.
    if (mIsKey) {
        OnDockerDidResignKey();
    }
    mDuiSeamworkMgr->SetWindowAwaitingHost(int32(GetWindowId()), false);
    // For a ready window this drops the use held on its application. The proxy is already gone,
    // which is why SendGuestAppToDocker checks it for null.
    SetGuestApp(nullptr);
    mGuestAppConnection.disconnect();
}

// ---- guest state to the host window ----

void SeamworkWindow::SetRect(const _Box &rect)
{
    cui::SeamworkWindow::SetRect(rect);
    UpdateDockerWindowFrame();
}

void SeamworkWindow::Update(const _Region *) {}

void SeamworkWindow::SetRegion(const _Region *shape)
{
    cui::SeamworkWindow::SetRegion(shape);
    // A shape that arrives before the connection stays in the base class; OnDockerConnectWindow
    // sends it by calling this method with the stored region.
    if (mDockerWindowProxy != nullptr && mDockerWindowProxy->isConnected()) {
        mDockerWindowProxy->refreshRegion(GetRegion());
        if (mDockerWindow != nullptr) {
            mDockerWindow->setDockerWindowRegion(shape);
        }
    }
}

void SeamworkWindow::SetTitle(const utf::string &title)
{
    StoreTitle(title);
    if (mDockerWindowProxy->isConnected()) {
        mDockerWindowProxy->setTitle(GetTitleString());
    }
}

void SeamworkWindow::OnMinimizedChanged()
{
    if (!mDockerWindowProxy->isConnected()) {
        return;
    }
    if (IsMinimized()) {
        mDockerWindowProxy->miniaturize();
    } else {
        mDockerWindowProxy->deminiaturize();
    }
}

void SeamworkWindow::OnTopmostChanged()
{
    if (mDockerWindowProxy->isConnected()) {
        mDockerWindowProxy->setTopmost(IsTopmost());
    }
}

void SeamworkWindow::UpdateExposeHidden()
{
    if (mDockerWindowProxy->isConnected()) {
        mDockerWindowProxy->setExposeHidden(IsHiddenFromExpose());
    }
}

void SeamworkWindow::OnFocusedChanged()
{
    // This does not wait for the Docker. A window focused before it is connected is activated
    // again at the end of OnDockerConnectWindow.
    if (IsFocused()) {
        mDuiSeamworkMgr->ActivateWindowApp(this);
    }
}

void SeamworkWindow::OnReady()
{
    // Runs SetGuestApp again with the application stored before the window was ready, this time
    // with the full choice and use counting.
    if (mGuestAppPending) {
        SetGuestApp(GetGuestApp());
    }
}

bool SeamworkWindow::IsPlainTopLevel()
{
    if (!IsPlainType(GetType())) {
        return false;
    }
    for (cui::SeamworkWindowAttribute attribute : kExcludingAttributes) {
        bool value = false;
        // An attribute excludes the window only if it can be read and is true; one that
        // GetAttribute does not report counts as unset.
        if (GetAttribute(attribute, &value) && value) {
            return false;
        }
    }
    return true;
}

bool SeamworkWindow::IsHiddenFromExpose()
{
    return IsPlainTopLevel();
}

void SeamworkWindow::UpdateDockerWindowFrame()
{
    // Rectangle and screen changes can arrive before the Docker window exists;
    // OnDockerConnectWindow calls this again once it does.
    if (mDockerWindow == nullptr) {
        return;
    }
    const _Box rect = GetRect();
    Rect bounds = {};
    if (cui::MKSScreenMgr *screens = mDuiSeamworkMgr->GetVM()->GetMKSScreenMgr()) {
        bounds = screens->GetVirtualBounds();
    }
    // The guest frame keeps the guest's y-down axis and is only shifted by the virtual bounds: x1
    // of 2000 with a left bound of -1920 gives 80. The 64-bit sums and differences cannot
    // overflow, even for a rectangle spanning the whole 32-bit range.
    const NSRect guestScreenFrame =
        NSMakeRect(CGFloat(int64_t(rect.x1) + bounds.left), CGFloat(int64_t(rect.y1) + bounds.top),
                   CGFloat(int64_t(rect.x2) - rect.x1), CGFloat(int64_t(rect.y2) - rect.y1));
    mDockerWindow->setDockerWindowFrame(GetHostFrame(), guestScreenFrame);
}

NSRect SeamworkWindow::GetHostFrame()
{
    _Box host = {};
    mCoordinateConverter->GuestToHostRect(GetRect(), host);
    return NSMakeRect(CGFloat(host.x1), CGFloat(host.y1), CGFloat(int64_t(host.x2) - host.x1),
                      CGFloat(int64_t(host.y2) - host.y1));
}

NSString *SeamworkWindow::GetTitleString() const
{
    return NSString::stringWithUTF8String(GetTitle().c_str());
}

NSPoint SeamworkWindow::HostToGuestPoint(NSPoint host)
{
    // Fractions are cut off before the conversion, so 10.9 is converted as 10; the converter then
    // clamps the point into its box.
    const int32 in[2] = {SaturateToInt32(float(host.x)), SaturateToInt32(float(host.y))};
    int32 out[2] = {0, 0};
    mCoordinateConverter->HostToGuestPoint(in, out);
    return NSPoint{CGFloat(out[0]), CGFloat(out[1])};
}

void SeamworkWindow::ClampToGuestScreen(NSPoint &point) const
{
    mCoordinateConverter->ClampPoint(point);
}

int SeamworkWindow::GetHostWindowId() const
{
    return mDockerWindowProxy != nullptr && mDockerWindowProxy->isConnected()
               ? mDockerWindowProxy->windowID()
               : -1;
}

DUIVM *SeamworkWindow::GetDUIVM() const
{
    auto *vm = dynamic_cast<dui::VM *>(mDuiSeamworkMgr->GetVM());
    return vm != nullptr ? vm->GetDUIVM() : nullptr;
}

void SeamworkWindow::Close()
{
    GetSeamworkMgr().CloseWindow(this, cui::AbortSlot(), cui::DoneSlot());
}

// ---- the Docker window ----

void SeamworkWindow::SetDockerWindow(DUIDockerCoordinatedWindow *window)
{
    // The old window is disconnected before it is let go. Setting the same window again must not
    // disconnect it, hence the second test.
    if (mDockerWindow != nullptr && mDockerWindow != window) {
        mDockerWindow->disconnect();
    }
    mDockerWindow.reset(window);
}

void SeamworkWindow::OnDockerConnectWindow()
{
    DUIVM *face = GetDUIVM();
    DUIMKSScreenMgr *screens = face != nullptr ? face->mksScreenMgr() : nullptr;
    // The VM, its screen manager and its MKS may each be absent; the screen or the coordinator is
    // then passed on as null.
    DUIMKSScreen *screen = screens != nullptr ? screens->screenWithID(-1) : nullptr;
    DUIMKSWindowViewCoordinator *coordinator = nullptr;
    if (face != nullptr && face->mks() != nullptr) {
        coordinator = static_cast<DUIMKSWindowViewCoordinator *>(
            (new DUIMKSWindowViewCoordinator)->initWithMKS(face->mks())->autorelease());
    }
    SetDockerWindow(static_cast<DUIDockerCoordinatedWindow *>(
        (new DUIDockerCoordinatedWindow)->initWithCoordinator(coordinator)->autorelease()));
    // The frame is set before the window is tied to the proxy. The region follows, because
    // SetRegion forwards a shape only to an existing Docker window.
    UpdateDockerWindowFrame();
    mDockerWindow->connectToWindowProxy(mDockerWindowProxy.get(), screen);
    SetRegion(GetRegion());
    mDockerWindowProxy->synchronizeWindowAttributes();
    if (mSpacesSupport && IsOnHostDesktop()) {
        FollowHostDesktop();
    }
    mDuiSeamworkMgr->SetWindowAwaitingHost(int32(GetWindowId()), false);
    if (IsFocused()) {
        mDuiSeamworkMgr->ActivateWindowApp(this);
    }
}

void SeamworkWindow::OnDockerWillDraw()
{
    if (mDockerWindow != nullptr) {
        mDockerWindow->onDockerWillDraw();
    }
}

void SeamworkWindow::OnDockerRebindWindow()
{
    if (mDockerWindow != nullptr) {
        mDockerWindow->onDockerRebindWindow();
    }
}

// ---- pointer and key ----

void SeamworkWindow::OnDockerMouseEvent(NSEvent *event)
{
    const int type = event->type();
    if (type == NSEventTypeLeftMouseUp || type == NSEventTypeRightMouseUp ||
        type == NSEventTypeOtherMouseUp) {
        // UpdateHover ignores changes while a button is down, so a release is the moment to catch
        // up with them.
        UpdateHover();
    }
    if (type == NSEventTypeLeftMouseDragged && GetLastDragType() == NONE) {
        RecordMove();
    }
    mDuiSeamworkMgr->OnDockerMouseEvent(event, this);
}

void SeamworkWindow::OnDockerMouseEntered()
{
    mMouseInside = true;
    UpdateHover();
}

void SeamworkWindow::OnDockerMouseExited()
{
    mMouseInside = false;
    UpdateHover();
}

void SeamworkWindow::UpdateHover()
{
    bool buttons[5] = {};
    VMMouseButtonsState(&buttons[0], &buttons[1], &buttons[2], &buttons[3], &buttons[4]);
    const bool buttonDown =
        std::find(std::begin(buttons), std::end(buttons), true) != std::end(buttons);
    // Hover is frozen during a press. If the pointer leaves with a button held, the window stays
    // counted until the release. Comparing the two flags makes the manager see strictly
    // alternating up and down steps, so repeated enter events count once.
    if (buttonDown || mHoverCounted == mMouseInside) {
        return;
    }
    SetHoverCounted(mMouseInside);
}

void SeamworkWindow::SetHoverCounted(bool counted)
{
    mHoverCounted = counted;
    mDuiSeamworkMgr->AdjustHoveredWindowCount(counted);
}

void SeamworkWindow::OnDockerDidBecomeKey()
{
    if (mIsKey) {
        Warning("%s, got a window become key message when window was already key\n",
                "OnDockerDidBecomeKey");
    }
    // The flag is set before the manager is told, so that IsKey already gives the new answer if it
    // asks. A repeated message is logged but still passed on.
    mIsKey = true;
    mDuiSeamworkMgr->OnWindowKeyChanged();
}

void SeamworkWindow::OnDockerDidResignKey()
{
    if (!mIsKey) {
        Warning("%s, got a window resign key message when window wasn't key\n",
                "OnDockerDidResignKey");
    }
    mIsKey = false;
    mDuiSeamworkMgr->OnWindowKeyChanged();
}

// ---- z-order ----

void SeamworkWindow::OrderAbove(cui::SeamworkWindow *other)
{
    auto *below = static_cast<SeamworkWindow *>(other);
    // Both windows need a host window to be ordered. A window known to be on another Space is left
    // alone; one with no known Space passes this test.
    if (!IsOnActiveHostDesktop() || !mDockerWindowProxy->isConnected() ||
        !below->mDockerWindowProxy->isConnected()) {
        return;
    }
    mDockerWindowProxy->orderWindowAboveWindow(below);
}

bool SeamworkWindow::IsAbove(const cui::SeamworkWindow *other)
{
    const int mine = GetHostWindowId();
    const int theirs = static_cast<const SeamworkWindow *>(other)->GetHostWindowId();
    // The list runs from front to back, so whichever of the two numbers turns up first belongs to
    // the higher window. If neither is listed, the answer is false.
    for (int number : NSWindowList()) {
        if (number == mine) {
            return true;
        }
        if (number == theirs) {
            return false;
        }
    }
    return false;
}

void SeamworkWindow::OrderFront()
{
    if (!IsOnActiveHostDesktop() || !mDockerWindowProxy->isConnected()) {
        return;
    }
    // Read before ordering, because a window may get its Space only by being ordered in. In that
    // case it starts to follow the Space now.
    const bool wasOnDesktop = IsOnHostDesktop();
    mDockerWindowProxy->orderWindowAboveWindow(nullptr);
    if (mSpacesSupport && !wasOnDesktop) {
        FollowHostDesktop();
    }
}

// ---- guest application ----

GuestApp *SeamworkWindow::GetDUIGuestApp() const
{
    return dynamic_cast<GuestApp *>(GetGuestApp());
}

bool SeamworkWindow::ShouldKeepGuestApp(const cui::GuestApp *app)
{
    const std::string uri = Lower(app->GetURI().c_str());
    // The first test looks at the end of the URI and the second at its start. Lower-casing lets
    // "/Windows/Explorer.EXE" match too. Applications matching neither keep their windows whatever
    // the type.
    if (!EndsWith(uri, "/windows/explorer.exe") && uri.rfind("file:///usr/bin/metacity", 0) != 0) {
        return true;
    }
    return IsPlainTopLevel();
}

void SeamworkWindow::SetGuestApp(cui::GuestApp *app)
{
    // Before the window is ready the application is only stored: no use is counted and the Docker
    // is not told. OnReady finishes the work.
    if (!IsReady()) {
        mGuestAppPending = true;
        cui::SeamworkWindow::SetGuestApp(app);
        return;
    }
    GuestApp *old = GetDUIGuestApp();
    if (app != nullptr && !ShouldKeepGuestApp(app)) {
        cui::GuestAppMgr *apps = GetSeamworkMgr().GetVM()->GetGuestAppMgr();
        app = apps != nullptr ? apps->GetDefaultGuestApp() : nullptr;
    }
    GuestApp *now = dynamic_cast<GuestApp *>(app);
    // A pending application was stored without a use, so it must be counted now even though old
    // and new are the same, and the old one must not be released. For example, A stored early gets
    // one AddUse and no RemoveUse here. After that, setting A again changes no count.
    if (old != now || mGuestAppPending) {
        if (old != nullptr && !mGuestAppPending) {
            old->RemoveUse();
            mGuestAppConnection.disconnect();
        }
        if (now != nullptr) {
            now->AddUse();
            mGuestAppConnection.disconnect();
            mGuestAppConnection = now->proxyAppDied.connect(
                sigc::mem_fun(*this, &SeamworkWindow::OnGuestAppProxyEnded));
        }
    }
    mGuestAppPending = false;
    cui::SeamworkWindow::SetGuestApp(app);
    SendGuestAppToDocker();
}

void SeamworkWindow::SendGuestAppToDocker()
{
    if (mDockerWindowProxy != nullptr && GetGuestApp() != nullptr) {
        mDockerWindowProxy->setGuestApp(
            NSString::stringWithUTF8String(GetGuestApp()->GetURI().c_str()));
    }
}

void SeamworkWindow::ResendGuestApp(const std::string &uri)
{
    // The comparison is exact, including case, and a window that is not ready sends nothing
    // because its application may still be replaced.
    if (IsReady() && GetGuestApp() != nullptr && uri == GetGuestApp()->GetURI().c_str()) {
        SendGuestAppToDocker();
    }
}

void SeamworkWindow::OnGuestAppProxyEnded()
{
    // Key status is given up first so that the manager does not go on seeing a key window whose
    // Docker window has been dropped. The proxy itself stays, and a later connect builds a new
    // Docker window.
    if (mIsKey) {
        OnDockerDidResignKey();
    }
    ClearDockerWindow();
}

// ---- Spaces ----

int SeamworkWindow::GetHostWindowDesktopId() const
{
    const int window = GetHostWindowId();
    int workspace = 0;
    const CGError error = CGSGetWindowWorkspace(_CGSDefaultConnection(), window, &workspace);
    if (error != kCGErrorSuccess) {
        Warning("%s: Couldn't get workspace for window %d, err: %d\n", "GetHostWindowDesktopId",
                window, error);
        return -1;
    }
    // Shifts the system's number down by one, so workspace 1 becomes desktop 0. Workspace 0
    // becomes -1, which IsOnHostDesktop treats like a failed lookup.
    return workspace - 1;
}

void SeamworkWindow::SetHostWindowDesktopId(int)
{
    Warning("%s: moving window to a different desktop is not yet implemented\n",
            "SetHostWindowDesktopId");
}

bool SeamworkWindow::IsOnHostDesktop() const
{
    return mDockerWindowProxy != nullptr && mDockerWindowProxy->isConnected() &&
           GetHostWindowDesktopId() >= 0;
}

bool SeamworkWindow::IsOnActiveHostDesktop() const
{
    // A window with no known Space counts as active; otherwise OrderFront could never show it for
    // the first time.
    if (!IsOnHostDesktop()) {
        return true;
    }
    return GetHostWindowDesktopId() == mDuiSeamworkMgr->GetActiveHostDesktop();
}

void SeamworkWindow::EmitHostDesktopChanged(int desktop)
{
    if (mSpacesSupport) {
        hostDesktopChanged.emit(uint32(desktop));
    }
}

void SeamworkWindow::FollowHostDesktop()
{
    EmitHostDesktopChanged(GetHostWindowDesktopId());
    // This method can run again after a reconnect, and the test keeps OnDesktopChanged from being
    // connected twice.
    if (!mDesktopConnection.connected()) {
        mDesktopConnection =
            desktopChanged.connect(sigc::mem_fun(*this, &SeamworkWindow::OnDesktopChanged));
    }
}

void SeamworkWindow::OnHostDesktopSwitched(int desktop)
{
    // Only windows on the Space just switched to announce it; the others keep the desktop they
    // last reported.
    if (IsOnHostDesktop() && GetHostWindowDesktopId() == desktop) {
        EmitHostDesktopChanged(desktop);
    }
}

void SeamworkWindow::OnDesktopChanged()
{
    if (IsOnActiveHostDesktop()) {
        SetHostWindowDesktopId(GetDesktop());
    }
}

}  // namespace dui
