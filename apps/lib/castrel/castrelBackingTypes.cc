// The backing type table: which backing types each device type takes and the properties of
// each combination, read from DUDO relative to the device node or answered by the backing's
// own accessors.
#include "castrelBacking.h"

namespace {

#define T(kind) QUIB_PROPERTYTYPE_##kind
#define END                                     \
    {                                           \
        0, 0, 0, 0, NULL, NULL, "PROPERTY_NONE" \
    }
#define DUDO(id, kind, flags, path, name)                          \
    {                                                              \
        id, T(kind), CASTREL_STORAGE_DUDO, flags, path, NULL, name \
    }
#define CUSTOM(id, kind, flags, name)                                   \
    {                                                                   \
        id, T(kind), CASTREL_STORAGE_OPERATION, flags, NULL, NULL, name \
    }

#define WRITE_THROUGH DUDO(DISK_WRITE_THROUGH, BOOL, 0, "writethru", "DISK_WRITE_THROUGH")
#define MODE DUDO(DISK_MODE, STRING, 0, "mode", "DISK_MODE")
#define SHARES DUDO(DISK_SCHEDULER_SHARES, STRING, 0, "sched/shares", "DISK_SCHEDULER_SHARES")
#define CTK DUDO(DISK_CTK_ENABLED, BOOL, 0, "ctkEnabled", "DISK_CTK_ENABLED")
#define HOST_FILE(path) DUDO(DEVICE_HOST_FILE, STRING, 0, path, "DEVICE_HOST_FILE")
#define HOST_DEVICE(path) DUDO(DEVICE_HOST_DEVICE, STRING, 0, path, "DEVICE_HOST_DEVICE")
#define AUTODETECT(path) DUDO(DEVICE_AUTODETECT, BOOL, 0, path, "DEVICE_AUTODETECT")
#define NETWORK_NAME(name) DUDO(SWITCH_NETWORK_NAME, STRING, 0, "networkName", name)
#define PORT_ID(name) DUDO(SWITCH_PORTID, INTEGER, 1, "portID", name)
#define PASS_THRU(name) CUSTOM(SWITCH_IN_PASS_THRU, BOOL, 1, name)

const CastrelPropertyDef diskDeviceDefs[] = {
    DUDO(DISK_HOST_DEVICE_TYPE, STRING, 0, "hostif/device/type", NULL),
    HOST_FILE("file"),
    MODE,
    WRITE_THROUGH,
    CTK,
    END,
};

const CastrelPropertyDef diskFileDefs[] = {
    HOST_FILE("file"),
    MODE,
    SHARES,
    WRITE_THROUGH,
    DUDO(HOST_DISK_CAPACITY, INT64, 1, "hostif/file/size", "HOST_DISK_CAPACITY"),
    DUDO(DISK_FILE_MONOLITHIC, BOOL, 0, "hostif/file/mono", "DISK_FILE_MONOLITHIC"),
    DUDO(DISK_FILE_FLAT, BOOL, 0, "hostif/file/flat", "DISK_FILE_FLAT"),
    CTK,
    END,
};

const CastrelPropertyDef cdromDeviceDefs[] = {
    HOST_DEVICE("hostif/device/hostdev"),
    DUDO(CDROM_RAW_DEVICE, BOOL, 0, "hostif/device/raw", "CDROM_RAW_DEVICE"),
    DUDO(CDROM_EXCLUSIVE, BOOL, 0, "hostif/device/exclusive", "CDROM_EXCLUSIVE"),
    AUTODETECT("hostif/device/autodetect"),
    END,
};

const CastrelPropertyDef imageDefs[] = {
    HOST_FILE("hostif/image/filePath"),
    END,
};

const CastrelPropertyDef scsiGenericDefs[] = {
    HOST_DEVICE("hostdev"),
    END,
};

const CastrelPropertyDef pciPassthruDefs[] = {
    DUDO(PCI_PASSTHRU_BACKING_DEVICE_ID, STRING, 0, "deviceId", "PCI_PASSTHRU_BACKING_DEVICE_ID"),
    DUDO(PCI_PASSTHRU_BACKING_SYSTEM_ID, STRING, 0, "systemId", "PCI_PASSTHRU_BACKING_SYSTEM_ID"),
    DUDO(PCI_PASSTHRU_BACKING_VENDOR_ID, STRING, 0, "vendorId", "PCI_PASSTHRU_BACKING_VENDOR_ID"),
    DUDO(PCI_PASSTHRU_BACKING_ID, STRING, 0, "id", "PCI_PASSTHRU_BACKING_ID"),
    END,
};

// Host devices of floppy drives, serial and parallel ports.
const CastrelPropertyDef hostDeviceDefs[] = {
    HOST_DEVICE("hostif/device/hostdev"),
    AUTODETECT("hostif/device/autodetect"),
    END,
};

const CastrelPropertyDef namedNetworkDefs[] = {
    NETWORK_NAME("SWITCH_NETWORK_NAME"),
    PORT_ID("SWITCH_PORTID"),
    PASS_THRU("SWITCH_IN_PASS_THRU"),
    END,
};

const CastrelPropertyDef hostInterfaceDefs[] = {
    NETWORK_NAME(NULL),
    PORT_ID(NULL),
    PASS_THRU(NULL),
    DUDO(SWITCH_LEGACY_TYPE, STRING, 0, "hostif", "SWITCH_LEGACY_TYPE"),
    DUDO(SWITCH_LEGACY_NAME, STRING, 0, "backingName", "SWITCH_LEGACY_NAME"),
    END,
};

const CastrelPropertyDef dvSwitchDefs[] = {
    DUDO(DVSWITCH_UUID, STRING, 0, "switchId", "DVSWITCH_UUID"),
    DUDO(DVPORT_KEY, STRING, 0, "portId", "DVPORT_KEY"),
    DUDO(DVPORT_CONNECTION_ID, INTEGER, 0, "cnxId", "DVPORT_CONNECTION_ID"),
    DUDO(DVPORTGRP_KEY, STRING, 0, "portgroupId", "DVPORTGRP_KEY"),
    END,
};

const CastrelPropertyDef fileDefs[] = {
    HOST_FILE("hostif/file/filePath"),
    END,
};

const CastrelPropertyDef pipeDefs[] = {
    DUDO(DEVICE_HOST_PIPE, STRING, 0, "hostif/pipe/filePath", "DEVICE_HOST_PIPE"),
    DUDO(SERIAL_PORT_PIPE_ENDPOINT, STRING, 0, "hostif/pipe/endPoint", "SERIAL_PORT_PIPE_ENDPOINT"),
    DUDO(SERIAL_PORT_PIPE_TRY_NO_LOSS, BOOL, 0, "hostif/pipe/tryNoRxLoss",
         "SERIAL_PORT_PIPE_TRY_NO_LOSS"),
    END,
};

const CastrelPropertyDef networkSerialDefs[] = {
    DUDO(SERIAL_PORT_NETWORK_URL, STRING, 0, "hostif/network/url", "SERIAL_PORT_NETWORK_URL"),
    DUDO(SERIAL_PORT_NETWORK_ENDPOINT, STRING, 0, "hostif/network/endPoint",
         "SERIAL_PORT_NETWORK_ENDPOINT"),
    DUDO(SERIAL_PORT_NETWORK_TRY_NO_LOSS, BOOL, 0, "hostif/network/tryNoRxLoss",
         "SERIAL_PORT_NETWORK_TRY_NO_LOSS"),
    DUDO(SERIAL_PORT_NETWORK_VSPC, STRING, 0, "hostif/network/vspcPath",
         "SERIAL_PORT_NETWORK_VSPC"),
    END,
};

const CastrelPropertyDef thinPrintDefs[] = {
    END,
};

const CastrelPropertyDef es1371Defs[] = {
    HOST_DEVICE("emulation/es1371/hostdev"),
    AUTODETECT("emulation/es1371/autodetect"),
    END,
};

const CastrelPropertyDef sb16Defs[] = {
    HOST_DEVICE("emulation/sb16/hostdev"),
    AUTODETECT("emulation/sb16/autodetect"),
    END,
};

const CastrelPropertyDef hdAudioDefs[] = {
    DUDO(DEVICE_HOST_DEVICE, STRING, 0, "emulation/hdaudio/hostdev", NULL),
    DUDO(DEVICE_AUTODETECT, BOOL, 0, "emulation/hdaudio/autodetect", NULL),
    END,
};

#define USB_COMMON                                                                         \
    CUSTOM(USB_DEVICEBACKING_PATTERN, STRING, 0, "USB_DEVICEBACKING_PATTERN"),             \
        CUSTOM(USB_DEVICEBACKING_PHYS_PATH, STRING, 1, "USB_DEVICEBACKING_PHYS_PATH"),     \
        CUSTOM(USB_DEVICEBACKING_FAMILY, INTEGER, 1, "USB_DEVICEBACKING_FAMILY"),          \
        CUSTOM(USB_DEVICEBACKING_PRODUCT, INTEGER, 1, "USB_DEVICEBACKING_PRODUCT"),        \
        CUSTOM(USB_DEVICEBACKING_VENDOR, INTEGER, 1, "USB_DEVICEBACKING_VENDOR"),          \
        CUSTOM(USB_DEVICEBACKING_SPEED, INTEGER, 1, "USB_DEVICEBACKING_SPEED"),            \
        CUSTOM(USB_DEVICEBACKING_AUTOCLEAN, BOOL, 0, "USB_DEVICEBACKING_AUTOCLEAN"),       \
        CUSTOM(USB_DEVICEBACKING_ID, INT64, 1, "USB_DEVICEBACKING_ID"),                    \
        CUSTOM(USB_DEVICEBACKING_NAME, STRING, 1, "USB_DEVICEBACKING_NAME"),               \
        CUSTOM(USB_DEVICEBACKING_DESCRIPTION, STRING, 1, "USB_DEVICEBACKING_DESCRIPTION"), \
        CUSTOM(USB_DEVICEBACKING_PERSISTENT, BOOL, 0, "USB_DEVICEBACKING_PERSISTENT"),     \
        CUSTOM(USB_DEVICEBACKING_STICKY, BOOL, 0, "USB_DEVICEBACKING_STICKY")

const CastrelPropertyDef usbPatternDefs[] = {
    USB_COMMON,
    CUSTOM(USB_DEVICEBACKING_REMOTE, INTEGER, 1, "USB_DEVICEBACKING_REMOTE"),
    END,
};

const CastrelPropertyDef usbOtherDefs[] = {
    USB_COMMON,
    END,
};

const CastrelBackingTypeInfo backingTypes[] = {
    {QUIB_DEVICE_TYPE_SCSI_CONTROLLER, QUIB_BACKING_TYPE_NONE, NULL},
    {QUIB_DEVICE_TYPE_IDE_CONTROLLER, QUIB_BACKING_TYPE_NONE, NULL},
    {QUIB_DEVICE_TYPE_USB_CONTROLLER, QUIB_BACKING_TYPE_NONE, NULL},
    {QUIB_DEVICE_TYPE_VMI, QUIB_BACKING_TYPE_NONE, NULL},
    {QUIB_DEVICE_TYPE_DISK, QUIB_BACKING_TYPE_HOST_DEVICE, diskDeviceDefs},
    {QUIB_DEVICE_TYPE_DISK, QUIB_BACKING_TYPE_HOST_FILE, diskFileDefs},
    {QUIB_DEVICE_TYPE_CDROM, QUIB_BACKING_TYPE_HOST_DEVICE, cdromDeviceDefs},
    {QUIB_DEVICE_TYPE_CDROM, QUIB_BACKING_TYPE_CLIENT_DEVICE, cdromDeviceDefs},
    {QUIB_DEVICE_TYPE_CDROM, QUIB_BACKING_TYPE_HOST_FILE, imageDefs},
    {QUIB_DEVICE_TYPE_SCSI_PASSTHRU, QUIB_BACKING_TYPE_HOST_DEVICE, scsiGenericDefs},
    {QUIB_DEVICE_TYPE_PCI_PASSTHRU, QUIB_BACKING_TYPE_HOST_DEVICE, pciPassthruDefs},
    {QUIB_DEVICE_TYPE_FLOPPY, QUIB_BACKING_TYPE_HOST_DEVICE, hostDeviceDefs},
    {QUIB_DEVICE_TYPE_FLOPPY, QUIB_BACKING_TYPE_CLIENT_DEVICE, hostDeviceDefs},
    {QUIB_DEVICE_TYPE_FLOPPY, QUIB_BACKING_TYPE_HOST_FILE, imageDefs},
    {QUIB_DEVICE_TYPE_NIC, QUIB_BACKING_TYPE_NAMED_NETWORK, namedNetworkDefs},
    {QUIB_DEVICE_TYPE_NIC, QUIB_BACKING_TYPE_HOST_INTERFACE, hostInterfaceDefs},
    {QUIB_DEVICE_TYPE_NIC, QUIB_BACKING_TYPE_DVSWITCH_PORT, dvSwitchDefs},
    {QUIB_DEVICE_TYPE_SERIAL, QUIB_BACKING_TYPE_HOST_FILE, fileDefs},
    {QUIB_DEVICE_TYPE_SERIAL, QUIB_BACKING_TYPE_HOST_DEVICE, hostDeviceDefs},
    {QUIB_DEVICE_TYPE_SERIAL, QUIB_BACKING_TYPE_NAMED_PIPE, pipeDefs},
    {QUIB_DEVICE_TYPE_SERIAL, QUIB_BACKING_TYPE_NETWORK_SERIAL, networkSerialDefs},
    {QUIB_DEVICE_TYPE_SERIAL, QUIB_BACKING_TYPE_THINPRINT, thinPrintDefs},
    {QUIB_DEVICE_TYPE_PARALLEL, QUIB_BACKING_TYPE_HOST_FILE, fileDefs},
    {QUIB_DEVICE_TYPE_PARALLEL, QUIB_BACKING_TYPE_HOST_DEVICE, hostDeviceDefs},
    {QUIB_DEVICE_TYPE_SOUND_ES1371, QUIB_BACKING_TYPE_HOST_DEVICE, es1371Defs},
    {QUIB_DEVICE_TYPE_SOUND_SB16, QUIB_BACKING_TYPE_HOST_DEVICE, sb16Defs},
    {QUIB_DEVICE_TYPE_SOUND_HD, QUIB_BACKING_TYPE_HOST_DEVICE, hdAudioDefs},
    {QUIB_DEVICE_TYPE_USB, QUIB_BACKING_TYPE_USB_PATTERN, usbPatternDefs},
    {QUIB_DEVICE_TYPE_USB, QUIB_BACKING_TYPE_USB_OTHER, usbOtherDefs},
    {0, 0, NULL},
};

}  // namespace

// Each backing id once with its value type; the DUDO paths differ by row and are not used
// from here.
const CastrelPropertyDef castrelBackingPropertyDefs[] = {
    HOST_FILE("file"),
    DUDO(HOST_DISK_CAPACITY, INT64, 1, "hostif/file/size", "HOST_DISK_CAPACITY"),
    WRITE_THROUGH,
    MODE,
    SHARES,
    DUDO(DISK_HOST_DEVICE_TYPE, STRING, 0, "hostif/device/type", NULL),
    CTK,
    HOST_DEVICE("hostif/device/hostdev"),
    DUDO(DEVICE_HOST_PIPE, STRING, 0, "hostif/pipe/filePath", "DEVICE_HOST_PIPE"),
    AUTODETECT("hostif/device/autodetect"),
    DUDO(DISK_FILE_MONOLITHIC, BOOL, 0, "hostif/file/mono", "DISK_FILE_MONOLITHIC"),
    DUDO(DISK_FILE_FLAT, BOOL, 0, "hostif/file/flat", "DISK_FILE_FLAT"),
    DUDO(CDROM_RAW_DEVICE, BOOL, 0, "hostif/device/raw", "CDROM_RAW_DEVICE"),
    DUDO(CDROM_EXCLUSIVE, BOOL, 0, "hostif/device/exclusive", "CDROM_EXCLUSIVE"),
    DUDO(SERIAL_PORT_PIPE_ENDPOINT, STRING, 0, "hostif/pipe/endPoint", "SERIAL_PORT_PIPE_ENDPOINT"),
    DUDO(SERIAL_PORT_PIPE_TRY_NO_LOSS, BOOL, 0, "hostif/pipe/tryNoRxLoss",
         "SERIAL_PORT_PIPE_TRY_NO_LOSS"),
    DUDO(SERIAL_PORT_NETWORK_URL, STRING, 0, "hostif/network/url", "SERIAL_PORT_NETWORK_URL"),
    DUDO(SERIAL_PORT_NETWORK_ENDPOINT, STRING, 0, "hostif/network/endPoint",
         "SERIAL_PORT_NETWORK_ENDPOINT"),
    DUDO(SERIAL_PORT_NETWORK_TRY_NO_LOSS, BOOL, 0, "hostif/network/tryNoRxLoss",
         "SERIAL_PORT_NETWORK_TRY_NO_LOSS"),
    DUDO(SERIAL_PORT_NETWORK_VSPC, STRING, 0, "hostif/network/vspcPath",
         "SERIAL_PORT_NETWORK_VSPC"),
    NETWORK_NAME("SWITCH_NETWORK_NAME"),
    PORT_ID("SWITCH_PORTID"),
    DUDO(SWITCH_LEGACY_TYPE, STRING, 0, "hostif", "SWITCH_LEGACY_TYPE"),
    DUDO(SWITCH_LEGACY_NAME, STRING, 0, "backingName", "SWITCH_LEGACY_NAME"),
    PASS_THRU("SWITCH_IN_PASS_THRU"),
    DUDO(DVSWITCH_UUID, STRING, 0, "switchId", "DVSWITCH_UUID"),
    DUDO(DVPORT_KEY, STRING, 0, "portId", "DVPORT_KEY"),
    DUDO(DVPORT_CONNECTION_ID, INTEGER, 0, "cnxId", "DVPORT_CONNECTION_ID"),
    DUDO(DVPORTGRP_KEY, STRING, 0, "portgroupId", "DVPORTGRP_KEY"),
    DUDO(PCI_PASSTHRU_BACKING_DEVICE_ID, STRING, 0, "deviceId", "PCI_PASSTHRU_BACKING_DEVICE_ID"),
    DUDO(PCI_PASSTHRU_BACKING_SYSTEM_ID, STRING, 0, "systemId", "PCI_PASSTHRU_BACKING_SYSTEM_ID"),
    DUDO(PCI_PASSTHRU_BACKING_VENDOR_ID, STRING, 0, "vendorId", "PCI_PASSTHRU_BACKING_VENDOR_ID"),
    DUDO(PCI_PASSTHRU_BACKING_ID, STRING, 0, "id", "PCI_PASSTHRU_BACKING_ID"),
    USB_COMMON,
    CUSTOM(USB_DEVICEBACKING_REMOTE, INTEGER, 1, "USB_DEVICEBACKING_REMOTE"),
    END,
};

const CastrelBackingTypeInfo *CastrelVDBackingFindTypeInfo(int32 deviceType, int32 backingType)
{
    for (const CastrelBackingTypeInfo *row = backingTypes; row->deviceType != 0; row++) {
        if (row->deviceType == deviceType && row->backingType == backingType) {
            return row;
        }
    }
    return NULL;
}

Bool CastrelVDBackingIsUSB(int32 backingType)
{
    return backingType == QUIB_BACKING_TYPE_USB_PATTERN ||
           backingType == QUIB_BACKING_TYPE_USB_OTHER;
}

Bool CastrelVDBackingIsReplaceable(const CastrelDeviceTypeInfo *typeInfo)
{
    return typeInfo != NULL && typeInfo->supportsBacking &&
           typeInfo->deviceType != QUIB_DEVICE_TYPE_DISK &&
           typeInfo->deviceType != QUIB_DEVICE_TYPE_USB;
}
