// The generic copier: keys to schema paths and back through arrays and one-of nodes, the
// filter, keys that are skipped, the subtree hash, and files written under their lock and
// with their encryption.
#include <string>

#include "dictionaryCrypt.h"
#include "logCapture.h"
#include "vmcfgFixture.h"

using namespace vmcfgtest;
using ombrix::test::ReadFile;

namespace {

const char kPrefs[] = "/user/prefState/val/";

class CopierTest : public VmCfgHostTest {
protected:
    void SetUp() override
    {
        VmCfgHostTest::SetUp();
        settings = std::string(host) + "settingsState/val/";
    }

    void Set(const std::string &path, const char *value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), value)) << path;
    }

    std::string Hex(const uint8 *digest)
    {
        std::string text;
        char byte[3];
        for (int i = 0; i < 20; i++) {
            snprintf(byte, sizeof byte, "%02x", digest[i]);
            text += byte;
        }
        return text;
    }

    std::string Hash(const std::string &path, const char **filter = NULL)
    {
        uint8 *digest = NULL;
        EXPECT_EQ(DUDO_S_OK, DudoVmCfgUtil_HashTree(ctx, path.c_str(), filter, &digest));
        std::string text = digest == NULL ? "" : Hex(digest);
        EXPECT_TRUE(digest == NULL || digest[20] == 0);
        free(digest);
        return text;
    }

    std::string file() const { return home.path() + "/policy"; }

    std::string settings;
};

TEST_F(CopierTest, ArraysAndOneOfNodesRoundTripWithTheFilter)
{
    Set(std::string(kPrefs) + "vmui/sharedFolder/item/#k1/hostPath", "/h");
    Set(std::string(kPrefs) + "vmui/sharedFolder/item/#k1/guestName", "g");
    Set(std::string(kPrefs) + "vmui/defaultVMPath", "path");
    Set(std::string(kPrefs) + "vmui/defaultVMPath/path", "/vms");
    Set(std::string(kPrefs) + "vmui/downloadProxyPassword", "secret");
    const char *filter[] = {"vmui/downloadProxyPassword/", "vmui/sharedFolder/item/#/guestName/",
                            NULL};
    Source out;
    ASSERT_GE(DudoVmCfgUtil_WriteDict(ctx, out.dict, kPrefs, filter), 0);
    std::string text = out.text();
    EXPECT_NE(std::string::npos, text.find("vmui.sharedFolder.item.k1.hostPath = \"/h\"\n")) << text;
    EXPECT_NE(std::string::npos, text.find("vmui.defaultVMPath = \"path\"\n")) << text;
    EXPECT_NE(std::string::npos, text.find("vmui.defaultVMPath.path = \"/vms\"\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("secret")) << text;
    EXPECT_EQ(std::string::npos, text.find("guestName")) << text;

    // The one-of node is selected before its alternative's values are set.
    Set(std::string(kPrefs) + "vmui/defaultVMPath", "default");
    ASSERT_EQ(DUDO_S_OK, DudoVmCfgUtil_ReadDict(ctx, out.dict, kPrefs, TRUE));
    EXPECT_EQ("/h", Get(std::string(kPrefs) + "vmui/sharedFolder/item/#k1/hostPath"));
    EXPECT_EQ("path", Get(std::string(kPrefs) + "vmui/defaultVMPath"));
    EXPECT_EQ("/vms", Get(std::string(kPrefs) + "vmui/defaultVMPath/path"));
    EXPECT_FALSE(Exists(std::string(kPrefs) + "vmui/downloadProxyPassword"));

    // Keys alone select an alternative: the one-of node's own key is not needed.
    Source sized("allVMMemoryLimit.sizeMb = \"640\"\nminVmMemPct = \"30\"\n");
    ASSERT_EQ(DUDO_S_OK, DudoVmCfgUtil_ReadDict(ctx, sized.dict, settings.c_str(), FALSE));
    EXPECT_EQ("sizeMb", Get(settings + "allVMMemoryLimit"));
    EXPECT_EQ("640", Get(settings + "allVMMemoryLimit/sizeMb"));
    EXPECT_EQ("30", Get(settings + "minVmMemPct"));

    // A root that is an array element takes the first component as an element key.
    Source element("#x.hostPath = \"no\"\nk2.hostPath = \"/k2\"\n");
    std::string items = std::string(kPrefs) + "vmui/sharedFolder/item/";
    ASSERT_EQ(DUDO_S_OK, DudoVmCfgUtil_ReadDict(ctx, element.dict, (items + "#").c_str(), FALSE));
    EXPECT_EQ("/k2", Get(items + "#k2/hostPath"));
}

TEST_F(CopierTest, KeysWithoutSchemaOrOutsideTheRootAreSkipped)
{
    ombrix::test::LogCapture log;
    Source keys(
        "vmui.nosuch = \"1\"\n"
        "vmui.kvmMenuDelay = \"12\"\n"
        "vmui.webUpdate = \"inner\"\n"
        "vmui.eula.e1.appName = \"app\"\n"
        "a/..= \"1\"\n"
        "vmui.view/../../../hintsState/val/hideAll = \"1\"\n"
        "vmui..locale. = \"fr\"\n");
    ASSERT_EQ(DUDO_S_OK, DudoVmCfgUtil_ReadDict(ctx, keys.dict, kPrefs, FALSE));
    EXPECT_EQ("12", Get(std::string(kPrefs) + "vmui/kvmMenuDelay"));
    EXPECT_EQ("app", Get(std::string(kPrefs) + "vmui/eula/#e1/appName"));
    EXPECT_EQ("fr", Get(std::string(kPrefs) + "vmui/locale"));
    EXPECT_FALSE(Exists("/user/hintsState/val/hideAll"));
    std::string text = log.text();
    EXPECT_NE(std::string::npos,
              text.find("DudoVmCfgUtilReadFileCb: No schema for \"vmui.nosuch\". Skipped.\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("No schema for \"vmui.view/../../../hintsState"))
        << text;
}

TEST_F(CopierTest, TheHashFollowsValuesAndIgnoresFilteredNodes)
{
    EXPECT_EQ("3e0fecf1c1cf4cbab6bf1eaccdc5d08492951aa0", Hash(settings));
    Set(settings + "minVmMemPct", "30");
    std::string one = Hash(settings);
    EXPECT_NE("3e0fecf1c1cf4cbab6bf1eaccdc5d08492951aa0", one);
    EXPECT_EQ(one, Hash(settings));
    Set(settings + "minVmMemPct", "31");
    EXPECT_NE(one, Hash(settings));

    const char *filter[] = {"defaultVMPath/", NULL};
    std::string filtered = Hash(settings, filter);
    Set(settings + "defaultVMPath", "/vms");
    EXPECT_EQ(filtered, Hash(settings, filter));
    EXPECT_NE(filtered, Hash(settings));
    EXPECT_EQ(DUDO_E_INVALID_ARG, DudoVmCfgUtil_HashTree(ctx, settings.c_str(), NULL, NULL));
}

TEST_F(CopierTest, FilesAreWrittenAndReadBack)
{
    Set(settings + "minVmMemPct", "30");
    EXPECT_EQ(DUDO_E_FILE_NOT_FOUND, DudoVmCfgUtil_WriteFile(ctx, settings.c_str(), file().c_str(),
                                                             TRUE, NULL, NULL, TRUE, NULL));
    EXPECT_NE(0, access(file().c_str(), F_OK));
    EXPECT_EQ(0, DudoVmCfgUtil_WriteFile(ctx, settings.c_str(), file().c_str(), FALSE, NULL, NULL,
                                         TRUE, NULL));
    EXPECT_EQ(".encoding = \"UTF-8\"\nminVmMemPct = \"30\"\n", ReadFile(file()));

    ASSERT_GE(Dudo_Unset(ctx, settings.c_str()), 0);
    EXPECT_EQ(0, DudoVmCfgUtil_ReadFile(ctx, settings.c_str(), file().c_str(), NULL, NULL, TRUE));
    EXPECT_EQ("30", Get(settings + "minVmMemPct"));
    EXPECT_EQ(DUDO_E_FILE_NOT_FOUND,
              DudoVmCfgUtil_ReadFile(ctx, settings.c_str(), "/nonexistent/policy", NULL, NULL,
                                     TRUE));
    EXPECT_EQ(DUDO_E_INVALID_ARG,
              DudoVmCfgUtil_ReadFile(ctx, "", file().c_str(), NULL, NULL, TRUE));
    EXPECT_EQ(DUDO_E_INVALID_ARG,
              DudoVmCfgUtil_WriteFile(ctx, settings.c_str(), NULL, FALSE, NULL, NULL, TRUE, NULL));
}

TEST_F(CopierTest, AnEncryptedFileStaysEncryptedAndNeedsItsKeys)
{
    Ring ring;
    Dictionary *dict = Dictionary_Create();
    Dict_SetString(dict, "10", "minVmMemPct");
    ASSERT_TRUE(Dictionary_Rekey(dict, ring.ring));
    ASSERT_TRUE(Dictionary_Write(dict, file().c_str()));
    Dictionary_Free(dict);
    std::string sealed = ReadFile(file());

    Set(settings + "minVmMemPct", "42");
    Ring wrong;
    EXPECT_EQ(DUDO_E_KEY_MISSING, DudoVmCfgUtil_WriteFile(ctx, settings.c_str(), file().c_str(),
                                                          TRUE, NULL, wrong.ring, TRUE, NULL));
    EXPECT_EQ(sealed, ReadFile(file()));
    // Without its keys only the envelope is readable, and it has no schema.
    EXPECT_EQ(DUDO_E_KEY_MISSING,
              DudoVmCfgUtil_ReadFile(ctx, settings.c_str(), file().c_str(), NULL, NULL, TRUE));
    EXPECT_FALSE(Exists(settings + "minVmMemPct"));

    Set(settings + "minVmMemPct", "42");
    EXPECT_EQ(0, DudoVmCfgUtil_WriteFile(ctx, settings.c_str(), file().c_str(), TRUE, NULL,
                                         ring.ring, TRUE, NULL));
    std::string text = ReadFile(file());
    EXPECT_EQ(std::string::npos, text.find("minVmMemPct")) << text;
    EXPECT_NE(sealed, text);
    ASSERT_GE(Dudo_Unset(ctx, settings.c_str()), 0);
    EXPECT_EQ(0, DudoVmCfgUtil_ReadFile(ctx, settings.c_str(), file().c_str(), NULL, ring.ring,
                                        TRUE));
    EXPECT_EQ("42", Get(settings + "minVmMemPct"));
}

TEST_F(CopierTest, AHeldLockGivesAMessageAndNoWrite)
{
    home.dir().write("policy", "minVmMemPct = \"1\"\n");
    Set(settings + "minVmMemPct", "2");
    ChildLock lock(file());
    Msg_Reset(FALSE);
    EXPECT_EQ(DUDO_E_MESSAGE, DudoVmCfgUtil_WriteFile(ctx, settings.c_str(), file().c_str(), TRUE,
                                                      NULL, NULL, TRUE, NULL));
    const char *messages = Msg_GetMessages();
    EXPECT_NE(nullptr, strstr(messages == NULL ? "" : messages, "Lock timed out"));
    Msg_Reset(FALSE);
    EXPECT_EQ("minVmMemPct = \"1\"\n", ReadFile(file()));
}

}  // namespace

namespace {

// A value the file holds is stored even when it equals the schema's default, so that readers
// telling set nodes from unset ones see it.
TEST_F(CopierTest, AValueEqualToTheDefaultIsStored)
{
    std::string node = settings + "minVmMemPct";
    ASSERT_FALSE(Exists(node));
    std::string byDefault = Get(node);
    Source file("minVmMemPct = \"" + byDefault + "\"\n");
    ASSERT_EQ(DUDO_S_OK, DudoVmCfgUtil_ReadDict(ctx, file.dict, settings.c_str(), FALSE));
    EXPECT_TRUE(Exists(node));
    EXPECT_EQ(byDefault, Get(node));
}

}  // namespace
