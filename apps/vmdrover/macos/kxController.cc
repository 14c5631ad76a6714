/*
 * Connects the application's launch, reopen, quit and menu callbacks to the library, the documents
 * and the helper behind the Docker controller proxy. Launching builds the shared objects in order,
 * and libraryEntries_ doubles as the sign that foreign files can be imported at once instead of
 * being queued. While quitting, document notifications collect paths and note the library's
 * visibility, and the final step stores the paths in user defaults for the next launch to read.
 * Callers reach the methods by selector through the table in Class(), so a callback or command
 * missing there cannot be sent by name.
 */
#include "kxController.h"

#include <vector>

#include "appKitApplication.h"
#include "appKitDocument.h"
#include "appKitMenu.h"
#include "appKitWorkspace.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentClosePath.h"
#include "duiDocumentController.h"
#include "duiPrefs.h"
#include "foundationMethod.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "kxAcknowledgmentsController.h"
#include "kxDockerControllerProxy.h"
#include "kxDocumentDelegate.h"
#include "kxEULAController.h"
#include "kxConverterAssistant.h"
#include "kxNewVMWindowController.h"
#include "kxSupportController.h"
#include "library/kxLibraryActionController.h"
#include "library/kxLibraryEntries.h"
#include "library/kxLibraryWindowController.h"
#include "settings/kxPrefsWindowController.h"
#include "log.h"
#include "vmProcess.h"
#include "vmStartMenuManager.h"
#include "vm_assert.h"

using ns::String;

// Both keys are written while quitting and read at the next launch: the first holds a boolean
// number, the second an array of path strings. Either is removed when there is nothing to restore,
// so an absent key means "no".
const char KXRestartOpenLibraryKey[] = "KXRestartOpenLibrary";
const char KXRestartDocumentPathsKey[] = "KXRestartDocumentPaths";
const char KXFeedbackURL[] = "https://www.ombrix.com/go/halvarfeedback";

namespace {

using ns::Sel;

bool Asks(id object, const char *selector, NSArgument *answer)
{
    // True says only that the object implements the selector and replied, not that the reply was
    // yes; callers therefore test the answer's integer as well.
    return NSSendIfAnswered(object, selector, {}, answer);
}

using ns::Text;

// Opens the VM document at the path, showing it; the document or nil.
NSDocument *OpenDocument(NSString *path, bool powerOn)
{
    return DUIDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
        path, true, powerOn, nullptr);
}

}  // namespace

KXController::KXController() = default;

KXController::~KXController()
{
    // The instance lasts as long as the process, so a release that drops its last reference ends
    // in a panic instead of leaving the application without its delegate.
    Panic("NOT_REACHED %s:%d\n", "stavel/apps/vmdrover/macos/kxController", __LINE__);
}

// Goes through the shared DUIController's delegate and keeps no pointer of its own. The result is
// nil while there is no such controller, and also when its delegate is of another class, so
// callers must test it.
KXController *KXController::sharedController()
{
    DUIController *controller = DUIController::sharedController();
    return controller != nullptr ? dynamic_cast<KXController *>(controller->delegate()) : nullptr;
}

id KXController::createDelegateForDocument(id document)
{
    // An id carries no usable type, hence the step through NSObject before the checked cast. A nil
    // object or a document of another kind gets no delegate.
    auto *vmDocument = dynamic_cast<DUIDocument *>(static_cast<NSObject *>(document));
    if (vmDocument == nullptr) {
        return nullptr;
    }
    auto *delegate = (new KXDocumentDelegate)->initWithDocument(vmDocument);
    delegate->autorelease();
    return delegate;
}

void KXController::controllerWillFinishLaunching(NSNotification *)
{
    // The helper is told to quit before the rest of launching, since this process makes its own
    // start-menu manager in controllerDidFinishLaunching. controllerWillTerminate may start the
    // helper again through the same proxy.
    dockerControllerProxy_ = NSHolder<KXDockerControllerProxy>::Adopt(new KXDockerControllerProxy);
    if (dockerControllerProxy_->halvarDaemonIsRunning()) {
        dockerControllerProxy_->quitHalvarDaemon();
    }
}

void KXController::controllerDidFinishLaunching(NSNotification *notification)
{
    // Must come before the start-menu manager, which is initialised with these entries, and before
    // the opening decisions below, which count them. From here on openFileAtPath imports directly
    // and no longer queues.
    libraryEntries_ = NSHolder<KXLibraryEntries>::Adopt((new KXLibraryEntries)->init());
    if (DUIDocumentController *documents = DUIDocumentController::sharedDocumentController()) {
        auto library = NSAdopt(new KXLibraryActionController);
        documents->pushActionController(library.get());
    }
    startMenuManager_ = NSHolder<VMStartMenuManager>::Adopt(
        (new VMStartMenuManager)->initWithLibraryEntries(libraryEntries_.get()));
    if (dockerControllerProxy_ != nullptr) {
        dockerControllerProxy_->checkForLaunchActions();
    }
    // The nil object subscribes to these notifications from every sender. The selectors must match
    // entries in Class(), and controllerWillTerminate removes the observer again.
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->addObserver(this, Sel("onDocumentWillCloseAllWindows:"),
                        DUIDocumentWillCloseAllWindowsNotification, nullptr);
    center->addObserver(this, Sel("onDocumentsWindowsClosed:"),
                        DUIDocumentControllerAllDocumentsWindowsClosedNotification, nullptr);
    setUpMenusAtLaunch();
    DUIController *controller = DUIController::sharedController();
    if (controller != nullptr) {
        if (DUIPrefs::sharedPrefs()->shouldCheckWebForUpdates()) {
            controller->checkForUpdates(nullptr);
        }
        controller->checkForMcAfee();
    }
    // Each step tolerates absence: without a notification, a user info dictionary or a number
    // under the key, the launch counts as a normal one.
    NSDictionary *info = notification != nullptr ? notification->userInfo() : nullptr;
    auto *quiet =
        info != nullptr
            ? dynamic_cast<NSNumber *>(info->objectForKey(DUIControllerLaunchApplicationQuietly))
            : nullptr;
    // A quiet launch has everything set up by now, menus and observers included, but goes no
    // further, so it opens no document and no library window from here.
    if (quiet != nullptr && quiet->boolValue()) {
        return;
    }
    DUIDocumentController *documents = DUIDocumentController::sharedDocumentController();
    // Documents that are already open win: the short circuit then skips the favourite VM and the
    // saved paths altogether.
    bool open = documents->hasDocuments() || showInitialDocumentsAtLaunch();
    auto *openLibrary = dynamic_cast<NSNumber *>(
        NSUserDefaults::standardUserDefaults()->objectForKey(KXRestartOpenLibraryKey));
    // The order of the tests matters because openVMIfOnlyOne opens a window as a side effect. With
    // nothing open and one library entry, that VM's window appears and the library stays away;
    // with two entries the call returns false and the library is shown. A stored library flag
    // skips the call, and files waiting for import need the library in any case.
    if ((openLibrary != nullptr && openLibrary->boolValue()) || (!open && !openVMIfOnlyOne()) ||
        !filesToImportAtStartup_.empty()) {
        showLibraryWithDocuments(documents->documents());
        for (const NSHolder<NSString> &path : filesToImportAtStartup_) {
            KXLibraryWindowController::instance()->importFileAtPath(path.get());
        }
    }
    filesToImportAtStartup_.clear();
}

void KXController::showLibraryWithDocuments(const std::vector<NSDocument *> &documents)
{
    showVMLibrary(nullptr);
    KXLibraryWindowController::instance()->selectEntriesWithDocuments(documents);
}

// Tries the favourite VM first and the documents of the last session only if that fails. True
// means that at least one document opened, which keeps the caller from falling back to the single
// entry or the library.
bool KXController::showInitialDocumentsAtLaunch()
{
    NSString *favorite = DUIPrefs::sharedPrefs()->pathOfFavoriteVM();
    if (favorite != nullptr && !favorite->UTF8String().empty()) {
        // The favourite is the one document opened here with power-on requested. If it cannot be
        // opened, control falls through to the saved paths.
        if (NSDocument *document = OpenDocument(favorite, true)) {
            // Whether a VM window appears is known only once the document has finished opening, so
            // the check waits for this document's own notification.
            NSNotificationCenter::defaultCenter()->addObserver(
                this, Sel("onFavoriteDocumentDidOpen:"), DUIDocumentDidOpenNotification, document);
            return true;
        }
    }
    // User defaults can hold any type, so a value that is no array counts as empty and an element
    // that is no string is skipped. A path that fails to open does not stop the others.
    auto *paths = dynamic_cast<NSArray *>(
        NSUserDefaults::standardUserDefaults()->objectForKey(KXRestartDocumentPathsKey));
    bool opened = false;
    for (CFIndex i = 0; paths != nullptr && i < paths->count(); i++) {
        auto *path = dynamic_cast<NSString *>(paths->objectAtIndex(i));
        if (path != nullptr && OpenDocument(path, false) != nullptr) {
            opened = true;
        }
    }
    return opened;
}

bool KXController::openVMIfOnlyOne()
{
    // Before launching has built the entries, and with none or several of them, there is no
    // obvious VM to open. False also covers a lone entry without a URL or one that fails to open,
    // and callers answer it by showing the library.
    if (libraryEntries_ == nullptr || libraryEntries_->numberOfEntries() != 1) {
        return false;
    }
    NSString *url = libraryEntries_->entryAtIndex(0)->url();
    return url != nullptr && OpenDocument(url, false) != nullptr;
}

void KXController::onFavoriteDocumentDidOpen(NSNotification *notification)
{
    NSObject *document = notification->object();
    // Serves one opening only: the observer for this document is removed first, so a later
    // notification from it does not bring the library up again.
    NSNotificationCenter::defaultCenter()->removeObserver(this, DUIDocumentDidOpenNotification,
                                                          document);
    auto *opened = dynamic_cast<NSDocument *>(document);
    // An opened document may still have no visible VM window. The library is then shown with the
    // document selected, so the user has something to act on.
    if (opened != nullptr && !KXDocumentHasVisibleVMWindow(opened)) {
        showLibraryWithDocuments({opened});
    }
}

bool KXController::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    // With windows on screen the caller is left to carry on. Otherwise the single VM or the
    // library is opened here, and false reports that the reopen has been dealt with.
    if (hasVisibleWindows) {
        return true;
    }
    if (!openVMIfOnlyOne()) {
        showVMLibrary(nullptr);
    }
    return false;
}

bool KXController::openFileAtPath(NSString *path)
{
    if (!KXLibraryWindowController::canImportFileAtPath(path)) {
        Log("KXController: \"%s\" is nothing the library imports\n", Text(path).c_str());
        return false;
    }
    // No entries yet means launching has not finished, so the path is retained in the queue and
    // imported at the end of controllerDidFinishLaunching. True is returned in both cases, as the
    // file has been accepted even if its import is still to come.
    if (libraryEntries_ != nullptr) {
        showVMLibrary(nullptr);
        KXLibraryWindowController::instance()->importFileAtPath(path);
    } else {
        filesToImportAtStartup_.emplace_back(path);
    }
    return true;
}

// Works in two passes: all windows without a document are asked first, and they are closed only
// when none objects. Closing while asking would lose windows to a quit that a later one refuses.
int KXController::controllerShouldTerminate()
{
    std::vector<NSWindow *> windows = NSApp->windows();
    std::vector<NSWindow *> ours;
    for (NSWindow *window : windows) {
        auto *controller = dynamic_cast<NSWindowController *>(window->windowController());
        // Windows that belong to a document are left out, as are windows without a window
        // controller; neither is asked or closed here.
        if (controller == nullptr || controller->document() != nullptr) {
            continue;
        }
        NSArgument answer;
        // A controller that does not implement the question counts as agreeing. Any other answer
        // than NSTerminateNow goes back unchanged, so a controller can also ask for a delay.
        if (Asks(controller, "controllerShouldTerminate", &answer) &&
            answer.integer != NSTerminateNow) {
            return (int)answer.integer;
        }
        ours.push_back(window);
    }
    for (NSWindow *window : ours) {
        window->close();
    }
    return NSTerminateNow;
}

id KXController::documentURLForVMWithUUID(NSString *uuid)
{
    if (libraryEntries_ == nullptr || uuid == nullptr) {
        return nullptr;
    }
    // The UUIDs are compared as exact text, case included. Entries whose UUID has not been cached
    // are passed over, and if two entries share one, the earlier in the library's order wins.
    for (const NSHolder<VMLibraryEntry> &entry : libraryEntries_->libraryEntries()) {
        if (entry->cachedUUID() != nullptr &&
            entry->cachedUUID()->UTF8String() == uuid->UTF8String()) {
            return entry->url();
        }
    }
    return nullptr;
}

NSDocument *KXController::currentDocument() const
{
    return DUIDocumentController::sharedDocumentController()->currentDocumentForMenu();
}

void KXController::onDocumentWillCloseAllWindows(NSNotification *notification)
{
    DUIController *controller = DUIController::sharedController();
    // Closing a document's windows in normal use must not mark it for reopening, so paths are
    // collected only during a quit.
    if (controller == nullptr || !controller->isAppTerminationInProgress()) {
        return;
    }
    auto *document = dynamic_cast<NSDocument *>(notification->object());
    // The visibility test has to run now, before the windows are gone. An unsaved document has no
    // path to keep, and the set holds a path once however often it is reported.
    if (document != nullptr && document->fileURL() != nullptr &&
        KXDocumentHasVisibleVMWindow(document)) {
        documentPathsToOpenOnRestart_.insert(document->fileURL()->UTF8String());
    }
}

void KXController::onDocumentsWindowsClosed(NSNotification *)
{
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    // The flag is settled before the library is closed, because afterwards isVisible() could no
    // longer tell that it had been open.
    if (KXLibraryWindowController::isVisible()) {
        defaults->setObject(NSNumber::numberWithBool(true), KXRestartOpenLibraryKey);
        KXLibraryWindowController *library = KXLibraryWindowController::instance();
        // The library has its own say about closing, for example while it is busy; if it does not
        // agree, it stays open.
        if (library->controllerShouldTerminate() == NSTerminateNow) {
            library->close();
        }
    } else {
        defaults->removeObjectForKey(KXRestartOpenLibraryKey);
    }
}

void KXController::controllerWillTerminate(NSNotification *)
{
    // Observers go first, so no notification reaches this object while its parts are being taken
    // down.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (startMenuManager_ != nullptr) {
        // The start-menu manager is disconnected before the helper is launched, so the two do not
        // serve the start menu at the same time.
        startMenuManager_->disconnect();
        if (startMenuManager_->shouldShowStartMenu() == 1 && dockerControllerProxy_ != nullptr) {
            dockerControllerProxy_->runHalvarDaemonWithDocumentURLs(nullptr);
        }
    }
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    // An empty set removes the key, otherwise the next launch would reopen the documents of an
    // older session.
    if (documentPathsToOpenOnRestart_.empty()) {
        defaults->removeObjectForKey(KXRestartDocumentPathsKey);
    } else {
        NSMutableArray *paths = NSMutableArray::array();
        for (const std::string &path : documentPathsToOpenOnRestart_) {
            paths->addObject(String(path));
        }
        defaults->setObject(paths, KXRestartDocumentPathsKey);
    }
    documentPathsToOpenOnRestart_.clear();
    // The manager was built on the library entries, so it is let go before them. Once
    // libraryEntries_ is nil, lookups by UUID return nil.
    startMenuManager_ = nullptr;
    dockerControllerProxy_ = nullptr;
    libraryEntries_ = nullptr;
    filesToImportAtStartup_.clear();
}

void KXController::controllerDidCancelTerminate(NSNotification *)
{
    // The paths belong to the abandoned quit. Kept, they would be stored at the next one, even for
    // VMs whose windows the user had closed in the meantime.
    documentPathsToOpenOnRestart_.clear();
}

void KXController::sendFeedback(id)
{
    NSWorkspace::sharedWorkspace()->openURL(KXFeedbackURL);
}

void KXController::showVMLibrary(id)
{
    KXLibraryWindowController::show();
}

void KXController::showVMLibraryFromDock(id sender)
{
    // The Dock can be used while another application is in front, so showing the library is
    // followed by bringing this process forward.
    showVMLibrary(sender);
    if (VMProcess *self = VMProcess::currentProcess()) {
        self->activateForFrontWindow();
    }
}

void KXController::showNewVMWizard(id sender)
{
    KXNewVMWindowController::sharedNewVMWindowController()->showWindow(sender);
}

void KXController::importPhysicalMachine(id)
{
    if (VMAssistantManager *manager = KXConverterAssistant::assistantManager()) {
        manager->start();
    }
}

void KXController::importDocument(id sender)
{
    showVMLibrary(sender);
    KXLibraryWindowController::instance()->onChooseImport(sender);
}

void KXController::showOpenSourceLicenses(id)
{
    KXAcknowledgmentsController::show();
}

void KXController::showEULA(id)
{
    KXEULAController::show();
}

void KXController::showPrefs(id)
{
    KXPrefsWindowController::show();
}

void KXController::runSupportScript(id)
{
    KXSupportController::show();
}

bool KXController::validateMenuItem(id item)
{
    auto *menuItem = dynamic_cast<NSMenuItem *>(item);
    // An item is enabled when this object answers its action, which rests on the table in Class():
    // a new command has to be added there or its menu item stays disabled.
    return menuItem != nullptr && menuItem->action() != nullptr &&
           respondsToSelector(menuItem->action());
}

// A window counts when it exists, is visible and its controller answers shouldPowerDownVMOnClose
// with a nonzero value. That reply is what tells VM windows from the document's other windows.
// Anything but a document, nil included, gives false.
bool KXDocumentHasVisibleVMWindow(NSObject *object)
{
    auto *document = dynamic_cast<NSDocument *>(object);
    if (document == nullptr) {
        return false;
    }
    for (NSWindowController *controller : document->windowControllers()) {
        NSArgument powersDown;
        if (controller->window() != nullptr && controller->window()->isVisible() &&
            Asks(controller, "shouldPowerDownVMOnClose", &powersDown) && powersDown.integer != 0) {
            return true;
        }
    }
    return false;
}

const NSClassInfo &KXController::Class()
{
    using Inv = NSInvocation;
    using K = KXController;
    auto self = [](id object) { return static_cast<KXController *>(object); };
    // Built once, on the first call, and shared from then on. Each name must agree with the
    // selector its senders use, colons included, since the match is made by text and not checked
    // when compiling.
    static const NSClassInfo info(
        "KXController", &NSObject::Class(),
        {
            NSMethodOf<&K::createDelegateForDocument>("createDelegateForDocument:"),
            NSMethodOf<&K::controllerWillFinishLaunching>("controllerWillFinishLaunching:"),
            NSMethodOf<&K::controllerDidFinishLaunching>("controllerDidFinishLaunching:"),
            NSMethodOf<&K::controllerWillTerminate>("controllerWillTerminate:"),
            NSMethodOf<&K::controllerDidCancelTerminate>("controllerDidCancelTerminate:"),
            NSMethodOf<&K::onDocumentWillCloseAllWindows>("onDocumentWillCloseAllWindows:"),
            NSMethodOf<&K::onDocumentsWindowsClosed>("onDocumentsWindowsClosed:"),
            NSMethodOf<&K::onFavoriteDocumentDidOpen>("onFavoriteDocumentDidOpen:"),
            // The application comes first; the controller's answer needs only the second.
            {"applicationShouldHandleReopen:hasVisibleWindows:", "c@:@c",
             [=](id o, Inv &inv) {
                 return NSArgument::Integer(
                     self(o)->applicationShouldHandleReopen(inv.arguments()[1].integer != 0));
             }},
            NSMethodOf<&K::openFileAtPath>("openFileAtPath:"),
            NSMethodOf<&K::controllerShouldTerminate>("controllerShouldTerminate"),
            NSMethodOf<&K::documentURLForVMWithUUID>("documentURLForVMWithUUID:"),
            NSMethodOf<&K::sendFeedback>("sendFeedback:"),
            NSMethodOf<&K::showVMLibrary>("showVMLibrary:"),
            NSMethodOf<&K::showVMLibraryFromDock>("showVMLibraryFromDock:"),
            NSMethodOf<&K::importDocument>("importDocument:"),
            NSMethodOf<&K::showNewVMWizard>("showNewVMWizard:"),
            NSMethodOf<&K::importPhysicalMachine>("importPhysicalMachine:"),
            NSMethodOf<&K::showOpenSourceLicenses>("showOpenSourceLicenses:"),
            NSMethodOf<&K::showEULA>("showEULA:"),
            NSMethodOf<&K::showPrefs>("showPrefs:"),
            NSMethodOf<&K::runSupportScript>("runSupportScript:"),
            NSMethodOf<&K::menuNeedsUpdate>("menuNeedsUpdate:"),
            // The out arguments are written only where the caller gave a place for them.
            {"menuHasKeyEquivalent:forEvent:target:action:", "c@:@@^@^:",
             [=](id o, Inv &inv) {
                 const auto &args = inv.arguments();
                 // Both start as nil, so a caller that gave places for them reads nil, not stale
                 // values, when no item matches.
                 id target = nullptr;
                 SEL action = nullptr;
                 bool has = self(o)->menuHasKeyEquivalent(dynamic_cast<NSMenu *>(args[0].object),
                                                          dynamic_cast<NSEvent *>(args[1].object),
                                                          &target, &action);
                 // Out pointers travel through the invocation as plain integers; zero means the
                 // caller does not want that value.
                 if (auto *targetOut = reinterpret_cast<id *>((intptr_t)args[2].integer)) {
                     *targetOut = target;
                 }
                 if (auto *actionOut = reinterpret_cast<SEL *>((intptr_t)args[3].integer)) {
                     *actionOut = action;
                 }
                 return NSArgument::Integer(has);
             }},
            NSMethodOf<&K::updateWindowsMenu>("updateWindowsMenu:"),
            NSMethodOf<&K::dockMenuItems>("dockMenuItems"),
            NSMethodOf<&K::validateMenuItem>("validateMenuItem:"),
        });
    return info;
}
