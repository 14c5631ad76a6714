#include "duiDockerCoordinatedWindow.h"

#include "duiMKSWindowViewCoordinator.h"

DUIDockerCoordinatedWindow *DUIDockerCoordinatedWindow::initWithCoordinator(
    DUIMKSWindowViewCoordinator *coordinator)
{
    coordinator_ = static_cast<DUIMKSWindowViewCoordinator *>(NSRetain(coordinator));
    return this;
}

DUIDockerCoordinatedWindow::~DUIDockerCoordinatedWindow()
{
    NSRelease(coordinator_);
}

void DUIDockerCoordinatedWindow::connectToWindowProxy(DUIDockerWindowProxy *proxy,
                                                      DUIMKSScreen *screen)
{
    proxy_ = proxy;
    screen_ = screen;
}

void DUIDockerCoordinatedWindow::disconnect()
{
    proxy_ = nullptr;
    screen_ = nullptr;
}

void DUIDockerCoordinatedWindow::setDockerWindowFrame(NSRect hostFrame, NSRect guestScreenFrame)
{
    hostFrame_ = hostFrame;
    guestScreenFrame_ = guestScreenFrame;
}

void DUIDockerCoordinatedWindow::setDockerWindowRegion(const _Region *shape)
{
    regionExtents_ = shape != nullptr ? shape->extents : _Box{};
}
