// Backing handles: allocation and release, the backing type of a device read from DUDO,
// opening, creating and replacing a device's backing, its working copies, its typed accessors
// and the auto-connect entries of USB backings in the configuration file.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "castrelBacking.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelPropertiesInt.h"
#include "castrelPropertyList.h"
#include "castrelWorkingCopy.h"
#include "dictionary.h"
#include "usbString.h"

namespace {

const int kHostifSize = 81;  // 80 characters and the NUL

CastrelDevice *DeviceOf(CastrelHandleState *state)
{
    if (state == NULL || state->handleType != CASTREL_HANDLE_TYPE_VM_DEVICE) {
        return NULL;
    }
    return (CastrelDevice *)state->typeState;
}

CastrelDeviceBacking *BackingOf(CastrelHandleState *state)
{
    if (state == NULL || state->handleType != CASTREL_HANDLE_TYPE_VD_BACKING) {
        return NULL;
    }
    return (CastrelDeviceBacking *)state->typeState;
}

bool Supports(const CastrelDevice *device)
{
    return device->typeInfo != NULL && device->typeInfo->supportsBacking;
}

char *Duplicate(const char *text)
{
    return text != NULL ? strdup(text) : NULL;
}

// Replaces *slot by a copy of text; FALSE when the copy cannot be made.
bool ReplaceText(char **slot, const char *text)
{
    char *copy = NULL;
    if (text != NULL && (copy = strdup(text)) == NULL) {
        return false;
    }
    free(*slot);
    *slot = copy;
    return true;
}

void FreeUSBFields(CastrelDeviceBacking *backing)
{
    free(backing->pattern);
    free(backing->description);
    free(backing->physicalPath);
    free(backing->name);
    backing->pattern = backing->description = backing->physicalPath = backing->name = NULL;
}

// The backing type of a "hostif" text of disks, drives and ports.
int32 TypeOfHostif(const char *hostif)
{
    static const struct {
        const char *text;
        int32 backingType;
    } kinds[] = {
        {"device", QUIB_BACKING_TYPE_HOST_DEVICE},  {"file", QUIB_BACKING_TYPE_HOST_FILE},
        {"image", QUIB_BACKING_TYPE_HOST_FILE},     {"pipe", QUIB_BACKING_TYPE_NAMED_PIPE},
        {"thinprint", QUIB_BACKING_TYPE_THINPRINT}, {"network", QUIB_BACKING_TYPE_NETWORK_SERIAL},
    };
    for (const auto &kind : kinds) {
        if (strcasecmp(hostif, kind.text) == 0) {
            return kind.backingType;
        }
    }
    return QUIB_BACKING_TYPE_NONE;
}

QuibError ReadHostifType(DudoCtxH context, int32 deviceType, int32 *outType)
{
    char hostif[kHostifSize] = "";
    if (Dudo_Get(context, "hostif", hostif, sizeof hostif) < 0) {
        return QUIB_E_DUDO;
    }
    if (quibLogLevel != 0) {
        char node[DUDO_PATH_BUF_SIZE] = "";
        Dudo_GetCurrentPath(context, node);
        QUIB_LOG("QuibReadBackingTypeInDUDO: dudo path = %s, hostif = %s\n", node, hostif);
    }
    *outType = TypeOfHostif(hostif);
    bool drive = deviceType == QUIB_DEVICE_TYPE_CDROM || deviceType == QUIB_DEVICE_TYPE_FLOPPY;
    if (drive && *outType == QUIB_BACKING_TYPE_HOST_DEVICE) {
        Bool client = FALSE;
        if (Dudo_GetBool(context, "hostif/device/clientDevice", &client) < 0) {
            return QUIB_E_DUDO;
        }
        if (client) {
            *outType = QUIB_BACKING_TYPE_CLIENT_DEVICE;
        }
    }
    return QUIB_OK;
}

QuibError ReadNICType(DudoCtxH context, int32 *outType)
{
    char text[kHostifSize] = "";
    if (Dudo_Get(context, "switchId", text, sizeof text) < 0) {
        return QUIB_E_DUDO;
    }
    if (text[0] != '\0') {
        *outType = QUIB_BACKING_TYPE_DVSWITCH_PORT;
        return QUIB_OK;
    }
    if (Dudo_Get(context, "networkName", text, sizeof text) < 0) {
        return QUIB_E_DUDO;
    }
    *outType = text[0] != '\0' ? QUIB_BACKING_TYPE_NAMED_NETWORK : QUIB_BACKING_TYPE_HOST_INTERFACE;
    return QUIB_OK;
}

// Deletes and releases the device's recorded backing and records replacement instead.
void ReplaceBacking(CastrelDevice *device, QuibHandle replacement)
{
    QuibHandle old = device->backing;
    device->backing = replacement;
    if (old != 0) {
        CastrelDeleteHandle(old);
        Quib_ReleaseHandle(old);
    }
}

// Takes the USB properties of a backing's property list (the pattern is required).
QuibError ReadUSBProperties(QuibHandle list, CastrelDeviceBacking *backing)
{
    char *pattern = NULL;
    QuibError err = Quib_GetProperties(list, USB_DEVICEBACKING_PATTERN, &pattern, 0);
    if (err != QUIB_OK) {
        return err;
    }
    backing->pattern = pattern;
    backing->sticky = TRUE;
    backing->autoclean = FALSE;
    backing->persistent = TRUE;
    Bool flag = FALSE;
    if (Quib_GetProperties(list, USB_DEVICEBACKING_PERSISTENT, &flag, 0) == QUIB_OK) {
        backing->persistent = flag != FALSE;
    }
    if (Quib_GetProperties(list, USB_DEVICEBACKING_STICKY, &flag, 0) == QUIB_OK) {
        backing->sticky = flag != FALSE;
    }
    if (Quib_GetProperties(list, USB_DEVICEBACKING_AUTOCLEAN, &flag, 0) == QUIB_OK) {
        backing->autoclean = flag != FALSE;
    }
    static const struct {
        int id;
        size_t offset;
    } texts[] = {
        {USB_DEVICEBACKING_PHYS_PATH, offsetof(CastrelDeviceBacking, physicalPath)},
        {USB_DEVICEBACKING_NAME, offsetof(CastrelDeviceBacking, name)},
        {USB_DEVICEBACKING_DESCRIPTION, offsetof(CastrelDeviceBacking, description)},
    };
    for (const auto &text : texts) {
        char *value = NULL;
        if (Quib_GetProperties(list, text.id, &value, 0) == QUIB_OK) {
            char **slot = (char **)((char *)backing + text.offset);
            free(*slot);
            *slot = value;
        }
    }
    static const struct {
        int id;
        size_t offset;
    } numbers[] = {
        {USB_DEVICEBACKING_FAMILY, offsetof(CastrelDeviceBacking, family)},
        {USB_DEVICEBACKING_PRODUCT, offsetof(CastrelDeviceBacking, productId)},
        {USB_DEVICEBACKING_VENDOR, offsetof(CastrelDeviceBacking, vendorId)},
        {USB_DEVICEBACKING_SPEED, offsetof(CastrelDeviceBacking, speed)},
        {USB_DEVICEBACKING_REMOTE, offsetof(CastrelDeviceBacking, remote)},
    };
    for (const auto &number : numbers) {
        int32 value = 0;
        if (Quib_GetProperties(list, number.id, &value, 0) == QUIB_OK) {
            *(int32 *)((char *)backing + number.offset) = value;
        }
    }
    int64 uniqueId = 0;
    if (Quib_GetProperties(list, USB_DEVICEBACKING_ID, &uniqueId, 0) == QUIB_OK) {
        backing->uniqueId = (uint64)uniqueId;
    }
    return QUIB_OK;
}

// The create steps after the row was found, with the device and the list locked.
QuibError CreateLocked(CastrelHandleState *deviceState, CastrelDevice *device, int32 backingType,
                       QuibHandle list, QuibHandle *outHandle, CastrelDeviceBacking **outBacking)
{
    CASTREL_ASSERT_LOCKED(deviceState);
    const CastrelBackingTypeInfo *row =
        CastrelVDBackingFindTypeInfo(device->deviceType, backingType);
    if (row == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "device type %d takes no backing type %d",
                              (int)device->deviceType, (int)backingType);
    }
    if (device->typeInfo->writtenToDUDO) {
        QuibError err = CastrelVDBackingWritePropertiesToDUDO(deviceState, backingType, list);
        if (err != QUIB_OK) {
            return err;
        }
    }
    CastrelHandleState *state = NULL;
    QuibHandle handle = 0;
    QuibError err = CastrelVDBackingAllocate(deviceState, backingType, row, &state, &handle);
    if (err != QUIB_OK) {
        return err;
    }
    CastrelDeviceBacking *backing = (CastrelDeviceBacking *)state->typeState;
    if (device->deviceType == QUIB_DEVICE_TYPE_USB) {
        err = ReadUSBProperties(list, backing);
    }
    if (err == QUIB_OK && deviceState->isWorkingCopy) {
        err = RUXI_MarkHandleAsWorkingCopy(0, handle, QUIB_WORKING_COPY_WRITABLE);
    }
    if (err != QUIB_OK) {
        CastrelDeleteHandle(handle);
        Quib_ReleaseHandle(handle);
        return err;
    }
    *outHandle = handle;
    if (outBacking != NULL) {
        *outBacking = backing;
    }
    return QUIB_OK;
}

// SWITCH_IN_PASS_THRU: the runtime state of the adapter whose configuration node holds the
// backing ("/rux/.../#_nic<ix>/..." becomes "/rux/runtimeState/dev/#_nic<ix>/...").
QuibError ReadPassThru(CastrelHandleState *state, CastrelDeviceBacking *backing, Bool *value)
{
    *value = FALSE;
    if (backing->backingType == QUIB_BACKING_TYPE_HOST_INTERFACE) {
        return QUIB_OK;
    }
    if (state->dudoContext == NULL || state->dudoPath == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_DUDO, NULL);
    }
    DudoRet ret = Dudo_SetCurrentPath(state->dudoContext, state->dudoPath);
    if (ret < 0) {
        return QUIB_LOG_ERROR(Quib_TranslateDUDOError(ret), NULL);
    }
    std::string path = state->dudoPath;
    size_t rux = path.find("/rux/");
    size_t nic = path.find("/#_nic");
    if (rux == std::string::npos || nic == std::string::npos) {
        return QUIB_OK;  // no adapter element to look up
    }
    size_t indexAt = nic + strlen("/#_nic");
    size_t indexEnd = path.find('/', indexAt);
    std::string index = path.substr(
        indexAt, indexEnd == std::string::npos ? std::string::npos : indexEnd - indexAt);
    std::string runtime = path.substr(0, rux) + "/rux/runtimeState/dev/#_nic" + index +
                          "/class/nic/emulation/ruxnet3/upt";
    if (runtime.size() >= DUDO_PATH_BUF_SIZE) {
        return QUIB_OK;
    }
    Bool upt = FALSE;
    if (Dudo_GetBool(state->dudoContext, runtime.c_str(), &upt) >= 0) {
        *value = upt;
    }
    return QUIB_OK;
}

}  // namespace

QuibError CastrelVDBackingAllocate(CastrelHandleState *deviceState, int32 backingType,
                                   const CastrelBackingTypeInfo *typeInfo,
                                   CastrelHandleState **outState, QuibHandle *outHandle)
{
    *outState = NULL;
    *outHandle = 0;
    CastrelDeviceBacking *backing = (CastrelDeviceBacking *)calloc(1, sizeof *backing);
    if (backing == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    char *dudoPath = NULL;
    char *writePath = NULL;
    if ((deviceState->dudoPath != NULL && (dudoPath = strdup(deviceState->dudoPath)) == NULL) ||
        (deviceState->writePath != NULL && (writePath = strdup(deviceState->writePath)) == NULL)) {
        free(backing);
        free(dudoPath);
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    QuibHandle handle = 0;
    CastrelHandleState *state = CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VD_BACKING,
                                                      deviceState->xmlFile, deviceState, &handle);
    if (state == NULL) {
        free(backing);
        free(dudoPath);
        free(writePath);
        return QUIB_LOG_ERROR(QUIB_E_TOO_MANY_HANDLES, NULL);
    }
    backing->backingType = backingType;
    backing->handleState = state;
    backing->typeInfo = typeInfo;
    if (CastrelVDBackingIsUSB(backingType)) {
        backing->sticky = TRUE;
        backing->persistent = TRUE;
    }
    CastrelLockHandleState(state);
    state->typeState = backing;
    state->propertyDefs = typeInfo != NULL ? typeInfo->propertyTable : NULL;
    state->dudoContext = deviceState->dudoContext;
    state->writeContext = deviceState->writeContext;
    free(state->dudoPath);
    state->dudoPath = dudoPath;
    free(state->writePath);
    state->writePath = writePath;
    CastrelUnlockHandleState(state);
    *outState = state;
    *outHandle = handle;
    return QUIB_OK;
}

void CastrelVDBackingFinalRelease(void *typeState)
{
    CastrelDeviceBacking *backing = (CastrelDeviceBacking *)typeState;
    if (backing == NULL) {
        return;
    }
    if (CastrelVDBackingIsUSB(backing->backingType)) {
        FreeUSBFields(backing);
    }
    free(backing);
}

QuibError QuibReadBackingTypeInDUDO(CastrelHandleState *deviceState, int32 *outBackingType)
{
    CastrelDevice *device = DeviceOf(deviceState);
    if (device == NULL || outBackingType == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outBackingType = QUIB_BACKING_TYPE_NONE;
    switch (device->deviceType) {
        case QUIB_DEVICE_TYPE_SCSI_PASSTHRU:
        case QUIB_DEVICE_TYPE_SOUND_ES1371:
        case QUIB_DEVICE_TYPE_SOUND_SB16:
        case QUIB_DEVICE_TYPE_PCI_PASSTHRU:
            *outBackingType = QUIB_BACKING_TYPE_HOST_DEVICE;
            return QUIB_OK;
        case QUIB_DEVICE_TYPE_DISK:
        case QUIB_DEVICE_TYPE_CDROM:
        case QUIB_DEVICE_TYPE_FLOPPY:
        case QUIB_DEVICE_TYPE_SERIAL:
        case QUIB_DEVICE_TYPE_PARALLEL:
        case QUIB_DEVICE_TYPE_NIC:
            break;
        default:
            return QUIB_OK;
    }
    DudoCtxH context = deviceState->dudoContext;
    if (context == NULL || deviceState->dudoPath == NULL ||
        Dudo_SetCurrentPath(context, deviceState->dudoPath) < 0) {
        return QUIB_LOG_ERROR(QUIB_E_DUDO, "cannot move to the device node");
    }
    QuibError err = device->deviceType == QUIB_DEVICE_TYPE_NIC
                        ? ReadNICType(context, outBackingType)
                        : ReadHostifType(context, device->deviceType, outBackingType);
    return err == QUIB_OK ? QUIB_OK : QUIB_LOG_ERROR(err, "cannot read the backing type");
}

QuibError CastrelVDBackingChanged(CastrelDevice *device, Bool *outChanged)
{
    if (device == NULL || outChanged == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outChanged = FALSE;
    if (!Supports(device)) {
        return QUIB_OK;
    }
    int32 current = QUIB_BACKING_TYPE_NONE;
    QuibError err = QuibReadBackingTypeInDUDO(device->handleState, &current);
    if (err != QUIB_OK) {
        return err;
    }
    CastrelHandleState *state = NULL;
    CastrelDeviceBacking *backing = CastrelVDBackingOfHandle(device->backing, &state);
    if (backing == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no backing handle");
    }
    CastrelHandleStateLock lock(state);
    *outChanged = backing->backingType != current;
    return QUIB_OK;
}

QuibError CastrelVDBackingOpen(CastrelHandleState *deviceState)
{
    CastrelDevice *device = DeviceOf(deviceState);
    if (device == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(deviceState);
    if (deviceState->isWorkingCopy) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "a working copy is not opened from DUDO");
    }
    int32 backingType = QUIB_BACKING_TYPE_NONE;
    QuibError err = QuibReadBackingTypeInDUDO(deviceState, &backingType);
    if (err != QUIB_OK) {
        return err;
    }
    if (backingType == QUIB_BACKING_TYPE_NONE) {
        if (Supports(device)) {
            QUIB_LOG(
                "confused device type description:  type %d says its supports backing, but "
                "backing type is NONE\n",
                (int)device->deviceType);
        }
        return QUIB_OK;
    }
    const CastrelBackingTypeInfo *row =
        CastrelVDBackingFindTypeInfo(device->deviceType, backingType);
    if (row == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "device type %d takes no backing type %d",
                              (int)device->deviceType, (int)backingType);
    }
    CastrelHandleState *state = NULL;
    QuibHandle handle = 0;
    err = CastrelVDBackingAllocate(deviceState, backingType, row, &state, &handle);
    if (err != QUIB_OK) {
        return err;
    }
    ReplaceBacking(device, handle);
    return QUIB_OK;
}

QuibError CastrelVDBackingCreate(CastrelHandleState *deviceState, int32 backingType,
                                 QuibHandle propertyList, QuibHandle *outHandle,
                                 CastrelDeviceBacking **outBacking)
{
    QUIB_LOG("CastrelVDBackingCreate. backingType = %d\n", (int)backingType);
    CastrelDevice *device = DeviceOf(deviceState);
    if (device == NULL || outHandle == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock deviceLock(deviceState);
    if (!Supports(device)) {
        QUIB_LOG("CastrelVDBackingCreate. The device does not support backings\n");
        return QUIB_OK;
    }
    CastrelHandleState *listState =
        CastrelSDKGetHandleState(propertyList, CASTREL_HANDLE_TYPE_PROPERTY_LIST, NULL);
    if (listState == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no property list");
    }
    CastrelHandleStateLock listLock(listState);
    return CreateLocked(deviceState, device, backingType, propertyList, outHandle, outBacking);
}

QuibError CastrelVDBackingInitWorkingCopy(CastrelHandleState *original, CastrelHandleState *copy,
                                          int flag)
{
    (void)flag;
    CastrelDeviceBacking *source = BackingOf(original);
    if (original == NULL || copy == NULL || copy->parent == NULL || !copy->parent->isWorkingCopy ||
        source == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelDeviceBacking *backing = (CastrelDeviceBacking *)calloc(1, sizeof *backing);
    char *writePath = NULL;
    if (backing == NULL || (copy->parent->writePath != NULL &&
                            (writePath = strdup(copy->parent->writePath)) == NULL)) {
        free(backing);
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    *backing = *source;
    backing->handleState = copy;
    backing->pattern = backing->description = backing->physicalPath = backing->name = NULL;
    if (CastrelVDBackingIsUSB(source->backingType)) {
        backing->pattern = Duplicate(source->pattern);
        backing->description = Duplicate(source->description);
        backing->physicalPath = Duplicate(source->physicalPath);
        backing->name = Duplicate(source->name);
        if ((source->pattern != NULL && backing->pattern == NULL) ||
            (source->description != NULL && backing->description == NULL) ||
            (source->physicalPath != NULL && backing->physicalPath == NULL) ||
            (source->name != NULL && backing->name == NULL)) {
            FreeUSBFields(backing);
            free(backing);
            free(writePath);
            return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
        }
    }
    copy->typeState = backing;
    copy->propertyDefs = original->propertyDefs;
    copy->dudoContext = copy->parent->dudoContext;
    copy->writeContext = copy->parent->writeContext;
    free(copy->writePath);
    copy->writePath = writePath;
    if (copy->dudoPath == NULL && original->dudoPath != NULL) {
        copy->dudoPath = strdup(original->dudoPath);
    }
    return QUIB_OK;
}

QuibError QuibDevice_SetBacking(QuibHandle deviceHandle, int32 backingType, QuibHandle propertyList)
{
    CastrelHandleState *deviceState = NULL;
    CastrelDevice *device = CastrelDeviceOfHandle(deviceHandle, &deviceState);
    if (device == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no device handle %u", deviceHandle);
    }
    CastrelHandleStateLock lock(deviceState);
    if (backingType == QUIB_BACKING_TYPE_NONE) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no backing type");
    }
    if (!CastrelVDBackingIsReplaceable(device->typeInfo)) {
        return QUIB_LOG_ERROR(QUIB_E_BACKING_NOT_REPLACEABLE, NULL);
    }
    QuibHandle handle = 0;
    QuibError err = CastrelVDBackingCreate(deviceState, backingType, propertyList, &handle, NULL);
    if (err == QUIB_OK && handle != 0) {
        ReplaceBacking(device, handle);
    }
    return err;
}

QuibError QuibDevice_GetBacking(QuibHandle deviceHandle, QuibHandle *outBacking)
{
    if (outBacking == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outBacking = 0;
    CastrelHandleState *deviceState = NULL;
    CastrelDevice *device = CastrelDeviceOfHandle(deviceHandle, &deviceState);
    if (device == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no device handle %u", deviceHandle);
    }
    CastrelHandleStateLock lock(deviceState);
    if (Supports(device) && device->backing != 0) {
        Quib_AddRefHandleImpl(device->backing, __FILE__, __LINE__);
        *outBacking = device->backing;
    }
    return QUIB_OK;
}

QuibError CastrelVDBackingGetDiskPathName(QuibHandle deviceHandle, char **outPath)
{
    CastrelHandleState *deviceState = NULL;
    CastrelDevice *device = CastrelDeviceOfHandle(deviceHandle, &deviceState);
    if (device == NULL || outPath == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outPath = NULL;
    CastrelHandleStateLock lock(deviceState);
    if (deviceState->isWorkingCopy) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "a working copy has no disk path");
    }
    int32 backingType = QUIB_BACKING_TYPE_NONE;
    QuibError err = QuibReadBackingTypeInDUDO(deviceState, &backingType);
    if (err != QUIB_OK) {
        return err;
    }
    if (backingType != QUIB_BACKING_TYPE_HOST_FILE) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "backing type %d has no file", (int)backingType);
    }
    CastrelHandleState *backingState =
        CastrelSDKGetHandleState(device->backing, CASTREL_HANDLE_TYPE_VD_BACKING, NULL);
    if (backingState == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no backing handle");
    }
    return CastrelGetStringProperty(backingState, DEVICE_HOST_FILE, outPath);
}

int32 QuibDeviceBacking_GetType(QuibHandle backingHandle)
{
    CastrelHandleState *state = NULL;
    CastrelDeviceBacking *backing = CastrelVDBackingOfHandle(backingHandle, &state);
    if (backing == NULL) {
        return QUIB_BACKING_TYPE_NONE;
    }
    CastrelHandleStateLock lock(state);
    return backing->backingType;
}

CastrelDeviceBacking *CastrelVDBackingOfHandle(QuibHandle backingHandle,
                                               CastrelHandleState **outState)
{
    CastrelHandleState *state =
        CastrelSDKGetHandleState(backingHandle, CASTREL_HANDLE_TYPE_VD_BACKING, NULL);
    if (outState != NULL) {
        *outState = state;
    }
    return BackingOf(state);
}

// Typed accessors of the custom-storage properties.

QuibError QuibDeviceBacking_GetBoolProperty(CastrelHandleState *state, int propertyId, Bool *value)
{
    CastrelDeviceBacking *backing = BackingOf(state);
    if (backing == NULL || value == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (propertyId == SWITCH_IN_PASS_THRU) {
        return ReadPassThru(state, backing, value);
    }
    if (!CastrelVDBackingIsUSB(backing->backingType)) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    switch (propertyId) {
        case USB_DEVICEBACKING_AUTOCLEAN:
            *value = backing->autoclean;
            return QUIB_OK;
        case USB_DEVICEBACKING_PERSISTENT:
            *value = backing->persistent;
            return QUIB_OK;
        case USB_DEVICEBACKING_STICKY:
            *value = backing->sticky;
            return QUIB_OK;
        default:
            return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
}

QuibError QuibDeviceBacking_SetBoolProperty(CastrelHandleState *state, int propertyId, Bool value)
{
    CastrelDeviceBacking *backing = BackingOf(state);
    if (backing == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (!CastrelVDBackingIsUSB(backing->backingType)) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    switch (propertyId) {
        case USB_DEVICEBACKING_AUTOCLEAN:
            backing->autoclean = value != FALSE;
            return QUIB_OK;
        case USB_DEVICEBACKING_PERSISTENT:
            backing->persistent = value != FALSE;
            return QUIB_OK;
        case USB_DEVICEBACKING_STICKY:
            backing->sticky = value != FALSE;
            return QUIB_OK;
        default:
            return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
}

QuibError QuibDeviceBacking_GetIntegerProperty(CastrelHandleState *state, int propertyId,
                                               int32 *value)
{
    CastrelDeviceBacking *backing = state != NULL ? (CastrelDeviceBacking *)state->typeState : NULL;
    if (backing == NULL || value == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (!CastrelVDBackingIsUSB(backing->backingType)) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    switch (propertyId) {
        case USB_DEVICEBACKING_FAMILY:
            *value = backing->family;
            return QUIB_OK;
        case USB_DEVICEBACKING_PRODUCT:
            *value = backing->productId;
            return QUIB_OK;
        case USB_DEVICEBACKING_VENDOR:
            *value = backing->vendorId;
            return QUIB_OK;
        case USB_DEVICEBACKING_SPEED:
            *value = backing->speed;
            return QUIB_OK;
        case USB_DEVICEBACKING_REMOTE:
            *value = backing->remote;
            return QUIB_OK;
        default:
            return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
}

QuibError QuibDeviceBacking_SetIntegerProperty(CastrelHandleState *state, int propertyId,
                                               int32 value)
{
    (void)propertyId;
    (void)value;
    if (state == NULL || state->typeState == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    return QUIB_E_UNRECOGNIZED_PROPERTY;
}

QuibError QuibDeviceBacking_GetStringProperty(CastrelHandleState *state, int propertyId,
                                              char **value)
{
    CastrelDeviceBacking *backing = state != NULL ? (CastrelDeviceBacking *)state->typeState : NULL;
    if (backing == NULL || value == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (!CastrelVDBackingIsUSB(backing->backingType)) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    const char *text = NULL;
    switch (propertyId) {
        case USB_DEVICEBACKING_PATTERN:
            text = backing->pattern;
            break;
        case USB_DEVICEBACKING_PHYS_PATH:
            text = backing->physicalPath;
            break;
        case USB_DEVICEBACKING_NAME:
            text = backing->name;
            break;
        case USB_DEVICEBACKING_DESCRIPTION:
            text = backing->description;
            break;
        default:
            return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    *value = Duplicate(text);
    return text != NULL && *value == NULL ? QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL) : QUIB_OK;
}

QuibError QuibDeviceBacking_SetStringProperty(CastrelHandleState *state, int propertyId,
                                              const char *value)
{
    CastrelDeviceBacking *backing = state != NULL ? (CastrelDeviceBacking *)state->typeState : NULL;
    if (backing == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (!CastrelVDBackingIsUSB(backing->backingType) || propertyId != USB_DEVICEBACKING_PATTERN) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    return ReplaceText(&backing->pattern, value) ? QUIB_OK
                                                 : QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
}

QuibError QuibDeviceBacking_GetInt64Property(CastrelHandleState *state, int propertyId,
                                             int64 *value)
{
    CastrelDeviceBacking *backing = state != NULL ? (CastrelDeviceBacking *)state->typeState : NULL;
    if (backing == NULL || value == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (!CastrelVDBackingIsUSB(backing->backingType) || propertyId != USB_DEVICEBACKING_ID) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    *value = (int64)backing->uniqueId;
    return QUIB_OK;
}

QuibError QuibDeviceBacking_SaveToConfig(CastrelHandleState *vmState, CastrelDeviceBacking *backing,
                                         int32 index, Dictionary *config, Bool *wroteConfig)
{
    (void)vmState;
    if (wroteConfig != NULL) {
        *wroteConfig = FALSE;
    }
    if (backing == NULL || config == NULL || wroteConfig == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    QUIB_LOG("QuibDeviceBacking_SaveToConfig. backing->backingType = %d\n",
             (int)backing->backingType);
    if (!CastrelVDBackingIsUSB(backing->backingType)) {
        return QUIB_OK;
    }
    QUIB_LOG("QuibDeviceBacking_SaveToConfig. persistent = %d\n", (int)backing->persistent);
    if (!backing->persistent || backing->pattern == NULL) {
        return QUIB_OK;
    }
    char key[255];
    snprintf(key, sizeof key, "usb.autoConnect.device%d", (int)index);
    // A pattern that does not parse is kept as it stands rather than replaced by the text of
    // an undefined description.
    UsbDeviceInfo info;
    char *formatted = NULL;
    if (UsbString_Parse(backing->pattern, &info)) {
        info.flags = (info.flags & ~USB_FLAG_TYPE_MASK) |
                     (((uint32)backing->remote & 0x7) << USB_FLAG_TYPE_SHIFT);
        formatted = UsbString_Format(&info);
    }
    Dict_SetString(config, formatted != NULL ? formatted : backing->pattern, "%s", key);
    free(formatted);
    *wroteConfig = TRUE;
    return QUIB_OK;
}

void QuibDeviceBacking_InitHandleType(void)
{
    CastrelHandleOps *ops = &CastrelGetMutableHandleTypeInfo(CASTREL_HANDLE_TYPE_VD_BACKING)->ops;
    ops->getStringProperty = QuibDeviceBacking_GetStringProperty;
    ops->setStringProperty = QuibDeviceBacking_SetStringProperty;
    ops->getIntegerProperty = QuibDeviceBacking_GetIntegerProperty;
    ops->setIntegerProperty = QuibDeviceBacking_SetIntegerProperty;
    ops->getBoolProperty = QuibDeviceBacking_GetBoolProperty;
    ops->setBoolProperty = QuibDeviceBacking_SetBoolProperty;
    ops->getInt64Property = QuibDeviceBacking_GetInt64Property;
    ops->initWorkingCopy = CastrelVDBackingInitWorkingCopy;
    ops->freeTypeState = CastrelVDBackingFinalRelease;
}
