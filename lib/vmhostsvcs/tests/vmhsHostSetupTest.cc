#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "dictionary.h"
#include "hostinfo.h"
#include "logCapture.h"
#include "vmhsFixture.h"

namespace {

using ombrix::test::LogCapture;
using ombrix::test::ScopedEnv;
using ombrix::test::TakeString;

const std::string kLibdir = "/Library/Application Support/Ombrix Halvar";

class VMHSHostSetupTest : public VMHSTest {
protected:
    void SetUp() override
    {
        StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, hostRoot.c_str()));
    }
    std::string Rux(const std::string &kind) { return Get(hostRoot + "setup/ruxFilePath/" + kind); }
};

// A program "ombrix-rux" beside the running test program, found by the developer walk.
class ProgramBesideTests {
public:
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
    ProgramBesideTests walked;
    const struct {
        const char *name;
        const char *fullpath;  // OMBRIX_RUX_FULLPATH
        bool devel;            // VMDEVEL
        const char *setting;   // rux.fullpath
        std::string release, debug, stats;
    } cases[] = {
        {"installed", NULL, false, NULL, kLibdir + "/ombrix-rux", kLibdir + "/ombrix-rux-debug",
         kLibdir + "/ombrix-rux"},
        {"environment", "/opt/x/rux", false, NULL, "/opt/x/rux", kLibdir + "/ombrix-rux-debug",
         kLibdir + "/ombrix-rux"},
        {"setting ignored outside developer mode", NULL, false, "/opt/s/rux",
         kLibdir + "/ombrix-rux", kLibdir + "/ombrix-rux-debug", kLibdir + "/ombrix-rux"},
        {"developer setting", NULL, true, "/opt/s/rux", "/opt/s/rux",
         kLibdir + "/ombrix-rux-debug", kLibdir + "/ombrix-rux"},
        {"developer walk", NULL, true, NULL, walked.path, walked.path, walked.path},
    };
    for (const auto &c : cases) {
        ScopedEnv full("OMBRIX_RUX_FULLPATH", c.fullpath);
        ScopedEnv devel("VMDEVEL", c.devel ? "1" : NULL);
        ScopedEnv debug("OMBRIX_RUX_DEBUG_FULLPATH", NULL);
        ScopedEnv stats("OMBRIX_RUX_STATS_FULLPATH", NULL);
        Dictionary *dict = Dictionary_Create();
        if (c.setting != NULL) {
            Dict_SetString(dict, c.setting, "rux.fullpath");
        }
        EXPECT_EQ(DUDO_S_OK, VmhsHostSetupPopulateRuxFilePath(ctx, dict)) << c.name;
        Dictionary_Free(dict);
        EXPECT_EQ(c.release, Rux("release")) << c.name;
        EXPECT_EQ(c.debug, Rux("debug")) << c.name;
        EXPECT_EQ(c.stats, Rux("stats")) << c.name;
    }
}

TEST_F(VMHSHostSetupTest, WritePoliciesParseIgnoringCase)
{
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
        int32 policy = 9;
        VMHSParseMetadataWritePolicy(&policy, c.text, "GT");
        EXPECT_EQ(c.policy, policy) << c.text;
        EXPECT_EQ(c.logged, log.text().find("RUX Config: GT metadata write policy") !=
                                std::string::npos)
            << c.text;
    }
    int32 policy = 3;
    VMHSParseMetadataWritePolicy(&policy, NULL, "RGT");
    EXPECT_EQ(3, policy);
}

// SELinux cannot be honoured here, so asking for it stops the start with a message.
TEST(VMHSHostSetup, SELinuxEndsTheStart)
{
    ombrix::test::SandboxHome home;
    home.dir().write("Library/Application Support/Ombrix Halvar/config", "useSELinux = \"TRUE\"\n");
    DudoDbH db = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    IDudoPoll *poll = MainPoll();
    VMHSState *state = NULL;
    char *error = NULL;
    EXPECT_EQ(DUDO_E_MESSAGE,
              VMHSStartUp(db, poll, NULL, NULL, VMHS_FLAG_RESTRICTED, &state, &error));
    EXPECT_EQ(nullptr, state);
    EXPECT_NE(std::string::npos, TakeString(error).find("SELinux"));
    Dudo_ReleaseDb(db);
    poll->Release(poll);
}

}  // namespace
