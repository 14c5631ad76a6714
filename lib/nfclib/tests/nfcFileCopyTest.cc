// Copies, clones, moves and renames on this host, and the local counterparts of requests.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bitvector.h"
#include "file.h"
#include "keySafe.h"
#include "logCapture.h"
#include "memDisk.h"
#include "netTestSupport.h"
#include "nfcFssrvr.h"
#include "nfcInt.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::TempDir;

namespace {

// Puts back the settings a test found: a negative value to Nfc_Init keeps what is set, so a
// test that shortens a time-out would leave it short for the tests after it in this process.
class KeptSettings {
public:
    // Takes its copy when constructed, so it has to be declared before the Nfc_Init call whose
    // changes it is to undo.
    KeptSettings() : saved_(Nfc_GetSettings()) {}
    ~KeptSettings()
    {
        // Nfc_Init divides the write time-out by 100 before storing it, so the stored interval is
        // multiplied first: 6000 goes in as 600000 and is 6000 again. Passing writePollMs as it is
        // would shrink it with each restore.
        Nfc_Init(saved_.logLevel, saved_.acceptTimeoutMs, saved_.requestTimeoutMs,
                 saved_.readTimeoutMs, saved_.writePollMs * 100, saved_.fssrvrValue1,
                 saved_.fssrvrValue2, NULL, FALSE);
    }

private:
    NfcSettings saved_;
};

class NfcFileCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session comes first because the defaults are set on it. The disks of these tests
        // live in memory from Install on, until TearDown takes the glue away again.
        NfcNewSession(&session);
        Nfc_InitSessionDefaults(session);
        memdisk::Install();
    }
    void TearDown() override
    {
        Nfc_FreeSession(session);
        NfcDiskLib_SetGlue(NULL);
    }
    std::string Path(const std::string &name) { return dir.file(name); }

    // Destroyed with the fixture, which is after TearDown, so the directory is still there while
    // the session is freed.
    TempDir dir;
    NfcSession *session = nullptr;
};

// Collects the percents a copy reports; refuses from the given call on.
struct Progress {
    std::vector<int> seen;
    size_t refuseAt = SIZE_MAX;
    static Bool Report(void *data, int percent)
    {
        Progress *p = (Progress *)data;
        p->seen.push_back(percent);
        // The call is recorded before it is judged, so refuseAt counts calls from 1 and the
        // refused call is in seen too. With refuseAt 2 the first call sees 1 < 2 and goes on, the
        // second sees 2 < 2 and refuses.
        return p->seen.size() < p->refuseAt;
    }
};

Bool Refuse(const char *, void *)
{
    return FALSE;
}

TEST_F(NfcFileCopyTest, LocalCopyRefusesWhatItWouldLoseAndCopiesTheRest)
{
    // The size matters to the cancelled copy below, which uses the same one: it has to be large
    // enough for more than one progress report.
    const std::string big(600000, 'x');
    dir.write("src", big);
    dir.write("existing", "keep");
    ASSERT_TRUE(File_CreateDirectory(Path("dir").c_str()));
    // The cases run in this order on the same files. "existing" is refused first and replaced
    // later, and 0x10 permits replacing a file but not a directory, which gives NFC_PATH_EXISTS
    // even with the flag. Copying a file onto itself succeeds without 0x10, although the
    // destination exists.
    struct Case {
        const char *name;
        std::string dst;
        int flags;
        int code;
    } cases[] = {
        {"new file", Path("copy"), 0, NFC_SUCCESS},
        {"existing without replace", Path("existing"), 0, NFC_FILE_EXISTS},
        {"file onto a directory", Path("dir"), 0x10, NFC_PATH_EXISTS},
        {"existing with replace", Path("existing"), 0x10, NFC_SUCCESS},
        {"itself", Path("src"), 0, NFC_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NfcFile_LocalCopy(session, Path("src").c_str(), NULL, c.dst.c_str(),
                                    NFC_FILE_RAW, c.flags, NULL, NULL, NULL, NULL),
                  c.code);
    }
    EXPECT_EQ(ReadFile(Path("copy")), big);
    EXPECT_EQ(ReadFile(Path("existing")), big);
    EXPECT_EQ(NfcFile_LocalCopy(session, Path("missing").c_str(), NULL, Path("x").c_str(),
                                NFC_FILE_RAW, 0, NULL, NULL, NULL, NULL),
              NFC_FILE_MISSING);
    // A missing destination name is a bad request, told apart from a missing source file, which
    // gives NFC_FILE_MISSING.
    EXPECT_EQ(NfcFile_LocalCopy(session, Path("src").c_str(), NULL, NULL, NFC_FILE_RAW, 0, NULL,
                                NULL, NULL, NULL),
              NFC_BAD_REQUEST);
}

TEST_F(NfcFileCopyTest, ACancelledCopyLeavesNoDestination)
{
    dir.write("src", std::string(600000, 'y'));
    // Two ways to cancel give the same code: here the first callback refuses, and below the
    // progress callback does so on its second call, when part of the data may already be written.
    // In both cases no destination file may remain.
    EXPECT_EQ(NfcFile_LocalCopy(session, Path("src").c_str(), NULL, Path("a").c_str(),
                                NFC_FILE_RAW, 0, Refuse, NULL, NULL, NULL),
              NFC_SESSION_TERMINATED);
    Progress progress;
    progress.refuseAt = 2;
    EXPECT_EQ(NfcFile_LocalCopy(session, Path("src").c_str(), NULL, Path("b").c_str(),
                                NFC_FILE_RAW, 0, NULL, NULL, Progress::Report, &progress),
              NFC_SESSION_TERMINATED);
    EXPECT_FALSE(File_Exists(Path("a").c_str()));
    EXPECT_FALSE(File_Exists(Path("b").c_str()));
    // Exactly two reports: the copy stops at the refusal and does not report again while it cleans
    // up.
    EXPECT_EQ(progress.seen.size(), 2u);
}

TEST_F(NfcFileCopyTest, KindsCloneByTheirOwnMeans)
{
    dir.write("lines.txt", "one\ntwo\n");
    // For a text clone, 0x2 turns each line feed into carriage return and line feed, so the copy
    // is longer than its source: 8 bytes become 10.
    EXPECT_EQ(NfcFile_Clone(session, Path("lines.txt").c_str(), NULL, Path("dos.txt").c_str(),
                            NFC_FILE_TEXT, 0x2, NULL, NULL, NULL, NULL),
              NFC_SUCCESS);
    EXPECT_EQ(ReadFile(Path("dos.txt")), "one\r\ntwo\r\n");
    dir.write("raw", std::string(300000, 'r'));
    Progress progress;
    EXPECT_EQ(NfcFile_Clone(session, Path("raw").c_str(), NULL, Path("raw2").c_str(),
                            NFC_FILE_RAW, 0, NULL, NULL, Progress::Report, &progress),
              NFC_SUCCESS);
    EXPECT_EQ(ReadFile(Path("raw2")), std::string(300000, 'r'));
    EXPECT_EQ(progress.seen.back(), 100);
    // A raw clone never replaces an existing file without 0x10.
    EXPECT_EQ(NfcFile_Clone(session, Path("raw").c_str(), NULL, Path("dos.txt").c_str(),
                            NFC_FILE_RAW, 0, NULL, NULL, NULL, NULL),
              NFC_FILE_EXISTS);
    // The refused clone must not have truncated or touched the file it was not allowed to replace.
    EXPECT_EQ(ReadFile(Path("dos.txt")), "one\r\ntwo\r\n");
}

TEST_F(NfcFileCopyTest, DisksCloneByTheirCreationFlagsAndReportEachPercentOnce)
{
    memdisk::Disk &src = memdisk::Add(Path("src.vmdk"), 64, 2);
    // Byte 700 lies in the second sector (700 - 512 = 188), so a clone that copied just the first
    // sector would be noticed.
    src.bytes[700] = 7;
    // 0x40 turns the split sparse disk of 0x4 into a flat one. Adding 0x80 takes the preallocation
    // away from 0x44 and makes the 0x8 disk thin.
    struct Case {
        int flags;
        const char *variant;
    } cases[] = {
        {0x4, "splitSparse"},  {0x44, "splitFlatPrealloc"}, {0xC4, "splitFlat"},
        {0x8, "zeldra"},       {0x88, "zeldraThin"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variant);
        std::string dst = Path("clone" + std::to_string(n++) + ".vmdk");
        Progress progress;
        ASSERT_EQ(NfcFile_Clone(session, Path("src.vmdk").c_str(), NULL, dst.c_str(),
                                NFC_FILE_DISK, c.flags, NULL, NULL, Progress::Report, &progress),
                  NFC_SUCCESS);
        memdisk::Disk copy = memdisk::Copy(dst);
        EXPECT_EQ(copy.variant, c.variant);
        EXPECT_EQ(copy.bytes[700], 7);
        // The source has 64 sectors, so each step of 25 percent stands for 16 of them. The exact
        // list also catches a percent that is reported twice or a missing final 100.
        EXPECT_EQ(progress.seen, (std::vector<int>{25, 50, 75, 100}));
    }
}

TEST_F(NfcFileCopyTest, CreationFlagsFollowTheDiskType)
{
    // The flags are those the clone test passes, so they name the kind of disk they were read
    // from: type 11 gives 0x44, which clones to splitFlatPrealloc. For type 12 the thinProvisioned
    // entry decides between 0x88 and 0x8. A type without flags, such as 23, is an error.
    struct Case {
        int type;
        const char *thin;
        int32 flags;
        int code;
    } cases[] = {
        {2, NULL, 0x4, NFC_SUCCESS},   {11, NULL, 0x44, NFC_SUCCESS},
        {12, "1", 0x88, NFC_SUCCESS},  {12, NULL, 0x8, NFC_SUCCESS},
        {15, NULL, 0x88, NFC_SUCCESS}, {23, NULL, 0, NFC_FILE_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // The same path is added again on each turn and has to start without entries: type 12
        // without thin expects 0x8, which the "1" set for the row before would turn into 0x88.
        memdisk::Disk &d = memdisk::Add(Path("d.vmdk"), 8, c.type);
        if (c.thin != NULL) {
            memdisk::SetEntry(&d, "thinProvisioned", c.thin);
        }
        // -1 is none of the expected values, so a call that reports success without storing flags
        // is caught.
        int32 flags = -1;
        EXPECT_EQ(NfcFile_GetCreationFlags(Path("d.vmdk").c_str(), NFC_FILE_DISK, &flags),
                  c.code);
        if (c.code == NFC_SUCCESS) {
            EXPECT_EQ(flags, c.flags);
        }
    }
    int32 flags = -1;
    // For a raw file the answer is 0 without the file having to exist; a disk has to be opened to
    // learn its type, so the same missing path is an error there.
    EXPECT_EQ(NfcFile_GetCreationFlags(Path("none").c_str(), NFC_FILE_RAW, &flags), NFC_SUCCESS);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(NfcFile_GetCreationFlags(Path("none").c_str(), NFC_FILE_DISK, &flags),
              NFC_FILE_ERROR);
}

TEST_F(NfcFileCopyTest, APassphraseOpensTheDiskWithAKeyRing)
{
    memdisk::Add(Path("enc.vmdk"), 8);
    NfcFile file = {};
    file.reading = 1;
    ASSERT_EQ(NfcFile_Open(session, Path("enc.vmdk").c_str(), "pass word", NFC_FILE_DISK, &file),
              NFC_SUCCESS);
    // memdisk remembers the parameter of the last open. A passphrase has to arrive there as a key
    // ring, while the empty passphrase below has to open the disk with none, just like a disk
    // without encryption.
    EXPECT_NE(memdisk::LastCryptoParam(), nullptr);
    NfcFileClose(&file);
    NfcFileClear(&file);
    // Clears the whole record before it is used again, which also resets reading, so that has to
    // be set once more.
    file = {};
    file.reading = 1;
    ASSERT_EQ(NfcFile_Open(session, Path("enc.vmdk").c_str(), "", NFC_FILE_DISK, &file),
              NFC_SUCCESS);
    EXPECT_EQ(memdisk::LastCryptoParam(), nullptr);
    NfcFileClose(&file);
    NfcFileClear(&file);
}

TEST_F(NfcFileCopyTest, MovingATreeKeepsItsShapeAndReportsOneProgress)
{
    const std::string src = Path("tree"), dst = Path("moved");
    // Three files on three levels, 1000 + 3000 + 0 bytes. The empty one adds nothing to the
    // progress but must still appear in the copy.
    ASSERT_TRUE(File_CreateDirectoryHierarchy((src + "/a/b").c_str()));
    dir.write("tree/top", std::string(1000, 't'));
    dir.write("tree/a/mid", std::string(3000, 'm'));
    dir.write("tree/a/b/low", "");
    Progress progress;
    NfcFileCallbacks callbacks = {NULL, NULL, Progress::Report, &progress};
    // TRUE asks for a copy, so the source stays for the moves further down, which pass FALSE.
    ASSERT_EQ(NfcFile_MoveExplicit(session, src.c_str(), dst.c_str(), 0, TRUE, &callbacks),
              NFC_SUCCESS);
    EXPECT_EQ(ReadFile(dst + "/a/mid"), std::string(3000, 'm'));
    EXPECT_TRUE(File_Exists((dst + "/a/b/low").c_str()));
    EXPECT_TRUE(File_Exists((src + "/top").c_str()));  // copied, not moved
    // Has to stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(progress.seen.empty());
    EXPECT_EQ(progress.seen.back(), 100);
    // The percent covers the tree as a whole. If it were counted per file, it would fall back at
    // the start of the next one and break this order.
    for (size_t i = 1; i < progress.seen.size(); i++) {
        EXPECT_LE(progress.seen[i - 1], progress.seen[i]);
    }

    // A move onto the copy replaces its files only with 0x1, then removes the source.
    EXPECT_EQ(NfcFile_MoveExplicit(session, src.c_str(), dst.c_str(), 0, FALSE, NULL),
              NFC_FILE_EXISTS);
    EXPECT_TRUE(File_Exists(src.c_str()));
    EXPECT_EQ(NfcFile_MoveExplicit(session, src.c_str(), dst.c_str(), 0x1, FALSE, NULL),
              NFC_SUCCESS);
    EXPECT_FALSE(File_Exists(src.c_str()));
    EXPECT_EQ(ReadFile(dst + "/top"), std::string(1000, 't'));

    // A file where the tree needs a directory stops the move with nothing removed.
    ASSERT_TRUE(File_CreateDirectoryHierarchy((src + "/a").c_str()));
    // The moves above removed the source, so a new tree is made before this write. The destination
    // is now a plain file where a directory is needed.
    dir.write("blocked", "file");
    EXPECT_EQ(NfcFile_MoveExplicit(session, src.c_str(), Path("blocked").c_str(), 0, FALSE,
                                   NULL),
              NFC_FILE_EXISTS);
    EXPECT_TRUE(File_IsDirectory((src + "/a").c_str()));
}

TEST_F(NfcFileCopyTest, RenameRefusesToReplaceWithoutTheFlag)
{
    dir.write("a", "A");
    dir.write("b", "B");
    EXPECT_EQ(NfcFile_Rename(session, Path("a").c_str(), Path("b").c_str(), NFC_FILE_RAW, 0, NULL),
              NFC_FILE_EXISTS);
    // Checked between the two calls, because the second one replaces b and would hide damage done
    // by the refused rename.
    EXPECT_EQ(ReadFile(Path("b")), "B");
    EXPECT_EQ(NfcFile_Rename(session, Path("a").c_str(), Path("b").c_str(), NFC_FILE_RAW, 0x1,
                             NULL),
              NFC_SUCCESS);
    EXPECT_EQ(ReadFile(Path("b")), "A");
    EXPECT_FALSE(File_Exists(Path("a").c_str()));
}

TEST_F(NfcFileCopyTest, RenameAcrossFileSystemsMovesTheFile)
{
    // A writable array and not a string constant, because mkdtemp puts the name it chose in place
    // of the X characters.
    char shm[] = "/dev/shm/nfcRenameXXXXXX";
    struct stat here, there;
    if (mkdtemp(shm) == NULL) {
        GTEST_SKIP() << "no /dev/shm";
    }
    // Compares the device numbers. On one file system a plain rename would succeed and the test
    // would show nothing, so it is skipped. GTEST_SKIP returns at once, hence the directory is
    // deleted before it.
    if (stat(dir.path().c_str(), &here) != 0 || stat(shm, &there) != 0 ||
        here.st_dev == there.st_dev) {
        File_DeleteDirectoryTree(shm);
        GTEST_SKIP() << "no second file system";
    }
    dir.write("far", std::string(100000, 'f'));
    std::string dst = std::string(shm) + "/far";
    // The rename system call cannot cross file systems, so the contents have to be copied and the
    // source removed afterwards; both halves are checked below.
    EXPECT_EQ(NfcFile_Rename(session, Path("far").c_str(), dst.c_str(), NFC_FILE_RAW, 0, NULL),
              NFC_SUCCESS);
    EXPECT_EQ(ReadFile(dst), std::string(100000, 'f'));
    EXPECT_FALSE(File_Exists(Path("far").c_str()));
    File_DeleteDirectoryTree(shm);
}

TEST_F(NfcFileCopyTest, LocalCounterparts)
{
    ASSERT_TRUE(File_CreateDirectoryHierarchy(Path("full/x").c_str()));
    // The calls run while the array is being filled, and a braced list is evaluated from first to
    // last. The delete cases depend on that order: "full" is refused while it has an entry, then
    // removed recursively, then missing. The loop after it merely compares the results.
    struct Case {
        const char *name;
        int code;
        int expected;
    } cases[] = {
        {"create an existing directory", NfcLocalCreateDir(Path("full").c_str(), FALSE),
         NFC_PATH_EXISTS},
        {"create below a missing parent", NfcLocalCreateDir(Path("no/such").c_str(), FALSE),
         NFC_BAD_REQUEST},
        {"create with parents", NfcLocalCreateDir(Path("p/q/r").c_str(), TRUE), NFC_SUCCESS},
        {"delete a full directory", NfcLocalDeleteFile(Path("full").c_str(), NFC_FILE_RAW, FALSE),
         NFC_FILE_ERROR},
        {"delete it recursively", NfcLocalDeleteFile(Path("full").c_str(), NFC_FILE_RAW, TRUE),
         NFC_SUCCESS},
        {"delete a missing path", NfcLocalDeleteFile(Path("full").c_str(), NFC_FILE_RAW, TRUE),
         NFC_FILE_MISSING},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.code, c.expected) << c.name;
    }
    EXPECT_TRUE(File_IsDirectory(Path("p/q/r").c_str()));

    dir.write("one", "1");
    dir.write("two", "2");
    EXPECT_EQ(NfcLocalCopyFile(session, Path("one").c_str(), Path("two").c_str(), NFC_FILE_RAW,
                               FALSE, NULL),
              NFC_FILE_EXISTS);
    // The same call as above with TRUE for replacing, so the flag alone accounts for the different
    // result.
    EXPECT_EQ(NfcLocalCopyFile(session, Path("one").c_str(), Path("two").c_str(), NFC_FILE_RAW,
                               TRUE, NULL),
              NFC_SUCCESS);
    EXPECT_EQ(ReadFile(Path("two")), "1");
}

}  // namespace

namespace {

// A reply message of the given type with 32-bit fields at the given offsets.
std::string Message(int type, std::vector<std::pair<size_t, uint64>> fields)
{
    std::string m(NFC_MESSAGE_SIZE, '\0');
    NfcPutLE32((uint8 *)&m[0], (uint32)type);
    for (auto [at, value] : fields) {
        // The field at 12 is the exception to the 32-bit rule: it takes 8 bytes, 12 to 19, and the
        // next field can start at 20. Writing it as 32 bits would be enough for the small values
        // used here but would not follow the layout.
        if (at == 12) {
            NfcPutLE64((uint8 *)&m[at], value);
        } else {
            NfcPutLE32((uint8 *)&m[at], (uint32)value);
        }
    }
    return m;
}

// A client session whose server has already sent reply and hung up.
class RepliedSession {
public:
    explicit RepliedSession(const std::string &reply)
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // The reply goes out before the client has asked for anything and waits in the socket
        // buffer, so no server thread is needed.
        EXPECT_EQ(write(fds[1], reply.data(), reply.size()), (ssize_t)reply.size());
        // Closes the sending direction alone. The client meets the end of the stream right after
        // the reply instead of waiting for its time-out, while its request can still be sent and
        // read from fds[1].
        shutdown(fds[1], SHUT_WR);
        EXPECT_EQ(NfcNetSessionFromFd(&session, FALSE, FALSE, fds[0], NULL, NULL, NULL),
                  NFC_SUCCESS);
    }
    ~RepliedSession()
    {
        // Marks the session as no longer connected before it is freed. The test closes just its
        // own end, since fds[0] was handed to the session.
        session->connected = FALSE;
        Nfc_FreeSession(session);
        close(fds[1]);
    }
    int fds[2] = {-1, -1};
    NfcSession *session = NULL;
};

TEST(NfcFssrvrReplies, AnErrorReplyAlwaysFailsTheExchange)
{
    // Kind 1 carries an NFC code, and the other kinds carry a disk-library error. A code of 0
    // would read as success, so it becomes NFC_SESSION_ERROR, and so do codes that are not known,
    // such as 999 or 0xFFFFFFFF, which is -1 as a signed number.
    struct Case {
        const char *name;
        uint32 kind, code;
        int result;
        DiskLibError dlErr;
    } cases[] = {
        {"NFC code", 1, NFC_NO_PERMISSION, NFC_NO_PERMISSION, 77},
        {"disk-library error", 0, 5, NFC_DISKLIB_ERROR, 5},
        {"another kind", 3, 6, NFC_DISKLIB_ERROR, 6},
        {"NFC code 0", 1, 0, NFC_SESSION_ERROR, 77},
        {"disk-library error 0", 0, 0, NFC_SESSION_ERROR, 77},
        {"unknown NFC code", 1, 999, NFC_SESSION_ERROR, 77},
        {"negative NFC code", 1, 0xFFFFFFFF, NFC_SESSION_ERROR, 77},
    };
    KeptSettings kept;
    // Shortens the read time-out from the default of a minute to two seconds, so a client that
    // waits for more than the reply holds fails soon. The call at the end of the test passes -1
    // and leaves the 2000 in place; kept undoes it.
    Nfc_Init(0, -1, -1, 2000, -1, -1, -1, NULL, FALSE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The 64-bit field at 12 is the length of the text that follows: "why" and its zero make 4
        // bytes.
        RepliedSession peer(Message(NFC_ERROR, {{4, c.kind}, {8, c.code}, {12, 4}}) + "why" +
                            std::string(1, '\0'));
        NfcFssrvrGeometry geometry = {};
        // 77 is a mark: it must survive where the reply brings no usable disk-library error, and
        // be overwritten with 5 or 6 where it does.
        DiskLibError dlErr = 77;
        EXPECT_EQ(NfcFssrvr_DiskOpen(peer.session, "disk", 4, &geometry, &dlErr), c.result);
        EXPECT_EQ(Nfc_GetErrorCode(peer.session), c.result);
        EXPECT_EQ(dlErr, c.dlErr);
        // After a failed open the caller's geometry is still all zero, so nothing of the error
        // reply was taken for a disk size.
        EXPECT_EQ(geometry.capacity, 0u);
    }
    Nfc_Init(0, -1, -1, -1, -1, -1, -1, NULL, FALSE);
}

TEST(NfcFssrvrReplies, AMultiReadReplyCarriesTheWholeTotal)
{
    struct Case {
        const char *name;
        bool compress;
        // The lengths asked for must add up to the total at offset 16 of the reply: 3 + 5 = 8. A
        // total of 0, 4 or 9 is refused even if that many bytes really follow. Compressed data is
        // not measured this way: with nothing asked, the 4 bytes "abcd" fail at unpacking with
        // NFC_COMPRESSION_FAILED.
        std::vector<uint32> lengths;
        std::string reply;
        int result;
    } cases[] = {
        {"whole", false, {3, 5}, Message(NFC_DISK_MULTI_IO, {{16, 8}}) + "abcdefgh", NFC_SUCCESS},
        {"nothing asked", false, {}, Message(NFC_DISK_MULTI_IO, {{16, 0}}), NFC_SUCCESS},
        {"empty ranges", false, {0, 0}, Message(NFC_DISK_MULTI_IO, {{16, 0}}), NFC_SUCCESS},
        {"shorter",
         false,
         {3, 5},
         Message(NFC_DISK_MULTI_IO, {{16, 4}}) + "abcd",
         NFC_SESSION_ERROR},
        {"empty", false, {3, 5}, Message(NFC_DISK_MULTI_IO, {{16, 0}}), NFC_SESSION_ERROR},
        {"longer",
         false,
         {3, 5},
         Message(NFC_DISK_MULTI_IO, {{16, 9}}) + "abcdefghi",
         NFC_SESSION_ERROR},
        {"empty deflated", true, {3, 5}, Message(NFC_DISK_MULTI_IO, {{16, 0}}), NFC_SESSION_ERROR},
        {"deflated, nothing asked",
         true,
         {},
         Message(NFC_DISK_MULTI_IO, {{16, 4}}) + "abcd",
         NFC_COMPRESSION_FAILED},
    };
    KeptSettings kept;
    Nfc_Init(0, -1, -1, 2000, -1, -1, -1, NULL, FALSE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RepliedSession peer(c.reply);
        NfcFssrvrRequest *request = NfcFssrvr_NewMultiRequest(FALSE, c.compress);
        uint64 offset = 0;
        for (uint32 length : c.lengths) {
            ASSERT_TRUE(NfcFssrvr_AddRead(request, offset, length));
            // Starts each range in a sector of its own; the variable is used again below to
            // receive the offsets of the results.
            offset += 512;
        }
        DiskLibError dlErr = 0;
        EXPECT_EQ(NfcFssrvr_ExecuteMultiRequest(request, peer.session, &dlErr), c.result);
        if (c.result == NFC_SUCCESS) {
            std::string got;
            uint32 length;
            const uint8 *data;
            while (NfcFssrvr_GetNextResult(request, &offset, &length, &data)) {
                // An empty range may come back without a data pointer, and just a range with bytes
                // in it needs one.
                ASSERT_TRUE(length == 0 || data != NULL);
                got.append((const char *)data, length);
            }
            // Joined in the order they are returned, the parts must give the payload again: "abc"
            // for the first range and "defgh" for the second. The other successful cases have no
            // bytes at all.
            EXPECT_EQ(got, c.lengths.size() == 2 && c.lengths[0] > 0 ? "abcdefgh" : "");
        }
        NfcFssrvr_FreeMultiRequest(request);
    }
    Nfc_Init(0, -1, -1, -1, -1, -1, -1, NULL, FALSE);
}

TEST(NfcAllocatedChunks, TheBitVectorIsReadWithinItsBounds)
{
    // Field 12 is the chunk size, 20 the encoding and 24 the number of 32-bit words. The count has
    // to be checked before it is multiplied: 0x20000000 words hold 2^34 bits, which is 0 in 32
    // bits, so a product of that width would look tiny. The case that is cut short announces 16
    // bytes and delivers 3.
    struct Case {
        const char *name;
        std::string reply;
        int code;
        uint32 firstWord;
    } cases[] = {
        {"two words",
         Message(NFC_DISK_ALLOC_CHUNKS, {{12, 2048}, {20, 0}, {24, 2}}) +
             std::string("\x05\x00\x00\x80\x01\x00\x00\x00", 8),
         NFC_SUCCESS, 0x80000005},
        {"another encoding", Message(NFC_DISK_ALLOC_CHUNKS, {{12, 2048}, {20, 1}, {24, 2}}),
         NFC_SESSION_ERROR, 0},
        {"a vector past the bound", Message(NFC_DISK_ALLOC_CHUNKS, {{24, 0x20000000}}),
         NFC_NO_MEMORY, 0},
        {"4 GiB of words", Message(NFC_DISK_ALLOC_CHUNKS, {{24, 0xFFFFFFFF}}), NFC_NO_MEMORY, 0},
        // The transport's own code: the peer hung up inside the vector.
        {"cut short", Message(NFC_DISK_ALLOC_CHUNKS, {{24, 4}}) + "abc", NFC_SESSION_ERROR, 0},
        {"other reply", Message(NFC_DISK_DDB_GET, {}), NFC_SESSION_ERROR, 0},
    };
    KeptSettings kept;
    Nfc_Init(0, -1, -1, 2000, -1, -1, -1, NULL, FALSE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RepliedSession peer(c.reply);
        NfcSession *session = peer.session;
        uint64 chunkSize = 0;
        BitVector *chunks = NULL;
        EXPECT_EQ(NfcFssrvr_GetAllocatedSectorChunks(session, 7, 9, &chunkSize, &chunks), c.code);
        if (c.code == NFC_SUCCESS) {
            ASSERT_NE(chunks, nullptr);
            EXPECT_EQ(chunkSize, 2048u);
            // Two words of 32 bits. The first is sent as 05 00 00 80 and read lowest byte first,
            // which gives 0x80000005.
            EXPECT_EQ(chunks->bitCount, 64u);
            EXPECT_EQ(chunks->words[0], c.firstWord);
            EXPECT_EQ(chunks->words[1], 1u);
        } else {
            // After a failure the caller gets no vector, not even one that is partly filled.
            EXPECT_EQ(chunks, nullptr);
        }
        BitVector_Free(chunks);
        // The request carries the second value first.
        std::string request = ombrix::test::ReadExactly(peer.fds[1], NFC_MESSAGE_SIZE);
        EXPECT_EQ(NfcGetLE32((const uint8 *)request.data() + 4), 9u);
        EXPECT_EQ(NfcGetLE32((const uint8 *)request.data() + 8), 7u);
    }
    Nfc_Init(0, -1, -1, -1, -1, -1, -1, NULL, FALSE);
}

// A transport whose read and write report what the case scripts.
struct ScriptedTransport {
    int readCode = NFC_SUCCESS;
    size_t readGot = 0;
    ssize_t written = 0;
    int timeoutSeen = -1;
    NfcNetOps ops = {};

    // The transport functions ignore their context argument and find the script through this one
    // pointer. The object constructed last is the one in use, so two of them cannot serve two
    // sessions at the same time.
    static ScriptedTransport *&Current()
    {
        static ScriptedTransport *current = NULL;
        return current;
    }
    static int Read(void *, void *, size_t, int timeoutMs, size_t *got)
    {
        // Records the time-out and reports the scripted count without writing to the buffer, so
        // the message contents mean nothing in tests with this transport.
        Current()->timeoutSeen = timeoutMs;
        *got = Current()->readGot;
        return Current()->readCode;
    }
    static ssize_t Write(void *, const void *, size_t) { return Current()->written; }
    static const char *Text(void *) { return "scripted"; }

    explicit ScriptedTransport(NfcSession *session)
    {
        Current() = this;
        ops.read = Read;
        ops.write = Write;
        ops.errorText = Text;
        // The session keeps a pointer into this object, so the object has to live as long as the
        // session is used for sending or receiving.
        session->netOps = &ops;
    }
};

TEST(NfcFssrvrRaw, ReceivesGiveTheTransportsCodeOrThreeForAPartialMessage)
{
    // With no bytes received, the transport's code is passed on. A partial message becomes
    // NFC_NETWORK_ERROR when the transport reports success or a time-out, but a lost peer keeps
    // its own code even after 100 of 264 bytes.
    struct Case {
        const char *name;
        int readCode;
        size_t got;
        int result;
        const char *line;
    } cases[] = {
        {"whole", NFC_SUCCESS, 264, NFC_SUCCESS, NULL},
        {"time-out", NFC_TIMEOUT, 0, NFC_TIMEOUT, "NfcFssrvrRecv: failed with code = 9\n"},
        {"peer gone", NFC_SESSION_ERROR, 100, NFC_SESSION_ERROR,
         "NfcFssrvrRecv: failed with code = 8\n"},
        {"fewer bytes", NFC_SUCCESS, 100, NFC_NETWORK_ERROR,
         "NfcFssrvrRecv: message was too small!\n"},
        // Waiting again would take the rest of this message for the start of the next.
        {"time-out inside the message", NFC_TIMEOUT, 100, NFC_NETWORK_ERROR,
         "NfcFssrvrRecv: message was too small!\n"},
    };
    // Level 1 is needed because the expected lines are errors, which are not written at level 0.
    Nfc_Init(1, -1, -1, -1, -1, -1, -1, NULL, FALSE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        NfcSession session = {};
        ScriptedTransport transport(&session);
        transport.readCode = c.readCode;
        transport.readGot = c.got;
        NfcMessage msg;
        EXPECT_EQ(NfcFssrvrRecv(&session, msg.bytes, sizeof msg.bytes, 1234), c.result);
        EXPECT_EQ(transport.timeoutSeen, 1234);
        // The session starts zeroed for each case, so a code found here was set by this receive,
        // and a successful one sets none.
        EXPECT_EQ(Nfc_GetErrorCode(&session), c.result == NFC_SUCCESS ? 0 : c.result);
        if (c.line != NULL) {
            EXPECT_TRUE(log.contains(c.line)) << log.text();
        }
    }
    Nfc_Init(0, -1, -1, -1, -1, -1, -1, NULL, FALSE);
}

TEST(NfcFssrvrRaw, SendsBypassTheRateLimitAndFailWithThree)
{
    Nfc_Init(1, -1, -1, -1, -1, -1, -1, NULL, FALSE);
    LogCapture log;
    NfcSession session = {};
    // Turns rate tracking on with the low limit of 1, so a send that went through the limiter
    // would leave its traces in the two fields checked below.
    session.trackRate = TRUE;
    session.maxRateMbps = 1;
    ScriptedTransport transport(&session);
    static const char bytes[64] = "sectors";
    transport.written = sizeof bytes;
    EXPECT_EQ(NfcFssrvrSend(&session, bytes, sizeof bytes), NFC_SUCCESS);
    // The rate window never started: nothing was counted or waited for.
    EXPECT_FALSE(session.trackingStarted);
    EXPECT_EQ(session.bytesInWindow, 0u);
    // An error and a short write, 10 of 64 bytes, count the same: the rest is not sent by a second
    // write.
    for (ssize_t written : {(ssize_t)-1, (ssize_t)10}) {
        transport.written = written;
        EXPECT_EQ(NfcFssrvrSend(&session, bytes, sizeof bytes), NFC_NETWORK_ERROR) << written;
    }
    EXPECT_TRUE(log.contains("NfcFssrvrSend: failed")) << log.text();
    Nfc_Init(0, -1, -1, -1, -1, -1, -1, NULL, FALSE);
}

// Whether fd has bytes to read, now.
bool Readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    // poll also returns 1 when the other end has hung up or failed, so a closed connection counts
    // as readable. Where the tests expect false, the other side must be silent and still
    // connected.
    return poll(&p, 1, 0) == 1;
}

// A client waiting for the server's reply sends nothing meanwhile and gives up with 9 after
// the read time-out.
TEST(NfcFssrvrRaw, AClientWaitingForItsReplySendsNoPingAndTimesOut)
{
    KeptSettings kept;
    Nfc_Init(0, -1, -1, 50, -1, -1, -1, NULL, FALSE);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    NfcSession *session = NULL;
    ASSERT_EQ(NfcNetSessionFromFd(&session, FALSE, FALSE, fds[0], NULL, NULL, NULL), NFC_SUCCESS);
    Nfc_SetIsServer(session, FALSE);
    // Runs the client in its own thread, because the call blocks until its time-out. The session
    // must not be freed before open.get() has returned.
    std::future<int> open = std::async(std::launch::async, [session] {
        NfcFssrvrGeometry geometry;
        DiskLibError dlErr = 0;
        return NfcFssrvr_DiskOpen(session, "disk", 4, &geometry, &dlErr);
    });
    // Takes the whole request off the socket, the message and "disk" with its zero, which is 5
    // bytes. Whatever becomes readable after that was sent while the client was waiting.
    std::string request = ombrix::test::ReadExactly(fds[1], NFC_MESSAGE_SIZE + 5);
    ASSERT_EQ(request.size(), NFC_MESSAGE_SIZE + 5u);
    while (open.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (Readable(fds[1])) {
            ADD_FAILURE() << "the client sent something while it waited";
            shutdown(fds[1], SHUT_RDWR);  // let it give up
        }
    }
    EXPECT_EQ(open.get(), NFC_TIMEOUT);
    EXPECT_EQ(Nfc_GetErrorCode(session), NFC_TIMEOUT);
    EXPECT_FALSE(Readable(fds[1]));
    session->connected = FALSE;
    Nfc_FreeSession(session);
    close(fds[1]);
    Nfc_Init(0, -1, -1, -1, -1, -1, -1, NULL, FALSE);
}

// A server with an open disk waits for its client's next request through any number of
// request time-outs, without pinging it, and then serves it.
TEST(NfcFssrvrRaw, AServerWaitsForTheNextRequestWithoutPinging)
{
    TempDir dir;
    std::string path = dir.file("idle.vmdk");
    memdisk::Install();
    memdisk::Add(path, 8);
    KeptSettings kept;
    // Request and read time-outs of 20 ms let several of them pass quickly, and level 1 makes the
    // server log each one, which is how the test counts them.
    Nfc_Init(1, -1, 20, 20, -1, -1, -1, NULL, FALSE);
    LogCapture log;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    NfcSession *session = NULL;
    ASSERT_EQ(NfcNetSessionFromFd(&session, FALSE, FALSE, fds[0], NULL, NULL, NULL), NFC_SUCCESS);
    NfcMessage open;
    NfcMsg_Init(&open, NFC_DISK_OPEN);
    // The length includes the closing zero of the path. The message itself is handed to
    // NfcFssrvrOpen as already received, so just the path goes through the socket.
    NfcMsg_Put32(&open, 4, (uint32)path.size() + 1);
    std::future<int> served =
        std::async(std::launch::async, [session, &open] { return NfcFssrvrOpen(session, &open); });
    ombrix::test::WriteAll(fds[1], std::string(path.c_str(), path.size() + 1));
    std::string reply = ombrix::test::ReadExactly(fds[1], NFC_MESSAGE_SIZE);
    ASSERT_EQ(reply.size(), (size_t)NFC_MESSAGE_SIZE);
    EXPECT_EQ(NfcGetLE32((const uint8 *)reply.data()), (uint32)NFC_DISK_OPEN_REPLY);

    const char timedOut[] = "NfcFssrvrRecv: failed with code = 9\n";
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for three time-outs, at least 60 ms in all, and stops early if the server sends
    // something. The limit of 30 seconds keeps a server that never logs from hanging the test; the
    // checks after the loop tell which of the three ended it.
    while (log.count(timedOut) < 3 && std::chrono::steady_clock::now() < limit &&
           !Readable(fds[1])) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(log.count(timedOut), 3u) << log.text();
    EXPECT_FALSE(Readable(fds[1])) << "the server sent something while it waited";

    // The session must still work after the time-outs: the close is answered with a message of its
    // own type, and the server call then returns success.
    ombrix::test::WriteAll(fds[1], Message(NFC_DISK_CLOSE, {}));
    reply = ombrix::test::ReadExactly(fds[1], NFC_MESSAGE_SIZE);
    ASSERT_EQ(reply.size(), (size_t)NFC_MESSAGE_SIZE);
    EXPECT_EQ(NfcGetLE32((const uint8 *)reply.data()), (uint32)NFC_DISK_CLOSE);
    // Joins the server thread. After this, session and open, which the thread was using, may be
    // changed or go away.
    EXPECT_EQ(served.get(), NFC_SUCCESS);
    session->connected = FALSE;
    Nfc_FreeSession(session);
    close(fds[1]);
    Nfc_Init(0, -1, -1, -1, -1, -1, -1, NULL, FALSE);
}

}  // namespace
