// The guest's part of the screen shown in a Docker window: it binds the window's surface to
// the console's view coordinator and follows the window's frames and shape.
#pragma once

#include "appKitGeometry.h"
#include "foundationObject.h"
#include "region.h"

class DUIDockerWindowProxy;
class DUIMKSScreen;
class DUIMKSWindowViewCoordinator;

class DUIDockerCoordinatedWindow : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIDockerCoordinatedWindow", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // The coordinator is retained.
    DUIDockerCoordinatedWindow *initWithCoordinator(DUIMKSWindowViewCoordinator *coordinator);
    // Neither is retained: the Seamwork window holds both for as long as this one.
    void connectToWindowProxy(DUIDockerWindowProxy *proxy, DUIMKSScreen *screen);
    void disconnect();
    bool isConnected() const { return proxy_ != nullptr; }
    void setDockerWindowFrame(NSRect hostFrame, NSRect guestScreenFrame);
    void setDockerWindowRegion(const _Region *shape);
    void onDockerWillDraw() {}
    void onDockerRebindWindow() {}

    NSRect hostFrame() const { return hostFrame_; }
    NSRect guestScreenFrame() const { return guestScreenFrame_; }
    // The extents of the last shape, the zero box for none.
    _Box regionExtents() const { return regionExtents_; }

protected:
    ~DUIDockerCoordinatedWindow() override;

private:
    DUIMKSWindowViewCoordinator *coordinator_ = nullptr;
    DUIDockerWindowProxy *proxy_ = nullptr;
    DUIMKSScreen *screen_ = nullptr;
    NSRect hostFrame_ = {};
    NSRect guestScreenFrame_ = {};
    _Box regionExtents_ = {};
};
