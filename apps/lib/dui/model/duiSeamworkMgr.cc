#include "duiSeamworkMgr.h"

#include "appKitDisplay.h"
#include "appKitResponder.h"
#include "appKitScreen.h"
#include "cuiGuestApp.h"
#include "cuiGuestAppMgr.h"
#include "cuiScheduler.h"
#include "cuiSeamworkWindow.h"
#include "cuiVMStatus.h"
#include "duiDockerAppProxy.h"
#include "duiGlue.h"
#include "duiGuestApp.h"
#include "duiVM.h"
#include "log.h"
#include "preference.h"
#include "quartzWorkspaces.h"
#include "rect.h"
#include "seamworkMacOSCoordinateConverter.h"
#include "seamworkWindow.h"
#include "vmScreenAdditions.h"
#include "vmWorkspaceAdditions.h"

namespace dui {

namespace {

// The window server's notices the manager follows, with the warnings of a failed
// registration and removal.
struct WorkspaceNotice {
    CGSNotificationType type;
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

dui::GuestApp *DefaultGuestApp(cui::VM *vm)
{
    cui::GuestAppMgr *apps = vm->GetGuestAppMgr();
    return apps != nullptr ? dynamic_cast<dui::GuestApp *>(apps->GetDefaultGuestApp()) : nullptr;
}

}  // namespace

SeamworkMgr::SeamworkMgr(cui::VM *vm, SeamworkMacOSCoordinateConverter *converter,
                         DUISeamworkMgr *peer)
    : cui::SeamworkMgr(vm, converter),
      mPeer(peer),
      mMacConverter(converter),
      mSupportsSpaces(Preference_GetBool(FALSE, "seamwork.supportSpaces"))
{
    mDisplayMode = {};
    if (cui::VMStatus *status = vm->GetStatus()) {
        status->uuidChanged.connect(sigc::mem_fun(*this, &SeamworkMgr::RecreateDockerAppProxy));
    }
    RecreateDockerAppProxy();
    for (const WorkspaceNotice &notice : kWorkspaceNotices) {
        const CGError error = CGSRegisterConnectionNotifyProc(
            CGSDefaultConnection(), OnWorkspaceNotification, notice.type, this);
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
            CGSDefaultConnection(), OnWorkspaceNotification, notice.type, this);
        if (error != kCGErrorSuccess) {
            Warning(notice.removeWarning, "~SeamworkMgr", error);
        }
    }
    if (mDelegate == mDockerAppProxy) {
        mDelegate = nullptr;
    }
    if (mDockerAppProxy != nullptr) {
        mDockerAppProxy->disconnect();
        NSRelease(mDockerAppProxy);
        mDockerAppProxy = nullptr;
    }
    mPendingTimer.disconnect();
}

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
    const bool delegated = mDelegate == nullptr || mDelegate == mDockerAppProxy;
    if (mDockerAppProxy != nullptr) {
        mDockerAppProxy->disconnect();
        NSRelease(mDockerAppProxy);
        mDockerAppProxy = nullptr;
    }
    if (delegated) {
        mDelegate = nullptr;
    }
    cui::VMStatus *status = mVM->GetStatus();
    const utf::string uuid = status != nullptr ? status->GetUuidBios() : utf::string();
    if (uuid.empty()) {
        return;
    }
    mDockerAppProxy = (new DUIDockerAppProxy)->initWithSeamworkMgr(this, uuid.c_str());
    mDockerAppProxy->connect();
    // Shortcuts typed into a guest application go to its Docker.
    if (delegated) {
        mDelegate = mDockerAppProxy;
    }
}

bool SeamworkMgr::On()
{
    const bool wasOn = IsOn();
    if (!cui::SeamworkMgr::On()) {
        return false;
    }
    UpdateDesktopConfig();
    if (!wasOn && IsOn()) {
        if (dui::GuestApp *app = DefaultGuestApp(mVM)) {
            app->AddUse();
        }
    }
    return true;
}

void SeamworkMgr::Off()
{
    if (!IsOn()) {
        return;
    }
    cui::SeamworkMgr::Off();
    if (dui::GuestApp *app = DefaultGuestApp(mVM)) {
        app->RemoveUse();
    }
}

void SeamworkMgr::UpdateZOrder()
{
    if (!mPendingWindows.empty()) {
        mZOrderDeferred = true;
        return;
    }
    cui::SeamworkMgr::UpdateZOrder();
}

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
    const int32 in[2] = {SaturateToInt16(float(host.x)), SaturateToInt16(float(host.y))};
    int32 out[2] = {0, 0};
    cui::SeamworkMgr::HostToGuestPoint(in, out);
    return NSPoint{CGFloat(out[0]), CGFloat(out[1])};
}

NSSize SeamworkMgr::SetBoundingBox(NSRect box)
{
    const NSSize size = mMacConverter->SetBoundingBox(box);
    if (IsOn()) {
        for (cui::SeamworkWindow *window : GetWindows()) {
            window->SetRect(window->GetRect());
        }
        mPeer->updateWorkArea();
    }
    return size;
}

int32 SeamworkMgr::GetActiveHostDesktop() const
{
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
    for (int column = 1; column <= columns; column++) {
        for (int row = 1; row <= rows; row++) {
            positions.emplace_back(column, row);
        }
    }
    SetDesktopConfig(positions, GetActiveHostDesktop());
    UpdateActiveDesktop();
}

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
        mPendingTimer.disconnect();
        mPendingTimer = cui::ScheduleCallback(
            sigc::track_obj(sigc::mem_fun(*this, &SeamworkMgr::OnPendingTimer), *this),
            kPendingWindowsTimeoutMs);
        return;
    }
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

void SeamworkMgr::EndPendingWindows()
{
    mPendingTimer.disconnect();
    if (mZOrderDeferred) {
        mZOrderDeferred = false;
        UpdateZOrder();
    }
}

bool SeamworkMgr::HasKeyboardFocus() const
{
    for (const auto &[id, window] : mWindows) {
        if (static_cast<const SeamworkWindow *>(window)->IsKey()) {
            return true;
        }
    }
    return false;
}

void SeamworkMgr::OnWindowKeyChanged()
{
    mFocusApplied = HasKeyboardFocus();
}

void SeamworkMgr::OnDockerMouseEvent(NSEvent *event, SeamworkWindow *window)
{
    switch (event->type()) {
        case NSEventTypeLeftMouseDragged:
            window->SetDragging(true);
            break;
        case NSEventTypeLeftMouseUp:
        case NSEventTypeRightMouseUp:
        case NSEventTypeOtherMouseUp:
            window->SetDragging(false);
            break;
        default:
            break;
    }
}

void SeamworkMgr::AdjustHoveredWindowCount(bool hovered)
{
    if (hovered) {
        mHoverCount++;
    } else if (mHoverCount > 0) {
        mHoverCount--;
    }
}

void SeamworkMgr::KeyboardShortcut(const std::string &commandID, SEL action,
                                   const std::string &guestAppURI)
{
    const bool forward = commandID == "CycleWindow";
    if (forward || commandID == "CycleWindowReverse") {
        std::list<uint32> windows;  // the application's, topmost first
        for (cui::SeamworkWindow *window : GetWindowsInZOrder()) {
            cui::GuestApp *app = window->GetGuestApp();
            if (app != nullptr && std::string(app->GetURI().c_str()) == guestAppURI) {
                windows.push_back(window->GetWindowId());
            }
        }
        if (windows.size() < 2) {
            return;
        }
        if (forward) {
            RaiseWindows({windows.back()});
        } else {
            windows.pop_front();
            RaiseWindows(windows);
        }
        return;
    }
    SEL shortcut = sel_registerName("onKeyboardShortcut:action:forGuestApp:");
    if (mDelegate == nullptr || !mDelegate->respondsToSelector(shortcut)) {
        return;
    }
    NSInvocation invocation(
        shortcut, {NSArgument::Object(NSString::stringWithUTF8String(commandID.c_str())),
                   NSArgument::Object(NSString::stringWithUTF8String(
                       action != nullptr ? sel_getName(action) : "")),
                   NSArgument::Object(NSString::stringWithUTF8String(guestAppURI.c_str()))});
    invocation.invokeWithTarget(mDelegate);
}

}  // namespace dui

const NSClassInfo &DUISeamworkMgr::Class()
{
    static const NSClassInfo info(
        "DUISeamworkMgr", &NSObject::Class(),
        {{"isOn", "c@:", [](id self, NSInvocation &) {
              return NSArgument::Integer(static_cast<DUISeamworkMgr *>(self)->isOn());
          }}});
    return info;
}

NS_REGISTER_CLASS(DUISeamworkMgr);

DUISeamworkMgr *DUISeamworkMgr::initWithVM(DUIVM *vm)
{
    mVM = vm;
    setAdaptedSeamworkMgr(
        new dui::SeamworkMgr(vm->adaptedVM(), new dui::SeamworkMacOSCoordinateConverter, this));
    return this;
}

void DUISeamworkMgr::setAdaptedSeamworkMgr(dui::SeamworkMgr *mgr)
{
    delete mAdaptedSeamworkMgr;
    mAdaptedSeamworkMgr = mgr;
    if (mgr == nullptr) {
        return;
    }
    mgr->SetUseSharedFramebuffer(false);
    mgr->SetUseCursor(false);
    mgr->onChanged.connect(DUIMakeKVOChangeSlot(this, *mgr, "isOn"));
}

DUISeamworkMgr::~DUISeamworkMgr()
{
    delete mAdaptedSeamworkMgr;
}

bool DUISeamworkMgr::on()
{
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
    mBoundingBox = box;
    return mAdaptedSeamworkMgr->SetBoundingBox(box);
}

DUIDockerAppProxy *DUISeamworkMgr::dockerAppProxy() const
{
    return mAdaptedSeamworkMgr->GetDockerAppProxy();
}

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
        Rect_SetXYWH(&area, dui::SaturateToInt32(vx - bx),
                     dui::SaturateToInt32((by + bh) - vy - vh), dui::SaturateToInt32(vw),
                     dui::SaturateToInt32(vh));
        workAreas.push_back(area);
    }
    mAdaptedSeamworkMgr->SetDesktopWorkAreas(workAreas, cui::AbortSlot(), cui::DoneSlot());
}

bool DUISeamworkMgr::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    return key != "isOn" && NSObject::automaticallyNotifiesObserversForKey(key);
}
