/*
 * Makes, discards and saves working copies of handles. A copy and its original are two linked
 * records: the copy holds a reference on the original, and a writable copy is held back through
 * the original's workingCopy, so one original has at most one. Creation runs as op 55 or directly,
 * builds the copy under the original's lock, then initializes it under both. Saving is a state
 * machine kept in the copy's changeState, which runs until a hook is pending and resumes when
 * RUXI_ContinueHandleAsyncSave is called again. Where both records are locked, the copy goes
 * first, and the original's reference is released after it is unlocked.
 */
#include "castrelWorkingCopy.h"

#include <stdlib.h>
#include <string.h>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelEvents.h"
#include "castrelFile.h"
#include "castrelLog.h"
#include "castrelPropertyList.h"
#include "castrelProperties.h"
#include "castrelVM.h"
#include "log.h"

namespace {

// Op 55 keeps the original in slot 0 and the copy in slot 1 (both released by the engine);
// the options ride in slot 2.
const int kOriginalSlot = 0;
// Stays 0 until ExecuteCreateWorkingCopy has run, and is 0 after a failed creation.
const int kCopySlot = 1;
const int kOptionsSlot = 2;

// A handle type without type info counts as unsupported, the same as one without the persistent
// flag.
bool SupportsWorkingCopies(const CastrelHandleState *record)
{
    const CastrelHandleTypeInfo *info = CastrelGetHandleTypeInfo(record->handleType);
    return info != NULL && (info->typeFlags & CASTREL_TYPE_FLAG_PERSISTENT) != 0;
}

// Gives NULL for handle 0, for a handle without a record and for one already marked deleted, so
// the entry points need a single test. The record comes back unlocked by this function; callers
// lock it themselves.
CastrelHandleState *LiveRecord(QuibHandle handle)
{
    CastrelHandleState *record =
        handle != 0 ? CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_ANY, NULL) : NULL;
    return record != NULL && !CastrelHandleHasFlags(record, CASTREL_HANDLE_FLAG_DELETED) ? record
                                                                                         : NULL;
}

// The copy's own store: shared by a read-only copy, an in-memory copy of the original's
// document for a writable one. *outNew is the creation reference the caller gives back.
QuibError CopyStore(CastrelHandleState *original, int32 options, CastrelFile **outStore,
                    CastrelFile **outNew)
{
    *outStore = original->xmlFile;
    *outNew = NULL;
    // The shared store, or NULL for a handle that has none, is returned with *outNew left NULL,
    // which tells PrepareCopyLocked that there is no creation reference to give back.
    if (options == QUIB_WORKING_COPY_READ_ONLY || original->xmlFile == NULL) {
        return QUIB_OK;
    }
    // The same check is made again in Quib_SaveWorkingCopy. Making it here as well refuses a
    // writable copy at creation when its changes could not be saved to the original's store.
    QuibError err = CastrelFileCheckAccess(original->xmlFile, TRUE);
    CastrelFile *store = NULL;
    if (err == QUIB_OK) {
        err = CastrelFile_Create(NULL, NULL, original->handleType, &store);
    }
    if (err == QUIB_OK) {
        err = CastrelFile_CopyContents(store, original->xmlFile);
    }
    if (err != QUIB_OK) {
        // The store exists but could not be filled, so its creation reference is dropped here; the
        // caller still sees the original's store and no new one.
        if (store != NULL) {
            CastrelFile_Release(store);
        }
        return err;
    }
    *outStore = *outNew = store;
    return QUIB_OK;
}

// A writable copy lives under the working copy of its original's parent (a device's copy under
// its VM's copy); a top-level original's copy is top-level too.
CastrelHandleState *ParentOfCopy(CastrelHandleState *original, int32 options)
{
    // NULL means that the copy is allocated without a parent; PrepareCopyLocked then fills in the
    // original's parent field afterwards.
    if (CastrelHandleHasFlags(original, CASTREL_HANDLE_FLAG_TOP_LEVEL) ||
        original->parent == NULL) {
        return NULL;
    }
    // Example: device D has parent V, and V has the writable copy W. A writable copy of D gets W
    // as its parent, while a read-only copy of D gets V. Without W, both get V.
    if (options == QUIB_WORKING_COPY_WRITABLE && original->parent->workingCopy != NULL) {
        return original->parent->workingCopy;
    }
    return original->parent;
}

// Fills the new record from the original before the two are linked. An error can leave the copy
// partly filled; the caller then releases the whole record through UndoCopy, so nothing is undone
// here.
QuibError CopyCacheAndContexts(CastrelHandleState *original, CastrelHandleState *copy,
                               int32 options)
{
    // The field holds the options value itself, not a yes or no; Quib_SaveWorkingCopy compares it
    // with QUIB_WORKING_COPY_READ_ONLY.
    copy->readOnlyCopy = options;
    copy->propertyCacheMask = original->propertyCacheMask;
    if (original->propertyCache != NULL) {
        copy->propertyCache = (QuibPropertyList *)calloc(1, sizeof *copy->propertyCache);
        if (copy->propertyCache == NULL) {
            return QUIB_E_OUT_OF_MEMORY;
        }
        QuibPropertyList_Initialize(copy->propertyCache);
        QuibError err = QuibPropertyList_Clone(original->propertyCache, copy->propertyCache, FALSE);
        if (err != QUIB_OK) {
            return err;
        }
    }
    if (original->dudoPath != NULL) {
        copy->dudoPath = strdup(original->dudoPath);
    }
    // Only a top-level handle with a context gets clones of its own. For other handles the copy's
    // two context fields are not touched here.
    if (original->dudoContext == NULL ||
        !CastrelHandleHasFlags(original, CASTREL_HANDLE_FLAG_TOP_LEVEL)) {
        return QUIB_OK;
    }
    const uint32 kCloneAll =
        DUDO_CLONE_USER | DUDO_CLONE_CALLBACKS | DUDO_CLONE_CURRENT_PATH | DUDO_CLONE_POLL;
    // The copy gets two separate clones, and the transaction is opened on writeContext alone. It
    // stays open after creation; Quib_DiscardWorkingCopy ends it if the copy is discarded while
    // still in the open state.
    if (Dudo_CloneCtx(original->dudoContext, kCloneAll, &copy->dudoContext) < 0 ||
        Dudo_CloneCtx(original->dudoContext, kCloneAll, &copy->writeContext) < 0 ||
        Dudo_BeginTransaction(copy->writeContext) < 0) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

// The link of step 8 of a copy: the copy holds the original, a writable copy is held back.
void LinkCopy(CastrelHandleState *original, CastrelHandleState *copy, int32 options)
{
    copy->isWorkingCopy = 1;
    copy->changeState = CASTREL_CHANGE_OPEN;
    copy->original = original;
    // This reference keeps the original's record valid for as long as copy->original points to it.
    // Whoever clears that pointer must also release the reference, as UndoCopy, FinishSave and
    // Quib_DiscardWorkingCopy do.
    Quib_AddRefHandle(original->handleId);
    copy->ops = original->ops;
    if (options == QUIB_WORKING_COPY_WRITABLE) {
        original->workingCopy = copy;
        CastrelAddRefHeldHandle(copy->handleId);
    }
}

// Undoes the links of a copy that could not be finished and releases its handle.
// Neither record may be locked by the caller.
void UndoCopy(CastrelHandleState *original, CastrelHandleState *copy)
{
    // The id is read first because the releases at the end may free the record.
    QuibHandle copyId = copy->handleId;
    bool heldOriginal = false;
    bool heldCopy = false;
    CastrelLockHandleState(copy);
    CastrelLockHandleState(original);
    // A copy that failed before LinkCopy has neither link, so the two flags record which
    // references were really taken. Releasing without this test would drop references that belong
    // to someone else.
    if (copy->original == original) {
        copy->original = NULL;
        heldOriginal = true;
    }
    if (original->workingCopy == copy) {
        original->workingCopy = NULL;
        heldCopy = true;
    }
    CastrelUnlockHandleState(original);
    CastrelUnlockHandleState(copy);
    // The releases wait until both locks are gone, since dropping a last reference could destroy a
    // record that is still locked.
    if (heldOriginal) {
        Quib_ReleaseHandle(original->handleId);
    }
    if (heldCopy) {
        Quib_ReleaseHandle(copyId);
    }
    // This is the creation reference from CastrelAllocateHandle. It is released in every case,
    // linked or not.
    Quib_ReleaseHandle(copyId);
}

// Runs with both records locked. The type's hook goes first, and only after its success is the
// copy's metadata container, if it has one by then, marked as a copy of the original's container.
QuibError InitCopy(CastrelHandleState *original, CastrelHandleState *copy, int32 options, int flag)
{
    QuibError err = QUIB_OK;
    if (original->ops != NULL && original->ops->initWorkingCopy != NULL) {
        err = original->ops->initWorkingCopy(original, copy, flag);
    }
    if (err == QUIB_OK && copy->metadataHandle != 0) {
        err = RUXI_MarkHandleAsWorkingCopy(original->metadataHandle, copy->metadataHandle, options);
    }
    return err;
}

// The first half of a copy, under the original's lock: the refusals, the store, the record
// and the link. The copy's own lock is not taken here (copies are locked before originals).
QuibError PrepareCopyLocked(CastrelHandleState *original, int32 options, CastrelHandleState *parent,
                            CastrelHandleState **outCopy)
{
    CASTREL_ASSERT_LOCKED(original);
    // Copies do not nest: a further copy has to be taken from the original.
    if (original->isWorkingCopy) {
        return QUIB_E_WORKING_COPY_OF_WORKING_COPY;
    }
    // Only writable copies exclude each other. Read-only copies can be made in any number, also
    // beside a writable one or while the original is not idle.
    if (options == QUIB_WORKING_COPY_WRITABLE &&
        (original->workingCopy != NULL || original->changeState != CASTREL_CHANGE_IDLE)) {
        return QUIB_E_WORKING_COPY_EXISTS;
    }
    if (!SupportsWorkingCopies(original)) {
        return QUIB_E_NOT_SUPPORTED_ON_HANDLE_TYPE;
    }
    CastrelFile *store = NULL;
    CastrelFile *newStore = NULL;
    QuibError err = CopyStore(original, options, &store, &newStore);
    if (err != QUIB_OK) {
        return err;
    }
    // A parent passed by the caller wins over the derived one.
    if (parent == NULL) {
        parent = ParentOfCopy(original, options);
    }
    QuibHandle copyId = 0;
    CastrelHandleState *copy = CastrelAllocateHandle(original->handleType, store, parent, &copyId);
    if (newStore != NULL) {
        CastrelFile_Release(newStore);  // the copy's record holds its own reference
    }
    if (copy == NULL) {
        return QUIB_E_TOO_MANY_HANDLES;
    }
    if (copy->parent == NULL) {
        copy->parent = original->parent;
    }
    *outCopy = copy;
    // *outCopy is set before this step on purpose: if it fails, the caller gets both the error and
    // the record, and needs the record for UndoCopy.
    err = CopyCacheAndContexts(original, copy, options);
    if (err == QUIB_OK) {
        LinkCopy(original, copy, options);
    }
    return err;
}

// The copy's handle must be in its slot before the op is finished, because
// CompleteCreateWorkingCopy reads it from there for the job's result.
void ExecuteCreateWorkingCopy(CastrelAsyncOp *op)
{
    QuibHandle copy = 0;
    QuibError err = RUXI_CreateLocalWorkingCopyOfHandle(
        op->slots[kOriginalSlot].handle, (int32)op->slots[kOptionsSlot].word, 0, NULL, &copy);
    op->slots[kCopySlot].handle = copy;
    CastrelAsyncOp_FinishAsyncOp(err, op);
}

// A failed job gets the op's user message, when there is one, in place of a handle.
void CompleteCreateWorkingCopy(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    QuibJob_StartAsynchOpResultsFromOneVM(job, 0, error);
    if (error != QUIB_OK) {
        if (op->resultMessage != NULL) {
            QuibJob_SaveStringResult(job, JOB_RESULT_USER_MESSAGE, op->resultMessage);
        }
    } else {
        QuibJob_SaveHandleResult(job, JOB_RESULT_HANDLE, op->slots[kCopySlot].handle);
    }
    QuibJob_FinishAsynchOpResultsFromOneVM(job);
}

// Discards the copy's metadata container, when it has one.
QuibError DropMetadataCopy(CastrelHandleState *copy)
{
    // Quib_DiscardWorkingCopy calls this function and is called by it, so a container is discarded
    // like any other copy, and the recursion ends at a record whose metadataHandle is 0. The field
    // is cleared only after success; on an error the copy keeps its container.
    QuibHandle metadata = copy->metadataHandle;
    if (metadata == 0) {
        return QUIB_OK;
    }
    QuibError err = Quib_DiscardWorkingCopy(metadata);
    if (err != QUIB_OK) {
        return err;
    }
    copy->metadataHandle = 0;
    Quib_ReleaseHandle(metadata);
    return QUIB_OK;
}

// Drops the original's hold of a writable copy.
void ForgetWritableCopy(CastrelHandleState *original, CastrelHandleState *copy)
{
    CASTREL_ASSERT_LOCKED(original);
    // A read-only copy was never stored in workingCopy, so for it nothing is released, and a
    // writable copy of the same original stays in place.
    if (original->workingCopy == copy) {
        original->workingCopy = NULL;
        Quib_ReleaseHandle(copy->handleId);
    }
}

// Ends the save with err: both handles idle, the link dropped and the job finished. The
// copy's reference of the original is handed back, for release once the locks are gone.
QuibHandle FinishSave(CastrelHandleState *copy, CastrelHandleState *original, QuibError err,
                      bool completed)
{
    CASTREL_ASSERT_LOCKED(copy);
    if (original != NULL) {
        CASTREL_ASSERT_LOCKED(original);
    }
    if (quibLogLevel != 0) {
        QUIB_LOG("%s. handleId = %d finishSaveOperation = %d, err = %llu\n",
                 "RUXI_ContinueHandleAsyncSave", (int)copy->handleId, completed ? 1 : 0,
                 (unsigned long long)err);
    }
    // The state becomes idle after a failed save as well, and the saved event is reported in both
    // cases; the outcome itself travels in the job. As the copy is no longer open, a second
    // Quib_SaveWorkingCopy on it is refused with QUIB_E_NEEDS_WORKING_COPY.
    copy->changeState = CASTREL_CHANGE_IDLE;
    RUXI_ReportEvent(copy, QUIB_EVENTTYPE_HANDLE_SAVED, 0);
    QuibHandle originalId = 0;
    if (original != NULL) {
        originalId = original->handleId;
        original->changeState = CASTREL_CHANGE_IDLE;
        RUXI_ReportEvent(original, QUIB_EVENTTYPE_HANDLE_SAVED, 0);
        ForgetWritableCopy(original, copy);
    }
    DropMetadataCopy(copy);
    // The job is taken out of the record before it is finished, so it is finished and released
    // once. The reference given back here is the one Quib_SaveWorkingCopy added.
    QuibHandle job = copy->saveJob;
    copy->saveJob = 0;
    if (job != 0) {
        QuibJob_FinishWithHandleResult(job, originalId, err, JOB_RESULT_HANDLE, 0);
        Quib_ReleaseHandle(job);
    }
    if (copy->isWorkingCopy && original != NULL) {
        copy->original = NULL;
        return originalId;
    }
    return 0;
}

// kGoOn runs the next step at once, kStop leaves the save waiting in its current changeState, and
// kEnd leads to FinishSave with the error that the step stored.
enum SaveStep { kGoOn, kStop, kEnd };

// Runs a step's hook: an error ends the save, a pending hook stops it until it calls back.
SaveStep AfterHook(QuibError err, Bool pending, QuibError *outErr)
{
    // An error outranks pending: a hook that reports both ends the save, and no call back is
    // waited for.
    if (err != QUIB_OK) {
        *outErr = err;
        return kEnd;
    }
    return pending ? kStop : kGoOn;
}

// Runs the step named by changeState. The steps that call a hook move changeState on before the
// call, so that a call back, even one made from inside the hook, resumes at the following step and
// does not repeat this one. Example: a pending commit hook leaves SAVE_RUNNING_VM behind, and the
// next RUXI_ContinueHandleAsyncSave with QUIB_OK starts there.
SaveStep SaveStepOnce(CastrelHandleState *copy, CastrelHandleState **lockedOriginal,
                      QuibError *outErr)
{
    CASTREL_ASSERT_LOCKED(copy);
    const CastrelHandleOps *ops = copy->ops;
    const CastrelVMOps *vmOps = CastrelGetVMBackEndOps(copy);
    CastrelHandleState *original = copy->original;
    Bool pending = FALSE;
    switch (copy->changeState) {
        case CASTREL_CHANGE_SAVE_COMMIT: {
            copy->changeState = CASTREL_CHANGE_SAVE_RUNNING_VM;
            if (copy->commitChanges && ops->commitWorkingCopy != NULL) {
                QuibError err = ops->commitWorkingCopy(copy, 1, &pending);
                return AfterHook(err, pending, outErr);
            }
            return kGoOn;
        }
        case CASTREL_CHANGE_SAVE_RUNNING_VM:
            copy->changeState = CASTREL_CHANGE_SAVE_FINISH;
            // The back-end's call has no result here, so the save always stops after it and goes
            // on, or ends with an error, only through RUXI_ContinueHandleAsyncSave.
            if (copy->commitChanges && vmOps != NULL && vmOps->saveChangesInRunningVMProc) {
                vmOps->saveChangesInRunningVMProc(copy);
                return kStop;
            }
            return kGoOn;
        case CASTREL_CHANGE_SAVE_FINISH:
            // No back-end of this system has a step of its own here.
            copy->changeState = CASTREL_CHANGE_SAVE_COPY_STORE;
            return kGoOn;
        case CASTREL_CHANGE_SAVE_COPY_STORE: {
            if (original == NULL) {
                return kStop;
            }
            // The original is locked at the first step that needs it and stays locked for the rest
            // of this run. After a stop, the next run starts without the lock, which is why the
            // following step tests for it again.
            if (*lockedOriginal == NULL) {
                CastrelLockHandleState(original);
                *lockedOriginal = original;
            }
            // Equal pointers mean a shared store, or no store on either side; there is then
            // nothing to copy.
            if (original->xmlFile != copy->xmlFile) {
                QuibError err = CastrelFile_CopyContents(original->xmlFile, copy->xmlFile);
                if (err != QUIB_OK) {
                    *outErr = err;
                    return kEnd;
                }
            }
            copy->changeState = CASTREL_CHANGE_SAVE_ORIGINAL;
            // The original's hook runs after its store has the new contents but before the file is
            // written. An error ends the save here, so CastrelFile_Save is not reached.
            if (original->ops != NULL && original->ops->reloadState != NULL) {
                QuibError err = original->ops->reloadState(original, &pending);
                return AfterHook(err, pending, outErr);
            }
            return kGoOn;
        }
        case CASTREL_CHANGE_SAVE_ORIGINAL: {
            if (original == NULL) {
                return kStop;
            }
            if (*lockedOriginal == NULL) {
                CastrelLockHandleState(original);
                *lockedOriginal = original;
            }
            // An original without a store has nothing to write and counts as saved.
            QuibError err = original->xmlFile != NULL ? CastrelFile_Save(original->xmlFile) : 0;
            if (err != QUIB_OK) {
                *outErr = err;
                return kEnd;
            }
            copy->changeState = CASTREL_CHANGE_SAVE_DONE;
            // A hook that succeeds always stops the save; the last step runs when the hook's side
            // calls RUXI_ContinueHandleAsyncSave. Without a hook the last step follows at once.
            if (ops->afterOriginalSaved != NULL) {
                err = ops->afterOriginalSaved(copy);
                *outErr = err;
                return err != QUIB_OK ? kEnd : kStop;
            }
            return kGoOn;
        }
        case CASTREL_CHANGE_SAVE_DONE:
            *outErr = ops->discardWorkingCopy != NULL ? ops->discardWorkingCopy(copy) : QUIB_OK;
            return kEnd;
        // An idle or merely open copy has no save in progress, so a stray continuation with
        // QUIB_OK changes nothing.
        default:
            return kStop;
    }
}

}  // namespace

// Links two existing records, as InitCopy does for metadata containers. An originalId of 0 is
// accepted and marks a copy without an original; such a copy can be discarded, but
// Quib_SaveWorkingCopy refuses it. A nonzero id must be live.
QuibError RUXI_MarkHandleAsWorkingCopy(QuibHandle originalId, QuibHandle copyId, int32 options)
{
    if (quibLogLevel != 0) {
        QUIB_LOG("RUXI_MarkHandleAsWorkingCopy. originalHandleId = %d, workingCopyHandleId = %d\n",
                 (int)originalId, (int)copyId);
    }
    CastrelHandleState *original = originalId != 0 ? LiveRecord(originalId) : NULL;
    CastrelHandleState *copy = LiveRecord(copyId);
    if ((originalId != 0 && original == NULL) || copy == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no live original or copy");
    }
    CastrelLockHandleState(copy);
    if (original != NULL) {
        CastrelLockHandleState(original);
    }
    QuibError err = QUIB_OK;
    // A conflict is found before anything is changed, so both records stay as they were. The test
    // matters only for a writable copy, which would otherwise overwrite the link to the first one
    // and lose its reference.
    if (options == QUIB_WORKING_COPY_WRITABLE && original != NULL &&
        original->workingCopy != NULL) {
        err = QUIB_E_WORKING_COPY_EXISTS;
    } else {
        copy->isWorkingCopy = 1;
        copy->changeState = CASTREL_CHANGE_OPEN;
        copy->original = original;
        copy->readOnlyCopy = options;
        if (original != NULL) {
            Quib_AddRefHandle(originalId);
            if (options == QUIB_WORKING_COPY_WRITABLE) {
                original->workingCopy = copy;
                Quib_AddRefHandle(copyId);
            }
        }
    }
    if (original != NULL) {
        CastrelUnlockHandleState(original);
    }
    CastrelUnlockHandleState(copy);
    return err;
}

// Returns 0 only when no job could be made; all other failures arrive through the job. The handle
// is not checked here: a dead one makes the job fail with QUIB_E_INVALID_ARG when the op runs.
QuibHandle Quib_CreateWorkingCopy(QuibHandle handle, int32 options, QuibEventProc callback,
                                  void *clientData)
{
    if (quibLogLevel != 0) {
        QUIB_LOG("Quib_CreateWorkingCopy. handleId = %d, options = %d\n", (int)handle, options);
    }
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, "no job");
        return 0;
    }
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_CREATE_WORKING_COPY, ExecuteCreateWorkingCopy,
                                    CompleteCreateWorkingCopy, NULL, NULL, job);
    if (op == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_E_OUT_OF_MEMORY);
        return job;
    }
    op->slots[kOriginalSlot].handle = handle;
    // The engine releases slot 0 when it is done with the op, so the op needs a reference of its
    // own, which also keeps the original until it has run.
    Quib_AddRefHandle(handle);
    op->slots[kOptionsSlot].word = (uint32)options;
    CastrelAsyncOp_StartAsyncOp(op);
    return job;
}

QuibError RUXI_CreateLocalWorkingCopyOfHandle(QuibHandle handle, int32 options, int flag,
                                              CastrelHandleState *parent, QuibHandle *outCopy)
{
    CastrelHandleState *original = outCopy != NULL ? LiveRecord(handle) : NULL;
    if (original == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no result pointer or no live handle %d",
                              (int)handle);
    }
    *outCopy = 0;
    if (quibLogLevel != 0) {
        QUIB_LOG("%s. handleId = %d, options = %d\n", "RUXI_CreateLocalWorkingCopyOfHandle",
                 (int)handle, options);
    }
    CastrelHandleState *copy = NULL;
    // The first half holds the original's lock alone, and it must be let go before the copy is
    // locked, to keep the order of copy first. In the gap the link already exists, so another
    // writable copy is refused with QUIB_E_WORKING_COPY_EXISTS.
    CastrelLockHandleState(original);
    QuibError err = PrepareCopyLocked(original, options, parent, &copy);
    CastrelUnlockHandleState(original);
    if (err == QUIB_OK) {
        CastrelLockHandleState(copy);
        CastrelLockHandleState(original);
        err = InitCopy(original, copy, options, flag);
        CastrelUnlockHandleState(original);
        CastrelUnlockHandleState(copy);
    }
    if (err != QUIB_OK) {
        // copy is still NULL when the request was refused before a record was allocated; there is
        // then nothing to undo.
        if (copy != NULL) {
            UndoCopy(original, copy);
        }
        return err;
    }
    *outCopy = copy->handleId;
    if (quibLogLevel != 0) {
        QUIB_LOG("%s. handleId = %d, options = %d, resultHandleId = %d\n",
                 "RUXI_CreateLocalWorkingCopyOfHandle", (int)handle, options, (int)*outCopy);
    }
    return QUIB_OK;
}

// Works in a fixed order: transaction, metadata, link to the original, type hook, deletion. A
// failed transaction or hook does not stop the rest, and the first of these errors is returned; a
// metadata error returns early, with the copy still linked and not deleted.
QuibError Quib_DiscardWorkingCopy(QuibHandle copyId)
{
    if (quibLogLevel != 0) {
        QUIB_LOG("%s. handleId = %d\n", "Quib_DiscardWorkingCopy", (int)copyId);
    }
    CastrelHandleState *copy = LiveRecord(copyId);
    if (copy == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no live handle %d", (int)copyId);
    }
    CastrelLockHandleState(copy);
    if (!copy->isWorkingCopy) {
        CastrelUnlockHandleState(copy);
        return QUIB_E_NEEDS_WORKING_COPY;
    }
    QuibError result = QUIB_OK;
    // Only a copy that is still open, and whose write context is really in a transaction, has one
    // to end here.
    if (CastrelHandleHasFlags(copy, CASTREL_HANDLE_FLAG_TOP_LEVEL) &&
        copy->changeState == CASTREL_CHANGE_OPEN && copy->writeContext != NULL &&
        Dudo_NotInTransaction(copy->writeContext) == 0 &&
        Dudo_EndTransaction(copy->writeContext, FALSE) < 0) {
        result = QUIB_E_DUDO;
    }
    QuibError err = DropMetadataCopy(copy);
    if (err != QUIB_OK) {
        CastrelUnlockHandleState(copy);
        return err;
    }
    QuibHandle droppedOriginal = 0;
    if (CastrelHandleState *original = copy->original) {
        CastrelLockHandleState(original);
        ForgetWritableCopy(original, copy);
        copy->original = NULL;
        droppedOriginal = original->handleId;
        CastrelUnlockHandleState(original);
    }
    if (copy->ops != NULL && copy->ops->discardWorkingCopy != NULL) {
        err = copy->ops->discardWorkingCopy(copy);
        result = result != QUIB_OK ? result : err;
    }
    CastrelDeleteHandle(copyId);
    CastrelUnlockHandleState(copy);
    // The copy's reference on the original is released last, when neither record is locked by this
    // call.
    Quib_ReleaseHandle(droppedOriginal);
    return result;
}

// Starts a save and returns its job, or 0 when no job could be made. The tests form a chain in
// which the first error wins, and only a copy in the open state passes, so a save already running
// is not started twice.
QuibHandle Quib_SaveWorkingCopy(QuibHandle copyId, QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, "no job");
        return 0;
    }
    CastrelHandleState *copy = LiveRecord(copyId);
    if (copy == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelLockHandleState(copy);
    CastrelHandleState *original = copy->original;
    QuibError err = QUIB_OK;
    if (copy->readOnlyCopy == QUIB_WORKING_COPY_READ_ONLY) {
        Log("%s: cannot save a read only copy\n", "Quib_SaveWorkingCopy");
        err = QUIB_E_FAIL;
    } else if (quibLogLevel != 0) {
        QUIB_LOG("%s. handleId = %d handleState->handleType = %d\n", "Quib_SaveWorkingCopy",
                 (int)copyId, copy->handleType);
    }
    if (err == QUIB_OK &&
        (!copy->isWorkingCopy || original == NULL || copy->changeState != CASTREL_CHANGE_OPEN)) {
        err = QUIB_E_NEEDS_WORKING_COPY;
    }
    if (err == QUIB_OK && original->xmlFile != NULL &&
        (err = CastrelFileCheckAccess(original->xmlFile, TRUE)) != QUIB_OK) {
        // Adds the file's name to the job, so that the caller can tell which file refused the
        // access.
        QuibJob_AddStringErrorContext(job, JOB_RESULT_ERROR_FILENAME,
                                      CastrelFile_GetFileName(original->xmlFile));
    }
    if (err == QUIB_OK && !SupportsWorkingCopies(copy)) {
        err = QUIB_E_NOT_SUPPORTED_ON_HANDLE_TYPE;
    }
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, 0, err);
    } else {
        // The copy's record holds its own reference on the job until FinishSave, apart from the
        // one returned to the caller. A job left in the field is released first.
        Quib_ReleaseHandle(copy->saveJob);
        copy->saveJob = job;
        Quib_AddRefHandle(job);
        copy->changeState = CASTREL_CHANGE_SAVE_COMMIT;
        copy->commitChanges = 1;
        // The copy is already locked here and is locked again inside, so this relies on a lock
        // that its owner can take repeatedly. If no hook is pending, the whole save runs within
        // this call and the job is finished before it is returned.
        RUXI_ContinueHandleAsyncSave(copy, QUIB_OK);
    }
    CastrelUnlockHandleState(copy);
    return job;
}

// Both the start of a save and the way back from a pending hook. An error passed in skips the
// remaining steps and goes straight to FinishSave.
void RUXI_ContinueHandleAsyncSave(CastrelHandleState *copy, QuibError error)
{
    if (copy == NULL || copy->handleType == CASTREL_HANDLE_TYPE_NONE) {
        return;
    }
    CastrelLockHandleState(copy);
    if (quibLogLevel != 0) {
        QUIB_LOG(
            "%s. handle = %d handleType = %d, changeState = %d, commitChanges = %d, resultErr = "
            "%llu\n",
            "RUXI_ContinueHandleAsyncSave", (int)copy->handleId, copy->handleType,
            copy->changeState, copy->commitChanges, (unsigned long long)error);
    }
    CastrelHandleState *lockedOriginal = NULL;
    QuibHandle droppedOriginal = 0;
    QuibError err = error;
    SaveStep step = error != QUIB_OK ? kEnd : kGoOn;
    while (step == kGoOn) {
        step = SaveStepOnce(copy, &lockedOriginal, &err);
    }
    if (step == kEnd) {
        CastrelHandleState *original = copy->original;
        // FinishSave changes the original too and asserts its lock, which an early error or a
        // failed commit has not yet taken.
        if (original != NULL && lockedOriginal == NULL) {
            CastrelLockHandleState(original);
            lockedOriginal = original;
        }
        droppedOriginal =
            FinishSave(copy, original, err, copy->changeState == CASTREL_CHANGE_SAVE_DONE);
    }
    if (lockedOriginal != NULL) {
        CastrelUnlockHandleState(lockedOriginal);
    }
    CastrelUnlockHandleState(copy);
    Quib_ReleaseHandle(droppedOriginal);
}

// The handle returned carries a new reference that the caller must release. The result is 0 for a
// dead handle, for a handle that is not a copy, and for a copy whose link was dropped by a
// finished save.
QuibHandle Quib_GetOriginalHandle(QuibHandle handle)
{
    CastrelHandleState *record = LiveRecord(handle);
    if (record == NULL) {
        return 0;
    }
    CastrelLockHandleState(record);
    QuibHandle original =
        record->isWorkingCopy && record->original != NULL ? record->original->handleId : 0;
    // The reference is added while the copy is locked; otherwise a save or discard could drop the
    // link, and with it the original, in between.
    if (original != 0) {
        Quib_AddRefHandle(original);
    }
    CastrelUnlockHandleState(record);
    return original;
}
