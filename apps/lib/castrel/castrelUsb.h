// USB devices of a running VM: the VM process's USB list (op 109) refreshes the VM's USB device
// handles, and the USB devices added to or removed from a saved working copy are connected or
// disconnected in the VM process, one "rux/usbCmd/##" command at a time.
//
// Every step that reads or changes a VM's device lists or a device's marks holds the VM
// handle's lock.
#pragma once

#include "castrelDevice.h"
#include "castrelHandles.h"
#include "castrelVM.h"
#include "dudolib.h"
#include "vm_basic_types.h"

struct CastrelAsyncOp;

// CastrelDevice.changeFlags.
#define CASTREL_DEVICE_CHANGE_PENDING 0x1
#define CASTREL_DEVICE_CHANGE_REPORTING 0x2
#define CASTREL_DEVICE_CHANGE_CONNECT 0x4

// The two NUL-terminated texts of a USB-list reply body: the patterns text (its size at body
// offset 4, the text from offset 12) and the temporary-devices text after it. FALSE, with both
// outputs NULL, unless each text lies in the body and ends in its NUL.
Bool CastrelUsbListReplyTexts(const uint8 *body, uint64 bodyLength, const char **outPatterns,
                              const char **outDevices);

// QuibTRQUpdateUSBDevices (castrelVM.h) refreshes the VM's USB device handles from them.
// Adds or updates the USB device handle matching pattern or physicalPath.
QuibError QuibTRQAddOneDiscoveredUSBDevice(CastrelVM *vm, Bool connected, const char *pattern,
                                           const char *name, Bool persistent, uint64 uniqueId,
                                           int32 speed, int32 productId, int32 vendorId,
                                           int32 family, Bool autoclean, int32 remote,
                                           const char *physicalPath,
                                           const CastrelDeviceTypeInfo *typeInfo,
                                           QuibHandle propertyList);
// Asks the VM process for its USB list (nothing without an automation socket); the reply
// refreshes the devices and drops the stale ones.
void QuibTRQRequestUSBDeviceList(CastrelVM *vm);
// "rux/usbDev" changed: the same request, whose reply also reports event 11.
void CastrelVMUSBDeviceCallback(CastrelVM *vm, DudoUpdateInfo *updates);
// A reload's request: TRUE once sent; its reply refreshes the saving working copy and its
// original, then continues that copy's save.
Bool CastrelVMRequestUSBStateForReload(CastrelVM *vm);
// Completions of the USB-list request; QuibVMFinishGetUSBState finishes a reload's request
// or, for a device change, reports event 11.
void QuibVMFinishGetUSBState(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void CastrelUpdateUSBOnRuxReply(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);

// Back-end operation of a working copy's save: sends the USB changes, then continues the save.
void QuibTRQ_SaveChangesInRunningVM(CastrelHandleState *copy);
// Sends the next pending change, or continues the save when none is left.
void QuibTRQSendNextDeviceChangeToRUX(CastrelVM *vm);
// Status callback of a "rux/usbCmd/##" element.
void QuibTRQSendDeviceChangeToRUXDUDOCallback(CastrelVM *vm, DudoUpdateInfo *updates);
