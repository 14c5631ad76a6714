// What the manager sends the guest while the mode runs: window commands, desktops, and key and
// pointer events as client messages of the extension.
#include <stdlib.h>

#include <algorithm>

#include "cuiSeamworkMgr.h"
#include "cuiSeamworkWindow.h"
#include "cuiDlg.h"
#include "cuiLazyString.h"
#include "cuiVM.h"
#include "cuiVMShared.h"
#include "hostinfo.h"
#include "log.h"
#include "pollRegistry.h"

namespace cui {

namespace {

const int DESKTOP_REFRESH_DELAY_US = 350000;
const uint8 CLIENT_MESSAGE_TYPE = 127;
const uint8 KEY_EVENT = 0;
const uint8 POINTER_EVENT = 1;
const uint16 KEY_EVENT_LENGTH = 8;
const uint16 POINTER_EVENT_LENGTH = 24;

void PutBE16(uint8 *p, uint16 v)
{
    p[0] = (uint8)(v >> 8);
    p[1] = (uint8)v;
}

void PutBE32(uint8 *p, uint32 v)
{
    PutBE16(p, (uint16)(v >> 16));
    PutBE16(p + 2, (uint16)v);
}

// A host point on 0..65535 across a guest screen of size pixels; points outside it clamp.
uint32 ScaleToGuest(int32 value, uint32 size)
{
    if (size <= 1) {
        return 0;
    }
    int64 clamped = std::clamp<int64>(value, 0, (int64)size - 1);
    return (uint32)(clamped * 65535 / ((int64)size - 1));
}

// Units of 120 a notch, rounded away from zero.
int16 WheelNotches(int16 wheel)
{
    int32 w = wheel;
    return (int16)(w >= 0 ? (w + 119) / 120 : -((119 - w) / 120));
}

}  // namespace

// ---- window requests ----

void SeamworkMgr::UnminimizeWindow(uint32 window)
{
    if (VMGuest *guest = mVM->GetGuest()) {
        guest->UnminimizeSeamworkWindow(window, AbortSlot(), DoneSlot());
    }
}

void SeamworkMgr::MinimizeWindow(uint32 window)
{
    if (VMGuest *guest = mVM->GetGuest()) {
        guest->MinimizeSeamworkWindow(window, AbortSlot(), DoneSlot());
    }
}

void SeamworkMgr::MaximizeWindow(uint32 window)
{
    if (VMGuest *guest = mVM->GetGuest()) {
        guest->MaximizeSeamworkWindow(window, AbortSlot(), DoneSlot());
    }
}

void SeamworkMgr::UnmaximizeWindow(uint32 window)
{
    if (VMGuest *guest = mVM->GetGuest()) {
        guest->UnmaximizeSeamworkWindow(window, AbortSlot(), DoneSlot());
    }
}

void SeamworkMgr::OnWindowHostDesktopChanged(uint32 desktop, uint32 id)
{
    SeamworkWindow *window = FindWindow(id);
    if (window == nullptr) {
        return;
    }
    if (VMGuest *guest = mVM->GetGuest()) {
        guest->SetSeamworkWindowDesktop(id, desktop, AbortSlot(), DoneSlot());
    }
    window->SetDesktop((int)desktop);
}

// ---- operations with the caller's slots ----

void SeamworkMgr::CloseWindow(SeamworkWindow *window, const AbortSlot &abort, const DoneSlot &done)
{
    if (VMGuest *guest = mVM->GetGuest()) {
        guest->CloseSeamworkWindow(window->GetWindowId(), abort, done);
    }
}

void SeamworkMgr::MoveResizeWindow(SeamworkWindow *window, int32 x, int32 y, int32 width,
                                   int32 height, const AbortSlot &abort,
                                   const VMGuest::MoveResizeDoneSlot &done)
{
    if (VMGuest *guest = mVM->GetGuest()) {
        guest->MoveResizeSeamworkWindow(window->GetWindowId(), x, y, width, height, abort, done);
    }
}

void SeamworkMgr::SetDesktopWorkAreas(const std::vector<Rect> &workAreas, const AbortSlot &abort,
                                      const DoneSlot &done)
{
    if (VMGuest *guest = mVM->GetGuest()) {
        guest->SetSeamworkDesktopWorkAreas(workAreas, abort, done);
    }
}

// ---- desktops ----

void SeamworkMgr::SetActiveDesktop(int32 desktop)
{
    mActiveDesktop = desktop;
    mLastDesktopSwitchTime = SeamworkWindow::currentTime();
    if (VMGuest *guest = mVM->GetGuest()) {
        guest->SetSeamworkActiveDesktop((uint32)desktop, AbortSlot(), DoneSlot());
    }
    activeDesktopChanged.emit();
    Poll_CB_RTimeRemove(OnDesktopRefresh, this, FALSE);
    Poll_CB_RTime(OnDesktopRefresh, this, DESKTOP_REFRESH_DELAY_US, FALSE, nullptr);
}

void SeamworkMgr::OnDesktopRefresh(void *clientData)
{
    SeamworkMgr *mgr = static_cast<SeamworkMgr *>(clientData);
    for (SeamworkWindow *window : mgr->GetWindows()) {
        window->Update(nullptr);
    }
}

void SeamworkMgr::SetDesktopConfig(const std::list<VMGuest::DesktopPosition> &positions,
                                   int32 activeDesktop)
{
    mActiveDesktop = activeDesktop;
    if (VMGuest *guest = mVM->GetGuest()) {
        guest->SetSeamworkDesktopConfig(positions, (uint32)activeDesktop, AbortSlot(), DoneSlot());
    }
}

// ---- key and pointer events ----

void SeamworkMgr::SendKeyEvent(uint16 keyCode, bool down)
{
    uint8 *msg = static_cast<uint8 *>(calloc(1, KEY_EVENT_LENGTH));
    if (msg == nullptr) {
        Warning("%s: Failed to allocate memory for key event\n", "SendKeyEvent");
        return;
    }
    msg[0] = CLIENT_MESSAGE_TYPE;
    msg[1] = KEY_EVENT;
    PutBE16(msg + 2, KEY_EVENT_LENGTH);
    PutBE16(msg + 4, keyCode);
    msg[6] = down ? 1 : 0;
    SendOnConnection(mConnection, msg, KEY_EVENT_LENGTH);
}

void SeamworkMgr::SendMouseEvent(int32 x, int32 y, int16 wheel, bool button1, bool button2,
                                 bool button3, bool button4)
{
    uint8 *msg = static_cast<uint8 *>(calloc(1, POINTER_EVENT_LENGTH));
    if (msg == nullptr) {
        Warning("%s: Failed to allocate memory for mouse event\n", "SendMouseEvent");
        return;
    }
    msg[0] = CLIENT_MESSAGE_TYPE;
    msg[1] = POINTER_EVENT;
    PutBE16(msg + 2, POINTER_EVENT_LENGTH);
    PutBE32(msg + 4, ScaleToGuest(x, mDisplayMode.width));
    PutBE32(msg + 8, ScaleToGuest(y, mDisplayMode.height));
    PutBE32(msg + 12, 1);
    PutBE32(msg + 16, 1);
    PutBE16(msg + 20, (uint16)WheelNotches(wheel));
    uint16 buttons = (button1 ? 1 : 0) | (button2 ? 2 : 0) | (button3 ? 4 : 0) | (button4 ? 8 : 0);
    PutBE16(msg + 22, buttons);
    SendOnConnection(mConnection, msg, POINTER_EVENT_LENGTH);
}

// ---- display topology ----

bool SeamworkMgr::CanGuestSetTopology(const std::vector<Rect> &topology, bool showMessage)
{
    static const char OP[] = "CanGuestSetTopology";
    bool upgrade = IsToolsUpgradeNeededForTopology(mVM, topology);
    bool powerOff = IsPowerOffNeededForTopology(mVM, topology);
    bool can = true;
    if (upgrade) {
        Log("%s: IsToolsUpgradeNeededForTopology is true, falling back to single-monitor mode\n",
            OP);
        can = false;
    }
    if (powerOff) {
        Log("%s: IsPowerOffNeededForTopology is true, falling back to single-monitor mode\n", OP);
        can = false;
    }
    if (showMessage && !can && !mMultimonWarningShown) {
        utf::string text = upgrade
                               ? LazyString(
                                     "@&!*@*@(msg.cui.seamwork.multimon.needsToolsUpgrade)To use "
                                     "multiple displays in Seamwork mode, Ombrix Tools needs to be "
                                     "updated. Seamwork will only use your primary display until "
                                     "Ombrix Tools is updated.")
                                     .Get()
                               : LazyString(
                                     "@&!*@*@(msg.cui.seamwork.multimon.needsVMPowerOff)To use "
                                     "multiple displays in Seamwork mode, the VM must be shut down "
                                     "and restarted. Seamwork will only use your primary display "
                                     "until the virtual machine is shut down.")
                                     .Get();
        DlgMgr *dlgMgr = mVM->GetDlgMgr();
        if (!text.empty() && dlgMgr != nullptr) {
            mMultimonWarningShown = true;
            dlgMgr->NewWarning(text, "");
        }
    }
    return can;
}

bool SeamworkMgr::CanGuestSetTopologyWithoutPowerOff(const std::vector<Rect> &topology)
{
    return !IsPowerOffNeededForTopology(mVM, topology);
}

}  // namespace cui
