// The full-screen title bar's settings reading a user-defaults domain file: whatever the two
// keys hold, the show mode and the edge are known values, the position's frame is one of the
// display areas (the zero rect without any), and the menu has its fixed shape. The first byte
// chooses how many display areas there are (0 to 16).
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>

#include "appKitMenu.h"
#include "foundationUserDefaults.h"
#include "ftbSettings.h"
#include "fuzzSupport.h"
#include "vmipcPrefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static const bool once = [] {
        setenv("HOME", fuzz::ScratchFolder().c_str(), 1);
        std::filesystem::create_directories(fuzz::ScratchFolder() + "/Library/Preferences");
        NSBundle_SetMainBundleIdentifier(VMMainApplicationBundleIdentifier);
        return true;
    }();
    (void)once;
    if (size == 0) {
        return 0;
    }
    const int areas = data[0] % 17;
    char *path = NSUserDefaults_DomainPath(VMMainApplicationBundleIdentifier);
    if (!fuzz::WriteFile(path, data + 1, size - 1)) {
        abort();
    }
    free(path);
    NSAutoreleasePool pool;
    auto settings =
        NSAdopt((new FTBSettings)->initWithUUID(NSString::stringWithUTF8String("56 4d")));
    for (int i = 0; i < areas; i++) {
        settings->addParentWindow(nullptr, NSMakeRect(100.0 * i, 0, 100, 80));
    }
    const FTBShowMode show = settings->readShowPref();
    const FTBPosition position = settings->readPositionPref();
    if (show < FTBShowModeAlwaysShow || show > FTBShowModeAlwaysHide ||
        position.frameEdge < FTBFrameEdgeTop || position.frameEdge > FTBFrameEdgeRight) {
        abort();
    }
    const int index = settings->topologyIndexFromFrame(position.frame);
    if (!NSEqualRects(position.frame, settings->visibleFrameAtTopologyIndex(index))) {
        abort();
    }
    NSMenu *menu = settings->settingsMenu();
    const size_t items = areas == 0 ? 3 : 5;
    if (menu->itemArray().size() != items) {
        abort();
    }
    if (areas > 0 && menu->itemArray().back()->submenu()->itemArray().size() !=
                         (size_t)areas * (areas >= 2 ? 5 : 4)) {
        abort();
    }
    settings.reset();
    return 0;
}
