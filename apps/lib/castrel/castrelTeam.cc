#include "castrelTeam.h"
#include "castrelTeamEdit.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelClientMetaData.h"
#include "castrelFile.h"
#include "castrelHost.h"
#include "castrelLanSegment.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelVM.h"
#include "castrelWorkingCopy.h"
#include "file.h"
#include "pollRegistry.h"
#include "unicode.h"
#include "uuid.h"

#define JOB_RESULT_ERROR_FILENAME 3045

namespace {

const int kTeamObjectType = 4;

bool IsValidUTF8(const char *text)
{
    return Unicode_IsBufferValid(text, -1, STRING_ENCODING_UTF8);
}

bool EndsWith(const char *text, const char *suffix)
{
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

// Subscriptions name the team by its handle, so that a late event finds it gone.
void *TeamKey(CastrelTeam *team)
{
    return (void *)(uintptr_t)team->handleState->handleId;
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

// Both host fields hold one reference.
CastrelTeam *NewTeamState(CastrelHandleState *record, QuibHandle host)
{
    CastrelTeam *team = (CastrelTeam *)calloc(1, sizeof *team);
    if (team == NULL) {
        return NULL;
    }
    team->handleState = record;
    team->host = host;
    Quib_AddRefHandle(host);
    record->hostHandle = host;
    Quib_AddRefHandle(host);
    record->typeState = team;
    return team;
}

QuibError BuildNewTeamGroups(CastrelHandleState *record, CastrelTeam *team)
{
    CastrelFile *store = record->xmlFile;
    xmlNodePtr group = NULL;
    QuibError err = CastrelFile_AddValueGroup(store, NULL, "VMTeam", -1, &group);
    if (err != QUIB_OK) {
        return err;
    }
    record->xmlNode = group;
    char *id = UUID_CreateRandom();
    err = id != NULL ? CastrelFile_SetStringValue(store, group, "VMTeamId", -1, id)
                     : QUIB_E_OUT_OF_MEMORY;
    free(id);
    if (err == QUIB_OK) {
        err = QuibMetaData_Create(store, group, record, &record->metadataHandle);
    }
    if (err == QUIB_OK) {
        err = CastrelFile_AddValueGroup(store, group, "NetworkList", -1, &team->networkListNode);
    }
    if (err == QUIB_OK) {
        err = CastrelFile_AddValueGroup(store, group, "VMList", -1, &team->vmListNode);
    }
    return err;
}

void FinishOpen(QuibHandle job, QuibError error, QuibHandle team)
{
    QuibJob_FinishWithHandleResult(job, 0, error, JOB_RESULT_HANDLE, team);
}

// A second open while the first still opens members waits for it.
QuibError DelayOpen(CastrelTeam *team, QuibHandle host, const char *path, uint32 options,
                    QuibHandle job)
{
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_OPEN_TEAM, NULL, NULL, NULL, NULL, job);
    if (op == NULL) {
        return QUIB_E_FAIL;
    }
    op->commandPath = strdup(path);
    if (op->commandPath == NULL) {
        CastrelAsyncOp_DeleteAsyncOp(op);
        return QUIB_E_FAIL;
    }
    op->slots[0].handle = host;
    Quib_AddRefHandle(host);
    op->runDelayedMask = options;
    QuibAsyncOp_DelayOp(team->delayedOps, op, CASTREL_DELAY_OPEN_IN_PROGRESS);
    return QUIB_OK;
}

}  // namespace

// The open's end: the job gets the team, the delayed opens run after the unlock.
void CastrelTeamCompleteOpenIfDone(CastrelTeamCallCounter *counter)
{
    CastrelTeam *team = counter->team;
    CastrelHandleState *record = counter->handleState;
    CastrelAsyncOp *delayed[2] = {NULL, NULL};
    bool done = false;
    {
        CastrelHandleStateLock lock(record);
        if (!CastrelTeamCallCounter_IsDone(counter)) {
            return;
        }
        done = true;
        team->flags &= ~(CASTREL_TEAM_OPENING_MEMBERS | CASTREL_TEAM_RELOAD_COUNTED);
        delayed[0] = team->delayedOps[0];
        delayed[1] = team->delayedOps[1];
        team->delayedOps[0] = team->delayedOps[1] = NULL;
        if (counter->job != 0) {
            FinishOpen(counter->job, QUIB_OK, record->handleId);
        }
        if (counter->continueSave) {
            RUXI_ContinueHandleAsyncSave(record->workingCopy, QUIB_OK);
        }
    }
    QuibHandle teamHandle = record->handleId;
    CastrelTeamCallCounter_Free(counter);
    Quib_ReleaseHandle(teamHandle);
    if (done) {
        QuibAsyncOp_RunDelayedOps(delayed, CASTREL_DELAY_ALL, TRUE);
    }
}

namespace {

bool SamePath(const char *a, const char *b)
{
    return a != NULL && b != NULL && strcasecmp(a, b) == 0;
}

// Gives an opened VM to every member of its path that has none yet, each with its own
// reference (a file may list one VM twice). Called with the team's lock held.
void AdoptOpenedVM(CastrelTeam *team, QuibHandle vm)
{
    CASTREL_ASSERT_LOCKED(team->handleState);
    char *url = CastrelTeamVMXMLPath(vm);
    if (url == NULL) {
        Quib_ReleaseHandle(vm);
        return;
    }
    for (int32 i = 0; i < team->memberCount; i++) {
        CastrelTeamMember *member = &team->members[i];
        if (member->vmHandle != 0 || !SamePath(member->path, url)) {
            continue;
        }
        if (Quib_SubscribeToEvents(vm, 5, CastrelTeamForwardVMEvent, TeamKey(team)) == QUIB_OK) {
            Quib_AddRefHandle(vm);
            member->vmHandle = vm;
        }
    }
    free(url);
    Quib_ReleaseHandle(vm);
}

// A member whose path an earlier member has: its VM comes with that member's open.
bool PathListedBefore(const CastrelTeam *team, int32 index)
{
    for (int32 i = 0; i < index; i++) {
        if (SamePath(team->members[i].path, team->members[index].path)) {
            return true;
        }
    }
    return false;
}

void MemberOpened(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    (void)eventType;
    (void)moreInfo;
    CastrelTeamCallCounter *counter = (CastrelTeamCallCounter *)clientData;
    {
        CastrelHandleStateLock lock(counter->handleState);
        int64 error = 0;
        QuibHandle vm = 0;
        if (Quib_GetProperties(job, JOB_RESULT_ERROR_CODE, &error, 0) == QUIB_OK && error == 0 &&
            Quib_GetProperties(job, JOB_RESULT_HANDLE, &vm, 0) == QUIB_OK && vm != 0) {
            AdoptOpenedVM(counter->team, vm);
        } else if (vm != 0) {
            Quib_ReleaseHandle(vm);
        }
        counter->outstanding--;
    }
    CastrelTeamCompleteOpenIfDone(counter);
}

// Starts the opens of the members read from the file, one per path: a second open of one VM
// would wait under the VM's lock for the first and then take the host's. A member that fails
// any step stays missing.
void OpenMembers(CastrelTeam *team, QuibHandle host, uint32 options,
                 CastrelTeamCallCounter *counter)
{
    CASTREL_ASSERT_LOCKED(team->handleState);
    CastrelTeamReadMembers(team);
    for (int32 i = 0; i < team->memberCount; i++) {
        CastrelTeamMember *member = &team->members[i];
        char *configPath = NULL;
        if (member->path == NULL || PathListedBefore(team, i) ||
            QuibVM_ConvertXMLToRUXPath(member->path, &configPath) != QUIB_OK) {
            continue;
        }
        counter->outstanding++;
        QuibHandle memberJob = QuibVM_OpenEx(host, configPath, options, NULL, 0, NULL, 0,
                                             CastrelTeamOpenVMDone, counter);
        if (memberJob == 0) {
            counter->outstanding--;
        }
        Quib_ReleaseHandle(memberJob);
        free(configPath);
    }
}

// Allocates and loads the team of store; the caller finishes the open. NULL on failure with
// the error in *outError (the handle released).
CastrelTeam *LoadTeam(CastrelFile *store, QuibHandle host, QuibError *outError)
{
    QuibHandle handle = 0;
    CastrelHandleState *record =
        CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VMTEAM, store, NULL, &handle);
    if (record == NULL) {
        *outError = QUIB_E_TOO_MANY_HANDLES;
        return NULL;
    }
    CastrelLockHandleState(record);
    CastrelTeam *team = NewTeamState(record, host);
    QuibError err = team != NULL ? RUXITeamLoadStateFromFile(record, team) : QUIB_E_OUT_OF_MEMORY;
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK) {
        Quib_ReleaseHandle(handle);
        *outError = err;
        return NULL;
    }
    return team;
}

QuibError OpenTeamFile(CastrelHandleState *hostRecord, QuibHandle host, const char *path,
                       uint32 options, QuibHandle job)
{
    QuibHandle existing = 0;
    if (Quib_GetExistingHandleForPathName(host, path, CASTREL_PATH_KIND_XML_FILE,
                                          CASTREL_HANDLE_TYPE_VMTEAM, &existing)) {
        CastrelHandleState *record = NULL;
        CastrelTeam *team = CastrelTeamOfHandle(existing, &record);
        QuibError err = QUIB_OK;
        if (team != NULL) {
            CastrelHandleStateLock lock(record);
            if (team->flags & CASTREL_TEAM_OPENING_MEMBERS) {
                err = DelayOpen(team, host, path, options, job);
            } else {
                FinishOpen(job, QUIB_OK, existing);
            }
        }
        Quib_ReleaseHandle(existing);
        if (team != NULL) {
            return err;
        }
    }
    (void)hostRecord;
    CastrelFile *store = NULL;
    int objectType = 0;
    QuibError err = CastrelFile_Open(path, &store, &objectType);
    if (err == QUIB_OK && objectType != kTeamObjectType) {
        err = QUIB_E_INCORRECT_FILE_TYPE;
    }
    CastrelTeam *team = err == QUIB_OK ? LoadTeam(store, host, &err) : NULL;
    if (team == NULL) {
        if (store != NULL) {
            CastrelFile_Release(store);
        }
        QuibJob_AddStringErrorContext(job, JOB_RESULT_ERROR_FILENAME, path);
        return err;
    }
    CastrelHandleState *record = team->handleState;
    CastrelTeamCallCounter *counter = CastrelTeamCallCounter_Create(team, job);
    if (counter == NULL) {
        Quib_ReleaseHandle(record->handleId);
        CastrelFile_Release(store);
        return QUIB_E_OUT_OF_MEMORY;
    }
    CastrelLockHandleState(record);
    counter->issuing = TRUE;
    team->flags |= CASTREL_TEAM_OPENING_MEMBERS;
    OpenMembers(team, host, options, counter);
    counter->issuing = FALSE;
    CastrelUnlockHandleState(record);
    CastrelFile_Release(store);
    CastrelTeamCompleteOpenIfDone(counter);
    return QUIB_OK;
}

}  // namespace

void CastrelTeamOpenVMDone(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    if (eventType == QUIB_EVENTTYPE_JOB_COMPLETED) {
        CastrelTeamDefer(MemberOpened, job, eventType, moreInfo, clientData);
    }
}

QuibError CastrelTeamWatchMember(CastrelTeam *team, QuibHandle vm)
{
    return Quib_SubscribeToEvents(vm, 5, CastrelTeamForwardVMEvent, TeamKey(team));
}

void CastrelTeamUnwatchMember(CastrelTeam *team, QuibHandle vm)
{
    Quib_CancelEventSubscription(vm, 5, CastrelTeamForwardVMEvent, TeamKey(team));
}

namespace {

struct DeferredEvent {
    QuibEventProc proc;
    QuibHandle handle;
    int32 eventType;
    QuibHandle moreInfo;
    void *clientData;
};

void RunDeferredEvent(void *data)
{
    DeferredEvent *event = (DeferredEvent *)data;
    event->proc(event->handle, event->eventType, event->moreInfo, event->clientData);
    Quib_ReleaseHandle(event->handle);
    Quib_ReleaseHandle(event->moreInfo);
    free(event);
}

}  // namespace

void CastrelTeamDefer(QuibEventProc proc, QuibHandle handle, int32 eventType, QuibHandle moreInfo,
                      void *clientData)
{
    DeferredEvent *event = (DeferredEvent *)calloc(1, sizeof *event);
    if (event == NULL) {
        proc(handle, eventType, moreInfo, clientData);
        return;
    }
    *event = DeferredEvent{proc, handle, eventType, moreInfo, clientData};
    Quib_AddRefHandle(handle);
    Quib_AddRefHandle(moreInfo);
    if (Poll_CB_RTime(RunDeferredEvent, event, 0, FALSE, NULL) != OMBRIX_STATUS_SUCCESS) {
        RunDeferredEvent(event);
    }
}

CastrelTeamCallCounter *CastrelTeamCallCounter_Create(CastrelTeam *team, QuibHandle job)
{
    CastrelTeamCallCounter *counter = (CastrelTeamCallCounter *)calloc(1, sizeof *counter);
    if (counter == NULL) {
        return NULL;
    }
    counter->team = team;
    counter->handleState = team->handleState;
    counter->job = job;
    Quib_AddRefHandle(job);
    return counter;
}

void CastrelTeamCallCounter_Free(CastrelTeamCallCounter *counter)
{
    if (counter != NULL) {
        Quib_ReleaseHandle(counter->job);
        free(counter);
    }
}

Bool CastrelTeamCallCounter_IsDone(const CastrelTeamCallCounter *counter)
{
    return !counter->issuing && counter->outstanding <= 0;
}

namespace {

#define VM_URL 100
#define VM_RUX_PATHNAME 103
#define VM_POWER_STATE 129

char *VMText(QuibHandle vm, int propertyId)
{
    char *text = NULL;
    if (vm == 0 || Quib_GetProperties(vm, propertyId, &text, 0) != QUIB_OK) {
        free(text);
        return NULL;
    }
    return text;
}

}  // namespace

uint32 CastrelTeamVMPowerState(QuibHandle vm)
{
    int32 state = 0;
    if (vm == 0 || Quib_GetProperties(vm, VM_POWER_STATE, &state, 0) != QUIB_OK) {
        return 0;
    }
    return (uint32)state;
}

char *CastrelTeamVMXMLPath(QuibHandle vm)
{
    return VMText(vm, VM_URL);
}

char *CastrelTeamVMConfigPath(QuibHandle vm)
{
    return VMText(vm, VM_RUX_PATHNAME);
}

CastrelTeam *CastrelTeamOfHandle(QuibHandle handle, CastrelHandleState **outRecord)
{
    void *typeState = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_VMTEAM, &typeState);
    if (record == NULL || typeState == NULL) {
        return NULL;
    }
    if (outRecord != NULL) {
        *outRecord = record;
    }
    return (CastrelTeam *)typeState;
}

void QuibTeam_InitHandleType(void)
{
    CastrelHandleTypeInfo *info = CastrelGetMutableHandleTypeInfo(CASTREL_HANDLE_TYPE_VMTEAM);
    info->ops.getStringProperty = QuibTeam_GetStringProperty;
    info->ops.getIntegerProperty = QuibTeam_GetIntegerProperty;
    info->ops.afterOriginalSaved = CastrelTeamReloadRunningVMsAfterSave;
    info->ops.freeTypeState = CastrelTeamFinalRelease;
    QuibTeam_InitEditOps(&info->ops);
}

QuibError QuibTeam_Create(QuibHandle host, const char *pathName, QuibHandle *outTeam)
{
    if (outTeam == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outTeam = 0;
    if (pathName != NULL && !IsValidUTF8(pathName)) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_UTF8_STRING, NULL);
    }
    CastrelHandleState *hostRecord = NULL;
    if (CastrelSDKGetHandleState(host, CASTREL_HANDLE_TYPE_HOST, NULL) == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelFile *store = NULL;
    QuibError err = CastrelFile_Create(pathName, NULL, kTeamObjectType, &store);
    if (err != QUIB_OK) {
        return err;
    }
    QuibHandle handle = 0;
    CastrelHandleState *record =
        CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VMTEAM, store, NULL, &handle);
    CastrelFile_Release(store);
    if (record == NULL) {
        return QUIB_E_TOO_MANY_HANDLES;
    }
    (void)hostRecord;
    {
        CastrelHandleStateLock lock(record);
        CastrelTeam *team = NewTeamState(record, host);
        err = team != NULL ? BuildNewTeamGroups(record, team) : QUIB_E_OUT_OF_MEMORY;
        if (err == QUIB_OK && pathName != NULL) {
            err = CastrelFile_Save(record->xmlFile);
        }
    }
    if (err != QUIB_OK) {
        Quib_ReleaseHandle(handle);
        return err;
    }
    *outTeam = handle;
    return QUIB_OK;
}

QuibHandle QuibTeam_OpenImpl(QuibHandle host, const char *pathName, uint32 options, QuibHandle job)
{
    QuibError err = QUIB_OK;
    if (pathName == NULL) {
        err = QUIB_E_INVALID_ARG;
    } else if (!IsValidUTF8(pathName)) {
        err = QUIB_E_INVALID_UTF8_STRING;
    } else if (!EndsWith(pathName, ".vmtm")) {
        err = QUIB_E_INCORRECT_FILE_TYPE;
    }
    CastrelHandleState *hostRecord =
        err == QUIB_OK ? CastrelSDKGetHandleState(host, CASTREL_HANDLE_TYPE_HOST, NULL) : NULL;
    if (err == QUIB_OK && hostRecord == NULL) {
        err = QUIB_E_INVALID_ARG;
    }
    if (err == QUIB_OK) {
        CastrelHandleStateLock lock(hostRecord);
        err = OpenTeamFile(hostRecord, host, pathName, options, job);
    }
    if (err != QUIB_OK) {
        QUIB_LOG_ERROR(err, "%s", pathName != NULL ? pathName : "(null)");
        FinishOpen(job, err, 0);
    }
    return job;
}

void QuibTeam_OpenImpl(CastrelAsyncOp *placeholder)
{
    QuibTeam_OpenImpl(placeholder->slots[0].handle, placeholder->commandPath,
                      placeholder->runDelayedMask, placeholder->jobHandle);
}

QuibHandle QuibTeam_Open(QuibHandle host, const char *pathName, uint32 options,
                         QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    return QuibTeam_OpenImpl(host, pathName, options, job);
}

QuibHandle QuibTeam_OpenNoOptions(QuibHandle host, const char *pathName, QuibEventProc callback,
                                  void *clientData)
{
    return QuibTeam_Open(host, pathName, 0, callback, clientData);
}

QuibError RUXITeamLoadStateFromFile(CastrelHandleState *record, CastrelTeam *team)
{
    if (record == NULL || team == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelFile *store = record->xmlFile;
    xmlNodePtr group = NULL;
    QuibError err = CastrelFile_GetValueGroup(store, NULL, "VMTeam", 0, &group);
    if (err != QUIB_OK) {
        return err;
    }
    record->xmlNode = group;
    err = record->metadataHandle != 0
              ? QuibMetaData_Reload(record->metadataHandle, store, group)
              : QuibMetaData_Load(store, group, record, &record->metadataHandle);
    if (err == QUIB_OK) {
        err = CastrelFile_GetValueGroup(store, group, "NetworkList", 0, &team->networkListNode);
    }
    if (err == QUIB_OK) {
        err = CastrelFile_GetValueGroup(store, group, "VMList", 0, &team->vmListNode);
    }
    if (err != QUIB_OK) {
        return err;
    }
    int count = CastrelFile_GetNumValues(store, team->networkListNode, "Network");
    if (count <= 0) {
        return QUIB_OK;
    }
    team->lanSegments = (QuibHandle *)calloc(count, sizeof *team->lanSegments);
    if (team->lanSegments == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    CastrelHandleStateLock lock(record);
    for (int i = 0; i < count; i++) {
        xmlNodePtr network = NULL;
        err = CastrelFile_GetValueGroup(store, team->networkListNode, "Network", i, &network);
        if (err == QUIB_OK) {
            err = CastrelVNet_Open(record, network, &team->lanSegments[i]);
        }
        if (err != QUIB_OK) {
            return QUIB_LOG_ERROR(err, "RUXITeamGetNetworkFromXML");
        }
        team->lanSegmentCount = i + 1;
    }
    return QUIB_OK;
}

void CastrelTeamReadMembers(CastrelTeam *team)
{
    CastrelFile *store = team->handleState->xmlFile;
    int count = CastrelFile_GetNumValues(store, team->vmListNode, "VM");
    team->members = count > 0 ? (CastrelTeamMember *)calloc(count, sizeof *team->members) : NULL;
    if (team->members == NULL) {
        return;
    }
    team->memberCount = count;
    for (int i = 0; i < count; i++) {
        CastrelTeamMember *member = &team->members[i];
        CastrelTeamInitMember(member, team);
        xmlNodePtr group = NULL;
        if (CastrelFile_GetValueGroup(store, team->vmListNode, "VM", i, &group) != QUIB_OK) {
            continue;
        }
        CastrelTeamReadMember(store, group, member);
    }
}

void CastrelTeamInitMember(CastrelTeamMember *member, CastrelTeam *team)
{
    memset(member, 0, sizeof *member);
    member->team = team;
    member->startCompletion = 1;
    member->startDelay = 10;
}

QuibError CastrelTeamReadMember(CastrelFile *store, xmlNodePtr vmGroup, CastrelTeamMember *member)
{
    QuibError err = CastrelFile_GetStringValueCopy(store, vmGroup, "URL", 0, &member->path);
    if (err == QUIB_OK) {
        err = CastrelFile_GetStringValueCopy(store, vmGroup, "VMId", 0, &member->vmId);
    }
    if (err != QUIB_OK) {
        free(member->path);
        free(member->vmId);
        member->path = member->vmId = NULL;
        return err;
    }
    if (CastrelFile_GetIntegerValue(store, vmGroup, "StartGroup", 0, &member->startGroup) !=
        QUIB_OK) {
        member->startGroup = 1;
    }
    if (CastrelFile_GetIntegerValue(store, vmGroup, "StartCompletion", 0,
                                    &member->startCompletion) != QUIB_OK) {
        member->startCompletion = 1;
    }
    int delay = 0;
    if (CastrelFile_GetIntegerValue(store, vmGroup, "StartDelay", 0, &delay) != QUIB_OK) {
        delay = 0;
    }
    // The file is outside input: held to the setter's bound so the timer cannot overflow.
    member->startDelay =
        delay > CASTREL_TEAM_MAX_START_DELAY ? CASTREL_TEAM_MAX_START_DELAY : delay;
    return QUIB_OK;
}

void CastrelTeamReleaseMember(CastrelTeamMember *member)
{
    if (member->vmHandle != 0) {
        Quib_CancelEventSubscription(member->vmHandle, 5, CastrelTeamForwardVMEvent,
                                     TeamKey(member->team));
    }
    free(member->path);
    free(member->vmId);
    member->path = member->vmId = NULL;
    Quib_ReleaseHandle(member->vmHandle);
    Quib_ReleaseHandle(member->lanStateJob);
    member->vmHandle = member->lanStateJob = 0;
}

void CastrelTeamFinalRelease(void *typeState)
{
    CastrelTeam *team = (CastrelTeam *)typeState;
    if (team == NULL) {
        return;
    }
    // A power operation cut short ends its job with the member results it has.
    if (team->powerOp != NULL) {
        QuibJob_Cancel(CastrelTeamPowerOpJob(team));
    }
    CastrelTeamFreePowerOp(team);
    for (int32 i = 0; i < team->lanSegmentCount; i++) {
        CastrelDeleteHandle(team->lanSegments[i]);
        Quib_ReleaseHandle(team->lanSegments[i]);
    }
    for (int32 i = 0; i < team->memberCount; i++) {
        CastrelTeamReleaseMember(&team->members[i]);
    }
    for (int32 i = 0; i < team->removedCount; i++) {
        Quib_ReleaseHandle(team->removedVMs[i].vmHandle);
    }
    Quib_ReleaseHandle(team->host);
    free(team->lanSegments);
    free(team->members);
    free(team->removedVMs);
    free(team);
}

namespace {

void ReportOnTeam(QuibHandle vm, int32 eventType, QuibHandle moreInfo, void *key)
{
    (void)vm;
    CastrelHandleState *record = NULL;
    if (CastrelTeamOfHandle((QuibHandle)(uintptr_t)key, &record) != NULL) {
        CastrelHandleStateLock lock(record);
        RUXI_ReportEvent(record, eventType, moreInfo);
    }
}

}  // namespace

void CastrelTeamForwardVMEvent(QuibHandle vm, int32 eventType, QuibHandle moreInfo,
                               void *clientData)
{
    CastrelTeamDefer(ReportOnTeam, vm, eventType, moreInfo, clientData);
}

// Lookups.

namespace {

// Runs body with the team of handle locked; a handle that is no team, or bad arguments, give
// QUIB_E_INVALID_ARG.
template <typename Body>
QuibError WithTeam(QuibHandle handle, bool badArguments, Body body)
{
    CastrelHandleState *record = NULL;
    CastrelTeam *team = CastrelTeamOfHandle(handle, &record);
    if (team == NULL || badArguments) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    return body(team);
}

}  // namespace

QuibError QuibTeam_GetNumVMs(QuibHandle handle, int32 *outCount)
{
    return WithTeam(handle, outCount == NULL, [&](CastrelTeam *team) -> QuibError {
        *outCount = team->memberCount;
        return QUIB_OK;
    });
}

QuibError QuibTeam_GetVM(QuibHandle handle, int32 index, QuibHandle *outVM)
{
    return WithTeam(handle, outVM == NULL, [&](CastrelTeam *team) -> QuibError {
        *outVM = 0;
        if (index < 0 || index >= team->memberCount) {
            return QUIB_E_NOT_FOUND;
        }
        *outVM = team->members[index].vmHandle;
        Quib_AddRefHandle(*outVM);
        return QUIB_OK;
    });
}

QuibError QuibTeam_GetRUXPathname(QuibHandle handle, int32 index, char **outPath)
{
    return WithTeam(handle, outPath == NULL, [&](CastrelTeam *team) -> QuibError {
        *outPath = NULL;
        if (index < 0 || index >= team->memberCount) {
            return QUIB_E_NOT_FOUND;
        }
        QuibHandle vm = team->members[index].vmHandle;
        if (vm == 0) {
            return QUIB_E_VM_NOT_FOUND;
        }
        *outPath = CastrelTeamVMConfigPath(vm);
        return *outPath != NULL ? QUIB_OK : QUIB_E_FAIL;
    });
}

QuibError QuibTeam_GetVMForRUXPathname(QuibHandle handle, const char *path, QuibHandle *outVM)
{
    CastrelHandleState *record = NULL;
    CastrelTeam *team = CastrelTeamOfHandle(handle, &record);
    if (team == NULL || path == NULL || outVM == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outVM = 0;
    if (!IsValidUTF8(path)) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_UTF8_STRING, NULL);
    }
    char *wanted = strdup(path);
    if (wanted == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    QuibRemoveDoubleSlashes(wanted);
    QuibError err = QUIB_OK;
    CastrelHandleStateLock lock(record);
    for (int32 i = 0; i < team->memberCount && *outVM == 0; i++) {
        QuibHandle vm = team->members[i].vmHandle;
        if (vm == 0) {
            continue;
        }
        char *memberPath = CastrelTeamVMConfigPath(vm);
        if (memberPath != NULL && File_IsSameFile(memberPath, wanted)) {
            *outVM = vm;
            Quib_AddRefHandle(vm);
        }
        free(memberPath);
    }
    free(wanted);
    return err;
}

QuibError QuibTeam_GetVMStartupOrder(QuibHandle handle, QuibHandle vm, int32 *outGroup,
                                     int32 *outCompletion, int32 *outDelay)
{
    return WithTeam(handle, vm == 0, [&](CastrelTeam *team) -> QuibError {
        CastrelTeamMember *member = MemberOfVM(team, vm);
        if (member == NULL) {
            return QUIB_E_NOT_FOUND;
        }
        if (outGroup != NULL) {
            *outGroup = member->startGroup;
        }
        if (outCompletion != NULL) {
            *outCompletion = member->startCompletion;
        }
        if (outDelay != NULL) {
            *outDelay = member->startDelay;
        }
        return QUIB_OK;
    });
}

QuibError QuibTeam_SetVMStartupOrder(QuibHandle handle, QuibHandle vm, int32 group,
                                     int32 completion, int32 delay)
{
    return WithTeam(handle, vm == 0, [&](CastrelTeam *team) -> QuibError {
        if (!team->handleState->isWorkingCopy) {
            return QUIB_LOG_ERROR(QUIB_E_NEEDS_WORKING_COPY, NULL);
        }
        CastrelTeamMember *member = MemberOfVM(team, vm);
        if (member == NULL) {
            return QUIB_E_NOT_FOUND;
        }
        member->startGroup = group;
        member->startCompletion = completion;
        member->startDelay =
            delay > CASTREL_TEAM_MAX_START_DELAY ? CASTREL_TEAM_MAX_START_DELAY : delay;
        return QUIB_OK;
    });
}

QuibError QuibTeam_GetNumNetworks(QuibHandle handle, int32 *outCount)
{
    return WithTeam(handle, outCount == NULL, [&](CastrelTeam *team) -> QuibError {
        *outCount = team->lanSegmentCount;
        return QUIB_OK;
    });
}

QuibError QuibTeam_GetNetwork(QuibHandle handle, int32 index, QuibHandle *outSegment)
{
    return WithTeam(handle, outSegment == NULL, [&](CastrelTeam *team) -> QuibError {
        *outSegment = 0;
        if (index < 0 || index >= team->lanSegmentCount) {
            return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
        }
        *outSegment = team->lanSegments[index];
        Quib_AddRefHandle(*outSegment);
        return QUIB_OK;
    });
}

QuibError QuibTeam_GetNetworkForID(QuibHandle handle, const char *id, QuibHandle *outSegment)
{
    return WithTeam(handle, id == NULL || outSegment == NULL, [&](CastrelTeam *team) -> QuibError {
        *outSegment = 0;
        for (int32 i = 0; i < team->lanSegmentCount; i++) {
            char *segmentId = NULL;
            QuibError err = Quib_GetProperties(team->lanSegments[i], 703, &segmentId, 0);
            if (err != QUIB_OK) {
                return err;
            }
            bool same = segmentId != NULL && strcmp(segmentId, id) == 0;
            free(segmentId);
            if (same) {
                *outSegment = team->lanSegments[i];
                Quib_AddRefHandle(*outSegment);
                break;
            }
        }
        return QUIB_OK;
    });
}

QuibError QuibTeam_GetStringProperty(CastrelHandleState *record, int propertyId, char **value)
{
    if (record == NULL || record->typeState == NULL || value == NULL || propertyId != TEAM_URL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    const char *path = CastrelHandleGetFileName(record);
    *value = path != NULL ? strdup(path) : NULL;
    return QUIB_OK;
}

QuibError QuibTeam_GetIntegerProperty(CastrelHandleState *record, int propertyId, int32 *value)
{
    if (record == NULL || record->typeState == NULL || value == NULL ||
        propertyId != TEAM_POWER_STATE) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *value = CastrelTeamGetPowerState((CastrelTeam *)record->typeState);
    return QUIB_OK;
}
