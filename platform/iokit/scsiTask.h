// The SCSI task interfaces of an optical drive: a plug-in created for the drive's service,
// its task device with exclusive access, and one task per command. On this host the drive
// behind a service is a ScsiDrive (scsiDrive.h) attached to the registry entry: SG_IO on
// /dev/srN for a real drive, or a fake drive in tests.
#pragma once

#include "ioKitLib.h"

#define kIOReturnError ((IOReturn)0xe00002bc)
#define kIOReturnNoMemory ((IOReturn)0xe00002bd)
#define kIOReturnNoDevice ((IOReturn)0xe00002c0)
#define kIOReturnExclusiveAccess ((IOReturn)0xe00002c5)
#define kIOReturnNotOpen ((IOReturn)0xe00002cd)
#define kIOReturnBusy ((IOReturn)0xe00002d5)

enum {
    kSCSIDataTransfer_NoDataTransfer = 0,
    kSCSIDataTransfer_FromInitiatorToTarget = 1,
    kSCSIDataTransfer_FromTargetToInitiator = 2,
};

typedef uint8 SCSITaskStatus;
enum {
    kSCSITaskStatus_GOOD = 0x00,
    kSCSITaskStatus_CHECK_CONDITION = 0x02,
    kSCSITaskStatus_BUSY = 0x08,
};

#define kSenseDefaultSize 18
#define kSCSICDBSize_Maximum 16

typedef struct SCSI_Sense_Data {
    uint8 bytes[kSenseDefaultSize];
} SCSI_Sense_Data;

typedef struct SCSITaskSGElement {
    uint64 address;  // a pointer in this process
    uint64 length;
} SCSITaskSGElement;

typedef struct MMCDevicePlugIn *MMCDevicePlugInRef;
typedef struct SCSITaskDevice *SCSITaskDeviceRef;
typedef struct SCSITaskObj *SCSITaskRef;

// The plug-in of the drive behind the service; kIOReturnUnsupported when it has none.
IOReturn MMCDevice_CreatePlugIn(io_service_t service, MMCDevicePlugInRef *plugIn);
void MMCDevice_DestroyPlugIn(MMCDevicePlugInRef plugIn);
// The task device of the plug-in (owned by the plug-in), or NULL.
SCSITaskDeviceRef MMCDevice_GetSCSITaskDevice(MMCDevicePlugInRef plugIn);

// kIOReturnBusy while a medium of the drive is mounted, kIOReturnExclusiveAccess while
// another client holds the drive.
IOReturn SCSITaskDevice_ObtainExclusiveAccess(SCSITaskDeviceRef device);
IOReturn SCSITaskDevice_ReleaseExclusiveAccess(SCSITaskDeviceRef device);

// NULL without exclusive access.
SCSITaskRef SCSITask_Create(SCSITaskDeviceRef device);
void SCSITask_Release(SCSITaskRef task);
IOReturn SCSITask_SetCommandDescriptorBlock(SCSITaskRef task, const uint8 *cdb, uint8 length);
// The entries stay the caller's until the task has run.
IOReturn SCSITask_SetScatterGatherEntries(SCSITaskRef task, const SCSITaskSGElement *entries,
                                          uint32 count, uint64 totalBytes, uint8 direction);
IOReturn SCSITask_SetTimeoutDuration(SCSITaskRef task, uint32 milliseconds);
IOReturn SCSITask_ExecuteTaskSync(SCSITaskRef task, SCSI_Sense_Data *sense, SCSITaskStatus *status,
                                  uint64 *transferred);
