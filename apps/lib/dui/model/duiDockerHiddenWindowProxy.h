// An invisible window of the default guest application's Docker that can take key status, so
// that the guest keeps the keyboard while no visible guest window is key. It has an
// identifier of its own and hears the Docker's messages addressed to it.
#pragma once

#include <sigc++/signal.h>

#include <string>

#include "foundationObject.h"

class NSNotification;
class NSString;

namespace dui {
class SeamworkMgr;
}

class DUIDockerHiddenWindowProxy : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The manager is not retained: it owns this proxy. A fresh identifier; starts listening.
    DUIDockerHiddenWindowProxy *initWithSeamworkMgr(dui::SeamworkMgr *mgr, NSString *vmUUID);

    bool isConnected() const { return windowID_ != -1 && surfaceID_ != -1; }
    int windowID() const { return windowID_; }
    int surfaceID() const { return surfaceID_; }
    const std::string &uuid() const { return uuid_; }
    void setUuid(const std::string &uuid);
    const std::string &vmUUID() const { return vmUUID_; }
    void setVmUUID(const std::string &vmUUID) { vmUUID_ = vmUUID; }
    bool hasKeyboardFocus() const { return hasKeyboardFocus_; }
    void setHasKeyboardFocus(bool focus) { hasKeyboardFocus_ = focus; }

    // Asks the application's Docker for the invisible key window.
    void setGuestApp(NSString *uri);
    // Tells the Docker to drop the window; not connected from then on.
    void close();
    // Both IDs -1; the manager is no longer told of key changes.
    void disconnect();

    // The Docker's window stopped being key, after hasKeyboardFocus was cleared: the owner
    // releases the window.
    sigc::signal<void()> keyResigned;

    void onMessage(const char *name, NSNotification *message);

protected:
    ~DUIDockerHiddenWindowProxy() override;

private:
    void listen(bool on);

    std::string uuid_;
    std::string vmUUID_;
    int windowID_ = -1;
    int surfaceID_ = -1;
    dui::SeamworkMgr *seamworkMgr_ = nullptr;
    bool hasKeyboardFocus_ = false;
    bool listening_ = false;
};
