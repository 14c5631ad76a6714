// The update window: what an update check found, the download, the confirmation before the
// VMs are powered down, and the installation. Its state selects the page of its tab view that
// shows them, and whether the window may be resized.
#pragma once

#include <string>
#include <vector>

#include "appKitDocument.h"
#include "duiTrackableProxy.h"
#include "webView.h"

class DUIProgress;
class NSAlert;
class NSButton;
class NSMutableDictionary;
class NSNotification;
class NSProgressIndicator;
class NSScrollView;
class NSString;
class NSTabView;
class NSTextField;
class NSTextView;

class DUIUpdateWindowController : public NSWindowController,
                                  public DUITrackable,
                                  public WebPolicyDelegate,
                                  public WebUIDelegate,
                                  public NSWindowResizeDelegate {
public:
    static const NSClassInfo &Class();
    // Loads the window "duiUpdateWindow", idle.
    DUIUpdateWindowController();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Builds the window's controls.
    void windowDidLoad() override;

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
    NSSize windowWillResizeToSize(NSWindow *window, NSSize proposed) override;

    State state() const { return state_; }
    const Update &update() const { return update_; }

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
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    void onUpdateAbort(NSMutableDictionary *context);
    // The update is installed: the bundle's "relaunch" script is started with this process's
    // identifier and the bundle path, and the application ends.
    void onUpdateDone(NSMutableDictionary *context);

protected:
    ~DUIUpdateWindowController() override;

private:
    void changeWindowToState(int state);
    // The window's content height changes by what the text needs beyond the view's height.
    void layoutText(NSTextView *textView);
    void updateButtonTitles();
    void onPercentChanged();
    void onProgressTextChanged();
    void onIsCancellableChanged();
    void onProgressDone(NSNotification *note);
    void onRestartNeededMessageDone(NSAlert *alert, int returnCode, void *contextInfo);

    // The outlets, held by the window's views and the tab view's items.
    NSTextField *updateTitle_ = nullptr;
    NSTextField *updateInfo_ = nullptr;
    NSTabView *updateTabView_ = nullptr;
    WebView *updateWebView_ = nullptr;
    NSButton *updateDontShowAgainButton_ = nullptr;
    NSButton *updateRemindLaterButton_ = nullptr;
    NSButton *updateGoButton_ = nullptr;
    NSProgressIndicator *progressIndicator_ = nullptr;
    NSTextView *progressTextView_ = nullptr;
    NSScrollView *progressTextScrollView_ = nullptr;
    NSButton *progressCancelButton_ = nullptr;
    NSTextView *quiescePromptTextView_ = nullptr;
    NSButton *installAndRestartButton_ = nullptr;

    Update update_;
    NSHolder<DUIProgress> progress_;
    Prompt prompt_;
    State state_ = StateIdle;
    DUITrackableProxySlot trackableProxyImpl_;
};

// Whether the link's scheme is http or https (in any case).
bool DUIUpdateIsWebLink(const std::string &url);
// Opens a link of the release notes or an update's page in the user's browser: http and https
// only, anything else is logged and left. FALSE when it was not opened.
bool DUIUpdateOpenLink(const std::string &url);
// The running version as an offer compares it: the development marker "e.x.p" reads "0.0.0".
std::string DUIUpdateRunningVersion();
