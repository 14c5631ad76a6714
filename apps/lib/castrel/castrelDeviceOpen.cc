// Device handles made from the elements of a VM's DUDO device tree.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "castrelBacking.h"
#include "castrelDeviceInt.h"
#include "castrelLog.h"
#include "castrelVM.h"

namespace {

bool IsElementPath(const char *path)
{
    std::string p = path;
    while (!p.empty() && p.back() == '/') {
        p.pop_back();
    }
    size_t slash = p.rfind('/');
    std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
    return leaf.size() > 1 && leaf[0] == '#';
}

// Moves the current path to relative, seen from the current path.
DudoRet MoveTo(DudoCtxH context, const char *relative)
{
    char absolute[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetAbsPath(context, relative, absolute);
    return ret < 0 ? ret : Dudo_SetCurrentPath(context, absolute);
}

bool ClassIs(const char *className, const char *name)
{
    return strcasecmp(className, name) == 0;
}

bool OnController(const char *className)
{
    return ClassIs(className, "ideDev") || ClassIs(className, "scsiDev");
}

// The class node below the element at elementPath; the class's name in className.
DudoRet EnterClassNode(DudoCtxH context, const char *elementPath, char (&className)[256])
{
    DudoRet ret = Dudo_SetCurrentPath(context, elementPath);
    if (ret >= 0) {
        ret = Dudo_Get(context, "class", className, sizeof className);
    }
    if (ret >= 0 && className[0] == '\0') {
        ret = DUDO_E_FAIL;
    }
    if (ret >= 0) {
        ret = MoveTo(context, "class");
    }
    return ret >= 0 ? MoveTo(context, className) : ret;
}

QuibError ReadBusAndUnit(DudoCtxH context, const char *className, int32 *bus, int32 *unit)
{
    DudoRet ret = 0;
    if (OnController(className)) {
        ret = Dudo_GetInt(context, "ctlrIx", bus);
        ret = ret < 0 ? ret : Dudo_GetInt(context, "ix", unit);
    } else if (ClassIs(className, "floppy") || ClassIs(className, "serial") ||
               ClassIs(className, "parallel") || ClassIs(className, "nic") ||
               ClassIs(className, "scsiCtlr")) {
        *bus = 0;
        ret = Dudo_GetInt(context, "ix", unit);
    } else {
        *bus = 0;
        ret = Dudo_GetInt(context, "../../slotNum", unit);
    }
    return ret < 0 ? QUIB_E_DUDO : QUIB_OK;
}

// The class-name table's lookup name of the device at the class node, its controller type,
// and the node path (the current path when it returns).
QuibError ReadType(DudoCtxH context, const char *className, int32 *controllerType,
                   int32 *deviceType)
{
    std::string lookup = className;
    *controllerType = QUIB_CONTROLLER_NONE;
    DudoRet ret = 0;
    if (OnController(className)) {
        char subclass[256] = "";
        ret = Dudo_Get(context, "subclass", subclass, sizeof subclass);
        if (ret >= 0 && subclass[0] == '\0') {
            ret = DUDO_E_FAIL;
        }
        ret = ret < 0 ? ret : MoveTo(context, "subclass");
        ret = ret < 0 ? ret : MoveTo(context, subclass);
        lookup = subclass;
        *controllerType = ClassIs(className, "ideDev") ? QUIB_CONTROLLER_IDE : QUIB_CONTROLLER_SCSI;
    } else if (ClassIs(className, "audio")) {
        char emulation[256] = "";
        ret = Dudo_Get(context, "emulation", emulation, sizeof emulation);
        if (ret >= 0) {
            if (strcmp(emulation, "sb16") == 0) {
                lookup = "audiosb16";
            } else if (strcmp(emulation, "es1371") == 0) {
                lookup = "audioes1371";
            } else if (strcmp(emulation, "hdaudio") == 0) {
                lookup = "audiohd";
            } else {
                return Quib_LogError(QUIB_E_INVALID_ARG, "RUXIDeviceGetType", __LINE__,
                                     "castrelVMDevices", (unsigned long)Util_GetCurrentThreadId(),
                                     "sound emulation \"%s\"", emulation);
            }
        }
    }
    if (ret < 0) {
        return Quib_TranslateDUDOError(ret);
    }
    if (!CastrelDeviceTypeForClassName(lookup.c_str(), deviceType)) {
        return Quib_LogError(QUIB_E_FAIL, "RUXIDeviceGetType", __LINE__, "castrelVMDevices",
                             (unsigned long)Util_GetCurrentThreadId(), "unknown device class %s",
                             lookup.c_str());
    }
    return QUIB_OK;
}

QuibError AppendDevice(CastrelVM *vm, QuibHandle handle)
{
    QuibHandle *grown =
        (QuibHandle *)realloc(vm->devices, (size_t)(vm->numDevices + 1) * sizeof *grown);
    if (grown == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    vm->devices = grown;
    vm->devices[vm->numDevices++] = handle;
    return QUIB_OK;
}

}  // namespace

QuibError CastrelDeviceWalkArray(DudoCtxH context, const char *basePath, const char *arrayPath,
                                 const std::function<QuibError()> &before,
                                 const std::function<QuibError(const char *, bool *)> &visit)
{
    char array[DUDO_PATH_BUF_SIZE];
    char next[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    if (Dudo_SetCurrentPath(context, basePath) < 0 ||
        Dudo_GetAbsPath(context, arrayPath, array) < 0) {
        return QUIB_E_DUDO;
    }
    QuibError err = before ? before() : QUIB_OK;
    if (err != QUIB_OK) {
        return err;
    }
    DudoRet ret = Dudo_GetFirstChild(context, array, next);
    while (ret == DUDO_S_OK) {
        if (Dudo_GetAbsPath(context, next, element) < 0) {
            return QUIB_E_DUDO;
        }
        if (IsElementPath(element)) {
            bool stop = false;
            err = visit(element, &stop);
            if (err != QUIB_OK || stop) {
                return err;
            }
        }
        if (Dudo_SetCurrentPath(context, basePath) < 0) {
            return QUIB_E_DUDO;
        }
        err = before ? before() : QUIB_OK;
        if (err != QUIB_OK) {
            return err;
        }
        ret = Dudo_GetNextSibling(context, element, next);
    }
    return ret < 0 ? QUIB_E_DUDO : QUIB_OK;
}

QuibError CastrelDeviceReadInt(DudoCtxH context, const char *path, int32 *value)
{
    return Dudo_GetInt(context, path, value) < 0 ? QUIB_E_DUDO : QUIB_OK;
}

QuibError CastrelDeviceReadText(DudoCtxH context, const char *path, char (&value)[256])
{
    value[0] = '\0';
    return Dudo_Get(context, path, value, sizeof value) < 0 ? QUIB_E_DUDO : QUIB_OK;
}

QuibError RUXIDeviceGetInfoFromDUDO(CastrelHandleState *vmState, const char *elementPath,
                                    char **outNodePath, int32 *outControllerType,
                                    int32 *outDeviceType, int32 *outBus, int32 *outUnit)
{
    if (vmState == NULL || elementPath == NULL || vmState->dudoContext == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    DudoCtxH context = vmState->dudoContext;
    char className[256] = "";
    int32 bus = -1;
    int32 unit = -1;
    if (EnterClassNode(context, elementPath, className) < 0 ||
        ReadBusAndUnit(context, className, &bus, &unit) != QUIB_OK) {
        return QUIB_LOG_ERROR(QUIB_E_DUDO, "cannot read the device at %s", elementPath);
    }
    int32 controllerType = QUIB_CONTROLLER_ANY;
    int32 deviceType = 0;
    char *nodePath = NULL;
    if (outNodePath != NULL || outControllerType != NULL || outDeviceType != NULL) {
        DudoRet ret = EnterClassNode(context, elementPath, className);
        if (ret < 0) {
            return QUIB_LOG_ERROR(Quib_TranslateDUDOError(ret), NULL);
        }
        QuibError err = ReadType(context, className, &controllerType, &deviceType);
        if (err != QUIB_OK) {
            return err;
        }
        char absolute[DUDO_PATH_BUF_SIZE];
        if ((ret = Dudo_GetCurrentPath(context, absolute)) < 0) {
            return QUIB_LOG_ERROR(Quib_TranslateDUDOError(ret), NULL);
        }
        if (outNodePath != NULL && (nodePath = strdup(absolute)) == NULL) {
            return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
        }
    }
    if (outNodePath != NULL) {
        *outNodePath = nodePath;
    }
    if (outControllerType != NULL) {
        *outControllerType = controllerType;
    }
    if (outDeviceType != NULL) {
        *outDeviceType = deviceType;
    }
    if (outBus != NULL) {
        *outBus = bus;
    }
    if (outUnit != NULL) {
        *outUnit = unit;
    }
    return QUIB_OK;
}

QuibError RUXIDeviceOpen(CastrelHandleState *vmState, const char *elementPath,
                         QuibHandle *outHandle)
{
    *outHandle = 0;
    CastrelVM *vm = vmState != NULL && vmState->handleType == CASTREL_HANDLE_TYPE_VM
                        ? (CastrelVM *)vmState->typeState
                        : NULL;
    if (vm == NULL || vmState->isWorkingCopy) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    char *nodePath = NULL;
    int32 controllerType = QUIB_CONTROLLER_ANY;
    int32 deviceType = 0;
    int32 bus = -1;
    int32 unit = -1;
    CastrelLockHandleState(vmState);
    QuibError err = RUXIDeviceGetInfoFromDUDO(vmState, elementPath, &nodePath, &controllerType,
                                              &deviceType, &bus, &unit);
    const CastrelDeviceTypeInfo *row = RUXIDeviceGetTypeInfo(deviceType);
    if (err != QUIB_OK || row == NULL) {
        CastrelUnlockHandleState(vmState);
        free(nodePath);
        return err;
    }
    CastrelHandleState *state = NULL;
    QuibHandle handle = 0;
    err = RUXIDeviceAllocateHandle(deviceType, row, controllerType, vmState, &state, &handle);
    if (err == QUIB_OK) {
        CastrelDevice *device = (CastrelDevice *)state->typeState;
        device->busNumber = bus;
        device->driveNumber = unit;
        state->dudoPath = nodePath;
        nodePath = NULL;
        err = RUXIDeviceGenerateUniqueId(FALSE, state, &device->uniqueId);
        err = err != QUIB_OK ? err : CastrelVDBackingOpen(state);
        err = err != QUIB_OK ? err : AppendDevice(vm, handle);
        if (err == QUIB_OK) {
            QUIB_LOG("%s: open new device type %d uniqueId %d for handle %d\n", "RUXIDeviceOpen",
                     deviceType, device->uniqueId, (int)handle);
            *outHandle = handle;
        } else {
            Quib_ReleaseHandle(handle);
        }
    }
    CastrelUnlockHandleState(vmState);
    free(nodePath);
    return err != QUIB_OK ? QUIB_LOG_ERROR(err, NULL) : QUIB_OK;
}
