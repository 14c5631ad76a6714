// The library's load and log, its managed files and its address helpers.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "vnetlibTestSupport.h"

using namespace vnltest;

namespace {

// Checks how the library loads and unloads, how it opens, filters and rotates its log, how it
// creates and removes the files it manages, and how it parses addresses. Most tests write a
// database, load the library on it and then compare the files left in the sandbox. The load reads
// the log settings from the database, so the records must be written first. The last unload closes
// the log and rewrites the database, which is why some checks wait until after it. The address
// test needs none of this and uses no fixture.
class VnlContextTest : public VnetlibTest {};

TEST_F(VnlContextTest, LoadsNestAndOnlyTheLastUnloadRewrites)
{
    // The second record cancels the first, so a rewritten file should hold neither, while an
    // untouched one still shows both.
    WriteDb("VERSION=1,0\nanswer A 1\nremove_answer A\n");
    ASSERT_TRUE(VNL_Load());
    ASSERT_TRUE(VNL_Load());
    EXPECT_EQ(vnlContext.usageCount, 2);
    ASSERT_TRUE(VNL_VnetCfgAddAnswer("B", "2"));
    const char *value;
    // Keys are found regardless of case: B was added and b is asked for.
    ASSERT_TRUE(VNL_VnetCfgGetAnswer("b", &value));
    EXPECT_STREQ(value, "2");
    VNL_Unload();
    // The count went from 2 to 1, so the library is still loaded and the cancelled pair is still
    // in the file.
    EXPECT_NE(ReadFile(DbPath()).find("remove_answer A"), std::string::npos);
    VNL_Unload();
    // The count reached 0, and the file is rewritten from the surviving answers: the A records
    // vanish and B remains.
    EXPECT_EQ(ReadFile(DbPath()), "VERSION=1,0\nanswer B 2\n");
    EXPECT_EQ(vnlContext.log, nullptr);
    // Changing an answer needs a loaded library, while the version below can be read without one.
    EXPECT_FALSE(VNL_VnetCfgAddAnswer("C", "3"));
    EXPECT_EQ(VNL_Version(), 0x10000u);
}

TEST_F(VnlContextTest, TheLogLevelAnswerSelectsTheTestLines)
{
    // Without an answer the default level lets errors, warnings and successes through. The mask
    // 0x7f has seven bits set, one for each of the seven line types listed.
    struct {
        const char *db;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"VERSION=1,0\n", {"LOG_ERR logged", "LOG_WRN logged", "LOG_OK logged"},
         {"LOG_INFO logged", "LOG_ERRCMN logged", "LOG_INFO2 logged", "LOG_ARGS logged"}},
        {"VERSION=1,0\nanswer VNL_LOGLEVEL 0x7f\n",
         {"LOG_ERR logged", "LOG_ERRCMN logged", "LOG_WRN logged", "LOG_OK logged",
          "LOG_INFO logged", "LOG_INFO2 logged", "LOG_ARGS logged"},
         {}},
    };
    for (const auto &c : cases) {
        // The test lines are written when a log is new, so the second case would find the first
        // case's lines, or none of its own, if the old file stayed.
        unlink(Host("/var/log/vnetlib").c_str());
        WriteDb(c.db);
        ASSERT_TRUE(VNL_Load());
        std::string log = LogText();
        VNL_Unload();
        for (const std::string &text : c.present) {
            EXPECT_NE(log.find(text), std::string::npos) << text;
        }
        for (const std::string &text : c.absent) {
            EXPECT_EQ(log.find(text), std::string::npos) << text;
        }
    }
}

TEST_F(VnlContextTest, TheTestLinesOpenANewLogOnly)
{
    WriteDb("VERSION=1,0\n");
    for (int load = 0; load < 3; load++) {
        ASSERT_TRUE(VNL_Load());
        VNL_Unload();
    }
    std::string log = LogText();
    size_t first = log.find("LOG_OK logged");
    ASSERT_NE(first, std::string::npos) << log;
    // The search resumes one character after the first hit, so a second set of test lines from a
    // later load would be found.
    EXPECT_EQ(log.find("LOG_OK logged", first + 1), std::string::npos) << log;
}

// A full log is kept as "-0" and a new one begins with the test lines; older ones shift up,
// three are kept.
TEST_F(VnlContextTest, AFullLogRotates)
{
    const std::string log = Host("/var/log/vnetlib");
    // The file is exactly at the limit, which is enough for the load to rotate it before writing
    // its own lines.
    const std::string full(VNL_LOG_ROTATE_SIZE, 'a');
    Write(log, full);
    WriteDb("VERSION=1,0\n");
    ASSERT_TRUE(VNL_Load());
    // The contents are compared as a Boolean so that a failure does not print the whole log.
    EXPECT_TRUE(ReadFile(log + "-0") == full);
    std::string started = LogText();
    size_t first = started.find("LOG_OK logged");
    EXPECT_NE(first, std::string::npos) << started;
    EXPECT_EQ(started.find("LOG_OK logged", first + 1), std::string::npos) << started;
    EXPECT_NE(0, access((log + "-1").c_str(), F_OK));

    const std::string line(1000, 'b');
    // Holds the expected contents with the newest first, matching the order of the suffixes.
    std::vector<std::string> kept = {full};
    for (int rotation = 0; rotation < 3; rotation++) {
        // Lines of one second are alike: a rotation is told by the file that became "-0".
        auto inode = [&log] {
            // Starts zeroed, so a file that is absent gives inode 0 instead of a random value.
            struct stat st = {};
            stat((log + "-0").c_str(), &st);
            return st.st_ino;
        };
        ino_t before = inode();
        // A rotation renames the live log to -0, which changes the inode found there. The lines go
        // out in batches until that is seen.
        while (inode() == before) {
            for (int n = 0; n < 100; n++) {
                VNLLog(LOG_ERR, "test", "%s", line.c_str());
            }
        }
        kept.insert(kept.begin(), ReadFile(log + "-0"));
        EXPECT_GE(kept.front().size(), (size_t)VNL_LOG_ROTATE_SIZE) << rotation;
        // A log may pass the limit by the line that fills it. One line is 1000 characters plus its
        // prefix, so 2000 bytes is a generous allowance.
        EXPECT_LT(kept.front().size(), (size_t)VNL_LOG_ROTATE_SIZE + 2000) << rotation;
        // The first test line must stand before the first line break, so a rotated log also began
        // with the test lines. If the text were absent, find would return npos and the comparison
        // would fail.
        EXPECT_LT(kept.front().find("LOG_ERR logged"), kept.front().find('\n')) << rotation;
    }
    VNL_Unload();
    // Three rotations have put three newer logs in front, so kept[1] and kept[2] are the two
    // before the latest. The original full log, now kept[3], has been dropped, which is why -3
    // must not exist.
    EXPECT_TRUE(ReadFile(log + "-1") == kept[1]);
    EXPECT_TRUE(ReadFile(log + "-2") == kept[2]);
    EXPECT_NE(0, access((log + "-3").c_str(), F_OK));
}

TEST_F(VnlContextTest, WithoutADatabaseTheLoadFails)
{
    // A failed load must not raise the count, or a later unload would act on a library that was
    // never loaded. The log is opened before the database is read, so the reason can still be
    // found there.
    EXPECT_FALSE(VNL_Load());
    EXPECT_EQ(vnlContext.usageCount, 0);
    std::string log = LogText();
    EXPECT_NE(log.find("Import file does not exist"), std::string::npos);
    EXPECT_NE(log.find("Error loading the vnet configuration, file used: " + DbPath()),
              std::string::npos);
}

TEST_F(VnlContextTest, AConfiguredLogMustBeARegularFileBelowTheLogFolder)
{
    Write(Host("/target"), "precious\n");
    ASSERT_EQ(symlink(Host("/target").c_str(), Host("/var/log/link.log").c_str()), 0);
    // The refused paths are a link inside the log folder, a path that climbs out of it with .. and
    // a file outside it. All three lead to the same target file.
    struct {
        const char *answer;
        bool switches;
    } cases[] = {
        {"/var/log/mine.log", true},
        {"/var/log/link.log", false},
        {"/var/log/../../target", false},
        {"/target", false},
    };
    for (const auto &c : cases) {
        WriteDb(std::string("VERSION=1,0\nanswer VNL_LOG_FILE ") + c.answer + "\n");
        // A refused log path does not fail the load.
        ASSERT_TRUE(VNL_Load());
        VNLLog(LOG_ERR, "test", "marker line");
        VNL_Unload();
        // Read after the unload, when the log has been closed and buffered lines would have
        // reached the file.
        EXPECT_EQ(ReadFile(Host("/target")), "precious\n") << c.answer;
        bool inMine = ReadFile(Host("/var/log/mine.log")).find("marker line") != std::string::npos;
        EXPECT_EQ(inMine, c.switches) << c.answer;
        // Removed so that a marker from this case cannot be counted for the next one.
        unlink(Host("/var/log/mine.log").c_str());
    }
}

TEST_F(VnlContextTest, LogLevels)
{
    WriteDb("VERSION=1,0\n");
    ASSERT_TRUE(VNL_Load());
    EXPECT_EQ(VNL_GetDefaultLogLevel(), VNL_DEFAULT_LOG_LEVEL);
    // 128 is 0x80, one above the highest accepted mask 0x7f.
    EXPECT_FALSE(VNL_SetDefaultLogLevel(128));
    ASSERT_TRUE(VNL_SetDefaultLogLevel(0x7f));
    // The default is stored in the database as hexadecimal text, while the current level set below
    // is a separate call with its own getter.
    EXPECT_EQ(Answer(NULL, "VNL_LOGLEVEL"), "0x7f");
    EXPECT_EQ(VNL_GetDefaultLogLevel(), 0x7fu);
    EXPECT_TRUE(VNL_SetCurrentLogLevel(3));
    EXPECT_EQ(VNL_GetCurrentLogLevel(), 3u);
}

TEST_F(VnlContextTest, ManagedFiles)
{
    WriteDb("VERSION=1,0\n");
    ASSERT_TRUE(VNL_Load());
    char path[512];
    ASSERT_TRUE(VNLGetFileName(8, NATCONFIG_FILE, path, sizeof path));
    EXPECT_EQ(std::string(path), ConfigDir() + "/ziriz8/nat.conf");
    ASSERT_TRUE(VNLGetFileName(8, DHCP_LEASES, path, sizeof path));
    // Leases live outside the configuration folder, with the network name inside the file name.
    EXPECT_EQ(std::string(path), Host("/var/db/ombrix/ziriz-dhcpd-ziriz8.leases"));
    // A custom file has no built-in path to return.
    EXPECT_FALSE(VNLGetFileName(8, CUSTOM_FILENAME, path, sizeof path));
    // Ten bytes cannot hold the path, and the call fails instead of cutting it short.
    EXPECT_FALSE(VNLGetFileName(8, NATCONFIG_FILE, path, 10));

    mode_t oldMask = umask(022);
    // The folder comes first, because nat.conf is created inside it.
    ASSERT_TRUE(VNLCreateFile(8, ZIRIZ_DIR, NULL));
    ASSERT_TRUE(VNLCreateFile(8, ZIRIZ_DIR, NULL));  // already there
    ASSERT_TRUE(VNLCreateFile(8, NATCONFIG_FILE, NULL));
    // umask returns the previous mask while setting a new one, so this line both restores the old
    // mask and proves that creating files left 022 in place.
    EXPECT_EQ(umask(oldMask), 022u);
    struct stat st;
    ASSERT_EQ(stat((ConfigDir() + "/ziriz8/nat.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    Write(ConfigDir() + "/ziriz8/nat.conf", "kept\n");
    // Creating a file that exists is a success and keeps its contents.
    ASSERT_TRUE(VNLCreateFile(8, NATCONFIG_FILE, NULL));
    EXPECT_EQ(ReadFile(ConfigDir() + "/ziriz8/nat.conf"), "kept\n");
    EXPECT_FALSE(VNLCreateFile(8, NATMAC_FILE, NULL));
    // A name of one's own goes with the custom type alone, and the 300 characters below are too
    // long even there.
    EXPECT_FALSE(VNLCreateFile(8, NATCONFIG_FILE, "/custom"));
    EXPECT_FALSE(VNLCreateFile(0, CUSTOM_FILENAME, std::string(300, 'p').c_str()));

    EXPECT_TRUE(VNLFileExists(8, NAT_DIR, NULL));
    EXPECT_TRUE(VNLFileExists(8, NATCONFIG_FILE, NULL));
    EXPECT_FALSE(VNLFileExists(8, DHCPCONFIG_FILE, NULL));
    // The database file is on disk, but this call gives FALSE for its type.
    EXPECT_FALSE(VNLFileExists(8, NETWORKING_DB_FILE, NULL));

    // The folder is removed only when empty, so configuration inside it is not lost. Once nat.conf
    // is gone the same call succeeds, and repeating it on an absent folder is still a success.
    EXPECT_FALSE(VNLRemoveFile(8, ZIRIZ_DIR, NULL));  // still holds nat.conf
    EXPECT_TRUE(VNLFileExists(8, ZIRIZ_DIR, NULL));
    EXPECT_TRUE(VNLRemoveFile(8, NATCONFIG_FILE, NULL));
    EXPECT_TRUE(VNLRemoveFile(8, NATCONFIG_FILE, NULL));  // missing: still success
    EXPECT_TRUE(VNLRemoveFile(8, ZIRIZ_DIR, NULL));
    EXPECT_TRUE(VNLRemoveFile(8, ZIRIZ_DIR, NULL));

    std::string copy = Host("/copy");
    ASSERT_TRUE(VNLCopyFile(DbPath().c_str(), copy.c_str()));
    EXPECT_EQ(ReadFile(copy), ReadFile(DbPath()));
    EXPECT_FALSE(VNLCopyFile(Host("/nothing").c_str(), copy.c_str()));
}

// A network's folder in the library folder is taken only when it is the tool's own.
TEST_F(VnlContextTest, ANetworkFolderOthersCouldChangeIsRefused)
{
    WriteDb("VERSION=1,0\n");
    ASSERT_TRUE(VNL_Load());
    // Each case sets up ziriz8 from the shell and says whether the library should accept it. A
    // folder that everyone can write to, a link and a folder of another owner are refused.
    struct Case {
        const char *name;
        const char *setup;  // shell commands in the configuration folder, which make ziriz8
        bool taken;
        bool needsRoot;
    } cases[] = {
        {"own", "mkdir -m 755 ziriz8", true, false},
        {"open to all", "mkdir ziriz8 && chmod 777 ziriz8", false, false},
        {"link to a folder elsewhere", "mkdir -m 755 ../elsewhere && ln -s ../elsewhere ziriz8",
         false, false},
        {"another user's", "mkdir -m 755 ziriz8 && chown 65534 ziriz8", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) {
            continue;  // only root can hand a folder to another user
        }
        ASSERT_EQ(
            0,
            system(
                ("cd '" + ConfigDir() + "' && rm -rf ziriz8 ../elsewhere && " + c.setup).c_str()));
        EXPECT_EQ(c.taken, VNLCreateFile(8, ZIRIZ_DIR, NULL) == TRUE);
    }
}

TEST_F(VnlContextTest, ZirizDevicesAreCharacterNodes)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "making device nodes needs root";
    }
    WriteDb("VERSION=1,0\n");
    ASSERT_TRUE(VNL_Load());
    ASSERT_TRUE(VNLCreateFile(5, ZIRIZ_DEVICE, NULL));
    // A second call on an existing node succeeds, as it does for folders.
    ASSERT_TRUE(VNLCreateFile(5, ZIRIZ_DEVICE, NULL));
    struct stat st;
    ASSERT_EQ(stat(Host("/dev/ziriz5").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(major(st.st_rdev), 0x77u);
    // The minor number is the network number, so ziriz5 has minor 5, under the major number 0x77.
    EXPECT_EQ(minor(st.st_rdev), 5u);
    EXPECT_TRUE(VNLFileExists(5, ZIRIZ_DEVICE, NULL));
    EXPECT_TRUE(VNLRemoveFile(5, ZIRIZ_DEVICE, NULL));
}

TEST(VnlAddressTest, AddressesMasksAndMacs)
{
    // Octets are read as decimal even with a leading zero: 010 gives 10, or 0x0A, and not octal 8.
    // Trailing characters, a wrong number of octets, more than three digits and values above 255
    // are refused.
    struct {
        const char *text;
        bool valid;
        uint32 value;
    } ips[] = {
        {"1.2.3.4", true, 0x01020304},   {"010.1.1.1", true, 0x0A010101},
        {"1.2.3.4 ", false, 0},          {"1.2.3", false, 0},
        {"256.1.1.1", false, 0},         {"1.2.3.4.5", false, 0},
        {"1234.1.1.1", false, 0},        {"", false, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
    };
    for (const auto &c : ips) {
        uint32 value = 0;
        EXPECT_EQ(VNLIPStr2Int(c.text, &value) != FALSE, c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.text;
            // 15 characters for the longest address and one for the terminator.
            char back[16];
            VNLIPInt2Str(value, back);
            EXPECT_EQ(VNLIsValidIP(back), TRUE);
        }
    }
    // The longest mask accepted here ends in 248, which leaves 3 host bits. 252 leaves 2 and is
    // refused, as is a mask of zero. 253 is 11111101 in binary and has a gap, as does 255.0.255.0.
    struct {
        const char *mask;
        bool valid;
    } masks[] = {
        {"255.255.255.248", true}, {"255.255.0.0", true},  {"128.0.0.0", true},
        {"255.255.255.252", false}, {"0.0.0.0", false},    {"255.255.253.0", false},
        {"255.0.255.0", false},
    };
    for (const auto &c : masks) {
        EXPECT_EQ(VNLIsValidSubnetMask(c.mask) != FALSE, c.valid) << c.mask;
    }
    char mac[18];
    // Single digits are padded to two and letters raised to upper case, which gives 17 characters
    // and a terminator for the 18 byte buffer.
    ASSERT_TRUE(VNLMACStandardizeFormat("a:b:c:d:e:f", mac));
    EXPECT_STREQ(mac, "0A:0B:0C:0D:0E:0F");
    // There must be exactly six groups of at most two digits, so seven groups, five groups and a
    // group of three digits fail.
    EXPECT_FALSE(VNLMACStandardizeFormat("a:b:c:d:e:f:1", mac));
    EXPECT_FALSE(VNLMACStandardizeFormat("a:b:c:d:e", mac));
    EXPECT_FALSE(VNLMACStandardizeFormat("a:b:c:d:e:123", mac));
    EXPECT_FALSE(VNLIsValidMACAddr("g:b:c:d:e:f"));
}

}  // namespace
