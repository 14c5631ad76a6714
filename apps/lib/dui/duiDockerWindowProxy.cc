#include "duiDockerWindowProxy.h"

#include "foundationText.h"
#include "foundationValues.h"
#include "seamworkWindow.h"

namespace {

using ns::Text;

std::string RectText(NSRect r)
{
    return std::to_string(long(r.origin.x)) + "," + std::to_string(long(r.origin.y)) + "," +
           std::to_string(long(r.size.width)) + "," + std::to_string(long(r.size.height));
}

}  // namespace

DUIDockerWindowProxy *DUIDockerWindowProxy::initWithSeamworkWindow(dui::SeamworkWindow *window,
                                                                   DUIDnD *dnd, NSString *vmUUID)
{
    window_ = window;
    dnd_ = dnd;
    vmUUID_ = Text(vmUUID);
    return this;
}

void DUIDockerWindowProxy::connectWindow(int windowID, int surfaceID)
{
    if (closed_) {
        return;
    }
    windowID_ = windowID;
    surfaceID_ = surfaceID;
    connected_ = true;
    window_->OnDockerConnectWindow();
}

void DUIDockerWindowProxy::disconnectWindow()
{
    if (!connected_) {
        return;
    }
    connected_ = false;
    window_->ClearDockerWindow();
}

void DUIDockerWindowProxy::Post(const std::string &message)
{
    if (connected_) {
        messageSignal.emit(message);
    }
}

void DUIDockerWindowProxy::setTitle(NSString *title)
{
    Post("setTitle:" + Text(title));
}

void DUIDockerWindowProxy::refreshRegion(const _Region *shape)
{
    const _Box e = shape != nullptr ? shape->extents : _Box{};
    Post("refreshRegion:" + std::to_string(e.x1) + "," + std::to_string(e.y1) + "," +
         std::to_string(e.x2) + "," + std::to_string(e.y2));
}

void DUIDockerWindowProxy::orderWindowAboveWindow(dui::SeamworkWindow *other)
{
    Post(other == nullptr ? std::string("orderFront")
                          : "orderAbove:" + std::to_string(other->GetHostWindowId()));
}

void DUIDockerWindowProxy::setGuestApp(NSString *uri)
{
    Post("setGuestApp:" + Text(uri));
}

void DUIDockerWindowProxy::synchronizeWindowAttributes()
{
    Post("synchronize frame=" + RectText(window_->GetHostFrame()) +
         " title=" + Text(window_->GetTitleString()) +
         " exposeHidden=" + std::to_string(window_->IsHiddenFromExpose()) +
         " minimized=" + std::to_string(window_->IsMinimized()) +
         " topmost=" + std::to_string(window_->IsTopmost()));
}

void DUIDockerWindowProxy::orderOut()
{
    Post("orderOut");
}

void DUIDockerWindowProxy::close()
{
    Post("close");
    connected_ = false;
    closed_ = true;
}
