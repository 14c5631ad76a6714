// Saved instance searches, the instance-view layout, shared-folder states and the launch-menu
// hot key over the host services.
#include <functional>
#include <string>
#include <vector>

#include "cuiPrefsFileKeys.h"
#include "cuiPrefsFixture.h"

namespace {

using Names = std::vector<utf::string>;
using Column = cui::Prefs::InstanceViewColumn;
const char kSearchItems[] = "/user/prefState/val/vmui/instanceSearch/item";
const char kViewItems[] = "/user/prefState/val/vmui/instanceView2/item";

class CuiPrefsInstanceTest : public CuiPrefsTest {
protected:
    // A search element written straight into the tree.
    void PutSearch(const std::string &key, const std::string &name, const std::string &server,
                   int index, bool present = true)
    {
        std::string item = std::string(kSearchItems) + "/" + key + "/";
        ASSERT_EQ(DUDO_S_OK, SetNode(item + "name", name));
        ASSERT_EQ(DUDO_S_OK, SetNode(item + "server", server));
        ASSERT_EQ(DUDO_S_OK, SetNode(item + "index", std::to_string(index)));
        ASSERT_EQ(DUDO_S_OK, SetNode(item + "present", present ? "1" : "0"));
    }
    void Clear(const char *array) { ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, array)); }
};

TEST_F(CuiPrefsInstanceTest, SearchNamesArePlacedByIndex)
{
    struct Case {
        const char *name;
        std::function<void()> put;
        Names expected;
    };
    const Case cases[] = {
        {"no searches", [] {}, {}},
        {"a gap stays empty",
         [&] {
             PutSearch("#1", "a", "s1", 0);
             PutSearch("#2", "c", "s1", 2);
         },
         {"a", "", "c"}},
        {"the later of one index wins",
         [&] {
             PutSearch("#1", "first", "s1", 0);
             PutSearch("#2", "second", "s1", 0);
         },
         {"second"}},
        {"removed and other servers are skipped",
         [&] {
             PutSearch("#1", "gone", "s1", 0, false);
             PutSearch("#2", "other", "s2", 1);
             PutSearch("#3", "kept", "s1", 1);
         },
         {"", "kept"}},
        {"negative and huge indexes place nothing",
         [&] {
             PutSearch("#1", "neg", "s1", -1);
             PutSearch("#2", "huge", "s1", 2000000000);
             PutSearch("#3", "ok", "s1", 0);
         },
         {"ok"}},
    };
    for (const Case &c : cases) {
        Clear(kSearchItems);
        c.put();
        EXPECT_EQ(c.expected, prefs->GetInstanceSearchNames("s1")) << c.name;
    }
    // A removed search is still reported by HasInstanceSearch, not by GetInstanceSearch.
    Clear(kSearchItems);
    PutSearch("#1", "gone", "s1", 0, false);
    cui::Prefs::InstanceSearch out;
    out.owner = "untouched";
    EXPECT_TRUE(prefs->HasInstanceSearch("gone", "s1"));
    EXPECT_FALSE(prefs->HasInstanceSearch("gone", "s2"));
    EXPECT_FALSE(prefs->GetInstanceSearch("gone", "s1", out));
    EXPECT_EQ("untouched", out.owner);
}

// Saving and removing, from a list a..e of server s1 at indexes 0..4 (or none); the setters
// read the list through their requests. The host services write each request to the file and
// read the tree back from it, so a renumbered search must keep its criteria in the file.
TEST_F(CuiPrefsInstanceTest, SavingAndRemovingRenumber)
{
    auto search = [](const char *name, const char *server) {
        cui::Prefs::InstanceSearch s;
        s.name = name;
        s.server = server;
        s.owner = (std::string(name) + "-owner").c_str();
        s.custom9Exact = true;
        return s;
    };
    struct Case {
        const char *name;
        bool fiveItems;
        std::function<void(cui::Prefs &)> act;
        Names s1;
        Names s2;
        int changed;
        int removed;
    };
    const Case cases[] = {
        {"save into an empty list",
         false,
         [&](cui::Prefs &p) { p.SetInstanceSearch(search("x", "s1"), ""); },
         {"x"},
         {},
         1,
         0},
        {"save the one at index 2",
         true,
         [&](cui::Prefs &p) { p.SetInstanceSearch(search("c", "s1"), ""); },
         {"c", "a", "b", "d", "e"},
         {},
         1,
         0},
        {"rename through the old name",
         true,
         [&](cui::Prefs &p) { p.SetInstanceSearch(search("z", "s1"), "d"); },
         {"z", "a", "b", "c", "e"},
         {},
         1,
         0},
        {"another server is never matched",
         true,
         [&](cui::Prefs &p) { p.SetInstanceSearch(search("a", "s2"), "b"); },
         {"", "a", "b", "c", "d", "e"},
         {"a"},
         1,
         0},
        {"remove closes the gap",
         true,
         [&](cui::Prefs &p) { p.RemoveInstanceSearch("b", "s1"); },
         {"a", "c", "d", "e"},
         {},
         0,
         1},
        {"remove what is not stored",
         true,
         [&](cui::Prefs &p) { p.RemoveInstanceSearch("b", "s2"); },
         {"a", "b", "c", "d", "e"},
         {},
         0,
         1},
    };
    for (const Case &c : cases) {
        Clear(kSearchItems);
        if (c.fiveItems) {
            // Saved through requests, as the list after them is read back from the file.
            for (const char *name : {"e", "d", "c", "b", "a"}) {
                prefs->SetInstanceSearch(search(name, "s1"), "");
                ASSERT_TRUE(SettleRequests());
            }
            ASSERT_EQ((Names{"a", "b", "c", "d", "e"}), prefs->GetInstanceSearchNames("s1"));
        }
        int changed = 0;
        int removed = 0;
        sigc::connection a = prefs->instanceSearchChanged.connect([&] { changed++; });
        sigc::connection b = prefs->instanceSearchRemoved.connect([&] { removed++; });
        c.act(*prefs);
        ASSERT_TRUE(RunUntil([&] { return changed + removed > 0; })) << c.name;
        ASSERT_TRUE(SettleRequests());
        EXPECT_EQ(c.s1, prefs->GetInstanceSearchNames("s1")) << c.name;
        EXPECT_EQ(c.s2, prefs->GetInstanceSearchNames("s2")) << c.name;
        EXPECT_EQ(c.changed, changed) << c.name;
        EXPECT_EQ(c.removed, removed) << c.name;
        for (const utf::string &name : c.s1) {
            if (name.empty()) {
                continue;  // the slot another server's search left
            }
            cui::Prefs::InstanceSearch out;
            ASSERT_TRUE(prefs->GetInstanceSearch(name, "s1", out))
                << c.name << ": " << name.c_str();
            EXPECT_EQ(std::string(name.c_str()) + "-owner", out.owner.c_str()) << c.name;
            EXPECT_TRUE(out.custom9Exact) << c.name << ": " << name.c_str();
        }
        a.disconnect();
        b.disconnect();
    }
    EXPECT_EQ(5u, CountKeys(LoadFileKeys(PrefsFile()), "pref.instanceSearch4."));
}

// Every criterion comes back byte for byte, and none adds a key to the file.
TEST_F(CuiPrefsInstanceTest, ASavedSearchKeepsEveryCriterion)
{
    const std::string hostile = "a\"b#c|d=e\nx = \"y\"";
    cui::Prefs::InstanceSearch s;
    s.name = (hostile + "name").c_str();
    s.server = "server.example";
    s.owner = (hostile + "owner").c_str();
    s.ownerExact = true;
    s.guestMACMax = (hostile + "mac").c_str();
    s.custom9 = (hostile + "9").c_str();
    s.custom9Exact = true;
    s.hostIPMin = "10.0.0.1";
    prefs->SetInstanceSearch(s, "");
    ASSERT_TRUE(SettleRequests());
    cui::Prefs::InstanceSearch back;
    ASSERT_TRUE(prefs->GetInstanceSearch(s.name, s.server, back));
    EXPECT_EQ(s.owner, back.owner);
    EXPECT_TRUE(back.ownerExact);
    EXPECT_EQ(s.guestMACMax, back.guestMACMax);
    EXPECT_EQ(s.custom9, back.custom9);
    EXPECT_TRUE(back.custom9Exact);
    EXPECT_EQ("10.0.0.1", back.hostIPMin);
    EXPECT_EQ("", back.package);
    EXPECT_FALSE(back.packageExact);
    auto keys = LoadFileKeys(PrefsFile());
    EXPECT_EQ(hostile + "owner", keys["pref.instanceSearch0.owner"]);
    for (const auto &entry : keys) {
        EXPECT_EQ(0u, entry.first.find("pref.instanceSearch")) << entry.first;
    }
}

TEST_F(CuiPrefsInstanceTest, ViewColumnsOfAServer)
{
    auto put = [&](const std::string &item, const std::string &rel, const std::string &value) {
        ASSERT_EQ(DUDO_S_OK, SetNode(std::string(kViewItems) + "/" + item + "/" + rel, value));
    };
    auto column = [&](const std::string &item, int key, const char *present, const char *type,
                      int index, int width) {
        std::string c = "column/item/#" + std::to_string(key) + "/";
        put(item, c + "present", present);
        put(item, c + "type", type);
        put(item, c + "index", std::to_string(index));
        put(item, c + "width", std::to_string(width));
    };
    const std::vector<Column> defaults = {
        {cui::Prefs::InstanceColumnHostName, 150},   {cui::Prefs::InstanceColumnOwner, 150},
        {cui::Prefs::InstanceColumnKoruMaster, 150}, {cui::Prefs::InstanceColumnPackage, 150},
        {cui::Prefs::InstanceColumnGuestName, 150},  {cui::Prefs::InstanceColumnGuestIP, 150},
        {cui::Prefs::InstanceColumnGuestMAC, 150},   {cui::Prefs::InstanceColumnHostIP, 150}};
    struct Case {
        const char *name;
        std::function<void()> put;
        const char *server;
        std::vector<Column> expected;
    };
    const Case cases[] = {
        {"empty server ID", [] {}, "", {}},
        {"nothing stored", [] {}, "srv", defaults},
        {"gap, removed column, unknown type and out-of-range indexes",
         [&] {
             put("#1", "serverID", "srv");
             put("#1", "column/count", "4");
             column("#1", 1, "1", "owner", 0, 10);
             column("#1", 2, "1", "hostIP", 2, 30);
             column("#1", 3, "0", "package", 1, 20);
             column("#1", 4, "1", "nonsense", 3, 40);
             column("#1", 5, "1", "guestIP", 4, 50);
             column("#1", 6, "1", "guestIP", -1, 60);
         },
         "srv",
         {{cui::Prefs::InstanceColumnOwner, 10},
          {},
          {cui::Prefs::InstanceColumnHostIP, 30},
          {cui::Prefs::InstanceColumnNone, 40}}},
        {"the first element of the server",
         [&] {
             put("#1", "serverID", "srv");
             put("#1", "column/count", "1");
             column("#1", 1, "1", "custom9", 0, 7);
             put("#2", "serverID", "srv");
             put("#2", "column/count", "0");
         },
         "srv",
         {{static_cast<cui::Prefs::InstanceColumnType>(21), 7}}},
        {"a count never written",
         [&] {
             put("#1", "serverID", "srv");
             column("#1", 1, "1", "owner", 0, 10);
         },
         "srv", defaults},
    };
    for (const Case &c : cases) {
        Clear(kViewItems);
        c.put();
        std::vector<Column> got = prefs->GetInstanceViewColumns(c.server);
        ASSERT_EQ(c.expected.size(), got.size()) << c.name;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(c.expected[i].type, got[i].type) << c.name << " " << i;
            EXPECT_EQ(c.expected[i].width, got[i].width) << c.name << " " << i;
        }
    }
}

TEST_F(CuiPrefsInstanceTest, SettingViewColumns)
{
    const std::vector<Column> two = {{cui::Prefs::InstanceColumnGuestMAC, 80},
                                     {cui::Prefs::InstanceColumnCustom1, 90}};
    prefs->SetInstanceViewColumns("", two);
    EXPECT_TRUE(Idle());

    prefs->SetInstanceViewColumns("server.example", two);
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ("1", Get("/user/prefState/val/vmui/instanceView2/count"));
    std::vector<Column> got = prefs->GetInstanceViewColumns("server.example");
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(cui::Prefs::InstanceColumnCustom1, got[1].type);
    EXPECT_EQ(90, got[1].width);
    ASSERT_TRUE(
        RunUntil([&] { return FileHas("pref.instanceView2.item0.column1.type = \"custom1\""); }));

    // Again for the same server: the count stays; an empty layout marks every old column.
    prefs->SetInstanceViewColumns("server.example", {});
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ("1", Get("/user/prefState/val/vmui/instanceView2/count"));
    EXPECT_TRUE(prefs->GetInstanceViewColumns("server.example").empty());
    prefs->SetInstanceViewColumns("other.example", two);
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ("2", Get("/user/prefState/val/vmui/instanceView2/count"));
}

class CuiPrefsFolderTest : public CuiPrefsTest {
protected:
    std::string InitialFile() override
    {
        return "pref.sharedFolder.maxNum = \"1\"\n"
               "pref.sharedFolder0.vmPath = \"/vm/#1/\"\n"
               "pref.sharedFolder0.guestName = \"share\"\n"
               "pref.sharedFolder0.hostPath = \"/h\"\n"
               "pref.sharedFolder0.enabled = \"TRUE\"\n";
    }
};

TEST_F(CuiPrefsFolderTest, FoldersAreUpdatedOrAppended)
{
    const cui::Prefs::SharedFolder known{"/vm/#1/", "share", "/h"};
    prefs->SetSharedFolderEnabled(known, true);
    EXPECT_TRUE(Idle());

    prefs->SetSharedFolderEnabled(known, false);
    ASSERT_TRUE(RunUntil([&] { return FileHas("pref.sharedFolder0.enabled = \"FALSE\""); }));
    EXPECT_TRUE(FileHas("pref.sharedFolder.maxNum = \"1\""));

    prefs->SetSharedFolderEnabled({"/vm/#1/", "share", "/other"}, true);
    ASSERT_TRUE(RunUntil([&] { return FileHas("pref.sharedFolder1.hostPath = \"/other\""); }));
    EXPECT_TRUE(FileHas("pref.sharedFolder.maxNum = \"2\""));
    EXPECT_TRUE(prefs->GetSharedFolderEnabled({"/vm/#1/", "share", "/other"}));

    // A count of 0 or less is an empty list; a huge one is walked only to the list bound.
    for (const char *count : {"-3", "2000000000"}) {
        ASSERT_EQ(DUDO_S_OK, SetNode("/user/prefState/val/vmui/sharedFolder/maxNum", count));
        EXPECT_FALSE(prefs->HasSharedFolder({"/vm/#9/", "new", "/n"})) << count;
    }
    ASSERT_EQ(DUDO_S_OK, SetNode("/user/prefState/val/vmui/sharedFolder/maxNum", "0"));
    prefs->SetSharedFolderEnabled({"/vm/#9/", "new", "/n"}, true);
    ASSERT_TRUE(RunUntil([&] { return FileHas("pref.sharedFolder0.hostPath = \"/n\""); }));
    EXPECT_TRUE(FileHas("pref.sharedFolder.maxNum = \"1\""));
}

TEST_F(CuiPrefsInstanceTest, TheLaunchMenuHotkeyIsWrittenOnEveryCall)
{
    const cui::Prefs::HotKeyModifiers mods{1, 0, -1, 1};
    for (int call = 0; call < 2; call++) {
        prefs->SetSeamworkLaunchMenuHotkey(75, mods, true);
        EXPECT_FALSE(Idle()) << call;
        ASSERT_TRUE(SettleRequests());
    }
    EXPECT_TRUE(FileHas("pref.seamwork.seamworkHelperLaunchMenuHotkey = \"75,9,1\""));
    unsigned int key = 0;
    cui::Prefs::HotKeyModifiers back{};
    bool flag = false;
    prefs->GetSeamworkHelperLaunchMenuHotkey(key, back, flag);
    EXPECT_EQ(75u, key);
    EXPECT_EQ(1, back.ctrl);
    EXPECT_EQ(0, back.alt);
    EXPECT_EQ(0, back.shift);
    EXPECT_EQ(1, back.gui);
    EXPECT_TRUE(flag);
}

}  // namespace
