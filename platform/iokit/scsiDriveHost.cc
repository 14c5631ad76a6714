// A host optical drive through the kernel's SG_IO pass-through.
#include <errno.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "scsiDrive.h"

namespace {

// TRUE when a file system of the device (or of one of its partitions) is mounted.
bool IsMounted(const std::string &devPath)
{
    struct stat st;
    if (stat(devPath.c_str(), &st) != 0) {
        return false;
    }
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, majMin;
        fields >> id >> parent >> majMin;
        unsigned maj, min;
        if (sscanf(majMin.c_str(), "%u:%u", &maj, &min) == 2 && maj == major(st.st_rdev) &&
            min == minor(st.st_rdev)) {
            return true;
        }
    }
    return false;
}

class HostScsiDrive : public ScsiDrive {
public:
    explicit HostScsiDrive(std::string devPath) : devPath_(std::move(devPath)) {}
    ~HostScsiDrive() override { Close(); }

    IOReturn Open() override
    {
        fd_ = open(devPath_.c_str(), O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
        if (fd_ >= 0) {
            return kIOReturnSuccess;
        }
        if (errno == EBUSY) {
            return IsMounted(devPath_) ? kIOReturnBusy : kIOReturnExclusiveAccess;
        }
        return errno == ENOENT || errno == ENXIO ? kIOReturnNoDevice : kIOReturnError;
    }

    void Close() override
    {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    ScsiResult Execute(const ScsiCommand &command) override
    {
        ScsiResult result;
        if (fd_ < 0) {
            result.ret = kIOReturnNotOpen;
            return result;
        }
        std::vector<sg_iovec_t> iov;
        for (const ScsiSegment &s : command.segments) {
            iov.push_back({s.data, (size_t)s.length});
        }
        sg_io_hdr_t hdr = {};
        hdr.interface_id = 'S';
        hdr.cmdp = (unsigned char *)command.cdb.data();
        hdr.cmd_len = (unsigned char)command.cdb.size();
        hdr.sbp = result.sense.bytes;
        hdr.mx_sb_len = sizeof result.sense.bytes;
        hdr.timeout = command.timeoutMs != 0 ? command.timeoutMs : 60000;
        hdr.dxfer_len = (unsigned)command.totalBytes;
        switch (command.direction) {
            case kSCSIDataTransfer_FromTargetToInitiator:
                hdr.dxfer_direction = SG_DXFER_FROM_DEV;
                break;
            case kSCSIDataTransfer_FromInitiatorToTarget:
                hdr.dxfer_direction = SG_DXFER_TO_DEV;
                break;
            default:
                hdr.dxfer_direction = SG_DXFER_NONE;
                hdr.dxfer_len = 0;
        }
        if (hdr.dxfer_len != 0) {
            if (iov.size() == 1) {
                hdr.dxferp = iov[0].iov_base;
            } else {
                hdr.iovec_count = (unsigned short)iov.size();
                hdr.dxferp = iov.data();
            }
        }
        if (ioctl(fd_, SG_IO, &hdr) != 0) {
            result.ret = kIOReturnError;
            return result;
        }
        result.status = hdr.status;
        result.transferred = hdr.dxfer_len - (hdr.resid > 0 ? (unsigned)hdr.resid : 0);
        if (hdr.sb_len_wr == 0) {
            result.sense = {};
        }
        return result;
    }

private:
    std::string devPath_;
    int fd_ = -1;
};

}  // namespace

std::shared_ptr<ScsiDrive> ScsiDrive_NewHost(const std::string &devPath)
{
    return std::make_shared<HostScsiDrive>(devPath);
}
