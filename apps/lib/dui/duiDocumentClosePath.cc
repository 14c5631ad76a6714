#include "duiDocumentClosePath.h"

#include <algorithm>
#include <vector>

#include "appKitMenu.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiGlue.h"
#include "duiLocalized.h"
#include "duiMKS.h"
#include "duiPrefs.h"
#include "duiVM.h"
#include "duiVMMgr.h"
#include "duiViewController.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationTimer.h"
#include "log.h"

const char DUIDocumentWillCloseAllWindowsNotification[] = "DUI_DOCUMENT_WILL_CLOSE_ALL_WINDOWS";
const char DUIDocumentWillCloseVMNotification[] = "DUI_DOCUMENT_WILL_CLOSE_VM_NOTIFICATION";

namespace {

const char kPowerStatePath[] = "vm.powerState";
const char kDestroyedPath[] = "vm.destroyed";
const char kDestroyedKey[] = "destroyed";
const char kCanCloseSelector[] =
    "canCloseWindowControllerWithDelegate:shouldCloseSelector:"
    "contextInfo:";

enum QuitAction { kQuitSuspend = 0, kQuitPowerOff = 1, kQuitDisconnect = 2 };

using ns::Sel;

void *Pointer(const NSArgument &argument)
{
    return reinterpret_cast<void *>((intptr_t)argument.integer);
}

NSArgument PointerArgument(void *pointer)
{
    return NSArgument::Integer((int64)(intptr_t)pointer);
}

// Invokes the completion (document, success, context) on the delegate.
void Complete(id delegate, SEL selector, DUIDocument *document, bool success, void *context)
{
    if (delegate == nullptr || selector == nullptr) {
        return;
    }
    NSInvocation invocation(selector, {NSArgument::Object(document), NSArgument::Integer(success),
                                       PointerArgument(context)});
    invocation.invokeWithTarget(delegate);
}

bool BoolArgument(id number)
{
    auto *value = dynamic_cast<NSNumber *>(number);
    return value != nullptr && value->boolValue();
}

}  // namespace

// The document's side.

void DUIDocument::powerDownWithDelegate(id delegate, SEL selector, void *contextInfo)
{
    auto *operation = new DUIDocumentPowerDownHelper;
    operation->autorelease();
    operation->setDocument(this);
    operation->setDelegate(delegate);
    operation->setSelector(selector);
    operation->setContextInfo(contextInfo);
    operation->startOperation();
}

void DUIDocument::tearDownWithDelegate(id delegate, bool shouldCloseDocumentAndVM, SEL selector,
                                       void *contextInfo)
{
    auto *operation = new DUIDocumentCloseHelper;
    operation->autorelease();
    operation->setDocument(this);
    operation->setVm(vm());
    operation->setDelegate(delegate);
    operation->setSelector(selector);
    operation->setContextInfo(contextInfo);
    operation->setShouldCloseDocumentAndVM(shouldCloseDocumentAndVM);
    operation->startOperation();
}

void DUIDocument::actualClose()
{
    NSDocument::close();
    // The document put itself into the application's document controller
    // (addWindowController), which is the framework's shared one only when it was made first.
    DUIDocumentController::sharedDocumentController()->removeDocument(this);
}

void DUIDocument::canCloseDocumentWithDelegate(id delegate, SEL shouldCloseSelector,
                                               void *contextInfo)
{
    Complete(delegate, shouldCloseSelector, this, true, contextInfo);
}

// Power-down.

const NSClassInfo &DUIDocumentPowerDownHelper::Class()
{
    static const NSClassInfo info(
        "DUIDocumentPowerDownHelper", &NSObject::Class(),
        {{"confirmQuitActionDidEnd:returnCode:contextInfo:", "v@:@i^v",
          [](id self, NSInvocation &inv) {
              static_cast<DUIDocumentPowerDownHelper *>(self)->confirmQuitActionDidEnd(
                  dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                  (int)inv.arguments()[1].integer, (int)inv.arguments()[2].integer);
              return NSArgument();
          }},
         {"performDelayedOperationComplete:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIDocumentPowerDownHelper *>(self)->performDelayedOperationComplete(
                  BoolArgument(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onPowerRequestAborted:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIDocumentPowerDownHelper *>(self)->onPowerRequestAborted(
                  dynamic_cast<NSDictionary *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIDocumentPowerDownHelper);

DUIDocumentPowerDownHelper::~DUIDocumentPowerDownHelper()
{
    invalidateTrackableProxy();
    if (confirm_) {
        NSHolder<NSAlert> alert = std::move(confirm_);
        NSApp->endSheet(alert->window(), NSModalResponseStop);
    }
    setDocument(nullptr);
    setDelegate(nullptr);
}

void DUIDocumentPowerDownHelper::setDocument(DUIDocument *document)
{
    if (document == document_.get()) {
        return;
    }
    if (document_) {
        for (const char *path : {kPowerStatePath, kDestroyedPath}) {
            document_->removeObserver(this, path);
        }
    }
    document_.reset(document);
    if (document_) {
        for (const char *path : {kPowerStatePath, kDestroyedPath}) {
            document_->addObserver(this, path);
        }
    }
}

void DUIDocumentPowerDownHelper::setDelegate(id delegate)
{
    delegate_.reset(delegate);
}

DUITrackableProxy *DUIDocumentPowerDownHelper::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void DUIDocumentPowerDownHelper::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

void DUIDocumentPowerDownHelper::startOperation()
{
    retain();
    DUIVM *vm = document_ ? document_->vm() : nullptr;
    DUIViewController *view = document_ ? document_->viewController() : nullptr;
    if (vm != nullptr && (view == nullptr || view->viewMode() != DUIViewModeNone)) {
        if (vm->busy()) {
            Log("%s, Aborting power down operation because VM is busy\n",
                "-[DUIDocumentPowerDownHelper startOperation]");
            sendOperationComplete(false);
            return;
        }
        if (vm->powerState() == 1) {
            int quitAction = DUIPrefs::sharedPrefs()->quitAction();
            if (quitAction == kQuitDisconnect) {
                // Disconnecting leaves the VM running.
                sendOperationComplete(true);
            } else if (DUIPrefs::sharedPrefs()->confirmQuit()) {
                confirmQuitAction(quitAction);
            } else {
                triggerPowerDownWithQuitAction(quitAction);
            }
            return;
        }
    }
    sendOperationComplete(true);
}

void DUIDocumentPowerDownHelper::sendOperationComplete(bool success)
{
    if (!document_ || !delegate_) {
        return;
    }
    if (confirm_) {
        NSHolder<NSAlert> alert = std::move(confirm_);
        NSApp->endSheet(alert->window(), NSModalResponseStop);
    }
    const NSHolder<DUIDocument> document = document_;
    const NSHolder<NSObject> delegate = delegate_;
    setDelegate(nullptr);
    setDocument(nullptr);
    Complete(delegate.get(), selector_, document.get(), success, contextInfo_);
    autorelease();
}

int DUIDocumentPowerDownHelper::defaultQuitAction() const
{
    DUIVM *vm = document_ ? document_->vm() : nullptr;
    if (vm != nullptr && vm->isSuspendDisabled()) {
        return kQuitPowerOff;
    }
    return DUIPrefs::sharedPrefs()->quitAction();
}

NSString *DUIDocumentPowerDownHelper::buttonLabelForQuitAction(int quitAction)
{
    switch (quitAction) {
        case kQuitSuspend:
            return DUILocalizedFormat("@&!*@*@(button.dui.suspend.hard)Suspend");
        case kQuitPowerOff:
            return DUILocalizedFormat("@&!*@*@(button.dui.halt.hard)Power Off");
        default:
            return NSString::stringWithUTF8String("");
    }
}

void DUIDocumentPowerDownHelper::confirmQuitAction(int quitAction)
{
    DUIVM *vm = document_->vm();
    if (vm != nullptr && vm->isSuspendDisabled()) {
        quitAction = kQuitPowerOff;
    }
    bool suspend = quitAction == kQuitSuspend;
    NSString *title = suspend ? DUILocalizedFormat(
                                    "@&!*@*@(msg.halvar.vm.confirmSuspendTitle)Are you sure you "
                                    "want to suspend the virtual machine and exit?")
                              : DUILocalizedFormat(
                                    "@&!*@*@(msg.halvar.vm.confirmPowerOffTitle)Are you sure "
                                    "that you want to power off the virtual machine and exit?");
    NSString *body =
        suspend ? DUILocalizedFormat(
                      "@&!*@*@(msg.halvar.vm.confirmSuspendBody)Suspending will "
                      "preserve your environment and data for later use.")
                : DUILocalizedFormat(
                      "@&!*@*@(msg.halvar.vm.confirmPowerOffBody)Please make sure that the "
                      "virtual machine is in a safe state for shutdown; abruptly powering off "
                      "can damage data. When possible, shut down your virtual machine from its "
                      "operating system.");
    auto *alert = new NSAlert;
    alert->setMessageText(title->UTF8String());
    alert->setInformativeText(body->UTF8String());
    // The default button answers 1, the alternate 0; Escape is the alternate's, as in the
    // questions of the dialog manager.
    alert->setButtonTag(
        alert->addButtonWithTitle(buttonLabelForQuitAction(quitAction)->UTF8String()), 1);
    const size_t cancel =
        alert->addButtonWithTitle(DUILocalizedFormat("@&!*@*@(button.cancel)Cancel")->UTF8String());
    alert->setButtonTag(cancel, 0);
    alert->setButtonKeyEquivalent(cancel, "\x1b");
    confirm_ = NSHolder<NSAlert>::Adopt(alert);
    document_->dlgMgr()->beginAlert(alert, trackableProxy(),
                                    Sel("confirmQuitActionDidEnd:returnCode:contextInfo:"),
                                    reinterpret_cast<void *>((intptr_t)quitAction));
}

void DUIDocumentPowerDownHelper::confirmQuitActionDidEnd(NSAlert *alert, int returnCode,
                                                         int quitAction)
{
    if (alert != nullptr) {
        alert->window()->orderOut(nullptr);
    }
    if (confirm_ && (alert == nullptr || alert == confirm_.get())) {
        confirm_.reset();
    }
    if (returnCode == 0) {
        Log("%s, Aborting power down operation because user cancelled Suspend/Power Off "
            "request.\n",
            "-[DUIDocumentPowerDownHelper confirmQuitActionDidEnd:returnCode:contextInfo:]");
        sendOperationComplete(false);
    } else if (returnCode == 1) {
        triggerPowerDownWithQuitAction(quitAction);
    }
}

void DUIDocumentPowerDownHelper::triggerPowerDownWithQuitAction(int quitAction)
{
    DUIVM *vm = document_ ? document_->vm() : nullptr;
    if (vm == nullptr) {
        return;
    }
    int target = quitAction == kQuitSuspend && !vm->isSuspendDisabled() ? 3 : 2;
    // A request that fails ends the power-down; the first power-state change ends it too.
    vm->setPowerState(target, false, this, Sel("onPowerRequestAborted:"), nullptr,
                      NSMutableDictionary::dictionary());
}

void DUIDocumentPowerDownHelper::performDelayedOperationComplete(bool success)
{
    sendOperationComplete(success);
}

void DUIDocumentPowerDownHelper::observeValueForKeyPath(const std::string &keyPath, id)
{
    if (!document_) {
        return;
    }
    if (keyPath == kPowerStatePath) {
        NSObject_PerformSelectorAfterDelay(this, Sel("performDelayedOperationComplete:"),
                                           NSNumber::numberWithBool(true), 0);
    } else if (keyPath == kDestroyedPath) {
        Log("%s, The VM went away before it was powered down\n",
            "-[DUIDocumentPowerDownHelper observeValueForKeyPath:ofObject:change:context:]");
        NSObject_PerformSelectorAfterDelay(this, Sel("performDelayedOperationComplete:"),
                                           NSNumber::numberWithBool(false), 0);
    }
}

void DUIDocumentPowerDownHelper::onPowerRequestAborted(NSDictionary *info)
{
    if (!document_) {
        return;
    }
    Log("%s, The power operation failed\n", "-[DUIDocumentPowerDownHelper onPowerRequestAborted:]");
    // Shown as it would be had nobody heard of the failure.
    auto *cancelled = info != nullptr
                          ? dynamic_cast<NSNumber *>(info->objectForKey(DUICBInfoAbortCancelled))
                          : nullptr;
    auto *error = info != nullptr ? dynamic_cast<NSError *>(info->objectForKey(DUICBInfoAbortError))
                                  : nullptr;
    if (error != nullptr && !(cancelled != nullptr && cancelled->boolValue()) &&
        document_->dlgMgr() != nullptr) {
        document_->dlgMgr()->beginAlert(NSAlert::alertWithError(error), nullptr, nullptr, nullptr);
    }
    NSObject_PerformSelectorAfterDelay(this, Sel("performDelayedOperationComplete:"),
                                       NSNumber::numberWithBool(false), 0);
}

// Tear-down.

const NSClassInfo &DUIDocumentCloseHelper::Class()
{
    static const NSClassInfo info(
        "DUIDocumentCloseHelper", &NSObject::Class(),
        {{"onWindowController:shouldClose:contextInfo:", "v@:@c^v",
          [](id self, NSInvocation &inv) {
              static_cast<DUIDocumentCloseHelper *>(self)->onWindowController(
                  inv.arguments()[0].object, inv.arguments()[1].integer != 0,
                  static_cast<std::vector<id> *>(Pointer(inv.arguments()[2])));
              return NSArgument();
          }},
         {"onDocument:powerDownComplete:contextInfo:", "v@:@c^v",
          [](id self, NSInvocation &inv) {
              static_cast<DUIDocumentCloseHelper *>(self)->onDocumentPowerDownComplete(
                  dynamic_cast<DUIDocument *>(inv.arguments()[0].object),
                  inv.arguments()[1].integer != 0);
              return NSArgument();
          }},
         {"onCloseVMOperationDone:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIDocumentCloseHelper *>(self)->onCloseVMOperationDone(
                  dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onCloseVMOperationAbort:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIDocumentCloseHelper *>(self)->onCloseVMOperationAbort(
                  dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIDocumentCloseHelper);

DUIDocumentCloseHelper::~DUIDocumentCloseHelper()
{
    invalidateTrackableProxy();
    setDocument(nullptr);
    setVm(nullptr);
    setDelegate(nullptr);
}

void DUIDocumentCloseHelper::setDocument(DUIDocument *document)
{
    document_.reset(document);
}

void DUIDocumentCloseHelper::setVm(DUIVM *vm)
{
    if (vm == vm_.get()) {
        return;
    }
    if (vm_) {
        vm_->removeObserver(this, kDestroyedKey);
    }
    vm_.reset(vm);
    if (vm_) {
        vm_->addObserver(this, kDestroyedKey);
    }
}

void DUIDocumentCloseHelper::setDelegate(id delegate)
{
    delegate_.reset(delegate);
}

DUITrackableProxy *DUIDocumentCloseHelper::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void DUIDocumentCloseHelper::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

void DUIDocumentCloseHelper::startOperation()
{
    retain();
    askCanCloseWindowControllers(new std::vector<id>);
}

void DUIDocumentCloseHelper::sendOperationComplete(bool success)
{
    if (!document_ || !delegate_) {
        return;
    }
    const NSHolder<DUIDocument> document = document_;
    const NSHolder<NSObject> delegate = delegate_;
    setDelegate(nullptr);
    setDocument(nullptr);
    setVm(nullptr);
    if (success && shouldCloseDocumentAndVM_) {
        document->actualClose();
    }
    Complete(delegate.get(), selector_, document.get(), success, contextInfo_);
    autorelease();
}

void DUIDocumentCloseHelper::askCanCloseWindowControllers(std::vector<id> *asked)
{
    if (!document_) {
        delete asked;
        return;
    }
    SEL canClose = Sel(kCanCloseSelector);
    std::vector<NSWindowController *> controllers = document_->windowControllers();
    for (NSWindowController *controller : controllers) {
        if (!controller->respondsToSelector(canClose) ||
            std::find(asked->begin(), asked->end(), controller) != asked->end()) {
            continue;
        }
        asked->push_back(controller);
        NSInvocation invocation(
            canClose, {NSArgument::Object(trackableProxy()),
                       PointerArgument((void *)Sel("onWindowController:shouldClose:contextInfo:")),
                       PointerArgument(asked)});
        invocation.invokeWithTarget(controller);
        return;
    }
    delete asked;
    document_->powerDownWithDelegate(trackableProxy(),
                                     Sel("onDocument:powerDownComplete:contextInfo:"), nullptr);
}

void DUIDocumentCloseHelper::onWindowController(id controller, bool shouldClose,
                                                std::vector<id> *asked)
{
    if (shouldClose) {
        askCanCloseWindowControllers(asked);
        return;
    }
    delete asked;
    auto *windowController = dynamic_cast<NSWindowController *>(controller);
    NSWindow *window = windowController != nullptr ? windowController->window() : nullptr;
    Log("%s, Window %s aborted document close\n",
        "-[DUIDocumentCloseHelper onWindowController:shouldClose:contextInfo:]",
        window != nullptr ? window->title().c_str() : "");
    sendOperationComplete(false);
}

void DUIDocumentCloseHelper::onDocumentPowerDownComplete(DUIDocument *, bool success)
{
    if (!document_) {
        return;
    }
    if (!success) {
        Log("%s, Power down operation did not succeed, aborting document close operation\n",
            "-[DUIDocumentCloseHelper onDocument:powerDownComplete:contextInfo:]");
        sendOperationComplete(false);
        return;
    }
    closeAllDocumentWindows();
    if (shouldCloseDocumentAndVM_) {
        closeVM();
    } else {
        sendOperationComplete(true);
    }
}

void DUIDocumentCloseHelper::closeAllDocumentWindows()
{
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIDocumentWillCloseAllWindowsNotification, document_.get());
    std::vector<NSHolder<NSWindowController>> controllers;
    for (NSWindowController *controller : document_->windowControllers()) {
        controllers.emplace_back(controller);
    }
    for (const NSHolder<NSWindowController> &controller : controllers) {
        if (controller->isWindowLoaded()) {
            controller->window()->close();
        }
    }
}

void DUIDocumentCloseHelper::closeVM()
{
    NSNotificationCenter::defaultCenter()->postNotificationName(DUIDocumentWillCloseVMNotification,
                                                                document_.get());
    document_->setDlgMgr(nullptr);
    const NSHolder<DUIVM> vm(document_->vm());
    if (vm == nullptr) {
        sendOperationComplete(true);
        return;
    }
    if (DUIViewController *view = document_->viewController()) {
        view->setDocument(nullptr);
    }
    document_->setViewController(nullptr);
    document_->setVm(nullptr);
    vm->setMks(nullptr);
    DUIController *controller = DUIController::sharedController();
    DUIVMMgr *vmMgr = controller != nullptr ? controller->vmMgr() : nullptr;
    if (vmMgr != nullptr) {
        // The operation itself: the slots are bound to a trackable, which its proxy is not.
        vmMgr->closeVM(vm.get(), this, Sel("onCloseVMOperationDone:"),
                       Sel("onCloseVMOperationAbort:"), NSMutableDictionary::dictionary());
    } else {
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        info->setAnyObject(NSError::errorWithDomain(DUIErrorDomain, 0, nullptr),
                           DUICBInfoAbortError);
        onCloseVMOperationAbort(info);
    }
}

void DUIDocumentCloseHelper::onCloseVMOperationDone(NSMutableDictionary *) {}

void DUIDocumentCloseHelper::onCloseVMOperationAbort(NSMutableDictionary *info)
{
    auto *error = info != nullptr ? dynamic_cast<NSError *>(info->objectForKey(DUICBInfoAbortError))
                                  : nullptr;
    Log("%s, Closing VM failed with error %s\n",
        "-[DUIDocumentCloseHelper onCloseVMOperationAbort:]",
        error != nullptr ? error->localizedDescription().c_str() : "");
    sendOperationComplete(true);
}

void DUIDocumentCloseHelper::observeValueForKeyPath(const std::string &keyPath, id)
{
    if (keyPath == kDestroyedKey) {
        sendOperationComplete(true);
    }
}
