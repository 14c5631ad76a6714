// The mount and umount programs (stand-in scripts), mount-point checks, the partition lines
// of an attach, and the checks a mount makes before it starts a daemon.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fileLock.h"
#include "fuseMountTestSupport.h"
#include "logCapture.h"

using namespace ombrix::test;

namespace {

// Stand-ins for mount and umount: each appends its arguments to calls.log; mount succeeds only
// for the type named in "accept", umount exits with the status in "umount-status".
class FakePrograms {
public:
    FakePrograms()
    {
        std::string log = dir.file("calls.log");
        mount = dir.write("mount", "#!/bin/sh\necho \"mount $*\" >> '" + log +
                                       "'\ncase \" $* \" in *\" -t $(cat '" + dir.file("accept") +
                                       "') \"*) exit 0;; esac\nexit 32\n");
        umount = dir.write("umount", "#!/bin/sh\necho \"umount $*\" >> '" + log +
                                         "'\nexit $(cat '" + dir.file("umount-status") + "')\n");
        chmod(mount.c_str(), 0755);
        chmod(umount.c_str(), 0755);
        Accept("ext4");
        dir.write("umount-status", "0\n");
        FuseMountPrograms programs = {mount.c_str(), umount.c_str()};
        FuseMount_SetPrograms(&programs);
    }
    ~FakePrograms() { FuseMount_SetPrograms(NULL); }
    void Accept(const std::string &type) { dir.write("accept", type + "\n"); }
    std::string Calls()
    {
        return access(dir.file("calls.log").c_str(), F_OK) == 0 ? ReadFile(dir.file("calls.log"))
                                                                : "";
    }

    TempDir dir;
    std::string mount, umount;
};

TEST(FuseMountPrograms, TypesAreTriedInOrderUntilOneMounts)
{
    FakePrograms fake;
    TempDir target;
    const char *types[] = {"ntfs-3g", "msdos", "auto", "ext4", NULL};
    LogCapture log;
    EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMountMountWithTypes("/dev/loop9p1", target.path().c_str(),
                                                         TRUE, types, "nodev,nosuid"));
    EXPECT_TRUE(log.contains("The disk was mounted successfully with fs type 'ext4'"));
    std::string d = target.path();
    // File systems without owners of their own give every file to the mounting user alone.
    std::string owner = ",uid=" + std::to_string(getuid()) + ",gid=" + std::to_string(getgid()) +
                        ",umask=077";
    EXPECT_EQ("mount -o nodev,nosuid" + owner + " -t ntfs-3g /dev/loop9p1 " + d + "\n" +
                  "mount -o nodev,nosuid" + owner + " -t vfat /dev/loop9p1 " + d + "\n" +
                  "mount -o nodev,nosuid /dev/loop9p1 " + d + "\n" +
                  "mount -o nodev,nosuid -t ext4 /dev/loop9p1 " + d + "\n",
              fake.Calls());

    fake.Accept("none");
    EXPECT_EQ(FUSEMOUNT_NO_MOUNTABLE_PARTITIONS,
              FuseMountMountWithTypes("/dev/loop9p1", d.c_str(), TRUE, types, NULL));
    EXPECT_EQ(
        FUSEMOUNT_MOUNTPT_NOT_FOUND,
        FuseMountMountWithTypes("/dev/loop9p1", target.file("no/such").c_str(), TRUE, types, NULL));
}

TEST(FuseMountPrograms, ExitStatusesMapToResults)
{
    FakePrograms fake;
    TempDir target;
    std::string file = target.write("file", "x");
    EXPECT_EQ(FUSEMOUNT_PERM, FuseMountRunMount("/dev/x", file.c_str(), FALSE, "ext4", NULL));
    EXPECT_EQ(FUSEMOUNT_SUCCESS,
              FuseMountRunMount("/dev/x", target.path().c_str(), FALSE, "ext4", NULL));
    EXPECT_NE(std::string::npos, fake.Calls().find("-t ext4 /dev/x .\n"));

    fake.dir.write("umount-status", "1\n");
    EXPECT_EQ(FUSEMOUNT_UMOUNT, FuseMountRunUmount(target.path().c_str()));

    FuseMountPrograms missing = {"/nonexistent/mount", "/nonexistent/umount"};
    FuseMount_SetPrograms(&missing);
    LogCapture log;
    EXPECT_EQ(FUSEMOUNT_MOUNT_APP_NOT_FOUND,
              FuseMountRunMount("/dev/x", target.path().c_str(), TRUE, NULL, NULL));
    EXPECT_EQ(FUSEMOUNT_UMOUNT_APP_NOT_FOUND, FuseMountRunUmount(target.path().c_str()));
    EXPECT_TRUE(log.contains("Could not locate and execute umount binary."));
}

TEST(FuseMountPrograms, MountPointChecks)
{
    TempDir dir;
    std::string file = dir.write("file", "x");
    std::string sticky = dir.file("sticky");
    mkdir(sticky.c_str(), 01777);
    chmod(sticky.c_str(), 01777);
    ASSERT_EQ(0, chown(sticky.c_str(), 65534, 65534));
    struct {
        std::string path;
        int want;
    } cases[] = {
        {dir.path(), 0},
        {dir.file("missing"), ENOENT},
        {file, ENOTDIR},
        {sticky, getuid() == 65534 ? 0 : EACCES},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.want, FuseMountCheckMountPoint(c.path.c_str())) << c.path;
    }
}

class AttachLinesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        disk = dir.write("d.vmdk", "x");
        char *name = FuseMountDiskName(NULL, disk.c_str());
        handle = FuseMountNewHandle();
        handle->id = FuseMountDiskId(name);
        handle->diskName = name;
        handle->backingPath = strdup(disk.c_str());
        handle->mountPath = strdup(dir.file("mnt").c_str());
        handle->flatPath = strdup(dir.file("mnt/flat").c_str());
        handle->infoPath = FuseMountRecordPath(handle->id);
        handle->refCount = 1;
        StateDir();
        ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountWriteRecord(handle));
        char *root = FuseMountVolumeRoot();
        volumes = root;
        free(root);
    }
    void TearDown() override { FuseMountFreeHandle(handle); }

    FuseMountError Attach(const std::string &lines)
    {
        int fd = memfd_create("lines", 0);
        EXPECT_EQ((ssize_t)lines.size(), write(fd, lines.data(), lines.size()));
        lseek(fd, 0, SEEK_SET);
        FuseMountError err = FuseMountAttachAndMount(handle, fd);
        close(fd);
        return err;
    }

    SandboxHome home;
    FakePrograms fake;
    TempDir dir;
    std::string disk, volumes;
    FuseDiskHandle *handle;
};

TEST_F(AttachLinesTest, PartitionsMountAsNumberedVolumes)
{
    RunTool("mkdir -p '" + volumes + "/d.vmdk'");  // the first name is taken
    EXPECT_EQ(FUSEMOUNT_SUCCESS, Attach("/dev/loopx\tFDisk_partition_scheme\n/dev/loopxp1\tEFI\n"
                                        "short\n/dev/loopxp2\tLinux\n/dev/loopxp3\tWindows_LDM\n"
                                        "/dev/loopxp4\tLinux\n"));
    EXPECT_STREQ("/dev/loopx", handle->rootBSDDev);
    char **paths;
    int count;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_GetPartitionMounts(handle, &paths, &count));
    ASSERT_EQ(2, count);
    std::set<std::string> mounted;
    for (int i = 0; i < count; i++) {
        mounted.insert(paths[i]);
        free(paths[i]);
    }
    // The taken name gets " 1"; the second mounted volume " 2": EFI did not count.
    EXPECT_EQ((std::set<std::string>{volumes + "/d.vmdk 1", volumes + "/d.vmdk 2"}), mounted);
    free(paths);
    FuseDiskHandle *again;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountLoadRecord(handle->id, &again));
    EXPECT_STREQ("/dev/loopx", again->rootBSDDev);
    FuseMountFreeHandle(again);
    EXPECT_NE(std::string::npos, fake.Calls().find("-t ext4 /dev/loopxp4"));
    // The recorded root device: a second attach is refused.
    EXPECT_EQ(FUSEMOUNT_DISK_IS_MOUNTED, FuseMount_MountAllPartitions(handle));
}

TEST_F(AttachLinesTest, NothingMountable)
{
    struct {
        const char *lines;
        FuseMountError want;
    } cases[] = {
        {"/dev/loopx\tFDisk_partition_scheme\n/dev/loopxp1\tWindows_LDM\n",
         FUSEMOUNT_NO_MOUNTABLE_PARTITIONS},
        {"/dev/loopxp1\tLinux\n", FUSEMOUNT_INTERNAL},
        {"", FUSEMOUNT_INTERNAL},
    };
    fake.Accept("none");
    for (const auto &c : cases) {
        free(handle->rootBSDDev);
        handle->rootBSDDev = NULL;
        EXPECT_EQ(c.want, Attach(c.lines)) << c.lines;
        int count;
        ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMount_GetPartitionMounts(handle, NULL, &count));
        EXPECT_EQ(0, count);
    }
    // A mount program that is missing stops the walk with its error.
    FuseMountPrograms missing = {"/nonexistent/mount", "/nonexistent/umount"};
    FuseMount_SetPrograms(&missing);
    free(handle->rootBSDDev);
    handle->rootBSDDev = NULL;
    EXPECT_EQ(FUSEMOUNT_MOUNT_APP_NOT_FOUND,
              Attach("/dev/loopx\tFDisk_partition_scheme\n/dev/loopxp1\tLinux\n"));
    EXPECT_NE(0, access((volumes + "/d.vmdk").c_str(), F_OK));
    // The device was let go: neither the handle nor the record names it any more.
    EXPECT_EQ(nullptr, handle->rootBSDDev);
    FuseDiskHandle *again;
    ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountLoadRecord(handle->id, &again));
    EXPECT_EQ(nullptr, again->rootBSDDev);
    FuseMountFreeHandle(again);
}

// The file system found on a partition is mounted only when the lists name it (the image does
// not choose the kernel's driver), and one without owners of its own is the mounting user's
// alone.
TEST_F(AttachLinesTest, AProbedTypeOffTheListsIsRefusedAndOwnerlessFilesAreTheUsers)
{
    std::string fat = dir.file("fat.img"), minix = dir.file("minix.img");
    RunTool("truncate -s 2M '" + fat + "' '" + minix + "' && /usr/sbin/mkfs.vfat '" + fat +
            "' >/dev/null && /usr/sbin/mkfs.minix '" + minix + "' >/dev/null");
    fake.Accept("vfat");
    EXPECT_EQ(FUSEMOUNT_SUCCESS,
              Attach("/dev/loopx\tFDisk_partition_scheme\n" + minix + "\tLinux\n" + fat + "\tLinux\n"));
    std::string calls = fake.Calls();
    EXPECT_EQ(std::string::npos, calls.find(minix)) << calls;
    EXPECT_NE(std::string::npos,
              calls.find("mount -o nodev,nosuid,uid=" + std::to_string(getuid()) +
                         ",gid=" + std::to_string(getgid()) + ",umask=077 -t vfat " + fat + " " +
                         volumes + "/d.vmdk\n"))
        << calls;
}

// "<pid>:<start time>" of this process, as a record names a holder.
std::string SelfHolder()
{
    std::string stat = ReadFile("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; i++) {
    }
    return std::to_string(getpid()) + ":" + field;
}

// A holder whose process is gone holds no handle open: an unmount without force judges the
// count without it. One that runs still keeps the disk mounted.
TEST(FuseMountDisk, AnUnmountDropsGoneHoldersBeforeItJudgesOpenHandles)
{
    SandboxHome home;
    FakePrograms fake;
    struct {
        const char *name;
        uint64 id;
        std::string holder;
        FuseMountError want;
    } cases[] = {{"gone", 91, "999999999:1", FUSEMOUNT_SUCCESS},
                 {"running", 92, SelfHolder(), FUSEMOUNT_OPEN_HANDLES}};
    for (const auto &c : cases) {
        std::string mountPath = StateDir() + "/" + std::to_string(c.id);
        RunTool("mkdir -p '" + mountPath + "' && touch '" + mountPath + "/flat'");
        WriteRecord(c.id, "backingPath = \"/disks/a.vmdk\"\ndiskName = \"/disks/a.vmdk\"\n"
                        "mountPath = \"" + mountPath + "\"\nrefCount = \"3\"\nholders = \"" +
                            c.holder + " " + SelfHolder() + "\"\n");
        FuseDiskHandle *h;
        ASSERT_EQ(FUSEMOUNT_SUCCESS, FuseMountLoadRecord(c.id, &h));
        h->noRef = TRUE;
        EXPECT_EQ(c.want, FuseMount_Unmount(h, FALSE)) << c.name;
        EXPECT_EQ(c.want == FUSEMOUNT_SUCCESS, fake.Calls().find("umount " + mountPath) !=
                                                   std::string::npos)
            << c.name << fake.Calls();
        FuseMountFreeHandle(h);
        RunTool("rm -rf '" + mountPath + "' '" + RecordFile(c.id) + "'");
    }
}

// The private folder is root's and nobody else may put anything in it, whether new or left
// from before; a folder of another owner or a link in its place is refused.
TEST(FuseMountDisk, ThePrivateFolderIsRootsAndNeverGivenAway)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "root's folders need root";
    }
    TempDir dir;
    struct Case {
        const char *name;
        bool existing;
        uid_t owner;
        bool taken;
    } cases[] = {{"new", false, 0, true}, {"open", true, 0, true}, {"nobody's", true, 65534, false}};
    for (const auto &c : cases) {
        std::string path = dir.file(c.name);
        if (c.existing) {
            ASSERT_EQ(0, mkdir(path.c_str(), 0777));
            ASSERT_EQ(0, chmod(path.c_str(), 0777));
            ASSERT_EQ(0, chown(path.c_str(), c.owner, c.owner));
        }
        ASSERT_EQ(c.taken, FuseMountMakePrivateDir(path.c_str())) << c.name;
        struct stat st;
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_EQ(c.taken ? 040755u : 040777u, st.st_mode) << c.name;
        EXPECT_EQ(c.owner, st.st_uid) << c.name;
    }
    std::string link = dir.file("link");
    ASSERT_EQ(0, symlink(dir.file("new").c_str(), link.c_str()));
    EXPECT_FALSE(FuseMountMakePrivateDir(link.c_str()));
}

TEST(FuseMountDisk, RefusalsBeforeAnyDaemon)
{
    SandboxHome home;
    TempDir dir;
    std::string disk = MakeFlatDisk(dir, "d.vmdk", 64);
    // Each refusal's text names what it concerns.
    auto names = [](FuseMountError err, const std::string &what) {
        std::string text = TakeString(FuseMount_GetErrorString(err));
        return text.find("'" + what + "'") != std::string::npos
                   ? testing::AssertionSuccess()
                   : testing::AssertionFailure() << text;
    };
    FuseDiskHandle *h = (FuseDiskHandle *)0x1;
    EXPECT_EQ(FUSEMOUNT_DISK_INVALID, FuseMount_MountDisk(NULL, disk.c_str(), NULL, 1, NULL, &h));
    EXPECT_TRUE(names(FUSEMOUNT_DISK_INVALID, disk));
    EXPECT_EQ(NULL, h);
    LogCapture log;
    EXPECT_EQ(FUSEMOUNT_DISK_NOT_FOUND,
              FuseMount_MountDisk(NULL, "[ds] d.vmdk:x", NULL, 0, NULL, &h));
    EXPECT_TRUE(names(FUSEMOUNT_DISK_NOT_FOUND, "[ds] d.vmdk:x"));
    EXPECT_TRUE(log.contains("Note: -u, -h, and -F must be specified to mount remote disks."));

    std::string sticky = dir.file("sticky");
    mkdir(sticky.c_str(), 01777);
    chmod(sticky.c_str(), 01777);
    ASSERT_EQ(0, chown(sticky.c_str(), 65534, 65534));
    EXPECT_EQ(getuid() == 65534 ? FUSEMOUNT_SUCCESS : FUSEMOUNT_PERM,
              FuseMount_MountDisk(NULL, disk.c_str(), sticky.c_str(), 0, NULL, &h));
    EXPECT_EQ(FUSEMOUNT_MOUNTPT_NOT_FOUND,
              FuseMount_MountDisk(NULL, disk.c_str(), dir.file("nothere").c_str(), 0, NULL, &h));
    EXPECT_TRUE(names(FUSEMOUNT_MOUNTPT_NOT_FOUND, dir.file("nothere")));

    // Held by another holder of the disk's lock.
    int err;
    void *lock = FileLock_Lock(disk.c_str(), FALSE, 0, &err);
    ASSERT_NE(nullptr, lock);
    EXPECT_EQ(FUSEMOUNT_DISK_NOT_SAFE, FuseMount_MountDisk(NULL, disk.c_str(), NULL, 0, NULL, &h));
    EXPECT_TRUE(names(FUSEMOUNT_DISK_NOT_SAFE, disk));
    FileLock_Unlock(disk.c_str(), lock);

    // A record left by a daemon that died: refused until the stale records are cleared.
    char *name = FuseMountDiskName(NULL, disk.c_str());
    uint64 id = FuseMountDiskId(name);
    std::string record =
        WriteRecord(id, "backingPath = \"" + std::string(name) + "\"\ndiskName = \"" + name +
                            "\"\nmountPath = \"" + StateDir() + "/" + std::to_string(id) +
                            "\"\nrefCount = \"1\"\n");
    free(name);
    EXPECT_FALSE(FuseMount_IsMounted(NULL, disk.c_str()));
    EXPECT_EQ(FUSEMOUNT_DISK_IS_MOUNTED,
              FuseMount_MountDisk(NULL, disk.c_str(), NULL, 0, NULL, &h));
    EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_CleanupStale());
    EXPECT_NE(0, access(record.c_str(), F_OK));
}

// The state folder holds the records every mounter trusts: one that others can change, or
// that another user made, is refused before any record in it is read.
TEST(FuseMountDisk, AStateFolderOthersCanChangeIsRefused)
{
    struct Case {
        const char *name;
        mode_t mode;
        uid_t owner;  // -1: the test's user
        FuseMountError expected;
    } cases[] = {
        {"own", 0755, (uid_t)-1, FUSEMOUNT_DISK_IS_MOUNTED},
        {"open to all", 0777, (uid_t)-1, FUSEMOUNT_CANT_MAKE_VAR_DIR},
        {"another user's", 0755, 65534, FUSEMOUNT_CANT_MAKE_VAR_DIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != (uid_t)-1 && geteuid() != 0) {
            continue;  // only root can hand a folder to another user
        }
        SandboxHome home;
        TempDir dir;
        std::string disk = MakeFlatDisk(dir, "d.vmdk", 64);
        // A record of the disk, so that a folder taken ends the mount before any daemon.
        char *name = FuseMountDiskName(NULL, disk.c_str());
        uint64 id = FuseMountDiskId(name);
        WriteRecord(id, "backingPath = \"" + std::string(name) + "\"\ndiskName = \"" + name +
                            "\"\nmountPath = \"" + StateDir() + "/" + std::to_string(id) +
                            "\"\nrefCount = \"1\"\n");
        free(name);
        ASSERT_EQ(0, chmod(StateDir().c_str(), c.mode));
        ASSERT_EQ(0, chown(StateDir().c_str(), c.owner, -1));
        FuseDiskHandle *h = NULL;
        EXPECT_EQ(c.expected, FuseMount_MountDisk(NULL, disk.c_str(), NULL, 0, NULL, &h));
        EXPECT_EQ(nullptr, h);
    }
}

// A disk whose lock file cannot be made is not "unsafe": the cause is named.
TEST(FuseMountDisk, ALockFileThatCannotBeMadeGivesItsCause)
{
    SandboxHome home;
    TempDir dir;
    std::string made = MakeFlatDisk(dir, "d.vmdk", 64);
    for (size_t length : {252u, 253u, 254u, 255u}) {
        SCOPED_TRACE(length);
        std::string disk = dir.file(std::string(length - 5, 'n') + ".vmdk");
        ASSERT_EQ(0, rename(made.c_str(), disk.c_str()));
        FuseDiskHandle *h = NULL;
        FuseMountError err = FuseMount_MountDisk(NULL, disk.c_str(), NULL, 0, NULL, &h);
        EXPECT_EQ(FUSEMOUNT_SYSTEM, err);
        EXPECT_EQ(nullptr, h);
        std::string text = TakeString(FuseMount_GetErrorString(err));
        EXPECT_NE(std::string::npos, text.find("File name too long")) << text;
        ASSERT_EQ(0, rename(disk.c_str(), made.c_str()));
    }
}

// A record whose folder is no live mount of the engine is stale, whatever file named "flat"
// lies there: the clean-up removes it and unmounts nothing, attaches nothing.
TEST(FuseMountDisk, CleanupTakesARecordWithoutALiveMountForStale)
{
    SandboxHome home;
    FakePrograms fake;
    TempDir dir;
    std::string disk = MakeFlatDisk(dir, "d.vmdk", 64);
    std::string mountPath = dir.file("mnt");
    ASSERT_EQ(0, mkdir(mountPath.c_str(), 0700));
    dir.write("mnt/flat", std::string(512, '\0'));
    // A device that no image is attached to.
    std::string device = dir.write("not-a-device", "");
    char *name = FuseMountDiskName(NULL, disk.c_str());
    uint64 id = FuseMountDiskId(name);
    std::string record = WriteRecord(
        id, "backingPath = \"" + disk + "\"\ndiskName = \"" + name + "\"\nmountPath = \"" +
                mountPath + "\"\nrefCount = \"1\"\nrootBSDDev = \"" + device + "\"\n");
    free(name);
    LogCapture log;
    EXPECT_EQ(FUSEMOUNT_SUCCESS, FuseMount_CleanupStale());
    EXPECT_EQ("", fake.Calls());
    EXPECT_NE(0, access(record.c_str(), F_OK));
    EXPECT_EQ(0, access(dir.file("mnt/flat").c_str(), F_OK)) << "what lies there stays";
}

}  // namespace
