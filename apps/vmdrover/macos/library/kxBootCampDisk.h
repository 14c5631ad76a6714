// One host disk that may hold a Boot Camp partition, and the scan of the host's disks. The
// scan reports each disk it has checked by KXBootCampDiskDoneNotification (the disk as the
// object) on the main thread. This host has no disk scanner yet: a scan reports nothing.
#pragma once

#include "foundationValues.h"

extern const char KXBootCampDiskDoneNotification[];

class KXBootCampDisk : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The disk at the file URL of its library entry, with what its check found.
    KXBootCampDisk(NSString *fileURL, bool hasBootCampPartition, bool shouldDisplay);

    // Starts checking the host's disks; with reset the list of disks to ignore is cleared.
    static void checkDisksForBootCampWithListReset(bool reset);

    NSString *fileURL() const { return fileURL_.get(); }
    bool hasBootCampPartition() const { return hasBootCampPartition_; }
    bool shouldDisplayDisk() const { return shouldDisplay_; }

private:
    NSHolder<NSString> fileURL_;
    bool hasBootCampPartition_;
    bool shouldDisplay_;
};
