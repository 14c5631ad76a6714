// The start-menu server's gate on the start menu's "menu.onAction" requests: the first two
// bytes are the length of the menu the server offered (a property list), then the request's
// user information (a property list) follows. The request reaches the gate through the proxy;
// a request the gate lets through names an offered action and tag.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cfPropertyList.h"
#include "fuzzSupport.h"
#include "vmStartMenuManager.h"
#include "vmStartMenuProxy.h"

namespace {

// The dictionary a property list holds, or nil; the list stays in lists until the caller
// releases it.
NSDictionary *Dictionary(const uint8_t *data, size_t size, std::vector<CFPropertyListRef> *lists)
{
    CFDataRef bytes = CFDataCreate(nullptr, data, (CFIndex)size);
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, bytes, 0, nullptr, nullptr);
    CFRelease(bytes);
    if (plist == nullptr) {
        return nullptr;
    }
    lists->push_back(plist);
    return dynamic_cast<NSDictionary *>(static_cast<NSObject *>(NSObjectFromPropertyList(plist)));
}

class Gate : public VMStartMenuProxyDelegate {
public:
    void onStartMenuRefresh() override {}
    void onStartMenuPerformAction(const std::string &action, int64 tag,
                                  id representedObject) override
    {
        if (!VMStartMenuWasOffered(offered, action, tag, representedObject)) {
            return;
        }
        for (const VMStartMenuOfferedAction &offer : offered) {
            if (offer.action == action && offer.tag == tag) {
                return;
            }
        }
        abort();
    }
    void onStartMenuShowMenuSettings() override {}
    void onStartMenuSelectIndex(int64) override {}
    std::vector<VMStartMenuOfferedAction> offered;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size < 2) {
        return 0;
    }
    size_t menuSize = std::min(size - 2, size_t(data[0]) << 8 | data[1]);
    NSAutoreleasePool pool;
    std::vector<CFPropertyListRef> lists;
    Gate gate;
    gate.offered = VMStartMenuOfferedActions(Dictionary(data + 2, menuSize, &lists));
    NSDictionary *request = Dictionary(data + 2 + menuSize, size - 2 - menuSize, &lists);
    auto proxy = NSAdopt((new VMStartMenuProxy)->initWithDelegate(&gate));
    proxy->onMenuAction(request);
    proxy.reset();
    gate.offered.clear();
    for (CFPropertyListRef list : lists) {
        CFRelease(list);
    }
    return 0;
}
