#include "castrelVMTeamLinks.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "castrelCallback.h"
#include "castrelDevice.h"
#include "castrelFile.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelRepair.h"
#include "castrelTeam.h"
#include "castrelVM.h"
#include "castrelWorkingCopy.h"
#include "file.h"

#define VM_VMTEAM_PATHNAME 105
#define VM_IN_VMTEAM 128
#define VM_CONFIG_VERSION 111
#define VM_HARDWARE_VERSION 112

namespace {

const int kTeamObjectType = 4;

// A value of the VM's group in its store, or NULL.
char *StoreText(CastrelHandleState *record, const char *name)
{
    char *text = NULL;
    if (record->xmlFile == NULL ||
        CastrelFile_GetStringValueCopy(record->xmlFile, (xmlNodePtr)record->xmlNode, name, 0,
                                       &text) != QUIB_OK) {
        return NULL;
    }
    return text;
}

bool SameText(const char *a, const char *b)
{
    return a != NULL && b != NULL && strcmp(a, b) == 0;
}

QuibError SetStoreText(CastrelHandleState *record, const char *name, const char *text)
{
    xmlNodePtr group = (xmlNodePtr)record->xmlNode;
    QuibError err = CastrelFile_DeleteAllValues(record->xmlFile, group, name);
    if (err == QUIB_OK && text != NULL) {
        err = CastrelFile_SetStringValue(record->xmlFile, group, name, 0, text);
    }
    return err;
}

// A working copy's store lives in memory until its save copies it into the original.
QuibError SaveStore(CastrelHandleState *record)
{
    return CastrelFile_GetFileName(record->xmlFile) != NULL ? CastrelFile_Save(record->xmlFile)
                                                            : QUIB_OK;
}

bool FileExists(const char *path)
{
    return path != NULL && path[0] != '\0' && File_Exists(path);
}

QuibError CheckWritable(const char *path)
{
    if (!FileExists(path)) {
        return QUIB_E_FILE_NOT_FOUND;
    }
    return access(path, W_OK) == 0 ? QUIB_OK : QUIB_E_FILE_ACCESS_ERROR;
}

QuibError CheckVersion(CastrelHandleState *record)
{
    int32 configVersion = 1, hardwareVersion = 1;
    if (Quib_GetProperties(record->handleId, VM_CONFIG_VERSION, &configVersion, VM_HARDWARE_VERSION,
                           &hardwareVersion, 0) != QUIB_OK) {
        return QUIB_E_DUDO;
    }
    return hardwareVersion <= 3 || configVersion < 8 ? QUIB_E_NOT_SUPPORTED_FOR_VM_VERSION
                                                     : QUIB_OK;
}

void FinishJobWithTeam(QuibHandle job, QuibError error)
{
    QuibJob_FinishWithHandleResult(job, 0, error, JOB_RESULT_HANDLE, 0);
}

int32 ScanForIssue(CastrelHandleState *record, CastrelVM *vm, char **outPath)
{
    if (!FileExists(vm->ruxFileName)) {
        *outPath = vm->ruxFileName != NULL ? strdup(vm->ruxFileName) : NULL;
        return QUIB_VM_ISSUE_CONFIG_MISSING;
    }
    Bool claimsTeam = FALSE;
    if (record->dudoContext != NULL) {
        QuibError err = Quib_GetProperties(record->handleId, VM_IN_VMTEAM, &claimsTeam, 0);
        if (err == QUIB_E_NOT_FOUND) {
            claimsTeam = FALSE;
        } else if (err != QUIB_OK) {
            return QUIB_VM_ISSUE_TEAM_LINK_UNREADABLE;
        }
    }
    char *teamPath = StoreText(record, "ParentVMTeamPathName");
    if (teamPath == NULL || teamPath[0] == '\0') {
        free(teamPath);
        return claimsTeam ? QUIB_VM_ISSUE_BAD_TEAM : 0;
    }
    Bool idMatches = FALSE, listed = FALSE;
    QuibError err = CastrelVMCheckTeamFile(record, teamPath, &idMatches, &listed);
    int32 issue = 0;
    if (err == QUIB_E_FILE_NOT_FOUND || (err == QUIB_OK && !idMatches)) {
        issue = QUIB_VM_ISSUE_BAD_TEAM;
    } else if (err != QUIB_OK) {
        issue = QUIB_VM_ISSUE_TEAM_LINK_UNREADABLE;
    } else if (!listed) {
        issue = QUIB_VM_ISSUE_NOT_LISTED;
    }
    if (issue == QUIB_VM_ISSUE_BAD_TEAM || issue == QUIB_VM_ISSUE_NOT_LISTED) {
        *outPath = teamPath;
        teamPath = NULL;
    }
    free(teamPath);
    return issue;
}

void FinishRepairSave(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    (void)eventType;
    (void)moreInfo;
    QuibHandle vmHandle = (QuibHandle)(uintptr_t)clientData;
    QuibError error = QuibJob_GetError(job);
    CastrelHandleState *record = NULL;
    if (CastrelVMOfHandle(vmHandle, &record) == NULL) {
        return;
    }
    CastrelHandleStateLock lock(record);
    QuibHandle repairJob = record->repairJob;
    record->repairJob = 0;
    if (repairJob != 0) {
        CastrelFinishRepair(record, error, repairJob);
        Quib_ReleaseHandle(repairJob);
    }
}

// Save completion of the leave-team repair. Job events arrive under the job's lock: the
// repair ends on the loop's next turn, under the VM's.
void CastrelVMRepairSaved(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    if (eventType == QUIB_EVENTTYPE_JOB_COMPLETED) {
        CastrelTeamDefer(FinishRepairSave, job, eventType, moreInfo, clientData);
    }
}

// Clears VM_IN_VMTEAM on the handle, or through a saved working copy; *outPending when the
// save goes on. Called without the VM's lock: a working copy is locked before its original.
QuibError ClearInTeamFlag(CastrelHandleState *record, QuibHandle job, bool *outPending)
{
    bool stored = false;
    bool workingCopy = false;
    {
        CastrelHandleStateLock lock(record);
        stored = record->dudoContext != NULL;
        workingCopy = record->isWorkingCopy;
    }
    if (!stored) {
        return QUIB_OK;
    }
    if (workingCopy) {
        return Quib_SetProperties(record->handleId, VM_IN_VMTEAM, FALSE, 0);
    }
    QuibHandle copy = 0;
    QuibError err = RUXI_CreateLocalWorkingCopyOfHandle(record->handleId, 0, 0, NULL, &copy);
    if (err == QUIB_OK) {
        err = Quib_SetProperties(copy, VM_IN_VMTEAM, FALSE, 0);
    }
    QuibHandle saveJob = 0;
    if (err == QUIB_OK) {
        {
            CastrelHandleStateLock lock(record);
            Quib_ReleaseHandle(record->repairJob);
            record->repairJob = job;
            Quib_AddRefHandle(job);
        }
        saveJob =
            Quib_SaveWorkingCopy(copy, CastrelVMRepairSaved, (void *)(uintptr_t)record->handleId);
        if (saveJob == 0) {
            CastrelHandleStateLock lock(record);
            Quib_ReleaseHandle(record->repairJob);
            record->repairJob = 0;
            err = QUIB_E_FAIL;
        }
    }
    if (saveJob == 0 && copy != 0) {
        Quib_DiscardWorkingCopy(copy);
    }
    Quib_ReleaseHandle(copy);
    Quib_ReleaseHandle(saveJob);
    *outPending = saveJob != 0;
    return err;
}

// Under the VM's lock; *outClearInTeam when the VM_IN_VMTEAM flag is to go after it.
QuibError Repair(CastrelHandleState *record, CastrelVM *vm, int32 repairType, const char *path,
                 bool *outClearInTeam)
{
    switch (repairType) {
        case QUIB_VM_REPAIR_RELINK_TEAM: {
            Bool idMatches = FALSE, listed = FALSE;
            QuibError err = path != NULL ? CastrelVMCheckTeamFile(record, path, &idMatches, &listed)
                                         : QUIB_E_INVALID_ARG;
            if (err != QUIB_OK || !idMatches || !listed) {
                return QUIB_E_NEED_DIFFERENT_REPAIR;
            }
            err = SetStoreText(record, "ParentVMTeamPathName", path);
            return err == QUIB_OK ? SaveStore(record) : err;
        }
        case QUIB_VM_REPAIR_CONFIG_MOVED: {
            if (!FileExists(path)) {
                return QUIB_E_NEED_DIFFERENT_REPAIR;
            }
            char *fileName = strdup(path);
            if (fileName == NULL) {
                return QUIB_E_OUT_OF_MEMORY;
            }
            QuibRemoveDoubleSlashes(fileName);
            QuibError err = SetStoreText(record, "ruxPathName", path);
            if (err != QUIB_OK) {
                free(fileName);
                return err;
            }
            free(vm->ruxFileName);
            vm->ruxFileName = fileName;
            return SaveStore(record);
        }
        case QUIB_VM_REPAIR_LEAVE_TEAM: {
            QuibError err = SetStoreText(record, "VMTeamId", NULL);
            if (err == QUIB_OK) {
                err = SetStoreText(record, "ParentVMTeamPathName", NULL);
            }
            if (err == QUIB_OK) {
                err = SaveStore(record);
            }
            *outClearInTeam = err == QUIB_OK;
            record->repairPending = 0;
            return err;
        }
        default:
            return QUIB_E_NEED_DIFFERENT_REPAIR;
    }
}

}  // namespace

QuibHandle QuibVM_GetVMTeam(QuibHandle vmHandle, QuibEventProc callback, void *clientData)
{
    CastrelHandleState *record = NULL;
    if (CastrelVMOfHandle(vmHandle, &record) == NULL) {
        QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
        FinishJobWithTeam(job, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    char *teamPath = NULL;
    QuibHandle host = 0;
    QuibError err = QUIB_OK;
    {
        CastrelHandleStateLock lock(record);
        err = Quib_GetProperties(vmHandle, VM_VMTEAM_PATHNAME, &teamPath, 0);
        host = record->hostHandle;
    }
    QuibHandle job = 0;
    if (err == QUIB_OK && teamPath != NULL) {
        job = QuibTeam_OpenNoOptions(host, teamPath, callback, clientData);
    }
    free(teamPath);
    if (job == 0) {
        job = QuibJob_CreateJobWithCallback(callback, clientData);
        FinishJobWithTeam(job, err == QUIB_E_NOT_FOUND ? QUIB_OK : err);
    }
    return job;
}

QuibError QuibVM_SetInVMTeamFlag(QuibHandle vmHandle, Bool inTeam, const char *teamPath,
                                 const char *teamId)
{
    CastrelHandleState *record = NULL;
    if (CastrelVMOfHandle(vmHandle, &record) == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    if (!record->isWorkingCopy) {
        return QUIB_LOG_ERROR(QUIB_E_NEEDS_WORKING_COPY, NULL);
    }
    QuibError err = SetStoreText(record, "VMTeamId", inTeam && teamId != NULL ? teamId : "NONE");
    if (err == QUIB_OK) {
        err = SetStoreText(record, "ParentVMTeamPathName", inTeam ? teamPath : NULL);
    }
    // The flag lives in the VM's tree; a VM without one keeps only the store's link.
    if (err == QUIB_OK && record->dudoContext != NULL) {
        err = Quib_SetProperties(vmHandle, VM_IN_VMTEAM, inTeam, 0);
    }
    if (err == QUIB_OK && !inTeam) {
        err = CastrelVMBridgePVNNICs(record);
    }
    return err;
}

QuibError QuibVM_CheckVMAccess(QuibHandle vmHandle, uint32 flags)
{
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    const uint32 idleMask = QUIB_VMACCESS_POWERED_OFF_SUPPORTED | QUIB_VMACCESS_POWERED_OFF;
    if (flags & idleMask) {
        flags |= QUIB_VMACCESS_FILES_WRITABLE;
        uint32 power = vm->ruxConnection != NULL ? vm->ruxConnection->powerState : 0;
        if (power & (CASTREL_VM_POWERED_ON | CASTREL_VM_POWERING_ON | CASTREL_VM_POWERING_OFF |
                     CASTREL_VM_BLOCKED_ON_MSG)) {
            return QUIB_E_VM_IS_RUNNING;
        }
    }
    if (flags & QUIB_VMACCESS_FILES_WRITABLE) {
        QuibError err = CheckWritable(vm->ruxFileName);
        const char *xmlPath = CastrelHandleGetFileName(record);
        if (err == QUIB_OK && xmlPath != NULL) {
            err = CheckWritable(xmlPath);
        }
        if (err != QUIB_OK) {
            return err;
        }
    }
    return (flags & QUIB_VMACCESS_POWERED_OFF_SUPPORTED) ? CheckVersion(record) : QUIB_OK;
}

QuibError CastrelVMCheckTeamFile(CastrelHandleState *record, const char *teamPath,
                                 Bool *outTeamIdMatches, Bool *outVMListed)
{
    CastrelHandleStateLock lock(record);
    *outTeamIdMatches = *outVMListed = FALSE;
    CastrelFile *team = NULL;
    int objectType = 0;
    QuibError err = CastrelFile_Open(teamPath, &team, &objectType);
    if (err != QUIB_OK) {
        return err;
    }
    xmlNodePtr group = NULL, list = NULL;
    if (objectType != kTeamObjectType) {
        err = QUIB_E_INCORRECT_FILE_TYPE;
    } else if ((err = CastrelFile_GetValueGroup(team, NULL, "VMTeam", 0, &group)) == QUIB_OK) {
        char *fileTeamId = NULL, *teamId = StoreText(record, "VMTeamId");
        CastrelFile_GetStringValueCopy(team, group, "VMTeamId", 0, &fileTeamId);
        *outTeamIdMatches = SameText(teamId, fileTeamId);
        free(fileTeamId);
        free(teamId);
        char *vmId = StoreText(record, "VMId");
        int count = CastrelFile_GetValueGroup(team, group, "VMList", 0, &list) == QUIB_OK
                        ? CastrelFile_GetNumValues(team, list, "VM")
                        : 0;
        for (int i = 0; i < count && !*outVMListed; i++) {
            xmlNodePtr member = NULL;
            char *memberId = NULL;
            if (CastrelFile_GetValueGroup(team, list, "VM", i, &member) == QUIB_OK &&
                CastrelFile_GetStringValueCopy(team, member, "VMId", 0, &memberId) == QUIB_OK) {
                *outVMListed = SameText(vmId, memberId);
            }
            free(memberId);
        }
        free(vmId);
    }
    CastrelFile_Release(team);
    return err;
}

QuibError QuibVM_CheckAndFixTeamBackLink(QuibHandle vmHandle, const char *teamPath,
                                         const char *teamId, const char *vmId, Bool *outConsistent)
{
    if (outConsistent == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outConsistent = TRUE;
    CastrelHandleState *record = NULL;
    if (CastrelVMOfHandle(vmHandle, &record) == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    if (record->workingCopy != NULL) {
        QuibHandle copy = record->workingCopy->handleId;
        return QuibVM_CheckAndFixTeamBackLink(copy, teamPath, teamId, vmId, outConsistent);
    }
    char *ownVMId = StoreText(record, "VMId"), *ownTeamId = StoreText(record, "VMTeamId");
    bool matches = (vmId == NULL || SameText(vmId, ownVMId)) &&
                   (teamId == NULL || SameText(teamId, ownTeamId));
    free(ownVMId);
    free(ownTeamId);
    if (!matches) {
        *outConsistent = FALSE;
        return QUIB_OK;
    }
    if (teamPath == NULL) {
        return QUIB_OK;
    }
    char *linked = StoreText(record, "ParentVMTeamPathName");
    bool same = SameText(linked, teamPath);
    free(linked);
    if (same) {
        return QUIB_OK;
    }
    QuibError err = SetStoreText(record, "ParentVMTeamPathName", teamPath);
    return err == QUIB_OK ? SaveStore(record) : err;
}

int32 QuibVM_FindNextRepairIssue(CastrelHandleState *record, int32 scanArgument, char **outPath,
                                 int32 *outNumber)
{
    (void)scanArgument;
    char *path = NULL;
    if (outNumber != NULL) {
        *outNumber = 0;
    }
    if (outPath != NULL) {
        *outPath = NULL;
    }
    CastrelVM *vm = (CastrelVM *)record->typeState;
    if (vm == NULL) {
        return 0;
    }
    CastrelHandleStateLock lock(record);
    if (record->repairPosition > 0) {
        record->repairPosition++;
        record->repairPending = 0;
        return 0;
    }
    int32 issue = ScanForIssue(record, vm, &path);
    if (outPath != NULL) {
        *outPath = path;
    } else {
        free(path);
    }
    if (issue != 0) {
        record->repairPosition = 0;
        record->repairPending = 1;
    } else {
        record->repairPosition++;
        record->repairPending = 0;
    }
    return issue;
}

void QuibVM_RepairHandleState(CastrelHandleState *record, int32 repairType, uint32 options,
                              const char *path, QuibHandle job)
{
    CastrelVM *vm = (CastrelVM *)record->typeState;
    bool pending = false;
    bool clearInTeam = false;
    QuibError err = QUIB_E_INVALID_ARG;
    {
        CastrelHandleStateLock lock(record);
        if (vm != NULL) {
            err = Repair(record, vm, repairType, path, &clearInTeam);
        }
    }
    if (clearInTeam) {
        err = ClearInTeamFlag(record, job, &pending);
    }
    if (pending || (options & 0x1)) {
        return;
    }
    CastrelHandleStateLock lock(record);
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, 0, err);
    } else {
        CastrelFinishRepair(record, QUIB_OK, job);
    }
}
