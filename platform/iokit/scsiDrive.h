// What answers the SCSI commands of an optical drive (C++, for the stand-ins and tests).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scsiTask.h"

struct ScsiSegment {
    uint8 *data;
    uint64 length;
};

struct ScsiCommand {
    std::vector<uint8> cdb;
    uint8 direction = kSCSIDataTransfer_NoDataTransfer;
    std::vector<ScsiSegment> segments;
    uint64 totalBytes = 0;
    uint32 timeoutMs = 0;
};

struct ScsiResult {
    IOReturn ret = kIOReturnSuccess;  // of the transport, not of the command
    SCSITaskStatus status = kSCSITaskStatus_GOOD;
    uint64 transferred = 0;
    SCSI_Sense_Data sense = {};
};

class ScsiDrive {
public:
    virtual ~ScsiDrive() = default;
    // Exclusive access: kIOReturnBusy (a medium is mounted), kIOReturnExclusiveAccess
    // (someone else holds the drive) or another failure.
    virtual IOReturn Open() = 0;
    virtual void Close() = 0;
    virtual ScsiResult Execute(const ScsiCommand &command) = 0;
};

// The host drive at devPath ("/dev/sr0") through SG_IO.
std::shared_ptr<ScsiDrive> ScsiDrive_NewHost(const std::string &devPath);

// Fixed-format sense data with the key, ASC and ASCQ.
SCSI_Sense_Data ScsiDrive_Sense(uint8 key, uint8 asc, uint8 ascq);
