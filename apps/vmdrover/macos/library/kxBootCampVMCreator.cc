#include "kxBootCampVMCreator.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "duiController.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "duiSimpleVMCreator.h"
#include "duiVMCreatorData.h"
#include "foundationFileManager.h"
#include "foundationText.h"
#include "kxBootCampDisk.h"
#include "log.h"
#include "obxChildWatch.h"
#include "vmError.h"
#include "vmSupportPaths.h"

extern char **environ;

namespace {

const char kHelperVM[] = "tamsel-1.0.ombrixvm";
const char kGrep[] = "/usr/bin/grep";
const char kErrorDomain[] = "kxErrorDomain";
const char kVMCreationFailed[] =
    "@&!*@*@(msg.dui.vmlibrary.bootcamp.vmCreationFailed)Could not create the virtual machine "
    "for your Boot Camp partition.";
const char kRawDiskCreationFailed[] =
    "@&!*@*@(msg.dui.vmlibrary.bootcamp.rawDiskCreationFailed)Could not create the virtual "
    "disk for your Boot Camp virtual machine.";

NSString *Str(const std::string &text)
{
    return NSString::stringWithUTF8String(text.c_str());
}

NSError *CreationError(const char *message)
{
    return VMErrorWithDescription(DUILocalizedString(message), nullptr, kErrorDomain, 0);
}

// The whole folder, links not followed.
void RemoveFolder(NSString *path)
{
    if (path != nullptr && NSFileManager::defaultManager()->fileExistsAtPath(path)) {
        NSFileManager::defaultManager()->removeFileAtPath(path, nullptr);
    }
}

}  // namespace

NSString *KXHelperVMBundlePath()
{
    NSString *helpers = VMHelperSupportPath();
    if (helpers == nullptr) {
        return nullptr;
    }
    return NSString::stringWithUTF8String((ns::Text(helpers) + "/" + kHelperVM).c_str());
}

bool KXInstallHelperVM(NSString *destination)
{
    NSString *master = NSBundle::mainBundle()->pathForResource(Str(kHelperVM), nullptr);
    if (master == nullptr || destination == nullptr) {
        Log("KXInstallHelperVM: no helper VM%s\n", master == nullptr ? " in the bundle" : "");
        return false;
    }
    const std::string from = ns::Text(master);
    const std::string to = ns::Text(destination);
    const size_t slash = to.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return false;
    }
    const std::string folder = to.substr(0, slash);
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
    if (lstat(to.c_str(), &st) == 0 &&
        !NSFileManager::defaultManager()->removeFileAtPath(destination, nullptr)) {
        return false;
    }
    char *const argv[] = {const_cast<char *>("cp"),       const_cast<char *>("-RP"),
                          const_cast<char *>("--"),       const_cast<char *>(from.c_str()),
                          const_cast<char *>(to.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(to.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

bool KXFileContainsString(NSString *path, NSString *string)
{
    if (path == nullptr || string == nullptr) {
        return false;
    }
    const std::string file = ns::Text(path);
    const std::string wanted = ns::Text(string);
    int out[2];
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
    close(out[1]);
    if (spawned != 0) {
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
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string KXBootCampGuestOSKey(bool preprocessed, NSString *logPath)
{
    if (!preprocessed) {
        return "winxppro";
    }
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
        key = v104 && v103 ? "windows7srv" : "windows7";
    } else {
        key = "winxppro";
    }
    return v103 ? key + "-64" : key;
}

const NSClassInfo &KXBootCampVMCreator::Class()
{
    auto step = [](void (KXBootCampVMCreator::*method)()) {
        return [method](id o, NSInvocation &) {
            (static_cast<KXBootCampVMCreator *>(o)->*method)();
            return NSArgument();
        };
    };
    static const NSClassInfo info(
        "KXBootCampVMCreator", &NSObject::Class(),
        {{"createVMDK:", "v@:@", step(&KXBootCampVMCreator::createVMDK)},
         {"onCreateAbort:", "v@:@", step(&KXBootCampVMCreator::onCreateAbort)},
         {"onCreateVMDone:", "v@:@", step(&KXBootCampVMCreator::onCreateVMDone)},
         {"onCreateVMDKCompleted:args:", "v@:@@", [](id o, NSInvocation &inv) {
              static_cast<KXBootCampVMCreator *>(o)->onCreateVMDKCompleted(
                  inv.arguments().empty() ? nullptr
                                          : dynamic_cast<NSNumber *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}

KXBootCampVMCreator::~KXBootCampVMCreator() = default;

KXBootCampVMCreator *KXBootCampVMCreator::initWithFileURL(NSString *fileURL, bool shouldPreprocess,
                                                          bool isTemporary)
{
    NSString *device = KXBootCampDevicePathFromURL(fileURL);
    NSDictionary *info = device != nullptr ? KXBootCampBundleInfo(device, isTemporary) : nullptr;
    if (info == nullptr || shouldPreprocess) {
        Log("KXBootCampVMCreator: no bundle to make for %s%s\n",
            fileURL != nullptr ? fileURL->UTF8String().c_str() : "nil",
            shouldPreprocess ? " with preprocessing" : "");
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
    return this;
}

std::string KXBootCampVMCreator::vDiskPath() const
{
    return ns::Text(bundlePath_.get()) + "/" + ns::Text(namePrefix_.get());
}

void KXBootCampVMCreator::createVMWithTarget(id target, SEL selector, NSString *)
{
    if (running_) {
        return;
    }
    doneTarget_ = target;
    doneSelector_ = selector;
    running_ = true;
    retain();
    createVMBundle();
}

void KXBootCampVMCreator::createVMBundle()
{
    if (NSFileManager::defaultManager()->fileExistsAtPath(bundlePath_.get())) {
        RemoveFolder(parentDir_.get());
    }
    auto *creator = (new DUISimpleVMCreator)->initWithHost(nullptr);
    creator->createBundlePath(bundlePath_.get(), this, sel_registerName("createVMDK:"), nullptr,
                              this, sel_registerName("onCreateAbort:"), nullptr);
    creator->release();
}

void KXBootCampVMCreator::onCreateAbort()
{
    finishBootCampCreation(CreationError(kVMCreationFailed), false);
}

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

void KXBootCampVMCreator::onCreateVMDKCompleted(NSNumber *status)
{
    if (status == nullptr || !OBXChildWatch::isSuccess(status->intValue())) {
        onCreateVMDKFailure();
        return;
    }
    createVM();
}

void KXBootCampVMCreator::createVM()
{
    auto *data = (new DUIVMCreatorData)->init();
    data->setParentDirectory(parentDir_.get());
    data->setName(namePrefix_.get());
    const std::string key = KXBootCampGuestOSKey(shouldPreprocess_, nullptr);
    DUIClientHost *host = DUIGetLocalClientHost();
    NSArray *guests = host != nullptr ? host->guestOSesByFamily(Str("windows")) : nullptr;
    for (CFIndex i = 0; guests != nullptr && i < guests->count(); i++) {
        auto *guest = static_cast<DUIGuestOSInfo *>(guests->objectAtIndex(i));
        if (guest->key != nullptr && ns::Text(guest->key) == key) {
            data->setGosInfo(guest);
            break;
        }
    }
    if (data->windowsExpress() != nullptr) {
        data->windowsExpress()->setUseExpressInstall(false);
    }
    data->setUseExistingDisk(true);
    data->setDiskBusType(0);
    data->setVirtualDiskPath(Str(ns::Text(namePrefix_.get()) + ".vmdk"));
    configPath_.reset(data->configPath());
    auto *creator = (new DUISimpleVMCreator)->initWithHost(nullptr);
    creator->setIsBootCampVM();
    creator->saveGuestWithData(data, nullptr, this, sel_registerName("onCreateVMDone:"), nullptr,
                               this, sel_registerName("onCreateAbort:"), nullptr);
    creator->release();
    data->release();
}

void KXBootCampVMCreator::onCreateVMDone()
{
    finishBootCampCreation(nullptr, false);
}

void KXBootCampVMCreator::finishBootCampCreation(NSError *error, bool)
{
    // No wait window without preprocessing: the target hears at once and the folder stays.
    notifyTargetWithError(error);
}

void KXBootCampVMCreator::notifyTargetWithError(NSError *error)
{
    if (!running_) {
        return;
    }
    running_ = false;
    NSSend(doneTarget_, doneSelector_, error);
    autorelease();
}

void KXBootCampVMCreator::deleteVMBundle()
{
    RemoveFolder(parentDir_.get());
}
