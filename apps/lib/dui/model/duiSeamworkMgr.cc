/*
 * Joins the guest's Seamwork windows to the Mac's Docker, Spaces, keyboard focus and dialogs.
 * DUISeamworkMgr is the face other code talks to; it creates and deletes a dui::SeamworkMgr, which
 * does the work on top of the cui manager and calls back through mPeer. Docker and window events
 * come in by guest application URI or window, are resolved against mWindows and mZOrder, and leave
 * as requests to the guest or its MKS. Key window changes meet in UpdateKeyboardFocus, the one
 * place that sets the grab state. Short timers hold back stacking, focus release and activation
 * until passing states have settled.
 */
#include "duiSeamworkMgr.h"

#include <algorithm>

#include "appKitApplication.h"
#include "appKitDisplay.h"
#include "appKitResponder.h"
#include "appKitScreen.h"
#include "appKitWorkspace.h"
#include "cuiGuestApp.h"
#include "cuiGuestAppMgr.h"
#include "cuiScheduler.h"
#include "cuiSeamworkWindow.h"
#include "cuiVMStatus.h"
#include "duiDockerAppProxy.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiDockerHiddenWindowProxy.h"
#include "duiDockerWindowProxy.h"
#include "duiMKS.h"
#include "duiVMKeyboardMouseConnection.h"
#include "duiGlue.h"
#include "duiGuestApp.h"
#include "duiGuestAppList.h"
#include "duiGuestAppMgr.h"
#include "duiProxyAppPublisher.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "log.h"
#include "preference.h"
#include "quartzWorkspaces.h"
#include "rect.h"
#include "seamworkMacOSCoordinateConverter.h"
#include "seamworkWindow.h"
#include "vmScreenAdditions.h"
#include "vmSmallControls.h"
#include "vmProcess.h"
#include "vmWorkspaceAdditions.h"

namespace dui {

namespace {

// The window server's notices the manager follows, with the warnings of a failed
// registration and removal.
struct WorkspaceNotice {
    CGSNotificationType type;
    // Both formats take the caller's name first and the CGError second.
    const char *registerWarning;
    const char *removeWarning;
};

const WorkspaceNotice kWorkspaceNotices[] = {
    {kCGSWorkspaceChangedNotification,
     "%s: Couldn't register workspace change callback, error %d.\n",
     "%s: Couldn't remove workspace changed notification, error %d.\n"},
    {kCGSWorkspaceConfigurationDisabledNotification,
     "%s: Couldn't register workspace reconfiguration disabled callback, error %d.\n",
     "%s: Couldn't remove configuration disable change notification, error %d.\n"},
    {kCGSWorkspaceConfigurationEnabledNotification,
     "%s: Couldn't register workspace reconfiguration enabled callback, error %d.\n",
     "%s: Couldn't remove configuration enable change notification, error %d.\n"},
};

// A Docker's wheel arrives as an application-defined event with the amount in data2.
constexpr short kDockerWheelEventSubtype = 99;
// Windows the guest cannot focus: this type, or the attribute set.
constexpr cui::SeamworkWindowType kUnfocusableWindowType = 3;
constexpr cui::SeamworkWindowAttribute kNoFocusAttribute = 17;

// Null when the VM has no application manager or its default application is not a dui::GuestApp;
// callers then skip the use counting.
dui::GuestApp *DefaultGuestApp(cui::VM *vm)
{
    cui::GuestAppMgr *apps = vm->GetGuestAppMgr();
    return apps != nullptr ? dynamic_cast<dui::GuestApp *>(apps->GetDefaultGuestApp()) : nullptr;
}

}  // namespace

// The preference for Spaces is read once, so a change to it reaches only managers made later. The
// converter given to the base is also kept as mMacConverter, for the calls that take Mac
// rectangles.
SeamworkMgr::SeamworkMgr(cui::VM *vm, SeamworkMacOSCoordinateConverter *converter,
                         DUISeamworkMgr *peer)
    : cui::SeamworkMgr(vm, converter),
      mPeer(peer),
      mMacConverter(converter),
      mSupportsSpaces(Preference_GetBool(FALSE, "seamwork.supportSpaces"))
{
    mDisplayMode = {};
    // The Docker proxy is built around the VM's identifier, so a changed UUID calls for a new
    // proxy.
    if (cui::VMStatus *status = vm->GetStatus()) {
        status->uuidChanged.connect(sigc::mem_fun(*this, &SeamworkMgr::RecreateDockerAppProxy));
    }
    RecreateDockerAppProxy();
    // The window server keeps this as a bare context pointer. The destructor has to remove the
    // same callback, type and context. A failed registration is only logged, and the manager works
    // on without that notice.
    for (const WorkspaceNotice &notice : kWorkspaceNotices) {
        const CGError error = CGSRegisterConnectionNotifyProc(
            _CGSDefaultConnection(), OnWorkspaceNotification, notice.type, this);
        if (error != kCGErrorSuccess) {
            Warning(notice.registerWarning, "SeamworkMgr", error);
        }
    }
    UpdateDesktopConfig();
}

SeamworkMgr::~SeamworkMgr()
{
    // The windows call back into this manager as they go, so they go while it is whole.
    while (!mWindows.empty()) {
        RemoveWindow(mWindows.begin());
    }
    for (const WorkspaceNotice &notice : kWorkspaceNotices) {
        const CGError error = CGSRemoveConnectionNotifyProc(
            _CGSDefaultConnection(), OnWorkspaceNotification, notice.type, this);
        if (error != kCGErrorSuccess) {
            Warning(notice.removeWarning, "~SeamworkMgr", error);
        }
    }
    // mDelegate may be the proxy itself, so it is cleared before the proxy is released. A delegate
    // set from elsewhere is left alone.
    if (mDelegate == mDockerAppProxy) {
        mDelegate = nullptr;
    }
    if (mDockerAppProxy != nullptr) {
        // The proxy and the hidden window were made with a pointer to this manager, so they are
        // shut down before they are released.
        mDockerAppProxy->disconnect();
        mDockerAppProxy.reset();
    }
    if (mHiddenWindow != nullptr) {
        mHiddenWindow->close();
        mHiddenWindow.reset();
    }
    // A timer still waiting would call into a manager that is gone.
    mPendingTimer.disconnect();
    mFocusTimer.disconnect();
    mActivationTimer.disconnect();
}

// The switch of a workspace needs just the active desktop. The two configuration notices reread
// the whole layout, which ends in UpdateActiveDesktop as well.
void SeamworkMgr::OnWorkspaceNotification(int type, void *, unsigned, void *context)
{
    SeamworkMgr *mgr = static_cast<SeamworkMgr *>(context);
    if (type == kCGSWorkspaceChangedNotification) {
        mgr->UpdateActiveDesktop();
    } else {
        mgr->UpdateDesktopConfig();
    }
}

void SeamworkMgr::RecreateDockerAppProxy()
{
    // Decided before the proxy is reset, because the comparison needs the old pointer. True when
    // there is no delegate or the delegate is our own proxy; only then may the new proxy take the
    // place.
    const bool delegated = mDelegate == nullptr || mDelegate == mDockerAppProxy;
    if (mDockerAppProxy != nullptr) {
        mDockerAppProxy->disconnect();
        mDockerAppProxy.reset();
    }
    if (delegated) {
        mDelegate = nullptr;
    }
    const std::string uuid = GetVMIdentifier();
    // Without an identifier there is no proxy, and the delegate stays null if it was ours. A later
    // uuidChanged signal runs this again.
    if (uuid.empty()) {
        return;
    }
    mDockerAppProxy = NSHolder<DUIDockerAppProxy>::Adopt(
        (new DUIDockerAppProxy)->initWithSeamworkMgr(this, uuid));
    mDockerAppProxy->connect();
    // Shortcuts typed into a guest application go to its Docker.
    if (delegated) {
        mDelegate = mDockerAppProxy.get();
    }
}

// The BIOS UUID as text, or an empty string while the VM has no status object.
std::string SeamworkMgr::GetVMIdentifier() const
{
    cui::VMStatus *status = mVM->GetStatus();
    return status != nullptr ? status->GetUuidBios().c_str() : "";
}

bool SeamworkMgr::On()
{
    // The controller calls on() at each refresh, so the state before the call is kept. Only a real
    // change from off to on adds a use to the default guest application; Off gives that one use
    // back.
    const bool wasOn = IsOn();
    if (!cui::SeamworkMgr::On()) {
        return false;
    }
    UpdateDesktopConfig();
    UpdateCursorGrabAllowed();
    if (!wasOn && IsOn()) {
        if (dui::GuestApp *app = DefaultGuestApp(mVM)) {
            app->AddUse();
        }
    }
    return true;
}

void SeamworkMgr::Off()
{
    // Leaving early when already off keeps RemoveUse below in balance with the single AddUse in
    // On.
    if (!IsOn()) {
        return;
    }
    cui::SeamworkMgr::Off();
    if (auto *apps = dynamic_cast<dui::GuestAppMgr *>(mVM->GetGuestAppMgr())) {
        apps->GetProxyAppMgr()->terminateVMProxyApps();
    }
    // Passing false releases the focus at once instead of starting the delay timer.
    UpdateKeyboardFocus(false);
    UpdateCursorGrabAllowed();
    if (dui::GuestApp *app = DefaultGuestApp(mVM)) {
        app->RemoveUse();
    }
}

// Restacking waits while windows have yet to report back from the host. However many requests
// arrive meanwhile, one flag records them and EndPendingWindows restacks once.
void SeamworkMgr::UpdateZOrder()
{
    if (!mPendingWindows.empty()) {
        mZOrderDeferred = true;
        return;
    }
    cui::SeamworkMgr::UpdateZOrder();
}

// The windows made here are SeamworkWindow objects, which is what the static casts on entries of
// mWindows elsewhere count on. Without a peer or its VM the window gets null for drag and drop and
// for the UUID.
cui::SeamworkWindow *SeamworkMgr::CreateSeamworkWindow(uint32 window)
{
    DUIVM *face = mPeer != nullptr ? mPeer->vm() : nullptr;
    return new SeamworkWindow(this, window, mMacConverter, face != nullptr ? face->dnd() : nullptr,
                              face != nullptr ? face->vmUUID() : nullptr, mSupportsSpaces);
}

void SeamworkMgr::OnDisplayModeChanged(uint16, uint16, const VNCDecodePixelFormat &, uint32) {}

bool SeamworkMgr::GetHostDisplayFormat(uint8 *bitsPerPixel, uint8 *depth, bool *trueColour)
{
    const CGDirectDisplayID display = CGMainDisplayID();
    const size_t bits = CGDisplayBitsPerSample(display) * CGDisplaySamplesPerPixel(display);
    // Depth is bits per sample times samples: 8 by 3 gives 24, reported with the display's own
    // bits per pixel, such as 32. A display with 10 bits per sample gives 30, which is out of
    // range, so 24 and 24 are reported instead.
    if (bits >= 15 && bits <= 24) {
        *bitsPerPixel = uint8(CGDisplayBitsPerPixel(display));
        *depth = uint8(bits);
    } else {
        *bitsPerPixel = 24;
        *depth = 24;
    }
    *trueColour = true;
    return true;
}

NSPoint SeamworkMgr::HostToGuestPoint(NSPoint host)
{
    // Coordinates are held to the 16-bit range before conversion: a host x of 40000 goes in as
    // 32767.
    const int32 in[2] = {SaturateToInt16(float(host.x)), SaturateToInt16(float(host.y))};
    int32 out[2] = {0, 0};
    cui::SeamworkMgr::HostToGuestPoint(in, out);
    return NSPoint{CGFloat(out[0]), CGFloat(out[1])};
}

NSSize SeamworkMgr::SetBoundingBox(NSRect box)
{
    // The converter must have the new box before the windows are placed again.
    const NSSize size = mMacConverter->SetBoundingBox(box);
    if (IsOn()) {
        for (cui::SeamworkWindow *window : GetWindows()) {
            // Setting a window's own rectangle again looks redundant, but the guest rectangle now
            // maps to another place on the host.
            window->SetRect(window->GetRect());
        }
        // Work areas are measured from the corner of the box, so they change with it.
        mPeer->updateWorkArea();
    }
    return size;
}

int32 SeamworkMgr::GetActiveHostDesktop() const
{
    // The host counts workspaces from 1 and the guest's desktops are counted from 0: workspace 3
    // is desktop 2.
    return NSWorkspaceVMAppKitAdditions::currentWorkspaceNumber() - 1;
}

void SeamworkMgr::UpdateDesktopConfig()
{
    if (!mSupportsSpaces) {
        return;
    }
    int columns = 0;
    int rows = 0;
    NSWorkspaceVMAppKitAdditions::currentWorkspaceLayoutColumns(&columns, &rows);
    std::list<cui::VMGuest::DesktopPosition> positions;
    // Positions count from 1 and run down one column before the next. Two columns and two rows
    // give (1,1), (1,2), (2,1), (2,2).
    for (int column = 1; column <= columns; column++) {
        for (int row = 1; row <= rows; row++) {
            positions.emplace_back(column, row);
        }
    }
    SetDesktopConfig(positions, GetActiveHostDesktop());
    UpdateActiveDesktop();
}

// The guest and each window learn of the new desktop only with Spaces support. The stacking order
// is refreshed in either case, since another workspace shows other windows.
void SeamworkMgr::UpdateActiveDesktop()
{
    if (mSupportsSpaces) {
        const int32 desktop = GetActiveHostDesktop();
        SetActiveDesktop(desktop);
        for (cui::SeamworkWindow *window : GetWindows()) {
            static_cast<SeamworkWindow *>(window)->OnHostDesktopSwitched(desktop);
        }
    }
    UpdateZOrder();
}

void SeamworkMgr::SetWindowAwaitingHost(int32 window, bool awaiting)
{
    if (awaiting) {
        mPendingWindows[window] = true;
        // Each window that starts to wait restarts the timer, so the timeout counts from the
        // latest one and not from the first.
        mPendingTimer.disconnect();
        mPendingTimer = cui::ScheduleCallback(
            sigc::track_obj(sigc::mem_fun(*this, &SeamworkMgr::OnPendingTimer), *this),
            kPendingWindowsTimeoutMs);
        return;
    }
    // Only the last waiting window ends the wait. An id that was not waiting, for instance one the
    // timer has already dropped, changes nothing.
    if (mPendingWindows.erase(window) != 0 && mPendingWindows.empty()) {
        EndPendingWindows();
    }
}

// A window that never reported back is forgotten.
void SeamworkMgr::OnPendingTimer()
{
    mPendingWindows.clear();
    EndPendingWindows();
}

// Callers empty mPendingWindows first; otherwise UpdateZOrder would see waiting windows and defer
// itself again.
void SeamworkMgr::EndPendingWindows()
{
    mPendingTimer.disconnect();
    if (mZOrderDeferred) {
        mZOrderDeferred = false;
        UpdateZOrder();
    }
}

// The hidden window counts like a guest window, so the keyboard can stay with the guest when no
// guest window is key.
bool SeamworkMgr::HasKeyboardFocus() const
{
    if (mHiddenWindow != nullptr && mHiddenWindow->hasKeyboardFocus()) {
        return true;
    }
    for (const auto &[id, window] : mWindows) {
        if (static_cast<const SeamworkWindow *>(window)->IsKey()) {
            return true;
        }
    }
    return false;
}

void SeamworkMgr::OnWindowKeyChanged()
{
    UpdateKeyboardFocus(true);
}

// Settles on one of three grab states. A key window gives grabbed; the mouse over a window, with
// no focus applied before, gives grabbedMotion; otherwise the grab is released. With deferRelease
// the release is put off and everything is checked again when the timer fires, so the gap between
// one window resigning key and the next becoming key does not drop the grab.
void SeamworkMgr::UpdateKeyboardFocus(bool deferRelease)
{
    dui::MKS *mks = dynamic_cast<dui::MKS *>(mVM->GetMKS());
    DUIMKS *face = mks != nullptr ? mks->GetDUIMKS() : nullptr;
    if (HasKeyboardFocus()) {
        if (face != nullptr) {
            face->setGrabState(cui::MKS::grabbed);
        }
        mFocusApplied = true;
        return;
    }
    const bool mouseInside = std::any_of(mWindows.begin(), mWindows.end(), [](const auto &entry) {
        return static_cast<const SeamworkWindow *>(entry.second)->IsMouseInside();
    });
    // While mFocusApplied is set, a mouse inside does not count, so lost focus goes through the
    // full release first. That clears the flag, and a later call can then choose grabbedMotion.
    if (mouseInside && !mFocusApplied) {
        if (face != nullptr) {
            face->setGrabState(cui::MKS::grabbedMotion);
        }
        return;
    }
    if (deferRelease) {
        // A release that is already waiting is not restarted, so a run of key changes cannot put
        // it off without end.
        if (!mFocusTimer.connected()) {
            mFocusTimer = cui::ScheduleCallback(sigc::track_obj(
                                                    [this] {
                                                        // Cleared before the call so that a later release
                                                        // can be scheduled.
                                                        mFocusTimer = sigc::connection();
                                                        UpdateKeyboardFocus(false);
                                                    },
                                                    *this),
                                                kFocusReleaseDelayMs);
        }
        return;
    }
    if (face != nullptr) {
        face->setGrabState(cui::MKS::ungrabbedSoft);
    }
    mFocusApplied = false;
    // No host window is key now, so the guest is told window 0, provided it supports setting the
    // focus.
    cui::VMGuest *guest = mVM->GetGuest();
    if (guest != nullptr && guest->GetCanSetFocusedWindow()) {
        guest->SetFocusedWindow(0, cui::AbortSlot(), cui::DoneSlot());
    }
}

void SeamworkMgr::EnsureKeyboardFocusWindow()
{
    // The hidden window is needed only when the mode is on and nothing else holds the keyboard.
    if (!IsOn() || HasKeyboardFocus()) {
        return;
    }
    mHiddenWindow = NSHolder<DUIDockerHiddenWindowProxy>::Adopt(
        (new DUIDockerHiddenWindowProxy)->initWithSeamworkMgr(this, ns::String(GetVMIdentifier())));
    // The window sends this from its own message handler: it goes once that returns.
    mHiddenWindow->keyResigned.connect(
        sigc::track_obj(sigc::mem_fun(*this, &SeamworkMgr::OnDockerDidResignKey), *this));
    if (dui::GuestApp *app = DefaultGuestApp(mVM)) {
        // The hidden window takes a use of its own on the default application, apart from the one
        // On takes. OnDockerDidResignKey gives it back.
        app->AddUse();
        mHiddenWindow->setGuestApp(ns::String(app->GetURI().c_str()));
    }
}

void SeamworkMgr::OnDockerDidBecomeKey()
{
    UpdateKeyboardFocus(true);
}

void SeamworkMgr::OnDockerDidResignKey()
{
    if (mHiddenWindow != nullptr) {
        mHiddenWindow->close();
        // Goes once the window's message handler that sent this returns.
        mHiddenWindow.leak()->autorelease();
    }
    // Runs after mHiddenWindow has been emptied, so HasKeyboardFocus judges by the guest windows
    // alone.
    UpdateKeyboardFocus(true);
    if (dui::GuestApp *app = DefaultGuestApp(mVM)) {
        app->RemoveUse();
    }
}

// A newer request replaces the waiting one, so after a quick run of window changes only the last
// window's application is activated.
void SeamworkMgr::ActivateWindowApp(SeamworkWindow *window)
{
    mActivationTimer.disconnect();
    // The id is captured and not the pointer, because the window may be removed before the timer
    // fires.
    const uint32 id = window->GetWindowId();
    mActivationTimer = cui::ScheduleCallback(sigc::track_obj(
                                                 [this, id] {
                                                     mActivationTimer = sigc::connection();
                                                     OnActivationTimer(id);
                                                 },
                                                 *this),
                                             kActivationDelayMs);
}

// Everything is looked up afresh, as the mode, the window and its Docker connection may have
// changed during the delay. The default application is left out.
void SeamworkMgr::OnActivationTimer(uint32 id)
{
    SeamworkWindow *window = IsOn() ? FindWindow(id) : nullptr;
    if (window == nullptr || window->GetDockerWindowProxy() == nullptr ||
        !window->GetDockerWindowProxy()->isConnected()) {
        return;
    }
    dui::GuestApp *app = window->GetDUIGuestApp();
    if (app == nullptr || app->GetURI() == kDefaultGuestAppURI || app->GetPeer() == nullptr) {
        return;
    }
    VMProcess *process = app->GetPeer()->proxyAppProcess();
    // HasKeyboardFocus is asked again so that the proxy application does not come forward after
    // the user has moved to something outside the guest.
    if (process != nullptr && !process->isActiveApplication() && HasKeyboardFocus()) {
        process->activateForFrontWindow();
    }
}

void SeamworkMgr::UpdateCursorGrabAllowed()
{
    if (dui::MKS *mks = dynamic_cast<dui::MKS *>(mVM->GetMKS())) {
        // Outside Seamwork the cursor may be grabbed freely. In Seamwork the pointer has to be
        // over at least one guest window.
        mks->SetCursorGrabAllowed(!IsOn() || mHoverCount != 0, cui::DoneSlot(), cui::AbortSlot());
    }
}

// Turns one Docker mouse event into a guest mouse event. The event supplies the type and the wheel
// amount, while the buttons and the position are read from the current system state. Without a
// grab the event is dropped.
void SeamworkMgr::OnDockerMouseEvent(NSEvent *event, SeamworkWindow *window)
{
    dui::MKS *mks = dynamic_cast<dui::MKS *>(mVM->GetMKS());
    if (mks == nullptr || mks->GetDUIMKS() == nullptr || !mks->GetDUIMKS()->isGrabbed()) {
        return;
    }
    const auto moving = [window] {
        return window->IsDragging() && window->GetLastDragType() == cui::SeamworkWindow::MOVE;
    };
    bool buttons[5] = {};
    VMMouseButtonsState(&buttons[0], &buttons[1], &buttons[2], &buttons[3], &buttons[4]);
    // Taken before the event can change the drag state. On the release that ends a move, dragging
    // is cleared below, yet the last position must still be clamped like those before it.
    const bool movingOnArrival = moving();
    double amount = 0;
    const int type = event->type();
    switch (type) {
        case NSEventTypeLeftMouseDragged:
        case NSEventTypeRightMouseDragged:
        case NSEventTypeOtherMouseDragged:
            window->SetDragging(true);
            break;
        case NSEventTypeApplicationDefined:
            if (event->subtype() == kDockerWheelEventSubtype) {
                amount = double(event->data2());
            }
            break;
        case NSEventTypeScrollWheel:
            amount = event->deltaY();
            break;
        default:
            break;
    }
    // The sign is turned and the amount scaled by ten: a deltaY of 1.5 becomes -15. Large amounts
    // are held to 16 bits, so 4000 gives -32768 and not -40000.
    const int wheel = amount != 0 ? SaturateToInt16(float(amount * -10.0)) : 0;
    const bool released = type == NSEventTypeLeftMouseUp || type == NSEventTypeRightMouseUp ||
                          type == NSEventTypeOtherMouseUp;
    // With several buttons down, letting go of one does not end the drag; all five must be up.
    if (window->IsDragging() && released &&
        std::find(std::begin(buttons), std::end(buttons), true) == std::end(buttons)) {
        window->SetDragging(false);
    }
    NSPoint position = NSEvent::mouseLocation();
    if (movingOnArrival || moving()) {
        window->ClampToGuestScreen(position);
    }
    const NSPoint guest = HostToGuestPoint(position);
    mks->SendSeamworkMouseEvent(int(guest.x), int(guest.y), wheel, buttons[0], buttons[1],
                                buttons[2], buttons[3], buttons[4], cui::DoneSlot(),
                                cui::AbortSlot());
}

void SeamworkMgr::OnDockerKeyEvent(NSEvent *event, const std::string &guestAppURI)
{
    // Letting go of Command ends a round of window cycling, so the next shortcut starts from a
    // fresh list. The event is still passed on to the guest below.
    if (event->type() == NSEventTypeFlagsChanged &&
        (event->modifierFlags() & NSEventModifierFlagCommand) == 0) {
        mCyclePosition = -1;
        mCycleList.clear();
    }
    DUIVM *face = mPeer != nullptr ? mPeer->vm() : nullptr;
    DUIVMKeyboardMouseConnection *keys =
        face != nullptr ? face->keyboardMouseConnection() : nullptr;
    if (keys != nullptr) {
        keys->handleEventForGuestApp(event, NSString::stringWithUTF8String(guestAppURI.c_str()));
    }
}

// A leave without a matching enter is ignored, so the count does not fall below zero and a later
// enter still counts as one.
void SeamworkMgr::AdjustHoveredWindowCount(bool hovered)
{
    if (hovered) {
        mHoverCount++;
    } else if (mHoverCount > 0) {
        mHoverCount--;
    }
    UpdateCursorGrabAllowed();
    UpdateKeyboardFocus(true);
}

void SeamworkMgr::OnEmitShortcut(const std::string &shortcutID, SEL action,
                                 const std::string &guestAppURI)
{
    // Window cycling is handled here because it needs the stacking order. Other shortcuts go to
    // the delegate, if it has the selector; otherwise they are dropped.
    if (shortcutID == "CycleWindow" || shortcutID == "CycleWindowReverse") {
        CycleWindows(guestAppURI, shortcutID == "CycleWindowReverse");
        return;
    }
    SEL shortcut = sel_registerName("onKeyboardShortcut:action:forGuestApp:");
    if (mDelegate == nullptr || !mDelegate->respondsToSelector(shortcut)) {
        return;
    }
    NSInvocation invocation(
        shortcut, {NSArgument::Object(NSString::stringWithUTF8String(shortcutID.c_str())),
                   NSArgument::Object(NSString::stringWithUTF8String(
                       action != nullptr ? sel_getName(action) : "")),
                   NSArgument::Object(NSString::stringWithUTF8String(guestAppURI.c_str()))});
    invocation.invokeWithTarget(mDelegate);
}

void SeamworkMgr::CycleWindows(const std::string &guestAppURI, bool reverse)
{
    if (guestAppURI == kDefaultGuestAppURI) {
        return;
    }
    // The list is taken once per round and kept until Command is released. Raising a window
    // changes the stacking order, so a new list at each press could swap between the same two
    // windows.
    if (mCyclePosition == -1) {
        mCyclePosition = 0;
        mCycleList = GetAppWindowIDs(guestAppURI, true, false);
    }
    const int32 size = int32(mCycleList.size());
    if (size == 0) {
        return;
    }
    // With three windows, going forward from 0 visits 1, 2 and 0 again. In reverse, 0 becomes (0 +
    // 3 - 1) % 3 = 2; adding the size keeps the value from going negative.
    mCyclePosition = reverse ? (mCyclePosition + size - 1) % size : (mCyclePosition + 1) % size;
    auto id = mCycleList.begin();
    std::advance(id, mCyclePosition);
    auto found = mWindows.find(*id);
    // A window closed during the round keeps its place in the list, and the press that lands on it
    // raises nothing.
    if (found != mWindows.end()) {
        RaiseWindow(static_cast<SeamworkWindow *>(found->second));
    }
}

// Returns whether the guest was asked, not whether it complied, as the answer arrives later and is
// not followed. The attribute counts only if the window has it and its value is true.
bool SeamworkMgr::FocusWindow(SeamworkWindow *window)
{
    cui::VMGuest *guest = mVM->GetGuest();
    bool unfocusable = false;
    if (guest == nullptr || !guest->GetCanSetFocusedWindow() ||
        window->GetType() == kUnfocusableWindowType ||
        (window->GetAttribute(kNoFocusAttribute, &unfocusable) && unfocusable)) {
        return false;
    }
    guest->SetFocusedWindow(window->GetWindowId(), cui::AbortSlot(), cui::DoneSlot());
    return true;
}

// A window that cannot take the focus is still brought to the top, as a group of one.
void SeamworkMgr::RaiseWindow(SeamworkWindow *window)
{
    if (FocusWindow(window)) {
        return;
    }
    if (cui::VMGuest *guest = mVM->GetGuest()) {
        guest->SetSeamworkTopWindowGroup({window->GetWindowId()}, cui::AbortSlot(),
                                         cui::DoneSlot());
    }
}

std::list<uint32> SeamworkMgr::GetAppWindowIDs(const std::string &guestAppURI, bool inZOrder,
                                               bool includeAll) const
{
    std::list<uint32> ids;
    auto consider = [&](uint32 id, const cui::SeamworkWindow *window) {
        const cui::GuestApp *app = window->GetGuestApp();
        if (app == nullptr || app->GetURI() != guestAppURI.c_str()) {
            return;
        }
        if (!includeAll &&
            !const_cast<SeamworkWindow *>(static_cast<const SeamworkWindow *>(window))
                 ->IsHiddenFromExpose()) {
            return;
        }
        ids.push_back(id);
    };
    // This walk includes minimized windows, while the one in stacking order leaves them out.
    // OnDockerShouldHandleReopen uses that difference to find applications with nothing on screen.
    if (!inZOrder) {
        for (const auto &[id, window] : mWindows) {
            consider(id, window);
        }
        return ids;
    }
    for (uint32 id : mZOrder) {
        auto found = mWindows.find(id);
        // mZOrder may name a window that mWindows does not hold; such ids are passed over.
        if (found != mWindows.end() && !found->second->IsMinimized()) {
            consider(id, found->second);
        }
    }
    return ids;
}

void SeamworkMgr::OnDockerAppDidBecomeActiveWithExecPath(const std::string &guestAppURI,
                                                         bool activationForKeyWindowOnly)
{
    if (!IsOn()) {
        return;
    }
    const std::list<uint32> windows = GetAppWindowIDs(guestAppURI, true, true);
    if (windows.empty()) {
        return;
    }
    SeamworkWindow *focus = nullptr;
    if (!activationForKeyWindowOnly) {
        // The whole application comes forward in its present stacking order, and the first window
        // of that order gets the focus.
        SetTopWindowGroup(windows);
        focus = FindWindow(windows.front());
    } else {
        // Only the key window is raised here and the application's other windows stay where they
        // are. If none is key, focus stays null and the log line below is written.
        for (uint32 id : windows) {
            SeamworkWindow *window = FindWindow(id);
            if (window != nullptr && window->IsKey()) {
                SetTopWindowGroup({id});
                focus = window;
                break;
            }
        }
    }
    if (focus != nullptr) {
        FocusWindow(focus);
    } else {
        Log("%s, error, unable to find window to set focus to for application activation\n",
            "OnDockerAppDidBecomeActiveWithExecPath");
    }
}

void SeamworkMgr::OnDockerShouldHandleReopen(const std::string &guestAppURI, bool,
                                             bool reopenForKeyWindowOnly)
{
    const std::list<uint32> all = GetAppWindowIDs(guestAppURI, false, true);
    if (all.empty()) {
        return;
    }
    const std::list<uint32> shown = GetAppWindowIDs(guestAppURI, true, true);
    // With a window on screen, the application is raised unless only the key window was meant. If
    // all its windows are minimized, just one is brought back.
    if (!shown.empty()) {
        if (!reopenForKeyWindowOnly) {
            SetTopWindowGroup(shown);
        }
        return;
    }
    if (SeamworkWindow *lowest = FindWindow(all.front())) {
        lowest->RequestUnminimize();
    }
}

bool SeamworkMgr::OnDockerAppShouldQuit(const std::string &guestAppURI)
{
    bool asked = false;
    // The loop runs over a copy of the ids and looks each one up again, so closing a window may
    // change mWindows meanwhile. The result says that a close was requested, not that a window has
    // gone.
    for (uint32 id : GetAppWindowIDs(guestAppURI, false, true)) {
        if (SeamworkWindow *window = FindWindow(id)) {
            CloseWindow(window, cui::AbortSlot(), cui::DoneSlot());
            asked = true;
        }
    }
    return asked;
}

void SeamworkMgr::OnDockerRequestWindows(const std::string &guestAppURI)
{
    for (uint32 id : GetAppWindowIDs(guestAppURI, false, true)) {
        if (SeamworkWindow *window = FindWindow(id)) {
            window->ResendGuestApp(guestAppURI);
        }
    }
    // The hidden window stands for the default application only, and is told again only if its
    // Docker connection has not been made.
    if (mHiddenWindow != nullptr && guestAppURI == kDefaultGuestAppURI &&
        !mHiddenWindow->isConnected()) {
        mHiddenWindow->setGuestApp(ns::String(guestAppURI));
    }
}

void SeamworkMgr::OnDockerBringAllToFront(const std::string &guestAppURI)
{
    const std::list<uint32> shown = GetAppWindowIDs(guestAppURI, true, true);
    // An empty group is not sent. Minimized windows are not in the list, so they stay in the
    // Docker.
    if (!shown.empty()) {
        SetTopWindowGroup(shown);
    }
}

void SeamworkMgr::OnDockerAddPinnedApp(const std::string &guestAppURI)
{
    if (DUIGuestAppList *list = GetGuestAppList()) {
        list->addPinnedApp(ns::String(guestAppURI));
    }
}

void SeamworkMgr::OnDockerRemovePinnedApp(const std::string &guestAppURI)
{
    if (DUIGuestAppList *list = GetGuestAppList()) {
        list->removePinnedApp(ns::String(guestAppURI));
    }
}

// Null if the peer, its VM or the application manager is missing; the pin requests then do
// nothing.
DUIGuestAppList *SeamworkMgr::GetGuestAppList() const
{
    DUIVM *face = mPeer != nullptr ? mPeer->vm() : nullptr;
    DUIGuestAppMgr *apps = face != nullptr ? face->guestAppMgr() : nullptr;
    return apps != nullptr ? apps->guestAppList() : nullptr;
}

SeamworkWindow *SeamworkMgr::FindWindow(uint32 id) const
{
    auto found = mWindows.find(id);
    return found != mWindows.end() ? static_cast<SeamworkWindow *>(found->second) : nullptr;
}

void SeamworkMgr::SetTopWindowGroup(const std::list<uint32> &windows)
{
    if (cui::VMGuest *guest = mVM->GetGuest()) {
        guest->SetSeamworkTopWindowGroup(windows, cui::AbortSlot(), cui::DoneSlot());
    }
}

}  // namespace dui

// Builds a method entry that forwards a notice to the given member. An argument of another class
// arrives there as null, which activateForDialog checks for.
#define DIALOG_NOTICE(sel, method)                                                      \
    {                                                                                   \
        sel, "v@:@", [](id self, NSInvocation &inv) {                                   \
            static_cast<DUISeamworkMgr *>(self)->method(dynamic_cast<NSNotification *>( \
                static_cast<NSObject *>(inv.arguments()[0].object)));                   \
            return NSArgument();                                                        \
        }                                                                               \
    }

const NSClassInfo &DUISeamworkMgr::Class()
{
    static const NSClassInfo info(
        "DUISeamworkMgr", &NSObject::Class(),
        {{"isOn", "c@:",
          [](id self, NSInvocation &) {
              return NSArgument::Integer(static_cast<DUISeamworkMgr *>(self)->isOn());
          }},
         DIALOG_NOTICE("onDialogManagerDidDisplayDialog:", onDialogManagerDidDisplayDialog),
         DIALOG_NOTICE("onDialogManagerDidDestroyDialog:", onDialogManagerDidDestroyDialog)});
    return info;
}

NS_REGISTER_CLASS(DUISeamworkMgr);

DUISeamworkMgr *DUISeamworkMgr::initWithVM(DUIVM *vm)
{
    // Set first, since observeDialogManager reads it and the new manager reaches the VM through
    // this object.
    mVM = vm;
    setAdaptedSeamworkMgr(
        new dui::SeamworkMgr(vm->adaptedVM(), new dui::SeamworkMacOSCoordinateConverter, this));
    observeDialogManager();
    return this;
}

void DUISeamworkMgr::observeDialogManager()
{
    DUIDlgMgr *dialogs = mVM->dlgMgr();
    // The flag tells "not yet observing" from "observing while the VM has no dialog manager", as
    // both leave a null pointer. When the manager is another one, the old registrations come off
    // before the new ones go in, so a notice is not delivered twice.
    if (mObservingDialogs && dialogs == mObservedDlgMgr) {
        return;
    }
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->removeObserver(this, DUIDlgMgrDidDialogDisplayNotification);
    center->removeObserver(this, DUIDlgMgrDidDialogDestroyNotification);
    center->addObserver(this, sel_registerName("onDialogManagerDidDisplayDialog:"),
                        DUIDlgMgrDidDialogDisplayNotification, dialogs);
    center->addObserver(this, sel_registerName("onDialogManagerDidDestroyDialog:"),
                        DUIDlgMgrDidDialogDestroyNotification, dialogs);
    mObservedDlgMgr = dialogs;
    mObservingDialogs = true;
}

// Owns the manager it is given and deletes the one before. The settings and the change slot belong
// to the manager object, so they are applied to each new one.
void DUISeamworkMgr::setAdaptedSeamworkMgr(dui::SeamworkMgr *mgr)
{
    delete mAdaptedSeamworkMgr;
    mAdaptedSeamworkMgr = mgr;
    if (mgr == nullptr) {
        return;
    }
    mgr->SetUseSharedFramebuffer(false);
    mgr->SetUseCursor(false);
    // This is how observers learn of a change to isOn; automaticallyNotifiesObserversForKey turns
    // the automatic notice off for that key.
    mgr->onChanged.connect(DUIMakeKVOChangeSlot(this, *mgr, "isOn"));
}

DUISeamworkMgr::~DUISeamworkMgr()
{
    // Ends the dialog notices before the manager is deleted.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    delete mAdaptedSeamworkMgr;
}

bool DUISeamworkMgr::on()
{
    // The VM may have another dialog manager since the last call, so the registration is brought
    // up to date here.
    observeDialogManager();
    return mAdaptedSeamworkMgr->On();
}

void DUISeamworkMgr::off()
{
    mAdaptedSeamworkMgr->Off();
}

bool DUISeamworkMgr::isOn() const
{
    return mAdaptedSeamworkMgr->IsOn();
}

NSPoint DUISeamworkMgr::hostToGuestPoint(NSPoint host)
{
    return mAdaptedSeamworkMgr->HostToGuestPoint(host);
}

NSSize DUISeamworkMgr::setBoundingBox(NSRect box)
{
    // Stored before the call, because the manager may come back through updateWorkArea, which
    // reads it.
    mBoundingBox = box;
    return mAdaptedSeamworkMgr->SetBoundingBox(box);
}

DUIDockerAppProxy *DUISeamworkMgr::dockerAppProxy() const
{
    return mAdaptedSeamworkMgr->GetDockerAppProxy();
}

// Sends the guest the part of each host screen that is free of menu bar and Docker. Mirrored
// screens and those outside the bounding box are left out, and nothing is sent while Seamwork is
// off.
void DUISeamworkMgr::updateWorkArea()
{
    if (!isOn()) {
        return;
    }
    const float bx = float(mBoundingBox.origin.x);
    const float by = float(mBoundingBox.origin.y);
    const float bh = float(mBoundingBox.size.height);
    std::vector<Rect> workAreas;
    for (NSScreen *screen : VMNonMirroredScreens(NSScreen::screens())) {
        const NSRect v = screen->visibleFrame();
        if (!NSIntersectsRect(v, mBoundingBox)) {
            continue;
        }
        const float vx = float(v.origin.x);
        const float vy = float(v.origin.y);
        const float vw = float(v.size.width);
        const float vh = float(v.size.height);
        Rect area = {};
        // Mac screens measure y upwards from the bottom, the guest downwards from the top of the
        // box. With a box at (0,0) and 1080 high, a visible frame at y 80 and 975 high gets y =
        // 1080 - 80 - 975 = 25.
        Rect_SetXYWH(&area, dui::SaturateToInt32(vx - bx),
                     dui::SaturateToInt32((by + bh) - vy - vh), dui::SaturateToInt32(vw),
                     dui::SaturateToInt32(vh));
        workAreas.push_back(area);
    }
    mAdaptedSeamworkMgr->SetDesktopWorkAreas(
        workAreas,
        sigc::track_obj([this](bool cancelled,
                               const cui::Error &error) { onSetWorkAreaAbort(cancelled, error); },
                        *mAdaptedSeamworkMgr),
        sigc::track_obj([this] { onSetWorkAreaDone(); }, *mAdaptedSeamworkMgr));
}

void DUISeamworkMgr::onDialogManagerDidDisplayDialog(NSNotification *notification)
{
    activateForDialog(notification);
}

void DUISeamworkMgr::onDialogManagerDidDestroyDialog(NSNotification *notification)
{
    activateForDialog(notification);
}

// Brings this application forward when a dialog of this VM would otherwise stay behind one of its
// guest applications. Each check that fails leaves the active application as it is.
void DUISeamworkMgr::activateForDialog(NSNotification *notification)
{
    observeDialogManager();
    DUIDlgMgr *dialogs = mVM->dlgMgr();
    // After the registration is refreshed, a notice from a dialog manager that has been replaced
    // is turned away here.
    if (notification == nullptr || dialogs == nullptr || notification->object() != dialogs) {
        return;
    }
    NSDictionary *info = notification->userInfo();
    id document = info != nullptr ? info->objectForKey("document") : nullptr;
    DUIController *controller = DUIController::sharedController();
    id owner = controller != nullptr ? controller->vmForDocument(document) : nullptr;
    // Only a document known to belong to another VM stops the notice. If no owner is found, the
    // dialog is treated as ours.
    if (owner != nullptr && !owner->isEqual(mVM)) {
        return;
    }
    if (NSApp->isActive()) {
        return;
    }
    // The same path serves dialogs that were closed; when the last one has gone there is nothing
    // to come forward for.
    if (!dialogs->hasDialog()) {
        return;
    }
    NSDictionary *active = NSWorkspace::sharedWorkspace()->activeApplication();
    id bundle =
        active != nullptr ? active->objectForKey(NSApplicationBundleIdentifierKey) : nullptr;
    DUIGuestAppMgr *apps = mVM->guestAppMgr();
    // Only if a proxy application of this VM's guest is in front does the activation go ahead, so
    // a dialog does not interrupt work in an unrelated Mac application.
    if (bundle == nullptr || !bundle->isKindOfClass(NSString::Class()) || apps == nullptr ||
        !apps->adaptedGuestAppMgr()->GetProxyAppMgr()->isProxyAppBundleIdentifier(
            ns::Text(static_cast<NSString *>(bundle)))) {
        return;
    }
    NSApp->activateIgnoringOtherApps(true);
}

void DUISeamworkMgr::onSetWorkAreaDone() {}

void DUISeamworkMgr::onSetWorkAreaAbort(bool, const cui::Error &) {}

bool DUISeamworkMgr::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    // isOn is reported by the slot connected in setAdaptedSeamworkMgr. An automatic notice as well
    // would tell observers twice.
    return key != "isOn" && NSObject::automaticallyNotifiesObserversForKey(key);
}
