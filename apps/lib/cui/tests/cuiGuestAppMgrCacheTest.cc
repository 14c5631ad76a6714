// The guest application cache on disk: the version rule, the bounds of its records and files,
// hostile files, and folders with symbolic links planted in them.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "cuiFilePath.h"
#include "cuiGuestAppMgrCache.h"
#include "cuiGuestAppMgrFixture.h"
#include "cuiHost.h"
#include "logCapture.h"
#include "xdrRecords.h"
#include "xdrutil.h"

namespace {

using cui::GuestApp;
using cui::GuestAppMgr;
using Item = GuestAppMgr::LaunchMenuItem;

// Runs the save and load functions of the guest application cache against real files under the
// test's home folder. The fixture makes a VM object that is never powered on, so nothing here
// depends on a running guest. Tests save a record through a helper, change its bytes, version file
// or folder on disk, and load it again under the same file names. They then judge the return
// value, what is left on disk, the logged text and, for applications, what the shared manager can
// look up.
std::string Slurp(const std::string &path)
{
    // A file that cannot be opened gives an empty string, so a comparison with expected text fails
    // cleanly.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string &path, const std::string &bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // next cache call reads them.
    std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string &path)
{
    struct stat st;
    // lstat looks at a link itself and not at its target, so a planted link counts as present
    // until it is removed.
    return lstat(path.c_str(), &st) == 0;
}

unsigned Mode(const std::string &path)
{
    struct stat st;
    // A missing file gives 0. The result also carries the file type bits, so callers mask it with
    // 0777 before comparing permissions.
    return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode) : 0;
}

class CuiGuestAppMgrCacheTest : public CuiGuestAppMgrTest {
protected:
    void SetUp() override
    {
        CuiGuestAppMgrTest::SetUp();
        // Start sets appsVM and apps, so it must come before the host's file path is fetched
        // below.
        ASSERT_NO_FATAL_FAILURE(Start({}, "", false));
        root = home.path() + "/vms/vm1/appListCache";
        dir = root + "/appData";
        filePath = appsVM->GetHost()->GetFilePath();
    }
    bool Verify(const std::string &folder, bool create)
    {
        return cui::VerifyCacheDirectory(folder.c_str(), "version", create, 0, filePath);
    }
    // The object is built directly and not through the manager, so LookupGuestApp does not find
    // it. An application found after a load therefore came from disk.
    std::unique_ptr<GuestApp> App(const std::string &uri, const std::string &name,
                                  const GuestApp::IconList &icons = {})
    {
        return std::make_unique<GuestApp>(appsVM.get(), uri.c_str(), name.c_str(), icons, "hash",
                                          true, 0);
    }
    // One save covers two files, the record and its icons, which LoadInfo and LoadIcons read back
    // separately.
    bool SaveApp(GuestApp *app)
    {
        return cui::GuestAppMgrCache_SaveGuestApp(app, dir.c_str(), "a.appinfo", "a.appicon",
                                                  "version", 0, filePath);
    }
    bool LoadInfo(const std::string &uri)
    {
        return cui::GuestAppMgrCache_LoadGuestAppInfo(apps, uri.c_str(), dir.c_str(), "a.appinfo",
                                                      "version", filePath);
    }
    bool LoadIcons(GuestApp::IconList *icons)
    {
        return cui::GuestAppMgrCache_LoadGuestAppIcons(*icons, dir.c_str(), "a.appicon", "version",
                                                       filePath);
    }
    // Takes the folder as a parameter because the link test saves menus below several different
    // roots.
    bool SaveMenu(GuestAppMgr::LaunchMenu *menu, const std::string &folder)
    {
        return cui::GuestAppMgrCache_SaveMenu(menu, folder.c_str(), "m.menudata", "version", 0,
                                              filePath);
    }
    bool LoadMenu(GuestAppMgr::LaunchMenu *menu, const std::string &folder)
    {
        return cui::GuestAppMgrCache_LoadMenu(menu, apps, folder.c_str(), "m.menudata", "version",
                                              filePath);
    }
    // A folder outside the cache holding a file that must survive.
    std::string Outside()
    {
        std::string outside = home.dir().write("outside/keep", "precious");
        // Cuts the file name off, so ".../outside/keep" becomes ".../outside".
        return outside.substr(0, outside.rfind('/'));
    }

    std::string root, dir;
    const cui::FilePath *filePath = nullptr;
};

TEST_F(CuiGuestAppMgrCacheTest, OnlyVersionOneIsCurrentAndCreateWipesTheRest)
{
    // The version counts as a leading decimal number: " 1\n" and "+1junk" both read as 1 and are
    // current, while "0x1" stops after the 0 and is stale. Without create, a stale folder is
    // refused but its contents stay.
    const struct {
        const char *version;  // nullptr: no version file
        bool create;
        bool verified;
        bool staleKept;
    } rows[] = {
        {"2", false, false, true},    {"2", true, true, false},    {nullptr, false, false, true},
        {nullptr, true, true, false}, {" 1\n", false, true, true}, {"+1junk", true, true, true},
        {"0x1", true, true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.version != nullptr ? row.version : "(none)");
        std::string folder = root + "/v";
        // Written anew for each row, since an earlier row may have wiped the folder.
        home.dir().write("vms/vm1/appListCache/v/stale", "old");
        if (row.version != nullptr) {
            Write(folder + "/version", row.version);
        } else {
            // The row before leaves a version file behind, which has to go for this case to mean
            // anything.
            unlink((folder + "/version").c_str());
        }
        EXPECT_EQ(row.verified, Verify(folder, row.create));
        EXPECT_EQ(row.staleKept, Exists(folder + "/stale"));
        if (row.create && !row.staleKept) {
            EXPECT_EQ("1", Slurp(folder + "/version"));
            EXPECT_EQ(0600u, Mode(folder + "/version") & 0777);
        }
    }
}

TEST_F(CuiGuestAppMgrCacheTest, PlantedLinksLeaveTheirTargetsUntouched)
{
    ombrix::test::LogCapture log;
    std::string outside = Outside();
    // Version 2 makes the outside folder look like a stale cache, so a save that followed the link
    // would wipe "keep" and rewrite this file.
    Write(outside + "/version", "2");
    // A link at the menu folder or at its parent makes the save fail. A link inside a stale folder
    // does not: the wipe removes the link itself and the save goes on.
    const struct {
        const char *name;
        std::string link, target, folder;
        bool saved;
    } rows[] = {
        {"the menu folder is a link", root + "/launchMenu", outside, root + "/launchMenu", false},
        {"the cache folder is a link", root + "2", outside, root + "2/launchMenu", false},
        {"a link inside a stale folder", root + "/fixedItems/inner", outside, root + "/fixedItems",
         true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::string parent = row.link.substr(0, row.link.rfind('/'));
        // For the last row this also creates the fixedItems folder, without a version file, which
        // is what makes it stale.
        ASSERT_EQ(0, system(("mkdir -p '" + parent + "'").c_str()));
        ASSERT_EQ(0, symlink(row.target.c_str(), row.link.c_str()));
        GuestAppMgr::LaunchMenu menu;
        menu.mItems.push_back(new Item(Item::SEPARATOR));
        EXPECT_EQ(row.saved, SaveMenu(&menu, row.folder));
        EXPECT_EQ("precious", Slurp(outside + "/keep"));
        EXPECT_EQ("2", Slurp(outside + "/version"));
    }
    EXPECT_TRUE(log.contains("Refusing cache directory"));
    EXPECT_FALSE(Exists(root + "/fixedItems/inner"));
}

TEST_F(CuiGuestAppMgrCacheTest, ApplicationRecordsKeepTheirBounds)
{
    ombrix::test::LogCapture log;
    auto app = App("/apps/one", "One");
    ASSERT_TRUE(SaveApp(app.get()));
    EXPECT_EQ(0600u, Mode(dir + "/a.appinfo") & 0777);
    // Read back under another URI: refused.
    EXPECT_FALSE(LoadInfo("/apps/other"));
    // The record stores its own path, and the load compares that with the URI asked for.
    EXPECT_TRUE(log.contains("Mismatched executable path '/apps/one'"));
    EXPECT_EQ(nullptr, apps->LookupGuestApp("/apps/other", false));
    ASSERT_TRUE(LoadInfo("/apps/one"));
    GuestApp *loaded = apps->LookupGuestApp("/apps/one", false);
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ("One", std::string(loaded->GetName().c_str()));
    EXPECT_EQ("hash", std::string(loaded->GetNameAndIconHash().c_str()));
    EXPECT_FALSE(loaded->HasLiveData());

    // A name of 300 bytes cannot be encoded.
    log.clear();
    auto longName = App("/apps/long", std::string(300, 'n'));
    EXPECT_FALSE(SaveApp(longName.get()));
    EXPECT_TRUE(log.contains("Error serializing data for"));
}

TEST_F(CuiGuestAppMgrCacheTest, IconsOfTheWrongSizeAreSkipped)
{
    ombrix::test::LogCapture log;
    // 16 bytes is 4 for each of the 2 x 2 pixels; 15 does not fit those dimensions.
    const struct {
        size_t bytes;
        bool loaded;
    } rows[] = {{16, true}, {15, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.bytes);
        // The size field matches the data even for 15 bytes, so the save succeeds and the mismatch
        // with width and height shows only on loading.
        GuestApp::Icon icon{2, 2, uint32(row.bytes), std::vector<uint8>(row.bytes, 0x5a)};
        auto app = App("/apps/icons", "Icons", {icon});
        ASSERT_TRUE(SaveApp(app.get()));
        GuestApp::IconList icons;
        // With its only icon skipped, the load reports false and the list stays empty.
        EXPECT_EQ(row.loaded, LoadIcons(&icons));
        EXPECT_EQ(row.loaded ? 1u : 0u, icons.size());
        if (row.loaded) {
            EXPECT_EQ(icon.data, icons.front().data);
        }
    }
    EXPECT_TRUE(log.contains("Invalid icon size: 2x2, 15 bytes"));
    // Saved again without icons: the old icon file goes.
    auto bare = App("/apps/icons", "Icons");
    EXPECT_TRUE(SaveApp(bare.get()));
    EXPECT_FALSE(Exists(dir + "/a.appicon"));
}

TEST_F(CuiGuestAppMgrCacheTest, EmptyOversizedAndHostileFilesAreSkipped)
{
    auto app = App("/apps/one", "One");
    ASSERT_TRUE(SaveApp(app.get()));
    std::string info = dir + "/a.appinfo";
    std::string good = Slurp(info);
    std::string badText = good;
    // Overwrites one byte in place, so all lengths still hold and only the text is bad; 0xff never
    // occurs in UTF-8. The search finds the name, as the path has a lowercase "one".
    badText[badText.find("One")] = '\xff';
    // The oversized row pads a good record to 1 MiB plus one byte, so size is its only flaw.
    // Binary rows pass explicit lengths because their zero bytes would otherwise end the string.
    // The last one announces 0x7fffffff bytes and then ends. A null logged means no message is
    // checked.
    const struct {
        const char *name;
        std::string bytes;
        const char *logged;
    } rows[] = {
        {"empty", "", "with size 0"},
        {"over 1 MiB", good + std::string(1048577 - good.size(), '\0'), "with size 1048577"},
        {"truncated", good.substr(0, good.size() - 5), "Error deserializing data from"},
        {"no body", std::string("\0\0\0\1\0\0\0\0", 8), nullptr},
        {"version 2", std::string("\0\0\0\2", 4), "Error deserializing data from"},
        {"name not UTF-8", badText, "Got invalid UTF-8 data"},
        {"length past the end", std::string("\0\0\0\1\0\0\0\1\x7f\xff\xff\xff", 12),
         "Error deserializing data from"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh capture for each row, because several rows expect the same text and an earlier
        // message must not satisfy a later one.
        ombrix::test::LogCapture log;
        Write(info, row.bytes);
        EXPECT_FALSE(LoadInfo("/apps/one"));
        if (row.logged != nullptr) {
            EXPECT_TRUE(log.contains(row.logged)) << log.text();
        }
        EXPECT_EQ(nullptr, apps->LookupGuestApp("/apps/one", false));
    }
}

TEST_F(CuiGuestAppMgrCacheTest, MenusKeepTheirFirst1024Entries)
{
    GuestAppMgr::LaunchMenu menu;
    for (int i = 0; i < 1030; i++) {
        menu.mItems.push_back(new Item(i % 2 ? Item::SEPARATOR : Item::EMPTY_PLACEHOLDER));
    }
    auto *folder = new Item(Item::FOLDER);
    folder->mData.localName = "F";
    // Pushed to the front, the folder makes 1031 entries. The 1024 kept are the folder and i = 0
    // to 1022; 1022 is even, so the last one is a placeholder.
    menu.mItems.push_front(folder);
    ASSERT_TRUE(SaveMenu(&menu, root + "/launchMenu"));
    GuestAppMgr::LaunchMenu loaded;
    ASSERT_TRUE(LoadMenu(&loaded, root + "/launchMenu"));
    ASSERT_EQ(1024u, loaded.mItems.size());
    EXPECT_EQ(Item::FOLDER, loaded.mItems.front()->mType);
    EXPECT_EQ("F", std::string(loaded.mItems.front()->mData.localName.c_str()));
    EXPECT_EQ(Item::EMPTY_PLACEHOLDER, loaded.mItems.back()->mType);

    // An application entry whose application is unknown cannot be written.
    ombrix::test::LogCapture log;
    GuestAppMgr::LaunchMenu unresolved;
    unresolved.mItems.push_back(new Item(GuestAppMgr::LaunchMenuItemData{"k", "/p", "P", false}));
    // One such entry fails the whole save; it is not dropped from the menu.
    EXPECT_FALSE(SaveMenu(&unresolved, root + "/launchMenu"));
    EXPECT_TRUE(log.contains("Error converting menu data for"));
}

}  // namespace
