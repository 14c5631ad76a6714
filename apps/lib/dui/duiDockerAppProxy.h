// The main application's end of the Dock proxy applications of one VM: it hears their
// application events, all addressed by the VM identifier, and sends the VM-wide notices back.
#pragma once

#include <string>

#include "foundationObject.h"
#include "duiDockerListening.h"

class NSNotification;
class NSString;

namespace dui {
class SeamworkMgr;
}
namespace dui::docker {
class Info;
}

class DUIDockerAppProxy : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Does not listen yet.
    DUIDockerAppProxy *initWithSeamworkMgr(dui::SeamworkMgr *mgr, const std::string &vmUUID);
    void connect();
    void disconnect();
    bool isConnected() const { return listening_; }
    const std::string &vmUUID() const { return vmUUID_; }

    // A host shortcut for the application's Docker: "keyboardShortcut" to the URI.
    void onKeyboardShortcut(NSString *shortcutID, NSString *action, NSString *guestAppURI);

    void onMessage(const char *name, NSNotification *message);

protected:
    ~DUIDockerAppProxy() override;

private:
    void onAppWillBecomeActive(const dui::docker::Info &info);
    void onAppDidBecomeActive(const dui::docker::Info &info);
    void onAppWillHide(const dui::docker::Info &info);
    void onAppWillUnhide(const dui::docker::Info &info);
    void onAppShouldHandleReopen(const dui::docker::Info &info);
    void onShouldQuitDocker(const dui::docker::Info &info);
    void onRequestWindows(const dui::docker::Info &info);
    void onKeyEvent(const dui::docker::Info &info);
    void onBringAllToFront(const dui::docker::Info &info);
    void onAddPinnedApp(const dui::docker::Info &info);
    void onRemovePinnedApp(const dui::docker::Info &info);

    static const dui::docker::Listened<DUIDockerAppProxy> kHandlers[];

    dui::SeamworkMgr *mgr_ = nullptr;
    std::string vmUUID_;
    bool listening_ = false;
};
