// The console windows of one VM: each host view that shows the guest's display is a window
// the VM process draws into. Changes are collected in a transaction and applied together;
// the caller learns through its slots when the VM process has applied them or cannot.
#pragma once

#include <vector>

#include "cuiError.h"
#include "cuiVMShared.h"
#include "vm_basic_types.h"

namespace cui {

struct MKSWindowSource {
    Rect rect = {0, 0, 0, 0};
    int32 screenId = -1;
};

struct MKSWindowDest {
    Rect rect = {0, 0, 0, 0};
    int32 windowId = -1;  // the host window number
    int32 surfaceId = 0;  // the host surface id
};

class MKSWindowTransaction {
public:
    virtual ~MKSWindowTransaction();

    // Drops the window's source, destination and group: it is no longer shown.
    virtual void Reset(int windowId) = 0;
    virtual void SetSource(int windowId, const MKSWindowSource &source) = 0;
    virtual void SetDestination(int windowId, const MKSWindowDest &dest) = 0;
    virtual void SetEnableMouse(int windowId, bool enabled) = 0;
    virtual void SetGroup(int windowId, int groupId) = 0;
    virtual void SetDestClipRegion(int windowId, const std::vector<Rect> &region) = 0;
    // The window's host surface was replaced: its generation counts up.
    virtual void Rebind(int windowId) = 0;
};

class MKSWindowMgr {
public:
    virtual ~MKSWindowMgr();

    virtual int CreateMKSWindow() = 0;
    // Id 0 goes only to a window that takes input.
    virtual int CreateMKSWindowWantsInput(bool wantsInput) = 0;
    virtual void DestroyMKSWindow(int windowId) = 0;
    virtual int CreateMKSWindowGroup() = 0;
    virtual void DestroyMKSWindowGroup(int groupId) = 0;
    // Nested calls return the open transaction; null at the nesting limit.
    virtual MKSWindowTransaction *BeginTransaction() = 0;
    // Ends one BeginTransaction; the transaction is sent once every caller has committed.
    // abort may run before this returns (the display is gone).
    virtual void CommitTransaction(MKSWindowTransaction *t, const AbortSlot &abort,
                                   const DoneSlot &done) = 0;
    // From the changes already sent, never from the open transaction.
    virtual MKSWindowSource GetSource(int windowId) = 0;
    virtual MKSWindowDest GetDestination(int windowId) = 0;
    virtual bool GetEnableMouse(int windowId) = 0;
};

}  // namespace cui
