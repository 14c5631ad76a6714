// The console windows over the VM's "mks/window/" nodes. A transaction is written in one
// DUDO transaction together with its fence request, and is done when the VM process puts
// the fence id in "window/fence/event/". At most one transaction is open and one in flight.
#pragma once

#include <map>
#include <memory>

#include "bitvector.h"
#include "cuiMksWindowMgr.h"
#include "dudoProxy.h"

namespace cui {

enum class MKSWindowChangeType {
    Reset = 1,
    SetSource = 2,
    SetDestination = 3,
    SetEnableMouse = 4,
    SetGroup = 5,
    SetDestClipRegion = 6,
    Rebind = 7,
};

// The manager's record of one window.
struct MKSWindowState {
    MKSWindowSource source;
    MKSWindowDest dest;
    int32 groupId = -1;
    std::vector<Rect> clipRegion;
    bool clipDirty = false;  // the region changed and has not been written
    bool hasSource = false;
    bool hasDest = false;
    bool enableMouse = true;
    bool dirty = false;  // the window changed and has not been written
    int32 generation = 0;
};

// One recorded change; the fields its type does not use hold the record's defaults.
struct MKSWindowChange {
    MKSWindowChangeType type;
    int32 windowId;
    MKSWindowSource source;
    MKSWindowDest dest;
    int32 groupId = -1;
    std::vector<Rect> clipRegion;
    bool enableMouse = true;
};

class MKSWindowTransactionImpl : public MKSWindowTransaction {
public:
    explicit MKSWindowTransactionImpl(int32 fenceId) : fenceId(fenceId) {}
    ~MKSWindowTransactionImpl() override;

    void Reset(int windowId) override;
    void SetSource(int windowId, const MKSWindowSource &source) override;
    void SetDestination(int windowId, const MKSWindowDest &dest) override;
    void SetEnableMouse(int windowId, bool enabled) override;
    void SetGroup(int windowId, int groupId) override;
    void SetDestClipRegion(int windowId, const std::vector<Rect> &region) override;
    void Rebind(int windowId) override;

    sigc::signal<void> done;
    sigc::signal<void, bool, const Error &> aborted;
    int32 fenceId;
    std::vector<MKSWindowChange> changes;

private:
    MKSWindowChange &Append(MKSWindowChangeType type, int windowId);
};

// "0 0 10 10 20 0 30 10" for {0, 0, 10, 10} and {20, 0, 30, 10}; empty for no rectangles.
utf::string FormatClipRegion(const std::vector<Rect> &region);

class MKSWindowMgrDUDO : public MKSWindowMgr {
public:
    // Watches vmPath + "mks/present/" and the fence event on a clone of vmCtx.
    MKSWindowMgrDUDO(const dudo::Ctx &vmCtx, const utf::string &vmPath);
    // Frees open and in-flight transactions without emitting their signals.
    ~MKSWindowMgrDUDO() override;

    int CreateMKSWindow() override;
    int CreateMKSWindowWantsInput(bool wantsInput) override;
    void DestroyMKSWindow(int windowId) override;
    int CreateMKSWindowGroup() override;
    void DestroyMKSWindowGroup(int groupId) override;
    MKSWindowTransaction *BeginTransaction() override;
    void CommitTransaction(MKSWindowTransaction *t, const AbortSlot &abort,
                           const DoneSlot &done) override;
    MKSWindowSource GetSource(int windowId) override;
    MKSWindowDest GetDestination(int windowId) override;
    bool GetEnableMouse(int windowId) override;

private:
    struct BitVectorFree {
        void operator()(BitVector *bv) const { BitVector_Free(bv); }
    };
    using Ids = std::unique_ptr<BitVector, BitVectorFree>;

    // The lowest clear id from start, doubling the vector when none is; the process ends
    // when it cannot grow.
    static int AllocateId(Ids &ids, uint32 start, const char *caller, const char *what);
    static void FreeId(Ids &ids, int id);
    utf::string WindowPath(int windowId);
    MKSWindowState *RecordOf(int windowId);
    void SendPendingTransaction();
    void ApplyChange(const MKSWindowChange &change);
    void WriteWindows(int32 fenceId);
    void WriteWindow(int windowId, MKSWindowState &state);
    void MarkAllDirty(bool clipToo);
    void OnFenceEvent(DudoUpdateInfo *updates);
    void OnPresentChanged();
    void FailTransactionIfAbsent();
    // Reports error to the transaction in flight, drops it and sends the next.
    void AbortInFlight(const Error &error);

    dudo::Ctx mCtx;
    bool mPresent = false;
    Ids mWindowIds;
    Ids mGroupIds;
    int32 mLastFenceId = 1;
    int32 mDepth = 0;
    std::unique_ptr<MKSWindowTransactionImpl> mOpen;
    std::unique_ptr<MKSWindowTransactionImpl> mInFlight;
    std::map<int, MKSWindowState> mWindows;
};

}  // namespace cui
