// The team type's working copies: making and discarding one, saving it into the original,
// reloading the original, and following a team file that moves.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "castrelCallback.h"
#include "castrelFile.h"
#include "castrelLanSegment.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelTeamEdit.h"
#include "castrelVM.h"
#include "castrelVMLifecycle.h"
#include "castrelVMTeamLinks.h"
#include "castrelWorkingCopy.h"

#define VM_ID 125

namespace {

CastrelTeam *TeamOf(CastrelHandleState *record)
{
    return record != NULL ? (CastrelTeam *)record->typeState : NULL;
}

char *CopyOrNull(const char *text)
{
    return text != NULL ? strdup(text) : NULL;
}

void ReleaseSegments(CastrelTeam *team)
{
    for (int32 i = 0; i < team->lanSegmentCount; i++) {
        Quib_ReleaseHandle(team->lanSegments[i]);
    }
    free(team->lanSegments);
    team->lanSegments = NULL;
    team->lanSegmentCount = 0;
}

void ReleaseMembers(CastrelTeam *team)
{
    for (int32 i = 0; i < team->memberCount; i++) {
        CastrelTeamReleaseMember(&team->members[i]);
    }
    free(team->members);
    team->members = NULL;
    team->memberCount = 0;
}

void ReleaseRemoved(CastrelTeam *team)
{
    for (int32 i = 0; i < team->removedCount; i++) {
        Quib_ReleaseHandle(team->removedVMs[i].vmHandle);
    }
    free(team->removedVMs);
    team->removedVMs = NULL;
    team->removedCount = 0;
}

// A member of the working copy: the original's record, with a working copy of its VM.
QuibError CopyMember(CastrelTeam *team, const CastrelTeamMember *from, CastrelTeamMember *to,
                     int32 options)
{
    CastrelTeamInitMember(to, team);
    to->path = CopyOrNull(from->path);
    to->vmId = CopyOrNull(from->vmId);
    to->startGroup = from->startGroup;
    to->startCompletion = from->startCompletion;
    to->startDelay = from->startDelay;
    if (from->vmHandle == 0 || RUXI_CreateLocalWorkingCopyOfHandle(from->vmHandle, options, 0, NULL,
                                                                   &to->vmHandle) != QUIB_OK) {
        to->vmHandle = 0;
        return QUIB_OK;
    }
    return CastrelTeamWatchMember(team, to->vmHandle);
}

// The id written for a member: its VM's, else the one read from the file, so that a missing
// member keeps its identity.
char *MemberVMId(const CastrelTeamMember *member)
{
    char *id = NULL;
    if (member->vmHandle != 0 && Quib_GetProperties(member->vmHandle, VM_ID, &id, 0) == QUIB_OK &&
        id != NULL) {
        return id;
    }
    free(id);
    return CopyOrNull(member->vmId);
}

QuibError WriteMember(CastrelFile *store, xmlNodePtr list, const CastrelTeamMember *member)
{
    xmlNodePtr group = NULL;
    QuibError err = CastrelFile_AddValueGroup(store, list, "VM", -1, &group);
    char *id = err == QUIB_OK ? MemberVMId(member) : NULL;
    if (err == QUIB_OK) {
        err = CastrelFile_SetStringValue(store, group, "VMId", 0, id);
    }
    free(id);
    if (err == QUIB_OK) {
        err = CastrelFile_SetStringValue(store, group, "URL", 0, member->path);
    }
    if (err == QUIB_OK) {
        err = CastrelFile_SetIntegerValue(store, group, "StartGroup", 0, member->startGroup);
    }
    if (err == QUIB_OK) {
        err = CastrelFile_SetIntegerValue(store, group, "StartCompletion", 0,
                                          member->startCompletion);
    }
    if (err == QUIB_OK) {
        int32 delay = member->startDelay > CASTREL_TEAM_MAX_START_DELAY
                          ? CASTREL_TEAM_MAX_START_DELAY
                          : member->startDelay;
        err = CastrelFile_SetIntegerValue(store, group, "StartDelay", 0, delay);
    }
    return err;
}

QuibError WriteMemberList(CastrelHandleState *record, CastrelTeam *team)
{
    CastrelFile *store = record->xmlFile;
    // Every entry goes, whatever its type, even one the read could not take as a member: the
    // list is written anew from the members.
    QuibError cleared = CastrelFile_DeleteAllValues(store, team->vmListNode, "VM");
    if (cleared != QUIB_OK) {
        return cleared;
    }
    for (int32 i = 0; i < team->memberCount; i++) {
        if (team->members[i].path == NULL) {
            continue;
        }
        QuibError err = WriteMember(store, team->vmListNode, &team->members[i]);
        if (err != QUIB_OK) {
            return err;
        }
    }
    return QUIB_OK;
}

// Members added in the working copy join the original team at once.
QuibError AppendNewMembersToOriginal(CastrelHandleState *record, CastrelTeam *team)
{
    CastrelHandleState *originalRecord = record->original;
    CastrelTeam *original = TeamOf(originalRecord);
    if (original == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(originalRecord);
    int32 remembered = CastrelTeamGetPowerState(original);
    bool appended = false;
    for (int32 i = 0; i < team->memberCount; i++) {
        CastrelHandleState *vmRecord = NULL;
        if (CastrelVMOfHandle(team->members[i].vmHandle, &vmRecord) == NULL ||
            !vmRecord->isWorkingCopy || vmRecord->original == NULL) {
            continue;
        }
        QuibHandle vm = vmRecord->original->handleId;
        if (!CastrelTeamHasMember(original, vm)) {
            CastrelTeamAppendMember(vm, original);
            appended = true;
        }
    }
    if (appended) {
        RUXI_ReportEvent(originalRecord, 6, 0);
        if (CastrelTeamGetPowerState(original) != remembered) {
            RUXI_ReportEvent(originalRecord, 5, 0);
        }
    }
    return QUIB_OK;
}

void SaveMembersDone(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    (void)eventType;
    (void)moreInfo;
    CastrelTeamCallCounter *counter = (CastrelTeamCallCounter *)clientData;
    CastrelHandleState *record = counter->handleState;
    QuibError memberError = QuibJob_GetError(job);
    {
        CastrelHandleStateLock lock(record);
        if (counter->team->memberSaveError == QUIB_OK) {
            counter->team->memberSaveError = memberError;
        }
        counter->outstanding--;
        if (!CastrelTeamCallCounter_IsDone(counter)) {
            return;
        }
        ReleaseMembers(counter->team);
    }
    RUXI_ContinueHandleAsyncSave(record, QUIB_OK);
    CastrelTeamCallCounter_Free(counter);
}

// Member saves and deletes report here; the last continues the team's save, which still
// writes the team file and ends with the first member failure.
void CastrelTeamSaveMembersDone(QuibHandle job, int32 eventType, QuibHandle moreInfo,
                                void *clientData)
{
    if (eventType == QUIB_EVENTTYPE_JOB_COMPLETED) {
        CastrelTeamDefer(SaveMembersDone, job, eventType, moreInfo, clientData);
    }
}

// A removed VM whose files go: its working copy is dropped and the original deleted.
QuibHandle DeleteRemovedVM(const CastrelTeamRemovedVM *removed, CastrelTeamCallCounter *counter)
{
    QuibHandle original = Quib_GetOriginalHandle(removed->vmHandle);
    QuibHandle target = removed->vmHandle;
    if (original != 0) {
        Quib_DiscardWorkingCopy(removed->vmHandle);
        target = original;
    }
    QuibHandle job = QuibVM_Delete(target, removed->options, CastrelTeamSaveMembersDone, counter);
    Quib_ReleaseHandle(original);
    return job;
}

// Saves the members and the removed VMs; FALSE when none of their calls is left outstanding.
bool SaveMemberVMs(CastrelTeam *team)
{
    CastrelTeamCallCounter *counter = CastrelTeamCallCounter_Create(team, 0);
    if (counter == NULL) {
        return false;
    }
    counter->issuing = TRUE;
    for (int32 i = 0; i < team->memberCount; i++) {
        if (team->members[i].vmHandle != 0) {
            CastrelTeamCallCounter_Count(
                counter, Quib_SaveWorkingCopy(team->members[i].vmHandle, CastrelTeamSaveMembersDone,
                                              counter));
        }
    }
    for (int32 i = 0; i < team->removedCount; i++) {
        const CastrelTeamRemovedVM *removed = &team->removedVMs[i];
        CastrelTeamCallCounter_Count(
            counter,
            (removed->options & QUIB_TEAM_REMOVE_DELETE_FILES)
                ? DeleteRemovedVM(removed, counter)
                : Quib_SaveWorkingCopy(removed->vmHandle, CastrelTeamSaveMembersDone, counter));
    }
    counter->issuing = FALSE;
    if (CastrelTeamCallCounter_IsDone(counter)) {
        ReleaseMembers(team);
        CastrelTeamCallCounter_Free(counter);
        return false;
    }
    return true;
}

// Gives new member i of a reload its VM: the old member's of the same path (reloaded), or a
// new open.
QuibError ReloadMember(CastrelTeam *team, CastrelTeamMember *oldMembers, int32 oldCount,
                       CastrelTeamMember *member, CastrelTeamCallCounter *counter, bool *outOpened)
{
    for (int32 j = 0; j < oldCount; j++) {
        CastrelTeamMember *old = &oldMembers[j];
        if (old->matched || old->path == NULL || strcasecmp(old->path, member->path) != 0) {
            continue;
        }
        old->matched = 1;
        member->vmHandle = old->vmHandle;
        old->vmHandle = 0;
        CastrelHandleState *vmRecord = NULL;
        CastrelVM *vm = CastrelVMOfHandle(member->vmHandle, &vmRecord);
        if (vm == NULL) {
            return QUIB_OK;
        }
        CastrelHandleStateLock lock(vmRecord);
        // Marked before the reload: a request that fails at once completes inside it.
        vm->mountFlags |= CASTREL_VM_MOUNT_TEAM_RELOAD;
        vm->teamReloadLink = counter;
        counter->outstanding++;
        Bool pending = FALSE;
        QuibError err = QuibVM_ReloadStateOfHandle(vmRecord, &pending);
        if ((err != QUIB_OK || !pending) && vm->teamReloadLink == counter) {
            vm->mountFlags &= ~CASTREL_VM_MOUNT_TEAM_RELOAD;
            vm->teamReloadLink = NULL;
            counter->outstanding--;
        }
        return err;
    }
    char *configPath = NULL;
    QuibError err = QuibVM_ConvertXMLToRUXPath(member->path, &configPath);
    if (err != QUIB_OK) {
        return err;
    }
    counter->outstanding++;
    CastrelTeamOpenVMLater(team, configPath, 0, CastrelTeamOpenVMDone, counter);
    free(configPath);
    *outOpened = true;
    return QUIB_OK;
}

struct LaterOpen {
    QuibHandle host;
    char *configPath;
    uint32 options;
    QuibEventProc done;
    void *clientData;
};

void OpenVMNow(QuibHandle team, int32 eventType, QuibHandle moreInfo, void *data)
{
    (void)team;
    (void)eventType;
    (void)moreInfo;
    LaterOpen *open = (LaterOpen *)data;
    QuibHandle job = QuibVM_OpenEx(open->host, open->configPath, open->options, NULL, 0, NULL, 0,
                                   open->done, open->clientData);
    if (job == 0) {
        open->done(0, QUIB_EVENTTYPE_JOB_COMPLETED, 0, open->clientData);
    }
    Quib_ReleaseHandle(job);
    Quib_ReleaseHandle(open->host);
    free(open->configPath);
    free(open);
}

}  // namespace

void CastrelTeamOpenVMLater(CastrelTeam *team, const char *configPath, uint32 options,
                            QuibEventProc done, void *clientData)
{
    LaterOpen *open = (LaterOpen *)calloc(1, sizeof *open);
    char *path = configPath != NULL ? strdup(configPath) : NULL;
    if (open == NULL || path == NULL) {
        free(open);
        free(path);
        done(0, QUIB_EVENTTYPE_JOB_COMPLETED, 0, clientData);
        return;
    }
    *open = LaterOpen{team->host, path, options, done, clientData};
    CastrelAddRefHeldHandle(team->host);
    CastrelTeamDefer(OpenVMNow, team->handleState->handleId, QUIB_EVENTTYPE_JOB_COMPLETED, 0, open);
}

QuibError QuibTeam_InitWorkingCopy(CastrelHandleState *original, CastrelHandleState *copy, int flag)
{
    (void)flag;
    CastrelTeam *from = TeamOf(original);
    if (from == NULL || copy == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (CastrelTeamIsInPowerOp(original)) {
        return QUIB_E_VMTEAM_IS_IN_POWER_OP;
    }
    CastrelTeam *team = (CastrelTeam *)calloc(1, sizeof *team);
    if (team == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    team->handleState = copy;
    team->host = from->host;
    CastrelAddRefHeldHandle(team->host);  // the original's reference keeps it
    copy->typeState = team;
    QuibError err = RUXITeamLoadStateFromFile(copy, team);
    if (err != QUIB_OK) {
        return err;
    }
    if (from->memberCount > 0) {
        team->members = (CastrelTeamMember *)calloc(from->memberCount, sizeof *team->members);
        if (team->members == NULL) {
            return QUIB_E_OUT_OF_MEMORY;
        }
    }
    for (int32 i = 0; i < from->memberCount; i++) {
        team->memberCount = i + 1;
        err = CopyMember(team, &from->members[i], &team->members[i], copy->readOnlyCopy);
        if (err != QUIB_OK) {
            return err;
        }
    }
    for (int32 i = 0; i < team->lanSegmentCount; i++) {
        err = RUXI_MarkHandleAsWorkingCopy(0, team->lanSegments[i], copy->readOnlyCopy);
        if (err != QUIB_OK) {
            return err;
        }
    }
    return QUIB_OK;
}

QuibError QuibTeam_DiscardWorkingCopy(CastrelHandleState *copy)
{
    CastrelTeam *team = TeamOf(copy);
    if (team == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (copy->changeState != CASTREL_CHANGE_OPEN && copy->changeState != CASTREL_CHANGE_SAVE_DONE) {
        return QUIB_E_OBJECT_IS_BUSY;
    }
    // At the end of a save this gives the save's result.
    QuibError err = team->memberSaveError;
    team->memberSaveError = QUIB_OK;
    for (int32 i = 0; i < team->memberCount; i++) {
        if (team->members[i].vmHandle != 0) {
            err = Quib_DiscardWorkingCopy(team->members[i].vmHandle);
        }
    }
    ReleaseMembers(team);
    ReleaseSegments(team);
    for (int32 i = 0; i < team->removedCount; i++) {
        Quib_DiscardWorkingCopy(team->removedVMs[i].vmHandle);
    }
    ReleaseRemoved(team);
    return err;
}

QuibError QuibTeam_Save(CastrelHandleState *record, int commit, Bool *outPending)
{
    CastrelTeam *team = TeamOf(record);
    if (team == NULL || outPending == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    *outPending = FALSE;
    QuibError err = WriteMemberList(record, team);
    if (err == QUIB_OK && record->isWorkingCopy) {
        err = AppendNewMembersToOriginal(record, team);
    }
    if (err != QUIB_OK) {
        return err;
    }
    if (commit) {
        *outPending = SaveMemberVMs(team);
    }
    ReleaseRemoved(team);
    return QUIB_OK;
}

QuibError QuibTeam_ReloadState(CastrelHandleState *record, Bool *outPending)
{
    CastrelTeam *team = TeamOf(record);
    if (team == NULL || outPending == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    *outPending = FALSE;
    int32 remembered = CastrelTeamGetPowerState(team);
    // The segments' groups belonged to the document the copy's replaced.
    for (int32 i = 0; i < team->lanSegmentCount; i++) {
        CastrelDeleteHandle(team->lanSegments[i]);
    }
    ReleaseSegments(team);
    QuibError err = RUXITeamLoadStateFromFile(record, team);
    if (err != QUIB_OK) {
        return err;
    }
    CastrelTeamMember *oldMembers = team->members;
    int32 oldCount = team->memberCount;
    for (int32 i = 0; i < oldCount; i++) {
        oldMembers[i].matched = 0;
    }
    int count = CastrelFile_GetNumValues(record->xmlFile, team->vmListNode, "VM");
    team->members = count > 0 ? (CastrelTeamMember *)calloc(count, sizeof *team->members) : NULL;
    team->memberCount = team->members != NULL ? count : 0;
    CastrelTeamCallCounter *counter = CastrelTeamCallCounter_Create(team, 0);
    if (counter == NULL) {
        team->members = oldMembers;
        team->memberCount = oldCount;
        return QUIB_E_OUT_OF_MEMORY;
    }
    Quib_AddRefHandle(record->handleId);  // released when the counter completes
    counter->continueSave = TRUE;
    counter->issuing = TRUE;
    team->flags |= CASTREL_TEAM_OPENING_MEMBERS;
    bool opened = false;
    for (int32 i = 0; i < team->memberCount; i++) {
        CastrelTeamInitMember(&team->members[i], team);
    }
    for (int32 i = 0; err == QUIB_OK && i < team->memberCount; i++) {
        xmlNodePtr group = NULL;
        err = CastrelFile_GetValueGroup(record->xmlFile, team->vmListNode, "VM", i, &group);
        if (err == QUIB_OK) {
            err = CastrelTeamReadMember(record->xmlFile, group, &team->members[i]);
        }
        if (err == QUIB_OK) {
            err = ReloadMember(team, oldMembers, oldCount, &team->members[i], counter, &opened);
        }
    }
    for (int32 i = 0; i < oldCount; i++) {
        CastrelTeamReleaseMember(&oldMembers[i]);
    }
    free(oldMembers);
    if (CastrelTeamGetPowerState(team) != remembered) {
        RUXI_ReportEvent(record, 5, 0);
    }
    if (opened) {
        RUXI_ReportEvent(record, 6, 0);
    }
    counter->issuing = FALSE;
    // Only a reload that waits on its members continues the save later; otherwise (or after
    // an error, which ends the save) the save goes on from the return.
    bool waiting = err == QUIB_OK && !CastrelTeamCallCounter_IsDone(counter);
    counter->continueSave = waiting;
    *outPending = waiting;
    if (!waiting) {
        counter->outstanding = 0;
        CastrelTeamCompleteOpenIfDone(counter);
    }
    return err;
}

QuibError QuibTeam_MakeHandlePersistent(CastrelHandleState *record)
{
    CastrelTeam *team = TeamOf(record);
    if (team == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    const char *path = CastrelHandleGetFileName(record);
    for (int32 i = 0; i < team->memberCount; i++) {
        QuibHandle vm = team->members[i].vmHandle;
        if (CastrelVMOfHandle(vm, NULL) == NULL) {
            continue;
        }
        Bool consistent = TRUE;
        QuibError err = QuibVM_CheckAndFixTeamBackLink(vm, path, NULL, NULL, &consistent);
        if (err != QUIB_OK) {
            return err;
        }
    }
    return QUIB_OK;
}

void CastrelTeamVMReloadDone(CastrelHandleState *vmRecord)
{
    CastrelVM *vm = (CastrelVM *)vmRecord->typeState;
    CastrelTeamCallCounter *counter = vm != NULL ? vm->teamReloadLink : NULL;
    if (counter == NULL) {
        return;
    }
    vm->mountFlags &= ~CASTREL_VM_MOUNT_TEAM_RELOAD;
    vm->teamReloadLink = NULL;
    {
        CastrelHandleStateLock lock(counter->handleState);
        counter->team->flags |= CASTREL_TEAM_RELOAD_COUNTED;
        counter->outstanding--;
    }
    CastrelTeamCompleteOpenIfDone(counter);
}

void QuibTeam_InitEditOps(CastrelHandleOps *ops)
{
    ops->initWorkingCopy = QuibTeam_InitWorkingCopy;
    ops->discardWorkingCopy = QuibTeam_DiscardWorkingCopy;
    ops->commitWorkingCopy = QuibTeam_Save;
    ops->reloadState = QuibTeam_ReloadState;
    ops->beforeMakePersistent = QuibTeam_MakeHandlePersistent;
}
