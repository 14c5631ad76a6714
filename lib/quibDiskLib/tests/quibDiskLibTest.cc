// The disk access library against disks made by qemu-img: life cycle, connections and their
// disk paths, I/O, information, metadata, remote deletion through the NFC calls, error texts.
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "quibDiskLib.h"
#include "quibDiskLibInt.h"
#include "quibDiskLibNfc.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Messages of the library since the last clear. Tests search it to learn why a call was refused,
// and clear it before a restart, so that a line found later belongs to that restart.
std::string gLines;

void Collect(const char *fmt, va_list args)
{
    char line[4096];
    vsnprintf(line, sizeof line, fmt, args);
    gLines += line;
}

// Does the same as Collect but has another address, which lets the start test tell whose function
// the library kept.
void CollectOther(const char *fmt, va_list args)
{
    Collect(fmt, args);
}

// Starts the library for each test with no library folder, so no plug-in is in play, and leaves
// connections to the tests: Local() or their own Connect. Each start a test adds must be matched
// by an Exit, because TearDown calls Exit once.
class QuibDiskLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gLines.clear();
        ASSERT_EQ(QUIB_OK, QuibDiskLib_Init(1, 2, Collect, Collect, Collect, NULL));
    }
    void TearDown() override
    {
        QuibDiskLib_Exit();
        // Takes out the calls that FakeServer::Install may have set, so that the next test does
        // not talk to the fake.
        QuibDiskLib_SetNfcOps(NULL);
        LogToStderr();
    }

    QuibDiskLibConnection Local()
    {
        // The caller owns the connection and must disconnect it before the test ends.
        QuibDiskLibConnection conn = NULL;
        EXPECT_EQ(QUIB_OK, QuibDiskLib_Connect(NULL, &conn));
        return conn;
    }

    // A monolithic flat disk (text descriptor) of sectors sectors; extra lines go into its
    // descriptor.
    std::string FlatDisk(uint64 sectors, const std::string &extraDDB = "")
    {
        // The name is fixed, so a second call in the same test replaces the first disk, whose
        // handles must be closed by then.
        std::string path = dir.file("disk.vmdk");
        RunTool("qemu-img create -q -f vmdk -o subformat=monolithicFlat " + path + " " +
                std::to_string(sectors * 512));
        // The extra line takes the place of the whole ddb.adapterType line: the text before it,
        // the new line, then the text after its line end. A disk given a geometry line this way
        // has no adapter type left. The descriptor must contain that key for the cut to work.
        if (!extraDDB.empty()) {
            std::string text = ReadFile(path);
            size_t pos = text.find("ddb.adapterType");
            text = text.substr(0, pos) + extraDDB + "\n" +
                   text.substr(text.find('\n', pos) + 1);
            dir.write("disk.vmdk", text);
        }
        return path;
    }

    TempDir dir;
};

TEST_F(QuibDiskLibTest, StartsOnceCountsAndRefusesOtherVersions)
{
    // A second start keeps the first caller's functions: the banner went to Collect only.
    EXPECT_EQ(QUIB_OK, QuibDiskLib_Init(1, 0, CollectOther, NULL, NULL, NULL));
    // The second Init passed CollectOther, yet the stored function is still Collect. An older
    // minor version, 1.0, was accepted in that call.
    EXPECT_EQ((void *)Collect, (void *)gQuibDiskLib.log);
    EXPECT_EQ(NULL, gQuibDiskLib.ownLog);
    // Balances the second Init: the count falls from 2 to 1 and the library stays started, as the
    // mode list below shows.
    QuibDiskLib_Exit();
    EXPECT_EQ(1, gQuibDiskLib.initCount);
    EXPECT_STREQ("file:nbdssl:nbd", QuibDiskLib_ListTransportModes());
    EXPECT_NE(std::string::npos, gLines.find("Ombrix QuibDiskLib (1.2) Release"));

    // A higher minor version and any other major version are refused, lower ones included: 1.3,
    // 2.0 and 0.2.
    struct { uint32 major, minor; QuibError want; } cases[] = {
        {1, 3, QUIB_E_NOT_SUPPORTED}, {2, 0, QUIB_E_NOT_SUPPORTED}, {0, 2, QUIB_E_NOT_SUPPORTED}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.want, QuibDiskLib_Init(c.major, c.minor, NULL, NULL, NULL, NULL));
    }
    // The refused starts did not raise the count, so they need no Exit.
    EXPECT_EQ(1, gQuibDiskLib.initCount);
}

TEST(QuibDiskLibStart, WithoutFunctionsWritesItsOwnLogAndConfigOverrides)
{
    SandboxHome home;
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    // The temporary folder named here does not exist, and the log level 4 differs from the default
    // of 1 that the second half of the test expects.
    std::string config = tmp.write("quib.conf", "tmpDirectory = \"" + tmp.file("nothere") +
                                                    "\"\nquibDiskLib.nfc.LogLevel = \"4\"\n");
    ASSERT_EQ(QUIB_OK, QuibDiskLib_InitEx(1, 0, NULL, NULL, NULL, NULL, config.c_str()));
    // With no message functions given, the library opens a log of its own, and the last Exit lets
    // it go again.
    EXPECT_NE(nullptr, gQuibDiskLib.ownLog);
    EXPECT_EQ(NULL, gQuibDiskLib.tmpDir);  // not a directory: none
    EXPECT_EQ(4, gQuibDiskLib.nfcLogLevel);
    QuibDiskLib_Exit();
    EXPECT_EQ(NULL, gQuibDiskLib.ownLog);

    // A configuration that does not load: the warning, and the defaults stand.
    gLines.clear();
    // A missing configuration file is not an error of the start: it still returns QUIB_OK.
    ASSERT_EQ(QUIB_OK, QuibDiskLib_InitEx(1, 0, Collect, Collect, Collect, NULL,
                                          tmp.file("missing.conf").c_str()));
    EXPECT_NE(std::string::npos, gLines.find("Unable to load configuration options from"));
    EXPECT_EQ(1, gQuibDiskLib.nfcLogLevel);
    QuibDiskLib_Exit();
    LogToStderr();
}

TEST_F(QuibDiskLibTest, LibraryDirectoryWithoutPluginKeepsDefaultModes)
{
    // Raises the count to 2, so the two Exits below bring it to 0 and the next Init is a real
    // start that looks into the given folder. That last start is the one TearDown ends.
    EXPECT_EQ(QUIB_OK, QuibDiskLib_Init(1, 2, NULL, NULL, NULL, NULL));
    QuibDiskLib_Exit();
    QuibDiskLib_Exit();
    gLines.clear();
    // The folder is empty, so the plug-in load fails with a warning while the start itself
    // succeeds.
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Init(1, 2, Collect, Collect, Collect, dir.path().c_str()));
    EXPECT_NE(std::string::npos, gLines.find("Could not load default plugins from"));
    EXPECT_STREQ("file:nbdssl:nbd", QuibDiskLib_ListTransportModes());
}

TEST_F(QuibDiskLibTest, ConnectCopiesCredentialsByType)
{
    char user[] = "user", pw[] = "pw", key[] = "key", server[] = "server.example";
    QuibDiskLibTicketRecord ticket = {(char *)"ha-nfc", (char *)"session-1"};
    // Each credential type is tried complete and with a part missing: type 1 needs two values,
    // type 2 three, type 3 a ticket record and type 4 none. Type 5 is refused whatever it is
    // given.
    struct Case {
        uint32 credType;
        void *cred1;
        char *cred2, *cred3;
        QuibError want;
    } cases[] = {
        {1, user, pw, NULL, QUIB_OK},
        {1, user, NULL, NULL, QUIB_E_INVALID_ARG},
        {2, user, pw, key, QUIB_OK},
        {2, user, pw, NULL, QUIB_E_INVALID_ARG},
        {3, &ticket, NULL, NULL, QUIB_OK},
        {3, NULL, NULL, NULL, QUIB_E_INVALID_ARG},
        {4, NULL, NULL, NULL, QUIB_OK},
        {5, user, pw, NULL, QUIB_E_INVALID_ARG},
    };
    for (const auto &c : cases) {
        QuibDiskLibConnectParams params = {NULL, server, c.credType, c.cred1, c.cred2, c.cred3, 902};
        // Starts as a non-null value, so NULL after a refused connect proves that the call cleared
        // it.
        QuibDiskLibConnection conn = (QuibDiskLibConnection)0x1;
        EXPECT_EQ(c.want, QuibDiskLib_Connect(&params, &conn)) << c.credType;
        if (c.want == QUIB_OK) {
            EXPECT_EQ(1u, conn->isRemote);
            // The connection holds its own copy of the server name, so the caller's string need
            // not outlive the call.
            EXPECT_NE((void *)server, (void *)conn->params.serverName);
            EXPECT_EQ(QUIB_OK, QuibDiskLib_Disconnect(conn));
        } else {
            EXPECT_EQ(NULL, conn);
        }
    }
    // Credentials without a server name give a local connection.
    QuibDiskLibConnectParams local = {NULL, NULL, 1, user, pw, NULL, 0};
    QuibDiskLibConnection conn;
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Connect(&local, &conn));
    EXPECT_EQ(0u, conn->isRemote);
    QuibDiskLib_Disconnect(conn);
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_Connect(&local, NULL));
    EXPECT_EQ(QUIB_E_DISK_INVALID_CONNECTION, QuibDiskLib_Disconnect(NULL));
    // Cleanup belongs to the transport plug-in, and none is loaded here.
    EXPECT_EQ(QUIB_E_NOT_SUPPORTED, QuibDiskLib_Cleanup(&local, NULL, NULL));
}

// Runs without the fixture because the library must not be started. This holds as long as the
// other tests leave no start open.
TEST(QuibDiskLibNotStarted, ConnectRefuses)
{
    QuibDiskLibConnection conn;
    EXPECT_EQ(QUIB_E_DISK_NOINIT, QuibDiskLib_Connect(NULL, &conn));
}

TEST_F(QuibDiskLibTest, DiskPathsByCredentialType)
{
    char user[] = "user", pw[] = "pw", key[] = "key", server[] = "server.example";
    QuibDiskLibTicketRecord ticket = {(char *)"nfc", (char *)"s-42"};
    struct Case {
        uint32 credType;
        void *cred1;
        char *cred2, *cred3;
        QuibError want;
        const char *path;
    } cases[] = {
        {2, user, pw, key, QUIB_E_NOT_SUPPORTED, NULL},
        {4, NULL, NULL, NULL, QUIB_E_NOT_SUPPORTED, NULL},
        {3, &ticket, NULL, NULL, QUIB_OK, "nfc://[ds] vm/d.vmdk@server.example:902!s-42"},
        // Without the ticket library no user-and-password path can be formed.
        {1, user, pw, NULL, QUIB_E_FAIL, NULL},
    };
    for (const auto &c : cases) {
        QuibDiskLibConnectParams params = {NULL, server, c.credType, c.cred1, c.cred2, c.cred3, 902};
        QuibDiskLibConnection conn;
        // Connect accepts all four credential types, so each refusal below comes from forming the
        // path and not from connecting.
        ASSERT_EQ(QUIB_OK, QuibDiskLib_Connect(&params, &conn));
        char *path = NULL;
        // For the ticket, its first field "nfc" becomes the scheme, then follow the disk path, the
        // server name with its port 902, and after an exclamation mark the second field "s-42".
        EXPECT_EQ(c.want, QuibDiskLibGetDiskPath(conn, "[ds] vm/d.vmdk", FALSE, &path));
        // EXPECT_STREQ takes two NULLs as equal, which covers the refused cases, and free(NULL)
        // does nothing, so all cases share these lines.
        EXPECT_STREQ(c.path, path);
        free(path);
        QuibDiskLib_Disconnect(conn);
    }
    EXPECT_NE(std::string::npos, gLines.find("Failed to load libquibDiskLibQor.so"));
}

// The ticket library is loaded by its absolute path in the library folder given at start,
// never found through the loader's search path.
TEST_F(QuibDiskLibTest, TheTicketLibraryComesOnlyFromTheLibraryFolder)
{
    // A file with the right name but the wrong content: the load is tried at this exact path and
    // fails, which puts the path into the message.
    dir.write("libquibDiskLibQor.so", "not a library");
    char user[] = "user", pw[] = "pw", server[] = "server.example";
    struct Case {
        std::string libDir;
        std::string line;
    } cases[] = {
        {dir.path(), "Failed to load " + dir.path() + "/libquibDiskLibQor.so : Error = "},
        {"relative/lib",
         "Failed to load libquibDiskLibQor.so : Error = no absolute library "
         "folder was given"},
    };
    for (const Case &c : cases) {
        // Ends the running start, so that the Init below is a first start and takes this case's
        // folder. One Exit and one Init for each pass leave the count at 1 for TearDown.
        QuibDiskLib_Exit();
        gLines.clear();
        ASSERT_EQ(QUIB_OK, QuibDiskLib_Init(1, 2, Collect, Collect, Collect, c.libDir.c_str()));
        QuibDiskLibConnectParams params = {NULL, server, 1, user, pw, NULL, 902};
        QuibDiskLibConnection conn;
        ASSERT_EQ(QUIB_OK, QuibDiskLib_Connect(&params, &conn));
        char *path = NULL;
        // The caller gets the same bare failure in both cases; which rule applied can be told only
        // from the log line.
        EXPECT_EQ(QUIB_E_FAIL, QuibDiskLibGetDiskPath(conn, "[ds] vm/d.vmdk", FALSE, &path));
        EXPECT_EQ(nullptr, path);
        QuibDiskLib_Disconnect(conn);
        EXPECT_NE(std::string::npos, gLines.find(c.line)) << c.libDir << "\n" << gLines;
    }
}

// Allocations that succeed this many more times, then fail.
int gAllocationsLeft = 0;

void *FailingCalloc(size_t count, size_t size)
{
    // The counter is tested before it is lowered: with 1 left the first call allocates and the
    // second returns NULL. It then goes on below zero, so later calls fail too until a test sets
    // it again.
    return gAllocationsLeft-- > 0 ? calloc(count, size) : NULL;
}

// A failed allocation of a record is an error of the call, never a crash.
TEST_F(QuibDiskLibTest, FailedAllocationsAreErrors)
{
    std::string path = FlatDisk(64);
    QuibDiskLibConnection conn = Local();
    QuibDiskLibHandle disk = NULL;
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Open(conn, path.c_str(), 0, &disk));
    // The library's record allocations go through this pointer, so a test can make them fail
    // without touching the rest of the process.
    gQuibDiskLibCalloc = FailingCalloc;
    gAllocationsLeft = 0;
    QuibDiskLibInfo *info = NULL;
    EXPECT_EQ(QUIB_E_OUT_OF_MEMORY, QuibDiskLib_GetInfo(disk, &info));
    EXPECT_EQ(nullptr, info);
    // The real function is put back before Close, and again before the later opens, so only the
    // call under test meets the failure.
    gQuibDiskLibCalloc = calloc;
    EXPECT_EQ(QUIB_OK, QuibDiskLib_Close(disk));

    gQuibDiskLibCalloc = FailingCalloc;
    disk = NULL;
    // The counter was used up by the GetInfo call above, so the first record allocated in this
    // open already fails.
    EXPECT_EQ(QUIB_E_OUT_OF_MEMORY, QuibDiskLib_Open(conn, path.c_str(), 0, &disk));
    EXPECT_EQ(nullptr, disk);
    QuibDiskLibTicketRecord ticket = {(char *)"nfc", (char *)"s-42"};
    char server[] = "server.example";
    QuibDiskLibConnectParams byTicket = {NULL, server, 3, &ticket, NULL, NULL, 902};
    QuibDiskLibConnection ticketed = NULL;
    gAllocationsLeft = 1;  // the connection, not the copy of its ticket
    EXPECT_EQ(QUIB_E_OUT_OF_MEMORY, QuibDiskLib_Connect(&byTicket, &ticketed));
    EXPECT_EQ(nullptr, ticketed);
    gQuibDiskLibCalloc = calloc;
    // The failed open left no lock behind: the disk opens again.
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Open(conn, path.c_str(), 0, &disk));
    EXPECT_EQ(QUIB_OK, QuibDiskLib_Close(disk));
    QuibDiskLib_Disconnect(conn);
}

TEST_F(QuibDiskLibTest, ReadsWritesAndDescribesALocalDisk)
{
    std::string path = FlatDisk(2048);
    QuibDiskLibConnection conn = Local();
    QuibDiskLibHandle disk;
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Open(conn, path.c_str(), 0, &disk));
    EXPECT_STREQ("file", QuibDiskLib_GetTransportMode(disk));

    // The input buffer starts as zeros, so it can equal the 0xab pattern only if the read filled
    // it.
    std::vector<uint8> out(4 * 512, 0xab), in(4 * 512);
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Write(disk, 100, 4, out.data()));
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Read(disk, 100, 4, in.data()));
    EXPECT_EQ(out, in);
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_Read(disk, 0, 1, NULL));

    QuibDiskLibInfo *info;
    ASSERT_EQ(QUIB_OK, QuibDiskLib_GetInfo(disk, &info));
    EXPECT_EQ(2048u, info->capacity);
    EXPECT_EQ(1u, info->numLinks);
    EXPECT_EQ(1u, info->adapterType);  // qemu-img writes "ide"
    // A disk without a parent has no hint at all, not an empty string.
    EXPECT_EQ(NULL, info->parentFileNameHint);
    QuibDiskLib_FreeInfo(info);
    QuibDiskLib_FreeInfo(NULL);
    // The disk is closed before qemu-io reads the file, so the check does not depend on data still
    // held by an open handle.
    EXPECT_EQ(QUIB_OK, QuibDiskLib_Close(disk));
    QuibDiskLib_Disconnect(conn);

    // The bytes landed where qemu reads them.
    std::string check = CommandOutput("qemu-io -f vmdk -c 'read -P 0xab 51200 2048' " + path);
    EXPECT_NE(std::string::npos, check.find("read 2048/2048")) << check;
}

TEST_F(QuibDiskLibTest, AdapterTypesAndGeometryFromTheDatabase)
{
    // An upper-case name is still recognised, and an unknown name gives 256. The third line
    // replaces the adapter line, so that disk has none and reports 0.
    struct { const char *line; uint32 adapter; } cases[] = {
        {"ddb.adapterType = \"LSILOGIC\"", 3},
        {"ddb.adapterType = \"foo\"", 256},
        {"ddb.geometry.cylinders = \"-5\"", 0},
    };
    for (const auto &c : cases) {
        std::string path = FlatDisk(64, c.line);
        QuibDiskLibConnection conn = Local();
        QuibDiskLibHandle disk;
        ASSERT_EQ(QUIB_OK, QuibDiskLib_Open(conn, path.c_str(), 4, &disk)) << c.line;
        QuibDiskLibInfo *info;
        ASSERT_EQ(QUIB_OK, QuibDiskLib_GetInfo(disk, &info));
        EXPECT_EQ(c.adapter, info->adapterType) << c.line;
        // The "-5" of the third case comes back as 0, not as a huge unsigned number.
        EXPECT_EQ(0u, info->physGeo.cylinders) << c.line;
        QuibDiskLib_FreeInfo(info);
        QuibDiskLib_Close(disk);
        QuibDiskLib_Disconnect(conn);
    }
}

TEST_F(QuibDiskLibTest, MetadataBufferSizes)
{
    std::string path = FlatDisk(64);
    QuibDiskLibConnection conn = Local();
    QuibDiskLibHandle disk;
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Open(conn, path.c_str(), 0, &disk));
    ASSERT_EQ(QUIB_OK, QuibDiskLib_WriteMetadata(disk, "tools", "abcd"));
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_WriteMetadata(disk, "tools", NULL));

    char buffer[8] = "zzzzzzz";
    size_t required = 0;
    // "abcd" needs 5 bytes with its zero byte. Given 4, the call reports 5 and leaves the buffer
    // as it was, with no partial copy.
    EXPECT_EQ(QUIB_E_BUFFER_TOOSMALL, QuibDiskLib_ReadMetadata(disk, "tools", buffer, 4, &required));
    EXPECT_EQ(5u, required);
    EXPECT_STREQ("zzzzzzz", buffer);
    // Exactly 5 bytes are enough, and the pointer for the required size may be NULL.
    EXPECT_EQ(QUIB_OK, QuibDiskLib_ReadMetadata(disk, "tools", buffer, 5, NULL));
    EXPECT_STREQ("abcd", buffer);
    // The error for a missing key can carry extra detail, so its code is taken out before the
    // comparison.
    EXPECT_EQ(QUIB_E_DISK_KEY_NOTFOUND,
              QUIB_ERROR_CODE(QuibDiskLib_ReadMetadata(disk, "absent", buffer, 8, &required)));

    // The key list: every key with its zero byte, one more at the end.
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_GetMetadataKeys(disk, NULL, 0, NULL));
    // A NULL buffer of size 0 asks for the size: the call fails as too small but fills in the
    // number of bytes to allocate.
    ASSERT_EQ(QUIB_E_BUFFER_TOOSMALL, QuibDiskLib_GetMetadataKeys(disk, NULL, 0, &required));
    std::string keys(required, 'z');
    // One byte less than reported is refused, so the reported size is the exact minimum.
    ASSERT_EQ(QUIB_E_BUFFER_TOOSMALL, QuibDiskLib_GetMetadataKeys(disk, keys.data(), required - 1, NULL));
    ASSERT_EQ(QUIB_OK, QuibDiskLib_GetMetadataKeys(disk, keys.data(), required, NULL));
    EXPECT_EQ('\0', keys.back());
    // The zero byte is part of the text searched for, so "tools" must be the end of a key. A
    // std::string search does not stop at the zero bytes between the keys.
    EXPECT_NE(std::string::npos, keys.find(std::string("tools") + '\0'));
    EXPECT_NE(std::string::npos, keys.find(std::string("adapterType") + '\0'));
    QuibDiskLib_Close(disk);
    QuibDiskLib_Disconnect(conn);
}

TEST_F(QuibDiskLibTest, BadHandlesConnectionsAndFiles)
{
    QuibDiskLibConnection conn = Local();
    QuibDiskLibHandle disk = (QuibDiskLibHandle)0x1;
    // A missing place for the handle is an invalid handle, while a missing path is an invalid
    // argument.
    EXPECT_EQ(QUIB_E_INVALID_HANDLE, QuibDiskLib_Open(conn, "x", 0, NULL));
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_Open(conn, NULL, 0, &disk));
    EXPECT_EQ(NULL, disk);
    QuibDiskLibConnectionInt broken = *conn;
    // The mark may be 0 or 1. The copy with 2 is refused before the path "x" is looked for, and
    // the real connection stays usable.
    broken.isRemote = 2;
    EXPECT_EQ(QUIB_E_DISK_INVALID_CONNECTION, QuibDiskLib_Open(&broken, "x", 0, &disk));
    EXPECT_EQ(QUIB_E_DISK_INVALID_CONNECTION, QuibDiskLib_Unlink(&broken, "x"));
    EXPECT_EQ(QUIB_E_INVALID_HANDLE, QuibDiskLib_Close(NULL));
    EXPECT_EQ(QUIB_E_INVALID_HANDLE, QuibDiskLib_Attach(NULL, NULL));
    EXPECT_EQ(NULL, QuibDiskLib_GetTransportMode(NULL));

    // A truncated descriptor and a descriptor whose extent is missing: the library's error,
    // the files unchanged.
    std::string good = FlatDisk(64);
    std::string text = ReadFile(good);
    std::string cut = dir.write("cut.vmdk", text.substr(0, text.size() / 3));
    // Removes the data file of the flat disk and keeps its descriptor, so the text is complete but
    // names an extent that is gone.
    unlink(dir.file("disk-flat.vmdk").c_str());
    for (const std::string &path : {cut, good, dir.file("none.vmdk")}) {
        // The third path does not exist, so ReadFile must give the same result for a missing file
        // before and after; the failed open must not have made one.
        std::string before = ReadFile(path);
        QuibError err = QuibDiskLib_Open(conn, path.c_str(), 0, &disk);
        EXPECT_NE(QUIB_OK, err) << path;
        EXPECT_EQ(NULL, disk);
        char *msg = QuibDiskLib_GetErrorText(err, NULL);
        EXPECT_NE('\0', msg[0]);
        QuibDiskLib_FreeErrorText(msg);
        EXPECT_EQ(before, ReadFile(path));
    }
    QuibDiskLib_Disconnect(conn);
}

// These calls turn codes into texts and numbers and work without a started library.
TEST(QuibDiskLibErrors, TextsAndErrnos)
{
    // The automation text without its message id.
    char *text = QuibDiskLib_GetErrorText(QUIB_E_DISK_NEEDSREPAIR, NULL);
    EXPECT_STREQ("The disk needs to be repaired", text);
    QuibDiskLib_FreeErrorText(text);
    // A language other than the default has no text, so the caller must expect NULL.
    EXPECT_EQ(NULL, QuibDiskLib_GetErrorText(QUIB_E_FAIL, "de"));

    QuibError notFound = QuibDiskLib_FromDiskLibError(DiskLib_MakeError(DISKLIB_SYSTEM, EXDEV));
    // A system error keeps its errno on the way through the library's error. An error that carries
    // none, such as QUIB_E_FAIL, becomes EIO.
    EXPECT_EQ(EXDEV, QuibDiskLib_ErrorToErrno(notFound));
    EXPECT_EQ(EIO, QuibDiskLib_ErrorToErrno(QUIB_E_FAIL));
    text = QuibDiskLib_GetErrorText(notFound, NULL);
    EXPECT_EQ(NULL, strstr(text, "@&!*@*@"));
    QuibDiskLib_FreeErrorText(text);
}

// A server with one disk on it, through the NFC calls.
struct FakeServer {
    // The library calls plain function pointers that carry no object, so the state of the fake
    // lives in static members, which the tests set before a call and read after it.
    static inline std::vector<std::string> deleted;
    static inline bool exists;
    static inline int deleteResult;
    // Hands out made-up non-null pointers as session and connection. The functions below do not
    // look at them, so nothing is read through them.
    static int Connect(const char *, const char *, const char *, int, uint32, NfcSession **s,
                       void **authd, char **)
    {
        *s = (NfcSession *)0x10;
        *authd = (void *)0x20;
        return 0;
    }
    // The call itself succeeds in both cases, and the file's presence is told through the status:
    // 0 if it is there, 4 if not.
    static int Status(NfcSession *, int, const char *, int *status)
    {
        *status = exists ? 0 : 4;
        return 0;
    }
    // The path is recorded before the result is returned, so a delete that the fake refuses is
    // counted too.
    static int Delete(NfcSession *, const char *path)
    {
        deleted.push_back(path);
        return deleteResult;
    }
    static inline int infoStatus, transferResult;
    static inline QuibDiskLibNfcDiskInfo info;
    static inline std::vector<uint32> transfers;  // the flags of each put or get
    // Keeps a copy of the disk description for the test. A refusal by the server is given in the
    // status, while the call returns 0.
    static int PutInfo(NfcSession *, const char *, const QuibDiskLibNfcDiskInfo *i, int *status)
    {
        info = *i;
        *status = infoStatus;
        return 0;
    }
    // Serves as both put and get, so the flags of uploads and downloads land in the same list in
    // call order.
    static int Transfer(NfcSession *, const char *, const char *, int fileType, uint32 flags,
                        QuibDiskLibNfcProgressFn, void *)
    {
        EXPECT_EQ(2, fileType);
        transfers.push_back(flags);
        return transferResult;
    }
    static const char *Text(NfcSession *) { return "fake"; }
    static void Free(NfcSession *, void *) {}
    // Resets the results and the list of transfers, so tests must set their own values after it.
    // The lists of deleted paths and the last disk description are kept; a test that counts
    // deletions clears them itself.
    static void Install()
    {
        QuibDiskLibNfcOps ops = {Connect, Status, Delete, PutInfo, Transfer, Transfer, Text, Free};
        QuibDiskLib_SetNfcOps(&ops);
        exists = false;
        deleteResult = infoStatus = transferResult = 0;
        transfers.clear();
    }
};

TEST_F(QuibDiskLibTest, RemoteDeleteThroughTheTransferCalls)
{
    char user[] = "user", pw[] = "pw", server[] = "server.example", loopback[] = "127.0.0.1";
    // The file-transfer library itself: a bound port that nobody listens on refuses.
    int closed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    ASSERT_EQ(bind(closed, (struct sockaddr *)&addr, sizeof addr), 0);
    ASSERT_EQ(getsockname(closed, (struct sockaddr *)&addr, &len), 0);
    QuibDiskLibConnectParams refused = {NULL, loopback, 1, user, pw, NULL, ntohs(addr.sin_port)};
    QuibDiskLibConnection nowhere;
    // Connecting succeeds without reaching the server; the network is first met in the Unlink
    // below. FakeServer is not installed yet, so that call goes through the real transfer code.
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Connect(&refused, &nowhere));
    EXPECT_EQ(QUIB_E_CANNOT_CONNECT_TO_HOST, QuibDiskLib_Unlink(nowhere, "d.vmdk"));
    EXPECT_NE(std::string::npos, gLines.find("NFC Error during user connect"));
    QuibDiskLib_Disconnect(nowhere);
    // Held open until here so that no other process could take the port and answer on it.
    close(closed);

    QuibDiskLibConnectParams params = {NULL, server, 1, user, pw, NULL, 902};
    QuibDiskLibConnection conn;
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Connect(&params, &conn));
    FakeServer::Install();
    // A missing file is found out by the status call, so no delete is sent. A delete that fails
    // with 7 gives QUIB_E_FAIL in the lower half of the error and 7 in the upper 32 bits.
    struct { bool exists; int deleteResult; QuibError want; } cases[] = {
        {false, 0, QUIB_E_FILE_NOT_FOUND},
        {true, 0, QUIB_OK},
        {true, 7, QUIB_E_FAIL | (7ull << 32)},
    };
    for (const auto &c : cases) {
        FakeServer::exists = c.exists;
        FakeServer::deleteResult = c.deleteResult;
        FakeServer::deleted.clear();
        EXPECT_EQ(c.want, QuibDiskLib_Unlink(conn, "d.vmdk"));
        EXPECT_EQ(c.exists ? 1u : 0u, FakeServer::deleted.size());
    }
    QuibDiskLib_Disconnect(conn);
}

TEST_F(QuibDiskLibTest, ClonesUpToTheServer)
{
    char user[] = "user", pw[] = "pw", server[] = "server.example";
    QuibDiskLibConnectParams params = {NULL, server, 1, user, pw, NULL, 902};
    QuibDiskLibConnection remote, local = Local();
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Connect(&params, &remote));
    std::string src = FlatDisk(64);
    FakeServer::Install();
    // The last field lists the flags of the expected transfers, and an empty list means that the
    // clone was refused before any. Overwriting adds 0x10 to 0x08, giving 0x18; type 7 adds 0x80
    // more, giving 0x98. Info status 3 stops the upload as a full disk, while a transfer result of
    // 5 comes after the transfer was tried.
    struct Case {
        uint32 diskType;
        bool overWrite, exists;
        int infoStatus, transferResult;
        QuibError want;
        std::vector<uint32> flags;
    } cases[] = {
        {1, false, false, 0, 0, QUIB_OK, {0x08}},
        {1, false, true, 0, 0, QUIB_E_FILE_ALREADY_EXISTS, {}},
        {7, true, true, 0, 0, QUIB_OK, {0x98}},
        {1, true, false, 3, 0, QUIB_E_DISK_FULL, {}},
        {1, true, false, 0, 5, QUIB_E_CANNOT_CONNECT_TO_HOST | (5ull << 32), {0x18}},
    };
    for (const auto &c : cases) {
        // Must come before the case's own values are set, because it resets them.
        FakeServer::Install();
        FakeServer::exists = c.exists;
        FakeServer::infoStatus = c.infoStatus;
        FakeServer::transferResult = c.transferResult;
        QuibDiskLibCreateParams create = {c.diskType, 1, 7, 64};
        EXPECT_EQ(c.want, QuibDiskLib_Clone(remote, "up.vmdk", local, src.c_str(), &create, NULL,
                                            NULL, c.overWrite));
        EXPECT_EQ(c.flags, FakeServer::transfers) << c.diskType;
        // When an existing file is refused, the description is not sent, and the fake would still
        // hold that of the case before.
        if (!c.exists || c.overWrite) {
            // The description is in bytes, the create parameters in sectors: 64 * 512 is 32768.
            EXPECT_EQ(64u * 512, FakeServer::info.capacityBytes);
            EXPECT_EQ(c.diskType == 7 ? 0u : 1u, FakeServer::info.flag);
        }
    }
    // Only user-and-password connections take uploads.
    QuibDiskLibTicketRecord ticket = {(char *)"nfc", (char *)"s-1"};
    QuibDiskLibConnectParams byTicket = {NULL, server, 3, &ticket, NULL, NULL, 902};
    QuibDiskLibConnection ticketed;
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Connect(&byTicket, &ticketed));
    QuibDiskLibCreateParams create = {1, 1, 7, 64};
    // overWrite is TRUE, so an existing file cannot be the reason for the refusal.
    EXPECT_EQ(QUIB_E_NOT_SUPPORTED,
              QuibDiskLib_Clone(ticketed, "up.vmdk", local, src.c_str(), &create, NULL, NULL, TRUE));
    QuibDiskLib_Disconnect(ticketed);
    QuibDiskLib_Disconnect(remote);
    QuibDiskLib_Disconnect(local);
}

TEST_F(QuibDiskLibTest, ClonesDownFromTheServer)
{
    char user[] = "user", pw[] = "pw", server[] = "server.example";
    QuibDiskLibConnectParams params = {NULL, server, 1, user, pw, NULL, 902};
    QuibDiskLibConnection remote, local = Local();
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Connect(&params, &remote));
    std::string existing = dir.write("there.vmdk", "x");
    // The download flags are 0x404 for type 1; type 2 with overwriting adds 0x50, giving 0x454. A
    // capacity of 1 << 50 sectors is 2^59 bytes, more than the target can have free, so it is
    // refused as a full disk before any transfer.
    struct Case {
        uint32 diskType;
        uint64 capacity;
        bool overWrite;
        std::string dst;
        QuibError want;
        std::vector<uint32> flags;
    } cases[] = {
        {1, 64, false, dir.file("new.vmdk"), QUIB_OK, {0x404}},
        {2, 64, true, existing, QUIB_OK, {0x454}},
        {3, 64, false, existing, QUIB_E_FILE_ALREADY_EXISTS, {}},
        {5, 64, false, dir.file("new.vmdk"), QUIB_E_NOT_SUPPORTED, {}},
        {4, 1ull << 50, false, dir.file("new.vmdk"), QUIB_E_DISK_FULL, {}},
    };
    for (const auto &c : cases) {
        // The fake transfer writes no file, so new.vmdk is still absent when later cases name it
        // again, and their refusals have other reasons.
        FakeServer::Install();
        QuibDiskLibCreateParams create = {c.diskType, 1, 7, c.capacity};
        EXPECT_EQ(c.want, QuibDiskLib_Clone(local, c.dst.c_str(), remote, "down.vmdk", &create,
                                            NULL, NULL, c.overWrite))
            << c.diskType;
        EXPECT_EQ(c.flags, FakeServer::transfers) << c.diskType;
    }
    // Between local disks only the refusals are built.
    QuibDiskLibCreateParams create = {1, 1, 7, 64};
    // The file holds just "x" and is no disk, yet the error is about the existing destination, so
    // that check comes before the source is found unusable.
    EXPECT_EQ(QUIB_E_FILE_ALREADY_EXISTS, QuibDiskLib_Clone(local, existing.c_str(), local,
                                                            existing.c_str(), &create, NULL, NULL,
                                                            FALSE));
    EXPECT_EQ(QUIB_E_INVALID_ARG,
              QuibDiskLib_Clone(local, NULL, local, existing.c_str(), &create, NULL, NULL, FALSE));
    QuibDiskLib_Disconnect(remote);
    QuibDiskLib_Disconnect(local);
}

}  // namespace

namespace {

// The transport plug-in stand-ins of peers/quibdisklib-plugins, one library folder each.
std::string PluginLibDir(const char *variant)
{
    return std::string(TRANSPORT_PLUGIN_DIRS) + "/" + variant;
}

// Puts an empty SetUp in place of the inherited one, since the library folder must be known at the
// first start. Tests call Start themselves, and each must end with one start open for the
// inherited TearDown to close.
class TransportPluginTest : public QuibDiskLibTest {
protected:
    void SetUp() override {}
    void Start(const char *variant)
    {
        // Cleared before Init because the messages about the plug-in are written during the start.
        gLines.clear();
        ASSERT_EQ(QUIB_OK, QuibDiskLib_Init(1, 2, Collect, Collect, Collect,
                                            PluginLibDir(variant).c_str()));
    }
};

TEST_F(TransportPluginTest, LibrariesThatCannotServeAreDropped)
{
    struct {
        const char *variant;
        const char *line;
    } cases[] = {
        {"oldmajor", "Found version 2.0 in library"},
        {"noentry", "Cannot find transport switch implementation in library"},
    };
    for (const auto &c : cases) {
        Start(c.variant);
        EXPECT_NE(std::string::npos, gLines.find(c.line)) << gLines;
        // An unusable plug-in does not fail the start, which Start has asserted; it is dropped,
        // and the library runs without it.
        EXPECT_EQ(NULL, gQuibDiskLib.plugin);
        QuibDiskLib_Exit();
    }
    // The loop ended each of its starts, so this one gives TearDown the start it closes, and shows
    // that a usable plug-in still loads after the dropped ones.
    Start("good");
}

TEST_F(TransportPluginTest, ConnectionsOpenThroughThePluginsCandidates)
{
    Start("good");
    EXPECT_NE(std::string::npos, gLines.find("Enabling advanced transport modes."));
    // Position 0 means the list begins with the plug-in's modes, ahead of the three built-in ones.
    EXPECT_EQ(0u, std::string(QuibDiskLib_ListTransportModes()).find("fast:slow:file:nbdssl:nbd"));

    char user[] = "user", pw[] = "pw", server[] = "server.example", vm[] = "vm.rux";
    QuibDiskLibConnectParams params = {vm, server, 1, user, pw, NULL, 902};
    QuibDiskLibConnection conn;
    // TRUE makes the connection read-only, which is why the open with flags 0 below is refused and
    // the one with the read-only flag works.
    ASSERT_EQ(QUIB_OK, QuibDiskLib_ConnectEx(&params, TRUE, "snap-1", "slow", &conn));
    ASSERT_NE(nullptr, conn->pluginConnection);

    std::string path = FlatDisk(64);
    QuibDiskLibHandle disk;
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_Open(conn, path.c_str(), 0, &disk));
    EXPECT_NE(std::string::npos, gLines.find("for read/write on a read-only connection"));
    ASSERT_EQ(QUIB_OK, QuibDiskLib_Open(conn, path.c_str(), QUIBDISKLIB_FLAG_OPEN_READ_ONLY, &disk));
    // The handle reports the mode asked for at connect, although the log also holds a line about
    // mode fast.
    EXPECT_STREQ("slow", QuibDiskLib_GetTransportMode(disk));
    EXPECT_NE(std::string::npos, gLines.find("using mode fast."));
    QuibDiskLib_Close(disk);
    QuibDiskLib_Disconnect(conn);

    uint32 cleaned = 0, remaining = 0;
    EXPECT_EQ(QUIB_OK, QuibDiskLib_Cleanup(&params, &cleaned, &remaining));
    EXPECT_EQ(3u, cleaned);
    EXPECT_EQ(1u, remaining);

    // No plug-in connection for this VM: the plain connection stands.
    char none[] = "none", noModes[] = "nomodes";
    params.ruxSpec = none;
    ASSERT_EQ(QUIB_OK, QuibDiskLib_ConnectEx(&params, FALSE, "snap-1", NULL, &conn));
    EXPECT_EQ(nullptr, conn->pluginConnection);
    QuibDiskLib_Disconnect(conn);
    // A plug-in connection without transport modes refuses.
    params.ruxSpec = noModes;
    // Unlike the missing plug-in connection above, this is an error: the result is NULL and there
    // is nothing to disconnect.
    EXPECT_EQ(QUIB_E_INVALID_ARG, QuibDiskLib_ConnectEx(&params, FALSE, "snap-1", NULL, &conn));
    EXPECT_EQ(NULL, conn);
    EXPECT_NE(std::string::npos, gLines.find("No transport modes availble to access disks."));
    // Session credentials never use the plug-in.
    char cookie[] = "cookie", key[] = "key";
    // Type 2 carries a cookie, a user and a key. The VM name is again the one that got a plug-in
    // connection at the start of the test, so the difference lies in the credentials.
    QuibDiskLibConnectParams session = {vm, server, 2, cookie, user, key, 902};
    ASSERT_EQ(QUIB_OK, QuibDiskLib_ConnectEx(&session, FALSE, "snap-1", NULL, &conn));
    EXPECT_EQ(nullptr, conn->pluginConnection);
    QuibDiskLib_Disconnect(conn);
}

}  // namespace
