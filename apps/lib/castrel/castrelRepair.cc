#include "castrelRepair.h"

#include <stdlib.h>

#include "castrelCallback.h"
#include "castrelFile.h"
#include "castrelLog.h"
#include "castrelTeamEdit.h"
#include "castrelVMTeamLinks.h"
#include "unicode.h"

int32 Quib_FindNextRepairIssue(QuibHandle handle, int32 continueScan, int32 option, char **outText,
                               int32 *outDetail)
{
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_ANY, NULL);
    if (record == NULL) {
        return 0;
    }
    if (outText != NULL) {
        *outText = NULL;
    }
    if (outDetail != NULL) {
        *outDetail = -1;
    }
    CastrelLockHandleState(record);
    if ((continueScan & 0xff) == 0) {
        record->repairPending = 0;
        Quib_ReleaseHandle(record->repairJob);
        record->repairJob = 0;
        record->repairPosition = 0;
    }
    int32 issue = 0;
    if (record->handleType == CASTREL_HANDLE_TYPE_VMTEAM) {
        issue = QuibTeam_FindNextRepairIssue(record, option, outText, outDetail);
    } else if (record->handleType == CASTREL_HANDLE_TYPE_VM) {
        issue = QuibVM_FindNextRepairIssue(record, option, outText, outDetail);
    }
    record->repairPending = issue != 0 ? 1 : 0;
    CastrelUnlockHandleState(record);
    return issue;
}

QuibHandle Quib_RepairHandleState(QuibHandle handle, int32 issue, uint32 option, const char *text,
                                  QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, "Quib_RepairHandleState");
        return 0;
    }
    if (text != NULL && !Unicode_IsBufferValid(text, -1, STRING_ENCODING_UTF8)) {
        QuibJob_FinishWithError(job, 0, QUIB_E_INVALID_UTF8_STRING);
        return job;
    }
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_ANY, NULL);
    if (record == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelLockHandleState(record);
    if (record->repairPending != 1) {
        QuibJob_FinishWithError(job, 0, QUIB_E_NOTHING_TO_REPAIR);
    } else if (record->handleType == CASTREL_HANDLE_TYPE_VMTEAM) {
        QuibTeam_RepairHandleState(record, issue, option, text, job);
    } else if (record->handleType == CASTREL_HANDLE_TYPE_VM) {
        // A VM's repair may go through a working copy, which is locked before its original:
        // it takes the VM's lock itself.
        CastrelUnlockHandleState(record);
        QuibVM_RepairHandleState(record, issue, option, text, job);
        return job;
    } else {
        CastrelFinishRepair(record, QUIB_OK, job);
    }
    CastrelUnlockHandleState(record);
    return job;
}

void CastrelFinishRepair(CastrelHandleState *record, QuibError error, QuibHandle job)
{
    if (error == QUIB_OK && record->xmlFile != NULL) {
        error = CastrelFile_Save(record->xmlFile);
    }
    record->repairPending = 0;
    QuibJob_FinishWithError(job, 0, error);
}
