/*
 * Builds the virtual machine that runs a host's Boot Camp partition, as a chain of asynchronous
 * steps started by createVMWithTarget, each naming the next by selector. The bundle is made first,
 * then the raw-disk tool writes a disk descriptor for the partition. With preprocessing, a helper
 * VM is copied into place, given that disk and run, and its log is searched for the outcome.
 * createVM then saves the final configuration, with a guest system chosen from that log. Failures
 * of these steps end in finishBootCampCreation or, where the partition may still be usable, in a
 * warning after which creation goes on. The target is told once per run, by notifyTargetWithError,
 * which also drops the reference that kept the creator alive.
 */
#include "kxBootCampVMCreator.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "appKitMenu.h"
#include "appKitWindow.h"
#include "config.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiGlue.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "duiSimpleVMCreator.h"
#include "duiVM.h"
#include "duiVMCreatorData.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "duiVMDevices.h"
#include "duiVMItem.h"
#include "duiVMMgr.h"
#include "foundationError.h"
#include "foundationFileManager.h"
#include "foundationText.h"
#include "kxBootCampDisk.h"
#include "kxController.h"
#include "kxVMWaitWindowController.h"
#include "log.h"
#include "obxChildWatch.h"
#include "vmError.h"
#include "vmSupportPaths.h"

using ns::String;

// Handed to both child processes, so cp and grep run with this process's environment.
extern char **environ;

namespace {

// Names both the master copy among the application's resources and the working copy in the helper
// support folder.
const char kHelperVM[] = "tamsel-1.0.ombrixvm";
const char kGrep[] = "/usr/bin/grep";
const char kErrorDomain[] = "kxErrorDomain";
const char kVMCreationFailed[] =
    "@&!*@*@(msg.dui.vmlibrary.bootcamp.vmCreationFailed)Could not create the virtual machine "
    "for your Boot Camp partition.";
const char kRawDiskCreationFailed[] =
    "@&!*@*@(msg.dui.vmlibrary.bootcamp.rawDiskCreationFailed)Could not create the virtual "
    "disk for your Boot Camp virtual machine.";
// The configuration and the log are both addressed relative to the helper VM's bundle.
const char kHelperVMConfig[] = "brelk-base.rux";
const char kHelperVMLog[] = "ombrix.log";
const char kSupportFolder[] = "/Library/Application Support/Ombrix Halvar";
const char kUnknownError[] =
    "@&!*@*@(msg.dui.vmlibrary.bootcamp.vmError.unknown)An unknown error occurred.";
const char kCannotMountVolume[] =
    "@&!*@*@(msg.dui.vmlibrary.bootcamp.cannotMountVolume)The Boot Camp partition is not "
    "prepared to run as a virtual machine. It appears that Windows did not shut down cleanly "
    "the last time it was used.";
const char kCannotMountVolumeRecovery[] =
    "@&!*@*@(msg.dui.vmlibrary.bootcamp.cannotMountVolumeRecovery)To shut down Windows "
    "cleanly, go to System Preferences > Startup Disk and set Windows as the startup operating "
    "system. Restart your system. Once in Windows, use the Startup Disk pane in the Control "
    "Panel to select Mac OS X as the startup system, then click the Restart button to return "
    "to OS X.";
const char kPreprocessingFailed[] =
    "@&!*@*@(msg.dui.vmlibrary.bootcamp.preprocessingFailed.description)Boot Camp partition "
    "preprocessing failed.";
const char kPreprocessingFailedRecovery[] =
    "@&!*@*@(msg.dui.vmlibrary.bootcamp.preprocessingFailed.recovery)You may not be able to "
    "boot your Boot Camp partition as a virtual machine.";
// The %s takes the localized description of the underlying error; finishBootCampCreation fills it
// in.
const char kHelperVMError[] =
    "@&!*@*@(msg.dui.vmlibrary.bootcamp.vmError)A failure occurred during preprocessing: %s.";
// DUIVM power states and requests.
const int kPoweredOn = 1;
const int kPoweredOff = 2;
const int kDefaultPowerOption = 2;
// Must agree with the "ide" argument given to the raw-disk tool in createVMDK and with the bus
// type set in createVM.
const int kIDEBus = 0;

SEL Sel(const char *name)
{
    return sel_registerName(name);
}

// The message is localized here, so callers pass the raw constant. Without a recovery text the
// error carries nil for it.
NSError *CreationError(const char *message, const char *recovery = nullptr)
{
    return VMErrorWithDescription(DUILocalizedString(message),
                                  recovery != nullptr ? DUILocalizedString(recovery) : nullptr,
                                  kErrorDomain, 0);
}

// Nil for a nil error, and also when the error's user info has no string under the recovery key.
NSString *RecoveryOf(NSError *error)
{
    return error != nullptr ? NSDictionary::objectOfClassForKey<NSString>(
                                  error->userInfo(), NSLocalizedRecoverySuggestionErrorKey)
                            : nullptr;
}

// Nil when there is no shared controller, so callers test the result before they open or close a
// VM.
DUIVMMgr *VMMgr()
{
    DUIController *controller = DUIController::sharedController();
    return controller != nullptr ? controller->vmMgr() : nullptr;
}

// A missing argument gives nil instead of reading past the end. The callers' dynamic_cast keeps
// that nil, and also turns an object of an unexpected class into nil.
NSObject *Arg(NSInvocation &inv, size_t at = 0)
{
    return inv.arguments().size() > at ? inv.arguments()[at].object : nullptr;
}

// The whole folder, links not followed.
void RemoveFolder(NSString *path)
{
    if (path != nullptr && NSFileManager::defaultManager()->fileExistsAtPath(path)) {
        NSFileManager::defaultManager()->removeFileAtPath(path, nullptr);
    }
}

}  // namespace

// Nil when there is no helper support folder. KXInstallHelperVM refuses a nil destination, so
// preprocessing then ends in its warning and not in a broken path.
NSString *KXHelperVMBundlePath()
{
    NSString *helpers = VMHelperSupportPath();
    if (helpers == nullptr) {
        return nullptr;
    }
    return NSString::stringWithUTF8String((ns::Text(helpers) + "/" + kHelperVM).c_str());
}

// Replaces whatever lies at the destination with a fresh copy of the master bundle, and blocks
// until the copy is done. An earlier bundle is deleted with everything in it, so no helper VM may
// be running from there; preprocessVMDK checks that first.
bool KXInstallHelperVM(NSString *destination)
{
    NSString *master = NSBundle::mainBundle()->pathForResource(String(kHelperVM), nullptr);
    if (master == nullptr || destination == nullptr) {
        Log("KXInstallHelperVM: no helper VM%s\n", master == nullptr ? " in the bundle" : "");
        return false;
    }
    const std::string from = ns::Text(master);
    const std::string to = ns::Text(destination);
    const size_t slash = to.rfind('/');
    // A destination without a folder part, or one directly below the root, is refused.
    if (slash == std::string::npos || slash == 0) {
        return false;
    }
    const std::string folder = to.substr(0, slash);
    // Makes each missing folder from the top down. For the folder "/a/b" the search starts behind
    // the leading slash, finds the one at index 2 and makes "/a"; the next search finds none, so
    // substr takes the whole string, makes "/a/b" and the loop ends. Results of mkdir are ignored
    // because it also fails for folders that exist; the stat below decides.
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        mkdir(folder.substr(0, at).c_str(), 0755);
        if (at == std::string::npos) {
            break;
        }
    }
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    // The old bundle has to go first, as cp -R copies into an existing folder instead of replacing
    // it. Using lstat also catches a symbolic link whose target is gone.
    if (lstat(to.c_str(), &st) == 0 &&
        !NSFileManager::defaultManager()->removeFileAtPath(destination, nullptr)) {
        return false;
    }
    // -R copies the whole tree and -P keeps symbolic links as links. The "--" ends the options, so
    // that a path is not read as one. The strings from and to must outlive the spawn, since argv
    // only points into them.
    char *const argv[] = {const_cast<char *>("cp"),       const_cast<char *>("-RP"),
                          const_cast<char *>("--"),       const_cast<char *>(from.c_str()),
                          const_cast<char *>(to.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait, which is then repeated; otherwise the child would be left
    // unreaped and its status unread.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A clean exit of cp alone is not enough: the destination must also exist and be a folder.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(to.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

// Runs grep and takes its exit status as the answer; the printed lines are thrown away. The string
// is grep's pattern, a basic regular expression, so it matches literally only without special
// characters, as the searches made here do. Blocks until grep ends.
bool KXFileContainsString(NSString *path, NSString *string)
{
    if (path == nullptr || string == nullptr) {
        return false;
    }
    const std::string file = ns::Text(path);
    const std::string wanted = ns::Text(string);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on its
    // standard output does not inherit the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) {
        Log("KXFileContainsString: no pipe: %s\n", strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char *const argv[] = {const_cast<char *>(kGrep), const_cast<char *>(wanted.c_str()),
                          const_cast<char *>(file.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kGrep, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to be closed before reading. While it is open the pipe never
    // reports its end, and the loop below would wait forever.
    close(out[1]);
    if (spawned != 0) {
        // posix_spawn returns the error number itself and need not set errno, hence
        // strerror(spawned).
        Log("KXFileContainsString: cannot start %s: %s\n", kGrep, strerror(spawned));
        close(out[0]);
        return false;
    }
    // Drained until grep closes it, so that grep never waits on a full pipe.
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got > 0 || (got < 0 && errno == EINTR)) {
            continue;
        }
        break;
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // grep exits with 0 for a match, 1 for none and a higher number for trouble, so a log that is
    // missing or unreadable counts as one without the string.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string KXBootCampGuestOSKey(bool preprocessed, NSString *logPath)
{
    if (!preprocessed) {
        return "winxppro";
    }
    // Each call starts one grep over the whole log, so the five lines below cost five child
    // processes.
    auto found = [logPath](const char *line) {
        return KXFileContainsString(logPath, NSString::stringWithUTF8String(line));
    };
    const bool v102 = found("102 reconfig");
    const bool v103 = found("103 reconfig");
    const bool v104 = found("104 reconfig");
    const bool v105 = found("105 reconfig");
    const bool v106 = found("106 reconfig");
    std::string key;
    if (v102) {
        key = v104 ? "longhorn" : "winvista";
    } else if (v105) {
        key = "winnetstandard";
    } else if (v106) {
        // The server key needs 103 as well as 104: with 106 and 104 alone the result is
        // "windows7". It therefore only occurs with the "-64" suffix.
        key = v104 && v103 ? "windows7srv" : "windows7";
    } else {
        key = "winxppro";
    }
    return v103 ? key + "-64" : key;
}

KXBootCampVMCreator::KXBootCampVMCreator() = default;

// The table that links selector names to methods. The asynchronous calls below pass their
// continuations as selector names, so a name used there needs an entry here with exactly the same
// spelling, colons included.
const NSClassInfo &KXBootCampVMCreator::Class()
{
    using Self = KXBootCampVMCreator;
    // For methods that need nothing from the call: the argument sent with the selector is dropped.
    // The method pointer is captured by value, because the returned handler outlives this
    // function's locals.
    auto step = [](void (Self::*method)()) {
        return [method](id o, NSInvocation &) {
            (static_cast<Self *>(o)->*method)();
            return NSArgument();
        };
    };
    // For callbacks that carry an info dictionary. The method gets nil if the argument is missing
    // or is no dictionary, so each one that reads it has to test it.
    auto withInfo = [](void (Self::*method)(NSDictionary *)) {
        return [method](id o, NSInvocation &inv) {
            (static_cast<Self *>(o)->*method)(dynamic_cast<NSDictionary *>(Arg(inv)));
            return NSArgument();
        };
    };
    static const NSClassInfo info(
        "KXBootCampVMCreator", &NSObject::Class(),
        {{"createVMDK:", "v@:@", step(&Self::createVMDK)},
         {"onCreateAbort:", "v@:@", step(&Self::onCreateAbort)},
         {"onCreateVMDone:", "v@:@", step(&Self::onCreateVMDone)},
         {"onCreateVMDKCompleted:args:", "v@:@@",
          [](id o, NSInvocation &inv) {
              static_cast<Self *>(o)->onCreateVMDKCompleted(dynamic_cast<NSNumber *>(Arg(inv)));
              return NSArgument();
          }},
         {"onOpenHelperVMDoneWithInfoDictionary:", "v@:@",
          withInfo(&Self::onOpenHelperVMDoneWithInfoDictionary)},
         {"onCallbackAbortWithInfoDictionary:", "v@:@",
          withInfo(&Self::onCallbackAbortWithInfoDictionary)},
         {"onHardDriveCommitDone:", "v@:@", withInfo(&Self::onHardDriveCommitDone)},
         {"onCDROMCommitAbort:", "v@:@", withInfo(&Self::onCDROMCommitAbort)},
         {"powerOnHelperVM:", "v@:@", step(&Self::powerOnHelperVM)},
         {"onPowerOnHelperVMDone:", "v@:@", step(&Self::onPowerOnHelperVMDone)},
         {"preprocessingFailed:", "v@:@", step(&Self::preprocessingFailed)},
         {"onDummyCloseVMDone:", "v@:@", [](id, NSInvocation &) { return NSArgument(); }},
         {"warningAlertDidEnd:returnCode:contextInfo:", "v@:@iq",
          [](id o, NSInvocation &inv) {
              static_cast<Self *>(o)->warningAlertDidEnd(dynamic_cast<NSAlert *>(Arg(inv)));
              return NSArgument();
          }},
         {"errorAlertDidEnd:returnCode:contextInfo:", "v@:@iq", [](id o, NSInvocation &inv) {
              // The context is the error to report, retained when the alert began.
              auto *error = inv.arguments().size() > 2
                                ? reinterpret_cast<NSError *>((intptr_t)inv.arguments()[2].integer)
                                : nullptr;
              static_cast<Self *>(o)->errorAlertDidEnd(dynamic_cast<NSAlert *>(Arg(inv)), error);
              return NSArgument();
          }}});
    return info;
}

// After a finished run the helper VM and the flag have already been let go, and those two calls do
// nothing. The wait window's controller is kept until here.
KXBootCampVMCreator::~KXBootCampVMCreator()
{
    invalidateTrackableProxy();
    setWaitWindowController(nullptr);
    setHelperVM(nullptr);
    setHoldsHelperVMFlag(false);
}

DUITrackableProxy *KXBootCampVMCreator::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void KXBootCampVMCreator::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

// Everything is derived from the device the URL stands for, so the bundle path may differ from the
// URL given, as it does for a temporary import. On failure the object releases itself and returns
// nil; the caller must go on with the returned pointer only.
KXBootCampVMCreator *KXBootCampVMCreator::initWithFileURL(NSString *fileURL, bool shouldPreprocess,
                                                          bool isTemporary)
{
    NSString *device = KXBootCampDevicePathFromURL(fileURL);
    NSDictionary *info = device != nullptr ? KXBootCampBundleInfo(device, isTemporary) : nullptr;
    if (info == nullptr) {
        Log("KXBootCampVMCreator: no bundle to make for %s\n",
            fileURL != nullptr ? fileURL->UTF8String().c_str() : "nil");
        release();
        return nullptr;
    }
    fileURL_.reset(fileURL);
    diskPath_.reset(device);
    parentDir_.reset(NSDictionary::objectOfClassForKey<NSString>(info, "parentDir"));
    namePrefix_.reset(NSDictionary::objectOfClassForKey<NSString>(info, "namePrefix"));
    bundlePath_.reset(NSDictionary::objectOfClassForKey<NSString>(info, "bundlePath"));
    shouldPreprocess_ = shouldPreprocess;
    isTemporary_ = isTemporary;
    if (shouldPreprocess) {
        helperVMBundlePath_.reset(KXHelperVMBundlePath());
    }
    return this;
}

// Has no extension: the raw-disk tool is given this form, and the helper VM's disk is attached as
// the same path with ".vmdk" added.
std::string KXBootCampVMCreator::vDiskPath() const
{
    return ns::Text(bundlePath_.get()) + "/" + ns::Text(namePrefix_.get());
}

// One run at a time: a call during a run is ignored, and its target is never told. The wait window
// exists only with preprocessing, and later steps take its dialog manager as the sign that alerts
// can be shown.
void KXBootCampVMCreator::createVMWithTarget(id target, SEL selector, NSString *progressTitle)
{
    if (running_) {
        return;
    }
    doneTarget_ = target;
    doneSelector_ = selector;
    running_ = true;
    // Keeps the creator alive while only callbacks refer to it. The autorelease in
    // notifyTargetWithError balances this.
    retain();
    if (shouldPreprocess_) {
        auto wait = NSAdopt((new KXVMWaitWindowController)->init());
        wait->window()->setTitle(progressTitle != nullptr ? progressTitle->UTF8String() : "");
        wait->showWindow(this);
        setWaitWindowController(wait.get());
    }
    createVMBundle();
}

// An existing bundle is removed together with its whole parent folder, so nothing else may be kept
// there. A parent folder without the bundle is left as it is.
void KXBootCampVMCreator::createVMBundle()
{
    if (NSFileManager::defaultManager()->fileExistsAtPath(bundlePath_.get())) {
        RemoveFolder(parentDir_.get());
    }
    auto creator = NSAdopt((new DUISimpleVMCreator)->initWithHost(nullptr));
    creator->createBundlePath(bundlePath_.get(), this, sel_registerName("createVMDK:"), nullptr,
                              this, sel_registerName("onCreateAbort:"), nullptr);
}

void KXBootCampVMCreator::onCreateAbort()
{
    finishBootCampCreation(CreationError(kVMCreationFailed), false);
}

// Writes the descriptor through which a VM reaches the partition. It needs the bundle folder made
// by the step before, as the file goes inside it. A tool that cannot be started takes the same
// path as one that fails.
void KXBootCampVMCreator::createVMDK()
{
    OBXChildWatch *watch =
        KXRunRawDiskCreator({"create", ns::Text(diskPath_.get()), "0", vDiskPath(), "ide"});
    if (watch == nullptr) {
        onCreateVMDKFailure();
        return;
    }
    watch->waitWithTarget(this, sel_registerName("onCreateVMDKCompleted:args:"), nullptr);
}

void KXBootCampVMCreator::onCreateVMDKFailure()
{
    finishBootCampCreation(CreationError(kRawDiskCreationFailed), false);
}

// The status is the child's wait status, which OBXChildWatch interprets. No status at all counts
// as failure, as going on would attach a descriptor that may not exist.
void KXBootCampVMCreator::onCreateVMDKCompleted(NSNumber *status)
{
    if (status == nullptr || !OBXChildWatch::isSuccess(status->intValue())) {
        onCreateVMDKFailure();
        return;
    }
    if (shouldPreprocess_) {
        preprocessVMDK();
    } else {
        createVM();
    }
}

std::string KXBootCampVMCreator::helperVMLogPath() const
{
    return ns::Text(helperVMBundlePath_.get()) + "/" + kHelperVMLog;
}

bool KXBootCampVMCreator::searchLogFileForString(const char *text) const
{
    return KXFileContainsString(String(helperVMLogPath()), String(text));
}

// The flag lives in the shared application controller, and preprocessVMDK of another creator reads
// it to stay away from the one helper bundle. The member remembers whether this creator raised it.
void KXBootCampVMCreator::setHoldsHelperVMFlag(bool hold)
{
    // Only the flag this creator set is cleared: an import elsewhere may hold it.
    if (hold == holdsHelperVMFlag_) {
        return;
    }
    holdsHelperVMFlag_ = hold;
    if (KXController *app = KXController::sharedController()) {
        app->setIsHelperVMActive(hold);
    }
}

void KXBootCampVMCreator::preprocessVMDK()
{
    KXController *app = KXController::sharedController();
    DUIVMMgr *vmMgr = VMMgr();
    // The order matters: installing deletes the helper bundle, so the check for an active helper
    // VM comes first and cuts the rest short. Each of these failures only costs the preprocessing,
    // and creation continues after the warning.
    if ((app != nullptr && app->isHelperVMActive()) || vmMgr == nullptr ||
        !KXInstallHelperVM(helperVMBundlePath_.get())) {
        preprocessingFailed();
        return;
    }
    setHoldsHelperVMFlag(true);
    const std::string config = ns::Text(helperVMBundlePath_.get()) + "/" + kHelperVMConfig;
    // The wait window is there without a test, because this step is reached only with
    // preprocessing on, for which createVMWithTarget made one.
    vmMgr->openLocalVMFromURL(String(config), waitWindowController_->dlgMgr(), this,
                              Sel("onOpenHelperVMDoneWithInfoDictionary:"),
                              Sel("onCallbackAbortWithInfoDictionary:"),
                              NSMutableDictionary::dictionary());
}

void KXBootCampVMCreator::onOpenHelperVMDoneWithInfoDictionary(NSDictionary *info)
{
    auto *vm = info != nullptr ? dynamic_cast<DUIVM *>(info->objectForKey(DUIVMMgrCBInfoOpenDoneVM))
                               : nullptr;
    // Stored before anything else can fail, so that finishBootCampCreation closes the VM on the
    // error paths below.
    setHelperVM(vm);
    if (vm == nullptr || vm->devices() == nullptr) {
        finishBootCampCreation(CreationError(kUnknownError), true);
        return;
    }
    // Observed before the VM is powered on, since the guest's own power-off is what ends
    // preprocessing.
    vm->addObserver(this, "powerState");
    observesHelperVM_ = true;
    // Keeps the new disk from being committed half set up: the file and the bus type go in
    // together with the explicit commit below. The switch names no device, so it is turned back on
    // directly after the setters.
    DUISetAutocommitDisabled(true);
    auto *disk =
        dynamic_cast<DUIVMDeviceHardDiskProxy *>(vm->devices()->addDevice(DUIVMDeviceTypeHardDisk));
    if (disk != nullptr) {
        disk->setFileBackend(String(vDiskPath() + ".vmdk"));
        disk->setBusType(kIDEBus);
    }
    DUISetAutocommitDisabled(false);
    // The partition's descriptor is attached as it is: the disk item's own commit would
    // first bring the file to the new item's layout and size, converting or re-creating a
    // descriptor whose extent is not a device, the partition's data with it.
    if (disk == nullptr ||
        !disk->DUIVMDeviceProxy::commitWithTarget(this, Sel("onHardDriveCommitDone:"),
                                                  Sel("onCallbackAbortWithInfoDictionary:"),
                                                  NSMutableDictionary::dictionary())) {
        finishBootCampCreation(CreationError(kUnknownError), true);
    }
}

// Adds the guest tools image as a CD-ROM before power-on. Each way out leads to powerOnHelperVM,
// either directly or through the commit's callbacks.
void KXBootCampVMCreator::onHardDriveCommitDone(NSDictionary *)
{
    char *libdir = Config_GetPathName(kSupportFolder, "libdir");
    DUIVM *vm = helperVM_.get();
    if (libdir == nullptr || vm == nullptr || vm->devices() == nullptr) {
        // The path is a heap string owned by this method, so it is freed on both ways out; free
        // accepts null.
        free(libdir);
        powerOnHelperVM();
        return;
    }
    const std::string iso = std::string(libdir) + "/isoimages/windows.iso";
    free(libdir);
    DUISetAutocommitDisabled(true);
    auto *cdrom =
        dynamic_cast<DUIVMDeviceCDROMProxy *>(vm->devices()->addDevice(DUIVMDeviceTypeCDROM));
    if (cdrom != nullptr) {
        cdrom->setFileBackend(String(iso));
        cdrom->setUsesFileBackend(true);
        cdrom->setAutoDetect(false);
    }
    DUISetAutocommitDisabled(false);
    // The guest tools image is optional: without it the helper VM runs all the same.
    if (cdrom == nullptr ||
        !cdrom->commitWithTarget(this, Sel("powerOnHelperVM:"), Sel("onCDROMCommitAbort:"),
                                 NSMutableDictionary::dictionary())) {
        powerOnHelperVM();
    }
}

void KXBootCampVMCreator::onCDROMCommitAbort(NSDictionary *info)
{
    NSError *error = info != nullptr
                         ? dynamic_cast<NSError *>(info->objectForKey(DUICBInfoAbortError))
                         : nullptr;
    Log("KXBootCampVMCreator: the helper VM's CD-ROM was not added%s%s\n",
        error != nullptr ? ": " : "",
        error != nullptr ? error->localizedDescription().c_str() : "");
    powerOnHelperVM();
}

// Reached with or without the CD-ROM. Without a helper VM there is nothing to run, and the user
// gets the preprocessing warning instead.
void KXBootCampVMCreator::powerOnHelperVM()
{
    if (helperVM_ == nullptr) {
        preprocessingFailed();
        return;
    }
    helperVM_->setPowerState(kPoweredOn, kDefaultPowerOption, this, Sel("preprocessingFailed:"),
                             Sel("onPowerOnHelperVMDone:"), nullptr);
}

// The answer to the power-on request and the guest's power-off can arrive in either order.
// helperVMRan_ marks that the outcome was already handled; without that test a late answer would
// start createVM a second time or report an error for a run that succeeded.
void KXBootCampVMCreator::onPowerOnHelperVMDone()
{
    if (helperVMRan_) {
        return;  // its power-off was seen first
    }
    if (helperVM_ != nullptr && helperVM_->powerState() != kPoweredOn &&
        access(helperVMLogPath().c_str(), F_OK) == 0) {
        // A guest quick enough has powered the helper VM off before this answer came, the
        // powered-on state never reported: the log of the run it wrote tells the outcome.
        if (observesHelperVM_) {
            helperVM_->removeObserver(this, "powerState");
            observesHelperVM_ = false;
        }
        onHelperVMCloseDone();
        return;
    }
    if (helperVM_ == nullptr || helperVM_->powerState() != kPoweredOn) {
        finishBootCampCreation(CreationError(kUnknownError), true);
    }
    // Else the helper VM runs until its guest powers it off.
}

// Reacts only to the helper VM reaching powered off; other states on the way there are ignored.
// Observation stops before the outcome is handled, so it is handled once, and clearing the flag
// keeps setHelperVM from removing the observer again.
void KXBootCampVMCreator::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath != "powerState" || object != helperVM_ || helperVM_ == nullptr ||
        helperVM_->powerState() != kPoweredOff) {
        return;
    }
    helperVM_->removeObserver(this, "powerState");
    observesHelperVM_ = false;
    onHelperVMCloseDone();
}

// Reads the outcome from the log. "200 reconfig :" lets creation go on and is tested first, so it
// wins if both lines are present. "401 reconfig :" ends the run with the advice to shut Windows
// down cleanly. Any other log, or none, leads to the warning and then to createVM.
void KXBootCampVMCreator::onHelperVMCloseDone()
{
    helperVMRan_ = true;
    if (searchLogFileForString("200 reconfig :")) {
        createVM();
    } else if (searchLogFileForString("401 reconfig :")) {
        // Passed as no helper VM error, so the target gets this message as it stands, without the
        // preprocessing prefix.
        finishBootCampCreation(CreationError(kCannotMountVolume, kCannotMountVolumeRecovery),
                               false);
    } else {
        preprocessingFailed();
    }
}

void KXBootCampVMCreator::onCallbackAbortWithInfoDictionary(NSDictionary *info)
{
    NSError *error = info != nullptr
                         ? dynamic_cast<NSError *>(info->objectForKey(DUICBInfoAbortError))
                         : nullptr;
    finishBootCampCreation(error != nullptr ? error : CreationError(kUnknownError), true);
}

// Not an end of the run: the user is warned, and the VM is created from the partition as it is.
// Without a dialog manager the warning is skipped.
void KXBootCampVMCreator::preprocessingFailed()
{
    NSError *warning = CreationError(kPreprocessingFailed, kPreprocessingFailedRecovery);
    DUIDlgMgr *dlgMgr =
        waitWindowController_ != nullptr ? waitWindowController_->dlgMgr() : nullptr;
    if (dlgMgr == nullptr) {
        createVM();
        return;
    }
    dlgMgr->beginAlert(NSAlert::alertWithError(warning), this,
                       Sel("warningAlertDidEnd:returnCode:contextInfo:"), nullptr);
}

// The alert's return code is not looked at; creation goes on however the alert was closed.
void KXBootCampVMCreator::warningAlertDidEnd(NSAlert *alert)
{
    if (alert != nullptr) {
        alert->window()->orderOut(nullptr);
    }
    createVM();
}

// Saves the final VM over the descriptor that createVMDK wrote; both the plain and the
// preprocessed path end here. A helper VM that ran but logged no known outcome still has its
// version lines used.
void KXBootCampVMCreator::createVM()
{
    auto data = NSAdopt((new DUIVMCreatorData)->init());
    data->setParentDirectory(parentDir_.get());
    data->setName(namePrefix_.get());
    // Only a log this run's helper VM wrote tells the version: a busy or failed helper VM
    // leaves an earlier run's log in its bundle.
    const std::string key = KXBootCampGuestOSKey(
        shouldPreprocess_ && helperVMRan_, helperVMRan_ ? String(helperVMLogPath()) : nullptr);
    DUIClientHost *host = DUIGetLocalClientHost();
    NSArray *guests = host != nullptr ? host->guestOSesByFamily(String("windows")) : nullptr;
    // Takes the first guest whose key matches. With no host or no match the data keeps the guest
    // info it started with, and the VM is created all the same.
    for (CFIndex i = 0; guests != nullptr && i < guests->count(); i++) {
        auto *guest = static_cast<DUIGuestOSInfo *>(guests->objectAtIndex(i));
        if (guest->key() != nullptr && ns::Text(guest->key()) == key) {
            data->setGosInfo(guest);
            break;
        }
    }
    if (data->windowsExpress() != nullptr) {
        data->windowsExpress()->setUseExpressInstall(false);
    }
    data->setUseExistingDisk(true);
    data->setDiskBusType(0);
    // A bare file name, without the bundle's path, for the descriptor already made in the bundle.
    data->setVirtualDiskPath(String(ns::Text(namePrefix_.get()) + ".vmdk"));
    configPath_.reset(data->configPath());
    auto creator = NSAdopt((new DUISimpleVMCreator)->initWithHost(nullptr));
    creator->setIsBootCampVM();
    // A failure here goes through onCreateAbort, the same handler as a failed bundle creation, and
    // so gives the same message.
    creator->saveGuestWithData(data.get(), nullptr, this, sel_registerName("onCreateVMDone:"),
                               nullptr, this, sel_registerName("onCreateAbort:"), nullptr);
}

void KXBootCampVMCreator::onCreateVMDone()
{
    finishBootCampCreation(nullptr, false);
}

// Letting go of a helper VM means to stop observing it and then to close it, in that order, so
// that a state change during closing is not taken for the guest's power-off. Both results of the
// close go to a selector that does nothing. Setting the VM already held changes nothing.
void KXBootCampVMCreator::setHelperVM(DUIVM *vm)
{
    if (vm == helperVM_) {
        return;
    }
    if (helperVM_ != nullptr) {
        if (observesHelperVM_) {
            helperVM_->removeObserver(this, "powerState");
            observesHelperVM_ = false;
        }
        if (DUIVMMgr *vmMgr = VMMgr()) {
            vmMgr->closeVM(helperVM_.get(), this, Sel("onDummyCloseVMDone:"),
                           Sel("onDummyCloseVMDone:"), nullptr);
        }
    }
    helperVM_.reset(vm);
}

void KXBootCampVMCreator::setWaitWindowController(KXVMWaitWindowController *controller)
{
    waitWindowController_.reset(controller);
}

// A nil error means success. On failure with a wait window the run stays open until the alert is
// closed: running_ and the helper flag remain set, so a new createVMWithTarget is ignored until
// then. With isHelperVMError an error "X" is shown as "X", while the target hears "A failure
// occurred during preprocessing: X." in the user's language, with the same recovery text.
void KXBootCampVMCreator::finishBootCampCreation(NSError *error, bool isHelperVMError)
{
    setHelperVM(nullptr);
    if (error == nullptr) {
        notifyTargetWithError(nullptr);
        return;
    }
    NSError *reported = error;
    if (isHelperVMError) {
        reported = VMErrorWithDescription(
            DUILocalizedFormat(kHelperVMError, error->localizedDescription().c_str()),
            RecoveryOf(error), kErrorDomain, 0);
    }
    DUIDlgMgr *dlgMgr =
        waitWindowController_ != nullptr ? waitWindowController_->dlgMgr() : nullptr;
    if (dlgMgr == nullptr) {
        // No wait window without preprocessing: the target hears at once and the folder stays.
        notifyTargetWithError(reported);
        return;
    }
    // The alert shows the underlying error; the target hears the one to report.
    NSRetain(reported);  // handed to the alert's end handler
    dlgMgr->beginAlert(NSAlert::alertWithError(error), this,
                       Sel("errorAlertDidEnd:returnCode:contextInfo:"), reported);
}

void KXBootCampVMCreator::errorAlertDidEnd(NSAlert *alert, NSError *error)
{
    if (alert != nullptr) {
        alert->window()->orderOut(nullptr);
    }
    // Deleted before the target is told, so that the target does not find a half-made bundle.
    deleteVMBundle();
    notifyTargetWithError(error);
    NSRelease(error);  // the reference the alert's context held
}

// Ends the run; a second call does nothing. The state is reset and the window closed before the
// message is sent, so the target may start another run from inside its handler.
void KXBootCampVMCreator::notifyTargetWithError(NSError *error)
{
    if (!running_) {
        return;
    }
    running_ = false;
    setHoldsHelperVMFlag(false);
    if (waitWindowController_ != nullptr) {
        waitWindowController_->close();
    }
    NSSend(doneTarget_, doneSelector_, error);
    // Deferred instead of an immediate release, because callers still use the creator after this
    // returns.
    autorelease();
}

// Removes the parent folder with all it holds, not just the bundle, as createVMBundle does for a
// leftover one.
void KXBootCampVMCreator::deleteVMBundle()
{
    RemoveFolder(parentDir_.get());
}
