// The list of other vendors' VMs: found by the metadata search and by added files, one entry
// per VM, stored in the user defaults, and its configurations read one at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appHarness.h"
#include "cfLocale.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "library/kxLibraryForeignEntries.h"
#include "parallelsImage.h"
#include "spotlightQuery.h"
#include "testSupport.h"

namespace {

using ns::String;
using ns::Text;
using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::RunLoopUntil;
using ombrix::test::RunTool;
using ombrix::test::ScriptedAppDelegate;

// The stored list and flag, as the defaults hold them.
std::string Stored()
{
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    std::string line = "stored";
    if (auto *paths =
            dynamic_cast<NSArray *>(defaults->objectForKey(KXLibrarySpotlightSearchResult))) {
        for (CFIndex i = 0; i < paths->count(); i++) {
            line += " " + Text(dynamic_cast<NSString *>(paths->objectAtIndex(i)));
        }
    }
    return line + (defaults->boolForKey(KXLibrarySpotlightSearchDone) ? " done" : " not done");
}

std::string Listed(KXLibraryForeignEntries *list)
{
    std::string line = "listed";
    for (const auto &entry : list->libraryEntries()) {
        line += " " + Text(entry->url());
    }
    return line;
}

// Reports each finished reading: the entry's file, name, guest, space, error and warning, and
// which entries are pending after the list has moved on.
class ReadWatcher : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXForeignReadWatcher", &NSObject::Class(),
            {{"loaded:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  static_cast<ReadWatcher *>(self)->loaded(
                      static_cast<KXLibraryForeignEntry *>(n->object()));
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    explicit ReadWatcher(KXLibraryForeignEntries *list) : list_(list)
    {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("loaded:"),
            KX_LIBRARY_FOREIGN_ENTRY_CONFIG_FILE_LOADED_NOTIFICATION, nullptr);
    }
    ~ReadWatcher() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }

    void loaded(KXLibraryForeignEntry *entry)
    {
        const std::string path = Text(entry->url());
        std::string line = path.substr(path.rfind('/') + 1) + ": " + Text(entry->name()) + " " +
                           Text(entry->guestOSName()) + " " +
                           std::to_string(entry->requiredDiskSpaceMB()) + "MB";
        if (NSError *e = entry->error()) {
            line += " error " + e->domain() + " " + std::to_string(e->code());
        }
        if (entry->shouldShowWarning()) {
            line += " warning " + entry->warningText();
        }
        line += " pending";
        for (int i = 0; i < list_->numberOfEntries(); i++) {
            auto *other = static_cast<KXLibraryForeignEntry *>(list_->entryAtIndex(i));
            if (other->isConfigDataUpdatePending()) {
                line += " " + std::to_string(i);
            }
        }
        lines.push_back(line);
    }

    std::vector<std::string> lines;

private:
    KXLibraryForeignEntries *list_;
};

class KXLibraryForeignEntriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string support = "Library/Application Support/Ombrix Halvar/";
        app.writeRoot(support + "isoimages/windows.iso", "iso");
        app.writeRoot(support + "ombrix-cloneBootCamp", "");
        RunTool("ln -s '" RUX_HELPER_PEER "' '" + app.root() + "/" + support +
                "ombrix-rux' && ln -s '" UNRAR_PEER "' '" + app.root() + "/" + support + "unrar'");
        // The application's imported types, written by another tool than the reader.
        app.writeHome("App/Resources/OSNames.strings", "\"OS_145\" = \"Linux 2.6\";\n");
        // The application's own resources beside them (the helper VM's master copy).
        RunTool("ln -s '" KX_RESOURCE_DIR "'/* '" + app.home() + "/App/Resources/'");
        RunTool(
            "python3 -c 'import plistlib,sys; plistlib.dump({\"UTImportedTypeDeclarations\": ["
            "{\"UTTypeIdentifier\": \"com.example.pvs\", \"UTTypeTagSpecification\":"
            " {\"public.filename-extension\": [\"pvs\"]}},"
            "{\"UTTypeIdentifier\": \"com.example.pvm\", \"UTTypeTagSpecification\":"
            " {\"public.filename-extension\": [\"pvm\"]}},"
            "{\"UTTypeIdentifier\": \"com.example.vmc\", \"UTTypeTagSpecification\":"
            " {\"public.filename-extension\": [\"vmc\"]}}]}, open(sys.argv[1], \"wb\"))' '" +
            app.home() + "/App/Info.plist'");
    }

    // Points the application's bundle at the fixture's; in the child.
    void UseFixtureBundle()
    {
        CFBundleSetMainBundleResourcesForTesting((app.home() + "/App/Resources").c_str());
    }

    // A Linux guest's configuration in a bundle; its disk image is written unless missing.
    std::string ParallelsVm(const std::string &name, bool diskThere = true)
    {
        if (diskThere) {
            ombrix::test::ParallelsExpandingImage hdd;
            hdd.blocks = {{0, hdd.Pattern(0)}};
            app.writeHome("VMs/" + name + ".pvm/System.hdd", hdd.Bytes());
        }
        return app.writeHome("VMs/" + name + ".pvm/" + name + ".pvs",
                             "[System]\nMemory = 256\nParallels VM Name = " + name +
                                 "\nOS Type = 145\n[IDE devices]\nDisk 0:0 = 1\n"
                                 "Disk 0:0 enabled = 1\nDisk 0:0 connected = 1\n"
                                 "Disk 0:0 media = 0\nDisk 0:0 image = System.hdd\n");
    }

    AppHarness app;
};

TEST_F(KXLibraryForeignEntriesTest, TheSearchAndAddedFilesGiveOneEntryPerVmAndAreStored)
{
    ParallelsVm("Old");
    const std::string vms = app.home() + "/VMs";
    app.writeHome("VMs/XP.vmc", "");
    app.writeHome("VMs/notes.txt", "");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        UseFixtureBundle();
        MDQuery_SetSearchRoots({vms});
        KXLibraryForeignEntries *list = KXLibraryForeignEntries::sharedLibraryForeignEntries();
        AppReport(std::string(list == KXLibraryForeignEntries::sharedLibraryForeignEntries()
                                  ? "one list"
                                  : "two lists") +
                  (list->hasDoneSpotlightSearch() ? " searched" : " never searched"));
        list->startSpotlightSearch(nullptr);
        RunLoopUntil([&] { return !list->isSearching() && list->numberOfEntries() == 2; });
        // The bundle's own configuration is the bundle's entry.
        list->addEntryFromURL(String(vms + "/Old.pvm/Old.pvs"), -1);
        list->addEntryFromURL(String(vms + "/setup.exe"), -1);
        AppReport(Listed(list));
        AppReport(Stored());
        auto *old =
            static_cast<KXLibraryForeignEntry *>(list->entryForURL(String(vms + "/Old.pvm")));
        AppReport("config " + (old != nullptr ? old->configFilePath() : std::string("none")));
        for (const char *path :
             {"a/b.pvs", "a/b.PVS", "a/b.exe", "a/b.vmc", "a/b.txt", "a/pvs", "a.pvs/b"}) {
            AppReport(std::string(path) + (list->canAddFileAtPath(path) ? " taken" : " refused"));
        }
        list->removeAllEntries();
        AppReport(Listed(list) + " / " + Stored());
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    std::vector<std::string> expected{
        "one list never searched",
        "listed " + vms + "/Old.pvm " + vms + "/XP.vmc " + vms + "/setup.exe",
        "stored " + vms + "/Old.pvm " + vms + "/XP.vmc " + vms + "/setup.exe done",
        "config " + vms + "/Old.pvm/Old.pvs",
        "a/b.pvs taken",
        "a/b.PVS refused",
        "a/b.exe taken",
        "a/b.vmc taken",
        "a/b.txt refused",
        "a/pvs refused",
        "a.pvs/b refused",
        "listed / stored done",
    };
    EXPECT_EQ(expected, Reported(run)) << Dump(run);
}

// The stored list comes back in order; once reading is on, its entries are read one after
// another: a sound configuration gives its name, guest and space, a broken one its error.
TEST_F(KXLibraryForeignEntriesTest, ConfigurationsAreReadOneAtATimeInListOrder)
{
    const std::string a = ParallelsVm("Alpha");
    const std::string bad = app.writeHome("VMs/Bad.pvm/Bad.pvs", "not a configuration\n");
    const std::string c = ParallelsVm("Gamma");
    const std::string vms = app.home() + "/VMs";
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        UseFixtureBundle();
        NSMutableArray *paths = NSMutableArray::array();
        for (const char *name : {"Alpha.pvm", "Bad.pvm/Bad.pvs", "Gamma.pvm"}) {
            paths->addObject(String(vms + "/" + name));
        }
        paths->addObject(NSNumber::numberWithInt(7));  // not a path: skipped
        NSUserDefaults::standardUserDefaults()->setObject(paths, KXLibrarySpotlightSearchResult);
        KXLibraryForeignEntries *list = KXLibraryForeignEntries::sharedLibraryForeignEntries();
        AppReport(Listed(list));
        NSHolder<ReadWatcher> watcher = NSHolder<ReadWatcher>::Adopt(new ReadWatcher(list));
        RunLoopUntil([] { return false; }, 20);
        AppReport(std::string("before: ") + (watcher->lines.empty() ? "nothing read" : "read"));
        list->setShouldLoadConfigFiles(true);
        RunLoopUntil(
            [&] {
                for (int i = 0; i < list->numberOfEntries(); i++) {
                    auto *e = static_cast<KXLibraryForeignEntry *>(list->entryAtIndex(i));
                    if (e->isConfigDataUpdateNeeded() || e->isConfigDataUpdatePending()) {
                        return false;
                    }
                }
                return true;
            },
            20000);
        RunLoopUntil([] { return false; }, 50);
        std::string last;
        for (const std::string &line : watcher->lines) {
            if (line != last) {
                AppReport(line);
            }
            last = line;
        }
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    const std::vector<std::string> reported = Reported(run);
    ASSERT_GE(reported.size(), 2u) << Dump(run);
    EXPECT_EQ("listed " + vms + "/Alpha.pvm " + vms + "/Bad.pvm " + vms + "/Gamma.pvm",
              reported[0]);
    EXPECT_EQ("before: nothing read", reported[1]);
    std::vector<std::string> reads(reported.begin() + 2, reported.end());
    ASSERT_FALSE(reads.empty()) << Dump(run);
    EXPECT_EQ(0u, reads[0].find("Alpha.pvm: Alpha Linux 2.6 ")) << Dump(run);
    EXPECT_NE(std::string::npos, reads[0].find(" pending 1")) << Dump(run);
    bool badSeen = false, gammaSeen = false;
    for (const std::string &line : reads) {
        if (line.rfind("Bad.pvm:", 0) == 0) {
            badSeen = true;
            EXPECT_NE(std::string::npos, line.find(" error ")) << line;
        }
        if (line.rfind("Gamma.pvm: Gamma Linux 2.6", 0) == 0) {
            gammaSeen = true;
            EXPECT_TRUE(badSeen) << Dump(run);
        }
    }
    EXPECT_TRUE(badSeen) << Dump(run);
    EXPECT_TRUE(gammaSeen) << Dump(run);
    (void)a;
    (void)bad;
    (void)c;
}

// A configuration whose drive package is not where it says: the reading stops at the blocking
// step with the missing-file warning naming the package, and the entry is not read again; an
// error set later hides the warning, clearing it shows it again.
TEST_F(KXLibraryForeignEntriesTest, AMissingDiskGivesItsWarningAndEndsTheReading)
{
    const std::string bundle = app.home() + "/VMs/Lost.vpc7";
    RunTool("mkdir -p '" + bundle +
            "' && python3 -c 'import plistlib,sys; plistlib.dump({"
            "\"ServiceVersion/GuestOSShortName\": \"Windows 98\","
            "\"IDE/Drive/0/Location\": {\"_CFURLString\": "
            "\"file://localhost/Old/Disk.vhdp\"}}, open(sys.argv[1], \"wb\"))' '" +
            bundle + "/Configuration.plist'");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        UseFixtureBundle();
        KXLibraryForeignEntries *list = KXLibraryForeignEntries::sharedLibraryForeignEntries();
        NSHolder<ReadWatcher> watcher = NSHolder<ReadWatcher>::Adopt(new ReadWatcher(list));
        auto *entry =
            static_cast<KXLibraryForeignEntry *>(list->addEntryFromURL(String(bundle), -1));
        list->setShouldLoadConfigFiles(true);
        RunLoopUntil([&] { return !watcher->lines.empty(); }, 20000);
        RunLoopUntil([] { return false; }, 100);
        for (const std::string &line : watcher->lines) {
            AppReport(line);
        }
        AppReport(std::string("needed ") + (entry->isConfigDataUpdateNeeded() ? "yes" : "no") +
                  ", driver " + (entry->converter()->delegate() != nullptr ? "claimed" : "free"));
        entry->setError(NSError::errorWithDomain("ImportError", 3, nullptr));
        AppReport(std::string("with error ") + (entry->shouldShowWarning() ? "shown" : "hidden"));
        entry->setError(nullptr);
        AppReport(std::string("cleared ") + (entry->shouldShowWarning() ? "shown" : "hidden"));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    const std::vector<std::string> reported = Reported(run);
    ASSERT_FALSE(reported.empty()) << Dump(run);
    EXPECT_EQ("Lost.vpc7: ", reported[0].substr(0, 11)) << Dump(run);
    EXPECT_NE(std::string::npos,
              reported[0].find(" warning Could not find Disk.vhdp. Import will ask you to locate "
                               "the file. pending"))
        << Dump(run);
    EXPECT_EQ(
        (std::vector<std::string>{"needed no, driver free", "with error hidden", "cleared shown"}),
        std::vector<std::string>(reported.end() - 3, reported.end()))
        << Dump(run);
}

// The application's own bundle declares the types the entries handle: the searched extensions
// hold the configuration and bundle ones, the open panel's add "exe" at the end.
TEST_F(KXLibraryForeignEntriesTest, TheApplicationDeclaresTheImportedTypes)
{
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryForeignEntries *list = KXLibraryForeignEntries::sharedLibraryForeignEntries();
        std::string line;
        for (const std::string &t : list->supportedTypesForSpotlight()) {
            line += t + " ";
        }
        AppReport(line + "/ " + list->supportedTypes().back() + " / " +
                  std::to_string(list->supportedContentTypes().size()) + " types");
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    ASSERT_EQ(1u, Reported(run).size()) << Dump(run);
    const std::string line = Reported(run)[0];
    for (const char *extension : {"pvs ", "pvm ", "vmc "}) {
        EXPECT_NE(std::string::npos, line.find(extension)) << line;
    }
    EXPECT_EQ(std::string::npos, line.substr(0, line.find('/')).find("exe")) << line;
    EXPECT_NE(std::string::npos, line.find("/ exe / ")) << line;
}

}  // namespace
