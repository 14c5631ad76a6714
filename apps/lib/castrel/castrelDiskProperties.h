// Disk properties of a VM: size, type and name of one virtual disk, asked of the VM process
// when it runs and read from the disk file on the host when it does not, followed by two
// properties of the disk's backing.
#pragma once

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "vm_basic_types.h"

enum {
    QUIB_COMMAND_GET_DISK_PROPERTIES = 48,
};

#define JOB_RESULT_DISK_CAPACITY 3028
#define JOB_RESULT_DISK_SPACE_USED 3029
#define JOB_RESULT_DISK_TYPE 3030
#define JOB_RESULT_DISK_DEVICE_NAME 3031
#define JOB_RESULT_JOB_RESULT_DISK_MODE 3032
#define JOB_RESULT_JOB_RESULT_DISK_WRITE_THROUGH 3034

// The backing property read with DISK_WRITE_THROUGH (1500).
#define DISK_MODE 1501

// Reply body: capacity, space used, create type, 4 unread bytes, then the name with its NUL.
#define CASTREL_DISK_PROPERTIES_REPLY_MIN 25

QuibHandle QuibVM_GetDiskProperties(QuibHandle vmHandle, QuibHandle diskDevice,
                                    QuibEventProc callback, void *clientData);
void QuibVMFinishGetDiskProperties(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
QuibError QuibVMAddDiskBackingResults(QuibHandle diskDevice, QuibHandle job);
// The device name of a disk: "scsi" or "ide", controller and unit ("scsi0:1"), at most 31
// characters; QUIB_E_INVALID_ARG for another controller kind.
QuibError CastrelDiskDeviceName(int32 controllerType, int32 bus, int32 unit, char (&name)[32]);
