#include "duiUpdateWindowController.h"

#include <strings.h>
#include <unistd.h>

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitWorkspace.h"
#include "cuiText.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiGlue.h"
#include "duiProgress.h"
#include "duiUpdateController.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "foundationTask.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "log.h"
#include "productState.h"

namespace {

using ns::Sel;

const char *ProductName()
{
    const char *name = ProductState_GetName();
    return name != nullptr ? name : "";
}

std::string Text(const char *message)
{
    return cui::GetLocalString(message).c_str();
}

std::string Formatted(const utf::string &text)
{
    return text.c_str();
}

}  // namespace

const NSClassInfo &DUIUpdateWindowController::Class()
{
    static const NSClassInfo info(
        "DUIUpdateWindowController", &NSObject::Class(),
        {{"onUpdateAbort:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIUpdateWindowController *>(self)->onUpdateAbort(
                  dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onUpdateDone:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIUpdateWindowController *>(self)->onUpdateDone(
                  dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onProgressDone:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIUpdateWindowController *>(self)->onProgressDone(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onRestartNeededMessageDone:returnCode:contextInfo:", "v@:@i^v",
          [](id self, NSInvocation &inv) {
              static_cast<DUIUpdateWindowController *>(self)->onRestartNeededMessageDone(
                  dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                  (int)inv.arguments()[1].integer,
                  reinterpret_cast<void *>((intptr_t)inv.arguments()[2].integer));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIUpdateWindowController);

DUIUpdateWindowController::DUIUpdateWindowController() = default;

DUIUpdateWindowController::~DUIUpdateWindowController()
{
    invalidateTrackableProxy();
    progressView_.cancelHidden = true;
    setProgress(nullptr);
    if (webView_ != nullptr) {
        webView_->setPolicyDelegate(nullptr);
        webView_->setUIDelegate(nullptr);
    }
}

WebView *DUIUpdateWindowController::webView()
{
    if (webView_ == nullptr) {
        webView_ = NSAdopt(new WebView);
        webView_->setPolicyDelegate(this);
        webView_->setUIDelegate(this);
    }
    return webView_.get();
}

void DUIUpdateWindowController::decidePolicyForNavigationAction(WebView *,
                                                                const WebNavigationAction &action,
                                                                WebFrame *,
                                                                WebPolicyDecisionListener *listener)
{
    if (action.navigationType == WebNavigationTypeLinkClicked) {
        listener->ignore();
        DUIUpdateOpenLink(action.url);
        return;
    }
    listener->use();
}

std::vector<std::string> DUIUpdateWindowController::contextMenuItemsForElement(
    WebView *, const std::string &, const std::vector<std::string> &)
{
    return {};
}

DUITrackableProxy *DUIUpdateWindowController::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void DUIUpdateWindowController::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

void DUIUpdateWindowController::changeWindowToState(int state)
{
    if (state < StateIdle || state > StateInstalling) {
        return;
    }
    state_ = State(state);
    switch (state_) {
        case StateChecking:
        case StateDownloading:
        case StateInstalling:
            progressView_.cancelHidden = true;
            progressView_.indeterminate = true;
            progressView_.animating = true;
            progressView_.text = " ";
            break;
        case StateConfirming:
            installButtonHidden_ = false;
            break;
        default:
            break;
    }
}

void DUIUpdateWindowController::close()
{
    visible_ = false;
}

void DUIUpdateWindowController::checkForUpdates(bool userInitiated)
{
    if (state_ != StateIdle) {
        visible_ = true;
        return;
    }
    title_ = Text("@&!*@*@(msg.dui.update.checkingForUpdates)Checking for updates...");
    info_.clear();
    changeWindowToState(StateChecking);
    if (userInitiated) {
        visible_ = true;
    }
    DUIUpdateController::sharedUpdateController()->checkForUpdates(userInitiated);
}

void DUIUpdateWindowController::showUpdateID(const Update &update)
{
    changeWindowToState(StateOffered);
    update_ = update;
    webView()->mainFrame()->loadHTMLString(update.description, "");
    const std::string running = DUIUpdateRunningVersion();
    const bool sameVersion = running == update.version;
    const bool hasURL = !update.url.empty();
    goButtonTitle_ =
        hasURL ? Text("@&!*@*@(button.dui.update.followURLButton)Learn More...")
               : Text("@&!*@*@(button.dui.update.installUpdateButton)Download and Install");
    title_ = Text(
        "@&!*@*@(msg.dui.update.updateAvailableString)A new version of Ombrix Halvar is "
        "available!");
    const int build = (int)update.build;
    const int runningBuild = (int)ProductState_GetBuildNumber();
    const char *version = update.version.c_str();
    if (hasURL && sameVersion) {
        info_ = Formatted(cui::Format(
            Text("@&!*@*@(msg.dui.update.upgradeVersionPaidStringSameVersionNumber)%s %s (build "
                 "%d) is now available. You have %s (build %d).")
                .c_str(),
            ProductName(), version, build, running.c_str(), runningBuild));
    } else if (hasURL) {
        info_ = Formatted(cui::Format(
            Text("@&!*@*@(msg.dui.update.upgradeVersionPaidStringDifferentVersionNumber)%s %s is "
                 "now available (you have %s).")
                .c_str(),
            ProductName(), version, running.c_str()));
    } else if (sameVersion) {
        info_ = Formatted(cui::Format(
            Text("@&!*@*@(msg.dui.update.updateVersionFreeStringSameVersionNumber)%s %s (build "
                 "%d) is now available. You have %s (build %d).\nWould you like to download %s "
                 "%s now?")
                .c_str(),
            ProductName(), version, build, running.c_str(), runningBuild, ProductName(), version));
    } else {
        info_ = Formatted(cui::Format(
            Text("@&!*@*@(msg.dui.update.updateVersionFreeStringDifferentVersionNumber)%s %s is "
                 "now available (you have %s).\nWould you like to download %s %s now?")
                .c_str(),
            ProductName(), version, running.c_str(), ProductName(), version));
    }
    visible_ = true;
}

void DUIUpdateWindowController::noUpdateAvailable(const NoUpdate &none)
{
    changeWindowToState(StateIdle);
    close();
    if (!none.userInitiated) {
        return;
    }
    if (none.connected) {
        const char *running = ProductState_GetVersion();
        DUIUpdateShowAlert(
            cui::Format(
                Text("@&!*@*@(msg.dui.update.noUpdateAvailableTitle)%s is up to date.").c_str(),
                ProductName()),
            cui::Format(Text("@&!*@*@(msg.dui.update.noUpdateAvailableBody)Version %s is the "
                             "newest version available.")
                            .c_str(),
                        running != nullptr ? running : ""));
    } else {
        DUIUpdateShowAlert(cui::Format(Text("@&!*@*@(msg.dui.update."
                                            "unableToCheckForUpdatesTitle)%s was unable to check "
                                            "for updates.")
                                           .c_str(),
                                       ProductName()),
                           none.connectResult.c_str());
    }
}

void DUIUpdateWindowController::updateGo()
{
    if (!update_.url.empty()) {
        DUIUpdateOpenLink(update_.url);
        changeWindowToState(StateIdle);
        close();
        return;
    }
    title_ = Formatted(cui::Format(
        Text("@&!*@*@(msg.dui.update.downloadInProgressText)%s is downloading updates").c_str(),
        ProductName()));
    info_ =
        Text("@&!*@*@(msg.dui.update.determiningUpdatedPackages)Determining updated packages...");
    changeWindowToState(StateDownloading);
    DUIUpdateController::sharedUpdateController()->installUpdate(
        NSString::stringWithUTF8String(update_.version.c_str()), update_.build, this,
        Sel("onUpdateAbort:"), Sel("onUpdateDone:"), NSMutableDictionary::dictionary());
}

void DUIUpdateWindowController::updateRemindLater()
{
    changeWindowToState(StateIdle);
    close();
}

void DUIUpdateWindowController::updateDontShowAgain()
{
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject(NSString::stringWithUTF8String(update_.identifier.c_str()),
                        DUIUpdateIgnoreUpdateDefault);
    defaults->synchronize();
    changeWindowToState(StateIdle);
    close();
}

void DUIUpdateWindowController::promptForInstall(id listener, SEL abortSelector, SEL doneSelector)
{
    prompt_ = {listener, abortSelector, doneSelector};
    title_ = Text("@&!*@*@(msg.dui.update.readyToInstallText)Ready to install update");
    info_.clear();
    changeWindowToState(StateConfirming);
}

void DUIUpdateWindowController::onInstallAndRestartGo()
{
    installButtonHidden_ = true;
    changeWindowToState(StateInstalling);
    title_ = Formatted(cui::Format(
        Text("@&!*@*@(msg.dui.update.installInProgressText)%s is installing updates").c_str(),
        ProductName()));
    info_.clear();
    Prompt prompt = prompt_;
    prompt_ = Prompt();
    if (prompt.target != nullptr && prompt.doneSelector != nullptr) {
        NSSend(prompt.target, prompt.doneSelector);
    }
}

DUIUpdateWindowController::Size DUIUpdateWindowController::windowWillResize(Size current,
                                                                            Size proposed) const
{
    return state_ == StateOffered ? proposed : current;
}

namespace {

const char *const kProgressKeys[] = {"percent", "text", "isCancellable"};

}  // namespace

void DUIUpdateWindowController::setProgress(DUIProgress *item)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    if (progress_ != nullptr) {
        for (const char *key : kProgressKeys) {
            progress_->removeObserver(this, key);
        }
        center->removeObserver(this, DUIProgressDoneNotification, progress_.get());
    }
    progress_.reset(item);
    if (item == nullptr) {
        return;
    }
    for (const char *key : kProgressKeys) {
        item->addObserver(this, key);
    }
    center->addObserver(this, Sel("onProgressDone:"), DUIProgressDoneNotification, item);
    title_ = Formatted(cui::Format(
        Text("@&!*@*@(msg.dui.update.downloadInProgressText)%s is downloading updates").c_str(),
        ProductName()));
    info_.clear();
    onPercentChanged();
    onProgressTextChanged();
    onIsCancellableChanged();
}

void DUIUpdateWindowController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (object == nullptr || object != progress_.get()) {
        NSObject::observeValueForKeyPath(keyPath, object);
    } else if (keyPath == "percent") {
        onPercentChanged();
    } else if (keyPath == "text") {
        onProgressTextChanged();
    } else if (keyPath == "isCancellable") {
        onIsCancellableChanged();
    } else {
        NSObject::observeValueForKeyPath(keyPath, object);
    }
}

void DUIUpdateWindowController::onPercentChanged()
{
    const unsigned percent = progress_ != nullptr ? progress_->percent() : 0;
    progressView_.indeterminate = percent == 0;
    progressView_.animating = true;
    progressView_.value = percent;
}

void DUIUpdateWindowController::onProgressTextChanged()
{
    NSString *text = progress_ != nullptr ? progress_->text() : nullptr;
    progressView_.text = text != nullptr && !text->UTF8String().empty() ? text->UTF8String() : " ";
}

void DUIUpdateWindowController::onIsCancellableChanged()
{
    progressView_.cancelHidden = progress_ == nullptr || !progress_->isCancellable();
}

void DUIUpdateWindowController::onCancel()
{
    if (progress_ != nullptr) {
        progress_->cancel();
    }
}

void DUIUpdateWindowController::onProgressDone(NSNotification *)
{
    setProgress(nullptr);
    changeWindowToState(StateIdle);
    close();
}

void DUIUpdateWindowController::onUpdateAbort(NSMutableDictionary *context)
{
    auto *cancelled = dynamic_cast<NSNumber *>(
        context != nullptr ? context->objectForKey(DUICBInfoAbortCancelled) : nullptr);
    auto *error = dynamic_cast<NSError *>(
        context != nullptr ? context->objectForKey(DUICBInfoAbortError) : nullptr);
    if ((cancelled == nullptr || !cancelled->boolValue()) && error != nullptr &&
        !DUIUpdateBeginAlert(NSAlert::alertWithError(error), nullptr, nullptr, nullptr)) {
        Warning("%s\n", error->localizedDescription().c_str());
    }
    changeWindowToState(StateIdle);
    close();
}

void DUIUpdateWindowController::onUpdateDone(NSMutableDictionary *)
{
    NSBundle *bundle = NSBundle::mainBundle();
    NSString *bundlePath = bundle->bundlePath();
    const std::string path = bundlePath != nullptr ? bundlePath->UTF8String() : "";
    Log("%s: Installation complete, waiting for pid %d to finish before relaunching %s\n",
        "-[DUIUpdateWindowController(Private) onUpdateDone:]", (int)getpid(), path.c_str());
    try {
        NSTask::launchedTaskWithLaunchPath(
            bundle->pathForResource(NSString::stringWithUTF8String("relaunch"),
                                    NSString::stringWithUTF8String("sh")),
            {std::to_string(getpid()), path});
    } catch (const NSException &e) {
        Warning("Restart failure: %s: %s\n", e.name().c_str(), e.reason().c_str());
        NSHolder<NSAlert> alert = NSAdopt(new NSAlert);
        alert->setMessageText(
            Text("@&!*@*@(msg.dui.update.restartNeededNow)Congratulations, you're up to date! "
                 "Only one thing left - please quit and restart Halvar."));
        alert->setInformativeText("");
        alert->addButtonWithTitle(Text("@&!*@*@(button.dui.update.quit)Quit"));
        const bool shown =
            DUIUpdateBeginAlert(alert.get(), trackableProxy(),
                                Sel("onRestartNeededMessageDone:returnCode:contextInfo:"), nullptr);
        if (!shown) {
            // Nobody to tell: the application still has to end for the update to take.
            Warning("%s\n", alert->messageText().c_str());
        }
        if (!shown) {
            onRestartNeededMessageDone(nullptr, 1, nullptr);
        }
        return;
    }
    NSApp->terminate(nullptr);
}

void DUIUpdateWindowController::onRestartNeededMessageDone(NSAlert *alert, int, void *)
{
    if (alert != nullptr && alert->window() != nullptr) {
        alert->window()->orderOut(nullptr);
    }
    NSApp->terminate(nullptr);
}

bool DUIUpdateIsWebLink(const std::string &url)
{
    const size_t colon = url.find(':');
    const std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    return strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0;
}

bool DUIUpdateOpenLink(const std::string &url)
{
    if (!DUIUpdateIsWebLink(url)) {
        Log("%s: not opening a link that is not http or https (%zu bytes)\n", "DUIUpdateOpenLink",
            url.size());
        return false;
    }
    return NSWorkspace::sharedWorkspace()->openURL(url);
}

std::string DUIUpdateRunningVersion()
{
    const char *version = ProductState_GetVersion();
    if (version == nullptr || strcmp(version, "e.x.p") == 0) {
        return "0.0.0";
    }
    return version;
}
