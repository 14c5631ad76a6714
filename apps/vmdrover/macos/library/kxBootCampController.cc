#include "kxBootCampController.h"

#include "appKitApplication.h"
#include "cfRunLoop.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiLocalized.h"
#include "foundationError.h"
#include "foundationNotificationCenter.h"
#include "id.h"
#include "kxBootCampDisk.h"
#include "kxBootCampVMCreator.h"
#include "kxController.h"
#include "kxLibraryBootCampEntry.h"
#include "kxLibraryImportViewController.h"
#include "log.h"
#include "vmError.h"
#include "vm_assert.h"

namespace {

SEL Sel(const char *name)
{
    return sel_registerName(name);
}

NSObject *Arg(NSInvocation &inv)
{
    return inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
}

}  // namespace

KXBootCampController::KXBootCampController() = default;

const NSClassInfo &KXBootCampController::Class()
{
    static const NSClassInfo info(
        "KXBootCampController", &NSObject::Class(),
        {{"onCreateBootCampVMDone:", "v@:@",
          [](id o, NSInvocation &inv) {
              static_cast<KXBootCampController *>(o)->onCreateBootCampVMDone(
                  dynamic_cast<NSError *>(Arg(inv)));
              return NSArgument();
          }},
         {"onBootCampDocumentDidOpenVM:", "v@:@",
          [](id o, NSInvocation &inv) {
              static_cast<KXBootCampController *>(o)->onBootCampDocumentDidOpenVM(
                  dynamic_cast<NSNotification *>(Arg(inv)));
              return NSArgument();
          }},
         {"onImportDone:", "v@:@", [](id o, NSInvocation &inv) {
              static_cast<KXBootCampController *>(o)->onImportDone(
                  dynamic_cast<NSNotification *>(Arg(inv)));
              return NSArgument();
          }}});
    return info;
}

KXBootCampController *KXBootCampController::initWithEntry(KXLibraryBootCampEntry *entry)
{
    entry_ = entry;
    return this;
}

KXBootCampController::~KXBootCampController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

KXBootCampDisk *KXBootCampController::bootCampDisk() const
{
    return entry_ != nullptr ? entry_->bootCampDisk() : nullptr;
}

void KXBootCampController::setPendingCommand(int command)
{
    willChangeValueForKey("pendingCommand");
    willChangeValueForKey("hasPendingAction");
    pendingCommand_ = command;
    didChangeValueForKey("hasPendingAction");
    didChangeValueForKey("pendingCommand");
}

void KXBootCampController::setIsCheckingAuthorization(bool checking)
{
    willChangeValueForKey("isCheckingAuthorization");
    isCheckingAuthorization_ = checking;
    didChangeValueForKey("isCheckingAuthorization");
}

void KXBootCampController::setBootCampVMCreator(KXBootCampVMCreator *creator)
{
    bootCampVMCreator_.reset(creator);
}

bool KXBootCampController::isImportEnabled() const
{
    KXBootCampDisk *disk = bootCampDisk();
    KXController *app = KXController::sharedController();
    return disk != nullptr && disk->hasBootCampPartition() &&
           !(app != nullptr && app->isHelperVMActive()) && !isCheckingAuthorization_;
}

bool KXBootCampController::entryHasVM() const
{
    return entry_ != nullptr && entry_->document() != nullptr &&
           entry_->document()->vm() != nullptr;
}

NSString *KXBootCampController::zizPath() const
{
    if (entryHasVM()) {
        NSString *rux = nullptr;
        DUIDocumentController::normalizeURL(entry_->url(), &rux, nullptr);
        return rux;
    }
    return bootCampVMCreator_ != nullptr ? bootCampVMCreator_->zizPath() : nullptr;
}

void KXBootCampController::performPlayAction()
{
    if (pendingCommand_ != kNone) {
        return;
    }
    setPendingCommand(kPlay);
    performAuthorizationCheck();
}

void KXBootCampController::performSettingsAction()
{
    if (pendingCommand_ != kNone) {
        return;
    }
    setPendingCommand(kSettings);
    if (entryHasVM()) {
        performPendingCommand();
    } else {
        performAuthorizationCheck();
    }
}

void KXBootCampController::performImportActionWithTarget(id target, SEL selector)
{
    if (pendingCommand_ != kNone) {
        return;
    }
    setPendingCommand(kImport);
    importTarget_.reset(target);
    importSelector_ = selector;
    performAuthorizationCheck();
}

void KXBootCampController::dropImportTarget()
{
    importTarget_ = nullptr;
    importSelector_ = nullptr;
}

void KXBootCampController::performAuthorizationCheck()
{
    if (isCheckingAuthorization_) {
        return;
    }
    setIsCheckingAuthorization(true);
    // Lets the interface show the disabled buttons before the system asks.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false);
    const bool granted = Id_AuthCheck("system.privilege.admin", nullptr, TRUE);
    setIsCheckingAuthorization(false);
    if (!granted) {
        dropImportTarget();
        setPendingCommand(kNone);
        return;
    }
    if (entryHasVM()) {
        performPendingCommand();
    } else {
        createBootCampVMBundle();
    }
}

void KXBootCampController::createBootCampVMBundle()
{
    const bool import = pendingCommand_ == kImport;
    auto creator =
        NSAdopt((new KXBootCampVMCreator)->initWithFileURL(entry_->url(), !import, import));
    if (creator == nullptr) {
        onCreateBootCampVMDone(VMErrorWithDescription(
            DUILocalizedString("@&!*@*@(msg.dui.vmlibrary.bootcamp.vmCreationFailed)Could not "
                               "create the virtual machine for your Boot Camp partition."),
            nullptr, "kxErrorDomain", 0));
        return;
    }
    setBootCampVMCreator(creator.get());
    creator->createVMWithTarget(this, Sel("onCreateBootCampVMDone:"), entry_->cachedName());
}

void KXBootCampController::onCreateBootCampVMDone(NSError *error)
{
    if (error != nullptr) {
        entry_->setError(error);
        performPendingCommand();
        return;
    }
    switch (pendingCommand_) {
        case kPlay:
        case kSettings:
            openBootCampVMDocument();
            break;
        case kImport:
            performPendingCommand();
            break;
        default:
            break;
    }
}

void KXBootCampController::openBootCampVMDocument()
{
    NSError *error = nullptr;
    NSDocument *document =
        DUIDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
            entry_->url(), true, pendingCommand_ == kPlay, &error);
    if (document != nullptr) {
        observedDocument_ = document;
        NSNotificationCenter::defaultCenter()->addObserver(
            this, Sel("onBootCampDocumentDidOpenVM:"), DUIDocumentDidOpenNotification, document);
    } else {
        entry_->setError(error);
        performPendingCommand();
    }
    setBootCampVMCreator(nullptr);
}

void KXBootCampController::onBootCampDocumentDidOpenVM(NSNotification *notification)
{
    NSNotificationCenter::defaultCenter()->removeObserver(this, DUIDocumentDidOpenNotification,
                                                          observedDocument_);
    observedDocument_ = nullptr;
    NSDictionary *info = notification != nullptr ? notification->userInfo() : nullptr;
    entry_->setError(info != nullptr ? dynamic_cast<NSError *>(info->objectForKey(DUIDocumentError))
                                     : nullptr);
    performPendingCommand();
}

void KXBootCampController::performPendingCommand()
{
    DUIDocument *document = entry_ != nullptr ? entry_->document() : nullptr;
    switch (pendingCommand_) {
        case kNone:
            break;
        case kPlay:
            if (entryHasVM()) {
                NSApp->sendAction(Sel("vmPowerOn:"), document, this);
            }
            break;
        case kSettings:
            // Without a document there is nobody to show them.
            if (document != nullptr) {
                NSApp->sendAction(Sel("showVMSettings:"), document, this);
            }
            break;
        case kImport:
            if (zizPath() != nullptr) {
                NSNotificationCenter::defaultCenter()->addObserver(this, Sel("onImportDone:"),
                                                                   KXImportConversionDone, nullptr);
                isImporting_ = true;
                NSHolder<NSObject> target(
                    importTarget_.get());  // the callback may end the entry's life
                NSSend(target.get(), importSelector_);
            } else {
                setBootCampVMCreator(nullptr);
            }
            dropImportTarget();
            break;
        default:
            NOT_REACHED();
    }
    setPendingCommand(kNone);
}

void KXBootCampController::onImportDone(NSNotification *)
{
    isImporting_ = false;
    NSNotificationCenter::defaultCenter()->removeObserver(this, KXImportConversionDone);
    if (bootCampVMCreator_ != nullptr) {
        bootCampVMCreator_->deleteVMBundle();
        setBootCampVMCreator(nullptr);
    }
}
