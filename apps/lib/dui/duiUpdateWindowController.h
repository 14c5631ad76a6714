// The update window: what an update check found, the download, the confirmation before the
// VMs are powered down, and the installation. Its state decides what it shows; the drawing
// itself is not done here.
#pragma once

#include <string>
#include <vector>

#include "duiTrackableProxy.h"
#include "foundationObject.h"
#include "webView.h"

class DUIProgress;
class NSAlert;
class NSMutableDictionary;
class NSNotification;
class NSString;

class DUIUpdateWindowController : public NSObject,
                                  public DUITrackable,
                                  public WebPolicyDelegate,
                                  public WebUIDelegate {
public:
    static const NSClassInfo &Class();
    // Out of line: the holders' types are complete only in the source.
    DUIUpdateWindowController();
    const NSClassInfo &classInfo() const override { return Class(); }

    enum State {
        StateIdle = 0,
        StateChecking = 1,
        StateOffered = 2,
        StateDownloading = 3,
        StateConfirming = 4,
        StateInstalling = 5,
    };

    // userInitiated: the user chose the command (else a scheduled check). While a check, an
    // offer, a download or an installation is under way, only shows the window.
    void checkForUpdates(bool userInitiated);

    // What a check found: an update (url only for one announced with a page, else empty), or
    // none.
    struct Update {
        std::string identifier;
        std::string version;
        unsigned build = 0;
        std::string description;
        std::string url;
    };
    struct NoUpdate {
        bool userInitiated = false;
        bool connected = false;
        std::string connectResult;
    };
    void showUpdateID(const Update &update);
    void noUpdateAvailable(const NoUpdate &none);

    // The buttons of an offer: Go opens the update's page, or downloads and installs it.
    void updateGo();
    void updateRemindLater();
    // Stores the offered update's identifier as the one not to show again.
    void updateDontShowAgain();

    // Asks the user to confirm the installation: the listener gets doneSelector once the user
    // confirms (onInstallAndRestartGo), abortSelector if the download is abandoned.
    void promptForInstall(id listener, SEL abortSelector, SEL doneSelector);
    void onInstallAndRestartGo();
    struct Prompt {
        id target = nullptr;
        SEL abortSelector = nullptr;
        SEL doneSelector = nullptr;
    };
    const Prompt &prompt() const { return prompt_; }

    // The proposed size while an update is offered, the current one otherwise.
    struct Size {
        double width;
        double height;
    };
    Size windowWillResize(Size current, Size proposed) const;

    State state() const { return state_; }
    bool isVisible() const { return visible_; }
    const std::string &title() const { return title_; }
    const std::string &info() const { return info_; }
    const std::string &goButtonTitle() const { return goButtonTitle_; }
    const Update &update() const { return update_; }
    // The release notes of the offered update.
    WebView *webView();

    // A clicked link opens in the user's browser (http and https only) and the notes stay;
    // the notes loading themselves go on.
    void decidePolicyForNavigationAction(WebView *view, const WebNavigationAction &action,
                                         WebFrame *frame,
                                         WebPolicyDecisionListener *listener) override;
    // No menu in the release notes.
    std::vector<std::string> contextMenuItemsForElement(
        WebView *view, const std::string &linkURL,
        const std::vector<std::string> &defaultItems) override;

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

    // The download item shown (retained), nil for none; the bar, the text and the Cancel
    // button follow it until it is done.
    void setProgress(DUIProgress *item);
    DUIProgress *progress() const { return progress_.get(); }
    // The Cancel button: cancels the item.
    void onCancel();
    struct ProgressView {
        bool indeterminate = true;
        bool animating = false;
        double value = 0;
        std::string text;
        bool cancelHidden = true;
    };
    const ProgressView &progressView() const { return progressView_; }
    bool isInstallButtonHidden() const { return installButtonHidden_; }
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    void onUpdateAbort(NSMutableDictionary *context);
    // The update is installed: the bundle's "relaunch" script is started with this process's
    // identifier and the bundle path, and the application ends.
    void onUpdateDone(NSMutableDictionary *context);

protected:
    ~DUIUpdateWindowController() override;

private:
    void changeWindowToState(int state);
    void close();
    void onPercentChanged();
    void onProgressTextChanged();
    void onIsCancellableChanged();
    void onProgressDone(NSNotification *note);
    void onRestartNeededMessageDone(NSAlert *alert, int returnCode, void *contextInfo);

    State state_ = StateIdle;
    bool visible_ = false;
    std::string title_;
    std::string info_;
    std::string goButtonTitle_;
    Update update_;
    Prompt prompt_;
    NSHolder<DUIProgress> progress_;
    NSHolder<WebView> webView_;
    ProgressView progressView_;
    bool installButtonHidden_ = true;
    DUITrackableProxySlot trackableProxyImpl_;
};

// Whether the link's scheme is http or https (in any case).
bool DUIUpdateIsWebLink(const std::string &url);
// Opens a link of the release notes or an update's page in the user's browser: http and https
// only, anything else is logged and left. FALSE when it was not opened.
bool DUIUpdateOpenLink(const std::string &url);
// The running version as an offer compares it: the development marker "e.x.p" reads "0.0.0".
std::string DUIUpdateRunningVersion();
