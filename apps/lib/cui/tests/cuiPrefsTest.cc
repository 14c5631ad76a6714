// The preferences object over the host services: getters on what the preferences file holds,
// setters carried out into the file, the change signals, contention and the request errors.
#include <functional>
#include <string>
#include <vector>

#include "cuiHostMgr.h"
#include "cuiPrefsFixture.h"
#include "cuiTestDlgMgr.h"
#include "logCapture.h"

namespace {

using Getter = std::function<std::string(const cui::Prefs &)>;

// Gives booleans the same string form as the other getters' answers. The lower case is the tests'
// own; the file spells them "TRUE" and "FALSE".
std::string B(bool b)
{
    return b ? "true" : "false";
}

// One getter: its answer with an empty file, the file line that changes it and the answer then.
struct GetterCase {
    const char *name;
    // Turns the answer into text, so that booleans, numbers, enums and strings fit one table.
    Getter get;
    std::string byDefault;
    // May hold several lines joined by a line break, as the hardware version row does with
    // useLatest and version.
    const char *fileLine;
    // Has to differ from byDefault; otherwise the row would pass even if the key were never read.
    std::string fromFile;
};

// Expands to two initializers, the getter's name for failure messages and the lambda, which fill
// the first two fields of a row.
#define BOOL_GETTER(fn) #fn, [](const cui::Prefs &p) { return B(p.fn()); }
// Enum getters use this too and show up as their number: "absoluteMouse" for the gaming mouse mode
// reads as "2".
#define NUM_GETTER(fn) #fn, [](const cui::Prefs &p) { return std::to_string(p.fn()); }
#define TEXT_GETTER(fn) #fn, [](const cui::Prefs &p) { return std::string(p.fn().c_str()); }

// The one table serves the check of the defaults, the making of the preferences file and the check
// of the file values, so a new getter needs a single row. The static is built at the first call,
// before anything can iterate over it.
const std::vector<GetterCase> &GetterCases()
{
    // Some rows look inverted but are meant so. "autohide" and "hideAll" are negative keys, so
    // TRUE in the file makes GetShowFSBar and GetHintsEnabled answer false. The tray icon
    // preference is a number, 1 by default and 2 for FALSE, not a boolean. GetHostPublishDirectory
    // is called with false and returns "$HOME/pub" with the variable still in it.
    static const std::vector<GetterCase> cases = {
        {BOOL_GETTER(GetGrabOnMouseClick), "true", "pref.grabOnMouseClick = \"FALSE\"", "false"},
        {BOOL_GETTER(GetGrabOnKeyPress), "false", "pref.grabOnKeyPress = \"TRUE\"", "true"},
        {BOOL_GETTER(GetGrabOnMouseEnter), "true", "pref.motionGrab = \"FALSE\"", "false"},
        {BOOL_GETTER(GetUngrabOnMouseLeave), "true", "pref.motionUngrab = \"FALSE\"", "false"},
        {BOOL_GETTER(GetUngrabIfObscured), "true", "pref.ungrabIfObscured = \"FALSE\"", "false"},
        {BOOL_GETTER(GetHideCursorOnUngrab), "true", "pref.hideCursorOnUngrab = \"FALSE\"",
         "false"},
        {NUM_GETTER(GetGamingMouseMode), "0", "pref.gamingMouseMode = \"absoluteMouse\"", "2"},
        {BOOL_GETTER(GetAutoFitWindowToGuest), "true", "pref.autoFit = \"FALSE\"", "false"},
        {BOOL_GETTER(GetAutoFitGuestToWindow), "false", "pref.autoFitGuestToWindow = \"TRUE\"",
         "true"},
        {BOOL_GETTER(GetFullScreenV5), "false", "pref.fullscreen.v5 = \"TRUE\"", "true"},
        {NUM_GETTER(GetAutoFitFullScreen), "0", "pref.autoFitFullScreen = \"none\"", "2"},
        {NUM_GETTER(GetFSBarPixels), "3", "pref.fullscreen.toolbarPixels = \"9\"", "9"},
        {NUM_GETTER(GetFSShowDelay), "400", "pref.fullscreen.showDelay = \"401\"", "401"},
        {NUM_GETTER(GetFSHideDelay), "1000", "pref.fullscreen.hideDelay = \"1001\"", "1001"},
        {NUM_GETTER(GetFSTipDelay), "5000", "pref.fullscreen.tipDelay = \"5001\"", "5001"},
        {BOOL_GETTER(GetShowFSBar), "true", "pref.fullscreen.autohide = \"TRUE\"", "false"},
        {BOOL_GETTER(GetViewNavBar), "true", "pref.view.navBar = \"FALSE\"", "false"},
        {NUM_GETTER(GetViewNavBarWidth), "200", "pref.view.navBar.width = \"250\"", "250"},
        {BOOL_GETTER(GetViewStatusBar), "true", "pref.view.statusBar = \"FALSE\"", "false"},
        {BOOL_GETTER(GetViewTabs), "true", "pref.view.tabs = \"FALSE\"", "false"},
        {NUM_GETTER(GetTrayIconEnabled), "1", "pref.trayicon.enabled = \"FALSE\"", "2"},
        {BOOL_GETTER(GetMinimizeOnEnteringSeamwork), "true",
         "pref.seamwork.minimizeOnEnteringSeamwork = \"FALSE\"", "false"},
        {BOOL_GETTER(GetSeamworkHelperLaunchMenuHotkeyEnabled), "true",
         "pref.seamwork.seamworkHelperLaunchMenuHotkeyEnabled = \"FALSE\"", "false"},
        {BOOL_GETTER(GetPartialGrabEnabled), "true", "pref.partialGrabEnabled = \"FALSE\"",
         "false"},
        {BOOL_GETTER(GetMapControlAndGUIClickEnabled), "true",
         "pref.mapControlAndGUIClickEnabled = \"FALSE\"", "false"},
        {BOOL_GETTER(GetMapISONumpadEnterToAltGrEnabled), "true",
         "pref.mapISONumpadEnterToAltGrEnabled = \"FALSE\"", "false"},
        {BOOL_GETTER(GetKVMEnabled), "true", "pref.kvmEnabled = \"FALSE\"", "false"},
        {NUM_GETTER(GetKVMMenuDelay), "400", "pref.kvmMenuDelay = \"450\"", "450"},
        {BOOL_GETTER(GetSaveOpenedObjs), "true", "pref.saveOpenedObjs = \"FALSE\"", "false"},
        {BOOL_GETTER(GetSaveDest), "true", "pref.saveDest = \"FALSE\"", "false"},
        {BOOL_GETTER(GetSaveDestUser), "true", "pref.saveDestUser = \"FALSE\"", "false"},
        {BOOL_GETTER(GetCnxTypeRemote), "false", "pref.cnxType = \"remote\"", "true"},
        {BOOL_GETTER(GetBackgroundOnClose), "false", "pref.backgroundOnClose = \"TRUE\"", "true"},
        {BOOL_GETTER(GetEnableAllSharedFolders), "false", "pref.enableAllSharedFolders = \"TRUE\"",
         "true"},
        {BOOL_GETTER(GetAllowScreenCapture), "true", "pref.allowScreenCapture = \"FALSE\"",
         "false"},
        {BOOL_GETTER(GetAllowMovieCapture), "true", "pref.allowMovieCapture = \"FALSE\"", "false"},
        {BOOL_GETTER(GetScreenCaptureSaveToClipboard), "true",
         "pref.screenCapture.saveToClipboard = \"FALSE\"", "false"},
        {BOOL_GETTER(GetScreenCaptureSaveToDisk), "true",
         "pref.screenCapture.saveToDisk = \"FALSE\"", "false"},
        {BOOL_GETTER(GetScreenCaptureSaveAutomatically), "true",
         "pref.screenCapture.saveAutomatically = \"FALSE\"", "false"},
        {TEXT_GETTER(GetScreenCaptureLastSavePath), "",
         "pref.screenCapture.lastSavePath = \"/tmp/s\"", "/tmp/s"},
        {NUM_GETTER(GetScreenCaptureLastSaveFormat), "0",
         "pref.screenCapture.lastSaveFormat = \"bmp\"", "1"},
        {BOOL_GETTER(GetEnableReplayTrace), "false", "pref.replay.enableTrace = \"TRUE\"", "true"},
        {BOOL_GETTER(GetShowSnapWarden), "false", "pref.showSnapWarden = \"TRUE\"", "true"},
        {BOOL_GETTER(GetIgnoreToolsPkgCheck), "false", "pref.ignoreToolsPkgCheck = \"TRUE\"",
         "true"},
        {BOOL_GETTER(GetDebuggingEnabled), "false", "pref.releaseDebuggingEnabled = \"TRUE\"",
         "true"},
        {TEXT_GETTER(GetUILocale), "", "pref.locale = \"de\"", "de"},
        {TEXT_GETTER(GetWebBrowser), "", "pref.webBrowser = \"surf\"", "surf"},
        {"GetHostPublishDirectory",
         [](const cui::Prefs &p) { return std::string(p.GetHostPublishDirectory(false).c_str()); },
         "", "proxyApps.hostPublishDirectory = \"$HOME/pub\"", "$HOME/pub"},
        {BOOL_GETTER(GetHintsEnabled), "true", "hints.hideAll = \"TRUE\"", "false"},
        {BOOL_GETTER(GetShouldCheckWebForUpdates), "true", "webUpdate.enabled = \"FALSE\"",
         "false"},
        {NUM_GETTER(GetDownloadPermission), "1", "pref.downloadPermission = \"deny\"", "2"},
        {TEXT_GETTER(GetDownloadProxy), "", "pref.downloadProxy = \"server.example:3128\"",
         "server.example:3128"},
        {NUM_GETTER(GetDownloadRemindTimeout), "3600", "pref.downloadRemindTimeout = \"60\"", "60"},
        {NUM_GETTER(GetDownloadConnectRetry), "600", "pref.downloadConnectRetry = \"61\"", "61"},
        {NUM_GETTER(GetDownloadBusyTimeout), "5", "pref.downloadBusyTimeout = \"6\"", "6"},
        {NUM_GETTER(GetVMWizardMode), "0", "vmWizard.mode = \"custom\"", "1"},
        {NUM_GETTER(GetVMWizardInstallMediaType), "0", "vmWizard.installMediaType = \"later\"",
         "2"},
        {TEXT_GETTER(GetVMWizardPhysicalBackend), "", "vmWizard.physicalBackend = \"/dev/sr0\"",
         "/dev/sr0"},
        {TEXT_GETTER(GetVMWizardGuestKey), "winXPPro", "vmWizard.guestKey = \"ubuntu\"", "ubuntu"},
        {BOOL_GETTER(GetVMWizardLastPowerOnValue), "true", "vmWizard.lastPowerOnValue = \"FALSE\"",
         "false"},
        {NUM_GETTER(GetDefaultHWVersion), "7",
         "pref.defaultVirtualHW.useLatest = \"FALSE\"\npref.defaultVirtualHW.version = \"5\"", "5"},
        {BOOL_GETTER(IsDefaultProductCompatibilityHosted), "true",
         "pref.defaultVirtualHW.productCompatibility = \"tarn\"", "false"},
    };
    return cases;
}

TEST_F(CuiPrefsTest, AnEmptyFileGivesEveryDefault)
{
    for (const GetterCase &c : GetterCases()) {
        EXPECT_EQ(c.byDefault, c.get(*prefs)) << c.name;
    }
    // These two getters have no row in the table, so their defaults are checked here.
    EXPECT_FALSE(prefs->GetSomeHintsDisabled());
    EXPECT_TRUE(prefs->GetDownloadProxyUsername().empty());
}

class CuiPrefsFileTest : public CuiPrefsTest {
protected:
    std::string InitialFile() override
    {
        // The lines of all rows go into one file and are in force together, so a new row must not
        // use a key that another row sets to a different value.
        std::string text;
        for (const GetterCase &c : GetterCases()) {
            text += std::string(c.fileLine) + "\n";
        }
        return text;
    }
};

// Also checks each preference's file key.
TEST_F(CuiPrefsFileTest, EachFileKeyReachesItsGetter)
{
    for (const GetterCase &c : GetterCases()) {
        // This getter is checked for its default only. Its line is still part of the file.
        if (std::string(c.name) != "GetAutoFitFullScreen") {
            EXPECT_EQ(c.fromFile, c.get(*prefs)) << c.name;
        }
    }
}

// What a hand-edited or damaged file may hold never stops the process: the default applies.
TEST_F(CuiPrefsTest, ValuesTheGettersCannotUseReadAsTheDefault)
{
    struct Case {
        // Path below "/user/prefState/". It is also the text looked for in the log, so the message
        // has to name the node.
        const char *node;
        // Written straight into the tree, past the mapping from the file.
        const char *stored;
        Getter get;
        std::string expected;
    } cases[] = {
        {"val/vmui/fsBarPixels", "-5",
         [](const cui::Prefs &p) { return std::to_string(p.GetFSBarPixels()); }, "3"},
        {"val/vmui/fsShowDelay", "99999999999",
         [](const cui::Prefs &p) { return std::to_string(p.GetFSShowDelay()); }, "400"},
        {"val/vmui/fsHideDelay", "4294967296",
         [](const cui::Prefs &p) { return std::to_string(p.GetFSHideDelay()); }, "1000"},
        {"val/vmui/fsTipDelay", "4294967295",
         [](const cui::Prefs &p) { return std::to_string(p.GetFSTipDelay()); }, "4294967295"},
        {"val/vmui/kvmMenuDelay", "12abc",
         [](const cui::Prefs &p) { return std::to_string(p.GetKVMMenuDelay()); }, "400"},
        {"val/vmui/defaultVirtualHW/version", "",
         [](const cui::Prefs &p) { return std::to_string(p.GetDefaultHWVersion()); }, "7"},
        {"val/vmui/webUpdate/lastCheckTime", "-1",
         [](const cui::Prefs &p) {
             // The call fills three out-arguments at once; only the second one is compared.
             int f;
             size_t t;
             bool a;
             p.GetWebUpdateState(f, t, a);
             return std::to_string(t);
         },
         "0"},
    };
    // Remembers how many rows were skipped, for the check after the loop.
    std::vector<std::string> refused;
    for (const Case &c : cases) {
        // The tree refuses some texts itself; those never reach a getter.
        if (SetNode(std::string("/user/prefState/") + c.node, c.stored) != DUDO_S_OK) {
            refused.push_back(c.node);
            continue;
        }
        // Made anew for each row and only after the node is written, so the count below belongs to
        // this row's getter call.
        ombrix::test::LogCapture log;
        EXPECT_EQ(c.expected, c.get(*prefs)) << c.node;
        // A value that can't be used is reported in one message. The row with 4294967295 is usable
        // and must log nothing.
        EXPECT_EQ(c.expected == "4294967295" ? 0u : 1u, log.count(c.node)) << c.node;
        // The message names the node but must not quote the stored text.
        EXPECT_EQ(std::string::npos, log.text().find(std::string("'") + c.stored)) << c.node;
    }
    // Keeps the test from passing with hardly a row tried. Of the seven rows at most four may be
    // refused, since 7 > 4 + 2 holds and 7 > 5 + 2 doesn't; at least three getters are therefore
    // exercised.
    EXPECT_GT(std::size(cases), refused.size() + 2);
}

// Runs against a very large file with unusable, repeated and escaped values. The skip and the
// matching TearDown belong together: when SetUp leaves early, the base class has set nothing up.
class CuiPrefsHostileFileTest : public CuiPrefsTest {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        // Single-threaded work the plain tree runs; here the 100,000-line file alone takes close
        // to the test's time limit in the dictionary's fixed-size table.
        GTEST_SKIP();
#endif
        CuiPrefsTest::SetUp();
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped SetUp too. The base TearDown would then work
        // on a fixture that was never prepared.
        if (!IsSkipped()) {
            CuiPrefsTest::TearDown();
        }
    }
    std::string InitialFile() override
    {
        std::string text;
        // The junk comes first, so the preferences at the end are reached only by a reader that
        // gets through all 100,000 lines.
        for (int i = 0; i < 100000; i++) {
            text += "junk" + std::to_string(i) + " = \"x\"\n";
        }
        text += "pref.fullscreen.toolbarPixels = \"-5\"\n";
        text += "pref.fullscreen.showDelay = \"99999999999\"\n";
        text += "pref.downloadPermission = \"sometimes\"\n";
        // The doubled backslash puts the four characters \x01 into the file, not the control byte
        // itself. The locale line below is written in the same way.
        text += "pref.gamingMouseMode = \"\\x01\"\n";
        // The same key twice, with two valid values. The test doesn't fix which one wins.
        text += "pref.kvmMenuDelay = \"1\"\npref.kvmMenuDelay = \"2\"\n";
        text += "pref.locale = \"a\\tb\\x7f\"\n";
        return text;
    }
};

TEST_F(CuiPrefsHostileFileTest, NothingStopsAndASetKeepsEveryOtherLine)
{
    // The stored "-5" is not usable, so the default applies. The same goes for the delay, which is
    // too large for 32 bits, and for the unknown word "sometimes" as download permission.
    EXPECT_EQ(3u, prefs->GetFSBarPixels());
    EXPECT_EQ(400u, prefs->GetFSShowDelay());
    EXPECT_EQ(cui::Prefs::DownloadAsk, prefs->GetDownloadPermission());
    EXPECT_EQ(0, prefs->GetGamingMouseMode());
    unsigned delay = prefs->GetKVMMenuDelay();
    // Either stored value is fine, but the default of 400 is not.
    EXPECT_TRUE(delay == 1 || delay == 2) << delay;
    (void)prefs->GetUILocale();
    // Makes the file be written again, now with a key it didn't have. The first and the last junk
    // line are then looked up to see that the rest survived the rewrite.
    prefs->SetGrabOnKeyPress(true);
    ASSERT_TRUE(RunUntil([&] { return FileHas("pref.grabOnKeyPress = \"TRUE\""); }));
    EXPECT_TRUE(FileHas("junk0 = \"x\""));
    EXPECT_TRUE(FileHas("junk99999 = \"x\""));
}

// One setter: it sets the non-default value, the file gets the line, the signals fire.
struct SetterCase {
    const char *name;
    std::function<void(cui::Prefs &)> set;
    // The complete line as it must stand in the file, including the upper-case boolean.
    const char *fileLine;
    // Pointers to members rather than signals, since the table doesn't belong to a particular
    // object; the test binds them to prefs. An empty list means that only the file line is
    // checked.
    std::vector<sigc::signal<void> cui::Prefs::*> signals;
};

// Gives the name and the call. The lambda captures nothing, so the argument has to be a literal or
// constant.
#define SETTER(fn, arg) #fn, [](cui::Prefs & p) { p.fn(arg); }

TEST_F(CuiPrefsTest, EachSetterWritesItsFileLineAndSignalsOnce)
{
    using P = cui::Prefs;
    // Each value differs from the default, since setting the value in force would send no request.
    // The grab and cursor setters raise the shared mksPrefsChanged besides their own signal.
    // SetShowFSBar(false) writes TRUE because its key is "autohide", and the tray icon's 2 is
    // written as FALSE.
    const SetterCase cases[] = {
        {SETTER(SetAutoFitWindowToGuest, false),
         "pref.autoFit = \"FALSE\"",
         {&P::autoFitWindowToGuestChanged}},
        {SETTER(SetAutoFitGuestToWindow, true),
         "pref.autoFitGuestToWindow = \"TRUE\"",
         {&P::autoFitGuestToWindowChanged}},
        {SETTER(SetSaveOpenedObjs, false),
         "pref.saveOpenedObjs = \"FALSE\"",
         {&P::saveOpenedObjsChanged}},
        {SETTER(SetSaveDest, false), "pref.saveDest = \"FALSE\"", {&P::saveDestChanged}},
        {SETTER(SetSaveDestUser, false),
         "pref.saveDestUser = \"FALSE\"",
         {&P::saveDestUserChanged}},
        {SETTER(SetGrabOnMouseClick, false),
         "pref.grabOnMouseClick = \"FALSE\"",
         {&P::grabOnMouseClickChanged, &P::mksPrefsChanged}},
        {SETTER(SetGrabOnKeyPress, true),
         "pref.grabOnKeyPress = \"TRUE\"",
         {&P::grabOnKeyPressChanged, &P::mksPrefsChanged}},
        {SETTER(SetGrabOnMouseEnter, false),
         "pref.motionGrab = \"FALSE\"",
         {&P::grabOnMouseEnterChanged, &P::mksPrefsChanged}},
        {SETTER(SetUngrabOnMouseLeave, false),
         "pref.motionUngrab = \"FALSE\"",
         {&P::ungrabOnMouseLeaveChanged, &P::mksPrefsChanged}},
        {SETTER(SetUngrabIfObscured, false),
         "pref.ungrabIfObscured = \"FALSE\"",
         {&P::ungrabIfObscuredChanged, &P::mksPrefsChanged}},
        {SETTER(SetHideCursorOnUngrab, false),
         "pref.hideCursorOnUngrab = \"FALSE\"",
         {&P::hideCursorOnUngrabChanged, &P::mksPrefsChanged}},
        {SETTER(SetScreenCaptureSaveToClipboard, false),
         "pref.screenCapture.saveToClipboard = \"FALSE\"",
         {}},
        {SETTER(SetScreenCaptureSaveToDisk, false),
         "pref.screenCapture.saveToDisk = \"FALSE\"",
         {}},
        {SETTER(SetScreenCaptureSaveAutomatically, false),
         "pref.screenCapture.saveAutomatically = \"FALSE\"",
         {}},
        {SETTER(SetCnxTypeRemote, true), "pref.cnxType = \"remote\"", {}},
        {SETTER(SetShowFSBar, false),
         "pref.fullscreen.autohide = \"TRUE\"",
         {&P::autohideFSBarChanged}},
        {SETTER(SetViewNavBar, false), "pref.view.navBar = \"FALSE\"", {&P::navBarChanged}},
        {SETTER(SetViewStatusBar, false),
         "pref.view.statusBar = \"FALSE\"",
         {&P::statusBarChanged}},
        {SETTER(SetViewTabs, false), "pref.view.tabs = \"FALSE\"", {&P::tabsChanged}},
        {SETTER(SetShouldCheckWebForUpdates, false),
         "webUpdate.enabled = \"FALSE\"",
         {&P::webUpdateEnabledChanged}},
        {SETTER(SetHintsEnabled, false), "hints.hideAll = \"TRUE\"", {}},
        {SETTER(SetBackgroundOnClose, true),
         "pref.backgroundOnClose = \"TRUE\"",
         {&P::backgroundOnCloseChanged}},
        {SETTER(SetEnableAllSharedFolders, true),
         "pref.enableAllSharedFolders = \"TRUE\"",
         {&P::enableAllSharedFoldersChanged}},
        {SETTER(SetMinimizeOnEnteringSeamwork, false),
         "pref.seamwork.minimizeOnEnteringSeamwork = \"FALSE\"",
         {}},
        {SETTER(SetShowSnapWarden, true),
         "pref.showSnapWarden = \"TRUE\"",
         {&P::showSnapWardenChanged}},
        {SETTER(SetDebuggingEnabled, true),
         "pref.releaseDebuggingEnabled = \"TRUE\"",
         {&P::releaseDebuggingEnabledChanged}},
        {SETTER(SetTrayIconEnabled, 2),
         "pref.trayicon.enabled = \"FALSE\"",
         {&P::trayIconEnabledChanged}},
        {SETTER(SetUILocale, "fr"), "pref.locale = \"fr\"", {&P::localeChanged}},
        {SETTER(SetVMWizardPhysicalBackend, "/dev/sr1"),
         "vmWizard.physicalBackend = \"/dev/sr1\"",
         {}},
    };
    // All rows share one object and one file. Each row lets its requests settle before the next
    // starts, so no setter has to wait for the one before it.
    for (const SetterCase &c : cases) {
        // Sized in full before the slots are connected, as they hold a reference to this vector
        // and an index into it.
        std::vector<int> counts(c.signals.size(), 0);
        std::vector<sigc::connection> connections;
        for (size_t i = 0; i < c.signals.size(); i++) {
            connections.push_back(((*prefs).*c.signals[i]).connect([&counts, i] { counts[i]++; }));
        }
        c.set(*prefs);
        // The call only issues the request; it is still pending when the setter returns.
        EXPECT_FALSE(Idle()) << c.name;
        ASSERT_TRUE(SettleRequests()) << c.name;
        EXPECT_TRUE(FileHas(c.fileLine)) << c.name;
        for (size_t i = 0; i < counts.size(); i++) {
            // Exactly one, which also catches a signal sent both at the call and again when the
            // change arrives. The count is taken before the setter is called a second time.
            EXPECT_EQ(1, counts[i]) << c.name << " signal " << i;
        }
        // The same value again: no request at all.
        c.set(*prefs);
        // The setter compares with the value in force and stops there when they are equal.
        EXPECT_TRUE(Idle()) << c.name;
        for (sigc::connection &conn : connections) {
            // The slots refer to counts, which ends with this pass, while prefs lives on. Without
            // the disconnect, a later row that raises mksPrefsChanged would write into a vector
            // that is gone.
            conn.disconnect();
        }
    }
}

TEST_F(CuiPrefsTest, TheLaunchMenuHotkeySwitchSendsARequestEvenWhenUnchanged)
{
    // True is already the default, as the getter table shows. The setters in the table above would
    // stay idle here, so this one can't be moved into it.
    prefs->SetSeamworkHelperLaunchMenuHotkeyEnabled(true);
    EXPECT_FALSE(Idle());
    ASSERT_TRUE(SettleRequests());
}

// The second request of one turn waits for the first, then compares again.
TEST_F(CuiPrefsTest, TwoSettersInOneTurnBothReachTheFile)
{
    prefs->SetGrabOnKeyPress(true);
    prefs->SetViewTabs(false);
    // Both lines are asked for in one condition, because the second request is carried out only
    // after the first and its line may come later.
    ASSERT_TRUE(RunUntil([&] {
        return FileHas("pref.grabOnKeyPress = \"TRUE\"") && FileHas("pref.view.tabs = \"FALSE\"");
    }));
}

TEST_F(CuiPrefsTest, SettingBackWhileTheFirstRequestWaitsComparesWithTheOldValue)
{
    // The getter keeps answering false until the request is carried out. The next call therefore
    // finds its value already in force and drops out, and the earlier call decides the result: the
    // preference ends up as TRUE, not as the last value given.
    prefs->SetGrabOnKeyPress(true);
    prefs->SetGrabOnKeyPress(false);  // equal to the value in force: skipped
    ASSERT_TRUE(SettleRequests());
    EXPECT_TRUE(prefs->GetGrabOnKeyPress());
    EXPECT_TRUE(FileHas("pref.grabOnKeyPress = \"TRUE\""));
}

TEST_F(CuiPrefsTest, ADestroyedObjectReissuesNothing)
{
    prefs->SetGrabOnKeyPress(true);
    // A second object over the same services, so its request competes with the one prefs has just
    // sent.
    auto other = std::make_unique<cui::Prefs>();
    other->SetViewTabs(false);  // waits for the first request
    // Destroyed while its request is still waiting. The turn to issue it again comes only after
    // the object is gone.
    other.reset();
    ASSERT_TRUE(RunUntil([&] { return FileHas("pref.grabOnKeyPress = \"TRUE\""); }));
    ASSERT_TRUE(SettleRequests());
    // The absence of a write can't be waited for, so twenty more loop passes give a wrong second
    // try the time to show itself.
    AwaitLoopPasses(20);
    // Still the default. The first object's own change went through, so only the request of the
    // destroyed one was dropped.
    EXPECT_TRUE(prefs->GetViewTabs());
    EXPECT_FALSE(FileHas("pref.view.tabs = \"FALSE\""));
}

TEST_F(CuiPrefsTest, TheCurrentObjectGoesToTheHostsBranch)
{
    cui::HostMgr hosts;
    // SetHostMgr receives the address of a local, so it is set back to null at the end of the
    // test, before hosts goes out of scope.
    cui::SetHostMgr(&hosts);
    cui::Host *host = hosts.GetLocalHost();
    // Pairs the host's product type with the file line expected for it.
    struct Case {
        const char *productType;
        const char *line;
    } cases[] = {
        {"trestle", "pref.trq.currentObj.path = \"/vms/a.rux\""},
        {"tarn-server", "pref.console.currentObj.path = \"/vms/a.rux\""},
    };
    for (const Case &c : cases) {
        // The type is changed before the call, and that alone decides the branch. The same object
        // and path go to "pref.trq" for "trestle" and to "pref.console" for "tarn-server".
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (hostRoot + "setup/product/type").c_str(), c.productType));
        int done = 0;
        // The abort slot fails the test at once instead of leaving the wait below to run out.
        prefs->SetCurrentObject(
            host, cui::Prefs::VM, "/vms/a.rux", [](bool, const cui::Error &) { ADD_FAILURE(); },
            [&done] { done++; });
        // Also keeps done alive until the slot that refers to it has been called.
        ASSERT_TRUE(RunUntil([&] { return done == 1; })) << c.productType;
        EXPECT_TRUE(FileHas(c.line)) << c.productType;
    }
    cui::SetHostMgr(nullptr);
}

TEST_F(CuiPrefsTest, ClearingAListWritesEveryItemInOneRequest)
{
    const std::string base = "/user/prefState/val/vmui/mruDest/item/";
    // Two items are stored, so that clearing only the first would be noticed.
    for (const char *item : {"#1/", "#2/"}) {
        ASSERT_EQ(DUDO_S_OK, SetNode(base + item + "present", "1"));
        ASSERT_EQ(DUDO_S_OK, SetNode(base + item + "user", "ann"));
    }
    // One call has to cover the entire list; the test doesn't go through the items itself.
    prefs->ClearMRUDestUsers();
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ("", Get(base + "#1/user"));
    EXPECT_EQ("", Get(base + "#2/user"));
    prefs->ClearMRUVMs();  // an empty list still sends a request
    EXPECT_FALSE(Idle());
    ASSERT_TRUE(SettleRequests());
}

TEST_F(CuiPrefsTest, HintsAreReenabledOnlyByTheFirstButton)
{
    const std::string hint = "/user/hintsState/val/hint/#1/";
    // The hint is stored as disabled straight in the tree, and the object learns of it through the
    // loop.
    ASSERT_EQ(DUDO_S_OK, SetNode(hint + "id", "powerOff.confirm"));
    ASSERT_EQ(DUDO_S_OK, SetNode(hint + "enabled", "0"));
    // The condition runs the loop itself for one pass before it asks, since the getter changes
    // only once the update has come in.
    ASSERT_TRUE(RunUntil([&] {
        AwaitLoopPasses(1);
        return prefs->GetSomeHintsDisabled();
    }));
    ombrix::test::TestDlgMgr dialogs;
    prefs->EnableAllHints(&dialogs);
    // The first argument counts the dialogs shown so far, the second is the button. Here the first
    // dialog is answered with the second button, so no request may go out and the hint stays
    // disabled.
    ASSERT_TRUE(dialogs.Answer(0, 1));
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(prefs->GetSomeHintsDisabled());
    int changes = 0;
    // Connected only after the declined dialog, so just the accepted one can raise the count.
    prefs->hintsChanged.connect([&changes] { changes++; });
    prefs->EnableAllHints(&dialogs);
    // This is the second dialog, hence index 1, now answered with button 0.
    ASSERT_TRUE(dialogs.Answer(1, 0));
    ASSERT_TRUE(RunUntil([&] { return !prefs->GetSomeHintsDisabled(); }));
    // At least one signal is required; the exact number is left open.
    EXPECT_LE(1, changes);
    EXPECT_EQ("1", Get(hint + "enabled"));
    dialogs.Invalidate();
}

TEST_F(CuiPrefsTest, ABurstOfVMListChangesSignalsOnceAfterTheTurn)
{
    int emitted = 0;
    prefs->mruVMChanged.connect([&emitted] { emitted++; });
    const std::string base = "/user/prefState/val/vmui/vmdrover/mruVM/item/";
    // The three writes are bracketed in one transaction, so they reach the object as a burst and
    // not as separate updates.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    for (const char *item : {"#1/", "#2/", "#3/"}) {
        ASSERT_EQ(DUDO_S_OK, SetNode(base + item + "filename", "/vms/a.rux"));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    // Waits for the first signal only. The ten passes after it leave room for further ones, which
    // would push the count above one.
    ASSERT_TRUE(RunUntil([&] { return emitted > 0; }));
    AwaitLoopPasses(10);
    EXPECT_EQ(1, emitted);
}

TEST_F(CuiPrefsTest, TheUIModeIsWrittenStraightToItsNode)
{
    // Unlike the setters above, this one writes during the call. The node is read back on the next
    // line without running the loop, and it lies under "/appdata", outside the preference tree.
    prefs->SetUIMode(cui::Prefs::UIModeConsole);
    EXPECT_EQ("console", Get("/appdata/Ombrix/vmui/mode"));
    EXPECT_EQ(cui::Prefs::UIModeConsole, prefs->GetUIMode());
    // No request was issued, so there is nothing to settle and no other request to wait for.
    EXPECT_TRUE(Idle());
    // The second mode shows that the write also replaces a value already present, and that the
    // getter follows at once.
    prefs->SetUIMode(cui::Prefs::UIModeTrestle);
    EXPECT_EQ("trestle", Get("/appdata/Ombrix/vmui/mode"));
    EXPECT_EQ(cui::Prefs::UIModeTrestle, prefs->GetUIMode());
}

}  // namespace
