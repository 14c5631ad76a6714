/*
 * Brings the application's services up and down and acts as the NSApplication delegate. The static
 * init steps fill process-wide globals, and later steps use what earlier ones made: the VM client
 * takes the DUDO poll, and the host connection takes the VM client. applicationWillFinishLaunching
 * then runs initDUI, which publishes the shared controller as its last act, and
 * applicationWillTerminate takes the services down again. Quitting goes through
 * closeDocumentsForApplicationTermination and applicationShouldTerminate. The controller's own
 * delegate is optional and is reached by notifications or by selectors that are probed first.
 */
#include "duiController.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glibmm/init.h>

#include <filesystem>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appleEvents.h"
#include "base64.h"
#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelProperties.h"
#include "castrelWrappers.h"
#include "cdsClient.h"
#include "cfRunLoop.h"
#include "cuiGlobal.h"
#include "cuiScheduler.h"
#include "diskLib.h"
#include "dudoContext.h"
#include "duiControllerWindowMenu.h"
#include "duiDlgMgr.h"
#include "duiDockIconController.h"
#include "duiDockerControllerProxy.h"
#include "foundationMethod.h"
#include "foundationText.h"
#include "vmProcess.h"
#include "vmQuitEvent.h"
#include "duiDocumentController.h"
#include "duiDocumentScripting.h"
#include "duiHost.h"
#include "duiHostMgr.h"
#include "duiPrefs.h"
#include "duiStubs.h"
#include "duiTrackableProxy.h"
#include "duiUpdateController.h"
#include "duiUpdateWindowController.h"
#include "duiVM.h"
#include "file.h"
#include "duiVMMgr.h"
#include "duiVMProgressController.h"
#include "duiValueTransformers.h"
#include "dudoLayoutMgr.h"
#include "gmorelObject.h"
#include "hostDeviceInfo.h"
#include "id.h"
#include "localeMacos.h"
#include "locations.h"
#include "log.h"
#include "notificationCenter.h"
#include "onPoll.h"
#include "pollCF.h"
#include "preference.h"
#include "productState.h"
#include "sig.h"
#include "util.h"
#include "vmclient.h"
#include "vmipc.h"
#include "vmipcLogPaths.h"
#include "vm_assert.h"
#include "vthread.h"

const char DUIControllerWillFinishLaunchingNotification[] =
    "DUIControllerWillFinishLaunchingNotification";
const char DUIControllerDidFinishLaunchingNotification[] =
    "DUIControllerDidFinishLaunchingNotification";
const char DUIControllerDidBecomeActiveNotification[] = "DUIControllerDidBecomeActiveNotification";
const char DUIControllerWillTerminateNotification[] = "DUIControllerWillTerminateNotification";
const char DUIControllerDidCancelTerminateNotification[] =
    "DUIControllerDidCancelTerminateNotification";
const char DUIControllerDefaultSoundInputDeviceDidChangeNotification[] =
    "DUIControllerDefaultSoundInputDeviceDidChangeNotification";
const char DUIControllerDefaultSoundOutputDeviceDidChangeNotification[] =
    "DUIControllerDefaultSoundOutputDeviceDidChangeNotification";
const char DUIControllerLaunchApplicationQuietly[] = "DUIControllerLaunchApplicationQuietly";
const char DUIQuibReloadStateNotification[] = "com.ombrix.halvar.quib.ui-reloadstate";

namespace {

const char kBundleName[] = PRODUCTSTATE_DEFAULT_NAME;
const char kBundleVersion[] = OMBRIX_PRODUCT_VERSION;
const char kPrincipal[] = "vmhalvar";
const char kUserPrefsFolder[] = "~/" LOCATION_USER_PREFERENCES;
const char kHostPrefsFolder[] = "/Library/Application Support/Ombrix Halvar";

// Process-wide state of the start-up chain; set once, kept until exit.
DudoDbH gDudoDb = nullptr;
IDudoPoll *gDudoPoll = nullptr;
// Freed and cleared by applicationWillTerminate, so vmClient() gives null before initVMClient and
// again after shut-down.
VMClient *gVMClient = nullptr;
// Zero stands for no connection.
QuibHandle gHostHandle = 0;
// Set at the end of initDUI and not cleared at shut-down, so the members released there must be
// tested before use.
DUIController *gSharedController = nullptr;

using ns::Sel;

// Also false for a null object, so callers need no test of their own before sending an optional
// selector.
bool Responds(id object, const char *selector)
{
    return object != nullptr && object->respondsToSelector(Sel(selector));
}

// Writes the host's default preferences as the user's, only where no file or link is: an
// existing user file is never written through.
void CopyDefaultPreferences(const std::string &hostFile, const std::string &userFile)
{
    // A host without default preferences is no error, and nothing is logged.
    int in = open(hostFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return;
    }
    int out = open(userFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        // An existing user file is the normal case after the first start, so it gives no warning.
        if (errno != EEXIST) {
            Warning("Unable to copy default preference file from '%s' to '%s'\n", hostFile.c_str(),
                    userFile.c_str());
        }
        close(in);
        return;
    }
    bool ok = true;
    char buffer[8192];
    ssize_t n;
    // A read error gives a negative n and a short write gives a smaller count; both end the loop
    // with ok false.
    while (ok && (n = read(in, buffer, sizeof buffer)) != 0) {
        ok = n > 0 && write(out, buffer, (size_t)n) == n;
    }
    // fsync and close stand before the && so that they run even after a failed copy, and their own
    // errors count as well.
    ok = fsync(out) == 0 && ok;
    ok = close(out) == 0 && ok;
    close(in);
    if (!ok) {
        // A partial file must not stay: the exclusive open would take it for the user's own at the
        // next start and never copy again.
        unlink(userFile.c_str());
        Warning("Unable to copy default preference file from '%s' to '%s'\n", hostFile.c_str(),
                userFile.c_str());
    }
}

// The connect job runs on this thread's loop: turn it until the job reports.
void WaitForJob(QuibHandle job)
{
    Bool done = FALSE;
    // Ends when the job is done, when its state cannot be read, or after 100000 passes of at most
    // 0.1 seconds, about 2.8 hours. The return tells nothing about success; initCastrel finds that
    // out by asking for the result handle.
    for (int pass = 0; pass < 100000 && QuibJob_CheckCompletion(job, &done) == QUIB_OK && !done;
         ++pass) {
        // The last argument makes the run return once a source is handled, so completion is tested
        // promptly instead of after the full interval.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
    }
}

// Told once the VMIPC endpoint's receiver thread has ended.
class EndpointEnd : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIEndpointEnd", &NSObject::Class(),
                                      {{"endpointDidTerminate:", "v@:@", [](id o, NSInvocation &) {
                                            static_cast<EndpointEnd *>(o)->ended = true;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Needs no lock: it is set by a callback on the same main loop that TerminateVMIPC turns while
    // reading it.
    bool ended = false;
};

// The receiver thread is joined on the main loop: let that happen before the libraries it
// uses go, and before the process ends with the thread unjoined.
void TerminateVMIPC()
{
    const auto end = NSAdopt(new EndpointEnd);
    VMIPC_Terminate(end.get(), sel_registerName("endpointDidTerminate:"));
    // At most 100 passes of 0.05 seconds, so a receiver that does not end holds up the quit for
    // five seconds and no longer.
    for (int pass = 0; pass < 100 && !end->ended; ++pass) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
}

// The quit event closes the documents first; one left open keeps the application running.
bool DUIMayQuit()
{
    DUIController *controller = DUIController::sharedController();
    if (controller != nullptr) {
        controller->closeDocumentsForApplicationTermination();
    }
    // The answer comes from the documents that remain, not from the call above, so a refused close
    // and one still pending both count as no.
    return !DUIDocumentController::sharedDocumentController()->hasDocuments();
}

// The 'RfPA' flag of the current Apple event's property record; false when anything is
// missing or of another type.
bool LaunchedQuietly()
{
    AppleEvent event;
    // Fails when no Apple event is being handled, which counts as an ordinary launch.
    if (AEGetTheCurrentEvent(&event) != noErr) {
        return false;
    }
    bool quiet = false;
    AEDesc properties;
    if (AEGetParamDesc(&event, keyAEPropData, typeAERecord, &properties) == noErr) {
        Boolean flag = false;
        DescType type;
        Size size = 0;
        // The size is compared too, so the flag is used only when it was filled completely.
        if (AEGetKeyPtr(&properties, AE_FOUR_CHAR('R', 'f', 'P', 'A'), typeBoolean, &type, &flag,
                        sizeof flag, &size) == noErr &&
            size == sizeof flag) {
            quiet = flag != 0;
        }
        // The record is a copy that belongs to the caller of AEGetParamDesc.
        AEDisposeDesc(&properties);
    }
    AEDisposeDesc(&event);
    return quiet;
}

}  // namespace

// Class methods of the start-up chain.

void DUIController::initLowLevel(const char *logDirectory, const char *briefName)
{
    ProductState_Set(PRODUCT_TRESTLE, kBundleName, kBundleVersion, OMBRIX_BUILD_NUMBER, 0);
    PollCF_Install();
    VThread_Init(2, briefName);
    // Has to come before the first preference is asked for, which is useHAL just below.
    Preference_Init();
    if (Preference_GetBool(TRUE, "useHAL")) {
        HostDeviceInfo_HalInit();
    }
    Sig_Init();
    Glib::init();
    gmorel::Init();
    // The folder must be set before Log_InitForApp opens the file. A missing or refused folder is
    // not fatal: start-up goes on with a warning and the fallback place.
    if (logDirectory != nullptr && File_EnsurePrivateDirectoryHierarchy(logDirectory, 0755, 0755)) {
        Log_SetConfigDir(logDirectory);
    } else if (logDirectory != nullptr) {
        Warning("Log directory %s refused; falling back to %s.\n", logDirectory, "/var/tmp/");
    } else {
        Warning("No log directory specified; falling back to %s.\n", "/var/tmp/");
    }
    // The key is separate for each process name: a briefName of "abc" gives "abc.log.filename".
    std::string config = std::string(briefName) + ".log.filename";
    Log_InitForApp(nullptr, config.c_str(), briefName, kBundleName, kBundleVersion);
    Warning("Using log file %s\n", Log_GetFileName());
    VMRotateProxyAppLogs();
    DiskLib_Init();
}

void DUIController::initDUDO()
{
    PollClassSet classes = {{3, 0, 0, 0}};
    gDudoPoll = DudoPoll_Alloc(classes);
    // initVMClient and initCastrel pass on this database or contexts based on this set-up, so this
    // step has to run before them.
    Dudo_AllocDb(&gDudoDb);
    DudoCtxH first = nullptr;
    Dudo_AllocCtxAsUser(gDudoDb, kPrincipal, &first);
    Dudo_PollRegister(first, gDudoPoll);
    auto *root = new dudo::Ctx(dudo::Context::Create(first, true, 9));  // kept to the end
    cui::SetRootCtx(root);
    // This context served to register the poll and to make the root; the root lives on without
    // this handle.
    Dudo_FreeCtx(first);
}

void DUIController::initDefaultPreferences()
{
    // Both folder strings are allocated for the caller, so they are copied into std::string and
    // freed at once.
    char *hostFolder = Location_HostPath(kHostPrefsFolder);
    char *userFolder = Location_UserPath(LOCATION_USER_PREFERENCES);
    std::string hostFile = std::string(hostFolder) + "/preferences";
    std::string userFile = std::string(userFolder) + "/preferences";
    free(hostFolder);
    free(userFolder);
    // The copy creates only the file, so the folder has to exist first.
    Util_MakeSureDirExistsAndAccessible(kUserPrefsFolder, 0755);
    CopyDefaultPreferences(hostFile, userFile);
}

void DUIController::initVMClient()
{
    dudo::Ctx ctx = cui::NewCtx();
    Dudo_SetCtxParam(ctx.GetDudoCtx(), DUDO_P_WAIT_CB_FN, (uintptr_t)DUIStubWaitCallback);
    char *error = nullptr;
    // There is no way on without the client, because initCastrel takes a handle from it. The
    // process therefore ends here, with the client's error text if it gave one.
    if (VMClient_AllocVMClient(ctx.GetDudoCtx(), gDudoPoll, 0, &error, &gVMClient) < 0) {
        Panic("Unable to initialise VMClient: %s\n", error != nullptr ? error : "");
    }
    free(error);

    char *language = Locale_GetUserLanguage();
    // The vector holds plain pointers, so language and encoded are freed only after
    // VMClient_SetVMProcessArgs has returned.
    std::vector<const char *> args = {"-E", language != nullptr ? language : ""};
    size_t authSize = 0;
    void *auth = Id_AuthGetExternal(&authSize);
    char *encoded = nullptr;
    // The option and its value are added together or not at all, so the option never stands
    // without a value.
    if (auth != nullptr && Base64_EasyEncode((const uint8 *)auth, authSize, &encoded)) {
        // The VM process expects the authorisation here; it is never logged.
        args.push_back("-D");
        args.push_back(encoded);
    }
    // No count is passed, so a null ends the list as it does in argv.
    args.push_back(nullptr);
    VMClient_SetVMProcessArgs(gVMClient, args.data());
    free(encoded);
    free(auth);
    free(language);
}

void DUIController::initCastrel()
{
    QuibHandle job = QuibHost_ConnectEx(-1, 3, nullptr, 0, nullptr, nullptr, 0x2203, 0, gDudoPoll,
                                        gDudoDb, 0, VMClient_GetVmhs(gVMClient), nullptr, nullptr);
    WaitForJob(job);
    QuibHandle host = 0;
    // A job that failed or ran out of time has no host to give. The handle is then 0, and
    // applicationWillTerminate skips the disconnect.
    if (Quib_GetProperties(job, JOB_RESULT_HANDLE, &host, 0) != QUIB_OK) {
        host = 0;
    }
    gHostHandle = host;
    castrel::SetHostHandle(host);
    // The job handle is released whether or not the connection came about; the host handle is
    // separate and is kept.
    Quib_ReleaseHandleImpl(job, __FILE__, __LINE__);
}

DUIController *DUIController::sharedController()
{
    return duiIsReady() ? gSharedController : nullptr;
}

bool DUIController::duiIsReady()
{
    // Both parts are needed: initDUI must have finished, and the application must still have this
    // object as its delegate. Code that runs during start-up gets null from sharedController until
    // then.
    return gSharedController != nullptr && NSApp->delegate() == gSharedController;
}

VMC *DUIController::vmClient()
{
    return gVMClient;
}

DudoDbH DUIController::dudoDb()
{
    return gDudoDb;
}

IDudoPoll *DUIController::dudoPoll()
{
    return gDudoPoll;
}

uint32 DUIController::hostHandle()
{
    return gHostHandle;
}

DUIController *DUIGetSharedController()
{
    return DUIController::sharedController();
}

DUIClientHost *DUIGetLocalClientHost()
{
    // Nil before the host manager exists.
    auto *host = cui::GetHostMgr() != nullptr ? dynamic_cast<dui::ClientHost *>(cui::GetLocalHost())
                                              : nullptr;
    return host != nullptr ? host->GetDUIClientHost() : nullptr;
}

// Instances.

DUIController::DUIController() = default;

DUIController::~DUIController()
{
    // The controller has to last until the process ends; gSharedController would otherwise point
    // to a destroyed object.
    Panic("NOT_REACHED %s:%d\n", "apps/lib/dui/duiController", __LINE__);
}

void DUIController::setDelegate(id delegate)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    if (delegate_ != nullptr) {
        // Removes every observation of the old delegate in the default center, including any it
        // registered itself.
        center->removeObserver(delegate_);
    }
    delegate_ = delegate;
    if (delegate == nullptr) {
        return;
    }
    const std::pair<const char *, const char *> notifications[] = {
        {"controllerWillFinishLaunching:", DUIControllerWillFinishLaunchingNotification},
        {"controllerDidFinishLaunching:", DUIControllerDidFinishLaunchingNotification},
        {"controllerWillTerminate:", DUIControllerWillTerminateNotification},
        {"controllerDidCancelTerminate:", DUIControllerDidCancelTerminateNotification},
    };
    for (const auto &[selector, name] : notifications) {
        // A delegate may implement any subset of these methods; the others are not registered, so
        // posting never sends it an unknown selector.
        if (Responds(delegate, selector)) {
            center->addObserver(delegate, Sel(selector), name, this);
        }
    }
}

DUIPrefs *DUIController::prefs() const
{
    return DUIPrefs::sharedPrefs();
}

DUIDlgMgr *DUIController::dlgMgr() const
{
    return DUIDlgMgr::sharedDlgMgr();
}

DUIDlgMgr *DUIController::dlgMgrForWindow(NSWindow *window) const
{
    // Each call makes a new autoreleased manager, unlike dlgMgr, so a caller that wants to keep it
    // must retain it.
    auto *mgr = new DUIDlgMgr;
    return static_cast<DUIDlgMgr *>(mgr->initWithWindow(window)->autorelease());
}

DUIDockIconController *DUIController::dockIconController()
{
    // Made on first use and only in a process with a user interface. The null answer is not
    // remembered, so a later call checks the process again.
    if (dockIconController_ == nullptr) {
        VMProcess *process = VMProcess::currentProcess();
        if (process == nullptr || !process->hasUI()) {
            return nullptr;
        }
        dockIconController_ =
            NSHolder<DUIDockIconController>::Adopt((new DUIDockIconController)->init());
    }
    return dockIconController_.get();
}

DUITrackableProxy *DUIController::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void DUIController::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

void DUIController::onApplicationTerminationCancelled()
{
    // Cleared before the notification, so that an observer who asks sees the termination as
    // already over.
    isAppTerminationInProgress_ = false;
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIControllerDidCancelTerminateNotification, this);
}

// Gives the answer owed after applicationShouldTerminate returned NSTerminateLater. On yes,
// didDelayAppTermination_ stays set, so if the question comes again it is answered with
// NSTerminateNow. On no, it is cleared, and the next quit asks the delegate afresh.
void DUIController::replyToControllerShouldTerminate(bool flag)
{
    if (!flag) {
        onApplicationTerminationCancelled();
        didDelayAppTermination_ = false;
    }
    NSApp->replyToApplicationShouldTerminate(flag);
}

bool DUIController::closeDocumentsForApplicationTermination()
{
    DUIDocumentController *documents = DUIDocumentController::sharedDocumentController();
    // False means that an earlier close is still under way and nothing new was begun. True means
    // only that closing was begun; whether documents remain is for hasDocuments to tell.
    if (documents->isDocumentClosePending()) {
        return false;
    }
    DUIController *shared = sharedController();
    // The documents are closed even when the controller is not ready; only the mark that
    // termination has started is then left out.
    if (shared != nullptr) {
        shared->onApplicationTerminationStarted();
    }
    documents->closeAllDocuments();
    return true;
}

id DUIController::vmForDocument(id document) const
{
    return document != nullptr ? document->performSelector(Sel("vm")).object : nullptr;
}

id DUIController::documentForVM(id vm) const
{
    if (vm == nullptr) {
        return nullptr;
    }
    auto *filename = dynamic_cast<NSString *>(vm->performSelector(Sel("filename")).object);
    if (filename == nullptr) {
        return nullptr;
    }
    std::error_code ignored;
    // Works on the text alone, without the disk: "/a/./b/../c" becomes "/a/c". Links are not
    // resolved.
    std::string path = std::filesystem::path(filename->UTF8String()).lexically_normal().string();
    return DUIDocumentController::sharedDocumentController()->documentForURL(
        NSString::stringWithUTF8String(path.c_str()));
}

id DUIController::createDelegateForDocument(id document)
{
    // Null stands both for a delegate without the method and for one that returns nothing.
    return Responds(delegate_, "createDelegateForDocument:")
               ? delegate_->performSelector(Sel("createDelegateForDocument:"), document).object
               : nullptr;
}

id DUIController::documentURLForVMWithUUID(id uuid)
{
    return Responds(delegate_, "documentURLForVMWithUUID:")
               ? delegate_->performSelector(Sel("documentURLForVMWithUUID:"), uuid).object
               : nullptr;
}

void DUIController::recentDocumentsChanged()
{
    if (Responds(delegate_, "recentDocumentsDidChange")) {
        delegate_->performSelector(Sel("recentDocumentsDidChange"));
    }
}

void DUIController::updateWindowsMenu(id menu)
{
    // The tear-down releases the Windows menu's controller while the controller stays ready.
    if (duiIsReady() && windowMenuController_ != nullptr) {
        windowMenuController_->updateWindowsMenu(menu);
    }
}

// Application delegate.

void DUIController::applicationWillFinishLaunching(NSNotification *)
{
    // The result is dropped: the call makes the document controller available before the observers
    // and the quit handler below can ask for it.
    DUIDocumentController::sharedDocumentController();
    // The endpoint exists from here on, but messages are let in only at the end of
    // applicationDidFinishLaunching, when the interface is up.
    VMIPC_CreateServer();
    dockerControllerProxy_ =
        NSHolder<DUIDockerControllerProxy>::Adopt(new DUIDockerControllerProxy);
    // Posted before initDUI, so sharedController() is still null for observers; they can use the
    // notification's object instead.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIControllerWillFinishLaunchingNotification, this);
    VMQuitEvent_InstallHandler(DUIMayQuit);
    DUIDocumentScriptingInstallSuite();
    // The lambda captures this object and uses vmMgr_, so applicationWillTerminate removes the
    // observation before it releases the manager.
    reloadObservation_ = foundation::DistributedNotificationCenter::defaultCenter().addObserver(
        [this](const std::string &, const std::string &cfgPath) { onQuibReloadCommand(cfgPath); },
        DUIQuibReloadStateNotification);
    initDUI();
    Log("Start-up: the interface is ready\n");
}

void DUIController::initDUI()
{
    registerValueTransformers();
    {
        dudo::Ctx ctx = cui::NewCtx();
        cui::SetRpcMgr(new dudoLayout::rpc::Mgr(ctx, nullptr));  // kept to the end
    }
    // The order below matters: each manager is made first and then given to cui in its adapted
    // form, before the steps that follow can look it up there.
    hostMgr_.reset(DUIHostMgr::hostMgr());
    cui::SetHostMgr(hostMgr_->adaptedHostMgr());
    prefs()->bringUp();
    // Needs initVMClient to have run, since the client is handed over here as it is.
    vmMgr_.reset(DUIVMMgr::vmMgrWithVMClient(vmClient()));
    cui::SetVMMgr(vmMgr_->adaptedVMMgr());
    DUIDocumentController::sharedDocumentController()->finishInitialization();
    cui::SetBrowseURLSlot(sigc::ptr_fun(DUIBrowseURL));
    cui::ScheduleCallback = sigc::ptr_fun(DUIScheduleCallback);
    startAudioDeviceWatch();
    // An object made with new is already owned, so Adopt takes it over without another retain; the
    // managers above come from class methods and are held through reset.
    progressWindowController_ =
        NSHolder<DUIProgressWindowController>::Adopt((new DUIProgressWindowController)->init());
    CdsClient_GlobalInit();
    updateController_ = NSHolder<DUIUpdateController>::Adopt(new DUIUpdateController);
    updateWindowController_ =
        NSHolder<DUIUpdateWindowController>::Adopt(new DUIUpdateWindowController);
    windowMenuController_ = NSHolder<DUIControllerWindowMenu>::Adopt(new DUIControllerWindowMenu);
    // Must stay last: this makes duiIsReady true, and callers then expect all the parts above to
    // exist.
    gSharedController = this;
}

void DUIController::registerValueTransformers()
{
    DUIRegisterValueTransformers();
}

void DUIController::applicationDidFinishLaunching(NSNotification *)
{
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    // Asked here, while the Apple event of the launch can still be the current one.
    info->setObject(NSNumber::numberWithBool(LaunchedQuietly()),
                    DUIControllerLaunchApplicationQuietly);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIControllerDidFinishLaunchingNotification, this, info);
    // The proxy was made in applicationWillFinishLaunching, which has to have run before this.
    dockerControllerProxy_->connect();
    VMIPC_SetAllowIncomingMessages(true);
    Log("Start-up: launched\n");
}

void DUIController::applicationDidBecomeActive(NSNotification *)
{
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIControllerDidBecomeActiveNotification, this);
}

bool DUIController::applicationShouldHandleReopen(id application, bool hasVisibleWindows)
{
    const char *selector = "applicationShouldHandleReopen:hasVisibleWindows:";
    // True leaves the reopening to AppKit. The delegate is not asked while a modal window is up or
    // before the interface is ready.
    if (NSApp->modalWindow() != nullptr || !duiIsReady() || !Responds(delegate_, selector)) {
        return true;
    }
    // The second argument is a BOOL and not an object, hence an invocation instead of the
    // performSelector used for the other delegate calls.
    NSInvocation ask(Sel(selector), {NSArgument::Object(application),
                                     NSArgument::Integer(hasVisibleWindows ? 1 : 0)});
    ask.invokeWithTarget(delegate_);
    return ask.returnValue().integer != 0;
}

int DUIController::applicationShouldTerminate(id)
{
    NSAutoreleasePool pool;
    // Termination is marked as started before the answer is known, so every path that returns
    // NSTerminateCancel has to call onApplicationTerminationCancelled.
    onApplicationTerminationStarted();
    // Set once the delegate has asked for a delay; it is not asked a second time.
    if (didDelayAppTermination_) {
        return NSTerminateNow;
    }
    // The documents are meant to be closed before this point, by
    // closeDocumentsForApplicationTermination. One that is still open, for example because its
    // close is waiting, cancels the quit.
    if (DUIDocumentController::sharedDocumentController()->hasDocuments()) {
        Warning("%s, canceling termination because documents are still open\n",
                "-[DUIController(NSApplicationDelegate) applicationShouldTerminate:]");
        onApplicationTerminationCancelled();
        return NSTerminateCancel;
    }
    // A delegate without controllerShouldTerminate lets the quit go on.
    int answer = NSTerminateNow;
    if (Responds(delegate_, "controllerShouldTerminate")) {
        answer = (int)delegate_->performSelector(Sel("controllerShouldTerminate")).integer;
    }
    if (answer == NSTerminateLater) {
        // From here the application waits for replyToControllerShouldTerminate.
        didDelayAppTermination_ = true;
    } else if (answer == NSTerminateCancel) {
        onApplicationTerminationCancelled();
    }
    return answer;
}

bool DUIController::applicationShouldTerminateAfterLastWindowClosed(id application)
{
    const char *selector = "applicationShouldTerminateAfterLastWindowClosed:";
    // Without an answer from the delegate the application keeps running with no window open.
    return Responds(delegate_, selector) &&
           delegate_->performSelector(Sel(selector), application).integer != 0;
}

void DUIController::applicationWillTerminate(NSNotification *)
{
    // Observers are told first, while all the services still work.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIControllerWillTerminateNotification, this);
    // The update controllers go before the download client ends, mirroring initDUI, which makes
    // them after starting it.
    progressWindowController_.reset();
    windowMenuController_.reset();
    updateWindowController_.reset();
    updateController_.reset();
    Log("Shut-down 1: windows and controllers released\n");
    CdsClient_GlobalCleanup();
    Log("Shut-down 2: download client ended\n");
    // Null when launching never got as far as applicationWillFinishLaunching.
    if (dockerControllerProxy_ != nullptr) {
        dockerControllerProxy_->disconnect();
        dockerControllerProxy_.reset();
    }
    // This turns the run loop, so menu callbacks can still arrive here. That is why
    // updateWindowsMenu and applicationDockMenu test windowMenuController_, which is already gone.
    TerminateVMIPC();
    Log("Shut-down 3: dock proxies and VMIPC ended\n");
    foundation::DistributedNotificationCenter::defaultCenter().removeObserver(reloadObservation_);
    prefs()->tearDown();
    // Taken out of cui before vmMgr_ is released, so that cui is not left with a pointer to a
    // released manager.
    cui::SetVMMgr(nullptr);
    hostMgr_.reset();
    vmMgr_.reset();
    dockIconController_.reset();
    Log("Shut-down 4: preferences, host and VM managers torn down\n");
    // The connection was made with the VM client and the DUDO database, so it ends first, then the
    // client, then the database.
    if (gHostHandle != 0) {
        QuibHost_Disconnect(gHostHandle);
        gHostHandle = 0;
        castrel::SetHostHandle(0);
    }
    Log("Shut-down 5: automation host disconnected\n");
    if (gVMClient != nullptr) {
        VMClient_FreeVMClient(gVMClient, FALSE);
        gVMClient = nullptr;
    }
    if (gDudoDb != nullptr) {
        Dudo_ReleaseDb(gDudoDb);
        gDudoDb = nullptr;
    }
    Log("Shut-down 6: VM client and DUDO database freed\n");
    // Written ahead of the work it names, because nothing can be logged after Log_Exit.
    Log("Shut-down 7: disk library, log and signal handling end\n");
    // The reverse of initLowLevel, which starts signal handling, then the log, then the disk
    // library.
    DiskLib_Exit();
    Log_Exit();
    Sig_Exit();
}

NSMenu *DUIController::applicationDockMenu(id application)
{
    return duiIsReady() && windowMenuController_ != nullptr
               ? windowMenuController_->applicationDockMenu(application)
               : nullptr;
}

bool DUIController::applicationOpenFile(id, NSString *path)
{
    // False tells AppKit that the file was not opened, also when the delegate has no such method.
    return Responds(delegate_, "openFileAtPath:") &&
           delegate_->performSelector(Sel("openFileAtPath:"), path).integer != 0;
}

void DUIController::clearRecentDocuments(id sender)
{
    // Cleared before the delegate is told, so that it finds the list already empty.
    DUIDocumentController::sharedDocumentController()->clearRecentDocuments(sender);
    recentDocumentsChanged();
}

void DUIController::onQuibReloadCommand(const std::string &cfgPath)
{
    // The observation begins before initDUI makes the manager, so a command may come too early and
    // is then dropped.
    if (vmMgr_ == nullptr) {
        return;
    }
    id vm = vmMgr_->vmWithCfgPath(NSString::stringWithUTF8String(cfgPath.c_str()));
    // A path that matches no VM here is ignored.
    if (vm == nullptr || !Responds(vm, "snapshotTree")) {
        return;
    }
    id tree = vm->performSelector(Sel("snapshotTree")).object;
    if (Responds(tree, "refresh")) {
        tree->performSelector(Sel("refresh"));
    }
}

const NSClassInfo &DUIController::Class()
{
    using D = DUIController;
    // Methods sent by selector are found through this table. Without the
    // closeDocumentsForApplicationTermination entry, DUIApplication::terminate would get no answer
    // and go on without closing the documents. applicationShouldOpenUntitledFile: answers 0, so a
    // launch without a file opens no empty document.
    static const NSClassInfo info(
        "DUIController", &NSObject::Class(),
        {
            NSMethodOf<&D::applicationWillFinishLaunching>("applicationWillFinishLaunching:"),
            NSMethodOf<&D::applicationDidFinishLaunching>("applicationDidFinishLaunching:"),
            NSMethodOf<&D::applicationDidBecomeActive>("applicationDidBecomeActive:"),
            NSMethodOf<&D::applicationShouldHandleReopen>(
                "applicationShouldHandleReopen:hasVisibleWindows:"),
            NSMethodOf<&D::applicationShouldTerminate>("applicationShouldTerminate:"),
            NSMethodOf<&D::closeDocumentsForApplicationTermination>(
                "closeDocumentsForApplicationTermination"),
            NSMethodOf<&D::applicationShouldTerminateAfterLastWindowClosed>(
                "applicationShouldTerminateAfterLastWindowClosed:"),
            NSMethodOf<&D::applicationWillTerminate>("applicationWillTerminate:"),
            NSMethodOf<&D::applicationDockMenu>("applicationDockMenu:"),
            NSMethodOf<&D::applicationOpenFile>("application:openFile:"),
            {"applicationShouldOpenUntitledFile:", "c@:@",
             [](id, NSInvocation &) { return NSArgument::Integer(0); }},
            NSMethodOf<&D::clearRecentDocuments>("clearRecentDocuments:"),
            NSMethodOf<&D::browseURL>("browseURL:"),
            NSMethodOf<&D::checkForUpdates>("checkForUpdates:"),
            NSMethodOf<&D::enableAllHints>("enableAllHints:"),
            NSMethodOf<&D::showHelpTopic>("showHelpTopic:"),
            NSMethodOf<&D::showProgressWindow>("showProgressWindow:"),
            NSMethodOf<&D::validateMenuItem>("validateMenuItem:"),
            NSMethodOf<&D::checkForMcAfee>("checkForMcAfee"),
        });
    return info;
}
NS_REGISTER_CLASS(DUIController);
