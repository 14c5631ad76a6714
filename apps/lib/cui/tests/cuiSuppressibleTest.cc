// Hint suppression over the host services' hint list: which keys are left out, which entry
// a key finds, and what a suppression asks the host services to change. The host services
// write the list to the preferences file and read it back, so the list after a suppression
// is what the file keeps (disabled entries).
#include <memory>
#include <string>
#include <vector>

#include "cuiHostFixture.h"
#include "cuiSuppressible.h"

namespace {

const std::string kHints = "/user/hintsState/val/";

class CuiSuppressibleTest : public CuiHostTest {
protected:
    struct Entry {
        const char *id;
        const char *enabled;
    };
    // The hint list as the user's earlier answers left it.
    void Seed(const char *hideAll, const std::vector<Entry> &entries)
    {
        const std::string first = kHints + "hint/#/";
        char child[DUDO_PATH_BUF_SIZE];
        while (Dudo_GetNextSibling(ctx, first.c_str(), child) == DUDO_S_OK) {
            std::string element = child;
            element += element.back() == '/' ? "" : "/";
            ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, element.c_str())) << element;
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (kHints + "hideAll").c_str(), hideAll));
        int i = 1;
        for (const Entry &e : entries) {
            std::string element = kHints + "hint/#" + std::to_string(i++) + "/";
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (element + "id").c_str(), e.id));
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (element + "enabled").c_str(), e.enabled));
        }
    }
    // id=enabled for every entry, in the list's order.
    std::vector<std::string> Entries()
    {
        std::vector<std::string> seen;
        char child[DUDO_PATH_BUF_SIZE];
        std::string first = kHints + "hint/#/";
        for (DudoRet r = Dudo_GetNextSibling(ctx, first.c_str(), child); r == DUDO_S_OK;
             r = Dudo_GetNextSibling(ctx, child, child)) {
            std::string element = child;
            element += element.back() == '/' ? "" : "/";
            seen.push_back(Get(element + "id") + "=" + Get(element + "enabled"));
        }
        return seen;
    }
    // Suppresses key and waits for the host services' answer: whether done ran.
    bool Suppress(const std::string &key)
    {
        int done = 0;
        int aborted = 0;
        cui::Suppressible(key.c_str())
            .Suppress([&](bool, const cui::Error &) { aborted++; }, [&] { done++; });
        EXPECT_TRUE(RunUntil([&] { return done + aborted > 0; })) << key;
        EXPECT_EQ(1, done + aborted) << key;
        return done == 1;
    }
};

TEST_F(CuiSuppressibleTest, WhichKeysAreLeftOut)
{
    struct Case {
        const char *name;
        const char *hideAll;
        std::vector<Entry> entries;
        const char *key;
        bool ignoreHideAll;
        bool leftOut;
        const char *found;  // the entry FindHint names, relative to the list
    } cases[] = {
        // clang-format off
        {"empty key with everything hidden", "1", {{"vmui.poweroff", "0"}}, "", false, false, ""},
        {"everything hidden, no entry", "1", {}, "vmui.poweroff", false, true, ""},
        {"everything hidden, entry shown", "1", {{"vmui.poweroff", "1"}}, "vmui.poweroff", false,
         true, "hint/#1/"},
        {"hide-all ignored", "1", {{"vmui.poweroff", "1"}}, "vmui.poweroff", true, false,
         "hint/#1/"},
        {"entry disabled", "0", {{"vmui.poweroff", "0"}}, "vmui.poweroff", false, true,
         "hint/#1/"},
        {"entry enabled", "0", {{"vmui.poweroff", "1"}}, "vmui.poweroff", false, false,
         "hint/#1/"},
        {"longer key is another hint", "0", {{"vmui.poweroff", "0"}}, "vmui.poweroff.movie",
         false, false, ""},
        {"shorter key is another hint", "0", {{"vmui.poweroff.movie", "0"}}, "vmui.poweroff",
         false, false, ""},
        {"first of two equal ids decides", "0", {{"vmui.reset", "1"}, {"vmui.reset", "0"}},
         "vmui.reset", false, false, "hint/#1/"},
        {"first of two equal ids decides, disabled", "0",
         {{"vmui.reset", "0"}, {"vmui.reset", "1"}}, "vmui.reset", false, true, "hint/#1/"},
        // clang-format on
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(Seed(c.hideAll, c.entries));
        cui::Suppressible hint(c.key);
        EXPECT_EQ(c.leftOut, hint.IsHintEnabled(c.ignoreHideAll)) << c.name;
        std::string expected = *c.found ? kHints + c.found : "";
        EXPECT_EQ(expected, hint.FindHint().c_str()) << c.name;
    }
}

// An empty key is answered without the database: none is installed.
TEST_F(CuiSuppressibleTest, AnEmptyKeyReadsNothing)
{
    cui::SetRootCtx(nullptr);
    EXPECT_FALSE(cui::Suppressible("").IsHintEnabled(false));
    cui::SetRootCtx(&root);
}

TEST_F(CuiSuppressibleTest, ASuppressionChangesTheKeysOwnEntryOnly)
{
    home.dir().write("Library/Preferences/Ombrix Halvar/preferences", "");
    ASSERT_NO_FATAL_FAILURE(Seed("0", {}));
    struct Step {
        const char *key;
        std::vector<std::string> after;
    } steps[] = {
        {"vmui.reset", {"vmui.reset=0"}},
        {"vmui.poweroff.movie", {"vmui.reset=0", "vmui.poweroff.movie=0"}},
        {"vmui.poweroff", {"vmui.reset=0", "vmui.poweroff.movie=0", "vmui.poweroff=0"}},
        {"vmui.poweroff", {"vmui.reset=0", "vmui.poweroff.movie=0", "vmui.poweroff=0"}},
    };
    for (const Step &step : steps) {
        ASSERT_TRUE(Suppress(step.key)) << step.key;
        EXPECT_EQ(step.after, Entries()) << step.key;
        EXPECT_TRUE(cui::Suppressible(step.key).IsHintEnabled(false)) << step.key;
        EXPECT_EQ("0", Get(kHints + "hideAll")) << step.key;
    }
}

// Two entries with the key end as one disabled entry.
TEST_F(CuiSuppressibleTest, TwoEqualEntriesEndAsOneDisabledEntry)
{
    home.dir().write("Library/Preferences/Ombrix Halvar/preferences", "");
    ASSERT_NO_FATAL_FAILURE(Seed("0", {{"vmui.restart", "1"}, {"vmui.restart", "1"}}));
    ASSERT_TRUE(Suppress("vmui.restart"));
    EXPECT_EQ((std::vector<std::string>{"vmui.restart=0"}), Entries());
    EXPECT_TRUE(cui::Suppressible("vmui.restart").IsHintEnabled(false));
}

// The preferences model shows every hint again; the next suppression reuses the entry.
TEST_F(CuiSuppressibleTest, AfterEveryHintIsShownAgainTheEntryIsReused)
{
    ASSERT_NO_FATAL_FAILURE(Seed("0", {}));
    ASSERT_TRUE(Suppress("vmui.poweroff"));
    ASSERT_EQ((std::vector<std::string>{"vmui.poweroff=0"}), Entries());
    ASSERT_NO_FATAL_FAILURE(Seed("0", {{"vmui.poweroff", "1"}}));
    EXPECT_FALSE(cui::Suppressible("vmui.poweroff").IsHintEnabled(false));
    ASSERT_TRUE(Suppress("vmui.poweroff"));
    EXPECT_EQ((std::vector<std::string>{"vmui.poweroff=0"}), Entries());
}

}  // namespace
