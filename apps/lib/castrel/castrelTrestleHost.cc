#include "castrelTrestleHost.h"

#include <stdlib.h>

#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"

namespace {

// The back-end's record of a host handle.
struct QuibTrestleHostRecord {
    CastrelHandleState *hostState;
};

CastrelHostOps gHostOps;
bool gTablesBuilt;

void QuibTrestleHostReleaseObject(int32 handleType, void *record)
{
    if (record == NULL) {
        return;
    }
    if (handleType == CASTREL_HANDLE_TYPE_HOST) {
        QUIB_LOG("QuibTrestleHostReleaseObject. Releasing host.\n");
        free(record);
    } else if (handleType == CASTREL_HANDLE_TYPE_VM) {
        QUIB_LOG("QuibTrestleHostReleaseObject. Releasing VM.\n");
        free(record);
    }
}

}  // namespace

void QuibTrestleHost_Initialize(CastrelHandleState *hostRecord, QuibHandle job)
{
    QUIB_LOG("QuibTrestleHost_Initialize.\n");
    if (!gTablesBuilt) {
        gHostOps = CastrelHostOps();
        gHostOps.base = CastrelGetHandleTypeInfo(CASTREL_HANDLE_TYPE_HOST)->ops;
        CastrelHostInitOps(&gHostOps);
        gHostOps.releaseBackEndData = QuibTrestleHostReleaseObject;
        gTablesBuilt = true;
    }
    CastrelHost *host = hostRecord != NULL ? (CastrelHost *)hostRecord->typeState : NULL;
    if (host == NULL) {
        QuibJob_FinishWithHandleResult(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL),
                                       JOB_RESULT_HANDLE, 0);
        return;
    }
    hostRecord->ops = &gHostOps.base;
    if (Dudo_AllocCtx(Quib_GetGlobalDb(), &host->dudoContext) < 0) {
        host->dudoContext = NULL;  // the connect gives the handle up
        QuibJob_FinishWithHandleResult(job, 0, QUIB_E_DUDO, JOB_RESULT_HANDLE, 0);
        return;
    }
    Dudo_PollRegister(host->dudoContext, Quib_GetGlobalEventLoopClass());
    QuibTrestleHostRecord *record = (QuibTrestleHostRecord *)calloc(1, sizeof *record);
    if (record != NULL) {
        record->hostState = hostRecord;
    }
    hostRecord->backEndData = record;
    host->backEndReady = 1;
    QuibJob_FinishWithHandleResult(job, 0, QUIB_OK, JOB_RESULT_HANDLE, hostRecord->handleId);
}
