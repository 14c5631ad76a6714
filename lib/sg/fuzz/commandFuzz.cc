// Guest CDBs and drive replies through the pass-through: input is one length byte, the CDB,
// 18 bytes of sense data the drive answers with (when the flag byte is odd), and the size
// of the caller's sense buffer.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "ioRegistrySource.h"
#include "mmcDriveFake.h"
#include "pollRegistry.h"
#include "sg.h"
#include "sgInt.h"
#include "workerLib.h"

namespace {

class OneDrive : public IORegistrySource {
public:
    OneDrive()
    {
        drive = std::make_shared<FakeMmcDrive>("ACME", "Fuzz");
        auto limits = std::make_shared<IORegistryNode>("IOSCSILogicalUnitNub", nullptr);
        IORegistry_SetNumber(*limits, "IOMaximumByteCountRead", 8192);
        IORegistry_SetNumber(*limits, "IOMaximumByteCountWrite", 8192);
        nodes_ = {limits, IORegistry_NewOpticalDrive("ACME", "Fuzz", false, drive, limits)};
    }
    std::vector<std::shared_ptr<IORegistryNode>> Nodes() override { return nodes_; }
    std::shared_ptr<FakeMmcDrive> drive;

private:
    std::vector<std::shared_ptr<IORegistryNode>> nodes_;
};

SgHandle *Handle(OneDrive **registry)
{
    static OneDrive *reg = nullptr;
    static SgHandle *handle = nullptr;
    if (handle == nullptr) {
        reg = new OneDrive;
        IORegistry_SetSource(reg);
        Poll_InitDefault();
        WorkerLib_Init();
        Sg_Open("cdrom0", &handle);
    }
    *registry = reg;
    return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    size_t cdbLength = data[0] % 17;
    if (size < 1 + cdbLength + 1 + 18 + 1) {
        return 0;
    }
    const uint8_t *cdb = data + 1;
    const uint8_t *rest = cdb + cdbLength;
    OneDrive *reg;
    SgHandle *h = Handle(&reg);
    if (rest[0] & 1) {
        SCSI_Sense_Data sense;
        memcpy(sense.bytes, rest + 1, sizeof sense.bytes);
        reg->drive->FailNext(sense);
    }
    size_t senseSize = rest[19] % 40;
    std::vector<uint8> sense(senseSize + 1);
    std::vector<uint8> buf(16 * 2048);
    SgIOVec iov[2] = {{buf.data(), 5000}, {buf.data() + 5000, buf.size() - 5000}};
    uint64 transferred = 0;
    uint8 status = 0;
    if (cdbLength > 0) {
        Sg_SendCommand(h, cdb, cdbLength, iov, rest[0] & 2 ? 2 : 1, SG_DIRECTION_READ, sense.data(),
                       senseSize, &transferred, &status);
        uint64 lba;
        uint32 count;
        if (SgParseCDB(cdb, cdbLength, &lba, &count)) {
            std::vector<uint8> copy(cdb, cdb + cdbLength);
            SgRewriteCDB(copy.data(), copy.size(), lba + rest[1], count);
        }
    }
    return 0;
}
