/*
 * Runs the import of a foreign VM on a worker thread and reports its steps to a delegate on the
 * main thread. A request dictionary starts the worker, which waits for the process-wide turn,
 * checks the support files and calls the import library; the library calls back into sendMessage()
 * for each step. A shared progress record carries the step out and the delegate's decision back.
 * Ordinary steps wait on a condition variable, questions to the user on the record's semaphore,
 * and requestStop() wakes both. Replacing the delegate replaces the record, which cuts an old run
 * off from the new delegate.
 */
#include "kxImportController.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "cfRunLoop.h"
#include "cfThreads.h"
#include "foundationError.h"
#include "foundationFileManager.h"
#include "foundationText.h"
#include "foundationThread.h"
#include "foundationValues.h"
#include "importDriver.h"
#include "kxController.h"
#include "launchServices.h"
#include "library/kxBootCampVMCreator.h"
#include "locations.h"
#include "log.h"
#include "syncRecMutex.h"
#include "vmInvoke.h"
#include "vmSupportPaths.h"

using ns::String;

namespace {

using ns::Text;

const char kSupportFolder[] = "/Library/Application Support/Ombrix Halvar";
const char kHelperVM[] = "tamsel-1.0.ombrixvm";
const char kValidate[] = "-[KXImportController validateHalvar]";
const char kWorker[] = "-[KXImportController conversionWorkerThread:]";

SEL Sel(const char *name)
{
    return sel_registerName(name);
}

// One run at a time in the process: the import library keeps one run's state, and each run
// installs the helper VM afresh; a run begun while another's worker is still at work (a read
// ended, its next one begun) waits its turn.
SyncRecLockable &ImportTurn()
{
    static SyncRecLockable turn;
    return turn;
}

bool Exists(const std::string &path)
{
    struct stat st;
    // stat() follows links, so a link whose target is gone counts as missing.
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Resource(const char *name)
{
    NSString *path = NSBundle::mainBundle()->pathForResource(String(name), nullptr);
    return path != nullptr ? Text(path) : std::string();
}

// The copy comes from malloc, as the slot setters below release the old string with free(). A null
// path gives a null slot.
char *HeapCopy(NSString *path)
{
    return path != nullptr ? strdup(Text(path).c_str()) : nullptr;
}

}  // namespace

// ---- HCProgressInfo ----

const NSClassInfo &HCProgressInfo::Class()
{
    static const NSClassInfo info("HCProgressInfo", &NSObject::Class());
    return info;
}

HCProgressInfo::~HCProgressInfo()
{
    deleteSemaphore();
}

// What auxData_ points to depends on the step, so the cast is made only for the step that carries
// a parsed configuration.
const ParsedConfigData *HCProgressInfo::configData() const
{
    return currentStep_ == IMPORT_STEP_PARSED_CONFIG
               ? static_cast<const ParsedConfigData *>(auxData_.load())
               : nullptr;
}

// Reads auxData_ as an array of C strings, which holds only for steps that pass one. Slot 0 is the
// disk's path; setMoreFilesPath() writes its answer into the same slot, so read the path before
// answering.
NSString *HCProgressInfo::pathOriginalDisk() const
{
    auto *slots = static_cast<char **>(auxData_.load());
    return slots != nullptr && slots[0] != nullptr ? String(slots[0]) : nullptr;
}

void HCProgressInfo::setMoreFilesPath(NSString *path)
{
    if (auto *slots = static_cast<char **>(auxData_.load())) {
        free(slots[0]);
        slots[0] = HeapCopy(path);
    }
}

void HCProgressInfo::setCorrectedPath(NSString *path)
{
    // The answer goes into slot 1 of the library's own array, leaving the original path in slot 0
    // readable. Without an array the call does nothing.
    if (auto *slots = static_cast<char **>(auxData_.load())) {
        free(slots[1]);
        slots[1] = HeapCopy(path);
    }
}

void HCProgressInfo::setConvertStatus(NSError *error)
{
    convertStatus_.reset(error);
}

void HCProgressInfo::setDiskName(NSString *name)
{
    diskName_.reset(name);
}

bool HCProgressInfo::createSemaphore()
{
    std::lock_guard<std::mutex> guard(semaphoreLock_);
    // Starts at 0, so a wait blocks until a signal comes. A new semaphore for each question keeps
    // a leftover signal from answering the next one.
    semaphore_ = std::make_shared<std::binary_semaphore>(0);
    return semaphore_ != nullptr;
}

void HCProgressInfo::waitOnSemaphore()
{
    // The local copy keeps the semaphore alive if the record drops it meanwhile. The lock is let
    // go before acquire(), since signalSemaphore() needs it to wake this thread.
    std::shared_ptr<std::binary_semaphore> semaphore;
    {
        std::lock_guard<std::mutex> guard(semaphoreLock_);
        semaphore = semaphore_;
    }
    if (semaphore != nullptr) {
        semaphore->acquire();
    }
}

void HCProgressInfo::signalSemaphore()
{
    std::lock_guard<std::mutex> guard(semaphoreLock_);
    // A signal with no question open is dropped.
    if (semaphore_ != nullptr) {
        semaphore_->release();
    }
}

void HCProgressInfo::deleteSemaphore()
{
    std::lock_guard<std::mutex> guard(semaphoreLock_);
    semaphore_.reset();
}

// ---- KXImportController ----

const NSClassInfo &KXImportController::Class()
{
    static const NSClassInfo info("KXImportController", &NSObject::Class());
    return info;
}

KXImportController::~KXImportController() = default;

HCProgressInfo *KXImportController::progressInfo() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return progressInfo_.get();
}

// Each call makes a new record, even for the same delegate, and a delegate that cannot take
// updates gets none. Since runs compare records by pointer, a run still holding the old one is
// told to stop at its next delivery.
void KXImportController::setDelegate(id delegate)
{
    delegate_ = delegate;
    NSHolder<HCProgressInfo> fresh;
    if (delegate != nullptr &&
        delegate->respondsToSelector(Sel("updateOperationWithProgressInfo:"))) {
        fresh = NSHolder<HCProgressInfo>::Adopt(new HCProgressInfo);
    }
    std::lock_guard<std::mutex> guard(lock_);
    progressInfo_ = fresh;
}

// Refuses while the helper VM is in use; without an application controller there is nothing to ask
// and the answer is yes.
bool KXImportController::canImport() const
{
    KXController *app = KXController::sharedController();
    return app == nullptr || !app->isHelperVMActive();
}

// Fills suppInfo_ only when every file is in place; it is cleared first, so a failed check leaves
// no paths of an earlier run. The caller must hold the import turn, because the helper VM may be
// installed here.
bool KXImportController::validateHalvar()
{
    ASSERT(ImportTurn().IsHeldByCaller());
    suppInfo_ = {};
    // The returned path is heap memory to be freed here; on null the unmapped folder is used.
    char *hostFolder = Location_HostPath(kSupportFolder);
    const std::string support = hostFolder != nullptr ? hostFolder : kSupportFolder;
    free(hostFolder);
    if (!IsFolder(support)) {
        return false;
    }
    const std::string ruxBundle = support + "/rux";
    ImportSupportInfo info = {};
    // Two layouts are accepted: with a "rux" folder present the program is looked for in
    // rux/Contents/MacOS, otherwise directly in the support folder.
    info.pathOmbrixRux =
        IsFolder(ruxBundle) ? ruxBundle + "/Contents/MacOS/ombrix-rux" : support + "/ombrix-rux";
    info.pathToolsIso = support + "/isoimages/windows.iso";
    info.pathCloneBootCamp = support + "/ombrix-cloneBootCamp";
    info.pathUnrarTool = support + "/unrar";
    info.pathHalvarHelperVm = Resource(kHelperVM);
    info.pathTemplateRux = Resource("template.rux");
    info.pathImporterVm = Resource("importerVM");
    NSString *helperFolder = VMHelperSupportPath();
    info.pathHelperVm = helperFolder != nullptr ? Text(helperFolder) + "/" + kHelperVM : "";

    const struct {
        const std::string &path;
        const char *missing;
    } checks[] = {
        {info.pathOmbrixRux, "%s: Cannot locate ombrix-rux.\n"},
        {info.pathToolsIso, "%s: Cannot locate the Ombrix Tools ISO."},
        {info.pathCloneBootCamp, "%s: Cannot locate helper tool ombrix-cloneBootCamp.\n"},
        {info.pathUnrarTool, "%s: Cannot locate helper tool unrar.\n"},
    };
    for (const auto &check : checks) {
        if (!Exists(check.path)) {
            Warning(check.missing, kValidate);
            return false;
        }
    }
    if (!Exists(info.pathHalvarHelperVm)) {
        NSString *resources = NSBundle::mainBundle()->bundlePath();
        const std::string looked =
            (resources != nullptr ? Text(resources) + "/Contents/Resources/" : "") + kHelperVM;
        Warning("%s: Cannot locate the Boot Camp Helper VM at %s.\n", kValidate, looked.c_str());
        return false;
    }
    if (!Exists(info.pathTemplateRux)) {
        Warning("%s: Cannot locate the Importer template config file.\n", kValidate);
        return false;
    }
    if (!Exists(info.pathImporterVm)) {
        Warning("%s: Cannot locate the Importer helper VM COW disk.\n", kValidate);
        return false;
    }
    // An existing helper VM is used as it is. A missing one is installed, unless its path is empty
    // because there was no helper folder, in which case the check fails without trying.
    if (!Exists(info.pathHelperVm) &&
        (info.pathHelperVm.empty() || !KXInstallHelperVM(String(info.pathHelperVm)))) {
        Warning("%s: Cannot locate or create the helper VM.\n", kValidate);
        return false;
    }
    suppInfo_ = info;
    return true;
}

void KXImportController::getFileInfo(NSString *path)
{
    // The request has no "outFile", which later reaches the library as a null destination.
    NSMutableDictionary *request = NSMutableDictionary::dictionary();
    request->setObject(path, "inFile");
    start(request);
}

void KXImportController::convertFile(NSString *source, NSString *destination, int importType,
                                     bool allowSuspended)
{
    NSMutableDictionary *request = NSMutableDictionary::dictionary();
    request->setObject(source, "inFile");
    request->setObject(destination, "outFile");
    request->setObject(NSNumber::numberWithInt(importType), "importType");
    request->setObject(NSNumber::numberWithBool(allowSuspended), "allowSuspended");
    start(request);
}

// Exit ends a run early: the import stops at its next step, and no wait for the main thread
// or the user's answer holds it.
void KXImportController::start(NSDictionary *request)
{
    stopping_.store(false);
    // The holders keep the controller and the request alive for the worker, even if the caller
    // releases both right after starting.
    const CFThreadsID thread = CFThreads_Start(
        [self = NSHolder<KXImportController>(this), request = NSHolder<NSDictionary>(request)] {
            self->conversionWorkerThread(request.get());
        },
        [this] { requestStop(); });
    // No worker means nobody else would report an end, so the delegate hears of failure 12 from
    // here, the same code as for failed validation.
    if (thread == 0) {
        progressEnded(12);
    }
}

void KXImportController::requestStop()
{
    {
        std::lock_guard<std::mutex> guard(waitLock_);
        // Set under waitLock_, so a worker in report() cannot test the flag, miss this
        // notification and then sleep on.
        stopping_.store(true);
        waitChanged_.notify_all();
    }
    // A worker waiting for the user's answer sleeps on the semaphore, not on the condition, and
    // needs its own wake-up.
    NSHolder<HCProgressInfo> info(progressInfo());
    if (info) {
        info->signalSemaphore();
    }
}

// Lets the delegate word the error, and falls back to a plain one when the delegate is missing,
// lacks the method or returns something that is not an error.
NSError *KXImportController::errorWithCode(int code)
{
    id delegate = delegate_;
    if (delegate == nullptr || !delegate->respondsToSelector(Sel("buildErrorWithDomain:code:"))) {
        return NSError::errorWithDomain("ImportError", code, nullptr);
    }
    NSInvocation invocation(Sel("buildErrorWithDomain:code:"),
                            {NSArgument::Object(String("ImportError")), NSArgument::Integer(code)});
    invocation.invokeWithTarget(delegate);
    auto *error = dynamic_cast<NSError *>(invocation.returnValue().object);
    return error != nullptr ? error : NSError::errorWithDomain("ImportError", code, nullptr);
}

void KXImportController::conversionWorkerThread(NSDictionary *request)
{
    NSAutoreleasePool pool;
    std::lock_guard<SyncRecLockable> turn(ImportTurn());
    // Checked after the turn is won, as the wait may have been long and a stop may have come
    // meanwhile. No end is reported then.
    if (stopping_.load()) {
        return;
    }
    if (!validateHalvar()) {
        progressEnded(12);
        return;
    }
    NSString *in = NSDictionary::objectOfClassForKey<NSString>(request, "inFile");
    NSString *out = NSDictionary::objectOfClassForKey<NSString>(request, "outFile");
    auto *type = NSDictionary::objectOfClassForKey<NSNumber>(request, "importType");
    auto *suspended = NSDictionary::objectOfClassForKey<NSNumber>(request, "allowSuspended");
    ImportOptions options = {};
    options.preallocateDisk = false;
    options.splitDisk = true;
    options.allowSuspended = suspended != nullptr && suspended->boolValue();
    // These fields are set after validation, which overwrites the whole of suppInfo_. A request
    // without a type counts as type 0.
    suppInfo_.importType = type != nullptr ? type->intValue() : 0;
    suppInfo_.parallelsIsRunning = isApplicationRunning("com.parallels.desktop");
    // Raising a thread's priority needs a right an ordinary account lacks (or a nice limit
    // that allows it): refused, the worker runs at the priority it started with.
    const double priority = NSThread::threadPriority();
    if (!NSThread::setThreadPriority(priority + 0.1)) {
        // errno is saved first, before the logging calls can change it.
        const int error = errno;
        Log("%s: the import worker keeps its priority %.2f: raising it was refused (%s).\n",
            kWorker, priority, strerror(error));
    }
    const std::string source = Text(in), destination = Text(out);
    const int32 result =
        ForeignVmImport_Import(source.c_str(), out != nullptr ? destination.c_str() : nullptr,
                               &options, &suppInfo_, KXImportProgressCallback, this);
    // Result 3 is the library's cancellation and carries no error; 0 ends as success, and any
    // other code, such as 12, becomes an error.
    if (result == 3) {
        progressCancelled();
    } else {
        progressEnded(result);
    }
}

bool KXImportController::isApplicationRunning(const std::string &bundleIdentifier) const
{
    // The workspace's launched applications: those of this user's session.
    const uid_t self = getuid();
    for (const LSRunningApplication &app : LaunchServices_RunningApplications()) {
        // Another user's copy of the program, in a session of its own, does not count.
        if (app.uid == self && app.bundleIdentifier == bundleIdentifier) {
            return true;
        }
    }
    return false;
}

// Runs on the main thread through report(). A blocking step is released here only when there is no
// delegate; otherwise the worker sleeps until the record is signalled.
void KXImportController::deliver(HCProgressInfo *info, bool blocking)
{
    // A record the controller let go of belongs to no delegate any more: its step is
    // answered stop, and a blocking one is released.
    id delegate = progressInfo() == info ? delegate_ : nullptr;
    if (delegate == nullptr) {
        info->setShouldContinue(false);
        if (blocking) {
            info->signalSemaphore();
        }
        return;
    }
    // Keeps the delegate alive through its own update method, where it may be let go of.
    NSHolder<NSObject> keep(delegate);
    delegate->performSelector(Sel("updateOperationWithProgressInfo:"), info);
}

void KXImportController::report(HCProgressInfo *info, Handover handover,
                                std::function<void()> before)
{
    // Shared, not a plain local: a stop can end the wait below before the block has run, and the
    // block would then write to a variable that is gone.
    auto ran = std::make_shared<bool>(false);
    CFRunLoopPerformFunction(
        CFRunLoopGetMain(), kCFRunLoopCommonModes,
        [self = NSHolder<KXImportController>(this), argument = NSHolder<HCProgressInfo>(info),
         handover, before = std::move(before), ran] {
            {
                // The inner scope drains the pool and finishes the delivery before the worker is
                // told that the step has run.
                NSAutoreleasePool pool;
                if (before) {
                    before();
                }
                self->deliver(argument.get(), handover == Handover::Blocking);
            }
            std::lock_guard<std::mutex> guard(self->waitLock_);
            *ran = true;
            self->waitChanged_.notify_all();
        });
    // Async and Blocking both return at once; for Blocking, sendSemaphoreMessage() does the
    // waiting.
    if (handover != Handover::Wait) {
        return;
    }
    // As performSelectorOnMainThread waiting, but a stop ends the wait too.
    std::unique_lock<std::mutex> guard(waitLock_);
    waitChanged_.wait(guard, [&] { return *ran || stopping_.load(); });
}

void KXImportController::progressEnded(int code)
{
    NSHolder<HCProgressInfo> info(progressInfo());
    if (!info) {
        return;
    }
    // The delegate builds the error where it lives, on the main thread.
    report(info.get(), Handover::Async, [this, info, code] {
        // The status is set before the phase and both before delivery, so the delegate sees a
        // complete record. Phase 1 is an ended run, 2 a cancelled one and 0 a running one.
        info->setConvertStatus(code == 0 ? nullptr : errorWithCode(code));
        info->setPhase(1);
    });
}

void KXImportController::progressCancelled()
{
    NSHolder<HCProgressInfo> info(progressInfo());
    if (!info) {
        return;
    }
    report(info.get(), Handover::Async, [info] {
        info->setConvertStatus(nullptr);
        info->setPhase(2);
    });
}

// Runs on the worker for each step; false tells the library to stop. With no record the import
// goes on unwatched, while a stop request is honoured first.
bool KXImportController::sendMessage(const ImportProgress *progress)
{
    if (stopping_.load()) {
        return false;
    }
    NSHolder<HCProgressInfo> info(progressInfo());
    if (!info) {
        return true;
    }
    NSAutoreleasePool pool;
    info->setPhase(0);
    info->setCurrentStep(progress->currentStep);
    info->setPercentCompleted(progress->percentCompleted);
    info->setAuxData(progress->auxData);
    // Preset to go on, so a delegate that merely shows progress need not answer; a refusal at one
    // step does not carry over to the next.
    info->setShouldContinue(true);
    const int step = progress->currentStep;
    if ((step == IMPORT_STEP_FIRST_DISK || step == IMPORT_STEP_CONVERTING) &&
        progress->auxData != nullptr) {
        // For these two steps the first slot names the disk. The name stays in the record through
        // later steps that bring none.
        const char *disk = *static_cast<char **>(progress->auxData);
        info->setDiskName(disk != nullptr ? String(disk) : nullptr);
    }
    if (step == IMPORT_STEP_ASK_MORE_FILES || step == IMPORT_STEP_UNREACHABLE_DISK ||
        step == IMPORT_STEP_UNDO_DISK) {
        return sendSemaphoreMessage(progress);
    }
    // The worker waits here, so the delegate can read the library's auxData before the library
    // goes on.
    report(info.get(), Handover::Wait);
    return info->shouldContinue();
}

bool KXImportController::sendSemaphoreMessage(const ImportProgress *)
{
    NSHolder<HCProgressInfo> info(progressInfo());
    // The semaphore is made before the flag is tested: a stop that came earlier is seen in the
    // flag, and a later one finds a semaphore to signal.
    if (!info || !info->createSemaphore() || stopping_.load()) {
        return false;
    }
    report(info.get(), Handover::Blocking);
    // An answer given before this wait begins is not lost, since the semaphore keeps the signal
    // and the wait returns at once.
    info->waitOnSemaphore();
    info->deleteSemaphore();
    // The interface may have let go of the record meanwhile: then the run stops.
    return progressInfo() == info.get() && info->shouldContinue();
}

bool KXImportProgressCallback(void *controller, const ImportProgress *progress)
{
    // The library hands back the pointer given to it with the callback, so that must be a
    // KXImportController.
    return static_cast<KXImportController *>(controller)->sendMessage(progress);
}
