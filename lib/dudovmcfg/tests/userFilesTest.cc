// Users' files round trip: each fixture loads, reads as the user wrote it, and after one
// unrelated edit through the normal write-back only the edited key differs.
#include <string>
#include <vector>

#include "userFiles.h"
#include "vmcfgFixture.h"

using namespace vmcfgtest;
using ombrix::test::ReadFile;

namespace {

// The kind selects the file on disk, the state tree and the load and write calls. A new kind needs
// its own branch in each helper below: the last arm of fileOf and stateOf takes any other value as
// preferences.
enum FileKind { VM_CONFIG, HOST_SETTINGS, PREFERENCES };

struct UserFileCase {
    const char *name;
    FileKind kind;
    const char *text;
    // Values are compared as text with what Get returns, so a null value is expected as "(null)"
    // and a true flag as "1".
    std::vector<std::pair<std::string, std::string>> reads;  // node below the value root
    std::pair<std::string, std::string> edit;
    // Written as Changes reports them: "key=value" for a new or changed entry, "-key" for one that
    // went.
    std::vector<std::string> changes;
};

const char kPrefs[] = "/user/prefState/";

// A test calls LoadFile first, then EditRoot, sets nodes below the path it returns, and calls
// WriteBack last.
class UserFilesTest : public VmCfgHostTest {
protected:
    std::string settingsFile() const
    {
        return home.path() + "/Library/Application Support/Ombrix Halvar/config";
    }
    std::string fileOf(FileKind kind) const
    {
        return kind == VM_CONFIG ? configFile() : kind == HOST_SETTINGS ? settingsFile() : prefs();
    }
    // Each result ends in "/", because callers append "val/", "req/#" or "new" directly.
    std::string stateOf(FileKind kind) const
    {
        return kind == VM_CONFIG       ? at("rux/cfgState/")
               : kind == HOST_SETTINGS ? std::string(host) + "settingsState/"
                                       : kPrefs;
    }

    DudoRet LoadFile(FileKind kind, const std::string &text)
    {
        switch (kind) {
            case VM_CONFIG:
                // The texts carry their own config.version, so Load is told not to put another in
                // front.
                return Load(text, false);
            case HOST_SETTINGS:
                // This must name the same file as settingsFile(), which is where the test reads
                // the written result.
                home.dir().write("Library/Application Support/Ombrix Halvar/config", text);
                return DudoVmCfg_ReadSettingsFile(ctx, host, NULL, NULL, NULL);
            case PREFERENCES:
                WritePrefs(text);
                return DudoVmCfg_ReadFileHere(ctx, (stateOf(kind) + "val/").c_str(), NULL, NULL,
                                              DUDOVMCFG_KIND_PREFS, NULL);
        }
        return DUDO_E_FAIL;
    }

    // The tree the edit goes to: the configuration itself, or a request copied from the
    // loaded values and made the pending one.
    std::string EditRoot(FileKind kind)
    {
        std::string state = stateOf(kind);
        if (kind == VM_CONFIG) {
            return state + "val/";
        }
        char element[DUDO_PATH_BUF_SIZE];
        // The new element is asked for by a relative path, so the current path has to be the state
        // node first; the element comes back relative too and is joined to state below.
        EXPECT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, state.c_str()));
        EXPECT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "req/#", element));
        std::string req = state + Dir(element);
        EXPECT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/"));
        // The whole loaded tree is copied, so the request differs from it only by the edit that
        // follows. EXPECT is used here because gtest's ASSERT macros cannot stand in a function
        // that returns a value.
        EXPECT_GE(Dudo_CopyTreeForce(ctx, ctx, (state + "val/").c_str(), (req + "val/").c_str()),
                  0);
        // The edit goes below req, and WriteBack is never given that path: this node is what ties
        // the request to the write.
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (state + "new").c_str(), req.c_str()));
        return req + "val/";
    }

    DudoRet WriteBack(FileKind kind)
    {
        // The fixture owns the message, so the last one is freed before the pointer is reused;
        // free accepts NULL.
        free(error);
        error = NULL;
        switch (kind) {
            case VM_CONFIG: {
                // The versions the file was loaded with, as the host services pass them.
                int32 cfg = 0;
                int32 hw = 0;
                EXPECT_EQ(DUDO_S_OK, Dudo_GetInt(ctx, at("rux/cfgVersion").c_str(), &cfg));
                // This must succeed even for the text without virtualHW.version: loading has to
                // have stored a version for it.
                EXPECT_EQ(DUDO_S_OK, Dudo_GetInt(ctx, at("rux/hwVersion").c_str(), &hw));
                return DudoVmCfg_WriteConfigFile(ctx, configFile().c_str(), TRUE, NULL, NULL,
                                                 val("").c_str(), NULL, (uint32)cfg, (uint32)hw,
                                                 &error);
            }
            case HOST_SETTINGS:
                return DudoVmCfg_WriteSettingsFile(ctx, host, NULL, NULL, &error);
            case PREFERENCES:
                return DudoVmCfg_WriteFileHere(ctx, (stateOf(kind) + "val/").c_str(), NULL, NULL,
                                               DUDOVMCFG_KIND_PREFS, &error);
        }
        return DUDO_E_FAIL;
    }
};

// Each row edits one key, so one change is expected. In the last row the file says
// "stretchGuestToHost", the tree reads "fitHostToGuest", and the edit turns the menu delay from
// 300 to 500; the write must put the old name back and add no pref.fullscreen.v5.
const UserFileCase kUserFiles[] = {
    {"a foreign adapter type and a named network port",
     VM_CONFIG,
     kForeignDevicesConfig,
     {{"dev/#_nic0/class/nic/emulation", "(null)"},
      {"dev/#_nic0/class/nic/address", "00:0c:29:11:22:33"},
      // A network port has no named end: it reads as the server end, and the file keeps it.
      {"dev/#_serial0/class/serial/hostif/network/endPoint", "server"},
      {"dev/#_serial0/class/serial/hostif/network/url", "telnet://server.example:7000"}},
     {"name", "Renamed"},
     {"displayName=Renamed"}},
    {"power operations left to the default",
     VM_CONFIG,
     kDefaultPowerConfig,
     {{"powerType/powerOff", "default"}, {"powerType/suspend", "soft"}},
     {"name", "Renamed"},
     {"displayName=Renamed"}},
    {"no hardware version and a floppy image",
     VM_CONFIG,
     kNoHardwareVersionConfig,
     {{"dev/#_floppy0/class/floppy/hostif/image/filePath", "boot.flp"}},
     {"name", "Renamed"},
     {"displayName=Renamed"}},
    {"a tools upgrade policy that defers to the global one",
     HOST_SETTINGS,
     kGlobalUpgradeSettings,
     // The host has no global policy to defer to: it reads as manual, and the file keeps it.
     {{"toolPolicies/upgrade", "manual"}, {"minVmMemPct", "60"}},
     {"minVmMemPct", "75"},
     {"prefrux.minVmMemPct=75"}},
    {"the renamed full-screen choice",
     PREFERENCES,
     kRenamedFullScreenPrefs,
     {{"vmui/autoFitFullScreen", "stretchGuestToHost"}, {"vmui/fullScreenV5", "1"}},
     {"vmui/kvmMenuDelay", "500"},
     {"pref.kvmMenuDelay=500"}},
    {"a full-screen choice under its old name",
     PREFERENCES,
     kOldFullScreenPrefs,
     {{"vmui/autoFitFullScreen", "fitHostToGuest"}, {"vmui/fullScreenV5", "0"}},
     {"vmui/kvmMenuDelay", "500"},
     {"pref.kvmMenuDelay=500"}},
};

// The parameter is added in a class of its own, so that the plain TEST_F cases below can use
// UserFilesTest without one.
class UserFileRoundTrip : public UserFilesTest, public testing::WithParamInterface<UserFileCase> {};

TEST_P(UserFileRoundTrip, LoadsAndWritesBackOnlyTheEdit)
{
    const UserFileCase &c = GetParam();
    ASSERT_EQ(0, LoadFile(c.kind, c.text)) << errorText();
    for (const auto &[node, value] : c.reads) {
        EXPECT_EQ(value, Get(stateOf(c.kind) + "val/" + node)) << node;
    }
    // The request copies the loaded values, so it can be made only after the load.
    std::string root = EditRoot(c.kind);
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (root + c.edit.first).c_str(), c.edit.second.c_str()));
    ASSERT_EQ(0, WriteBack(c.kind)) << errorText();
    std::string written = ReadFile(fileOf(c.kind));
    // Entries are compared, not bytes: comments, the encoding line and the order of keys do not
    // count.
    EXPECT_EQ(c.changes, Changes(c.text, written)) << written;

    // Read again, the file gives what it gave the first time.
    ASSERT_EQ(0, LoadFile(c.kind, written)) << errorText();
    for (const auto &[node, value] : c.reads) {
        // The edited node now holds the new value: minVmMemPct was read as 60 and comes back as
        // 75.
        if (node != c.edit.first) {
            EXPECT_EQ(value, Get(stateOf(c.kind) + "val/" + node)) << node;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(UserFiles, UserFileRoundTrip, testing::ValuesIn(kUserFiles),
                         [](const testing::TestParamInfo<UserFileCase> &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // index is used: "File0" for the first row.
                             return "File" + std::to_string(info.index);
                         });

// The renamed full-screen choices are each written under their own name once the renaming is
// recorded, and under the old names before.
TEST_F(UserFilesTest, TheFullScreenChoiceRoundTripsUnderEitherNaming)
{
    // With the flag FALSE the names "stretchGuestToHost" and "fitHostToGuest" change places in the
    // file; "fitGuestToHost" stays the same under either flag.
    const struct {
        const char *v5;
        const char *choice;
        const char *stored;
    } cases[] = {
        {"TRUE", "stretchGuestToHost", "stretchGuestToHost"},
        {"TRUE", "fitHostToGuest", "fitHostToGuest"},
        {"FALSE", "stretchGuestToHost", "fitHostToGuest"},
        {"FALSE", "fitHostToGuest", "stretchGuestToHost"},
        {"FALSE", "fitGuestToHost", "fitGuestToHost"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.v5) + " " + c.choice);
        // The file starts at "none", which no case chooses, so the stored text checked below must
        // come from the write.
        std::string text = std::string("pref.fullscreen.v5 = \"") + c.v5 +
                           "\"\npref.autoFitFullScreen = \"none\"\n";
        ASSERT_EQ(0, LoadFile(PREFERENCES, text));
        // Every pass adds another request and points the new node at it, so earlier requests do
        // not matter.
        std::string root = EditRoot(PREFERENCES);
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (root + "vmui/autoFitFullScreen").c_str(), c.choice));
        ASSERT_EQ(0, WriteBack(PREFERENCES)) << errorText();
        // This checks the raw text in the file, before the reader translates it back.
        EXPECT_EQ(c.stored, Entries(ReadFile(prefs()))["pref.autoFitFullScreen"]);
        ASSERT_EQ(0, LoadFile(PREFERENCES, ReadFile(prefs())));
        // This reads the reloaded tree below val, not the request edited above, so it covers the
        // reader's half of the mapping.
        EXPECT_EQ(c.choice, Get(std::string(kPrefs) + "val/vmui/autoFitFullScreen"));
    }
}

// A tree made without a file, as a new VM's is, writes with every node at its default.
TEST_F(UserFilesTest, ATreeThatWasNeverLoadedIsWritten)
{
    // The file is put on disk but not loaded, so the name set next is the only configuration value
    // this test stores.
    home.dir().write("vm.rux", kDefaultPowerConfig);
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, val("name").c_str(), "Fresh"));
    // The versions are given as numbers, since WriteBack takes them from nodes read after a load.
    ASSERT_EQ(0, DudoVmCfg_WriteConfigFile(ctx, configFile().c_str(), TRUE, NULL, NULL,
                                           val("").c_str(), NULL, 8, 7, &error))
        << errorText();
    std::map<std::string, std::string> entries = Entries(ReadFile(configFile()));
    EXPECT_EQ("Fresh", entries["displayName"]);
    // A node left at its default must not add its key to the file.
    EXPECT_EQ(0u, entries.count("monitor"));
}

}  // namespace
