// Editing the device list of a VM working copy (adding, removing, connecting), the DUDO nodes
// those edits write into the working copy's configuration-change command, and keeping a VM
// handle's device handles in step with its DUDO tree and configuration file.
//
// Every function runs under the VM handle's lock, which its device handles share.
#pragma once

#include "castrelDevice.h"

struct CastrelVM;

// The configuration keys of USB devices connected automatically, numbered 0 to 99.
#define CASTREL_USB_AUTOCONNECT_KEY "usb.autoConnect.device%d"
#define CASTREL_USB_AUTOCONNECT_MAX 100

// Adds a device of deviceType to the VM working copy: its node goes into the copy's command,
// its backing is made from backingType and backingList. The caller owns one reference of the
// new handle (outDevice may be NULL).
QuibError QuibVM_AddDevice(QuibHandle vmHandle, int32 deviceType, QuibHandle deviceList,
                           int32 backingType, QuibHandle backingList, QuibHandle *outDevice);
// Removes a device from the VM working copy; deleteBackingFiles also deletes its file.
QuibError QuibVM_RemoveDevice(QuibHandle vmHandle, QuibHandle deviceHandle,
                              Bool deleteBackingFiles);
// Deletes the host file behind a disk, CD-ROM, floppy, serial or parallel port.
QuibError QuibDevice_DeleteBacking(QuibHandle deviceHandle);
// Asks for a removable device of the VM working copy to be connected or disconnected.
QuibError QuibDevice_ConfigureRemovableDevice(QuibHandle vmHandle, QuibHandle deviceHandle,
                                              Bool connected);

// Writes the node of a new device into the working copy's command; *outPath is the class node
// (the subclass node for disks, CD-ROMs and SCSI generic devices), a new string.
QuibError RUXIDeviceWritePropertiesToDUDO(CastrelHandleState *vmState, int32 deviceType,
                                          QuibHandle deviceList, char **outPath);
// A new element of "in/val/dev/#" in the command; *outPath is its class node, a new string.
QuibError RUXIDeviceCreateAndSetDUDOPath(CastrelHandleState *vmState, const char *className,
                                         const char *ignored, char **outPath);
// Sets the subclass below the class node at *path and replaces *path by the subclass node.
QuibError RUXIDeviceSetDUDOSubclass(CastrelHandleState *vmState, const char *subclass, char **path);
// "present", "class" and "media" of the element whose class node is current.
QuibError CastrelWriteCommonDeviceProperties(CastrelHandleState *vmState, QuibHandle deviceList,
                                             const char *className, Bool removable);
// QUIB_E_NO_FREE_SLOT when the VM has no room for another device of the type on the bus; a
// chosen index is stored in *index (which may be NULL; -1 asks for one).
QuibError RUXIDeviceCheckIfRoom(CastrelHandleState *vmState, int32 controllerType, int32 bus,
                                int32 deviceType, int32 *index);
// The slot of a new device on the controller and bus, also stored in deviceList.
QuibError RUXIDeviceGetSlotNum(QuibHandle vmHandle, int32 controllerType, int32 bus,
                               QuibHandle deviceList, int32 *outSlot);
QuibError RUXIDeviceIsSlotFree(QuibHandle vmHandle, int32 controllerType, int32 bus, int32 slot,
                               Bool *outFree);
QuibError RUXIDeviceIsIndexUsed(QuibHandle vmHandle, int32 controllerType, int32 bus,
                                int32 deviceType, int32 index, Bool *outUsed);
// Marks the device at devicePath (below the VM's "rux/cfgState/") not present in the command.
QuibError RUXIDeviceRemoveDUDO(CastrelHandleState *vmState, const char *devicePath);

// Rebuilds the VM's device handles from its DUDO tree, then its USB devices.
QuibError QuibVM_UpdateDevices(CastrelVM *vm);
// Adds the USB devices of the configuration's "usb.autoConnect.device%d" keys.
QuibError QuibVM_LoadDevicesFromConfig(CastrelVM *vm);
// Writes the VM's USB devices back into those keys.
QuibError QuibVM_SaveDevicesToConfig(CastrelVM *vm);
