// Editing a team through its working copy, saving it back into the original, reloading the
// original, and repairing a team whose members are missing or foreign.
#pragma once

#include "castrelTeam.h"

// Team repair issues and repair types.
enum {
    QUIB_TEAM_ISSUE_MEMBER_MISSING = 3,
    QUIB_TEAM_ISSUE_WRONG_MEMBER = 4,
};
enum {
    QUIB_TEAM_REPAIR_LOCATE_MEMBER = 1,
    QUIB_TEAM_REPAIR_MEMBER_CONFIG_MOVED = 3,
    QUIB_TEAM_REPAIR_REMOVE_MEMBER = 4,
};

// Removal options: the VM's files are deleted when the team is saved.
#define QUIB_TEAM_REMOVE_DELETE_FILES 0x1

// Edits of a team working copy.
QuibError QuibTeam_AddVM(QuibHandle team, QuibHandle vm);
QuibError QuibTeam_RemoveVM(QuibHandle team, QuibHandle vm, uint32 options);
QuibError QuibTeam_AddNetwork(QuibHandle team, QuibHandle *outSegment);
QuibError QuibTeam_RemoveNetwork(QuibHandle team, QuibHandle segment);

// TRUE when vm is the VM handle of one of team's members (team may be NULL).
Bool CastrelTeamHasMember(const CastrelTeam *team, QuibHandle vm);
// Counts one call of counter whose job came back (0: the call was not made) and releases the
// job handle.
void CastrelTeamCallCounter_Count(CastrelTeamCallCounter *counter, QuibHandle job);

// Opens a member VM on the loop's next turn, outside the team's lock (the open takes the
// host's, which comes first); done gets the open's job events, or a job-completed event
// without job when the open could not start.
void CastrelTeamOpenVMLater(CastrelTeam *team, const char *configPath, uint32 options,
                            QuibEventProc done, void *clientData);

// Appends vm (one more reference) as the last member, one start group after the others.
QuibError CastrelTeamAppendMember(QuibHandle vm, CastrelTeam *team);
// Takes a member out of the team: the removal form (deleteForm FALSE) finds it by its working
// copy, the delete form by the original VM.
QuibError RUXITeamRemoveVMImpl(CastrelTeam *team, CastrelHandleState *record, Bool deleteForm,
                               uint32 options, int32 rememberedPowerState, QuibHandle originalVM,
                               QuibHandle vmCopy);

// The team type's working-copy, save, reload and persistence operations.
QuibError QuibTeam_InitWorkingCopy(CastrelHandleState *original, CastrelHandleState *copy,
                                   int flag);
QuibError QuibTeam_DiscardWorkingCopy(CastrelHandleState *copy);
QuibError QuibTeam_Save(CastrelHandleState *record, int commit, Bool *outPending);
QuibError QuibTeam_ReloadState(CastrelHandleState *record, Bool *outPending);
QuibError QuibTeam_MakeHandlePersistent(CastrelHandleState *record);
// Installs the operations above in the team type.
void QuibTeam_InitEditOps(CastrelHandleOps *ops);

// Called by the VM code when a member reload that the team's reload started has finished.
void CastrelTeamVMReloadDone(CastrelHandleState *vmRecord);

// Repair.
int32 QuibTeam_FindNextRepairIssue(CastrelHandleState *record, int32 flag, char **outText,
                                   int32 *outMemberIndex);
void QuibTeam_RepairHandleState(CastrelHandleState *record, int32 repairType, uint32 options,
                                const char *path, QuibHandle job);
