#include "duiUpdateWindowController.h"

#include <strings.h>
#include <unistd.h>

#include "appKitMenu.h"
#include "appKitWorkspace.h"
#include "cuiText.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiGlue.h"
#include "duiUpdateController.h"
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
         {"onUpdateDone:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIUpdateWindowController *>(self)->onUpdateDone(
                  dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIUpdateWindowController);

DUIUpdateWindowController::~DUIUpdateWindowController()
{
    invalidateTrackableProxy();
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
    ++prompts_;
    title_ = Text("@&!*@*@(msg.dui.update.readyToInstallText)Ready to install update");
    info_.clear();
    changeWindowToState(StateConfirming);
}

void DUIUpdateWindowController::onInstallAndRestartGo()
{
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

void DUIUpdateWindowController::onUpdateAbort(NSMutableDictionary *context)
{
    auto *cancelled = dynamic_cast<NSNumber *>(
        context != nullptr ? context->objectForKey(DUICBInfoAbortCancelled) : nullptr);
    auto *error = dynamic_cast<NSError *>(
        context != nullptr ? context->objectForKey(DUICBInfoAbortError) : nullptr);
    if ((cancelled == nullptr || !cancelled->boolValue()) && error != nullptr) {
        DUIController *controller = DUIController::sharedController();
        DUIDlgMgr *dialogs = controller != nullptr ? controller->dlgMgr() : nullptr;
        if (dialogs != nullptr) {
            dialogs->beginAlert(NSAlert::alertWithError(error), nullptr, nullptr, nullptr);
        } else {
            Warning("%s\n", error->localizedDescription().c_str());
        }
    }
    changeWindowToState(StateIdle);
    close();
}

void DUIUpdateWindowController::onUpdateDone(NSMutableDictionary *)
{
    Log("%s: Installation complete, waiting for pid %d to finish before relaunching %s\n",
        "-[DUIUpdateWindowController(Private) onUpdateDone:]", (int)getpid(), "");
    changeWindowToState(StateIdle);
    close();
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
