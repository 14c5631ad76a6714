// The application delegate of every process built on the dui library: it finishes the
// libraries' start-up, turns the application's life cycle into notifications for its own
// delegate, weighs quitting against open documents, serves the application-wide commands and
// the model's host hooks, and tears the libraries down at exit. Main thread only.
#pragma once

#include <sigc++/sigc++.h>

#include <functional>
#include <string>

#include "cuiError.h"
#include "cuiVMMgr.h"
#include "dudolib.h"
#include "duiTrackableProxy.h"
#include "foundationNotificationCenter.h"
#include "foundationObject.h"
#include "utfString.h"

class DUIClientHost;
class DUIControllerWindowMenu;
class DUIDlgMgr;
class DUIDockerControllerProxy;
class DUIDockIconController;
class DUIHostMgr;
class DUIPrefs;
class DUIProgressWindowController;
class DUIUpdateController;
class DUIUpdateWindowController;
class DUIVMMgr;
class NSAlert;
class NSMenu;
class NSWindow;

extern const char DUIControllerWillFinishLaunchingNotification[];
extern const char DUIControllerDidFinishLaunchingNotification[];
extern const char DUIControllerDidBecomeActiveNotification[];
extern const char DUIControllerWillTerminateNotification[];
extern const char DUIControllerDidCancelTerminateNotification[];
extern const char DUIControllerDefaultSoundInputDeviceDidChangeNotification[];
extern const char DUIControllerDefaultSoundOutputDeviceDidChangeNotification[];
// The user-info key of the did-finish-launching notification: an NSNumber boolean.
extern const char DUIControllerLaunchApplicationQuietly[];
// The automation API's reload-state distributed notification; its object is a VM's
// configuration path.
extern const char DUIQuibReloadStateNotification[];

class DUIController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    DUIController();

    // The libraries' start-up, in the order the chain runs them (duiStubs.h).
    static void initLowLevel(const char *logDirectory, const char *briefName);
    static void initDUDO();
    static void initDefaultPreferences();
    static void initVMClient();
    static void initCastrel();
    void initDUI();

    // The controller once initDUI has run, else nil.
    static DUIController *sharedController();
    // The shared controller is set and is the application's delegate.
    static bool duiIsReady();
    static VMC *vmClient();
    static DudoDbH dudoDb();
    static IDudoPoll *dudoPoll();
    static uint32 hostHandle();

    id delegate() const { return delegate_; }
    void setDelegate(id delegate);
    DUIHostMgr *hostMgr() const { return hostMgr_.get(); }
    DUIVMMgr *vmMgr() const { return vmMgr_.get(); }
    DUIPrefs *prefs() const;
    DUIDlgMgr *dlgMgr() const;
    DUIDlgMgr *dlgMgrForWindow(NSWindow *window) const;  // autoreleased
    DUIProgressWindowController *progressWindowController() const
    {
        return progressWindowController_.get();
    }
    DUIUpdateController *updateController() const { return updateController_.get(); }
    DUIUpdateWindowController *updateWindowController() const
    {
        return updateWindowController_.get();
    }
    DUIDockerControllerProxy *dockerControllerProxy() const { return dockerControllerProxy_.get(); }
    DUIDockIconController *dockIconController();
    DUITrackableProxy *trackableProxy();
    void invalidateTrackableProxy();

    // Termination protocol.
    bool isAppTerminationInProgress() const { return isAppTerminationInProgress_; }
    bool didDelayAppTermination() const { return didDelayAppTermination_; }
    void onApplicationTerminationStarted() { isAppTerminationInProgress_ = true; }
    void onApplicationTerminationCancelled();
    void replyToControllerShouldTerminate(bool flag);
    // Called by the application's terminate: first; NO drops the quit request.
    bool closeDocumentsForApplicationTermination();

    id vmForDocument(id document) const;
    id documentForVM(id vm) const;
    id createDelegateForDocument(id document);
    id documentURLForVMWithUUID(id uuid);
    void recentDocumentsChanged();
    void updateWindowsMenu(id menu);

    // Application delegate.
    void applicationWillFinishLaunching(NSNotification *notification);
    void applicationDidFinishLaunching(NSNotification *notification);
    void applicationDidBecomeActive(NSNotification *notification);
    bool applicationShouldHandleReopen(id application, bool hasVisibleWindows);
    int applicationShouldTerminate(id application);
    bool applicationShouldTerminateAfterLastWindowClosed(id application);
    void applicationWillTerminate(NSNotification *notification);
    NSMenu *applicationDockMenu(id application);
    bool applicationOpenFile(id application, NSString *path);
    bool applicationShouldOpenUntitledFile(id) { return false; }
    void clearRecentDocuments(id sender);

    // Commands (sender: the menu item).
    void browseURL(id sender);
    void checkForUpdates(id sender);
    void enableAllHints(id sender);
    void showHelpTopic(id sender);
    void showProgressWindow(id sender);
    bool validateMenuItem(id item);
    void checkForMcAfee();

protected:
    ~DUIController() override;

private:
    void onQuibReloadCommand(const std::string &cfgPath);
    void registerValueTransformers();
    void startAudioDeviceWatch();

    id delegate_ = nullptr;
    NSHolder<DUIHostMgr> hostMgr_;
    NSHolder<DUIVMMgr> vmMgr_;
    NSHolder<DUIProgressWindowController> progressWindowController_;
    NSHolder<DUIUpdateController> updateController_;
    NSHolder<DUIUpdateWindowController> updateWindowController_;
    NSHolder<DUIDockIconController> dockIconController_;
    DUITrackableProxySlot trackableProxyImpl_;
    NSHolder<DUIControllerWindowMenu> windowMenuController_;
    bool isAppTerminationInProgress_ = false;
    bool didDelayAppTermination_ = false;
    NSHolder<DUIDockerControllerProxy> dockerControllerProxy_;
    int reloadObservation_ = 0;
};

DUIController *DUIGetSharedController();
DUIClientHost *DUIGetLocalClientHost();

// Host hooks of the model.
void DUIBrowseURL(const utf::string &url);
sigc::connection DUIScheduleCallback(const sigc::slot<void> &slot, unsigned int delayMs);
int32 DUIAudioHardwarePropertyListener(uint32 propertyID, void *clientData);
// Whether an incompatible virus scanner is installed.
bool DoCheckForMcAfee();
// The help anchor of a help-menu tag, or NULL.
const char *DUIHelpAnchorForTag(int tag);
