// The Cocoa face of the model's full-screen manager: the host topology from the screens (one
// rectangle a screen, in order, from the top left of the screens with y downwards), starting
// and leaving full screen, and the monitors the manager gives a VM turned back into one Cocoa
// screen rectangle.
#pragma once

#include <vector>

#include "appKitGeometry.h"
#include "cuiFullscreenMgr.h"
#include "foundationObject.h"

class DUIVM;
class NSScreen;

class DUIFullscreenMgr : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIFullscreenMgr *init();

    // The screen does not change the result.
    void updateHostTopologyWithPrimaryScreen(NSScreen *screen);
    // Nothing (logged) for a screen no longer listed.
    void startFullscreenWithPrimaryScreen(NSScreen *screen);
    void leaveFullscreen();
    // The Cocoa rectangle of the monitors the manager gives the VM when it may use them all.
    NSRect gotoAllMonitorsForVM(DUIVM *vm);
    // Whether the last such request used more than one monitor.
    bool spansMultipleMonitors() const { return spansMultipleMonitors_; }

    // The current screens as the manager's monitors.
    static std::vector<cui::Rect> hostTopology();
    // The union of the monitors of those indices, in Cocoa screen coordinates; a size that
    // would not be positive is 0.
    NSRect boundingBoxForTopology(const cui::FullscreenMgr::Topology &topology) const;
    cui::FullscreenMgr *adaptedFullscreenMgr() const { return fsMgr_; }

protected:
    ~DUIFullscreenMgr() override;

private:
    cui::FullscreenMgr *fsMgr_ = nullptr;
    bool spansMultipleMonitors_ = false;
};
