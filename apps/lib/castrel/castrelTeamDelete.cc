// Deleting a team: its file, and (once every member call is in) the team handle.
#include <stdlib.h>
#include <string.h>

#include "castrelCallback.h"
#include "castrelFile.h"
#include "castrelLog.h"
#include "castrelTeam.h"
#include "castrelTeamEdit.h"
#include "castrelVMLifecycle.h"
#include "castrelWorkingCopy.h"
#include "file.h"

#define JOB_RESULT_ERROR_FILENAME 3045

namespace {

void DeleteTeamFile(CastrelTeamCallCounter *counter)
{
    if (counter->memberError != QUIB_OK) {
        // A member that stayed keeps its team: the file and the handle stay too.
        QuibJob_FinishWithError(counter->job, 0, counter->memberError);
        CastrelTeamCallCounter_Free(counter);
        return;
    }
    CastrelTeam *team = counter->team;
    CastrelHandleState *record = counter->handleState;
    QuibHandle teamHandle = record->handleId;
    QuibError err = QUIB_OK;
    CastrelLockHandleState(record);
    CastrelFile *store = record->xmlFile;
    char *path = store != NULL && store->fileName != NULL ? strdup(store->fileName) : NULL;
    if (store != NULL && store->fileName != NULL && CastrelFile_Delete(store) != QUIB_OK) {
        QuibJob_AddStringErrorContext(counter->job, JOB_RESULT_ERROR_FILENAME, path);
        err = QUIB_E_FILE_ACCESS_ERROR;
    } else if (path != NULL) {
        char *folder = NULL;
        File_GetPathName(path, &folder, NULL);
        if (folder != NULL && folder[0] != '\0') {
            File_DeleteEmptyDirectory(folder);
        }
        free(folder);
    }
    free(path);
    // A file that stays keeps its team: the handle and its segments stay too.
    if (err == QUIB_OK) {
        for (int32 i = 0; i < team->lanSegmentCount; i++) {
            CastrelDeleteHandle(team->lanSegments[i]);
            Quib_ReleaseHandle(team->lanSegments[i]);
        }
        team->lanSegmentCount = 0;
    }
    CastrelUnlockHandleState(record);
    if (err == QUIB_OK) {
        CastrelDeleteHandle(teamHandle);
    }
    QuibJob_FinishWithError(counter->job, 0, err);
    CastrelTeamCallCounter_Free(counter);
}

void MemberDone(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    (void)eventType;
    (void)moreInfo;
    CastrelTeamCallCounter *counter = (CastrelTeamCallCounter *)clientData;
    QuibError memberError = QuibJob_GetError(job);
    bool done = false;
    {
        CastrelLockHandleState(counter->handleState);
        if (counter->memberError == QUIB_OK) {
            counter->memberError = memberError;
        }
        counter->outstanding--;
        done = CastrelTeamCallCounter_IsDone(counter);
        CastrelUnlockHandleState(counter->handleState);
    }
    if (done) {
        DeleteTeamFile(counter);
    }
}

// Member deletes and saves report here; the first failing one fails the team's deletion,
// which then keeps the team.
void CastrelTeamDeleteMembersDone(QuibHandle job, int32 eventType, QuibHandle moreInfo,
                                  void *clientData)
{
    if (eventType == QUIB_EVENTTYPE_JOB_COMPLETED) {
        CastrelTeamDefer(MemberDone, job, eventType, moreInfo, clientData);
    }
}

void DeleteMemberVMs(CastrelTeam *team, uint32 deleteOptions, CastrelTeamCallCounter *counter)
{
    for (int32 i = 0; i < team->memberCount; i++) {
        QuibHandle vm = team->members[i].vmHandle;
        if (vm != 0) {
            CastrelTeamCallCounter_Count(
                counter, QuibVM_Delete(vm, deleteOptions, CastrelTeamDeleteMembersDone, counter));
        }
    }
}

// Each member leaves the team through a saved working copy of its VM.
void TakeOutMembers(CastrelTeam *team, CastrelHandleState *record, CastrelTeamCallCounter *counter)
{
    for (int32 i = 0; i < team->memberCount;) {
        QuibHandle vm = team->members[i].vmHandle, copy = 0;
        if (vm == 0 || RUXI_CreateLocalWorkingCopyOfHandle(vm, QUIB_WORKING_COPY_WRITABLE, 0, NULL,
                                                           &copy) != QUIB_OK) {
            i++;
            continue;
        }
        QuibError err = RUXITeamRemoveVMImpl(team, record, TRUE, 0, 0, vm, copy);
        if (err == QUIB_OK) {
            CastrelTeamCallCounter_Count(
                counter, Quib_SaveWorkingCopy(copy, CastrelTeamDeleteMembersDone, counter));
        } else {
            Quib_DiscardWorkingCopy(copy);
        }
        Quib_ReleaseHandle(copy);
        if (err != QUIB_OK) {
            return;
        }
    }
}

}  // namespace

QuibHandle QuibTeam_Delete(QuibHandle handle, uint32 deleteOptions, QuibEventProc callback,
                           void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    CastrelHandleState *record = NULL;
    CastrelTeam *team = CastrelTeamOfHandle(handle, &record);
    if (team == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelLockHandleState(record);
    CastrelTeamCallCounter *counter = CastrelTeamCallCounter_Create(team, job);
    if (counter == NULL) {
        CastrelUnlockHandleState(record);
        QuibJob_FinishWithError(job, 0, QUIB_E_OUT_OF_MEMORY);
        return job;
    }
    counter->issuing = TRUE;
    if (!record->isWorkingCopy && !CastrelTeamIsInPowerOp(record)) {
        if (deleteOptions & 0x1) {
            DeleteMemberVMs(team, deleteOptions, counter);
        } else {
            TakeOutMembers(team, record, counter);
        }
    }
    counter->issuing = FALSE;
    bool done = CastrelTeamCallCounter_IsDone(counter);
    CastrelUnlockHandleState(record);
    if (done) {
        DeleteTeamFile(counter);
    }
    return job;
}
