// The device type table, the device property tables and the DUDO class names of devices.
#include <string.h>
#include <strings.h>

#include "castrelDevice.h"
#include "castrelLog.h"
#include "castrelProperties.h"

namespace {

#define T(kind) QUIB_PROPERTYTYPE_##kind
#define END                          \
    {                                \
        0, 0, 0, 0, NULL, NULL, NULL \
    }
#define OP(id, kind, flags, path, name)                                 \
    {                                                                   \
        id, T(kind), CASTREL_STORAGE_OPERATION, flags, path, NULL, name \
    }
#define DUDO(id, kind, flags, path, name)                          \
    {                                                              \
        id, T(kind), CASTREL_STORAGE_DUDO, flags, path, NULL, name \
    }

// Element nodes seen from a class node ("dev/#n/class/nic") and from a subclass node
// ("dev/#n/class/ideDev/subclass/cdrom").
#define UP_CLASS "../../"
#define UP_SUBCLASS "../../../../"

#define UNIQUE_ID OP(DEVICE_UNIQUE_ID, INTEGER, 1, "UniqueID", "DEVICE_UNIQUE_ID")
#define NAME(up) DUDO(DEVICE_NAME, STRING, 1, up "key", "DEVICE_NAME")
#define SUMMARY(up, flags) DUDO(DEVICE_SUMMARY, STRING, flags, up "name", "DEVICE_SUMMARY")
#define CONNECTABLE(up) DUDO(DEVICE_CONNECTABLE, STRING, 1, up "media", "DEVICE_CONNECTABLE")
#define SLOTNUM(path) DUDO(DEVICE_CONTROLLER_SLOTNUM, INTEGER, 0, path, "DEVICE_CONTROLLER_SLOTNUM")
#define BUSNUM(path) DUDO(DEVICE_CONTROLLER_BUSNUM, INTEGER, 0, path, "DEVICE_CONTROLLER_BUSNUM")
#define CONTROLLER_TYPE \
    OP(DEVICE_CONTROLLER_TYPE, INTEGER, 0, "AdapterType", "DEVICE_CONTROLLER_TYPE")
#define HOT_REMOVE_PENDING \
    OP(DEVICE_HOT_REMOVE_PENDING, INTEGER, 1, NULL, "DEVICE_HOT_REMOVE_PENDING")
#define HOT_REMOVE_ACTIVE OP(DEVICE_HOT_REMOVE_ACTIVE, BOOL, 1, NULL, "DEVICE_HOT_REMOVE_ACTIVE")
#define START_CONNECTED(up)                                                    \
    DUDO(DEVICE_START_CONNECTED, BOOL, 0, up "media/removable/startConnected", \
         "DEVICE_START_CONNECTED")
#define ALLOW_GUEST_CONTROL(up)                                                                 \
    DUDO(DEVICE_ALLOW_GUEST_CONTROL, BOOL, 0, up "media/removable/allowGuestConnectionControl", \
         "DEVICE_ALLOW_GUEST_CONTROL")
#define CONNECTED OP(DEVICE_CONNECTED, BOOL, 1, "", "DEVICE_CONNECTED")
#define STATUS OP(DEVICE_STATUS, STRING, 1, "", "DEVICE_STATUS")
#define STATUS_UNNAMED OP(DEVICE_STATUS, STRING, 1, "", NULL)
#define REMOVABLE(up) START_CONNECTED(up), ALLOW_GUEST_CONTROL(up), CONNECTED, STATUS

const CastrelPropertyDef diskDefs[] = {
    UNIQUE_ID,
    SUMMARY(UP_SUBCLASS, 1),
    NAME(UP_SUBCLASS),
    CONNECTABLE(UP_SUBCLASS),
    SLOTNUM("../../ix"),
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    BUSNUM("../../ctlrIx"),
    CONTROLLER_TYPE,
    DUDO(DISK_WRITE_THROUGH, BOOL, 0, "writethru", "DISK_WRITE_THROUGH"),
    DUDO(DISK_SCHEDULER_SHARES, STRING, 0, "sched/shares", "DISK_SCHEDULER_SHARES"),
    END,
};

// CD-ROM drives and SCSI generic devices.
const CastrelPropertyDef cdromDefs[] = {
    UNIQUE_ID,
    SUMMARY(UP_SUBCLASS, 1),
    NAME(UP_SUBCLASS),
    CONNECTABLE(UP_SUBCLASS),
    REMOVABLE(UP_SUBCLASS),
    SLOTNUM("../../ix"),
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    BUSNUM("../../ctlrIx"),
    CONTROLLER_TYPE,
    END,
};

const CastrelPropertyDef floppyDefs[] = {
    UNIQUE_ID,
    SUMMARY(UP_CLASS, 1),
    NAME(UP_CLASS),
    CONNECTABLE(UP_CLASS),
    REMOVABLE(UP_CLASS),
    SLOTNUM("../../slotNum"),
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    END,
};

const CastrelPropertyDef nicDefs[] = {
    UNIQUE_ID,
    SUMMARY(UP_CLASS, 1),
    NAME(UP_CLASS),
    CONNECTABLE(UP_CLASS),
    REMOVABLE(UP_CLASS),
    SLOTNUM("ix"),
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    DUDO(NIC_EMULATION, STRING, 0, "emulation", "NIC_EMULATION"),
    DUDO(NIC_ADDRESS_TYPE, STRING, 0, "addressType", "NIC_ADDRESS_TYPE"),
    DUDO(NIC_ADDRESS, STRING, 0, "address", "NIC_ADDRESS"),
    DUDO(NIC_FEATURES, INTEGER, 0, "features", "NIC_FEATURES"),
    DUDO(NIC_WAKEONLAN_PROPERTY, BOOL, 0, "wakeOnLanEnabled", "NIC_WAKEONLAN_PROPERTY"),
    OP(NIC_IN_PASS_THRU, BOOL, 0, "", "NIC_IN_PASS_THRU"),
    END,
};

const CastrelPropertyDef pciPassthruDefs[] = {
    UNIQUE_ID,
    SLOTNUM("ix"),
    SUMMARY(UP_CLASS, 1),
    NAME(UP_CLASS),
    CONNECTABLE(UP_CLASS),
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    BUSNUM("ix"),
    UNIQUE_ID,
    CONTROLLER_TYPE,
    END,
};

const CastrelPropertyDef vmciDefs[] = {
    UNIQUE_ID,
    SLOTNUM("ix"),
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    DUDO(VMCI_DEVICE_UNRESTRICTED, BOOL, 0, "unrestricted", "VMCI_DEVICE_UNRESTRICTED"),
    END,
};

const CastrelPropertyDef usbControllerDefs[] = {
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    UNIQUE_ID,
    SUMMARY(UP_CLASS, 1),
    NAME(UP_CLASS),
    CONNECTABLE(UP_CLASS),
    DUDO(USB_CONTROLLER_AUTOCONNECT_DEVICES, BOOL, 0, "autoconnectDevices",
         "USB_CONTROLLER_AUTOCONNECT_DEVICES"),
    DUDO(USB_CONTROLLER_EHCI_ENABLED, BOOL, 0, "ehci", "USB_CONTROLLER_EHCI_ENABLED"),
    END,
};

const CastrelPropertyDef vmiDefs[] = {
    UNIQUE_ID,
    SUMMARY(UP_CLASS, 1),
    NAME(UP_CLASS),
    CONNECTABLE(UP_CLASS),
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    END,
};

const CastrelPropertyDef soundDefs[] = {
    UNIQUE_ID,
    SUMMARY(UP_CLASS, 1),
    NAME(UP_CLASS),
    CONNECTABLE(UP_CLASS),
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    START_CONNECTED(UP_CLASS),
    ALLOW_GUEST_CONTROL(UP_CLASS),
    CONNECTED,
    STATUS_UNNAMED,
    END,
};

const CastrelPropertyDef soundEs1371Defs[] = {
    UNIQUE_ID,
    SUMMARY(UP_CLASS, 1),
    NAME(UP_CLASS),
    CONNECTABLE(UP_CLASS),
    START_CONNECTED(UP_CLASS),
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    ALLOW_GUEST_CONTROL(UP_CLASS),
    CONNECTED,
    STATUS_UNNAMED,
    END,
};

const CastrelPropertyDef soundSb16Defs[] = {
    UNIQUE_ID,
    SUMMARY(UP_CLASS, 1),
    NAME(UP_CLASS),
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    CONNECTABLE(UP_CLASS),
    START_CONNECTED(UP_CLASS),
    ALLOW_GUEST_CONTROL(UP_CLASS),
    CONNECTED,
    STATUS_UNNAMED,
    END,
};

const CastrelPropertyDef serialDefs[] = {
    UNIQUE_ID,
    SUMMARY(UP_CLASS, 1),
    NAME(UP_CLASS),
    CONNECTABLE(UP_CLASS),
    REMOVABLE(UP_CLASS),
    SLOTNUM("../../slotNum"),
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    DUDO(SERIAL_PORT_YIELD, BOOL, 0, "yieldCpuOnPoll", "SERIAL_PORT_YIELD"),
    END,
};

const CastrelPropertyDef parallelDefs[] = {
    UNIQUE_ID,
    SUMMARY(UP_CLASS, 1),
    NAME(UP_CLASS),
    CONNECTABLE(UP_CLASS),
    REMOVABLE(UP_CLASS),
    SLOTNUM("../../slotNum"),
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    END,
};

const CastrelPropertyDef scsiControllerDefs[] = {
    UNIQUE_ID,
    SUMMARY(UP_CLASS, 0),
    NAME(UP_CLASS),
    CONNECTABLE(UP_CLASS),
    SLOTNUM("ix"),
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    DUDO(CONTROLLER_BUS_NUMBER, INTEGER, 0, "ix", "CONTROLLER_BUS_NUMBER"),
    DUDO(SCSI_CONTROLLER_EMULATION, STRING, 0, "virtualDev", "SCSI_CONTROLLER_EMULATION"),
    DUDO(SCSI_CONTROLLER_SHARED_BUS, STRING, 0, "sharedBus", "SCSI_CONTROLLER_SHARED_BUS"),
    END,
};

// A USB device has no DUDO node: what other devices read there is the type's operation.
const CastrelPropertyDef usbDeviceDefs[] = {
    UNIQUE_ID,
    OP(DEVICE_SUMMARY, STRING, 1, UP_CLASS "name", "DEVICE_SUMMARY"),
    OP(DEVICE_NAME, STRING, 1, UP_CLASS "key", "DEVICE_NAME"),
    OP(DEVICE_CONNECTABLE, STRING, 1, UP_CLASS "media", "DEVICE_CONNECTABLE"),
    OP(DEVICE_START_CONNECTED, BOOL, 0, UP_CLASS "media/removable/startConnected",
       "DEVICE_START_CONNECTED"),
    OP(DEVICE_ALLOW_GUEST_CONTROL, BOOL, 0, UP_CLASS "media/removable/allowGuestConnectionControl",
       "DEVICE_ALLOW_GUEST_CONTROL"),
    CONNECTED,
    SLOTNUM("../../slotNum"),
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    END,
};

const CastrelDeviceTypeInfo deviceTypes[] = {
    {QUIB_DEVICE_TYPE_DISK, -1, 1, 1, diskDefs, 1, 0, 0, ""},
    {QUIB_DEVICE_TYPE_CDROM, -1, 1, 1, cdromDefs, 1, 1, 0, ""},
    {QUIB_DEVICE_TYPE_FLOPPY, -1, 0, 1, floppyDefs, 1, 1, 0, "floppy"},
    {QUIB_DEVICE_TYPE_NIC, -1, 0, 1, nicDefs, 1, 1, 0, "nic"},
    {QUIB_DEVICE_TYPE_SCSI_PASSTHRU, -1, 1, 1, cdromDefs, 1, 1, 0, "scsiDev"},
    {QUIB_DEVICE_TYPE_PCI_PASSTHRU, -1, 0, 1, pciPassthruDefs, 1, 1, 0, "pciPassthru"},
    {QUIB_DEVICE_TYPE_VMCI, -1, 0, 1, vmciDefs, 0, 0, 0, "vmci"},
    {QUIB_DEVICE_TYPE_USB_CONTROLLER, -1, 0, 1, usbControllerDefs, 0, 0, 0, "usbCtlr"},
    {QUIB_DEVICE_TYPE_VMI, -1, 0, 1, vmiDefs, 0, 0, 0, "vmi"},
    {QUIB_DEVICE_TYPE_SOUND, -1, 0, 1, soundDefs, 0, 0, 0, ""},
    {QUIB_DEVICE_TYPE_SOUND_ES1371, QUIB_DEVICE_TYPE_SOUND, 0, 1, soundEs1371Defs, 1, 1, 0,
     "audio"},
    {QUIB_DEVICE_TYPE_SOUND_SB16, QUIB_DEVICE_TYPE_SOUND, 0, 1, soundSb16Defs, 1, 1, 0, "audio"},
    {QUIB_DEVICE_TYPE_SERIAL, -1, 0, 1, serialDefs, 1, 1, 0, "serial"},
    {QUIB_DEVICE_TYPE_PARALLEL, -1, 0, 1, parallelDefs, 1, 1, 0, "parallel"},
    {QUIB_DEVICE_TYPE_SCSI_CONTROLLER, -1, 0, 1, scsiControllerDefs, 0, 0, 0, "scsiCtlr"},
    {QUIB_DEVICE_TYPE_USB, -1, 1, 0, usbDeviceDefs, 1, 0, 1, ""},
    {QUIB_DEVICE_TYPE_IDE_CONTROLLER, -1, 0, 1, NULL, 0, 0, 0, ""},
    {0, 0, 0, 0, NULL, 0, 0, 0, NULL},
};

bool OnController(int32 deviceType)
{
    return deviceType == QUIB_DEVICE_TYPE_DISK || deviceType == QUIB_DEVICE_TYPE_CDROM ||
           deviceType == QUIB_DEVICE_TYPE_SCSI_PASSTHRU;
}

}  // namespace

const CastrelPropertyDef castrelDevicePropertyDefs[] = {
    UNIQUE_ID,
    NAME(UP_CLASS),
    SUMMARY(UP_CLASS, 1),
    SLOTNUM("ix"),
    BUSNUM("../../ctlrIx"),
    CONTROLLER_TYPE,
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    REMOVABLE(UP_CLASS),
    DUDO(CONTROLLER_BUS_NUMBER, INTEGER, 0, "ix", "CONTROLLER_BUS_NUMBER"),
    DUDO(SCSI_CONTROLLER_SHARED_BUS, STRING, 0, "sharedBus", "SCSI_CONTROLLER_SHARED_BUS"),
    DUDO(SCSI_CONTROLLER_EMULATION, STRING, 0, "virtualDev", "SCSI_CONTROLLER_EMULATION"),
    DUDO(USB_CONTROLLER_AUTOCONNECT_DEVICES, BOOL, 0, "autoconnectDevices",
         "USB_CONTROLLER_AUTOCONNECT_DEVICES"),
    DUDO(USB_CONTROLLER_EHCI_ENABLED, BOOL, 0, "ehci", "USB_CONTROLLER_EHCI_ENABLED"),
    DUDO(DISK_WRITE_THROUGH, BOOL, 0, "writethru", "DISK_WRITE_THROUGH"),
    DUDO(DISK_SCHEDULER_SHARES, STRING, 0, "sched/shares", "DISK_SCHEDULER_SHARES"),
    DUDO(NIC_EMULATION, STRING, 0, "emulation", "NIC_EMULATION"),
    DUDO(NIC_ADDRESS, STRING, 0, "address", "NIC_ADDRESS"),
    DUDO(NIC_ADDRESS_TYPE, STRING, 0, "addressType", "NIC_ADDRESS_TYPE"),
    DUDO(NIC_WAKEONLAN_PROPERTY, BOOL, 0, "wakeOnLanEnabled", "NIC_WAKEONLAN_PROPERTY"),
    DUDO(NIC_FEATURES, INTEGER, 0, "features", "NIC_FEATURES"),
    OP(NIC_IN_PASS_THRU, BOOL, 0, "", "NIC_IN_PASS_THRU"),
    DUDO(SERIAL_PORT_YIELD, BOOL, 0, "yieldCpuOnPoll", "SERIAL_PORT_YIELD"),
    CONNECTABLE(UP_CLASS),
    DUDO(VMCI_DEVICE_UNRESTRICTED, BOOL, 0, "unrestricted", "VMCI_DEVICE_UNRESTRICTED"),
    END,
};

const CastrelPropertyDef castrelDeviceHotRemovePropertyDefs[] = {
    HOT_REMOVE_PENDING,
    HOT_REMOVE_ACTIVE,
    END,
};

const CastrelDeviceClassName CastrelDeviceClassNames[] = {
    {"disk", QUIB_DEVICE_TYPE_DISK},
    {"cdrom", QUIB_DEVICE_TYPE_CDROM},
    {"passthru", QUIB_DEVICE_TYPE_SCSI_PASSTHRU},
    {"floppy", QUIB_DEVICE_TYPE_FLOPPY},
    {"nic", QUIB_DEVICE_TYPE_NIC},
    {"serial", QUIB_DEVICE_TYPE_SERIAL},
    {"parallel", QUIB_DEVICE_TYPE_PARALLEL},
    {"usbCtlr", QUIB_DEVICE_TYPE_USB_CONTROLLER},
    {"vmi", QUIB_DEVICE_TYPE_VMI},
    {"audiosb16", QUIB_DEVICE_TYPE_SOUND_SB16},
    {"audioes1371", QUIB_DEVICE_TYPE_SOUND_ES1371},
    {"audiohd", QUIB_DEVICE_TYPE_SOUND_HD},
    {"scsiCtlr", QUIB_DEVICE_TYPE_SCSI_CONTROLLER},
    {"pciPassthru", QUIB_DEVICE_TYPE_PCI_PASSTHRU},
    {"vmci", QUIB_DEVICE_TYPE_VMCI},
    {"memory", 0},
    {"vcpu", 0},
    {"RTC", 0},
    {"svga", 0},
    {"mouse", 0},
    {"pciBridge", 0},
};
const int CastrelDeviceClassNameCount =
    (int)(sizeof CastrelDeviceClassNames / sizeof CastrelDeviceClassNames[0]);

const CastrelDeviceTypeInfo *RUXIDeviceGetTypeInfo(int32 deviceType)
{
    for (const CastrelDeviceTypeInfo *row = deviceTypes; row->deviceType != 0; row++) {
        if ((int32)row->deviceType == deviceType) {
            return row;
        }
    }
    return NULL;
}

Bool RUXIDeviceIsKindOf(int32 deviceType, int32 kind)
{
    if (kind == QUIB_DEVICE_TYPE_ANY || deviceType == kind) {
        return TRUE;
    }
    // Each step goes to a more general row; the table has no cycles, the bound is a guard.
    const CastrelDeviceTypeInfo *row = RUXIDeviceGetTypeInfo(deviceType);
    for (size_t steps = 0; row != NULL && steps < sizeof deviceTypes / sizeof deviceTypes[0];
         steps++) {
        if (row->parentType == -1) {
            return FALSE;
        }
        if (row->parentType == kind) {
            return TRUE;
        }
        row = RUXIDeviceGetTypeInfo(row->parentType);
    }
    return FALSE;
}

Bool CastrelDeviceTypeForClassName(const char *name, int32 *outDeviceType)
{
    for (int i = 0; name != NULL && i < CastrelDeviceClassNameCount; i++) {
        if (strcasecmp(CastrelDeviceClassNames[i].name, name) == 0) {
            *outDeviceType = CastrelDeviceClassNames[i].deviceType;
            return TRUE;
        }
    }
    return FALSE;
}

QuibError RUXIDeviceClassNameForType(int32 deviceType, Bool onSCSI, char **outClassName)
{
    *outClassName = NULL;
    const CastrelDeviceTypeInfo *row = RUXIDeviceGetTypeInfo(deviceType);
    if (row == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_NO_DEVICE_CLASS, "no DUDO class for device type %d",
                              deviceType);
    }
    const char *name =
        OnController(deviceType) ? (onSCSI ? "scsiDev" : "ideDev") : row->dudoClassName;
    *outClassName = strdup(name);
    return *outClassName != NULL ? QUIB_OK : QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
}

QuibError RUXIDeviceGetDUDOClassName(int32 deviceType, QuibHandle propertyList, char **outClassName)
{
    *outClassName = NULL;
    if (!OnController(deviceType)) {
        return RUXIDeviceClassNameForType(deviceType, FALSE, outClassName);
    }
    int32 controllerType = QUIB_CONTROLLER_ANY;
    QuibError err = Quib_GetProperties(propertyList, DEVICE_CONTROLLER_TYPE, &controllerType, 0);
    if (err != QUIB_OK) {
        return QUIB_LOG_ERROR(err, NULL);
    }
    if (controllerType != QUIB_CONTROLLER_SCSI && controllerType != QUIB_CONTROLLER_IDE) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "controller type %d", controllerType);
    }
    return RUXIDeviceClassNameForType(deviceType, controllerType == QUIB_CONTROLLER_SCSI,
                                      outClassName);
}
