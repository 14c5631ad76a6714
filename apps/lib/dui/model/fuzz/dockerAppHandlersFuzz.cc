// The application events a VM's Dock proxy applications send, past their decoding, into the
// Mac Seamwork manager of a VM not in the mode: up to eight messages, each a byte naming the
// event, a 16-bit length and that many bytes of a property list as its user information.
// Nothing may stop the program.
#include <stdint.h>

#include <iterator>
#include <vector>

#include "cfPropertyList.h"
#include "duiDockerAppProxy.h"
#include "duiSeamworkMgr.h"
#include "foundationNotificationCenter.h"
#include "foundationValues.h"
#include "seamworkMacOSCoordinateConverter.h"
#include "seamworkStream.h"

namespace {

const char *const kEvents[] = {
    "appWillBecomeActive", "appDidBecomeActive", "appWillHide",    "appWillUnhide",
    "appShouldHandleReopen", "shouldQuitDocker", "requestWindows", "keyEvent",
    "bringAllToFront",     "addPinnedApp",       "removePinnedApp",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static ombrix::test::CuiTestDb db;  // installs the loop
    cuifuzz::SeamworkVM vm;
    NSAutoreleasePool pool;
    dui::SeamworkMgr mgr(&vm, new dui::SeamworkMacOSCoordinateConverter, nullptr);
    auto *proxy = (new DUIDockerAppProxy)->initWithSeamworkMgr(&mgr, "564d12");
    fuzz::Input input(data, size);
    std::vector<CFPropertyListRef> lists;
    for (int n = 0; n < 8 && input.Left() > 0; n++) {
        const char *event = kEvents[input.Byte() % std::size(kEvents)];
        size_t length = size_t(input.Byte()) << 8;
        length |= input.Byte();
        std::string bytes = input.Rest();
        std::string rest = bytes.size() > length ? bytes.substr(length) : std::string();
        bytes.resize(std::min(bytes.size(), length));
        input = fuzz::Input(reinterpret_cast<const uint8_t *>(data + (size - rest.size())),
                            rest.size());
        CFDataRef plistBytes = CFDataCreate(nullptr, (const uint8 *)bytes.data(),
                                            (CFIndex)bytes.size());
        CFPropertyListRef plist =
            CFPropertyListCreateWithData(nullptr, plistBytes, 0, nullptr, nullptr);
        CFRelease(plistBytes);
        if (plist != nullptr) {
            lists.push_back(plist);
        }
        auto *info = dynamic_cast<NSDictionary *>(
            static_cast<NSObject *>(plist != nullptr ? NSObjectFromPropertyList(plist) : nullptr));
        auto *message = new NSNotification(event, nullptr, info);
        proxy->onMessage(event, message);
        message->release();
    }
    proxy->release();
    for (CFPropertyListRef list : lists) {
        CFRelease(list);
    }
    return 0;
}
