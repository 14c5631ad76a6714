#include "kxDockerControllerProxy.h"

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "duiViewController.h"
#include "foundationTimer.h"
#include "log.h"
#include "vmCocoaAdditions.h"
#include "vmProcess.h"
#include "vmWorkspaceAdditions.h"
#include "vmipcAppleEvent.h"

const char KXLaunchActionDocumentPathKey[] = "documentPath";
const char KXLaunchActionActionKey[] = "action";
const char KXHelperApplicationName[] = "Ombrix Halvar Helper";

namespace {

NSString *HelperBundleIdentifier()
{
    return NSString::stringWithUTF8String(DUIHelperApplicationBundleIdentifier);
}

}  // namespace

id KXLaunchActionsPropertyList()
{
    AppleEvent event = {typeNull, nullptr};
    if (AEGetTheCurrentEvent(&event) != noErr) {
        return nullptr;
    }
    id value = nullptr;
    AEDesc properties = {typeNull, nullptr};
    if (AEGetParamDesc(&event, keyAEPropData, typeWildCard, &properties) == noErr) {
        AEDesc actions = {typeNull, nullptr};
        if (AEGetParamDesc(&properties, kKXLaunchActionsKeyword, typeWildCard, &actions) ==
            noErr) {
            value = NSAppleEventDescriptorVMCocoaAdditions::propertyListValue(&actions);
        }
        AEDisposeDesc(&actions);
    }
    AEDisposeDesc(&properties);
    AEDisposeDesc(&event);
    return value;
}

KXDockerControllerProxy::~KXDockerControllerProxy()
{
    if (observing_) {
        NSNotificationCenter::defaultCenter()->removeObserver(this);
    }
}

bool KXDockerControllerProxy::halvarDaemonIsRunning() const
{
    return NSWorkspaceVMAppKitAdditions::isAppWithBundleIdentifierRunning(HelperBundleIdentifier());
}

void KXDockerControllerProxy::quitHalvarDaemon()
{
    static const char kName[] = "-[KXDockerControllerProxy quitHalvarDaemon]";
    if (sendQuitEventToHalvarDaemon() || !halvarDaemonIsRunning()) {
        return;
    }
    Warning("%s: Timed out waiting for Halvar Daemon to quit. Prompting user\n", kName);
    waitForHalvarDaemonTermination();
    if (halvarDaemonIsRunning()) {
        Warning("%s: Hard quitting Halvar Daemon\n", kName);
        if (!forceQuitHalvarDaemon()) {
            Warning("%s: Hard quitting Halvar Daemon failed, giving up\n", kName);
        }
    }
}

bool KXDockerControllerProxy::sendQuitEventToHalvarDaemon()
{
    OSStatus error = noErr;
    VMAppleEvent *event = VMAppleEvent::eventWithEventClass(kCoreEventClass, kAEQuitApplication,
                                                            HelperBundleIdentifier(), &error);
    if (event == nullptr || error != noErr) {
        return false;
    }
    error = event->sendAndWaitForReply(true, kQuitReplySeconds);
    if (error == noErr) {
        error = event->replyErrorNumber();
        if (error == userCanceledErr) {
            Warning("%s, %s refused to terminate.\n",
                    "-[KXDockerControllerProxy(Private) sendQuitEventToHalvarDaemon]",
                    KXHelperApplicationName);
        }
    }
    return error == noErr;
}

bool KXDockerControllerProxy::forceQuitHalvarDaemon()
{
    VMProcess *helper = VMProcess::processWithBundleIdentifier(HelperBundleIdentifier());
    return helper != nullptr && helper->kill();
}

void KXDockerControllerProxy::waitForHalvarDaemonTermination()
{
    NSTimer *timer = NSTimer::scheduledTimerWithTimeInterval(
        kTerminationPollSeconds, this, sel_registerName("onHalvarDaemonTerminationPoll:"), nullptr,
        true);
    // Only the modal loop runs while the dialog is up.
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer->runLoopTimer(), NSModalPanelRunLoopMode);
    NSHolder<NSAlert> alert = NSHolder<NSAlert>::Adopt(new NSAlert);
    alert->setAlertStyle(1);
    alert->setMessageText(
        DUILocalizedFormat("@&!*@*@(msg.halvar.daemonTimeoutDlg.title)Waiting for %s to quit.",
                           KXHelperApplicationName)
            ->UTF8String());
    alert->setInformativeText(
        DUILocalizedFormat(
            "@&!*@*@(msg.halvar.daemonTimeoutDlg.msg)Click Force Quit to stop waiting.")
            ->UTF8String());
    alert->addButtonWithTitle(
        DUILocalizedFormat("@&!*@*@(msg.halvar.daemonTimeoutDlg.terminate)Force Quit")
            ->UTF8String());
    alert->runModal();
    timer->invalidate();
}

void KXDockerControllerProxy::onHalvarDaemonTerminationPoll(NSTimer *)
{
    if (!halvarDaemonIsRunning()) {
        NSApp->abortModal();
    }
}

void KXDockerControllerProxy::runHalvarDaemonWithDocumentURLs(NSArray *urls)
{
    DUIClientHost *host = DUIGetLocalClientHost();
    NSString *path = host != nullptr ? host->halvarDaemonFilePath() : nullptr;
    NSWorkspaceVMAppKitAdditions::launchAppWithPath(path, true, false, nullptr, urls, nullptr);
}

void KXDockerControllerProxy::checkForLaunchActions()
{
    auto *actions = dynamic_cast<NSArray *>(KXLaunchActionsPropertyList());
    if (actions == nullptr) {
        return;
    }
    if (!observing_) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("onDocumentDidOpen:"), DUIDocumentDidOpenNotification, nullptr);
        observing_ = true;
    }
    for (CFIndex i = 0; i < actions->count(); i++) {
        if (auto *action = dynamic_cast<NSDictionary *>(actions->objectAtIndex(i))) {
            pendingActions_.emplace_back(action);
        }
    }
    performPendingActions();
}

void KXDockerControllerProxy::onDocumentDidOpen(NSNotification *)
{
    performPendingActions();
}

void KXDockerControllerProxy::performPendingActions()
{
    // Opening or performing may post a document's open again: the walk under way goes on.
    if (performing_) {
        return;
    }
    performing_ = true;
    for (size_t i = 0; i < pendingActions_.size();) {
        NSHolder<NSDictionary> action = pendingActions_[i];
        DUIDocument *document = documentForPath(
            dynamic_cast<NSString *>(action->objectForKey(KXLaunchActionDocumentPathKey)));
        if (document != nullptr && document->vm() == nullptr) {
            i++;
            continue;
        }
        pendingActions_.erase(pendingActions_.begin() + (long)i);
        if (document != nullptr) {
            performAction(action.get(), document);
        }
    }
    performing_ = false;
}

void KXDockerControllerProxy::performAction(NSDictionary *action, DUIDocument *document)
{
    auto *plist = dynamic_cast<NSDictionary *>(action->objectForKey(KXLaunchActionActionKey));
    DUIAction *command = plist != nullptr ? DUIActionFromPlist(plist) : nullptr;
    if (command != nullptr) {
        command->performOnTarget(document);
    }
}

DUIDocument *KXDockerControllerProxy::documentForPath(NSString *path)
{
    if (path == nullptr) {
        return nullptr;
    }
    return dynamic_cast<DUIDocument *>(
        DUIDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
            path, false, false, nullptr));
}

const NSClassInfo &KXDockerControllerProxy::Class()
{
    auto self = [](id o) { return static_cast<KXDockerControllerProxy *>(o); };
    static const NSClassInfo info(
        "KXDockerControllerProxy", &NSObject::Class(),
        {
            {"onDocumentDidOpen:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->onDocumentDidOpen(
                     static_cast<NSNotification *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"onHalvarDaemonTerminationPoll:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->onHalvarDaemonTerminationPoll(
                     static_cast<NSTimer *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
        });
    return info;
}
