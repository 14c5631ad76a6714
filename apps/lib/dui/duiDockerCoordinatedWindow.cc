/*
 * Represents a Docker's window to the window view coordinator. connectToWindowProxy registers the
 * view; afterwards setDockerWindowFrame sends the guest rectangle to the coordinator at once,
 * while the Docker window's own frame waits, marked by frameChanged_, until
 * setScreenUpdatesDisabled(true). Until both sides exist, a frame is kept in the members and
 * marked by frameChangeDelayed_. disconnect, which the destructor also calls, lets go of both
 * sides.
 */
#include "duiDockerCoordinatedWindow.h"

#include "appKitWorkspace.h"
#include "duiDockerWindowProxy.h"
#include "foundationNotificationCenter.h"

const NSClassInfo &DUIDockerCoordinatedWindow::Class()
{
    static const NSClassInfo info(
        "DUIDockerCoordinatedWindow", &NSObject::Class(),
        {{"onUserSessionChanged:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIDockerCoordinatedWindow *>(self)->onUserSessionChanged(
                  inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(DUIDockerCoordinatedWindow);

DUIDockerCoordinatedWindow *DUIDockerCoordinatedWindow::initWithCoordinator(
    DUIMKSWindowViewCoordinator *coordinator)
{
    coordinator_.reset(coordinator);
    // The session notification is posted on the workspace's own center, not the default one, so
    // the observer is added and removed there.
    NSWorkspace::sharedWorkspace()->notificationCenter()->addObserver(
        this, sel_registerName("onUserSessionChanged:"),
        NSWorkspaceSessionDidBecomeActiveNotification, nullptr);
    observingSession_ = true;
    return this;
}

DUIDockerCoordinatedWindow::~DUIDockerCoordinatedWindow()
{
    disconnect();
}

NSRect DUIDockerCoordinatedWindow::frame() const
{
    // The origin is dropped: a window at (300, 200) of 640 by 480 is reported at (0, 0) with the
    // same size.
    return NSRect{{0, 0}, dockerWindowFrame_.size};
}

int DUIDockerCoordinatedWindow::windowNumber() const
{
    return proxy_ != nullptr ? proxy_->windowID() : -1;
}

void DUIDockerCoordinatedWindow::setNeedsDisplay(bool flag)
{
    if (proxy_ != nullptr) {
        proxy_->setNeedsDisplay(flag);
    }
}

bool DUIDockerCoordinatedWindow::setScreenUpdatesDisabled(bool disabled)
{
    if (proxy_ == nullptr) {
        return true;
    }
    proxy_->setScreenUpdatesDisabled(disabled);
    // The window moves after its updates are off, so the move is not shown by itself. A call that
    // enables updates leaves a waiting frame for the next disabling call.
    if (disabled && frameChanged_) {
        frameChanged_ = false;
        proxy_->setFrame(dockerWindowFrame_);
    }
    return true;
}

bool DUIDockerCoordinatedWindow::setRedrawPending(bool pending)
{
    redrawPending_ = pending;
    // Tries a postponed update again; if a side is still missing, updateFrames sets the flag anew.
    if (!pending && frameChangeDelayed_) {
        frameChangeDelayed_ = false;
        updateFrames();
    }
    return true;
}

void DUIDockerCoordinatedWindow::connectToWindowProxy(DUIDockerWindowProxy *proxy,
                                                      DUIMKSScreen *screen)
{
    proxy_.reset(proxy);
    if (coordinator_ != nullptr && proxy_ != nullptr) {
        // The view is registered before updateFrames passes a rectangle for it. A null proxy skips
        // this and leaves the frame marked as delayed.
        coordinator_->registerView(this, proxy_->surfaceID(), screen);
    }
    updateFrames();
}

void DUIDockerCoordinatedWindow::disconnect()
{
    if (observingSession_) {
        NSWorkspace::sharedWorkspace()->notificationCenter()->removeObserver(
            this, NSWorkspaceSessionDidBecomeActiveNotification, nullptr);
        observingSession_ = false;
    }
    // The coordinator may hold the last reference to this view: no member is used after it
    // lets go.
    const NSHolder<DUIMKSWindowViewCoordinator> coordinator = std::move(coordinator_);
    // Held to the end of the method, so that the proxy outlasts the unregistering.
    const NSHolder<DUIDockerWindowProxy> proxy = std::move(proxy_);
    if (coordinator != nullptr && coordinator->viewIsRegistered(this)) {
        coordinator->unregisterView(this);
    }
}

void DUIDockerCoordinatedWindow::setDockerWindowFrame(NSRect dockerWindowFrame,
                                                      NSRect guestScreenFrame)
{
    dockerWindowFrame_ = dockerWindowFrame;
    guestScreenFrame_ = guestScreenFrame;
    updateFrames();
}

void DUIDockerCoordinatedWindow::setDockerWindowRegion(const _Region *shape)
{
    if (coordinator_ != nullptr) {
        // A region is not stored: without a coordinator it is dropped, whereas a frame is kept for
        // later.
        coordinator_->setRegion(shape, this);
    }
}

void DUIDockerCoordinatedWindow::updateFrames()
{
    if (coordinator_ == nullptr || proxy_ == nullptr) {
        frameChangeDelayed_ = true;
        return;
    }
    // The frame taken now is also the one a delayed update would have brought.
    frameChangeDelayed_ = false;
    frameChanged_ = true;
    coordinator_->setRect(guestScreenFrame_, this);
}

void DUIDockerCoordinatedWindow::onDockerWillDraw()
{
    // Posting is synchronous, so the observers have run before this returns to its caller.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIMKSCoordinatedViewWillDrawNotification, this);
}

void DUIDockerCoordinatedWindow::onDockerRebindWindow()
{
    if (coordinator_ != nullptr) {
        coordinator_->rebindView(this);
    }
}

void DUIDockerCoordinatedWindow::onUserSessionChanged(id)
{
    onDockerRebindWindow();
}
