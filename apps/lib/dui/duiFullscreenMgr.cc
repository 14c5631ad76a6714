/*
 * Converts between Cocoa screen coordinates, where y grows upwards, and the rectangles with y
 * downwards that the model's manager works in. The topology goes in at init and at each host
 * update, one rectangle a screen in listing order, so a monitor index is a position in
 * NSScreen::screens(). Boxes come back by the reverse shift. The origin of both shifts is computed
 * from the current screens at each call, so after a display change the topology has to be updated
 * before a box is asked for.
 */
#include "duiFullscreenMgr.h"

#include <algorithm>

#include "appKitScreen.h"
#include "duiTopology.h"
#include "duiVM.h"
#include "log.h"

namespace {

// The smallest x of the screens' frames and the largest top edge, from (0, 0).
NSPoint ScreenOrigin()
{
    // Screens of 1440x900 at (0, 0) and 1024x768 at (-1024, 100) have top edges 900 and 868, which
    // gives (-1024, 900).
    NSPoint origin = {0, 0};
    for (NSScreen *screen : NSScreen::screens()) {
        const NSRect frame = screen->frame();
        origin.x = std::min(origin.x, frame.origin.x);
        origin.y = std::max(origin.y, frame.origin.y + frame.size.height);
    }
    return origin;
}

}  // namespace

const NSClassInfo &DUIFullscreenMgr::Class()
{
    static const NSClassInfo info("DUIFullscreenMgr", &NSObject::Class());
    return info;
}
NS_REGISTER_CLASS(DUIFullscreenMgr);

std::vector<cui::Rect> DUIFullscreenMgr::hostTopology()
{
    const NSPoint origin = ScreenOrigin();
    std::vector<NSRect> flipped;
    for (NSScreen *screen : NSScreen::screens()) {
        const NSRect frame = screen->frame();
        // With that origin the second screen lands at x = -1024 + 1024 = 0 and y = 900 - 100 - 768
        // = 32.
        flipped.push_back(NSMakeRect(frame.origin.x - origin.x,
                                     origin.y - frame.origin.y - frame.size.height,
                                     frame.size.width, frame.size.height));
    }
    return DUITopologyToRects(flipped);
}

DUIFullscreenMgr *DUIFullscreenMgr::init()
{
    fsMgr_ = new cui::FullscreenMgr(hostTopology(), false);
    spansMultipleMonitors_ = false;
    return this;
}

DUIFullscreenMgr::~DUIFullscreenMgr()
{
    delete fsMgr_;
}

void DUIFullscreenMgr::updateHostTopologyWithPrimaryScreen(NSScreen *)
{
    fsMgr_->SetMonitors(hostTopology());
}

void DUIFullscreenMgr::startFullscreenWithPrimaryScreen(NSScreen *screen)
{
    const std::vector<NSScreen *> &screens = NSScreen::screens();
    auto found = std::find(screens.begin(), screens.end(), screen);
    if (found == screens.end()) {
        Log("Full screen: the primary screen is no longer listed; full screen not started\n");
        return;
    }
    fsMgr_->StartFullscreen(unsigned(found - screens.begin()));
}

void DUIFullscreenMgr::leaveFullscreen()
{
    fsMgr_->LeaveFullscreen();
    spansMultipleMonitors_ = false;
}

NSRect DUIFullscreenMgr::gotoAllMonitorsForVM(DUIVM *vm)
{
    cui::VM *model = vm != nullptr ? vm->adaptedVM() : nullptr;
    if (model == nullptr) {
        // spansMultipleMonitors_ keeps the value of the last request that had a model.
        return NSRect();
    }
    // The automatic fit preference does not hold the VM to one monitor here.
    fsMgr_->SetForceFitGuest(true);
    const cui::FullscreenMgr::Topology monitors = fsMgr_->UpdateVMOnLargestTopology(model, nullptr);
    const NSRect box = boundingBoxForTopology(monitors);
    spansMultipleMonitors_ = monitors.size() >= 2;
    // Ends the override, which is meant for this one request.
    fsMgr_->SetForceFitGuest(false);
    return box;
}

NSRect DUIFullscreenMgr::boundingBoxForTopology(const cui::FullscreenMgr::Topology &topology) const
{
    const NSPoint origin = ScreenOrigin();
    const cui::Rect b = fsMgr_->GetTopologyBounds(topology);
    const CGFloat width = CGFloat(b.right) - b.left, height = CGFloat(b.bottom) - b.top;
    // Undoes the flip of hostTopology: left 0 and bottom 800 with origin (-1024, 900) give back
    // (-1024, 100).
    return NSMakeRect(origin.x + b.left, origin.y - b.bottom, std::max<CGFloat>(width, 0),
                      std::max<CGFloat>(height, 0));
}
