// Display, capture, publishing, hot-key and hardware-default setters over the host services.
#include <stdlib.h>

#include "cuiPrefsSetterTable.h"

namespace {

using P = cui::Prefs;

TEST_F(CuiPrefsSetterTest, DisplayAndCaptureSettersReachTheFile)
{
    const PrefsSetterCase cases[] = {
        {PREFS_CALL(SetProxyAppsHostPublishDirectory, "/pub"),
         {"proxyApps.hostPublishDirectory = \"/pub\""},
         {&P::hostPublishDirectoryChanged},
         true},
        {PREFS_CALL(SetScreenCaptureLastSavePath, "/shots"),
         {"pref.screenCapture.lastSavePath = \"/shots\""},
         {}},
        {PREFS_CALL(SetScreenCaptureLastSaveFormat, cui::SCREEN_CAPTURE_FORMAT_BMP),
         {"pref.screenCapture.lastSaveFormat = \"bmp\""},
         {}},
        {PREFS_CALL(SetFullScreenBarPixels, 9u),
         {"pref.fullscreen.toolbarPixels = \"9\""},
         {&P::fsBarPixelsChanged}},
        {PREFS_CALL(SetDefaultHWVersion, 5),
         {"pref.defaultVirtualHW.version = \"5\""},
         {&P::defaultVirtualHWVersionChanged}},
        {PREFS_CALL(SetAutoFitFullScreen, P::None),
         {"pref.autoFitFullScreen = \"none\""},
         {&P::autoFitFullScreenChanged, &P::mksPrefsChanged}},
    };
    for (const PrefsSetterCase &c : cases) {
        Check(c);
    }
}

// The record's order is ctrl, alt, shift, gui; each state goes to its own key.
TEST_F(CuiPrefsTest, HotKeyModifiersGoToTheirOwnKeysEvenWhenUnchanged)
{
    int changes = 0;
    prefs->hotKeyChanged.connect([&changes] { changes++; });
    const P::HotKeyModifiers mods{1, -1, 1, 0};
    prefs->SetHotKeyModifiers(mods);
    ASSERT_TRUE(SettleRequests());
    // The file's words: "true" down, "false" up, "default" unused; ctrl down is the default.
    const std::string ctrl = PrefsFileValue(PrefsFile(), "pref.hotkey.control");
    EXPECT_TRUE(ctrl == "true" || ctrl == "(unset)") << ctrl;
    EXPECT_EQ("true", PrefsFileValue(PrefsFile(), "pref.hotkey.shift"));
    EXPECT_EQ("default", PrefsFileValue(PrefsFile(), "pref.hotkey.alt"));
    EXPECT_EQ("false", PrefsFileValue(PrefsFile(), "pref.hotkey.gui"));
    EXPECT_LE(1, changes);
    P::HotKeyModifiers read = prefs->GetHotKeyModifiers();
    EXPECT_TRUE(read.ctrl == 1 && read.alt == -1 && read.shift == 1 && read.gui == 0);
    prefs->SetHotKeyModifiers(mods);
    EXPECT_FALSE(Idle());
    ASSERT_TRUE(SettleRequests());
}

class CuiPrefsStoredTextsTest : public CuiPrefsTest {
protected:
    std::string InitialFile() override
    {
        return "pref.defaultVirtualHW.useLatest = \"FALSE\"\n"
               "pref.defaultVirtualHW.version = \"5\"\n"
               "pref.autoFitFullScreen = \"fitHostToGuest\"\n";
    }
};

// Setters compare with what the getter answers, not with the stored text.
TEST_F(CuiPrefsStoredTextsTest, AVersionTheGetterRefusesIsStoredAndKept)
{
    prefs->SetDefaultHWVersion(12);
    ASSERT_TRUE(SettleRequests());
    EXPECT_TRUE(FileHas("pref.defaultVirtualHW.version = \"12\""));
    EXPECT_EQ(7, prefs->GetDefaultHWVersion());
    prefs->SetDefaultHWVersion(7);
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(FileHas("pref.defaultVirtualHW.version = \"12\""));
}

TEST_F(CuiPrefsStoredTextsTest, AFitModeTheGetterReadsAsTheSameModeIsNotRewritten)
{
    // Another writer's text; without the newer full-screen naming both read as stretching.
    ASSERT_EQ(DUDO_S_OK, SetNode("/user/prefState/val/vmui/autoFitFullScreen", "fitHostToGuest"));
    ASSERT_EQ(P::StretchGuestToHost, prefs->GetAutoFitFullScreen());
    prefs->SetAutoFitFullScreen(P::StretchGuestToHost);
    EXPECT_TRUE(Idle());
    EXPECT_EQ("fitHostToGuest", Get("/user/prefState/val/vmui/autoFitFullScreen"));
}

// Quotes, "#", "|" and line ends stay inside the value: the file gains no key of its own.
TEST_F(CuiPrefsTest, FolderAndPathTextsAddNoKeyToTheFile)
{
    const std::string hostile = "/a\"b#c|d\ninjected = \"x\"\r\n#e";
    prefs->SetProxyAppsHostPublishDirectory(hostile.c_str());
    prefs->SetScreenCaptureLastSavePath((hostile + "2").c_str());
    ASSERT_TRUE(RunUntil([&] {
        AwaitLoopPasses(2);
        return Idle() &&
               std::string(prefs->GetScreenCaptureLastSavePath().c_str()) == hostile + "2";
    }));
    EXPECT_EQ(hostile, std::string(prefs->GetHostPublishDirectory(false).c_str()));
    for (const std::string &line : ReadLines(PrefsFile())) {
        EXPECT_NE(0u, line.find("injected")) << line;
        EXPECT_NE(0u, line.find("#e")) << line;
    }
    EXPECT_EQ(hostile, PrefsFileValue(PrefsFile(), "proxyApps.hostPublishDirectory"));
    EXPECT_EQ(hostile + "2", PrefsFileValue(PrefsFile(), "pref.screenCapture.lastSavePath"));
    EXPECT_EQ("(unset)", PrefsFileValue(PrefsFile(), "injected"));
}

TEST_F(CuiPrefsTest, AnEmptyFolderIsStoredEmpty)
{
    prefs->SetScreenCaptureLastSavePath("/shots");
    ASSERT_TRUE(SettleRequests());
    prefs->SetScreenCaptureLastSavePath("");
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ("", Get("/user/prefState/val/vmui/screenCapture/lastSavePath"));
    EXPECT_FALSE(FileHas("pref.screenCapture.lastSavePath = \"/shots\""));
}

}  // namespace
