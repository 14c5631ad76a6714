// One host disk that may hold a Boot Camp partition, the registry of every such disk, the
// check of each by the raw-disk tool, the user's list of disks to ignore, and where the VM
// bundle of a disk lies. Checks report on the main thread. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "foundationValues.h"

class NSDictionary;

// Where the VM bundle that stands for a host disk lies, from the disk's device path
// ("/dev/disk0s3"): a folder of the Boot Camp support folder named by the medium's UUID, or
// by the device path with "%" and "/" escaped as "%" and two hex digits when it has none
// ("_temp" appended for the temporary folder of an import), and in it "Boot Camp
// partition.ombrixvm". The keys "parentDir", "namePrefix" and "bundlePath"; nil without a
// support folder.
NSDictionary *KXBootCampBundleInfo(NSString *devicePath, bool temporary);
// The "bundlePath" of KXBootCampBundleInfo.
NSString *KXBootCampBundleURL(NSString *devicePath, bool temporary);
// The device path a bundle below the support folder stands for: its first folder below the
// support folder, unescaped; a UUID gives the device path of the medium with that UUID. Only
// "/dev/" and a device name of letters and digits is a device path: anything else (a folder
// outside the support folder, escapes that decode to other paths, unknown UUIDs) gives nil.
NSString *KXBootCampDevicePathFromURL(NSString *url);

extern const char KXBootCampDiskDoneNotification[];
// Posted once a scan has checked every disk.
extern const char KXBootCampDiskAllDisksDoneNotification[];

class OBXChildWatch;
class NSNumber;

// Starts the raw-disk tool ("ombrix-rawdiskCreator" beside the VM executable) with the
// arguments; the watch of the child, or nil when it cannot be started (no tool, no fork).
OBXChildWatch *KXRunRawDiskCreator(const std::vector<std::string> &arguments);

// The user default of device paths whose Boot Camp entries the user deleted.
extern const char KXIgnoredBootCampDisksKey[];

class KXBootCampDisk : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Whether the path lies in the Boot Camp support folder.
    static bool isBootCampPath(NSString *path);
    // Checks every host hard disk; with reset the ignore list is cleared first.
    static void checkDisksForBootCampWithListReset(bool reset);
    // The one disk of the bundle URL, made and registered on first use (disks stay
    // registered for the process); nil when the URL names no device.
    static KXBootCampDisk *bootCampDiskForFileURL(NSString *fileURL);
    // Whether a registered disk has a Boot Camp partition or a check pending.
    static bool isBootCampAvailable();
    // Whether a registered disk has a check pending.
    static bool isBootCampCheckPending();

    NSString *fileURL() const { return fileURL_.get(); }
    NSString *diskPath() const { return diskPath_.get(); }
    bool hasBootCampPartition() const { return hasBootCampPartition_; }
    bool bootCampCheckIsPending() const { return bootCampCheckIsPending_; }
    // Whether a check of this disk runs now.
    bool isChecking() const { return checksRunning_ > 0; }
    // Puts the disk on the ignore list, so it is not shown until a search resets the list.
    void ignoreDisk();
    bool shouldDisplayDisk() const;

    // Runs the tool's "hasBootCamp" on the disk; its end posts KXBootCampDiskDoneNotification
    // and, once no disk is pending, KXBootCampDiskAllDisksDoneNotification. A tool that does
    // not start counts as a disk without a Boot Camp partition.
    void checkForBootCamp();
    void onCheckForBootCampCompleted(NSNumber *status);
    void setHasBootCampPartition(bool has);

protected:
    ~KXBootCampDisk() override = default;

private:
    KXBootCampDisk() = default;
    // nil, the disk released, when the URL names no device.
    KXBootCampDisk *initWithFileURL(NSString *fileURL);
    void checkEnded(bool hasPartition);

    NSHolder<NSString> fileURL_;
    NSHolder<NSString> diskPath_;
    bool hasBootCampPartition_ = false;
    bool bootCampCheckIsPending_ = true;
    int checksRunning_ = 0;
};
