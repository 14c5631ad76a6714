// The device object of each type: CD-ROM drives and images, floppies and USB devices.
#include "log.h"
#include "remoteDeviceKinds.h"
#include "remoteUsb.h"

// The CD-ROM types share one open function, which gets the whole spec and so can still tell them
// apart. NULL means an unknown type or a failed open, and both are logged by then.
RemoteDevice *RemoteDevice_GetOps(const RemoteDeviceSpec *spec)
{
    RemoteDevice *device = NULL;
    switch (spec->type) {
        case REMOTEDEVICE_CDROM_LEGACY:
        case REMOTEDEVICE_CDROM_IMAGE:
        case REMOTEDEVICE_CDROM_RAW:
        case REMOTEDEVICE_CDROM_PASSTHROUGH:
            device = RemoteCdrom_Open(spec);
            break;
        case REMOTEDEVICE_FLOPPY:
            device = RemoteFloppy_Open(spec);
            break;
        case REMOTEDEVICE_USB:
            device = RemoteUsb_Open(spec);
            break;
        default:
            // Returns at once, so the message below stands for a failed open only.
            Warning("Invalid remoteDeviceType %d\n", (int)spec->type);
            return NULL;
    }
    if (device == NULL) {
        Warning("Unable to open remoteDevice\n");
    }
    return device;
}
