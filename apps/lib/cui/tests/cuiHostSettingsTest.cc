// Host settings: requests carried out by the host services, read back from the tree and the
// settings file.
#include "cuiHostFS.h"
#include "cuiHostFixture.h"
#include "cuiHostInfo.h"
#include "cuiHostSettings.h"
#include "dictionary.h"

#include <cstdlib>
#include <functional>

namespace {

// Counters instead of flags, so a test can tell one answer from a repeated one: EXPECT_EQ(1,
// set.done) fails if the done slot runs twice. Both slots capture this, so an Outcome has to
// outlive the request it was handed to; the tests keep it on the stack and run the loop until
// Ended() before it goes out of scope.
struct Outcome {
    int done = 0;
    int aborted = 0;
    bool cancelled = false;
    std::string message;
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborted++;
            cancelled = c;
            message = e.what();
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { done++; };
    }
    bool Ended() const { return done + aborted > 0; }
};

class CuiHostSettingsTest : public CuiHostModelTest {
protected:
    // The base SetUp has to come first, because Local() and the host tree come from it. The
    // settings object is borrowed from the local host and is not freed here.
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        // The host services write into the folders, not create them.
        home.dir().write("Library/Application Support/Ombrix Halvar/config", "");
        home.dir().write("Library/Preferences/Ombrix Halvar/preferences", "");
        settings = Local()->GetHostSettings();
    }
    // Reads the raw word in the host's tree, so a test can check what was stored separately from
    // what a getter converts it to.
    std::string Val(const std::string &rel) { return Get(hostRoot + "settingsState/val/" + rel); }
    // The file's value for key through our dictionary loader.
    std::string FileValue(const std::string &file, const std::string &key)
    {
        Dictionary *dict = Dictionary_Create();
        std::string value = "<none>";
        if (Dictionary_Load(dict, file.c_str(), 0)) {
            // The key goes in as an argument of "%s", so a percent sign in it is not taken as a
            // format. The returned string belongs to the caller, hence the free below.
            char *v = Dict_GetString(dict, NULL, "%s", key.c_str());
            if (v != NULL) {
                value = v;
                free(v);
            }
        }
        Dictionary_Free(dict);
        return value;
    }
    cui::HostSettings *settings = nullptr;
};

TEST_F(CuiHostSettingsTest, FreshTreeReadsTheDefaults)
{
    EXPECT_EQ(0, settings->GetAutorun());
    EXPECT_EQ(0, settings->GetComponentDownloadPermission());
    EXPECT_TRUE(settings->GetSnapshotLazySave());
    EXPECT_FALSE(settings->GetSnapshotLazyRestore());
    // Starting at -1 shows that GetPriority really wrote both outputs.
    int grabbed = -1, ungrabbed = -1;
    settings->GetPriority(&grabbed, &ungrabbed);
    EXPECT_EQ(3, grabbed);
    EXPECT_EQ(3, ungrabbed);
    // Passing null for both outputs has no expectation to check; the step passes by returning.
    settings->GetPriority(nullptr, nullptr);
    EXPECT_EQ(0, settings->GetToolsUpgradePolicy());
    EXPECT_TRUE(settings->GetSSLEnabled());
}

TEST_F(CuiHostSettingsTest, ReadConversions)
{
    // Each row puts one word in the tree and names the number its getter must give. The two
    // settings number their words separately: 0 is "undefined" for autorun but "allow" for the
    // download permission.
    const struct {
        const char *node, *value;
        std::function<int(cui::HostSettings *)> get;
        int expected;
    } cases[] = {
        {"autorun", "on", [](cui::HostSettings *s) { return s->GetAutorun(); }, 1},
        {"autorun", "off", [](cui::HostSettings *s) { return s->GetAutorun(); }, 2},
        {"autorun", "undefined", [](cui::HostSettings *s) { return s->GetAutorun(); }, 0},
        {"componentDownloadPermission", "ask",
         [](cui::HostSettings *s) { return s->GetComponentDownloadPermission(); }, 1},
        {"componentDownloadPermission", "deny",
         [](cui::HostSettings *s) { return s->GetComponentDownloadPermission(); }, 2},
        {"componentDownloadPermission", "allow",
         [](cui::HostSettings *s) { return s->GetComponentDownloadPermission(); }, 0},
    };
    for (const auto &c : cases) {
        // The word is written straight into the tree with no request, so only the getter's
        // conversion is under test.
        SetHostNode(std::string("settingsState/val/") + c.node, c.value);
        EXPECT_EQ(c.expected, c.get(settings)) << c.node << "=" << c.value;
    }
}

TEST_F(CuiHostSettingsTest, MemoryLimitRequestsReachTheFile)
{
    int minMb, maxMb, defaultMb, hostLimitMb, vmLimitMb;
    Local()->GetHostInfo()->GetMemoryLimits(&minMb, &maxMb, &defaultMb, &hostLimitMb, &vmLimitMb);
    // The limit must differ from the host's default, since a request for the default itself is
    // stored as a word and not as a number. With a default of 1000, for example, 1044 is requested
    // and expected in the file.
    const int limit = defaultMb + 44;
    Outcome set;
    settings->SetMemoryLimit(limit, 75, set.Abort(), set.Done());
    ASSERT_TRUE(RunUntil([&] { return set.Ended(); }));
    ASSERT_EQ(1, set.done) << set.message << set.cancelled;
    // The node holds the name of the chosen form; the number itself is checked in the file.
    EXPECT_EQ("sizeMb", Val("allVMMemoryLimit"));
    EXPECT_EQ(std::to_string(limit), FileValue(SettingsFile(), "prefrux.allVMMemoryLimit"));
    EXPECT_TRUE(FileHasLine(SettingsFile(), "prefrux.minVmMemPct = \"75\""));
    int got = 0, pct = 0, size = 0;
    settings->GetMemoryLimit(&size, &got, &pct, nullptr, nullptr);
    EXPECT_EQ(limit, got);
    EXPECT_EQ(75, pct);
    EXPECT_EQ(Local()->GetHostInfo()->GetMemorySize(), size);

    // The host's default is stored as "useDefault"; the older number no longer counts.
    Outcome reset;
    settings->SetMemoryLimit(defaultMb, 50, reset.Abort(), reset.Done());
    ASSERT_TRUE(RunUntil([&] { return reset.Ended(); }));
    ASSERT_EQ(1, reset.done) << reset.message;
    EXPECT_EQ("useDefault", Val("allVMMemoryLimit"));
    // got still holds the earlier limit, 44 above the default, so a match here shows the getter
    // wrote a new value.
    settings->GetMemoryLimit(nullptr, &got, nullptr, nullptr, nullptr);
    EXPECT_EQ(defaultMb, got);
}

TEST_F(CuiHostSettingsTest, SnapshotRequestsSignalAndReachTheFile)
{
    int snapshot = 0, autorun = 0, priority = 0;
    // The three counters are captured by reference; the last two are there to show that a snapshot
    // request leaves the other signals quiet.
    settings->snapshotChanged.connect([&] { snapshot++; });
    settings->autorunChanged.connect([&] { autorun++; });
    settings->priorityChanged.connect([&] { priority++; });
    Outcome set;
    // Both values are the opposite of what a fresh tree reads (save true, restore false), so a
    // request that changed only one of them would be noticed.
    settings->SetSnapshotLazy(false, true, set.Abort(), set.Done());
    // Waits for the answer and the signal together, so the test does not depend on which arrives
    // first.
    ASSERT_TRUE(RunUntil([&] { return set.Ended() && snapshot > 0; }));
    ASSERT_EQ(1, set.done) << set.message << set.cancelled;
    EXPECT_FALSE(settings->GetSnapshotLazySave());
    EXPECT_TRUE(settings->GetSnapshotLazyRestore());
    EXPECT_TRUE(FileHasLine(SettingsFile(), "mainMem.partialLazySave = \"FALSE\"") ||
                FileValue(SettingsFile(), "mainMem.partialLazySave") == "FALSE");
    EXPECT_EQ(0, autorun);
    EXPECT_EQ(0, priority);
}

TEST_F(CuiHostSettingsTest, PriorityAndAutorunRequests)
{
    int priority = 0;
    settings->priorityChanged.connect([&] { priority++; });
    Outcome set;
    // 0 is stored as "high" and 3 as "default". Using two different numbers shows that the grabbed
    // and ungrabbed values are not swapped.
    settings->SetPriority(0, 3, set.Abort(), set.Done());
    ASSERT_TRUE(RunUntil([&] { return set.Ended(); }));
    ASSERT_EQ(1, set.done) << set.message << set.cancelled;
    int grabbed = -1, ungrabbed = -1;
    settings->GetPriority(&grabbed, &ungrabbed);
    EXPECT_EQ(0, grabbed);
    EXPECT_EQ(3, ungrabbed);
    EXPECT_EQ("high", Val("rux/priority/grabbed"));
    EXPECT_EQ("default", Val("rux/priority/ungrabbed"));
    // At least one signal is required; the exact number is left open because one request changes
    // two nodes.
    EXPECT_GT(priority, 0);

    Outcome on;
    settings->SetAutorun(1, on.Abort(), on.Done());
    ASSERT_TRUE(RunUntil([&] { return on.Ended(); }));
    EXPECT_EQ(1, on.done) << on.message;
}

// Nothing is sent for a value outside the list, but the caller hears of it.
TEST_F(CuiHostSettingsTest, AnAutorunValueOutsideTheListReachesAbort)
{
    // 0 is what GetAutorun returns for "undefined", yet it cannot be requested; 3 and -1 lie just
    // outside the numbers the getter uses.
    for (int value : {0, 3, -1}) {
        Outcome bad;
        settings->SetAutorun(value, bad.Abort(), bad.Done());
        // The loop is not run in between, so the abort slot must have been called before
        // SetAutorun returned.
        EXPECT_EQ(1, bad.aborted) << value;
        EXPECT_FALSE(bad.cancelled);
        EXPECT_EQ(0, bad.done);
    }
    EXPECT_EQ(0, settings->GetAutorun());
}

// Two requests in one loop turn: the second meets the first and is sent again; each caller
// hears once.
TEST_F(CuiHostSettingsTest, ARequestMeetingAnotherIsSentAgain)
{
    Outcome first, second;
    // The loop does not run between these two calls, so the second request is made while the first
    // is still unanswered.
    settings->SetSnapshotLazy(false, false, first.Abort(), first.Done());
    settings->SetMemoryLimit(512, 60, second.Abort(), second.Done());
    ASSERT_TRUE(RunUntil([&] { return first.Ended() && second.Ended(); }));
    EXPECT_EQ(1, first.done) << first.message;
    EXPECT_EQ(1, second.done) << second.message;
    EXPECT_EQ(0, first.aborted + second.aborted);
    // One value from each request is read back, so a resend that lost or overwrote the other's
    // change would show.
    EXPECT_EQ("60", Val("minVmMemPct"));
    EXPECT_EQ("0", Val("rux/snapshot/lazySave"));
}

TEST_F(CuiHostSettingsTest, TheLocalDefaultFolderIsAUserPreference)
{
    // A decoy in the host's tree: if the getter read the host setting instead of the user
    // preference, it would return this path.
    SetHostNode("settingsState/val/defaultVMPath", "/not/this");
    Outcome set;
    settings->SetDefaultVMPath("/vms/here", set.Abort(), set.Done());
    ASSERT_TRUE(RunUntil([&] { return set.Ended(); }));
    ASSERT_EQ(1, set.done) << set.message << set.cancelled;
    // The node holds the word for the form in use, and the path lies beneath it.
    EXPECT_EQ("path", Get("/user/prefState/val/vmui/defaultVMPath"));
    EXPECT_EQ("/vms/here", settings->GetDefaultVMPath());

    // An empty path stores "default", and the default child wins over a path child.
    Outcome reset;
    settings->SetDefaultVMPath("", reset.Abort(), reset.Done());
    ASSERT_TRUE(RunUntil([&] { return reset.Ended(); }));
    ASSERT_EQ(1, reset.done) << reset.message;
    EXPECT_EQ("default", Get("/user/prefState/val/vmui/defaultVMPath"));
    // Compared with the tree's own default child, so the test needs no fixed folder name.
    EXPECT_EQ(Get("/user/prefState/val/vmui/defaultVMPath/default"),
              settings->GetDefaultVMPath().c_str());
}

// The host services here do not carry the command out: the test answers it as they would.
TEST_F(CuiHostSettingsTest, TheSSLSettingGoesThroughItsCommand)
{
    Outcome set;
    settings->SetSSLEnabled(false, set.Abort(), set.Done());
    // The pattern stands for a command node whose number is not known beforehand; cmd receives the
    // path of the one found, ending in a slash, which is why the names below are appended
    // directly.
    const std::string array = hostRoot + "setup/sslSettings/cmd/##/";
    char cmd[DUDO_PATH_BUF_SIZE] = "";
    ASSERT_TRUE(
        RunUntil([&] { return Dudo_GetNextSibling(ctx, array.c_str(), cmd) == DUDO_S_OK; }));
    std::string in = std::string(cmd) + "op/setSSLEnabled/in/";
    EXPECT_EQ("authd", Get(in + "component"));
    EXPECT_EQ("0", Get(in + "enabled"));
    // Setting the status to "done" plays the part of the services' answer, which the request's
    // done slot is waiting for.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (std::string(cmd) + "status").c_str(), "done"));
    ASSERT_TRUE(RunUntil([&] { return set.Ended(); }));
    EXPECT_EQ(1, set.done) << set.message;
}

TEST_F(CuiHostSettingsTest, ToolsPolicyIsSentWithoutSlots)
{
    int changed = 0;
    settings->toolsUpgradePolicyChanged.connect([&] { changed++; });
    // With no slots passed, the changed signal is the only sign that the request was carried out.
    // 1 differs from the fresh value 0, so there is a change to signal.
    settings->SetToolsUpgradePolicy(1);
    ASSERT_TRUE(RunUntil([&] { return changed > 0; }));
    EXPECT_EQ(1, settings->GetToolsUpgradePolicy());
}

}  // namespace
