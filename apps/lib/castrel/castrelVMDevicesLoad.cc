// Keeping a VM handle's device handles in step with its DUDO tree, and its USB devices with
// the configuration file's "usb.autoConnect.device%d" keys.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "castrelBacking.h"
#include "castrelDeviceInt.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelUsb.h"
#include "castrelVM.h"
#include "castrelVMDevices.h"
#include "castrelVMLifecycle.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "msg.h"
#include "usbString.h"

namespace {

const char kSource[] = "castrelVMDevices";
const char *const kSkippedElements[] = {"vcpu", "memory", "RTC", "svga", "mouse", "pciBridge"};

QuibError LogAs(QuibError err, const char *function, int line)
{
    if (err == QUIB_OK) {
        return err;
    }
    return Quib_LogError(err, function, line, kSource, (unsigned long)Util_GetCurrentThreadId(),
                         NULL);
}

#define LOG_AS(err, function) LogAs((err), (function), __LINE__)

bool SupportsUSB(const CastrelVM *vm)
{
    return vm->host != NULL && (vm->host->options & QUIB_HOSTOPTION_SUPPORT_USB_DEVICES) != 0;
}

bool IsSkippedElement(const char *path)
{
    for (const char *name : kSkippedElements) {
        if (strstr(path, name) != NULL) {
            return true;
        }
    }
    return false;
}

// Step 4 of the update: the numbers the device list is built from.
QuibError ReadConfigNumbers(CastrelVM *vm, DudoCtxH context, const char *vmPath)
{
    int32 generation = 0;
    int32 updateNo = 0;
    if (Dudo_SetCurrentPath(context, vmPath) < 0 ||
        Dudo_GetInt(context, "rux/cfgState/val/generationNo", &generation) < 0) {
        return QUIB_E_DUDO;
    }
    if (quibLogLevel > 8) {
        QUIB_LOG("%s: Old generation number is %d, new is %d.\n", "QuibVM_UpdateDevices",
                 (int)vm->loadedGenerationNo, generation);
    }
    vm->loadedGenerationNo = (uint32)generation;
    DudoRet ret = Dudo_GetInt(context, "rux/cfgState/val/configUpdateNo", &updateNo);
    if (ret == DUDO_E_NO_SCHEMA) {
        return QUIB_OK;
    }
    if (ret < 0) {
        return QUIB_E_DUDO;
    }
    if (quibLogLevel > 8) {
        QUIB_LOG("%s: Old config update number is %d, new is %d.\n", "QuibVM_UpdateDevices",
                 (int)vm->loadedCfgUpdateNo, updateNo);
    }
    vm->loadedCfgUpdateNo = (uint32)updateNo;
    return QUIB_OK;
}

// Step 5.2-5.3: one element of the device array.
QuibError OpenElement(CastrelHandleState *vmState, const char *element)
{
    if (IsSkippedElement(element)) {
        return QUIB_OK;
    }
    DudoCtxH context = vmState->dudoContext;
    Bool present = FALSE;
    char absolute[DUDO_PATH_BUF_SIZE];
    if (Dudo_SetCurrentPath(context, element) < 0 ||
        Dudo_GetBool(context, "present", &present) < 0 ||
        Dudo_GetAbsPath(context, element, absolute) < 0) {
        return QUIB_E_DUDO;
    }
    QUIB_LOG("QuibVM_UpdateDevices. path = %s, presentInDudo = %d\n", absolute, (int)present);
    QUIB_LOG("QuibVM_UpdateDevices. presentInCastrel = %d\n", 0);
    if (!present) {
        return QUIB_E_FAIL;
    }
    QUIB_LOG("QuibVM_UpdateDevices. Open a device found in DUDO. absPath = %s\n", absolute);
    QuibHandle handle = 0;
    return RUXIDeviceOpen(vmState, absolute, &handle);
}

// Step 6.2: the handles no step of the update confirmed.
void RemoveStaleDevices(CastrelVM *vm)
{
    uint32 kept = 0;
    for (uint32 i = 0; i < vm->numDevices; i++) {
        QuibHandle handle = vm->devices[i];
        CastrelHandleState *state = NULL;
        CastrelDevice *device = CastrelDeviceOfHandle(handle, &state);
        bool stale = device != NULL &&
                     CastrelHandleHasFlags(state, CASTREL_HANDLE_FLAG_DEVICE_STALE) &&
                     !(device->deviceType == QUIB_DEVICE_TYPE_USB && device->reportedByVM);
        if (!stale) {
            vm->devices[kept++] = handle;
            continue;
        }
        QUIB_LOG(
            "QuibVM_UpdateDevices. Remove a device. index = %d, deviceHandle = %d, dudoPath "
            "= %s\n",
            (int)i, (int)handle, state->dudoPath != NULL ? state->dudoPath : "");
        if (device->typeInfo->supportsBacking && device->backing != 0) {
            CastrelDeleteHandle(device->backing);
            Quib_ReleaseHandle(device->backing);
            device->backing = 0;
        }
        CastrelDeleteHandle(handle);
        Quib_ReleaseHandle(handle);
    }
    vm->numDevices = kept;
}

QuibError UpdateLocked(CastrelVM *vm, CastrelHandleState *vmState)
{
    for (uint32 i = 0; i < vm->numDevices; i++) {
        CastrelHandleState *state = NULL;
        CastrelDevice *device = CastrelDeviceOfHandle(vm->devices[i], &state);
        if (device != NULL && device->typeInfo != NULL) {
            CastrelHandleSetFlags(state, CASTREL_HANDLE_FLAG_DEVICE_STALE);
        }
    }
    DudoCtxH context = vmState->dudoContext;
    QuibError err = ReadConfigNumbers(vm, context, vmState->dudoPath);
    err = err != QUIB_OK
              ? err
              : CastrelDeviceWalkArray(
                    context, vmState->dudoPath, "rux/cfgState/val/dev", nullptr,
                    [&](const char *element, bool *) { return OpenElement(vmState, element); });
    if (err != QUIB_OK) {
        return err;
    }
    if (vm->host != NULL && vm->host->isConnected && vm->ruxFileName != NULL) {
        QUIB_LOG("QuibVM_UpdateDevices. Call QuibVM_LoadDevicesFromConfig\n");
        err = QuibVM_LoadDevicesFromConfig(vm);
    }
    RemoveStaleDevices(vm);
    QuibTRQRequestUSBDeviceList(vm);
    return err;
}

// The configuration file, unlocked; the codes of a file that cannot be read, of a missing key
// ring and of a wrong one are the caller's.
QuibError LoadConfig(CastrelVM *vm, Dictionary **outDict, QuibError cannotRead, QuibError noRing,
                     QuibError badRing)
{
    bool loaded = false;
    QuibError err = CastrelVMLoadAndUnlockConfig(vm, outDict, &loaded);
    if (err == QUIB_E_OUT_OF_MEMORY) {
        return QUIB_E_FAIL;
    }
    if (err == QUIB_OK && !loaded) {
        return cannotRead;
    }
    return err == QUIB_E_CRYPTO_NEED_PASSWORD  ? noRing
           : err == QUIB_E_CRYPTO_BAD_PASSWORD ? badRing
                                               : err;
}

const char *AutoConnectValue(Dictionary *dict, int index)
{
    char key[255];
    snprintf(key, sizeof key, CASTREL_USB_AUTOCONNECT_KEY, index);
    return Dictionary_IsDefined(dict, key) ? Dictionary_GetAsString(dict, key) : NULL;
}

// The pattern a configured value is stored as: its device type held apart (*remote).
// NULL for a value that does not parse; caller frees.
char *StoredPattern(const char *value, int32 *remote)
{
    UsbDeviceInfo info;
    if (!UsbString_Parse(value, &info)) {
        return NULL;
    }
    *remote = (int32)USB_DEVICE_TYPE(info.flags);
    info.flags &= ~USB_FLAG_TYPE_MASK;
    return UsbString_Format(&info);
}

// Step 3.3: a USB device whose pattern holds value stays. The stored pattern lacks the device
// type, so a value with one is also compared in its stored form (with the same type).
bool ReinstateUSBDevice(CastrelVM *vm, const char *value)
{
    int32 remote = 0;
    char *stored = StoredPattern(value, &remote);
    bool found = false;
    for (uint32 i = 0; i < vm->numDevices && !found; i++) {
        CastrelHandleState *state = NULL;
        CastrelDevice *device = CastrelDeviceOfHandle(vm->devices[i], &state);
        CastrelDeviceBacking *backing = device != NULL && device->deviceType == QUIB_DEVICE_TYPE_USB
                                            ? CastrelVDBackingOfHandle(device->backing, NULL)
                                            : NULL;
        if (backing == NULL || backing->pattern == NULL) {
            continue;
        }
        found = strstr(backing->pattern, value) != NULL ||
                (stored != NULL && backing->remote == remote &&
                 strstr(backing->pattern, stored) != NULL);
        if (found) {
            QUIB_LOG("ReinstateUSBDevice, found a matching USB device, %s\n", value);
            CastrelHandleClearFlags(state, CASTREL_HANDLE_FLAG_DEVICE_STALE);
        }
    }
    free(stored);
    return found;
}

// Step 3.4: a new USB device for the value of key number index.
QuibError AddConfiguredUSBDevice(CastrelVM *vm, int index, const char *value, QuibHandle list)
{
    int32 remote = 0;
    char *pattern = StoredPattern(value, &remote);
    if (pattern == NULL) {
        QUIB_LOG(
            "QuibVM_LoadDevicesFromConfig. Skipping a USB device string that does not "
            "parse: %s\n",
            value);
        return QUIB_OK;
    }
    const CastrelDeviceTypeInfo *row = RUXIDeviceGetTypeInfo(QUIB_DEVICE_TYPE_USB);
    CastrelHandleState *state = NULL;
    QuibHandle handle = 0;
    QuibError err = RUXIDeviceAllocateHandle(QUIB_DEVICE_TYPE_USB, row, QUIB_CONTROLLER_USB,
                                             vm->vmHandleState, &state, &handle);
    if (err == QUIB_OK) {
        CastrelDevice *device = (CastrelDevice *)state->typeState;
        device->busNumber = 0;
        device->driveNumber = index;
        device->uniqueId = index;
        err = Quib_SetProperties(list, USB_DEVICEBACKING_PATTERN, pattern, USB_DEVICEBACKING_REMOTE,
                                 remote, 0);
        err = err != QUIB_OK ? err
                             : CastrelVDBackingCreate(state, QUIB_BACKING_TYPE_USB_PATTERN, list,
                                                      &device->backing, NULL);
        QuibHandle *grown = err != QUIB_OK ? NULL
                                           : (QuibHandle *)realloc(
                                                 vm->devices, (vm->numDevices + 1) * sizeof *grown);
        if (err == QUIB_OK && grown == NULL) {
            err = QUIB_E_OUT_OF_MEMORY;
        }
        if (err == QUIB_OK) {
            vm->devices = grown;
            vm->devices[vm->numDevices++] = handle;
        } else {
            Quib_ReleaseHandle(handle);
        }
    }
    free(pattern);
    return err;
}

QuibError LoadUSBDevices(CastrelVM *vm, Dictionary *dict)
{
    QuibHandle list = 0;
    QuibError err = Quib_CreateTemporaryObject(CASTREL_HANDLE_TYPE_PROPERTY_LIST, &list);
    for (int i = 0; err == QUIB_OK && i < CASTREL_USB_AUTOCONNECT_MAX; i++) {
        const char *value = AutoConnectValue(dict, i);
        if (value == NULL || value[0] == '\0' || ReinstateUSBDevice(vm, value)) {
            continue;
        }
        err = AddConfiguredUSBDevice(vm, i, value, list);
    }
    if (list != 0) {
        Quib_ReleaseHandle(list);
    }
    return err;
}

// Step 3.1 of the save: the keys to write again are unset. A value that does not parse as a
// device string has no device handle to write it back, so it keeps its key and number.
void UnsetUSBKeys(Dictionary *dict, std::vector<bool> *kept, bool *changed)
{
    for (int i = 0; i < CASTREL_USB_AUTOCONNECT_MAX; i++) {
        char key[64];
        snprintf(key, sizeof key, CASTREL_USB_AUTOCONNECT_KEY, i);
        if (!Dictionary_IsDefined(dict, key)) {
            continue;
        }
        const char *value = Dictionary_GetAsString(dict, key);
        UsbDeviceInfo info;
        if (value != NULL && value[0] != '\0' && !UsbString_Parse(value, &info)) {
            (*kept)[i] = true;
            continue;
        }
        QUIB_LOG(
            "QuibVM_SaveDevicesToConfig. Unsetting a device. usbDeviceNum = %d, "
            "usbDeviceName = %s\n",
            i, key);
        Dictionary_Unset(dict, key);
        *changed = true;
    }
}

QuibError WriteUSBDevices(CastrelVM *vm, Dictionary *dict, bool *changed)
{
    std::vector<bool> kept(CASTREL_USB_AUTOCONNECT_MAX, false);
    UnsetUSBKeys(dict, &kept, changed);
    int32 number = 0;
    for (uint32 i = 0; i < vm->numDevices; i++) {
        CastrelDevice *device = CastrelDeviceOfHandle(vm->devices[i], NULL);
        if (device == NULL) {
            return QUIB_E_INVALID_ARG;
        }
        if (device->deviceType != QUIB_DEVICE_TYPE_USB) {
            continue;
        }
        CastrelDeviceBacking *backing = CastrelVDBackingOfHandle(device->backing, NULL);
        if (backing == NULL) {
            return QUIB_E_INVALID_ARG;
        }
        while (number < CASTREL_USB_AUTOCONNECT_MAX && kept[number]) {
            number++;
        }
        Bool wrote = FALSE;
        QuibError err =
            QuibDeviceBacking_SaveToConfig(vm->vmHandleState, backing, number, dict, &wrote);
        QUIB_LOG("QuibVM_SaveDevicesToConfig. usbDeviceNum = %d, wroteConfig = %d\n", number,
                 (int)wrote);
        if (err != QUIB_OK) {
            return err;
        }
        *changed = *changed || wrote;
        number++;
    }
    return QUIB_OK;
}

}  // namespace

QuibError QuibVM_UpdateDevices(CastrelVM *vm)
{
    CastrelHandleState *vmState = vm != NULL ? vm->vmHandleState : NULL;
    if (vmState == NULL || vmState->handleType != CASTREL_HANDLE_TYPE_VM ||
        vmState->typeState != vm) {
        return LOG_AS(QUIB_E_INVALID_ARG, "QuibVM_UpdateDevices");
    }
    QuibHandle vmHandle = vmState->handleId;
    QUIB_LOG("QuibVM_UpdateDevices. vmHandle = %d\n", (int)vmHandle);
    Quib_AddRefHandle(vmHandle);
    CastrelLockHandleState(vmState);
    QuibError err = QUIB_OK;
    if (vmState->dudoContext == NULL) {
        QUIB_LOG("QuibVM_UpdateDevices. Nothing to do; dudoContext is NULL\n");
    } else {
        err = UpdateLocked(vm, vmState);
    }
    CastrelUnlockHandleState(vmState);
    Quib_ReleaseHandle(vmHandle);
    return LOG_AS(err, "QuibVM_UpdateDevices");
}

QuibError QuibVM_LoadDevicesFromConfig(CastrelVM *vm)
{
    CastrelHandleState *vmState = vm != NULL ? vm->vmHandleState : NULL;
    if (vmState == NULL) {
        return LOG_AS(QUIB_E_INVALID_ARG, "QuibVM_LoadDevicesFromConfig");
    }
    CastrelLockHandleState(vmState);
    Dictionary *dict = NULL;
    QuibError err =
        LoadConfig(vm, &dict, QUIB_E_FAIL, QUIB_E_CRYPTO_NEED_PASSWORD, QUIB_E_CRYPTO_BAD_PASSWORD);
    if (err == QUIB_OK && SupportsUSB(vm)) {
        err = LoadUSBDevices(vm, dict);
    }
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
    CastrelUnlockHandleState(vmState);
    return LOG_AS(err, "QuibVM_LoadDevicesFromConfig");
}

QuibError QuibVM_SaveDevicesToConfig(CastrelVM *vm)
{
    CastrelHandleState *vmState = vm != NULL ? vm->vmHandleState : NULL;
    if (vmState == NULL) {
        return LOG_AS(QUIB_E_INVALID_ARG, "QuibVM_SaveDevicesToConfig");
    }
    QUIB_LOG("QuibVM_SaveDevicesToConfig\n");
    CastrelLockHandleState(vmState);
    Dictionary *dict = NULL;
    QuibError err = LoadConfig(vm, &dict, QUIB_E_CANNOT_READ_VM_CONFIG,
                               QUIB_E_CANNOT_READ_VM_CONFIG, QUIB_E_CANNOT_READ_VM_CONFIG);
    QUIB_LOG("QuibVM_SaveDevicesToConfig. ruxFileName = %s, success = %d\n",
             vm->ruxFileName != NULL ? vm->ruxFileName : "", err == QUIB_OK);
    bool runningKeepsList = vmState->dudoContext != NULL && vm->ruxConnection != NULL &&
                            vm->ruxConnection->automationAsyncSocket != NULL;
    if (err == QUIB_OK && SupportsUSB(vm) && !runningKeepsList) {
        QUIB_LOG("QuibVM_SaveDevicesToConfig. Write USB devices to config\n");
        bool changed = false;
        err = WriteUSBDevices(vm, dict, &changed);
        if (err == QUIB_OK && changed) {
            QUIB_LOG("QuibVM_SaveDevicesToConfig. Called Dictionary_Write.\n");
            if (!Dictionary_Write(dict, vm->ruxFileName)) {
                Msg_Reset(FALSE);
                QUIB_LOG("%s: failed to write the dictionary to %s.\n",
                         "QuibVM_SaveDevicesToConfig", vm->ruxFileName);
                err = QUIB_E_FILE_ERROR;
            }
        }
    }
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
    CastrelUnlockHandleState(vmState);
    return LOG_AS(err, "QuibVM_SaveDevicesToConfig");
}
