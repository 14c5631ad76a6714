// A stored mapping (host string, a newline, guest string) as the upload turns it into the
// console's tables: no crash, and whatever is added names keys that have a usage.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "duiKeyMappings.h"
#include "duiVMKeyboardMouseConnection.h"

namespace {

DUIKeyboardAndMouseMappingInfo *Info(const std::string &text, bool host)
{
    NSString *string = NSString::stringWithUTF8String(text.c_str());
    return string != nullptr ? DUIKeyboardAndMouseMappingInfo::infoWithMappingString(string, host)
                             : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NSAutoreleasePool pool;
    DUIKeyMappingsInitScancodeTables();
    std::string bytes(reinterpret_cast<const char *>(data), size);
    size_t newline = bytes.find('\n');
    if (newline == std::string::npos) {
        return 0;
    }
    DUIKeyboardAndMouseMappingInfo *host = Info(bytes.substr(0, newline), true);
    DUIKeyboardAndMouseMappingInfo *guest = Info(bytes.substr(newline + 1), false);
    if (host == nullptr || guest == nullptr) {
        return 0;
    }
    auto *mapping = (new DUICachedMapping)->initWithHostMappingInfo(host, guest);
    auto *connection = new DUIVMKeyboardMouseConnection;
    std::vector<cui::MKS::OneToOneKeyBinding> oneToOne;
    std::vector<cui::MKS::KeyBinding> bindings;
    connection->appendMapping(DUIMappingOf(mapping), &oneToOne, &bindings);
    connection->appendMapping(DUIMappingOf(mapping), nullptr, &bindings);
    for (const auto &pair : oneToOne) {
        if ((pair.fromUsagePage == 0 && pair.fromUsageCode == 0) ||
            (pair.toUsagePage == 0 && pair.toUsageCode == 0)) {
            __builtin_trap();
        }
    }
    for (const auto &binding : bindings) {
        if (binding.key.usage.value == 0 ||
            (binding.action.type == cui::MKS::notifyUI && binding.action.notifyUI < 1)) {
            __builtin_trap();
        }
    }
    connection->release();
    mapping->release();
    return 0;
}
