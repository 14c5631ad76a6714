#include "cuiMksWindowMgrDUDO.h"

#include <limits.h>
#include <stdlib.h>

#include "cuiText.h"
#include "dudoError.h"
#include "log.h"
#include "panic.h"
#include "productState.h"

namespace cui {

namespace {

const char kClosedWithPendingTransaction[] =
    "@&!*@*@(msg.cui.mksClosedWithPendingTransaction)%s could not apply the window change, "
    "because the virtual machine is no longer rendering its display.";

constexpr uint32 kInitialIdBits = 32;

}  // namespace

MKSWindowTransaction::~MKSWindowTransaction() = default;
MKSWindowMgr::~MKSWindowMgr() = default;
MKSWindowTransactionImpl::~MKSWindowTransactionImpl() = default;

MKSWindowChange &MKSWindowTransactionImpl::Append(MKSWindowChangeType type, int windowId)
{
    MKSWindowChange &change = changes.emplace_back();
    change.type = type;
    change.windowId = windowId;
    return change;
}

void MKSWindowTransactionImpl::Reset(int windowId)
{
    Append(MKSWindowChangeType::Reset, windowId);
}

void MKSWindowTransactionImpl::SetSource(int windowId, const MKSWindowSource &source)
{
    Append(MKSWindowChangeType::SetSource, windowId).source = source;
}

void MKSWindowTransactionImpl::SetDestination(int windowId, const MKSWindowDest &dest)
{
    Append(MKSWindowChangeType::SetDestination, windowId).dest = dest;
}

void MKSWindowTransactionImpl::SetEnableMouse(int windowId, bool enabled)
{
    Append(MKSWindowChangeType::SetEnableMouse, windowId).enableMouse = enabled;
}

void MKSWindowTransactionImpl::SetGroup(int windowId, int groupId)
{
    Append(MKSWindowChangeType::SetGroup, windowId).groupId = groupId;
}

void MKSWindowTransactionImpl::SetDestClipRegion(int windowId, const std::vector<Rect> &region)
{
    Append(MKSWindowChangeType::SetDestClipRegion, windowId).clipRegion = region;
}

void MKSWindowTransactionImpl::Rebind(int windowId)
{
    Append(MKSWindowChangeType::Rebind, windowId);
}

utf::string FormatClipRegion(const std::vector<Rect> &region)
{
    utf::string text;
    for (const Rect &r : region) {
        text +=
            Format(text.empty() ? "%d %d %d %d" : " %d %d %d %d", r.left, r.top, r.right, r.bottom);
    }
    return text;
}

MKSWindowMgrDUDO::MKSWindowMgrDUDO(const dudo::Ctx &vmCtx, const utf::string &vmPath)
    : mCtx(vmCtx->Clone(9)),
      mWindowIds(BitVector_Alloc(kInitialIdBits)),
      mGroupIds(BitVector_Alloc(kInitialIdBits))
{
    if (!mWindowIds || !mGroupIds) {
        Panic("%s: out of memory\n", "MKSWindowMgrDUDO");
    }
    mCtx->SetCurrentPath(vmPath + "mks/");
    mCtx["present/"].Register(sigc::mem_fun(*this, &MKSWindowMgrDUDO::OnPresentChanged), false);
    OnPresentChanged();
    mCtx["window/fence/event/"].RegisterWithArgs(
        sigc::mem_fun(*this, &MKSWindowMgrDUDO::OnFenceEvent), true);
}

// The context goes with the manager and takes both registrations along; the transactions
// go without a signal.
MKSWindowMgrDUDO::~MKSWindowMgrDUDO() = default;

int MKSWindowMgrDUDO::AllocateId(Ids &ids, uint32 start, const char *caller, const char *what)
{
    uint32 index;
    while (!BitVector_NextBit(ids.get(), start, FALSE, &index)) {
        const size_t doubled = static_cast<size_t>(ids->bitCount) * 2;
        BitVector *grown = ids.release();
        const bool resized = doubled <= INT_MAX && BitVector_Resize(&grown, doubled);
        ids.reset(grown);
        if (!resized) {
            Warning("%s: Failed to increase %s bitvector size to %d.\n", caller, what,
                    static_cast<int>(doubled > INT_MAX ? INT_MAX : doubled));
            NOT_IMPLEMENTED();
        }
    }
    BitVector_SetRange(ids.get(), index, 1, TRUE);
    return static_cast<int>(index);
}

void MKSWindowMgrDUDO::FreeId(Ids &ids, int id)
{
    if (id >= 0) {
        BitVector_SetRange(ids.get(), static_cast<uint32>(id), 1, FALSE);
    }
}

utf::string MKSWindowMgrDUDO::WindowPath(int windowId)
{
    return Format("%swindow/#%d/", mCtx->GetCurrentPath().c_str(), windowId);
}

int MKSWindowMgrDUDO::CreateMKSWindow()
{
    return CreateMKSWindowWantsInput(true);
}

int MKSWindowMgrDUDO::CreateMKSWindowWantsInput(bool wantsInput)
{
    // Id 0 only ever goes to a window that takes input.
    const int id =
        AllocateId(mWindowIds, wantsInput ? 0 : 1, "CreateMKSWindowWantsInput", "window ID");
    mWindows[id] = MKSWindowState();
    return id;
}

void MKSWindowMgrDUDO::DestroyMKSWindow(int windowId)
{
    if (mOpen) {
        auto &changes = mOpen->changes;
        std::erase_if(changes,
                      [windowId](const MKSWindowChange &c) { return c.windowId == windowId; });
    }
    mWindows.erase(windowId);
    if (mPresent) {
        try {
            mCtx->Unset(WindowPath(windowId));
        } catch (const dudo::Error &) {
            // The node may never have been written.
        }
    }
    FreeId(mWindowIds, windowId);
}

int MKSWindowMgrDUDO::CreateMKSWindowGroup()
{
    return AllocateId(mGroupIds, 0, "CreateMKSWindowGroup", "window group ID");
}

void MKSWindowMgrDUDO::DestroyMKSWindowGroup(int groupId)
{
    MKSWindowTransaction *t = BeginTransaction();
    if (t != nullptr) {
        for (const auto &[id, state] : mWindows) {
            if (state.groupId == groupId) {
                t->SetGroup(id, -1);
            }
        }
        CommitTransaction(t, AbortSlot(), DoneSlot());
    }
    FreeId(mGroupIds, groupId);
}

MKSWindowTransaction *MKSWindowMgrDUDO::BeginTransaction()
{
    if (mDepth == INT_MAX) {
        return nullptr;
    }
    mDepth++;
    if (!mOpen) {
        mLastFenceId++;
        mOpen.reset(new MKSWindowTransactionImpl(mLastFenceId));
    }
    return mOpen.get();
}

void MKSWindowMgrDUDO::CommitTransaction(MKSWindowTransaction *t, const AbortSlot &abort,
                                         const DoneSlot &done)
{
    if (mDepth <= 0 || !mOpen || t != mOpen.get()) {
        NOT_IMPLEMENTED();
    }
    mDepth--;
    if (!abort.empty()) {
        mOpen->aborted.connect(abort);
    }
    if (!done.empty()) {
        mOpen->done.connect(done);
    }
    SendPendingTransaction();
}

MKSWindowState *MKSWindowMgrDUDO::RecordOf(int windowId)
{
    auto it = mWindows.find(windowId);
    return it == mWindows.end() ? nullptr : &it->second;
}

MKSWindowSource MKSWindowMgrDUDO::GetSource(int windowId)
{
    return mWindows[windowId].source;
}

MKSWindowDest MKSWindowMgrDUDO::GetDestination(int windowId)
{
    return mWindows[windowId].dest;
}

bool MKSWindowMgrDUDO::GetEnableMouse(int windowId)
{
    return mWindows[windowId].enableMouse;
}

void MKSWindowMgrDUDO::ApplyChange(const MKSWindowChange &change)
{
    // A window never created or already destroyed has nothing to change.
    MKSWindowState *state = RecordOf(change.windowId);
    if (state == nullptr) {
        return;
    }
    state->dirty = true;
    switch (change.type) {
        case MKSWindowChangeType::Reset:
            state->hasSource = false;
            state->hasDest = false;
            state->groupId = -1;
            break;
        case MKSWindowChangeType::SetSource:
            state->source = change.source;
            state->hasSource = true;
            break;
        case MKSWindowChangeType::SetDestination:
            state->dest = change.dest;
            state->hasDest = true;
            break;
        case MKSWindowChangeType::SetEnableMouse:
            state->enableMouse = change.enableMouse;
            break;
        case MKSWindowChangeType::SetGroup:
            state->groupId = change.groupId;
            break;
        case MKSWindowChangeType::SetDestClipRegion:
            state->clipRegion = change.clipRegion;
            state->clipDirty = true;
            break;
        case MKSWindowChangeType::Rebind:
            state->generation++;
            break;
    }
}

void MKSWindowMgrDUDO::SendPendingTransaction()
{
    if (!mOpen || mInFlight || mDepth != 0) {
        return;
    }
    for (const MKSWindowChange &change : mOpen->changes) {
        ApplyChange(change);
    }
    mInFlight = std::move(mOpen);
    try {
        WriteWindows(mInFlight->fenceId);
    } catch (const dudo::Error &e) {
        Warning("%s: Failed to write the windows of fence %d: %s\n", "SendPendingTransaction",
                mInFlight->fenceId, e.what());
        AbortInFlight(e);
        return;
    }
    FailTransactionIfAbsent();
}

void MKSWindowMgrDUDO::WriteWindows(int32 fenceId)
{
    if (!mPresent) {
        return;
    }
    mCtx->BeginTransaction();
    try {
        mCtx["window/fence/request/"] = static_cast<unsigned int>(fenceId);
        for (auto &[id, state] : mWindows) {
            if (state.dirty) {
                WriteWindow(id, state);
            }
        }
    } catch (const dudo::Error &) {
        mCtx->EndTransaction(
            false, [](const dudo::Error &) {}, [] {});
        MarkAllDirty(true);
        throw;
    }
    try {
        mCtx->EndTransaction(
            true, [](const dudo::Error &e) { ThrowError(e); }, [] {});
    } catch (const dudo::Error &) {
        MarkAllDirty(true);
        throw;
    }
}

void MKSWindowMgrDUDO::WriteWindow(int windowId, MKSWindowState &state)
{
    state.dirty = false;
    const utf::string path = WindowPath(windowId);
    if (!state.hasSource || !state.hasDest) {
        // A window without both a source and a destination is not shown.
        mCtx->Unset(path);
        return;
    }
    const Rect &src = state.source.rect;
    mCtx[path + "source/rect/left/"] = src.left;
    mCtx[path + "source/rect/top/"] = src.top;
    mCtx[path + "source/rect/right/"] = src.right;
    mCtx[path + "source/rect/bottom/"] = src.bottom;
    mCtx[path + "source/screenId/"] = state.source.screenId;
    const Rect &dst = state.dest.rect;
    mCtx[path + "dest/rect/left/"] = dst.left;
    mCtx[path + "dest/rect/top/"] = dst.top;
    mCtx[path + "dest/rect/right/"] = dst.right;
    mCtx[path + "dest/rect/bottom/"] = dst.bottom;
    mCtx[path + "dest/hostWindow/windowId/"] = state.dest.windowId;
    mCtx[path + "dest/hostWindow/surfaceId/"] = state.dest.surfaceId;
    mCtx[path + "dest/hostWindow/generation/"] = state.generation;
    if (state.clipDirty) {
        state.clipDirty = false;
        mCtx[path + "dest/clipRegion/"] = FormatClipRegion(state.clipRegion);
    }
    mCtx[path + "groupId/"] = state.groupId;
    mCtx[path + "flags/enableMouse/"] = state.enableMouse;
}

void MKSWindowMgrDUDO::MarkAllDirty(bool clipToo)
{
    for (auto &[id, state] : mWindows) {
        state.dirty = true;
        state.clipDirty |= clipToo;
    }
}

void MKSWindowMgrDUDO::OnFenceEvent(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != nullptr; u = u->next) {
        if (u->action != DUDO_ACTION_SET || u->value == nullptr) {
            continue;
        }
        const long fence = strtol(u->value, nullptr, 10);
        if (mInFlight && fence == mInFlight->fenceId) {
            mInFlight->done.emit();
            mInFlight.reset();
            SendPendingTransaction();
        }
    }
}

void MKSWindowMgrDUDO::OnPresentChanged()
{
    bool present;
    try {
        present = mCtx["present/"];
    } catch (const dudo::Error &e) {
        // Without the flag the fence may never come: the waiting transaction ends here.
        Warning("%s: Failed to read the display state: %s\n", "OnPresentChanged", e.what());
        AbortInFlight(e);
        return;
    }
    if (present == mPresent) {
        return;
    }
    mPresent = present;
    if (mPresent) {
        try {
            WriteWindows(0);
        } catch (const dudo::Error &e) {
            Warning("%s: Failed to rewrite the windows: %s\n", "OnPresentChanged", e.what());
        }
    } else {
        MarkAllDirty(false);
    }
    FailTransactionIfAbsent();
}

void MKSWindowMgrDUDO::FailTransactionIfAbsent()
{
    if (mPresent || !mInFlight) {
        return;
    }
    AbortInFlight(Error(
        Format(GetLocalString(kClosedWithPendingTransaction).c_str(), ProductState_GetName())));
}

void MKSWindowMgrDUDO::AbortInFlight(const Error &error)
{
    if (!mInFlight) {
        return;
    }
    mInFlight->aborted.emit(false, error);
    mInFlight.reset();
    SendPendingTransaction();
}

}  // namespace cui
