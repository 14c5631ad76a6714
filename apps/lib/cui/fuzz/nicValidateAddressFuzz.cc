// A typed MAC address checked against a VM's other adapters. Input: a first byte whose low bit
// sets "vnet.prohibitOtherOUI", then lines: the address to check, then up to nine addresses of
// the other adapters. Any text gives a result from 0 to 5.
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "cuiCnx.h"
#include "cuiDeviceMgr.h"
#include "cuiError.h"
#include "cuiHost.h"
#include "cuiTestDb.h"
#include "dudoError.h"
#include "dudoSchema.h"
#include "fuzzSupport.h"
#include "preference.h"
#include "unicode.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceNic.h"

namespace {

using cui::vmdevice::Device;
using cui::vmdevice::NIC;

// A local host over a database of host defaults, and a manager whose lists it sized.
struct VMWithAdapters {
    VMWithAdapters()
    {
        DudoSchemaDeclState decl;
        DudoSchemaStep_Init(&decl, db.db);
        DudoSchema_DeclareHost(&decl);
        cui::Host::Params params;
        params.cnx = cui::GetLocalCnx();
        host = std::make_unique<cui::Host>(&params);
        mgr.SetHost(host.get());
    }
    ~VMWithAdapters() { mgr.SetHost(nullptr); }

    ombrix::test::CuiTestDb db;
    std::unique_ptr<cui::Host> host;
    cui::DeviceMgr mgr{nullptr};
};

VMWithAdapters &TheVM()
{
    static VMWithAdapters *vm = [] {
        Unicode_Init(0, NULL, NULL);
        Preference_DisableUserPreferences();
        Preference_IDontWantPoll();
        Preference_Init();
        return new VMWithAdapters();
    }();
    return *vm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size == 0) {
        return 0;
    }
    VMWithAdapters &vm = TheVM();
    Preference_SetFromString(
        (data[0] & 1) != 0 ? "vnet.prohibitOtherOUI=TRUE" : "vnet.prohibitOtherOUI=FALSE", TRUE);
    cui::vmdevice::DeviceListBase *nics = vm.mgr.GetDeviceList(Device::TYPE_NIC).Get();
    if (nics == nullptr) {
        __builtin_trap();
    }
    nics->Clear();
    std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
    auto *self = new NIC(&vm.mgr);
    nics->AppendDevice(self);
    std::string address;
    size_t pos = 0;
    for (int line = 0; line < 10 && pos <= input.size(); line++) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        std::string text = input.substr(pos, end - pos);
        pos = end + 1;
        if (line == 0) {
            address = text;
            continue;
        }
        auto *other = new NIC(&vm.mgr);
        other->SetAddress(text.c_str());
        nics->AppendDevice(other);
    }
    int result = self->ValidateStaticAddress(address.c_str());
    if (result < NIC::AddressOK || result > NIC::AddressDuplicate) {
        __builtin_trap();
    }
    nics->Clear();
    return 0;
}
