// The local host back-end: the operations of hosts of types 3 and 4, their connect, and the
// back-end's VM operations (snapshot tree, virtual-hardware upgrade, rolling tiers).
#pragma once

#include "castrelAsyncOps.h"
#include "castrelHandles.h"

struct CastrelVM;

// The back-end's record of a VM handle.
struct QuibTrestleHostVMRecord {
    QuibHandle vmHandle;
    CastrelHandleState *vmHandleState;
    CastrelAsyncOpCompletionProc savedCompletion;  // of a running upgrade, else NULL
};

// Installs the back-end on a new host handle, gives the host a DUDO context and finishes the
// job with the host handle as result 3010 (an error and no handle when that fails).
void QuibTrestleHost_Initialize(CastrelHandleState *hostRecord, QuibHandle job);
// Frees a back-end record of a host (type 2) or VM (type 3) handle.
void QuibTrestleHostReleaseObject(int32 handleType, void *record);
// TRUE when the host handle is served by this back-end.
Bool QuibTrestleHost_ServesHost(const CastrelHandleState *hostRecord);

QuibError QuibTRQ_UpdateSnapshotTree(CastrelVM *vm);
void QuibTRQ_StartVMUpgrade(CastrelAsyncOp *op);
void QuibTRQ_FinishVMUpgrade(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);

// Replaces the snapshot-information reader of the refresh (tests); NULL restores it.
struct KeyLocatorState;
struct KeySafeUserRing;
struct SnapshotInfo;
void QuibTRQ_SetSnapshotInfoReader(uint64 (*reader)(const char *, KeyLocatorState *,
                                                    KeySafeUserRing *, SnapshotInfo **));

// Rolling tiers; outer ops 163 (add), 164 (remove), 165 (list). Slot 0 of each is the
// property-list handle; the 32-bit words of the other slots:
// add: slot 1 interval, maximum; slot 2 client flags, options; out slot 3 uid present, uid.
// remove: slot 1 tier uid, options.
// list: slot 3 byte 0 options, byte 1 tier-array flag, word 1 the tier count or the
// serialised length; out slot 1 the tier array, slot 2 the serialised list.
void QuibTRQ_AddRollingTier(CastrelAsyncOp *op);
void QuibTRQ_RemoveRollingTier(CastrelAsyncOp *op);
void QuibTRQ_ListRollingTier(CastrelAsyncOp *op);
void QuibTRQFinishAddRollingTier(QuibError error, CastrelAsyncOp *inner, QuibHandle jobHandle);
void QuibTRQFinishRemoveRollingTier(QuibError error, CastrelAsyncOp *inner, QuibHandle jobHandle);
void QuibTRQFinishListRollingTier(QuibError error, CastrelAsyncOp *inner, QuibHandle jobHandle);

// The back-end's open of a VM (host slot 23): reads the configuration, opens or creates the
// XML companion, and mounts the VM in DUDO or only connects its automation socket.
void QuibTrestleOpenVM(CastrelVM *vm, QuibHandle propertyList);
// Mounts the VM in DUDO; every error finishes the pending open and is returned.
QuibError CastrelVMExecuteMountVM(CastrelVM *vm);
void CastrelVMMountCompletedDUDOCallback(CastrelVM *vm, DudoUpdateInfo *changes);
QuibError QuibVMMakeTemporaryDUDOMount(CastrelVM *vm);
// TRUE when a VM process answers on the configuration's run-check socket.
Bool QuibVM_IsRunning(QuibHandle host, const char *configPath);
void CastrelFindRunningVMs(CastrelAsyncOp *op, QuibHandle job);
