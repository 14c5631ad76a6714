// What a VM's tree and its loader give a device list: indexes of any value (negative, repeated,
// beyond the limit), texts in the VM process's connection elements and in the start-connected
// node, then additions, removals, renumbering and saves. Values that do not convert may throw
// dudo::Error or cui::Error; no device may leave the list's places, and nothing may stop the
// program.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiError.h"
#include "cuiGlobal.h"
#include "cuiVM.h"
#include "cuiStubDeviceMgr.h"
#include "cuiVMDeviceMgr.h"
#include "dudoContext.h"
#include "dudoError.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceRemovableDevice.h"
#include "vmNodesFeed.h"

namespace {

using cui::vmdevice::Device;

const std::string kVM = "/vm/#abc/";

// A VM of no host: the lists take the maximum they are given.
class HostlessVM : public cui::VM {
public:
    using VM::VM;
    cui::Host *GetHost() const override { return nullptr; }
    cui::Host *GetHost() override { return nullptr; }
};

class Drive : public cui::vmdevice::RemovableDevice {
public:
    explicit Drive(cui::DeviceMgr *mgr) : Device(mgr), RemovableDevice(mgr) {}
    void ResetDefaultName() override { SetNumberedDefaultName("Drive", "Drive %d"); }
    void SaveQOR(cui::vmdevice::RemoteObjectList &) override {}
    Type GetType() const override { return TYPE_FLOPPY; }
    utf::string GetSummary() override { return utf::string(); }
    Device *Clone(cui::vmdevice::Controller *) const override { return new Drive(*this); }
    utf::string GetTypeKey() const override { return "floppy"; }
    utf::string GetConnectText() override { return utf::string(); }
    utf::string GetDisconnectText() override { return utf::string(); }
    utf::string GetConnectedText() override { return utf::string(); }
    utf::string GetDisconnectedText() override { return utf::string(); }
};

struct Entry {
    int index;
    std::string key;
};

// Loads the entries as a DUDO manager would: each device indexed, keyed and read.
class Mgr : public ombrix::test::StubDeviceMgr {
public:
    Mgr(cui::VM *vm, dudo::Ctx ctx) : StubDeviceMgr(vm), mCtx(ctx) {}
    void LoadDevices(cui::vmdevice::DeviceListBase &list) override
    {
        for (const Entry &e : entries) {
            Device *device = list.NewDevice(nullptr);
            device->SetIsNew(false);
            device->SetNodePath("dev/#1/");
            device->SetKey(e.key.c_str());
            device->SetIndex(e.index);
            list.AppendDevice(device);
            device->Load(mCtx, "dev/#1/class/floppy/");
        }
    }
    std::vector<Entry> entries;

private:
    dudo::Ctx mCtx;
};

int Int(fuzz::Input &in)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        v = (v << 8) | in.Byte();
    }
    return int(v);
}

// Every occupied place holds a device of that index.
void Check(const cui::vmdevice::DeviceListBase &list)
{
    for (int i = 0; i < int(list.GetMaxDevices()); i++) {
        Device *at = list.GetDeviceAt(i);
        if (at != nullptr && at->GetIndex() != i) {
            abort();
        }
    }
}

void Run(fuzz::Input &in, ombrix::test::CuiTestDb &db)
{
    for (int n = in.Byte() % 4; n > 0; n--) {
        std::string element = kVM + "rux/remDev/#" + std::to_string(n) + "/";
        db.Set(element + "key", in.Piece());
        db.Set(element + "connectState/val", in.Piece());
    }
    dudo::Ctx ctx = cui::NewCtx();
    ctx->SetCurrentPath((kVM + "rux/cfgState/val/").c_str());
    db.Set(kVM + "rux/cfgState/val/dev/#1/media", "removable");
    db.Set(kVM + "rux/cfgState/val/dev/#1/media/removable/startConnected", in.Piece());

    HostlessVM vm(kVM.c_str());
    Mgr mgr(&vm, ctx);
    for (int n = in.Byte() % 12; n > 0; n--) {
        int index = Int(in);
        mgr.entries.push_back({index, in.Piece()});
    }
    cui::vmdevice::DeviceList<Drive> list(&mgr, Device::TYPE_FLOPPY, in.Byte());
    try {
        list.Load();
    } catch (const dudo::Error &) {
    }
    Check(list);
    while (in.Left() > 0) {
        uint8_t op = in.Byte();
        auto &devices = list.GetDevices();
        try {
            if (op % 5 == 0) {
                list.AddDevice();
            } else if (op % 5 == 1 && !devices.empty()) {
                list.RemoveDevice(devices[op % devices.size()], true);
            } else if (op % 5 == 2 && !devices.empty()) {
                Device *d = devices[op % devices.size()];
                int to = in.Byte() % (list.GetMaxDevices() + 1);
                if (list.GetDeviceAt(to) == nullptr && to < int(list.GetMaxDevices())) {
                    d->SetIndex(to);
                }
            } else if (op % 5 == 3) {
                list.ReserveIndex(in.Byte());
            } else {
                list.Save(ctx);
            }
        } catch (const cui::Error &) {
        } catch (const dudo::Error &) {
        }
        Check(list);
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
    fuzz::Input in(data, size);
    try {
        Run(in, db);
    } catch (const dudo::Error &) {
    } catch (const cui::Error &) {
    }
    return 0;
}
