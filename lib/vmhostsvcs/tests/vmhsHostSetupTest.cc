/*
 * Checks what host setup derives from the environment, the settings and the configuration file:
 * program paths, metadata write policies, disk library tunables and help links, along with the
 * start that SELinux stops. Most tests walk a table of cases and run the same setup step once per
 * row, so each row has to replace what the row before it left behind. Tests on the fixture use
 * services already started in restricted mode. Those that examine the start itself allocate their
 * own database and poll, and release them at the end.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diskLib.h"
#include "dictionary.h"
#include "hostinfo.h"
#include "logCapture.h"
#include "vmhsFixture.h"

namespace {

using ombrix::test::LogCapture;
using ombrix::test::ScopedEnv;
using ombrix::test::TakeString;

// Starts with a slash because it is appended directly to the home path.
const std::string kLibdir = "/Library/Application Support/Ombrix Halvar";

class VMHSHostSetupTest : public VMHSTest {
protected:
    void SetUp() override
    {
        StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
        // The populate call is handed ctx but no root, so relative paths on ctx must resolve below
        // the host root, where Rux reads the results.
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, hostRoot.c_str()));
    }
    std::string Rux(const std::string &kind) { return Get(hostRoot + "setup/ruxFilePath/" + kind); }
};

// A program "ombrix-rux" beside the running test program, found by the developer walk.
class ProgramBesideTests {
public:
    // An empty file will do, because the tests compare only its path and do not run it. The chmod
    // is needed since fopen creates files without execute permission.
    ProgramBesideTests()
    {
        std::string module = TakeString(Hostinfo_GetModulePath(0));
        path = module.substr(0, module.rfind('/')) + "/ombrix-rux";
        FILE *f = fopen(path.c_str(), "w");
        if (f != NULL) {
            fclose(f);
        }
        chmod(path.c_str(), 0755);
    }
    ~ProgramBesideTests() { unlink(path.c_str()); }
    std::string path;
};

TEST_F(VMHSHostSetupTest, ExecutablesAreResolvedInOrder)
{
    // The file exists during all rows, so the rows without VMDEVEL also show that the walk is not
    // used outside developer mode. In the "developer setting" row rux.fullpath wins over the walk,
    // and debug and stats then come from libdir, not from beside the tests.
    ProgramBesideTests walked;
    // The installed programs lie in the product's folder below the host root.
    const std::string libdir = home.path() + kLibdir;
    EXPECT_EQ(libdir, Get(hostRoot + "setup/libdirPath"));
    const struct {
        const char *name;
        const char *fullpath;  // OMBRIX_RUX_FULLPATH
        bool devel;            // VMDEVEL
        const char *setting;   // rux.fullpath
        std::string release, debug, stats;
        // The default lets rows leave it out. With "/opt/lib" the release path is
        // "/opt/lib/ombrix-rux", without the product folder in between.
        const char *libdirSetting = NULL;  // libdir, taken as it is
    } cases[] = {
        {"installed", NULL, false, NULL, libdir + "/ombrix-rux", libdir + "/ombrix-rux-debug",
         libdir + "/ombrix-rux"},
        {"environment", "/opt/x/rux", false, NULL, "/opt/x/rux", libdir + "/ombrix-rux-debug",
         libdir + "/ombrix-rux"},
        {"setting ignored outside developer mode", NULL, false, "/opt/s/rux",
         libdir + "/ombrix-rux", libdir + "/ombrix-rux-debug", libdir + "/ombrix-rux"},
        {"developer setting", NULL, true, "/opt/s/rux", "/opt/s/rux", libdir + "/ombrix-rux-debug",
         libdir + "/ombrix-rux"},
        {"developer walk", NULL, true, NULL, walked.path, walked.path, walked.path},
        {"library setting", NULL, false, NULL, "/opt/lib/ombrix-rux", "/opt/lib/ombrix-rux-debug",
         "/opt/lib/ombrix-rux", "/opt/lib"},
    };
    for (const auto &c : cases) {
        // These live for one pass of the loop, which keeps a row's environment out of the next
        // one.
        ScopedEnv full("OMBRIX_RUX_FULLPATH", c.fullpath);
        ScopedEnv devel("VMDEVEL", c.devel ? "1" : NULL);
        ScopedEnv debug("OMBRIX_RUX_DEBUG_FULLPATH", NULL);
        ScopedEnv stats("OMBRIX_RUX_STATS_FULLPATH", NULL);
        // A new dictionary per row, so that a setting from an earlier row cannot decide a later
        // one.
        Dictionary *dict = Dictionary_Create();
        if (c.setting != NULL) {
            Dict_SetString(dict, c.setting, "rux.fullpath");
        }
        if (c.libdirSetting != NULL) {
            Dict_SetString(dict, c.libdirSetting, "libdir");
        }
        // Populates over the previous row's values in the same tree, so the checks below also
        // prove that old paths are replaced.
        EXPECT_EQ(DUDO_S_OK, VmhsHostSetupPopulateRuxFilePath(ctx, dict)) << c.name;
        Dictionary_Free(dict);
        EXPECT_EQ(c.release, Rux("release")) << c.name;
        EXPECT_EQ(c.debug, Rux("debug")) << c.name;
        EXPECT_EQ(c.stats, Rux("stats")) << c.name;
    }
}

TEST_F(VMHSHostSetupTest, WritePoliciesParseIgnoringCase)
{
    // Two spellings, delayToGT and delayToGTChange, give the same policy 2. An unknown word gives
    // 0, the same as noDelay, and only the log line tells them apart.
    const struct {
        const char *text;
        int32 policy;
        bool logged;
    } cases[] = {
        {"noDelay", 0, false},        {"DELAYTOFLUSH", 1, false}, {"dElAyToGt", 2, false},
        {"delayToGTChange", 2, false}, {"delaytonchanges", 3, false}, {"Periodic", 4, false},
        {"sometimes", 0, true},
    };
    for (const auto &c : cases) {
        LogCapture log;
        // Outside the 0 to 4 that the table expects, so a policy left untouched fails even in the
        // rows that expect 0.
        int32 policy = 9;
        VMHSParseMetadataWritePolicy(&policy, c.text, "GT");
        EXPECT_EQ(c.policy, policy) << c.text;
        EXPECT_EQ(c.logged, log.text().find("RUX Config: GT metadata write policy") !=
                                std::string::npos)
            << c.text;
    }
    // With no text the caller's value stays as it was, so a default set beforehand survives a
    // missing setting.
    int32 policy = 3;
    VMHSParseMetadataWritePolicy(&policy, NULL, "RGT");
    EXPECT_EQ(3, policy);
}

// SELinux cannot be honoured here, so asking for it stops the start with a message.
TEST(VMHSHostSetup, SELinuxEndsTheStart)
{
    ombrix::test::SandboxHome home;
    // Has to be in place before VMHSStartUp, which is where the setting takes effect.
    home.dir().write("Library/Application Support/Ombrix Halvar/config", "useSELinux = \"TRUE\"\n");
    DudoDbH db = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    IDudoPoll *poll = MainPoll();
    VMHSState *state = NULL;
    char *error = NULL;
    EXPECT_EQ(DUDO_E_MESSAGE,
              VMHSStartUp(db, poll, NULL, NULL, VMHS_FLAG_RESTRICTED, &state, &error));
    // The failed start hands back no state, so there is nothing to shut down and only the database
    // and the poll are released.
    EXPECT_EQ(nullptr, state);
    EXPECT_NE(std::string::npos, TakeString(error).find("SELinux"));
    Dudo_ReleaseDb(db);
    poll->Release(poll);
}

TEST(VMHSHostSetup, OldKernelReleasesAreRecognised)
{
    // Releases below 10 count as old, and so does one that is empty, absent or lacks its third
    // number: "10.0" is old while "10.0.0" is not. Within 10.0.0 the suffix decides: d5 is still
    // old and d7 is not, and a bare "b" is old while "b2" is not.
    const struct {
        const char *release;
        bool old;
    } cases[] = {
        {"9.8.0", true},    {"10.0.0", false},  {"10.0.0d3", true}, {"10.0.0d5", true},
        {"10.0.0d7", false}, {"10.0.0b", true},  {"10.0.0b2", false}, {"10.1.0", false},
        {"11.2.0", false},  {"10.0", true},     {"6.1.0-18-amd64", true}, {"", true},
        {NULL, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.old, VMHSIsOldOSRelease(c.release) != FALSE)
            << (c.release != NULL ? c.release : "(none)");
    }
}

// The restricted start reads the host configuration file; its disk-library settings reach the
// library, and the preallocation is turned off where the kernel release cannot be read unless
// one of its three conditions keeps it.
TEST_F(VMHSHostSetupTest, DiskLibrarySettingsReachTheLibrary)
{
    // The file asks for 64 sectors in each row. With nothing extra the result is 0, and either of
    // the two extra settings keeps the 64.
    const struct {
        const char *extra;
        uint64 prealloc;
    } cases[] = {
        {"", 0},
        {"aiomgr.numThreads = \"1\"\n", 64},
        {"diskLib.disable6504509Workaround = \"1\"\n", 64},
    };
    for (const auto &c : cases) {
        // The file is rewritten for each row and read again by VMHS_PopulateSetup, without
        // restarting the services.
        home.dir().write("Library/Application Support/Ombrix Halvar/config",
                         std::string("disklib.sparse.gtWritePolicy = \"DeLaYtOgT\"\n"
                                     "disklib.sparse.rgtWritePolicy = \"whenever\"\n"
                                     "diskLib.gtCacheSize = \"77\"\n"
                                     "diskLib.grainCoalescing = \"TRUE\"\n"
                                     "diskLib.dataCacheMaxSize = \"4096\"\n"
                                     "diskLib.createFileFunc = \"posix-clone\"\n"
                                     "diskLib.sparsePreallocSectors = \"64\"\n") +
                             c.extra);
        // Must exist before the populate call to catch its messages. One per row keeps the first
        // row's pregrow message out of the later checks.
        LogCapture log;
        ASSERT_EQ(DUDO_S_OK, VMHS_PopulateSetup(state)) << c.extra;
        DiskLibTunables *t = DiskLib_Tunables();
        EXPECT_EQ(2, t->gtWritePolicy);
        // "whenever" is no known policy, so it falls back to 0 and is logged under the RGT label.
        EXPECT_EQ(0, t->rgtWritePolicy);
        EXPECT_TRUE(log.contains("RUX Config: RGT metadata write policy 'whenever' unknown"));
        EXPECT_EQ(77, t->gtCacheSize);
        EXPECT_TRUE(t->grainCoalescing);
        EXPECT_EQ(4096u, t->dataCacheMaxSize);
        EXPECT_EQ(DISKLIB_CREATEFILE_POSIX_CLONE, t->createFileMode);
        // None of the settings written above names this value or the two after it.
        EXPECT_STREQ(".dfgshkgrw-tmp", t->tmpShrinkDefragExtension);
        EXPECT_STREQ("Simple", t->simpleAioMgr);
        EXPECT_STREQ("Unbuf", t->unbufAioMgr);
        EXPECT_EQ(c.prealloc, t->sparsePreallocSectors) << c.extra;
        EXPECT_EQ(c.prealloc == 0, log.contains("Disabling sparse pregrow")) << c.extra;
    }
}

TEST(VMHSHostSetup, HelpLinksArePublishedOutsideRestrictedMode)
{
    ombrix::test::SandboxHome home;
    DudoDbH db = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    IDudoPoll *poll = MainPoll();
    DudoCtxH ctx = NULL;
    // Belongs to the database and not to a start, so it serves both passes and is freed before the
    // database is released.
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
    for (uint32 flags : {uint32(VMHS_FLAG_SINGLE_USER),
                         uint32(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED)}) {
        VMHSState *state = NULL;
        ASSERT_EQ(DUDO_S_OK, VMHSStartUp(db, poll, NULL, NULL, flags, &state, NULL));
        // Names are appended directly to these paths below, so each is expected to end in a slash.
        std::vector<std::string> links = VMHSListElements(ctx, "/host2/#_client/setup/help/url/");
        if ((flags & VMHS_FLAG_RESTRICTED) != 0) {
            EXPECT_TRUE(links.empty());
        } else {
            ASSERT_FALSE(links.empty());
            char name[256], address[1024];
            int32 id = 0;
            std::vector<std::string> names;
            for (const std::string &link : links) {
                ASSERT_EQ(DUDO_S_OK, Dudo_Get(ctx, (link + "name").c_str(), name, sizeof name));
                ASSERT_EQ(DUDO_S_OK, Dudo_GetInt(ctx, (link + "id").c_str(), &id));
                ASSERT_EQ(DUDO_S_OK,
                          Dudo_Get(ctx, (link + "address").c_str(), address, sizeof address));
                EXPECT_EQ(0, strncmp(address, "https://", 8)) << id;
                names.push_back(name);
            }
            EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "support"));
        }
        VMHS_Shutdown(state, FALSE);
        // The tree of the first start stays; the restricted start wrote no second set.
        for (const std::string &link : links) {
            // Without this the restricted pass would still list the first pass's links, and its
            // check for an empty list would fail.
            Dudo_Unset(ctx, link.c_str());
        }
    }
    Dudo_FreeCtx(ctx);
    Dudo_ReleaseDb(db);
    poll->Release(poll);
}

}  // namespace
