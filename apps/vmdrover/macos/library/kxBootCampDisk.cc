#include "kxBootCampDisk.h"

#include <stdlib.h>

#include <string>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "duiController.h"
#include "duiHost.h"
#include "duiVMDeviceProxy.h"
#include "escape.h"
#include "foundationNotificationCenter.h"
#include "foundationUserDefaults.h"
#include "hostinfoDaemon.h"
#include "log.h"
#include "obxChildWatch.h"
#include "fileMacos.h"
#include "foundationText.h"
#include "vmFoundationAdditions.h"
#include "vmSupportPaths.h"

namespace {

const char kNamePrefix[] = "Boot Camp partition";
const char kBundleExtension[] = "ombrixvm";

// "/dev/" and a device name of letters and digits.
bool IsDevicePath(const std::string &path)
{
    const std::string prefix = "/dev/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (size_t i = prefix.size(); i < path.size(); i++) {
        const char c = path[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// A medium's UUID: hex digits and dashes.
bool IsUUID(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos;
}

std::string FolderName(const std::string &devicePath)
{
    const size_t slash = devicePath.find_last_of('/');
    char *uuid = FileMacos_GetUUIDFromBSDName(
        (slash == std::string::npos ? devicePath : devicePath.substr(slash + 1)).c_str());
    if (uuid != nullptr) {
        std::string name = uuid;
        free(uuid);
        if (!name.empty()) {
            return name;
        }
    }
    int escaped[256] = {};
    escaped[(unsigned char)'%'] = 1;
    escaped[(unsigned char)'/'] = 1;
    char *text = Escape_Do('%', escaped, devicePath.data(), devicePath.size(), nullptr);
    std::string name = text != nullptr ? text : "";
    free(text);
    return name;
}

}  // namespace

NSDictionary *KXBootCampBundleInfo(NSString *devicePath, bool temporary)
{
    NSString *support = VMBootCampSupportPath();
    if (support == nullptr || devicePath == nullptr) {
        return nullptr;
    }
    const std::string parent =
        ns::Text(support) + "/" + FolderName(ns::Text(devicePath)) + (temporary ? "_temp" : "");
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(NSString::stringWithUTF8String(parent.c_str()), "parentDir");
    info->setObject(NSString::stringWithUTF8String(kNamePrefix), "namePrefix");
    info->setObject(NSString::stringWithUTF8String(
                        (parent + "/" + kNamePrefix + "." + kBundleExtension).c_str()),
                    "bundlePath");
    return info;
}

NSString *KXBootCampBundleURL(NSString *devicePath, bool temporary)
{
    return NSDictionary::objectOfClassForKey<NSString>(KXBootCampBundleInfo(devicePath, temporary),
                                                       "bundlePath");
}

NSString *KXBootCampDevicePathFromURL(NSString *url)
{
    NSString *support = VMBootCampSupportPath();
    if (url == nullptr || support == nullptr ||
        !NSStringVMFoundationAdditions::isPathInDirectory(url, support)) {
        return nullptr;
    }
    const std::string path = ns::Text(url);
    const std::string base = ns::Text(support);
    if (path.size() <= base.size()) {
        return nullptr;
    }
    std::string rest = path.substr(base.size());
    const size_t start = rest.find_first_not_of('/');
    if (start == std::string::npos) {
        return nullptr;
    }
    rest = rest.substr(start);
    const std::string component = rest.substr(0, rest.find('/'));
    size_t size = 0;
    char *undone = static_cast<char *>(Escape_Undo('%', component.data(), component.size(), &size));
    if (undone == nullptr) {
        return nullptr;
    }
    const std::string decoded(undone, size);
    free(undone);
    if (decoded.find('\0') != std::string::npos) {
        return nullptr;
    }
    std::string device;
    if (!decoded.empty() && decoded[0] == '/') {
        device = decoded;
    } else if (IsUUID(decoded)) {
        if (char *found = FileMacos_GetDevicePathFromUUID(decoded.c_str())) {
            device = found;
            free(found);
        }
    }
    return IsDevicePath(device) ? NSString::stringWithUTF8String(device.c_str()) : nullptr;
}

const char KXBootCampDiskDoneNotification[] = "kxBootCampDiskDone";
const char KXBootCampDiskAllDisksDoneNotification[] = "kxBootCampDiskAllDisksDone";

OBXChildWatch *KXRunRawDiskCreator(const std::vector<std::string> &arguments)
{
    DUIClientHost *host = DUIGetLocalClientHost();
    NSString *tool = host != nullptr ? host->rawDiskCreatorFilePath() : nullptr;
    if (tool == nullptr || tool->UTF8String().empty()) {
        Log("KXBootCampDisk: no raw-disk tool\n");
        return nullptr;
    }
    const std::string path = tool->UTF8String();
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        Log("KXBootCampDisk: cannot start the raw-disk tool: %s\n", strerror(errno));
        return nullptr;
    }
    if (pid == 0) {
        Hostinfo_ResetProcessState(nullptr, 0);
        execv(argv[0], argv.data());
        _exit(1);
    }
    auto *watch = (new OBXChildWatch)->initWithPid(pid);
    watch->autorelease();
    return watch;
}

const char KXIgnoredBootCampDisksKey[] = "KXIgnoredBootCampDisks";

namespace {

// Every disk ever made, in order; retained, kept for the process.
std::vector<KXBootCampDisk *> &Registry()
{
    static auto *disks = new std::vector<KXBootCampDisk *>;
    return *disks;
}

std::vector<std::string> IgnoredDisks()
{
    std::vector<std::string> paths;
    auto *list = dynamic_cast<NSArray *>(
        NSUserDefaults::standardUserDefaults()->objectForKey(KXIgnoredBootCampDisksKey));
    for (CFIndex i = 0; list != nullptr && i < list->count(); i++) {
        if (auto *path = dynamic_cast<NSString *>(list->objectAtIndex(i))) {
            paths.push_back(path->UTF8String());
        }
    }
    return paths;
}

}  // namespace

KXBootCampDisk *KXBootCampDisk::bootCampDiskForFileURL(NSString *fileURL)
{
    if (fileURL == nullptr) {
        return nullptr;
    }
    for (KXBootCampDisk *disk : Registry()) {
        if (disk->fileURL_->UTF8String() == fileURL->UTF8String()) {
            return disk;
        }
    }
    KXBootCampDisk *disk = (new KXBootCampDisk)->initWithFileURL(fileURL);
    if (disk != nullptr) {
        Registry().push_back(disk);
    }
    return disk;
}

KXBootCampDisk *KXBootCampDisk::initWithFileURL(NSString *fileURL)
{
    NSString *device = KXBootCampDevicePathFromURL(fileURL);
    if (device == nullptr) {
        release();
        return nullptr;
    }
    fileURL_.reset(fileURL);
    diskPath_.reset(device);
    return this;
}

bool KXBootCampDisk::isBootCampAvailable()
{
    return std::any_of(Registry().begin(), Registry().end(), [](KXBootCampDisk *disk) {
        return disk->hasBootCampPartition_ || disk->bootCampCheckIsPending_;
    });
}

bool KXBootCampDisk::isBootCampCheckPending()
{
    return std::any_of(Registry().begin(), Registry().end(),
                       [](KXBootCampDisk *disk) { return disk->bootCampCheckIsPending_; });
}

bool KXBootCampDisk::isBootCampPath(NSString *path)
{
    return VMIsBootCampPath(path);
}

void KXBootCampDisk::checkDisksForBootCampWithListReset(bool reset)
{
    if (reset) {
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(KXIgnoredBootCampDisksKey);
    }
    DUIClientHost *host = DUIGetLocalClientHost();
    NSArray *devices = host != nullptr ? host->devices(DUIVMDeviceTypeHardDisk) : nullptr;
    std::vector<NSHolder<NSString>> urls;
    for (CFIndex i = 0; devices != nullptr && i < devices->count(); i++) {
        auto *device = dynamic_cast<NSDictionary *>(devices->objectAtIndex(i));
        auto *path = NSDictionary::objectOfClassForKey<NSString>(device, "devicePath");
        if (NSString *url = path != nullptr ? KXBootCampBundleURL(path, false) : nullptr) {
            urls.emplace_back(url);
        }
    }
    for (const NSHolder<NSString> &url : urls) {
        if (KXBootCampDisk *disk = bootCampDiskForFileURL(url.get())) {
            disk->checkForBootCamp();
        }
    }
}

void KXBootCampDisk::ignoreDisk()
{
    std::vector<std::string> ignored = IgnoredDisks();
    const std::string path = diskPath_->UTF8String();
    if (std::find(ignored.begin(), ignored.end(), path) != ignored.end()) {
        return;
    }
    NSMutableArray *list = NSMutableArray::array();
    for (const std::string &p : ignored) {
        list->addObject(NSString::stringWithUTF8String(p.c_str()));
    }
    list->addObject(diskPath_.get());
    NSUserDefaults::standardUserDefaults()->setObject(list, KXIgnoredBootCampDisksKey);
}

bool KXBootCampDisk::shouldDisplayDisk() const
{
    const std::vector<std::string> ignored = IgnoredDisks();
    return std::find(ignored.begin(), ignored.end(), diskPath_->UTF8String()) == ignored.end();
}

void KXBootCampDisk::setHasBootCampPartition(bool has)
{
    willChangeValueForKey("hasBootCampPartition");
    hasBootCampPartition_ = has;
    didChangeValueForKey("hasBootCampPartition");
}

void KXBootCampDisk::checkForBootCamp()
{
    retain();  // until the check ends
    checksRunning_++;
    bootCampCheckIsPending_ = true;
    OBXChildWatch *watch = KXRunRawDiskCreator({"hasBootCamp", diskPath_->UTF8String()});
    if (watch == nullptr) {
        // Counted as checked, so the end of all checks still comes.
        Log("KXBootCampDisk: %s counts as a disk without Boot Camp\n",
            diskPath_->UTF8String().c_str());
        checkEnded(false);
        return;
    }
    watch->waitWithTarget(this, sel_registerName("onCheckForBootCampCompleted:args:"), nullptr);
}

void KXBootCampDisk::onCheckForBootCampCompleted(NSNumber *status)
{
    checkEnded(status != nullptr && OBXChildWatch::isSuccess(status->intValue()));
}

void KXBootCampDisk::checkEnded(bool hasPartition)
{
    checksRunning_--;
    setHasBootCampPartition(hasPartition);
    bootCampCheckIsPending_ = false;
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->postNotificationName(KXBootCampDiskDoneNotification, this);
    if (!isBootCampCheckPending()) {
        center->postNotificationName(KXBootCampDiskAllDisksDoneNotification, this);
    }
    release();
}

const NSClassInfo &KXBootCampDisk::Class()
{
    static const NSClassInfo info(
        "KXBootCampDisk", &NSObject::Class(),
        {{"onCheckForBootCampCompleted:args:", "v@:@@", [](id o, NSInvocation &inv) {
              static_cast<KXBootCampDisk *>(o)->onCheckForBootCampCompleted(
                  inv.arguments().empty() ? nullptr
                                          : dynamic_cast<NSNumber *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}
