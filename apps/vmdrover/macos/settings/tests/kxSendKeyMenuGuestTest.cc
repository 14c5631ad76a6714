// The application's VM menu gets the send-key menu at launch, and its items performed by a
// powered-on VM's keyboard connection: the key code each item carries is what the VM process
// stand-in receives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appHarness.h"
#include "appKitApplication.h"
#include "appKitMenu.h"
#include "cuiPrefs.h"
#include "duiController.h"
#include "duiMKS.h"
#include "duiVMKeyboardMouseConnection.h"
#include "keyboardLayouts.h"
#include "kxController.h"
#include "kxKeyboardMappingSide.h"
#include "kxMainMenu.h"
#include "preference.h"
#include "spotlightQuery.h"
#include "vmHome.h"

namespace {

class KXSendKeyMenuGuestTest : public VMHomeTest {
protected:
    void SetUp() override
    {
        CarbonKeyboardLayout_Select(kCarbonUSLayoutID);
        home.dir().write("Library/Preferences/Ombrix Halvar/preferences", "");
        VMHomeTest::SetUp();
        Preference_IDontWantPoll();
        Preference_Init();
        prefs = std::make_unique<cui::Prefs>();
        cui::SetPrefs(prefs.get());
    }
    void TearDown() override
    {
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        NSRelease(menu);
        pool.reset();
        cui::SetPrefs(nullptr);
        prefs.reset();
        Preference_Exit();
        VMHomeTest::TearDown();
    }

    std::unique_ptr<cui::Prefs> prefs;
    DUIVM *vm = nullptr;
    NSMenu *menu = nullptr;
};

TEST_F(KXSendKeyMenuGuestTest, EachItemSendsItsKeyCode)
{
    Bundle bundle = MakeBundle("vm1");
    ASSERT_NO_FATAL_FAILURE(Manage(bundle, {}));
    vm = Face(bundle);
    vm->setPowerState(1, false);
    ASSERT_TRUE(RunUntil([&] { return vm->powerState() == 1; }));
    DUIMKS *mks = vm->mks();
    ASSERT_NE(nullptr, mks);
    ASSERT_TRUE(RunUntil([&] { return mks->present(); }));
    DUIVMKeyboardMouseConnection *keys = vm->keyboardMouseConnection();
    ASSERT_NE(nullptr, keys);

    menu = KXCreateSendKeyMenu();
    // Pause has no make code of its own; Help is sent as the extended Insert key.
    for (const char *title : {"Pause", "Help", "F13", "Print Scrn"}) {
        NSMenuItem *item = nullptr;
        for (NSMenuItem *candidate : menu->itemArray()) {
            item = candidate->title() == title ? candidate : item;
        }
        ASSERT_NE(nullptr, item) << title;
        keys->onSendKey(item);
        const std::string code = std::to_string(item->tag());
        EXPECT_TRUE(RunUntil([&] { return Get(bundle.vmRoot + "mks/keyEvent/scancode") == code; }))
            << title << ": " << Get(bundle.vmRoot + "mks/keyEvent/scancode");
    }
}

// The main menu's send-key item (VM menu, tag 1001) carries the menu once the application has
// launched.
TEST(KXSendKeyMenuInstallTest, TheVMMenusSendKeyItemHoldsTheMenu)
{
    using ombrix::test::AppHarness;
    AppHarness app;
    app.writeHome("nothing/.keep", "");
    ombrix::test::AppRun run = app.run([](ombrix::test::ScriptedAppDelegate *) {
        MDQuery_SetSearchRoots({std::string(getenv("HOME")) + "/nothing"});
        auto *own = new KXController;
        static_cast<DUIController *>(NSApp->delegate())->setDelegate(own);
        KXInstallMainMenu(NSApp, own);
        NSApp->finishLaunching();
        NSMenuItem *sendKey = own->vmMenu()->itemWithTag(KXVMMenuSendKeyTag);
        NSMenu *keys = sendKey != nullptr ? sendKey->submenu() : nullptr;
        ombrix::test::AppReport(keys == nullptr ? "no menu"
                                                : std::to_string(keys->itemArray().size()) + " " +
                                                      keys->itemWithTag(0x100)->title());
    });
    ASSERT_EQ(0, run.exitStatus) << ombrix::test::Dump(run);
    EXPECT_EQ(std::vector<std::string>{"27 Pause"}, ombrix::test::Reported(run));
}

}  // namespace
