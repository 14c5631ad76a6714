#include "castrelVMProperties.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelVMFaultTolerance.h"
#include "castrelProperties.h"
#include "castrelPropertiesInt.h"
#include "castrelPropertyList.h"
#include "castrelVM.h"
#include "castrelVMFileNames.h"
#include "castrelVMSnapshots.h"
#include "diskLib.h"
#include "dictionary.h"
#include "keySafe.h"
#include "koru.h"
#include "snapshotQuery.h"
#include "str.h"
#include "vmhs.h"

namespace {

// Property ids the VM type computes itself.
enum {
    kVMUrl = 100,
    kNumVCPUs = 101,
    kRuxPathName = 103,
    kMemorySize = 106,
    kName = 108,
    kGuestOS = 109,
    kConfigVersion = 111,
    kHardwareVersion = 112,
    kUUIDLocation = 116,
    kUUIDBios = 117,
    kXmlFile = 127,
    kInVMTeam = 128,
    kPowerState = 129,
    kLastMsgId = 130,
    kLastMsgText = 131,
    kIsRunning = 196,
    kSupportedFeatures = 197,
    kResourceGroup = 198,
    kIsLinkedClone = 204,
    kUptime = 205,
    kInstanceUUID = 220,
    kRecordReplayState = 224,
    kRecordReplayEnabled = 226,
    kFaultTolerantState = 227,
    kIsHeadless = 231,
    kSnapshotCacheMode = 232,
    kCPUHotAddActive = 234,
    kIsRecording = 236,
    kIsReplaying = 237,
    kDeviceHotPlugEnabled = 240,
    kDeviceHotPlugActive = 241,
    kMemoryHotAddActive = 244,
    kMemoryHotRemoveEnabled = 245,
    kMemoryHotRemoveActive = 246,
    kGuestMemorySize = 249,
    kMaxGuestMemorySize = 250,
    kGuestMemoryGrowStep = 251,
    kCPUHotRemoveActive = 252,
    kEnableVAssert = 254,
    kFTEnabled = 260,
    kDebuggerAttached = 267,
    kEncryptionType = 276,
    kToolsVersion = 4500,
    kGuestOSVersion = 4503,
    kSharesPath = 4525,
    kEncryptionKey = 7000,
};

const char kManagedVMName[] = "KORU Instance";
const char kWindowsSharesPath[] = "\\\\.host\\Shared Folders";
const char kLinuxSharesPath[] = "/mnt/hgfs";

CastrelVM *VMOf(CastrelHandleState *record)
{
    return record != NULL && record->handleType == CASTREL_HANDLE_TYPE_VM
               ? (CastrelVM *)record->typeState
               : NULL;
}

bool Connected(const CastrelVM *vm)
{
    return vm->ruxConnection != NULL && vm->ruxConnection->automationAsyncSocket != NULL;
}

bool HostConnected(const CastrelVM *vm)
{
    return vm->host != NULL && vm->host->isConnected;
}

uint32 PowerState(const CastrelVM *vm)
{
    return vm->ruxConnection != NULL ? vm->ruxConnection->powerState : 0;
}

char *CopyOrNull(const char *text)
{
    return text != NULL ? strdup(text) : NULL;
}

char *DictString(CastrelHandleState *record, const char *key, const char *defaultValue)
{
    if (record->configDict == NULL) {
        return CopyOrNull(defaultValue);
    }
    return Dict_GetString(record->configDict, defaultValue, "%s", key);
}

int32 DictInt(CastrelHandleState *record, const char *key, int32 defaultValue)
{
    return record->configDict != NULL ? Dict_GetLong(record->configDict, defaultValue, "%s", key)
                                      : defaultValue;
}

Bool DictBool(CastrelHandleState *record, const char *key)
{
    return record->configDict != NULL ? Dict_GetBool(record->configDict, FALSE, "%s", key) : FALSE;
}

// A value from the property cache of a connected VM, missingValue when the cache has none;
// missingValue also when the VM is not connected.
Bool CachedActiveFlag(CastrelHandleState *record, const CastrelVM *vm, int id, Bool missingValue)
{
    if (!Connected(vm)) {
        return FALSE;
    }
    Bool value = FALSE;
    if (record->propertyCache == NULL ||
        QuibPropertyList_GetBool(record->propertyCache, id, 0, &value) != QUIB_OK) {
        return missingValue;
    }
    return value;
}

// Reads path below the VM's DUDO path in the context chosen for it; *value is NULL when unset
// or when the VM's tree has no such node.
QuibError ReadDudoText(CastrelHandleState *record, const char *path, char **value)
{
    DudoCtxH context = NULL;
    if (CastrelGetPropertyDUDOContext(record, path, &context) != QUIB_OK) {
        return QUIB_E_DUDO;
    }
    DudoRet unset = Dudo_IsUnset(context, path);
    if (unset == 1 || unset == DUDO_E_NO_SCHEMA) {
        return QUIB_OK;
    }
    return Dudo_AllocGet(context, NULL, path, value) < 0 ? QUIB_E_DUDO : QUIB_OK;
}

QuibError ReadDudoBool(CastrelHandleState *record, const char *path, Bool *value)
{
    DudoCtxH context = NULL;
    if (CastrelGetPropertyDUDOContext(record, path, &context) != QUIB_OK ||
        Dudo_GetBool(context, path, value) < 0) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

QuibError InstanceUUID(CastrelHandleState *record, char **value)
{
    QuibError err = ReadDudoText(record, "rux/ft/uuid", value);
    if (err != QUIB_OK || (*value != NULL && (*value)[0] != '\0')) {
        return err;
    }
    free(*value);
    *value = NULL;
    if ((err = ReadDudoText(record, "rux/cfgState/val/vc/uuid", value)) == QUIB_OK &&
        *value == NULL) {
        *value = strdup("");
    }
    return err;
}

// The configuration versions whose disk lists are tried for the tools version.
int ConfigVersionsToTry(CastrelHandleState *record, int32 versions[2])
{
    int32 version = 0;
    if (record->dudoContext != NULL &&
        CastrelGetIntegerProperty(record, kConfigVersion, &version) == QUIB_OK) {
        versions[0] = version;
        return 1;
    }
    versions[0] = 8;
    versions[1] = 7;
    return 2;
}

// "toolsVersion" of the disk at path, or NULL.
char *DiskToolsVersion(const char *path)
{
    DiskHandle disk = NULL;
    if (!DISKLIB_IS_SUCCESS(DiskLib_Open(path, 7, NULL, &disk))) {
        return NULL;
    }
    char *value = NULL;
    if (!DISKLIB_IS_SUCCESS(DiskLib_DBGet(disk, "toolsVersion", &value))) {
        value = NULL;
    }
    DiskLib_Close(disk);
    return value;
}

// The largest "toolsVersion" among the VM's disks (the first of equal values), or NULL.
QuibError ToolsVersionOfDisks(CastrelHandleState *record, char **value)
{
    int32 versions[2];
    int count = ConfigVersionsToTry(record, versions);
    char **names = NULL;
    int32 nameCount = 0;
    QuibError err = QUIB_E_FAIL;
    for (int i = 0; i < count && err != QUIB_OK; i++) {
        err = QuibVM_GetFileNames(record->handleId, QUIB_VMFILES_DISKS, versions[i], &names,
                                  &nameCount);
    }
    if (err != QUIB_OK) {
        return err;
    }
    long best = 0;
    for (int32 i = 0; i < nameCount; i++) {
        char *version = DiskToolsVersion(names[i]);
        long number = version != NULL ? strtol(version, NULL, 10) : 0;
        if (version != NULL && (*value == NULL || number > best)) {
            free(*value);
            *value = version;
            best = number;
        } else {
            free(version);
        }
        free(names[i]);
    }
    free(names);
    return QUIB_OK;
}

QuibError ToolsVersion(CastrelHandleState *record, const CastrelVM *vm, char **value)
{
    if ((PowerState(vm) & CASTREL_VM_POWERED_ON) && record->propertyCache != NULL &&
        QuibPropertyList_GetString(record->propertyCache, kToolsVersion, 0, value) == QUIB_OK &&
        *value != NULL && (*value)[0] != '\0') {
        return QUIB_OK;
    }
    free(*value);
    *value = NULL;
    return ToolsVersionOfDisks(record, value);
}

QuibError SharesPath(CastrelHandleState *record, char **value)
{
    char *tools = NULL;
    if (record->propertyCache == NULL ||
        QuibPropertyList_GetString(record->propertyCache, kToolsVersion, 0, &tools) != QUIB_OK) {
        return QUIB_E_FAIL;
    }
    bool noTools = tools == NULL || tools[0] == '\0';
    free(tools);
    if (noTools) {
        *value = strdup("");
        return QUIB_OK;
    }
    QuibError err = QuibPropertyList_GetString(record->propertyCache, kSharesPath, 0, value);
    if (err == QUIB_OK && *value != NULL && (*value)[0] != '\0') {
        return QUIB_OK;
    }
    free(*value);
    *value = NULL;
    if (err != QUIB_OK && err != QUIB_E_NOT_FOUND) {
        return err;
    }
    char *osVersion = NULL;
    if ((err = CastrelGetStringProperty(record, kGuestOSVersion, &osVersion)) != QUIB_OK) {
        QUIB_LOG("Unable to determine the guest OS version.\n");
        return err;
    }
    const char *path = "";
    if (osVersion != NULL && strstr(osVersion, "Windows") != NULL) {
        path = kWindowsSharesPath;
    } else if (osVersion != NULL && strstr(osVersion, "Linux") != NULL) {
        path = kLinuxSharesPath;
    }
    free(osVersion);
    QUIB_LOG(
        "%s: shared folders shares path not available from the Tools. Assuming old default "
        "value of %s.\n",
        "QuibVM_GetStringProperty", path);
    *value = strdup(path);
    return QUIB_OK;
}

QuibError IsLinkedClone(CastrelVM *vm, Bool *value)
{
    if (!HostConnected(vm)) {
        return QUIB_OK;
    }
    QuibError err = QuibUpdateVmSnapshotTree(vm, FALSE);
    if (err == QUIB_E_SNAPSHOT_VERSION) {
        return QUIB_OK;
    }
    if (err == QUIB_OK) {
        *value = vm->snapshotInfo != NULL && vm->snapshotInfo->cloneOf != NULL;
    }
    return err;
}

// The cached value of a connected VM (3006 when the cache has none); 0 when not connected.
QuibError CachedMemorySize(CastrelHandleState *record, const CastrelVM *vm, int id, int64 *value)
{
    if (!Connected(vm)) {
        return QUIB_OK;
    }
    if (record->propertyCache == NULL ||
        QuibPropertyList_GetInt64(record->propertyCache, id, 0, value) != QUIB_OK) {
        *value = 0;
        return QUIB_E_VM_NOT_RUNNING;
    }
    return QUIB_OK;
}

// Positions the VM context at the VM and the command context at the working copy's command.
QuibError PositionCommand(CastrelHandleState *record)
{
    if (record->writeContext == NULL || record->writePath == NULL) {
        return QUIB_E_NEEDS_WORKING_COPY;
    }
    if ((record->dudoContext != NULL && record->dudoPath != NULL &&
         Dudo_SetCurrentPath(record->dudoContext, record->dudoPath) < 0) ||
        Dudo_SetCurrentPath(record->writeContext, record->writePath) < 0) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

// The fault-tolerance configuration of the VM under the command's "in/ft".
QuibError CopyFaultToleranceConfig(CastrelHandleState *record)
{
    return CastrelFTCopyConfig(record->dudoContext, record->writeContext);
}

QuibError SetInstanceUUID(CastrelHandleState *record, const char *value)
{
    QuibError err = PositionCommand(record);
    if (err != QUIB_OK) {
        return err;
    }
    DudoCtxH command = record->writeContext;
    int32 role = 0;
    if (record->dudoContext != NULL && Dudo_GetInt(record->dudoContext, "rux/ft/role", &role) < 0) {
        return QUIB_E_DUDO;
    }
    if (role > 0 && (err = CopyFaultToleranceConfig(record)) != QUIB_OK) {
        return err;
    }
    if (role == 1 && Dudo_Set(command, "in/ft/primary/uuid", value) < 0) {
        return QUIB_E_DUDO;
    }
    if (role >= 2) {
        char *path = Str_Asprintf(NULL, "in/ft/secondary/#secondary%d/uuid", role - 2);
        if (path == NULL) {
            return QUIB_E_OUT_OF_MEMORY;
        }
        DudoRet ret = Dudo_Set(command, path, value);
        free(path);
        if (ret < 0) {
            return QUIB_E_DUDO;
        }
    }
    return Dudo_Set(command, "in/val/vc/uuid", value) < 0 ? QUIB_E_DUDO : QUIB_OK;
}

QuibError SetVAssert(CastrelHandleState *record, Bool value)
{
    QuibError err = PositionCommand(record);
    if (err != QUIB_OK) {
        return err;
    }
    DudoCtxH command = record->writeContext;
    if (Dudo_SetBool(command, "in/val/guestIsolation/vassertDisable", !value) < 0 ||
        Dudo_SetBool(command, "in/val/vassert/enabled", value) < 0) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

QuibError SetSnapshotCacheMode(CastrelVM *vm, int32 mode)
{
    switch (mode) {
        case 0:
        case 1:
        case 3:
            vm->snapshotCacheMode = (uint32)mode;
            return QUIB_OK;
        case 2:
            vm->snapshotCacheMode = 2;
            return QuibUpdateVmSnapshotTree(vm, FALSE);
        default:
            return QUIB_E_INVALID_ARG;
    }
}

QuibError StringValue(CastrelHandleState *record, CastrelVM *vm, int id, char **value)
{
    switch (id) {
        case kVMUrl:
            *value = CopyOrNull(CastrelHandleGetFileName(record));
            return QUIB_OK;
        case kRuxPathName:
            *value = CopyOrNull(vm->ruxFileName);
            return QUIB_OK;
        case kName:
            *value = vm->ruxFileName != NULL && KORU_IsManagedVM(vm->ruxFileName)
                         ? strdup(kManagedVMName)
                         : DictString(record, "displayName", "");
            return QUIB_OK;
        case kGuestOS:
            *value = DictString(record, "guestOS", "");
            return QUIB_OK;
        case kUUIDLocation:
            *value = DictString(record, "uuid.location", NULL);
            return QUIB_OK;
        case kUUIDBios:
            *value = DictString(record, "uuid.bios", NULL);
            return QUIB_OK;
        case kXmlFile:
            return vm->ruxFileName != NULL ? QuibVM_GetXMLPath(vm->ruxFileName, value)
                                           : QUIB_E_INVALID_ARG;
        case kLastMsgId:
            *value = CopyOrNull(vm->ruxConnection->lastUIMessageId);
            return QUIB_OK;
        case kLastMsgText:
            *value = CopyOrNull(vm->ruxConnection->lastUIMessageText);
            return QUIB_OK;
        case kResourceGroup:
            *value = CopyOrNull(vm->resourceGroup);
            return QUIB_OK;
        case kInstanceUUID:
            return InstanceUUID(record, value);
        case kToolsVersion:
            return ToolsVersion(record, vm, value);
        case kSharesPath:
            return SharesPath(record, value);
        default:
            return QUIB_E_INVALID_ARG;
    }
}

QuibError IntegerValue(CastrelHandleState *record, CastrelVM *vm, int id, int32 *value)
{
    const CastrelVMRuntimeState *runtime = vm->ruxConnection;
    switch (id) {
        case kNumVCPUs:
            *value = DictInt(record, "numvcpus", 1);
            return QUIB_OK;
        case kMemorySize:
            *value = DictInt(record, "memsize", 32);
            return QUIB_OK;
        case kConfigVersion:
            *value = DictInt(record, "config.version", 8);
            return QUIB_OK;
        case kHardwareVersion:
            *value = DictInt(record, "virtualHW.version", 7);
            return QUIB_OK;
        case kPowerState:
            *value = (int32)runtime->powerState;
            return QUIB_OK;
        case kSupportedFeatures:
            *value = (int32)vm->supportedFeatures;
            return QUIB_OK;
        case kRecordReplayState:
            *value = (int32)runtime->recordReplayState;
            return QUIB_OK;
        case kFaultTolerantState:
            *value = (int32)runtime->faultToleranceState;
            return QUIB_OK;
        case kSnapshotCacheMode:
            *value = (int32)vm->snapshotCacheMode;
            return QUIB_OK;
        case kGuestMemoryGrowStep:
            if (Connected(vm) &&
                (record->propertyCache == NULL ||
                 QuibPropertyList_GetInteger(record->propertyCache, id, 0, value) != QUIB_OK)) {
                *value = 32;
            }
            return QUIB_OK;
        case kEncryptionType:
            *value = (int32)vm->encryptionType;
            return QUIB_OK;
        default:
            return QUIB_E_INVALID_ARG;
    }
}

QuibError BoolValue(CastrelHandleState *record, CastrelVM *vm, int id, Bool *value)
{
    const CastrelVMRuntimeState *runtime = vm->ruxConnection;
    switch (id) {
        case kInVMTeam:
            *value = DictBool(record, "inVMTeam");
            return QUIB_OK;
        case kIsRunning:
            *value = (runtime->powerState & CASTREL_VM_POWERED_ON) != 0;
            return QUIB_OK;
        case kIsLinkedClone:
            return IsLinkedClone(vm, value);
        case kRecordReplayEnabled:
            *value = DictBool(record, "monitor.needReplay");
            return QUIB_OK;
        case kIsHeadless:
            return Connected(vm) && record->propertyCache != NULL
                       ? QuibPropertyList_GetBool(record->propertyCache, id, 0, value)
                       : QUIB_OK;
        case kCPUHotAddActive:
        case kDeviceHotPlugActive:
        case kMemoryHotAddActive:
        case kCPUHotRemoveActive:
            *value = CachedActiveFlag(record, vm, id, TRUE);
            return QUIB_OK;
        case kMemoryHotRemoveActive:
            *value = CachedActiveFlag(record, vm, id, FALSE);
            return QUIB_OK;
        case kIsRecording:
            *value = (runtime->recordReplayState & 0x1) != 0;
            return QUIB_OK;
        case kIsReplaying:
            *value = (runtime->recordReplayState & 0x2) != 0;
            return QUIB_OK;
        case kDeviceHotPlugEnabled:
            *value = TRUE;
            return QUIB_OK;
        case kEnableVAssert: {
            Bool enabled = FALSE, disabled = FALSE;
            QuibError err = ReadDudoBool(record, "rux/cfgState/val/vassert/enabled", &enabled);
            if (err == QUIB_OK) {
                err = ReadDudoBool(record, "rux/cfgState/val/guestIsolation/vassertDisable",
                                   &disabled);
            }
            *value = err == QUIB_OK && enabled && !disabled;
            return err;
        }
        case kFTEnabled:
            *value = DictBool(record, "replay.allowFT");
            return QUIB_OK;
        case kDebuggerAttached:
            *value = Connected(vm) && runtime->eventFlag != 0;
            return QUIB_OK;
        default:
            return QUIB_E_INVALID_ARG;
    }
}

QuibError Int64Value(CastrelHandleState *record, CastrelVM *vm, int id, int64 *value)
{
    switch (id) {
        case kUptime: {
            int64 started = 0;
            QuibError err = record->propertyCache != NULL
                                ? QuibPropertyList_GetInt64(record->propertyCache, id, 0, &started)
                                : QUIB_E_NOT_FOUND;
            if (err == QUIB_OK) {
                *value = (int64)time(NULL) - started;
            }
            return err;
        }
        case kGuestMemorySize:
        case kMaxGuestMemorySize:
            return CachedMemorySize(record, vm, id, value);
        default:
            return QUIB_E_INVALID_ARG;
    }
}

// Runs read with the VM's state under the handle lock, its output cleared first.
template <typename Out, typename Read>
QuibError Get(CastrelHandleState *record, int id, Out *value, Out cleared, Read read)
{
    if (value == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *value = cleared;
    CastrelVM *vm = VMOf(record);
    if (vm == NULL || vm->ruxConnection == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    return read(record, vm, id, value);
}

}  // namespace

QuibError QuibVM_GetStringProperty(CastrelHandleState *record, int propertyId, char **value)
{
    return Get(record, propertyId, value, (char *)NULL, StringValue);
}

QuibError QuibVM_GetIntegerProperty(CastrelHandleState *record, int propertyId, int32 *value)
{
    return Get(record, propertyId, value, (int32)0,
               [](CastrelHandleState *r, CastrelVM *vm, int id, int32 *out) {
                   if (quibLogLevel > 8) {
                       QUIB_LOG("%s: propertyID = %d, currentPowerState = %d\n",
                                "QuibVM_GetIntegerProperty", id, (int)PowerState(vm));
                   }
                   return IntegerValue(r, vm, id, out);
               });
}

QuibError QuibVM_GetBoolProperty(CastrelHandleState *record, int propertyId, Bool *value)
{
    return Get(record, propertyId, value, (Bool)FALSE, BoolValue);
}

QuibError QuibVM_GetInt64Property(CastrelHandleState *record, int propertyId, int64 *value)
{
    return Get(record, propertyId, value, (int64)0, Int64Value);
}

QuibError QuibVM_GetPtrProperty(CastrelHandleState *record, int propertyId, void **value)
{
    return Get(record, propertyId, value, (void *)NULL,
               [](CastrelHandleState *, CastrelVM *vm, int id, void **out) {
                   if (id != kEncryptionKey) {
                       return QUIB_E_INVALID_ARG;
                   }
                   *out = vm->keyRing;
                   return QUIB_OK;
               });
}

QuibError QuibVM_SetStringProperty(CastrelHandleState *record, int propertyId, const char *value)
{
    CastrelVM *vm = VMOf(record);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    if (propertyId != kInstanceUUID) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    return SetInstanceUUID(record, value != NULL ? value : "");
}

QuibError QuibVM_SetIntegerProperty(CastrelHandleState *record, int propertyId, int32 value)
{
    CastrelVM *vm = VMOf(record);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    if (propertyId != kSnapshotCacheMode) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    return SetSnapshotCacheMode(vm, value);
}

QuibError QuibVM_SetBoolProperty(CastrelHandleState *record, int propertyId, Bool value)
{
    CastrelVM *vm = VMOf(record);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    switch (propertyId) {
        case kEnableVAssert:
            return SetVAssert(record, value);
        case kDeviceHotPlugEnabled:
        case kMemoryHotRemoveEnabled:
            return QUIB_OK;
        default:
            return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
}

QuibError QuibVM_SetPtrProperty(CastrelHandleState *record, int propertyId, void *value)
{
    CastrelVM *vm = VMOf(record);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    if (propertyId != kEncryptionKey) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    KeySafeUserRing *ring = (KeySafeUserRing *)value;
    if (vm->keyRing != ring && vm->keyRing != NULL) {
        KeySafeUserRing_Destroy(vm->keyRing);
    }
    vm->keyRing = ring;
    return QUIB_OK;
}

void QuibVM_InitPropertyOps(CastrelHandleOps *ops)
{
    ops->getStringProperty = QuibVM_GetStringProperty;
    ops->setStringProperty = QuibVM_SetStringProperty;
    ops->getIntegerProperty = QuibVM_GetIntegerProperty;
    ops->setIntegerProperty = QuibVM_SetIntegerProperty;
    ops->getBoolProperty = QuibVM_GetBoolProperty;
    ops->setBoolProperty = QuibVM_SetBoolProperty;
    ops->getInt64Property = QuibVM_GetInt64Property;
    ops->getPointerProperty = QuibVM_GetPtrProperty;
    ops->setPointerProperty = QuibVM_SetPtrProperty;
}

QuibError QuibVM_SetLastUIMessage(CastrelHandleState *record, const char *messageId,
                                  const char *messageText)
{
    CastrelVM *vm = VMOf(record);
    if (vm == NULL || vm->ruxConnection == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    char *id = CopyOrNull(messageId);
    char *text = CopyOrNull(messageText);
    if ((messageId != NULL && id == NULL) || (messageText != NULL && text == NULL)) {
        free(id);
        free(text);
        return QUIB_E_OUT_OF_MEMORY;
    }
    CastrelVMRuntimeState *runtime = vm->ruxConnection;
    free(runtime->lastUIMessageId);
    free(runtime->lastUIMessageText);
    runtime->lastUIMessageId = id;
    runtime->lastUIMessageText = text;
    return QUIB_OK;
}

QuibError QuibVM_SetResourceGroup(QuibHandle vmHandle, const char *group)
{
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    char *copy = CopyOrNull(group);
    if (group != NULL && copy == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    free(vm->resourceGroup);
    vm->resourceGroup = copy;
    char *argument = Str_Asprintf(NULL, "-s%s=%s", "sched.group", group != NULL ? group : "");
    if (argument == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    const char *const argv[] = {argument, NULL};
    VMHSState *hostServices = Quib_GetGlobalHostServices();
    DudoRet ret = hostServices != NULL && vm->ruxFileName != NULL
                      ? VMHS_SetVMArgs(hostServices, vm->ruxFileName, NULL, argv)
                      : DUDO_S_FALSE;
    free(argument);
    if (ret < 0) {
        return Quib_TranslateDUDOError(ret);
    }
    // DUDO_S_FALSE: the host services do not manage the VM, so no start will carry the group.
    return ret == DUDO_S_OK ? QUIB_OK : QUIB_LOG_ERROR(QUIB_E_DUDO_NOT_MOUNTED, NULL);
}
