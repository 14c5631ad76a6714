// One device node below a VM's "dev/" written from the input, then read by every kind's Load
// at its class path: numbers out of range, unknown words, missing keys. A read that DUDO
// refuses may throw dudo::Error to the caller; nothing may stop the program.
#include <stdint.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>

#include "cuiBackedTestDevice.h"
#include "cuiError.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgrDUDO.h"
#include "cuiVMStatusDUDO.h"
#include "dudoError.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmdeviceCdrom.h"
#include "vmdeviceCpu.h"
#include "vmdeviceHardDisk.h"
#include "vmdeviceFloppy.h"
#include "vmdeviceGenericScsi.h"
#include "vmdeviceIdeCtlr.h"
#include "vmdeviceMemory.h"
#include "vmdeviceNic.h"
#include "vmdeviceParallelPort.h"
#include "vmdeviceScsiCtlr.h"
#include "vmdeviceSerialPort.h"
#include "vmdeviceSound.h"
#include "vmdeviceSvga.h"
#include "vmdeviceUsb.h"
#include "vmdeviceVmci.h"
#include "vmNodesFeed.h"

namespace {

using cui::vmdevice::Device;
using ombrix::test::BackedTestDevice;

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

// Without a host a controller allows no units; these load the fuzzer's attached nodes.
Device *WithUnits(cui::vmdevice::Controller *controller)
{
    controller->SetMaxDevices(16);
    return controller;
}

struct Kind {
    const char *classWord;
    std::function<Device *(cui::DeviceMgr *)> make;
};

// Ports read their media keys from the element itself.
template <typename Port>
Device *AtElement(cui::DeviceMgr *mgr)
{
    Device *port = new Port(mgr);
    port->SetNodePath((kValues + "dev/#0/").c_str());
    return port;
}

// Every kind whose Load reads its own node, at that node's class word.
const Kind kKinds[] = {
    {"serial", AtElement<cui::vmdevice::Serial>},
    {"parallel", AtElement<cui::vmdevice::Parallel>},
    {"usbCtlr", [](cui::DeviceMgr *m) { return new cui::vmdevice::USBCtlr(m); }},
    {"vmci", [](cui::DeviceMgr *m) { return new cui::vmdevice::VMCI(m); }},
    {"serial",
     [](cui::DeviceMgr *m) { return new BackedTestDevice(m, false, Device::TYPE_SERIAL, true); }},
    {"floppy",
     [](cui::DeviceMgr *m) { return new BackedTestDevice(m, true, Device::TYPE_FLOPPY, true); }},
    {"scsiCtlr", [](cui::DeviceMgr *m) { return WithUnits(new cui::vmdevice::SCSICtlr(m)); }},
    {"ideCtlr", [](cui::DeviceMgr *m) { return WithUnits(new cui::vmdevice::IDECtlr(m)); }},
    {"vcpu", [](cui::DeviceMgr *m) { return new cui::vmdevice::CPU(m); }},
    {"memory", [](cui::DeviceMgr *m) { return new cui::vmdevice::Memory(m); }},
    {"svga", [](cui::DeviceMgr *m) { return new cui::vmdevice::SVGA(m); }},
    {"nic", [](cui::DeviceMgr *m) { return new cui::vmdevice::NIC(m); }},
    {"audio", [](cui::DeviceMgr *m) { return new cui::vmdevice::Audio(m); }},
    // A disk not attached: its Load reads only its own node.
    {"scsiDev", [](cui::DeviceMgr *) { return new cui::vmdevice::HardDisk(nullptr); }},
    {"ideDev", [](cui::DeviceMgr *) { return new cui::vmdevice::HardDisk(nullptr); }},
    {"floppy", [](cui::DeviceMgr *m) { return new cui::vmdevice::Floppy(m); }},
    // Attached drives read their node without their controller.
    {"ideDev", [](cui::DeviceMgr *) { return new cui::vmdevice::CDROM(nullptr); }},
    {"scsiDev", [](cui::DeviceMgr *) { return new cui::vmdevice::CDROM(nullptr); }},
    {"scsiDev", [](cui::DeviceMgr *) { return new cui::vmdevice::GenericSCSI(nullptr); }},
};

// Each input line "REL=VALUE" sets kValues + "dev/" + REL, or with REL "runtime/PATH" the
// running VM's kVM + "rux/runtimeState/dev/" + PATH.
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
            std::string rel = line.substr(0, eq);
            const std::string runtime = "runtime/";
            std::string path = rel.compare(0, runtime.size(), runtime) == 0
                                   ? kVM + "rux/runtimeState/dev/" + rel.substr(runtime.size())
                                   : kValues + "dev/" + rel;
            db.Set(path, line.substr(eq + 1));
        }
    }
}

void LoadEach(cui::DeviceMgr *mgr, const dudo::Ctx &ctx)
{
    for (const Kind &kind : kKinds) {
        std::unique_ptr<Device> device(kind.make(mgr));
        try {
            std::string path = kValues + "dev/#0/class/" + kind.classWord + "/";
            device->Load(ctx, path.c_str());
        } catch (const dudo::Error &) {
        } catch (const cui::Error &) {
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
        LoadEach(&mgr, db.root);
    } catch (const cui::Error &) {
    }
    return 0;
}
