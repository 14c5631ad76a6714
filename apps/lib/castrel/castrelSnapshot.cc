#include "castrelSnapshot.h"

#include <stdlib.h>
#include <string.h>

#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelPropertyList.h"
#include "castrelVM.h"
#include "snapshotQuery.h"

namespace {

CastrelHandleOps gLocalSnapshotOps;

char *CopyText(const char *text)
{
    return strdup(text != NULL ? text : "");
}

SnapshotStringList *CopyList(SnapshotStringList *list)
{
    SnapshotStringList *copy = NULL;
    Snapshot_AppendStringList(list, &copy);
    return copy;
}

void FreeReplaySessions(CastrelSnapshotReplaySession *session)
{
    while (session != NULL) {
        CastrelSnapshotReplaySession *next = session->next;
        free(session->sessionName);
        free(session->fileName);
        free(session);
        session = next;
    }
}

CastrelSnapshotReplaySession *CopyReplaySessions(const SnapshotInfoVPlay *play)
{
    CastrelSnapshotReplaySession *head = NULL, **tail = &head;
    for (; play != NULL; play = play->next) {
        auto *session =
            (CastrelSnapshotReplaySession *)calloc(1, sizeof(CastrelSnapshotReplaySession));
        if (session == NULL) {
            break;
        }
        session->sessionName = CopyText(play->sessionName);
        session->fileName = CopyText(play->fileName);
        session->elapsedTime = (int64)play->elapsedTime;
        session->branchCount = (int64)play->brCnt;
        session->eip = (int64)play->eip;
        session->ecx = (int64)play->ecx;
        *tail = session;
        tail = &session->next;
    }
    return head;
}

uint32 PowerStateOfType(uint32 type)
{
    static const uint32 kStates[] = {CASTREL_VM_POWERED_OFF, CASTREL_VM_POWERED_ON,
                                     CASTREL_VM_SUSPENDED, 0};
    return kStates[type];
}

int32 EntryCount(const SnapshotInfo *info)
{
    return info != NULL && info->entries != NULL && info->numSnapshots > 0 ? info->numSnapshots : 0;
}

// Counts the entries whose parent is entry index.
void CountChildren(const SnapshotInfo *info, int32 index, CastrelSnapshot *snapshot)
{
    snapshot->numChildren = snapshot->numScreenshotChildren = 0;
    for (int32 i = 0; i < EntryCount(info); i++) {
        if (CastrelSnapshotTreeParent(info, i) != index) {
            continue;
        }
        snapshot->numChildren++;
        if (info->entries[i].type == CASTREL_SNAPSHOT_TYPE_SCREENSHOT) {
            snapshot->numScreenshotChildren++;
        }
    }
}

QuibError CopyEntry(const SnapshotInfo *info, int32 index, CastrelSnapshot *snapshot)
{
    const SnapshotInfoEntry &entry = info->entries[index];
    snapshot->createTime = (int64)(((uint64)entry.createTimeHigh << 32) | entry.createTimeLow);
    int32 current = info->currentIndex;
    snapshot->isCurrent =
        current >= 0 && current < EntryCount(info) && info->entries[current].uid == snapshot->uid;
    int32 parent = CastrelSnapshotTreeParent(info, index);
    snapshot->parentUid = parent >= 0 ? info->entries[parent].uid : -1;
    snapshot->hasIndependentDisks = entry.hasIndependentDisk;
    Snapshot_FreeStringList(snapshot->clones);
    snapshot->clones = CopyList(entry.clones);
    FreeReplaySessions(snapshot->replaySessions);
    snapshot->replaySessions = CopyReplaySessions(entry.vplays);
    snapshot->clientFlags = (uint32)entry.clientFlags;
    if (entry.type < 0 || entry.type > CASTREL_SNAPSHOT_TYPE_SCREENSHOT) {
        QUIB_LOG("%s: unexpected snapshot type %d", "CastrelUpdateDynamicSnapshotState",
                 entry.type);
        return QUIB_E_INVALID_ARG;
    }
    snapshot->type = (uint32)entry.type;
    snapshot->powerState = PowerStateOfType(snapshot->type);
    free(snapshot->fileName);
    free(snapshot->displayName);
    free(snapshot->description);
    snapshot->fileName = CopyText(entry.filename);
    snapshot->displayName = CopyText(entry.displayName);
    snapshot->description = CopyText(entry.description);
    CountChildren(info, index, snapshot);
    return QUIB_OK;
}

// The snapshot of a record that the property dispatch hands over, refreshed when asked.
QuibError SnapshotOfRecord(CastrelHandleState *record, bool refresh, CastrelSnapshot **out)
{
    *out = record != NULL ? (CastrelSnapshot *)record->typeState : NULL;
    if (*out == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    return refresh ? CastrelUpdateDynamicSnapshotState(*out) : QUIB_OK;
}

bool Refreshes(int propertyId)
{
    switch (propertyId) {
        case QUIB_PROPERTY_SNAPSHOT_UID:
        case QUIB_PROPERTY_SNAPSHOT_CREATE_TIME:
        case QUIB_PROPERTY_SNAPSHOT_POWERSTATE:
        case QUIB_PROPERTY_SNAPSHOT_IS_REPLAYABLE:
        case QUIB_PROPERTY_SNAPSHOT_CLONES:
        case QUIB_PROPERTY_OMBRIX_SNAPSHOT_TYPE:
        case QUIB_PROPERTY_SNAPSHOT_REPLAY_SCREENSHOT_PATH:
        case QUIB_PROPERTY_SNAPSHOT_CLIENT_FLAGS:
            return false;
        default:
            return true;
    }
}

// The first replay session, for the properties that read one; NULL without.
const CastrelSnapshotReplaySession *FirstSession(const CastrelSnapshot *snapshot)
{
    return snapshot->replaySessions;
}

}  // namespace

int32 CastrelSnapshotTreeFind(const SnapshotInfo *info, int32 uid)
{
    for (int32 i = 0; i < EntryCount(info); i++) {
        if (info->entries[i].uid == uid) {
            return i;
        }
    }
    return -1;
}

int32 CastrelSnapshotTreeParent(const SnapshotInfo *info, int32 index)
{
    if (index < 0 || index >= EntryCount(info)) {
        return -1;
    }
    int32 parent = info->entries[index].parent;
    return parent >= 0 && parent < EntryCount(info) ? parent : -1;
}

void CastrelSnapshotInitOps(CastrelHandleOps *ops)
{
    ops->getStringProperty = QuibSnapshot_GetStringProperty;
    ops->getIntegerProperty = QuibSnapshot_GetIntegerProperty;
    ops->setIntegerProperty = QuibSnapshot_SetIntegerProperty;
    ops->getBoolProperty = QuibSnapshot_GetBoolProperty;
    ops->getHandleProperty = QuibSnapshot_GetHandleProperty;
    ops->getInt64Property = QuibSnapshot_GetInt64Property;
    ops->freeTypeState = CastrelSnapshotDestroy;
}

void QuibSnapshot_InitHandleType(void)
{
    CastrelSnapshotInitOps(&CastrelGetMutableHandleTypeInfo(CASTREL_HANDLE_TYPE_SNAPSHOT)->ops);
    gLocalSnapshotOps = CastrelGetHandleTypeInfo(CASTREL_HANDLE_TYPE_SNAPSHOT)->ops;
    CastrelSnapshotInitOps(&gLocalSnapshotOps);
}

const CastrelHandleOps *CastrelGetSnapshotOps(const CastrelHandleState *record)
{
    return record != NULL && record->handleType == CASTREL_HANDLE_TYPE_SNAPSHOT ? record->ops
                                                                                : NULL;
}

CastrelSnapshot *CastrelSnapshotOfHandle(QuibHandle snapshotHandle, CastrelHandleState **outRecord)
{
    void *state = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(snapshotHandle, CASTREL_HANDLE_TYPE_SNAPSHOT, &state);
    if (outRecord != NULL) {
        *outRecord = record;
    }
    return record != NULL ? (CastrelSnapshot *)state : NULL;
}

Bool CastrelSnapshotMatches(CastrelHandleState *record, void *key)
{
    const auto *wanted = (const CastrelSnapshotKey *)key;
    const auto *snapshot = (const CastrelSnapshot *)record->typeState;
    return snapshot != NULL && snapshot->vmHandle == wanted->vmHandle &&
           snapshot->uid == wanted->uid;
}

QuibError CastrelUpdateDynamicSnapshotState(CastrelSnapshot *snapshot)
{
    CastrelHandleState *vmRecord = NULL;
    CastrelVM *vm = CastrelVMOfHandle(snapshot->vmHandle, &vmRecord);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(vmRecord);
    QuibError err = QuibUpdateVmSnapshotTree(vm, FALSE);
    int32 index = err == QUIB_OK ? CastrelSnapshotTreeFind(vm->snapshotInfo, snapshot->uid) : -1;
    if (err == QUIB_OK && index < 0) {
        QUIB_LOG("%s: snapshot %d not in the tree", __func__, snapshot->uid);
        err = QUIB_E_SNAPSHOT_NOTFOUND;
    }
    if (err == QUIB_OK) {
        err = CopyEntry(vm->snapshotInfo, index, snapshot);
    }
    CastrelUnlockHandleState(vmRecord);
    return err;
}

QuibError QuibSnapshot_Create(CastrelHandleState *vmRecord, void *backEndObject, int32 uid,
                              QuibHandle *outSnapshot)
{
    *outSnapshot = 0;
    CastrelSnapshotKey key = {vmRecord->handleId, uid};
    CastrelHandleState *found = NULL;
    if (CastrelFindHandle(CASTREL_HANDLE_TYPE_SNAPSHOT, CastrelSnapshotMatches, &key, &found)) {
        *outSnapshot = found->handleId;
        return QUIB_OK;
    }
    QuibHandle handle = 0;
    CastrelHandleState *record =
        CastrelAllocateHandle(CASTREL_HANDLE_TYPE_SNAPSHOT, NULL, vmRecord, &handle);
    if (record == NULL) {
        return QUIB_E_TOO_MANY_HANDLES;
    }
    auto *vm = (CastrelVM *)vmRecord->typeState;
    auto *snapshot = (CastrelSnapshot *)calloc(1, sizeof(CastrelSnapshot));
    if (vm == NULL || vm->host == NULL || snapshot == NULL) {
        free(snapshot);
        Quib_ReleaseHandle(handle);
        return QUIB_LOG_ERROR(snapshot == NULL ? QUIB_E_OUT_OF_MEMORY : QUIB_E_INVALID_ARG, NULL);
    }
    int32 hostType = vm->host->hostType;
    if (hostType != 5 && hostType != 6 && hostType != 10) {
        record->ops = &gLocalSnapshotOps;
    }
    snapshot->handleState = record;
    snapshot->backEndObject = backEndObject;
    snapshot->vmHandle = vmRecord->handleId;
    Quib_AddRefHandle(snapshot->vmHandle);
    snapshot->uid = uid;
    snapshot->parentUid = -1;
    record->typeState = snapshot;
    if (CastrelUpdateDynamicSnapshotState(snapshot) == QUIB_E_SNAPSHOT_NOTFOUND) {
        QUIB_LOG("%s: snapshot UID %d not in tree but creating handle anyways", __func__, uid);
    }
    *outSnapshot = handle;
    return QUIB_OK;
}

void CastrelSnapshotDestroy(void *state)
{
    auto *snapshot = (CastrelSnapshot *)state;
    if (snapshot == NULL) {
        return;
    }
    Quib_ReleaseHandle(snapshot->vmHandle);
    free(snapshot->fileName);
    free(snapshot->displayName);
    free(snapshot->description);
    Snapshot_FreeStringList(snapshot->diskFileNames);
    Snapshot_FreeStringList(snapshot->diskNodeNames);
    Snapshot_FreeStringList(snapshot->clones);
    FreeReplaySessions(snapshot->replaySessions);
    if (snapshot->backEndRelease != NULL) {
        snapshot->backEndRelease(snapshot->backEndData);
    }
    free(snapshot);
}

QuibError CastrelSnapshotCheckVM(QuibHandle vmHandle, QuibHandle snapshotHandle)
{
    CastrelSnapshot *snapshot = CastrelSnapshotOfHandle(snapshotHandle, NULL);
    return snapshot != NULL && snapshot->vmHandle == vmHandle ? QUIB_OK : QUIB_E_SNAPSHOT_NOTFOUND;
}

void CastrelSnapshotSetBackEnd(QuibHandle snapshotHandle, void *backEndObject, uint32 backEndData,
                               CastrelSnapshotBackEndRelease release, const char *displayName,
                               const char *description)
{
    CastrelHandleState *record = NULL;
    CastrelSnapshot *snapshot = CastrelSnapshotOfHandle(snapshotHandle, &record);
    if (snapshot == NULL) {
        return;
    }
    CastrelLockHandleState(record);
    free(snapshot->displayName);
    free(snapshot->description);
    snapshot->displayName = CopyText(displayName);
    snapshot->description = CopyText(description);
    if (snapshot->backEndRelease != NULL) {
        snapshot->backEndRelease(snapshot->backEndData);
    }
    snapshot->backEndObject = backEndObject;
    snapshot->backEndData = backEndData;
    snapshot->backEndRelease = release;
    CastrelUnlockHandleState(record);
}

uint32 CastrelSnapshotGetBackEndData(QuibHandle snapshotHandle)
{
    CastrelSnapshot *snapshot = CastrelSnapshotOfHandle(snapshotHandle, NULL);
    return snapshot != NULL ? snapshot->backEndData : 0;
}

QuibError QuibSnapshot_GetStringProperty(CastrelHandleState *record, int propertyId, char **value)
{
    if (value == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *value = NULL;
    CastrelSnapshot *snapshot = NULL;
    QuibError err = SnapshotOfRecord(record, Refreshes(propertyId), &snapshot);
    if (err != QUIB_OK) {
        return QUIB_LOG_ERROR(err, NULL);
    }
    const CastrelSnapshotReplaySession *session = FirstSession(snapshot);
    const char *text = NULL;
    switch (propertyId) {
        case QUIB_PROPERTY_SNAPSHOT_DISPLAYNAME:
            text = snapshot->displayName;
            break;
        case QUIB_PROPERTY_SNAPSHOT_DESCRIPTION:
            text = snapshot->description;
            break;
        case QUIB_PROPERTY_SNAPSHOT_LOG_PATH:
            text = session != NULL ? session->fileName : NULL;
            break;
        case QUIB_PROPERTY_SNAPSHOT_SESSION_NAME:
            text = session != NULL ? session->sessionName : NULL;
            break;
        case QUIB_PROPERTY_SNAPSHOT_REPLAY_SCREENSHOT_PATH:
            text = snapshot->type == CASTREL_SNAPSHOT_TYPE_SCREENSHOT ? snapshot->fileName : NULL;
            break;
        default:
            break;
    }
    if (text == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *value = strdup(text);
    return *value != NULL ? QUIB_OK : QUIB_E_OUT_OF_MEMORY;
}

QuibError QuibSnapshot_GetIntegerProperty(CastrelHandleState *record, int propertyId, int32 *value)
{
    if (value == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *value = 0;
    CastrelSnapshot *snapshot = NULL;
    QuibError err = SnapshotOfRecord(record, Refreshes(propertyId), &snapshot);
    if (err != QUIB_OK) {
        return QUIB_LOG_ERROR(err, NULL);
    }
    switch (propertyId) {
        case QUIB_PROPERTY_SNAPSHOT_UID:
            *value = snapshot->uid;
            return QUIB_OK;
        case QUIB_PROPERTY_SNAPSHOT_PARENT_UID:
            *value = snapshot->parentUid;
            return QUIB_OK;
        case QUIB_PROPERTY_SNAPSHOT_POWERSTATE:
            *value = (int32)snapshot->powerState;
            return QUIB_OK;
        case QUIB_PROPERTY_OMBRIX_SNAPSHOT_TYPE:
            *value = (int32)snapshot->type;
            return QUIB_OK;
        case QUIB_PROPERTY_SNAPSHOT_CLIENT_FLAGS:
            *value = (int32)snapshot->clientFlags;
            return QUIB_OK;
        default:
            return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
}

QuibError QuibSnapshot_SetIntegerProperty(CastrelHandleState *record, int propertyId, int32 value)
{
    CastrelSnapshot *snapshot = record != NULL ? (CastrelSnapshot *)record->typeState : NULL;
    CastrelVM *vm = snapshot != NULL ? CastrelVMOfHandle(snapshot->vmHandle, NULL) : NULL;
    if (propertyId != QUIB_PROPERTY_SNAPSHOT_CLIENT_FLAGS || vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    snapshot->clientFlags = (uint32)value;
    if (snapshot->backEndObject != NULL) {
        return QUIB_OK;
    }
    SnapshotError err =
        Snapshot_SetInfo(vm->ruxFileName, NULL, vm->keyRing, snapshot->uid, snapshot->displayName,
                         snapshot->description, value, -1, NULL);
    return Quib_TranslatePackedSnapshotError(err);
}

QuibError QuibSnapshot_GetBoolProperty(CastrelHandleState *record, int propertyId, Bool *value)
{
    if (value == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *value = FALSE;
    CastrelSnapshot *snapshot = NULL;
    QuibError err = SnapshotOfRecord(record, Refreshes(propertyId), &snapshot);
    if (err != QUIB_OK) {
        return QUIB_LOG_ERROR(err, NULL);
    }
    switch (propertyId) {
        case QUIB_PROPERTY_SNAPSHOT_IS_CURRENT:
            *value = snapshot->isCurrent;
            return QUIB_OK;
        case QUIB_PROPERTY_SNAPSHOT_IS_REPLAYABLE:
            *value = snapshot->replaySessions != NULL;
            return QUIB_OK;
        case QUIB_PROPERTY_SNAPSHOT_HAS_CLONES:
            *value = snapshot->clones != NULL;
            return QUIB_OK;
        case QUIB_PROPERTY_SNAPSHOT_HAS_INDEPENDENT_DISKS:
            *value = snapshot->hasIndependentDisks;
            return QUIB_OK;
        default:
            return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
}

QuibError QuibSnapshot_GetHandleProperty(CastrelHandleState *record, int propertyId,
                                         QuibHandle *value)
{
    if (value == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *value = 0;
    CastrelSnapshot *snapshot = NULL;
    if (SnapshotOfRecord(record, false, &snapshot) != QUIB_OK ||
        propertyId != QUIB_PROPERTY_SNAPSHOT_CLONES) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    QuibHandle list = 0;
    if (QuibPropertyList_Create(&list) != QUIB_OK || list == 0) {
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    for (SnapshotStringList *clone = snapshot->clones; clone != NULL; clone = clone->next) {
        QuibError err =
            QuibPropertyList_AppendProperties(list, QUIB_PROPERTY_SNAPSHOT_CLONES, clone->str, 0);
        if (err != QUIB_OK) {
            Quib_ReleaseHandle(list);
            return QUIB_LOG_ERROR(err, NULL);
        }
    }
    *value = list;
    return QUIB_OK;
}

QuibError QuibSnapshot_GetInt64Property(CastrelHandleState *record, int propertyId, int64 *value)
{
    if (value == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *value = 0;
    CastrelSnapshot *snapshot = NULL;
    QuibError err = SnapshotOfRecord(record, Refreshes(propertyId), &snapshot);
    if (err != QUIB_OK) {
        return QUIB_LOG_ERROR(err, NULL);
    }
    if (propertyId == QUIB_PROPERTY_SNAPSHOT_CREATE_TIME) {
        *value = snapshot->createTime;
        return QUIB_OK;
    }
    const CastrelSnapshotReplaySession *session = FirstSession(snapshot);
    if (session == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    switch (propertyId) {
        case QUIB_PROPERTY_SNAPSHOT_ELAPSED_TIME:
            *value = session->elapsedTime;
            return QUIB_OK;
        case QUIB_PROPERTY_TIMEMARKER_EIP:
            *value = session->eip;
            return QUIB_OK;
        case QUIB_PROPERTY_TIMEMARKER_ECX:
            *value = session->ecx;
            return QUIB_OK;
        case QUIB_PROPERTY_TIMEMARKER_BRANCHCOUNT:
            *value = session->branchCount;
            return QUIB_OK;
        default:
            return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
}

namespace {

// The snapshot and its VM for a navigation call, the VM locked; NULL for a bad handle.
struct Navigation {
    explicit Navigation(QuibHandle handle)
    {
        snapshot = CastrelSnapshotOfHandle(handle, NULL);
        vm = snapshot != NULL ? CastrelVMOfHandle(snapshot->vmHandle, &vmRecord) : NULL;
        if (vm != NULL) {
            CastrelLockHandleState(vmRecord);
        }
    }
    ~Navigation()
    {
        if (vm != NULL) {
            CastrelUnlockHandleState(vmRecord);
        }
    }
    Navigation(const Navigation &) = delete;
    Navigation &operator=(const Navigation &) = delete;
    // The checks every navigation call makes; QUIB_OK to go on.
    QuibError Check() const
    {
        return vm == NULL ? QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL)
                          : CastrelVMCheckSnapshotSupport(vm);
    }
    bool HasTree() const { return (vm->supportedFeatures & 0x2) != 0; }
    CastrelSnapshot *snapshot = NULL;
    CastrelHandleState *vmRecord = NULL;
    CastrelVM *vm = NULL;
};

}  // namespace

QuibError QuibSnapshot_GetNumChildrenEx(QuibHandle handle, uint32 flags, int32 *outCount)
{
    if (outCount == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outCount = 0;
    Navigation nav(handle);
    QuibError err = nav.Check();
    if (err != QUIB_OK || !nav.HasTree()) {
        return err;
    }
    err = CastrelUpdateDynamicSnapshotState(nav.snapshot);
    if (err != QUIB_OK) {
        return err;
    }
    *outCount = (int32)((flags & QUIB_SNAPSHOT_INCLUDE_SCREENSHOTS)
                            ? nav.snapshot->numChildren
                            : nav.snapshot->numChildren - nav.snapshot->numScreenshotChildren);
    return QUIB_OK;
}

QuibError QuibSnapshot_GetNumChildren(QuibHandle handle, int32 *outCount)
{
    return QuibSnapshot_GetNumChildrenEx(handle, 0, outCount);
}

QuibError QuibSnapshot_GetChildEx(QuibHandle handle, uint32 flags, int32 index,
                                  QuibHandle *outChild)
{
    if (outChild == NULL || index < 0) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outChild = 0;
    Navigation nav(handle);
    QuibError err = nav.Check();
    if (err != QUIB_OK) {
        return err;
    }
    if (!nav.HasTree()) {
        return QUIB_E_SNAPSHOT_NOTFOUND;
    }
    err = CastrelUpdateDynamicSnapshotState(nav.snapshot);
    if (err != QUIB_OK) {
        return err;
    }
    const SnapshotInfo *info = nav.vm->snapshotInfo;
    int32 self = CastrelSnapshotTreeFind(info, nav.snapshot->uid);
    for (int32 i = 0; self >= 0 && i < EntryCount(info); i++) {
        if (CastrelSnapshotTreeParent(info, i) != self ||
            (info->entries[i].type == CASTREL_SNAPSHOT_TYPE_SCREENSHOT &&
             !(flags & QUIB_SNAPSHOT_INCLUDE_SCREENSHOTS))) {
            continue;
        }
        if (index-- == 0) {
            return QuibSnapshot_Create(nav.vm->vmHandleState, NULL, info->entries[i].uid, outChild);
        }
    }
    return QUIB_E_SNAPSHOT_NOTFOUND;
}

QuibError QuibSnapshot_GetChild(QuibHandle handle, int32 index, QuibHandle *outChild)
{
    return QuibSnapshot_GetChildEx(handle, 0, index, outChild);
}

QuibError QuibSnapshot_GetParent(QuibHandle handle, QuibHandle *outParent)
{
    if (outParent == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outParent = 0;
    Navigation nav(handle);
    QuibError err = nav.Check();
    if (err != QUIB_OK) {
        return err;
    }
    if (!nav.HasTree()) {
        return QUIB_E_SNAPSHOT_NOTFOUND;
    }
    err = CastrelUpdateDynamicSnapshotState(nav.snapshot);
    if (err != QUIB_OK || nav.snapshot->parentUid == -1) {
        return err;
    }
    const SnapshotInfo *info = nav.vm->snapshotInfo;
    int32 parent =
        CastrelSnapshotTreeParent(info, CastrelSnapshotTreeFind(info, nav.snapshot->uid));
    if (parent < 0) {
        return QUIB_E_SNAPSHOT_NOTFOUND;
    }
    return QuibSnapshot_Create(nav.vm->vmHandleState, NULL, info->entries[parent].uid, outParent);
}
