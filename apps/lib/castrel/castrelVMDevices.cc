// Adding devices to a VM working copy and removing them, with the room, slot and index rules,
// deleting a device's file and asking for a removable device to be connected.
#include "castrelVMDevices.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelBacking.h"
#include "castrelDeviceInt.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelPropertyList.h"
#include "castrelVM.h"
#include "castrelWorkingCopy.h"
#include "diskLib.h"

namespace {

const char kSource[] = "castrelVMDevices";

QuibError LogAs(QuibError err, const char *function, int line)
{
    if (err == QUIB_OK) {
        return err;
    }
    return Quib_LogError(err, function, line, kSource, (unsigned long)Util_GetCurrentThreadId(),
                         NULL);
}

#define LOG_AS(err, function) LogAs((err), (function), __LINE__)

// How many devices of a kind a VM may have (RUXIDeviceCheckIfRoom).
struct RoomRule {
    int32 deviceType;
    int32 controllerType;  // QUIB_CONTROLLER_ANY: SCSI or IDE
    int32 limit;
    bool indexChosen;
};

const RoomRule kRoomRules[] = {
    {QUIB_DEVICE_TYPE_SCSI_CONTROLLER, QUIB_CONTROLLER_NONE, 4, false},
    {QUIB_DEVICE_TYPE_IDE_CONTROLLER, QUIB_CONTROLLER_NONE, 2, false},
    {QUIB_DEVICE_TYPE_USB_CONTROLLER, QUIB_CONTROLLER_NONE, 1, false},
    {QUIB_DEVICE_TYPE_DISK, QUIB_CONTROLLER_ANY, 15, false},
    {QUIB_DEVICE_TYPE_CDROM, QUIB_CONTROLLER_ANY, 15, false},
    {QUIB_DEVICE_TYPE_SCSI_PASSTHRU, QUIB_CONTROLLER_SCSI, 15, false},
    {QUIB_DEVICE_TYPE_FLOPPY, QUIB_CONTROLLER_NONE, 2, true},
    {QUIB_DEVICE_TYPE_NIC, QUIB_CONTROLLER_NONE, 10, true},
    {QUIB_DEVICE_TYPE_SERIAL, QUIB_CONTROLLER_NONE, 4, true},
    {QUIB_DEVICE_TYPE_PARALLEL, QUIB_CONTROLLER_NONE, 3, true},
    {QUIB_DEVICE_TYPE_SOUND_ES1371, QUIB_CONTROLLER_NONE, 1, false},
    {QUIB_DEVICE_TYPE_SOUND_SB16, QUIB_CONTROLLER_NONE, 1, false},
    {QUIB_DEVICE_TYPE_VMI, QUIB_CONTROLLER_NONE, 1, false},
    {QUIB_DEVICE_TYPE_PCI_PASSTHRU, QUIB_CONTROLLER_NONE, 50, true},
    {QUIB_DEVICE_TYPE_VMCI, QUIB_CONTROLLER_NONE, 1, false},
};

const int32 kIdeUnits = 2;
const int32 kScsiSlots = 16;
const int32 kScsiDevices = 15;
const int32 kScsiReservedSlot = 7;
const int32 kPlainSlots = 50;
const int32 kNicsBeforeVersion6 = 4;
const int kVMHardwareVersion = 112;

const RoomRule *FindRoomRule(int32 deviceType)
{
    for (const RoomRule &rule : kRoomRules) {
        if (rule.deviceType == deviceType) {
            return &rule;
        }
    }
    return NULL;
}

bool OnControllerBus(int32 deviceType)
{
    return deviceType == QUIB_DEVICE_TYPE_DISK || deviceType == QUIB_DEVICE_TYPE_CDROM ||
           deviceType == QUIB_DEVICE_TYPE_SCSI_PASSTHRU;
}

int32 NicLimit(QuibHandle vmHandle)
{
    int32 version = 7;
    if (Quib_GetProperties(vmHandle, kVMHardwareVersion, &version, 0) != QUIB_OK) {
        QUIB_LOG("%s: unable to find VM hwVersion\n", "RUXIDeviceCheckIfRoom");
        version = 7;
    }
    int32 limit = version < 6 ? kNicsBeforeVersion6 : 10;
    QUIB_LOG("%s: VM hwVersion %d, supporting NICs %d\n", "RUXIDeviceCheckIfRoom", version, limit);
    return limit;
}

QuibError CountOnBus(QuibHandle vmHandle, int32 controllerType, int32 bus, int32 deviceType,
                     int32 *count)
{
    *count = 0;
    return QuibVM_GetNumDevices(vmHandle, controllerType, bus, deviceType, count);
}

// Reads "ix" of a device through its change context.
QuibError ReadIndex(QuibHandle deviceHandle, int32 *index)
{
    CastrelHandleState *state = NULL;
    if (CastrelDeviceOfHandle(deviceHandle, &state) == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    DudoCtxH context = state->writeContext != NULL ? state->writeContext : state->dudoContext;
    if (context == NULL || state->dudoPath == NULL ||
        Dudo_SetCurrentPath(context, state->dudoPath) < 0 ||
        Dudo_GetInt(context, "ix", index) < 0) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

// Step 3 of QuibVM_AddDevice: the controller the device goes on exists.
QuibError RUXIDeviceCtlrPresent(QuibHandle vmHandle, QuibHandle deviceList)
{
    int32 controllerType = -1;
    QuibError err = Quib_GetProperties(deviceList, DEVICE_CONTROLLER_TYPE, &controllerType, 0);
    if (err != QUIB_OK) {
        return err == QUIB_E_UNRECOGNIZED_PROPERTY ? QUIB_E_MISSING_REQUIRED_PROPERTY : err;
    }
    if (controllerType == QUIB_CONTROLLER_IDE || controllerType == QUIB_CONTROLLER_USB) {
        return QUIB_OK;
    }
    if (controllerType != QUIB_CONTROLLER_SCSI) {
        return QUIB_E_CONTROLLER_MISSING;
    }
    int32 bus = -1;
    err = Quib_GetProperties(deviceList, DEVICE_CONTROLLER_BUSNUM, &bus, 0);
    if (err != QUIB_OK) {
        return err == QUIB_E_UNRECOGNIZED_PROPERTY ? QUIB_E_MISSING_REQUIRED_PROPERTY : err;
    }
    if (bus < 0) {
        return QUIB_E_INVALID_ARG;
    }
    int32 count = 0;
    err = CountOnBus(vmHandle, QUIB_CONTROLLER_NONE, 0, QUIB_DEVICE_TYPE_SCSI_CONTROLLER, &count);
    bool present = false;
    for (int32 i = 0; err == QUIB_OK && i < count && !present; i++) {
        QuibHandle controller = 0;
        err = QuibVM_GetDevice(vmHandle, QUIB_CONTROLLER_NONE, 0, QUIB_DEVICE_TYPE_SCSI_CONTROLLER,
                               i, &controller);
        int32 controllerBus = -1;
        if (err == QUIB_OK) {
            err = Quib_GetProperties(controller, CONTROLLER_BUS_NUMBER, &controllerBus, 0);
            present = err == QUIB_OK && controllerBus == bus;
            Quib_ReleaseHandle(controller);
        }
    }
    if (err == QUIB_E_UNRECOGNIZED_PROPERTY) {
        err = QUIB_E_MISSING_REQUIRED_PROPERTY;
    }
    return err != QUIB_OK ? err : present ? QUIB_OK : QUIB_E_CONTROLLER_MISSING;
}

QuibError AppendHandle(QuibHandle **list, uint32 *count, QuibHandle handle)
{
    QuibHandle *grown = (QuibHandle *)realloc(*list, (size_t)(*count + 1) * sizeof *grown);
    if (grown == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    *list = grown;
    (*list)[(*count)++] = handle;
    return QUIB_OK;
}

// Step 6 of QuibVM_AddDevice: the handle of the device whose node lies at nodePath.
QuibError RUXIDeviceCreate(CastrelHandleState *vmState, CastrelVM *vm, int32 deviceType,
                           const CastrelDeviceTypeInfo *row, QuibHandle deviceList,
                           int32 backingType, QuibHandle backingList, const char *nodePath,
                           QuibHandle *outHandle)
{
    int32 slot = -1;
    int32 bus = 0;
    int32 controllerType = QUIB_CONTROLLER_NONE;
    QuibError err = QuibPropertyList_GetProperties(deviceList, DEVICE_CONTROLLER_SLOTNUM, &slot,
                                                   DEVICE_CONTROLLER_BUSNUM, &bus,
                                                   DEVICE_CONTROLLER_TYPE, &controllerType, 0);
    if (err != QUIB_OK && err != QUIB_E_UNRECOGNIZED_PROPERTY && err != QUIB_E_NOT_FOUND) {
        return err;
    }
    CastrelHandleState *state = NULL;
    QuibHandle handle = 0;
    err = RUXIDeviceAllocateHandle(deviceType, row, controllerType, vmState, &state, &handle);
    if (err != QUIB_OK) {
        return err;
    }
    CastrelDevice *device = (CastrelDevice *)state->typeState;
    if (deviceType == QUIB_DEVICE_TYPE_USB && slot == -1) {
        slot = RUXIDeviceGetFreeIndex(vm, QUIB_DEVICE_TYPE_USB);
    }
    device->driveNumber = slot;
    device->busNumber = bus;
    if ((nodePath != NULL && (state->dudoPath = strdup(nodePath)) == NULL) ||
        (state->writePath = strdup(vmState->writePath)) == NULL) {
        Quib_ReleaseHandle(handle);
        return QUIB_E_OUT_OF_MEMORY;
    }
    if (deviceType == QUIB_DEVICE_TYPE_USB) {
        device->uniqueId = device->driveNumber;
    } else {
        err = RUXIDeviceGenerateUniqueId(TRUE, state, &device->uniqueId);
    }
    err = err != QUIB_OK ? err : RUXI_MarkHandleAsWorkingCopy(0, handle, vmState->readOnlyCopy);
    err = err != QUIB_OK
              ? err
              : CastrelVDBackingCreate(state, backingType, backingList, &device->backing, NULL);
    err = err != QUIB_OK ? err : AppendHandle(&vm->devices, &vm->numDevices, handle);
    if (err != QUIB_OK) {
        Quib_ReleaseHandle(handle);
        return err;
    }
    CastrelAddRefHeldHandle(handle);
    QUIB_LOG("RUXIDeviceCreate. Succeeded. vm->numDevices = %d\n", (int)vm->numDevices);
    *outHandle = handle;
    return QUIB_OK;
}

CastrelVM *LockedVM(QuibHandle vmHandle, CastrelHandleState **outState)
{
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, outState);
    if (vm != NULL) {
        CastrelLockHandleState(*outState);
    }
    return vm;
}

int32 DevicePosition(const CastrelVM *vm, QuibHandle deviceHandle)
{
    for (uint32 i = 0; i < vm->numDevices; i++) {
        if (vm->devices[i] == deviceHandle) {
            return (int32)i;
        }
    }
    return -1;
}

// A device's file name as the VM's configuration holds it, taken in the configuration's
// folder when it is relative (not in the process's working directory).
std::string FileOfVM(const CastrelHandleState *deviceState, const char *fileName)
{
    const CastrelHandleState *vmState = deviceState->parent;
    const CastrelVM *vm = vmState != NULL && vmState->handleType == CASTREL_HANDLE_TYPE_VM
                              ? (const CastrelVM *)vmState->typeState
                              : NULL;
    if (fileName[0] == '/' || vm == NULL || vm->ruxFileName == NULL) {
        return fileName;
    }
    std::string folder = vm->ruxFileName;
    size_t slash = folder.rfind('/');
    return slash == std::string::npos ? fileName : folder.substr(0, slash + 1) + fileName;
}

QuibError RemoveDeviceData(CastrelHandleState *vmState, QuibHandle deviceHandle,
                           CastrelHandleState *deviceState, CastrelDevice *device,
                           Bool deleteBackingFiles)
{
    QuibError err = deleteBackingFiles ? QuibDevice_DeleteBacking(deviceHandle) : QUIB_OK;
    if (err == QUIB_OK && deviceState->dudoPath != NULL) {
        err = RUXIDeviceRemoveDUDO(vmState, deviceState->dudoPath);
    }
    if (err != QUIB_OK) {
        return err;
    }
    const CastrelDeviceTypeInfo *row = device->typeInfo;
    if (row != NULL && row->supportsBacking && device->backing != 0 &&
        !row->reportChangesToRunningVM) {
        CastrelDeleteHandle(device->backing);
        Quib_ReleaseHandle(device->backing);
        device->backing = 0;
    }
    return QUIB_OK;
}

}  // namespace

QuibError RUXIDeviceCheckIfRoom(CastrelHandleState *vmState, int32 controllerType, int32 bus,
                                int32 deviceType, int32 *index)
{
    CASTREL_ASSERT_LOCKED(vmState);
    QUIB_LOG("%s: type %d\n", "RUXIDeviceCheckIfRoom", deviceType);
    const RoomRule *rule = FindRoomRule(deviceType);
    bool controllerFits = rule != NULL && (rule->controllerType == QUIB_CONTROLLER_ANY
                                               ? controllerType == QUIB_CONTROLLER_SCSI ||
                                                     controllerType == QUIB_CONTROLLER_IDE
                                               : controllerType == rule->controllerType);
    if (vmState == NULL || bus < 0 || !controllerFits) {
        return LOG_AS(QUIB_E_INVALID_ARG, "RUXIDeviceCheckIfRoom");
    }
    QuibHandle vmHandle = vmState->handleId;
    int32 limit = rule->limit;
    if (deviceType == QUIB_DEVICE_TYPE_NIC) {
        limit = NicLimit(vmHandle);
    } else if (OnControllerBus(deviceType)) {
        limit = controllerType == QUIB_CONTROLLER_IDE ? kIdeUnits : kScsiDevices;
    }
    int32 counted = OnControllerBus(deviceType) ? QUIB_DEVICE_TYPE_ANY : deviceType;
    int32 count = 0;
    QuibError err = CountOnBus(vmHandle, controllerType, bus, counted, &count);
    if (err != QUIB_OK) {
        return LOG_AS(err, "RUXIDeviceCheckIfRoom");
    }
    if (count >= limit) {
        return LOG_AS(QUIB_E_NO_FREE_SLOT, "RUXIDeviceCheckIfRoom");
    }
    bool indexGiven = index != NULL && *index != -1;
    bool indexFree =
        deviceType == QUIB_DEVICE_TYPE_PCI_PASSTHRU || deviceType == QUIB_DEVICE_TYPE_VMCI;
    if (indexGiven && !indexFree) {
        Bool used = FALSE;
        err = RUXIDeviceIsIndexUsed(vmHandle, controllerType, bus, deviceType, *index, &used);
        err = err != QUIB_OK ? err : used ? QUIB_E_NO_FREE_SLOT : QUIB_OK;
        return LOG_AS(err, "RUXIDeviceCheckIfRoom");
    }
    if (!rule->indexChosen || index == NULL || indexGiven) {
        return QUIB_OK;
    }
    for (int32 candidate = 0; candidate < limit; candidate++) {
        Bool used = TRUE;
        err = RUXIDeviceIsIndexUsed(vmHandle, controllerType, bus, deviceType, candidate, &used);
        if (err != QUIB_OK) {
            return LOG_AS(err, "RUXIDeviceCheckIfRoom");
        }
        if (!used) {
            *index = candidate;
            return QUIB_OK;
        }
    }
    return LOG_AS(QUIB_E_NO_FREE_SLOT, "RUXIDeviceCheckIfRoom");
}

QuibError RUXIDeviceIsIndexUsed(QuibHandle vmHandle, int32 controllerType, int32 bus,
                                int32 deviceType, int32 index, Bool *outUsed)
{
    *outUsed = FALSE;
    if (deviceType == QUIB_DEVICE_TYPE_USB ||
        RUXIDeviceIsKindOf(deviceType, QUIB_DEVICE_TYPE_SOUND)) {
        return QUIB_OK;
    }
    int32 count = 0;
    QuibError err = CountOnBus(vmHandle, controllerType, bus, deviceType, &count);
    for (int32 i = 0; err == QUIB_OK && i < count && !*outUsed; i++) {
        QuibHandle device = 0;
        err = QuibVM_GetDevice(vmHandle, controllerType, bus, deviceType, i, &device);
        int32 used = -1;
        if (err == QUIB_OK) {
            err = ReadIndex(device, &used);
            *outUsed = err == QUIB_OK && used == index;
            Quib_ReleaseHandle(device);
        }
    }
    return err;
}

QuibError RUXIDeviceIsSlotFree(QuibHandle vmHandle, int32 controllerType, int32 bus, int32 slot,
                               Bool *outFree)
{
    *outFree = TRUE;
    int32 count = 0;
    QuibError err = CountOnBus(vmHandle, controllerType, bus, QUIB_DEVICE_TYPE_ANY, &count);
    for (int32 i = 0; err == QUIB_OK && i < count && *outFree; i++) {
        QuibHandle device = 0;
        err = QuibVM_GetDevice(vmHandle, controllerType, bus, QUIB_DEVICE_TYPE_ANY, i, &device);
        if (err != QUIB_OK) {
            break;
        }
        int32 taken = -1;
        err = Quib_GetProperties(device, DEVICE_CONTROLLER_SLOTNUM, &taken, 0);
        Quib_ReleaseHandle(device);
        if (err == QUIB_E_UNRECOGNIZED_PROPERTY) {
            err = QUIB_OK;
        } else if (err == QUIB_OK && taken == slot) {
            *outFree = FALSE;
        }
    }
    return err;
}

QuibError RUXIDeviceGetSlotNum(QuibHandle vmHandle, int32 controllerType, int32 bus,
                               QuibHandle deviceList, int32 *outSlot)
{
    int32 slots = controllerType == QUIB_CONTROLLER_SCSI  ? kScsiSlots
                  : controllerType == QUIB_CONTROLLER_IDE ? kIdeUnits
                                                          : kPlainSlots;
    int32 allowed = controllerType == QUIB_CONTROLLER_SCSI ? kScsiDevices : slots;
    int32 count = 0;
    QuibError err = CountOnBus(vmHandle, controllerType, bus, QUIB_DEVICE_TYPE_ANY, &count);
    if (err != QUIB_OK || count >= allowed) {
        return LOG_AS(err != QUIB_OK ? err : QUIB_E_NO_FREE_SLOT, "RUXIDeviceGetSlotNum");
    }
    int32 slot = -1;
    if (controllerType == QUIB_CONTROLLER_SCSI || controllerType == QUIB_CONTROLLER_IDE) {
        err = QuibPropertyList_GetProperties(deviceList, DEVICE_CONTROLLER_SLOTNUM, &slot, 0);
        if (err != QUIB_OK && err != QUIB_E_UNRECOGNIZED_PROPERTY && err != QUIB_E_NOT_FOUND) {
            return LOG_AS(err, "RUXIDeviceGetSlotNum");
        }
    }
    if (slot < -1 || slot >= slots) {
        return LOG_AS(QUIB_E_INVALID_ARG, "RUXIDeviceGetSlotNum");
    }
    Bool slotFree = FALSE;
    if (slot != -1) {
        err = RUXIDeviceIsSlotFree(vmHandle, controllerType, bus, slot, &slotFree);
    }
    for (int32 candidate = 0; err == QUIB_OK && slot == -1 && candidate < slots; candidate++) {
        if (controllerType == QUIB_CONTROLLER_SCSI && candidate == kScsiReservedSlot) {
            continue;
        }
        err = RUXIDeviceIsSlotFree(vmHandle, controllerType, bus, candidate, &slotFree);
        if (err == QUIB_OK && slotFree) {
            slot = candidate;
        }
    }
    if (err == QUIB_OK && (slot == -1 || !slotFree)) {
        err = QUIB_E_NO_FREE_SLOT;
    }
    err = err != QUIB_OK ? err : Quib_SetProperties(deviceList, DEVICE_CONTROLLER_SLOTNUM, slot, 0);
    if (err != QUIB_OK) {
        return LOG_AS(err, "RUXIDeviceGetSlotNum");
    }
    *outSlot = slot;
    return QUIB_OK;
}

QuibError QuibVM_AddDevice(QuibHandle vmHandle, int32 deviceType, QuibHandle deviceList,
                           int32 backingType, QuibHandle backingList, QuibHandle *outDevice)
{
    QUIB_LOG("QuibVM_AddDevice. deviceType = %d, backingType = %d\n", deviceType, backingType);
    if (outDevice != NULL) {
        *outDevice = 0;
    }
    const CastrelDeviceTypeInfo *row = RUXIDeviceGetTypeInfo(deviceType);
    CastrelHandleState *vmState = NULL;
    CastrelVM *vm = row != NULL ? LockedVM(vmHandle, &vmState) : NULL;
    if (vm == NULL) {
        return LOG_AS(QUIB_E_INVALID_ARG, "QuibVM_AddDevice");
    }
    QuibError err = vmState->isWorkingCopy ? QUIB_OK : QUIB_E_NEEDS_WORKING_COPY;
    if (err == QUIB_OK && row->needsController) {
        err = RUXIDeviceCtlrPresent(vmHandle, deviceList);
        QUIB_LOG(
            "QuibVM_AddDevice. Check if device type is present. ctlrPresent = %d, err = "
            "%llu\n",
            err == QUIB_OK, (unsigned long long)err);
    }
    char *nodePath = NULL;
    if (err == QUIB_OK && row->writtenToDUDO) {
        err = RUXIDeviceWritePropertiesToDUDO(vmState, deviceType, deviceList, &nodePath);
    }
    QuibHandle handle = 0;
    if (err == QUIB_OK) {
        err = RUXIDeviceCreate(vmState, vm, deviceType, row, deviceList, backingType, backingList,
                               nodePath, &handle);
    }
    if (err == QUIB_OK && row->reportChangesToRunningVM) {
        err = AppendHandle(&vm->extraDevices.handles, &vm->extraDevices.count, handle);
        if (err == QUIB_OK) {
            CastrelAddRefHeldHandle(handle);
        }
    }
    free(nodePath);
    CastrelUnlockHandleState(vmState);
    if (handle != 0 && (outDevice == NULL || err != QUIB_OK)) {
        Quib_ReleaseHandle(handle);
    } else if (handle != 0) {
        *outDevice = handle;
    }
    return LOG_AS(err, "QuibVM_AddDevice");
}

QuibError QuibVM_RemoveDevice(QuibHandle vmHandle, QuibHandle deviceHandle, Bool deleteBackingFiles)
{
    QUIB_LOG("QuibVM_RemoveDevice. deviceHandle = %d, deleteBackingFiles = %d\n", (int)deviceHandle,
             (int)deleteBackingFiles);
    CastrelHandleState *vmState = NULL;
    CastrelVM *vm = LockedVM(vmHandle, &vmState);
    if (vm == NULL) {
        return LOG_AS(QUIB_E_INVALID_ARG, "QuibVM_RemoveDevice");
    }
    CastrelHandleState *deviceState = NULL;
    CastrelDevice *device = CastrelDeviceOfHandle(deviceHandle, &deviceState);
    int32 position = -1;
    QuibError err = !vmState->isWorkingCopy ? QUIB_E_NEEDS_WORKING_COPY
                    : device == NULL        ? QUIB_E_INVALID_ARG
                                            : QUIB_OK;
    if (err == QUIB_OK && (position = DevicePosition(vm, deviceHandle)) < 0) {
        err = QUIB_E_DEVICE_NOT_FOUND;
    }
    const CastrelVMOps *ops = CastrelGetVMBackEndOps(vmState);
    if (err == QUIB_OK && (ops == NULL || ops->createWorkingCopyProc == NULL)) {
        err = RemoveDeviceData(vmState, deviceHandle, deviceState, device, deleteBackingFiles);
    }
    if (err == QUIB_OK) {
        vm->devices[position] = vm->devices[vm->numDevices - 1];
        vm->numDevices--;
        if (device->typeInfo != NULL && device->typeInfo->reportChangesToRunningVM) {
            err =
                AppendHandle(&vm->removedDevices.handles, &vm->removedDevices.count, deviceHandle);
        } else {
            CastrelDeleteHandle(deviceHandle);
            Quib_ReleaseHandle(deviceHandle);
        }
    }
    CastrelUnlockHandleState(vmState);
    return LOG_AS(err, "QuibVM_RemoveDevice");
}

QuibError QuibDevice_DeleteBacking(QuibHandle deviceHandle)
{
    CastrelHandleState *state = NULL;
    CastrelDevice *device = CastrelDeviceOfHandle(deviceHandle, &state);
    if (device == NULL) {
        return LOG_AS(QUIB_E_INVALID_ARG, "QuibDevice_DeleteBacking");
    }
    CastrelLockHandleState(state);
    QUIB_LOG("QuibDevice_DeleteBacking. deviceType = %d\n", device->deviceType);
    int32 type = device->deviceType;
    bool fileBacked = RUXIDeviceIsKindOf(type, QUIB_DEVICE_TYPE_DISK) ||
                      RUXIDeviceIsKindOf(type, QUIB_DEVICE_TYPE_CDROM) ||
                      RUXIDeviceIsKindOf(type, QUIB_DEVICE_TYPE_FLOPPY) ||
                      RUXIDeviceIsKindOf(type, QUIB_DEVICE_TYPE_SERIAL) ||
                      RUXIDeviceIsKindOf(type, QUIB_DEVICE_TYPE_PARALLEL);
    QuibError err = QUIB_OK;
    if (!fileBacked) {
        QUIB_LOG("QuibDevice_DeleteBacking. The backing always remains\n");
    } else {
        QuibHandle backing = 0;
        char *fileName = NULL;
        err = QuibDevice_GetBacking(deviceHandle, &backing);
        if (err == QUIB_OK &&
            Quib_GetProperties(backing, DEVICE_HOST_FILE, &fileName, 0) == QUIB_OK &&
            fileName != NULL) {
            std::string path = FileOfVM(state, fileName);
            DiskLibError unlinked = DiskLib_Unlink(path.c_str(), NULL);
            QUIB_LOG("QuibDevice_DeleteBacking. fileName = %s, unlink retVal = %d\n", path.c_str(),
                     (int)DISKLIB_IS_SUCCESS(unlinked));
            err = DISKLIB_IS_SUCCESS(unlinked) ? QUIB_OK : QUIB_E_FAIL;
        }
        free(fileName);
        if (backing != 0) {
            Quib_ReleaseHandle(backing);
        }
    }
    CastrelUnlockHandleState(state);
    return LOG_AS(err, "QuibDevice_DeleteBacking");
}

QuibError QuibDevice_ConfigureRemovableDevice(QuibHandle vmHandle, QuibHandle deviceHandle,
                                              Bool connected)
{
    QUIB_LOG("QuibDevice_ConfigureRemovableDevice. connected = %d, deviceHandle = %d\n",
             (int)connected, (int)deviceHandle);
    CastrelHandleState *vmState = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &vmState);
    if (vm == NULL) {
        return LOG_AS(QUIB_E_INVALID_ARG, "QuibDevice_ConfigureRemovableDevice");
    }
    if (!vmState->isWorkingCopy) {
        return LOG_AS(QUIB_E_NEEDS_WORKING_COPY, "QuibDevice_ConfigureRemovableDevice");
    }
    CastrelLockHandleState(vmState);
    CastrelHandleState *state = NULL;
    CastrelDevice *device = CastrelDeviceOfHandle(deviceHandle, &state);
    QuibError err = device == NULL                                              ? QUIB_E_INVALID_ARG
                    : state->writeContext == NULL || vmState->writePath == NULL ? QUIB_E_FAIL
                                                                                : QUIB_OK;
    // The key is that of the device the copy was made from; a device added to this copy has
    // none yet.
    QuibHandle source = err == QUIB_OK ? Quib_GetOriginalHandle(deviceHandle) : 0;
    if (err == QUIB_OK && source == 0) {
        err = QUIB_E_INVALID_ARG;
    }
    char *key = NULL;
    err = err != QUIB_OK ? err : Quib_GetProperties(source, DEVICE_NAME, &key, 0);
    if (err == QUIB_OK) {
        DudoCtxH context = state->writeContext;
        char element[DUDO_PATH_BUF_SIZE];
        char absolute[DUDO_PATH_BUF_SIZE];
        if ((vmState->dudoPath != NULL && Dudo_SetCurrentPath(context, vmState->dudoPath) < 0) ||
            Dudo_SetCurrentPath(context, vmState->writePath) < 0 ||
            Dudo_NewArrayIndex(context, "in/remDev/#", element) < 0 ||
            Dudo_GetAbsPath(context, element, absolute) < 0 ||
            Dudo_SetCurrentPath(context, absolute) < 0) {
            err = QUIB_E_DUDO;
        } else {
            QUIB_LOG("QuibDevice_ConfigureRemovableDevice. new backing path = %s\n", absolute);
            if (Dudo_Set(context, "key", key) < 0 ||
                Dudo_SetBool(context, "connected", connected) < 0) {
                err = QUIB_E_DUDO;
            }
        }
    }
    free(key);
    if (source != 0) {
        Quib_ReleaseHandle(source);
    }
    CastrelUnlockHandleState(vmState);
    return LOG_AS(err, "QuibDevice_ConfigureRemovableDevice");
}
