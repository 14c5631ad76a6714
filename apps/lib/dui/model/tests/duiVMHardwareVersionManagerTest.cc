// The hardware version manager against the host services and the VM process stand-in: the
// reminder at power-on with its two answers and its suppression, the hint for a VM that
// cannot be upgraded now, and the menu command's confirmation, each read back from the
// ".rux".
#include <string>

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitRecorder.h"
#include "cuiSuppressible.h"
#include "duiDlgMgr.h"
#include "duiSettingsFixture.h"
#include "duiVMHardwareVersionManager.h"
#include "productState.h"

namespace {

using ombrix::test::SettingsTest;

// Link-state propagation is kept for bridged adapters only.
const char kTwoAdapters[] =
    "ethernet0.present = \"TRUE\"\n"
    "ethernet0.connectionType = \"bridged\"\n"
    "ethernet1.present = \"TRUE\"\n"
    "ethernet1.connectionType = \"bridged\"\n";

class DuiVMHardwareVersionManagerTest : public SettingsTest {
protected:
    void TearDown() override
    {
        CloseDialogs();
        SettingsTest::TearDown();
    }
    void CloseDialogs()
    {
        if (dialogs != nullptr) {
            if (vm != nullptr && vm->adaptedVM() != nullptr) {
                vm->adaptedVM()->SetDlgMgr(&this->SettingsTest::dialogs);
            }
            dialogs->release();
            window->release();
            dialogs = nullptr;
        }
    }
    void OpenAt(int version, const std::string &lines = "", const std::string &name = "vm1")
    {
        CloseDialogs();
        Open("virtualHW.version = \"" + std::to_string(version) + "\"\n" + kTwoAdapters + lines, {},
             name);
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 800, 600), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        dialogs = DUIDlgMgrForWindow(window);
        vm->adaptedVM()->SetDlgMgr(dialogs->adaptedDlgMgr());
        manager = vm->hardwareVersionManager();
        ASSERT_NE(nullptr, manager);
        ASSERT_TRUE(RunUntil([&] { return manager->hardwareVersion() == version; }));
    }
    std::string Sheet()
    {
        auto *panel = dynamic_cast<NSAlertPanel *>(window->attachedSheet());
        if (panel == nullptr || panel->alert() == nullptr) {
            return "";
        }
        return panel->alert()->messageText() + "|" + panel->alert()->informativeText();
    }
    // Ends the sheet the manager showed with a button of the question (its label index),
    // optionally with "Never show this dialog again" ticked.
    void Answer(int choice, bool suppress = false)
    {
        ASSERT_TRUE(RunUntil([&] { return window->attachedSheet() != nullptr; }));
        auto *panel = dynamic_cast<NSAlertPanel *>(window->attachedSheet());
        ASSERT_NE(nullptr, panel);
        if (suppress) {
            panel->alert()->setSuppressionButtonState(1);
        }
        NSApp->endSheet(panel, choice);
    }
    bool PoweredOn() { return Reaches(1); }
    std::string Option() { return Logged(bundle, "power request option soft") ? "soft" : "hard"; }

    AppKitRecorder windowServer;  // nobody but the test answers the sheets
    NSWindow *window = nullptr;
    DUIDlgMgr *dialogs = nullptr;
    DUIVMHardwareVersionManager *manager = nullptr;
};

TEST_F(DuiVMHardwareVersionManagerTest, UpgradeAtPowerOnRaisesTheVersionAndTheAdaptersThenStarts)
{
    OpenAt(6);
    EXPECT_TRUE(manager->canUpgradeHardware());
    EXPECT_FALSE(manager->isAtCurrentHardwareVersion());
    EXPECT_FALSE(manager->runUpgradeHardwareReminderAndPowerOn(false));
    ASSERT_NE(std::string::npos, Sheet().find("Would you like to upgrade this virtual machine?"))
        << Sheet();
    EXPECT_EQ(2, vm->powerState()) << "nothing starts before the answer";
    Answer(0);
    ASSERT_TRUE(PoweredOn());
    ombrix::test::RuxEntries rux = Rux();
    EXPECT_EQ("7", rux["virtualHW.version"]);
    EXPECT_EQ("TRUE", rux["ethernet0.linkStatePropagation.enable"]);
    EXPECT_EQ("TRUE", rux["ethernet1.linkStatePropagation.enable"]);
    EXPECT_EQ(7, manager->hardwareVersion());
    EXPECT_EQ("hard", Option());
}

TEST_F(DuiVMHardwareVersionManagerTest, DontUpgradeStartsWithTheOptionOfTheActionUsed)
{
    for (bool alternate : {false, true}) {
        SCOPED_TRACE(alternate ? "alternate" : "normal");
        OpenAt(6, "", alternate ? "alternate" : "normal");
        EXPECT_FALSE(manager->runUpgradeHardwareReminderAndPowerOn(alternate));
        Answer(1);
        ASSERT_TRUE(PoweredOn());
        EXPECT_EQ("6", Rux()["virtualHW.version"]);
        EXPECT_EQ(alternate ? "soft" : "hard", Option());
        vm->setPowerState(2, false);
        ASSERT_TRUE(Reaches(2));
    }
}

// The box ticked once: every later power-on of an out-of-date VM starts without a question.
TEST_F(DuiVMHardwareVersionManagerTest, TheSuppressedReminderIsNotShownAgain)
{
    OpenAt(6);
    EXPECT_FALSE(manager->runUpgradeHardwareReminderAndPowerOn(false));
    Answer(1, true);
    ASSERT_TRUE(PoweredOn());
    cui::Suppressible hint(DUIVMUpgradeHardwareReminderHint);
    ASSERT_TRUE(RunUntil([&] { return hint.IsHintEnabled(false); }));
    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
    EXPECT_TRUE(manager->runUpgradeHardwareReminderAndPowerOn(false));
    EXPECT_EQ(nullptr, window->attachedSheet());
}

// A suspended VM cannot be upgraded now: the hint says how, and OK resumes it.
TEST_F(DuiVMHardwareVersionManagerTest, ASuspendedVMGetsTheHintAndOKResumesIt)
{
    OpenAt(6);
    Suspend();
    EXPECT_FALSE(manager->canUpgradeHardware());
    EXPECT_FALSE(manager->runUpgradeHardwareReminderAndPowerOn(false));
    ASSERT_TRUE(RunUntil([&] { return window->attachedSheet() != nullptr; }));
    EXPECT_NE(std::string::npos, Sheet().find("This virtual machine is out of date.")) << Sheet();
    NSApp->endSheet(window->attachedSheet(), 0);
    ASSERT_TRUE(PoweredOn());
    EXPECT_EQ("6", Rux()["virtualHW.version"]);
}

TEST_F(DuiVMHardwareVersionManagerTest, TheMenuCommandOffersTheOtherVersionAndOnlyItsButtonActs)
{
    struct Case {
        int version;
        int returnCode;
        const char *title;
        const char *saved;
    } cases[] = {
        {7, 0, "Downgrading this virtual machine improves compatibility.", "7"},
        {7, 1, "Downgrading this virtual machine improves compatibility.", "6"},
        {6, 1, "Upgrading this virtual machine can improve performance.", "7"},
        // The dialog manager's hide code is no answer.
        {6, 2147483647, "Upgrading this virtual machine can improve performance.", "6"},
    };
    int opened = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.returnCode));
        OpenAt(c.version, "", "vm" + std::to_string(++opened));
        int generation = Generation();
        manager->toggleHardwareVersion();
        ASSERT_TRUE(RunUntil([&] { return window->attachedSheet() != nullptr; }));
        std::string sheet = Sheet();
        EXPECT_EQ(0u, sheet.find(c.title)) << sheet;
        EXPECT_NE(std::string::npos, sheet.find(ProductState_GetName())) << sheet;
        NSApp->endSheet(window->attachedSheet(), c.returnCode);
        if (std::string(c.saved) != std::to_string(c.version)) {
            ASSERT_TRUE(RunUntil([&] { return Rux()["virtualHW.version"] == c.saved; }));
        } else {
            // Nothing was asked of the host services.
            EXPECT_TRUE(RunUntil([&] { return window->attachedSheet() == nullptr; }));
            EXPECT_EQ(generation, Generation());
        }
        EXPECT_EQ(2, vm->powerState()) << "the menu command never powers on";
    }
}

TEST_F(DuiVMHardwareVersionManagerTest, AGuestThatNeedsTheCurrentVersionCannotGoDown)
{
    struct Case {
        const char *guest;
        bool canDowngrade;
    } cases[] = {{"windows7", false}, {"ubuntu", true}};
    for (const Case &c : cases) {
        OpenAt(7, std::string("guestOS = \"") + c.guest + "\"\n", c.guest);
        EXPECT_EQ(c.canDowngrade, manager->canDowngradeHardware()) << c.guest;
        EXPECT_TRUE(manager->isAtCurrentHardwareVersion());
    }
}

// Without the VM's model object the manager answers neutral values and shows nothing.
TEST_F(DuiVMHardwareVersionManagerTest, AGoneVMAnswersNeutralValues)
{
    OpenAt(6);
    DUIVMHardwareVersionManager *held =
        static_cast<DUIVMHardwareVersionManager *>(NSRetain(manager));
    vm->adaptedVM()->SetDlgMgr(&this->SettingsTest::dialogs);
    delete vm->adaptedVM();
    EXPECT_EQ(nullptr, vm->hardwareVersionManager());
    EXPECT_EQ(0, held->hardwareVersion());
    EXPECT_FALSE(held->canUpgradeHardware());
    EXPECT_FALSE(held->canDowngradeHardware());
    EXPECT_TRUE(held->isAtCurrentHardwareVersion());
    held->toggleHardwareVersion();
    EXPECT_EQ(nullptr, window->attachedSheet());
    held->release();
}

}  // namespace
