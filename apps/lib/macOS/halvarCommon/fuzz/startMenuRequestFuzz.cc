// The start menu's four requests with any property list as their user information: the first
// byte picks the request, the rest is the list (XML or binary). The proxy hands on only what
// the messages define: an action name that is a string, a number as the index.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "cfPropertyList.h"
#include "fuzzSupport.h"
#include "vmStartMenuProxy.h"

namespace {

class Checker : public VMStartMenuProxyDelegate {
public:
    void onStartMenuRefresh() override {}
    void onStartMenuPerformAction(const std::string &, int64, id) override { calls++; }
    void onStartMenuShowMenuSettings() override {}
    void onStartMenuSelectIndex(int64) override { calls++; }
    int calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size < 1) {
        return 0;
    }
    NSAutoreleasePool pool;
    CFDataRef bytes = CFDataCreate(nullptr, data + 1, (CFIndex)size - 1);
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, bytes, 0, nullptr, nullptr);
    CFRelease(bytes);
    auto *info = dynamic_cast<NSDictionary *>(
        static_cast<NSObject *>(plist != nullptr ? NSObjectFromPropertyList(plist) : nullptr));
    Checker checker;
    auto proxy = NSAdopt((new VMStartMenuProxy)->initWithDelegate(&checker));
    switch (data[0] % 4) {
        case 0:
            proxy->onMenuAction(info);
            if (checker.calls > 0 && dynamic_cast<NSString *>(static_cast<NSObject *>(
                                         info->objectForKey("action"))) == nullptr) {
                abort();
            }
            break;
        case 1:
            proxy->onSelectIndex(info);
            if (checker.calls > 0 && dynamic_cast<NSNumber *>(static_cast<NSObject *>(
                                         info->objectForKey("selectedIndex"))) == nullptr) {
                abort();
            }
            break;
        case 2:
            proxy->onRefreshMenus();
            break;
        default:
            proxy->onShowMenuSettings();
            break;
    }
    proxy.reset();
    if (plist != nullptr) {
        CFRelease(plist);
    }
    return 0;
}
