#include "castrelVDBacking.h"

#include <stdlib.h>
#include <string.h>

#include "castrelDevice.h"
#include "castrelLog.h"
#include "castrelVM.h"
#include "dudolib.h"

namespace {

// A relative disk path names a file in the VM's own folder.
char *InVMFolder(CastrelHandleState *deviceState, char *path)
{
    CastrelHandleState *vmState = deviceState->parent;
    const CastrelVM *vm = vmState != NULL && vmState->handleType == CASTREL_HANDLE_TYPE_VM
                              ? (const CastrelVM *)vmState->typeState
                              : NULL;
    const char *cfg = vm != NULL ? vm->ruxFileName : NULL;
    const char *slash = cfg != NULL ? strrchr(cfg, '/') : NULL;
    if (path[0] == '/' || slash == NULL) {
        return path;
    }
    size_t folder = (size_t)(slash - cfg) + 1;
    char *joined = (char *)malloc(folder + strlen(path) + 1);
    if (joined != NULL) {
        memcpy(joined, cfg, folder);
        strcpy(joined + folder, path);
    }
    free(path);
    return joined;
}

// The device of deviceHandle with its state, after the out value is cleared; NULL for a NULL
// out or a handle that is no device.
template <typename T>
CastrelDevice *DeviceFor(QuibHandle deviceHandle, T *out, CastrelHandleState **outState)
{
    if (out == NULL) {
        return NULL;
    }
    *out = 0;
    return CastrelDeviceOfHandle(deviceHandle, outState);
}

}  // namespace

QuibError QuibDevice_GetBacking(QuibHandle deviceHandle, QuibHandle *outBacking)
{
    CastrelHandleState *state = NULL;
    CastrelDevice *device = DeviceFor(deviceHandle, outBacking, &state);
    if (device == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(state);
    if (device->typeInfo != NULL && device->typeInfo->supportsBacking && device->backing != 0) {
        *outBacking = device->backing;
        Quib_AddRefHandleImpl(device->backing, __FILE__, __LINE__);
    }
    CastrelUnlockHandleState(state);
    return QUIB_OK;
}

QuibError CastrelVDBackingGetDiskPathName(QuibHandle deviceHandle, char **outPath)
{
    CastrelHandleState *state = NULL;
    CastrelDevice *device = DeviceFor(deviceHandle, outPath, &state);
    if (device == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(state);
    QuibError err = QUIB_OK;
    char hostif[64] = "";
    if (state->isWorkingCopy || state->dudoContext == NULL || state->dudoPath == NULL) {
        err = QUIB_E_INVALID_ARG;
    } else if (Dudo_SetCurrentPath(state->dudoContext, state->dudoPath) < 0 ||
               Dudo_Get(state->dudoContext, "hostif", hostif, sizeof hostif) < 0) {
        err = QUIB_E_DUDO;
    } else if (strcmp(hostif, "file") != 0) {
        err = QUIB_E_INVALID_ARG;
    } else {
        char *path = NULL;
        err = Dudo_AllocGet(state->dudoContext, NULL, "file", &path) < 0 || path == NULL
                  ? QUIB_E_DUDO
                  : QUIB_OK;
        if (err == QUIB_OK && (path = InVMFolder(state, path)) == NULL) {
            err = QUIB_E_OUT_OF_MEMORY;
        }
        *outPath = err == QUIB_OK ? path : NULL;
        if (err != QUIB_OK) {
            free(path);
        }
    }
    CastrelUnlockHandleState(state);
    return err != QUIB_OK ? QUIB_LOG_ERROR(err, NULL) : QUIB_OK;
}
