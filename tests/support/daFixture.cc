/*
 * Plays the disks behind the disk arbitration calls: the constructor installs the object as the
 * disk source and the destructor removes it. A test describes disks with AddDisk or Attach and
 * sets how they respond; descriptions, unmounts and ejects are then answered from those entries.
 * Unmount, Eject and Mount also log each request with the effective user at that moment, so a test
 * can check who asked for what. Mount sources are kept apart from the disks and are found by file
 * identity.
 */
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
    std::lock_guard<std::mutex> guard(lock_);
    Disk &disk = disks_[name];
    // Adding a known name again resets its entry to the defaults instead of keeping earlier
    // settings.
    disk = Disk();
    disk.name = name;
    disk.whole = whole;
    return disk;
}

void DADiskArbitrationFixture::Attach(const Disk &disk)
{
    std::lock_guard<std::mutex> guard(lock_);
    Disk &entry = disks_[disk.name];
    entry = disk;
    // Set after the copy, so the disk counts as attached whatever the caller's Disk says.
    entry.attached = true;
}

void DADiskArbitrationFixture::Detach(const std::string &name)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = disks_.find(name);
    if (it != disks_.end()) {
        // The entry stays, so the disk can still be described after it leaves LoopDevices; an
        // unknown name is ignored.
        it->second.attached = false;
    }
}

DALoopDevices DADiskArbitrationFixture::LoopDevices()
{
    std::lock_guard<std::mutex> guard(lock_);
    DALoopDevices attached;
    for (const auto &entry : disks_) {
        if (entry.second.attached) {
            attached[entry.first] = 1;
        }
    }
    return attached;
}

void DADiskArbitrationFixture::SetMountSource(int fd, const std::string &source)
{
    struct stat st;
    if (fstat(fd, &st) == 0) {
        // Keyed by device and inode, not by descriptor number, so another descriptor open on the
        // same file finds the same source.
        mountSources_[{st.st_dev, st.st_ino}] = source;
    }
}

std::string DADiskArbitrationFixture::WholeDiskOf(const std::string &name)
{
    auto it = disks_.find(name);
    if (it == disks_.end()) {
        return "";
    }
    // An empty whole marks a disk that is itself whole: "disk2" gives "disk2", and "disk2s1" with
    // whole "disk2" also gives "disk2".
    return it->second.whole.empty() ? name : it->second.whole;
}

// The caller owns the returned dictionary and must release it. An unknown disk and one marked as
// not described both give NULL.
CFDictionaryRef DADiskArbitrationFixture::CopyDescription(const std::string &name)
{
    std::lock_guard<std::mutex> guard(lock_);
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
        // The dictionary's callbacks retain the value, so the creating reference is given up here,
        // as for the other created values below.
        CFRelease(n);
    }
    if (!disk.mediaName.empty()) {
        CFStringRef s = CFRuntime_CreateString(disk.mediaName);
        CFDictionarySetValue(d, kDADiskDescriptionMediaNameKey, s);
        CFRelease(s);
    }
    CFDictionarySetValue(d, kDADiskDescriptionMediaWholeKey,
                         disk.whole.empty() ? kCFBooleanTrue : kCFBooleanFalse);
    // An unset optional leaves the key out altogether, which a reader can tell from a stored
    // false.
    if (disk.internal.has_value()) {
        CFDictionarySetValue(d, kDADiskDescriptionDeviceInternalKey,
                             *disk.internal ? kCFBooleanTrue : kCFBooleanFalse);
    }
    if (disk.removable.has_value()) {
        CFDictionarySetValue(d, kDADiskDescriptionMediaRemovableKey,
                             *disk.removable ? kCFBooleanTrue : kCFBooleanFalse);
    }
    if (disk.unit.has_value()) {
        int unit = *disk.unit;
        CFNumberRef n = CFNumberCreate(NULL, kCFNumberIntType, &unit);
        CFDictionarySetValue(d, kDADiskDescriptionMediaBSDUnitKey, n);
        CFRelease(n);
    }
    const std::pair<CFStringRef, const std::string *> texts[] = {
        {kDADiskDescriptionDeviceVendorKey, &disk.vendor},
        {kDADiskDescriptionDeviceModelKey, &disk.model},
        {kDADiskDescriptionVolumePathKey, &disk.volumePath},
    };
    for (const auto &[key, text] : texts) {
        if (!text->empty()) {
            CFStringRef s = CFRuntime_CreateString(*text);
            CFDictionarySetValue(d, key, s);
            CFRelease(s);
        }
    }
    return d;
}

std::optional<DAReturn> DADiskArbitrationFixture::Unmount(const std::string &name, bool whole)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Logged before any check, so requests that get no answer are recorded too. The whole flag
    // changes just the logged verb.
    requests_.push_back({whole ? "unmount whole" : "unmount", name, geteuid()});
    // An unknown name gets a default entry here, and the answer follows from the defaults.
    Disk &disk = disks_[name];
    if (!disk.unmountAnswers) {
        return std::nullopt;
    }
    if (!disk.mounted) {
        return kDAReturnNotMounted;
    }
    // A failed unmount leaves the disk mounted. With a success status, a mounted disk answers
    // success the first time and kDAReturnNotMounted the second.
    if (disk.unmountStatus == kDAReturnSuccess) {
        disk.mounted = false;
    }
    return disk.unmountStatus;
}

std::optional<DAReturn> DADiskArbitrationFixture::Eject(const std::string &name)
{
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back({"eject", name, geteuid()});
    const Disk &disk = disks_[name];
    if (!disk.ejectAnswers) {
        return std::nullopt;
    }
    // While the disk is mounted the configured status is not used; it takes effect once an unmount
    // has succeeded.
    return disk.mounted ? kDAReturnBusy : disk.ejectStatus;
}

std::optional<DAReturn> DADiskArbitrationFixture::Mount(const std::string &name)
{
    requests_.push_back({"mount", name, geteuid()});
    // The disk's entry is left as it was, so a disk unmounted earlier still counts as unmounted
    // for Eject.
    return kDAReturnSuccess;
}

std::string DADiskArbitrationFixture::MountSourceOf(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return "";
    }
    auto it = mountSources_.find({st.st_dev, st.st_ino});
    // An empty text stands both for a file without a recorded source and for a descriptor that
    // fstat refuses.
    return it != mountSources_.end() ? it->second : "";
}
