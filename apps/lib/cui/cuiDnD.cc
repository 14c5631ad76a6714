/*
 * Runs the drag-and-drop state machine kept in mState, between the user interface's drag adapter,
 * the guest's protocol object mRpc and the console mMKS. Adapter calls and protocol signals check
 * the state, send the matching protocol call and move the state on; many that do not fit it end in
 * Reset. The protocol object is replaced when the guest's version changes, and handlers are
 * connected only once both it and a console exist. Both directions share one clipboard copy, the
 * last pointer position and the drag position that goes out with a cancel.
 */
#include "cuiDnD.h"

#include "cuiDnDFileList.h"
#include "cuiDnDFileTransfer.h"
#include "cuiDnDRead.h"
#include "cuiDnDRpcV2.h"
#include "cuiDnDRpcV3.h"
#include "cuiMks.h"
#include "cuiVM.h"
#include "cuiVMGuest.h"
#include "cuiVMStatus.h"
#include "hostinfo.h"

namespace cui::dnd {

namespace {

const char kWho[] = "DnD";

// The drag clipboard's file list; false when it has none or it does not parse.
bool DragFileList(const CPClipboard *clip, DnDFileList *list)
{
    void *item = nullptr;
    size_t size = 0;
    return CPClipboard_GetItem(clip, CPFORMAT_FILELIST, &item, &size) &&
           list->FromCPClipboard(item, size);
}

}  // namespace

DnD::DnD(VM &vm) : DnD(vm, vm.GetGuest(), vm.GetStatus()) {}

DnD::DnD(VM &vm, VMGuest *guest, VMStatus *status)
    : mState(kDisconnected),
      mVM(&vm),
      mGuest(guest),
      mStatus(status),
      mMKS(nullptr),
      mVMPath(vm.GetDUDOPath()),
      mFileTransfer(vm.GetDnDFileTransfer()),
      mVersion(0),
      mLastX(-1),
      mLastY(-1),
      mDragX(-1),
      mDragY(-1),
      mStateTime(0),
      mLeavePending(false)
{
    CPClipboard_Init(&mClipboard);
    mGuest->dndVersionChanged.connect(sigc::mem_fun(*this, &DnD::OnVersionChanged));
    // Called by hand because the signal reports only later changes. mMKS is still null here, so a
    // supported version just creates the protocol object, and OnMKSChanged below makes the
    // connection.
    OnVersionChanged();
    mVM->mksChanged.connect(sigc::mem_fun(*this, &DnD::OnMKSChanged));
    OnMKSChanged();
}

DnD::~DnD()
{
    // The handlers go first, so that no event can reach the model while its protocol object and
    // clipboard are being torn down.
    for (sigc::connection &c : mHandles) {
        c.disconnect();
    }
    mRpc.reset();
    CPClipboard_Destroy(&mClipboard);
}

VmTimeType DnD::Now()
{
    VmTimeType now = 0;
    Hostinfo_GetTimeOfDay(&now);
    return now;
}

void DnD::OnVersionChanged()
{
    uint32 version = ReadOr(
        kWho, "the drag-and-drop version", [this] { return mGuest->GetDnDVersion(); }, 0u);
    // An unchanged version must not disturb a running drag, since everything below drops the
    // protocol object and the state.
    if (version == mVersion) {
        return;
    }
    mVersion = version;
    mRpc.reset();
    mState = kDisconnected;
    if (version == 1 || version == 2) {
        mRpc = std::make_unique<DnDRpcV2>(mVMPath);
    } else if (version == 3) {
        mRpc = std::make_unique<DnDRpcV3>(mVMPath);
    } else {
        // Reached when the version falls back to 0 or is above 3; listeners then hear that drag
        // and drop is gone.
        Disconnect();
        return;
    }
    Connect();
}

void DnD::OnMKSChanged()
{
    mMKS = mVM->GetMKS();
    if (mMKS != nullptr) {
        Connect();
    } else {
        Disconnect();
    }
}

bool DnD::IsConnected() const
{
    return mRpc && mMKS != nullptr;
}

// The handles of an earlier Connect are broken first, so each handler runs once per event.
void DnD::Connect()
{
    // Version and console arrive in either order; the first to come returns here and the second
    // connects.
    if (!IsConnected()) {
        return;
    }
    for (sigc::connection &c : mHandles) {
        c.disconnect();
    }
    mHandles = {
        mRpc->ghDragEntered.connect(sigc::mem_fun(*this, &DnD::OnGHDragEntered)),
        mRpc->ghCancelled.connect(sigc::mem_fun(*this, &DnD::OnGHCancelled)),
        mRpc->hgDragEnterDone.connect(sigc::mem_fun(*this, &DnD::OnHGDragEnterDone)),
        mRpc->hgDragStarted.connect(sigc::mem_fun(*this, &DnD::OnHGDragStarted)),
        mRpc->hgFeedback.connect(sigc::mem_fun(*this, &DnD::OnHGFeedback)),
        mRpc->hgFilesRequested.connect(sigc::mem_fun(*this, &DnD::OnHGFilesRequested)),
        mRpc->resetRequested.connect(sigc::mem_fun(*this, &DnD::Reset)),
        mMKS->attemptDnDUngrabChanged.connect(sigc::mem_fun(*this, &DnD::OnAttemptUngrab)),
        mMKS->onGHDnDUngrabChanged.connect(sigc::mem_fun(*this, &DnD::OnGHUngrab)),
        mMKS->grabStateChanged.connect(sigc::mem_fun(*this, &DnD::OnGrabStateChanged)),
    };
    // Listeners hear this before Reset moves the state to kReady. If the console was replaced
    // during a drag, Reset also ends that drag.
    connected.emit();
    Reset();
}

void DnD::Disconnect()
{
    disconnected.emit();
    for (sigc::connection &c : mHandles) {
        c.disconnect();
    }
    mHandles.clear();
    mState = kDisconnected;
}

// Without a protocol object or a console the model stays disconnected.
void DnD::Reset()
{
    SetButtonDownUngrab(false);
    SourceCancel();
    TargetCancel();
    // Emitted even when no drag was on, for instance at each Connect, so slots must accept a
    // cancel without a drag.
    dragCancelled.emit();
    mState = IsConnected() ? kReady : kDisconnected;
}

void DnD::SetButtonDownUngrab(bool allow)
{
    // Reset can run without a console, for instance when the adapter reports a mouse move while
    // disconnected.
    if (mMKS == nullptr) {
        return;
    }
    try {
        mMKS->SetAllowButtonDownMotionUngrab(allow);
    } catch (const dudo::Error &) {
        // The console keeps its setting; the drag goes on.
    }
}

void DnD::ClearGHUngrab()
{
    try {
        mMKS->SetOnGHDnDUngrab();
    } catch (const dudo::Error &) {
    } catch (const Error &) {
    }
}

bool DnD::IsBusy()
{
    return ReadOr(
        kWho, "the transfer flag", [this] { return mFileTransfer->IsTransferring(); }, false);
}

// The protocol object is part of the answer, so callers that got true use mRpc without testing it.
// The console is not: mState can still be kDisconnected.
bool DnD::IsDnDAllowed()
{
    return ReadOr(
               kWho, "the guest's capability", [this] { return mGuest->GetCanDnD(); }, false) &&
           !ReadOr(
               kWho, "the isolation setting", [this] { return mStatus->GetDnDDisable(); }, false) &&
           ReadOr(
               kWho, "the host capability", [this] { return mStatus->GetDnDHostCapable(); },
               false) &&
           ReadOr(
               kWho, "the enable setting", [this] { return mStatus->GetDnDEnable(); }, false) &&
           mRpc != nullptr;
}

bool DnD::IsDragIdle() const
{
    // Only a drag under way over the guest or the host counts; the entering, starting and querying
    // states are still idle.
    return mState != kHGDragging && mState != kGHDragging && mState != kGHOverConsole;
}

// Host to guest.

void DnD::TargetDragEnter(const CPClipboard *clip)
{
    // While files are being copied, a new drag is ignored and the state is left alone.
    if (!IsDnDAllowed() || IsBusy()) {
        return;
    }
    switch (mState) {
        case kReady:
        case kHGEntered:
            if (clip != nullptr) {
                CPClipboard_Clear(&mClipboard);
                CPClipboard_Copy(&mClipboard, clip);
                // The state is set before the call, so an answer arriving during it already finds
                // kHGEntered. A repeated enter in that state replaces the clipboard and tells the
                // guest again.
                mState = kHGEntered;
                mRpc->HGDragEnter(clip);
            }
            break;
        case kHGStarting:
            break;
        case kGHDragging:
            // The guest's own drag has come back over its console: clip is ignored and the guest's
            // clipboard kept.
            mState = kGHOverConsole;
            break;
        default:
            Reset();
            break;
    }
}

void DnD::OnHGDragEnterDone(int32 x, int32 y)
{
    if (mState != kHGEntered) {
        Reset();
        return;
    }
    // The last position serves to drop repeated moves, while the drag position is kept unchanged
    // for a possible HGCancel.
    mLastX = mDragX = x;
    mLastY = mDragY = y;
    mState = kHGStarting;
    mRpc->HGDragStart(x, y);
}

// Protocol 2 gives no position: the drag starts straight from state 2.
void DnD::OnHGDragStarted()
{
    bool expected =
        mState == kHGStarting || (mState == kHGEntered && (mVersion == 1 || mVersion == 2));
    if (!expected) {
        Reset();
        return;
    }
    // The pointer left before the guest had started the drag. DragLeave could only note it, and
    // the cancel is sent now that the guest has a drag to end.
    if (mLeavePending) {
        TargetCancel();
        dragCancelled.emit();
        return;
    }
    mState = kHGDragging;
}

void DnD::TargetMouseUpdate(int32 x, int32 y, bool down)
{
    if (IsBusy()) {
        return;
    }
    switch (mState) {
        case kHGEntered:
        case kHGStarting:
            // Moves made before the guest has started the drag are dropped without resetting it.
            break;
        case kHGDragging:
        case kGHDragging:
        case kGHOverConsole:
            // Only repeats with the button down are dropped. After (100, 50, down), the same
            // report again sends nothing, but (100, 50, up) goes out, so the guest does not miss
            // the release.
            if (down && x == mLastX && y == mLastY) {
                break;
            }
            mRpc->UpdateMouse(x, y, down, false);
            mLastX = x;
            mLastY = y;
            break;
        default:
            Reset();
            break;
    }
}

void DnD::OnHGFeedback(DND_DROPEFFECT effect)
{
    if (mState == kHGDragging) {
        hgFeedback.emit(effect);
    }
}

void DnD::TargetDrop(const CPClipboard *clip, int32 x, int32 y)
{
    if (IsBusy()) {
        Reset();
        return;
    }
    if (mState == kHGDragging) {
        if (clip != nullptr) {
            CPClipboard_Clear(&mClipboard);
            CPClipboard_Copy(&mClipboard, clip);
        }
        mLastX = x;
        mLastY = y;
        // Without files the drop is complete once sent. With files the state stays kHGDragging
        // until the guest asks for them in OnHGFilesRequested.
        if (!CPClipboard_ItemExists(&mClipboard, CPFORMAT_FILELIST)) {
            mState = kReady;
        }
        mRpc->HGDrop(&mClipboard, x, y);
    } else if (mState == kGHOverConsole) {
        // A guest drag dropped back on its own console is left to the guest, and no files are
        // copied to the host.
        mRpc->GHPrivateDrop(x, y);
        mState = kReady;
    } else {
        Reset();
    }
}

void DnD::TargetCancel()
{
    if (mState == kDisconnected || mState == kReady) {
        return;
    }
    if (mRpc) {
        mRpc->HGCancel(mDragX, mDragY);
    }
    mLeavePending = false;
    mState = kReady;
}

void DnD::OnHGFilesRequested(std::vector<uint8> guestFileRoot)
{
    mState = kReady;
    // Shared by both slots and the direct report below, because a refused SendFiles might also
    // have called the abort slot. The first report sets it and later ones are dropped.
    auto answered = std::make_shared<bool>(false);
    DnDFileList list;
    if (DragFileList(&mClipboard, &list) &&
        mFileTransfer->SendFiles(
            list, guestFileRoot,
            sigc::bind(sigc::mem_fun(*this, &DnD::OnHGFilesSent), guestFileRoot, answered),
            sigc::bind(sigc::mem_fun(*this, &DnD::OnHGFilesAborted), guestFileRoot, answered))) {
        return;
    }
    ReportFilesSent(false, guestFileRoot, answered);
}

void DnD::OnHGFilesSent(std::vector<uint8> guestFileRoot, std::shared_ptr<bool> answered)
{
    ReportFilesSent(true, guestFileRoot, answered);
}

void DnD::OnHGFilesAborted(bool, const Error &, std::vector<uint8> guestFileRoot,
                           std::shared_ptr<bool> answered)
{
    ReportFilesSent(false, guestFileRoot, answered);
}

// One report per request, and none once the model is disconnected.
void DnD::ReportFilesSent(bool success, std::vector<uint8> &guestFileRoot,
                          const std::shared_ptr<bool> &answered)
{
    if (*answered) {
        return;
    }
    *answered = true;
    // A copy can outlast the connection, so its end may find no guest to tell.
    if (mState != kDisconnected && mRpc) {
        mRpc->HGFileCopyDone(success, guestFileRoot);
    }
}

// Guest to host, and the host drag leaving the console.

void DnD::DragLeave(int32 x, int32 y)
{
    if (!IsDnDAllowed() || IsBusy()) {
        return;
    }
    switch (mState) {
        case kReady:
            StartQuery(x, y);
            break;
        case kHGEntered:
        case kHGStarting:
            // The guest has not started the drag yet, so the leave is only noted and
            // OnHGDragStarted acts on it.
            mLeavePending = true;
            break;
        case kHGDragging:
            TargetCancel();
            dragCancelled.emit();
            break;
        case kGHQuerying:
            // After a query at 10 s, a leave at 11.5 s is ignored and one at 12 s asks the guest
            // again.
            if (Now() - mStateTime >= kQueryHoldUs) {
                StartQuery(x, y);
            }
            break;
        case kGHOverConsole:
            mState = kGHDragging;
            mRpc->GHDragOutside();
            break;
        default:
            Reset();
            break;
    }
}

// Needs a protocol object, which DragLeave has checked through IsDnDAllowed. The time stored here
// starts the hold against repeated queries.
void DnD::StartQuery(int32 x, int32 y)
{
    mRpc->GHAcceptDrag(x, y);
    mLastX = mDragX = x;
    mLastY = mDragY = y;
    mStateTime = Now();
    mState = kGHQuerying;
}

void DnD::OnAttemptUngrab()
{
    // Leave attempts may go on just after the guest's drag has reached the host. DragLeave would
    // answer one in kGHDragging with Reset and end the drag, so those in the first half second are
    // dropped.
    if (IsBusy() || !mRpc || mMKS == nullptr ||
        (mState == kGHDragging && Now() - mStateTime < kLeaveHoldUs)) {
        return;
    }
    int x = -1;
    int y = -1;
    mMKS->GetAttemptDnDUngrab(&x, &y);
    DragLeave(x, y);
}

void DnD::OnGHDragEntered(const CPClipboard *clip)
{
    SourceUpdateDetWnd(false, 0);
    // kReady is accepted too, as a guest drag may be reported without a query having been sent.
    if (mState != kReady && mState != kGHQuerying) {
        Reset();
        return;
    }
    CPClipboard_Clear(&mClipboard);
    CPClipboard_Copy(&mClipboard, clip);
    if (!ReadOr(
            kWho, "the guest-to-host capability",
            [this] { return mStatus->GetDnDGuestHostCapable(); }, false)) {
        // Only the file list is removed; other formats can still be dropped, and
        // SourceSetDropDestination will find no files.
        CPClipboard_ClearItem(&mClipboard, CPFORMAT_FILELIST);
    }
    mStateTime = Now();
    mState = kGHDragging;
    SetButtonDownUngrab(true);
    mRpc->GHDragOutside();
    // Emitted last, so a slot that calls back into the model finds the clipboard and state of the
    // new drag.
    ghDragEnter.emit(&mClipboard);
}

void DnD::OnGHCancelled()
{
    SetButtonDownUngrab(false);
    mRpc->UpdateMouse(0, 0, false, true);
    // A query that led to no drag is simply over, without a cancel to the guest; other states take
    // the full Reset.
    if (mState == kGHQuerying) {
        dragCancelled.emit();
        mState = kReady;
    } else {
        Reset();
    }
}

void DnD::SourceDrop(DND_DROPEFFECT effect)
{
    switch (mState) {
        case kReady:
        // The drop landed on the console itself, and TargetDrop settles it with a private drop.
        case kGHOverConsole:
            break;
        case kGHDragging:
            // Version 3 ends the guest's drag with a cancel, while versions 1 and 2 are told the
            // effect.
            if (mVersion == 3) {
                SourceCancel();
            } else {
                mRpc->GHFinish(effect);
            }
            mState = kReady;
            break;
        default:
            Reset();
            break;
    }
}

void DnD::SourceCancel()
{
    // Makes a second cancel harmless, and lets Reset call both cancels without knowing the
    // direction.
    if (mState == kDisconnected || mState == kReady) {
        return;
    }
    if (mRpc) {
        mRpc->GHCancel(mDragX, mDragY);
    }
    mState = kReady;
}

void DnD::SourceUpdateDetWnd(bool show, uint32 windowId)
{
    if (!IsDnDAllowed()) {
        return;
    }
    // The window may be shown only between drags; otherwise the request ends in a Reset and
    // nothing is shown. Hiding is allowed in any state, which OnGHDragEntered relies on.
    if (show && mState != kReady) {
        Reset();
    } else if (mVersion == 3) {
        mRpc->UpdateDetWnd(show, windowId);
        if (show) {
            mDragX = 1;
            mDragY = 1;
        }
    }
}

utf::string DnD::SourceSetDropDestination(const DoneSlot &onDone, const AbortSlot &onAbort,
                                          const utf::string &destination)
{
    // Must be called before SourceDrop, which leaves kGHDragging. An empty return marks every
    // refusal; a path means GetData took the request, with the outcome left to onDone and onAbort.
    if (mState != kGHDragging) {
        CallAbort(onAbort, true, Error("invalid state.\n"));
        return utf::string();
    }
    if (!CPClipboard_ItemExists(&mClipboard, CPFORMAT_FILELIST)) {
        CallAbort(onAbort, true, Error("No files to transfer.\n"));
        return utf::string();
    }
    DnDFileList list;
    if (!DragFileList(&mClipboard, &list) || IsBusy()) {
        return utf::string();
    }
    utf::string dir = mFileTransfer->GetStagingDir(destination);
    if (dir.empty() || !mFileTransfer->GetData(list, true, dir, onDone, onAbort)) {
        return utf::string();
    }
    return dir;
}

void DnD::AddBlock(const utf::string &stagingDir)
{
    mFileTransfer->AddBlock(stagingDir);
}

void DnD::RemoveBlock(const utf::string &stagingDir)
{
    mFileTransfer->RemoveBlock(stagingDir);
}

utf::string DnD::GetStagingDir()
{
    return mFileTransfer->GetStagingDir(utf::string());
}

// The console.

void DnD::OnGHUngrab()
{
    // Ignores a change that leaves no request standing, such as one ClearGHUngrab may cause
    // itself.
    if (!mMKS->GetOnGHDnDUngrab()) {
        return;
    }
    ghUngrabRequested.emit();
    ClearGHUngrab();
}

void DnD::OnGrabStateChanged()
{
    MKS::GrabState grab = mMKS->GetGrabState();
    // The console has taken the pointer back, so an outstanding ungrab request and the button-down
    // permission are both withdrawn.
    if (grab == MKS::grabbed || grab == MKS::grabbedMotion) {
        ClearGHUngrab();
        SetButtonDownUngrab(false);
    }
}

}  // namespace cui::dnd
