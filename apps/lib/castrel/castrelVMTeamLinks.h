// The VM side of team membership: the team link kept in the VM's XML store ("VMTeamId",
// "ParentVMTeamPathName"), access checks before a team changes a VM, and the VM's repair
// issues and repairs.
#pragma once

#include "castrelEvents.h"
#include "castrelHandles.h"

// QuibVM_CheckVMAccess flags.
#define QUIB_VMACCESS_POWERED_OFF_SUPPORTED 0x1  // off, idle, supported version
#define QUIB_VMACCESS_POWERED_OFF 0x2            // off and idle
#define QUIB_VMACCESS_FILES_WRITABLE 0x4         // implied by either of the above

// VM repair issues.
enum {
    QUIB_VM_ISSUE_TEAM_LINK_UNREADABLE = 5,
    QUIB_VM_ISSUE_BAD_TEAM = 6,
    QUIB_VM_ISSUE_CONFIG_MISSING = 7,
    QUIB_VM_ISSUE_NOT_LISTED = 9,
};

// VM repair types.
enum {
    QUIB_VM_REPAIR_RELINK_TEAM = 2,
    QUIB_VM_REPAIR_CONFIG_MOVED = 3,
    QUIB_VM_REPAIR_LEAVE_TEAM = 5,
};

// A job whose result handle is the VM's team, or none when the VM is in no team.
QuibHandle QuibVM_GetVMTeam(QuibHandle vm, QuibEventProc callback, void *clientData);
// Records (or, with inTeam FALSE, clears) the VM's team link; the VM must be a working copy.
QuibError QuibVM_SetInVMTeamFlag(QuibHandle vm, Bool inTeam, const char *teamPath,
                                 const char *teamId);
QuibError QuibVM_CheckVMAccess(QuibHandle vm, uint32 flags);
// Opens the team file at teamPath and tells whether its id is the VM's team id and whether
// it lists the VM's id.
QuibError CastrelVMCheckTeamFile(CastrelHandleState *vmState, const char *teamPath,
                                 Bool *outTeamIdMatches, Bool *outVMListed);
// *outConsistent is FALSE when a given id differs from the VM's; otherwise a given team path
// replaces a missing or different back-link and the store is saved.
QuibError QuibVM_CheckAndFixTeamBackLink(QuibHandle vm, const char *teamPath, const char *teamId,
                                         const char *vmId, Bool *outConsistent);
int32 QuibVM_FindNextRepairIssue(CastrelHandleState *vmState, int32 scanArgument, char **outPath,
                                 int32 *outNumber);
// Takes the VM's lock itself. Leaving the team goes through a working copy, locked before its
// original: that repair is asked for without the VM's lock held.
void QuibVM_RepairHandleState(CastrelHandleState *vmState, int32 repairType, uint32 options,
                              const char *path, QuibHandle job);
