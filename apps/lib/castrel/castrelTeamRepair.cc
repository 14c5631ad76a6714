// Repairing a team: members whose VM is missing or belongs to another team, and the repairs
// of their VMs.
#include <stdlib.h>
#include <string.h>

#include "castrelCallback.h"
#include "castrelFile.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelRepair.h"
#include "castrelTeamEdit.h"
#include "castrelVM.h"
#include "castrelVMTeamLinks.h"
#include "file.h"

namespace {

char *TeamId(CastrelHandleState *record)
{
    char *id = NULL;
    if (CastrelFile_GetStringValueCopy(record->xmlFile, (xmlNodePtr)record->xmlNode, "VMTeamId", 0,
                                       &id) != QUIB_OK) {
        return NULL;
    }
    return id;
}

// TRUE when the member's VM names this team and the member's id.
bool BackLinkHolds(CastrelHandleState *record, const CastrelTeamMember *member, const char *teamId)
{
    Bool consistent = FALSE;
    return QuibVM_CheckAndFixTeamBackLink(member->vmHandle, CastrelHandleGetFileName(record),
                                          teamId, member->vmId, &consistent) == QUIB_OK &&
           consistent;
}

void DropMemberVM(CastrelTeam *team, CastrelTeamMember *member)
{
    CastrelTeamUnwatchMember(team, member->vmHandle);
    Quib_ReleaseHandle(member->vmHandle);
    member->vmHandle = 0;
}

int32 ReportMemberIssue(int32 issue, const CastrelTeamMember *member, int32 index, char **outText,
                        int32 *outIndex)
{
    if (outIndex != NULL) {
        *outIndex = index;
    }
    if (outText != NULL) {
        *outText = member->path != NULL ? strdup(member->path) : NULL;
    }
    return issue;
}

// The open of a located member has ended: adopt its VM when it names this team.
QuibError AdoptRepairedVM(CastrelHandleState *record, CastrelTeam *team, QuibHandle openJob)
{
    int32 index = record->repairPosition;
    if (index < 0 || index >= team->memberCount) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelTeamMember *member = &team->members[index];
    int64 error = 0;
    QuibHandle vm = 0;
    if (Quib_GetProperties(openJob, JOB_RESULT_ERROR_CODE, &error, 0) != QUIB_OK) {
        error = 0;
    }
    if (Quib_GetProperties(openJob, JOB_RESULT_HANDLE, &vm, 0) != QUIB_OK) {
        vm = 0;
    }
    if (error != 0 || vm == 0) {
        Quib_ReleaseHandle(vm);
        return QUIB_E_NEED_DIFFERENT_REPAIR;
    }
    member->vmHandle = vm;
    char *teamId = TeamId(record);
    bool holds = BackLinkHolds(record, member, teamId);
    free(teamId);
    if (!holds) {
        Quib_ReleaseHandle(vm);
        member->vmHandle = 0;
        return QUIB_E_NEED_DIFFERENT_REPAIR;
    }
    return CastrelTeamWatchMember(team, vm);
}

void FinishOpenRepairedVM(QuibHandle openJob, int32 eventType, QuibHandle moreInfo,
                          void *clientData)
{
    (void)eventType;
    (void)moreInfo;
    CastrelTeamCallCounter *counter = (CastrelTeamCallCounter *)clientData;
    CastrelHandleState *record = counter->handleState;
    QuibHandle job = counter->job;
    counter->job = 0;
    {
        CastrelHandleStateLock lock(record);
        QuibError err = AdoptRepairedVM(record, counter->team, openJob);
        if (err != QUIB_OK) {
            QuibJob_FinishWithError(job, 0, err);
        } else {
            CastrelFinishRepair(record, QUIB_OK, job);
        }
    }
    Quib_ReleaseHandle(job);
    Quib_ReleaseHandle(record->handleId);  // the open's
    CastrelTeamCallCounter_Free(counter);
}

void RUXITeamFinishOpenRepairedVM(QuibHandle openJob, int32 eventType, QuibHandle moreInfo,
                                  void *clientData)
{
    if (eventType == QUIB_EVENTTYPE_JOB_COMPLETED) {
        CastrelTeamDefer(FinishOpenRepairedVM, openJob, eventType, moreInfo, clientData);
    }
}

// Repair 1: the missing member's VM is looked for at path; the job ends when its open does.
QuibError LocateMember(CastrelHandleState *record, CastrelTeam *team, CastrelTeamMember *member,
                       int32 index, uint32 options, const char *path, QuibHandle job)
{
    char *configPath = NULL;
    QuibError err = QuibVM_ConvertXMLToRUXPath(path, &configPath);
    xmlNodePtr group = NULL;
    if (err == QUIB_OK) {
        err = CastrelFile_GetValueGroup(record->xmlFile, team->vmListNode, "VM", index, &group);
    }
    if (err == QUIB_OK) {
        err = CastrelFile_SetStringValue(record->xmlFile, group, "URL", 0, path);
    }
    char *newPath = err == QUIB_OK ? strdup(path) : NULL;
    CastrelTeamCallCounter *counter =
        newPath != NULL ? CastrelTeamCallCounter_Create(team, job) : NULL;
    if (counter == NULL) {
        free(configPath);
        free(newPath);
        return err != QUIB_OK ? err : QUIB_E_OUT_OF_MEMORY;
    }
    free(member->path);
    member->path = newPath;
    Quib_AddRefHandle(record->handleId);
    CastrelTeamOpenVMLater(team, configPath, options, RUXITeamFinishOpenRepairedVM, counter);
    free(configPath);
    return QUIB_OK;
}

// Repair 4: the member leaves the team file.
QuibError RemoveMember(CastrelHandleState *record, CastrelTeam *team, int32 index)
{
    CastrelTeamReleaseMember(&team->members[index]);
    memmove(&team->members[index], &team->members[index + 1],
            (team->memberCount - index - 1) * sizeof *team->members);
    team->memberCount--;
    Bool pending = FALSE;
    return QuibTeam_Save(record, FALSE, &pending);
}

}  // namespace

int32 QuibTeam_FindNextRepairIssue(CastrelHandleState *record, int32 flag, char **outText,
                                   int32 *outMemberIndex)
{
    CastrelTeam *team = (CastrelTeam *)record->typeState;
    if (team == NULL) {
        return 1;
    }
    CastrelHandleStateLock lock(record);
    char *teamId = TeamId(record);
    if (teamId == NULL) {
        return 0;
    }
    int32 issue = 0;
    for (;
         issue == 0 && record->repairPosition >= 0 && record->repairPosition < team->memberCount;) {
        int32 index = record->repairPosition;
        CastrelTeamMember *member = &team->members[index];
        CastrelHandleState *vmRecord = NULL;
        if (member->vmHandle == 0) {
            issue = ReportMemberIssue(QUIB_TEAM_ISSUE_MEMBER_MISSING, member, index, outText,
                                      outMemberIndex);
        } else if (CastrelVMOfHandle(member->vmHandle, &vmRecord) == NULL) {
            QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
            issue = 1;
        } else if (!BackLinkHolds(record, member, teamId)) {
            DropMemberVM(team, member);
            issue = ReportMemberIssue(QUIB_TEAM_ISSUE_WRONG_MEMBER, member, index, outText,
                                      outMemberIndex);
        } else {
            int32 number = 0;
            vmRecord->repairPosition = 0;
            issue = QuibVM_FindNextRepairIssue(vmRecord, flag, outText, &number);
            if (issue != 0 && outMemberIndex != NULL) {
                *outMemberIndex = index;
            }
            if (issue == 0) {
                record->repairPosition++;
            }
        }
    }
    free(teamId);
    return issue;
}

void QuibTeam_RepairHandleState(CastrelHandleState *record, int32 repairType, uint32 options,
                                const char *path, QuibHandle job)
{
    CastrelTeam *team = (CastrelTeam *)record->typeState;
    CastrelHandleStateLock lock(record);
    int32 index = record->repairPosition;
    if (team == NULL || index < 0 || index >= team->memberCount) {
        QuibJob_FinishWithError(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return;
    }
    CastrelTeamMember *member = &team->members[index];
    QuibError err = QUIB_E_NEED_DIFFERENT_REPAIR;
    if (repairType == QUIB_TEAM_REPAIR_LOCATE_MEMBER && member->vmHandle == 0 && path != NULL) {
        err = LocateMember(record, team, member, index, options, path, job);
        if (err == QUIB_OK) {
            return;
        }
    } else if (repairType == QUIB_TEAM_REPAIR_REMOVE_MEMBER) {
        err = RemoveMember(record, team, index);
    } else if (repairType == QUIB_TEAM_REPAIR_MEMBER_CONFIG_MOVED && member->vmHandle != 0 &&
               path != NULL && File_Exists(path)) {
        CastrelHandleState *vmRecord = NULL;
        err = CastrelVMOfHandle(member->vmHandle, &vmRecord) != NULL ? QUIB_OK : QUIB_E_INVALID_ARG;
        if (err == QUIB_OK) {
            QuibVM_RepairHandleState(vmRecord, QUIB_VM_REPAIR_CONFIG_MOVED, 0x1, path, 0);
        }
    }
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, 0, err);
    } else {
        CastrelFinishRepair(record, QUIB_OK, job);
    }
}
