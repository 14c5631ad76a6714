// Counting and fetching a VM's device handles, and the lookups and changes that read the
// VM's DUDO device tree directly.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "castrelDeviceInt.h"
#include "castrelLog.h"
#include "castrelVM.h"
#include "unicode.h"

namespace {

const char *const kDeviceArray = "rux/cfgState/val/dev";

bool Matches(const CastrelDevice *device, int32 controllerType, int32 bus, int32 deviceType)
{
    return device->controllerType == controllerType && device->busNumber == bus &&
           RUXIDeviceIsKindOf(device->deviceType, deviceType);
}

// The VM of vmHandle, locked; NULL (nothing locked) for another handle.
CastrelVM *LockVM(QuibHandle vmHandle, CastrelHandleState **outState)
{
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, outState);
    if (vm == NULL) {
        return NULL;
    }
    CastrelLockHandleState(*outState);
    return vm;
}

// Counts the devices accepted by match; an entry that is no device is INVALID_ARG.
template <typename Match>
QuibError CountDevices(const CastrelVM *vm, Match match, int32 *outCount)
{
    for (uint32 i = 0; i < vm->numDevices; i++) {
        CastrelDevice *device = CastrelDeviceAt(vm, i);
        if (device == NULL) {
            return QUIB_E_INVALID_ARG;
        }
        *outCount += match(device) ? 1 : 0;
    }
    return QUIB_OK;
}

// The index-th device accepted by match, in *outHandle (0 when fewer match).
template <typename Match>
QuibError FindDevice(const CastrelVM *vm, Match match, int32 index, QuibHandle *outHandle)
{
    for (uint32 i = 0; i < vm->numDevices; i++) {
        CastrelDevice *device = CastrelDeviceAt(vm, i);
        if (device == NULL) {
            return QUIB_E_INVALID_ARG;
        }
        if (match(device) && --index < 0) {
            *outHandle = vm->devices[i];
            return QUIB_OK;
        }
    }
    return QUIB_OK;
}

QuibError FinishFetch(QuibHandle found, QuibHandle *outDevice)
{
    if (found == 0) {
        return QUIB_LOG_ERROR(QUIB_E_DEVICE_NOT_FOUND, NULL);
    }
    Quib_AddRefHandleImpl(found, __FILE__, __LINE__);
    *outDevice = found;
    return QUIB_OK;
}

bool ValueIs(DudoCtxH context, const char *path, const char *expected)
{
    char value[256];
    return CastrelDeviceReadText(context, path, value) == QUIB_OK &&
           strcasecmp(value, expected) == 0;
}

// The element's "present"; FALSE when it cannot be read.
QuibError ReadPresent(DudoCtxH context, const char *element, Bool *present)
{
    if (Dudo_SetCurrentPath(context, element) < 0 ||
        Dudo_GetBool(context, "present", present) < 0) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

// The element is a present NIC whose backing is a LAN segment ("pvn"); reads fail with DUDO.
QuibError IsPVNNIC(DudoCtxH context, const char *element, bool *isPVN)
{
    *isPVN = false;
    Bool present = FALSE;
    char value[256];
    QuibError err = ReadPresent(context, element, &present);
    if (err != QUIB_OK || !present) {
        return err;
    }
    if ((err = CastrelDeviceReadText(context, "class", value)) != QUIB_OK ||
        strcasecmp(value, "nic") != 0) {
        return err;
    }
    if ((err = CastrelDeviceReadText(context, "class/nic/hostif", value)) != QUIB_OK) {
        return err;
    }
    *isPVN = strcasecmp(value, "pvn") == 0;
    return QUIB_OK;
}

}  // namespace

QuibError QuibVM_GetNumDevices(QuibHandle vmHandle, int32 controllerType, int32 bus,
                               int32 deviceType, int32 *outCount)
{
    QUIB_LOG(
        "QuibVM_GetNumDevices. vmHandle = %d, inCtlrType = %d, inCtlrBusNum = %d, "
        "inDeviceType = %d\n",
        (int)vmHandle, controllerType, bus, deviceType);
    if (outCount == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outCount = 0;
    if (controllerType == QUIB_CONTROLLER_ANY && deviceType != QUIB_DEVICE_TYPE_ANY) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "any controller needs any device type");
    }
    CastrelHandleState *state = NULL;
    CastrelVM *vm = LockVM(vmHandle, &state);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    QuibError err = QUIB_OK;
    if (controllerType == QUIB_CONTROLLER_ANY) {
        *outCount = (int32)vm->numDevices;
    } else if (bus < 0) {
        err = QUIB_E_INVALID_ARG;
    } else {
        err = CountDevices(
            vm, [&](const CastrelDevice *d) { return Matches(d, controllerType, bus, deviceType); },
            outCount);
    }
    CastrelUnlockHandleState(state);
    if (err != QUIB_OK) {
        *outCount = 0;
        return QUIB_LOG_ERROR(err, NULL);
    }
    QUIB_LOG("QuibVM_GetNumDevices. *numDevicesResult = %d\n", *outCount);
    return QUIB_OK;
}

QuibError QuibVM_GetNumDevicesSimple(QuibHandle vmHandle, int32 deviceType, int32 *outCount)
{
    QUIB_LOG("QuibVM_GetNumDevicesSimple. inDeviceType = %d\n", deviceType);
    CastrelHandleState *state = NULL;
    CastrelVM *vm = outCount != NULL ? LockVM(vmHandle, &state) : NULL;
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outCount = 0;
    QuibError err = QUIB_OK;
    if (deviceType == QUIB_DEVICE_TYPE_ANY) {
        *outCount = (int32)vm->numDevices;
    } else {
        err = CountDevices(
            vm,
            [&](const CastrelDevice *d) { return RUXIDeviceIsKindOf(d->deviceType, deviceType); },
            outCount);
    }
    CastrelUnlockHandleState(state);
    if (err != QUIB_OK) {
        *outCount = 0;
        return QUIB_LOG_ERROR(err, NULL);
    }
    return QUIB_OK;
}

QuibError QuibVM_GetDevice(QuibHandle vmHandle, int32 controllerType, int32 bus, int32 deviceType,
                           int32 index, QuibHandle *outDevice)
{
    QUIB_LOG(
        "QuibVM_GetDevice. vmHandle = %d, inCtlrType = %d, inCtlrBusNum = %d, "
        "inDeviceType = %d, index = %d\n",
        (int)vmHandle, controllerType, bus, deviceType, index);
    if (outDevice == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outDevice = 0;
    if (controllerType == QUIB_CONTROLLER_ANY && deviceType != QUIB_DEVICE_TYPE_ANY) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "any controller needs any device type");
    }
    CastrelHandleState *state = NULL;
    CastrelVM *vm = LockVM(vmHandle, &state);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    QuibError err = QUIB_OK;
    QuibHandle found = 0;
    if (index < 0 || (uint32)index >= vm->numDevices) {
        err = QUIB_E_INVALID_ARG;
    } else if (controllerType == QUIB_CONTROLLER_ANY) {
        found = vm->devices[index];
        QUIB_LOG("QuibVM_GetDevice for any device. *resultHandle = %d\n", (int)found);
    } else if (bus < 0) {
        err = QUIB_E_INVALID_ARG;
    } else {
        err = FindDevice(
            vm, [&](const CastrelDevice *d) { return Matches(d, controllerType, bus, deviceType); },
            index, &found);
        if (found != 0) {
            QUIB_LOG("QuibVM_GetDevice. Found the device. *resultHandle = %d\n", (int)found);
        }
    }
    if (err == QUIB_OK) {
        err = FinishFetch(found, outDevice);
    }
    CastrelUnlockHandleState(state);
    return err != QUIB_OK ? QUIB_LOG_ERROR(err, NULL) : QUIB_OK;
}

QuibError QuibVM_GetDeviceSimple(QuibHandle vmHandle, int32 deviceType, int32 index,
                                 QuibHandle *outDevice)
{
    QUIB_LOG("QuibVM_GetDeviceSimple. inDeviceType = %d, index = %d\n", deviceType, index);
    if (outDevice == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outDevice = 0;
    CastrelHandleState *state = NULL;
    CastrelVM *vm = LockVM(vmHandle, &state);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    QuibError err = QUIB_OK;
    QuibHandle found = 0;
    if (index < 0 || (uint32)index >= vm->numDevices) {
        err = QUIB_E_INVALID_ARG;
    } else if (deviceType == QUIB_DEVICE_TYPE_ANY) {
        found = vm->devices[index];
    } else {
        err = FindDevice(
            vm,
            [&](const CastrelDevice *d) { return RUXIDeviceIsKindOf(d->deviceType, deviceType); },
            index, &found);
    }
    if (err == QUIB_OK) {
        err = FinishFetch(found, outDevice);
    }
    CastrelUnlockHandleState(state);
    return err != QUIB_OK ? QUIB_LOG_ERROR(err, NULL) : QUIB_OK;
}

Bool QuibVM_IsDevicePresent(CastrelVM *vm, int32 deviceType, Bool onSCSI, int32 bus, int32 unit)
{
    CastrelHandleState *state = vm != NULL ? vm->vmHandleState : NULL;
    if (state == NULL) {
        QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
        return FALSE;
    }
    CastrelLockHandleState(state);
    char *className = NULL;
    bool present = false;
    DudoCtxH context = state->dudoContext;
    if (RUXIDeviceClassNameForType(deviceType, onSCSI, &className) == QUIB_OK && context != NULL &&
        state->dudoPath != NULL) {
        std::string classNode = std::string("class/") + className;
        bool onController = strcmp(className, "ideDev") == 0 || strcmp(className, "scsiDev") == 0;
        CastrelDeviceWalkArray(
            context, state->dudoPath, kDeviceArray, nullptr,
            [&](const char *element, bool *stop) -> QuibError {
                Bool elementPresent = FALSE;
                if (ReadPresent(context, element, &elementPresent) != QUIB_OK) {
                    return QUIB_E_DUDO;
                }
                if (!elementPresent || !ValueIs(context, "class", className)) {
                    return QUIB_OK;
                }
                int32 value = 0;
                if (bus >= 0 && onController) {
                    std::string path = classNode + "/ctlrIx";
                    if (CastrelDeviceReadInt(context, path.c_str(), &value) != QUIB_OK) {
                        return QUIB_E_DUDO;
                    }
                    if (value != bus) {
                        return QUIB_OK;
                    }
                }
                if (unit >= 0) {
                    std::string path = classNode + "/ix";
                    if (CastrelDeviceReadInt(context, path.c_str(), &value) != QUIB_OK) {
                        return QUIB_E_DUDO;
                    }
                    if (value != unit) {
                        return QUIB_OK;
                    }
                }
                *stop = present = true;
                return QUIB_OK;
            });
    }
    free(className);
    CastrelUnlockHandleState(state);
    return present ? TRUE : FALSE;
}

QuibError QuibVM_FindNICForPVN(QuibHandle vmHandle, const char *lanSegmentId, Bool *outFound,
                               int32 *outNICIndex)
{
    *outFound = FALSE;
    if (lanSegmentId == NULL || !Unicode_IsBufferValid(lanSegmentId, -1, STRING_ENCODING_UTF8)) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_UTF8_STRING, NULL);
    }
    CastrelHandleState *state = NULL;
    CastrelVM *vm = LockVM(vmHandle, &state);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    DudoCtxH context = state->dudoContext;
    QuibError err = QUIB_OK;
    if (context != NULL && state->dudoPath != NULL) {
        err = CastrelDeviceWalkArray(
            context, state->dudoPath, kDeviceArray, nullptr,
            [&](const char *element, bool *stop) -> QuibError {
                bool isPVN = false;
                QuibError step = IsPVNNIC(context, element, &isPVN);
                char id[256];
                if (step != QUIB_OK || !isPVN) {
                    return step;
                }
                if ((step = CastrelDeviceReadText(context, "class/nic/hostif/pvn/pvnID", id)) !=
                        QUIB_OK ||
                    strcasecmp(id, lanSegmentId) != 0) {
                    return step;
                }
                int32 index = 0;
                if ((step = CastrelDeviceReadInt(context, "class/nic/ix", &index)) == QUIB_OK) {
                    *outFound = TRUE;
                    *outNICIndex = index;
                    *stop = true;
                }
                return step;
            });
    }
    CastrelUnlockHandleState(state);
    return err != QUIB_OK ? QUIB_LOG_ERROR(err, NULL) : QUIB_OK;
}

QuibError CastrelVMBridgePVNNICs(CastrelHandleState *vmState)
{
    if (vmState == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(vmState);
    DudoCtxH context = vmState->writeContext;
    QuibError err = QUIB_OK;
    if (context != NULL && vmState->dudoPath != NULL) {
        err = CastrelDeviceWalkArray(
            context, vmState->dudoPath, kDeviceArray, nullptr,
            [&](const char *element, bool *) -> QuibError {
                bool isPVN = false;
                QuibError step = IsPVNNIC(context, element, &isPVN);
                if (step != QUIB_OK || !isPVN) {
                    return step;
                }
                return Dudo_Set(context, "class/nic/hostif", "bridged") < 0 ? QUIB_E_DUDO : QUIB_OK;
            });
    }
    CastrelUnlockHandleState(vmState);
    return err != QUIB_OK ? QUIB_LOG_ERROR(err, NULL) : QUIB_OK;
}
