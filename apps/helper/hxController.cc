/*
 * Answers the document controller's questions for the helper and hands actions over to the main
 * application. The launch calls have an order: the main application's settings join the search
 * list first, then the library list is built, then the start-menu manager on top of it;
 * termination undoes the last two in reverse. A document opened here gets an HXDocumentDelegate,
 * whose actions come back to performActionInHalvarUI. That packs the action and the document's
 * path into a property list, attaches it to a quiet launch record and ends the helper once the
 * launch has started.
 */
#include "hxController.h"

#include "appKitApplication.h"
#include "appleEvents.h"
#include "appKitWorkspace.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "foundationFileManager.h"
#include "foundationMethod.h"
#include "foundationText.h"
#include "foundationURL.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "hxDocumentDelegate.h"
#include "log.h"
#include "vmLibraryEntries.h"
#include "vmLibraryEntry.h"
#include "vmStartMenuManager.h"
#include "vmWorkspaceAdditions.h"
#include "vmipcAppleEvent.h"
#include "vmipcPrefs.h"

using ns::String;

// typeForContentsOfURL gives this text out and documentClassForType compares with it, so both must
// go on using the one constant.
const char HXDocumentTypeName[] = "com.ombrix.halvar.vm";

namespace {

// The parameter of the launch record under which the array of actions travels; the receiving
// program has to ask for the same four characters.
#define keyActionInfo AE_FOUR_CHAR('A', 'c', 'I', 'f')

// The POSIX path of a document's file URL of this host, or the absolute path it is; "" for
// anything else.
std::string PathOfFileURL(NSString *url)
{
    if (url == nullptr) {
        return std::string();
    }
    // Text that parses as a URL but has no path gives "", without trying the second reading.
    if (NSURL *parsed = NSURL::URLWithString(url)) {
        NSString *path = parsed->path();
        return path != nullptr ? path->UTF8String() : std::string();
    }
    // Only text that is no URL gets here: "/vms/a" is returned unchanged, "vms/a" gives "".
    const std::string &text = url->UTF8String();
    return !text.empty() && text[0] == '/' ? text : std::string();
}

void ReportRunningFolder()
{
    // The initialiser of a function static runs once, so a second controller in the same process
    // reports nothing.
    static bool reported = [] {
        NSAutoreleasePool pool;
        NSString *path = NSBundle::mainBundle()->bundlePath();
        Warning("Running Halvar daemon at %s\n",
                path != nullptr ? path->UTF8String().c_str() : "(unknown)");
        return true;
    }();
    (void)reported;
}

}  // namespace

HXController::HXController()
{
    ReportRunningFolder();
}

HXController::~HXController()
{
    // Start-up keeps its reference for the life of the process, so getting here means one release
    // too many.
    Panic("NOT_REACHED %s:%d\n", "apps/helper/hxController", __LINE__);
}

HXController *HXController::sharedController()
{
    DUIController *controller = DUIController::sharedController();
    // The cast also gives nil when the delegate is of another class, so callers must be ready for
    // nil.
    return controller != nullptr ? dynamic_cast<HXController *>(controller->delegate()) : nullptr;
}

void HXController::controllerWillFinishLaunching(NSNotification *)
{
    // The main application's settings, its library among them, are read here too.
    NSUserDefaults::standardUserDefaults()->addSuiteNamed(VMMainApplicationBundleIdentifier);
}

void HXController::controllerDidFinishLaunching(NSNotification *)
{
    // The list comes first because the manager is handed a plain pointer to it.
    libraryEntries_ = NSAdopt((new VMLibraryEntries)->init());
    startMenuManager_ =
        NSAdopt((new VMStartMenuManager)->initWithLibraryEntries(libraryEntries_.get()));
}

int HXController::controllerShouldTerminate()
{
    // Nil when termination comes before the launch has finished, or when this is called a second
    // time.
    if (startMenuManager_ != nullptr) {
        startMenuManager_->disconnect();
        startMenuManager_.reset();
    }
    // Dropped after the manager that was built on it; from here on documentURLForVMWithUUID
    // answers nil.
    libraryEntries_.reset();
    return NSTerminateNow;
}

id HXController::createDelegateForDocument(id document)
{
    auto *delegate = new HXDocumentDelegate;
    delegate->initWithDocument(dynamic_cast<DUIDocument *>(document));
    // The document retains it; this reference is the one handed over.
    delegate->autorelease();
    return delegate;
}

NSString *HXController::typeForContentsOfURL(NSString *url, NSError **error)
{
    // The normalised URL itself is not used, only whether there is one: a VM bundle and the .rux
    // file in it both get the type.
    return DUIDocumentController::normalizeURL(url, nullptr, error) != nullptr
               ? String(HXDocumentTypeName)
               : nullptr;
}

NSString *HXController::documentClassForType(NSString *type)
{
    return type != nullptr && type->UTF8String() == HXDocumentTypeName ? String("DUIDocument")
                                                                       : nullptr;
}

NSString *HXController::documentURLForVMWithUUID(NSString *uuid)
{
    // There is no list before the launch has finished or after termination.
    if (libraryEntries_ == nullptr || uuid == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < libraryEntries_->numberOfEntries(); i++) {
        VMLibraryEntry *entry = libraryEntries_->entryAtIndex(i);
        NSString *cached = entry != nullptr ? entry->cachedUUID() : nullptr;
        // The text is compared exactly, and entries without a cached UUID are passed over. With
        // U1, U2, U1 in the list, asking for U1 gives the entry at index 0.
        if (cached != nullptr && cached->UTF8String() == uuid->UTF8String()) {
            return entry->url();
        }
    }
    return nullptr;
}

bool HXController::launchHalvarUIWithActionInfo(NSDictionary *actionInfo)
{
    VMAppleEvent *record = VMAppleEventQuietLaunchRecord();
    if (record == nullptr) {
        return false;
    }
    // The property list is an array even for one action, so the receiver reads [{action,
    // documentPath}].
    NSMutableArray *actions = NSMutableArray::array();
    actions->addObject(actionInfo);
    if (record->addPropertyList(actions, keyActionInfo) != 0) {
        return false;
    }
    std::string path = NSWorkspace::sharedWorkspace()->absolutePathForAppBundleWithIdentifier(
        VMMainApplicationBundleIdentifier);
    return NSWorkspaceVMAppKitAdditions::launchAppWithPath(String(path), true, false, record,
                                                           nullptr, nullptr) == 0;
}

void HXController::performActionInHalvarUI(DUIAction *action, NSObject *document)
{
    if (action == nullptr) {
        return;
    }
    auto *doc = dynamic_cast<NSDocument *>(document);
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(action->plistRepresentation(), "action");
    // Without a document, or with an object that is no NSDocument, the key is still there and
    // holds an empty string.
    info->setObject(String(PathOfFileURL(doc != nullptr ? doc->fileURL() : nullptr)),
                    "documentPath");
    if (launchHalvarUIWithActionInfo(info)) {
        // Terminates only after a started launch; otherwise the action would be lost along with
        // the open document.
        NSApp->terminate(this);
        return;
    }
    Warning("%s: Launching the Halvar UI failed\n",
            "-[HXController performActionInHalvarUI:withDocument:]");
}

const NSClassInfo &HXController::Class()
{
    using H = HXController;
    // Built on the first call and kept. The texts are the selectors callers send, with one colon
    // per argument, so a changed signature needs its text changed too.
    static const NSClassInfo info(
        "HXController", &NSObject::Class(),
        {
            NSMethodOf<&H::controllerWillFinishLaunching>("controllerWillFinishLaunching:"),
            NSMethodOf<&H::controllerDidFinishLaunching>("controllerDidFinishLaunching:"),
            NSMethodOf<&H::controllerShouldTerminate>("controllerShouldTerminate"),
            NSMethodOf<&H::createDelegateForDocument>("createDelegateForDocument:"),
            NSMethodOf<&H::typeForContentsOfURL>("typeForContentsOfURL:error:"),
            NSMethodOf<&H::documentClassForType>("documentClassForType:"),
            NSMethodOf<&H::documentURLForVMWithUUID>("documentURLForVMWithUUID:"),
            NSMethodOf<&H::libraryEntries>("libraryEntries"),
            NSMethodOf<&H::startMenuManager>("startMenuManager"),
            NSMethodOf<&H::performActionInHalvarUI>("performActionInHalvarUI:withDocument:"),
        });
    return info;
}
NS_REGISTER_CLASS(HXController);
