/*
 * Drives a request to start a guest application through a state machine that moves only when
 * something asks it to look again. Changes of the document's VM, application launches, the opening
 * of the document, a polling timer and the answer to the sharing question end in updateState,
 * which repeats step until a step leaves the state as it was. The steps read the current state of
 * the VM and of the proxy application afresh, so an event carries no data apart from the sharing
 * answer. The object owns itself through the reference from its creation, and drops it once,
 * either after the run or on cancelling.
 */
#include "duiRunGuestApp.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include <string>

#include "appKitMenu.h"
#include "appKitWorkspace.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiGuestAppList.h"
#include "duiGuestAppMgr.h"
#include "duiProxyAppPublisher.h"
#include "duiSeamworkMgr.h"
#include "duiVM.h"
#include "duiVMSharedFolders.h"
#include "foundationDate.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationTimer.h"
#include "foundationURL.h"
#include "log.h"
#include "vmFoundationAdditions.h"

namespace {

using ns::String;
using ns::Text;

// Used twice: as the key looked up below an extension or scheme in the handlers, and as the name
// of the action sent to the guest.
const char kRunAction[] = "run";
// Counted from the start of the request, not from its last change of state.
const double kGiveUpSeconds = 600;
// The end of a process is polled for, because the only workspace notification observed here is the
// one for launches.
const double kDockerQuitPollSeconds = 0.1;
// Observed on the document with "vm." in front. A change of any of them only causes another
// updateState, and canRunGuestApp reads the values itself.
const char *const kObservedVMKeys[] = {"toolsRunningStatus", "toolsDaemonRunning", "action",
                                       "canGuestDoShellAction", "canGuestUseShellActionVerbRun"};
// Sent to the document's delegate. The arguments built in shareUnmappedLocations must keep the
// order of these selector parts.
const char kShareSelector[] =
    "handleMappedDocuments:withUnmappedDocuments:resultTarget:resultSelector:contextInfo:";
// The delegate is handed this name to answer with, so the method table in Class() must list the
// same string.
const char kShareDoneSelector[] = "onShareUnmappedLocationsDone:mappedLocations:userInfo:";

bool IsFileURL(NSURL *url)
{
    return url->isFileURL();
}

// The decoded path of a file URL of this host; "" for any other.
std::string PathOfFileURL(NSURL *url)
{
    NSString *path = url->path();
    return path != nullptr ? Text(path) : std::string();
}

// The extension of the path's last component, "" for none.
std::string ExtensionOf(const std::string &path)
{
    // Only the last component counts: "/a.b/file" gives "", and "/a/read.me.txt" gives "txt". A
    // dot in first place marks a hidden file and not an extension, so "/a/.profile" gives "", and
    // so does a name that ends in its dot.
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

// Null as soon as one link of the chain is missing. The callers then act as if there were no proxy
// application: none to launch, none running.
dui::DUIProxyAppMgr *ProxyAppMgrOf(DUIVM *vm)
{
    dui::VM *adapted = vm != nullptr ? vm->adaptedVM() : nullptr;
    auto *mgr =
        adapted != nullptr ? dynamic_cast<dui::GuestAppMgr *>(adapted->GetGuestAppMgr()) : nullptr;
    return mgr != nullptr ? mgr->GetProxyAppMgr() : nullptr;
}

NSMutableArray *ArrayOf(const std::vector<NSHolder<NSURL>> &urls)
{
    NSMutableArray *array = NSMutableArray::array();
    for (const NSHolder<NSURL> &url : urls) {
        array->addObject(url.get());
    }
    return array;
}

}  // namespace

// Maps the selectors that timers, notification centres and the document's delegate call by name to
// the C++ methods. The strings must match those given to sel_registerName letter for letter,
// including the spelling of "onSomeApplicaitonDidLaunch:". Index 0 of the arguments is the first
// one after self and the selector.
const NSClassInfo &DUIRunGuestApp::Class()
{
    static const NSClassInfo info(
        "DUIRunGuestApp", &NSObject::Class(),
        {{"onDockerQuitTimer:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIRunGuestApp *>(self)->onDockerQuitTimer(
                  dynamic_cast<NSTimer *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onDocumentDidOpen:", "v@:@",
          [](id self, NSInvocation &) {
              static_cast<DUIRunGuestApp *>(self)->updateState();
              return NSArgument();
          }},
         {"onSomeApplicaitonDidLaunch:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIRunGuestApp *>(self)->onSomeApplicaitonDidLaunch(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {kShareDoneSelector, "v@:q@^v", [](id self, NSInvocation &inv) {
              // An answer that carries fewer arguments is read as result 0 without mapped
              // locations.
              const auto &args = inv.arguments();
              static_cast<DUIRunGuestApp *>(self)->onShareUnmappedLocationsDone(
                  args.empty() ? 0 : args[0].integer,
                  args.size() > 1 ? dynamic_cast<NSArray *>(args[1].object) : nullptr);
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIRunGuestApp);

// Looks for the document before it checks the URI, so a document may be opened even when the
// request then ends for an empty URI. Nothing is returned to the caller: failures up to here are
// only logged, and a request that was started ends by itself.
void DUIRunGuestApp::runGuestApp(NSString *guestAppURI, NSArray *locations,
                                 NSDictionary *fileHandlers, NSDictionary *urlHandlers,
                                 NSString *vmConfigPath, bool waitForDockerQuit, NSString *vmUUID)
{
    static const char method[] =
        "+[DUIRunGuestApp runGuestApp:withLocations:withFileHandlers:withURLHandlers:"
        "vmConfigPath:waitForDockerQuit:vmUUID:]";
    DUIDocument *document = documentForVMUUID(vmUUID, vmConfigPath);
    if (document == nullptr) {
        Warning("%s: Unable to find document\n", method);
        return;
    }
    if (Text(guestAppURI).empty()) {
        Warning("%s: Running guest app  failed, giving up.\n", method);
        return;
    }
    NSMutableArray *fileLocations = NSMutableArray::array();
    NSMutableArray *urlLocations = NSMutableArray::array();
    sortLocations(locations, fileLocations, urlLocations);
    // Holds itself until it is done or gives up.
    (new DUIRunGuestApp)
        ->initWithGuestAppURI(guestAppURI, fileLocations, urlLocations, fileHandlers, urlHandlers,
                              waitForDockerQuit, document);
}

void DUIRunGuestApp::sortLocations(NSArray *locations, NSMutableArray *fileLocations,
                                   NSMutableArray *urlLocations)
{
    // A nil list counts as empty. Both result lists are appended to and not cleared first.
    for (CFIndex i = 0, n = locations != nullptr ? locations->count() : 0; i < n; i++) {
        NSURL *url = NSURLVMFoundationAdditions::URLWithPathOrURLString(
            dynamic_cast<NSString *>(locations->objectAtIndex(i)));
        if (url != nullptr) {
            (IsFileURL(url) ? fileLocations : urlLocations)->addObject(url);
        }
    }
}

// The controller's answer wins over vmConfigPath, which serves only when the controller knows no
// string for the UUID. An open error is shown in a modal alert, so this call may block until the
// user closes it. The result is null when what was opened is not a DUIDocument.
DUIDocument *DUIRunGuestApp::documentForVMUUID(NSString *vmUUID, NSString *vmConfigPath)
{
    DUIController *controller = DUIController::sharedController();
    id found = controller != nullptr ? controller->documentURLForVMWithUUID(vmUUID) : nullptr;
    auto *url = dynamic_cast<NSString *>(found);
    if (url == nullptr) {
        if (Text(vmConfigPath).empty()) {
            return nullptr;
        }
        url = vmConfigPath;
    }
    NSError *error = nullptr;
    NSDocument *document =
        DUIDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
            url, false, false, &error);
    if (error != nullptr) {
        NSAlert::alertWithError(error)->runModal();
    }
    return dynamic_cast<DUIDocument *>(document);
}

// Groups the locations by target with a lookup of handlers[key][actionName]. For x.txt, y.pdf and
// z.txt, with a "txt" handler that names T and a default D, the result is T with x and z, then D
// with y.
DUIRunGuestApp::Actions DUIRunGuestApp::actionsForLocations(NSArray *locations,
                                                            NSDictionary *handlers,
                                                            const std::string &actionName,
                                                            bool treatAsFiles,
                                                            const std::string &defaultActionURI)
{
    Actions actions;
    for (CFIndex i = 0, n = locations != nullptr ? locations->count() : 0; i < n; i++) {
        auto *url = dynamic_cast<NSURL *>(locations->objectAtIndex(i));
        if (url == nullptr) {
            continue;
        }
        // The extension or scheme is used as written, so "TXT" and "txt" are different keys.
        std::string key = treatAsFiles ? ExtensionOf(PathOfFileURL(url)) : Text(url->scheme());
        std::string target = defaultActionURI;
        if (!key.empty()) {
            auto *byAction = NSDictionary::objectOfClassForKey<NSDictionary>(handlers, key.c_str());
            std::string named =
                Text(NSDictionary::objectOfClassForKey<NSString>(byAction, actionName.c_str()));
            if (!named.empty()) {
                target = named;
            }
        }
        // A linear search over a vector keeps the targets in the order they were met, which a
        // sorted map would lose.
        auto entry = actions.begin();
        while (entry != actions.end() && entry->first != target) {
            ++entry;
        }
        if (entry == actions.end()) {
            actions.emplace_back(target, std::vector<NSHolder<NSURL>>());
            // Taken anew because emplace_back may move the vector's storage and leave the old
            // iterator invalid.
            entry = actions.end() - 1;
        }
        entry->second.emplace_back(url);
    }
    return actions;
}

// Merging means that a target gets one guest action with all its locations instead of two. For
// example, A:[1], B:[2] combined with B:[3], C:[4] gives A:[1], B:[2, 3], C:[4].
DUIRunGuestApp::Actions DUIRunGuestApp::combineGuestAppActons(const Actions &first,
                                                              const Actions &second)
{
    Actions combined = first;
    for (const auto &[target, urls] : second) {
        auto entry = combined.begin();
        while (entry != combined.end() && entry->first != target) {
            ++entry;
        }
        if (entry == combined.end()) {
            combined.emplace_back(target, urls);
        } else {
            entry->second.insert(entry->second.end(), urls.begin(), urls.end());
        }
    }
    return combined;
}

DUIRunGuestApp *DUIRunGuestApp::initWithGuestAppURI(NSString *guestAppURI, NSArray *fileLocations,
                                                    NSArray *urlLocations,
                                                    NSDictionary *fileHandlers,
                                                    NSDictionary *urlHandlers,
                                                    bool waitForDockerQuit, DUIDocument *document)
{
    mGuestAppURI = Text(guestAppURI);
    mFileLocations = NSHolder<NSArray>(fileLocations);
    mURLLocations = NSHolder<NSArray>(urlLocations);
    mFileHandlers = NSHolder<NSDictionary>(fileHandlers);
    mURLHandlers = NSHolder<NSDictionary>(urlHandlers);
    mWaitForDockerQuit = waitForDockerQuit;
    setDocument(document);
    mState = WaitForVM;
    // Must be set before updateState: with a start of 0 the elapsed time would be that since 1970,
    // and the first update that moves nothing would give up.
    mStartDate = NSDate::date()->timeIntervalSince1970();
    NSWorkspace::sharedWorkspace()->notificationCenter()->addObserver(
        trackableProxy(), sel_registerName("onSomeApplicaitonDidLaunch:"),
        NSWorkspaceDidLaunchApplicationNotification, nullptr);
    // Comes last, once the inputs are held and the observers registered. It may already run the
    // request to its end; that drops the reference with autorelease and not release, so this is
    // still valid to return.
    updateState();
    return this;
}

DUIRunGuestApp::~DUIRunGuestApp()
{
    if (trackableProxyImpl != nullptr) {
        NSWorkspace::sharedWorkspace()->notificationCenter()->removeObserver(
            trackableProxyImpl.get(), NSWorkspaceDidLaunchApplicationNotification);
    }
    // A repeating timer stays scheduled in its run loop until it is invalidated.
    if (mDockerQuitTimer) {
        mDockerQuitTimer->invalidate();
    }
    // Goes before invalidateTrackableProxy, because it still needs the proxy to take it off the
    // notification centre.
    setDocument(nullptr);
    invalidateTrackableProxy();
    setMappedLocations(nullptr);
}

DUITrackableProxy *DUIRunGuestApp::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIRunGuestApp::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

// Detaches from the old document before its holder is replaced, then attaches to the new one; null
// only detaches. The two halves must name the same keys, observers and notification, or a
// registration is left behind. The key observer is this object itself and not the proxy, so it has
// to be removed before the object dies.
void DUIRunGuestApp::setDocument(DUIDocument *document)
{
    if (mDocument) {
        for (const char *key : kObservedVMKeys) {
            mDocument->removeObserver(this, std::string("vm.") + key);
        }
        NSNotificationCenter::defaultCenter()->removeObserver(
            trackableProxy(), DUIDocumentDidOpenNotification, mDocument.get());
    }
    mDocument = NSHolder<DUIDocument>(document);
    if (mDocument) {
        for (const char *key : kObservedVMKeys) {
            mDocument->addObserver(this, std::string("vm.") + key);
        }
        NSNotificationCenter::defaultCenter()->addObserver(
            trackableProxy(), sel_registerName("onDocumentDidOpen:"),
            DUIDocumentDidOpenNotification, mDocument.get());
    }
}

void DUIRunGuestApp::setMappedLocations(NSArray *mappedLocations)
{
    mMappedLocations = NSHolder<NSArray>(mappedLocations);
}

void DUIRunGuestApp::observeValueForKeyPath(const std::string &, id)
{
    updateState();
}

// A step can set off the very events that lead here, for example by launching an application or
// powering on. mUpdating turns such nested calls away while the outer loop is running.
void DUIRunGuestApp::updateState()
{
    if (mUpdating || mState == Done) {
        return;
    }
    // The last step gives up the request's own reference, so this one keeps the members valid
    // until the method returns.
    NSHolder<DUIRunGuestApp> keep(this);
    mUpdating = true;
    bool changed = false;
    while (mState != Done && step()) {
        changed = true;
    }
    mUpdating = false;
    // The limit is checked only if no step moved. A request that leaves WaitForPowerOn after 700
    // seconds therefore carries on, and may be given up at a later event that changes nothing.
    if (!changed && mState != Done && shouldGiveUp()) {
        Warning("%s: Running guest app %s failed, giving up.\n",
                "-[DUIRunGuestApp(Private) updateState]", mGuestAppURI.c_str());
        cancelRunGuestApp();
    }
}

// One step of the current state; whether the state changed.
bool DUIRunGuestApp::step()
{
    // The loop in updateState goes on as long as the state differs from this one, whether it was
    // changed here or by a nested call during sharing.
    const int before = mState;
    DUIVM *vm = mDocument ? mDocument->vm() : nullptr;
    switch (mState) {
        case WaitForVM:
            if (vm != nullptr) {
                mState = CheckDockerQuit;
            }
            break;
        case CheckDockerQuit:
            // This state is passed once, so at most one polling timer is started. Without an old
            // proxy application to wait for, no timer is needed and the next step goes straight on
            // to LaunchDocker.
            mState = WaitForDockerQuit;
            if (mWaitForDockerQuit && isDockerAppLaunched()) {
                watchForDockerQuitEvent();
            }
            break;
        case WaitForDockerQuit:
            if (!mWaitForDockerQuit || !isDockerAppLaunched()) {
                mState = LaunchDocker;
            }
            break;
        case LaunchDocker:
            // A failed launch skips WaitForDockerLaunch, which would otherwise wait for an
            // application that is not coming. The guest application is still run in that case.
            // With nothing to launch, WaitForDockerLaunch lets the request through at once.
            mState = WaitForDockerLaunch;
            if (shouldLaunchDockerApp() && !launchDockerApp()) {
                mState = ShareLocations;
            }
            break;
        case WaitForDockerLaunch:
            if (!shouldLaunchDockerApp() || isDockerAppLaunched()) {
                mState = ShareLocations;
            }
            break;
        case ShareLocations:
            // Set before the question is asked, because onShareUnmappedLocationsDone ignores an
            // answer that arrives in another state.
            mState = WaitForSharing;
            // The answer may come at once and move on from here; the loop sees that change.
            mUpdating = false;
            shareUnmappedLocations();
            mUpdating = true;
            break;
        case WaitForSharing:
            // Left only through the answer, or through cancelling when the request gives up.
            break;
        case PowerOn:
            if (vm == nullptr) {
                break;
            }
            // A VM that is already on is neither powered on again nor has its windows shown. If it
            // can't be powered on now, the state stays and the next event tries again.
            if (vm->powerState() == 1) {
                mState = WaitForPowerOn;
            } else if (mDocument->canPowerOn()) {
                mState = WaitForPowerOn;
                mDocument->showWindows();
                mDocument->powerOn();
            }
            break;
        case WaitForPowerOn:
            if (vm != nullptr && vm->powerState() == 1) {
                mState = WaitForTools;
            }
            break;
        case WaitForTools:
            if (canRunGuestApp()) {
                // Set before the run, so that events caused by it find a finished request and can
                // neither start the application twice nor drop the reference twice.
                mState = Done;
                executeRunGuestApp();
            }
            break;
        default:
            break;
    }
    return mState != before;
}

// Relies on the order of the State enumerators. Both callers are in WaitForSharing, so this leads
// to PowerOn.
void DUIRunGuestApp::advanceState()
{
    if (mState < Done) {
        mState++;
        updateState();
    }
}

// A missing VM is normal in WaitForVM, but in later states it means that the VM has gone and
// waiting is pointless. Exactly 600 seconds is still within the limit.
bool DUIRunGuestApp::shouldGiveUp()
{
    if (mState != WaitForVM && (!mDocument || mDocument->vm() == nullptr)) {
        return true;
    }
    return NSDate::date()->timeIntervalSince1970() - mStartDate > kGiveUpSeconds;
}

// Drops the reference from creation, and the state check makes sure that happens once. Autorelease
// lets the methods further up the stack finish with a valid object.
void DUIRunGuestApp::cancelRunGuestApp()
{
    if (mState != Done) {
        mState = Done;
        autorelease();
    }
}

void DUIRunGuestApp::watchForDockerQuitEvent()
{
    mDockerQuitTimer = NSHolder<NSTimer>(NSTimer::scheduledTimerWithTimeInterval(
        kDockerQuitPollSeconds, trackableProxy(), sel_registerName("onDockerQuitTimer:"), nullptr,
        true));
}

void DUIRunGuestApp::onDockerQuitTimer(NSTimer *timer)
{
    // updateState may take the request to its end, and the members are read again after it.
    NSHolder<DUIRunGuestApp> keep(this);
    updateState();
    // Any other state, Done included, means the wait is over and the polling can stop.
    if (mState != WaitForDockerQuit && timer != nullptr) {
        timer->invalidate();
        if (timer == mDockerQuitTimer.get()) {
            mDockerQuitTimer = NSHolder<NSTimer>();
        }
    }
}

void DUIRunGuestApp::onSomeApplicaitonDidLaunch(NSNotification *)
{
    updateState();
}

// Needs both the document's consent and a published bundle whose URI equals the requested one
// exactly. It is asked again in WaitForDockerLaunch and before the run, so the answer may change
// while the request is under way.
bool DUIRunGuestApp::shouldLaunchDockerApp()
{
    if (!mDocument || !mDocument->shouldRunProxyApps()) {
        return false;
    }
    dui::DUIProxyAppMgr *mgr = ProxyAppMgrOf(mDocument->vm());
    if (mgr == nullptr) {
        return false;
    }
    dui::DUIProxyAppCache *cache = mgr->proxyAppCache();
    for (const std::string &path : cache->proxyAppPaths()) {
        if (cache->guestAppURIForProxyAppAtPath(path) == mGuestAppURI) {
            return true;
        }
    }
    return false;
}

bool DUIRunGuestApp::launchDockerApp()
{
    dui::DUIProxyAppMgr *mgr = ProxyAppMgrOf(mDocument ? mDocument->vm() : nullptr);
    // No GuestApp is at hand, so the URI alone names the application. The null at the end says
    // that the launched process is not wanted back.
    return mgr != nullptr && mgr->runProxyAppForGuestApp(nullptr, mGuestAppURI, true, nullptr);
}

bool DUIRunGuestApp::isDockerAppLaunched()
{
    dui::DUIProxyAppMgr *mgr = ProxyAppMgrOf(mDocument ? mDocument->vm() : nullptr);
    return mgr != nullptr && mgr->isProxyAppWithGuestAppURIRunning(mGuestAppURI);
}

// Splits the files into those a shared folder already covers, as guest URLs, and the others, as
// resolved host paths. The delegate gets both lists, even when they are empty, and answers through
// onShareUnmappedLocationsDone. URL locations need no sharing and are left out.
void DUIRunGuestApp::shareUnmappedLocations()
{
    DUIVM *vm = mDocument ? mDocument->vm() : nullptr;
    DUIVMSharedFolders *folders = vm != nullptr ? vm->sharedFolders() : nullptr;
    NSMutableArray *mapped = NSMutableArray::array();
    NSMutableArray *unmapped = NSMutableArray::array();
    for (CFIndex i = 0, n = mFileLocations->count(); i < n; i++) {
        // The static cast holds because sortLocations puts nothing but NSURL objects into this
        // list.
        std::string path = PathOfFileURL(static_cast<NSURL *>(mFileLocations->objectAtIndex(i)));
        DUIVMSharedFolderProxy *folder =
            folders != nullptr ? folders->sharedFolderContainingPath(String(path)) : nullptr;
        NSURL *guestURL = folder != nullptr
                              ? NSURL::URLWithString(folders->urlFromPath(String(path), folder))
                              : nullptr;
        if (guestURL != nullptr) {
            mapped->addObject(guestURL);
            continue;
        }
        char resolved[PATH_MAX];
        // realpath resolves symbolic links and relative parts, and fails for a path that doesn't
        // exist. Such a file ends up in neither list.
        if (realpath(path.c_str(), resolved) != nullptr) {
            unmapped->addObject(String(resolved));
        }
    }
    // The document is there for the whole life of the request: runGuestApp stops without one, and
    // only the destructor clears it.
    id delegate = mDocument->delegate();
    SEL share = sel_registerName(kShareSelector);
    if (delegate == nullptr || !delegate->respondsToSelector(share)) {
        advanceState();
        return;
    }
    // The delegate may answer within the call, and that answer can finish the request.
    NSHolder<DUIRunGuestApp> keep(this);
    // The done selector is a pointer, passed as a 64-bit integer. The final 0 is the context,
    // which the answer's handler doesn't read.
    NSInvocation ask(
        share, {NSArgument::Object(mapped), NSArgument::Object(unmapped), NSArgument::Object(this),
                NSArgument::Integer((int64)(intptr_t)sel_registerName(kShareDoneSelector)),
                NSArgument::Integer(0)});
    ask.invokeWithTarget(delegate);
}

void DUIRunGuestApp::onShareUnmappedLocationsDone(int64 result, NSArray *mappedLocations)
{
    // Drops a second answer, and one that comes after the request gave up.
    if (mState != WaitForSharing) {
        return;
    }
    // Result 3 is the only one that ends the request; with any other value it goes on.
    if (result == 3) {
        cancelRunGuestApp();
        return;
    }
    // Stored first, because advanceState may go all the way to executeRunGuestApp, which reads the
    // list.
    setMappedLocations(mappedLocations);
    advanceState();
}

bool DUIRunGuestApp::canRunGuestApp()
{
    DUIVM *vm = mDocument ? mDocument->vm() : nullptr;
    if (vm == nullptr || !vm->isToolsDaemonRunning() || vm->toolsRunningStatus() != 0) {
        return false;
    }
    // Without locations the application is started by its URI alone. With them the run needs guest
    // shell actions, so the VM must support those as well. The requested files count here, even if
    // none of them could be shared.
    if (mFileLocations->count() == 0 && mURLLocations->count() == 0) {
        return true;
    }
    return vm->canGuestDoShellAction() && vm->canGuestUseShellActionVerbRun();
}

// Called right after canRunGuestApp has returned true, so the VM exists.
void DUIRunGuestApp::executeRunGuestApp()
{
    DUIVM *vm = mDocument->vm();
    // Without a proxy application of its own the run stands for the VM's default
    // application, whose hidden window takes the keyboard.
    if (!shouldLaunchDockerApp()) {
        dui::VM *adapted = vm->adaptedVM();
        auto *seamwork = adapted != nullptr
                             ? dynamic_cast<dui::SeamworkMgr *>(adapted->GetSeamworkMgr())
                             : nullptr;
        if (seamwork != nullptr) {
            seamwork->EnsureKeyboardFocusWindow();
        }
    }
    // Files come first: a target that handles both kinds gets its mapped files, then its URLs, in
    // one action.
    Actions actions =
        combineGuestAppActons(actionsForLocations(mMappedLocations.get(), mFileHandlers.get(),
                                                  kRunAction, true, mGuestAppURI),
                              actionsForLocations(mURLLocations.get(), mURLHandlers.get(),
                                                  kRunAction, false, mGuestAppURI));
    // One action is sent for each target. When no location is left, for instance because no file
    // was mapped, the application is simply started.
    if (!actions.empty()) {
        for (const auto &[target, urls] : actions) {
            vm->performGuestShellAction(String(kRunAction), String(target), ArrayOf(urls));
        }
    } else {
        vm->runGuestApplicationWithURI(String(mGuestAppURI));
    }
    DUIGuestAppMgr *apps = vm->guestAppMgr();
    if (apps != nullptr && apps->guestAppList() != nullptr) {
        // Counts the requested application, even if handlers sent the locations to other targets.
        apps->guestAppList()->addFrequentlyUsedApp(String(mGuestAppURI));
    }
    // Drops the reference from creation, the counterpart of the one in cancelRunGuestApp.
    autorelease();
}
