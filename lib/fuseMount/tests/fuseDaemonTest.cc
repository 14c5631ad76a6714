// The daemon's handlers driven through its operations table, without a kernel mount.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLib.h"
#include "fuseDaemonInt.h"
#include "fuseMountTestSupport.h"
#include "logCapture.h"

using namespace ombrix::test;

namespace {

const uint64 kSectors = 100;  // not a multiple of 8: the last page is cut
// 100 sectors make 51200 bytes, which is twelve and a half pages of 4096, so only 2048 bytes of
// the final page belong to the disk.
const uint64 kBytes = kSectors * 512;

// Stands in for the kernel's directory filler: buf is the vector the caller handed to readdir, and
// returning 0 tells the handler there is room for more names.
int Fill(void *buf, const char *name, const struct stat *, off_t)
{
    static_cast<std::vector<std::string> *>(buf)->push_back(name);
    return 0;
}

// Gives each test its own flat disk and handle but does not start the daemon, so a test can still
// change the handle's path or isRemote before Start or FuseDaemonSetUp.
class FuseDaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QUIB_OK, QuibDiskLib_Init(1, 2, LogLineToStderr, LogLineToStderr, NULL, NULL));
        disk = MakeFlatDisk(dir, "d.vmdk", kSectors);
        handle = FuseMountNewHandle();
        // Must be a heap string, since tests free it and put another path in its place, and the
        // handle is freed as a whole at the end.
        handle->backingPath = strdup(disk.c_str());
        handle->flatPath = strdup(dir.file("mnt/flat").c_str());
        ops = FuseDaemonOperations();
    }
    void TearDown() override
    {
        // The daemon goes first because it uses both the handle and the library.
        // EdgesOfTheFlatFile has already torn it down by now, so a second call has to be harmless.
        FuseDaemonTearDown();
        FuseMountFreeHandle(handle);
        QuibDiskLib_Exit();
    }

    // Runs init with a status pipe; the status byte it sent.
    int Start()
    {
        int fds[2];
        EXPECT_EQ(0, pipe(fds));
        FuseDaemonSetUp(NULL, handle, fds[1]);
        // Init runs in this same process, before the read below. One byte fits in the pipe's
        // buffer, so writing it cannot block. If init sent nothing, the read would hang, as the
        // write end would still be open.
        ops->init(NULL);
        // Preset to a value other than 0, so a read that fails is not taken for a successful
        // start.
        uint8 status = 0xFF;
        EXPECT_EQ(1, read(fds[0], &status, 1));
        // Only the read end is closed here. The write end was handed to the daemon, which must
        // have given it up by the end of init, hence the check for -1.
        close(fds[0]);
        EXPECT_EQ(-1, FuseDaemonGetState()->statusFd);
        return status;
    }

    std::string QemuRead(uint64 offset, uint64 length, int pattern)
    {
        char cmd[256];
        // Each 64-bit number takes at most 20 digits, so the command stays far below 256 bytes.
        // The casts match %llu whatever type uint64 is.
        snprintf(cmd, sizeof cmd, "read -P 0x%02x %llu %llu", pattern, (unsigned long long)offset,
                 (unsigned long long)length);
        return CommandOutput("qemu-io -f vmdk -c '" + std::string(cmd) + "' '" + disk + "'");
    }

    TempDir dir;
    std::string disk;
    FuseDiskHandle *handle;
    const struct fuse_operations *ops;
};

TEST_F(FuseDaemonTest, ServesTheDiskAsOneFile)
{
    ASSERT_EQ(0, Start());
    struct stat st;
    ASSERT_EQ(0, ops->getattr("/flat", &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ((off_t)kBytes, st.st_size);
    // st_blocks counts units of 512 bytes, so it equals the sector count.
    EXPECT_EQ((blkcnt_t)kSectors, st.st_blocks);
    EXPECT_EQ(0u, st.st_dev);
    // Only the mounting user may enter or open, whatever the descriptor's mode.
    EXPECT_EQ(0100600u, st.st_mode);
    EXPECT_EQ(getuid(), st.st_uid);
    ASSERT_EQ(0, ops->getattr("/", &st));
    // A local disk's root folder has no write bit even for its owner, which agrees with access
    // refusing W_OK below; a remote disk's folder is 0700 instead.
    EXPECT_EQ(040500u, st.st_mode);
    EXPECT_EQ(getuid(), st.st_uid);
    EXPECT_EQ(-ENOENT, ops->getattr("/other", &st));

    std::vector<std::string> names;
    EXPECT_EQ(0, ops->readdir("/", &names, Fill, 0, NULL));
    // The listing holds the one file and nothing else, not even the dot entries.
    EXPECT_EQ(std::vector<std::string>{"flat"}, names);
    EXPECT_EQ(-EINVAL, ops->readdir("/", &names, Fill, 1, NULL));
    EXPECT_EQ(-ENOTDIR, ops->readdir("/flat", &names, Fill, 0, NULL));

    EXPECT_EQ(-EACCES, ops->access("/", W_OK));
    EXPECT_EQ(0, ops->access("/", R_OK | X_OK));
    // A path without its leading slash names the same file.
    EXPECT_EQ(0, ops->access("flat", R_OK | W_OK));
    EXPECT_EQ(-ENOENT, ops->access("/x", F_OK));
    char byte;
    EXPECT_EQ(-EISDIR, ops->read("/", &byte, 1, 0, NULL));
}

// Every open of the flat file, of a local or a remote disk, with or without disk locking, goes
// around the kernel's page cache, so nothing the kernel kept can be stale.
TEST_F(FuseDaemonTest, TheFlatFileIsAlwaysOpenedAroundThePageCache)
{
    struct Case {
        Bool remote;
        Bool locking;
        int flags;
    } cases[] = {{FALSE, TRUE, O_RDWR}, {FALSE, FALSE, O_RDONLY}, {TRUE, TRUE, O_RDWR}};
    // The tunables are shared by the whole process, so the old value is put back after the loop.
    // The checks inside are EXPECT and not ASSERT, as an early return would leave the last case's
    // setting to later tests.
    Bool saved = DiskLib_Tunables()->diskLocking;
    for (const Case &c : cases) {
        handle->isRemote = c.remote;
        DiskLib_Tunables()->diskLocking = c.locking;
        // Init is not run, so open has to answer from the handle and the tunables without an
        // opened disk.
        FuseDaemonSetUp(NULL, handle, -1);
        struct fuse_file_info fi;
        memset(&fi, 0, sizeof fi);
        fi.flags = c.flags;
        EXPECT_EQ(0, ops->open("/flat", &fi));
        EXPECT_EQ(1u, fi.direct_io) << c.remote << c.locking;
        EXPECT_EQ(0u, fi.keep_cache) << c.remote << c.locking;
    }
    DiskLib_Tunables()->diskLocking = saved;
}

// A write the disk library cannot make (the host's disk is full) reaches the writer as an
// error, is logged, and the next fsync fails too.
TEST_F(FuseDaemonTest, AWriteThatFailsOnAFullHostDiskReachesTheWriter)
{
    std::string small = dir.file("small");
    RunTool("mkdir '" + small + "'");
    int status = RunInChild([&] {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, "size=512k") != 0) {
            return kChildSkipped;
        }
        std::string sparse = small + "/s.vmdk";
        // A sparse disk takes host space only as it is written. It claims 64 MiB on a 512 KiB file
        // system, so at most eight writes of 64 KiB can fit before space runs out.
        RunTool("qemu-img create -q -f vmdk -o subformat=monolithicSparse '" + sparse + "' 64M");
        // Replaced before Start, because init is what opens the path.
        free(handle->backingPath);
        handle->backingPath = strdup(sparse.c_str());
        CHILD_REQUIRE(Start() == 0);
        LogCapture log;
        std::vector<char> grain(65536, 0x5A);
        int result = 0;
        // Stops at the first negative result. Should all 1024 writes succeed, result stays
        // positive and the check after the loop fails.
        for (off_t offset = 0; offset < (64 << 20) && result >= 0; offset += grain.size()) {
            result = ops->write("/flat", grain.data(), grain.size(), offset, NULL);
        }
        CHILD_REQUIRE(result == -ENOSPC || result == -EIO);
        CHILD_REQUIRE(log.contains("Failed to handle write request"));
        int synced = ops->fsync("/flat", 0, NULL);
        CHILD_REQUIRE(synced == -ENOSPC || synced == -EIO);
        CHILD_REQUIRE(ops->fsync("/flat", 0, NULL) == 0);  // reported once
        FuseDaemonTearDown();
        return 0;
    });
    ExpectChildPassed(status, "needs root and a private mount namespace");
}

TEST_F(FuseDaemonTest, EdgesOfTheFlatFile)
{
    ASSERT_EQ(0, Start());
    std::vector<char> buf(8 * 512, 0x5a);
    {
        LogCapture log;
        EXPECT_EQ(0, ops->read("/flat", buf.data(), 512, kBytes, NULL));
        EXPECT_FALSE(log.contains("beyond end"));
        // Reading exactly at the end is an ordinary end of file and logs nothing; one sector
        // further also returns 0 but leaves a message.
        EXPECT_EQ(0, ops->read("/flat", buf.data(), 512, kBytes + 512, NULL));
        EXPECT_TRUE(log.contains("Read starts beyond end of disk"));
    }
    // Eight sectors from two before the end: two are written.
    EXPECT_EQ(1024, ops->write("/flat", buf.data(), buf.size(), kBytes - 1024, NULL));
    // At the end the file cannot grow: an error, never a zero count that writers retry.
    EXPECT_EQ(-EFBIG, ops->write("/flat", buf.data(), 512, kBytes, NULL));
    // The last page read is cut at the disk's end.
    EXPECT_EQ(1024, ops->read("/flat", buf.data(), 4096, kBytes - 1024, NULL));

    // Unaligned writes change exactly their bytes; unaligned reads return exactly them.
    std::vector<char> zeros(3 * 512, 0);
    // Clears bytes 512 to 2047, sectors 1 to 3, so whatever surrounds the two writes below is
    // known to be zero.
    ASSERT_EQ(1536, ops->write("/flat", zeros.data(), zeros.size(), 512, NULL));
    const char abc[] = {'\xab', '\xab', '\xab'};
    EXPECT_EQ(3, ops->write("/flat", abc, 3, 1000, NULL));
    std::vector<char> span(700, 1);
    // Covers bytes 1100 to 1799: it starts inside sector 2 and ends inside sector 3, so both are
    // written in part. The three bytes at 1000 stay within sector 1.
    EXPECT_EQ(700, ops->write("/flat", span.data(), span.size(), 1100, NULL));
    char back[5];
    EXPECT_EQ(5, ops->read("/flat", back, 5, 999, NULL));
    // The explicit lengths keep the zero bytes at 999 and 1003 in the comparison; a plain C string
    // would end at the first of them.
    EXPECT_EQ(std::string("\0\xab\xab\xab\0", 5), std::string(back, 5));

    // The daemon lets go of the disk before qemu-io, a separate process, opens the same files.
    FuseDaemonTearDown();
    EXPECT_NE(std::string::npos, QemuRead(1000, 3, 0xab).find("read 3/3"));
    EXPECT_NE(std::string::npos, QemuRead(1100, 700, 0x01).find("read 700/700"));
    // Bytes 512 to 999 lie just before the first write, and 1800 to 2047 just after the second.
    EXPECT_NE(std::string::npos, QemuRead(512, 488, 0x00).find("read 488/488"));
    EXPECT_NE(std::string::npos, QemuRead(1800, 248, 0x00).find("read 248/248"));
    EXPECT_NE(std::string::npos, QemuRead(kBytes - 1024, 1024, 0x5a).find("read 1024/1024"));
}

TEST_F(FuseDaemonTest, RemoteDisksAnswerOnlyRoot)
{
    handle->isRemote = TRUE;
    FuseDaemonSetUp(NULL, handle, -1);
    struct stat st;
    ASSERT_EQ(0, ops->getattr("/", &st));
    EXPECT_EQ(040700u, st.st_mode);
    ASSERT_EQ(0, ops->getattr("flat", &st));
    EXPECT_EQ(0100600u, st.st_mode);
    // A remote disk's file is reported as owned by root, not by the user running the daemon.
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(-EACCES, ops->access("flat", X_OK));
    EXPECT_EQ(0, ops->access("flat", R_OK));

    int status = RunUnprivileged([&] {
        CHILD_REQUIRE(ops->access("flat", R_OK) == -EACCES);
        // F_OK asks only whether the name exists, so it succeeds for a user who is refused
        // reading.
        CHILD_REQUIRE(ops->access("flat", F_OK) == 0);
        CHILD_REQUIRE(ops->access("/", F_OK) == 0);
        return 0;
    });
    ExpectChildPassed(status, "needs root to drop to another user");
}

// An engine raised to root serves only what its mounting user could open: the descriptor's
// extent is opened with that user's rights.
TEST_F(FuseDaemonTest, ExtentsOpenWithTheMountingUsersRights)
{
    TempAccount account;
    if (account.name().empty()) {
        GTEST_SKIP() << account.skipReason();
    }
    std::string extent = dir.file("d-flat.vmdk");
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));  // the user may take the disk's lock
    ASSERT_EQ(0, chmod(disk.c_str(), 0644));
    // The descriptor is readable in both rounds, so only the extent's mode decides: 0600 shuts the
    // account out, 0666 lets it in.
    for (mode_t mode : {0600, 0666}) {
        ASSERT_EQ(0, chmod(extent.c_str(), mode));
        int status = RunInChild([&] {
            // Real ids the account's, effective ids root: a set-user-id engine.
            CHILD_REQUIRE(setgroups(0, NULL) == 0);
            CHILD_REQUIRE(setresgid(account.gid(), 0, 0) == 0);
            // Only the real ids change. The effective and saved ids stay 0, so the process can
            // take on the user's rights for the open and then return to root.
            CHILD_REQUIRE(setresuid(account.uid(), 0, 0) == 0);
            int started = Start();
            CHILD_REQUIRE(started == (mode == 0600 ? FUSEMOUNT_PERM : 0));
            // Root must be regained in both rounds, also after an open that was refused.
            CHILD_REQUIRE(geteuid() == 0);
            struct stat st;
            CHILD_REQUIRE(ops->getattr("flat", &st) == 0);
            // Ownership follows the real ids, not the effective root ones, and is answered even
            // when the disk did not open.
            CHILD_REQUIRE(st.st_uid == account.uid() && st.st_gid == account.gid());
            CHILD_REQUIRE(st.st_mode == (S_IFREG | 0600));
            return 0;
        });
        ExpectChildPassed(status, "needs root");
    }
}

TEST_F(FuseDaemonTest, DisksThatDoNotOpenReportTheirStatus)
{
    struct Case {
        const char *contents;  // NULL: the file is missing
    } cases[] = {{NULL},
                 {"# Disk DescriptorFile\nversion=1\ncreateType=\"monolithicFlat\"\n"},
                 {"KDMV\x01\x00\x00\x00garbage"}};
    for (const auto &c : cases) {
        std::string path = dir.file("bad.vmdk");
        // All cases share one file name, so the previous case's file is removed first; for the
        // NULL case it then stays missing.
        unlink(path.c_str());
        if (c.contents != NULL) {
            dir.write("bad.vmdk", c.contents);
        }
        free(handle->backingPath);
        handle->backingPath = strdup(path.c_str());
        std::string before = c.contents != NULL ? ReadFile(path) : "";
        int status = Start();
        EXPECT_TRUE(status == FUSEMOUNT_DISK_CANT_OPEN || status == FUSEMOUNT_DISK_INVALID)
            << status;
        EXPECT_EQ(nullptr, FuseDaemonGetState()->disk);
        if (c.contents != NULL) {
            // It keeps serving an empty disk.
            char byte;
            // With no disk open the file has length 0, so offset 0 is already its end and the read
            // returns 0 instead of an error.
            EXPECT_EQ(0, ops->read("/flat", &byte, 1, 0, NULL));
            // Neither the failed open nor the read may alter a file the daemon could not
            // understand.
            EXPECT_EQ(before, ReadFile(path));
        }
    }
    struct {
        QuibError err;
        int status;
    } map[] = {
        {QUIB_E_FILE_ALREADY_LOCKED, FUSEMOUNT_DISK_NOT_SAFE},
        {QUIB_E_DISK_INVALIDDISK | (15ull << 32), FUSEMOUNT_DISK_INVALID},
        {QUIB_E_FILE_ACCESS_ERROR, FUSEMOUNT_PERM},
        {QUIB_E_FILE_NOT_FOUND, FUSEMOUNT_DISK_CANT_OPEN},
    };
    for (const auto &m : map) {
        // The second error carries 15 in the bits from 32 up, on top of its code, and must still
        // give the same status as the bare code would.
        EXPECT_EQ(m.status, FuseDaemonStatusOf(m.err));
    }
}

TEST(FuseDaemonOptions, OtherUsersAreCheckedByTheKernel)
{
    std::string options = TakeString(FuseDaemonOptions());
    // A position of 0 means the string starts with these options. With default_permissions the
    // kernel enforces the owner and mode that getattr reports, so the 0600 checked above is what
    // keeps users out.
    EXPECT_EQ(0u, options.find("allow_root,default_permissions"));
    EXPECT_EQ(std::string::npos, options.find("allow_other"));
    EXPECT_EQ(std::string::npos, options.find("nobrowse"));
}

}  // namespace
