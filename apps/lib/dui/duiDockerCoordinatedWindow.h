// The guest's part of the screen shown in a Docker window: the console's view coordinator
// draws it into the Docker window's surface. A new frame reaches the Docker only while its
// screen updates are disabled, right before the guest pixels for it are drawn.
#pragma once

#include "appKitGeometry.h"
#include "duiMKSWindowViewCoordinator.h"
#include "foundationObject.h"
#include "region.h"

class DUIDockerWindowProxy;
class DUIMKSScreen;

class DUIDockerCoordinatedWindow : public NSObject, public DUIMKSRegisteredView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // What the coordinator asks: the frame with origin (0, 0) and the Docker frame's size,
    // and the Docker window's number.
    NSRect frame() const override;
    int windowNumber() const override;
    void setNeedsDisplay(bool flag) override;
    bool setScreenUpdatesDisabled(bool disabled) override;
    bool setRedrawPending(bool pending) override;
    bool redrawPending() const { return redrawPending_; }

    // The coordinator is retained; observes the session becoming active.
    DUIDockerCoordinatedWindow *initWithCoordinator(DUIMKSWindowViewCoordinator *coordinator);
    // The proxy is retained; registers this view with the coordinator on the proxy's surface.
    void connectToWindowProxy(DUIDockerWindowProxy *proxy, DUIMKSScreen *screen);
    void disconnect();
    bool isConnected() const { return proxy_ != nullptr; }

    void setDockerWindowFrame(NSRect dockerWindowFrame, NSRect guestScreenFrame);
    void setDockerWindowRegion(const _Region *shape);
    void updateFrames();

    void onDockerWillDraw();
    void onDockerRebindWindow();
    void onUserSessionChanged(id notification);

    DUIDockerWindowProxy *proxy() const { return proxy_.get(); }
    DUIMKSWindowViewCoordinator *coordinator() const { return coordinator_.get(); }
    NSRect dockerWindowFrame() const { return dockerWindowFrame_; }
    NSRect guestScreenFrame() const { return guestScreenFrame_; }

protected:
    ~DUIDockerCoordinatedWindow() override;

private:
    NSHolder<DUIMKSWindowViewCoordinator> coordinator_;
    NSHolder<DUIDockerWindowProxy> proxy_;
    bool redrawPending_ = false;
    bool frameChangeDelayed_ = false;
    bool frameChanged_ = false;
    NSRect dockerWindowFrame_ = {};
    NSRect guestScreenFrame_ = {};
    bool observingSession_ = false;
};
