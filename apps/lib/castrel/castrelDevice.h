// Device handles (type 13, "VMDevice"): one virtual device of a VM handle, its type table,
// the DUDO class names, unique ids, live state of the running VM, and the lookups over a VM's
// device list.
//
// A device handle shares its VM handle's lock, its DUDO read context and, for working copies,
// its change context; every function here runs under that lock.
#pragma once

#include "castrelHandles.h"
#include "castrelPropDefs.h"
#include "vm_basic_types.h"

struct CastrelVM;

// Device types (QuibDeviceType); -1 is any type wherever a filter is taken.
#define QUIB_DEVICE_TYPE_ANY (-1)
#define QUIB_DEVICE_TYPE_SCSI_CONTROLLER 20
#define QUIB_DEVICE_TYPE_IDE_CONTROLLER 21
#define QUIB_DEVICE_TYPE_USB_CONTROLLER 22
#define QUIB_DEVICE_TYPE_DISK 50
#define QUIB_DEVICE_TYPE_CDROM 51
#define QUIB_DEVICE_TYPE_FLOPPY 52
#define QUIB_DEVICE_TYPE_SCSI_PASSTHRU 53
#define QUIB_DEVICE_TYPE_NIC 54
#define QUIB_DEVICE_TYPE_SERIAL 55
#define QUIB_DEVICE_TYPE_PARALLEL 56
#define QUIB_DEVICE_TYPE_SOUND 57
#define QUIB_DEVICE_TYPE_SOUND_ES1371 58
#define QUIB_DEVICE_TYPE_SOUND_SB16 59
#define QUIB_DEVICE_TYPE_USB 60
#define QUIB_DEVICE_TYPE_VMI 61
#define QUIB_DEVICE_TYPE_PCI_PASSTHRU 62
#define QUIB_DEVICE_TYPE_VMCI 63
#define QUIB_DEVICE_TYPE_SOUND_HD 64

// Controller types (QuibControllerType, the value of DEVICE_CONTROLLER_TYPE).
#define QUIB_CONTROLLER_SCSI 0
#define QUIB_CONTROLLER_IDE 3
#define QUIB_CONTROLLER_NONE 4
#define QUIB_CONTROLLER_USB 5
#define QUIB_CONTROLLER_ANY 6

// Device properties.
#define DEVICE_UNIQUE_ID 1000
#define DEVICE_NAME 1001
#define DEVICE_SUMMARY 1002
#define DEVICE_CONTROLLER_SLOTNUM 1004
#define DEVICE_CONTROLLER_BUSNUM 1005
#define DEVICE_CONTROLLER_TYPE 1006
#define DEVICE_HOT_REMOVE_PENDING 1009
#define DEVICE_HOT_REMOVE_ACTIVE 1010
#define DEVICE_START_CONNECTED 1100
#define DEVICE_ALLOW_GUEST_CONTROL 1101
#define DEVICE_CONNECTED 1102
#define DEVICE_STATUS 1103
#define CONTROLLER_BUS_NUMBER 1200
#define SCSI_CONTROLLER_SHARED_BUS 1300
#define SCSI_CONTROLLER_EMULATION 1301
#define USB_CONTROLLER_AUTOCONNECT_DEVICES 1400
#define USB_CONTROLLER_EHCI_ENABLED 1401
#define DISK_WRITE_THROUGH 1500
#define DISK_SCHEDULER_SHARES 1502
#define NIC_EMULATION 1600
#define NIC_ADDRESS 1601
#define NIC_ADDRESS_TYPE 1602
#define NIC_WAKEONLAN_PROPERTY 1603
#define NIC_FEATURES 1604
#define NIC_IN_PASS_THRU 1605
#define SERIAL_PORT_YIELD 1800
#define DEVICE_CONNECTABLE 1900
#define VMCI_DEVICE_UNRESTRICTED 4300

// Backing properties that decide a backing's "hostif" or emulation node when written.
#define DEVICE_HOST_FILE 2000
#define DEVICE_HOST_DEVICE 2001
#define DEVICE_HOST_PIPE 2002
#define DEVICE_AUTODETECT 2004
#define DISK_FILE_MONOLITHIC 2100
#define DISK_FILE_FLAT 2101
#define CDROM_RAW_DEVICE 2200
#define CDROM_EXCLUSIVE 2201
#define SERIAL_PORT_PIPE_ENDPOINT 2300
#define SERIAL_PORT_PIPE_TRY_NO_LOSS 2301
#define HOST_DISK_CAPACITY 2502

// Codes of the device operations without a row in the error table.
#define QUIB_E_CONTROLLER_MISSING ((QuibError)12000)
#define QUIB_E_DEVICE_NOT_FOUND ((QuibError)12001)
#define QUIB_E_NO_FREE_SLOT ((QuibError)12002)
#define QUIB_E_NO_DEVICE_CLASS ((QuibError)12004)

// One row of the device type table; a row with deviceType 0 ends it.
struct CastrelDeviceTypeInfo {
    uint32 deviceType;
    int32 parentType;  // the more general type, -1 for none
    uint8 needsController;
    uint8 writtenToDUDO;
    const CastrelPropertyDef *propertyTable;
    uint8 supportsBacking;
    uint8 connectable;
    uint8 reportChangesToRunningVM;
    const char *dudoClassName;  // "" without one or when the controller decides it
};

// The type state of a device handle.
struct CastrelDevice {
    CastrelHandleState *handleState;
    int32 deviceType;
    const CastrelDeviceTypeInfo *typeInfo;
    int32 uniqueId;        // -1 until computed
    int32 busNumber;       // -1 until set
    int32 driveNumber;     // -1 until set
    int32 controllerType;  // QuibControllerType
    QuibHandle backing;    // owned, 0 without one
    uint8 connected;       // USB devices: as the running VM last reported
    uint8 reportedByVM;    // USB devices: the running VM reported it
    uint32 changeFlags;    // USB devices: CASTREL_DEVICE_CHANGE_* of a save in progress
};

// The class-name table's rows: DUDO class or subclass names and their device types (0: no
// device handle).
struct CastrelDeviceClassName {
    const char *name;
    int32 deviceType;
};
extern const CastrelDeviceClassName CastrelDeviceClassNames[];
extern const int CastrelDeviceClassNameCount;

// Every device property once, for the global search list.
extern const CastrelPropertyDef castrelDevicePropertyDefs[];
// The hot-remove rows only.
extern const CastrelPropertyDef castrelDeviceHotRemovePropertyDefs[];

// Gives the device handle type its operations; called by CastrelInitHandleTypes.
void QuibDevice_InitHandleType(void);

// The first row of type, or NULL (64 has none).
const CastrelDeviceTypeInfo *RUXIDeviceGetTypeInfo(int32 deviceType);
// TRUE when kind is -1, equals type, or is reached through the parent links of type's row.
Bool RUXIDeviceIsKindOf(int32 deviceType, int32 kind);
// The device type of a class (or subclass) name of the class-name table, compared without
// regard to case; FALSE for a name it does not hold.
Bool CastrelDeviceTypeForClassName(const char *name, int32 *outDeviceType);

// A new device handle under vmState, sharing its DUDO contexts; the caller holds its one
// reference. QUIB_E_TOO_MANY_HANDLES when the table is full.
QuibError RUXIDeviceAllocateHandle(int32 deviceType, const CastrelDeviceTypeInfo *typeInfo,
                                   int32 controllerType, CastrelHandleState *vmState,
                                   CastrelHandleState **outState, QuibHandle *outHandle);
// Reads type, controller, bus and unit of the DUDO device element at elementPath (absolute);
// every output may be NULL. The node path (subclass node for IDE and SCSI devices, class node
// otherwise) is a new string the caller frees.
QuibError RUXIDeviceGetInfoFromDUDO(CastrelHandleState *vmState, const char *elementPath,
                                    char **outNodePath, int32 *outControllerType,
                                    int32 *outDeviceType, int32 *outBus, int32 *outUnit);
// Makes the device handle of a DUDO element and appends it to the VM's devices list (which
// takes its reference). Classes without a device handle give QUIB_OK and *outHandle 0.
QuibError RUXIDeviceOpen(CastrelHandleState *vmState, const char *elementPath,
                         QuibHandle *outHandle);
// The smallest index >= 0 that no device of type in the VM's list holds as driveNumber.
int32 RUXIDeviceGetFreeIndex(CastrelVM *vm, int32 deviceType);
// base + step * bus + unit, read from DUDO; computed in 64 bits, a value outside the int
// range is QUIB_E_INVALID_ARG.
QuibError RUXIDeviceGenerateUniqueId(Bool useChangeContext, CastrelHandleState *deviceState,
                                     int32 *outUniqueId);
// "scsiDev" / "ideDev" for disks, CD-ROMs and SCSI generic devices, else the row's class
// name; caller frees. QUIB_E_NO_DEVICE_CLASS for a type without a row.
QuibError RUXIDeviceClassNameForType(int32 deviceType, Bool onSCSI, char **outClassName);
// As above, the controller taken from DEVICE_CONTROLLER_TYPE of the property list.
QuibError RUXIDeviceGetDUDOClassName(int32 deviceType, QuibHandle propertyList,
                                     char **outClassName);
// Reads node of the running VM's live entry ("rux/remDev/#") of the device into buffer.
QuibError CastrelGetRemDeviceProperty(CastrelHandleState *deviceState, int32 deviceType,
                                      const char *node, size_t size, char *buffer);
// The device type of a live device handle, 0 otherwise.
int32 CastrelDeviceGetType(QuibHandle deviceHandle);
// The device record of a live device handle, or NULL.
CastrelDevice *CastrelDeviceOfHandle(QuibHandle deviceHandle, CastrelHandleState **outState);

// Operations of the device handle type.
QuibError QuibDevice_GetStringProperty(CastrelHandleState *state, int propertyId, char **value);
QuibError QuibDevice_SetStringProperty(CastrelHandleState *state, int propertyId,
                                       const char *value);
QuibError QuibDevice_GetIntegerProperty(CastrelHandleState *state, int propertyId, int32 *value);
QuibError QuibDevice_SetIntegerProperty(CastrelHandleState *state, int propertyId, int32 value);
QuibError QuibDevice_GetBoolProperty(CastrelHandleState *state, int propertyId, Bool *value);
QuibError QuibDevice_SetBoolProperty(CastrelHandleState *state, int propertyId, Bool value);
QuibError QuibDevice_InitWorkingCopy(CastrelHandleState *source, CastrelHandleState *copy,
                                     int flag);
QuibError CastrelDeviceDiscardWorkingCopy(CastrelHandleState *copy);
void CastrelDeviceFinalRelease(void *device);

// Counting and fetching a VM's devices. The fetched handle carries a new reference.
QuibError QuibVM_GetNumDevices(QuibHandle vmHandle, int32 controllerType, int32 bus,
                               int32 deviceType, int32 *outCount);
QuibError QuibVM_GetNumDevicesSimple(QuibHandle vmHandle, int32 deviceType, int32 *outCount);
QuibError QuibVM_GetDevice(QuibHandle vmHandle, int32 controllerType, int32 bus, int32 deviceType,
                           int32 index, QuibHandle *outDevice);
QuibError QuibVM_GetDeviceSimple(QuibHandle vmHandle, int32 deviceType, int32 index,
                                 QuibHandle *outDevice);
// Whether the VM's DUDO configuration has a present device of type's class at bus and unit
// (-1: any); every failure is FALSE.
Bool QuibVM_IsDevicePresent(CastrelVM *vm, int32 deviceType, Bool onSCSI, int32 bus, int32 unit);
// The "ix" of the first present NIC attached to the LAN segment.
QuibError QuibVM_FindNICForPVN(QuibHandle vmHandle, const char *lanSegmentId, Bool *outFound,
                               int32 *outNICIndex);
// Turns the VM working copy's LAN segment adapters into bridged ones.
QuibError CastrelVMBridgePVNNICs(CastrelHandleState *vmState);
