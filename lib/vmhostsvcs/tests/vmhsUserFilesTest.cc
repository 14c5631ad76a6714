// Requests for the user's preferences, the hints and the host settings, served into their files.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "crypto.h"
#include "dictionaryFile.h"
#include "keySafe.h"
#include "koru.h"
#include "logCapture.h"
#include "obfuskey.h"
#include "vmhsFixture.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Values;

const char kPrefsFolder[] = "Library/Preferences/Ombrix Halvar";
const char kSettingsFolder[] = "Library/Application Support/Ombrix Halvar";

std::string ReadAll(const std::string &file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsFolder(const std::string &path, mode_t *mode = NULL)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    if (mode != NULL) {
        *mode = st.st_mode & 07777;
    }
    return true;
}

class VMHSUserFilesTest : public VMHSTest {
protected:
    std::string PrefsFile() { return home.path() + "/" + kPrefsFolder + "/preferences"; }
    std::string SettingsFile() { return home.path() + "/" + kSettingsFolder + "/config"; }
    // A request of subtree (".../prefState/" and the like) with values below its val/; the
    // request element once it ended, or when the wait gave up.
    std::string Request(const std::string &subtree, const Values &values)
    {
        std::string req = NewElement(subtree, "req/#");
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (const auto &[node, value] : values) {
            EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (req + "val/" + node).c_str(), value.c_str()));
        }
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (subtree + "new").c_str(), req.c_str()));
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        EXPECT_TRUE(RunUntil([&] {
            std::string status = Get(req + "status");
            return status == "done" || status == "error";
        })) << subtree;
        return req;
    }
    std::string SettingsRequest(const std::string &node, const std::string &value)
    {
        std::string settings = hostRoot + "settingsState/";
        return Request(settings,
                       {{"generationNo", Get(settings + "val/generationNo")}, {node, value}});
    }
};

// The preferences file is replaced through a temporary file and takes no lock; the hints,
// kept in the same file, wait for its write lock and give up.
TEST_F(VMHSUserFilesTest, RequestsWhileThePreferencesFileIsLockedElsewhere)
{
    const std::string initial = "pref.grabOnKeyPress = \"FALSE\"\nhints.hideAll = \"TRUE\"\n";
    const struct {
        const char *subtree;
        const char *node;
        const char *value;
        const char *status;
        const char *line;  // the file's line for the node afterwards
    } cases[] = {
        {"/user/hintsState/", "hideAll", "0", "error", "hints.hideAll = \"TRUE\""},
        {"/user/prefState/", "mks/grabOnKeyPress", "1", "done", "pref.grabOnKeyPress = \"TRUE\""},
    };
    StartWith(VMHS_FLAG_SINGLE_USER);
    for (const auto &c : cases) {
        home.dir().write(std::string(kPrefsFolder) + "/preferences", initial);
        LockHeldElsewhere holder(PrefsFile());
        ASSERT_TRUE(holder.held());
        std::string req = Request(c.subtree, {{c.node, c.value}});
        EXPECT_EQ(c.status, Get(req + "status")) << c.subtree;
        EXPECT_NE(std::string::npos, ReadAll(PrefsFile()).find(c.line)) << c.subtree;
        if (std::string(c.status) == "error") {
            EXPECT_EQ("errorText", Get(req + "status/error/id"));
            EXPECT_NE(std::string::npos, Get(req + "status/error/text").find("Lock timed out"));
            EXPECT_EQ(initial, ReadAll(PrefsFile()));
        }
        EXPECT_EQ("", Get(std::string(c.subtree) + "new")) << c.subtree;
    }
}

// A new account has no "Library" folder at all: start-up makes the preferences folder with
// its parents, and says nothing about it.
TEST_F(VMHSUserFilesTest, AFirstRunMakesThePreferencesFolderAndItsParents)
{
    ASSERT_FALSE(IsFolder(home.path() + "/Library"));
    mode_t mask = umask(0);
    umask(mask);
    ombrix::test::LogCapture log;
    StartWith(VMHS_FLAG_SINGLE_USER);
    mode_t mode = 0;
    ASSERT_TRUE(IsFolder(home.path() + "/" + kPrefsFolder, &mode));
    EXPECT_EQ(0755 & ~mask, mode);
    EXPECT_FALSE(log.contains("Cannot create or access directory")) << log.text();
}

// An encrypted preferences file opens through the host's key locator when it is locked with a
// key that locator serves (the current managed VM's obfuscation key); one locked with a key it
// cannot find fails start-up with a text that names the file and the key.
TEST_F(VMHSUserFilesTest, AnEncryptedPreferencesFileOpensThroughTheHostsKeyLocator)
{
    std::string vm = home.dir().write("managed/vm.rux", "config.version = \"8\"\n");
    CryptoKey *key = NULL;
    ASSERT_TRUE(Obfuskey_GenerateKey(&key));
    ASSERT_TRUE(Obfuskey_SaveKey(vm.c_str(), key));
    CryptoKey_Free(key);
    KeySafeUserRing *obfuscation = NULL;
    ASSERT_TRUE(Obfuskey_GetKeyRing(vm.c_str(), &obfuscation));
    ASSERT_EQ(0, system(("mkdir -p '" + home.path() + "/" + kPrefsFolder + "'").c_str()));
    ombrix::test::WriteDictionary(PrefsFile(), {{"pref.grabOnKeyPress", "TRUE"}}, obfuscation);
    KeySafeUserRing_Destroy(obfuscation);
    ASSERT_EQ(std::string::npos, ReadAll(PrefsFile()).find("grabOnKeyPress"));
    ASSERT_TRUE(KORU_SetVMPath(vm.c_str()));
    StartWith(VMHS_FLAG_SINGLE_USER);
    KORU_SetVMPath(NULL);
    EXPECT_EQ("1", Get("/user/prefState/val/mks/grabOnKeyPress"));
}

TEST_F(VMHSUserFilesTest, APreferencesFileNoKeyOpensFailsStartUpNamingItAndItsKey)
{
    KeySafeUserRing *password = NULL;
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&password));
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(password, "open sesame", "AES-128"));
    ASSERT_EQ(0, system(("mkdir -p '" + home.path() + "/" + kPrefsFolder + "'").c_str()));
    ombrix::test::WriteDictionary(PrefsFile(), {{"pref.grabOnKeyPress", "TRUE"}}, password);
    KeySafeUserRing_Destroy(password);
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    poll = MainPoll();
    char *error = NULL;
    EXPECT_EQ(DUDO_E_MESSAGE,
              VMHSStartUp(db, poll, NULL, NULL, VMHS_FLAG_SINGLE_USER, &state, &error));
    EXPECT_EQ(nullptr, state);
    ASSERT_NE(nullptr, error);
    std::string text = error;
    free(error);
    EXPECT_NE(std::string::npos, text.find("\"" + PrefsFile() + "\"")) << text;
    EXPECT_NE(std::string::npos, text.find("a password")) << text;
}

// A fresh machine has no settings folder and an empty preferences folder; the first save
// makes what is missing and writes the file.
TEST_F(VMHSUserFilesTest, TheFirstSaveMakesTheMissingFolders)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    ASSERT_FALSE(IsFolder(home.path() + "/" + kSettingsFolder));
    mode_t mask = umask(0);
    umask(mask);
    const struct {
        std::string req;
        std::string file;
        const char *line;
    } cases[] = {
        {SettingsRequest("minVmMemPct", "70"), SettingsFile(), "prefrux.minVmMemPct = \"70\""},
        {Request("/user/prefState/", {{"mks/grabOnKeyPress", "1"}}), PrefsFile(),
         "pref.grabOnKeyPress = \"TRUE\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ("done", Get(c.req + "status"))
            << c.file << ": " << Get(c.req + "status/error/text");
        EXPECT_NE(std::string::npos, ReadAll(c.file).find(c.line)) << c.file;
        mode_t mode = 0;
        ASSERT_TRUE(IsFolder(c.file.substr(0, c.file.rfind('/')), &mode)) << c.file;
        EXPECT_EQ(0755 & ~mask, mode) << c.file;
    }
    EXPECT_EQ("70", Get(hostRoot + "settingsState/val/minVmMemPct"));
    EXPECT_EQ("1", Get("/user/prefState/val/mks/grabOnKeyPress"));
}

}  // namespace
