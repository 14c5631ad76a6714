// The interface's guest application manager of one VM: dui::GuestAppMgr is the model the VM
// makes; DUIGuestAppMgr is its face, made with it and answering nil once the model is gone.
#pragma once

#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "cuiGuestAppMgr.h"
#include "duiAdaptationTracker.h"
#include "duiGlue.h"
#include "foundationObject.h"
#include "foundationValues.h"

class DUIGuestAppList;
class DUIGuestAppMgr;
class DUIVM;

namespace dui {

class DUIProxyAppMgr;

// Which host application opens each location a guest asks the host to open. Only http, https
// and mailto URLs, and files of a share whose real path lies inside it (never an application
// bundle or an executable file) are opened; the rest is refused, logged, and, where the request
// was well-formed, listed as failed. Applications are chosen as the host assigns them, never a
// proxy application of this VM, a proxy of another VM only when nothing else opens it.
struct HostShellPlan {
    // Bundle identifier and its locations (absolute paths for files), in first-seen order.
    std::vector<std::pair<std::string, std::vector<std::string>>> opens;
    std::vector<std::string> failed;
};
HostShellPlan PlanHostShellOpen(const std::list<utf::string> &locations,
                                const std::function<std::string(const std::string &)> &shareToPath,
                                const std::function<bool(const std::string &)> &isThisVMProxy);

class GuestAppMgr : public cui::GuestAppMgr {
public:
    explicit GuestAppMgr(cui::VM *vm);
    ~GuestAppMgr() override;

    DUIGuestAppMgr *GetPeer() const { return mPeer.get(); }
    // Every application is a dui::GuestApp.
    cui::GuestApp *CreateGuestApp(const utf::string &uri, const utf::string &name,
                                  const cui::GuestApp::IconList &icons,
                                  const utf::string &nameAndIconHash, bool hasLiveData,
                                  uint32 iconsPending) override;
    // The application that stands for the VM itself while Seamwork mode is on.
    cui::GuestApp *CreateDefaultGuestApp() override;
    // The launch menu is the guest's launch items alone, queried with flags 1.
    bool LaunchMenuIncludesFixedItems() override { return false; }
    bool GetLaunchItemsFlag() override { return true; }
    utf::string GetDefaultPublishDirectoryName() override { return "Applications"; }
    // "appListCache" beside the ".rux"; *mode 0777 when that folder is shared, else 0.
    utf::string GetCacheDirectory(unsigned *mode) override;
    bool ShouldCacheLaunchMenu(LaunchMenuType) override { return true; }
    // Opens the guest's locations on the host (PlanHostShellOpen); failures in one dialog.
    void HostShellAction(const cui::ShellAction &action,
                         const std::list<utf::string> &locations) override;

    // The VM's proxy applications, made on first use.
    DUIProxyAppMgr *GetProxyAppMgr();

private:
    NSHolder<DUIGuestAppMgr> mPeer;
    DUIProxyAppMgr *mProxyAppMgr = nullptr;
};

}  // namespace dui

extern const char DUIGuestAppMgrUpdateHandlersNotification[];

class DUIGuestAppMgr : public NSObject, public DUIAdaptor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    bool adaptationIsValid() const override { return mAdaptedGuestAppMgr != nullptr; }
    void invalidateAdaptation() override { setAdaptedGuestAppMgr(nullptr); }
    dui::GuestAppMgr *adaptedGuestAppMgr() const { return mAdaptedGuestAppMgr; }
    // The one list of this manager's applications (duiGuestAppList.h).
    DUIGuestAppList *guestAppList() const { return mGuestAppList.get(); }
    // The manager's publish folder and publish-to-host switch; nil and NO once it is gone.
    NSString *guestAppPublishDirectory();
    bool shouldPublishHandlers();
    // Has the guest open files of the extension (URLs of the scheme) as the host does: through
    // the proxy application's guest application when bundleIdentifier is one of this VM's,
    // else the guest's choice. With the guest-to-host switch off, restores the guest's own
    // handler instead. Failures are logged only.
    // The two kinds are told apart by the second argument's type:
    // setHandler(id, DUIGuestAppMgr::ForFileType{S("txt")}).
    struct ForFileType {
        NSString *extension;
    };
    struct ForURLScheme {
        NSString *scheme;
    };
    void setHandler(NSString *bundleIdentifier, ForFileType fileType);
    void setHandler(NSString *bundleIdentifier, ForURLScheme urlScheme);
    void unsetHandlerForFileType(NSString *extension);
    void unsetHandlerForURLScheme(NSString *scheme);
    // Asks the observers of DUIGuestAppMgrUpdateHandlersNotification to send their choices.
    void updateHandlers();

    // Whether host files and links may open with guest applications (the VM's publish-to-host
    // option) and guest ones with host applications (publish-to-guest); false once the
    // manager is gone. Both keys are announced when the VM's status changes them.
    bool isHostToGuestEnabled() const;
    bool isGuestToHostEnabled() const;
    // Those two keys are announced by the manager alone.
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;
    // Saves the option in the VM's configuration. With a target, doneSelector or
    // abortSelector (the context then carrying the cancellation and the error) is performed
    // on it with the context when the save ends; without one nobody hears of the end.
    void setHostToGuestEnabled(bool on, id target, SEL doneSelector, SEL abortSelector,
                               NSMutableDictionary *contextInfo);
    void setGuestToHostEnabled(bool on, id target, SEL doneSelector, SEL abortSelector,
                               NSMutableDictionary *contextInfo);

protected:
    ~DUIGuestAppMgr() override;

private:
    friend class dui::GuestAppMgr;
    DUIGuestAppMgr *initWithGuestAppMgr(dui::GuestAppMgr *mgr);
    void setAdaptedGuestAppMgr(dui::GuestAppMgr *mgr) { mAdaptedGuestAppMgr = mgr; }
    void SaveOption(bool publishToHost, bool on, id target, SEL doneSelector, SEL abortSelector,
                    NSMutableDictionary *contextInfo);
    DUIVM *vm() const;
    // Sends the one-action handler; unset restores the guest's own.
    void sendHandler(const char *fn, bool file, bool unset, NSString *bundleIdentifier,
                     NSString *key);

    Tracker *mTracker = nullptr;
    dui::GuestAppMgr *mAdaptedGuestAppMgr = nullptr;
    NSHolder<DUIGuestAppList> mGuestAppList;
};
