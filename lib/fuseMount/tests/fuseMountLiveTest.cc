// Whole mounts through the kernel: a VMDK made by qemu-img with an ext4 partition is served by
// the daemon, attached as a loop device, its partition mounted, written, and read back after
// unmount and remount. Skipped where the host lacks root, FUSE, loop devices or ext4.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "diskImages.h"
#include "fileLock.h"
#include "logCapture.h"
#include "fuseMountTestSupport.h"
#include "vmdkCheck.h"

using namespace ombrix::test;

namespace {

const uint64 kDiskBytes = 64ull << 20;
const uint64 kExt4Start = 18432;  // sectors

std::string MissingFacility()
{
    if (geteuid() != 0) {
        return "needs root";
    }
    for (const char *path :
         {"/dev/fuse", "/dev/loop-control", "/usr/sbin/losetup", "/usr/bin/partx", "/usr/bin/mount",
          "/usr/sbin/mkfs.ext4", "/usr/sbin/sfdisk"}) {
        if (access(path, F_OK) != 0) {
            return std::string("needs ") + path;
        }
    }
    if (CommandOutput("grep -w ext4 /proc/filesystems").empty()) {
        return "needs ext4 in the kernel";
    }
    if (CommandOutput("command -v qemu-img").empty()) {
        return "needs qemu-img";
    }
    return "";
}

// The options of the mount at dir, or "" when nothing is mounted there.
std::string MountOptions(const std::string &dir)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devs, root, point, options;
        fields >> id >> parent >> devs >> root >> point >> options;
        if (point == dir) {
            return options;
        }
    }
    return "";
}

// Takes down whatever a failed test left below root: mounts, then loop devices.
void ReleaseLeftovers(const std::string &root)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    std::vector<std::string> points;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devs, mroot, point;
        fields >> id >> parent >> devs >> mroot >> point;
        if (point.compare(0, root.size(), root) == 0) {
            points.push_back(point);
        }
    }
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
        CommandOutput("umount -l '" + *it + "' 2>/dev/null");
    }
    for (int n = 0; n < 256; n++) {
        std::string device = "/dev/loop" + std::to_string(n);
        char *backing = DiskImages_BackingFile(device.c_str());
        if (backing != NULL && std::string(backing).compare(0, root.size(), root) == 0) {
            CommandOutput("/usr/sbin/losetup -d " + device);
        }
        free(backing);
    }
}

class FuseMountLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string missing = MissingFacility();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        ASSERT_EQ(QUIB_OK, QuibDiskLib_Init(1, 2, LogLineToStderr, LogLineToStderr, NULL, NULL));
        started = true;
        raw = home.dir().file("raw.img");
        vmdk = home.dir().file("disk.vmdk");
        RunTool("truncate -s " + std::to_string(kDiskBytes) + " '" + raw + "'");
        RunTool("printf 'label: dos\\nstart=2048, size=16384, type=c\\nstart=" +
                std::to_string(kExt4Start) + ", type=83\\n' | sfdisk -q '" + raw + "'");
        RunTool("mkfs.ext4 -q -F -E offset=" + std::to_string(kExt4Start * 512) + " '" + raw +
                "' " + std::to_string((kDiskBytes - kExt4Start * 512) / 1024) + "k");
        RunTool("qemu-img convert -q -f raw -O vmdk -o subformat=monolithicSparse '" + raw + "' '" +
                vmdk + "'");
        char *root = FuseMountVolumeRoot();
        volume = std::string(root) + "/disk.vmdk";
        free(root);
    }
    void TearDown() override
    {
        if (started) {
            ReleaseLeftovers(home.path());
            WaitForDaemon();
            QuibDiskLib_Exit();
        }
    }

    // The daemon has closed the disk once its lock can be taken.
    void WaitForDaemon() { WaitForDaemon(vmdk); }
    void WaitForDaemon(const std::string &disk)
    {
        int err = 0;
        void *lock = FileLock_Lock(disk.c_str(), FALSE, 60000, &err);
        ASSERT_NE(nullptr, lock) << err;
        FileLock_Unlock(disk.c_str(), lock);
    }

    FuseDiskHandle *Mount(uint32 mode)
    {
        FuseDiskHandle *h = NULL;
        EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountDisk(NULL, vmdk.c_str(), NULL, mode, NULL, &h));
        if (h != NULL) {
            EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountAllPartitions(h));
        }
        return h;
    }

    // Unmounts the partitions, detaches the device and takes down the flat file.
    void Unmount(FuseDiskHandle *h)
    {
        char **paths;
        int count;
        ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_GetPartitionMounts(h, &paths, &count));
        for (int i = 0; i < count; i++) {
            EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMountRunUmount(paths[i]));
            EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMountRemovePartition(h, paths[i]));
            rmdir(paths[i]);
            free(paths[i]);
        }
        free(paths);
        std::string flat = h->flatPath;
        EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_DetachRootDevice(h));
        EXPECT_EQ("", CommandOutput("/usr/sbin/losetup -j '" + flat + "'"));
        EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_Unmount(h, FALSE));
        FuseMount_CloseHandle(h);
        WaitForDaemon();
        EXPECT_EQ("", MountOptions(flat.substr(0, flat.size() - 5)));
        EXPECT_FALSE(FuseMount_AnyDiskMounted() && FuseMount_IsMounted(NULL, vmdk.c_str()));
    }

    SandboxHome home;
    bool started = false;
    std::string raw, vmdk, volume;
};

TEST_F(FuseMountLiveTest, WrittenFilesSurviveUnmountAndRemount)
{
    FuseDiskHandle *h = NULL;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountDisk(NULL, vmdk.c_str(), NULL, 0, NULL, &h));
    struct stat st;
    ASSERT_EQ(0, stat(h->flatPath, &st));
    EXPECT_EQ((off_t)kDiskBytes, st.st_size);
    EXPECT_EQ(0, system(("cmp -s '" + std::string(h->flatPath) + "' '" + raw + "'").c_str()));
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountAllPartitions(h));
    ASSERT_NE(nullptr, h->rootBSDDev);
    // The loop device reads and writes the flat file around its page cache.
    EXPECT_EQ("1", CommandOutput("/usr/sbin/losetup -n -O DIO " + std::string(h->rootBSDDev) +
                                 " | tr -d ' '"));
    std::string options = MountOptions(volume);
    ASSERT_NE("", options) << "the ext4 partition is mounted as the disk's volume";
    EXPECT_NE(std::string::npos, options.find("nosuid"));
    int count;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_GetPartitionMounts(h, NULL, &count));
    EXPECT_EQ(1, count);  // the unformatted FAT partition is skipped

    // Mounting twice, and unmounting while another handle is open.
    FuseDiskHandle *other = NULL;
    EXPECT_EQ(FUSEMOUNT_DISK_IS_MOUNTED,
              FuseMount_MountDisk(NULL, vmdk.c_str(), NULL, 0, NULL, &other));
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_OpenMountedDisk(NULL, vmdk.c_str(), &other));
    EXPECT_EQ(FUSEMOUNT_OPEN_HANDLES, FuseMount_Unmount(h, FALSE));
    FuseMount_CloseHandle(other);

    std::string text = "written through the mount\n";
    {
        std::ofstream out(volume + "/hello.txt");
        out << text;
    }
    RunTool("sync");
    Unmount(h);
    EXPECT_EQ(0, system(("qemu-img check -q '" + vmdk + "'").c_str()));

    h = Mount(0);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(text, ReadFile(volume + "/hello.txt"));
    Unmount(h);
    EXPECT_EQ(0, system(("qemu-img check -q '" + vmdk + "'").c_str()));
}

// What is written through the mount, with O_DIRECT or without, reads back at once after a
// whole read of the flat file; the disk holds it after the unmount.
TEST_F(FuseMountLiveTest, WritesThroughTheMountReadBackAtOnce)
{
    FuseDiskHandle *h = NULL;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountDisk(NULL, vmdk.c_str(), NULL, 0, NULL, &h));
    std::string flat = h->flatPath;
    const size_t kBlock = 64 << 10;
    struct Case {
        int flags;
        off_t offset;
        int pattern;
    } cases[] = {{0, 1 << 20, 0x5a}, {O_DIRECT, 3 << 20, 0xa5}};
    void *block = NULL;
    ASSERT_EQ(0, posix_memalign(&block, 4096, kBlock));
    EXPECT_EQ(kDiskBytes, ReadFile(flat).size());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        int fd = open(flat.c_str(), O_WRONLY | c.flags);
        ASSERT_LE(0, fd) << strerror(errno);
        memset(block, c.pattern, kBlock);
        EXPECT_EQ((ssize_t)kBlock, pwrite(fd, block, kBlock, c.offset));
        close(fd);
        fd = open(flat.c_str(), O_RDONLY);
        ASSERT_LE(0, fd);
        memset(block, 0, kBlock);
        EXPECT_EQ((ssize_t)kBlock, pread(fd, block, kBlock, c.offset));
        close(fd);
        EXPECT_EQ(std::string(kBlock, (char)c.pattern), std::string((char *)block, kBlock));
    }
    free(block);
    EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_Unmount(h, FALSE));
    FuseMount_CloseHandle(h);
    WaitForDaemon();
    for (const Case &c : cases) {
        std::string read = "read -P " + std::to_string(c.pattern) + " " + std::to_string(c.offset) +
                           " " + std::to_string(kBlock);
        EXPECT_NE(std::string::npos,
                  CommandOutput("qemu-io -f vmdk -r -c '" + read + "' '" + vmdk + "'")
                      .find("read 65536/65536"))
            << read;
    }
}

// Another local user can neither enter the private folder nor open the flat file.
TEST_F(FuseMountLiveTest, AnotherUserCannotReadAMountedDisk)
{
    TempAccount other;
    if (other.name().empty()) {
        GTEST_SKIP() << other.skipReason();
    }
    ASSERT_EQ(0, chmod(vmdk.c_str(), 0644));
    FuseDiskHandle *h = NULL;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountDisk(NULL, vmdk.c_str(), NULL, 0, NULL, &h));
    std::string flat = h->flatPath;
    std::string folder = flat.substr(0, flat.size() - 5);
    struct stat st;
    ASSERT_EQ(0, stat(flat.c_str(), &st));
    EXPECT_EQ(0100600u, st.st_mode);
    EXPECT_EQ(getuid(), st.st_uid);
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    EXPECT_EQ(040500u, st.st_mode) << "the mounted root";
    int status = RunInChild([&] {
        CHILD_REQUIRE(setgroups(0, NULL) == 0);
        CHILD_REQUIRE(setresgid(other.gid(), other.gid(), other.gid()) == 0);
        CHILD_REQUIRE(setresuid(other.uid(), other.uid(), other.uid()) == 0);
        CHILD_REQUIRE(open(flat.c_str(), O_RDONLY) < 0 && errno == EACCES);
        return 0;
    });
    ExpectChildPassed(status, "needs root");
    EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_Unmount(h, FALSE));
    FuseMount_CloseHandle(h);
    WaitForDaemon();
}

// The set-user-ID mount helper run by another user (that user's rights, root to raise again)
// leaves a disk it did not mount as it is: not even its volumes are unmounted.
TEST_F(FuseMountLiveTest, AnotherUsersHelperLeavesAMountedDiskAsItIs)
{
    TempAccount other;
    if (other.name().empty()) {
        GTEST_SKIP() << other.skipReason();
    }
    // The other user may reach the volume and the records.
    ASSERT_EQ(0, chmod(home.path().c_str(), 0755));
    FuseDiskHandle *h = Mount(0);
    ASSERT_NE(nullptr, h);
    int status = RunInChild([&] {
        CHILD_REQUIRE(setgroups(0, NULL) == 0);
        CHILD_REQUIRE(setresgid(other.gid(), other.gid(), 0) == 0);
        CHILD_REQUIRE(setresuid(other.uid(), other.uid(), 0) == 0);
        // The volume lies in a folder the other user cannot enter; the flat file's folder is
        // in sight, and refused.
        CHILD_REQUIRE(access(volume.c_str(), F_OK) != 0 && errno == EACCES);
        CHILD_REQUIRE(FuseMount_UnmountAt(volume.c_str(), TRUE) == FUSEMOUNT_MOUNTPT_NOT_FOUND);
        CHILD_REQUIRE(FuseMount_UnmountAt(h->mountPath, TRUE) == FUSEMOUNT_PERM);
        return 0;
    });
    ExpectChildPassed(status, "needs root");
    EXPECT_NE("", MountOptions(volume)) << "the volume stays mounted";
    FuseMount_CloseHandle(h);
    EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_UnmountAt(volume.c_str(), FALSE));
    EXPECT_EQ("", MountOptions(volume));
}

TEST_F(FuseMountLiveTest, ReadOnlyMountsChangeNothing)
{
    std::string before = RunTool("sha256sum < '" + vmdk + "'");
    FuseDiskHandle *h = Mount(FUSEMOUNT_OPEN_READ_ONLY);
    ASSERT_NE(nullptr, h);
    EXPECT_TRUE(h->readOnly);
    std::string options = MountOptions(volume);
    EXPECT_EQ(0u, options.find("ro")) << options;
    int fd = open((volume + "/new").c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(EROFS, errno);
    Unmount(h);
    EXPECT_EQ(before, RunTool("sha256sum < '" + vmdk + "'"));
}

// The daemons this process started (they are reparented to it as their subreaper).
std::vector<pid_t> OwnDaemons()
{
    std::vector<pid_t> pids;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state;
        long ppid = 0;
        stat >> pid >> comm >> state >> ppid;
        if (ppid == getpid()) {
            pids.push_back((pid_t)std::stol(pid));
        }
    }
    return pids;
}

// A mount whose daemon died: its volume and flat file are unmounted, its loop device detached
// and its record removed by the stale clean-up, which says what it did.
TEST_F(FuseMountLiveTest, StaleCleanUpTakesDownAMountWhoseDaemonDied)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    FuseDiskHandle *h = Mount(0);
    ASSERT_NE(nullptr, h);
    std::string flat = h->flatPath, record = h->infoPath, privateDir = h->mountPath;
    ASSERT_NE("", MountOptions(volume));
    FuseMount_CloseHandle(h);
    std::vector<pid_t> daemons = OwnDaemons();
    ASSERT_EQ(1u, daemons.size());
    kill(daemons[0], SIGKILL);
    ASSERT_EQ(daemons[0], waitpid(daemons[0], NULL, 0));
    struct stat st;
    ASSERT_NE(0, stat(flat.c_str(), &st));
    ASSERT_EQ(ENOTCONN, errno);
    {
        LogCapture log;
        EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_CleanupStale());
        EXPECT_TRUE(log.contains("its daemon is gone")) << log.text();
        EXPECT_TRUE(log.contains("detached loop device")) << log.text();
        EXPECT_TRUE(log.contains("removed its record")) << log.text();
    }
    EXPECT_EQ("", MountOptions(volume));
    EXPECT_EQ("", MountOptions(privateDir));
    EXPECT_EQ("", CommandOutput("/usr/sbin/losetup -j '" + flat + "'"));
    EXPECT_NE(0, access(record.c_str(), F_OK));
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A loop device attached to the flat file before the record named it is found by its backing
// file and detached, so the flat file can be unmounted.
// An eject can come while the flat file is still held for a moment: the volume has left the
// mount table, but the kernel is still writing it back and closing its detached loop device.
// The unmount waits for the flat file to be let go of instead of failing on a busy mount.
TEST_F(FuseMountLiveTest, AnEjectWaitsForTheFlatFileToBeLetGoOf)
{
    FuseDiskHandle *h = Mount(0);
    ASSERT_NE(nullptr, h);
    std::string flat = h->flatPath;
    RunTool("umount '" + volume + "'");
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_DetachRootDevice(h));
    int held = open(flat.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, held) << strerror(errno);
    FuseMountError err = FUSEMOUNT_INTERNAL;
    std::thread eject([&] { err = FuseMount_Unmount(h, TRUE); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    close(held);
    eject.join();
    EXPECT_EQ(FUSEMOUNT_SUCCESS, err);
    FuseMount_CloseHandle(h);
    WaitForDaemon();
    EXPECT_EQ("", MountOptions(flat.substr(0, flat.size() - 5)));
    EXPECT_FALSE(FuseMount_IsMounted(NULL, vmdk.c_str()));
}

TEST_F(FuseMountLiveTest, StaleCleanUpFindsALoopDeviceByItsFlatFile)
{
    FuseDiskHandle *h = NULL;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountDisk(NULL, vmdk.c_str(), NULL, 0, NULL, &h));
    std::string flat = h->flatPath, record = h->infoPath;
    FuseMount_CloseHandle(h);
    std::string device = CommandOutput("/usr/sbin/losetup --find --show '" + flat + "'");
    ASSERT_EQ(0u, device.find("/dev/loop"));
    {
        LogCapture log;
        EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_CleanupStale());
        EXPECT_TRUE(log.contains("found by its flat file")) << log.text();
    }
    EXPECT_EQ("", CommandOutput("/usr/sbin/losetup -j '" + flat + "'"));
    EXPECT_NE(0, access(record.c_str(), F_OK));
}

// A disk is unmounted by its volume's mount point, also after its file was renamed; another
// open handle holds it unless forced, and a folder with nothing mounted says so.
TEST_F(FuseMountLiveTest, UnmountByMountPointAfterTheDiskWasRenamed)
{
    FuseDiskHandle *h = Mount(0);
    ASSERT_NE(nullptr, h);
    std::string flat = h->flatPath, record = h->infoPath;
    std::string renamed = home.dir().file("renamed.vmdk");
    ASSERT_EQ(0, rename(vmdk.c_str(), renamed.c_str()));
    EXPECT_EQ(FUSEMOUNT_OPEN_HANDLES, FuseMount_UnmountAt(volume.c_str(), FALSE));
    EXPECT_NE("", MountOptions(volume));
    FuseMount_CloseHandle(h);
    EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_UnmountAt(volume.c_str(), FALSE));
    EXPECT_EQ("", MountOptions(volume));
    EXPECT_EQ("", CommandOutput("/usr/sbin/losetup -j '" + flat + "'"));
    EXPECT_NE(0, access(record.c_str(), F_OK));
    EXPECT_EQ(FUSEMOUNT_MOUNTPT_EMPTY, FuseMount_UnmountAt(home.path().c_str(), FALSE));
    ASSERT_EQ(0, rename(renamed.c_str(), vmdk.c_str()));
}

// Each partition is mounted with the type found on it, in one try; one without a file system
// (the unformatted FAT partition) is not tried at all.
TEST_F(FuseMountLiveTest, PartitionsMountWithTheTypeFoundOnThem)
{
    FuseDiskHandle *h = NULL;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountDisk(NULL, vmdk.c_str(), NULL, 0, NULL, &h));
    {
        LogCapture log;
        ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountAllPartitions(h));
        EXPECT_FALSE(log.contains("mounted successfully with fs")) << log.text();
        EXPECT_TRUE(log.contains("No file system found on " + std::string(h->rootBSDDev) + "p1"))
            << log.text();
    }
    EXPECT_NE("", MountOptions(volume));
    Unmount(h);
}

// A file system made on the whole disk, without a partition table, mounts as its volume.
TEST_F(FuseMountLiveTest, AFileSystemOnTheWholeDiskMounts)
{
    std::string whole = home.dir().file("whole.img");
    RunTool("truncate -s 16M '" + whole + "' && mkfs.ext4 -q -F '" + whole + "'");
    RunTool("qemu-img convert -q -f raw -O vmdk '" + whole + "' '" + vmdk + "'");
    FuseDiskHandle *h = Mount(0);
    ASSERT_NE(nullptr, h);
    ASSERT_NE("", MountOptions(volume));
    {
        std::ofstream out(volume + "/hello.txt");
        out << "on the whole disk\n";
    }
    RunTool("sync");
    Unmount(h);
    EXPECT_EQ(0, system(("qemu-img check -q '" + vmdk + "'").c_str()));

    // A blank disk has nothing to mount and keeps no loop device.
    RunTool("rm -f '" + vmdk + "' && qemu-img create -q -f vmdk '" + vmdk + "' 16M");
    h = NULL;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountDisk(NULL, vmdk.c_str(), NULL, 0, NULL, &h));
    EXPECT_EQ(FUSEMOUNT_NO_MOUNTABLE_PARTITIONS, FuseMount_MountAllPartitions(h));
    EXPECT_EQ("", CommandOutput("/usr/sbin/losetup -j '" + std::string(h->flatPath) + "'"));
    EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_Unmount(h, FALSE));
    FuseMount_CloseHandle(h);
}

// Unmounts the disk at path the way a user of the public calls does, by its name: its
// volumes, its device, its flat file.
FuseMountError UnmountByName(const std::string &path, Bool force)
{
    FuseDiskHandle *h = NULL;
    FuseMountError err = FuseMount_OpenMountedDisk(NULL, path.c_str(), &h);
    if (err != FUSEMOUNT_SUCCESS) {
        return err;
    }
    char **paths = NULL;
    int count = 0;
    err = FuseMount_GetPartitionMounts(h, &paths, &count);
    for (int i = 0; i < count; i++) {
        if (err == FUSEMOUNT_SUCCESS) {
            err = FuseMountRunUmount(paths[i]);
        }
        if (err == FUSEMOUNT_SUCCESS) {
            err = FuseMountRemovePartition(h, paths[i]);
            rmdir(paths[i]);
        }
        free(paths[i]);
    }
    free(paths);
    if (err == FUSEMOUNT_SUCCESS) {
        err = FuseMount_DetachRootDevice(h);
    }
    if (err == FUSEMOUNT_SUCCESS) {
        err = FuseMount_Unmount(h, force);
    }
    FuseMount_CloseHandle(h);
    return err;
}

// A new disk made by the library has nothing to mount. Its loop device is detached again and
// the record no longer names it, so each way of unmounting works; once partitioned and
// formatted, the disk mounts again without "already mounted".
TEST_F(FuseMountLiveTest, ADiskWithNothingToMountUnmountsEachWayAndMountsOnceFormatted)
{
    QuibDiskLibConnection local = NULL;
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Connect(NULL, &local));
    std::string disk = home.dir().file("new.vmdk");
    QuibDiskLibCreateParams params = {2, QUIBDISKLIB_ADAPTER_LSILOGIC, 7, kDiskBytes / 512};
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Create(local, disk.c_str(), &params, NULL, NULL));
    QuibDiskLib_Disconnect(local);
    std::string extent = home.dir().file("new-flat.vmdk");
    ASSERT_EQ(0, access(extent.c_str(), F_OK));

    struct Way {
        const char *name;
        std::function<FuseMountError(const std::string &privateDir)> unmount;
    } ways[] = {
        {"by name", [&](const std::string &) { return UnmountByName(disk, FALSE); }},
        {"by name, forced", [&](const std::string &) { return UnmountByName(disk, TRUE); }},
        {"by mount point",
         [&](const std::string &dir) { return FuseMount_UnmountAt(dir.c_str(), FALSE); }},
        {"by the clean-up", [&](const std::string &) { return FuseMount_CleanupStale(); }},
    };
    for (const Way &way : ways) {
        FuseDiskHandle *h = NULL;
        ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountDisk(NULL, disk.c_str(), NULL, 0, NULL, &h))
            << way.name;
        std::string privateDir = h->mountPath, record = h->infoPath;
        uint64 id = h->id;
        EXPECT_EQ(FUSEMOUNT_NO_MOUNTABLE_PARTITIONS, FuseMount_MountAllPartitions(h)) << way.name;
        EXPECT_EQ(nullptr, h->rootBSDDev) << way.name;
        FuseMount_CloseHandle(h);
        FuseDiskHandle *stored = NULL;
        ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountLoadRecord(id, &stored)) << way.name;
        EXPECT_EQ(nullptr, stored->rootBSDDev) << way.name << ": the record names no device";
        FuseMountFreeHandle(stored);

        EXPECT_EQ(FUSEMOUNT_SUCCESS, way.unmount(privateDir)) << way.name;
        WaitForDaemon(disk);
        EXPECT_EQ("", MountOptions(privateDir)) << way.name;
        EXPECT_NE(0, access(record.c_str(), F_OK)) << way.name;
        EXPECT_FALSE(FuseMount_IsMounted(NULL, disk.c_str())) << way.name;
    }

    RunTool("printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q '" + extent + "'");
    RunTool("mkfs.ext4 -q -F -E offset=" + std::to_string(2048 * 512) + " '" + extent + "' " +
            std::to_string((kDiskBytes - 2048 * 512) / 1024) + "k");
    FuseDiskHandle *h = NULL;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountDisk(NULL, disk.c_str(), NULL, 0, NULL, &h));
    EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountAllPartitions(h));
    std::string newVolume = volume.substr(0, volume.rfind('/')) + "/new.vmdk";
    EXPECT_NE("", MountOptions(newVolume));
    FuseMount_CloseHandle(h);
    EXPECT_EQ(FUSEMOUNT_SUCCESS, UnmountByName(disk, FALSE));
    WaitForDaemon(disk);
    EXPECT_EQ("", MountOptions(newVolume));
}

// A disk on read-only media (a read-only bind mount in a private mount namespace) mounts
// read-only and unmounts.
TEST_F(FuseMountLiveTest, ADiskOnReadOnlyMediaMountsReadOnlyAndUnmounts)
{
    std::string media = home.dir().file("media");
    std::string disk = media + "/disk.vmdk";
    RunTool("mkdir '" + media + "' && cp '" + vmdk + "' '" + disk + "'");
    int status = RunInChild([&] {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
            mount(media.c_str(), media.c_str(), NULL, MS_BIND, NULL) != 0 ||
            mount(NULL, media.c_str(), NULL, MS_BIND | MS_REMOUNT | MS_RDONLY, NULL) != 0) {
            return kChildSkipped;
        }
        FuseDiskHandle *h = NULL;
        CHILD_REQUIRE(FuseMount_MountDisk(NULL, disk.c_str(), NULL, 0, NULL, &h) ==
                      FUSEMOUNT_SUCCESS);
        CHILD_REQUIRE(h->readOnly);
        CHILD_REQUIRE(FuseMount_MountAllPartitions(h) == FUSEMOUNT_SUCCESS);
        CHILD_REQUIRE(MountOptions(volume).find("ro") == 0);
        CHILD_REQUIRE(FuseMountRunUmount(volume.c_str()) == FUSEMOUNT_SUCCESS);
        CHILD_REQUIRE(FuseMountRemovePartition(h, volume.c_str()) == FUSEMOUNT_SUCCESS);
        rmdir(volume.c_str());
        CHILD_REQUIRE(FuseMount_DetachRootDevice(h) == FUSEMOUNT_SUCCESS);
        CHILD_REQUIRE(FuseMount_Unmount(h, FALSE) == FUSEMOUNT_SUCCESS);
        FuseMount_CloseHandle(h);
        CHILD_REQUIRE(!FuseMount_IsMounted(NULL, disk.c_str()));
        // The daemon has ended (this child is its subreaper): the record is its own again.
        while (waitpid(-1, NULL, 0) > 0 || errno == EINTR) {
        }

        // Also by the disk's name, which may only be read there.
        h = NULL;
        CHILD_REQUIRE(FuseMount_MountDisk(NULL, disk.c_str(), NULL, 0, NULL, &h) ==
                      FUSEMOUNT_SUCCESS);
        CHILD_REQUIRE(FuseMount_MountAllPartitions(h) == FUSEMOUNT_SUCCESS);
        FuseMount_CloseHandle(h);
        CHILD_REQUIRE(UnmountByName(disk, FALSE) == FUSEMOUNT_SUCCESS);
        CHILD_REQUIRE(MountOptions(volume).empty());
        CHILD_REQUIRE(!FuseMount_IsMounted(NULL, disk.c_str()));
        return 0;
    });
    ExpectChildPassed(status, "needs a private mount namespace");
}

// A disk renamed while mounted is still served and is unmounted by its new name; under its
// new name it is known as mounted.
TEST_F(FuseMountLiveTest, UnmountByTheNewNameOfADiskRenamedWhileMounted)
{
    FuseDiskHandle *h = Mount(0);
    ASSERT_NE(nullptr, h);
    std::string flat = h->flatPath, record = h->infoPath;
    FuseMount_CloseHandle(h);
    std::string renamed = home.dir().file("renamed.vmdk");
    ASSERT_EQ(0, rename(vmdk.c_str(), renamed.c_str()));
    {
        std::ofstream out(volume + "/after-rename.txt");
        out << "still served\n";
    }
    RunTool("sync");
    EXPECT_EQ("still served\n", ReadFile(volume + "/after-rename.txt"));
    EXPECT_TRUE(FuseMount_IsMounted(NULL, renamed.c_str()));
    h = NULL;
    EXPECT_EQ(FUSEMOUNT_DISK_IS_MOUNTED,
              FuseMount_MountDisk(NULL, renamed.c_str(), NULL, 0, NULL, &h));
    // Renamed is not removed: the clean-up leaves the mount alone.
    EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_CleanupStale());
    EXPECT_NE("", MountOptions(volume));
    EXPECT_EQ(FUSEMOUNT_SUCCESS, UnmountByName(renamed, FALSE));
    EXPECT_EQ("", MountOptions(volume));
    EXPECT_EQ("", CommandOutput("/usr/sbin/losetup -j '" + flat + "'"));
    EXPECT_NE(0, access(record.c_str(), F_OK));
    WaitForDaemon(renamed);
    EXPECT_FALSE(FuseMount_IsMounted(NULL, renamed.c_str()));
    ASSERT_EQ(0, rename(renamed.c_str(), vmdk.c_str()));
}

// A client killed mid-mount leaves its reference in the record. The clean-up finds that its
// holder is gone (here still a zombie, not yet reaped) and takes the half-made mount down: the
// flat file served, and the same with a loop device attached that the record does not name.
TEST_F(FuseMountLiveTest, CleanUpTakesDownAMountWhoseClientWasKilledMidMount)
{
    struct {
        const char *state;
        bool attach;
    } cases[] = {{"flat file served", false}, {"loop device attached", true}};
    for (const auto &c : cases) {
        fflush(NULL);
        pid_t client = fork();
        ASSERT_LE(0, client);
        if (client == 0) {
            FuseDiskHandle *h = NULL;
            if (FuseMount_MountDisk(NULL, vmdk.c_str(), NULL, 0, NULL, &h) != FUSEMOUNT_SUCCESS) {
                _exit(1);
            }
            if (c.attach) {
                CommandOutput("/usr/sbin/losetup --find '" + std::string(h->flatPath) + "'");
            }
            raise(SIGKILL);
            _exit(2);
        }
        siginfo_t info;
        ASSERT_EQ(0, waitid(P_PID, client, &info, WEXITED | WNOWAIT)) << c.state;
        ASSERT_EQ(CLD_KILLED, info.si_code) << c.state << ": the client mounted";
        char *name = FuseMountDiskName(NULL, vmdk.c_str());
        uint64 id = FuseMountDiskId(name);
        free(name);
        FuseDiskHandle *stored = NULL;
        ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountLoadRecord(id, &stored)) << c.state;
        EXPECT_EQ(2, stored->refCount) << c.state;
        std::string flat = stored->flatPath, privateDir = stored->mountPath;
        FuseMountFreeHandle(stored);
        {
            LogCapture log;
            EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_CleanupStale()) << c.state << log.text();
            EXPECT_TRUE(log.contains("that held it is gone")) << c.state << log.text();
        }
        ASSERT_EQ(client, waitpid(client, NULL, 0));
        EXPECT_EQ("", MountOptions(privateDir)) << c.state;
        EXPECT_EQ("", CommandOutput("/usr/sbin/losetup -j '" + flat + "'")) << c.state;
        EXPECT_NE(0, access(RecordFile(id).c_str(), F_OK)) << c.state;
        WaitForDaemon();
        EXPECT_FALSE(FuseMount_IsMounted(NULL, vmdk.c_str())) << c.state;
    }
}

// A mount through a library given all its log functions makes nothing in the temporary
// folder: what it keeps is below the host root and the user's folders.
TEST(FuseMountLive, AMountMakesNothingInTheTemporaryFolder)
{
    std::string missing = MissingFacility();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    SandboxHome home;
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    ASSERT_EQ(QUIB_OK,
              QuibDiskLib_Init(1, 2, LogLineToStderr, LogLineToStderr, LogLineToStderr, NULL));
    std::string disk = MakeFlatDisk(home.dir(), "d.vmdk", 2048);
    FuseDiskHandle *h = NULL;
    EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountDisk(NULL, disk.c_str(), NULL, 0, NULL, &h));
    if (h != NULL) {
        EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_Unmount(h, FALSE));
        FuseMount_CloseHandle(h);
    }
    int err = 0;
    void *lock = FileLock_Lock(disk.c_str(), FALSE, 60000, &err);  // the daemon let go
    EXPECT_NE(nullptr, lock) << err;
    FileLock_Unlock(disk.c_str(), lock);
    QuibDiskLib_Exit();
    std::string made;
    for (const auto &entry : std::filesystem::directory_iterator(tmp.path())) {
        made += entry.path().string() + "\n";
    }
    EXPECT_EQ("", made);
}

Bool NotSafe(const char *)
{
    return FALSE;
}

TEST_F(FuseMountLiveTest, ADiskUnsafeToChangeMountsReadOnly)
{
    FuseMount_SetModifySafeCheck(NotSafe);
    FuseDiskHandle *h = NULL;
    {
        LogCapture log;
        ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_MountDisk(NULL, vmdk.c_str(), NULL, 0, NULL, &h));
        EXPECT_TRUE(log.contains("Mounting the disk read-only instead."));
    }
    FuseMount_SetModifySafeCheck(NULL);
    FuseDiskHandle *record;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountLoadRecord(h->id, &record));
    EXPECT_TRUE(record->readOnly);
    EXPECT_EQ(2, record->refCount);
    FuseMountFreeHandle(record);
    // The daemon opened the disk read-only: writes fail.
    int fd = open(h->flatPath, O_WRONLY);
    ASSERT_LE(0, fd);
    char sector[512] = {1};
    EXPECT_EQ(-1, pwrite(fd, sector, sizeof sector, 0));
    close(fd);
    Unmount(h);
}

TEST_F(FuseMountLiveTest, ADiskThatDoesNotOpenLeavesNothingBehind)
{
    // A sparse header whose grain directory lies far beyond the file.
    std::string bad = home.dir().file("bad.vmdk");
    RunTool("cp '" + vmdk + "' '" + bad + "'");
    RunTool("printf '\\377\\377\\377\\177' | dd of='" + bad +
            "' bs=1 seek=56 conv=notrunc status=none");
    std::string before = ReadFile(bad);
    FuseDiskHandle *h = NULL;
    FuseMountError err = FuseMount_MountDisk(NULL, bad.c_str(), NULL, 0, NULL, &h);
    EXPECT_TRUE(err == FUSEMOUNT_DISK_INVALID || err == FUSEMOUNT_DISK_CANT_OPEN) << err;
    EXPECT_EQ(nullptr, h);
    char *name = FuseMountDiskName(NULL, bad.c_str());
    uint64 id = FuseMountDiskId(name);
    free(name);
    EXPECT_NE(0, access(RecordFile(id).c_str(), F_OK));
    char *dir = FuseMountPrivateDir(id);
    EXPECT_EQ("", MountOptions(dir));
    free(dir);
    EXPECT_EQ(before, ReadFile(bad));
}

// A mount of path with the console (standard error, which the daemon writes to) kept in
// *console; the result, with its error text in *text.
FuseMountError MountCapturingConsole(const std::string &path, const std::string &consoleFile,
                                     std::string *console, std::string *text)
{
    int saved = dup(STDERR_FILENO);
    int file = open(consoleFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_LE(0, file);
    fflush(stderr);
    dup2(file, STDERR_FILENO);
    close(file);
    FuseDiskHandle *h = NULL;
    FuseMountError err = FuseMount_MountDisk(NULL, path.c_str(), NULL, 0, NULL, &h);
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    EXPECT_EQ(nullptr, h);
    *console = ReadFile(consoleFile);
    *text = TakeString(FuseMount_GetErrorString(err));
    return err;
}

// A sparse disk made elsewhere over the format's 2 TiB limit is refused, and the console
// (the daemon's standard error) and the caller's error text say why.
TEST_F(FuseMountLiveTest, ASparseDiskOverTwoTebibytesIsRefusedSayingSo)
{
    std::string big = home.dir().file("big.vmdk");
    VmdkMakeSparseClaiming(big, (3ull << 40) / 512);
    std::string console, text;
    FuseMountError err = MountCapturingConsole(big, home.dir().file("console"), &console, &text);
    EXPECT_EQ(FUSEMOUNT_DISK_CANT_OPEN, err);
    EXPECT_NE(std::string::npos, console.find("The maximum size allowed is 2TB")) << console;
    EXPECT_NE(std::string::npos, text.find("The maximum size allowed is 2TB")) << text;
    EXPECT_NE(std::string::npos, text.find(big)) << text;
    EXPECT_FALSE(FuseMount_IsMounted(NULL, big.c_str()));
}

// Each disk the library refuses: the console and the caller's text name the file and the
// library's cause, and show no bare result number.
TEST_F(FuseMountLiveTest, RefusedDisksNameTheFileAndTheCause)
{
    std::string longExtent = std::string(300, 'e') + "-flat.vmdk";
    struct Case {
        const char *name;
        std::string file, contents;  // "": a flat disk whose extent is then removed
        const char *cause;
    } cases[] = {
        {"not a disk", "text.vmdk", "just some text, not a disk\n", "not a virtual disk"},
        {"missing extent", "lost.vmdk", "", "cannot find the file"},
        {"extent name too long", "long.vmdk",
         "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
         "createType=\"monolithicFlat\"\n\nRW 2048 FLAT \"" +
             longExtent + "\" 0\n",
         "too long"},
    };
    for (const Case &c : cases) {
        std::string path = home.dir().file(c.file);
        if (c.contents.empty()) {
            MakeFlatDisk(home.dir(), c.file, 2048);
            std::string extent = path.substr(0, path.size() - 5) + "-flat.vmdk";
            ASSERT_EQ(0, unlink(extent.c_str())) << c.name;
        } else {
            home.dir().write(c.file, c.contents);
        }
        std::string console, text;
        FuseMountError err =
            MountCapturingConsole(path, home.dir().file("console"), &console, &text);
        EXPECT_NE(FUSEMOUNT_SUCCESS, err) << c.name;
        size_t line = console.find("Failed to open disk");
        ASSERT_NE(std::string::npos, line) << c.name << ": " << console;
        std::string consoleLine = console.substr(line, console.find('\n', line) - line);
        // The console has the daemon's words, which name the disk by its real path.
        char *real = realpath(path.c_str(), NULL);
        ASSERT_NE(nullptr, real);
        std::pair<std::string, std::string> texts[] = {{consoleLine, real}, {text, path}};
        free(real);
        for (auto [said, file] : texts) {
            EXPECT_NE(std::string::npos, said.find(c.cause)) << c.name << ": " << said;
            size_t named = said.find("'" + file + "'");
            ASSERT_NE(std::string::npos, named) << c.name << ": " << said;
            said.erase(named, file.size() + 2);
            EXPECT_EQ(std::string::npos, said.find_first_of("0123456789"))
                << c.name << ": " << said;
        }
        EXPECT_FALSE(FuseMount_IsMounted(NULL, path.c_str())) << c.name;
    }
}

}  // namespace
