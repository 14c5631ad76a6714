// Deleting a team: its file, and (once every member call is in) the team handle.
#include <stdlib.h>
#include <string.h>

#include "castrelCallback.h"
#include "castrelFile.h"
#include "castrelLog.h"
#include "castrelTeam.h"
#include "file.h"

#define JOB_RESULT_ERROR_FILENAME 3045

namespace {

void DeleteTeamFile(CastrelTeamCallCounter *counter)
{
    CastrelTeam *team = counter->team;
    CastrelHandleState *record = counter->handleState;
    QuibHandle teamHandle = record->handleId;
    QuibError err = QUIB_OK;
    CastrelLockHandleState(record);
    for (int32 i = 0; i < team->lanSegmentCount; i++) {
        CastrelDeleteHandle(team->lanSegments[i]);
        Quib_ReleaseHandle(team->lanSegments[i]);
    }
    team->lanSegmentCount = 0;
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
    CastrelUnlockHandleState(record);
    CastrelDeleteHandle(teamHandle);
    QuibJob_FinishWithError(counter->job, 0, err);
    CastrelTeamCallCounter_Free(counter);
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
    bool visitMembers = !record->isWorkingCopy && !CastrelTeamIsInPowerOp(record);
    bool hasMemberVMs = false;
    for (int32 i = 0; i < team->memberCount; i++) {
        hasMemberVMs = hasMemberVMs || team->members[i].vmHandle != 0;
    }
    // Deleting the members' files goes through the VM deletion, which this library does not
    // offer yet: refuse rather than report their files gone.
    if (visitMembers && (deleteOptions & 0x1) && hasMemberVMs) {
        CastrelUnlockHandleState(record);
        QuibJob_FinishWithError(job, 0, QUIB_LOG_ERROR(QUIB_E_NOT_SUPPORTED, NULL));
        return job;
    }
    CastrelTeamCallCounter *counter = CastrelTeamCallCounter_Create(team, job);
    CastrelUnlockHandleState(record);
    if (counter == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_E_OUT_OF_MEMORY);
        return job;
    }
    DeleteTeamFile(counter);
    return job;
}
