// Team power operations: members are driven group by group (ascending start groups for power
// on and reset, descending for power off and suspend); after a member is powered on or reset
// it is sent the team's LAN state and may hold the next group for its start delay.
#include <stdlib.h>
#include <string.h>

#include "castrelCallback.h"
#include "castrelGuestOps.h"
#include "castrelLanSegment.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelPropertyList.h"
#include "castrelTeam.h"
#include "castrelVM.h"
#include "castrelUIHelper.h"
#include "castrelVMClone.h"
#include "castrelVMPowerOps.h"
#include "castrelVMSnapshots.h"
#include "castrelSnapshot.h"
#include "pollRegistry.h"

#define VM_POWER_ON_COMMAND_LINE_PARAM 5100

struct CastrelTeamPowerOp {
    int32 operation;
    QuibHandle job;
    int32 powerOnOptions;
    int32 powerOffOptions;
    char *commandLineParam;
    int32 currentGroup;
    CastrelTeam *team;
};

// A pending start delay; the team is found again by its handle when the timer runs.
struct CastrelTeamDelayTimer {
    QuibHandle teamHandle;
    QuibHandle vmHandle;
    CastrelTeamDelayTimer *next;
};

namespace {

enum StepKind { kVMOpDone = 0, kDelayPassed = 1, kLANDelivered = 2 };

const uint32 kTeamOpBit[] = {CASTREL_VM_POWERING_ON, CASTREL_VM_POWERING_OFF, CASTREL_VM_RESETTING,
                             CASTREL_VM_SUSPENDING};

void *TeamKey(CastrelTeam *team)
{
    return (void *)(uintptr_t)team->handleState->handleId;
}

// The live team of a callback's key, locked; NULL when the team is gone.
CastrelTeam *LockTeamOfKey(void *key)
{
    CastrelHandleState *record = NULL;
    CastrelTeam *team = CastrelTeamOfHandle((QuibHandle)(uintptr_t)key, &record);
    if (team != NULL) {
        CastrelLockHandleState(record);
    }
    return team;
}

uint32 PowerStateOf(QuibHandle vm)
{
    return CastrelTeamVMPowerState(vm);
}

bool RunsUpward(int32 operation)
{
    return operation == CASTREL_TEAM_POWER_ON || operation == CASTREL_TEAM_RESET;
}

// A member without a VM cannot be powered: it never holds the operation.
bool MemberNeedsPowerOp(const CastrelTeam *team, const CastrelTeamMember *member)
{
    if (member->issued || member->vmHandle == 0 || team->powerOp == NULL) {
        return false;
    }
    uint32 s = PowerStateOf(member->vmHandle);
    bool on = (s & (CASTREL_VM_POWERED_ON | CASTREL_VM_POWERING_ON)) != 0;
    switch (team->powerOp->operation) {
        case CASTREL_TEAM_POWER_ON:
            return !on;
        case CASTREL_TEAM_POWER_OFF:
        case CASTREL_TEAM_SUSPEND:
            return on && (s & (CASTREL_VM_POWERED_OFF | CASTREL_VM_SUSPENDED)) == 0;
        case CASTREL_TEAM_RESET:
            return on;
        default:
            return false;
    }
}

bool AnyMemberNeedsPowerOp(const CastrelTeam *team)
{
    for (int32 i = 0; team->powerOp != NULL && i < team->memberCount; i++) {
        if (MemberNeedsPowerOp(team, &team->members[i])) {
            return true;
        }
    }
    return false;
}

CastrelTeamMember *MemberOfVM(CastrelTeam *team, QuibHandle vm)
{
    for (int32 i = 0; vm != 0 && i < team->memberCount; i++) {
        if (team->members[i].vmHandle == vm) {
            return &team->members[i];
        }
    }
    return NULL;
}

bool HasDelay(const CastrelTeamMember *member)
{
    return member->startDelay > 0 && member->startCompletion == 1;
}

void RemoveDelayTimers(CastrelTeam *team);
void StartNextGroup(CastrelTeam *team);
void MemberStepDone(int kind, QuibError error, CastrelTeam *team, CastrelTeamMember *member);

void StartDelayExpired(void *clientData)
{
    CastrelTeamDelayTimer *timer = (CastrelTeamDelayTimer *)clientData;
    QUIB_LOG("CastrelTeamStartDelayExpired. vmHandle = %d\n", (int)timer->vmHandle);
    CastrelTeam *team = LockTeamOfKey((void *)(uintptr_t)timer->teamHandle);
    if (team == NULL) {
        return;  // the team's release removed this timer's record with the others
    }
    CastrelHandleState *record = team->handleState;
    for (CastrelTeamDelayTimer **link = &team->delayTimers; *link != NULL; link = &(*link)->next) {
        if (*link == timer) {
            *link = timer->next;
            break;
        }
    }
    CastrelTeamMember *member = MemberOfVM(team, timer->vmHandle);
    free(timer);
    if (member != NULL) {
        MemberStepDone(kDelayPassed, QUIB_OK, team, member);
    }
    CastrelUnlockHandleState(record);
}

QuibError StartDelayTimer(CastrelTeam *team, CastrelTeamMember *member)
{
    CastrelTeamDelayTimer *timer = (CastrelTeamDelayTimer *)calloc(1, sizeof *timer);
    if (timer == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    timer->teamHandle = team->handleState->handleId;
    timer->vmHandle = member->vmHandle;
    int32 delay = member->startDelay > CASTREL_TEAM_MAX_START_DELAY ? CASTREL_TEAM_MAX_START_DELAY
                                                                    : member->startDelay;
    if (Poll_CB_RTime(StartDelayExpired, timer, delay * 1000000, FALSE, NULL) !=
        OMBRIX_STATUS_SUCCESS) {
        free(timer);
        return QUIB_E_FAIL;
    }
    timer->next = team->delayTimers;
    team->delayTimers = timer;
    return QUIB_OK;
}

void RemoveDelayTimers(CastrelTeam *team)
{
    while (team->delayTimers != NULL) {
        CastrelTeamDelayTimer *timer = team->delayTimers;
        team->delayTimers = timer->next;
        Poll_CB_RTimeRemove(StartDelayExpired, timer, FALSE);
        free(timer);
    }
}

void LANStateDelivered(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *key)
{
    (void)eventType;
    (void)moreInfo;
    CastrelTeam *team = LockTeamOfKey(key);
    if (team == NULL) {
        return;
    }
    CastrelHandleState *record = team->handleState;
    for (int32 i = 0; team->powerOp != NULL && i < team->memberCount; i++) {
        CastrelTeamMember *member = &team->members[i];
        if (member->lanStateJob == job) {
            QuibError error = QuibJob_GetError(job);
            member->lanStateJob = 0;
            Quib_ReleaseHandle(job);
            MemberStepDone(kLANDelivered, error, team, member);
            break;
        }
    }
    CastrelUnlockHandleState(record);
}

void LANReloadDone(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *key)
{
    if (eventType == QUIB_EVENTTYPE_JOB_COMPLETED) {
        CastrelTeamDefer(LANStateDelivered, job, eventType, moreInfo, key);
    }
}

void MemberPowerOpDone(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *key)
{
    (void)eventType;
    (void)moreInfo;
    CastrelTeam *team = LockTeamOfKey(key);
    if (team == NULL) {
        return;
    }
    CastrelHandleState *record = team->handleState;
    int64 error = 0;
    QuibHandle vm = 0;
    if (team->powerOp != NULL && Quib_GetProperties(job, JOB_RESULT_ERROR_CODE, &error,
                                                    JOB_RESULT_VM_IN_GROUP, &vm, 0) == QUIB_OK) {
        CastrelTeamMember *member = MemberOfVM(team, vm);
        if (member != NULL) {
            MemberStepDone(kVMOpDone, (QuibError)error, team, member);
        }
    }
    Quib_ReleaseHandle(vm);
    CastrelUnlockHandleState(record);
}

void VMPowerOpDone(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *key)
{
    if (eventType == QUIB_EVENTTYPE_JOB_COMPLETED) {
        CastrelTeamDefer(MemberPowerOpDone, job, eventType, moreInfo, key);
    }
}

// Sends the LAN state to a member that was just powered on or reset; TRUE when a delivery
// is under way (its completion reports the step).
bool SendLANStateToMember(CastrelTeam *team, CastrelTeamMember *member)
{
    QuibError err = QUIB_OK;
    if (member->lanStateJob == 0) {
        err = QuibJob_Create(&member->lanStateJob);
        if (err == QUIB_OK) {
            err = Quib_SubscribeToEvents(member->lanStateJob, QUIB_EVENTTYPE_JOB_COMPLETED,
                                         LANReloadDone, TeamKey(team));
        }
    }
    if (member->lanStateJob == 0) {
        member->stepError = err;
        return false;
    }
    int32 count = 0;
    uint8 *state = NULL;
    uint32 length = 0;
    if (err == QUIB_OK) {
        err = CastrelTeamBuildLANState(team, &count, &state, &length);
    }
    member->lanReady = FALSE;
    QuibHandle job = member->lanStateJob;
    if (err == QUIB_OK) {
        err = QuibVM_RUXReload(member->vmHandle, state, length, 0x1, job);
    }
    free(state);
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, member->vmHandle, err);
    }
    return true;
}

void ReportMember(CastrelTeam *team, CastrelTeamMember *member)
{
    if (member->reported) {
        return;
    }
    QuibJob_AddAsyncCall(team->powerOp->job);
    QuibJob_FinishWithError(team->powerOp->job, member->vmHandle, member->stepError);
    member->reported = TRUE;
}

bool GroupIsWaiting(CastrelTeam *team, int32 group)
{
    bool upward = RunsUpward(team->powerOp->operation);
    for (int32 i = 0; i < team->memberCount; i++) {
        const CastrelTeamMember *m = &team->members[i];
        if (m->startGroup != group || !m->issued || m->stepError != QUIB_OK) {
            continue;
        }
        if (!m->resultReceived || (upward && !m->lanReady) ||
            (upward && HasDelay(m) && !m->delayDone)) {
            return true;
        }
    }
    return false;
}

void MemberStepDone(int kind, QuibError error, CastrelTeam *team, CastrelTeamMember *member)
{
    if (team->powerOp == NULL) {
        return;
    }
    member->resultReceived = TRUE;
    if (error != QUIB_OK) {
        member->stepError = error;
    }
    if (member->stepError == QUIB_OK) {
        if (kind == kDelayPassed) {
            member->delayDone = TRUE;
        } else if (kind == kLANDelivered) {
            member->lanReady = TRUE;
        } else {
            bool sent = false;
            if (RunsUpward(team->powerOp->operation)) {
                member->lanReady = TRUE;
                sent = SendLANStateToMember(team, member);
                if (team->powerOp == NULL) {
                    return;
                }
                if (HasDelay(member) && !member->delayDone && member->stepError == QUIB_OK) {
                    QuibError err = StartDelayTimer(team, member);
                    if (err == QUIB_OK) {
                        return;
                    }
                    member->stepError = err;
                }
            }
            if (sent && member->stepError == QUIB_OK) {
                return;
            }
        }
    }
    if (team->powerOp == NULL) {
        return;
    }
    ReportMember(team, member);
    if (!GroupIsWaiting(team, member->startGroup)) {
        StartNextGroup(team);
    }
}

QuibHandle StartMemberOp(CastrelTeamPowerOp *op, QuibHandle vm, QuibError *outError)
{
    void *key = TeamKey(op->team);
    switch (op->operation) {
        case CASTREL_TEAM_RESET:
            return QuibVM_Reset(vm, op->powerOnOptions, VMPowerOpDone, key);
        case CASTREL_TEAM_POWER_OFF:
            return QuibVM_PowerOff(vm, op->powerOffOptions, VMPowerOpDone, key);
        case CASTREL_TEAM_SUSPEND:
            return QuibVM_Suspend(vm, op->powerOffOptions, VMPowerOpDone, key);
        default:
            break;
    }
    QuibHandle list = 0;
    QuibError err = QuibPropertyList_Create(&list);
    if (err == QUIB_OK && op->commandLineParam != NULL) {
        err = QuibPropertyList_AppendProperties(list, VM_POWER_ON_COMMAND_LINE_PARAM,
                                                op->commandLineParam, 0);
    }
    if (err != QUIB_OK) {
        Quib_ReleaseHandle(list);
        *outError = err;
        return 0;
    }
    QuibHandle job = QuibVM_PowerOn(vm, op->powerOnOptions, list, VMPowerOpDone, key);
    Quib_ReleaseHandle(list);
    return job;
}

// Power on and reset visit every member with a VM, so that members already running still
// get the LAN state and their delay; power off and suspend visit those that need it.
bool PickGroup(const CastrelTeam *team, int32 *outGroup)
{
    bool found = false;
    bool upward = RunsUpward(team->powerOp->operation);
    for (int32 i = 0; i < team->memberCount; i++) {
        const CastrelTeamMember *m = &team->members[i];
        bool visit = upward ? m->vmHandle != 0 && !m->issued : MemberNeedsPowerOp(team, m);
        if (!visit) {
            continue;
        }
        if (!found || (upward ? m->startGroup < *outGroup : m->startGroup > *outGroup)) {
            *outGroup = m->startGroup;
            found = true;
        }
    }
    return found;
}

void EndPowerOp(CastrelTeam *team)
{
    CastrelTeamPowerOp *op = team->powerOp;
    QuibHandle job = op->job;
    op->job = 0;
    CastrelTeamFreePowerOp(team);
    QuibJob_AllAsyncCallsHaveStarted(job);
    RUXI_ReportEvent(team->handleState, 5, 0);
    Quib_ReleaseHandle(job);
}

// Every member of the group is marked issued before the first is started, so that a member
// finishing at once cannot end the group while the others wait to be started.
void StartNextGroup(CastrelTeam *team)
{
    CastrelTeamPowerOp *op = team->powerOp;
    if (op == NULL) {
        return;
    }
    int32 group = 0;
    if (!PickGroup(team, &group)) {
        EndPowerOp(team);
        return;
    }
    op->currentGroup = group;
    bool upward = RunsUpward(op->operation);
    int32 count = team->memberCount;
    uint8 *needs = (uint8 *)calloc(count, 1);
    uint8 *visit = (uint8 *)calloc(count, 1);
    for (int32 i = 0; needs != NULL && visit != NULL && i < count; i++) {
        CastrelTeamMember *m = &team->members[i];
        if (m->startGroup != group || m->vmHandle == 0 || m->issued) {
            continue;
        }
        needs[i] = MemberNeedsPowerOp(team, m);
        visit[i] = needs[i] || upward;
        m->issued = visit[i];
    }
    for (int32 i = 0; needs != NULL && visit != NULL && i < count && team->powerOp == op; i++) {
        CastrelTeamMember *m = &team->members[i];
        if (!visit[i]) {
            continue;
        }
        if (!needs[i]) {
            MemberStepDone(kVMOpDone, QUIB_OK, team, m);
            continue;
        }
        QuibError err = QUIB_OK;
        QuibHandle job = StartMemberOp(op, m->vmHandle, &err);
        if (job == 0) {
            MemberStepDone(kVMOpDone, err != QUIB_OK ? err : QUIB_E_FAIL, team, m);
        }
        Quib_ReleaseHandle(job);
    }
    free(needs);
    free(visit);
}

void BeginPowerOp(CastrelTeam *team, int32 operation, QuibHandle job)
{
    if (team->powerOp != NULL) {
        QuibJob_Cancel(team->powerOp->job);
        CastrelTeamFreePowerOp(team);
    }
    CastrelTeamPowerOp *op = (CastrelTeamPowerOp *)calloc(1, sizeof *op);
    VERIFY(op != NULL);
    op->operation = operation;
    op->job = job;
    Quib_AddRefHandle(job);
    op->team = team;
    team->powerOp = op;
    for (int32 i = 0; i < team->memberCount; i++) {
        CastrelTeamMember *m = &team->members[i];
        m->delayDone = m->lanReady = m->issued = m->resultReceived = m->reported = FALSE;
        m->stepError = QUIB_OK;
    }
    RUXI_ReportEvent(team->handleState, 5, 0);
}

QuibHandle NewTeamJob(QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
    }
    return job;
}

void FailTeamJob(QuibHandle job, QuibError err)
{
    QuibJob_FinishWithError(job, 0, err);
    QuibJob_AllAsyncCallsHaveStarted(job);
}

// The job of a team power operation, expecting member results; body runs with the team
// locked. A handle that is no team fails the job with QUIB_E_INVALID_ARG.
template <typename Body>
QuibHandle WithPowerJob(QuibHandle handle, QuibEventProc callback, void *clientData, Body body)
{
    QuibHandle job = NewTeamJob(callback, clientData);
    if (job == 0) {
        return 0;
    }
    QuibJob_BeginAsyncCalls(job);
    CastrelHandleState *record = NULL;
    CastrelTeam *team = CastrelTeamOfHandle(handle, &record);
    if (team == NULL) {
        FailTeamJob(job, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelLockHandleState(record);
    body(team, job);
    CastrelUnlockHandleState(record);
    return job;
}

void StopOrReset(CastrelTeam *team, QuibHandle job, int32 operation, uint32 options)
{
    BeginPowerOp(team, operation, job);
    if (operation == CASTREL_TEAM_RESET) {
        team->powerOp->powerOnOptions = (int32)options;
    } else {
        team->powerOp->powerOffOptions = (int32)options;
    }
    if (AnyMemberNeedsPowerOp(team)) {
        StartNextGroup(team);
    } else {
        CastrelTeamFreePowerOp(team);
        FailTeamJob(job, QUIB_E_VMTEAM_IS_NOT_RUNNING);
    }
}

QuibHandle StopOrResetTeam(QuibHandle handle, int32 operation, uint32 options,
                           QuibEventProc callback, void *clientData)
{
    return WithPowerJob(handle, callback, clientData, [&](CastrelTeam *team, QuibHandle job) {
        StopOrReset(team, job, operation, options);
    });
}

QuibError PowerOnWithUI(CastrelTeam *team)
{
    char *gui = CastrelVMBuildGUIPathName(3, NULL);
    if (gui == NULL) {
        return QUIB_E_CANNOT_CONNECT_TO_VM;
    }
    const char *teamPath = CastrelHandleGetFileName(team->handleState);
    const char *argv[] = {gui, "-q", "-x", teamPath != NULL ? teamPath : "", NULL};
    QuibError err = CastrelUIHelperSpawnProcess(gui, argv, FALSE, TRUE) ? QUIB_OK : QUIB_E_FAIL;
    free(gui);
    return err;
}

// Runs start on every member with a VM handle; each member's result lands in the team job.
template <typename Start>
QuibHandle FanOut(QuibHandle handle, QuibEventProc callback, void *clientData, Start start)
{
    QuibHandle job = NewTeamJob(callback, clientData);
    if (job == 0) {
        return 0;
    }
    CastrelHandleState *record = NULL;
    CastrelTeam *team = CastrelTeamOfHandle(handle, &record);
    if (team == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelLockHandleState(record);
    QuibJob_BeginAsyncCalls(job);
    for (int32 i = 0; i < team->memberCount; i++) {
        QuibHandle vm = team->members[i].vmHandle;
        if (vm == 0) {
            continue;
        }
        QuibJob_AddAsyncCall(job);
        Quib_AddRefHandle(job);
        QuibHandle memberJob = start(vm, (void *)(uintptr_t)job);
        if (memberJob == 0) {
            QuibJob_FinishWithError(job, vm, QUIB_E_FAIL);
            Quib_ReleaseHandle(job);
        }
        Quib_ReleaseHandle(memberJob);
    }
    QuibJob_AllAsyncCallsHaveStarted(job);
    CastrelUnlockHandleState(record);
    return job;
}

// The completion of a member's VM operation: its result in the team job (the client data).
void FanOutMemberDone(QuibHandle memberJob, int32 eventType, QuibHandle moreInfo, void *teamJob)
{
    (void)moreInfo;
    if (eventType != QUIB_EVENTTYPE_JOB_COMPLETED) {
        return;
    }
    QuibHandle job = (QuibHandle)(uintptr_t)teamJob;
    int64 error = QUIB_E_FAIL;
    QuibHandle vm = 0;
    Quib_GetProperties(memberJob, JOB_RESULT_ERROR_CODE, &error, JOB_RESULT_VM_IN_GROUP, &vm, 0);
    QuibJob_FinishWithError(job, vm, (QuibError)error);
    Quib_ReleaseHandle(vm);
    Quib_ReleaseHandle(job);
}

// Appends one segment's record; a segment whose values cannot be read is left out.
QuibError AppendSegmentRecord(QuibHandle segment, uint8 *out, bool *outAppended)
{
    *outAppended = false;
    char *id = NULL;
    int32 bandwidth = 0, loss = 0;
    if (Quib_GetProperties(segment, NETWORK_ID, &id, 0) != QUIB_OK ||
        Quib_GetProperties(segment, NETWORK_BANDWIDTH, &bandwidth,
                           NETWORK_PERCENT_PACKET_LOSS_SIMULATED, &loss, 0) != QUIB_OK) {
        free(id);
        return QUIB_OK;
    }
    size_t idLength = id != NULL ? strlen(id) : 0;
    if (idLength >= 64) {
        free(id);
        return QUIB_LOG_ERROR(QUIB_E_INVALID_PROPERTY_VALUE, "LAN segment id of %zu characters",
                              idLength);
    }
    memset(out, 0, CASTREL_TEAM_LAN_RECORD_SIZE);
    const uint32 head[2] = {1, CASTREL_TEAM_LAN_RECORD_SIZE};
    memcpy(out, head, sizeof head);
    const uint32 unset = 0xFFFFFFFF;
    memcpy(out + 9, &unset, 4);
    if (id != NULL) {
        memcpy(out + 13, id, idLength);
    }
    const int32 tail[10] = {bandwidth, bandwidth, bandwidth, 1, loss, 1, 1, 0, 0, 0};
    memcpy(out + 77, tail, sizeof tail);
    free(id);
    *outAppended = true;
    return QUIB_OK;
}

}  // namespace

static_assert(77 + 10 * 4 == CASTREL_TEAM_LAN_RECORD_SIZE, "LAN-state record layout");

QuibError CastrelTeamBuildLANState(CastrelTeam *team, int32 *outCount, uint8 **outBuffer,
                                   uint32 *outLength)
{
    *outCount = 0;
    *outBuffer = NULL;
    *outLength = 0;
    CastrelHandleState *record = team->handleState;
    CastrelLockHandleState(record);
    int32 segments = team->lanSegmentCount;
    uint8 *buffer = segments > 0 ? (uint8 *)calloc(segments, CASTREL_TEAM_LAN_RECORD_SIZE) : NULL;
    QuibError err = segments > 0 && buffer == NULL ? QUIB_E_OUT_OF_MEMORY : QUIB_OK;
    int32 count = 0;
    for (int32 i = 0; err == QUIB_OK && i < segments; i++) {
        bool appended = false;
        err = AppendSegmentRecord(team->lanSegments[i],
                                  buffer + (size_t)count * CASTREL_TEAM_LAN_RECORD_SIZE, &appended);
        count += appended ? 1 : 0;
    }
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK || count == 0) {
        free(buffer);
        return err;
    }
    *outCount = count;
    *outBuffer = buffer;
    *outLength = (uint32)count * CASTREL_TEAM_LAN_RECORD_SIZE;
    return QUIB_OK;
}

int32 CastrelTeamGetPowerState(CastrelTeam *team)
{
    CastrelHandleState *record = team->handleState;
    CastrelLockHandleState(record);
    uint32 state = team->powerOp != NULL ? kTeamOpBit[team->powerOp->operation] : 0;
    for (int32 i = 0; i < team->memberCount; i++) {
        state |= PowerStateOf(team->members[i].vmHandle);
    }
    CastrelUnlockHandleState(record);
    return (int32)state;
}

Bool CastrelTeamIsInPowerOp(CastrelHandleState *record)
{
    if (record != NULL && record->isWorkingCopy) {
        record = record->original;
    }
    CastrelTeam *team = record != NULL ? (CastrelTeam *)record->typeState : NULL;
    return team != NULL && team->powerOp != NULL;
}

QuibHandle CastrelTeamPowerOpJob(CastrelTeam *team)
{
    return team->powerOp != NULL ? team->powerOp->job : 0;
}

void CastrelTeamFreePowerOp(CastrelTeam *team)
{
    RemoveDelayTimers(team);
    CastrelTeamPowerOp *op = team->powerOp;
    if (op == NULL) {
        return;
    }
    team->powerOp = NULL;
    Quib_ReleaseHandle(op->job);
    free(op->commandLineParam);
    free(op);
}

QuibHandle QuibTeam_PowerOn(QuibHandle handle, uint32 powerOptions, QuibHandle propertyList,
                            QuibEventProc callback, void *clientData)
{
    return WithPowerJob(handle, callback, clientData, [&](CastrelTeam *team, QuibHandle job) {
        if (powerOptions & QUIB_VMPOWEROP_LAUNCH_GUI) {
            FailTeamJob(job, PowerOnWithUI(team));
            return;
        }
        char *param = NULL;
        if (propertyList != 0) {
            QuibPropertyList_GetProperties(propertyList, VM_POWER_ON_COMMAND_LINE_PARAM, &param, 0);
        }
        BeginPowerOp(team, CASTREL_TEAM_POWER_ON, job);
        team->powerOp->powerOnOptions = (int32)powerOptions;
        team->powerOp->commandLineParam = param;
        StartNextGroup(team);
    });
}

QuibHandle QuibTeam_PowerOff(QuibHandle team, uint32 powerOptions, QuibEventProc callback,
                             void *clientData)
{
    return StopOrResetTeam(team, CASTREL_TEAM_POWER_OFF, powerOptions, callback, clientData);
}

QuibHandle QuibTeam_Reset(QuibHandle team, uint32 powerOptions, QuibEventProc callback,
                          void *clientData)
{
    return StopOrResetTeam(team, CASTREL_TEAM_RESET, powerOptions, callback, clientData);
}

QuibHandle QuibTeam_Suspend(QuibHandle team, uint32 powerOptions, QuibEventProc callback,
                            void *clientData)
{
    return StopOrResetTeam(team, CASTREL_TEAM_SUSPEND, powerOptions, callback, clientData);
}

QuibHandle QuibTeam_SetVMTeamLanState(QuibHandle handle, QuibHandle vm, QuibEventProc callback,
                                      void *clientData)
{
    QuibHandle job = NewTeamJob(callback, clientData);
    if (job == 0) {
        return 0;
    }
    CastrelHandleState *record = NULL, *vmRecord = NULL;
    CastrelTeam *team = vm != 0 ? CastrelTeamOfHandle(handle, &record) : NULL;
    if (team == NULL || CastrelVMOfHandle(vm, &vmRecord) == NULL) {
        QuibJob_FinishWithError(job, vm, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelLockHandleState(record);
    CastrelLockHandleState(vmRecord);
    QuibError err = QUIB_OK;
    if ((PowerStateOf(vm) & CASTREL_VM_POWERED_ON) == 0) {
        QuibJob_FinishWithError(job, vm, QUIB_OK);
    } else if (MemberOfVM(team, vm) == NULL) {
        err = QUIB_E_NOT_FOUND;
    } else {
        int32 count = 0;
        uint8 *state = NULL;
        uint32 length = 0;
        err = CastrelTeamBuildLANState(team, &count, &state, &length);
        if (err == QUIB_OK) {
            err = QuibVM_RUXReload(vm, state, length, 0x1, job);
        }
        free(state);
    }
    CastrelUnlockHandleState(vmRecord);
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vm, err);
    }
    return job;
}

QuibError QuibTeam_ReloadRunningVMs(CastrelHandleState *teamRecord, QuibHandle job)
{
    CastrelTeam *team = teamRecord != NULL ? (CastrelTeam *)teamRecord->typeState : NULL;
    if (team == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(teamRecord);
    QuibJob_BeginAsyncCalls(job);
    for (int32 i = 0; i < team->memberCount; i++) {
        QuibHandle vm = team->members[i].vmHandle;
        if ((PowerStateOf(vm) & (CASTREL_VM_POWERING_ON | CASTREL_VM_POWERED_ON)) == 0) {
            continue;
        }
        int32 count = 0;
        uint8 *state = NULL;
        uint32 length = 0;
        if (CastrelTeamBuildLANState(team, &count, &state, &length) != QUIB_OK) {
            continue;
        }
        QuibJob_AddAsyncCall(job);
        QuibError err = QuibVM_RUXReload(vm, state, length, 0, job);
        free(state);
        if (err != QUIB_OK) {
            QuibJob_FinishWithError(job, vm, err);
        }
    }
    QuibJob_AllAsyncCallsHaveStarted(job);
    CastrelUnlockHandleState(teamRecord);
    return QUIB_OK;
}

QuibError CastrelTeamReloadRunningVMsAfterSave(CastrelHandleState *record)
{
    QuibError err = CastrelCreateCompletionJob(record);
    if (err != QUIB_OK) {
        return err;
    }
    return QuibTeam_ReloadRunningVMs(record, record->continuationJob);
}

QuibHandle QuibTeam_CreateSnapshot(QuibHandle team, const char *name, const char *description,
                                   uint32 options, QuibEventProc callback, void *clientData)
{
    return FanOut(team, callback, clientData, [&](QuibHandle vm, void *teamJob) {
        return QuibVM_CreateSnapshot(vm, name, description, options, 0, FanOutMemberDone, teamJob);
    });
}

QuibHandle QuibTeam_RevertToSnapshot(QuibHandle team, QuibHandle snapshot, uint32 options,
                                     QuibEventProc callback, void *clientData)
{
    return FanOut(team, callback, clientData, [&](QuibHandle vm, void *teamJob) {
        return QuibVM_RevertToSnapshot(vm, snapshot, options, 0, FanOutMemberDone, teamJob);
    });
}

QuibHandle QuibTeam_RemoveSnapshot(QuibHandle team, QuibHandle snapshot, uint32 options,
                                   QuibEventProc callback, void *clientData)
{
    return FanOut(team, callback, clientData, [&](QuibHandle vm, void *teamJob) {
        return QuibVM_RemoveSnapshot(vm, snapshot, options, FanOutMemberDone, teamJob);
    });
}

QuibHandle QuibTeam_ConsolidateDisks(QuibHandle team, uint32 options, QuibEventProc callback,
                                     void *clientData)
{
    return FanOut(team, callback, clientData, [&](QuibHandle vm, void *teamJob) {
        return QuibVM_ConsolidateDisks(vm, (int32)options, FanOutMemberDone, teamJob);
    });
}

namespace {

QuibError FirstMemberVM(QuibHandle handle, QuibHandle *outVM)
{
    CastrelHandleState *record = NULL;
    CastrelTeam *team = CastrelTeamOfHandle(handle, &record);
    if (team == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(record);
    *outVM = team->memberCount > 0 ? team->members[0].vmHandle : 0;
    Quib_AddRefHandle(*outVM);
    CastrelUnlockHandleState(record);
    return QUIB_OK;
}

}  // namespace

QuibError QuibTeam_GetNumRootSnapshots(QuibHandle team, int32 *outCount)
{
    if (outCount == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outCount = 0;
    QuibHandle vm = 0;
    QuibError err = FirstMemberVM(team, &vm);
    if (err == QUIB_OK && vm != 0) {
        err = QuibVM_GetNumRootSnapshots(vm, outCount);
    }
    Quib_ReleaseHandle(vm);
    return err;
}

QuibError QuibTeam_GetRootSnapshot(QuibHandle team, int32 index, QuibHandle *outSnapshot)
{
    if (outSnapshot == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outSnapshot = 0;
    QuibHandle vm = 0;
    QuibError err = FirstMemberVM(team, &vm);
    if (err == QUIB_OK && vm != 0) {
        err = QuibVM_GetRootSnapshot(vm, index, outSnapshot);
    }
    Quib_ReleaseHandle(vm);
    return err;
}
