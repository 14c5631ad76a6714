// Team handles (type 4): a group of VMs powered together that share private LAN segments,
// kept in a team file (".vmtm"). The team state is guarded by the team handle's recursive
// lock; member job completions and start-delay timers take it before touching the members.
// Lock order: host, then team, then a member VM or a job.
#pragma once

#include <libxml/tree.h>

#include "castrelEvents.h"
#include "castrelHandles.h"

struct CastrelAsyncOp;
struct CastrelTeam;
struct CastrelTeamPowerOp;
struct CastrelTeamDelayTimer;

#define TEAM_URL 500
#define TEAM_NAME 501
#define TEAM_ID 502
#define TEAM_POWER_STATE 503

// The timer takes the delay in microseconds as a signed 32-bit value.
#define CASTREL_TEAM_MAX_START_DELAY 2147

// Team flags.
#define CASTREL_TEAM_OPENING_MEMBERS 0x1
#define CASTREL_TEAM_RELOAD_COUNTED 0x2

// Team power operations.
enum {
    CASTREL_TEAM_POWER_ON = 0,
    CASTREL_TEAM_POWER_OFF = 1,
    CASTREL_TEAM_RESET = 2,
    CASTREL_TEAM_SUSPEND = 3,
};

struct CastrelTeamMember {
    char *path;           // "URL": the member's XML companion
    char *vmId;           // "VMId"
    QuibHandle vmHandle;  // 0 while the VM is missing or not yet open
    CastrelTeam *team;
    int32 startGroup;
    int32 startCompletion;  // 1: wait the start delay before the next group
    int32 startDelay;       // seconds, at most CASTREL_TEAM_MAX_START_DELAY
    QuibHandle lanStateJob;
    uint8 delayDone;
    uint8 lanReady;
    uint8 issued;
    uint8 resultReceived;
    QuibError stepError;
    uint8 reported;
    uint8 matched;
};

// A VM removed from a working copy and not yet saved.
struct CastrelTeamRemovedVM {
    QuibHandle vmHandle;  // the VM's working copy
    uint32 options;       // bit 0: delete the VM's files at the save
};

struct CastrelTeam {
    CastrelHandleState *handleState;
    QuibHandle host;
    int32 lanSegmentCount;
    QuibHandle *lanSegments;
    xmlNodePtr networkListNode;
    xmlNodePtr vmListNode;
    int32 memberCount;
    CastrelTeamMember *members;
    CastrelTeamRemovedVM *removedVMs;
    int32 removedCount;
    uint32 flags;
    CastrelAsyncOp *delayedOps[2];  // head and tail
    CastrelTeamPowerOp *powerOp;
    CastrelTeamDelayTimer *delayTimers;  // pending start delays
    QuibError memberSaveError;           // the first failing member call of a running save
};

// Counts the outstanding per-member calls of one team operation.
struct CastrelTeamCallCounter {
    CastrelTeam *team;
    CastrelHandleState *handleState;
    QuibHandle job;
    uint8 continueSave;
    int32 outstanding;
    uint8 issuing;
    QuibError memberError;  // the first failing member call's, QUIB_OK while none failed
};

CastrelTeamCallCounter *CastrelTeamCallCounter_Create(CastrelTeam *team, QuibHandle job);
void CastrelTeamCallCounter_Free(CastrelTeamCallCounter *counter);
// TRUE when the issuing is over and no call is outstanding.
Bool CastrelTeamCallCounter_IsDone(const CastrelTeamCallCounter *counter);

// Gives type 4 its operations; called when the handle types are set up.
void QuibTeam_InitHandleType(void);

QuibError QuibTeam_Create(QuibHandle host, const char *pathName, QuibHandle *outTeam);
QuibHandle QuibTeam_OpenImpl(QuibHandle host, const char *pathName, uint32 options, QuibHandle job);
// Runs a delayed team open (code 97) with the arguments kept in the placeholder operation.
void QuibTeam_OpenImpl(CastrelAsyncOp *placeholder);
QuibHandle QuibTeam_Open(QuibHandle host, const char *pathName, uint32 options,
                         QuibEventProc callback, void *clientData);
QuibHandle QuibTeam_OpenNoOptions(QuibHandle host, const char *pathName, QuibEventProc callback,
                                  void *clientData);
QuibHandle QuibTeam_Delete(QuibHandle team, uint32 deleteOptions, QuibEventProc callback,
                           void *clientData);

QuibError QuibTeam_GetNumVMs(QuibHandle team, int32 *outCount);
QuibError QuibTeam_GetVM(QuibHandle team, int32 index, QuibHandle *outVM);
QuibError QuibTeam_GetRUXPathname(QuibHandle team, int32 index, char **outPath);
QuibError QuibTeam_GetVMForRUXPathname(QuibHandle team, const char *path, QuibHandle *outVM);
QuibError QuibTeam_GetVMStartupOrder(QuibHandle team, QuibHandle vm, int32 *outGroup,
                                     int32 *outCompletion, int32 *outDelay);
QuibError QuibTeam_SetVMStartupOrder(QuibHandle team, QuibHandle vm, int32 group, int32 completion,
                                     int32 delay);
QuibError QuibTeam_GetNumNetworks(QuibHandle team, int32 *outCount);
QuibError QuibTeam_GetNetwork(QuibHandle team, int32 index, QuibHandle *outSegment);
QuibError QuibTeam_GetNetworkForID(QuibHandle team, const char *id, QuibHandle *outSegment);

QuibError QuibTeam_GetStringProperty(CastrelHandleState *record, int propertyId, char **value);
QuibError QuibTeam_GetIntegerProperty(CastrelHandleState *record, int propertyId, int32 *value);

// Binds the team state to the handle's store: the "VMTeam" group, its metadata, lists and
// LAN segments (members are read by the caller).
QuibError RUXITeamLoadStateFromFile(CastrelHandleState *record, CastrelTeam *team);
// Allocates the members and reads them from the VM list; a member that cannot be read keeps
// no path.
void CastrelTeamReadMembers(CastrelTeam *team);
// A member record with the defaults of a new member.
void CastrelTeamInitMember(CastrelTeamMember *member, CastrelTeam *team);
// Reads one "VM" group; a missing "URL" or "VMId" fails the read and leaves no path or id.
QuibError CastrelTeamReadMember(CastrelFile *store, xmlNodePtr vmGroup, CastrelTeamMember *member);
void CastrelTeamReleaseMember(CastrelTeamMember *member);
void CastrelTeamFinalRelease(void *typeState);
// The counter's member opens report here; once the last is in, the open's job gets the team,
// or a reload's save goes on.
void CastrelTeamOpenVMDone(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *clientData);
// Once the counter is done: the open's job gets the team (or a reload's save goes on), the
// delayed opens run, the counter is freed and the team handle's reference it stood for is
// released.
void CastrelTeamCompleteOpenIfDone(CastrelTeamCallCounter *counter);
// Subscribes or cancels CastrelTeamForwardVMEvent on a member VM's event 5.
QuibError CastrelTeamWatchMember(CastrelTeam *team, QuibHandle vm);
void CastrelTeamUnwatchMember(CastrelTeam *team, QuibHandle vm);
// Reports event 5 of a member VM on its team.
void CastrelTeamForwardVMEvent(QuibHandle vm, int32 eventType, QuibHandle moreInfo,
                               void *clientData);

// What the team reads of a member VM, as the VM's properties 129, 100 and 103 give it: the
// power state (0 when the VM is gone) and new copies of its XML companion's and configuration's
// paths (NULL when it has none).
uint32 CastrelTeamVMPowerState(QuibHandle vm);
char *CastrelTeamVMXMLPath(QuibHandle vm);
char *CastrelTeamVMConfigPath(QuibHandle vm);

// Job and VM completions run under the locks of their job or VM, which come before the
// team's: the team's handlers of their events run on the main loop's next turn instead, with
// the handles referenced until then. Runs proc at once when no turn can be scheduled.
void CastrelTeamDefer(QuibEventProc proc, QuibHandle handle, int32 eventType, QuibHandle moreInfo,
                      void *clientData);

// The team state of a live team handle, or NULL.
CastrelTeam *CastrelTeamOfHandle(QuibHandle team, CastrelHandleState **outRecord);

// Power operations and LAN state.
QuibHandle QuibTeam_PowerOn(QuibHandle team, uint32 powerOptions, QuibHandle propertyList,
                            QuibEventProc callback, void *clientData);
QuibHandle QuibTeam_PowerOff(QuibHandle team, uint32 powerOptions, QuibEventProc callback,
                             void *clientData);
QuibHandle QuibTeam_Reset(QuibHandle team, uint32 powerOptions, QuibEventProc callback,
                          void *clientData);
QuibHandle QuibTeam_Suspend(QuibHandle team, uint32 powerOptions, QuibEventProc callback,
                            void *clientData);
QuibHandle QuibTeam_SetVMTeamLanState(QuibHandle team, QuibHandle vm, QuibEventProc callback,
                                      void *clientData);
QuibError QuibTeam_ReloadRunningVMs(CastrelHandleState *teamRecord, QuibHandle job);
QuibError CastrelTeamReloadRunningVMsAfterSave(CastrelHandleState *record);
QuibHandle QuibTeam_CreateSnapshot(QuibHandle team, const char *name, const char *description,
                                   uint32 options, QuibEventProc callback, void *clientData);
QuibHandle QuibTeam_RevertToSnapshot(QuibHandle team, QuibHandle snapshot, uint32 options,
                                     QuibEventProc callback, void *clientData);
QuibHandle QuibTeam_RemoveSnapshot(QuibHandle team, QuibHandle snapshot, uint32 options,
                                   QuibEventProc callback, void *clientData);
QuibHandle QuibTeam_ConsolidateDisks(QuibHandle team, uint32 options, QuibEventProc callback,
                                     void *clientData);
QuibError QuibTeam_GetNumRootSnapshots(QuibHandle team, int32 *outCount);
QuibError QuibTeam_GetRootSnapshot(QuibHandle team, int32 index, QuibHandle *outSnapshot);

int32 CastrelTeamGetPowerState(CastrelTeam *team);
// Asked on a working copy it answers for the original.
Bool CastrelTeamIsInPowerOp(CastrelHandleState *record);
// The running power operation's job (0 when none runs).
QuibHandle CastrelTeamPowerOpJob(CastrelTeam *team);
// Ends the running power operation, if any, and its pending start delays.
void CastrelTeamFreePowerOp(CastrelTeam *team);

// The LAN state: one 117-byte record per segment, in team order. *outBuffer is NULL when the
// team has no segment; the caller frees it.
#define CASTREL_TEAM_LAN_RECORD_SIZE 117
QuibError CastrelTeamBuildLANState(CastrelTeam *team, int32 *outCount, uint8 **outBuffer,
                                   uint32 *outLength);
