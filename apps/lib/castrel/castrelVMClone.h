// New VMs made from an existing one (full and linked clones, the clone worker and its thread,
// the clone's companion file), forks of a running VM and the consolidation of a VM's disks.
//
// Lock order of the clone worker: the clone thread holds the source VM's record lock for the
// whole copy; the clone lock is taken alone, never while a record lock is taken inside it.
#pragma once

#include "castrelAsyncOps.h"
#include "castrelVM.h"
#include "snapshot.h"

struct KeySafeUserRing;

enum {
    QUIB_COMMAND_VM_CLONE = 17,
    QUIB_COMMAND_CONSOLIDATE_SNAPSHOTS = 24,
    QUIB_COMMAND_CONSOLIDATE_RUNNING_VM_SNAPSHOT = 40,
    QUIB_VM_FORK_COMMAND = 86,
    QUIB_COMMAND_CREATE_LINKED_CLONE = 112,
};

#define QUIB_CLONETYPE_FULL 0
#define QUIB_CLONETYPE_LINKED 1

// The arguments of a clone operation (op 17) in its opSpecific bytes. Slot 0 is the owned
// destination path and slots 1-3 hold the referenced handles, as the engine releases them;
// the other words sit beside the handles.
struct CastrelCloneOpArgs {
    char *destConfigPath;
    QuibHandle snapshot;  // 0: the current state
    int32 cloneType;
    QuibHandle propertyList;
    int32 options;
    QuibHandle newVM;
    uint8 snapshotMadeByClone;
    uint8 cloneCreated;
    uint8 unused[2];
};
static_assert(sizeof(CastrelCloneOpArgs) == CASTREL_ASYNCOP_OPSPECIFIC_SIZE,
              "clone arguments fill opSpecific");

inline CastrelCloneOpArgs *CastrelCloneArgsOf(CastrelAsyncOp *op)
{
    return (CastrelCloneOpArgs *)op->opSpecific;
}

// Public entries. QuibVM_Clone finishes its job with QUIB_E_NOT_SUPPORTED.
QuibHandle QuibVM_Clone(QuibHandle vmHandle, QuibHandle unused1, int32 cloneType,
                        const char *destConfigPath, int32 options, QuibHandle unused2,
                        QuibEventProc callback, void *clientData);
QuibHandle QuibVM_CreateLinkedClone(QuibHandle vmHandle, int32 snapshotUid, int32 options,
                                    QuibHandle unused, const char *destConfigPath,
                                    const char *displayName, QuibEventProc callback,
                                    void *clientData);
QuibHandle QuibVM_Fork(QuibHandle vmHandle, const char *configFileName, const char *secondString,
                       int32 options, QuibHandle unused, QuibEventProc callback, void *clientData);
QuibHandle QuibVM_ConsolidateDisks(QuibHandle vmHandle, int32 options, QuibEventProc callback,
                                   void *clientData);

// Carries the source's XML companion over to the clone and gives the clone an identity of its
// own (new VMId, no team, pvn adapters bridged). A source without companion is a success that
// writes nothing.
QuibError CastrelCloneCastrelVMFiles(const char *sourceConfigPath, const char *cloneConfigPath,
                                     KeySafeUserRing *keySafe);

// The clone worker: execute procedure and completion of op 17, and its steps.
void QuibExecuteCloneVM(CastrelAsyncOp *op);
void QuibFinishCloneOp(QuibError error, CastrelAsyncOp *op, QuibHandle job);
void QuibVMOnSnapshotVMForCloneFinish(QuibHandle job, int32 eventType, QuibHandle moreInfo,
                                      void *clientData);
QuibError QuibVMStartCloneThread(CastrelAsyncOp *op);
QuibError QuibVMSynchronousLocalClone(CastrelAsyncOp *op);
Bool QuibVMCloneReportProgress(void *op, int progress);
void QuibVMOnOpenVMForCloneFinish(QuibHandle job, int32 eventType, QuibHandle moreInfo,
                                  void *clientData);
// The library flags of the clone worker and of the linked-clone operation.
int32 CastrelCloneWorkerFlags(int32 options);
int32 CastrelLinkedCloneFlags(int32 options);

// A snapshot-library error of op translated, with the VM's configuration path in the job as
// JOB_RESULT_ERROR_FILENAME; 0 for success.
QuibError CastrelCloneLibraryResult(CastrelAsyncOp *op, SnapshotError err);

// The process-wide clone state; a second init succeeds without work.
QuibError QuibVMInitGlobalCloneState(void);
void QuibVMExitGlobalCloneState(void);

// Execute procedures.
void CastrelExecuteCreateLinkedClone(CastrelAsyncOp *op);
void CastrelExecuteConsolidateSnapshot(CastrelAsyncOp *op);
