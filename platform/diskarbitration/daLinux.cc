/*
 * Describes, unmounts and ejects disks by joining two views of the system: the block device table
 * and the kernel's mount table. Each request looks its device up afresh and reads the mount table
 * again, so no mount state is kept between calls. Unmount and Eject share the helpers that collect
 * a disk's partitions and their mounts. The loop device snapshot is separate: a caller takes one,
 * later takes another, and passes both to the two comparing functions at the end to learn what
 * went and what came.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cfNumber.h"
#include "cfRuntime.h"
#include "daSource.h"
#include "log.h"

namespace {

// Mount points in mountinfo escape blanks, tabs, new lines and back-slashes as \ooo.
std::string Unescape(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        // Needs three octal digits after the back-slash; find_first_not_of gives npos, the largest
        // value, when only digits remain, so an escape at the very end passes too. "\040" becomes
        // a blank, while an incomplete "\04" is copied as it stands.
        bool octal = field[i] == '\\' && i + 3 < field.size() &&
                     field.find_first_not_of("01234567", i + 1) >= i + 4;
        if (octal) {
            out += (char)std::stoi(field.substr(i + 1, 3), nullptr, 8);
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Returns 0 or the errno value itself, the convention Unmount expects of whichever function it was
// given.
int Umount(const std::string &mountPoint)
{
    return umount2(mountPoint.c_str(), 0) == 0 ? 0 : errno;
}

void SetString(CFMutableDictionaryRef dict, CFStringRef key, const std::string &value)
{
    // The dictionary's value callbacks retain the string, so the reference created here is
    // released.
    CFStringRef v = CFRuntime_CreateString(value);
    CFDictionarySetValue(dict, key, v);
    CFRelease(v);
}

std::string BaseName(const std::string &path)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
    return path.substr(path.rfind('/') + 1);
}

// What the user knows the medium by: a partition's label, the drive's model, an image's
// file name, else the disk's device name.
std::string MediaName(const BlockDevice &dev)
{
    if (!dev.partName.empty()) {
        return dev.partName;
    }
    if (!dev.model.empty()) {
        return dev.model;
    }
    if (!dev.backingFile.empty()) {
        return BaseName(dev.backingFile);
    }
    return dev.wholeName;
}

bool IsOpticalDrive(const std::string &sysRoot, const std::string &wholeName)
{
    std::ifstream in(sysRoot + "/class/block/" + wholeName + "/device/type");
    // Stays -1 when the type file cannot be opened; then only the name decides, and "sr0" passes.
    int type = -1;
    in >> type;
    return type == 5 || wholeName.compare(0, 2, "sr") == 0;
}

}  // namespace

// Lines that lack the expected fields are skipped, and a file that cannot be opened gives an empty
// list. The line "29 1 8:2 / /mnt/My\040Disk rw shared:1 - ext4 /dev/sdb2 rw" gives mount 29 of
// device 8:2 at "/mnt/My Disk" from /dev/sdb2. Entries keep the order of the table, which Unmount
// relies on.
std::vector<DAMountEntry> DA_ReadMountInfo(const std::string &path)
{
    std::vector<DAMountEntry> entries;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        DAMountEntry e;
        int parent;
        std::string root, mountPoint, word;
        if (!(fields >> e.mountId >> parent >> e.devNumber >> root >> mountPoint)) {
            continue;
        }
        // Optional fields run up to the lone "-"; the file-system type and source follow.
        while (fields >> word && word != "-") {
        }
        std::string fsType, source;
        if (word != "-" || !(fields >> fsType >> source)) {
            continue;
        }
        e.mountPoint = Unescape(mountPoint);
        e.source = Unescape(source);
        entries.push_back(e);
    }
    return entries;
}

// An empty unmount function selects the real system call; the paths and the function can be
// replaced to run against prepared files.
DALinuxDiskSource::DALinuxDiskSource(BlockDeviceTable table, std::string mountInfo,
                                     std::string fdInfoDir,
                                     std::function<int(const std::string &)> unmount)
    : table_(std::move(table)),
      mountInfo_(std::move(mountInfo)),
      fdInfoDir_(std::move(fdInfoDir)),
      unmount_(unmount ? std::move(unmount) : Umount)
{
}

bool DALinuxDiskSource::Exists(const std::string &name)
{
    return table_.Find(name).has_value();
}

std::string DALinuxDiskSource::WholeDiskOf(const std::string &name)
{
    auto dev = table_.Find(name);
    return dev ? dev->wholeName : "";
}

// The caller owns the returned dictionary and must release it; an unknown name gives NULL. Model
// and protocol are left out when empty rather than stored as empty strings.
CFDictionaryRef DALinuxDiskSource::CopyDescription(const std::string &name)
{
    auto dev = table_.Find(name);
    if (!dev) {
        return NULL;
    }
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    int64 size = (int64)dev->sizeBytes;
    CFNumberRef sizeNumber = CFNumberCreate(NULL, kCFNumberSInt64Type, &size);
    CFDictionarySetValue(d, kDADiskDescriptionMediaSizeKey, sizeNumber);
    CFRelease(sizeNumber);
    SetString(d, kDADiskDescriptionMediaNameKey, MediaName(*dev));
    SetString(d, kDADiskDescriptionMediaBSDNameKey, dev->name);
    CFDictionarySetValue(d, kDADiskDescriptionMediaWholeKey,
                         dev->partition ? kCFBooleanFalse : kCFBooleanTrue);
    CFDictionarySetValue(d, kDADiskDescriptionMediaRemovableKey,
                         dev->removable ? kCFBooleanTrue : kCFBooleanFalse);
    // A USB disk counts as external even when the kernel does not flag it as removable.
    bool external = dev->removable || dev->interconnect == "USB";
    CFDictionarySetValue(d, kDADiskDescriptionDeviceInternalKey,
                         external ? kCFBooleanFalse : kCFBooleanTrue);
    if (!dev->model.empty()) {
        SetString(d, kDADiskDescriptionDeviceModelKey, dev->model);
    }
    if (!dev->interconnect.empty()) {
        SetString(d, kDADiskDescriptionDeviceProtocolKey, dev->interconnect);
    }
    return d;
}

std::vector<BlockDevice> DALinuxDiskSource::DiskAndPartitions(const std::string &wholeName) const
{
    std::vector<BlockDevice> all = table_.All();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const BlockDevice &d) { return d.wholeName != wholeName; }),
              all.end());
    return all;
}

std::vector<DAMountEntry> DALinuxDiskSource::MountsOf(const std::vector<BlockDevice> &devices) const
{
    std::vector<DAMountEntry> mounts;
    for (const DAMountEntry &e : DA_ReadMountInfo(mountInfo_)) {
        for (const BlockDevice &dev : devices) {
            // The source name is compared as well because some file systems, such as Btrfs, show a
            // device number of their own in the mount table. The break keeps a mount from being
            // listed twice when its number matches one device and its source another.
            if (e.devNumber == dev.devNumber || e.source == "/dev/" + dev.name) {
                mounts.push_back(e);
                break;
            }
        }
    }
    return mounts;
}

std::optional<DAReturn> DALinuxDiskSource::Unmount(const std::string &name, bool whole)
{
    auto dev = table_.Find(name);
    if (!dev) {
        return kDAReturnNotFound;
    }
    std::vector<DAMountEntry> mounts =
        MountsOf(whole ? DiskAndPartitions(dev->wholeName) : std::vector<BlockDevice>{*dev});
    if (mounts.empty()) {
        return kDAReturnNotMounted;
    }
    // All mounts are checked before the first is taken off, so a disk that holds the root file
    // system is refused with its other partitions still mounted.
    for (const DAMountEntry &m : mounts) {
        if (m.mountPoint == "/") {
            return kDAReturnNotPermitted;
        }
    }
    if (geteuid() != 0) {
        return kDAReturnNotPrivileged;
    }
    // Mounts stacked on others come later in the table: take them off first.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        int err = unmount_(it->mountPoint);
        // EINVAL means the path is no longer a mount point and ENOENT that it no longer exists;
        // both leave nothing to undo. Any other error ends the loop, and mounts already taken off
        // stay off.
        if (err == 0 || err == EINVAL || err == ENOENT) {  // gone meanwhile
            continue;
        }
        Log("DA: unmounting %s from %s failed: %s\n", name.c_str(), it->mountPoint.c_str(),
            strerror(err));
        return err == EBUSY                    ? kDAReturnBusy
               : err == EPERM || err == EACCES ? kDAReturnNotPrivileged
                                               : kDAReturnError;
    }
    return kDAReturnSuccess;
}

std::optional<DAReturn> DALinuxDiskSource::Eject(const std::string &name)
{
    auto dev = table_.Find(name);
    if (!dev) {
        return kDAReturnNotFound;
    }
    // One mounted partition is enough to refuse, even if the name given is that of another
    // partition on the disk.
    if (!MountsOf(DiskAndPartitions(dev->wholeName)).empty()) {
        return kDAReturnBusy;
    }
    // Other drives have no tray to open, so being unmounted is all that is asked of them.
    if (!IsOpticalDrive(table_.sysRoot(), dev->wholeName)) {
        return kDAReturnSuccess;
    }
    std::string path = table_.devRoot() + "/" + dev->wholeName;
    // O_NONBLOCK lets the drive be opened even when it holds no readable disc.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EACCES || errno == EPERM ? kDAReturnNotPrivileged : kDAReturnError;
    }
    int rc = ioctl(fd, CDROMEJECT, 0);
    // Saved at once, since close may overwrite errno before it is logged and mapped.
    int err = errno;
    close(fd);
    if (rc != 0) {
        Log("DA: ejecting %s failed: %s\n", dev->wholeName.c_str(), strerror(err));
        return err == EBUSY ? kDAReturnBusy : kDAReturnError;
    }
    return kDAReturnSuccess;
}

std::optional<DAReturn> DALinuxDiskSource::Mount(const std::string &name)
{
    Log("DA: mount of %s requested; this host has no automatic mounter.\n", name.c_str());
    // Guards the list against mountRequests, which copies it under the same lock. Success here
    // means the request was recorded, not that anything was mounted.
    std::lock_guard<std::mutex> guard(mountRequestsLock_);
    mountRequests_.push_back(name);
    return kDAReturnSuccess;
}

std::vector<std::string> DALinuxDiskSource::mountRequests() const
{
    std::lock_guard<std::mutex> guard(mountRequestsLock_);
    return mountRequests_;
}

std::string DALinuxDiskSource::MountSourceOf(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return "";
    }
    // The descriptor's own mount when the kernel names it; the first mount of its device
    // otherwise.
    int mountId = -1;
    std::ifstream info(fdInfoDir_ + "/" + std::to_string(fd));
    for (std::string line; std::getline(info, line);) {
        // The prefix is seven characters long, and atoi skips the blank space after it. The id
        // tells apart several mounts of one device, which the device number cannot.
        if (line.compare(0, 7, "mnt_id:") == 0) {
            mountId = atoi(line.c_str() + 7);
        }
    }
    // Built in the major:minor form of the mount table, such as "8:2", so that the two compare as
    // strings.
    std::string devNumber =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::vector<DAMountEntry> mounts = DA_ReadMountInfo(mountInfo_);
    for (const DAMountEntry &e : mounts) {
        if (mountId >= 0 && e.mountId == mountId) {
            return e.source;
        }
    }
    for (const DAMountEntry &e : mounts) {
        if (e.devNumber == devNumber) {
            return e.source;
        }
    }
    return "";
}

// Read often: only the loop devices' own sysfs files, never the devices themselves.
DALoopDevices DALinuxDiskSource::LoopDevices()
{
    // Gives an empty string for a file that is missing, which the loops below take as "not
    // attached" or "no such device".
    auto readLine = [](const std::string &path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    };
    const std::string block = table_.sysRoot() + "/class/block";
    std::vector<std::string> names;
    DIR *dir = opendir(block.c_str());
    for (struct dirent *e; dir != NULL && (e = readdir(dir)) != NULL;) {
        if (strncmp(e->d_name, "loop", 4) == 0) {
            names.push_back(e->d_name);
        }
    }
    if (dir != NULL) {
        closedir(dir);
    }
    DALoopDevices loops;
    // Only attached loop devices get an entry: partitions have no backing_file of their own, and
    // an unused device yields an empty one.
    for (const std::string &name : names) {
        std::string backing = readLine(block + "/" + name + "/loop/backing_file");
        // The same disk still, when its file was removed while attached.
        const std::string deleted = " (deleted)";
        // "/tmp/a.img (deleted)" is stored as "/tmp/a.img", so removing the file does not look
        // like a change of disk to the comparisons below.
        if (backing.size() > deleted.size() && backing.ends_with(deleted)) {
            backing.resize(backing.size() - deleted.size());
        }
        if (!backing.empty()) {
            loops[name] = DALoopDevice(0, std::move(backing));
        }
    }
    // A device's mounts are those of the loop device itself and of its partitions (loop3p1).
    std::map<std::string, std::string> wholeOfDevNumber;
    for (const std::string &name : names) {
        size_t p = name.rfind('p');
        // For "loop3p1" the last p is at 5, giving "loop3". For an unattached "loop3" it is the p
        // of "loop" at 3, which p > 4 rules out, so the name stays empty and is not counted.
        std::string whole = loops.count(name) != 0 ? name
                            : p != std::string::npos && p > 4 ? name.substr(0, p) : "";
        if (loops.count(whole) != 0) {
            wholeOfDevNumber[readLine(block + "/" + name + "/dev")] = whole;
        }
    }
    for (const DAMountEntry &m : DA_ReadMountInfo(mountInfo_)) {
        auto whole = wholeOfDevNumber.find(m.devNumber);
        if (whole != wholeOfDevNumber.end()) {
            // The key was checked against loops when the map was filled, so this never adds a
            // device. Each line of the table counts, so a device mounted in two places has two
            // mounts.
            loops[whole->second].mounts++;
        }
    }
    return loops;
}

std::vector<std::string> DA_DisappearedDisks(const DALoopDevices &before,
                                            const DALoopDevices &after)
{
    std::vector<std::string> gone;
    for (const auto &[name, then] : before) {
        auto now = after.find(name);
        // Losing the last mount counts as going even though the file is still attached: mounts
        // falling from 2 to 1 report nothing, from 1 to 0 the disk. A device that was never
        // mounted goes only when it is detached or its file changes.
        if (now == after.end() || now->second.backingFile != then.backingFile ||
            (then.mounts > 0 && now->second.mounts == 0)) {
            gone.push_back(name);
        }
    }
    return gone;
}

std::vector<std::string> DA_AppearedDisks(const DALoopDevices &before, const DALoopDevices &after)
{
    std::vector<std::string> came;
    for (const auto &[name, now] : after) {
        auto then = before.find(name);
        // Mounts play no part here, so mounting an attached disk is not an appearance. A device
        // whose file changed between the snapshots is in both lists, as the old disk gone and the
        // new one come.
        if (then == before.end() || then->second.backingFile != now.backingFile) {
            came.push_back(name);
        }
    }
    return came;
}
