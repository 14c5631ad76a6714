/*
 * Runs the FileIO calls against real files in temporary folders and checks result codes, errno,
 * counts and what is left on disk. Opening is covered by a table of cases and by single tests for
 * links, permissions and deletion; locks, plain and vector transfers, messages, file information
 * and backup marks follow. Checks that need another process or an unprivileged user run in a
 * child, which reports through its exit code, because a failed expectation there would not reach
 * the parent's test result. Most tests hold descriptors in a small owner that closes them at the
 * end of the scope.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "backupExclusion.h"
#include "fileIO.h"
#include "fileInt.h"
#include "log.h"
#include "preference.h"
#include "testSupport.h"

using ombrix::test::ReadFile;
using ombrix::test::RunInChild;
using ombrix::test::RunUnprivileged;
using ombrix::test::TempDir;

namespace {

const int kReadWrite = FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE;

// Owns one descriptor record for a scope. The record is invalidated first, so the destructor can
// tell an open that succeeded from one that failed or never ran, and a test may close the record
// itself without a second close following.
struct OpenedFile {
    FileIODescriptor fd;
    OpenedFile() { FileIO_Invalidate(&fd); }
    ~OpenedFile()
    {
        if (FileIO_IsValid(&fd)) {
            FileIO_Close(&fd);
        }
    }
    FileIOResult Open(const std::string &path, int access, FileIOOpenAction action)
    {
        return FileIO_Open(&fd, path.c_str(), access, action);
    }
};

// Tries a real attribute on a scratch file, because support depends on the file system that holds
// the folder. If the scratch file cannot be made, setxattr fails as well and the answer is FALSE.
Bool XattrsSupported(const std::string &dir)
{
    std::string probe = dir + "/.xattrProbe";
    close(open(probe.c_str(), O_CREAT | O_WRONLY, 0600));
    Bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return ok;
}

// Makes the folder reachable for the unprivileged user of RunUnprivileged.
void OpenUpForOthers(const std::string &dir)
{
    chmod(dir.c_str(), 0777);
}

// A child ended by a signal gives -1, so a crash cannot pass for the 0 that the tests expect.
int ExitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// One row of the open table: what stands at the path beforehand, how it is opened, and what must
// come back.
struct CreateCase {
    const char *name;
    const char *setup;  // "none", "file" (10 bytes), "dir", "fifo"
    int access;
    FileIOOpenAction action;
    FileIOResult expected;
    int64 sizeAfter;  // -1: not checked
};

// GoogleTest finds this by argument lookup and prints the case's name in failure messages, instead
// of the bytes of the struct.
void PrintTo(const CreateCase &c, std::ostream *os)
{
    *os << c.name;
}

class FileIOCreateTest : public testing::TestWithParam<CreateCase> {};

// Prepares the path as the case asks, opens it once, then checks the record and, where given, the
// size on disk.
TEST_P(FileIOCreateTest, ResultCode)
{
    const CreateCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("f");
    if (strcmp(c.setup, "file") == 0) {
        dir.write("f", "0123456789");
    } else if (strcmp(c.setup, "dir") == 0) {
        mkdir(path.c_str(), 0755);
    } else if (strcmp(c.setup, "fifo") == 0) {
        mkfifo(path.c_str(), 0600);
    }
    // Declared after dir, so the descriptor is closed before dir is destroyed.
    OpenedFile f;
    EXPECT_EQ(f.Open(path, c.access, c.action), c.expected);
    if (c.expected == FILEIO_SUCCESS) {
        EXPECT_TRUE(FileIO_IsValid(&f.fd));
        // The flags must come back exactly as passed, including ones that only matter during the
        // open.
        EXPECT_EQ(FileIO_GetFlags(&f.fd), c.access);
        EXPECT_STREQ(FileIO_Filename(&f.fd), path.c_str());
    } else {
        // A failed open leaves an invalid record and nothing to free.
        EXPECT_EQ(f.fd.posix, -1);
        EXPECT_EQ(f.fd.fileName, nullptr);
        EXPECT_EQ(f.fd.lockToken, nullptr);
    }
    // This is checked after failed opens too: CreateSafeExisting must still find 10 bytes, which
    // shows that the refused create did not truncate the file.
    if (c.sizeAfter >= 0) {
        EXPECT_EQ(FileIO_GetSizeByPath(path.c_str()), c.sizeAfter);
    }
}

// The setups pair up to separate the actions: on the 10-byte file the "empty" actions leave 0
// bytes, while plain open and create leave 10. Both exclusive flags together refuse an existing
// file, whereas the read one alone changes nothing. The closing lambda turns each name into part
// of the test's name, so names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, FileIOCreateTest,
    testing::Values(
        CreateCase{"OpenMissing", "none", FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN,
                   FILEIO_FILE_NOT_FOUND, -1},
        CreateCase{"OpenEmptyMissing", "none", FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_EMPTY,
                   FILEIO_FILE_NOT_FOUND, -1},
        CreateCase{"OpenExisting", "file", FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, FILEIO_SUCCESS,
                   10},
        CreateCase{"OpenEmptyTruncates", "file", FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_EMPTY,
                   FILEIO_SUCCESS, 0},
        CreateCase{"CreateMissing", "none", kReadWrite, FILEIO_OPEN_CREATE, FILEIO_SUCCESS, 0},
        CreateCase{"CreateKeepsExisting", "file", kReadWrite, FILEIO_OPEN_CREATE, FILEIO_SUCCESS,
                   10},
        CreateCase{"CreateSafeExisting", "file", kReadWrite, FILEIO_OPEN_CREATE_SAFE,
                   FILEIO_OPEN_ERROR_EXIST, 10},
        CreateCase{"CreateSafeMissing", "none", kReadWrite, FILEIO_OPEN_CREATE_SAFE, FILEIO_SUCCESS,
                   0},
        CreateCase{"CreateEmptyTruncates", "file", FILEIO_OPEN_ACCESS_WRITE,
                   FILEIO_OPEN_CREATE_EMPTY, FILEIO_SUCCESS, 0},
        CreateCase{"WriteToDirectory", "dir", FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN, FILEIO_ERROR,
                   -1},
        CreateCase{"ExclusiveOpenOfExisting", "file",
                   kReadWrite | FILEIO_OPEN_EXCLUSIVE_READ | FILEIO_OPEN_EXCLUSIVE_WRITE,
                   FILEIO_OPEN_CREATE, FILEIO_OPEN_ERROR_EXIST, 10},
        CreateCase{"ExclusiveReadAloneHasNoEffect", "file", kReadWrite | FILEIO_OPEN_EXCLUSIVE_READ,
                   FILEIO_OPEN_CREATE, FILEIO_SUCCESS, 10},
        // Without O_NONBLOCK this open would wait for a writer.
        CreateCase{"NonblockingFifo", "fifo", FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_NONBLOCK,
                   FILEIO_OPEN, FILEIO_SUCCESS, -1},
        CreateCase{"Privileged", "file", kReadWrite | FILEIO_OPEN_PRIVILEGED, FILEIO_OPEN,
                   FILEIO_SUCCESS, 10}),
    [](const testing::TestParamInfo<CreateCase> &info) { return info.param.name; });

// Path faults that the system reports with different errno values must keep their own result codes
// where one exists.
TEST(FileIOCreate, PathErrors)
{
    TempDir dir;
    // "plain" is a file, so looking up a child below it fails with ENOTDIR, which is expected as
    // the general FILEIO_ERROR and not as a missing file.
    std::string parentIsFile = dir.write("plain", "x") + "/child";
    // One name of 300 characters is over the 255 that Linux file systems commonly allow.
    std::string longName = dir.file(std::string(300, 'n'));
    struct {
        std::string path;
        FileIOResult expected;
    } cases[] = {
        {parentIsFile, FILEIO_ERROR},
        {longName, FILEIO_FILE_NAME_TOO_LONG},
        {dir.file("missing/f"), FILEIO_FILE_NOT_FOUND},
    };
    for (const auto &c : cases) {
        OpenedFile f;
        EXPECT_EQ(f.Open(c.path, kReadWrite, FILEIO_OPEN_CREATE), c.expected) << c.path;
    }
}

TEST(FileIOCreate, NullPathIsEfaultAndLeavesRecordAlone)
{
    // 42 and 7 are marks to recognize afterwards, not a real descriptor. A bare record is used
    // because the destructor of OpenedFile would take 42 for an open file and close it.
    FileIODescriptor fd = {42, 7, NULL, NULL};
    errno = 0;
    EXPECT_EQ(FileIO_Create(&fd, NULL, kReadWrite, FILEIO_OPEN_CREATE, 0644), FILEIO_ERROR);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(fd.posix, 42);
    EXPECT_EQ(fd.flags, 7);
}

// Checks the mode given to a new file, then two kinds of denial for another user: reading a file
// closed to them, and creating in a folder closed to them.
TEST(FileIOCreate, ModeOfNewFileAndPermissionDenied)
{
    TempDir dir;
    OpenUpForOthers(dir.path());
    std::string path = dir.file("private");
    OpenedFile f;
    ASSERT_EQ(FileIO_Create(&f.fd, path.c_str(), kReadWrite, FILEIO_OPEN_CREATE_SAFE, 0640),
              FILEIO_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // umask of 077, for example, 0640 becomes 0600.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0640 & ~mask);
    chmod(path.c_str(), 0600);

    // The folder is still 0777 here, so the same user who may not read the 0600 file can create
    // one beside it. The success shows that the denial comes from the file and not from the way to
    // it.
    int status = RunUnprivileged([&] {
        FileIODescriptor fd;
        FileIO_Invalidate(&fd);
        FileIOResult read = FileIO_Open(&fd, path.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
        FileIOResult create =
            FileIO_Open(&fd, (path + "-new").c_str(), kReadWrite, FILEIO_OPEN_CREATE);
        return read == FILEIO_NO_PERMISSION && create == FILEIO_SUCCESS ? 0 : 1;
    });
    EXPECT_EQ(ExitCode(status), 0);

    // Without write permission on the folder, the create that just worked must now be denied. A
    // new name is used so that no existing file is opened instead.
    chmod(dir.path().c_str(), 0755);
    status = RunUnprivileged([&] {
        FileIODescriptor fd;
        FileIO_Invalidate(&fd);
        return FileIO_Open(&fd, (path + "-2").c_str(), kReadWrite, FILEIO_OPEN_CREATE) ==
                       FILEIO_NO_PERMISSION
                   ? 0
                   : 1;
    });
    EXPECT_EQ(ExitCode(status), 0);
}

// The name must be gone as soon as the open returns, while the data stays readable, as POSIX keeps
// an unlinked file until its last descriptor closes.
TEST(FileIOCreate, DeleteAsapFileStaysUsableThroughDescriptor)
{
    TempDir dir;
    std::string path = dir.write("doomed", "contents");
    OpenedFile f;
    ASSERT_EQ(f.Open(path, kReadWrite | FILEIO_OPEN_DELETE_ASAP, FILEIO_OPEN), FILEIO_SUCCESS);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // The buffer has exactly the 8 bytes of "contents"; a larger one would make the read end as
    // FILEIO_READ_ERROR_EOF.
    char buf[8];
    size_t got;
    EXPECT_EQ(FileIO_Read(&f.fd, buf, sizeof buf, &got), FILEIO_SUCCESS);
    EXPECT_EQ(std::string(buf, got), "contents");
}

// The same early removal for a file that the open itself creates: it can be written and measured
// through the descriptor, yet no name leads to it.
TEST(FileIOCreate, DeleteAsapOfMissingCreateSafeFileOnlyExistsAsDescriptor)
{
    TempDir dir;
    std::string path = dir.file("scratch");
    OpenedFile f;
    ASSERT_EQ(f.Open(path, kReadWrite | FILEIO_OPEN_DELETE_ASAP, FILEIO_OPEN_CREATE_SAFE),
              FILEIO_SUCCESS);
    EXPECT_EQ(FileIO_Pwrite(&f.fd, "abc", 3, 0), FILEIO_SUCCESS);
    EXPECT_EQ(FileIO_GetSize(&f.fd), 3);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(FileIOCreate, SyncAndUnbufferedOpensWork)
{
    TempDir dir;
    // The flag's value goes into the file name, so each pass creates a fresh file.
    for (int flag : {FILEIO_OPEN_SYNC, FILEIO_OPEN_UNBUFFERED}) {
        OpenedFile f;
        ASSERT_EQ(
            f.Open(dir.file("s" + std::to_string(flag)), kReadWrite | flag, FILEIO_OPEN_CREATE),
            FILEIO_SUCCESS);
        EXPECT_EQ(FileIO_Write(&f.fd, "data", 4, NULL), FILEIO_SUCCESS);
    }
}

// A write open of a symbolic link goes through a child process; the descriptor it passes back
// must be the target's, and its errors must arrive.
TEST(FileIOCreate, OpenThroughSymlinkUsesChildAndKeepsErrors)
{
    TempDir dir;
    std::string target = dir.write("target", "");
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    {
        // The inner block closes the descriptor before the target is read back.
        OpenedFile f;
        ASSERT_EQ(f.Open(link, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN), FILEIO_SUCCESS);
        EXPECT_EQ(FileIO_Write(&f.fd, "via link", 8, NULL), FILEIO_SUCCESS);
    }
    EXPECT_EQ(ReadFile(target), "via link");

    // The link leads into a folder that does not exist, so even a creating open fails. Both the
    // result code and errno must be those of the failed open.
    std::string dangling = dir.file("dangling");
    ASSERT_EQ(symlink(dir.file("nowhere/x").c_str(), dangling.c_str()), 0);
    OpenedFile f;
    errno = 0;
    EXPECT_EQ(f.Open(dangling, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE),
              FILEIO_FILE_NOT_FOUND);
    EXPECT_EQ(errno, ENOENT);

    // A safe create needs a free name, and a link takes the name whatever it points to, so the
    // open must fail instead of reaching the target.
    OpenedFile g;
    EXPECT_EQ(g.Open(link, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE_SAFE),
              FILEIO_OPEN_ERROR_EXIST);
}

// Two read opens hold the lock together, and the ".lck" directory beside the file lasts as long as
// they do. The inner block ends both holders, after which the directory must be gone.
TEST(FileIOLock, ReadersShareAndLockDirectoryGoesAtClose)
{
    TempDir dir;
    std::string path = dir.write("locked", "x");
    {
        OpenedFile a, b;
        ASSERT_EQ(a.Open(path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_LOCKED, FILEIO_OPEN),
                  FILEIO_SUCCESS);
        EXPECT_NE(a.fd.lockToken, nullptr);
        EXPECT_EQ(b.Open(path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_LOCKED, FILEIO_OPEN),
                  FILEIO_SUCCESS);
        struct stat st;
        EXPECT_EQ(stat((path + ".lck").c_str(), &st), 0);
    }
    struct stat st;
    EXPECT_NE(stat((path + ".lck").c_str(), &st), 0);
}

// A reader in another process must wait for the writer's lock and then give up, without keeping a
// descriptor or a token.
TEST(FileIOLock, ExclusiveHolderMakesOthersTimeOut)
{
    TempDir dir;
    std::string path = dir.write("locked", "x");
    OpenedFile holder;
    ASSERT_EQ(holder.Open(path, kReadWrite | FILEIO_OPEN_LOCKED, FILEIO_OPEN), FILEIO_SUCCESS);

    // The exit code names the check that failed: 1 for the result, 2 for a record not left
    // invalid, 3 for the time taken.
    int status = RunInChild([&] {
        FileIODescriptor fd;
        FileIO_Invalidate(&fd);
        auto start = std::chrono::steady_clock::now();
        FileIOResult result = FileIO_Open(
            &fd, path.c_str(), FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_LOCKED, FILEIO_OPEN);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        if (result != FILEIO_LOCK_FAILED) {
            return 1;
        }
        if (fd.posix != -1 || fd.lockToken != NULL) {
            return 2;
        }
        // The lower bound catches an open that fails without waiting, the upper one an open that
        // waits far too long. The gap between them leaves room for a slow machine.
        return ms >= 2400 && ms < 6000 ? 0 : 3;
    });
    EXPECT_EQ(ExitCode(status), 0);

    // Once the holder is gone, a writer gets the lock.
    FileIO_Close(&holder.fd);
    // The close has left holder's record invalid, so its destructor does nothing later.
    OpenedFile writer;
    EXPECT_EQ(writer.Open(path, kReadWrite | FILEIO_OPEN_LOCKED, FILEIO_OPEN), FILEIO_SUCCESS);
}

// A lock that cannot be made for a reason other than another holder must report that reason, not
// FILEIO_LOCK_FAILED.
TEST(FileIOLock, LockFailureResultsAndMissingFile)
{
    TempDir dir;
    OpenUpForOthers(dir.path());
    std::string sub = dir.file("ro");
    mkdir(sub.c_str(), 0755);
    std::string path = sub + "/f";
    dir.write("ro/f", "x");
    // The file itself is open to everyone, so the denial can only come from the 0755 folder in
    // which the lock directory would be made.
    chmod(path.c_str(), 0666);
    // The lock directory cannot be made in a folder the user may not write.
    int status = RunUnprivileged([&] {
        FileIODescriptor fd;
        FileIO_Invalidate(&fd);
        return FileIO_Open(&fd, path.c_str(), kReadWrite | FILEIO_OPEN_LOCKED, FILEIO_OPEN) ==
                       FILEIO_NO_PERMISSION
                   ? 0
                   : 1;
    });
    EXPECT_EQ(ExitCode(status), 0);

    OpenedFile f;
    EXPECT_EQ(f.Open(dir.file("nodir/f"), kReadWrite | FILEIO_OPEN_LOCKED, FILEIO_OPEN_CREATE),
              FILEIO_FILE_NOT_FOUND);
}

// The return value reads against habit: FALSE means closed and TRUE means that the close failed.
TEST(FileIOClose, ReturnsFalseOnSuccessAndTrueWhenCloseFails)
{
    TempDir dir;
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    ASSERT_EQ(FileIO_Open(&fd, dir.file("c").c_str(), kReadWrite, FILEIO_OPEN_CREATE),
              FILEIO_SUCCESS);
    EXPECT_FALSE(FileIO_Close(&fd));
    EXPECT_FALSE(FileIO_IsValid(&fd));
    EXPECT_EQ(fd.fileName, nullptr);

    // A record built around -1 makes the system's close fail with EBADF.
    FileIODescriptor bogus = FileIO_CreateFDPosix(-1, O_RDONLY);
    errno = 0;
    EXPECT_TRUE(FileIO_Close(&bogus));
    EXPECT_EQ(errno, EBADF);
}

// An end-of-file result still carries data: callers must look at the count and not discard the
// buffer.
TEST(FileIORead, ShortFileReportsEofWithCount)
{
    TempDir dir;
    std::string path = dir.write("sixty", std::string(60, 's'));
    OpenedFile f;
    ASSERT_EQ(f.Open(path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN), FILEIO_SUCCESS);
    char buf[100];
    // The odd start value shows that a read of 0 bytes also sets the count.
    size_t got = 12345;
    EXPECT_EQ(FileIO_Read(&f.fd, buf, 0, &got), FILEIO_SUCCESS);
    EXPECT_EQ(got, 0u);
    // Of 100 bytes asked for, the file has 60, so the count is 60 with the end-of-file code. The
    // next read starts at the end and gives the same code with 0.
    EXPECT_EQ(FileIO_Read(&f.fd, buf, sizeof buf, &got), FILEIO_READ_ERROR_EOF);
    EXPECT_EQ(got, 60u);
    EXPECT_EQ(FileIO_Read(&f.fd, buf, sizeof buf, &got), FILEIO_READ_ERROR_EOF);
    EXPECT_EQ(got, 0u);
}

// A read that fails leaves its cause in errno for the caller to report, though the log line
// it writes fails a write of its own.
TEST(FileIORead, FailureKeepsItsErrnoAcrossItsLogLine)
{
    TempDir dir;
    // Linux lets a folder be opened for reading, but read on it fails with EISDIR, which gives a
    // dependable read failure.
    FileIODescriptor folder = FileIO_CreateFDPosix(open(dir.path().c_str(), O_RDONLY), O_RDONLY);
    ASSERT_TRUE(FileIO_IsValid(&folder));
    // This log function leaves ENOSPC behind on each line, so an errno not kept across the logging
    // would show up as that.
    Log_RegisterBasicFunctions([](const char *, va_list) { errno = ENOSPC; }, NULL);
    char buf[16];
    size_t got = 1;
    FileIOResult result = FileIO_Read(&folder, buf, sizeof buf, &got);
    // Saved at once, because the next call and the expectations may change errno. The usual log
    // functions are put back before anything is checked.
    int error = errno;
    Log_RegisterBasicFunctions(NULL, NULL);
    EXPECT_EQ(result, FILEIO_ERROR);
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(got, 0u);
    FileIO_Close(&folder);
}

TEST(FileIOWrite, WriteSeekTruncateSizeAndErrors)
{
    TempDir dir;
    OpenedFile f;
    ASSERT_EQ(f.Open(dir.file("w"), kReadWrite, FILEIO_OPEN_CREATE), FILEIO_SUCCESS);
    size_t put;
    EXPECT_EQ(FileIO_Write(&f.fd, "hello world", 11, &put), FILEIO_SUCCESS);
    EXPECT_EQ(put, 11u);
    EXPECT_EQ(FileIO_GetSize(&f.fd), 11);
    // The positions follow from the 11 bytes written: 11 - 5 is 6, one further is 7. A target
    // before the start of the file is refused with all bits set, the unsigned form of -1.
    EXPECT_EQ(FileIO_Seek(&f.fd, -5, FILEIO_SEEK_END), 6u);
    EXPECT_EQ(FileIO_Seek(&f.fd, 1, FILEIO_SEEK_CURRENT), 7u);
    EXPECT_EQ(FileIO_Seek(&f.fd, -100, FILEIO_SEEK_BEGIN), ~0ULL);
    EXPECT_TRUE(FileIO_Truncate(&f.fd, 5));
    EXPECT_EQ(FileIO_GetSize(&f.fd), 5);
    EXPECT_EQ(FileIO_Sync(&f.fd), 0);
    EXPECT_GT(FileIO_GetModTime(&f.fd), 0);

    // Opened for reading only, so the system refuses the write with EBADF. The count still holds
    // 11 from the earlier write and must be reset to 0.
    OpenedFile ro;
    ASSERT_EQ(ro.Open(dir.file("w"), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN), FILEIO_SUCCESS);
    errno = 0;
    EXPECT_EQ(FileIO_Write(&ro.fd, "x", 1, &put), FILEIO_ERROR);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(put, 0u);
}

// Linux's /dev/full fails each write with ENOSPC, so a full disk can be tested without filling
// one. Both the sequential and the positioned write must report it.
TEST(FileIOWrite, FullDeviceIsNoSpace)
{
    FileIODescriptor full;
    FileIO_Invalidate(&full);
    ASSERT_EQ(FileIO_Open(&full, "/dev/full", FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN),
              FILEIO_SUCCESS);
    EXPECT_EQ(FileIO_Write(&full, "x", 1, NULL), FILEIO_WRITE_ERROR_NOSPC);
    EXPECT_EQ(FileIO_Pwrite(&full, "x", 1, 0), FILEIO_WRITE_ERROR_NOSPC);
    FileIO_Close(&full);
}

// Gives each vector test a fresh file of 8192 known bytes, open for reading and writing, with the
// same bytes in data to compare against.
class FileIOVectorTest : public testing::Test {
protected:
    TempDir dir;
    OpenedFile f;
    std::string data;

    void SetUp() override
    {
        for (int i = 0; i < 8192; i++) {
            // The i / 13 term makes the letters repeat after 169 bytes; i * 7 alone would repeat
            // after 26. Blocks read from a wrong offset, such as 512 or 33 bytes away, therefore
            // differ from the expected ones.
            data += (char)('a' + (i * 7 + i / 13) % 26);
        }
        ASSERT_EQ(f.Open(dir.write("v", data), kReadWrite, FILEIO_OPEN), FILEIO_SUCCESS);
    }

    // The entries point into the strings' own storage, so bufs must outlive them and must not be
    // resized while they are in use.
    static std::vector<struct iovec> Entries(std::vector<std::string> &bufs)
    {
        std::vector<struct iovec> entries;
        for (auto &b : bufs) {
            entries.push_back({b.data(), b.size()});
        }
        return entries;
    }
};

// Ten entries of 512 bytes make the 5120 asked for; entry i must hold the bytes from 100 + i *
// 512.
TEST_F(FileIOVectorTest, PreadvFillsEachEntryInOrder)
{
    std::vector<std::string> bufs(10, std::string(512, '\0'));
    auto entries = Entries(bufs);
    ASSERT_EQ(FileIO_Preadv(&f.fd, entries.data(), 10, 100, 5120), FILEIO_SUCCESS);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(bufs[i], data.substr(100 + i * 512, 512)) << i;
    }
}

// Reading starts 150 bytes before the end and asks for 300, so the first entry fills, the second
// gets 50 bytes and the third none. What arrived must be in place despite the end-of-file code.
TEST_F(FileIOVectorTest, PreadvPastEndIsEofAndKeepsWhatArrived)
{
    std::vector<std::string> bufs(3, std::string(100, '\0'));
    auto entries = Entries(bufs);
    EXPECT_EQ(FileIO_Preadv(&f.fd, entries.data(), 3, data.size() - 150, 300),
              FILEIO_READ_ERROR_EOF);
    EXPECT_EQ(bufs[0], data.substr(data.size() - 150, 100));
    EXPECT_EQ(bufs[1].substr(0, 50), data.substr(data.size() - 50));
}

TEST_F(FileIOVectorTest, PwritevThenPreadvRoundTrip)
{
    for (Bool unbuffered : {FALSE, TRUE}) {
        // Only the record's flags change; the descriptor stays as it was opened. This sends the
        // same transfer through the library's handling of both settings.
        f.fd.flags = kReadWrite | (unbuffered ? FILEIO_OPEN_UNBUFFERED : 0);
        std::vector<std::string> out = {"one-", "two--", "three---", std::string(700, 'Z')};
        auto entries = Entries(out);
        // These 717 bytes at offset 3000 end at 3717, inside the 8192, so the size must stay the
        // same.
        size_t total = 4 + 5 + 8 + 700;
        ASSERT_EQ(FileIO_Pwritev(&f.fd, entries.data(), 4, 3000, total), FILEIO_SUCCESS);
        std::string back(total, '\0');
        ASSERT_EQ(FileIO_Pread(&f.fd, back.data(), total, 3000), FILEIO_SUCCESS);
        EXPECT_EQ(back, "one-two--three---" + std::string(700, 'Z'));
        EXPECT_EQ(FileIO_GetSize(&f.fd), (int64)data.size());
    }
}

// Unlike the positioned calls, these start at the descriptor's position and move it by the bytes
// transferred.
TEST_F(FileIOVectorTest, ReadvAndWritevMoveFromTheCurrentPosition)
{
    // Three entries stay below the gathering threshold; twelve small ones are gathered.
    for (int count : {3, 12}) {
        ASSERT_EQ(FileIO_Seek(&f.fd, 10, FILEIO_SEEK_BEGIN), 10u);
        std::vector<std::string> bufs(count, std::string(33, '\0'));
        auto entries = Entries(bufs);
        size_t got = 0;
        ASSERT_EQ(FileIO_Readv(&f.fd, entries.data(), count, count * 33, &got), FILEIO_SUCCESS);
        EXPECT_EQ(got, count * 33u);
        for (int i = 0; i < count; i++) {
            EXPECT_EQ(bufs[i], data.substr(10 + i * 33, 33)) << count << "/" << i;
        }
        // From 10, three entries of 33 end at 109 and twelve at 406.
        EXPECT_EQ(FileIO_Seek(&f.fd, 0, FILEIO_SEEK_CURRENT), 10u + count * 33);

        // The fill is '3' for three entries and '2' for twelve, neither of which occurs in the
        // letters of data.
        std::vector<std::string> out(count, std::string(33, (char)('0' + count % 10)));
        auto outEntries = Entries(out);
        ASSERT_EQ(FileIO_Seek(&f.fd, 0, FILEIO_SEEK_END), data.size());
        size_t put = 0;
        ASSERT_EQ(FileIO_Writev(&f.fd, outEntries.data(), count, count * 33, &put), FILEIO_SUCCESS);
        EXPECT_EQ(put, count * 33u);
        // The write was appended, so it is read back by position from the old end of the file.
        std::string tail(count * 33, '\0');
        ASSERT_EQ(FileIO_Pread(&f.fd, tail.data(), tail.size(), data.size()), FILEIO_SUCCESS);
        EXPECT_EQ(tail, std::string(count * 33, (char)('0' + count % 10)));
        // Back to the original size, so that the next pass again finds its end at data.size().
        ASSERT_TRUE(FileIO_Truncate(&f.fd, data.size()));
    }
}

// Only 20 of the 32 bytes asked for are left: 16 fill the first entry and 4 go to the second. A
// vector with no entries or a negative count is an error, not an empty success, and the read sets
// its count to 0.
TEST_F(FileIOVectorTest, ReadvShortAndEmptyVectors)
{
    ASSERT_EQ(FileIO_Seek(&f.fd, data.size() - 20, FILEIO_SEEK_BEGIN), data.size() - 20);
    std::vector<std::string> bufs(2, std::string(16, '\0'));
    auto entries = Entries(bufs);
    size_t got = 0;
    EXPECT_EQ(FileIO_Readv(&f.fd, entries.data(), 2, 32, &got), FILEIO_READ_ERROR_EOF);
    EXPECT_EQ(got, 20u);
    got = 99;
    EXPECT_EQ(FileIO_Readv(&f.fd, entries.data(), 0, 0, &got), FILEIO_ERROR);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(FileIO_Writev(&f.fd, entries.data(), -1, 0, &got), FILEIO_ERROR);
}

// One byte above INT32_MAX must stop the process before any transfer. The single-byte buffer and
// the descriptor of -1 are enough because neither is reached. EXPECT_DEATH runs each call in a
// child and looks for the text in its error output.
TEST(FileIODeath, TransfersAbove2GiBAreRejected)
{
    FileIODescriptor fd = FileIO_CreateFDPosix(-1, O_RDWR);
    char byte;
    EXPECT_DEATH(FileIO_Read(&fd, &byte, (size_t)INT32_MAX + 1, NULL), "NOT_IMPLEMENTED");
    struct iovec entry = {&byte, (size_t)INT32_MAX + 1};
    EXPECT_DEATH(FileIO_Pwritev(&fd, &entry, 1, 0, entry.iov_len), "NOT_IMPLEMENTED");
}

// A message carries an identifier in parentheses before its English text, and the English call
// returns only what follows it.
TEST(FileIOMessages, TextsAndEnglish)
{
    EXPECT_STREQ(FileIO_MsgError(FILEIO_LOCK_FAILED),
                 "@&!*@*@(msg.fileio.lock)Failed to lock the file");
    EXPECT_STREQ(FileIO_ErrorEnglish(FILEIO_LOCK_FAILED), "Failed to lock the file");
    // The quota and no-space errors read the same in English but keep separate identifiers, so
    // translations can still tell them apart.
    EXPECT_STREQ(FileIO_ErrorEnglish(FILEIO_WRITE_ERROR_DQUOT),
                 FileIO_ErrorEnglish(FILEIO_WRITE_ERROR_NOSPC));
    EXPECT_STRNE(FileIO_MsgError(FILEIO_WRITE_ERROR_DQUOT),
                 FileIO_MsgError(FILEIO_WRITE_ERROR_NOSPC));
    EXPECT_STREQ(FileIO_ErrorEnglish(FILEIO_SUCCESS), "Success");
    // Values outside the enumeration, above or below, give the unknown text, while
    // FILEIO_ERROR_LAST itself stops the process.
    EXPECT_STREQ(FileIO_MsgError((FileIOResult)99), "@&!*@*@(msg.fileio.unknown)Unknown error");
    EXPECT_STREQ(FileIO_ErrorEnglish((FileIOResult)-3), "Unknown error");
    EXPECT_DEATH(FileIO_MsgError(FILEIO_ERROR_LAST), "NOT_IMPLEMENTED");
}

// Pins the mapping from open flags to record flags, including that O_RDONLY gives no read flag at
// all. On Linux O_SYNC contains the O_DSYNC bit, so O_DSYNC alone must not be taken for O_SYNC.
TEST(FileIOInfo, FlagsFromOpenFlags)
{
    struct {
        int openFlags;
        int flags;
    } cases[] = {
        {O_RDONLY, 0},           {O_WRONLY, FILEIO_OPEN_ACCESS_WRITE},
        {O_RDWR, kReadWrite},    {O_RDWR | O_SYNC, kReadWrite | FILEIO_OPEN_SYNC},
        {O_RDONLY | O_DSYNC, 0},
    };
    for (const auto &c : cases) {
        // The number 7 is only stored: nothing is opened, so the record must not be closed.
        FileIODescriptor fd = FileIO_CreateFDPosix(7, c.openFlags);
        EXPECT_EQ(fd.posix, 7);
        EXPECT_EQ(fd.flags, c.flags) << c.openFlags;
        EXPECT_EQ(fd.fileName, nullptr);
        EXPECT_EQ(fd.lockToken, nullptr);
    }
}

// Null paths must fail with EFAULT instead of crashing, and errno is cleared before each so that
// an earlier value cannot pass the check.
TEST(FileIOInfo, AccessAndNullPaths)
{
    TempDir dir;
    std::string path = dir.write("a", "x");
    chmod(path.c_str(), 0644);
    EXPECT_EQ(FileIO_Access(path.c_str(), FILEIO_ACCESS_EXISTS), FILEIO_SUCCESS);
    EXPECT_EQ(FileIO_Access(path.c_str(), FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE),
              FILEIO_SUCCESS);
    EXPECT_EQ(FileIO_Access(dir.file("none").c_str(), FILEIO_ACCESS_EXISTS), FILEIO_ERROR);
    errno = 0;
    EXPECT_EQ(FileIO_Access(NULL, FILEIO_ACCESS_EXISTS), FILEIO_ERROR);
    EXPECT_EQ(errno, EFAULT);
    errno = 0;
    EXPECT_EQ(FileIO_PrivilegedPosixOpen(NULL, O_RDONLY), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(FileIO_GetSizeByPath(dir.file("none").c_str()), -1);

    int fd = FileIO_PrivilegedPosixOpen(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    close(fd);

    // Starts at 0, so the 512 must come from the call.
    uint32 sectorSize = 0;
    EXPECT_TRUE(FileIO_GetVolumeSectorSize(path.c_str(), &sectorSize));
    EXPECT_EQ(sectorSize, 512u);
}

// The first two types stop one byte short of 4 GiB: 2^32 is refused and 2^32 - 1 accepted. The
// others take 4 GiB or more.
TEST(FileIOInfo, FileSystemSizeLimits)
{
    const uint64 fourGiB = 1ULL << 32;
    struct {
        long fsType;
        uint64 size;
        Bool supported;
    } cases[] = {
        {0x4d44, fourGiB, FALSE},       {0x4d44, fourGiB - 1, TRUE},
        {0x00011954, fourGiB, FALSE},   {0x00011954, fourGiB - 1, TRUE},
        {0xEF53, fourGiB * 1024, TRUE}, {0x01021994, fourGiB, TRUE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FileIOFileSystemSupportsSize(c.fsType, c.size), c.supported)
            << std::hex << c.fsType << " " << c.size;
    }
    TempDir dir;
    OpenedFile f;
    ASSERT_EQ(f.Open(dir.file("big"), kReadWrite, FILEIO_OPEN_CREATE), FILEIO_SUCCESS);
    // Asks about 64 GiB on the file system in use; the file is empty and nothing of that size is
    // written.
    EXPECT_TRUE(FileIO_SupportsFileSize(&f.fd, 16 * fourGiB));
}

// Reserved space must show in the allocated size but not in the file's length, which stays 0.
TEST(FileIOInfo, PreallocationReservesWithoutGrowing)
{
    TempDir dir;
    OpenedFile f;
    ASSERT_EQ(f.Open(dir.file("p"), kReadWrite, FILEIO_OPEN_CREATE), FILEIO_SUCCESS);
    // Only a file system without preallocation may skip the test; a failure with another errno
    // counts as an error.
    if (!FileIO_SetAllocSize(&f.fd, 1 << 20)) {
        ASSERT_EQ(errno, EOPNOTSUPP);
        GTEST_SKIP() << "no preallocation on this file system";
    }
    EXPECT_GE(FileIO_GetAllocSize(&f.fd), 1 << 20);
    EXPECT_EQ(FileIO_GetSize(&f.fd), 0);
    errno = 0;
    // 4096 is less than the 1 MiB already reserved, and a request to shrink is refused with
    // EINVAL.
    EXPECT_FALSE(FileIO_SetAllocSize(&f.fd, 4096));
    EXPECT_EQ(errno, EINVAL);
}

// The stream's mode must follow the record's access flags, so reading or writing works only where
// the open allowed it.
TEST(FileIOInfo, DescriptorToStreamModes)
{
    TempDir dir;
    std::string path = dir.write("s", "line\n");
    struct {
        int access;
        FileIOOpenAction action;
        Bool canRead;
        Bool canWrite;
    } cases[] = {
        {FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, TRUE, FALSE},
        {kReadWrite, FILEIO_OPEN, TRUE, TRUE},
        {FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN, FALSE, TRUE},
    };
    for (const auto &c : cases) {
        OpenedFile f;
        ASSERT_EQ(f.Open(path, c.access, c.action), FILEIO_SUCCESS);
        FILE *stream = FileIO_DescriptorToStream(&f.fd, FALSE);
        ASSERT_NE(stream, nullptr);
        char buf[16];
        EXPECT_EQ(fgets(buf, sizeof buf, stream) != NULL, c.canRead) << c.access;
        // A read refused on the write-only stream leaves its error mark set; it is cleared before
        // the write is judged.
        clearerr(stream);
        // fputs may only fill the buffer, so a refused write can stay hidden until fflush.
        EXPECT_EQ(fputs("y", stream) >= 0 && fflush(stream) == 0, c.canWrite) << c.access;
        fclose(stream);
        // The record's own descriptor stays open.
        EXPECT_NE(fcntl(f.fd.posix, F_GETFD), -1);
    }
}

// An open with the exclusion flag marks the file, and a first open without it leaves an attribute
// recording that the one-time reset has been done.
TEST(FileIOBackup, ExclusionMarkAndOneTimeReset)
{
    TempDir dir;
    if (!XattrsSupported(dir.path())) {
        GTEST_SKIP() << "no user extended attributes here";
    }
    std::string excluded = dir.file("excluded");
    std::string plain = dir.file("plain");
    {
        // Both files are closed at the end of this block, before their marks are read by path.
        OpenedFile f;
        ASSERT_EQ(
            f.Open(excluded, kReadWrite | FILEIO_OPEN_EXCLUDE_FROM_BACKUP, FILEIO_OPEN_CREATE),
            FILEIO_SUCCESS);
        OpenedFile g;
        ASSERT_EQ(g.Open(plain, kReadWrite, FILEIO_OPEN_CREATE), FILEIO_SUCCESS);
    }
    EXPECT_TRUE(CSBackupIsItemExcluded(excluded.c_str()));
    EXPECT_FALSE(CSBackupIsItemExcluded(plain.c_str()));
    char marker = 0;
    EXPECT_EQ(getxattr(plain.c_str(), "user.com.ombrix.backupReenabled", &marker, 1), 1);
    EXPECT_EQ(marker, '1');

    // The reset happens once: a later exclusion survives plain opens.
    ASSERT_EQ(CSBackupSetItemExcluded(plain.c_str(), TRUE, FALSE), 0);
    OpenedFile h;
    ASSERT_EQ(h.Open(plain, kReadWrite, FILEIO_OPEN), FILEIO_SUCCESS);
    EXPECT_TRUE(CSBackupIsItemExcluded(plain.c_str()));
}

// With this preference set, the open flag that marks a file in the test above must leave it
// unmarked.
TEST(FileIOBackup, SettingLeavesExclusionAlone)
{
    TempDir dir;
    if (!XattrsSupported(dir.path())) {
        GTEST_SKIP() << "no user extended attributes here";
    }
    Preference_IDontWantPoll();  // no poll loop runs here
    Preference_Init();
    Preference_SetFromString("fileMacos.timemachine.enable=TRUE", TRUE);
    std::string path = dir.file("untouched");
    OpenedFile f;
    ASSERT_EQ(f.Open(path, kReadWrite | FILEIO_OPEN_EXCLUDE_FROM_BACKUP, FILEIO_OPEN_CREATE),
              FILEIO_SUCCESS);
    EXPECT_FALSE(CSBackupIsItemExcluded(path.c_str()));
    Preference_Exit();
}
