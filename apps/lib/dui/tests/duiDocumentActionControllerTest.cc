// The document's actions: without a document or a VM everything is disabled and the titles
// fall back; the view-mode keys by mode; the actions for a power code or a view mode; and,
// with a VM the host services manage and the VM process stand-in runs, the power actions'
// states and labels as configured soft or hard, what the stand-in receives, a held soft
// power-off, the toggles, the status line and an open dialog. The run loop turns the Poll
// loop through a timer, as the application's loop serves both.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "carbonProcesses.h"
#include "cuiVM.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiDocumentActionController.h"
#include "duiDocumentController.h"
#include "duiDocumentWindowController.h"
#include "duiGuestAppMgr.h"
#include "duiHost.h"
#include "duiHostMgr.h"
#include "duiNotificationAreaMgr.h"
#include "duiProxyAppPublisher.h"
#include "duiRunGuestApp.h"
#include "duiVMMgr.h"
#include "duiViewController.h"
#include "foundationDate.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "launchServices.h"
#include "logLineCapture.h"
#include "nsTextOrNil.h"
#include "ruxDiff.h"
#include "scriptedUser.h"
#include "testSupport.h"
#include "vmDocumentHome.h"

using ns::String;
using ombrix::test::TextOrNil;

namespace {

using ns::Sel;

// Builds the action a plain menu item would send, with no represented object and a tag of 0. Tests
// that need a represented object call DUIActionMake themselves.
DUIAction *A(const char *selector)
{
    return DUIActionMake(Sel(selector), nullptr, 0);
}

// Two tests walk this list and expect each entry to be disabled: one without a document, one while
// a dialog is open. A selector added here has to meet both.
const char *const kAllActions[] = {
    "grabInput:",
    "sendCtrlAltDel:",
    "onSendKey:",
    "onSelectDocument:",
    "launchGuestApp:",
    "showPreviewWindow:",
    "toggleToolsInstall:",
    "toggleAntivirusInstall:",
    "toggleHardwareVersion:",
    "togglePause:",
    "vmTogglePowerOnSuspend:",
    "vmTogglePowerOnSuspendAlt:",
    "vmTogglePowerOnOffSuspend:",
    "vmPowerOn:",
    "vmPowerOnAlt:",
    "vmPowerOff:",
    "vmPowerOffAlt:",
    "vmPowerSuspend:",
    "vmPowerSuspendAlt:",
    "vmPowerReset:",
    "vmPowerResetAlt:",
    "toggleViewModeFullScreen:",
    "toggleViewModeSeamwork:",
    "switchToSingleWindowViewMode:",
    "switchToFullscreenViewMode:",
    "switchToSeamworkViewMode:",
    "toggleFullScreenOnAllHostDisplays:",
    "toggleShowTaskbarInSeamworkMode:",
    "toggleShowSystemTray:",
};

TEST(DuiDocumentActionControllerTest, WithoutADocumentEverythingIsDisabledAndTitlesFallBack)
{
    NSAutoreleasePool pool;
    auto *controller = (new DUIDocumentActionController)->initWithDocument(nullptr);
    for (const char *selector : kAllActions) {
        EXPECT_FALSE(controller->enabledStateForAction(A(selector))) << selector;
    }
    struct Title {
        const char *selector;
        const char *title;
    };
    // The fallback titles describe a powered-off machine of the soft kind: "Start Up" and not
    // "Force Start Up", and the combined toggle offers to start.
    const Title titles[] = {
        {"toggleToolsInstall:", "Install Ombrix Tools"},
        {"toggleAntivirusInstall:", "Install McAfee VirusScan Plus"},
        {"toggleHardwareVersion:", "Upgrade Virtual Machine..."},
        {"currentPowerState:", "Virtual machine is off"},
        {"vmPowerOn:", "Start Up"},
        {"vmPowerOffAlt:", "Shut Down"},
        {"vmTogglePowerOnOffSuspend:", "Start Up"},
        {"toggleViewModeFullScreen:", "Enter Full Screen"},
        {"toggleShowTaskbarInSeamworkMode:", "Show Taskbar in Seamwork"},
        {"toggleShowSystemTray:", "Show System Tray in Seamwork"},
    };
    for (const Title &t : titles) {
        EXPECT_EQ(t.title, TextOrNil(controller->menuTitleForAction(A(t.selector)))) << t.selector;
    }
    // Without a VM the power texts come from cui, of the soft kind.
    EXPECT_EQ(std::string(cui::VM::GetPowerOpTooltip(nullptr, 2, 1).c_str()),
              TextOrNil(controller->tooltipForAction(A("vmPowerOff:"))));
    EXPECT_EQ(std::string(cui::VM::GetPowerOpShortLabel(nullptr, 1, 1).c_str()),
              TextOrNil(controller->shortLabelForAction(A("vmPowerOnAlt:"))));
    EXPECT_EQ("Powered off", TextOrNil(controller->descriptionLabelForAction(A("vmPowerOff:"))));
    // "(nil)" is the text expected for a null string, which keeps a missing image or title apart
    // from an empty one. Reset has no toolbar image, and an unknown selector has no title.
    EXPECT_EQ("(nil)", TextOrNil(controller->toolbarImageNameForAction(A("vmPowerReset:"))));
    EXPECT_EQ("(nil)", TextOrNil(controller->menuTitleForAction(A("noSuchAction:"))));
    controller->release();
}

// The action of the current mode has an empty key, and its usual key moves to the single-window
// action, so the key that entered a mode also leaves it. In mode 2 the full-screen key "\r"
// belongs to switchToSingleWindowViewMode:, and in mode 3 the same happens with "u".
TEST(DuiDocumentActionControllerTest, ViewModeKeysAndChecksFollowTheCurrentMode)
{
    NSAutoreleasePool pool;
    auto *document = new DUIDocument;
    auto *controller = (new DUIDocumentActionController)->initWithDocument(document);
    auto *view = (new DUIViewController)->initWithDocument(document);
    const char *const actions[] = {"switchToSingleWindowViewMode:", "switchToFullscreenViewMode:",
                                   "switchToSeamworkViewMode:"};
    // Keys of the three actions in modes 1 to 4 (4: no view controller).
    const char *const keys[4][3] = {
        {"", "\r", "u"},
        {"\r", "", "u"},
        {"u", "\r", ""},
        {"", "\r", "u"},
    };
    for (int mode = 1; mode <= 4; mode++) {
        view->setViewMode(mode);
        // The fourth round takes the view controller away. The keys then equal those of mode 1,
        // but no action is checked, since i + 1 reaches 3 at most and cannot equal 4.
        document->setViewController(mode == 4 ? nullptr : view);
        for (int i = 0; i < 3; i++) {
            DUIAction *action = A(actions[i]);
            EXPECT_EQ(keys[mode - 1][i], TextOrNil(controller->keyEquivalentForAction(action)))
                << actions[i] << " in mode " << mode;
            // The modifiers are the same for the three actions, even for the one whose key is
            // empty.
            EXPECT_EQ((int)(NSEventModifierFlagControl | NSEventModifierFlagCommand),
                      controller->keyEquivalentModifierMaskForAction(action));
            EXPECT_EQ(mode == i + 1 ? 1 : 0, controller->stateForAction(action))
                << actions[i] << " in mode " << mode;
        }
    }
    EXPECT_EQ(0, controller->keyEquivalentModifierMaskForAction(A("vmPowerOn:")));
    // The document lets go of the view controller before the test releases its own reference and
    // closes the document.
    document->setViewController(nullptr);
    view->release();
    controller->release();
    document->actualClose();
}

TEST(DuiDocumentActionControllerTest, TheViewModeActionsSwitchAndToggleBackToTheSingleWindow)
{
    NSAutoreleasePool pool;
    auto *document = new DUIDocument;
    auto *view = (new DUIViewController)->initWithDocument(document);
    document->setViewController(view);
    struct Step {
        const char *selector;
        int from, to;
    };
    // A toggle returns to mode 1 just when its own mode is current. From the other special mode it
    // goes straight across, as from 3 to 2 for full screen, without passing through the single
    // window.
    const Step steps[] = {
        {"toggleViewModeFullScreen:", 1, 2},     {"toggleViewModeFullScreen:", 2, 1},
        {"toggleViewModeFullScreen:", 3, 2},     {"toggleViewModeSeamwork:", 1, 3},
        {"toggleViewModeSeamwork:", 3, 1},       {"toggleViewModeSeamwork:", 2, 3},
        {"switchToSingleWindowViewMode:", 3, 1}, {"switchToFullscreenViewMode:", 1, 2},
        {"switchToSeamworkViewMode:", 2, 3},
    };
    for (const Step &step : steps) {
        // Each step sets its own starting mode, so a failed step does not disturb the ones after
        // it.
        view->setViewMode(step.from);
        A(step.selector)->performOnTarget(document);
        EXPECT_EQ(step.to, view->viewMode()) << step.selector << " from " << step.from;
    }
    // Without a VM none of them is enabled.
    EXPECT_FALSE(document->actionController()->enabledStateForAction(A("toggleViewModeSeamwork:")));
    document->setViewController(nullptr);
    view->release();
    document->actualClose();
}

TEST(DuiDocumentActionControllerTest, PowerCodesAndViewModesGiveTheirActions)
{
    NSAutoreleasePool pool;
    struct Case {
        int code;
        const char *primary;
        const char *alternate;
    };
    // Several codes share a pair of actions: 0 and 2 power off, 1 and 4 power on, 3 and 6 suspend.
    // The rows for -1 and 7 lie just outside the known codes and give no action in either form.
    const Case cases[] = {
        {-1, nullptr, nullptr},
        {0, "vmPowerOff:", "vmPowerOffAlt:"},
        {1, "vmPowerOn:", "vmPowerOnAlt:"},
        {2, "vmPowerOff:", "vmPowerOffAlt:"},
        {3, "vmPowerSuspend:", "vmPowerSuspendAlt:"},
        {4, "vmPowerOn:", "vmPowerOnAlt:"},
        {5, "vmPowerReset:", "vmPowerResetAlt:"},
        {6, "vmPowerSuspend:", "vmPowerSuspendAlt:"},
        {7, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        for (bool alternate : {false, true}) {
            DUIAction *action = DUIPowerActionForState(c.code, alternate);
            const char *expected = alternate ? c.alternate : c.primary;
            if (expected == nullptr) {
                EXPECT_EQ(nullptr, action) << c.code;
                continue;
            }
            ASSERT_NE(nullptr, action) << c.code;
            EXPECT_STREQ(expected, sel_getName(action->selector()));
            // Like the actions made by A(), these carry no object and no tag, so the selector
            // alone tells them apart.
            EXPECT_EQ(nullptr, action->representedObject());
            EXPECT_EQ(0, action->tag());
        }
    }
    // Mode 1 has no toggle, since the toggles lead back to it, so its action is the direct switch.
    // Modes 2 and 3 get their toggles, and a mode beyond them gets null.
    EXPECT_STREQ("switchToSingleWindowViewMode:",
                 sel_getName(DUIViewModeActionForMode(1)->selector()));
    EXPECT_STREQ("toggleViewModeFullScreen:", sel_getName(DUIViewModeActionForMode(2)->selector()));
    EXPECT_STREQ("toggleViewModeSeamwork:", sel_getName(DUIViewModeActionForMode(3)->selector()));
    EXPECT_EQ(nullptr, DUIViewModeActionForMode(4));
}

// A document window controller that loads a nib of the tests. It carries its own class info, with
// the base class's as parent, because classInfo() has to report the derived class.
class VMWindowController : public DUIDocumentWindowController {
public:
    static const NSClassInfo &Class()
    {
        // The static local is built on the first call and then shared, so each call returns the
        // same class info address.
        static const NSClassInfo info("DuiDocumentActionTestVMWindowController",
                                      &DUIDocumentWindowController::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::string classWindowNibName() const override { return "duiTestActionVMWindow"; }
};

// Declared early because the fixture below takes a PowerConfig by reference, while the full type
// needs PowerRow, which is defined after the fixture.
struct PowerConfig;

// Fixture for a document with a VM whose process runs. A test calls Open() first, since vm,
// document, window and controller are not usable before it. In the power states used here 1 is on,
// 2 is off and 3 is suspended.
class DuiDocumentActionVMTest : public VMDocumentTest {
protected:
    void SetUp() override
    {
        VMDocumentTest::SetUp();
        // The window side's host manager, so that the local host knows the guest families.
        hostMgr = (new DUIHostMgr)->init();
        // This replaces the host manager that the base fixture set up, so it has to follow the
        // base SetUp. BeforeHomeTearDown() puts the other one back.
        cui::SetHostMgr(hostMgr->adaptedHostMgr());
    }
    void TearDown() override
    {
        // A test may stop at a failed assertion with the VM still running. It is powered off here,
        // before the base class takes its surroundings away. A VM that is off or suspended needs
        // nothing, and vm is null if the document was not started.
        if (vm != nullptr && vm->powerState() != 2 && vm->powerState() != 3) {
            vm->setPowerState(2, false);
            Reaches(2);
        }
        VMDocumentTest::TearDown();
    }
    void BeforeHomeTearDown() override
    {
        // cui gets the base fixture's manager back before this one is released, so that it does
        // not go on using an adapter whose owner is gone.
        cui::SetHostMgr(hosts.get());
        NSRelease(hostMgr);
    }
    // Starts the document, gives it a window controller and completes the opening, in that order:
    // the window controller needs the document, and the opening is completed with the window
    // controller already there. The switches go to the VM process, while cfgLines are added to the
    // VM's configuration.
    void Open(const std::vector<std::string> &switches, const std::string &cfgLines)
    {
        StartDocument("vm1", switches, cfgLines);
        window = DUIDocumentWindowController::instanceForDocument<VMWindowController>(document);
        CompleteOpen(document);
        // The controller belongs to the document, so unlike those made with new in the tests above
        // it is not released here.
        controller = static_cast<DUIDocumentActionController *>(document->actionController());
    }
    // Performs the action on the document, as a menu item does.
    void Perform(const char *selector) { A(selector)->performOnTarget(document); }
    // The same for a power-off, whose confirmation the user accepts.
    void PerformConfirmed(const char *selector)
    {
        // The answer is scripted before the action is performed, so that it is ready when the
        // confirmation asks.
        dialogs.Script({ombrix::test::ScriptedAnswer()});
        Perform(selector);
    }
    std::string Title(const char *selector)
    {
        return TextOrNil(controller->menuTitleForAction(A(selector)));
    }
    std::string Button(const char *selector)
    {
        return TextOrNil(controller->buttonLabelForAction(A(selector)));
    }
    bool Enabled(const char *selector) { return controller->enabledStateForAction(A(selector)); }
    void ExpectPowerTable(const PowerConfig &config);

    DUIHostMgr *hostMgr = nullptr;
    VMWindowController *window = nullptr;
    DUIDocumentActionController *controller = nullptr;
};

TEST_F(DuiDocumentActionVMTest, PowerOnShowsTheWindowsAndTheVMReachesPoweredOn)
{
    Open({}, "");
    // Opening the document does not show its window; the power-on does, at once and before the VM
    // has reached the powered-on state.
    EXPECT_FALSE(window->window()->isVisible());
    ASSERT_TRUE(document->canPowerOn());
    Perform("vmPowerOn:");
    EXPECT_TRUE(window->window()->isVisible());
    ASSERT_TRUE(Reaches(1));
    EXPECT_TRUE(Logged(bundle, "power request poweredOn"));
    // A second request while it runs sends nothing.
    size_t requests = LoggedStarting(bundle, "power request poweredOn");
    Perform("vmPowerOn:");
    // Comparing with the count taken before the second request shows that nothing was added,
    // whatever number the first one logged.
    EXPECT_EQ(requests, LoggedStarting(bundle, "power request poweredOn"));
}

// What one power action should show in one state of the VM. The texts are literals, while the
// tooltip and short label are compared with what the VM itself returns for code.
struct PowerRow {
    const char *selector;
    bool enabled;
    const char *title;
    const char *button;
    const char *description;
    const char *image;
    int code;  // of the VM's own tooltip and short label
};

// The power actions in the VM's state, as the table says.
void ExpectRows(DUIDocumentActionController *c, DUIVM *vm, const char *when,
                const std::vector<PowerRow> &rows)
{
    for (const PowerRow &r : rows) {
        // The expectations are shared by all rows, so the trace names the state and the selector
        // of the row that failed.
        SCOPED_TRACE(std::string(when) + ": " + r.selector);
        DUIAction *action = A(r.selector);
        EXPECT_EQ(r.enabled, c->enabledStateForAction(action));
        EXPECT_EQ(r.title, TextOrNil(c->menuTitleForAction(action)));
        EXPECT_EQ(r.button, TextOrNil(c->buttonLabelForAction(action)));
        EXPECT_EQ(r.description, TextOrNil(c->descriptionLabelForAction(action)));
        EXPECT_EQ(r.image, TextOrNil(c->toolbarImageNameForAction(action)));
        // The tooltip and short label describe the configured type, for "Alt:" too.
        EXPECT_EQ(TextOrNil(vm->powerTooltip(r.code)), TextOrNil(c->tooltipForAction(action)));
        EXPECT_EQ(TextOrNil(vm->powerShortLabel(r.code)),
                  TextOrNil(c->shortLabelForAction(action)));
    }
}

// One configuration of the power types, with the rows expected while the VM is off, on and
// suspended. A state lists the actions worth checking there, not the full set.
struct PowerConfig {
    const char *name;
    const char *cfg;
    std::vector<PowerRow> off, on, suspended;
    const char *altPowerOffOption;  // as the stand-in receives it
};

// The plain selector follows the configured type and the "Alt:" one has the opposite type. With
// hard configured, vmPowerOff: reads "Force Shut Down" and vmPowerOffAlt: "Shut Down"; with soft
// configured the two change places. Starting has code 1 from off but 4 from suspended, where the
// titles speak of resuming. Reset has neither a description nor an image.
const PowerConfig kPowerConfigs[] = {
    {"hard (the default)",
     "",
     {
         {"vmPowerOn:", true, "Force Start Up", "Force start up", "Powered on", "toolbar-power-on",
          1},
         {"vmPowerOnAlt:", true, "Start Up", "Start up", "Powered on", "toolbar-power-on", 1},
         {"vmPowerOff:", false, "Force Shut Down", "Force shut down", "Powered off",
          "toolbar-power-off", 2},
         {"vmPowerSuspend:", false, "Force Suspend", "Force suspend", "Suspended",
          "toolbar-power-suspend", 3},
         {"vmPowerReset:", false, "Force Restart", "Force restart", "(nil)", "(nil)", 5},
     },
     {
         {"vmPowerOn:", false, "Force Start Up", "Force start up", "Powered on", "toolbar-power-on",
          1},
         {"vmPowerOff:", true, "Force Shut Down", "Force shut down", "Powered off",
          "toolbar-power-off", 2},
         {"vmPowerOffAlt:", true, "Shut Down", "Shut down", "Powered off", "toolbar-power-off", 2},
         {"vmPowerSuspend:", true, "Force Suspend", "Force suspend", "Suspended",
          "toolbar-power-suspend", 3},
         {"vmPowerSuspendAlt:", true, "Suspend", "Suspend", "Suspended", "toolbar-power-suspend",
          3},
         {"vmPowerReset:", true, "Force Restart", "Force restart", "(nil)", "(nil)", 5},
         {"vmPowerResetAlt:", true, "Restart", "Restart", "(nil)", "(nil)", 5},
         {"vmTogglePowerOnSuspend:", true, "Force Suspend", "Force suspend", "Suspended",
          "toolbar-power-suspend", 3},
     },
     {
         {"vmPowerOn:", true, "Force Resume", "Force resume", "Resuming", "toolbar-power-on", 4},
         {"vmPowerOnAlt:", true, "Resume", "Resume", "Resuming", "toolbar-power-on", 4},
         {"vmTogglePowerOnSuspend:", true, "Force Resume", "Force resume", "Resuming",
          "toolbar-power-on", 4},
     },
     "soft"},
    {"soft",
     "powerType.powerOn = \"soft\"\npowerType.powerOff = \"soft\"\n"
     "powerType.suspend = \"soft\"\npowerType.reset = \"soft\"\n",
     {
         {"vmPowerOn:", true, "Start Up", "Start up", "Powered on", "toolbar-power-on", 1},
         {"vmPowerOnAlt:", true, "Force Start Up", "Force start up", "Powered on",
          "toolbar-power-on", 1},
         {"vmPowerOffAlt:", false, "Force Shut Down", "Force shut down", "Powered off",
          "toolbar-power-off", 2},
     },
     {
         {"vmPowerOff:", true, "Shut Down", "Shut down", "Powered off", "toolbar-power-off", 2},
         {"vmPowerOffAlt:", true, "Force Shut Down", "Force shut down", "Powered off",
          "toolbar-power-off", 2},
         {"vmPowerSuspend:", true, "Suspend", "Suspend", "Suspended", "toolbar-power-suspend", 3},
         {"vmPowerResetAlt:", true, "Force Restart", "Force restart", "(nil)", "(nil)", 5},
         {"vmTogglePowerOnSuspendAlt:", true, "Force Suspend", "Force suspend", "Suspended",
          "toolbar-power-suspend", 3},
     },
     {
         {"vmPowerOn:", true, "Resume", "Resume", "Resuming", "toolbar-power-on", 4},
         {"vmPowerOnAlt:", true, "Force Resume", "Force resume", "Resuming", "toolbar-power-on", 4},
     },
     "hard"},
};

// Takes one VM from off to on, suspended, on again and off, and compares the rows at each of the
// first three stops. The stops build on each other, so a state that is not reached ends the walk.
void DuiDocumentActionVMTest::ExpectPowerTable(const PowerConfig &c)
{
    Open({}, c.cfg);
    // The action states are waited for apart from the power state, because the rows depend on both
    // and reaching a power state does not yet mean that the actions are ready.
    ASSERT_TRUE(Wait([&] { return vm->powerOnActionState() == 1; }));
    ExpectRows(controller, vm, "off", c.off);
    Perform("vmPowerOn:");
    ASSERT_TRUE(Reaches(1));
    ASSERT_TRUE(Wait([&] { return vm->powerOffActionState() == 1; }));
    ExpectRows(controller, vm, "on", c.on);
    Perform("vmPowerSuspend:");
    ASSERT_TRUE(Reaches(3));
    // The suspend action has to report 3 before the rows are read, otherwise they could be
    // compared while the suspend is still settling.
    ASSERT_TRUE(Wait([&] { return vm->powerSuspendActionState() == 3; }));
    ExpectRows(controller, vm, "suspended", c.suspended);
    // A suspended VM is resumed first, so that the alternate power-off acts on a running one.
    Perform("vmPowerOn:");
    ASSERT_TRUE(Reaches(1));
    // The alternate power-off is sent with the opposite of the configured type.
    PerformConfirmed("vmPowerOffAlt:");
    ASSERT_TRUE(Reaches(2));
    // For the hard configuration the option received is "soft", and the other way round. This
    // checks what was sent, where the rows check what is shown.
    EXPECT_TRUE(Logged(bundle, std::string("power request option ") + c.altPowerOffOption));
}

TEST_F(DuiDocumentActionVMTest, ThePowerActionsOfAHardConfiguredVM)
{
    // The configurations are picked by position, so the entries of kPowerConfigs have to keep
    // their order for the test names to stay true.
    ExpectPowerTable(kPowerConfigs[0]);
}

TEST_F(DuiDocumentActionVMTest, ThePowerActionsOfASoftConfiguredVM)
{
    ExpectPowerTable(kPowerConfigs[1]);
}

TEST_F(DuiDocumentActionVMTest, DuringAHeldSoftPowerOffOnlyTheHardFormIsEnabled)
{
    // The guest holds its soft shutdown for 3000 ms, which leaves time to look at the state in
    // between. The checks up to the next Reaches(2) have to fit into that time.
    Open({"ombrix.test.softPowerOffHeldMs=3000"}, "powerType.powerOff = \"soft\"\n");
    Perform("vmPowerOn:");
    ASSERT_TRUE(Reaches(1));
    PerformConfirmed("vmPowerOff:");
    // Action state 2 means that the power-off is under way. The VM's power state does not show
    // this, as it changes to off only at the end.
    ASSERT_TRUE(Wait([&] { return vm->powerOffActionState() == 2; }));
    EXPECT_TRUE(Logged(bundle, "soft power-off held"));
    EXPECT_FALSE(Enabled("vmPowerOff:"));
    EXPECT_EQ("Shutting Down...", Title("vmPowerOff:"));
    EXPECT_EQ("Shutting down...", Button("vmPowerOff:"));
    EXPECT_TRUE(Enabled("vmPowerOffAlt:"));
    // The forced form keeps its ordinary menu title, since it can still be chosen, while its
    // button text already speaks of the shutdown in progress.
    EXPECT_EQ("Force Shut Down", Title("vmPowerOffAlt:"));
    EXPECT_EQ("Forcing shut down...", Button("vmPowerOffAlt:"));
    EXPECT_EQ(TextOrNil(vm->powerTooltip(2)),
              TextOrNil(controller->tooltipForAction(A("vmPowerOffAlt:"))));
    // The guest finishes shutting down.
    ASSERT_TRUE(Reaches(2));
    EXPECT_TRUE(Logged(bundle, "held soft power-off answered"));
    // The action state may lag behind the power state, so it is waited for before the title is
    // expected to return to its resting form.
    ASSERT_TRUE(Wait([&] { return vm->powerOffActionState() != 2; }));
    EXPECT_EQ("Shut Down", Title("vmPowerOff:"));
}

TEST_F(DuiDocumentActionVMTest, WithSuspendDisabledTheToggleActsAsPowerOffAndTheStatusNamesLinux)
{
    NSArray *linux = hostMgr->clientHost()->guestOSesByFamily(String("linux"));
    ASSERT_TRUE(linux != nullptr && linux->count() > 0);
    // The guest key comes from the host's own list, so the test does not depend on one particular
    // key. This list is why SetUp() installs a real host manager.
    std::string guest = TextOrNil(static_cast<DUIGuestOSInfo *>(linux->objectAtIndex(0))->key());
    // No power type is configured here, so the hard default applies and the toggle below reads
    // "Force Start Up".
    Open({}, "suspend.disabled = \"TRUE\"\nguestOS = \"" + guest + "\"\n");
    EXPECT_EQ("Linux is off", Title("currentPowerState:"));
    EXPECT_EQ("Force Start Up", Title("vmTogglePowerOnOffSuspend:"));
    Perform("vmTogglePowerOnOffSuspend:");
    ASSERT_TRUE(Reaches(1));
    ASSERT_TRUE(Wait([&] { return vm->powerOffActionState() == 1; }));
    EXPECT_EQ("Linux is running", Title("currentPowerState:"));
    // With suspend disabled the toggle is compared with vmPowerOff: itself rather than with a
    // literal, because it should take over that action's title and enabled state.
    EXPECT_EQ(Title("vmPowerOff:"), Title("vmTogglePowerOnOffSuspend:"));
    EXPECT_EQ(Enabled("vmPowerOff:"), Enabled("vmTogglePowerOnOffSuspend:"));
    EXPECT_TRUE(Enabled("vmTogglePowerOnOffSuspend:"));
    EXPECT_TRUE(Enabled("togglePause:"));
    PerformConfirmed("vmTogglePowerOnOffSuspend:");
    ASSERT_TRUE(Reaches(2));
    // Being off could also follow from something else, so the log is checked too: no suspend was
    // requested along the way.
    EXPECT_EQ(0u, LoggedStarting(bundle, "power request suspended"));
}

TEST_F(DuiDocumentActionVMTest, AnOpenDialogDisablesEveryAction)
{
    Open({}, "");
    // These two have to be enabled beforehand, or the disabled results below would not show that
    // the dialog is the cause.
    ASSERT_TRUE(Enabled("vmPowerOn:"));
    ASSERT_TRUE(Enabled("onSelectDocument:"));
    ScriptedUser user;
    // The answer is scripted now but given while runUntil() turns the loop, so the dialog stays
    // open during the checks in between.
    user.answerAlert(0);
    cui::Dlg *info = document->dlgMgr()->adaptedDlgMgr()->NewInfo("Ready.", "");
    ASSERT_TRUE(document->dlgMgr()->hasDialog());
    for (const char *selector : kAllActions) {
        EXPECT_FALSE(Enabled(selector)) << selector;
    }
    bool gone = false;
    // The destroyed signal marks the real end of the dialog. The actions are looked at again after
    // it, not right after the answer.
    sigc::connection c = info->destroyed.connect([&gone] { gone = true; });
    ASSERT_TRUE(user.runUntil([&gone] { return gone; }));
    EXPECT_TRUE(Enabled("vmPowerOn:"));
}

// The guest's reports for the guest-application and tray tests, numbered as the stand-in reads
// them.
std::vector<std::string> GuestState(const std::vector<std::string> &rels)
{
    std::vector<std::string> switches;
    for (size_t i = 0; i < rels.size(); i++) {
        // Numbering starts at 1 and follows the order of the list. With kToolsRunning first, the
        // first switch is "ombrix.test.guestState1=rux/guestTools/runningStatus=running".
        switches.push_back("ombrix.test.guestState" + std::to_string(i + 1) + "=" + rels[i]);
    }
    return switches;
}

// The first two reports satisfy the wait in StartWithTools(), so each test that uses it passes
// both. The others add guest capabilities one by one, and a test leaves out those whose absence it
// wants to see.
const char kToolsRunning[] = "rux/guestTools/runningStatus=running";
const char kToolsDaemon[] = "rux/guestTools/toolsAppsRunning/daemon=1";
const char kShellAction[] = "guest/caps/ghiFeatures/cmdShellAction=1";
const char kShellRun[] = "guest/caps/ghiFeatures/shellActionRun=1";
const char kTrayIcons[] = "guest/caps/ghiFeatures/trayIcons=1";
// The prefix of lines logged by the class method itself. A request that gives up later logs under
// updateState instead, so tests can tell the two apart.
const char kMethod[] =
    "+[DUIRunGuestApp runGuestApp:withLocations:withFileHandlers:withURLHandlers:vmConfigPath:"
    "waitForDockerQuit:vmUUID:]";

// Fixture for running guest applications. It counts launches by the lines the VM process writes to
// its log, and it can put a live process in the place of an application's old Docker.
class DuiDocumentGuestAppTest : public DuiDocumentActionVMTest {
protected:
    // A powered-on VM whose tools run, its document known to the document controller.
    void StartWithTools(const std::vector<std::string> &rels, const std::string &cfgLines = "")
    {
        Open(GuestState(rels), cfgLines);
        // runGuestApp receives a configuration path and an identifier, not a document, so the
        // document must be known to the shared controller to be found.
        DUIDocumentController::sharedDocumentController()->addDocument(document);
        Perform("vmPowerOn:");
        // Powered on comes before the tools are up, so the daemon and the running status are
        // waited for separately.
        ASSERT_TRUE(Reaches(1));
        ASSERT_TRUE(
            Wait([&] { return vm->isToolsDaemonRunning() && vm->toolsRunningStatus() == 0; }));
    }
    // Collects the launch lines in the order they were logged, whether the application was opened
    // directly or through a shell action.
    std::vector<std::string> Launches()
    {
        std::vector<std::string> lines;
        for (const std::string &line : ReadLines(bundle.logPath)) {
            // 21 and 18 are the lengths of the two prefixes with their closing space, and have to
            // change together with them. A line shorter than its prefix simply does not match.
            if (line.compare(0, 21, "ghi guestShellAction ") == 0 ||
                line.compare(0, 18, "ghi openGuestFile ") == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Waits for at least count launches, so a test that must rule out extra ones compares the full
    // list afterwards.
    bool LaunchesReach(size_t count)
    {
        return Wait([&] { return Launches().size() >= count; });
    }
    // A VM with tools, as above, and the old Docker of "C:/Editor.exe": a process of the
    // user's table (kept in runtime) holding the application's bundle identifier.
    void StartWithOldDocker(const ombrix::test::TempDir &runtime, pid_t *docker)
    {
        // Proxy applications are known by the VM's identifier.
        ASSERT_NO_FATAL_FAILURE(
            StartWithTools({kToolsRunning, kToolsDaemon},
                           "uuid.bios = \"56 4d 12 34 56 78 9a bc-de f0 12 34 56 78 9a bc\"\n"));
        // posix_spawn takes pointers to writable characters, so the arguments are arrays and not
        // string literals.
        char sleepProgram[] = "/bin/sleep";
        char seconds[] = "120";
        char *argv[] = {sleepProgram, seconds, nullptr};
        ASSERT_EQ(0, posix_spawn(docker, sleepProgram, nullptr, nullptr, argv, nullptr));
        // Recorded at once, before the next assertion can end this function, so that TearDown()
        // ends the process in any case.
        oldDocker = *docker;
        // The identifier is made from the VM's identifier and the application's path, which is why
        // the configuration above fixes uuid.bios. With another value the proxy manager would not
        // recognise the process.
        const std::string identifier =
            dui::proxyApp::BundleIdentifier(TextOrNil(vm->vmUUID()), "C:/Editor.exe");
        ASSERT_EQ(noErr,
                  Carbon_RegisterApplication(*docker, identifier.c_str(),
                                             runtime.file("Editor.app").c_str(), false, false));
        dui::DUIProxyAppMgr *proxies =
            dynamic_cast<dui::GuestAppMgr *>(vm->adaptedVM()->GetGuestAppMgr())->GetProxyAppMgr();
        // Confirms that the manager sees the Docker as running. Without this a waiting test could
        // pass for the wrong reason, with nothing to wait for.
        ASSERT_TRUE(proxies->isProxyAppWithGuestAppURIRunning("C:/Editor.exe"));
    }
    void EndOldDocker(pid_t docker)
    {
        // Cleared first, so that a failed assertion below does not make TearDown() kill the same
        // process again.
        oldDocker = 0;
        ASSERT_EQ(0, kill(docker, SIGKILL));
        // A killed child keeps its process entry until its parent collects it, so without waitpid
        // it could still look alive to the code that waits for its end.
        ASSERT_EQ(docker, waitpid(docker, nullptr, 0));
    }
    void TearDown() override
    {
        if (oldDocker != 0) {
            EndOldDocker(oldDocker);
        }
        // A test's clock reads a local variable of that test, which is gone once an assertion has
        // left the test early. The real clock therefore returns before the base TearDown() turns
        // the loop.
        NSDateSetClock(nullptr);
        DuiDocumentActionVMTest::TearDown();
    }
    pid_t oldDocker = 0;
};

TEST_F(DuiDocumentGuestAppTest, TheLaunchActionOpensTheMenuItemsApplicationInTheGuest)
{
    ASSERT_NO_FATAL_FAILURE(StartWithTools({kToolsRunning, kToolsDaemon}));
    ombrix::test::LogLineCapture log;
    // A VM nobody knows, without a configuration path: logged, nothing sent.
    DUIRunGuestApp::runGuestApp(String("C:/Other.exe"), nullptr, nullptr, nullptr, String(""),
                                false, String("56 4d 00 00 00 00 00 00-00 00 00 00 00 00 00 00"));
    EXPECT_TRUE(log.Has(std::string(kMethod) + ": Unable to find document\n"));
    ASSERT_TRUE(Enabled("launchGuestApp:"));
    // A menu item without an application has nothing to run.
    Perform("launchGuestApp:");
    // The two spaces are intended: the name between them is empty, because the action carries no
    // represented object.
    EXPECT_TRUE(log.Has(std::string(kMethod) + ": Running guest app  failed, giving up.\n"));
    // The represented object of the menu item is the application's path in the guest.
    DUIActionMake(Sel("launchGuestApp:"), String("C:/Editor.exe"), 0)->performOnTarget(document);
    ASSERT_TRUE(LaunchesReach(1));
    // The guest has not reported the shell action capabilities, so the application is opened with
    // openGuestFile. The next test reports them and gets guestShellAction.
    EXPECT_EQ(std::vector<std::string>{"ghi openGuestFile fileName=C:/Editor.exe"}, Launches());
}

TEST_F(DuiDocumentGuestAppTest, LocationsGoThroughTheRunShellActionAndBadOnesAreLeftOut)
{
    // Both capabilities are reported: shell actions in general, and the run action in particular.
    ASSERT_NO_FATAL_FAILURE(StartWithTools({kToolsRunning, kToolsDaemon, kShellAction, kShellRun}));
    ombrix::test::LogLineCapture log;
    NSMutableArray *locations = NSMutableArray::array();
    // One web address, one text that is no URL, and one host file the guest has no share for. The
    // request still goes out with the location that can be used.
    locations->addObject(String("https://server.example/a.txt"));
    locations->addObject(String("no url at all"));
    locations->addObject(String(home.dir().file("unshared.txt")));
    DUIRunGuestApp::runGuestApp(String("C:/Editor.exe"), locations, nullptr, nullptr,
                                vm->filename(), false, vm->vmUUID());
    ASSERT_TRUE(LaunchesReach(1));
    std::string sent = Launches()[0];
    EXPECT_EQ("ghi guestShellAction", sent.substr(0, 20));
    EXPECT_NE(std::string::npos, sent.find("actionURI=x-ombrix-action:///run"));
    EXPECT_NE(std::string::npos, sent.find("targetURI=C:/Editor.exe"));
    EXPECT_NE(std::string::npos, sent.find("locationURI=https://server.example/a.txt"));
    EXPECT_EQ(std::string::npos, sent.find("unshared"));
}

TEST_F(DuiDocumentGuestAppTest, LocationsOfTwoTargetsGiveOneRunShellActionEach)
{
    ASSERT_NO_FATAL_FAILURE(StartWithTools({kToolsRunning, kToolsDaemon, kShellAction, kShellRun}));
    NSMutableDictionary *mail = NSMutableDictionary::dictionary();
    // A URL handler is found by scheme, and its "run" entry names the target. The https locations
    // have no entry here and stay with the application the request was made for.
    mail->setObject(String("C:/Mail.exe"), "run");
    NSMutableDictionary *urlHandlers = NSMutableDictionary::dictionary();
    urlHandlers->setObject(mail, "mailto");
    NSMutableArray *locations = NSMutableArray::array();
    locations->addObject(String("https://server.example/a.txt"));
    locations->addObject(String("mailto:b@server.example"));
    locations->addObject(String("https://server.example/c.txt"));
    DUIRunGuestApp::runGuestApp(String("C:/Browser.exe"), locations, nullptr, urlHandlers,
                                vm->filename(), false, vm->vmUUID());
    ASSERT_TRUE(LaunchesReach(2));
    // Locations are grouped by target, in the order the targets first appear: a.txt and c.txt
    // share the first action although the mail address stands between them, and the mail address
    // goes alone to C:/Mail.exe.
    const std::vector<std::string> sent = Launches();
    ASSERT_EQ(2u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].find("targetURI=C:/Browser.exe"));
    EXPECT_NE(std::string::npos, sent[0].find("locationURI=https://server.example/a.txt"));
    EXPECT_NE(std::string::npos, sent[0].find("locationURI=https://server.example/c.txt"));
    EXPECT_EQ(std::string::npos, sent[0].find("mailto"));
    EXPECT_NE(std::string::npos, sent[1].find("targetURI=C:/Mail.exe"));
    EXPECT_NE(std::string::npos, sent[1].find("locationURI=mailto:b@server.example"));
    EXPECT_EQ(std::string::npos, sent[1].find("https"));
}

TEST_F(DuiDocumentGuestAppTest, AnOffVMIsPoweredOnWithItsWindowsAndTheAppRunsAfterTheTools)
{
    // The VM is left off on purpose. The request itself has to power it on, so StartWithTools()
    // would not do here.
    Open(GuestState({kToolsRunning, kToolsDaemon}), "");
    DUIDocumentController::sharedDocumentController()->addDocument(document);
    ASSERT_FALSE(window->window()->isVisible());
    DUIRunGuestApp::runGuestApp(String("C:/Editor.exe"), nullptr, nullptr, nullptr, vm->filename(),
                                false, vm->vmUUID());
    EXPECT_TRUE(window->window()->isVisible());
    // The request stays pending: the windows are already shown, but nothing may be sent before the
    // guest is up.
    EXPECT_TRUE(Launches().empty());
    ASSERT_TRUE(Reaches(1));
    ASSERT_TRUE(LaunchesReach(1));
    EXPECT_TRUE(vm->isToolsDaemonRunning());
    EXPECT_EQ(std::vector<std::string>{"ghi openGuestFile fileName=C:/Editor.exe"}, Launches());
}

// A pending request looks at its time limit when an event reaches it, not through a timer of its
// own in this case. The test moves a clock by hand and sends events to separate the two.
TEST_F(DuiDocumentGuestAppTest, WithoutRunningToolsTheRunGivesUpOnceAtTheFirstEventAfterTenMinutes)
{
    Open({}, "");
    DUIDocumentController::sharedDocumentController()->addDocument(document);
    Perform("vmPowerOn:");
    ASSERT_TRUE(Reaches(1));
    const std::string givingUp =
        "-[DUIRunGuestApp(Private) updateState]: Running guest app C:/Editor.exe failed, giving "
        "up.\n";
    double now = 1'800'000'000;
    // The clock reads now by reference, so adding to now moves the time for the code under test.
    // It is installed before the request is made, so that the request's start is measured by it.
    NSDateSetClock([&] { return now; });
    ombrix::test::LogLineCapture log;
    DUIRunGuestApp::runGuestApp(String("C:/Editor.exe"), nullptr, nullptr, nullptr, vm->filename(),
                                false, vm->vmUUID());
    auto event = [&] {
        // Posting that a document was opened is one of the events that make a pending request
        // check its state again.
        NSNotificationCenter::defaultCenter()->postNotificationName(DUIDocumentDidOpenNotification,
                                                                    document);
    };
    now += 600;
    event();
    // Exactly 600 seconds is still within the limit; 601 is past it.
    EXPECT_FALSE(log.Contains("giving up"));
    now += 1;
    // The limit has passed, but without an event nothing is logged yet.
    EXPECT_FALSE(log.Contains("giving up"));
    event();
    EXPECT_TRUE(log.Has(givingUp));
    // The request ended with the first report, so a further event finds nothing to give up.
    event();
    EXPECT_EQ(1u, log.Count(givingUp));
    NSDateSetClock(nullptr);
    EXPECT_TRUE(Launches().empty());
}

// A request asked to wait for the application's quitting Docker sends nothing while that
// Docker runs and starts the application once it is gone; without the wait it starts at once.
TEST_F(DuiDocumentGuestAppTest, ARunWaitingForAQuittingDockerStartsOnceItIsGone)
{
    ombrix::test::TempDir runtime;
    // The process table lives in this directory, so the variable is set before
    // StartWithOldDocker() registers the process there.
    ombrix::test::ScopedEnv table("XDG_RUNTIME_DIR", runtime.path().c_str());
    pid_t docker = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithOldDocker(runtime, &docker));
    const std::string opened = "ghi openGuestFile fileName=C:/Editor.exe";

    // The same request without waiting is sent although the Docker runs, which shows that the
    // flag, and not the Docker alone, holds back the second one.
    DUIRunGuestApp::runGuestApp(String("C:/Editor.exe"), nullptr, nullptr, nullptr, vm->filename(),
                                false, vm->vmUUID());
    ASSERT_TRUE(LaunchesReach(1));
    DUIRunGuestApp::runGuestApp(String("C:/Editor.exe"), nullptr, nullptr, nullptr, vm->filename(),
                                true, vm->vmUUID());
    // Several ticks of the wait's timer pass with the Docker still there.
    Passes(50);
    EXPECT_EQ(std::vector<std::string>{opened}, Launches());
    ASSERT_NO_FATAL_FAILURE(EndOldDocker(docker));
    ASSERT_TRUE(LaunchesReach(2));
    // The full list is compared, since LaunchesReach(2) would also accept a third launch.
    EXPECT_EQ((std::vector<std::string>{opened, opened}), Launches());
    // The timer ended with the wait: nothing more is sent.
    Passes(30);
    EXPECT_EQ(2u, Launches().size());
}

// The wait's timer is an event of the request: past the time limit a tick gives up, once,
// and the request is gone; the Docker's end afterwards starts nothing.
TEST_F(DuiDocumentGuestAppTest, ARunGivesUpWhileWaitingForADockerAndStartsNothingAfter)
{
    ombrix::test::TempDir runtime;
    ombrix::test::ScopedEnv table("XDG_RUNTIME_DIR", runtime.path().c_str());
    pid_t docker = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithOldDocker(runtime, &docker));
    const std::string givingUp =
        "-[DUIRunGuestApp(Private) updateState]: Running guest app C:/Editor.exe failed, giving "
        "up.\n";
    double now = 1'800'000'000;
    NSDateSetClock([&] { return now; });
    ombrix::test::LogLineCapture log;
    DUIRunGuestApp::runGuestApp(String("C:/Editor.exe"), nullptr, nullptr, nullptr, vm->filename(),
                                true, vm->vmUUID());
    // The timer ticks while the clock stands still, so ticks alone do not use up the limit.
    Passes(20);
    EXPECT_FALSE(log.Contains("giving up"));
    // 601 seconds is just past the limit of 600. No notification is posted this time, so it is the
    // next timer tick that notices.
    now += 601;
    EXPECT_TRUE(Wait([&] { return log.Contains("giving up"); }));
    Passes(30);
    EXPECT_EQ(1u, log.Count(givingUp));
    // The Docker's end is what the request was waiting for. Ending it now shows that the request
    // no longer listens.
    ASSERT_NO_FATAL_FAILURE(EndOldDocker(docker));
    Passes(30);
    NSDateSetClock(nullptr);
    EXPECT_TRUE(Launches().empty());
}

// Any application's launch is an event of a waiting request: past its time limit, the launch
// of another application makes it give up; once it is gone, launches reach nothing.
TEST_F(DuiDocumentGuestAppTest, AnApplicationsLaunchIsAnEventOfAWaitingRun)
{
    Open({}, "");
    DUIDocumentController::sharedDocumentController()->addDocument(document);
    Perform("vmPowerOn:");
    ASSERT_TRUE(Reaches(1));
    // The application is registered under the path that launchOther opens, and forgotten at the
    // end so that later tests do not find it.
    LaunchServices_RegisterApplication("com.example.other", "/Applications/Other.app");
    auto launchOther = [] {
        FSRef ref = {};
        snprintf(ref.path, sizeof ref.path, "%s", "/Applications/Other.app");
        LSApplicationParameters params = {
            0, kLSLaunchDontSwitch, &ref, nullptr, nullptr, nullptr, nullptr};
        return LSOpenApplication(&params, nullptr);
    };
    const std::string givingUp =
        "-[DUIRunGuestApp(Private) updateState]: Running guest app C:/Editor.exe failed, giving "
        "up.\n";
    double now = 1'800'000'000;
    NSDateSetClock([&] { return now; });
    ombrix::test::LogLineCapture log;
    {
        // The pool bounds the life of the request: it is still there for the first launch and
        // released at the closing brace, before the second one.
        NSAutoreleasePool pool;
        DUIRunGuestApp::runGuestApp(String("C:/Editor.exe"), nullptr, nullptr, nullptr,
                                    vm->filename(), false, vm->vmUUID());
        now += 601;
        EXPECT_FALSE(log.Contains("giving up"));
        ASSERT_EQ(noErr, launchOther());
        // No loop is turned in between, so the giving up happens within the launch call itself.
        EXPECT_EQ(1u, log.Count(givingUp));
    }
    // The request is gone with its pool.
    ASSERT_EQ(noErr, launchOther());
    EXPECT_EQ(1u, log.Count(givingUp));
    NSDateSetClock(nullptr);
    LaunchServices_ForgetApplications();
    EXPECT_TRUE(Launches().empty());
}

TEST_F(DuiDocumentGuestAppTest, WithoutTheTrayCapabilityTheSystemTrayToggleIsDisabled)
{
    ASSERT_NO_FATAL_FAILURE(StartWithTools({kToolsRunning, kToolsDaemon}));
    ASSERT_NE(nullptr, vm->notificationAreaMgr());
    // Asking twice gives the same manager, so code may keep using the one it got first.
    EXPECT_EQ(vm->notificationAreaMgr(), vm->notificationAreaMgr());
    EXPECT_FALSE(vm->notificationAreaMgr()->canGuestDoNotificationArea());
    EXPECT_FALSE(Enabled("toggleShowSystemTray:"));
}

TEST_F(DuiDocumentGuestAppTest, TheSystemTrayToggleWritesTheOptionAndFollowsTheTaskbar)
{
    ASSERT_NO_FATAL_FAILURE(StartWithTools({kToolsRunning, kToolsDaemon, kTrayIcons}));
    DUINotificationAreaMgr *tray = vm->notificationAreaMgr();
    ASSERT_TRUE(Wait([&] { return tray->canGuestDoNotificationArea(); }));
    EXPECT_TRUE(Enabled("toggleShowSystemTray:"));
    struct Step {
        bool shownAfter;
        const char *title;
        const char *written;
    };
    // The starting setting is read and not assumed, and the steps are worked out from it. If the
    // tray is shown at first, the first toggle writes "FALSE" and offers "Show System Tray in
    // Seamwork", and the second brings both back.
    const bool shown = tray->showsNotificationAreaInSeamworkMode();
    EXPECT_EQ(shown ? "Hide System Tray in Seamwork" : "Show System Tray in Seamwork",
              Title("toggleShowSystemTray:"));
    const Step steps[] = {
        {!shown, !shown ? "Hide System Tray in Seamwork" : "Show System Tray in Seamwork",
         !shown ? "TRUE" : "FALSE"},
        {shown, shown ? "Hide System Tray in Seamwork" : "Show System Tray in Seamwork",
         shown ? "TRUE" : "FALSE"},
    };
    for (const Step &step : steps) {
        Perform("toggleShowSystemTray:");
        // The setting changes some time after the action, so the title and the file are read once
        // it has arrived.
        ASSERT_TRUE(
            Wait([&] { return tray->showsNotificationAreaInSeamworkMode() == step.shownAfter; }));
        EXPECT_EQ(step.title, Title("toggleShowSystemTray:"));
        ombrix::test::RuxEntries rux = ombrix::test::ReadRux(bundle.cfgPath);
        EXPECT_EQ(step.written, rux["notificationArea.enabled"]) << step.title;
    }
    // With the guest's taskbar shown in Seamwork there is no tray of its own to show.
    Perform("toggleShowTaskbarInSeamworkMode:");
    ASSERT_TRUE(Wait([&] { return vm->guestShowsTaskbarInSeamworkMode(); }));
    EXPECT_FALSE(Enabled("toggleShowSystemTray:"));
    // None of the toggles may have asked the user anything.
    EXPECT_TRUE(dialogs.dialogs().empty());
}

}  // namespace
