// Device backings (handle type 12, "VDBacking"): the host-side thing a virtual device is
// connected to, its type table, reading its type from DUDO, creating, replacing and saving it,
// and the writers that put a new backing's properties into a VM's pending configuration
// change.
//
// A backing handle is a child of its device handle and shares its lock (the VM's). Functions
// taking a device handle state lock it themselves; a property list they read is locked after
// the device.
#pragma once

#include "castrelDevice.h"
#include "castrelHandles.h"
#include "castrelPropDefs.h"
#include "vm_basic_types.h"

struct Dictionary;

// Backing types (QuibBackingType).
#define QUIB_BACKING_TYPE_NONE 100
#define QUIB_BACKING_TYPE_HOST_DEVICE 101
#define QUIB_BACKING_TYPE_CLIENT_DEVICE 102
#define QUIB_BACKING_TYPE_HOST_FILE 103
#define QUIB_BACKING_TYPE_NAMED_PIPE 104
#define QUIB_BACKING_TYPE_NAMED_NETWORK 105
#define QUIB_BACKING_TYPE_HOST_INTERFACE 106
#define QUIB_BACKING_TYPE_USB_PATTERN 107
#define QUIB_BACKING_TYPE_USB_OTHER 108
#define QUIB_BACKING_TYPE_THINPRINT 109
#define QUIB_BACKING_TYPE_DVSWITCH_PORT 111
#define QUIB_BACKING_TYPE_NETWORK_SERIAL 112

// Backing properties not already named with the device properties.
#define DISK_MODE 1501
#define DISK_HOST_DEVICE_TYPE 1503
#define DISK_CTK_ENABLED 1504
#define SERIAL_PORT_NETWORK_URL 2350
#define SERIAL_PORT_NETWORK_ENDPOINT 2351
#define SERIAL_PORT_NETWORK_TRY_NO_LOSS 2352
#define SERIAL_PORT_NETWORK_VSPC 2353
#define SWITCH_NETWORK_NAME 2400
#define SWITCH_PORTID 2401
#define SWITCH_LEGACY_TYPE 2402
#define SWITCH_LEGACY_NAME 2403
#define SWITCH_IN_PASS_THRU 2405
#define DVSWITCH_UUID 2406
#define DVPORT_KEY 2407
#define DVPORT_CONNECTION_ID 2408
#define DVPORTGRP_KEY 2409
#define PCI_PASSTHRU_BACKING_DEVICE_ID 2700
#define PCI_PASSTHRU_BACKING_SYSTEM_ID 2701
#define PCI_PASSTHRU_BACKING_VENDOR_ID 2704
#define PCI_PASSTHRU_BACKING_ID 2705
#define USB_DEVICEBACKING_PATTERN 6300
#define USB_DEVICEBACKING_AUTOCLEAN 6302
#define USB_DEVICEBACKING_PHYS_PATH 6303
#define USB_DEVICEBACKING_FAMILY 6304
#define USB_DEVICEBACKING_PRODUCT 6305
#define USB_DEVICEBACKING_VENDOR 6306
#define USB_DEVICEBACKING_SPEED 6307
#define USB_DEVICEBACKING_ID 6308
#define USB_DEVICEBACKING_NAME 6309
#define USB_DEVICEBACKING_DESCRIPTION 6310
#define USB_DEVICEBACKING_PERSISTENT 6311
#define USB_DEVICEBACKING_STICKY 6312
#define USB_DEVICEBACKING_REMOTE 6313

// A device type whose backing cannot be replaced (no row in the error table).
#define QUIB_E_BACKING_NOT_REPLACEABLE ((QuibError)12005)

// One row of the backing type table; a row with deviceType 0 ends it.
struct CastrelBackingTypeInfo {
    int32 deviceType;
    int32 backingType;
    const CastrelPropertyDef *propertyTable;  // NULL for none
};

// The type state of a backing handle. The USB fields are meaningful (and owned) only for
// backing types 107 and 108.
struct CastrelDeviceBacking {
    int32 backingType;
    CastrelHandleState *handleState;
    const CastrelBackingTypeInfo *typeInfo;
    char *pattern;
    uint8 sticky;
    uint8 autoclean;
    uint8 persistent;
    int32 speed;
    int32 family;
    int32 vendorId;
    int32 productId;
    uint64 uniqueId;
    char *description;
    char *physicalPath;
    char *name;
    int32 remote;  // device-string device type: 0 local, 1 remote-host, 2 remote-client
};

// Every backing property once, for the global search list.
extern const CastrelPropertyDef castrelBackingPropertyDefs[];

// Gives the backing handle type its operations; called by CastrelInitHandleTypes.
void QuibDeviceBacking_InitHandleType(void);

// TRUE for backing types 107 and 108.
Bool CastrelVDBackingIsUSB(int32 backingType);
// Whether a device type's backing may be replaced (QuibDevice_SetBacking).
Bool CastrelVDBackingIsReplaceable(const CastrelDeviceTypeInfo *typeInfo);

const CastrelBackingTypeInfo *CastrelVDBackingFindTypeInfo(int32 deviceType, int32 backingType);
QuibError CastrelVDBackingAllocate(CastrelHandleState *deviceState, int32 backingType,
                                   const CastrelBackingTypeInfo *typeInfo,
                                   CastrelHandleState **outState, QuibHandle *outHandle);
void CastrelVDBackingFinalRelease(void *backing);
// The backing type of an existing device, read from its DUDO node.
QuibError QuibReadBackingTypeInDUDO(CastrelHandleState *deviceState, int32 *outBackingType);
QuibError CastrelVDBackingChanged(CastrelDevice *device, Bool *outChanged);
// Gives a device read from DUDO its backing handle (none for type 100).
QuibError CastrelVDBackingOpen(CastrelHandleState *deviceState);
// A new backing from the properties of propertyList (type 9). A device type without backings
// succeeds without writing *outHandle. When the writer fails nothing is made, and what it wrote
// stays in the request for the caller to commit or abort.
QuibError CastrelVDBackingCreate(CastrelHandleState *deviceState, int32 backingType,
                                 QuibHandle propertyList, QuibHandle *outHandle,
                                 CastrelDeviceBacking **outBacking);
QuibError CastrelVDBackingInitWorkingCopy(CastrelHandleState *original, CastrelHandleState *copy,
                                          int flag);
QuibError QuibDevice_SetBacking(QuibHandle deviceHandle, int32 backingType,
                                QuibHandle propertyList);
// The device's backing with one more reference (0 without one).
QuibError QuibDevice_GetBacking(QuibHandle deviceHandle, QuibHandle *outBacking);
// The host file of a file-backed device; caller frees.
QuibError CastrelVDBackingGetDiskPathName(QuibHandle deviceHandle, char **outPath);
// The backing type, 100 for a handle that is no live backing.
int32 QuibDeviceBacking_GetType(QuibHandle backingHandle);
// The backing record of a live backing handle, or NULL.
CastrelDeviceBacking *CastrelVDBackingOfHandle(QuibHandle backingHandle,
                                               CastrelHandleState **outState);

// Operations of the backing handle type (custom-storage properties).
QuibError QuibDeviceBacking_GetBoolProperty(CastrelHandleState *state, int propertyId, Bool *value);
QuibError QuibDeviceBacking_SetBoolProperty(CastrelHandleState *state, int propertyId, Bool value);
QuibError QuibDeviceBacking_GetIntegerProperty(CastrelHandleState *state, int propertyId,
                                               int32 *value);
QuibError QuibDeviceBacking_SetIntegerProperty(CastrelHandleState *state, int propertyId,
                                               int32 value);
QuibError QuibDeviceBacking_GetStringProperty(CastrelHandleState *state, int propertyId,
                                              char **value);
QuibError QuibDeviceBacking_SetStringProperty(CastrelHandleState *state, int propertyId,
                                              const char *value);
QuibError QuibDeviceBacking_GetInt64Property(CastrelHandleState *state, int propertyId,
                                             int64 *value);

// Writes a persistent USB backing as "usb.autoConnect.device<index>" of config; wroteConfig
// tells the caller to advance the index. vmState is not used.
QuibError QuibDeviceBacking_SaveToConfig(CastrelHandleState *vmState, CastrelDeviceBacking *backing,
                                         int32 index, Dictionary *config, Bool *wroteConfig);

// Writers of a new backing's properties into the device's node of the VM working copy's
// configuration change, one per device kind; the first dispatches by device type.
QuibError CastrelVDBackingWritePropertiesToDUDO(CastrelHandleState *deviceState, int32 backingType,
                                                QuibHandle propertyList);
QuibError CastrelVDBackingWriteDisk(CastrelHandleState *deviceState, int32 backingType,
                                    QuibHandle propertyList);
QuibError CastrelVDBackingWriteCD(CastrelHandleState *deviceState, int32 backingType,
                                  QuibHandle propertyList);
QuibError CastrelVDBackingWriteFloppy(CastrelHandleState *deviceState, int32 backingType,
                                      QuibHandle propertyList);
QuibError CastrelVDBackingWriteSCSIGeneric(CastrelHandleState *deviceState, int32 backingType,
                                           QuibHandle propertyList);
QuibError CastrelVDBackingWriteNIC(CastrelHandleState *deviceState, int32 backingType,
                                   QuibHandle propertyList);
QuibError CastrelVDBackingWritePCIPassthru(CastrelHandleState *deviceState, int32 backingType,
                                           QuibHandle propertyList);
QuibError CastrelVDBackingWriteSerialPort(CastrelHandleState *deviceState, int32 backingType,
                                          QuibHandle propertyList);
QuibError CastrelVDBackingWriteParallelPort(CastrelHandleState *deviceState, int32 backingType,
                                            QuibHandle propertyList);
QuibError CastrelVDBackingWriteSound(CastrelHandleState *deviceState, int32 backingType,
                                     QuibHandle propertyList);
