// A fake MMC drive for tests (there is no optical drive on the build hosts): its medium is
// an image file of 2048-byte blocks, or none. It answers INQUIRY, TEST UNIT READY, MODE
// SENSE(10) of the capabilities page, READ CAPACITY, READ(6/10/12/16), START STOP UNIT and
// PREVENT ALLOW MEDIUM REMOVAL; anything else is ILLEGAL REQUEST, invalid opcode.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "scsiDrive.h"

class FakeMmcDrive : public ScsiDrive {
public:
    FakeMmcDrive(std::string vendor, std::string product);

    // The medium's image; "" ejects it. FALSE when the file cannot be read.
    bool Load(const std::string &imagePath);
    // Exclusive-access refusals: the next busyOpens opens answer busy (a mounted medium),
    // while heldElsewhere every open answers exclusive access.
    void SetBusyOpens(int busyOpens);
    void SetHeldElsewhere(bool held);
    // Transfers longer than this fail with a transport error (0: any length).
    void SetMaxTransfer(uint64 bytes);
    // The next command answers CHECK CONDITION with this sense.
    void FailNext(const SCSI_Sense_Data &sense);

    IOReturn Open() override;
    void Close() override;
    ScsiResult Execute(const ScsiCommand &command) override;

    bool isOpen() const;
    bool locked() const;
    int openAttempts() const;
    // Every CDB executed, in order.
    std::vector<std::vector<uint8>> commands() const;

private:
    ScsiResult Read(const ScsiCommand &command, uint64 lba, uint64 blocks);
    ScsiResult Answer(const ScsiCommand &command, const std::vector<uint8> &reply);

    mutable std::mutex lock_;
    std::string vendor_;
    std::string product_;
    std::string image_;
    uint64 blocks_ = 0;
    int busyOpens_ = 0;
    bool heldElsewhere_ = false;
    uint64 maxTransfer_ = 0;
    bool failNext_ = false;
    SCSI_Sense_Data failSense_ = {};
    bool open_ = false;
    bool locked_ = false;
    int openAttempts_ = 0;
    std::vector<std::vector<uint8>> commands_;
};
