// LED nodes from the VM process under a VM's led/: each input line is "REL=VALUE" (a value set
// below led/) or "-REL" (an unset). The lines before a line "~" are in the tree when the LED
// manager is built; the rest arrive while it watches. The first byte's low bit makes the
// manager ignore the CPU nodes. Every LED must stay in a known state, and once the manager is
// gone its watches must not fire on the next changes.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiCnx.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiStubDeviceMgr.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgr.h"
#include "cuiVmLedMgr.h"
#include "dudoError.h"
#include "dudoSchema.h"
#include "fuzzSupport.h"
#include "vmNodesFeed.h"
#include "pollRegistry.h"
#include "unicode.h"
#include "vmdeviceCdrom.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceHardDisk.h"

namespace {

using cui::vmdevice::Device;

const std::string kVM = "/vm/#abc/";
const std::string kLed = kVM + "led/";

class FuzzLedMgr : public cui::VMLedMgr {
public:
    using VMLedMgr::VMLedMgr;
    cui::VMLed *CreateLed(Device *device) override { return new cui::VMLed(device); }
    cui::VMLed *CreateUSBLed(const cui::VMDeviceMgr::USBDeviceEntry &device) override
    {
        return new cui::VMLed(device);
    }
};

// A CPU, a disk and a CD/DVD drive on an IDE controller.
class LedVM : public cui::VM {
public:
    explicit LedVM(cui::Host *host) : VM(kVM.c_str())
    {
        auto owned = std::make_unique<ombrix::test::StubDeviceMgr>();
        ombrix::test::StubDeviceMgr *devices = owned.get();
        devices->SetHost(host);
        SetDeviceMgr(std::move(owned));
        devices->GetDeviceList(Device::TYPE_VCPU)->AddDevice()->SetKey("vcpu");
        auto *ctlr = dynamic_cast<cui::vmdevice::Controller *>(
            devices->GetDeviceList(Device::TYPE_IDE_CTLR)->AddDevice());
        auto *disk = new cui::vmdevice::HardDisk(ctlr);
        ctlr->AddDevice(disk);
        disk->SetKey("ide0:0");
        auto *cdrom = new cui::vmdevice::CDROM(ctlr);
        ctlr->AddDevice(cdrom);
        cdrom->SetKey("ide0:1");
    }
};

// Applies one line; the relative paths it set are remembered for the reset.
void Apply(DudoCtxH peer, const std::string &line, std::vector<std::string> &touched)
{
    const cuifuzz::NodeLine node(line);
    node.Apply(peer, kLed);
    if (!node.unset) {
        touched.push_back(node.rel);
    }
}

// The database and the local host whose limits size the device lists, made once.
struct World {
    World()
    {
        DudoSchemaDeclState decl;
        DudoSchemaStep_Init(&decl, db.db);
        DudoSchema_DeclareHost(&decl);
        cui::Host::Params params;
        params.cnx = cui::GetLocalCnx();
        host = std::make_unique<cui::Host>(&params);
    }

    ombrix::test::CuiTestDb db;
    std::unique_ptr<cui::Host> host;
};

using cuifuzz::Turn;

void CheckStates(const cui::VMLedMgr &mgr)
{
    for (cui::VMLed *led : mgr.GetLeds()) {
        const int state = led->GetState();
        if (state != cui::VMLed::STATE_ON && state != cui::VMLed::STATE_OFF &&
            state != cui::VMLed::STATE_DISCONNECTED) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static World *world = new World();
    ombrix::test::CuiTestDb *db = &world->db;
    if (size == 0) {
        return 0;
    }
    const bool ignoreCPU = (data[0] & 1) != 0;
    const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
    const auto [before, after] = cuifuzz::SplitAtTilde(cuifuzz::Lines(input, 64));
    std::vector<std::string> touched;
    auto apply = [&](const std::string &line) { Apply(db->peer, line, touched); };
    cuifuzz::WriteInOne(db->peer, before, apply);
    {
        LedVM vm(world->host.get());
        FuzzLedMgr mgr(&vm, ignoreCPU);
        try {
            mgr.Init();
            cuifuzz::Watch(after, apply, [&] { CheckStates(mgr); });
        } catch (const cui::Error &) {
        } catch (const dudo::Error &) {
        }
    }
    // Every watched node changes once more with nobody left to watch it.
    for (const std::string &rel : touched) {
        Dudo_Set(db->peer, (kLed + rel).c_str(), "0");
    }
    Turn();
    // Only what this input set goes; the declared tree stays for the next one.
    for (const char *array : {"cpu/", "dev/"}) {
        std::vector<std::string> elements;
        for (dudo::ChildIterator it = db->root[(kLed + array + "#/").c_str()].Iterate(); it.IsValid();
             ++it) {
            elements.push_back((*it).c_str());
        }
        for (const std::string &element : elements) {
            Dudo_Unset(db->peer, element.c_str());
        }
    }
    Turn();
    return 0;
}
