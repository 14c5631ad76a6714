// Values of the VM process in every node of a console's tree, one per line of input, then
// every reader and getter of the console model: each returns a cached or initial value,
// nothing may stop the program.
#include <stdint.h>

#include <string>
#include <vector>

#include "cuiMks.h"
#include "cuiVM.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const std::string kVM = "/vm/#abc/";

// One node per line of input, in this order.
const char *const kNodes[] = {
    "mks/present",
    "mks/grabState/val",
    "mks/focusState",
    "mks/releaseEvent",
    "mks/onGHDnDUngrab",
    "mks/attemptDnDUngrab/x",
    "mks/attemptDnDUngrab/y",
    "mks/windowState/val",
    "mks/keyboard/notifyUIEvent",
    "mks/hotKeyPrefix",
    "mks/uiHookedKeys/pressed",
    "mks/mouseShortcut/pressed",
    "mks/windowSize/width",
    "mks/windowSize/height",
    "mks/virtualScreen/width",
    "mks/virtualScreen/height",
    "mks/guestTopology/#1/width",
    "mks/guestTopology/#1/height",
    "mks/guestTopology/#1/positionX",
    "mks/guestTopology/#1/positionY",
    "mks/guestTopologyLimits/boundingWidth",
    "mks/guestTopologyLimits/boundingHeight",
    "mks/guestTopologyLimits/numDisplays",
    "mks/guestHints/fullscreen",
    "mks/vnc/lastError",
    "mks/consoles/local/#1/mksWindow",
    "mks/remote/connected",
    "mks/remote/canReconnect",
};

void ReadAll(cui::MKS &mks)
{
    uint32 a = 0, b = 0, c = 0;
    int x = 0, y = 0;
    std::vector<Rect> topology;
    mks.IsPresent();
    mks.GetGrabState();
    mks.GetReleaseEvent();
    mks.CanGrab();
    mks.GetAttemptDnDUngrab(&x, &y);
    mks.GetOnGHDnDUngrab();
    mks.IsFullScreen();
    mks.GetHotKeyPrefix();
    mks.GetWindowSize(&a, &b);
    mks.GetVirtualScreenSize(&a, &b);
    mks.GetGuestTopologyLimits(&a, &b, &c);
    mks.GetGuestHintFullScreen();
    mks.GetGuestTopology(&topology);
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
    db.Set(kVM + "cfgPath", "/vms/a/a.rux");
    std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    for (size_t pos = 0; pos <= input.size() && lines.size() < std::size(kNodes);) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        lines.push_back(input.substr(pos, end - pos));
        pos = end + 1;
    }
    cui::VM vm(kVM.c_str());
    cui::MKS mks(nullptr, &vm);
    // Attached, as the console of a running VM is.
    mks.SetAttached(true);
    for (size_t i = 0; i < lines.size(); i++) {
        db.Set(kVM + kNodes[i], lines[i]);
    }
    // The signals see the values on the next turns.
    cuifuzz::Turn();
    ReadAll(mks);
    return 0;
}
