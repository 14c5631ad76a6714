// The device objects of each type. The CD-ROM and floppy back ends are not part of this
// library yet: a CD-ROM or floppy device answers no request (the first one ends the
// connection).
#include <stdlib.h>

#include "log.h"
#include "remoteDeviceInt.h"
#include "remoteUsb.h"
#include "utilMem.h"

namespace {

struct PendingDevice {
    RemoteDevice base;
    uint32 type;
};

int32 PendingHandleRequest(RemoteDevice *device, RemoteDeviceConnection *, uint32 value,
                           const void *, uint32)
{
    Warning("REMDEV: device type %u cannot serve request %u yet\n", ((PendingDevice *)device)->type,
            value);
    return -1;
}

void PendingClose(RemoteDevice *device, int, int)
{
    free(device);
}

const RemoteDeviceOps pendingOps = {PendingHandleRequest, PendingClose};

}  // namespace

RemoteDevice *RemoteDevice_GetOps(const RemoteDeviceSpec *spec)
{
    if (spec->type > REMOTEDEVICE_USB) {
        Warning("Invalid remoteDeviceType %d\n", (int)spec->type);
        return NULL;
    }
    if (spec->type == REMOTEDEVICE_USB) {
        RemoteDevice *device = RemoteUsb_Open(spec);
        if (device == NULL) {
            Warning("Unable to open remoteDevice\n");
        }
        return device;
    }
    PendingDevice *device = (PendingDevice *)Util_SafeCalloc(1, sizeof *device);
    device->base.ops = &pendingOps;
    device->type = spec->type;
    return &device->base;
}
