// The host settings file and its tree: the memory limit, the generation guard against stale
// requests, and the keys with two spellings.
#include <string>

#include "vmcfgFixture.h"

using namespace vmcfgtest;
using ombrix::test::ReadFile;

namespace {

// SettingsTest works on one settings file in the fixture's home and on the tree under
// settingsState/. ReadSettings loads the file into val/, Request copies val/ into a new req/
// element, a test edits that copy, and WriteBack carries it to the file.
class SettingsTest : public VmCfgHostTest {
protected:
    std::string file() const
    {
        return home.path() + "/Library/Application Support/Ombrix Halvar/config";
    }
    // The path is relative to the home directory here and absolute in file(). Both have to name
    // the same file, or the checks on ReadFile(file()) would look at something the loads don't
    // use.
    void WriteSettings(const std::string &text)
    {
        home.dir().write("Library/Application Support/Ombrix Halvar/config", text);
    }
    DudoRet ReadSettings()
    {
        return DudoVmCfg_ReadSettingsFile(ctx, host, NULL, NULL, NULL);
    }
    // V("") yields the val/ subtree itself with its trailing slash, the form used for unsetting
    // and copying the whole tree.
    std::string V(const std::string &rel) { return std::string(host) + "settingsState/val/" + rel; }

    // A request holding a copy of the settings as they are now, made the pending one.
    std::string Request()
    {
        char element[DUDO_PATH_BUF_SIZE];
        std::string state = std::string(host) + "settingsState/";
        // "req/#" is relative, so the current path must be the state node while the index is made.
        // The element comes back relative too, hence the state prefix when req is built.
        EXPECT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, state.c_str()));
        EXPECT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "req/#", element));
        std::string req = state + Dir(element);
        EXPECT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/"));
        // The copy takes generationNo along, so a request remembers the load it was made from.
        EXPECT_GE(Dudo_CopyTreeForce(ctx, ctx, V("").c_str(), (req + "val/").c_str()), 0);
        // The node "new" holds one path, so a second Request() replaces the first as the pending
        // one.
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (state + "new").c_str(), req.c_str()));
        return req + "val/";
    }
    DudoRet WriteBack()
    {
        // Dropping the earlier text lets a test call this repeatedly; free(NULL) does nothing on
        // the first call.
        free(error);
        error = NULL;
        return DudoVmCfg_WriteSettingsFile(ctx, host, NULL, NULL, &error);
    }
};

TEST_F(SettingsTest, TheMemoryLimitSelectsItsAlternative)
{
    const struct {
        const char *file;
        const char *selected;
        const char *sizeMb;  // NULL: left unset
    } cases[] = {
        {"", "useDefault", NULL},
        {"prefrux.useRecommendedLockedMemSize = \"FALSE\"\n", "sizeMb", "32"},
        {"prefrux.useRecommendedLockedMemSize = \"FALSE\"\nprefrux.allVMMemoryLimit = \"640\"\n",
         "sizeMb", "640"},
    };
    for (const auto &c : cases) {
        // Starting without settings means that a sizeMb found afterwards comes from this case's
        // load, not the one before.
        ASSERT_GE(Dudo_Unset(ctx, V("").c_str()), 0);
        WriteSettings(c.file);
        ASSERT_EQ(0, ReadSettings()) << c.file;
        // The node's own value names the chosen alternative and the size lies beneath it. With the
        // flag FALSE and no limit in the file, the size reads as 32.
        EXPECT_EQ(c.selected, Get(V("allVMMemoryLimit"))) << c.file;
        if (c.sizeMb != NULL) {
            EXPECT_EQ(c.sizeMb, Get(V("allVMMemoryLimit/sizeMb"))) << c.file;
        } else {
            EXPECT_FALSE(Exists(V("allVMMemoryLimit/sizeMb"))) << c.file;
        }
    }
}

TEST_F(SettingsTest, WritingUseDefaultKeepsTheStoredSize)
{
    WriteSettings("prefrux.useRecommendedLockedMemSize = \"FALSE\"\nprefrux.allVMMemoryLimit = \"640\"\n");
    ASSERT_EQ(0, ReadSettings());
    std::string req = Request();
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (req + "allVMMemoryLimit").c_str(), "useDefault"));
    EXPECT_EQ(0, WriteBack()) << errorText();
    // Just the flag turns to TRUE; the 640 stays in the file although useDefault is selected. The
    // encoding line is added by the write.
    EXPECT_EQ(".encoding = \"UTF-8\"\nprefrux.useRecommendedLockedMemSize = \"TRUE\"\n"
              "prefrux.allVMMemoryLimit = \"640\"\n",
              ReadFile(file()));
}

TEST_F(SettingsTest, EachLoadIsANewGenerationAndStaleRequestsAreRefused)
{
    WriteSettings("prefrux.minVmMemPct = \"40\"\n");
    ASSERT_EQ(0, ReadSettings());
    EXPECT_EQ("1", Get(V("generationNo")));
    std::string stale = Request();
    // The file is the same as at the first load, yet the number goes from 1 to 2: it counts loads,
    // not changes in content.
    ASSERT_EQ(0, ReadSettings());
    EXPECT_EQ("2", Get(V("generationNo")));
    // 70 differs from the stored 40, so an unchanged file shows a refusal and not a write that
    // found nothing to do.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(ctx, (stale + "minVmMemPct").c_str(), 70));
    EXPECT_EQ(DUDO_E_STALE_DATA, WriteBack());
    EXPECT_EQ("prefrux.minVmMemPct = \"40\"\n", ReadFile(file()));

    // This copy carries generation 2, matching the tree, so the same edit now passes.
    std::string fresh = Request();
    ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(ctx, (fresh + "minVmMemPct").c_str(), 70));
    EXPECT_EQ(0, WriteBack()) << errorText();
    ASSERT_EQ(0, ReadSettings());
    EXPECT_EQ("70", Get(V("minVmMemPct")));
}

// A command's input copy of the settings compares with the host's settings generation.
TEST_F(SettingsTest, ACommandInputRequestIsCheckedAgainstTheHostSettings)
{
    WriteSettings("");
    ASSERT_EQ(0, ReadSettings());
    char element[DUDO_PATH_BUF_SIZE];
    std::string cmd = std::string(host) + "cmd/";
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, cmd.c_str()));
    ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "##", element));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/"));
    std::string in = cmd + Dir(element) + "op/setHostSettings/in/val/";
    // op selects setHostSettings, the branch under which the input copy is then placed.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + Dir(element) + "op").c_str(), "setHostSettings"));
    ASSERT_GE(Dudo_CopyTreeForce(ctx, ctx, V("").c_str(), in.c_str()), 0);
    ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(ctx, (in + "minVmMemPct").c_str(), 60));
    // The request is passed by its path; settingsState/new is not set in this test.
    auto write = [&] {
        return DudoVmCfg_UpdateFile(ctx, DUDOVMCFG_KIND_SETTINGS, NULL, FALSE, NULL, NULL,
                                    in.c_str(), NULL, 0, 0, NULL, FALSE);
    };
    // The input was copied at generation 1 and this load makes the host's 2, so the write is stale
    // until the copy's number is set to 2.
    ASSERT_EQ(0, ReadSettings());
    EXPECT_EQ(DUDO_E_STALE_DATA, write());
    ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(ctx, (in + "generationNo").c_str(), 2));
    EXPECT_EQ(0, write());
    EXPECT_NE(std::string::npos, ReadFile(file()).find("prefrux.minVmMemPct = \"60\""));
}

TEST_F(SettingsTest, TheToolsKeyIsReadInEitherSpellingAndKeepsItsForm)
{
    // This spelling has a capital D after the dot. The write must find the entry under it and not
    // add a second one with a small d.
    WriteSettings("autoStart.DefaultContinueWhenToolsRun = \"FALSE\"\n");
    ASSERT_EQ(0, ReadSettings());
    EXPECT_EQ("0", Get(V("autoStartDefaultContinueWhenToolsRun")));
    std::string req = Request();
    EXPECT_EQ(0, WriteBack()) << errorText();
    EXPECT_EQ(".encoding = \"UTF-8\"\nautoStart.DefaultContinueWhenToolsRun = \"FALSE\"\n"
              "prefrux.useRecommendedLockedMemSize = \"TRUE\"\n",
              ReadFile(file()));

    // With neither spelling in the file, a new entry gets the small d.
    WriteSettings("");
    ASSERT_EQ(0, ReadSettings());
    req = Request();
    ASSERT_EQ(DUDO_S_OK,
              Dudo_SetBool(ctx, (req + "autoStartDefaultContinueWhenToolsRun").c_str(), FALSE));
    EXPECT_EQ(0, WriteBack()) << errorText();
    EXPECT_NE(std::string::npos,
              ReadFile(file()).find("autoStart.defaultContinueWhenToolsRun = \"FALSE\""));
}

TEST_F(SettingsTest, AnUnknownUpgradePolicyReadsAsManualWithAMessage)
{
    // The server entry shows that one unusable value doesn't keep the rest from loading: the load
    // still returns 0.
    WriteSettings("tools.upgrade.policy = \"sometimes\"\ncomponentDownload.server = \"server.example\"\n");
    ASSERT_EQ(0, ReadSettings());
    EXPECT_EQ("manual", Get(V("toolPolicies/upgrade")));
    EXPECT_EQ("server.example", Get(V("componentDownloadServer")));
    EXPECT_FALSE(PostedMessages().empty());
}

}  // namespace
