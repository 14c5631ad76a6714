// The main application's end of one Docker window: it hears the Docker's window messages and
// passes them to its Seamwork window, and posts the window's state to the Docker. Until the
// Docker's "connectWindow" arrives, messages to the Docker are dropped.
#pragma once

#include <sigc++/sigc++.h>

#include <string>

#include "foundationObject.h"
#include "region.h"

class DUIDnD;
class NSString;

namespace dui {
class SeamworkWindow;
}

class DUIDockerWindowProxy : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIDockerWindowProxy", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // The window is not retained: it owns this proxy.
    DUIDockerWindowProxy *initWithSeamworkWindow(dui::SeamworkWindow *window, DUIDnD *dnd,
                                                 NSString *vmUUID);

    // From the Docker.
    void connectWindow(int windowID, int surfaceID);
    void disconnectWindow();

    bool isConnected() const { return connected_; }
    int windowID() const { return windowID_; }
    int surfaceID() const { return surfaceID_; }

    // To the Docker; each is posted only while connected, except close and orderOut.
    void setTitle(NSString *title);
    void refreshRegion(const _Region *shape);
    void miniaturize() { Post("miniaturize"); }
    void deminiaturize() { Post("deminiaturize"); }
    void setTopmost(bool topmost) { Post(topmost ? "setTopmost:1" : "setTopmost:0"); }
    void setExposeHidden(bool hidden) { Post(hidden ? "setExposeHidden:1" : "setExposeHidden:0"); }
    // Nil: to the front.
    void orderWindowAboveWindow(dui::SeamworkWindow *other);
    void setGuestApp(NSString *uri);
    void synchronizeWindowAttributes();
    void orderOut();
    void close();

    // Each message for the Docker, in order; its transport connects here.
    sigc::signal<void(const std::string &)> messageSignal;

private:
    void Post(const std::string &message);

    dui::SeamworkWindow *window_ = nullptr;
    DUIDnD *dnd_ = nullptr;
    std::string vmUUID_;
    bool connected_ = false;
    bool closed_ = false;
    int windowID_ = 0;
    int surfaceID_ = 0;
};
