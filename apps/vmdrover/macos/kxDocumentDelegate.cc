/*
 * Ties one VM document to the windows, menus and title bar around it, with the same methods
 * reachable from C++ and by selector name. Initialisation stores the document pointer first, since
 * the later calls pass it on or dereference it. Window controllers are looked up through the
 * document, while the snapshot and file dialog controllers are made on first use and kept here.
 * Snapshot requests run the controller's action and then activate the process; settings requests
 * open one window on the narrowest category that the argument allows.
 */
#include "kxDocumentDelegate.h"

#include "duiMKSView.h"

#include "duiDocument.h"
#include "duiPrefs.h"
#include "kxController.h"
#include "kxVMFullScreenTitleBarController.h"
#include "duiVMItem.h"
#include "kxVMSettingsCategory.h"
#include "log.h"
#include "kxVMSettingsWindowController.h"
#include "kxVMSingleWindowController.h"
#include "kxVMSnapshotController.h"
#include "vmSeamworkConsoleWindowController.h"
#include "vmGHIFileDialogController.h"
#include "vmProcess.h"
#include "vmStartMenuManager.h"
#include "vmDeviceMenuManager.h"
#include "vmDocumentActionController.h"

KXDocumentDelegate::KXDocumentDelegate() = default;

// Must run once before the other methods, because the constructor leaves document_ null and
// singleWindowController(), for one, dereferences it.
KXDocumentDelegate *KXDocumentDelegate::initWithDocument(DUIDocument *document)
{
    document_ = document;
    deviceMenuMgr_ =
        NSHolder<VMDeviceMenuManager>::Adopt((new VMDeviceMenuManager)->initWithDocument(document));
    // The action controller gets no member here: this method's own reference ends on return, after
    // the document has been handed the controller.
    auto actions = NSAdopt((new VMDocumentActionController)->initWithDocument(document, this));
    document->pushActionController(actions.get());
    DUIPrefs *prefs = DUIPrefs::sharedPrefs();
    // Without shared preferences the feature counts as off, and fullScreenTitleBarController()
    // then stays nil until somebody sets one.
    if (prefs != nullptr && prefs->enableFullScreenTitleBarFeature()) {
        auto titleBar = NSAdopt((new KXVMFullScreenTitleBarController)->initWithDocument(document));
        setFullScreenTitleBarController(titleBar.get());
    }
    return this;
}

// The title bar goes while document_ is still set. The other held controllers are released after
// this body, as members, when document_ is already null.
KXDocumentDelegate::~KXDocumentDelegate()
{
    setFullScreenTitleBarController(nullptr);
    document_ = nullptr;
}

void KXDocumentDelegate::setFullScreenTitleBarController(
    KXVMFullScreenTitleBarController *controller)
{
    fullScreenTitleBarController_.reset(controller);
}

KXVMSingleWindowController *KXDocumentDelegate::singleWindowController() const
{
    // The static cast rests on asking for exactly this class; a null result passes through it
    // unchanged.
    return static_cast<KXVMSingleWindowController *>(
        document_->windowControllerForClass(KXVMSingleWindowController::Class()));
}

KXVMSingleWindowController *KXDocumentDelegate::singleWindowControllerCreateIfNeeded()
{
    return KXVMSingleWindowController::instanceForDocument(document_);
}

VMSeamworkConsoleWindowController *KXDocumentDelegate::seamworkConsoleWindowController() const
{
    return static_cast<VMSeamworkConsoleWindowController *>(
        document_->windowControllerForClass(VMSeamworkConsoleWindowController::Class()));
}

VMSeamworkConsoleWindowController *
KXDocumentDelegate::seamworkConsoleWindowControllerCreateIfNeeded()
{
    return DUIDocumentWindowController::instanceForDocument<VMSeamworkConsoleWindowController>(
        document_);
}

KXVMSnapshotController *KXDocumentDelegate::snapshotController()
{
    // Adopt takes over the reference the factory returns, so no extra retain is made and the
    // holder's release is the one that balances it.
    if (snapshotController_ == nullptr) {
        snapshotController_ = NSHolder<KXVMSnapshotController>::Adopt(
            KXVMSnapshotController::snapshotControllerForDocument(document_));
    }
    return snapshotController_.get();
}

// Either the dialog takes over the answer or the target is called before this returns. With 2
// mapped files and 1 unmapped, an idle dialog gets both lists and answers later; the same call
// while it is up is answered here as cancelled; with 0 unmapped files, or a null list, the answer
// is all mapped.
void KXDocumentDelegate::handleMappedDocuments(NSArray *mappedFiles, NSArray *unmappedFiles,
                                               id target, SEL selector, void *contextInfo)
{
    if (unmappedFiles != nullptr && unmappedFiles->count() > 0) {
        if (ghiFileDialogController_ == nullptr) {
            ghiFileDialogController_ = NSHolder<VMGHIFileDialogController>::Adopt(
                (new VMGHIFileDialogController)->initWithDocument(document_));
        }
        // One dialog controller serves all requests of the document, so a running request must not
        // have its files and target replaced by a new one.
        if (!ghiFileDialogController_->inProgress()) {
            // The file lists are set before the dialog runs, and the return leaves the answer to
            // the dialog; going on would answer the target twice.
            ghiFileDialogController_->setMappedFiles(mappedFiles, unmappedFiles);
            ghiFileDialogController_->runDialogWithCallbackTarget(target, selector, contextInfo);
            return;
        }
    }
    // With nobody to call, the request ends silently.
    if (target == nullptr || selector == nullptr) {
        return;
    }
    // Unmapped files can be left at this point only when the dialog was busy, so a non-empty list
    // is enough to choose the code.
    const int code = unmappedFiles != nullptr && unmappedFiles->count() > 0
                         ? VMGHIFileDialogCancelled
                         : VMGHIFileDialogAllMapped;
    // The pointer contextInfo travels as an integer argument, and the receiver has to cast it
    // back. The order is code, mapped files, context.
    NSInvocation answer(selector, {NSArgument::Integer(code), NSArgument::Object(mappedFiles),
                                   NSArgument::Integer((int64)(intptr_t)contextInfo)});
    answer.invokeWithTarget(target);
}

namespace {

// Runs the snapshot controller's action, then brings the window it shows to the front.
void ToSnapshotController(KXDocumentDelegate *delegate, void (KXVMSnapshotController::*action)(id))
{
    (delegate->snapshotController()->*action)(nullptr);
    // Activation follows the action, so that a window the action has just shown can be the front
    // one.
    if (VMProcess *process = VMProcess::currentProcess()) {
        process->activateForFrontWindow();
    }
}

}  // namespace

// Each link may be missing: no application object, no key window, or a first responder of another
// kind. All of these give false, and only a guest screen view is asked for its own answer.
bool KXDocumentDelegate::shouldSendInputToGuest() const
{
    NSWindow *key = NSApp != nullptr ? NSApp->keyWindow() : nullptr;
    auto *view = key != nullptr ? dynamic_cast<DUIMKSView *>(key->firstResponder()) : nullptr;
    return view != nullptr && view->shouldSendInputToGuest();
}

void KXDocumentDelegate::takeSnapshot()
{
    ToSnapshotController(this, &KXVMSnapshotController::takeSnapshot);
}

void KXDocumentDelegate::revertToParentSnapshot()
{
    ToSnapshotController(this, &KXVMSnapshotController::revertToParentSnapshot);
}

void KXDocumentDelegate::showSnapshots()
{
    ToSnapshotController(this, &KXVMSnapshotController::showSnapshots);
}

void KXDocumentDelegate::showRollback()
{
    ToSnapshotController(this, &KXVMSnapshotController::showRollback);
}

VMStartMenuManager *KXDocumentDelegate::startMenuManager() const
{
    // Nil while there is no application controller, so callers have to check the result.
    KXController *controller = KXController::sharedController();
    return controller != nullptr ? controller->startMenuManager() : nullptr;
}

// Builds the selector table once, on the first call. Each entry pairs a selector name and its type
// encoding with a lambda that unpacks the invocation's arguments, calls the C++ method and boxes
// the result. The lambdas capture by copy because the static table outlives this call's local
// variables. A new method that must be callable by name needs an entry here.
const NSClassInfo &KXDocumentDelegate::Class()
{
    auto self = [](id o) { return static_cast<KXDocumentDelegate *>(o); };
    // Makes an entry for a method without arguments or result; the empty NSArgument stands for
    // void.
    auto plain = [=](void (KXDocumentDelegate::*method)()) {
        return [=](id o, NSInvocation &) {
            (self(o)->*method)();
            return NSArgument();
        };
    };
    static const NSClassInfo info(
        "KXDocumentDelegate", &NSResponder::Class(),
        {
            {"shouldSendInputToGuest", "c@:",
             [=](id o, NSInvocation &) {
                 // The encoding's "c" is a char-sized boolean, hence the explicit 1 or 0.
                 return NSArgument::Integer(self(o)->shouldSendInputToGuest() ? 1 : 0);
             }},
            {"deviceMenuManager", "@@:",
             [=](id o, NSInvocation &) {
                 return NSArgument::Object(self(o)->deviceMenuManager());
             }},
            {"startMenuManager", "@@:",
             [=](id o, NSInvocation &) { return NSArgument::Object(self(o)->startMenuManager()); }},
            {"singleWindowController", "@@:",
             [=](id o, NSInvocation &) {
                 return NSArgument::Object(self(o)->singleWindowController());
             }},
            {"singleWindowControllerCreateIfNeeded", "@@:",
             [=](id o, NSInvocation &) {
                 return NSArgument::Object(self(o)->singleWindowControllerCreateIfNeeded());
             }},
            {"seamworkConsoleWindowController", "@@:",
             [=](id o, NSInvocation &) {
                 return NSArgument::Object(self(o)->seamworkConsoleWindowController());
             }},
            {"seamworkConsoleWindowControllerCreateIfNeeded", "@@:",
             [=](id o, NSInvocation &) {
                 return NSArgument::Object(
                     self(o)->seamworkConsoleWindowControllerCreateIfNeeded());
             }},
            {"snapshotController", "@@:",
             [=](id o, NSInvocation &) {
                 return NSArgument::Object(self(o)->snapshotController());
             }},
            {"fullScreenTitleBarController", "@@:",
             [=](id o, NSInvocation &) {
                 return NSArgument::Object((id)self(o)->fullScreenTitleBarController());
             }},
            {"setFullScreenTitleBarController:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 // An object of another class turns into null in the cast and so clears the title
                 // bar. The argument must be present, as its list is indexed without a count
                 // check.
                 self(o)->setFullScreenTitleBarController(
                     dynamic_cast<KXVMFullScreenTitleBarController *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"takeSnapshot", "v@:", plain(&KXDocumentDelegate::takeSnapshot)},
            {"revertToParentSnapshot", "v@:", plain(&KXDocumentDelegate::revertToParentSnapshot)},
            {"showSnapshots", "v@:", plain(&KXDocumentDelegate::showSnapshots)},
            {"showRollback", "v@:", plain(&KXDocumentDelegate::showRollback)},
            {"delegateShowVMSettings", "v@:", plain(&KXDocumentDelegate::delegateShowVMSettings)},
            {"delegateShowSettingsForDevice:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 // A call without arguments is treated like a nil device, which opens the settings
                 // without a chosen category.
                 self(o)->delegateShowSettingsForDevice(
                     inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"delegateShowSettingsForCategory:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->delegateShowSettingsForCategory(
                     inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"handleMappedDocuments:withUnmappedDocuments:resultTarget:resultSelector:"
             "contextInfo:",
             "v@:@@@:^v",
             [=](id o, NSInvocation &inv) {
                 // Five arguments are expected, in the selector's order. The first two become null
                 // when they are not arrays; the selector and the context arrive as integers and
                 // are turned back into pointers.
                 const auto &args = inv.arguments();
                 self(o)->handleMappedDocuments(dynamic_cast<NSArray *>(args[0].object),
                                                dynamic_cast<NSArray *>(args[1].object),
                                                args[2].object, (SEL)(intptr_t)args[3].integer,
                                                (void *)(intptr_t)args[4].integer);
                 return NSArgument();
             }},
        });
    return info;
}

void KXDocumentDelegate::delegateShowVMSettings()
{
    KXVMSettingsWindowController::showSettingsWindowForDocument(document_);
}

void KXDocumentDelegate::delegateShowSettingsForDevice(id device)
{
    // Nil and objects that are not VM items share the fallback, so a menu may pass whatever its
    // item represents.
    if (auto *item = dynamic_cast<DUIVMItem *>(device)) {
        KXVMSettingsWindowController::showSettingsWindowForDocument(document_, item);
    } else {
        KXVMSettingsWindowController::showSettingsWindowForDocument(document_);
    }
}

void KXDocumentDelegate::delegateShowSettingsForCategory(id category)
{
    // The type may come from another process: anything but a known type shows the browser.
    auto *type = dynamic_cast<NSString *>(category);
    if (type != nullptr && KXVMSettingsCategoryIsKnownType(type->UTF8String())) {
        KXVMSettingsWindowController::showSettingsWindowForDocument(document_, type->UTF8String());
        return;
    }
    // The temporary string behind c_str() lives until the whole Log call has ended, so the pointer
    // stays valid while it is printed.
    Log("%s: unknown settings category %s; showing the browser\n", __func__,
        type != nullptr ? type->UTF8String().c_str() : "(not a string)");
    KXVMSettingsWindowController::showSettingsWindowForDocument(
        document_, std::string(KXVMSettingsCategoryBrowser));
}
