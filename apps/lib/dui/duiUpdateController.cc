/*
 * Checks for, downloads and installs product updates and fetches guest tools and other components.
 * One pair of component and download managers, made on first use, serves checks and fetches; a
 * second is rebuilt for each installation. When the installer asks for quiet, its two slots are
 * stored and the update window asks the user. Consent leads through quiesceRequired to suspending
 * or powering off the running VMs, and checkIfInstallCanProceed calls the ready slot once none is
 * pending. Refusals and failures call the cancel slot instead.
 */
#include "duiUpdateController.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "appKitMenu.h"
#include "config.h"
#include "cuiComponentMgrCDS.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostSettings.h"
#include "cuiPrefs.h"
#include "cuiText.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiGlue.h"
#include "duiHost.h"
#include "duiProgress.h"
#include "duiVMProgressController.h"
#include "duiUpdateWindowController.h"
#include "duiVM.h"
#include "file.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "locations.h"
#include "log.h"
#include "productState.h"
#include "toolsversion.h"
#include "vmProcessList.h"

using ns::Text;

// Holds the ID of an update to pass over. onUpdateChecked compares it with what it finds, and a
// check started by the user disregards it.
const char DUIUpdateIgnoreUpdateDefault[] = "DUIUpdate_IgnoreUpdate";

namespace {

// Under this key the context of a power-down carries its VM to onPowerDownAbort.
const char kPoweringDownKey[] = "DUIUpdateControllerVMPoweringDown";
// Observers are added and removed under this same key path, and observeValueForKeyPath ignores any
// other.
const char kPowerStateKey[] = "powerState";
const char kRootCertificates[] = LOCATION_HOST_APP_SUPPORT "/mozilla-root-certs.crt";
// The product's processes whose presence under another user stops an installation.
const char *const kProductProcesses[] = {"ombrix", "ombrix-rux", "ombrix-rux-debug"};

// kDefaultPowerOption is the option argument of setPowerState and not a state, although it shares
// its value with kPowerOff.
enum { kPowerOn = 1, kPowerOff = 2, kSuspend = 3, kDefaultPowerOption = 2 };

using ns::Sel;

// Downloads for a VM show their progress in the progress window, not to the caller.
cui::ProgressSlot IgnoreProgress()
{
    return [](int, const utf::string &) {};
}

bool SkipDownloads()
{
    // Read at each call and not cached, so callers have to expect the answer to change; without
    // the setting, downloads are on.
    return Config_GetBool(FALSE, "componentDownload.skip");
}

cui::Error SkipDownloadError()
{
    return cui::Error(cui::GetLocalString(
        "@&!*@*@(msg.dui.update.skipDownload)Config specified to skip component download"));
}

cui::Error UserCanceledError()
{
    return cui::Error(
        cui::GetLocalString("@&!*@*@(msg.dui.update.userCanceled)User canceled download"));
}

}  // namespace

bool DUIUpdateBeginAlert(NSAlert *alert, id delegate, SEL didEndSelector, void *contextInfo)
{
    DUIController *controller = DUIController::sharedController();
    DUIDlgMgr *dialogs = controller != nullptr ? controller->dlgMgr() : nullptr;
    // Nothing is shown in this case and didEndSelector is not sent. A caller that handed over
    // memory in contextInfo must then finish the work itself, as onPromptForDownloads does.
    if (dialogs == nullptr) {
        return false;
    }
    dialogs->beginAlert(alert, delegate, didEndSelector, contextInfo);
    return true;
}

void DUIUpdateShowAlert(const utf::string &title, const utf::string &text)
{
    NSHolder<NSAlert> alert = NSAdopt(new NSAlert);
    alert->setMessageText(title.c_str());
    alert->setInformativeText(text.c_str());
    alert->addButtonWithTitle(cui::GetLocalString("@&!*@*@(button.ok)OK").c_str());
    // Nothing waits for the answer, so there is no delegate; where no dialog can be shown, the
    // text goes to the log.
    if (!DUIUpdateBeginAlert(alert.get(), nullptr, nullptr, nullptr)) {
        Warning("%s\n%s\n", title.c_str(), text.c_str());
    }
}

namespace {

// The repository is the local host's update server, or the default one where it names none.
// The folders are the install root's, so that the root certificates are the ones installed
// with the product.
cui::ComponentMgr *NewComponentMgrCDS(const std::string &version, unsigned build)
{
    const char *method = "-[DUIUpdateController(Private) componentMgrForVersion:build:]";
    // Updates are unpacked and run from a folder of this user alone, not a shared one.
    char *updates = Location_UserPath(LOCATION_USER_CACHES "/Updates");
    const std::string temporary = updates;
    free(updates);
    Log("%s: Temporary directory is %s\n", method, temporary.c_str());
    DUIClientHost *host = DUIGetLocalClientHost();
    const std::string url = host != nullptr ? Text(host->updateURL()) : std::string();
    Log("%s: Update repository is %s\n", method, url.empty() ? "(default)" : url.c_str());
    char *folder = Location_HostPath(LOCATION_HOST_APP_SUPPORT);
    char *certificates = Location_HostPath(kRootCertificates);
    auto *mgr =
        new cui::ComponentMgrCDS(cui::ProductTypeToIdentifier(cui::PRODUCT_HALVAR), version.c_str(),
                                 folder, url.c_str(), certificates, temporary.c_str(), build, 1);
    free(folder);
    free(certificates);
    return mgr;
}

}  // namespace

const NSClassInfo &DUIUpdateController::Class()
{
    // Lists the methods that notifications, the update window, power-downs and alerts reach by
    // selector name. Object arguments are cast on the way in, so one of an unexpected class
    // arrives as null.
    static const NSClassInfo info(
        "DUIUpdateController", &NSObject::Class(),
        {{"onControllerDidFinishLaunching:", "v@:@",
          [](id self, NSInvocation &) {
              static_cast<DUIUpdateController *>(self)->onControllerDidFinishLaunching();
              return NSArgument();
          }},
         {"onNewDownloadProgress:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIUpdateController *>(self)->onNewDownloadProgress(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onNewUpdateProgress:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIUpdateController *>(self)->onNewUpdateProgress(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"quiesceRequired", "v@:",
          [](id self, NSInvocation &) {
              static_cast<DUIUpdateController *>(self)->quiesceRequired();
              return NSArgument();
          }},
         {"invokeQuiesceCancel", "v@:",
          [](id self, NSInvocation &) {
              static_cast<DUIUpdateController *>(self)->invokeQuiesceCancel();
              return NSArgument();
          }},
         {"onPowerDownAbort:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIUpdateController *>(self)->onPowerDownAbort(
                  dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onPromptForDownloadsAnswered:returnCode:contextInfo:", "v@:@i^v",
          [](id self, NSInvocation &inv) {
              // The context pointer travels as an integer and is cast back here; it is the slot
              // pair that onPromptForDownloads allocated.
              static_cast<DUIUpdateController *>(self)->onPromptForDownloadsAnswered(
                  dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                  (int)inv.arguments()[1].integer,
                  reinterpret_cast<void *>((intptr_t)inv.arguments()[2].integer));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIUpdateController);

DUIUpdateController::DUIUpdateController()
{
    // The preferences and the local host, which decide the download permission, are ready only
    // once the application has launched.
    NSNotificationCenter::defaultCenter()->addObserver(this, Sel("onControllerDidFinishLaunching:"),
                                                       DUIControllerDidFinishLaunchingNotification,
                                                       nullptr);
}

void DUIUpdateController::onControllerDidFinishLaunching()
{
    // Makes up for a pair created before the controller was ready, when setDownloadPermissions
    // returned without setting anything.
    if (downloadMgr_ != nullptr) {
        setDownloadPermissions(downloadMgr_, -1);
    }
}

DUIUpdateController::~DUIUpdateController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    invalidateTrackableProxy();
    // Each VM still being powered down has this object as an observer, which must end before the
    // list lets go of the VM.
    for (const NSHolder<DUIVM> &vm : powerDownsInProgress_) {
        vm->removeObserver(this, kPowerStateKey);
    }
    powerDownsInProgress_.clear();
    // Each download manager was built on its component manager, so it is deleted first.
    delete downloadMgr_;
    delete componentMgr_;
    delete downloadMgrForUpdates_;
    delete componentMgrForUpdates_;
    delete quiesceSlots_;
}

DUITrackableProxy *DUIUpdateController::trackableProxy()
{
    // Made on first use. Alerts and the update window get this proxy as their target instead of
    // the controller itself; it forwards their messages and drops them once invalidated.
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void DUIUpdateController::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

namespace {

// The application controller's object, or, where no controller holds one, one that lasts as
// long as the process.
template <typename T>
T *ControllerOrDetached(T *(DUIController::*held)() const)
{
    DUIController *controller = DUIController::sharedController();
    if (controller != nullptr && (controller->*held)() != nullptr) {
        return (controller->*held)();
    }
    // Each type has its own static object, made when first needed and not deleted. The controller
    // is asked again at each call, so its own object takes over as soon as it has one.
    static T *detached = new T;
    return detached;
}

}  // namespace

DUIUpdateController *DUIUpdateController::sharedUpdateController()
{
    return ControllerOrDetached(&DUIController::updateController);
}

DUIUpdateWindowController *DUIUpdateController::updateWindow()
{
    return ControllerOrDetached(&DUIController::updateWindowController);
}

std::string DUIUpdateController::installedImagePath(const std::string &imageName)
{
    char *folder = Location_HostPath(LOCATION_HOST_APP_SUPPORT);
    // For linux.iso the path ends in /isoimages/linux.iso. Whether the file exists is not checked.
    std::string path = std::string(folder != nullptr ? folder : "") + "/isoimages/" + imageName;
    free(folder);
    return path;
}

bool DUIUpdateController::needsToolsDownloadForGuest(NSString *guestOS)
{
    // Makes the managers if needed. With downloads configured off componentMgr_ can stay null, and
    // the answer is then false.
    ensureComponentPair();
    if (guestOS == nullptr || componentMgr_ == nullptr) {
        return false;
    }
    // The guest's name leads to a component ID and the ID to a component; where either is missing,
    // there is nothing to download.
    const utf::string id = componentMgr_->GetToolsComponentID(Text(guestOS).c_str());
    if (id.empty()) {
        return false;
    }
    const cui::ComponentPtr component = componentMgr_->GetComponent(id);
    // A component installed at its current version has no download record left, so its
    // status alone would ask for it again.
    return component && component->GetInstallState() != cui::INSTALL_SAME &&
           componentMgr_->GetComponentStatus(component) != cui::STATUS_DOWNLOADED;
}

bool DUIUpdateController::isReadyToCheckForUpdates() const
{
    // Does not make the managers itself, so the answer is false until a check or another request
    // has created them.
    return componentMgr_ != nullptr &&
           componentMgr_->GetConnectionState() == cui::CONNECTION_CONNECTED;
}

bool DUIUpdateController::isReadyToFetchUpdates() const
{
    // Can be true only after installUpdate has built the second pair, and then only while that
    // pair is connected.
    return componentMgrForUpdates_ != nullptr &&
           componentMgrForUpdates_->GetConnectionState() == cui::CONNECTION_CONNECTED;
}

// The component pair is made on first use: the product's identity and the local host are
// known only once the application has launched.
void DUIUpdateController::ensureComponentPair()
{
    // With downloads off nothing is made, so callers must test for null afterwards. Both managers
    // are made together here, and only the destructor deletes them.
    if (componentMgr_ != nullptr || SkipDownloads()) {
        return;
    }
    const char *version = ProductState_GetVersion();
    componentMgr_ =
        NewComponentMgrCDS(version != nullptr ? version : "", ProductState_GetBuildNumber());
    downloadMgr_ = new cui::DownloadMgr(componentMgr_);
    // The observer is already registered when the progress manager is handed over, so the first
    // progress item is not missed.
    componentMgr_->SetProgressMgr(NewObservedProgressMgr(Sel("onNewDownloadProgress:")));
    // Tied to tracker_, so the slot disconnects when tracker_ is destroyed and does not call a
    // controller that is gone.
    downloadMgr_->confirmDownload.connect(sigc::track_obj(
        sigc::mem_fun(*this, &DUIUpdateController::onPromptForDownloads), tracker_));
    // The -1 stands for no choice by the caller: the permission comes from the preferences.
    setDownloadPermissions(downloadMgr_, -1);
}

// Observes only the notifications of the manager made here. That keeps the two pairs apart:
// download progress goes to the progress window and installation progress to the update window.
dui::ProgressMgr *DUIUpdateController::NewObservedProgressMgr(SEL onNewProgress)
{
    auto *progressMgr = new dui::ProgressMgr;
    NSNotificationCenter::defaultCenter()->addObserver(this, onNewProgress,
                                                       DUIProgressMgrNewProgressNotification,
                                                       progressMgr->GetDUIProgressMgr());
    return progressMgr;
}

namespace {

DUIProgress *NewProgressOf(NSNotification *notification)
{
    // Missing user information or an item of another class gives null.
    NSDictionary *info = notification != nullptr ? notification->userInfo() : nullptr;
    return info != nullptr
               ? dynamic_cast<DUIProgress *>(info->objectForKey(DUIProgressMgrNewProgressKey))
               : nullptr;
}

}  // namespace

void DUIUpdateController::onNewDownloadProgress(NSNotification *notification)
{
    DUIProgress *item = NewProgressOf(notification);
    DUIController *controller = DUIController::sharedController();
    DUIProgressWindowController *progressWindow =
        controller != nullptr ? controller->progressWindowController() : nullptr;
    // Without a progress window the item is not shown anywhere.
    if (item != nullptr && progressWindow != nullptr) {
        progressWindow->addProgress(item, NSString::stringWithUTF8String(""), true);
    }
}

void DUIUpdateController::onNewUpdateProgress(NSNotification *notification)
{
    // A null item is passed on as well, unlike on the download side, which drops it.
    updateWindow()->setProgress(NewProgressOf(notification));
}

void DUIUpdateController::setDownloadPermissions(cui::DownloadMgr *mgr, int userPermission)
{
    // Preferences and host are not available yet, so the manager is left as it is. For
    // downloadMgr_ the call is repeated once the application has launched.
    if (!DUIController::duiIsReady()) {
        Log("%s: Controller not ready, skipping permissions setting\n",
            "-[DUIUpdateController(Private) setDownloadPermissions:overrideUserPermission:]");
        return;
    }
    // A negative value means the user's preference, or asking where there are no preferences. Any
    // other value is used as given, such as PERMISSION_ALLOW for an installation.
    if (userPermission < 0) {
        cui::Prefs *prefs = cui::GetPrefs();
        userPermission = prefs != nullptr ? int(prefs->GetDownloadPermission())
                                          : int(cui::DownloadMgr::PERMISSION_ASK);
    }
    mgr->SetUserPermission(userPermission);
    // The host's setting is handed over separately, as an override beside the user's permission;
    // without a local host or its settings no override is set here.
    DUIClientHost *host = DUIGetLocalClientHost();
    cui::Host *model = host != nullptr ? host->adaptedHost() : nullptr;
    cui::HostSettings *settings = model != nullptr ? model->GetHostSettings() : nullptr;
    if (settings != nullptr) {
        mgr->SetOverridePermission(settings->GetComponentDownloadPermission());
    }
}

void DUIUpdateController::checkForUpdates(bool userInitiated)
{
    ensureComponentPair();
    if (componentMgr_ == nullptr) {
        // Downloads are off: there is nothing to ask.
        updateWindow()->noUpdateAvailable({userInitiated, false, SkipDownloadError().what()});
        return;
    }
    componentMgr_->ConnectClient();
    // The answer comes through onUpdateChecked. userInitiated is captured by value because the
    // slot may run after this call has returned.
    downloadMgr_->CheckForUpdates(cui::PRODUCT_HALVAR,
                                  sigc::track_obj(
                                      [this, userInitiated](cui::ComponentPtr component) {
                                          onUpdateChecked(userInitiated, component);
                                      },
                                      tracker_),
                                  cui::DownloadMgr::FETCH_CONNECT | cui::DownloadMgr::FETCH_LATEST);
}

void DUIUpdateController::onUpdateChecked(bool userInitiated, cui::ComponentPtr component)
{
    DUIUpdateWindowController *window = updateWindow();
    bool show = false;
    // The slot can deliver a null component, and components of the product kind are not offered
    // here either.
    if (component && component->GetKind() != cui::Component::KIND_PRODUCT) {
        const int status = componentMgr_->GetComponentStatus(component);
        if (status == 0 || status == 1) {
            auto *ignored = dynamic_cast<NSString *>(
                NSUserDefaults::standardUserDefaults()->objectForKey(DUIUpdateIgnoreUpdateDefault));
            // A check started by the user shows the update even if it is ignored. Otherwise only
            // an ID equal to the stored one is held back, so a later update with another ID shows
            // again.
            show =
                userInitiated || ignored == nullptr || Text(ignored) != component->GetID().c_str();
        }
    }
    if (show) {
        const bool informational = component->GetKind() == cui::Component::KIND_INFORMATIONAL;
        window->showUpdateID({component->GetID().c_str(), component->GetVersion().c_str(),
                              (unsigned)component->GetBuild(), component->GetDescription().c_str(),
                              informational ? component->GetInfoURL().c_str() : ""});
        return;
    }
    // Reached for an ignored update as well as for none. The connection state and result let the
    // window tell these from a check that could not connect.
    window->noUpdateAvailable({userInitiated,
                               componentMgr_->GetConnectionState() == cui::CONNECTION_CONNECTED,
                               componentMgr_->GetConnectResult().what()});
}

void DUIUpdateController::installUpdate(NSString *version, unsigned build, id delegate,
                                        SEL abortSelector, SEL doneSelector,
                                        NSMutableDictionary *contextInfo)
{
    cui::DoneSlot done;
    cui::AbortSlot abort;
    // Wraps the delegate's selectors as slots, so the early refusals below and the real end of the
    // installation report in the same way.
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    if (SkipDownloads()) {
        abort(false, SkipDownloadError());
        return;
    }
    // The check has already shown its own alert when it returns true, and this refusal is the only
    // one here that goes out marked as cancelled.
    if (IsInUseByOtherUsers()) {
        abort(true, cui::Error(cui::Format(
                        cui::GetLocalString("@&!*@*@(msg.dui.update.errorOtherUsers)Unable to "
                                            "update %s, it is in use by other users.")
                            .c_str(),
                        ProductState_GetName())));
        return;
    }
    // Must come before downloadMgrForUpdates, which deletes the managers that a running
    // installation is still using.
    if (updateInProgress_) {
        Warning("%s: Update already in progress\n",
                "-[DUIUpdateController installUpdate:build:delegate:onAbort:onDone:contextInfo:]");
        abort(false, cui::Error(cui::GetLocalString(
                         "@&!*@*@(msg.dui.update.updateAlreadyInProgress)An update is already "
                         "in progress")));
        return;
    }
    updateInProgress_ = true;
    // Both wrappers reset the flags before they call the caller's slot, so its handler already
    // sees no update in progress.
    cui::DoneSlot doneWrapper = sigc::track_obj(
        [this, done] {
            cleanupUpdate();
            done();
        },
        tracker_);
    cui::AbortSlot abortWrapper = sigc::track_obj(
        [this, abort](bool cancelled, const cui::Error &error) {
            cleanupUpdate();
            abort(cancelled, error);
        },
        tracker_);
    cui::DownloadMgr *mgr = downloadMgrForUpdates(Text(version), build);
    // The progress slot does nothing because progress reaches the update window through the
    // progress manager's notifications.
    mgr->InstallUpdate(
        abortWrapper, doneWrapper, [](int, const utf::string &) {},
        cui::DownloadMgr::FETCH_CONNECT | cui::DownloadMgr::FETCH_LATEST,
        cui::DownloadMgr::ConfirmSlot());
}

void DUIUpdateController::cleanupUpdate()
{
    // Both flags fall together, whichever slot ends the update. The managers stay, since this runs
    // from one of their own slots; the next installation or the destructor deletes them.
    updateInProgress_ = false;
    installInProgress_ = false;
}

cui::DownloadMgr *DUIUpdateController::downloadMgrForUpdates(const std::string &version,
                                                             unsigned build)
{
    // The version and build are fixed when a component manager is constructed, so each
    // installation gets a new pair. The download manager goes first because it was built on the
    // other.
    delete downloadMgrForUpdates_;
    downloadMgrForUpdates_ = nullptr;
    if (componentMgrForUpdates_ != nullptr) {
        // The old progress manager is reached through the old component manager, so its observer
        // has to be removed before that one is deleted.
        auto *old = dynamic_cast<dui::ProgressMgr *>(componentMgrForUpdates_->GetProgressMgr());
        if (old != nullptr) {
            NSNotificationCenter::defaultCenter()->removeObserver(
                this, DUIProgressMgrNewProgressNotification, old->GetDUIProgressMgr());
        }
    }
    delete componentMgrForUpdates_;
    dui::ProgressMgr *progressMgr = NewObservedProgressMgr(Sel("onNewUpdateProgress:"));
    componentMgrForUpdates_ = NewComponentMgrCDS(version, build);
    downloadMgrForUpdates_ = new cui::DownloadMgr(componentMgrForUpdates_);
    componentMgrForUpdates_->SetProgressMgr(progressMgr);
    // Called when the installer needs the VMs out of the way. Both ways to go on are stored, and
    // the update window later picks one by sending a selector to the proxy.
    downloadMgrForUpdates_->quiesceSlot = sigc::track_obj(
        [this](cui::AbortSlot cancel, cui::DoneSlot ready) {
            storeQuiesceSlot(cancel, ready);
            updateWindow()->promptForInstall(trackableProxy(), Sel("invokeQuiesceCancel"),
                                             Sel("quiesceRequired"));
        },
        tracker_);
    downloadMgrForUpdates_->confirmDownload.connect(sigc::track_obj(
        sigc::mem_fun(*this, &DUIUpdateController::onPromptForDownloads), tracker_));
    // The user has already chosen to download this update.
    setDownloadPermissions(downloadMgrForUpdates_, cui::DownloadMgr::PERMISSION_ALLOW);
    return downloadMgrForUpdates_;
}

void DUIUpdateController::onPromptForDownloads(const cui::ComponentList &components,
                                               cui::AbortSlot cancel, cui::DoneSlot proceed)
{
    // The pair travels as the alert's context and belongs to onPromptForDownloadsAnswered, which
    // deletes it.
    auto *pair = new QuiesceSlots{cancel, proceed};
    const char *product = ProductState_GetName();
    const utf::string title = cui::Format(
        cui::GetLocalString(components.size() == 1
                                ? "@&!*@*@(msg.dui.update.promptTitleSingle)%s needs to "
                                  "download the following component:"
                                : "@&!*@*@(msg.dui.update.promptTitlePlural)%s needs to "
                                  "download the following components:")
            .c_str(),
        product);
    utf::string text;
    for (const cui::ComponentPtr &component : components) {
        text += component->GetName() + "\n";
    }
    NSHolder<NSAlert> alert = NSAdopt(new NSAlert);
    alert->setMessageText(title.c_str());
    alert->setInformativeText(text.c_str());
    // Tag 1 is the return code that onPromptForDownloadsAnswered takes as consent; any other code
    // cancels.
    alert->setButtonTag(
        alert->addButtonWithTitle(cui::GetLocalString("@&!*@*@(button.download)Download").c_str()),
        1);
    alert->setButtonTag(
        alert->addButtonWithTitle(cui::GetLocalString("@&!*@*@(button.cancel)Cancel").c_str()), 0);
    const bool shown =
        DUIUpdateBeginAlert(alert.get(), trackableProxy(),
                            Sel("onPromptForDownloadsAnswered:returnCode:contextInfo:"), pair);
    // No alert means no answer will arrive, so this counts as Cancel. The direct call also frees
    // the pair.
    if (!shown) {
        onPromptForDownloadsAnswered(nullptr, 0, pair);
    }
}

void DUIUpdateController::onPromptForDownloadsAnswered(NSAlert *alert, int returnCode,
                                                       void *contextInfo)
{
    auto *pair = static_cast<QuiesceSlots *>(contextInfo);
    // The alert is null when the method is called directly because nothing could be shown.
    // Otherwise its window is hidden before the slot starts its work.
    if (alert != nullptr && alert->window() != nullptr) {
        alert->window()->orderOut(nullptr);
    }
    if (returnCode == 1) {
        pair->ready();
    } else {
        pair->cancel(true, UserCanceledError());
    }
    // The slots are called from inside the pair, so it can go only after they return.
    delete pair;
}

void DUIUpdateController::storeQuiesceSlot(cui::AbortSlot cancel, cui::DoneSlot ready)
{
    // Only one pair is held at a time: an earlier one still waiting is dropped without a call to
    // either of its slots.
    delete quiesceSlots_;
    quiesceSlots_ = new QuiesceSlots{cancel, ready};
}

void DUIUpdateController::invokeQuiesceReady()
{
    if (quiesceSlots_ == nullptr) {
        return;
    }
    // Copied and cleared before the call. A slot that leads back here then finds nothing stored,
    // and each pair is answered at most once.
    cui::DoneSlot ready = quiesceSlots_->ready;
    invalidateQuiesceSlots();
    ready();
}

void DUIUpdateController::invokeQuiesceCancel()
{
    // Several paths end here, such as the user's refusal and each failed power-down. Calls after
    // the first find no slots and do nothing.
    if (quiesceSlots_ == nullptr) {
        return;
    }
    cui::AbortSlot cancel = quiesceSlots_->cancel;
    invalidateQuiesceSlots();
    cancel(true, UserCanceledError());
}

void DUIUpdateController::invalidateQuiesceSlots()
{
    delete quiesceSlots_;
    quiesceSlots_ = nullptr;
}

void DUIUpdateController::quiesceRequired()
{
    installInProgress_ = true;
    // Asked again because another user may have started the product since installUpdate made the
    // same check before the download.
    if (IsInUseByOtherUsers()) {
        invokeQuiesceCancel();
        return;
    }
    powerDownAllVMs();
}

void DUIUpdateController::powerDownAllVMs()
{
    const char *method = "-[DUIUpdateController(Private) powerDownAllVMs]";
    // Holds back checkIfInstallCanProceed during the loop. If the first of two VMs suspended at
    // once, inside setPowerState, the list would be empty for a moment and the installation would
    // start with the second still running.
    additionalPowerDownsInProgress_ = true;
    // A failure from an earlier attempt must not block this one.
    powerDownHasFailed_ = false;
    // A copy: a power-down may close documents while the list is walked.
    const std::vector<NSDocument *> documents =
        DUIDocumentController::sharedDocumentController()->documents();
    for (NSDocument *document : documents) {
        auto *vmDocument = dynamic_cast<DUIDocument *>(document);
        DUIVM *vm = vmDocument != nullptr ? vmDocument->vm() : nullptr;
        // Documents without a VM and VMs that are not running need nothing. One already listed is
        // skipped, so each VM is observed only once and one removeObserver is enough.
        if (vm == nullptr || vm->powerState() != kPowerOn ||
            std::find(powerDownsInProgress_.begin(), powerDownsInProgress_.end(), vm) !=
                powerDownsInProgress_.end()) {
            continue;
        }
        NSMutableDictionary *context = NSMutableDictionary::dictionary();
        context->setObject(vm, kPoweringDownKey);
        // Listed and observed before setPowerState, because the state may change during that call
        // and observeValueForKeyPath ignores a VM that is not on the list.
        powerDownsInProgress_.emplace_back(vm);
        vm->addObserver(this, kPowerStateKey);
        // Suspending keeps the guest's running state; powering off is the fallback for a VM that
        // cannot be suspended.
        const bool powerOff = vm->isSuspendDisabled();
        Log(powerOff ? "%s: Powering off \"%s\" at path %s\n"
                     : "%s: Suspending \"%s\" at path %s\n",
            method, Text(vm->name()).c_str(), Text(vm->vmPath()).c_str());
        // Only an abort selector is given: success is noticed as a change of the observed power
        // state.
        vm->setPowerState(powerOff ? kPowerOff : kSuspend, kDefaultPowerOption, this,
                          Sel("onPowerDownAbort:"), nullptr, context);
    }
    additionalPowerDownsInProgress_ = false;
    // Needed even when no VM was running, as no state change would then set the installation
    // going.
    checkIfInstallCanProceed();
}

void DUIUpdateController::stopWatching(DUIVM *vm)
{
    auto it = std::find(powerDownsInProgress_.begin(), powerDownsInProgress_.end(), vm);
    // A VM that is no longer listed has lost its observer already, so the observer is not removed
    // a second time.
    if (it == powerDownsInProgress_.end()) {
        return;
    }
    // The list may hold the last reference, so it is taken over before the erase to keep the VM
    // alive until its observer is removed.
    NSHolder<DUIVM> held = std::move(*it);
    powerDownsInProgress_.erase(it);
    vm->removeObserver(this, kPowerStateKey);
}

void DUIUpdateController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    auto *vm = dynamic_cast<DUIVM *>(object);
    // Once a VM is on the list, any change of its power state counts as the end of its power-down;
    // the new value is only logged.
    if (keyPath != kPowerStateKey || vm == nullptr ||
        std::find(powerDownsInProgress_.begin(), powerDownsInProgress_.end(), vm) ==
            powerDownsInProgress_.end()) {
        return;
    }
    Log("%s: Successfully changed power state of %s to %d\n",
        "-[DUIUpdateController observeValueForKeyPath:ofObject:change:context:]",
        Text(vm->vmPath()).c_str(), vm->powerState());
    NSHolder<DUIVM> held(vm);  // past its removal from the list
    stopWatching(vm);
    checkIfInstallCanProceed();
}

void DUIUpdateController::onPowerDownAbort(NSMutableDictionary *context)
{
    // Stays set until the next powerDownAllVMs, so VMs that still finish after this failure cannot
    // start the installation.
    powerDownHasFailed_ = true;
    auto *vm = dynamic_cast<DUIVM *>(context != nullptr ? context->objectForKey(kPoweringDownKey)
                                                        : nullptr);
    NSHolder<DUIVM> held(vm);  // past its removal from the list
    if (vm != nullptr) {
        stopWatching(vm);
    }
    auto *cancelled = dynamic_cast<NSNumber *>(
        context != nullptr ? context->objectForKey(DUICBInfoAbortCancelled) : nullptr);
    // A power-down marked as cancelled is neither logged nor shown. An abort without that mark
    // counts as a failure.
    if (cancelled == nullptr || !cancelled->boolValue()) {
        auto *error = dynamic_cast<NSError *>(
            context != nullptr ? context->objectForKey(DUICBInfoAbortError) : nullptr);
        Log("%s: failed to power down %s: %s\n",
            "-[DUIUpdateController(Private) onPowerDownAbort:]",
            vm != nullptr ? Text(vm->vmPath()).c_str() : "",
            error != nullptr ? error->localizedDescription().c_str() : "");
        if (error != nullptr) {
            DUIUpdateBeginAlert(NSAlert::alertWithError(error), nullptr, nullptr, nullptr);
        }
    }
    // One VM that stays up is enough to call off the installation. If several fail, the first call
    // uses up the slots and the later ones do nothing.
    invokeQuiesceCancel();
}

void DUIUpdateController::checkIfInstallCanProceed()
{
    // Runs after the loop and after each finished VM. With three VMs pending, the first two calls
    // find the list not yet empty and the third goes on.
    if (additionalPowerDownsInProgress_ || powerDownHasFailed_ || !powerDownsInProgress_.empty()) {
        return;
    }
    // Stopped VMs are not enough: the driver must also be out of use before the installer may go
    // on.
    if (!IsZEVedInUse()) {
        invokeQuiesceReady();
        return;
    }
    DUIUpdateShowAlert(
        cui::GetLocalString("@&!*@*@(msg.dui.update.zevedStillInUse)A kernel extension "
                            "could not be unloaded"),
        cui::GetLocalString("@&!*@*@(msg.dui.update.zevedStillInUseBody)Make sure that "
                            "all virtual machines are suspended or shut down. If this "
                            "problem persists, try rebooting your Mac."));
    invokeQuiesceCancel();
}

bool IsInUseByOtherUsers()
{
    SysctlProcess *processes = nullptr;
    size_t count = 0;
    const int error = VMGetProcessList(&processes, &count);
    if (error != 0) {
        Warning("Unable to determine running process list: %d\n", error);
        // If the processes cannot be listed, the product counts as not in use, so this failure
        // alone does not stop an update.
        return false;
    }
    const uid_t self = getuid();
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i) {
        // The real user ID tells who started a process, so this user's own processes do not count
        // even if they run with another effective ID.
        if (processes[i].realUid == self) {
            continue;
        }
        for (const char *name : kProductProcesses) {
            // Names within the length limit must match in full, since strncmp compares the
            // terminator too: ombrix does not match ombrix-rux, which has its own entry.
            if (strncmp(processes[i].comm, name, SYSCTL_COMM_MAX) == 0) {
                found = true;
                break;
            }
        }
    }
    free(processes);
    if (!found) {
        return false;
    }
    const char *product = ProductState_GetName();
    // The check informs the user itself, so a caller that gets true needs no alert of its own.
    DUIUpdateShowAlert(
        cui::Format(cui::GetLocalString("@&!*@*@(msg.dui.update.otherUsersTitle)%s is "
                                        "currently being run by other users.")
                        .c_str(),
                    product),
        cui::Format(
            cui::GetLocalString("@&!*@*@(msg.dui.update.otherUsersBody)To install this update, "
                                "have all other users shut down or suspend their virtual "
                                "machines and quit %s.")
                .c_str(),
            product));
    return true;
}

bool IsZEVedInUse()
{
    int value = -1;
    size_t size = sizeof value;
    if (Sysctl_ByName(SYSCTL_DRIVER_IN_USE, &value, &size) != 0) {
        Warning("%s: %s\n", "IsZEVedInUse", strerror(errno));
        // Set again in case the failed call changed it. The value -1 makes the result below true,
        // so an unknown state counts as in use and holds back the installation.
        value = -1;
    }
    // Only the low byte is judged: -1 gives 255 and counts as in use, while 0x100 gives 0 and does
    // not.
    return (value & 0xff) != 0;
}

void DUIUpdateController::fetchToolsForGuest(NSString *guestOS, id delegate, SEL abortSelector,
                                             SEL doneSelector, NSMutableDictionary *contextInfo)
{
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    // A null manager means that abort has already been called, so there is nothing left to report
    // here.
    if (cui::DownloadMgr *mgr = downloadMgrForFetch(abort)) {
        mgr->FetchToolsForGuest(Text(guestOS).c_str(), abort, done, IgnoreProgress(),
                                cui::DownloadMgr::FETCH_CONNECT, cui::DownloadMgr::ConfirmSlot());
    }
}

void DUIUpdateController::fetchProduct(int product, id delegate, SEL abortSelector,
                                       SEL doneSelector, NSMutableDictionary *contextInfo)
{
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    if (cui::DownloadMgr *mgr = downloadMgrForFetch(abort)) {
        // The caller's int is taken as a cui::ProductType without a range check, so it has to be
        // one of that type's values.
        mgr->FetchProduct(static_cast<cui::ProductType>(product), abort, done, IgnoreProgress(),
                          cui::DownloadMgr::FETCH_CONNECT, cui::DownloadMgr::ConfirmSlot());
    }
}

cui::DownloadMgr *DUIUpdateController::downloadMgrForFetch(const cui::AbortSlot &abort)
{
    // Asked at each call because an existing manager outlives a change of the setting. Either a
    // manager is returned or abort is called, not both.
    if (!SkipDownloads()) {
        ensureComponentPair();
        if (downloadMgr_ != nullptr) {
            return downloadMgr_;
        }
    }
    abort(false, SkipDownloadError());
    return nullptr;
}
