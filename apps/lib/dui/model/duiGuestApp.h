// The interface's guest application: it counts its users (the Seamwork windows of the
// application and the Seamwork manager), starts its proxy application with the first use and
// stops it with the last, and tells the users when the proxy application died. DUIGuestApp is
// its face: name, icons and URI, running it, and the proxy application's process. The face
// outlives the application and then answers empty values.
#pragma once

#include <sigc++/sigc++.h>

#include "appKitGeometry.h"
#include "cuiGuestApp.h"
#include "duiAdaptationTracker.h"
#include "duiGlue.h"
#include "foundationObject.h"
#include "foundationValues.h"

class DUIGuestApp;
class NSImage;
class VMProcess;

namespace dui {

class DUIProxyAppMgr;

class GuestApp : public cui::GuestApp {
public:
    GuestApp(cui::VM *vm, const utf::string &uri, const utf::string &name, const IconList &icons,
             const utf::string &nameAndIconHash, bool hasLiveData, uint32 iconsPending);
    ~GuestApp() override;

    DUIGuestApp *GetPeer() const { return mPeer.get(); }
    // The first use publishes and launches the proxy application; one that comes while the
    // proxy application quits relaunches it once it has died.
    void AddUse();
    // The last use quits the proxy application. A use never added is logged and ignored.
    void RemoveUse();
    bool IsRunning() const { return mUseCount != 0; }
    uint32 GetUseCount() const { return mUseCount; }
    // Makes the handlers current when they are published, then writes the bundle.
    void Publish(const PublishDoneSlot &done) override;
    // The peer saw the proxy process die.
    void OnProxyAppDeath();
    virtual void LaunchProxyApp();

    sigc::signal<void> proxyAppDied;

private:
    NSHolder<DUIGuestApp> mPeer;
    uint32 mUseCount = 0;
    bool mTerminating = false;
    bool mRelaunchPending = false;
};

}  // namespace dui

class DUIGuestApp : public NSObject, public DUIAdaptor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIGuestApp *initWithGuestApp(dui::GuestApp *app);
    bool adaptationIsValid() const override { return mAdaptedGuestApp != nullptr; }
    void invalidateAdaptation() override;
    dui::GuestApp *adaptedGuestApp() const { return mAdaptedGuestApp; }
    void setAdaptedGuestApp(dui::GuestApp *app) { mAdaptedGuestApp = app; }

    // Autoreleased; nil (the empty string for the hash) once the application is gone.
    NSString *execPath();
    NSString *name();
    NSString *nameAndIconHash();
    bool hasLiveData();
    bool isRunning();
    // One bitmap per well-formed icon; malformed ones are logged and left out.
    NSImage *icon();
    // The icons that fit in the box, plus the smallest one larger than it unless one fits it
    // exactly: {"width", "height", "format": "bgra", "data"} each. nil for none.
    NSArray *rawIconsForMaximumSize(NSSize size);
    void run();

    // The VM's proxy application manager; null once the application is gone.
    dui::DUIProxyAppMgr *proxyAppMgr();
    void publishToDisk();
    void launchProxyApp();
    void terminateProxyApp();
    VMProcess *proxyAppProcess() const { return mProxyAppProcess.get(); }
    // Watches the new process's death instead of the old one's.
    void setProxyAppProcess(VMProcess *process);
    void onProxyAppDeath(VMProcess *process);

protected:
    ~DUIGuestApp() override;

private:
    dui::GuestApp *mAdaptedGuestApp = nullptr;
    Tracker *mTracker = nullptr;
    NSHolder<VMProcess> mProxyAppProcess;
};
