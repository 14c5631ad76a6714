// Completion records of requests and the mapping of open flags to file access.
#include <stdlib.h>

#include "diskLibInt.h"
#include "fileIO.h"
#include "utilMem.h"

// The reported byte counts must add up exactly to the initial bytesOutstanding: the count is
// unsigned, and reporting too much wraps it so that the routine does not run. A later success
// leaves an earlier failure in place.
void DiskLibIOCompletionReport(DiskLibIOCompletion *completion, uint64 bytes, DiskLibError status)
{
    completion->bytesOutstanding -= bytes;
    if (!DISKLIB_IS_SUCCESS(status)) {
        completion->result = status;
    }
    if (completion->bytesOutstanding != 0) {
        return;
    }
    // The routine may free the record that holds the completion.
    Bool freeWhenDone = completion->freeWhenDone;
    if (completion->routine != NULL) {
        completion->routine(completion->data, completion->result);
    }
    if (freeWhenDone) {
        free(completion);
    }
}

DiskLibAioCompletion *DiskLibAioCompletionNew(DiskLibIOCompletion *completion, uint64 bytes)
{
    DiskLibAioCompletion *aio = (DiskLibAioCompletion *)Util_SafeMalloc(sizeof *aio);
    aio->bytes = bytes;
    aio->completion = completion;
    return aio;
}

// Counts the bytes stored at submission, not those the callback reports, so a failed or short
// transfer still brings the completion to zero.
void DiskLibAioCompletionDone(void *data, void *, uint64, int, AIOMgrResult result)
{
    DiskLibAioCompletion *aio = (DiskLibAioCompletion *)data;
    DiskLibError status = DiskLibMakeErrorFromAIO(result);
    DiskLibIOCompletion *completion = aio->completion;
    uint64 bytes = aio->bytes;
    // The fields were copied out first; the record ends here, before the report can run the
    // caller's routine.
    free(aio);
    DiskLibIOCompletionReport(completion, bytes, status);
}

int DiskLibOpenFlagsToFileAccess(uint32 openFlags)
{
    int access = 0;
    if (!(openFlags & DISKLIB_OPEN_READ_ONLY)) {
        access |= FILEIO_OPEN_ACCESS_WRITE;
    }
    if (openFlags & DISKLIB_OPEN_NO_HOST_CACHE) {
        access |= FILEIO_OPEN_SYNC;
    }
    // Locking needs both the open flag and the tunable.
    if ((openFlags & DISKLIB_OPEN_LOCK) && DiskLib_Tunables()->diskLocking) {
        access |= FILEIO_OPEN_LOCKED;
    }
    return access;
}
