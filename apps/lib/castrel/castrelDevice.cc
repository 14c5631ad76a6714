// Device handles: allocation, free indices, unique ids, the live state of the running VM, the
// type's operations and the mapping of device and backing writes into a working copy's
// configuration-change command.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "castrelDeviceInt.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelVM.h"
#include "castrelWorkingCopy.h"

namespace {

// Keeps a CastrelDevice record behind each device handle and answers the property calls whose
// value is a field, a constant or live VM state; the other ids come back as
// QUIB_E_UNRECOGNIZED_PROPERTY. A new handle borrows both DUDO contexts from its VM: dudoContext
// serves reads, while writeContext carries configuration changes. A working copy gets its own
// record and its own backing copy, which must be discarded or released with it. Before a property
// write, the device's path is remapped under "in/val/dev/" and the write context is moved there,
// because the extra nodes are relative to that position.
const size_t kMaxDudoPath = 254;
// ReadLiveText takes its buffer as an array of exactly this size, so a caller cannot pass a
// shorter one.
const size_t kLiveValueSize = 256;

// Checks the handle type before the cast, since typeState is an untyped pointer that holds a
// CastrelDevice only for this type. The property operations turn the NULL result into
// QUIB_E_INVALID_ARG.
CastrelDevice *DeviceOf(CastrelHandleState *state)
{
    if (state == NULL || state->handleType != CASTREL_HANDLE_TYPE_VM_DEVICE) {
        return NULL;
    }
    return (CastrelDevice *)state->typeState;
}

bool IsUSB(const CastrelDevice *device)
{
    return device->deviceType == QUIB_DEVICE_TYPE_USB;
}

bool IsSound(const CastrelDevice *device)
{
    return RUXIDeviceIsKindOf(device->deviceType, QUIB_DEVICE_TYPE_SOUND);
}

// The type must support a backing and the handle must be set; 0 means no backing. typeInfo may be
// NULL, as RUXIDeviceAllocateHandle accepts that.
bool HasBacking(const CastrelDevice *device)
{
    return device->typeInfo != NULL && device->typeInfo->supportsBacking && device->backing != 0;
}

// How a unique id is made: base + step * bus + the integer at unitPath (0 when NULL).
struct UniqueIdRule {
    int32 controllerType;
    int32 deviceType;
    int32 base;
    int32 step;
    // Relative to the device's own dudoPath, so the context has to stand there before it is read.
    const char *unitPath;
};

// A SCSI disk on bus 1 with unit 3 gets 2000 + 16 * 1 + 3 = 2019, and an IDE disk on bus 1 with
// unit 0 gets 3000 + 2 * 1 + 0 = 3002. Disks and CD-ROMs on the same controller type share one
// range, so their ids differ only by bus and unit. Both sound types share base 5000 and have no
// unit, so two of them on one bus number would get the same id.
const UniqueIdRule uniqueIdRules[] = {
    {QUIB_CONTROLLER_SCSI, QUIB_DEVICE_TYPE_DISK, 2000, 16, "../../ix"},
    {QUIB_CONTROLLER_SCSI, QUIB_DEVICE_TYPE_CDROM, 2000, 16, "../../ix"},
    {QUIB_CONTROLLER_SCSI, QUIB_DEVICE_TYPE_SCSI_PASSTHRU, 2000, 16, "../../ix"},
    {QUIB_CONTROLLER_IDE, QUIB_DEVICE_TYPE_DISK, 3000, 2, "../../ix"},
    {QUIB_CONTROLLER_IDE, QUIB_DEVICE_TYPE_CDROM, 3000, 2, "../../ix"},
    {QUIB_CONTROLLER_NONE, QUIB_DEVICE_TYPE_SCSI_CONTROLLER, 1000, 50, "ix"},
    {QUIB_CONTROLLER_NONE, QUIB_DEVICE_TYPE_NIC, 4000, 50, "ix"},
    {QUIB_CONTROLLER_NONE, QUIB_DEVICE_TYPE_IDE_CONTROLLER, 6000, 50, "ix"},
    {QUIB_CONTROLLER_NONE, QUIB_DEVICE_TYPE_FLOPPY, 8000, 50, "ix"},
    {QUIB_CONTROLLER_NONE, QUIB_DEVICE_TYPE_SERIAL, 9000, 50, "ix"},
    {QUIB_CONTROLLER_NONE, QUIB_DEVICE_TYPE_PARALLEL, 10000, 50, "ix"},
    {QUIB_CONTROLLER_NONE, QUIB_DEVICE_TYPE_PCI_PASSTHRU, 13000, 50, "ix"},
    {QUIB_CONTROLLER_NONE, QUIB_DEVICE_TYPE_USB_CONTROLLER, 7000, 50, NULL},
    {QUIB_CONTROLLER_NONE, QUIB_DEVICE_TYPE_SOUND_ES1371, 5000, 50, NULL},
    {QUIB_CONTROLLER_NONE, QUIB_DEVICE_TYPE_SOUND_SB16, 5000, 50, NULL},
    {QUIB_CONTROLLER_NONE, QUIB_DEVICE_TYPE_VMI, 11000, 50, NULL},
    {QUIB_CONTROLLER_NONE, QUIB_DEVICE_TYPE_VMCI, 12000, 50, NULL},
};

// Both types must match exactly. QUIB_CONTROLLER_NONE is not a wildcard: a NIC whose
// controllerType was set to something else finds no rule, and gets no id.
const UniqueIdRule *FindUniqueIdRule(int32 controllerType, int32 deviceType)
{
    for (const UniqueIdRule &rule : uniqueIdRules) {
        if (rule.controllerType == controllerType && rule.deviceType == deviceType) {
            return &rule;
        }
    }
    return NULL;
}

// Device types that CastrelGetRemDeviceProperty will look up. Disks and USB devices are not among
// them, so a live read for those fails before DUDO is touched.
bool HasLiveState(int32 deviceType)
{
    switch (deviceType) {
        case QUIB_DEVICE_TYPE_CDROM:
        case QUIB_DEVICE_TYPE_FLOPPY:
        case QUIB_DEVICE_TYPE_SCSI_PASSTHRU:
        case QUIB_DEVICE_TYPE_NIC:
        case QUIB_DEVICE_TYPE_SERIAL:
        case QUIB_DEVICE_TYPE_PARALLEL:
        case QUIB_DEVICE_TYPE_SOUND_ES1371:
        case QUIB_DEVICE_TYPE_SOUND_SB16:
            return true;
        default:
            return false;
    }
}

// The one node a write of propertyId sets beside its own, relative to the request path.
struct ExtraNode {
    int32 handleType;
    int32 deviceType;
    // Rows with fewer than four ids are padded with 0, which SetExtraNode skips.
    int32 propertyIds[4];
    const char *node;
    const char *value;
};

// The same property can need a different value per device: DEVICE_HOST_FILE selects "image" for a
// CD-ROM or floppy but "file" for a serial or parallel port. All rows are for backings; device
// handles go through RemovableMediaNode instead. The first matching row wins, so an id should
// appear in only one row of a device type.
const ExtraNode extraNodes[] = {
    {CASTREL_HANDLE_TYPE_VD_BACKING,
     QUIB_DEVICE_TYPE_DISK,
     {DISK_FILE_MONOLITHIC, DISK_FILE_FLAT, HOST_DISK_CAPACITY},
     "hostif",
     "file"},
    {CASTREL_HANDLE_TYPE_VD_BACKING, QUIB_DEVICE_TYPE_CDROM, {DEVICE_HOST_FILE}, "hostif", "image"},
    {CASTREL_HANDLE_TYPE_VD_BACKING,
     QUIB_DEVICE_TYPE_CDROM,
     {DEVICE_HOST_DEVICE, DEVICE_AUTODETECT, CDROM_RAW_DEVICE, CDROM_EXCLUSIVE},
     "hostif",
     "device"},
    {CASTREL_HANDLE_TYPE_VD_BACKING,
     QUIB_DEVICE_TYPE_FLOPPY,
     {DEVICE_HOST_FILE},
     "hostif",
     "image"},
    {CASTREL_HANDLE_TYPE_VD_BACKING,
     QUIB_DEVICE_TYPE_FLOPPY,
     {DEVICE_HOST_DEVICE, DEVICE_AUTODETECT},
     "hostif",
     "device"},
    {CASTREL_HANDLE_TYPE_VD_BACKING, QUIB_DEVICE_TYPE_SERIAL, {DEVICE_HOST_FILE}, "hostif", "file"},
    {CASTREL_HANDLE_TYPE_VD_BACKING,
     QUIB_DEVICE_TYPE_SERIAL,
     {DEVICE_HOST_DEVICE, DEVICE_AUTODETECT},
     "hostif",
     "device"},
    {CASTREL_HANDLE_TYPE_VD_BACKING,
     QUIB_DEVICE_TYPE_SERIAL,
     {DEVICE_HOST_PIPE, SERIAL_PORT_PIPE_ENDPOINT, SERIAL_PORT_PIPE_TRY_NO_LOSS},
     "hostif",
     "pipe"},
    {CASTREL_HANDLE_TYPE_VD_BACKING,
     QUIB_DEVICE_TYPE_PARALLEL,
     {DEVICE_HOST_FILE},
     "hostif",
     "file"},
    {CASTREL_HANDLE_TYPE_VD_BACKING,
     QUIB_DEVICE_TYPE_PARALLEL,
     {DEVICE_HOST_DEVICE, DEVICE_AUTODETECT},
     "hostif",
     "device"},
    {CASTREL_HANDLE_TYPE_VD_BACKING,
     QUIB_DEVICE_TYPE_SOUND_ES1371,
     {DEVICE_HOST_DEVICE, DEVICE_AUTODETECT},
     "emulation",
     "es1371"},
    {CASTREL_HANDLE_TYPE_VD_BACKING,
     QUIB_DEVICE_TYPE_SOUND_SB16,
     {DEVICE_HOST_DEVICE, DEVICE_AUTODETECT},
     "emulation",
     "sb16"},
};

const int32 removableClassNodeTypes[] = {
    QUIB_DEVICE_TYPE_FLOPPY,   QUIB_DEVICE_TYPE_NIC,          QUIB_DEVICE_TYPE_SERIAL,
    QUIB_DEVICE_TYPE_PARALLEL, QUIB_DEVICE_TYPE_SOUND_ES1371, QUIB_DEVICE_TYPE_SOUND_SB16};

// Gives the path of the "media" node beside the device's class node, or NULL when the write needs
// none. From a path ending in /class/C two steps up reach the parent of "class"; from one ending
// in /class/C/subclass/S it takes four, which is the form used for CD-ROM and SCSI passthrough.
const char *RemovableMediaNode(int32 deviceType, int propertyId)
{
    if (propertyId != DEVICE_START_CONNECTED && propertyId != DEVICE_ALLOW_GUEST_CONTROL) {
        return NULL;
    }
    for (int32 type : removableClassNodeTypes) {
        if (type == deviceType) {
            return "../../media";
        }
    }
    if (deviceType == QUIB_DEVICE_TYPE_CDROM || deviceType == QUIB_DEVICE_TYPE_SCSI_PASSTHRU) {
        return "../../../../media";
    }
    return NULL;
}

// The device whose type decides the extra node: the handle's own, or a backing's parent.
int32 DeviceTypeForMapping(CastrelHandleState *record)
{
    // A backing does not store the device type itself, so its parent must be the device handle. If
    // the record looked at is not a device the result is 0.
    CastrelHandleState *device =
        record->handleType == CASTREL_HANDLE_TYPE_VD_BACKING ? record->parent : record;
    CastrelDevice *state = DeviceOf(device);
    return state != NULL ? state->deviceType : 0;
}

// The nodes are relative, so the write context must already stand at the device's request path.
// The result of the extra write is dropped: a failure here does not fail the mapping.
void SetExtraNode(CastrelHandleState *record, int propertyId)
{
    int32 deviceType = DeviceTypeForMapping(record);
    if (record->handleType == CASTREL_HANDLE_TYPE_VM_DEVICE) {
        const char *media = RemovableMediaNode(deviceType, propertyId);
        if (media != NULL) {
            (void)Dudo_Set(record->writeContext, media, "removable");
        }
        return;
    }
    for (const ExtraNode &extra : extraNodes) {
        if (extra.handleType != record->handleType || extra.deviceType != deviceType) {
            continue;
        }
        for (int32 id : extra.propertyIds) {
            if (id != 0 && id == propertyId) {
                (void)Dudo_Set(record->writeContext, extra.node, extra.value);
                return;
            }
        }
    }
}

// The name that follows marker ("/class/") in path, up to the next '/'.
std::string NameAfter(const std::string &path, const char *marker)
{
    size_t at = path.find(marker);
    if (at == std::string::npos) {
        return "";
    }
    size_t start = at + strlen(marker);
    // When no '/' follows, find gives npos and the length becomes huge; substr then stops at the
    // end of the string. So "/class/" yields "floppy" from both "3/class/floppy" and
    // "3/class/floppy/x".
    return path.substr(start, path.find('/', start) - start);
}

// Clearing the buffer first leaves an empty string when the lookup ends before anything is read.
QuibError ReadLiveText(CastrelHandleState *state, CastrelDevice *device, const char *node,
                       char (&value)[kLiveValueSize])
{
    memset(value, 0, sizeof value);
    return CastrelGetRemDeviceProperty(state, device->deviceType, node, sizeof value, value);
}

}  // namespace

// outState is written even when the handle is rejected, so a caller that passes it can test either
// result.
CastrelDevice *CastrelDeviceOfHandle(QuibHandle deviceHandle, CastrelHandleState **outState)
{
    void *typeState = NULL;
    CastrelHandleState *state =
        CastrelSDKGetHandleState(deviceHandle, CASTREL_HANDLE_TYPE_VM_DEVICE, &typeState);
    if (outState != NULL) {
        *outState = state;
    }
    return state != NULL ? (CastrelDevice *)typeState : NULL;
}

int32 CastrelDeviceGetType(QuibHandle deviceHandle)
{
    CastrelDevice *device = CastrelDeviceOfHandle(deviceHandle, NULL);
    return device != NULL ? device->deviceType : 0;
}

// An index past the end, a VM without a device array and a handle that is not a device all give
// NULL, so loops over the devices must check each result.
CastrelDevice *CastrelDeviceAt(const CastrelVM *vm, uint32 index)
{
    if (vm == NULL || vm->devices == NULL || index >= vm->numDevices) {
        return NULL;
    }
    return CastrelDeviceOfHandle(vm->devices[index], NULL);
}

// Both outputs are cleared first and set only on success. The record is allocated before the
// handle, so a failed handle allocation leaves just one block to free.
QuibError RUXIDeviceAllocateHandle(int32 deviceType, const CastrelDeviceTypeInfo *typeInfo,
                                   int32 controllerType, CastrelHandleState *vmState,
                                   CastrelHandleState **outState, QuibHandle *outHandle)
{
    *outState = NULL;
    *outHandle = 0;
    if (vmState == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelDevice *device = (CastrelDevice *)calloc(1, sizeof *device);
    if (device == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    QuibHandle handle = 0;
    CastrelHandleState *state =
        CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM_DEVICE, vmState->xmlFile, vmState, &handle);
    if (state == NULL) {
        free(device);
        return QUIB_LOG_ERROR(QUIB_E_TOO_MANY_HANDLES, NULL);
    }
    device->handleState = state;
    device->deviceType = deviceType;
    device->typeInfo = typeInfo;
    // -1 marks the id, bus and drive as not yet assigned. The zero left by calloc would be a real
    // drive number, and RUXIDeviceGetFreeIndex would count index 0 as taken.
    device->uniqueId = -1;
    device->busNumber = -1;
    device->driveNumber = -1;
    device->controllerType = controllerType;
    // The type state, contexts and property table are set under the lock, so another thread that
    // takes it sees them all or none.
    CastrelLockHandleState(state);
    state->typeState = device;
    state->dudoContext = vmState->dudoContext;
    state->writeContext = vmState->writeContext;
    state->propertyDefs = typeInfo != NULL ? typeInfo->propertyTable : NULL;
    CastrelUnlockHandleState(state);
    *outState = state;
    *outHandle = handle;
    return QUIB_OK;
}

// Finds the lowest drive number that no device of this type uses: with 0, 1 and 3 taken it returns
// 2. Bus and controller are not compared. The outer loop ends because n devices can block at most
// n candidates, and a NULL VM gives 0.
int32 RUXIDeviceGetFreeIndex(CastrelVM *vm, int32 deviceType)
{
    for (int32 candidate = 0;; candidate++) {
        bool taken = false;
        for (uint32 i = 0; vm != NULL && i < vm->numDevices && !taken; i++) {
            CastrelDevice *device = CastrelDeviceAt(vm, i);
            taken = device != NULL && device->deviceType == deviceType &&
                    device->driveNumber == candidate;
        }
        if (!taken) {
            return candidate;
        }
    }
}

// Computes the id without storing it in the device; the output is written only on success.
// busNumber must be assigned beforehand, since the initial -1 would subtract one step from the
// base.
QuibError RUXIDeviceGenerateUniqueId(Bool useChangeContext, CastrelHandleState *deviceState,
                                     int32 *outUniqueId)
{
    CastrelDevice *device = DeviceOf(deviceState);
    if (device == NULL || outUniqueId == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    // A device being added or changed may have its nodes only in the change request, so the caller
    // chooses which context the unit is read from.
    DudoCtxH context = useChangeContext ? deviceState->writeContext : deviceState->dudoContext;
    if (context == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no DUDO context");
    }
    const UniqueIdRule *rule = FindUniqueIdRule(device->controllerType, device->deviceType);
    if (rule == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG,
                              "no unique id for device type %d on controller %d",
                              device->deviceType, device->controllerType);
    }
    int32 unit = 0;
    // Rules without a unit path need no device path, so these types can get an id while dudoPath
    // is NULL. For the others the context's current path is left at the device.
    if (rule->unitPath != NULL) {
        if (deviceState->dudoPath == NULL ||
            Dudo_SetCurrentPath(context, deviceState->dudoPath) < 0 ||
            Dudo_GetInt(context, rule->unitPath, &unit) < 0) {
            return QUIB_LOG_ERROR(QUIB_E_DUDO, "cannot read %s", rule->unitPath);
        }
    }
    // Bus and unit come from the VM's DUDO tree: no sum of them may overflow.
    int64 id = (int64)rule->base + (int64)rule->step * device->busNumber + unit;
    // The sum is made in 64 bits, where even 50 times the largest bus number fits, and is narrowed
    // only after this range check.
    if (id < INT_MIN || id > INT_MAX) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "unique id out of range (bus %d, unit %d)",
                              device->busNumber, unit);
    }
    *outUniqueId = (int32)id;
    return QUIB_OK;
}

// Walks the VM's "rux/remDev" array for the entry whose key equals the device's DEVICE_NAME,
// ignoring case, and reads node from it. The device's parent must be the VM, because its path is
// the root of the walk. No matching entry gives QUIB_E_NOT_FOUND, which the property getters treat
// differently from a failed read.
QuibError CastrelGetRemDeviceProperty(CastrelHandleState *deviceState, int32 deviceType,
                                      const char *node, size_t size, char *buffer)
{
    if (!HasLiveState(deviceType)) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_HANDLE, "device type %d has no live state",
                              deviceType);
    }
    DudoCtxH context = deviceState->dudoContext;
    const char *vmPath = deviceState->parent != NULL ? deviceState->parent->dudoPath : NULL;
    if (context == NULL || vmPath == NULL) {
        return QUIB_E_DUDO_NOT_MOUNTED;
    }
    char *key = NULL;
    QuibError err = CastrelGetStringProperty(deviceState, DEVICE_NAME, &key);
    if (err != QUIB_OK) {
        return err;
    }
    // Copied so that the allocated name can be freed at once, before the walk can return on any of
    // its error paths.
    std::string deviceKey = key != NULL ? key : "";
    free(key);
    bool found = false;
    int bufferSize = size > INT_MAX ? INT_MAX : (int)size;
    // Separates a VM that is not powered on from a state that cannot be read: the getters turn the
    // first into a normal answer and report the second as an error.
    auto vmRunning = [&]() -> QuibError {
        char state[64] = "";
        if (Dudo_Get(context, "rux/execState/val", state, sizeof state) < 0) {
            return QUIB_E_DUDO;
        }
        return strcasecmp(state, "poweredOn") == 0 ? QUIB_OK : QUIB_E_VM_NOT_RUNNING;
    };
    err = CastrelDeviceWalkArray(
        context, vmPath, "rux/remDev", vmRunning,
        [&](const char *element, bool *stop) -> QuibError {
            char entryKey[256];
            if (Dudo_SetCurrentPath(context, element) < 0 ||
                CastrelDeviceReadText(context, "key", entryKey) != QUIB_OK) {
                return QUIB_E_DUDO;
            }
            // Returning QUIB_OK without setting stop lets the walk go on to the next entry.
            if (strcasecmp(entryKey, deviceKey.c_str()) != 0) {
                return QUIB_OK;
            }
            *stop = found = true;
            // The match is recorded before this read, so a failure here is reported as QUIB_E_DUDO
            // and not as a missing entry.
            return Dudo_Get(context, node, buffer, bufferSize) < 0 ? QUIB_E_DUDO : QUIB_OK;
        });
    if (err == QUIB_OK && !found) {
        err = QUIB_E_NOT_FOUND;
    }
    return err;
}

QuibError QuibDevice_GetBoolProperty(CastrelHandleState *state, int propertyId, Bool *value)
{
    CastrelDevice *device = DeviceOf(state);
    if (device == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    switch (propertyId) {
        case DEVICE_CONNECTED: {
            if (IsUSB(device)) {
                *value = device->connected ? TRUE : FALSE;
                return QUIB_OK;
            }
            char live[kLiveValueSize];
            QuibError err = ReadLiveText(state, device, "connectState/val", live);
            // A device of a stopped VM, or one without a live entry, is simply not connected.
            // Other errors also give FALSE but are returned to the caller.
            if (err == QUIB_E_VM_NOT_RUNNING || err == QUIB_E_NOT_FOUND) {
                *value = FALSE;
                return QUIB_OK;
            }
            *value = err == QUIB_OK && strcmp(live, "connected") == 0;
            return err;
        }
        case DEVICE_ALLOW_GUEST_CONTROL:
            if (IsUSB(device)) {
                *value = TRUE;
                return QUIB_OK;
            }
            break;
        case NIC_IN_PASS_THRU:
            if (device->deviceType == QUIB_DEVICE_TYPE_NIC) {
                *value = FALSE;
                return QUIB_OK;
            }
            break;
        case DEVICE_HOT_REMOVE_ACTIVE:
            *value = TRUE;
            return QUIB_OK;
    }
    return QUIB_E_UNRECOGNIZED_PROPERTY;
}

// A USB device accepts DEVICE_ALLOW_GUEST_CONTROL and drops the value; the getter goes on
// answering TRUE.
QuibError QuibDevice_SetBoolProperty(CastrelHandleState *state, int propertyId, Bool value)
{
    (void)value;
    CastrelDevice *device = DeviceOf(state);
    if (device == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (propertyId == DEVICE_ALLOW_GUEST_CONTROL && IsUSB(device)) {
        return QUIB_OK;
    }
    return QUIB_E_UNRECOGNIZED_PROPERTY;
}

QuibError QuibDevice_GetIntegerProperty(CastrelHandleState *state, int propertyId, int32 *value)
{
    CastrelDevice *device = DeviceOf(state);
    if (device == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    switch (propertyId) {
        case DEVICE_UNIQUE_ID:
            *value = device->uniqueId;
            return QUIB_OK;
        case DEVICE_CONTROLLER_TYPE:
            *value = device->controllerType;
            return QUIB_OK;
        case DEVICE_HOT_REMOVE_PENDING:
            *value = -1;
            return QUIB_OK;
        case DEVICE_CONTROLLER_SLOTNUM:
            if (IsUSB(device) || IsSound(device)) {
                *value = 0;
                return QUIB_OK;
            }
            break;
    }
    return QUIB_E_UNRECOGNIZED_PROPERTY;
}

// Values are kept in the device record only and nothing is written to DUDO. A new controller type
// also changes which rule RUXIDeviceGenerateUniqueId picks, but the stored id stays as it was.
QuibError QuibDevice_SetIntegerProperty(CastrelHandleState *state, int propertyId, int32 value)
{
    CastrelDevice *device = DeviceOf(state);
    if (device == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    switch (propertyId) {
        case DEVICE_UNIQUE_ID:
            device->uniqueId = value;
            return QUIB_OK;
        case DEVICE_CONTROLLER_TYPE:
            if (IsUSB(device)) {
                return QUIB_LOG_ERROR(QUIB_E_NOT_SUPPORTED, "a USB device keeps its controller");
            }
            device->controllerType = value;
            return QUIB_OK;
        case DEVICE_CONTROLLER_SLOTNUM:
            // Accepted and dropped, matching the fixed 0 that the getter returns for these
            // devices.
            if (IsUSB(device) || IsSound(device)) {
                return QUIB_OK;
            }
            break;
    }
    return QUIB_E_UNRECOGNIZED_PROPERTY;
}

// The result is a new copy that the caller frees. For DEVICE_STATUS it is set even when an error
// is returned.
QuibError QuibDevice_GetStringProperty(CastrelHandleState *state, int propertyId, char **value)
{
    CastrelDevice *device = DeviceOf(state);
    if (device == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    bool usbEmpty = propertyId == DEVICE_SUMMARY || propertyId == DEVICE_NAME ||
                    propertyId == DEVICE_CONNECTABLE;
    if (IsUSB(device) && usbEmpty) {
        *value = strdup("");
        return *value != NULL ? QUIB_OK : QUIB_E_OUT_OF_MEMORY;
    }
    if (propertyId != DEVICE_STATUS) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    char live[kLiveValueSize];
    QuibError err = ReadLiveText(state, device, "status", live);
    // Both branches answer "untried", but only a stopped VM or a missing entry clears the error.
    if (err == QUIB_E_VM_NOT_RUNNING || err == QUIB_E_NOT_FOUND) {
        err = QUIB_OK;
        strcpy(live, "untried");
    } else if (err != QUIB_OK) {
        strcpy(live, "untried");
    }
    *value = strdup(live);
    return *value != NULL ? err : QUIB_E_OUT_OF_MEMORY;
}

QuibError QuibDevice_SetStringProperty(CastrelHandleState *state, int propertyId, const char *value)
{
    (void)value;
    CastrelDevice *device = DeviceOf(state);
    if (device == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    bool ignored = propertyId == DEVICE_NAME || propertyId == DEVICE_SUMMARY ||
                   propertyId == DEVICE_CONNECTABLE;
    return IsUSB(device) && ignored ? QUIB_OK : QUIB_E_UNRECOGNIZED_PROPERTY;
}

// Gives the copy its own record, so later changes to ids or controller type do not reach the
// source. The parent must already be a working copy, because the contexts and the command path are
// taken from it.
QuibError QuibDevice_InitWorkingCopy(CastrelHandleState *source, CastrelHandleState *copy, int flag)
{
    (void)flag;
    CastrelDevice *original = DeviceOf(source);
    if (original == NULL || copy == NULL || copy->parent == NULL || !copy->parent->isWorkingCopy) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelDevice *device = (CastrelDevice *)calloc(1, sizeof *device);
    char *commandPath = NULL;
    char *nodePath = NULL;
    // All allocations are made before the copy is touched, so running out of memory leaves it
    // unchanged. nodePath needs no free here: it is the last one tried, and is NULL if the test
    // fails on it.
    if (device == NULL ||
        (copy->parent->writePath != NULL &&
         (commandPath = strdup(copy->parent->writePath)) == NULL) ||
        (copy->dudoPath == NULL && source->dudoPath != NULL &&
         (nodePath = strdup(source->dudoPath)) == NULL)) {
        free(device);
        free(commandPath);
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    device->handleState = copy;
    device->deviceType = original->deviceType;
    device->typeInfo = original->typeInfo;
    device->uniqueId = original->uniqueId;
    device->controllerType = original->controllerType;
    device->busNumber = original->busNumber;
    device->driveNumber = original->driveNumber;
    copy->typeState = device;
    copy->propertyDefs = source->propertyDefs;
    copy->dudoContext = copy->parent->dudoContext;
    copy->writeContext = copy->parent->writeContext;
    free(copy->writePath);
    copy->writePath = commandPath;
    // The copy reads and maps its writes through the device node of the source.
    if (nodePath != NULL) {
        copy->dudoPath = nodePath;
    }
    QUIB_LOG("QuibDevice_InitWorkingCopy. deviceType = %d\n", device->deviceType);
    // The backing is a handle of its own and needs its own working copy. If the source's handle
    // were shared, releasing this copy would delete the source's backing.
    if (HasBacking(original)) {
        return RUXI_CreateLocalWorkingCopyOfHandle(original->backing, copy->readOnlyCopy, 0, copy,
                                                   &device->backing);
    }
    return QUIB_OK;
}

// If the backing cannot be discarded its handle is kept, and the error is returned.
QuibError CastrelDeviceDiscardWorkingCopy(CastrelHandleState *copy)
{
    CastrelDevice *device = DeviceOf(copy);
    if (device == NULL || !HasBacking(device)) {
        return QUIB_OK;
    }
    QuibError err = Quib_DiscardWorkingCopy(device->backing);
    if (err != QUIB_OK) {
        return err;
    }
    Quib_ReleaseHandle(device->backing);
    // Makes HasBacking false, so that CastrelDeviceFinalRelease does not delete and release the
    // same handle again.
    device->backing = 0;
    return QUIB_OK;
}

void CastrelDeviceFinalRelease(void *typeState)
{
    CastrelDevice *device = (CastrelDevice *)typeState;
    if (HasBacking(device)) {
        CastrelDeleteHandle(device->backing);
        Quib_ReleaseHandle(device->backing);
        device->backing = 0;
    }
    free(device);
}

// Turns a path such as "/vm/x/val/dev/3/class/floppy" into "in/val/dev/3/class/floppy", sets
// "in/val/dev/3/class" to "floppy" and moves the write context to the new path. The request path
// is relative, so on entry the context must stand at the command that holds "in".
QuibError CastrelSetDeviceOrBackingDUDOPathForSetCfgState(CastrelHandleState *record,
                                                          int propertyId)
{
    const char *marker = "/val/dev/";
    const char *devicePart =
        record != NULL && record->dudoPath != NULL ? strstr(record->dudoPath, marker) : NULL;
    if (devicePart == NULL || record->writeContext == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "not a device path");
    }
    std::string request = std::string("in/val/dev/") + (devicePart + strlen(marker));
    // The longest request path accepted is 253 characters.
    if (request.size() >= kMaxDudoPath) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "device path too long");
    }
    // Without a class node nothing is written and the current path stays where it was.
    size_t classAt = request.find("/class");
    if (classAt == std::string::npos) {
        return QUIB_OK;
    }
    DudoCtxH context = record->writeContext;
    std::string classNode = request.substr(0, classAt) + "/class";
    std::string className = NameAfter(request, "/class/");
    if (Dudo_Set(context, classNode.c_str(), className.c_str()) < 0) {
        return QUIB_LOG_ERROR(QUIB_E_DUDO, "cannot set %s", classNode.c_str());
    }
    // The subclass is set after the class it lies under, and both before the move, while the
    // relative request path still resolves from the command.
    size_t subclassAt = request.find("/subclass");
    if (subclassAt != std::string::npos) {
        std::string subclassNode = request.substr(0, subclassAt) + "/subclass";
        std::string subclass = NameAfter(request, "/subclass/");
        if (Dudo_Set(context, subclassNode.c_str(), subclass.c_str()) < 0) {
            return QUIB_LOG_ERROR(QUIB_E_DUDO, "cannot set %s", subclassNode.c_str());
        }
    }
    char absolute[DUDO_PATH_BUF_SIZE];
    if (Dudo_GetAbsPath(context, request.c_str(), absolute) < 0 ||
        Dudo_SetCurrentPath(context, absolute) < 0) {
        return QUIB_LOG_ERROR(QUIB_E_DUDO, "cannot move to %s", request.c_str());
    }
    // Property 0 only positions the context. The extra node comes last because its path is
    // relative to the position just set.
    if (propertyId != 0) {
        SetExtraNode(record, propertyId);
    }
    return QUIB_OK;
}

// Fills the shared type entry, so it must run before device handles are used through the generic
// property, working copy or release calls.
void QuibDevice_InitHandleType(void)
{
    CastrelHandleOps *ops = &CastrelGetMutableHandleTypeInfo(CASTREL_HANDLE_TYPE_VM_DEVICE)->ops;
    ops->getStringProperty = QuibDevice_GetStringProperty;
    ops->setStringProperty = QuibDevice_SetStringProperty;
    ops->getIntegerProperty = QuibDevice_GetIntegerProperty;
    ops->setIntegerProperty = QuibDevice_SetIntegerProperty;
    ops->getBoolProperty = QuibDevice_GetBoolProperty;
    ops->setBoolProperty = QuibDevice_SetBoolProperty;
    ops->initWorkingCopy = QuibDevice_InitWorkingCopy;
    ops->discardWorkingCopy = CastrelDeviceDiscardWorkingCopy;
    ops->freeTypeState = CastrelDeviceFinalRelease;
}
