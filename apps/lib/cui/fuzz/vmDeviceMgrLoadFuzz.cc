// Configuration trees below a VM's "dev/" written from the input, then loaded into device
// lists by the DUDO device manager: indexes out of range, repeated or unreadable, classes and
// media of any text. A value that does not convert may throw cui::Error; nothing may stop
// the program, and every loaded device keeps an index below its list's maximum.
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "cuiVM.h"
#include "cuiVMDeviceMgrDUDO.h"
#include "cuiVMStatusDUDO.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceFloppy.h"
#include "vmdeviceMemory.h"
#include "vmdeviceNic.h"
#include "vmdeviceSerialPort.h"
#include "vmNodesFeed.h"

namespace {

using cui::vmdevice::Device;
using cui::vmdevice::DeviceList;
using cui::vmdevice::DeviceListBase;

const std::string kVM = "/vm/#abc/";
const std::string kValues = kVM + "rux/cfgState/val/";

// A VM of no host whose status the fuzzer's tree feeds.
class TreeVM : public cui::VM {
public:
    TreeVM(const dudo::Ctx &root) : VM(kVM.c_str()), mStatus(root, this) {}
    cui::VMStatus *GetStatus() override { return &mStatus; }
    cui::Host *GetHost() const override { return nullptr; }
    cui::Host *GetHost() override { return nullptr; }

private:
    cui::VMStatusDUDO mStatus;
};

// Each input line "REL=VALUE" sets kValues + "dev/" + REL.
void WriteTree(ombrix::test::CuiTestDb &db, const std::string &input)
{
    size_t lines = 0;
    for (size_t pos = 0; pos < input.size() && lines < 64; lines++) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        std::string line = input.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            db.Set(kValues + "dev/" + line.substr(0, eq), line.substr(eq + 1));
        }
    }
}

void Load(DeviceListBase &list)
{
    try {
        list.Load();
    } catch (const cui::Error &) {
    }
    for (Device *d : list.GetDevices()) {
        if (d->GetIndex() < 0 || d->GetIndex() >= int(list.GetMaxDevices())) {
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static auto *shared = new cuifuzz::SharedDb();
    ombrix::test::CuiTestDb &db = shared->Db();
    cuifuzz::SharedDb::Input use(*shared, {kVM});
    WriteTree(db, std::string(reinterpret_cast<const char *>(data), size));
    try {
        TreeVM vm(db.root);
        cui::VMDeviceMgrDUDO mgr(&vm, kValues.c_str(), kVM.c_str(), false);
        DeviceList<cui::vmdevice::Floppy> floppies(&mgr, Device::TYPE_FLOPPY, 2);
        DeviceList<cui::vmdevice::NIC> nics(&mgr, Device::TYPE_NIC, 4);
        DeviceList<cui::vmdevice::Serial> serials(&mgr, Device::TYPE_SERIAL, 4);
        DeviceList<cui::vmdevice::Memory> memory(&mgr, Device::TYPE_MEMORY, 1);
        Load(floppies);
        Load(nics);
        Load(serials);
        Load(memory);
    } catch (const cui::Error &) {
    }
    return 0;
}
