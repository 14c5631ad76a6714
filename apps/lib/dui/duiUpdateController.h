// The software update controller: checks for a newer product and installs it, and fetches
// the guest tools and other downloadable components.
#pragma once

#include <string>
#include <vector>

#include "cuiDownloadMgr.h"
#include "duiTrackableProxy.h"
#include "foundationObject.h"

class DUIUpdateWindowController;
class DUIVM;
class NSAlert;
class NSMutableDictionary;
class NSNotification;
namespace dui {
class ProgressMgr;
}
class NSString;

// The downloadable antivirus package.
const int DUIUpdateProductAntivirus = 5;

// The user default holding the identifier of the update the user asked not to hear of again.
extern const char DUIUpdateIgnoreUpdateDefault[];

class DUIUpdateController : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    DUIUpdateController();

    // The shared controller's; without one (a model running outside the application), one
    // kept for the process.
    static DUIUpdateController *sharedUpdateController();
    // The shared controller's update window; without one, one kept for the process.
    static DUIUpdateWindowController *updateWindow();
    // From the user's confirmation of an installation until it ends.
    bool isInstallInProgress() const { return installInProgress_; }
    // From the acceptance of an installation until it ends.
    bool isUpdateInProgress() const { return updateInProgress_; }

    // Asks the repository for a newer product and hands what it found to the update window.
    // userInitiated: the user chose the command, so an ignored update is shown too.
    void checkForUpdates(bool userInitiated);
    // Downloads and installs that update: the VMs are suspended or powered off first, once
    // the user confirmed. The done selector runs with the context when it is installed, the
    // abort selector after DUICBInfoAbortCancelled and DUICBInfoAbortError were set in it.
    void installUpdate(NSString *version, unsigned build, id delegate, SEL abortSelector,
                       SEL doneSelector, NSMutableDictionary *contextInfo);

    // Has the component pair's download manager fetch the guest's tools component (or the
    // product's): the done selector runs with the context once it is installed (at once when
    // it is already), a failure or cancel sends the abort selector with DUICBInfoAbortError
    // and DUICBInfoAbortCancelled set in the context.
    void fetchToolsForGuest(NSString *guestOS, id delegate, SEL abortSelector, SEL doneSelector,
                            NSMutableDictionary *contextInfo);
    void fetchProduct(int product, id delegate, SEL abortSelector, SEL doneSelector,
                      NSMutableDictionary *contextInfo);

    // Whether the guest's tools must be downloaded: a tools component is known for it and is
    // not downloaded already.
    bool needsToolsDownloadForGuest(NSString *guestOS);

    // Where an installed image of that name lies.
    static std::string installedImagePath(const std::string &imageName);

    // Connected to the repository (state 2) for checks, and for the update being installed.
    bool isReadyToCheckForUpdates() const;
    bool isReadyToFetchUpdates() const;

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

    // The update window's answers to promptForInstall: the user confirmed (the VMs are then
    // quiesced), or cancelled.
    void quiesceRequired();
    void invokeQuiesceCancel();
    // Clears both in-progress flags.
    void cleanupUpdate();

    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~DUIUpdateController() override;

private:
    // The component pair's download manager; without one (downloads skipped by the
    // configuration) abort runs with the skip error and the answer is null.
    cui::DownloadMgr *downloadMgrForFetch(const cui::AbortSlot &abort);
    void ensureComponentPair();
    // A progress manager whose new items this controller hears of through the selector.
    dui::ProgressMgr *NewObservedProgressMgr(SEL onNewProgress);
    void onNewDownloadProgress(NSNotification *notification);
    void onNewUpdateProgress(NSNotification *notification);
    void onControllerDidFinishLaunching();
    void onUpdateChecked(bool userInitiated, cui::ComponentPtr component);
    cui::DownloadMgr *downloadMgrForUpdates(const std::string &version, unsigned build);
    void setDownloadPermissions(cui::DownloadMgr *mgr, int userPermission);
    void onPromptForDownloads(const cui::ComponentList &components, cui::AbortSlot cancel,
                              cui::DoneSlot proceed);
    void onPromptForDownloadsAnswered(NSAlert *alert, int returnCode, void *contextInfo);
    void storeQuiesceSlot(cui::AbortSlot cancel, cui::DoneSlot ready);
    void invokeQuiesceReady();
    void invalidateQuiesceSlots();
    void powerDownAllVMs();
    void stopWatching(DUIVM *vm);
    void onPowerDownAbort(NSMutableDictionary *context);
    void checkIfInstallCanProceed();

    struct QuiesceSlots {
        cui::AbortSlot cancel;
        cui::DoneSlot ready;
    };

    cui::ComponentMgr *componentMgr_ = nullptr;
    cui::DownloadMgr *downloadMgr_ = nullptr;
    cui::ComponentMgr *componentMgrForUpdates_ = nullptr;
    cui::DownloadMgr *downloadMgrForUpdates_ = nullptr;
    QuiesceSlots *quiesceSlots_ = nullptr;
    DUITrackableProxySlot trackableProxyImpl_;
    bool updateInProgress_ = false;
    bool installInProgress_ = false;
    bool additionalPowerDownsInProgress_ = false;
    bool powerDownHasFailed_ = false;
    std::vector<NSHolder<DUIVM>> powerDownsInProgress_;
    sigc::trackable tracker_;
};

// Begins the alert through the application's dialog manager; FALSE where there is none.
bool DUIUpdateBeginAlert(NSAlert *alert, id delegate, SEL didEndSelector, void *contextInfo);
// Shows an alert of the title and text, with one default button, through the application's
// dialog manager (logged where there is none).
void DUIUpdateShowAlert(const utf::string &title, const utf::string &text);

// Whether another user runs the product's processes; when so, says so in an alert.
bool IsInUseByOtherUsers();
// Whether the VM monitor's driver is in use; a variable that cannot be read counts as in use.
bool IsZEVedInUse();
