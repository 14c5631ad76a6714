// Taking, removing and reverting snapshots and setting the most recent one: each an
// asynchronous operation that asks the VM process when it is connected and otherwise works
// on the VM's files through the snapshot library.
#pragma once

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "castrelHandles.h"
#include "castrelSnapshot.h"

struct CastrelVM;

// Operation codes.
enum {
    QUIB_COMMAND_CREATE_SNAPSHOT = 14,
    QUIB_COMMAND_REMOVE_SNAPSHOT = 15,
    QUIB_COMMAND_REVERT_TO_SNAPSHOT = 16,
    QUIB_COMMAND_CREATE_RUNNING_VM_SNAPSHOT = 39,
    QUIB_COMMAND_SNAPSHOT_SET_MRU = 156,
    QUIB_COMMAND_REMOVE_BULK_SNAPSHOT = 172,
};

// Options of a take.
#define QUIB_SNAPSHOT_INCLUDE_MEMORY 0x2
#define QUIB_SNAPSHOT_FOR_RECORD_REPLAY 0x4
// Options of a removal.
#define QUIB_SNAPSHOT_REMOVE_CHILDREN 0x1
#define QUIB_SNAPSHOT_REMOVE_NO_CONSOLIDATE 0x2
// Power option of a revert: a powered-on snapshot is left suspended.
#define QUIB_VMPOWEROP_SUPPRESS_SNAPSHOT_POWERON 0x80

// Event reported on a removal's job just before the disks are consolidated.
#define QUIB_EVENTTYPE_CONSOLIDATING 10

// Request sizes (the 51-byte header included).
#define QUIB_REMOVE_SNAPSHOT_REQUEST_SIZE 59
#define QUIB_SET_MRU_REQUEST_SIZE 59

// Public calls; each returns the job (0 when none could be made).
QuibHandle QuibVM_CreateSnapshot(QuibHandle vm, const char *name, const char *description,
                                 uint32 options, QuibHandle propertyList, QuibEventProc callback,
                                 void *clientData);
QuibHandle QuibVM_RemoveSnapshot(QuibHandle vm, QuibHandle snapshot, uint32 options,
                                 QuibEventProc callback, void *clientData);
QuibHandle QuibVM_RemoveBulkSnapshotsInternal(QuibHandle vm, const int32 *uids, int32 count,
                                              uint32 options, QuibEventProc callback,
                                              void *clientData);
QuibHandle QuibVM_RevertToSnapshot(QuibHandle vm, QuibHandle snapshot, uint32 powerOptions,
                                   QuibHandle propertyList, QuibEventProc callback,
                                   void *clientData);
QuibHandle QuibVMRevertToSnapshotImpl(QuibHandle vm, QuibHandle snapshot, uint32 powerOptions,
                                      QuibHandle propertyList, QuibEventProc callback,
                                      void *clientData, Bool requireReplay);
QuibHandle QuibVM_SetMostRecentSnapshotUID(QuibHandle vm, int32 uid, int32 maximum,
                                           QuibEventProc callback, void *clientData);

QuibError QuibVM_ReloadAfterSnapshotOp(QuibHandle vm);
// Brings the host services and this library up to date after a change made here.
QuibError CastrelReloadVMAfterSnapshotOp(CastrelVM *vm);

// Synchronous work on the VM's files, VM locked.
QuibError QuibSnapshot_Remove(QuibHandle snapshot, Bool removeChildren);
QuibError QuibSnapshot_RevertTo(QuibHandle snapshot);
QuibError CastrelSnapshotPushMRU(CastrelVM *vm, int32 uid, int32 maximum);

// Execute and completion procedures.
void CastrelExecuteCreateSnapshot(CastrelAsyncOp *op);
void QuibVMSnapshotAsyncCompletion(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void QuibExecuteRemoveSnapshot(CastrelAsyncOp *op);
void QuibFinishRemoveSnapshot(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void QuibExecuteRemoveBulkSnapshot(CastrelAsyncOp *op);
void QuibFinishRemoveBulkSnapshot(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void CastrelExecuteRevertToSnapshot(CastrelAsyncOp *op);
void QuibExecuteSetMostRecentSnapshot(CastrelAsyncOp *op);
void QuibFinishSetMostRecentSnapshot(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);

// The UID of a take's reply (the first 4 bytes of its body); 10001 when the body is shorter.
QuibError CastrelSnapshotUidOfReply(const uint8 *body, uint64 length, int32 *outUid);
