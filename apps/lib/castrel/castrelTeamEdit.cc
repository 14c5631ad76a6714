// Adding and removing the VMs and LAN segments of a team working copy.
#include "castrelTeamEdit.h"

#include <stdlib.h>
#include <string.h>

#include "castrelDevice.h"
#include "castrelFile.h"
#include "castrelLanSegment.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelVM.h"
#include "castrelVMTeamLinks.h"
#include "castrelWorkingCopy.h"
#include "dictionary.h"

#define VM_URL 100
#define VM_ID 125
#define VM_IN_VMTEAM 128

namespace {

const uint32 kActiveStates = CASTREL_VM_POWERED_ON | CASTREL_VM_POWERING_ON |
                             CASTREL_VM_SUSPENDING | CASTREL_VM_SUSPENDED | CASTREL_VM_RESETTING |
                             CASTREL_VM_POWERING_OFF;

CastrelTeam *OriginalTeam(CastrelHandleState *record)
{
    return record->original != NULL ? (CastrelTeam *)record->original->typeState : NULL;
}

// The team checks shared by every edit: a team working copy without a running power operation.
QuibError CheckEditableTeam(CastrelHandleState *record)
{
    if (!record->isWorkingCopy) {
        return QUIB_LOG_ERROR(QUIB_E_NEEDS_WORKING_COPY, NULL);
    }
    return CastrelTeamIsInPowerOp(record) ? QUIB_E_VM_IS_RUNNING : QUIB_OK;
}

// Runs body with the team resolved and locked (and the VM resolved, when needed).
template <typename Body>
QuibError WithEditableTeam(QuibHandle teamHandle, bool needsVM, QuibHandle vmHandle, bool lockVM,
                           Body body)
{
    CastrelHandleState *record = NULL, *vmRecord = NULL;
    CastrelTeam *team = CastrelTeamOfHandle(teamHandle, &record);
    if (team == NULL || (needsVM && CastrelVMOfHandle(vmHandle, &vmRecord) == NULL)) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock teamLock(record);
    CastrelHandleStateLock vmLock(lockVM ? vmRecord : NULL);
    QuibError err = CheckEditableTeam(record);
    return err != QUIB_OK ? err : body(team, record, vmRecord);
}

// A configuration flag of the VM: from its DUDO tree when it has one, else from its file.
QuibError ReadConfigFlag(CastrelHandleState *vmRecord, const char *dudoPath, const char *key,
                         Bool *value)
{
    *value = FALSE;
    if (vmRecord->dudoContext != NULL) {
        DudoCtxH context = NULL;
        if (CastrelGetPropertyDUDOContext(vmRecord, dudoPath, &context) != QUIB_OK ||
            Dudo_GetBool(context, dudoPath, value) < 0) {
            return QUIB_E_DUDO;
        }
        return QUIB_OK;
    }
    if (Quib_ReadConfigFile(vmRecord) != QUIB_OK || vmRecord->configDict == NULL) {
        return QUIB_E_DUDO;
    }
    *value = Dict_GetBool(vmRecord->configDict, FALSE, "%s", key);
    return QUIB_OK;
}

// The VM may join: not running, writable, supported, no template, in no other team.
QuibError CheckJoiningVM(CastrelHandleState *record, QuibHandle vm, CastrelHandleState *vmRecord)
{
    QuibError err = QuibVM_CheckVMAccess(vm, QUIB_VMACCESS_POWERED_OFF_SUPPORTED);
    if (err != QUIB_OK) {
        return err;
    }
    Bool flag = FALSE;
    if (ReadConfigFlag(vmRecord, "rux/cfgState/val/opt/templateVM", "templateVM", &flag) !=
        QUIB_OK) {
        return QUIB_E_DUDO;
    }
    if (flag) {
        return QUIB_E_TEMPLATE_VM;
    }
    if (ReadConfigFlag(vmRecord, "rux/cfgState/val/inVMTeam", "inVMTeam", &flag) != QUIB_OK) {
        return QUIB_E_DUDO;
    }
    QuibHandle original =
        vmRecord->isWorkingCopy && vmRecord->original != NULL ? vmRecord->original->handleId : vm;
    CastrelTeam *saved = OriginalTeam(record);
    if (flag && !CastrelTeamHasMember(saved, vm) && !CastrelTeamHasMember(saved, original)) {
        return QUIB_E_VM_IS_IN_VMTEAM;
    }
    return QUIB_OK;
}

// The handle that becomes the member (one reference for the caller).
QuibError MemberHandleFor(CastrelHandleState *record, QuibHandle vm, CastrelHandleState *vmRecord,
                          QuibHandle *outMember)
{
    *outMember = 0;
    QuibHandle existing = 0;
    {
        CastrelHandleStateLock lock(vmRecord);
        if (vmRecord->isWorkingCopy) {
            existing = vm;
        } else if (vmRecord->workingCopy != NULL &&
                   CastrelTeamHasMember(OriginalTeam(record), vm)) {
            existing = vmRecord->workingCopy->handleId;
        }
        // The caller's reference, or the original's of its copy, keeps it: no lock of the
        // copy is taken while the original's is held.
        if (existing != 0) {
            CastrelAddRefHeldHandle(existing);
        }
    }
    if (existing != 0) {
        *outMember = existing;
        return QUIB_OK;
    }
    return RUXI_CreateLocalWorkingCopyOfHandle(vm, QUIB_WORKING_COPY_WRITABLE, 0, NULL, outMember);
}

void TakeOutOfRemoved(CastrelTeam *team, QuibHandle vm)
{
    for (int32 i = 0; i < team->removedCount; i++) {
        if (team->removedVMs[i].vmHandle == vm) {
            Quib_ReleaseHandle(vm);
            team->removedVMs[i] = team->removedVMs[--team->removedCount];
            return;
        }
    }
}

// The team file's path; a working copy's store lives in memory, so its original's.
const char *TeamFilePath(CastrelHandleState *record)
{
    const char *path = CastrelHandleGetFileName(record);
    if (path == NULL && record->original != NULL) {
        path = CastrelHandleGetFileName(record->original);
    }
    return path;
}

QuibError LinkToTeam(CastrelHandleState *record, QuibHandle member)
{
    char *teamId = NULL;
    QuibError err = CastrelFile_GetStringValueCopy(record->xmlFile, (xmlNodePtr)record->xmlNode,
                                                   "VMTeamId", 0, &teamId);
    if (err == QUIB_OK) {
        err = QuibVM_SetInVMTeamFlag(member, TRUE, TeamFilePath(record), teamId);
    }
    free(teamId);
    return err;
}

void ReportPowerChange(CastrelHandleState *record, CastrelTeam *team, int32 remembered)
{
    if (CastrelTeamGetPowerState(team) != remembered) {
        RUXI_ReportEvent(record, 5, 0);
    }
}

QuibError AppendRemoved(CastrelTeam *team, QuibHandle vm, uint32 options)
{
    CastrelTeamRemovedVM *grown = (CastrelTeamRemovedVM *)realloc(
        team->removedVMs, (team->removedCount + 1) * sizeof *team->removedVMs);
    if (grown == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    team->removedVMs = grown;
    grown[team->removedCount++] = CastrelTeamRemovedVM{vm, options};
    Quib_AddRefHandle(vm);
    return QUIB_OK;
}

QuibError SegmentId(QuibHandle segment, char **outId)
{
    *outId = NULL;
    return Quib_GetProperties(segment, NETWORK_ID, outId, 0);
}

// Refuses when a member that runs has an adapter on the segment.
QuibError CheckSegmentUnused(QuibHandle teamHandle, CastrelTeam *team, const char *id)
{
    for (int32 i = 0; i < team->memberCount; i++) {
        QuibHandle vm = 0;
        Bool found = FALSE;
        int32 nic = -1;
        if (QuibTeam_GetVM(teamHandle, i, &vm) != QUIB_OK) {
            continue;
        }
        QuibError err = QUIB_OK;
        if (QuibVM_FindNICForPVN(vm, id, &found, &nic) == QUIB_OK && found) {
            const uint32 running =
                CASTREL_VM_POWERED_ON | CASTREL_VM_SUSPENDING | CASTREL_VM_SUSPENDED;
            if (CastrelVMOfHandle(vm, NULL) == NULL) {
                err = QUIB_E_VM_NOT_FOUND;
            } else if (CastrelTeamVMPowerState(vm) & running) {
                err = QUIB_E_REMOVE_NETWORK_IN_USE;
            }
        }
        Quib_ReleaseHandle(vm);
        if (err != QUIB_OK) {
            return err;
        }
    }
    return QUIB_OK;
}

}  // namespace

Bool CastrelTeamHasMember(const CastrelTeam *team, QuibHandle vm)
{
    for (int32 i = 0; team != NULL && vm != 0 && i < team->memberCount; i++) {
        if (team->members[i].vmHandle == vm) {
            return TRUE;
        }
    }
    return FALSE;
}

void CastrelTeamCallCounter_Count(CastrelTeamCallCounter *counter, QuibHandle job)
{
    if (job != 0) {
        counter->outstanding++;
        Quib_ReleaseHandle(job);
    }
}

QuibError CastrelTeamAppendMember(QuibHandle vm, CastrelTeam *team)
{
    int32 group = -1;
    for (int32 i = 0; i < team->memberCount; i++) {
        group = team->members[i].startGroup > group ? team->members[i].startGroup : group;
    }
    CastrelTeamMember *grown = (CastrelTeamMember *)realloc(
        team->members, (team->memberCount + 1) * sizeof *team->members);
    if (grown == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    team->members = grown;
    CastrelTeamMember *member = &grown[team->memberCount++];
    CastrelTeamInitMember(member, team);
    member->vmHandle = vm;
    Quib_AddRefHandle(vm);
    member->startGroup = group + 1 > 0 ? group + 1 : 0;
    if (Quib_GetProperties(vm, VM_URL, &member->path, VM_ID, &member->vmId, 0) != QUIB_OK) {
        free(member->path);
        free(member->vmId);
        member->path = member->vmId = NULL;
    }
    return CastrelTeamWatchMember(team, vm);
}

QuibError QuibTeam_AddVM(QuibHandle teamHandle, QuibHandle vm)
{
    return WithEditableTeam(teamHandle, true, vm, false,
                            [&](CastrelTeam *team, CastrelHandleState *record,
                                CastrelHandleState *vmRecord) -> QuibError {
                                int32 remembered = CastrelTeamGetPowerState(team);
                                QuibError err = QUIB_OK;
                                {
                                    // The VM's lock is held for its checks only: making its working
                                    // copy takes the copy's lock before the original's.
                                    CastrelHandleStateLock vmLock(vmRecord);
                                    err = CheckJoiningVM(record, vm, vmRecord);
                                }
                                QuibHandle member = 0;
                                if (err == QUIB_OK) {
                                    err = MemberHandleFor(record, vm, vmRecord, &member);
                                }
                                if (err != QUIB_OK) {
                                    return err;
                                }
                                TakeOutOfRemoved(team, member);
                                err = CastrelTeamAppendMember(member, team);
                                if (err == QUIB_OK) {
                                    err = LinkToTeam(record, member);
                                }
                                Quib_ReleaseHandle(member);
                                if (err == QUIB_OK) {
                                    RUXI_ReportEvent(record, 6, 0);
                                    ReportPowerChange(record, team, remembered);
                                }
                                return err;
                            });
}

QuibError QuibTeam_RemoveVM(QuibHandle teamHandle, QuibHandle vm, uint32 options)
{
    return WithEditableTeam(
        teamHandle, true, vm, false,
        [&](CastrelTeam *team, CastrelHandleState *record,
            CastrelHandleState *vmRecord) -> QuibError {
            QuibHandle original = vm, copy = 0;
            if (vmRecord->isWorkingCopy) {
                copy = vm;
                original = vmRecord->original != NULL ? vmRecord->original->handleId : 0;
            } else if (vmRecord->workingCopy != NULL) {
                copy = vmRecord->workingCopy->handleId;
            } else {
                return QUIB_E_NOT_FOUND;
            }
            CastrelTeam *saved = OriginalTeam(record);
            bool addedHere = saved != NULL && !CastrelTeamHasMember(saved, original);
            if ((CastrelTeamVMPowerState(copy) & kActiveStates) && !addedHere) {
                return QUIB_E_VM_IS_RUNNING;
            }
            QuibError err = QuibVM_CheckVMAccess(copy, QUIB_VMACCESS_POWERED_OFF);
            if (err != QUIB_OK) {
                return err;
            }
            return RUXITeamRemoveVMImpl(team, record, FALSE, options,
                                        CastrelTeamGetPowerState(team), original, copy);
        });
}

QuibError RUXITeamRemoveVMImpl(CastrelTeam *team, CastrelHandleState *record, Bool deleteForm,
                               uint32 options, int32 rememberedPowerState, QuibHandle originalVM,
                               QuibHandle vmCopy)
{
    CastrelHandleStateLock lock(record);
    QuibHandle wanted = deleteForm ? originalVM : vmCopy;
    int32 index = 0;
    while (index < team->memberCount && (wanted == 0 || team->members[index].vmHandle != wanted)) {
        index++;
    }
    if (index == team->memberCount) {
        return QUIB_E_NOT_FOUND;
    }
    CastrelTeamReleaseMember(&team->members[index]);
    memmove(&team->members[index], &team->members[index + 1],
            (team->memberCount - index - 1) * sizeof *team->members);
    team->memberCount--;
    QuibError err = AppendRemoved(team, vmCopy, options);
    if (err == QUIB_OK) {
        err = QuibVM_SetInVMTeamFlag(vmCopy, FALSE, NULL, NULL);
    }
    if (err != QUIB_OK) {
        return err;
    }
    RUXI_ReportEvent(record, 7, 0);
    if (deleteForm) {
        return QUIB_OK;
    }
    CastrelTeam *saved = OriginalTeam(record);
    if (saved == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (!CastrelTeamHasMember(saved, originalVM)) {
        // Added in this working copy and never saved: nothing to save or delete later.
        TakeOutOfRemoved(team, vmCopy);
        err = Quib_DiscardWorkingCopy(vmCopy);
        if (err != QUIB_OK) {
            return err;
        }
    }
    ReportPowerChange(record, team, rememberedPowerState);
    return QUIB_OK;
}

QuibError QuibTeam_AddNetwork(QuibHandle teamHandle, QuibHandle *outSegment)
{
    if (outSegment == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outSegment = 0;
    return WithEditableTeam(
        teamHandle, false, 0, false,
        [&](CastrelTeam *team, CastrelHandleState *record, CastrelHandleState *) -> QuibError {
            QuibHandle *grown = (QuibHandle *)realloc(
                team->lanSegments, (team->lanSegmentCount + 1) * sizeof *team->lanSegments);
            if (grown == NULL) {
                return QUIB_E_OUT_OF_MEMORY;
            }
            team->lanSegments = grown;
            xmlNodePtr group = NULL;
            QuibHandle segment = 0;
            QuibError err = CastrelFile_AddValueGroup(record->xmlFile, team->networkListNode,
                                                      "Network", -1, &group);
            if (err == QUIB_OK) {
                err = CastrelVNet_Create(record, group, &segment);
            }
            if (err == QUIB_OK) {
                err = RUXI_MarkHandleAsWorkingCopy(0, segment, record->readOnlyCopy);
            }
            if (err != QUIB_OK) {
                if (segment != 0) {
                    CastrelDeleteHandle(segment);
                    Quib_ReleaseHandle(segment);
                }
                if (group != NULL) {
                    CastrelFile_DeleteGroup(record->xmlFile, group);
                }
                return err;
            }
            grown[team->lanSegmentCount++] = segment;
            Quib_AddRefHandle(segment);
            *outSegment = segment;
            return QUIB_OK;
        });
}

QuibError QuibTeam_RemoveNetwork(QuibHandle teamHandle, QuibHandle segment)
{
    return WithEditableTeam(
        teamHandle, false, 0, false,
        [&](CastrelTeam *team, CastrelHandleState *record, CastrelHandleState *) -> QuibError {
            char *id = NULL;
            QuibError err = SegmentId(segment, &id);
            if (err == QUIB_OK) {
                err = id != NULL ? CheckSegmentUnused(teamHandle, team, id) : QUIB_E_NOT_FOUND;
            }
            int32 index = 0;
            for (; err == QUIB_OK && index < team->lanSegmentCount; index++) {
                char *other = NULL;
                err = SegmentId(team->lanSegments[index], &other);
                bool same = err == QUIB_OK && other != NULL && strcmp(other, id) == 0;
                free(other);
                if (same) {
                    break;
                }
            }
            free(id);
            if (err != QUIB_OK) {
                return err;
            }
            if (index == team->lanSegmentCount) {
                return QUIB_E_NOT_FOUND;
            }
            QuibHandle found = team->lanSegments[index];
            CastrelDeleteHandle(found);
            Quib_ReleaseHandle(found);
            CastrelFile_DeleteNthValue(record->xmlFile, team->networkListNode, "Network", index);
            memmove(&team->lanSegments[index], &team->lanSegments[index + 1],
                    (team->lanSegmentCount - index - 1) * sizeof *team->lanSegments);
            team->lanSegmentCount--;
            return QUIB_OK;
        });
}
