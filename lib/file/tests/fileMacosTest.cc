/*
 * Tests the macOS file helpers that unmount, mount, describe and look up disks, with fixtures
 * playing Disk Arbitration and the IOKit registry. A test first fills a fixture with disks or
 * registry entries, then calls the helper by disk name, UUID or open descriptor, and compares the
 * result, the log text and the recorded requests. The unmount wait is a setting shared by the
 * whole process, so a test that changes it has to put it back. The last test uses no fixture and
 * reads the disks of the machine it runs on.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daFixture.h"
#include "fileMacos.h"
#include "fileMacosInt.h"
#include "ioKitLib.h"
#include "ioRegistryFixture.h"
#include "logCapture.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::TakeString;
using ombrix::test::TempDir;

namespace {

// Uses the monotonic clock, so a change of the system time during a test cannot distort a measured
// wait. 3 s and 250000000 ns come back as 3.25.
double Seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Short waits for Disk Arbitration during a test.
class ShortWait {
public:
    ShortWait() { FileMacosSetUnmountWait(0.2); }
    ~ShortWait() { FileMacosSetUnmountWait(30); }
};

// Open files whose mount sources the disk fixture reports.
class FilesOn {
public:
    // Keeps a reference to the fixture, so the fixture must be declared before this object and
    // outlive it.
    explicit FilesOn(DADiskArbitrationFixture &disks) : disks_(disks) {}
    ~FilesOn()
    {
        // The destructor body runs before the members are destroyed, so the descriptors are closed
        // while dir_ still exists.
        for (int fd : fds_) {
            close(fd);
        }
    }
    // A descriptor of a new file mounted from source ("" : no known source).
    int Open(const std::string &source)
    {
        // The count of descriptors so far makes the name unique: f0, then f1. Each source
        // therefore gets its own file and its own descriptor.
        int fd = open(dir_.write("f" + std::to_string(fds_.size()), "x").c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        fds_.push_back(fd);
        if (!source.empty()) {
            disks_.SetMountSource(fd, source);
        }
        return fd;
    }

private:
    DADiskArbitrationFixture &disks_;
    TempDir dir_;
    std::vector<int> fds_;
};

// Compared with the complete captured log, so the disk name, the status digits and the line end
// must match exactly. The text holds only for cases that use disk2.
const char kBusyUnmount[] = "FILE: DA reported failure to unmount disk2: F8DA0002.\n";
// Has a second role in the unmount table: a row whose log equals this text gets the short wait and
// the check of elapsed time.
const char kTimeout[] = "FILE: Timeout while waiting for the DA callback.\n";

}  // namespace

TEST(FileMacosUnmount, ResultsAndWaits)
{
    // Each row sets how the disk behaves, then what the caller asks for (whole, eject), then what
    // must come out. The fields are filled by position, so a new field has to be added to each row
    // in the same place.
    struct {
        const char *what;
        bool mounted;
        DAReturn unmountStatus;
        bool unmountAnswers;
        bool ejectAnswers;
        bool whole;
        bool eject;
        FileMacosUnmountResult expected;
        std::string log;
        // The requests in the order they must be made. An eject may only come after the unmount.
        std::vector<std::string> ops;
        // Counts answers delivered, not requests made. When the eject never answers, two requests
        // go out but just one callback arrives; when the unmount never answers, the count is 0.
        size_t callbacks;
    } cases[] = {
        {"mounted",
         true,
         kDAReturnSuccess,
         true,
         true,
         false,
         false,
         FILEMACOS_UNMOUNT_SUCCESS,
         "",
         {"unmount"},
         1},
        {"whole disk",
         true,
         kDAReturnSuccess,
         true,
         true,
         true,
         false,
         FILEMACOS_UNMOUNT_SUCCESS,
         "",
         {"unmount whole"},
         1},
        {"not mounted",
         false,
         kDAReturnSuccess,
         true,
         true,
         false,
         false,
         FILEMACOS_UNMOUNT_SUCCESS_ALREADY,
         "",
         {"unmount"},
         1},
        {"busy",
         true,
         kDAReturnBusy,
         true,
         true,
         false,
         false,
         FILEMACOS_UNMOUNT_ERROR,
         kBusyUnmount,
         {"unmount"},
         1},
        {"eject",
         true,
         kDAReturnSuccess,
         true,
         true,
         false,
         true,
         FILEMACOS_UNMOUNT_SUCCESS,
         "",
         {"unmount", "eject"},
         2},
        // A failed unmount leaves the disk in place: no eject is asked for.
        {"busy then eject",
         true,
         kDAReturnBusy,
         true,
         true,
         false,
         true,
         FILEMACOS_UNMOUNT_ERROR,
         kBusyUnmount,
         {"unmount"},
         1},
        {"eject never answers",
         true,
         kDAReturnSuccess,
         true,
         false,
         true,
         true,
         FILEMACOS_UNMOUNT_SUCCESS,
         kTimeout,
         {"unmount whole", "eject"},
         1},
        {"unmount never answers",
         true,
         kDAReturnSuccess,
         false,
         true,
         false,
         false,
         FILEMACOS_UNMOUNT_ERROR,
         kTimeout,
         {"unmount"},
         0},
    };
    for (const auto &c : cases) {
        // Only the time-out cases wait briefly: an answered one that waited out its 30-second
        // limit would show in the time-out's log text.
        FileMacosSetUnmountWait(c.log == kTimeout ? 0.2 : 30);
        // A new fixture for each row, so the requests of an earlier row cannot show up in this
        // one.
        DADiskArbitrationFixture disks;
        // Held by reference: the settings below must reach the disk inside the fixture, not a copy
        // of it.
        auto &disk = disks.AddDisk("disk2");
        disk.mounted = c.mounted;
        disk.unmountStatus = c.unmountStatus;
        disk.unmountAnswers = c.unmountAnswers;
        disk.ejectAnswers = c.ejectAnswers;
        LogCapture log;
        // The delivered count runs on from row to row, so only the difference across the call says
        // something about this row.
        size_t before = DA_DeliveredCallbackCount();
        double start = Seconds();
        // The path is given with its /dev/ prefix, while the recorded requests below must carry
        // the bare name disk2. This checks that the prefix is removed on the way.
        EXPECT_EQ(FileMacos_UnmountDev("/dev/disk2", c.whole, c.eject), c.expected) << c.what;
        double took = Seconds() - start;
        EXPECT_EQ(DA_DeliveredCallbackCount() - before, c.callbacks) << c.what;
        // Whole-text equality also proves that the successful rows with an empty expectation log
        // nothing.
        EXPECT_EQ(log.text(), c.log) << c.what;
        std::vector<std::string> ops;
        for (const auto &r : disks.requests()) {
            ops.push_back(r.op);
            EXPECT_EQ(r.name, "disk2");
        }
        EXPECT_EQ(ops, c.ops) << c.what;
        if (c.log == kTimeout) {
            // The lower bound sits just under the 0.2-second wait to leave room for clock
            // granularity. It shows that the call really waited instead of giving up at once.
            EXPECT_GE(took, 0.19) << c.what;
        }
    }
    // The last row leaves the wait at 0.2 seconds, so without this line later tests in the process
    // would time out early.
    FileMacosSetUnmountWait(30);
}

TEST(FileMacosUnmount, UnknownDisk)
{
    DADiskArbitrationFixture disks;
    LogCapture log;
    // The eject flag is set on purpose: when the disk cannot be created, the call must end before
    // an unmount or an eject is asked for.
    EXPECT_EQ(FileMacos_UnmountDev("disk7", FALSE, TRUE), FILEMACOS_UNMOUNT_ERROR);
    EXPECT_EQ(log.text(), "FILE: Failed to create a DA disk.\n");
    EXPECT_TRUE(disks.requests().empty());
}

TEST(FileMacosMount, RequestsWithoutWaiting)
{
    DADiskArbitrationFixture disks;
    // Only disk3 is known to the fixture; disk9 stays unknown for the failure below.
    disks.AddDisk("disk3").mounted = false;
    FileMacos_MountDevAsyncNoResult("/dev/disk3", TRUE);
    FileMacos_MountDevAsyncNoResult("disk3", FALSE);
    // An ASSERT, because the lines below index into the list and must not run on a shorter one.
    ASSERT_EQ(disks.requests().size(), 2u);
    EXPECT_EQ(disks.requests()[0].op, "mount");
    EXPECT_EQ(disks.requests()[0].name, "disk3");
    EXPECT_EQ(disks.requests()[0].euid, 0u);  // root for asSuperUser (tests run as root)

    LogCapture log;
    FileMacos_MountDevAsyncNoResult("disk9", TRUE);
    EXPECT_EQ(log.text(), "FileMacos_MountDevAsyncNoResult: Unable to create disk.\n");
    // The count is still 2, so the unknown disk was turned down before a request was made.
    EXPECT_EQ(disks.requests().size(), 2u);
}

TEST(FileMacosDescription, SizeAndName)
{
    DADiskArbitrationFixture disks;
    // The return type is a reference so that settings chained to the call, such as hasSize =
    // false, change the disk in the fixture. Returning by value would change a temporary and leave
    // the disk as it was.
    auto add = [&](const char *name, uint64 size, const char *mediaName) -> auto &
    {
        auto &d = disks.AddDisk(name);
        d.size = size;
        d.mediaName = mediaName;
        return d;
    };
    // Sizes are shown in units of 1024: 500107862016 / 2^30 is about 465.76, which rounds to 465.8
    // GB. The 512GB in the expected text is part of the media name and is not calculated.
    add("disk0", 500107862016ULL, "NVMe SSD 512GB Media");
    // 8 * 2^30 bytes is a round figure and must print as 8 GB, without a decimal. The 1-byte disk
    // below checks the singular unit.
    add("disk2", 8ULL << 30, "Flash Drive");
    add("disk3", 1, "Tiny");
    add("disk4", 1024, "");  // no name
    add("disk5", 1024, "Unsized").hasSize = false;
    add("disk6", 1024, "Gone").described = false;
    // A description needs both a size and a name. disk4 lacks the name, disk5 the size, disk6 the
    // whole description, and disk9 does not exist; the four give the same result.
    struct {
        const char *name;
        const char *expected;
    } cases[] = {
        {"disk0", "465.8 GB NVMe SSD 512GB Media"},
        {"/dev/disk2", "8 GB Flash Drive"},
        {"disk3", "1 byte Tiny"},
        {"disk4", "(null)"},
        {"disk5", "(null)"},
        {"disk6", "(null)"},
        {"disk9", "(null)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TakeString(FileMacos_GetDiskDescription(c.name)), c.expected) << c.name;
    }
}

TEST(FileMacosUUID, BothDirections)
{
    IORegistryFixture registry;
    // Builds a small tree: a USB device, the whole disk disk2 below it, and the partitions below
    // that disk.
    auto disk = registry.AddMedia("disk2", "", true, registry.AddDevice("USB", "External"));
    registry.AddMedia("disk2s1", "6A2F0C38-0C4E-4B1B-9C5A-3E2D1F0A9B87", false, disk);
    registry.AddMedia("disk2s2", "", false, disk);
    // A medium with a UUID but no BSD name, so the search by UUID finds it and still has no device
    // path to return.
    auto nameless = registry.Add(kIOMediaClass, disk);
    nameless->SetString(kIOMediaUUIDKey, "00000000-1111-2222-3333-444444444444");

    // The lookup takes the name with or without /dev/, while the reverse lookup below returns the
    // path with the prefix.
    EXPECT_EQ(TakeString(FileMacos_GetUUIDFromBSDName("/dev/disk2s1")),
              "6A2F0C38-0C4E-4B1B-9C5A-3E2D1F0A9B87");
    EXPECT_EQ(TakeString(FileMacos_GetUUIDFromBSDName("disk2s2")), "(null)");
    EXPECT_EQ(TakeString(FileMacos_GetDevicePathFromUUID("6A2F0C38-0C4E-4B1B-9C5A-3E2D1F0A9B87")),
              "/dev/disk2s1");
    {
        LogCapture log;
        // The same UUID in lower case does not match: the comparison depends on case.
        EXPECT_EQ(FileMacos_GetDevicePathFromUUID("6a2f0c38-0c4e-4b1b-9c5a-3e2d1f0a9b87"), nullptr);
        EXPECT_EQ(FileMacos_GetDevicePathFromUUID(nullptr), nullptr);
        EXPECT_EQ(log.text(), "");  // no partition has it: no log line
    }
    LogCapture log;
    // Unlike an unknown UUID, a match without a BSD name is logged, so the two null results can be
    // told apart.
    EXPECT_EQ(FileMacos_GetDevicePathFromUUID("00000000-1111-2222-3333-444444444444"), nullptr);
    EXPECT_EQ(log.text(),
              "FILE: Slice with UUID \"00000000-1111-2222-3333-444444444444\" has no BSD Name!\n");
    // Lookups that failed must have given back their registry handles as well as those that
    // succeeded.
    EXPECT_EQ(IORegistry_OpenHandleCount(), 0u);
}

TEST(FileMacosDevice, ExternalOnlyForPartitionsOfNonInternalDisks)
{
    DADiskArbitrationFixture disks;
    disks.AddDisk("sdb").internal = false;
    // The partition gets no internal value of its own, so the answer for sdb1 has to come from its
    // whole disk sdb.
    disks.AddDisk("sdb1", "sdb");
    disks.AddDisk("sda").internal = true;
    disks.AddDisk("sda1", "sda");
    disks.AddDisk("sdc");  // no internal key
    disks.AddDisk("sdc1", "sdc");
    FilesOn files(disks);
    // Only sdb1 qualifies: a partition whose whole disk says it is not internal. A missing
    // internal key (sdc1), an unknown disk (sdz1) and a source that names no device count as not
    // external.
    struct {
        const char *source;
        bool external;
    } cases[] = {
        {"/dev/sdb1", true},  {"/dev/sdb", false},  // the whole disk, not a partition
        {"/dev/sda1", false}, {"/dev/sdc1", false}, {"/dev/sdz1", false},
        {"tmpfs", false},     {"/dev/", false},     {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FileMacos_IsExternalDevice(files.Open(c.source)), c.external) << c.source;
    }
    EXPECT_FALSE(FileMacos_IsExternalDevice(-1));
    EXPECT_EQ(TakeString(FileMacosGetDeviceName(files.Open("/dev/sdb1"))), "/dev/sdb1");
}

TEST(FileMacosDevice, DiskImagesByTheirInterconnect)
{
    IORegistryFixture registry;
    auto image = registry.AddDevice("Virtual Interface", "File");
    // The inner call runs first and makes disk4; its result is then the parent of the partition
    // disk4s1. Both must be recognised through the device above them.
    registry.AddMedia("disk4s1", "", false, registry.AddMedia("disk4", "", true, image));
    // A virtual device whose characteristics lack the location: the location is searched on
    // its own, up through the ancestors.
    auto controller = registry.Add("IOHDIXController");
    controller->SetString("Physical Interconnect Location", "File");
    auto imageBelowController = registry.Add(kIOBlockStorageDeviceClass, controller);
    CFMutableDictionaryRef pc = CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                                          &kCFTypeDictionaryValueCallBacks);
    // Only the interconnect is set. The location File has to be found on the controller, one level
    // up.
    CFDictionarySetValue(pc, CFSTR("Physical Interconnect"), CFSTR("Virtual Interface"));
    imageBelowController->Set("Protocol Characteristics", pc);
    // Gives up the reference that CFDictionaryCreateMutable handed to this test.
    CFRelease(pc);
    registry.AddMedia("disk10s2", "", false, imageBelowController);
    // Virtual, but no location anywhere (a RAM disk, say).
    registry.AddMedia("disk5", "", true, registry.AddDevice("Virtual Interface", ""));
    // A location without characteristics is not enough.
    registry.AddMedia("disk6", "", true, registry.Add(kIOBlockStorageDeviceClass, controller));
    // Both properties must fit. disk8 has the virtual interconnect with another location, and
    // disk9 has the location File behind USB, so neither is a disk image.
    registry.AddMedia("disk8", "", true, registry.AddDevice("Virtual Interface", "Internal"));
    registry.AddMedia("disk9", "", true, registry.AddDevice("USB", "File"));

    DADiskArbitrationFixture disks;
    FilesOn files(disks);
    struct {
        const char *source;
        bool image;
    } cases[] = {
        {"/dev/disk4s1", true},   {"/dev/disk4", true},
        {"/dev/disk10s2", true},  {"/dev/disk5", false},
        {"/dev/disk6", false},    {"/dev/disk8", false},
        {"/dev/disk9", false},    {"/dev/disk11", false},
        {"map auto_home", false}, {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FileMacos_IsDiskImage(files.Open(c.source)), c.image) << c.source;
    }
    EXPECT_EQ(IORegistry_OpenHandleCount(), 0u);
}

// Read-only look at this machine: every block device has a description for the user.
TEST(FileMacosHost, EveryBlockDeviceIsDescribed)
{
    for (const BlockDevice &dev : BlockDeviceTable().All()) {
        // The result depends on the real disks of the host, so a failure here can come from the
        // machine's configuration; the device name is printed to help find it.
        EXPECT_NE(TakeString(FileMacos_GetDiskDescription(dev.name.c_str())), "(null)") << dev.name;
    }
}
