#include "daFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include "cfNumber.h"
#include "cfRuntime.h"

DADiskArbitrationFixture::DADiskArbitrationFixture()
{
    DA_SetDiskSource(this);
}

DADiskArbitrationFixture::~DADiskArbitrationFixture()
{
    DA_SetDiskSource(nullptr);
}

DADiskArbitrationFixture::Disk &DADiskArbitrationFixture::AddDisk(const std::string &name,
                                                                  const std::string &whole)
{
    Disk &disk = disks_[name];
    disk = Disk();
    disk.name = name;
    disk.whole = whole;
    return disk;
}

void DADiskArbitrationFixture::SetMountSource(int fd, const std::string &source)
{
    struct stat st;
    if (fstat(fd, &st) == 0) {
        mountSources_[{st.st_dev, st.st_ino}] = source;
    }
}

std::string DADiskArbitrationFixture::WholeDiskOf(const std::string &name)
{
    auto it = disks_.find(name);
    if (it == disks_.end()) {
        return "";
    }
    return it->second.whole.empty() ? name : it->second.whole;
}

CFDictionaryRef DADiskArbitrationFixture::CopyDescription(const std::string &name)
{
    auto it = disks_.find(name);
    if (it == disks_.end() || !it->second.described) {
        return NULL;
    }
    const Disk &disk = it->second;
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    if (disk.hasSize) {
        int64 size = (int64)disk.size;
        CFNumberRef n = CFNumberCreate(NULL, kCFNumberSInt64Type, &size);
        CFDictionarySetValue(d, kDADiskDescriptionMediaSizeKey, n);
        CFRelease(n);
    }
    if (!disk.mediaName.empty()) {
        CFStringRef s = CFRuntime_CreateString(disk.mediaName);
        CFDictionarySetValue(d, kDADiskDescriptionMediaNameKey, s);
        CFRelease(s);
    }
    CFDictionarySetValue(d, kDADiskDescriptionMediaWholeKey,
                         disk.whole.empty() ? kCFBooleanTrue : kCFBooleanFalse);
    if (disk.internal.has_value()) {
        CFDictionarySetValue(d, kDADiskDescriptionDeviceInternalKey,
                             *disk.internal ? kCFBooleanTrue : kCFBooleanFalse);
    }
    return d;
}

std::optional<DAReturn> DADiskArbitrationFixture::Unmount(const std::string &name, bool whole)
{
    requests_.push_back({whole ? "unmount whole" : "unmount", name, geteuid()});
    Disk &disk = disks_[name];
    if (!disk.unmountAnswers) {
        return std::nullopt;
    }
    if (!disk.mounted) {
        return kDAReturnNotMounted;
    }
    if (disk.unmountStatus == kDAReturnSuccess) {
        disk.mounted = false;
    }
    return disk.unmountStatus;
}

std::optional<DAReturn> DADiskArbitrationFixture::Eject(const std::string &name)
{
    requests_.push_back({"eject", name, geteuid()});
    const Disk &disk = disks_[name];
    if (!disk.ejectAnswers) {
        return std::nullopt;
    }
    return disk.mounted ? kDAReturnBusy : disk.ejectStatus;
}

std::optional<DAReturn> DADiskArbitrationFixture::Mount(const std::string &name)
{
    requests_.push_back({"mount", name, geteuid()});
    return kDAReturnSuccess;
}

std::string DADiskArbitrationFixture::MountSourceOf(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return "";
    }
    auto it = mountSources_.find({st.st_dev, st.st_ino});
    return it != mountSources_.end() ? it->second : "";
}
