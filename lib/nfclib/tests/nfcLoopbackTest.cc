// Client and our own server over loopback: transfers of every kind, path-list requests,
// and peers that send truncated, corrupt or hostile bytes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "file.h"
#include "memDisk.h"
#include "netTestSupport.h"
#include "nfcFssrvr.h"
#include "nfcInt.h"
#include "testSupport.h"

using ombrix::test::ReadFile;
using ombrix::test::TempDir;

namespace {

// Both sides copy these with sizeof, so the terminating zero travels too. The raw peer and the
// fake server further down use the same two strings, so a change here reaches every handshake of
// the tests.
const char kClientSecret[] = "client secret";
const char kServerSecret[] = "server secret";

// Runs on the server's thread once the port is known. Setting the promise releases the
// LoopbackServer constructor that waits on its future, and a second call for the same promise
// would throw.
bool PublishPort(NfcConnectParams *params, void *data)
{
    ((std::promise<int> *)data)->set_value(params->port);
    return true;
}

// Our server on 127.0.0.1, serving one session on its own thread.
class LoopbackServer {
public:
    // Returns only when the server's port is known, so a test can connect as soon as the object
    // exists. The permission function is set on the session before the thread starts, so it is in
    // place for the first request.
    explicit LoopbackServer(NfcPermissionFn permission = NULL, void *permissionData = NULL)
    {
        std::promise<int> port;
        std::future<int> portReady = port.get_future();
        NfcNewSession(&session_);
        Nfc_SetPermissionCallback(session_, permission, permissionData);
        thread_ = std::thread([this, &port] {
            NfcConnectParams params;
            Nfc_InitConnectParams(&params);
            memcpy(params.clientHandshake, kClientSecret, sizeof kClientSecret);
            memcpy(params.serverHandshake, kServerSecret, sizeof kServerSecret);
            strcpy(params.hostName, "127.0.0.1");
            params.acceptTimeoutMs = 60000;
            // This one call covers the handshake and the serving of requests, and returns when the
            // session is over. Its code is what Result() hands to the test.
            int code = NfcServerDoHandshake(&params, session_, PublishPort, &port, &terminate_,
                                            NULL, NULL);
            // As a real server does: the session ends and its peer sees the connection close.
            Nfc_FreeSession(session_);
            // Set after the session is freed, so a test that has its Result() also knows that the
            // server's side of the session is gone.
            result_.set_value(code);
        });
        // Blocks until PublishPort has run. The promise is a local variable that the thread
        // reaches by reference, so the constructor has to wait here before it returns.
        port_ = portReady.get();
    }
    // A test may leave early on a failed ASSERT with its session still open. Stop() tells the
    // server to end, and the join is required because destroying a joinable std::thread terminates
    // the process.
    ~LoopbackServer()
    {
        Stop();
        thread_.join();
    }
    int port() const { return port_; }
    // The server holds a pointer to this flag from NfcServerDoHandshake on. The flag only asks:
    // the server ends with NFC_SESSION_TERMINATED some time after, and Result() or the destructor
    // waits for that.
    void Stop() { __atomic_store_n(&terminate_, 1, __ATOMIC_RELEASE); }
    // The code the server's session ended with.
    int Result() { return result_.get_future().get(); }

private:
    NfcSession *session_;
    volatile uint8 terminate_ = 0;
    int port_;
    // A promise gives out its future once, so Result() may be called only once for each server.
    std::promise<int> result_;
    std::thread thread_;
};

// Returns the session even if the connection failed: the failure is recorded by EXPECT_EQ and the
// test runs on. The caller owns the session and ends it with Nfc_FreeSession.
NfcSession *Connect(int port, const char *serverSecret = kServerSecret)
{
    NfcConnectParams params;
    Nfc_InitConnectParams(&params);
    memcpy(params.clientHandshake, kClientSecret, sizeof kClientSecret);
    // strncpy fills the rest of the field with zeros, and that rest matters: a stray byte after
    // the terminating zero is enough to make the handshake fail, as the handshake test shows.
    strncpy(params.serverHandshake, serverSecret, NFC_HANDSHAKE_SIZE);
    strcpy(params.hostName, "127.0.0.1");
    params.port = port;
    NfcSession *session;
    NfcNewSession(&session);
    Nfc_InitSessionDefaults(session);
    int code = Nfc_NewClient(&params, session);
    EXPECT_EQ(code, 0) << Nfc_GetErrorString(session);
    return session;
}

// gtest builds a new fixture for each test, so each has its own directory. The library's settings
// and its disk glue belong to the whole process, so SetUp puts them in place again every time.
class NfcLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A server waits this long for its first request: a test before that left it short
        // fails these whenever the client is slow to ask.
        EXPECT_EQ(Nfc_GetSettings().requestTimeoutMs, 180000);
        // Setting NFC_TEST_LOG in the environment, to whatever value, raises the first argument
        // from 0 to 3.
        Nfc_Init(getenv("NFC_TEST_LOG") ? 3 : 0, -1, -1, 20000, -1, -1, -1, NULL, FALSE);
        // Disks of the tests live in memory from here on. The one test that needs real disk files
        // takes this glue out itself.
        memdisk::Install();
    }
    TempDir dir_;
};

TEST_F(NfcLoopback, FilesOfEveryPlainKindTravelBothWays)
{
    using namespace std::string_literals;
    // The receiver refuses a block of 300000 bytes, so this content needs several blocks, and the
    // three extra bytes make its length odd.
    std::string big(1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < big.size(); i++) {
        // i * 7 alone repeats every 256 bytes. Adding one more for every 300 bytes stretches the
        // period to 300 * 256 = 76800 bytes, so lost, shifted or swapped data shows in the
        // comparison.
        big[i] = (char)(i * 7 + i / 300);
    }
    // onServer is the remote file after the put, back the local file after the get. They differ
    // for text, where each direction rewrites line ends: "a\r\nb" put with flag 0x2 arrives as
    // "a\r\nb\r\n", with a line end added to the last line, and a get with flags 0 turns that into
    // "a\nb\n".
    struct Case {
        const char *name;
        int type;
        int putFlags, getFlags;
        std::string content, onServer, back;
    } cases[] = {
        {"empty raw", NFC_FILE_RAW, 0, 0, "", "", ""},
        {"ten raw bytes", NFC_FILE_RAW, 0, 0, "0123\0\r\n789"s, "0123\0\r\n789"s, "0123\0\r\n789"s},
        {"a MiB and three", NFC_FILE_RAW, 0, 0, big, big, big},
        {"text to unix", NFC_FILE_TEXT, 0, 0, "a\r\nb", "a\nb\n", "a\nb\n"},
        {"text to windows and back", NFC_FILE_TEXT, 0x2, 0, "a\r\nb", "a\r\nb\r\n", "a\nb\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string src = dir_.write("src" + std::to_string(n), c.content);
        std::string remote = dir_.file("remote" + std::to_string(n));
        // The number is stepped in the last of the three names, so all files of one case share it
        // and the next case starts with fresh names.
        std::string back = dir_.file("back" + std::to_string(n++));
        // A server serves one session and is then finished, so each case needs its own.
        LoopbackServer server;
        NfcSession *client = Connect(server.port());
        EXPECT_EQ(Nfc_PutFile(client, src.c_str(), remote.c_str(), c.type, c.putFlags, NULL, NULL),
                  0)
            << Nfc_GetErrorString(client);
        EXPECT_EQ(ReadFile(remote), c.onServer);
        EXPECT_EQ(Nfc_GetFile(client, remote.c_str(), back.c_str(), c.type, c.getFlags, NULL, NULL,
                              NULL, NULL),
                  0)
            << Nfc_GetErrorString(client);
        EXPECT_EQ(ReadFile(back), c.back);
        // The client must end before Result() is asked for. Result() blocks until the server's
        // session is over, and an orderly end by the client is what makes that code 0.
        Nfc_FreeSession(client);
        EXPECT_EQ(server.Result(), 0);
    }
}

TEST_F(NfcLoopback, DiskIsPutFetchedAndDeleted)
{
    std::string src = dir_.file("src.vmdk"), remote = dir_.file("remote.vmdk"),
                back = dir_.file("back.vmdk");
    memdisk::Disk &disk = memdisk::Add(src, 3000);
    // Marks one byte in every 37th sector, 82 sectors in all, and leaves long runs of zeros
    // between them. For s = 74 it is byte 74 of sector 74 with the value 75: the | 1 keeps each
    // mark from being zero.
    for (uint64 s = 0; s < 3000; s += 37) {
        disk.bytes[s * 512 + s % 512] = (uint8)(s | 1);
    }
    memdisk::SetEntry(&disk, "thinProvisioned", "1");
    memdisk::SetEntry(&disk, "ddb.uuid", "60 00 c2 9a");

    LoopbackServer server;
    NfcSession *client = Connect(server.port());
    ASSERT_EQ(Nfc_PutFile(client, src.c_str(), remote.c_str(), NFC_FILE_DISK, 0x400, NULL, NULL), 0)
        << Nfc_GetErrorString(client);
    memdisk::Disk put = memdisk::Copy(remote);
    EXPECT_EQ(put.variant, "monoSparse");
    EXPECT_EQ(put.bytes, memdisk::Copy(src).bytes);
    // The database travels with the disk, but not whole: the entry on thin provisioning is left
    // behind while the uuid arrives unchanged.
    EXPECT_EQ(put.ddb.count("thinProvisioned"), 0u);
    EXPECT_EQ(put.ddb["ddb.uuid"], "60 00 c2 9a");

    ASSERT_EQ(Nfc_GetFile(client, remote.c_str(), back.c_str(), NFC_FILE_DISK, 0x80, NULL, NULL,
                          NULL, NULL),
              0)
        << Nfc_GetErrorString(client);
    memdisk::Disk fetched = memdisk::Copy(back);
    EXPECT_EQ(fetched.bytes, memdisk::Copy(src).bytes);
    EXPECT_LT(fetched.writes, 3000u);  // thin: long zero runs are skipped

    // The list has no count, its NULL ends it. The error list stays NULL when each entry
    // succeeded, so there is nothing to free here.
    const char *paths[] = {remote.c_str(), NULL};
    uint16 *errors = NULL;
    EXPECT_EQ(Nfc_DeleteFiles(client, paths, &errors), 0);
    EXPECT_EQ(errors, nullptr);
    EXPECT_FALSE(memdisk::Exists(remote));
    Nfc_FreeSession(client);
    EXPECT_EQ(server.Result(), 0);
}

// Runs a shell command of the test (qemu-img, qemu-io); true on exit status 0.
bool Tool(const std::string &command)
{
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(NfcLoopback, RealDisksTravelAndCloneThroughTheDiskLibrary)
{
    // Checked before the glue is changed, so a skipped test leaves the in-memory disks in place.
    if (!Tool("command -v qemu-img") || !Tool("command -v qemu-io")) {
        GTEST_SKIP() << "qemu-img missing";
    }
    // Takes the in-memory disks out, so that the calls below reach the real disk library and files
    // that the qemu tools can read. The last line of the test puts them back.
    NfcDiskLib_SetGlue(NULL);
    ASSERT_TRUE(NfcDiskLib_Init());
    std::string src = dir_.file("src.vmdk"), remote = dir_.file("remote.vmdk"),
                back = dir_.file("back.vmdk"), flat = dir_.file("flat.vmdk");
    ASSERT_TRUE(Tool("qemu-img create -q -f vmdk " + src + " 4M"));
    // Data goes near both ends of the 4 MiB disk, 64 KiB at the start and 4 KiB at 3 MiB. The hole
    // between them must survive the put, the get and the clone.
    ASSERT_TRUE(Tool("qemu-io -f vmdk -c 'write -P 0x5a 0 64k' -c 'write -P 0xc3 3M 4k' " + src));

    LoopbackServer server;
    NfcSession *client = Connect(server.port());
    ASSERT_EQ(Nfc_PutFile(client, src.c_str(), remote.c_str(), NFC_FILE_DISK, 0x400, NULL, NULL), 0)
        << Nfc_GetErrorString(client);
    ASSERT_EQ(Nfc_GetFile(client, remote.c_str(), back.c_str(), NFC_FILE_DISK, 0x80, NULL, NULL,
                          NULL, NULL),
              0)
        << Nfc_GetErrorString(client);
    Nfc_FreeSession(client);
    EXPECT_EQ(server.Result(), 0);
    // The comparison waits until the server has ended, when its session has been freed. qemu-img
    // compares what a guest would read, so disks of different layout still count as equal.
    EXPECT_TRUE(Tool("qemu-img compare " + src + " " + remote));
    EXPECT_TRUE(Tool("qemu-img compare " + src + " " + back));
    EXPECT_TRUE(Tool("qemu-img check " + back));

    // The disk's own kind recreates it; a clone by those flags keeps the data.
    int32 flags = 0;
    EXPECT_EQ(NfcFile_GetCreationFlags(src.c_str(), NFC_FILE_DISK, &flags), 0);
    EXPECT_EQ(flags, 0x4);
    // A clone needs no peer: this session is created and freed without ever being connected.
    NfcSession *local;
    NfcNewSession(&local);
    EXPECT_EQ(NfcFile_Clone(local, src.c_str(), NULL, flat.c_str(), NFC_FILE_DISK, 0x44, NULL,
                            NULL, NULL, NULL),
              0)
        << Nfc_GetErrorString(local);
    // The flags read back from a disk have the same form as those that create one: the clone made
    // with 0x44 reports 0x44, where its source reported 0x4.
    EXPECT_EQ(NfcFile_GetCreationFlags(flat.c_str(), NFC_FILE_DISK, &flags), 0);
    EXPECT_EQ(flags, 0x44);
    Nfc_FreeSession(local);
    EXPECT_TRUE(Tool("qemu-img compare " + src + " " + flat));
    NfcDiskLib_Exit();
    memdisk::Install();
}

TEST_F(NfcLoopback, AnOverwritingDiskPutEmptiesTheRemoteDiskFirst)
{
    std::string src = dir_.file("src.vmdk"), remote = dir_.file("remote.vmdk");
    memdisk::Disk &old = memdisk::Add(remote, 16);
    old.bytes[5] = 1;
    memdisk::Add(src, 8).bytes[600] = 7;
    LoopbackServer server;
    NfcSession *client = Connect(server.port());

    // Emptying does not keep the old size. The 16-sector disk becomes one of 2048 sectors, and its
    // write count equals that capacity.
    ASSERT_EQ(NfcTruncateRemoteDisk(client, remote.c_str()), 0) << Nfc_GetErrorString(client);
    memdisk::Disk empty = memdisk::Copy(remote);
    EXPECT_EQ(empty.capacity, 2048u);
    EXPECT_EQ(empty.variant, "zeldra");
    EXPECT_EQ(empty.ddb["adapterType"], "lsilogic");
    EXPECT_EQ(empty.writes, 2048u);

    ASSERT_EQ(
        Nfc_PutFileEx(client, src.c_str(), 0, remote.c_str(), NFC_FILE_DISK, 0x10, NULL, NULL), 0)
        << Nfc_GetErrorString(client);
    // Compares the whole contents and so the size as well: the result has the 8 sectors of the
    // source, neither the 2048 of the emptied disk nor the 16 of the first one.
    EXPECT_EQ(memdisk::Copy(remote).bytes, memdisk::Copy(src).bytes);
    EXPECT_EQ(memdisk::Copy(remote).variant, "splitSparse");
    Nfc_FreeSession(client);
    EXPECT_EQ(server.Result(), 0);
}

TEST_F(NfcLoopback, FilesPassFromOneServerToAnother)
{
    // The receiver's buffer holds less than 300000 bytes, so this file has to pass through the
    // client in three blocks or more.
    std::string big(700000, 'b');
    std::string src = dir_.write("one/src", big), dst = dir_.file("two-dst");
    std::string disk = dir_.file("one.vmdk"), diskCopy = dir_.file("two.vmdk");
    memdisk::Add(disk, 300).bytes[1000] = 9;
    memdisk::Add(diskCopy, 10).bytes[0] = 1;  // replaced: flag 0x10 empties it first
    LoopbackServer first, second;
    NfcSession *from = Connect(first.port());
    NfcSession *to = Connect(second.port());
    // Starts at a value that is no percentage, so a progress function that is never called is
    // noticed. After the transfer it must hold the last report, 100.
    int last = -1;
    auto progress = [](void *data, int percent) -> Bool {
        *(int *)data = percent;
        return TRUE;
    };
    // The client stands between two sessions: the source path belongs to the first server and the
    // destination path to the second, and no local file is named.
    EXPECT_EQ(Nfc_GetPutFile(from, src.c_str(), to, dst.c_str(), NFC_FILE_RAW, 0, NULL, NULL,
                             progress, &last),
              0)
        << Nfc_GetErrorString(from) << Nfc_GetErrorString(to);
    EXPECT_EQ(ReadFile(dst), big);
    EXPECT_EQ(last, 100);
    EXPECT_EQ(Nfc_GetPutFile(from, disk.c_str(), to, diskCopy.c_str(), NFC_FILE_DISK, 0x10, NULL,
                             NULL, NULL, NULL),
              0);
    EXPECT_EQ(memdisk::Copy(diskCopy).bytes, memdisk::Copy(disk).bytes);
    Nfc_FreeSession(from);
    Nfc_FreeSession(to);
    EXPECT_EQ(first.Result(), 0);
    EXPECT_EQ(second.Result(), 0);
}

TEST_F(NfcLoopback, ServerLoopEndsOnItsTimeOutOrWhenToldTo)
{
    // The third argument is the request time-out in milliseconds. It has to be set before the
    // servers are created, because their threads use it while they wait.
    Nfc_Init(0, -1, 100, -1, -1, -1, -1, NULL, FALSE);
    {
        LoopbackServer idle;
        NfcSession *client = Connect(idle.port());
        EXPECT_EQ(idle.Result(), NFC_TIMEOUT);  // no request within 100 ms
        Nfc_FreeSession(client);
    }
    {
        // One request seen: the loop then waits without a time-out until it is stopped.
        LoopbackServer busy;
        NfcSession *client = Connect(busy.port());
        const char *none[] = {NULL};
        // An empty delete list changes nothing and succeeds. It serves only as the first request,
        // which moves the server out of its timed wait.
        EXPECT_EQ(Nfc_DeleteFiles(client, none, NULL), 0);
        // The client is still connected here, so the flag alone can be what ends the server's
        // loop.
        busy.Stop();
        EXPECT_EQ(busy.Result(), NFC_SESSION_TERMINATED);
        Nfc_FreeSession(client);
    }
    // The setting outlives the test. Without this line the next SetUp would find 100 in place of
    // 180000 and fail. The checks above are all EXPECTs, so this line is reached even if one of
    // them fails.
    Nfc_Init(0, -1, 180000, -1, -1, -1, -1, NULL, FALSE);
}

TEST_F(NfcLoopback, ExistingDestinationsAreKeptRenamedOrReplacedByTheFlags)
{
    // code is what the server's session ends with, created the file that must then hold the new
    // contents. NULL means that the old file has to be untouched.
    struct Case {
        int type, flags, code;
        const char *created;
    } cases[] = {
        {NFC_FILE_RAW, 0, NFC_FILE_EXISTS, NULL},  {NFC_FILE_RAW, 0x10, 0, "a.vmdk"},
        {NFC_FILE_DISK, 0, NFC_FILE_EXISTS, NULL}, {NFC_FILE_DISK, 0x20, 0, "a_1.vmdk"},
        {NFC_FILE_DISK, 0x10, 0, "a.vmdk"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.flags);
        memdisk::Install();
        TempDir dir;
        std::string src = dir.write("src", "new contents");
        if (c.type == NFC_FILE_DISK) {
            memdisk::Add(src, 4);
            memdisk::Add(dir.file("a.vmdk"), 2);
            // With a.vmdk and a_0.vmdk both taken, flag 0x20 has to count on and create a_1.vmdk.
            memdisk::Add(dir.file("a_0.vmdk"), 2);
        } else {
            dir.write("a.vmdk", "old");
        }
        LoopbackServer server;
        NfcSession *client = Connect(server.port());
        // The client doesn't learn why a put was refused. The server ends its session and the
        // client sees only a network error, so the exact code is checked on the server's side
        // below.
        EXPECT_EQ(Nfc_PutFile(client, src.c_str(), dir.file("a.vmdk").c_str(), c.type, c.flags,
                              NULL, NULL),
                  c.code == 0 ? 0 : NFC_NETWORK_ERROR);
        Nfc_FreeSession(client);
        EXPECT_EQ(server.Result(), c.code);
        if (c.type == NFC_FILE_RAW) {
            EXPECT_EQ(ReadFile(dir.file("a.vmdk")), c.code == 0 ? "new contents" : "old");
        } else if (c.created != NULL) {
            // Capacity tells the disks apart: the source has 4 sectors and those already there
            // have 2.
            EXPECT_EQ(memdisk::Copy(dir.file(c.created)).capacity, 4u);
        } else {
            EXPECT_EQ(memdisk::Copy(dir.file("a.vmdk")).capacity, 2u);
        }
    }
}

TEST_F(NfcLoopback, PathListRequestsReportTheEntriesThatFailed)
{
    std::string a = dir_.write("a", "1"), c = dir_.write("c", "3");
    std::string busy = dir_.write("busy/inside", "x"), busyDir = dir_.file("busy");
    std::string r1 = dir_.write("r1", "r1"), r3 = dir_.write("r3", "r3");
    std::string taken = dir_.write("taken", "kept");
    std::string k1 = dir_.write("k1", "copied");
    LoopbackServer server;
    NfcSession *client = Connect(server.port());
    // An error list holds the indices of the failed entries and ends with 0x00FF, so a single
    // failure of entry 1 reads 1, 0x00FF. The caller owns the list and releases it with free().
    auto expectFailed = [](uint16 *errors, uint16 index) {
        ASSERT_NE(errors, nullptr);
        EXPECT_EQ(errors[0], index);
        EXPECT_EQ(errors[1], 0x00FF);
        free(errors);
    };

    // The middle entry fails because its directory still holds a file. The entry after it must be
    // deleted all the same: a failure is recorded and the list goes on.
    const char *deletes[] = {a.c_str(), busyDir.c_str(), c.c_str(), NULL};
    uint16 *errors = NULL;
    EXPECT_EQ(Nfc_DeleteFiles(client, deletes, &errors), NFC_FILE_ERROR);
    expectFailed(errors, 1);
    EXPECT_FALSE(File_Exists(a.c_str()));
    EXPECT_FALSE(File_Exists(c.c_str()));
    EXPECT_TRUE(File_Exists(busy.c_str()));

    // The middle pair names a source that does not exist.
    std::string r1to = dir_.file("r1-new"), r3to = dir_.file("r3-new"), gone = dir_.file("gone");
    NfcPathPair renames[] = {
        {r1.c_str(), r1to.c_str()}, {gone.c_str(), taken.c_str()}, {r3.c_str(), r3to.c_str()}};
    EXPECT_EQ(Nfc_RenameFiles(client, renames, 3, &errors), NFC_FILE_ERROR);
    expectFailed(errors, 1);
    EXPECT_EQ(ReadFile(r1to), "r1");
    EXPECT_EQ(ReadFile(r3to), "r3");
    EXPECT_EQ(ReadFile(taken), "kept");

    std::string k1to = dir_.file("k1-copy");
    // The first destination exists, and with overwriting off (FALSE) that pair fails as entry 0
    // while the second is copied. Sending the first pair again with TRUE then replaces the file.
    NfcPathPair copies[] = {{k1.c_str(), taken.c_str()}, {k1.c_str(), k1to.c_str()}};
    EXPECT_EQ(Nfc_CopyFile(client, copies, 2, FALSE, &errors), NFC_FILE_ERROR);
    expectFailed(errors, 0);
    EXPECT_EQ(ReadFile(k1to), "copied");
    EXPECT_EQ(Nfc_CopyFile(client, copies, 1, TRUE, &errors), 0);
    EXPECT_EQ(ReadFile(taken), "copied");

    // Both directories lack a parent, so without creation of parents (FALSE) both fail and the
    // list reads 0, 1, 0x00FF. With TRUE the missing parents are made as well.
    std::string deep = dir_.file("x/y/z"), flat = dir_.file("p/q");
    const char *dirs[] = {deep.c_str(), flat.c_str()};
    EXPECT_EQ(Nfc_CreateDirectories(client, dirs, 2, FALSE, &errors), NFC_FILE_ERROR);
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(errors[0], 0);
    EXPECT_EQ(errors[1], 1);
    EXPECT_EQ(errors[2], 0x00FF);
    free(errors);
    EXPECT_EQ(Nfc_CreateDirectories(client, dirs, 2, TRUE, &errors), 0);
    EXPECT_TRUE(File_IsDirectory(deep.c_str()));

    // One pair over the limit is refused by the client itself. The ping after it would fail if
    // part of such a request had reached the server.
    std::vector<NfcPathPair> tooMany(NFC_MAX_PAIRS + 1, NfcPathPair{"s", "d"});
    EXPECT_EQ(Nfc_RenameFiles(client, tooMany.data(), tooMany.size(), &errors), NFC_TOO_MANY_PAIRS);
    EXPECT_EQ(Nfc_SendPingMsg(client), 0);  // nothing was sent: the session goes on

    Nfc_FreeSession(client);
    EXPECT_EQ(server.Result(), 0);
}

TEST_F(NfcLoopback, FilesInfoAsksTheServerOrAnswersLocally)
{
    std::string present = dir_.write("present", std::string(300, 'p'));
    std::string missing = dir_.file("missing");
    std::vector<std::string> paths = {present, missing, dir_.file("new")};
    // Builds two records that ask about sources and one that asks about a destination. They only
    // point at their paths, which bufs owns, so bufs must outlive them. The pointers are taken
    // after all paths are stored, and the lengths count the terminating zero.
    auto records = [&](std::vector<std::vector<char>> *bufs) {
        std::vector<NfcFileInfo> infos(3);
        bufs->clear();
        for (const std::string &p : paths) {
            bufs->emplace_back(p.begin(), p.end());
            bufs->back().push_back('\0');
        }
        for (int i = 0; i < 2; i++) {
            infos[i].srcPath = (*bufs)[i].data();
            infos[i].srcPathLen = (int32)(*bufs)[i].size();
        }
        infos[2].dstPath = (*bufs)[2].data();
        infos[2].dstPathLen = (int32)(*bufs)[2].size();
        // For a destination this field carries the space needed and leads to status 3 below. For a
        // source the answer comes back in the same field as the file's size, 300 here.
        NfcPutLE64(infos[2].kindInfo, ~0ull);  // more space than any volume has
        return infos;
    };
    LoopbackServer server;
    NfcSession *client = Connect(server.port());
    // A zeroed session with only its role set is enough for the local answers. It lives on the
    // stack and is never connected, so it is not given to Nfc_FreeSession.
    NfcSession local = {};
    local.role = NFC_ROLE_LOCAL;
    for (NfcSession *session : {client, &local}) {
        std::vector<std::vector<char>> bufs;
        // The calls write their answers into the records, so each session gets fresh ones.
        // Otherwise the local run could pass on what the server had filled in.
        std::vector<NfcFileInfo> infos = records(&bufs);
        EXPECT_EQ(Nfc_GetFilesInfo(session, 2, infos.data()), 0);
        EXPECT_EQ(infos[0].status, 0);
        EXPECT_EQ(NfcGetLE64(infos[0].kindInfo), 300u);
        EXPECT_EQ(infos[1].status, 1);
        EXPECT_STREQ(infos[1].srcPath, missing.c_str());
        EXPECT_EQ(Nfc_PutFilesInfo(session, 1, &infos[2]), 0);
        EXPECT_EQ(infos[2].status, 3);
    }
    Nfc_FreeSession(client);
    EXPECT_EQ(server.Result(), 0);
}

Bool ReadOnly(void *, const char *, int access)
{
    return access == NFC_ACCESS_READ;
}

TEST_F(NfcLoopback, RemoteSectorsAndDatabaseOfAnOpenDisk)
{
    std::string path = dir_.file("fs.vmdk");
    memdisk::Disk &disk = memdisk::Add(path, 64);
    memdisk::SetEntry(&disk, "geometry.cylinders", "4");
    memdisk::SetEntry(&disk, "geometry.sectors", "63");  // no heads: heads and sectors stay 0
    for (int i = 0; i < 2048; i++) {
        disk.bytes[1024 + i] = (uint8)(i * 3);
    }
    NfcFssrvrGeometry geometry;
    DiskLibError dlErr = 0;
    {
        LoopbackServer refusing(ReadOnly);
        NfcSession *client = Connect(refusing.port());
        // Open flags 0 ask for more than reading, which ReadOnly refuses. The same disk opens with
        // flags 4 further down under the same permission function.
        EXPECT_EQ(NfcFssrvr_DiskOpen(client, path.c_str(), 0, &geometry, &dlErr),
                  NFC_NO_PERMISSION);
        EXPECT_EQ(refusing.Result(), NFC_NO_PERMISSION);  // a refused open ends the session
        Nfc_FreeSession(client);
    }
    LoopbackServer server(ReadOnly);
    NfcSession *client = Connect(server.port());
    ASSERT_EQ(NfcFssrvr_DiskOpen(client, path.c_str(), 4, &geometry, &dlErr), 0)
        << Nfc_GetErrorString(client);
    // The disk was added with 64 sectors, but capacity comes back in bytes: 64 * 512 = 32768.
    EXPECT_EQ(geometry.capacity, 64u * 512);
    EXPECT_EQ(geometry.cylinders, 4);
    EXPECT_EQ(geometry.heads, 0);
    EXPECT_EQ(geometry.sectors, 0);

    std::vector<uint8> buf(2048);
    ASSERT_EQ(NfcFssrvr_DiskIo(client, FALSE, 1024, 2048, buf.data(), &dlErr), 0);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), disk.bytes.begin() + 1024));
    std::vector<uint8> ones(512, 1);
    // Offsets and lengths are in bytes. Sector 63 is the last of the 64, so this range ends
    // exactly at the end of the disk.
    ASSERT_EQ(NfcFssrvr_DiskIo(client, TRUE, 63 * 512, 512, ones.data(), &dlErr), 0);
    EXPECT_EQ(memdisk::Copy(path).bytes[63 * 512], 1);

    char *value = NULL;
    // An entry that does not exist is no error: the call returns 0 and leaves the value NULL. A
    // value that is found belongs to the caller, who frees it.
    EXPECT_EQ(NfcFssrvr_DDBGet(client, "absent", &value, &dlErr), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(NfcFssrvr_DDBSet(client, "ddb.comment", "", &dlErr), 0);
    EXPECT_EQ(NfcFssrvr_DDBSet(client, "ddb.uuid", "12 34", &dlErr), 0);
    EXPECT_EQ(NfcFssrvr_DDBGet(client, "ddb.uuid", &value, &dlErr), 0);
    EXPECT_STREQ(value, "12 34");
    free(value);
    NfcFssrvrDDBKeys keys;
    ASSERT_EQ(NfcFssrvr_DDBEnum(client, &keys), 0);
    ASSERT_EQ(keys.count, 6);
    EXPECT_STREQ(keys.keys[5], "ddb.uuid");
    NfcFssrvr_FreeDDBKeys(&keys);
    EXPECT_EQ(NfcFssrvr_Close(client, &dlErr), 0);

    // The session goes on in the server loop after the close.
    std::string missing = dir_.file("missing.vmdk");
    // The return code only says that the disk library failed; dlErr holds the library's own
    // reason. This failed open also ends the server's session, with the same code.
    EXPECT_EQ(NfcFssrvr_DiskOpen(client, missing.c_str(), 4, &geometry, &dlErr), NFC_DISKLIB_ERROR);
    EXPECT_EQ(dlErr, (DiskLibError)NFC_DISKLIB_FILENOTFOUND);
    Nfc_FreeSession(client);
    EXPECT_EQ(server.Result(), NFC_DISKLIB_ERROR);
}

// The session's rate limit is for file transfers: sector access runs at the network's pace.
TEST_F(NfcLoopback, SectorAccessIsNotHeldToTheSessionsRateLimit)
{
    std::string path = dir_.file("fast.vmdk");
    memdisk::Disk &disk = memdisk::Add(path, 8192);  // 4 MiB: far past 1 Mbit in one window
    LoopbackServer server;
    NfcSession *client = Connect(server.port());
    // The limit is put straight into the session's fields. 4 MiB are about 33.5 Mbit, so at 1
    // Mbit/s each direction would take more than half a minute if the limit applied.
    client->trackRate = TRUE;
    client->maxRateMbps = 1;
    NfcFssrvrGeometry geometry;
    DiskLibError dlErr = 0;
    ASSERT_EQ(NfcFssrvr_DiskOpen(client, path.c_str(), 0, &geometry, &dlErr), 0)
        << Nfc_GetErrorString(client);
    std::vector<uint8> data(disk.bytes.size());
    for (size_t i = 0; i < data.size(); i++) {
        // i * 7 alone would make all sectors alike, since 512 * 7 is a multiple of 256. Adding i /
        // 512 makes each sector differ from its neighbours, so misplaced ones are found.
        data[i] = (uint8)(i * 7 + i / 512);
    }
    ASSERT_EQ(NfcFssrvr_DiskIo(client, TRUE, 0, (uint32)data.size(), data.data(), &dlErr), 0)
        << Nfc_GetErrorString(client);
    std::vector<uint8> back(data.size());
    ASSERT_EQ(NfcFssrvr_DiskIo(client, FALSE, 0, (uint32)back.size(), back.data(), &dlErr), 0)
        << Nfc_GetErrorString(client);
    EXPECT_TRUE(back == data);
    EXPECT_EQ(NfcFssrvr_Close(client, &dlErr), 0);
    // Nothing was counted against the limit, so nothing waited for it.
    EXPECT_FALSE(client->trackingStarted);
    EXPECT_EQ(client->bytesInWindow, 0u);
    Nfc_FreeSession(client);
}

TEST_F(NfcLoopback, MultiRangeRequestsWithAndWithoutCompression)
{
    std::string path = dir_.file("multi.vmdk");
    memdisk::Disk &disk = memdisk::Add(path, 64);
    for (size_t i = 0; i < disk.bytes.size(); i++) {
        disk.bytes[i] = (uint8)(i / 512 + i % 7);
    }
    // A copy, because the write at the end of the test changes the disk itself.
    std::vector<uint8> original = disk.bytes;
    LoopbackServer server;
    NfcSession *client = Connect(server.port());
    NfcFssrvrGeometry geometry;
    DiskLibError dlErr = 0;
    ASSERT_EQ(NfcFssrvr_DiskOpen(client, path.c_str(), 0, &geometry, &dlErr), 0);

    for (Bool compress : {FALSE, TRUE}) {
        SCOPED_TRACE(compress);
        NfcFssrvrRequest *read = NfcFssrvr_NewMultiRequest(FALSE, compress);
        // A request is made either for reads or for writes, and a range of the other kind is
        // refused. The refusal leaves the request usable, as the two reads after it show.
        EXPECT_FALSE(NfcFssrvr_AddWrite(read, 0, 512, original.data()));
        ASSERT_TRUE(NfcFssrvr_AddRead(read, 5 * 512, 512));
        ASSERT_TRUE(NfcFssrvr_AddRead(read, 1 * 512, 512));
        EXPECT_FALSE(NfcFssrvr_AddRead(read, 0, NFC_FSSRVR_MAX_IO));  // past 16 MiB in all
        ASSERT_EQ(NfcFssrvr_ExecuteMultiRequest(read, client, &dlErr), 0)
            << Nfc_GetErrorString(client);
        uint64 offset;
        uint32 length;
        const uint8 *data;
        // Results come in the order in which the ranges were added, sector 5 before sector 1, not
        // in the order of the disk. After the last one the call returns FALSE.
        for (uint64 expected : {5 * 512, 1 * 512}) {
            ASSERT_TRUE(NfcFssrvr_GetNextResult(read, &offset, &length, &data));
            EXPECT_EQ(offset, expected);
            EXPECT_EQ(length, 512u);
            EXPECT_TRUE(std::equal(data, data + 512, original.begin() + expected));
        }
        EXPECT_FALSE(NfcFssrvr_GetNextResult(read, &offset, &length, &data));
        NfcFssrvr_FreeMultiRequest(read);
    }

    std::vector<uint8> zeros(1024, 0), noise(512);
    // The fixed seed gives the same noise in each run, so whether it shrinks is not left to
    // chance.
    std::mt19937 random(7);
    for (uint8 &b : noise) {
        b = (uint8)random();
    }
    NfcFssrvrRequest *write = NfcFssrvr_NewMultiRequest(TRUE, TRUE);
    ASSERT_TRUE(NfcFssrvr_AddWrite(write, 10 * 512, 1024, zeros.data()));
    EXPECT_FALSE(NfcFssrvr_AddWrite(write, 20 * 512, 512, noise.data()));  // does not shrink
    ASSERT_EQ(NfcFssrvr_ExecuteMultiRequest(write, client, &dlErr), 0)
        << Nfc_GetErrorString(client);
    NfcFssrvr_FreeMultiRequest(write);
    std::vector<uint8> now = memdisk::Copy(path).bytes;
    // Before the write, sectors 10 and 11 held values from 10 to 17 (i / 512 + i % 7), so zeros
    // there can only come from the write. The first byte of sector 9 was 11 and shows that nothing
    // in front of the range was touched there.
    EXPECT_TRUE(std::all_of(now.begin() + 10 * 512, now.begin() + 12 * 512,
                            [](uint8 b) { return b == 0; }));
    EXPECT_EQ(now[9 * 512], original[9 * 512]);
    EXPECT_EQ(NfcFssrvr_Close(client, &dlErr), 0);
    Nfc_FreeSession(client);
    EXPECT_EQ(server.Result(), 0);
}

Bool RefuseAll(void *, const char *, int)
{
    return FALSE;
}

TEST_F(NfcLoopback, RefusedPermissionEndsTheSessionAndCreatesNothing)
{
    std::string src = dir_.write("src", "data"), remote = dir_.file("remote");
    LoopbackServer server(RefuseAll);
    NfcSession *client = Connect(server.port());
    // The client sees only the closed connection. The reason, NFC_NO_PERMISSION, is the code of
    // the server's session.
    EXPECT_EQ(Nfc_PutFile(client, src.c_str(), remote.c_str(), NFC_FILE_RAW, 0, NULL, NULL),
              NFC_NETWORK_ERROR);
    EXPECT_EQ(server.Result(), NFC_NO_PERMISSION);
    EXPECT_FALSE(File_Exists(remote.c_str()));
    Nfc_FreeSession(client);
}

TEST_F(NfcLoopback, HandshakeSecretsCountAfterTheirZeroAndLocalClientsStayOffline)
{
    LoopbackServer server;
    NfcConnectParams params;
    Nfc_InitConnectParams(&params);
    memcpy(params.clientHandshake, kClientSecret, sizeof kClientSecret);
    memcpy(params.serverHandshake, kServerSecret, sizeof kServerSecret);
    params.serverHandshake[100] = 'x';  // differs only after the terminating zero
    strcpy(params.hostName, "127.0.0.1");
    params.port = server.port();
    NfcSession *client;
    NfcNewSession(&client);
    EXPECT_EQ(Nfc_NewClient(&params, client), NFC_HANDSHAKE_FAILED);
    EXPECT_STREQ(Nfc_GetErrorString(client), "Handshake failed -- secrets don't match");
    Nfc_FreeSession(client);  // the server saw the right secret and waits for requests
    // This client never completed its handshake, so its leaving counts as a lost connection and
    // not as an orderly end, which would give 0.
    EXPECT_EQ(server.Result(), NFC_NETWORK_ERROR);

    // With this transport the client becomes a local session. No server of this test listens on
    // port 1, so the success and the NULL network handle show that no connection was needed.
    params.transport = 1;
    params.port = 1;
    NfcNewSession(&client);
    EXPECT_EQ(Nfc_NewClient(&params, client), 0);
    EXPECT_EQ(client->role, NFC_ROLE_LOCAL);
    EXPECT_EQ(client->netHandle, nullptr);
    Nfc_FreeSession(client);
}

// A peer that completes the handshake by hand and then sends what it likes.
class RawPeer {
public:
    // Does the client's half of the handshake: one message with the secret from byte 4 on and
    // zeros in the rest, then the server's message read to its end. What Read() returns afterwards
    // is thus the answer to what Send() sent.
    explicit RawPeer(int port) : fd_(ombrix::test::ConnectLoopback(port))
    {
        std::string hello(NFC_MESSAGE_SIZE, '\0');
        memcpy(&hello[4], kClientSecret, sizeof kClientSecret);
        ombrix::test::WriteAll(fd_, hello);
        ombrix::test::ReadExactly(fd_, NFC_MESSAGE_SIZE);
    }
    ~RawPeer() { Close(); }
    void Send(const std::string &bytes) { ombrix::test::WriteAll(fd_, bytes); }
    std::string Read(size_t n) { return ombrix::test::ReadExactly(fd_, n); }
    // May be called twice: the -1 marks the socket as closed, so the destructor does nothing after
    // a test has hung up by itself.
    void Close()
    {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// Each field is a pair of an offset in the message and the 32-bit value to put there. Nothing is
// checked, so a test can announce any length it likes. The result is always one whole message.
std::string Msg(int type, std::vector<std::pair<int, uint32>> fields = {})
{
    NfcMessage msg;
    NfcMsg_Init(&msg, type);
    for (auto &f : fields) {
        NfcMsg_Put32(&msg, f.first, f.second);
    }
    return std::string((const char *)msg.bytes, sizeof msg.bytes);
}

// A data message, the 8-byte block head with magic and length in little-endian order, then the
// data. The length is independent of the data: Block(magic, 300000, "") announces 300000 bytes and
// sends none.
std::string Block(uint32 magic, uint32 len, const std::string &data)
{
    uint8 head[8];
    NfcPutLE32(head, magic);
    NfcPutLE32(head + 4, len);
    return Msg(NFC_FILE_DATA) + std::string((const char *)head, 8) + data;
}

// A well-formed put request: the file type at 4, the path's length with its zero at 12, then the
// path itself. Cases add their bad block after it, so the request as such is accepted.
std::string Put(int type, const std::string &path)
{
    return Msg(NFC_FILE_PUT, {{4, (uint32)type}, {12, (uint32)path.size() + 1}}) + path +
           std::string(1, '\0');
}

TEST_F(NfcLoopback, HostileOrTruncatedRequestsEndTheSessionCleanly)
{
    std::string target = dir_.file("target");
    std::string diskPath = dir_.file("disk") + std::string(1, '\0');  // sent with its zero
    // The lengths 8 and 16 are given because the literals contain zero bytes, at which a plain
    // conversion to std::string would stop.
    std::string badMeta = std::string("\x21\x43\x65\x87\x01\0\0\0", 8) +
                          std::string("\xEF\xBE\xAD\xDE\xF0\xFF\xFF\xFF\x02\0\0\0k\0v\0", 16);
    // code is what the server's session must end with. Disk cases first open the 16-sector disk
    // and then send one bad request: the range past the end starts at 16 * 512 = 8192, the first
    // byte that the disk no longer has. The multi-write case announces a payload of 1 + 16 + 4 =
    // 21 bytes, so just 4 bytes remain for the data of its entry.
    struct Case {
        const char *name;
        std::string bytes;
        int code;
    } cases[] = {
        {"file data without a put", Block(NFC_FILE_BLOCK_MAGIC, 0, ""), NFC_SESSION_ERROR},
        {"put with a 2 GiB path", Msg(NFC_FILE_PUT, {{12, 0x7FFFFFFF}}), NFC_BAD_REQUEST},
        {"put with an unterminated path", Msg(NFC_FILE_PUT, {{12, 3}}) + "abc", NFC_BAD_REQUEST},
        {"block magic one bit off",
         Put(NFC_FILE_RAW, target) + Block(NFC_FILE_BLOCK_MAGIC ^ 0x100, 3, "abc"),
         NFC_INVALID_ARGS},
        {"block bigger than the buffer",
         Put(NFC_FILE_RAW, target) + Block(NFC_FILE_BLOCK_MAGIC, 300000, ""), NFC_INVALID_ARGS},
        {"peer gone in the middle of a put",
         Put(NFC_FILE_RAW, target) + Block(NFC_FILE_BLOCK_MAGIC, 3, "abc"), NFC_NETWORK_ERROR},
        {"disk metadata entry past its block",
         Put(NFC_FILE_DISK, target) + Block(NFC_FILE_BLOCK_MAGIC, badMeta.size(), badMeta),
         NFC_FILE_ERROR},
        {"delete list of 4 GiB", Msg(NFC_FILE_DELETE, {{4, 0xFFFFFFFF}, {12, 1}}), NFC_BAD_REQUEST},
        {"delete list without its zero", Msg(NFC_FILE_DELETE, {{4, 4}, {12, 1}}) + "abcd",
         NFC_BAD_REQUEST},
        {"message cut after 100 bytes", Msg(NFC_PING).substr(0, 100), NFC_NETWORK_ERROR},
        {"rename with an odd path count",
         Msg(NFC_FILE_RENAME, {{4, 2}, {12, 1}}) + std::string("a\0", 2), NFC_INVALID_ARGS},
        {"files info with 2^31 records", Msg(NFC_GETFILES_INFO, {{4, 0x80000000u}}),
         NFC_BAD_REQUEST},
        {"disk range of 4 GiB",
         Msg(NFC_DISK_OPEN, {{4, (uint32)diskPath.size()}}) + diskPath +
             Msg(NFC_DISK_IO, {{16, ~0u}}),
         NFC_BAD_REQUEST},
        {"disk range past the end",
         Msg(NFC_DISK_OPEN, {{4, (uint32)diskPath.size()}}) + diskPath +
             Msg(NFC_DISK_IO, {{8, 16 * 512}, {16, 512}}),
         NFC_BAD_REQUEST},
        {"database entry without a value",
         Msg(NFC_DISK_OPEN, {{4, (uint32)diskPath.size()}}) + diskPath +
             Msg(NFC_DISK_DDB_SET, {{4, 2}}) + std::string("k", 2),
         NFC_INVALID_ARGS},
        {"multi-write entry running past its payload",
         Msg(NFC_DISK_OPEN, {{4, (uint32)diskPath.size()}}) + diskPath +
             Msg(NFC_DISK_MULTI_IO, {{4, 1}, {16, 1 + 16 + 4}}) + std::string(1, '\0') +
             std::string(8, '\0') + std::string("\0\x02\0\0\0\0\0\0", 8) + "abcd",
         NFC_BAD_REQUEST},
        {"multi-read past its announced total",
         Msg(NFC_DISK_OPEN, {{4, (uint32)diskPath.size()}}) + diskPath +
             Msg(NFC_DISK_MULTI_IO, {{8, 512}, {16, 1 + 24}}) + std::string(1, '\0') +
             std::string(8, '\0') + std::string("\0\x02\0\0", 4) + std::string(8, '\0') +
             std::string("\0\x02\0\0", 4),
         NFC_BAD_REQUEST},
        {"request not served here", Msg(NFC_DISK_ALLOC_CHUNKS), NFC_UNSUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memdisk::Add(dir_.file("disk"), 16);
        LoopbackServer server;
        {
            RawPeer peer(server.port());
            peer.Send(c.bytes);
            // In these cases the server is still waiting for bytes, and only a closed connection
            // ends the wait. In all others the peer stays connected until the result is in, so the
            // code proves that the server itself refused the request.
            if (c.code == NFC_NETWORK_ERROR) {
                peer.Close();
            }
            EXPECT_EQ(server.Result(), c.code);
        }
        // Looked for both as a file and as an in-memory disk, because the cases put both kinds. A
        // put that broke off must leave neither, even after a good block had arrived.
        EXPECT_FALSE(File_Exists(target.c_str()));
        EXPECT_FALSE(memdisk::Exists(target));
    }
}

TEST_F(NfcLoopback, ClientRefusesWrongRepliesAndKeepsNoPartialFile)
{
    int port;
    // One listening socket serves all the cases. Each case starts a thread that accepts a single
    // connection from it and plays the server.
    int listener = ombrix::test::ListenLoopback(&port);
    std::string dst = dir_.file("dst");
    struct Case {
        const char *name;
        std::string reply;
        int code;
    } cases[] = {
        {"error instead of the put", Msg(NFC_ERROR, {{4, 1}, {8, 16}, {12, 0}}), NFC_NETWORK_ERROR},
        {"put, then a corrupt block",
         Msg(NFC_FILE_PUT, {{4, 0}}) + Block(NFC_FILE_BLOCK_MAGIC, 2, "ab") +
             Block(0x12345678, 2, "cd"),
         NFC_INVALID_ARGS},
        {"put, then the peer leaves", Msg(NFC_FILE_PUT, {{4, 0}}) + Msg(NFC_FILE_DATA),
         NFC_NETWORK_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::thread fake([&] {
            int fd = accept(listener, NULL, NULL);
            std::string hello(NFC_MESSAGE_SIZE, '\0');
            memcpy(&hello[4], kServerSecret, sizeof kServerSecret);
            ombrix::test::WriteAll(fd, hello);
            ombrix::test::ReadExactly(fd, NFC_MESSAGE_SIZE);      // handshake
            // The path "abc" and its zero are the 4 bytes after the message. The request has to be
            // read whole before the close: closing a TCP socket with unread data can reset the
            // connection, and the client could then lose the reply.
            ombrix::test::ReadExactly(fd, NFC_MESSAGE_SIZE + 4);  // get and path
            ombrix::test::WriteAll(fd, c.reply);
            close(fd);
        });
        NfcSession *client = Connect(port);
        EXPECT_EQ(Nfc_GetFile(client, "abc", dst.c_str(), NFC_FILE_RAW, 0, NULL, NULL, NULL, NULL),
                  c.code);
        // The thread uses the case, the listener and the secret by reference, so it must be
        // finished before the loop moves on.
        fake.join();
        // In the second case a good block with "ab" arrives before the corrupt one, so the client
        // has to remove what it had begun to write.
        EXPECT_FALSE(File_Exists(dst.c_str()));
        Nfc_FreeSession(client);
    }
    close(listener);
}

TEST_F(NfcLoopback, RequestsDuringAGetAreSkippedWholeAndTheGetCompletes)
{
    std::string big(3 * 1024 * 1024, 'g');
    std::string src = dir_.write("src", big), keep = dir_.write("keep", "k");
    LoopbackServer server;
    RawPeer peer(server.port());
    // The first zero ends the path and the second ends the list.
    std::string list = keep + std::string(2, '\0');
    // A delete whose list, if read as messages, would throw the stream out of step.
    peer.Send(Msg(NFC_FILE_GET, {{8, (uint32)src.size() + 1}}) + src + std::string(1, '\0') +
              Msg(NFC_FILE_DELETE, {{4, (uint32)list.size()}, {12, 1}}) + list + Msg(NFC_PING));
    std::string put = peer.Read(NFC_MESSAGE_SIZE);
    EXPECT_EQ(put[0], NFC_FILE_PUT);
    size_t received = 0;
    for (;;) {
        // Each block comes as a data message and an 8-byte head, whose second half is the length
        // of the data that follows. A length of 0 ends the file. An answer to the delete or the
        // ping in between would fail the check of the type.
        std::string head = peer.Read(NFC_MESSAGE_SIZE + 8);
        ASSERT_EQ(head[0], NFC_FILE_DATA);
        uint32 len = NfcGetLE32((const uint8 *)head.data() + NFC_MESSAGE_SIZE + 4);
        if (len == 0) {
            break;
        }
        received += peer.Read(len).size();
    }
    EXPECT_EQ(received, big.size());
    // This message is the orderly end of a session. A peer that merely closed its socket would
    // leave the server with NFC_NETWORK_ERROR.
    peer.Send(Msg(NFC_SESSION_COMPLETE));
    EXPECT_EQ(server.Result(), 0);
    // The delete was dropped and not just put off until the get was done.
    EXPECT_TRUE(File_Exists(keep.c_str()));
}

// With an own limit of 10 and a peer's limit of 5, a server gets min(10, 5) = 5. A client with the
// same fields keeps its own 10, so the role decides whether the peer's limit counts.
TEST(NfcRate, ServersHonourTheSmallerOfTheirOwnAndThePeersLimit)
{
    NfcSession s = {};
    s.maxRateMbps = 10;
    s.peerRatePresent = TRUE;
    s.peerRateMbps = 5;
    s.role = NFC_ROLE_SERVER;
    EXPECT_EQ(NfcNetRateLimit(&s), 5u);
    s.role = NFC_ROLE_CLIENT;
    EXPECT_EQ(NfcNetRateLimit(&s), 10u);
}

}  // namespace
