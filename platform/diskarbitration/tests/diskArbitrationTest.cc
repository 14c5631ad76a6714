/*
 * Checks disk arbitration at three levels: the DA calls against a fixture, the Linux source
 * against a fake sysfs tree and a written mount table, and a read-only pass over the real machine.
 * Callbacks append what they are told to a list passed as their context, so that list has to
 * outlive the registration or request. Callbacks arrive while the run loop that the session is
 * scheduled on is being run, so the tests make requests, run the loop for short spells and then
 * compare the list. Changes seen by the watch also need a pause of some watch intervals between
 * one state and the next.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../../iokit/tests/fakeSysfs.h"
#include "cfNumber.h"
#include "daFixture.h"
#include "daSource.h"
#include "diskArbitration.h"
#include "mountSource.h"
#include "testSupport.h"

using ombrix::test::AddTypicalDisks;
using ombrix::test::FakeSysfs;
using ombrix::test::RunUnprivileged;
using ombrix::test::TempDir;

namespace {

struct Answers {
    std::vector<std::string> seen;  // "<disk>:<status>" in order
};

// A null dissenter stands for success and is recorded as zeros, so a disk2 that unmounts gives
// "disk2:00000000". The text is copied into the list at once, so nothing refers to the disk or
// dissenter after the callback returns.
void Record(DADiskRef disk, DADissenterRef dissenter, void *context)
{
    char status[16];
    snprintf(status, sizeof status, "%08X",
             dissenter != nullptr ? (unsigned)DADissenterGetStatus(dissenter) : 0u);
    static_cast<Answers *>(context)->seen.push_back(std::string(DADiskGetBSDName(disk)) + ":" +
                                                    status);
}

void RunBriefly()
{
    // With FALSE as the last argument the loop keeps serving sources for the whole 0.05 seconds
    // instead of returning after the first, so several waiting answers arrive in one call.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, FALSE);
}

// A host made of the typical fake disks, a mount table and a recorder in place of umount2.
class FakeHost {
public:
    // The disks are added in the body, after source_ has been built on the roots, so the tests
    // count on the block device table reading the tree when it is asked. unmountError is what the
    // recorder returns for each mount point.
    explicit FakeHost(const std::string &mountInfo, int unmountError = 0)
        : source_(BlockDeviceTable(fs_.sysRoot(), fs_.devRoot()), Mounts(mountInfo),
                  dir_.file("fdinfo"), [this, unmountError](const std::string &mp) {
                      // Recorded before the error is returned, so a failed attempt is listed too.
                      unmounted.push_back(mp);
                      return unmountError;
                  })
    {
        AddTypicalDisks(fs_);
    }
    DALinuxDiskSource &source() { return source_; }
    // Lets an unprivileged child read the fake tree.
    void OpenToEveryone()
    {
        // The child needs search permission on the directories above the files. fs_ gives the path
        // of its sys root, so the part before the last slash is the directory to open up.
        chmod(dir_.path().c_str(), 0755);
        chmod(fs_.sysRoot().substr(0, fs_.sysRoot().rfind('/')).c_str(), 0755);
    }
    TempDir &dir() { return dir_; }

    std::vector<std::string> unmounted;

private:
    // Called from the constructor's initializer list, so dir_ must already exist by then.
    std::string Mounts(const std::string &text) { return dir_.write("mountinfo", text); }

    // The order of these members matters: source_ is initialized from the paths of dir_ and fs_,
    // so both come before it, and they are destroyed after it.
    TempDir dir_;
    FakeSysfs fs_;
    DALinuxDiskSource source_;
};

// Device 8:17 is mounted twice, the second time inside the first, which fixes the order of
// unmounting. The lines carry one, none or two optional fields before the dash, and a space in a
// path is written as the octal escape \040. The last line is malformed and must be skipped without
// losing the others.
const char typicalMounts[] =
    "21 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "30 21 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
    "41 21 8:17 / /media/usb\\040stick rw shared:7 master:2 - vfat /dev/sdb1 rw\n"
    "42 41 8:17 /photos /media/usb\\040stick/photos rw - vfat /dev/sdb1 rw\n"
    "50 21 7:0 / /mnt/image ro - ext4 /dev/loop0 ro\n"
    "garbage line\n";

}  // namespace

TEST(DASession, AnswersArriveOnlyOnTheScheduledRunLoop)
{
    DADiskArbitrationFixture fixture;
    fixture.AddDisk("disk2");
    // AddDisk returns a reference to the fixture's disk, so it can be changed in place. Not being
    // mounted is what makes the later unmount of disk3 fail with F8DA0007.
    fixture.AddDisk("disk3").mounted = false;
    DASessionRef session = DASessionCreate(NULL);
    // A name is accepted with or without the /dev/ prefix; the recorded answer shows the bare name
    // in both cases.
    DADiskRef d2 = DADiskCreateFromBSDName(NULL, session, "/dev/disk2");
    DADiskRef d3 = DADiskCreateFromBSDName(NULL, session, "disk3");
    ASSERT_NE(d2, nullptr);
    ASSERT_NE(d3, nullptr);
    Answers answers;
    DADiskUnmount(d2, kDADiskUnmountOptionDefault, Record, &answers);
    DADiskUnmount(d3, kDADiskUnmountOptionWhole, Record, &answers);
    RunBriefly();  // not scheduled yet: the answers wait
    EXPECT_TRUE(answers.seen.empty());

    // Scheduling after the requests must release the held answers, in the order in which the
    // requests were made.
    DASessionScheduleWithRunLoop(session, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    RunBriefly();
    EXPECT_EQ(answers.seen, (std::vector<std::string>{"disk2:00000000", "disk3:F8DA0007"}));
    ASSERT_EQ(fixture.requests().size(), 2u);
    EXPECT_EQ(fixture.requests()[1].op, "unmount whole");
    DASessionUnscheduleFromRunLoop(session, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    CFRelease(d2);
    CFRelease(d3);
    CFRelease(session);
}

TEST(DASession, AnswersGoWithTheSession)
{
    DADiskArbitrationFixture fixture;
    fixture.AddDisk("disk2");
    DASessionRef session = DASessionCreate(NULL);
    DADiskRef disk = DADiskCreateFromBSDName(NULL, session, "disk2");
    Answers answers;
    DADiskEject(disk, kDADiskEjectOptionDefault, Record, &answers);
    // Taken while the eject's answer is still waiting, so a delivery during or after the session's
    // release would show as a difference.
    size_t delivered = DA_DeliveredCallbackCount();
    CFRelease(session);
    // The disk outlives its session; requests on it are carried out but answer nobody.
    DADiskUnmount(disk, 0, Record, &answers);
    CFRelease(disk);
    RunBriefly();
    EXPECT_TRUE(answers.seen.empty());
    EXPECT_EQ(DA_DeliveredCallbackCount(), delivered);
    // Both the eject and the later unmount reached the fixture, although neither was answered.
    EXPECT_EQ(fixture.requests().size(), 2u);
}

TEST(DADisk, OnlyPlainNamesOfExistingDisks)
{
    DADiskArbitrationFixture fixture;
    fixture.AddDisk("disk2");
    fixture.AddDisk("disk2s1", "disk2");
    DASessionRef session = DASessionCreate(NULL);
    // "/dev/../disk2" and "/dev/disk2/x" contain the name of an existing disk and are still
    // refused, since a slash may not remain after the prefix. "disk9" is well formed but was not
    // added.
    for (const char *name : {"", "/dev/", "..", "/dev/../disk2", "disk9", "/dev/disk2/x"}) {
        EXPECT_EQ(DADiskCreateFromBSDName(NULL, session, name), nullptr) << name;
    }
    DADiskRef part = DADiskCreateFromBSDName(NULL, session, "disk2s1");
    DADiskRef whole = DADiskCopyWholeDisk(part);
    ASSERT_NE(whole, nullptr);
    EXPECT_STREQ(DADiskGetBSDName(whole), "disk2");
    CFRelease(whole);
    CFRelease(part);
    CFRelease(session);
}

TEST(DALinux, DescriptionsFromSysfs)
{
    FakeHost host(typicalMounts);
    // Sizes are sector counts times 512: 1048576 sectors make 536870912 bytes. The LL suffix keeps
    // the product in 64 bits, which sda needs. sda1 has a name of its own, sda2 shows that of its
    // disk, and loop0 shows the last part of its backing file's path.
    struct {
        const char *name;
        int64 size;
        const char *mediaName;
        bool whole;
        bool internal;
    } cases[] = {
        {"sda", 1000215216LL * 512, "Samsung SSD 860", true, true},
        {"sda1", 1048576LL * 512, "EFI System Partition", false, true},
        {"sda2", 999166607LL * 512, "Samsung SSD 860", false, true},
        {"sdb1", 60060000LL * 512, "Flash Drive", false, false},
        {"loop0", 409600LL * 512, "disk one.img", true, true},
    };
    for (const auto &c : cases) {
        // The description is owned by the caller and released below; the values got from it belong
        // to it and must not be released separately.
        CFDictionaryRef d = host.source().CopyDescription(c.name);
        ASSERT_NE(d, nullptr) << c.name;
        int64 size = 0;
        EXPECT_TRUE(
            CFNumberGetValue((CFNumberRef)CFDictionaryGetValue(d, kDADiskDescriptionMediaSizeKey),
                             kCFNumberSInt64Type, &size));
        EXPECT_EQ(size, c.size) << c.name;
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, kDADiskDescriptionMediaNameKey),
                            CFStringMakeConstantString(c.mediaName)))
            << c.name;
        EXPECT_EQ(CFBooleanGetValue(
                      (CFBooleanRef)CFDictionaryGetValue(d, kDADiskDescriptionMediaWholeKey)),
                  c.whole);
        EXPECT_EQ(CFBooleanGetValue(
                      (CFBooleanRef)CFDictionaryGetValue(d, kDADiskDescriptionDeviceInternalKey)),
                  c.internal)
            << c.name;
        CFRelease(d);
    }
    EXPECT_EQ(host.source().CopyDescription("sdz"), nullptr);
    EXPECT_EQ(host.source().WholeDiskOf("sdb1"), "sdb");
}

TEST(DALinux, MountTableParsing)
{
    TempDir dir;
    std::vector<DAMountEntry> entries = DA_ReadMountInfo(dir.write("mountinfo", typicalMounts));
    // Six lines go in and five entries come out, in file order, so index 2 is mount 41.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[2].mountId, 41);
    EXPECT_EQ(entries[2].devNumber, "8:17");
    EXPECT_EQ(entries[2].mountPoint, "/media/usb stick");  // optional fields skipped
    EXPECT_EQ(entries[2].source, "/dev/sdb1");
    // A table that cannot be read gives an empty list, not a failure.
    EXPECT_TRUE(DA_ReadMountInfo(dir.file("missing")).empty());
}

TEST(DALinux, UnmountTakesEveryMountOffInReverseOrder)
{
    // Each row gives the error the recorder returns and the mount points it must have been asked
    // for. The inner mount is tried first, and a failure ends the run: with EBUSY the outer
    // "/media/usb stick" is not attempted. EINVAL counts as success, because the mount point has
    // already gone. For sda the root on sda2 refuses the whole request before /boot/efi is
    // touched, while sda1 alone can be unmounted.
    struct {
        const char *name;
        bool whole;
        int unmountError;
        DAReturn expected;
        std::vector<std::string> unmounted;
    } cases[] = {
        {"sdb1", false, 0, kDAReturnSuccess, {"/media/usb stick/photos", "/media/usb stick"}},
        {"sdb", false, 0, kDAReturnNotMounted, {}},  // the partition is mounted, not the disk
        {"sdb", true, 0, kDAReturnSuccess, {"/media/usb stick/photos", "/media/usb stick"}},
        {"nvme0n1", true, 0, kDAReturnNotMounted, {}},
        {"loop0", false, EINVAL, kDAReturnSuccess, {"/mnt/image"}},  // gone meanwhile
        {"sdb1", false, EBUSY, kDAReturnBusy, {"/media/usb stick/photos"}},
        {"sdb1", false, EPERM, kDAReturnNotPrivileged, {"/media/usb stick/photos"}},
        // The disk that holds the root file system is never unmounted.
        {"sda", true, 0, kDAReturnNotPermitted, {}},
        {"sda1", false, 0, kDAReturnSuccess, {"/boot/efi"}},
    };
    for (const auto &c : cases) {
        // A new host for each row, so the list of unmounted paths starts empty.
        FakeHost host(typicalMounts, c.unmountError);
        EXPECT_EQ(host.source().Unmount(c.name, c.whole), c.expected) << c.name << c.whole;
        EXPECT_EQ(host.unmounted, c.unmounted) << c.name << c.whole;
    }
}

TEST(DALinux, UnmountNeedsRoot)
{
    FakeHost host(typicalMounts);
    host.OpenToEveryone();
    // The checks are folded into an exit status because they run in a child process, whose test
    // failures and recorded paths the parent would not see. A disk without mounts answers
    // NotMounted even here, so that check comes before the one for privilege.
    int status = RunUnprivileged([&] {
        bool ok = host.source().Unmount("sdb1", false) == kDAReturnNotPrivileged &&
                  host.source().Unmount("nvme0n1", false) == kDAReturnNotMounted &&
                  host.unmounted.empty();
        return ok ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DALinux, EjectWaitsForTheMountsAndSparesOtherDisks)
{
    FakeHost host(typicalMounts);
    // sdb has no mount of its own; the mounts of its partition are enough to make it busy.
    EXPECT_EQ(host.source().Eject("sdb"), kDAReturnBusy);
    EXPECT_EQ(host.source().Eject("sdb1"), kDAReturnBusy);
    EXPECT_EQ(host.source().Eject("nvme0n1"), kDAReturnSuccess);  // nothing to open
    EXPECT_EQ(host.source().Mount("nvme0n1"), kDAReturnSuccess);
    EXPECT_EQ(host.source().mountRequests(), std::vector<std::string>{"nvme0n1"});
}

TEST(DALinux, MountSourceOfADescriptor)
{
    FakeHost host(typicalMounts);
    // An ordinary file is enough, since the mount is looked up through the fake fdinfo directory,
    // which has no entry for this descriptor yet.
    int fd = open(host.dir().write("some file", "x").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(host.source().MountSourceOf(fd), "");  // neither its mount nor its device listed
    // Now the descriptor claims mount 41, whose line in the mount table names /dev/sdb1 as its
    // source.
    host.dir().write("fdinfo/" + std::to_string(fd), "pos:\t0\nflags:\t0100000\nmnt_id:\t41\n");
    EXPECT_EQ(host.source().MountSourceOf(fd), "/dev/sdb1");
    EXPECT_EQ(host.source().MountSourceOf(-1), "");
    close(fd);
}

// Read-only look at this machine.
TEST(DAHost, RootDirectoryHasAMountSource)
{
    int fd = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    char *source = MountSource_CopyForDescriptor(fd);
    close(fd);
    ASSERT_NE(source, nullptr);
    bool listed = false;
    for (const DAMountEntry &e : DA_ReadMountInfo("/proc/self/mountinfo")) {
        // More than one mount can be listed at "/", so one match among them is enough.
        listed |= e.mountPoint == "/" && e.source == source;
    }
    EXPECT_TRUE(listed) << source;
    free(source);
    EXPECT_EQ(MountSource_CopyForDescriptor(-1), nullptr);
}

TEST(DAHost, EveryBlockDeviceIsDescribed)
{
    DASessionRef session = DASessionCreate(NULL);
    // Uses the machine's own devices, so the number of checks depends on where the test runs.
    for (const BlockDevice &dev : BlockDeviceTable().All()) {
        DADiskRef disk = DADiskCreateFromBSDName(NULL, session, dev.name.c_str());
        ASSERT_NE(disk, nullptr) << dev.name;
        CFDictionaryRef d = DADiskCopyDescription(disk);
        ASSERT_NE(d, nullptr) << dev.name;
        EXPECT_NE(CFDictionaryGetValue(d, kDADiskDescriptionMediaSizeKey), nullptr);
        EXPECT_NE(CFDictionaryGetValue(d, kDADiskDescriptionMediaNameKey), nullptr);
        CFRelease(d);
        CFRelease(disk);
    }
    CFRelease(session);
}

TEST(DADisappeared, DisksThatLeftAndCameBetweenTwoReadings)
{
    using Loops = DALoopDevices;
    // A loop device is its number of mounts and its backing file. The same name with another file
    // is another disk.
    const DALoopDevice mountedA(1, "/a.img"), mountedB(1, "/b.img");
    // A disk is gone when its name is missing afterwards, when its mounts fall to 0 from more, or
    // when its backing file changes. Going from 2 mounts to 1, or staying at 0, is no news. A
    // changed file under loop3 is reported as both gone and come.
    struct {
        const char *what;
        Loops before, after;
        std::vector<std::string> gone, came = {};
    } cases[] = {
        {"detached", {{"loop3", 1}, {"loop4", 0}}, {{"loop4", 0}}, {"loop3"}},
        {"detached without mounts", {{"loop4", 0}}, {}, {"loop4"}},
        {"last mount gone", {{"loop3", 2}}, {{"loop3", 0}}, {"loop3"}},
        {"one of two mounts gone", {{"loop3", 2}}, {{"loop3", 1}}, {}},
        {"never mounted", {{"loop3", 0}}, {{"loop3", 0}}, {}},
        {"newly attached", {}, {{"loop5", 1}}, {}, {"loop5"}},
        // Detached and its number taken by another disk, mounted, before the next reading.
        {"number taken by another disk", {{"loop3", mountedA}}, {{"loop3", mountedB}}, {"loop3"},
         {"loop3"}},
        {"same disk, one mount more", {{"loop3", mountedA}}, {{"loop3", {2, "/a.img"}}}, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DA_DisappearedDisks(c.before, c.after), c.gone) << c.what;
        EXPECT_EQ(DA_AppearedDisks(c.before, c.after), c.came) << c.what;
    }
}

TEST(DALinux, LoopDevicesWithTheirMounts)
{
    FakeHost host(typicalMounts);
    // The single mount counted is /mnt/image; the sda and sdb disks are left out although they are
    // mounted as well.
    EXPECT_EQ(host.source().LoopDevices(),
              (DALoopDevices{{"loop0", {1, "/srv/images/disk one.img"}}}));
}

namespace {

// Loop devices the test changes while the watch reads them.
class ChangingLoops : public DADiskArbitrationFixture {
public:
    DALoopDevices LoopDevices() override
    {
        // The watch reads while the test thread sleeps or runs its loop, so the copy has to be
        // made under the lock.
        std::lock_guard<std::mutex> guard(lock);
        return loops;
    }
    void Set(DALoopDevices now)
    {
        std::lock_guard<std::mutex> guard(lock);
        loops = std::move(now);
    }
    // Guards loops; both accessors take it, and the test changes the devices through Set.
    std::mutex lock;
    DALoopDevices loops;
};

void RecordGone(DADiskRef disk, void *context)
{
    // The name is read from the description rather than from the disk itself, which proves that
    // the description still exists after the disk has gone.
    CFDictionaryRef d = DADiskCopyDescription(disk);
    ASSERT_NE(d, nullptr);
    char name[64] = "";
    CFStringGetCString((CFStringRef)CFDictionaryGetValue(d, kDADiskDescriptionMediaBSDNameKey),
                       name, sizeof name, kCFStringEncodingUTF8);
    CFRelease(d);
    static_cast<std::vector<std::string> *>(context)->push_back(name);
}

// Runs the loop until the list has n entries or two seconds passed.
void RunUntil(const std::vector<std::string> &seen, size_t n)
{
    // At most 40 turns of 0.05 seconds. If the list is long enough already, the loop is not run at
    // all.
    for (int i = 0; i < 40 && seen.size() < n; i++) {
        RunBriefly();
    }
}

}  // namespace

TEST(DADisappeared, ToldOnTheScheduledRunLoopUntilUnregistered)
{
    ChangingLoops fixture;
    // Both devices start with a mount, since losing the last one is what counts as disappearing.
    fixture.Set({{"loop3", 1}, {"loop4", 1}});
    DASessionRef session = DASessionCreate(NULL);
    std::vector<std::string> seen;
    DARegisterDiskDisappearedCallback(session, NULL, RecordGone, &seen);
    // Without this pause the change below could come before the first reading, and the watch would
    // never have known loop3 as mounted.
    usleep(3 * DA_WATCH_INTERVAL_MS * 1000);  // the watch's first reading
    fixture.Set({{"loop3", 0}, {"loop4", 1}});
    usleep(3 * DA_WATCH_INTERVAL_MS * 1000);
    RunBriefly();  // not scheduled yet: the news waits
    EXPECT_TRUE(seen.empty());
    DASessionScheduleWithRunLoop(session, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    RunUntil(seen, 1);
    EXPECT_EQ(seen, std::vector<std::string>{"loop3"});

    // The same function and context as at registration identify the callback to remove.
    DAUnregisterCallback(session, (void *)RecordGone, &seen);
    // Takes loop4 away while it still has a mount, which would be reported if the callback were
    // still registered.
    fixture.Set({});
    usleep(3 * DA_WATCH_INTERVAL_MS * 1000);
    RunBriefly();
    EXPECT_EQ(seen, std::vector<std::string>{"loop3"});
    DASessionUnscheduleFromRunLoop(session, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    CFRelease(session);
}

namespace {

// "<name> <vendor>/<model> unit <n> at <volume>", from the disc's description on arrival.
void RecordCame(DADiskRef disk, void *context)
{
    CFDictionaryRef d = DADiskCopyDescription(disk);
    ASSERT_NE(d, nullptr);
    // Copies the value into a string, because it belongs to the description released below. A
    // missing key gives "-".
    auto text = [&](CFStringRef key) {
        auto value = (CFStringRef)CFDictionaryGetValue(d, key);
        char buffer[256] = "-";
        if (value != nullptr) {
            CFStringGetCString(value, buffer, sizeof buffer, kCFStringEncodingUTF8);
        }
        return std::string(buffer);
    };
    // Stays -1 when the description has no unit number.
    int unit = -1;
    if (auto n = (CFNumberRef)CFDictionaryGetValue(d, kDADiskDescriptionMediaBSDUnitKey)) {
        CFNumberGetValue(n, kCFNumberIntType, &unit);
    }
    std::string line = std::string(DADiskGetBSDName(disk)) + " " +
                       text(kDADiskDescriptionDeviceVendorKey) + "/" +
                       text(kDADiskDescriptionDeviceModelKey) + " unit " + std::to_string(unit) +
                       " at " + text(kDADiskDescriptionVolumePathKey);
    CFRelease(d);
    static_cast<std::vector<std::string> *>(context)->push_back(line);
}

}  // namespace

// A disc there at registration is told at once, one inserted later when the watch sees it, one
// ejected keeps its description for the news of its going; unregistered, nothing more comes.
TEST(DAAppeared, PresentDiscsFirstThenArrivalsWithTheirDescriptions)
{
    DADiskArbitrationFixture fixture;
    DADiskArbitrationFixture::Disk first;
    first.name = "disk3";
    first.vendor = "ACME";
    first.model = "First";
    first.unit = 3;
    first.volumePath = "/Volumes/INSTALL";
    // Attached before registration, so this disc has to be reported without a change for the watch
    // to notice.
    fixture.Attach(first);
    DASessionRef session = DASessionCreate(NULL);
    DASessionScheduleWithRunLoop(session, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    std::vector<std::string> came, gone;
    DARegisterDiskAppearedCallback(session, NULL, RecordCame, &came);
    DARegisterDiskDisappearedCallback(session, NULL, RecordGone, &gone);
    RunUntil(came, 1);
    EXPECT_EQ(came, std::vector<std::string>{"disk3 ACME/First unit 3 at /Volumes/INSTALL"});

    DADiskArbitrationFixture::Disk second;
    second.name = "disk4";  // no vendor, model, unit or volume
    fixture.Attach(second);
    RunUntil(came, 2);
    ASSERT_EQ(2u, came.size());
    EXPECT_EQ("disk4 -/- unit -1 at -", came[1]);

    fixture.Detach("disk3");
    RunUntil(gone, 1);
    EXPECT_EQ(gone, std::vector<std::string>{"disk3"});

    // Each callback is removed by its own call, with its own list.
    DAUnregisterCallback(session, (void *)RecordCame, &came);
    DAUnregisterCallback(session, (void *)RecordGone, &gone);
    // Attaching the first disc again would add a third entry to came if its callback were still
    // registered.
    fixture.Attach(first);
    usleep(3 * DA_WATCH_INTERVAL_MS * 1000);
    RunBriefly();
    EXPECT_EQ(2u, came.size());
    DASessionUnscheduleFromRunLoop(session, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    CFRelease(session);
}
