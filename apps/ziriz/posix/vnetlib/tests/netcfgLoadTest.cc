// Loading, appending and rewriting the networking database file.
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include "fileLock.h"
#include "syscallTrace.h"
#include "vnetlibTestSupport.h"

using namespace vnltest;
using ombrix::test::ExpectChildPassed;
using ombrix::test::RunInChild;

namespace {

// Loads database texts and checks what the parser accepts, what it logs and what later changes do
// to the file. Load() writes a text to the database path, records the outcome in loaded_ and keeps
// the cache in caches_ for the destructor to unload. Two tables cover headers and record lines;
// the tests after them follow the file's life, from changes appended one by one to the compact
// rewrite at unload. The last tests interrupt that life with a killed process, a held lock, a full
// disk and a failed fsync.
class NetCfgLoadTest : public VnetlibTest {
protected:
    NetCfgLoadTest() { OpenLog(); }

    // Callers check loaded_ before they use the returned pointer, which starts out NULL. The cache
    // stays owned by the fixture.
    VNLNetworkConfigurationDB *Load(const std::string &contents, bool backup = false)
    {
        std::string path = WriteDb(contents);
        VNLNetworkConfigurationDB *db = NULL;
        loaded_ = VNLNetCfgLoad(path.c_str(), &db, backup);
        caches_.push_back(db);
        return db;
    }

    // Unloading with FALSE frees a cache without rewriting the file. The loop works on a copy of
    // each pointer, so the entries in caches_ are not cleared.
    ~NetCfgLoadTest() override
    {
        for (VNLNetworkConfigurationDB *db : caches_) {
            VNLNetCfgUnload(&db, FALSE);
        }
    }

    bool loaded_ = false;
    // A test that unloads a cache itself must also drop its entry here, or the destructor would
    // unload it a second time.
    std::vector<VNLNetworkConfigurationDB *> caches_;
};

// The versions and the answer are compared only when the load succeeds; the log text is looked for
// either way.
struct LoadCase {
    const char *name;
    std::string contents;
    bool backup;
    bool loads;
    uint32 major;
    uint32 minor;
    const char *key;  // an answer to check, or NULL
    const char *value;
    const char *logged;  // a log text to find, or NULL
};

TEST_F(NetCfgLoadTest, HeadersAndRecordLines)
{
    // This line is 1113 bytes with its newline, over the 1024 limit. Unlike a malformed record, it
    // fails the whole load.
    const std::string longLine = "answer LONG " + std::string(1100, 'x') + "\n";
    // The text with a NUL inside passes its length, 36 = 12 + 13 + 11, because building the string
    // from the bare literal would stop at the NUL. The empty text appears twice, since it is an
    // error for a live file but not for a backup.
    const LoadCase cases[] = {
        {"legacy first line", "answer VNET_1_DHCP yes\n", false, true, 0, 0, "VNET_1_DHCP", "yes",
         "defaulting to legacy version"},
        {"empty live file", "", false, false, 0, 0, NULL, NULL, "Database file cannot be empty"},
        {"empty backup file", "", true, true, 0, 0, NULL, NULL, NULL},
        {"major only", "VERSION=1\nanswer A b\n", false, true, 1, 0, "A", "b", NULL},
        {"hexadecimal version", "VERSION=0x1,0x2\n", false, true, 1, 2, NULL, NULL, NULL},
        {"major too high", "VERSION=2,0\n", false, false, 0, 0, NULL, NULL,
         "Unsupported major version, supported: 1, actual: 2"},
        {"negative minor", "VERSION=1,-1\n", false, false, 0, 0, NULL, NULL,
         "Cannot parse or invalid minor version"},
        {"bad major", "VERSION=x,0\n", false, false, 0, 0, NULL, NULL,
         "Cannot parse major version"},
        {"backup header in a live load", "BACKUP_VERSION=1,0\nanswer A b\n", false, true, 0, 0, "A",
         "b", NULL},
        {"keywords and keys ignore case; later lines win",
         "VERSION=1,0\nANSWER vnet_1_nat yes\nanswer VNET_1_NAT no\n", false, true, 1, 0, "VNET_1_NAT",
         "no", NULL},
        {"an answer without a value is skipped",
         "VERSION=1,0\nanswer KEYONLY\nanswer NEXT ok\n", false, true, 1, 0, "NEXT", "ok",
         "Failed to parse record at line #: 2, data: answer KEYONLY"},
        {"values keep their spaces", "VERSION=1,0\nanswer K  two words\n", false, true, 1, 0, "K",
         " two words", NULL},
        {"blank line is reported", "VERSION=1,0\n   \nanswer A b\n", false, true, 1, 0, "A", "b",
         "Failed to parse record at line #: 2"},
        {"unknown keywords are ignored", "VERSION=1,0\nfrobnicate x\nanswer A b\n", false, true, 1, 0,
         "A", "b", NULL},
        {"CR LF line ends", "VERSION=1,0\r\nanswer A b\r\nanswer C d\r", false, true, 1, 0, "C", "d",
         NULL},
        {"NUL inside a line", std::string("VERSION=1,0\nanswer A b\0c\nanswer N m\n", 36), false, true,
         1, 0, "N", "m", "Failed to parse record at line #: 2"},
        {"line over 1024 bytes", "VERSION=1,0\n" + longLine, false, false, 0, 0, NULL, NULL,
         "Error while reading database file"},
        {"remove before any answer", "VERSION=1,0\nremove_answer X\n", false, true, 1, 0, NULL, NULL,
         "Cannot delete from empty hash table"},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        VNLNetworkConfigurationDB *db = Load(c.contents, c.backup);
        EXPECT_EQ(loaded_, c.loads);
        if (loaded_) {
            EXPECT_EQ(db->dbFileMajorVersion, c.major);
            EXPECT_EQ(db->dbFileMinorVersion, c.minor);
            if (c.key != NULL) {
                EXPECT_EQ(Answer(db, c.key), c.value);
            }
        }
        if (c.logged != NULL) {
            // The whole log is printed on a mismatch, as the expected text alone would not show
            // what was logged instead.
            EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
        }
    }
}

// A line can be accepted and still log something: an overlong description is dropped while its
// port forward stays.
struct RecordCase {
    const char *line;
    bool parses;
    const char *logged;
};

TEST_F(NetCfgLoadTest, RecordFieldsAreChecked)
{
    // One character over the longest description that is kept, which is 127.
    const std::string longDesc(128, 'd');
    const std::string longAdapter(128, 'a');
    // These strings have to outlive the table, which holds only pointers into them.
    const std::string descLine = "add_nat_portfwd 1 tcp 81 10.0.0.2 22 " + longDesc;
    const std::string adapterLine = "add_bridge_mapping " + longAdapter + " 1";
    // 4294967376 is 2^32 + 80, so a parser that cut it to 32 bits before the range check would
    // take it for port 80. The vnet number -1 is valid for a bridge mapping but not for a port
    // forward, and -2 is valid for neither. The refused MAC address has seven groups, and one
    // refused IP address differs from a good one by a trailing space.
    const RecordCase cases[] = {
        {"add_nat_portfwd 8 tcp 0x50 172.16.5.128 80", true, NULL},
        {"add_nat_portfwd 010 UDP 53 172.16.5.128 53 dns", true, NULL},
        {"add_nat_portfwd 256 tcp 80 172.16.5.128 80", false, "invalid vnet number"},
        {"add_nat_portfwd -1 tcp 80 172.16.5.128 80", false, "invalid vnet number"},
        {"add_nat_portfwd 8 sctp 80 172.16.5.128 80", false, "Failed to parse tcp/udp"},
        {"add_nat_portfwd 8 tcp 0 172.16.5.128 80", false, "Failed to parse host port"},
        {"add_nat_portfwd 8 tcp 4294967376 172.16.5.128 80", false, "Failed to parse host port"},
        {"add_nat_portfwd 8 tcp 80 172.16.5 80", false, "invalid address"},
        {"add_nat_portfwd 8 tcp 80 172.16.5.1 65536", false, "Failed to parse host port"},
        {descLine.c_str(), true, "Discarding description since it is too long"},
        {"add_dhcp_mac_to_ip 8 a:b:c:d:e:f 172.16.5.9", true, NULL},
        {"add_dhcp_mac_to_ip 8 a:b:c:d:e:f:0 172.16.5.9", false, "invalid MAC address"},
        {"add_dhcp_mac_to_ip 8 a:b:c:d:e:f 172.16.5.9 ", false, "invalid IP address"},
        {"remove_dhcp_mac_to_ip 9 0A:0B:0C:0D:0E:0F", false, "Cannot delete mapping entry"},
        {"add_bridge_mapping en0 -1", true, NULL},
        {"add_bridge_mapping en1 -2", false, "invalid vnet number"},
        {"add_bridge_mapping en1 0x10", true, NULL},
        {adapterLine.c_str(), false, "invalid host adpater name"},
        {"remove_bridge_mapping nothere", false, "Failed to remove bridge mapping"},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.line);
        VNLNetworkConfigurationDB *db = Load(std::string("VERSION=1,0\n") + c.line + "\n");
        // A bad record is logged and skipped; it does not fail the load.
        ASSERT_TRUE(loaded_);
        // The log quotes a rejected line after "data: ", so finding this line there means that it
        // was rejected.
        bool reported = LogText().find(std::string("data: ") + c.line) != std::string::npos;
        EXPECT_EQ(reported, !c.parses);
        if (c.logged != NULL) {
            EXPECT_NE(LogText().find(c.logged), std::string::npos);
        }
        // Unloaded at once, so the entry is popped to keep the destructor from unloading it again.
        VNLNetCfgUnload(&db, FALSE);
        caches_.pop_back();
    }
}

TEST_F(NetCfgLoadTest, NumbersAndDescriptionsComeBackAsStored)
{
    const std::string desc127(127, 'z');
    VNLNetworkConfigurationDB *db =
        Load("VERSION=1,0\nadd_nat_portfwd 8 tcp 0x50 172.16.5.128 80\n"
             "add_nat_portfwd 8 udp 53 172.16.5.128 53 " + desc127 + "\n");
    ASSERT_TRUE(loaded_);
    char ip[16];
    uint16 vmPort = 0;
    char desc[200];
    size_t descLen = sizeof desc;
    // The file says 0x50, and the entry is found under port 80.
    ASSERT_TRUE(VNLNetCfgLookupNATPortFwd(db, 8, TRUE, 80, ip, sizeof ip, &vmPort, desc, &descLen));
    EXPECT_STREQ(ip, "172.16.5.128");
    EXPECT_STREQ(desc, "");  // loaded without one: an empty description, not none
    // The reported length is the text's length plus two: 2 for an empty description and 129 for
    // one of 127 characters. That leaves 0 to mean that there is none.
    EXPECT_EQ(descLen, 2u);
    // The length is both input and output. Left at 2 from the first lookup, it would declare a
    // buffer too small for the next description.
    descLen = sizeof desc;
    ASSERT_TRUE(VNLNetCfgLookupNATPortFwd(db, 8, FALSE, 53, ip, sizeof ip, &vmPort, desc, &descLen));
    EXPECT_EQ(desc, desc127);
    EXPECT_EQ(descLen, 127u + 2);
}

TEST_F(NetCfgLoadTest, ChangesAreAppendedAsTheyHappen)
{
    VNLNetworkConfigurationDB *db = Load("VERSION=1,0\nanswer FLAG no\nanswer NAME old\n");
    ASSERT_TRUE(loaded_);
    std::string before = ReadFile(DbPath());
    // Setting FALSE changes nothing when the stored value is no, nor when the key is absent, since
    // an absent answer already counts as false.
    EXPECT_TRUE(VNLNetCfgAddAnswerBool(db, "FLAG", FALSE));
    EXPECT_TRUE(VNLNetCfgAddAnswerBool(db, "ABSENT", FALSE));
    EXPECT_EQ(ReadFile(DbPath()), before) << "no-op boolean sets append nothing";
    EXPECT_FALSE(db->modified);

    // Keys match without regard to case, so this replaces NAME. The file gets a removal and an
    // addition, both in the new spelling.
    EXPECT_TRUE(VNLNetCfgAddAnswerString(db, "name", "new value"));
    EXPECT_TRUE(VNLNetCfgAddAnswerInt32(db, "COUNT", -7));
    EXPECT_TRUE(VNLNetCfgRemoveAnswer(db, "FLAG"));
    // Removing a key that does not exist succeeds and appends nothing.
    EXPECT_TRUE(VNLNetCfgRemoveAnswer(db, "NEVER"));
    EXPECT_EQ(ReadFile(DbPath()), before +
                                      "remove_answer name\nanswer name new value\n"
                                      "answer COUNT -7\nremove_answer FLAG\n");
    EXPECT_EQ(Answer(db, "NAME"), "new value");
    int32 count;
    EXPECT_TRUE(VNLNetCfgGetAnswerInt32(db, "COUNT", &count));
    EXPECT_EQ(count, -7);
    EXPECT_TRUE(db->modified);
}

// A record is one line with its fields split by spaces. A newline inside a value would be read as
// a second record at the next load, and a space or tab inside a key would shift the fields after
// it.
TEST_F(NetCfgLoadTest, TextThatWouldAddLinesIsRefused)
{
    VNLNetworkConfigurationDB *db = Load("VERSION=1,0\n");
    ASSERT_TRUE(loaded_);
    std::string before = ReadFile(DbPath());
    EXPECT_FALSE(VNLNetCfgAddAnswerString(db, "KEY", "x\nanswer EVIL yes"));
    EXPECT_FALSE(VNLNetCfgAddAnswerString(db, "KEY", "x\rremove_answer A"));
    EXPECT_FALSE(VNLNetCfgAddAnswerString(db, "TWO WORDS", "x"));
    EXPECT_FALSE(VNLNetCfgAddAnswerString(db, "TAB\tKEY", "x"));
    EXPECT_FALSE(VNLNetCfgAddAnswerString(db, "", "x"));
    EXPECT_FALSE(VNLNetCfgRemoveAnswer(db, "A\nanswer EVIL yes"));
    EXPECT_FALSE(VNLNetCfgAddNATPortFwd(db, 8, TRUE, 80, "10.0.0.1", 80, "web\nanswer EVIL yes", FALSE));
    EXPECT_FALSE(VNLNetCfgAddHostAdapterMapping(db, "en0\nanswer", 1, FALSE));
    EXPECT_FALSE(VNLNetCfgAddHostAdapterMapping(db, "en 0", 1, FALSE));
    EXPECT_EQ(ReadFile(DbPath()), before);
    // The refusal must come before the cache changes too, not just before the file does.
    EXPECT_EQ(Answer(db, "EVIL"), "(absent)");
    EXPECT_EQ(Answer(db, "KEY"), "(absent)");
}

TEST_F(NetCfgLoadTest, AnUnloadRewritesAChangedFileCompactly)
{
    // Answers from this file can be looked up through the database cache, but the rewrite must not
    // copy them into the database.
    Write(ConfigDir() + "/config", "bindir = \"/opt/ombrix/bin\"\n");
    VNLNetworkConfigurationDB *db =
        Load("VERSION=1,0\nanswer b 2\nanswer a 1\nanswer B_upper 3\n"
             "add_nat_portfwd 8 udp 53 10.0.0.5 53 dns\n"
             "add_nat_portfwd 8 tcp 0x50 10.0.0.5 80\n"
             "add_nat_portfwd 1 tcp 22 10.0.0.9 22 ssh\n"
             "add_nat_portfwd 8 tcp 25 10.0.0.5 25 mail\n"
             "add_dhcp_mac_to_ip 3 a:b:c:d:e:f 10.0.3.3\n"
             "add_bridge_mapping en1 2\nadd_bridge_mapping en0 2\nadd_bridge_mapping wl0 -1\n"
             "remove_answer a\n");
    ASSERT_TRUE(loaded_);
    EXPECT_EQ(Answer(db, "BINDIR"), "/opt/ombrix/bin");
    // This change is what makes the unload rewrite the file; records read during the load,
    // removals included, do not count as changes.
    EXPECT_TRUE(VNLNetCfgAddAnswerString(db, "c", "4"));
    EXPECT_TRUE(VNLNetCfgUnload(&db, TRUE));
    caches_.clear();
    // Answers are sorted by byte value, so B_upper comes before b. Port forwards go by vnet, then
    // tcp before udp, then port, and bridge mappings by vnet and then adapter name. Numbers and
    // MAC addresses come out in one normal form: 0x50 as 80, and a:b:c:d:e:f as 0A:0B:0C:0D:0E:0F.
    // The space after the second 80 stands before an empty description.
    EXPECT_EQ(ReadFile(DbPath()),
              "VERSION=1,0\n"
              "answer B_upper 3\nanswer b 2\nanswer c 4\n"
              "add_nat_portfwd 1 tcp 22 10.0.0.9 22 ssh\n"
              "add_nat_portfwd 8 tcp 25 10.0.0.5 25 mail\n"
              "add_nat_portfwd 8 tcp 80 10.0.0.5 80 \n"
              "add_nat_portfwd 8 udp 53 10.0.0.5 53 dns\n"
              "add_dhcp_mac_to_ip 3 0A:0B:0C:0D:0E:0F 10.0.3.3\n"
              "add_bridge_mapping wl0 -1\nadd_bridge_mapping en0 2\nadd_bridge_mapping en1 2\n");
    struct stat st;
    ASSERT_EQ(stat(DbPath().c_str(), &st), 0);
    // Replacing the file must leave it readable by all and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(NetCfgLoadTest, AnUnchangedCacheIsNotRewritten)
{
    // The two records cancel out, so a rewrite would shrink the file to its header. Finding both
    // still there proves that none took place.
    const std::string contents = "VERSION=1,0\nanswer A 1\nremove_answer A\n";
    VNLNetworkConfigurationDB *db = Load(contents);
    ASSERT_TRUE(loaded_);
    EXPECT_TRUE(VNLNetCfgUnload(&db, TRUE));
    caches_.clear();
    EXPECT_EQ(ReadFile(DbPath()), contents);
}

TEST_F(NetCfgLoadTest, AProcessKilledAfterAnAppendLosesNothing)
{
    WriteDb("VERSION=1,0\n");
    std::string path = DbPath();
    int status = RunInChild([&] {
        VNLNetworkConfigurationDB *db = NULL;
        CHILD_REQUIRE(VNLNetCfgLoad(path.c_str(), &db, FALSE));
        CHILD_REQUIRE(VNLNetCfgAddAnswerString(db, "SURVIVES", "yes"));
        CHILD_REQUIRE(VNLNetCfgAddNATPortFwd(db, 2, TRUE, 8080, "10.0.2.2", 80, "web", FALSE));
        // SIGKILL allows no exit handler or stdio flush to run, so whatever the next load finds
        // had already left the process when each call returned.
        kill(getpid(), SIGKILL);
        return 1;
    });
    // Death by signal shows that the child got past its checks as far as the kill.
    ASSERT_TRUE(WIFSIGNALED(status));
    // The text is read before Load() writes it back to the same path, so this loads exactly what
    // the child left behind.
    VNLNetworkConfigurationDB *db = Load(ReadFile(path));
    ASSERT_TRUE(loaded_);
    EXPECT_EQ(Answer(db, "SURVIVES"), "yes");
    char ip[16];
    EXPECT_TRUE(VNLNetCfgLookupNATPortFwd(db, 2, TRUE, 8080, ip, sizeof ip, NULL, NULL, NULL));
}

TEST_F(NetCfgLoadTest, ALockHeldElsewhereTimesTheLoadOut)
{
    std::string path = WriteDb("VERSION=1,0\n");
    // The first pipe tells the parent that the lock is held, the second tells the child to let it
    // go.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    if (child == 0) {
        int err;
        void *token = FileLock_Lock(path.c_str(), FALSE, 0, &err);
        // The child reports a failed lock as well, so the parent stops with a clear mismatch and
        // does not hang on the read.
        char c = token != NULL ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        FileLock_Unlock(path.c_str(), token);
        // _exit leaves without running the exit handlers that the child inherited from the test
        // program.
        _exit(0);
    }
    char c;
    // Blocks until the child has the lock; without this wait the load might get there first and
    // succeed.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    VNLNetworkConfigurationDB *db = NULL;
    EXPECT_FALSE(VNLNetCfgLoad(path.c_str(), &db, FALSE));
    EXPECT_NE(LogText().find("Failed to lock config database file, error: timed out"),
              std::string::npos);
    (void)!write(release[1], "x", 1);
    // The child is reaped after the release byte is sent. It holds its own copy of that pipe's
    // write end, so it would never see end of file and the wait would not return.
    int status;
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        close(fd);
    }
}

TEST_F(NetCfgLoadTest, ARewriteThatRunsOutOfSpaceKeepsTheOldFile)
{
    std::string dir = ConfigDir();
    int status = RunInChild([&] {
        // The order matters: the process gets its own mount namespace, then the mounts are made
        // private so that nothing spreads back to the host, and then the small tmpfs covers the
        // configuration directory. Without root the test is skipped.
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
            return ombrix::test::kChildSkipped;
        }
        std::string path = dir + "/networking";
        std::string journal = "VERSION=1,0\n";
        // The 300 answers make a file of about 16 KB, a size that a rewrite needs again beside the
        // old file.
        for (int i = 0; i < 300; i++) {
            journal += "answer KEY" + std::to_string(i) + " " + std::string(40, 'v') + "\n";
        }
        Write(path, journal);
        VNLNetworkConfigurationDB *db = NULL;
        CHILD_REQUIRE(VNLNetCfgLoad(path.c_str(), &db, FALSE));
        // Done while there is still room: the append succeeds and leaves the cache modified, so
        // that the unload tries a rewrite.
        CHILD_REQUIRE(VNLNetCfgAddAnswerString(db, "LAST", "change"));
        std::string before = ReadFile(path);
        FILE *filler = fopen((dir + "/filler").c_str(), "w");
        std::string block(4096, 'f');
        // Flushing after each block brings out the disk-full error, which stdio buffering could
        // otherwise delay. The loop ends at the first failure.
        while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
        }
        fclose(filler);
        // The unload reports success although the rewrite failed, and nothing is lost, since the
        // old file already holds the appended change.
        CHILD_REQUIRE(VNLNetCfgUnload(&db, TRUE));
        CHILD_REQUIRE(ReadFile(path) == before);
        CHILD_REQUIRE(LogText().find("Failed to write to temp database file") != std::string::npos);
        return 0;
    });
    ExpectChildPassed(status, "needs root for a private tmpfs mount");
}

// A rewrite goes beside the database and replaces it whole; a failure at any step leaves the
// old file, header and all.
TEST_F(NetCfgLoadTest, AFailedWriteLeavesTheOldDatabaseWithItsHeader)
{
    std::string path = ConfigDir() + "/networking";
    Write(path, "VERSION=1,0\nanswer OLD value\n");
    VNLNetworkConfigurationDB *db = NULL;
    ASSERT_TRUE(VNLNetCfgLoad(path.c_str(), &db, FALSE));
    ASSERT_TRUE(VNLNetCfgAddAnswerString(db, "NEW", "value"));
    std::string before = ReadFile(path);
    {
        // The inner scope ends the recorder, and the injected fsync failure with it, before the
        // second attempt below.
        ombrix::test::SyscallRecorder calls;
        calls.trace().failFsyncOf = "-0";  // the new file beside the database
        // Called directly and not through an unload, so that the cache is still there for the
        // retry.
        EXPECT_FALSE(NetCfgWriteDatabaseFile(db, path.c_str(), FALSE));
    }
    EXPECT_EQ(before, ReadFile(path));
    // A failed write leaves the cache usable, and the same call now succeeds.
    ASSERT_TRUE(NetCfgWriteDatabaseFile(db, path.c_str(), FALSE));
    std::string after = ReadFile(path);
    EXPECT_EQ(0u, after.find("VERSION=1,0\n"));
    EXPECT_NE(std::string::npos, after.find("answer NEW value\n"));
    EXPECT_TRUE(VNLNetCfgUnload(&db, FALSE));
}

}  // namespace
