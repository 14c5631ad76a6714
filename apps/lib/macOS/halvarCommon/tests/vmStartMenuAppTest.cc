// The start-menu server in the application process against the start-menu stand-in
// (peers/tools/startmenu, launched through Launch Services as the start-menu bundle) and VMs
// run by peers/rux: the menu data the stand-in receives, its requests, the hot key, and when
// the start menu runs, quits and is killed.
// Each case starts from a fresh process: a process launches its application once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "appHarness.h"
#include "carbonHotKeys.h"
#include "cfPropertyList.h"
#include "duiAction.h"
#include "cuiGuestAppMgr.h"
#include "duiDocument.h"
#include "duiGuestAppMgr.h"
#include "duiVM.h"
#include "foundationUserDefaults.h"
#include "plistText.h"
#include "vmLibraryEntries.h"
#include "vmStartMenuManager.h"
#include "vmWorkspaceAdditions.h"
#include "vmipcPrefs.h"

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::RunLoopUntil;
using ombrix::test::ScriptedAppDelegate;

namespace {

// A file that cannot be opened gives an empty string. The pollers rely on this: the log does not
// exist before the first start, and a /proc entry disappears with its process.
std::string ReadAll(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The start-menu bundle next to the VM executable, its executable the stand-in; the stand-in's
// folder; the VMs of the library.
class StartMenuRig {
public:
    // Lays everything out on disk before app.run. The environment is set by the beforeChain hook,
    // which captures this, so the rig has to stay alive until app.run has returned.
    explicit StartMenuRig(AppHarness &app) : app_(app)
    {
        const std::string exe = app.writeHome(
            "apps/Ombrix Halvar Start Menu.app/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.ombrix.halvarStartMenu</string>"
            "<key>LSUIElement</key><true/></dict></plist>\n");
        apps_ = exe.substr(0, exe.find("/Ombrix Halvar Start Menu.app"));
        const std::string bundle = apps_ + "/Ombrix Halvar Start Menu.app";
        // Writing Info.plist created only Contents, so the executable's folder has to be made
        // before the link can be placed in it.
        mkdir((bundle + "/Contents/MacOS").c_str(), 0700);
        EXPECT_EQ(0, symlink(OMBRIX_STARTMENU_STANDIN,
                             (bundle + "/Contents/MacOS/Ombrix Halvar Start Menu").c_str()));
        // The VM executable is linked into the folder that holds the start-menu bundle, and
        // OMBRIX_RUX_FULLPATH names this link. The two are therefore neighbours in the test's
        // home.
        EXPECT_EQ(0, symlink(OMBRIX_RUX, (apps_ + "/ombrix-rux").c_str()));
        dir_ = app.writeHome("startmenu/.keep", "");
        dir_ = dir_.substr(0, dir_.rfind('/'));
        app.beforeChain = [this] {
            setenv("OMBRIX_RUX_FULLPATH", (apps_ + "/ombrix-rux").c_str(), 1);
            setenv("OMBRIX_STARTMENU_DIR", dir_.c_str(), 1);
        };
    }
    // extra: more configuration lines, the scripted guest's switches.
    std::string Bundle(const std::string &name, const std::string &extra = "")
    {
        // Each bundle gets its own BIOS UUID by way of the counter: the first ends in "01", the
        // second in "02". The digit is appended to a fixed "0", so the two-digit form holds for up
        // to nine bundles in a rig. Menu preferences are stored by VM UUID, so VMs must not share
        // one.
        const std::string rux =
            app_.writeHome("Virtual Machines/" + name + ".ombrixvm/" + name + ".rux",
                           "config.version = \"8\"\ndisplayName = \"" + name +
                               "\"\nguestOS = \"winxppro\"\nuuid.bios = \"56 4d 00 00 00 00 00 "
                               "00-00 00 00 00 00 00 00 0" +
                               std::to_string(++vms_) + "\"\n" + extra);
        // Returns the bundle folder, not the configuration file, since library entries are added
        // by folder.
        return rux.substr(0, rux.rfind('/'));
    }
    void IgnoreQuit() { app_.writeHome("startmenu/ignore-quit", ""); }

    // In the child.
    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadAll(dir_ + "/log"));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // Counts from the beginning of the log, not since the last call. The trailing space in "start
    // " keeps longer words with the same beginning out of the count.
    int Count(const std::string &prefix) const
    {
        int n = 0;
        for (const std::string &line : Log()) {
            n += line.compare(0, prefix.size(), prefix) == 0;
        }
        return n;
    }
    // count is the total so far: waiting for the third "menu.update" means passing 3, not 1. The
    // result is false when the passes run out, and callers that ignore it let the report that
    // follows show the failure.
    bool WaitFor(const std::string &prefix, int count = 1, int passes = 400) const
    {
        return RunLoopUntil([&] { return Count(prefix) >= count; }, passes);
    }
    void Command(const std::string &line) const
    {
        std::ofstream(dir_ + "/commands", std::ios::app) << line << "\n";
    }
    // The user information of the stand-in's n-th "menu.update", read back from its XML.
    NSDictionary *Update(int n) const
    {
        return ombrix::test::DictionaryFromPlistXML(
            ReadAll(dir_ + "/update-" + std::to_string(n) + ".plist"));
    }
    // "selectedIndex=V|-", "names=A,B", "menu=yes|no", first bottom title.
    std::string Summary(int n) const
    {
        NSDictionary *info = Update(n);
        // Reported as text rather than dereferenced, so a missing update appears as a readable
        // difference in the event list.
        if (info == nullptr) {
            return "no update " + std::to_string(n);
        }
        // A missing key and a value of -1 are kept apart: "-" means the update carried no index at
        // all. The round-trip test sees all three forms: -1 with nothing open, "-" once documents
        // are open, and 1 after a selection.
        auto *index =
            dynamic_cast<NSNumber *>(static_cast<NSObject *>(info->objectForKey("selectedIndex")));
        auto *names =
            dynamic_cast<NSArray *>(static_cast<NSObject *>(info->objectForKey("nameList")));
        std::string text =
            "selectedIndex=" + (index != nullptr ? index->description() : "-") + " names=";
        // A missing list and an empty one both leave nothing after "names=".
        for (CFIndex i = 0; names != nullptr && i < names->count(); i++) {
            text += (i > 0 ? "," : "") + names->objectAtIndex(i)->description();
        }
        auto *menu =
            dynamic_cast<NSDictionary *>(static_cast<NSObject *>(info->objectForKey("menu")));
        text += menu != nullptr ? " menu=yes" : " menu=no";
        if (menu != nullptr) {
            // Each level is checked for presence and type, so a menu without a bottom part, or
            // with an empty one, reads "bottom=-".
            auto *bottom =
                dynamic_cast<NSArray *>(static_cast<NSObject *>(menu->objectForKey("bottomMenu")));
            auto *first = bottom != nullptr && bottom->count() > 0
                              ? dynamic_cast<NSDictionary *>(bottom->objectAtIndex(0))
                              : nullptr;
            text +=
                " bottom=" + (first != nullptr ? first->objectForKey("title")->description() : "-");
        }
        return text;
    }
    // The titles of the records under the key of the n-th update's menu, with each program's
    // represented object: "Title=OBJECT,...".
    std::string Titles(int n, const char *key) const
    {
        // A missing update, menu or key each end as a null records pointer, which skips the loop
        // and gives an empty string.
        NSDictionary *info = Update(n);
        auto *menu =
            info != nullptr
                ? dynamic_cast<NSDictionary *>(static_cast<NSObject *>(info->objectForKey("menu")))
                : nullptr;
        auto *records =
            menu != nullptr
                ? dynamic_cast<NSArray *>(static_cast<NSObject *>(menu->objectForKey(key)))
                : nullptr;
        std::string text;
        for (CFIndex i = 0; records != nullptr && i < records->count(); i++) {
            auto *r = dynamic_cast<NSDictionary *>(records->objectAtIndex(i));
            id title = r != nullptr ? r->objectForKey("title") : nullptr;
            id object = r != nullptr ? r->objectForKey("representedObject") : nullptr;
            // A record without a title or represented object shows "-" in that place. Two complete
            // records read "Editor=/menu/Editor,Notes=/menu/Notes".
            text += std::string(i > 0 ? "," : "") +
                    (title != nullptr ? title->description() : "-") + "=" +
                    (object != nullptr ? object->description() : "-");
        }
        return text;
    }
    // The copy that logged the n-th "start" (0: the first) still runs.
    bool StandInRunning(int n = 0) const
    {
        for (const std::string &line : Log()) {
            // n is lowered only on "start " lines, because && stops at the first false operand.
            // With n = 1 the first start line compares 1 and leaves 0, and the second one matches.
            // Its process id follows the six characters of "start ".
            if (line.compare(0, 6, "start ") == 0 && n-- == 0) {
                // The launcher's child: once ended it lingers unreaped, state "Z".
                const std::string stat = ReadAll("/proc/" + line.substr(6) + "/stat");
                // The state letter comes two characters after the parenthesis that closes the
                // command name. The name may itself hold spaces or parentheses, so the last one is
                // searched for: in "412 (a) b) S 1" the state is S. An ended and reaped process
                // has no stat file, so nothing is found and the answer is false.
                const size_t paren = stat.rfind(')');
                return paren != std::string::npos && paren + 2 < stat.size() &&
                       stat[paren + 2] != 'Z';
            }
        }
        // A copy that never logged a start also counts as not running. Callers have to wait for
        // the start line first, or "gone" could mean "never there".
        return false;
    }
    std::string BundlePath() const { return apps_ + "/Ombrix Halvar Start Menu.app"; }

private:
    AppHarness &app_;
    std::string apps_;
    std::string dir_;
    int vms_ = 0;
};

// The end of a document's action chain: reports the settings category it is asked to show.
class SettingsRecorder : public DUIActionController {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMStartMenuAppTestSettingsRecorder", &DUIActionController::Class(),
            {{"showSettingsCategory:", "v@:@", [](id, NSInvocation &inv) {
                  // The sender may yield no action, and an action may carry no object. Both are
                  // reported as "settings -" instead of being dropped.
                  DUIAction *action = DUIActionFromSender(inv.arguments()[0].object);
                  id category = action != nullptr ? action->representedObject() : nullptr;
                  AppReport("settings " + (category != nullptr ? category->description() : "-"));
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

// Adds the bundles in the given order, which is the order the tests use as indexes. Nothing is
// opened here; that waits for setShouldOpenDocuments(true), so a test can look at the menu of an
// unopened library first.
VMLibraryEntries *Library(const std::vector<std::string> &bundles)
{
    auto *store = (new VMLibraryEntries)->init();
    std::vector<NSString *> urls;
    for (const std::string &b : bundles) {
        urls.push_back(NSString::stringWithUTF8String(b.c_str()));
    }
    store->addEntriesFromURLs(urls, -1);
    return store;
}

// Only the first two entries are checked. The third in the round-trip test is the ghost bundle,
// which never opens, and waiting for it would use up all passes. The store must hold at least two
// entries.
bool AllOpen(VMLibraryEntries *store)
{
    for (int i = 0; i < 2; i++) {
        VMLibraryEntry *e = store->entryAtIndex(i);
        if (e->document() == nullptr || e->document()->vm() == nullptr) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The round trip: names and selection, the menu only with a document, requests answered,
// actions only as offered, the hot key while wanted, and an empty library quitting it all.
TEST(VMStartMenuAppTest, TheStandInGetsTheMenusAndItsRequestsAreAnswered)
{
    ombrix::test::InFreshProcess([&] {
        AppHarness app;
        StartMenuRig rig(app);
        // A bundle without a configuration: listed, never opened.
        const std::string ghost = app.writeHome("Virtual Machines/ghost.ombrixvm/notes.txt", "");
        const std::vector<std::string> bundles = {rig.Bundle("vm1"), rig.Bundle("vm2"),
                                                  ghost.substr(0, ghost.rfind('/'))};
        AppRun run = app.run([&](ScriptedAppDelegate *) {
            NSApp->finishLaunching();
            VMLibraryEntries *store = Library(bundles);
            auto *manager = (new VMStartMenuManager)->initWithLibraryEntries(store);
            if (!rig.WaitFor("start ")) {
                AppReport("stand-in not started");
                return;
            }
            // The start menu runs by now, but the shortcut has not been enabled, so no hot key may
            // be registered yet.
            AppReport(std::string("hot key ") +
                      (manager->hotKeyManager()->hasRegistered() ? "on" : "off"));

            // Nothing open: no menu, nobody selected.
            rig.Command("refresh");
            // Update numbers run through the whole test, so each wait names the next total, and
            // Summary reads the file with that same number.
            rig.WaitFor("menu.update", 1);
            AppReport(rig.Summary(1));

            store->setShouldOpenDocuments(true);
            RunLoopUntil([&] { return AllOpen(store); }, 600);
            rig.Command("refresh");
            rig.WaitFor("menu.update", 2);
            AppReport(rig.Summary(2));

            // No refresh is sent here: a valid selection must bring an update by itself.
            rig.Command("select 1");
            rig.WaitFor("menu.update", 3);
            AppReport(rig.Summary(3));
            // The library has indexes 0 to 2, so 7 and -1 are both out of range and must neither
            // change the selection nor send an update. The refresh after them then produces update
            // 4, and the reported total of 4 shows that the two requests added none.
            rig.Command("select 7");
            rig.Command("select -1");
            rig.Command("refresh");
            rig.WaitFor("menu.update", 4);
            AppReport(std::to_string(rig.Count("menu.update")) + " updates, " + rig.Summary(4));

            // Actions on the selected VM (vm2): only as offered, and validated.
            DUIVM *vm = store->entryAtIndex(1)->document()->vm();
            vm->setPowerState(1, false);
            // Also waits for the transition to end, because actions are validated against the VM's
            // state and a power-off could be refused for the wrong reason in the middle of a
            // change.
            RunLoopUntil([&] { return vm->powerState() == 1 && !vm->isPowerStateTransitioning(); },
                         400);
            // The first action was never offered. The next two name an offered one, but with a
            // value in the second or third field that the offer did not have. The whole action has
            // to match, not just its selector.
            rig.Command("action terminate: - -");
            rig.Command("action vmPowerOff: 5 -");
            rig.Command("action vmPowerOff: - x");
            rig.WaitFor("sent action vmPowerOff: - x");
            RunLoopUntil([] { return false; }, 10);
            AppReport("after refused actions power " + std::to_string(vm->powerState()));
            // The same action exactly as offered now goes through, which shows that the earlier
            // attempts failed because of their extra values.
            rig.Command("action vmPowerOff: - -");
            RunLoopUntil([&] { return vm->powerState() == 2; }, 400);
            AppReport("after vmPowerOff: power " + std::to_string(vm->powerState()));

            // The settings request opens the selected VM's Applications category.
            auto *settings = new SettingsRecorder;
            // The recorder is hung behind the document's own action controller, so it sees the
            // request that travels on along the chain.
            store->entryAtIndex(1)->document()->actionController()->setNextActionController(
                settings);
            rig.Command("settings");
            rig.WaitFor("sent settings");
            RunLoopUntil([] { return false; }, 10);

            // The hot key exactly while wanted and enabled; a press shows the menu.
            manager->setStartMenuShortcutEnabled(true);
            AppReport(std::string("hot key ") +
                      (manager->hotKeyManager()->hasRegistered() ? "on" : "off"));
            Carbon_PressHotKey(49, controlKey);
            rig.WaitFor("menu.show");
            AppReport("shows " + std::to_string(rig.Count("menu.show")));

            // An empty library quits the start menu and the hot key.
            while (store->numberOfEntries() > 0) {
                // Index 0 is removed each time because the remaining entries move up, until none
                // is left.
                store->removeEntry(store->entryAtIndex(0));
            }
            rig.WaitFor("quit");
            // The "quit" line comes before the process has ended, so its end is waited for
            // separately.
            RunLoopUntil([&] { return !rig.StandInRunning(); }, 200);
            AppReport(std::string("after empty: ") + (rig.StandInRunning() ? "running" : "gone") +
                      ", " + std::to_string(Carbon_RegisteredHotKeys().size()) + " hot keys");
            // The manager is disconnected before its last reference is given up, as in the other
            // tests.
            manager->disconnect();
            manager->release();
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ(
            (std::vector<std::string>{
                "delegate willFinishLaunching", "delegate didFinishLaunching quiet=NO",
                "hot key off", "selectedIndex=-1 names=vm1,vm2,ghost menu=no",
                "selectedIndex=- names=vm1,vm2,ghost menu=yes bottom=Virtual Machine",
                "selectedIndex=1 names=vm1,vm2,ghost menu=yes bottom=Virtual Machine",
                "4 updates, selectedIndex=1 names=vm1,vm2,ghost menu=yes bottom=Virtual Machine",
                "after refused actions power 1", "after vmPowerOff: power 2",
                "settings APPLICATIONS", "hot key on", "shows 1", "after empty: gone, 0 hot keys"}),
            run.events)
            << Dump(run);
        // The refusal may be logged or printed to standard error, so both texts are searched. The
        // power state alone would not show why nothing happened.
        EXPECT_NE(std::string::npos,
                  (run.log + run.standardError)
                      .find("dropping an action the start menu was not offered: terminate:"))
            << Dump(run);
    });
}

// "showStartMenu3" 2 runs the start menu from the main application only, which quits it when
// it disconnects.
TEST(VMStartMenuAppTest, OnlyTheMainApplicationRunsItUnderTwo)
{
    ombrix::test::InFreshProcess([&] {
        for (bool mainApplication : {false, true}) {
            AppHarness app;
            StartMenuRig rig(app);
            const std::string bundle = rig.Bundle("vm1");
            AppRun run = app.run([&](ScriptedAppDelegate *) {
                if (mainApplication) {
                    // The identity has to be in place before launching finishes and the manager is
                    // created, since the manager decides by it whether to run the start menu.
                    NSBundle_SetMainBundleIdentifier(VMMainApplicationBundleIdentifier);
                }
                NSApp->finishLaunching();
                // Set before the manager exists, so that its first decision is already made under
                // this value.
                VMPrefsSetIntForKey("showStartMenu3", 2);
                VMLibraryEntries *store = Library({bundle});
                auto *manager = (new VMStartMenuManager)->initWithLibraryEntries(store);
                // In the negative case the wait always runs to its end, so it is limited to 60
                // passes instead of 400.
                AppReport(rig.WaitFor("start ", 1, 60) ? "started" : "not started");
                manager->disconnect();
                // Where nothing was started, "left running" means only that no quit was logged.
                AppReport(rig.WaitFor("quit", 1, 60) ? "quit" : "left running");
                manager->release();
            });
            ASSERT_EQ(0, run.exitStatus) << Dump(run);
            EXPECT_EQ((std::vector<std::string>{"delegate willFinishLaunching",
                                                "delegate didFinishLaunching quiet=NO",
                                                mainApplication ? "started" : "not started",
                                                mainApplication ? "quit" : "left running"}),
                      run.events)
                << Dump(run);
        }
    });
}

// A start menu that cannot take the quit event is killed, with the warning.
TEST(VMStartMenuAppTest, ARefusedQuitFallsBackToKill)
{
    ombrix::test::InFreshProcess([&] {
        AppHarness app;
        StartMenuRig rig(app);
        rig.IgnoreQuit();
        const std::string bundle = rig.Bundle("vm1");
        AppRun run = app.run([&](ScriptedAppDelegate *) {
            NSApp->finishLaunching();
            VMLibraryEntries *store = Library({bundle});
            auto *manager = (new VMStartMenuManager)->initWithLibraryEntries(store);
            AppReport(rig.WaitFor("start ") ? "started" : "not started");
            manager->setShouldShowStartMenu(0);
            RunLoopUntil([&] { return !rig.StandInRunning(); }, 200);
            AppReport(rig.StandInRunning() ? "running" : "gone");
            // Tells the two ways of ending apart: a copy that ended normally would have logged
            // "quit", a killed one has not.
            AppReport(rig.Count("quit") == 0 ? "no quit event" : "quit event");
            manager->disconnect();
            manager->release();
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{"delegate willFinishLaunching",
                                            "delegate didFinishLaunching quiet=NO", "started",
                                            "gone", "no quit event"}),
                  run.events)
            << Dump(run);
        // The warning confirms that the polite way was tried first and the kill followed.
        EXPECT_NE(std::string::npos,
                  (run.log + run.standardError)
                      .find("Quitting Start Menu safely didn't work, trying hard quit"))
            << Dump(run);
    });
}

// A new server kills the stray copies of the user's start menu when it launches its own.
TEST(VMStartMenuAppTest, AStrayCopyIsKilledWhenTheServerLaunchesItsOwn)
{
    ombrix::test::InFreshProcess([&] {
        AppHarness app;
        StartMenuRig rig(app);
        const std::string bundle = rig.Bundle("vm1");
        AppRun run = app.run([&](ScriptedAppDelegate *) {
            NSApp->finishLaunching();
            VMProcess *stray = nullptr;
            // Launched directly from the same bundle path the server uses, with no server yet, so
            // this copy belongs to no manager.
            NSWorkspaceVMAppKitAdditions::launchAppWithPath(
                NSString::stringWithUTF8String(rig.BundlePath().c_str()), false, true, nullptr,
                nullptr, &stray);
            // Waiting here fixes the order of the log: the stray writes the first start line, the
            // server's copy the second. StandInRunning(0) and StandInRunning(1) depend on that.
            AppReport(rig.WaitFor("start ") ? "stray started" : "stray not started");
            VMLibraryEntries *store = Library({bundle});
            auto *manager = (new VMStartMenuManager)->initWithLibraryEntries(store);
            rig.WaitFor("start ", 2);
            // The second start line does not say that the stray has ended already, so its end gets
            // a wait of its own.
            RunLoopUntil([&] { return !rig.StandInRunning(0); }, 200);
            AppReport(std::string("stray ") + (rig.StandInRunning(0) ? "running" : "gone") +
                      ", own " + (rig.StandInRunning(1) ? "running" : "gone"));
            // Stops the server's own copy too, so that it does not outlive the test.
            manager->setShouldShowStartMenu(0);
            manager->disconnect();
            manager->release();
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{"delegate willFinishLaunching",
                                            "delegate didFinishLaunching quiet=NO", "stray started",
                                            "stray gone, own running"}),
                  run.events)
            << Dump(run);
    });
}

// The scripted guest's programs in the menu: a pinned program is not listed again among the
// frequent ones; a launch of an offered program reaches the guest with its URI, one of a
// program never offered and a selector nobody offered do nothing; an entry without a name yet
// is listed as "Loading...".
TEST(VMStartMenuAppTest, TheGuestsProgramsAreOfferedAndALaunchReachesTheGuest)
{
    ombrix::test::InFreshProcess([&] {
        AppHarness app;
        StartMenuRig rig(app);
        // The three guest states let the scripted guest appear with Seamwork available and its
        // tools running. The last line supplies its programs, deliberately not in alphabetical
        // order: Editor, Paint, Notes.
        const std::string vm1 =
            rig.Bundle("vm1",
                       "ombrix.test.guestState1 = \"guest/caps/seamworkFeatures/seamwork=1\"\n"
                       "ombrix.test.guestState2 = \"rux/guestTools/runningStatus=running\"\n"
                       "ombrix.test.guestState3 = \"rux/guestTools/toolsAppsRunning/daemon=1\"\n"
                       "ombrix.test.ghiMenu1 = \"VMGuestLaunchItems:Editor,Paint,Notes\"\n");
        const std::string ghost = app.writeHome("Virtual Machines/ghost.ombrixvm/notes.txt", "");
        AppRun run = app.run([&](ScriptedAppDelegate *) {
            NSApp->finishLaunching();
            // A stored library whose second record has no name yet.
            NSMutableArray *records = NSMutableArray::array();
            for (auto [path, name] : {std::pair<std::string, const char *>{vm1, "vm1"},
                                      {ghost.substr(0, ghost.rfind('/')), nullptr}}) {
                NSMutableDictionary *record = NSMutableDictionary::dictionary();
                record->setObject(NSString::stringWithUTF8String(path.c_str()), "path");
                // The key is left out rather than set to an empty name. This is the case that must
                // be listed as "Loading...".
                if (name != nullptr) {
                    record->setObject(NSString::stringWithUTF8String(name), "name");
                }
                records->addObject(record);
            }
            // Stored before the store is created, since the store takes its entries from here and
            // this test adds none itself.
            NSUserDefaults::standardUserDefaults()->setObject(records, VMFavoritesListDefaults2);
            auto *store = (new VMLibraryEntries)->init();
            auto *manager = (new VMStartMenuManager)->initWithLibraryEntries(store);
            if (!rig.WaitFor("start ")) {
                AppReport("stand-in not started");
                return;
            }
            rig.Command("refresh");
            rig.WaitFor("menu.update", 1);
            AppReport(rig.Summary(1));
            store->setShouldOpenDocuments(true);
            // Gives null until vm1's document and its VM both exist, so it can be used for polling
            // as well as for the lookup afterwards.
            auto vmOf = [&]() -> DUIVM * {
                DUIDocument *d = store->entryAtIndex(0)->document();
                return d != nullptr ? d->vm() : nullptr;
            };
            RunLoopUntil([&] { return vmOf() != nullptr; }, 600);
            DUIVM *vm = vmOf();
            if (vm == nullptr) {
                AppReport("vm1 not open");
                return;
            }
            vm->setPowerState(1, false);
            // The program list comes from the guest, so it is requested only when the tools daemon
            // is up and the tools status is settled. Power state 1 would be reached too early.
            RunLoopUntil(
                [&] { return vm->isToolsDaemonRunning() && vm->toolsRunningStatus() == 0; }, 600);
            bool listed = false;
            // The refresh finishes through callbacks. The one that sets listed marks the point
            // from which the menu can contain the programs; the result callback is ignored, and a
            // failure shows up as missing titles.
            vm->guestAppMgr()->adaptedGuestAppMgr()->RefreshList(
                cui::GuestAppMgr::launchMenu, [](bool, const cui::Error &) {},
                [&] { listed = true; });
            RunLoopUntil([&] { return listed; }, 600);

            // Editor is pinned and among the frequent programs, as is Notes.
            auto uris = [](std::vector<const char *> list) {
                NSMutableArray *array = NSMutableArray::array();
                for (const char *uri : list) {
                    array->addObject(NSString::stringWithUTF8String(uri));
                }
                return array;
            };
            // Both preferences hold a dictionary from VM UUID to a list of program URIs, so each
            // VM has its own lists. Editor is put in both on purpose, and must then appear only
            // among the pinned programs.
            for (auto [key, list] : {std::pair<const char *, std::vector<const char *>>{
                                         "pinnedApps", {"/menu/Editor"}},
                                     {"frequentlyUsedApps", {"/menu/Notes", "/menu/Editor"}}}) {
                NSMutableDictionary *byVM = NSMutableDictionary::dictionary();
                byVM->setObject(uris(list), vm->vmUUID()->UTF8String().c_str());
                VMPrefsSetObjectForKey(key, byVM);
            }
            rig.Command("refresh");
            rig.WaitFor("menu.update", 2);
            AppReport(rig.Summary(2));
            // Expected are Editor under pinnedApps and Notes alone under frequentlyUsedApps.
            // allPrograms still holds all three, now sorted: Editor, Notes, Paint.
            for (const char *key : {"pinnedApps", "frequentlyUsedApps", "allPrograms"}) {
                AppReport(std::string(key) + " " + rig.Titles(2, key));
            }

            const std::string guestLog = vm1 + "/ombrix.log";
            auto launches = [&] {
                std::vector<std::string> lines;
                std::istringstream in(ReadAll(guestLog));
                for (std::string line; std::getline(in, line);) {
                    // 18 is the length of "ghi openGuestFile " including its last space, so only
                    // the guest's launch lines are collected.
                    if (line.compare(0, 18, "ghi openGuestFile ") == 0) {
                        lines.push_back(line);
                    }
                }
                return lines;
            };
            // The two requests that must be dropped go before the valid one. Commands are taken in
            // order, so once Paint's launch is in the guest's log the others have had their turn,
            // and a launch of /menu/Other would be listed as well.
            rig.Command("action launchGuestApp: - /menu/Other");
            rig.Command("action noSuchAction: - -");
            rig.Command("action launchGuestApp: - /menu/Paint");
            RunLoopUntil([&] { return !launches().empty(); }, 400);
            RunLoopUntil([] { return false; }, 10);
            for (const std::string &line : launches()) {
                AppReport(line);
            }
            // The VM is powered off and waited for before the manager goes, so it does not keep
            // running after the test.
            vm->setPowerState(2, false);
            RunLoopUntil([&] { return vm->powerState() == 2; }, 400);
            manager->setShouldShowStartMenu(0);
            manager->disconnect();
            manager->release();
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{
                      "selectedIndex=-1 names=vm1,Loading... menu=no",
                      "selectedIndex=- names=vm1,Loading... menu=yes bottom=Virtual Machine",
                      "pinnedApps Editor=/menu/Editor", "frequentlyUsedApps Notes=/menu/Notes",
                      "allPrograms Editor=/menu/Editor,Notes=/menu/Notes,Paint=/menu/Paint",
                      "ghi openGuestFile fileName=/menu/Paint"}),
                  Reported(run))
            << Dump(run);
        const std::string logged = run.log + run.standardError;
        // Silence in the guest's log could also mean that a request was lost. The message for each
        // selector shows that it arrived and was refused.
        for (const char *dropped : {"not offered: launchGuestApp:", "not offered: noSuchAction:"}) {
            EXPECT_NE(std::string::npos, logged.find(dropped)) << dropped << "\n" << Dump(run);
        }
    });
}
