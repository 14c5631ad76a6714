#include "mmcDriveFake.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uint32 kBlockSize = 2048;

uint64 BigEndian(const std::vector<uint8> &cdb, size_t at, size_t bytes)
{
    uint64 v = 0;
    for (size_t i = 0; i < bytes; i++) {
        v = (v << 8) | cdb[at + i];
    }
    return v;
}

void PutBigEndian(std::vector<uint8> &out, size_t at, uint64 v, size_t bytes)
{
    for (size_t i = 0; i < bytes; i++) {
        out[at + bytes - 1 - i] = (uint8)(v >> (8 * i));
    }
}

// Copies data into the command's segments; the count copied.
uint64 Scatter(const ScsiCommand &command, const uint8 *data, uint64 length)
{
    uint64 done = 0;
    for (const ScsiSegment &s : command.segments) {
        uint64 n = std::min(s.length, length - done);
        memcpy(s.data, data + done, n);
        done += n;
        if (done == length) {
            break;
        }
    }
    return done;
}

ScsiResult Check(uint8 key, uint8 asc)
{
    ScsiResult r;
    r.status = kSCSITaskStatus_CHECK_CONDITION;
    r.sense = ScsiDrive_Sense(key, asc, 0);
    return r;
}

}  // namespace

FakeMmcDrive::FakeMmcDrive(std::string vendor, std::string product)
    : vendor_(std::move(vendor)), product_(std::move(product))
{
}

bool FakeMmcDrive::Load(const std::string &imagePath)
{
    std::lock_guard<std::mutex> guard(lock_);
    image_.clear();
    blocks_ = 0;
    if (imagePath.empty()) {
        return true;
    }
    struct stat st;
    if (stat(imagePath.c_str(), &st) != 0) {
        return false;
    }
    image_ = imagePath;
    blocks_ = (uint64)st.st_size / kBlockSize;
    return true;
}

void FakeMmcDrive::SetBusyOpens(int busyOpens)
{
    std::lock_guard<std::mutex> guard(lock_);
    busyOpens_ = busyOpens;
}

void FakeMmcDrive::SetHeldElsewhere(bool held)
{
    std::lock_guard<std::mutex> guard(lock_);
    heldElsewhere_ = held;
}

void FakeMmcDrive::SetMaxTransfer(uint64 bytes)
{
    std::lock_guard<std::mutex> guard(lock_);
    maxTransfer_ = bytes;
}

void FakeMmcDrive::FailNext(const SCSI_Sense_Data &sense)
{
    std::lock_guard<std::mutex> guard(lock_);
    failNext_ = true;
    failSense_ = sense;
}

IOReturn FakeMmcDrive::Open()
{
    std::lock_guard<std::mutex> guard(lock_);
    openAttempts_++;
    if (heldElsewhere_ || open_) {
        return kIOReturnExclusiveAccess;
    }
    if (busyOpens_ > 0) {
        busyOpens_--;
        return kIOReturnBusy;
    }
    open_ = true;
    return kIOReturnSuccess;
}

void FakeMmcDrive::Close()
{
    std::lock_guard<std::mutex> guard(lock_);
    open_ = false;
}

bool FakeMmcDrive::isOpen() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return open_;
}

bool FakeMmcDrive::locked() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return locked_;
}

int FakeMmcDrive::openAttempts() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return openAttempts_;
}

std::vector<std::vector<uint8>> FakeMmcDrive::commands() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
}

ScsiResult FakeMmcDrive::Answer(const ScsiCommand &command, const std::vector<uint8> &reply)
{
    ScsiResult r;
    r.transferred =
        Scatter(command, reply.data(), std::min<uint64>(reply.size(), command.totalBytes));
    return r;
}

ScsiResult FakeMmcDrive::Read(const ScsiCommand &command, uint64 lba, uint64 blocks)
{
    if (image_.empty()) {
        return Check(2, 0x3A);  // NOT READY, medium not present
    }
    if (lba > blocks_ || blocks > blocks_ - lba) {
        return Check(5, 0x21);  // ILLEGAL REQUEST, address out of range
    }
    std::vector<uint8> data(blocks * kBlockSize);
    int fd = open(image_.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = fd < 0 ? -1 : pread(fd, data.data(), data.size(), (off_t)(lba * kBlockSize));
    if (fd >= 0) {
        close(fd);
    }
    if (got != (ssize_t)data.size()) {
        return Check(3, 0x11);  // MEDIUM ERROR, unrecovered read error
    }
    return Answer(command, data);
}

ScsiResult FakeMmcDrive::Execute(const ScsiCommand &command)
{
    std::lock_guard<std::mutex> guard(lock_);
    commands_.push_back(command.cdb);
    if (!open_) {
        ScsiResult r;
        r.ret = kIOReturnNotOpen;
        return r;
    }
    if (maxTransfer_ != 0 && command.totalBytes > maxTransfer_) {
        ScsiResult r;
        r.ret = kIOReturnError;
        return r;
    }
    if (failNext_) {
        failNext_ = false;
        ScsiResult r;
        r.status = kSCSITaskStatus_CHECK_CONDITION;
        r.sense = failSense_;
        return r;
    }
    const std::vector<uint8> &cdb = command.cdb;
    static const size_t kGroupLength[8] = {6, 10, 10, 0, 16, 12, 0, 0};
    if (cdb.size() < kGroupLength[cdb[0] >> 5]) {
        return Check(5, 0x20);
    }
    switch (cdb[0]) {
        case 0x00:  // TEST UNIT READY
            return image_.empty() ? Check(2, 0x3A) : ScsiResult();
        case 0x12: {  // INQUIRY
            std::vector<uint8> reply(36, ' ');
            reply[0] = 5;
            reply[1] = 0x80;
            reply[2] = 5;
            reply[3] = 2;
            reply[4] = 31;
            reply[5] = reply[6] = reply[7] = 0;
            memcpy(&reply[8], vendor_.data(), std::min<size_t>(vendor_.size(), 8));
            memcpy(&reply[16], product_.data(), std::min<size_t>(product_.size(), 16));
            memcpy(&reply[32], "1.00", 4);
            return Answer(command, reply);
        }
        case 0x1B:  // START STOP UNIT
            return ScsiResult();
        case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
            locked_ = (cdb[4] & 1) != 0;
            return ScsiResult();
        case 0x25: {  // READ CAPACITY(10)
            if (image_.empty()) {
                return Check(2, 0x3A);
            }
            std::vector<uint8> reply(8);
            PutBigEndian(reply, 0, blocks_ == 0 ? 0 : blocks_ - 1, 4);
            PutBigEndian(reply, 4, kBlockSize, 4);
            return Answer(command, reply);
        }
        case 0x5A: {  // MODE SENSE(10)
            if ((cdb[2] & 0x3F) != 0x2A) {
                return Check(5, 0x24);
            }
            std::vector<uint8> reply(8 + 20);
            PutBigEndian(reply, 0, reply.size() - 2, 2);
            reply[8] = 0x2A;
            reply[9] = 18;
            reply[10] = 0x3B;                                  // reads CD-R, CD-RW, DVD-ROM, DVD-R
            reply[14] = (uint8)(0x29 | (locked_ ? 0x02 : 0));  // lock, eject, tray
            return Answer(command, reply);
        }
        case 0x08:
            return Read(command, BigEndian(cdb, 1, 3) & 0x1FFFFF, cdb[4] == 0 ? 256 : cdb[4]);
        case 0x28:
            return Read(command, BigEndian(cdb, 2, 4), BigEndian(cdb, 7, 2));
        case 0xA8:
            return Read(command, BigEndian(cdb, 2, 4), BigEndian(cdb, 6, 4));
        case 0x88:
            return Read(command, BigEndian(cdb, 2, 8), BigEndian(cdb, 10, 4));
        default:
            return Check(5, 0x20);
    }
}
