// The start menu's controller in this process, with the helper entered in a private process
// table: the data of an update kept for the first opening, and every way the menu closes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "appKitApplication.h"
#include "appKitWindow.h"
#include "carbonProcesses.h"
#include "foundationNotificationCenter.h"
#include "hsController.h"
#include "plistText.h"
#include "testSupport.h"
#include "vmipcPrefs.h"

using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

NSDictionary *Dict(const std::string &body)
{
    return ombrix::test::DictionaryFromPlistBody(body);
}

// Calls the delegate methods directly, without an event loop. The members are destroyed in reverse
// order, so the controller goes first, while the pool and the environment still stand, and the run
// directory outlives the variable that names it.
class HSControllerTest : public ::testing::Test {
protected:
    HSControllerTest() : env("XDG_RUNTIME_DIR", run.path().c_str())
    {
        // The helper is registered before the controller starts, so isMainAppRunning holds and a
        // click opens the menu where it would otherwise quit.
        Carbon_RegisterApplication(0, VMHelperApplicationBundleIdentifier, "/Applications/H.app",
                                   false, true);
        NSApplication::sharedApplication();
        controller->applicationDidFinishLaunching(nullptr);
    }
    // The destructor's body runs before the members are destroyed, so the controller is still
    // whole when it is told to terminate.
    ~HSControllerTest() override { controller->applicationWillTerminate(nullptr); }

    std::string Shown() const
    {
        return std::string(controller->isMenuWindowVisible() ? "open" : "closed") +
               (controller->statusItemView()->isSelected() ? " selected" : " plain");
    }

    TempDir run;
    ScopedEnv env;
    NSAutoreleasePool pool;
    NSHolder<HSController> controller = NSHolder<HSController>::Adopt(new HSController);
};

TEST_F(HSControllerTest, AnUpdateBeforeTheFirstOpeningIsKeptForIt)
{
    ASSERT_TRUE(controller->isMainAppRunning());
    // The top menu holds a titled item and an empty dictionary, and both become items, hence the
    // count of 2 below. The pinned apps are a string where a list is expected, which must give an
    // empty list.
    controller->onStartMenuUpdate(
        Dict("<dict><key>topMenu</key><array><dict><key>title</key><string>Notepad</string>"
             "</dict><dict/></array><key>pinnedApps</key><string>no list</string></dict>"),
        nullptr, 2);
    // An update creates no window: the data waits in the controller until the first opening.
    EXPECT_EQ(nullptr, controller->menuWindowController());
    EXPECT_EQ(2u, controller->topMenu().size());
    EXPECT_EQ("Notepad", controller->topMenu()[0]->title()->UTF8String());
    for (const auto *list : {&controller->bottomMenu(), &controller->pinnedApps(),
                             &controller->frequentlyUsedApps(), &controller->searchableApps()}) {
        EXPECT_TRUE(list->empty());
    }
    EXPECT_EQ(nullptr, controller->allProgramsMenu());
    EXPECT_EQ(2, controller->selectedIndex());

    controller->onStartMenuShow();
    ASSERT_NE(nullptr, controller->menuWindowController());
    EXPECT_EQ("open selected", Shown());
    // The update came without names, so the pop-up is empty although the selected index is 2.
    EXPECT_EQ(0, controller->menuWindowController()->vmListPopUpButton()->numberOfItems());

    // All Programs: an item without title over the programs, who keep no parent. The open
    // window shows the new data (its machine list here).
    controller->onStartMenuUpdate(
        Dict("<dict><key>allPrograms</key><array><dict><key>title</key><string>Paint</string>"
             "</dict></array></dict>"),
        dynamic_cast<NSArray *>(static_cast<NSObject *>(
            Dict("<dict><key>names</key><array><string>vm one</string><string>vm two</string>"
                 "</array></dict>")
                ->objectForKey("names"))),
        1);
    EXPECT_EQ(2, controller->menuWindowController()->vmListPopUpButton()->numberOfItems());
    // Index 1 counts from zero and selects the second name.
    EXPECT_EQ("vm two",
              controller->menuWindowController()->vmListPopUpButton()->titleOfSelectedItem());
    ASSERT_NE(nullptr, controller->allProgramsMenu());
    EXPECT_EQ("", controller->allProgramsMenu()->title()->UTF8String());
    ASSERT_EQ(1u, controller->allProgramsMenu()->submenuItems().size());
    EXPECT_EQ(nullptr, controller->allProgramsMenu()->submenuItems()[0]->parent());
    // An update replaces the earlier one as a whole: this one has no topMenu key, so the two items
    // from before are gone.
    EXPECT_TRUE(controller->topMenu().empty());
}

TEST_F(HSControllerTest, TheMenuClosesEveryWayItShould)
{
    // Each row closes the menu in its own way, or must fail to, and gives the state expected
    // afterwards. The lambdas capture nothing, so they fit a plain function pointer and get the
    // controller as an argument.
    const struct {
        const char *name;
        void (*close)(HSController *);
        const char *after;
    } cases[] = {
        {"a click on the icon", [](HSController *c) { c->onStatusItemClicked(nullptr); },
         "closed plain"},
        {"menu.show", [](HSController *c) { c->onStartMenuShow(); }, "closed plain"},
        {"menu.hide", [](HSController *c) { c->onStartMenuHide(); }, "closed plain"},
        {"the application resigning active",
         [](HSController *c) { c->applicationDidResignActive(nullptr); }, "closed plain"},
        {"the menu window resigning key",
         [](HSController *c) {
             NSNotificationCenter::defaultCenter()->postNotificationName(
                 NSWindowDidResignKeyNotification, c->menuWindowController()->window());
         },
         "closed plain"},
        {"another window resigning key",
         [](HSController *c) {
             // The same notification with the status item's window as its object: the menu reacts
             // to its own window losing key, not to every window.
             NSNotificationCenter::defaultCenter()->postNotificationName(
                 NSWindowDidResignKeyNotification, c->statusItemView()->window());
         },
         "open selected"},
        {"a new connection", [](HSController *c) { c->onStartMenuConnectedToServer(); },
         "open selected"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Opens the menu just when the last case closed it. A click on an open menu would close
        // it, and the check below would fail.
        if (!controller->isMenuWindowVisible()) {
            controller->statusItemView()->mouseDown(nullptr);
        }
        ASSERT_EQ("open selected", Shown());
        c.close(controller.get());
        EXPECT_EQ(c.after, Shown());
    }
    // The last two cases leave the menu open, so this hides it before the fixture terminates the
    // controller.
    controller->onStartMenuHide();
    EXPECT_EQ("closed plain", Shown());
}

}  // namespace
