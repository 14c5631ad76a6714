// Host-side requests that go through DUDO and the host services rather than a VM process:
// creating a VM's configuration file, the host services' clone of a VM from a snapshot, and
// setting a value or ending a transaction in a client's own DUDO context on the worker.
#pragma once

#include "castrelEvents.h"
#include "castrelHandles.h"
#include "castrelMsg.h"
#include "snapshot.h"
#include "vm_basic_types.h"

struct CastrelAsyncOp;
struct KeyLocatorState;

enum {
    QUIB_COMMAND_DUDO_END_TRANSACTION = 133,
    QUIB_COMMAND_DUDO_SET = 134,
};

// opSpecific of QUIB_COMMAND_DUDO_END_TRANSACTION: slot 0 the client's context, byte 8 the
// commit flag. Of QUIB_COMMAND_DUDO_SET: slot 0 the path, slot 1 the value (both owned and
// freed with the operation), slot 2 the client's context.

// Writes a new VM's configuration file through the host services' createVM step, run on the
// calling thread with the host's state locked. The command element is removed again whatever
// the step's outcome.
QuibError CastrelCreateNewVm(QuibHandle hostHandle, const char *configPath, int32 configVersion,
                             int32 hardwareVersion);
// The progress callback handed to the creation step; clientData is the configuration path.
int CastrelCreateVmProgress(void *clientData, int percent);

// Clones a VM from snapshot uid with the snapshot library, then copies its XML companion to
// the clone. The snapshot library's result goes to *snapshotError; a failed clone is
// QUIB_E_FAIL, a failed copy the copy's error with a successful *snapshotError.
QuibError QuibVM_CloneObsolete(const char *configPath, KeyLocatorState *klState, int uid,
                               Bool linked, const char *newConfigPath, const char *newDisplayName,
                               Bool (*progressFn)(void *data, int percent), void *progressData,
                               SnapshotError *snapshotError);

// Ends the transaction of the client's context (commit or abort) on the worker; the client
// leaves the context alone until the job is done.
QuibHandle Quib_DUDOEndTransaction(QuibHandle hostHandle, DudoCtxH context, Bool commit,
                                   QuibEventProc callback, void *clientData);
// Sets path to value in the client's context on the worker.
QuibHandle Quib_DUDOSet(QuibHandle hostHandle, DudoCtxH context, const char *path,
                        const char *value, QuibEventProc callback, void *clientData);

// Execute procedures of the two operations.
void QuibExecuteDUDOEndTransaction(CastrelAsyncOp *op);
void QuibExecuteDUDOSet(CastrelAsyncOp *op);
