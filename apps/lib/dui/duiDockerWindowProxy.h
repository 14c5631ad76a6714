// The main application's end of one Docker window: it hears the Docker's window messages and
// passes them to its Seamwork window, and posts the window's state to the Docker. The window
// identifier, the VM identifier followed by the guest window ID, addresses both directions.
#pragma once

#include <string>

#include "appKitGeometry.h"
#include "duiDnD.h"
#include "duiDockerListening.h"
#include "foundationObject.h"
#include "region.h"

class NSDictionary;
class NSEvent;
class NSNotification;
class NSString;

namespace dui {
class SeamworkWindow;
}
namespace dui::docker {
class Info;
}

class DUIDockerWindowProxy : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The window is not retained: it owns this proxy. Starts listening.
    DUIDockerWindowProxy *initWithSeamworkWindow(dui::SeamworkWindow *window, DUIDnD *dnd,
                                                 NSString *vmUUID);

    // Both IDs are known.
    bool isConnected() const { return windowID_ != -1 && surfaceID_ != -1; }
    int windowID() const { return windowID_; }
    int windowNumber() const { return windowID_; }
    int surfaceID() const { return surfaceID_; }
    const std::string &uuid() const { return uuid_; }
    // The Docker window's frame as it last reported it.
    NSRect frame() const { return frame_; }
    int dndDraggingState() const { return dndDraggingState_; }

    // Announces the window to the VM's Dockers.
    void setGuestApp(NSString *uri);
    void setTitle(NSString *title);
    void setFrame(NSRect rect);
    void setNeedsDisplay(bool needsDisplay);
    // Nil: to the front.
    void orderWindowAboveWindow(dui::SeamworkWindow *other);
    void miniaturize();
    void deminiaturize();
    void setExposeHidden(bool hidden);
    // Window-relative boxes of the shape; nil for none.
    void refreshRegion(const _Region *shape);
    void orderOut();
    void close();
    void setTopmost(bool topmost);
    void setScreenUpdatesDisabled(bool disabled);
    void synchronizeWindowAttributes();

    // The host event a "mouseEvent" stands for (autoreleased): a scroll wheel (22) becomes an
    // application-defined event of subtype 99 with the deltas as data1 and data2.
    static NSEvent *MouseEventFromInfo(const dui::docker::Info &info);

    // One per received message; the notification's user information is the message's.
    void onMessage(const char *name, NSNotification *message);

protected:
    ~DUIDockerWindowProxy() override;

private:
    void listenForDockerMessages(bool listen);
    void disconnect();
    void Post(const char *name, NSDictionary *info, bool synchronously);
    void dragSourceMouseDown();
    void dragSourceMouseUp();
    void dragSourceMouseDragged(NSPoint point);
    void updateGuestDnDWindow(bool show);

    void onMouseEvent(const dui::docker::Info &info);
    void onMouseEntered(const dui::docker::Info &info);
    void onMouseExited(const dui::docker::Info &info);
    void onHostOrderFront(const dui::docker::Info &info);
    void onHostUnminimized(const dui::docker::Info &info);
    void onHostMinimize(const dui::docker::Info &info);
    void onHostMaximize(const dui::docker::Info &info);
    void onConnectWindow(const dui::docker::Info &info);
    void onDisconnectWindow(const dui::docker::Info &info);
    void onWindowWillDraw(const dui::docker::Info &info);
    void onRebindWindow(const dui::docker::Info &info);
    void onDidBecomeKey(const dui::docker::Info &info);
    void onDidResignKey(const dui::docker::Info &info);

    static const dui::docker::Listened<DUIDockerWindowProxy> kHandlers[];

    std::string uuid_;
    std::string vmUUID_;
    int windowID_ = -1;
    int surfaceID_ = -1;
    dui::SeamworkWindow *window_ = nullptr;
    NSHolder<DUIDnD> dnd_;
    int dndDraggingState_ = 0;
    _Region *lastGuestRegion_ = nullptr;  // owned
    NSRect frame_ = {};
    bool listening_ = false;
};
