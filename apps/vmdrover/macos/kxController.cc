#include "kxController.h"

#include <vector>

#include "appKitApplication.h"
#include "appKitDocument.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentClosePath.h"
#include "duiDocumentController.h"
#include "duiPrefs.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "log.h"
#include "vm_assert.h"

const char KXRestartOpenLibraryKey[] = "KXRestartOpenLibrary";
const char KXRestartDocumentPathsKey[] = "KXRestartDocumentPaths";

namespace {

SEL Sel(const char *name)
{
    return sel_registerName(name);
}

NSString *Str(const std::string &text)
{
    return NSString::stringWithUTF8String(text.c_str());
}

bool Asks(id object, const char *selector, NSArgument *answer)
{
    return NSSendIfAnswered(object, selector, {}, answer);
}

}  // namespace

KXController::KXController() = default;

KXController::~KXController()
{
    Panic("NOT_REACHED %s:%d\n", "stavel/apps/vmdrover/macos/kxController", __LINE__);
}

KXController *KXController::sharedController()
{
    DUIController *controller = DUIController::sharedController();
    return controller != nullptr ? dynamic_cast<KXController *>(controller->delegate()) : nullptr;
}

void KXController::controllerWillFinishLaunching(NSNotification *)
{
    Log("KXController: will finish launching\n");
}

void KXController::controllerDidFinishLaunching(NSNotification *notification)
{
    Log("KXController: did finish launching\n");
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->addObserver(this, Sel("onDocumentWillCloseAllWindows:"),
                        DUIDocumentWillCloseAllWindowsNotification, nullptr);
    center->addObserver(this, Sel("onDocumentsWindowsClosed:"),
                        DUIDocumentControllerAllDocumentsWindowsClosedNotification, nullptr);
    DUIController *controller = DUIController::sharedController();
    if (controller != nullptr) {
        if (DUIPrefs::sharedPrefs()->shouldCheckWebForUpdates()) {
            controller->checkForUpdates(nullptr);
        }
        controller->checkForMcAfee();
    }
    NSDictionary *info = notification != nullptr ? notification->userInfo() : nullptr;
    auto *quiet = info != nullptr ? dynamic_cast<NSNumber *>(info->objectForKey(
                                        DUIControllerLaunchApplicationQuietly))
                                  : nullptr;
    if (quiet != nullptr && quiet->boolValue()) {
        return;
    }
    if (!DUIDocumentController::sharedDocumentController()->hasDocuments()) {
        showInitialDocumentsAtLaunch();
    }
}

bool KXController::showInitialDocumentsAtLaunch()
{
    DUIDocumentController *documents = DUIDocumentController::sharedDocumentController();
    NSString *favorite = DUIPrefs::sharedPrefs()->pathOfFavoriteVM();
    if (favorite != nullptr && !favorite->UTF8String().empty()) {
        NSDocument *document =
            documents->openDocumentWithContentsOfURL(favorite, true, true, nullptr);
        if (document != nullptr) {
            NSNotificationCenter::defaultCenter()->addObserver(
                this, Sel("onFavoriteDocumentDidOpen:"), DUIDocumentDidOpenNotification, document);
            return true;
        }
    }
    auto *paths = dynamic_cast<NSArray *>(
        NSUserDefaults::standardUserDefaults()->objectForKey(KXRestartDocumentPathsKey));
    bool opened = false;
    for (CFIndex i = 0; paths != nullptr && i < paths->count(); i++) {
        auto *path = dynamic_cast<NSString *>(paths->objectAtIndex(i));
        if (path != nullptr &&
            documents->openDocumentWithContentsOfURL(path, true, false, nullptr) != nullptr) {
            opened = true;
        }
    }
    return opened;
}

void KXController::onFavoriteDocumentDidOpen(NSNotification *notification)
{
    NSNotificationCenter::defaultCenter()->removeObserver(this, DUIDocumentDidOpenNotification,
                                                          notification->object());
}

bool KXController::openFileAtPath(NSString *path)
{
    // Only what the library can import is taken; VM documents go to the document controller.
    Log("KXController: \"%s\" is nothing the library imports\n",
        path != nullptr ? path->UTF8String().c_str() : "");
    return false;
}

int KXController::controllerShouldTerminate()
{
    std::vector<NSWindow *> windows = NSApp->windows();
    std::vector<NSWindow *> ours;
    for (NSWindow *window : windows) {
        auto *controller = dynamic_cast<NSWindowController *>(window->windowController());
        if (controller == nullptr || controller->document() != nullptr) {
            continue;
        }
        NSArgument answer;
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

id KXController::documentURLForVMWithUUID(NSString *)
{
    // The library's entries give the URL; without a library there is no entry to match.
    return nullptr;
}

void KXController::onDocumentWillCloseAllWindows(NSNotification *notification)
{
    DUIController *controller = DUIController::sharedController();
    if (controller == nullptr || !controller->isAppTerminationInProgress()) {
        return;
    }
    auto *document = dynamic_cast<NSDocument *>(notification->object());
    if (document != nullptr && document->fileURL() != nullptr &&
        KXDocumentHasVisibleVMWindow(document)) {
        documentPathsToOpenOnRestart_.insert(document->fileURL()->UTF8String());
    }
}

void KXController::onDocumentsWindowsClosed(NSNotification *)
{
    // The library window is not among the windows yet: it is never visible at quit.
    NSUserDefaults::standardUserDefaults()->removeObjectForKey(KXRestartOpenLibraryKey);
}

void KXController::controllerWillTerminate(NSNotification *)
{
    Log("KXController: will terminate\n");
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    if (documentPathsToOpenOnRestart_.empty()) {
        defaults->removeObjectForKey(KXRestartDocumentPathsKey);
    } else {
        NSMutableArray *paths = NSMutableArray::array();
        for (const std::string &path : documentPathsToOpenOnRestart_) {
            paths->addObject(Str(path));
        }
        defaults->setObject(paths, KXRestartDocumentPathsKey);
    }
    documentPathsToOpenOnRestart_.clear();
}

void KXController::controllerDidCancelTerminate(NSNotification *)
{
    documentPathsToOpenOnRestart_.clear();
}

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
    auto self = [](id object) { return static_cast<KXController *>(object); };
    auto note = [](Inv &inv) { return static_cast<NSNotification *>(inv.arguments()[0].object); };
    static const NSClassInfo info(
        "KXController", &NSObject::Class(),
        {
            {"controllerWillFinishLaunching:", "v@:@",
             [=](id o, Inv &inv) {
                 self(o)->controllerWillFinishLaunching(note(inv));
                 return NSArgument();
             }},
            {"controllerDidFinishLaunching:", "v@:@",
             [=](id o, Inv &inv) {
                 self(o)->controllerDidFinishLaunching(note(inv));
                 return NSArgument();
             }},
            {"controllerWillTerminate:", "v@:@",
             [=](id o, Inv &inv) {
                 self(o)->controllerWillTerminate(note(inv));
                 return NSArgument();
             }},
            {"controllerDidCancelTerminate:", "v@:@",
             [=](id o, Inv &inv) {
                 self(o)->controllerDidCancelTerminate(note(inv));
                 return NSArgument();
             }},
            {"openFileAtPath:", "c@:@",
             [=](id o, Inv &inv) {
                 return NSArgument::Integer(self(o)->openFileAtPath(
                     dynamic_cast<NSString *>(inv.arguments()[0].object)));
             }},
            {"controllerShouldTerminate", "i@:",
             [=](id o, Inv &) { return NSArgument::Integer(self(o)->controllerShouldTerminate()); }},
            {"documentURLForVMWithUUID:", "@@:@",
             [=](id o, Inv &inv) {
                 return NSArgument::Object(self(o)->documentURLForVMWithUUID(
                     dynamic_cast<NSString *>(inv.arguments()[0].object)));
             }},
            {"onDocumentWillCloseAllWindows:", "v@:@",
             [=](id o, Inv &inv) {
                 self(o)->onDocumentWillCloseAllWindows(note(inv));
                 return NSArgument();
             }},
            {"onDocumentsWindowsClosed:", "v@:@",
             [=](id o, Inv &inv) {
                 self(o)->onDocumentsWindowsClosed(note(inv));
                 return NSArgument();
             }},
            {"onFavoriteDocumentDidOpen:", "v@:@",
             [=](id o, Inv &inv) {
                 self(o)->onFavoriteDocumentDidOpen(note(inv));
                 return NSArgument();
             }},
        });
    return info;
}
