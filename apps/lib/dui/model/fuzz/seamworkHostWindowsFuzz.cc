// The console service's window stream as the Mac Seamwork manager shows it: every guest
// window becomes a host window whose Docker connects at once, so rectangles, shapes, titles
// and z-orders reach the host conversions and the Docker messages. The input is everything
// the server sends, then the server hangs up; the mode must end with no window left.
#include <stdint.h>

#include "duiDockerWindowProxy.h"
#include "foundationNotificationCenter.h"
#include "foundationValues.h"
#include "duiSeamworkMgr.h"
#include "seamworkMacOSCoordinateConverter.h"
#include "seamworkStream.h"
#include "seamworkWindow.h"

namespace {

class FuzzMgr : public cuifuzz::SeamworkStreamMgr<dui::SeamworkMgr> {
public:
    FuzzMgr(cui::VM *vm, AsyncSocket *asock)
        : SeamworkStreamMgr(asock, vm, new dui::SeamworkMacOSCoordinateConverter, nullptr)
    {
        // A box at the far end of the float range, so every conversion meets its limits.
        GetConverter()->SetBoundingBox(NSMakeRect(-3e9, 3e9, 3e9, 3e9));
    }
    cui::SeamworkWindow *CreateSeamworkWindow(uint32 id) override
    {
        auto *window = static_cast<dui::SeamworkWindow *>(SeamworkMgr::CreateSeamworkWindow(id));
        // The Docker's "connectWindow", as it arrives.
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        info->setObject(NSNumber::numberWithInt(int(id % 1000) + 1), "windowID");
        info->setObject(NSNumber::numberWithInt(int(id)), "surfaceID");
        DUIDockerWindowProxy *proxy = window->GetDockerWindowProxy();
        auto *message = new NSNotification("connectWindow", nullptr, info);
        proxy->onMessage("connectWindow", message);
        message->release();
        return window;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > cuifuzz::kSeamworkMaxInput) {
        return 0;
    }
    cuifuzz::SeamworkStream stream;
    cuifuzz::SeamworkVM vm;
    NSAutoreleasePool pool;
    FuzzMgr mgr(&vm, stream.Socket());
    stream.Send(data, size);
    stream.Play(mgr);
    return 0;
}
