// Requests for the user's preferences, the hints and the host settings, served into their files.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "logCapture.h"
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
