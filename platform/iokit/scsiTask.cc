#include "scsiTask.h"

#include <string.h>

#include <mutex>

#include "ioRegistrySource.h"
#include "scsiDrive.h"

struct SCSITaskDevice {
    std::shared_ptr<ScsiDrive> drive;
    bool exclusive = false;
};

struct MMCDevicePlugIn {
    SCSITaskDevice device;
};

struct SCSITaskObj {
    SCSITaskDevice *device;
    ScsiCommand command;
};

IOReturn MMCDevice_CreatePlugIn(io_service_t service, MMCDevicePlugInRef *plugIn)
{
    std::shared_ptr<IORegistryNode> node = IORegistry_NodeOf(service);
    if (node == nullptr || plugIn == NULL) {
        return kIOReturnBadArgument;
    }
    if (node->drive == nullptr) {
        return kIOReturnUnsupported;
    }
    *plugIn = new MMCDevicePlugIn;
    (*plugIn)->device.drive = node->drive;
    return kIOReturnSuccess;
}

void MMCDevice_DestroyPlugIn(MMCDevicePlugInRef plugIn)
{
    if (plugIn != NULL && plugIn->device.exclusive) {
        SCSITaskDevice_ReleaseExclusiveAccess(&plugIn->device);
    }
    delete plugIn;
}

SCSITaskDeviceRef MMCDevice_GetSCSITaskDevice(MMCDevicePlugInRef plugIn)
{
    return plugIn != NULL ? &plugIn->device : NULL;
}

IOReturn SCSITaskDevice_ObtainExclusiveAccess(SCSITaskDeviceRef device)
{
    if (device->exclusive) {
        return kIOReturnExclusiveAccess;
    }
    IOReturn ret = device->drive->Open();
    device->exclusive = ret == kIOReturnSuccess;
    return ret;
}

IOReturn SCSITaskDevice_ReleaseExclusiveAccess(SCSITaskDeviceRef device)
{
    if (!device->exclusive) {
        return kIOReturnNotOpen;
    }
    device->drive->Close();
    device->exclusive = false;
    return kIOReturnSuccess;
}

SCSITaskRef SCSITask_Create(SCSITaskDeviceRef device)
{
    if (device == NULL || !device->exclusive) {
        return NULL;
    }
    SCSITaskObj *task = new SCSITaskObj;
    task->device = device;
    return task;
}

void SCSITask_Release(SCSITaskRef task)
{
    delete task;
}

IOReturn SCSITask_SetCommandDescriptorBlock(SCSITaskRef task, const uint8 *cdb, uint8 length)
{
    if (length == 0 || length > kSCSICDBSize_Maximum) {
        return kIOReturnBadArgument;
    }
    task->command.cdb.assign(cdb, cdb + length);
    return kIOReturnSuccess;
}

IOReturn SCSITask_SetScatterGatherEntries(SCSITaskRef task, const SCSITaskSGElement *entries,
                                          uint32 count, uint64 totalBytes, uint8 direction)
{
    if (direction > kSCSIDataTransfer_FromTargetToInitiator || (count > 0 && entries == NULL)) {
        return kIOReturnBadArgument;
    }
    uint64 sum = 0;
    task->command.segments.clear();
    for (uint32 i = 0; i < count; i++) {
        task->command.segments.push_back(
            {(uint8 *)(uintptr_t)entries[i].address, entries[i].length});
        sum += entries[i].length;
    }
    if (sum < totalBytes) {
        return kIOReturnBadArgument;
    }
    task->command.totalBytes = totalBytes;
    task->command.direction = direction;
    return kIOReturnSuccess;
}

IOReturn SCSITask_SetTimeoutDuration(SCSITaskRef task, uint32 milliseconds)
{
    task->command.timeoutMs = milliseconds;
    return kIOReturnSuccess;
}

IOReturn SCSITask_ExecuteTaskSync(SCSITaskRef task, SCSI_Sense_Data *sense, SCSITaskStatus *status,
                                  uint64 *transferred)
{
    if (task->command.cdb.empty()) {
        return kIOReturnBadArgument;
    }
    ScsiResult result = task->device->drive->Execute(task->command);
    if (sense != NULL) {
        *sense = result.sense;
    }
    if (status != NULL) {
        *status = result.status;
    }
    if (transferred != NULL) {
        *transferred = result.transferred;
    }
    return result.ret;
}

SCSI_Sense_Data ScsiDrive_Sense(uint8 key, uint8 asc, uint8 ascq)
{
    SCSI_Sense_Data sense = {};
    sense.bytes[0] = 0x70;
    sense.bytes[2] = key & 0x0F;
    sense.bytes[7] = 10;
    sense.bytes[12] = asc;
    sense.bytes[13] = ascq;
    return sense;
}
