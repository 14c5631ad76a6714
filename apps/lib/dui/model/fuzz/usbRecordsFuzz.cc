// USB device records as the VM process publishes them under "usbDev/#/": any texts for
// names, ids, family bits, flags, presence and connection states, read by the VM's device
// manager and rebuilt twice into the interface's list, whose proxies then answer and edit.
// Values that do not convert may throw; nothing may stop the program or leave a key twice.
#include <stdint.h>

#include <set>
#include <string>

#include "cuiError.h"
#include "cuiTestDb.h"
#include "cuiVMDeviceMgrDUDO.h"
#include "dudoError.h"
#include "duiVMUSBDevices.h"
#include "fuzzSupport.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";

void Publish(fuzz::Input &in, ombrix::test::CuiTestDb &db)
{
    static const char *const fields[] = {"name",
                                         "id",
                                         "physPath",
                                         "family",
                                         "flags",
                                         "description",
                                         "present",
                                         "connectState/val",
                                         "connectState/val/connected/port",
                                         "connectState/val/connected/portName"};
    for (int n = 1 + in.Byte() % 5; n > 0; n--) {
        std::string element = kVM + "rux/usbDev/#" + std::to_string(1 + in.Byte() % 4) + "/";
        for (const char *field : fields) {
            db.Set(element + field, in.Piece());
        }
    }
}

void Rebuild(DUIVMUSBDevices *list, cui::VMDeviceMgrDUDO &mgr)
{
    unsigned connected = 0;
    try {
        list->reloadFromRecords(mgr.GetUSBDevices(connected));
    } catch (const cui::Error &) {
        return;
    }
    std::set<std::string> keys;
    for (DUIVMUSBDeviceProxy *item : list->objectEnumerator()) {
        if (!keys.insert(item->key()->UTF8String()).second) {
            abort();
        }
        (void)item->familyName();
        (void)item->statusBarImageName();
        (void)item->description();
        item->setConnected(!item->isConnected());
        item->commitWithTarget(nullptr, nullptr, nullptr, nullptr);
    }
    if (keys.size() != list->count()) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    NSAutoreleasePool pool;
    // One database for the run (making one costs more than the parsing); each input starts
    // from no records.
    static auto *db = new ombrix::test::CuiTestDb;
    Dudo_Unset(db->peer, (kVM + "rux/usbDev").c_str());
    fuzz::Input in(data, size);
    cui::VMDeviceMgrDUDO mgr(nullptr, "", kVM.c_str(), false);
    auto *list = (new DUIVMUSBDevices)->initWithVM(nullptr);
    Publish(in, *db);
    Rebuild(list, mgr);
    Publish(in, *db);
    Rebuild(list, mgr);
    list->release();
    return 0;
}
