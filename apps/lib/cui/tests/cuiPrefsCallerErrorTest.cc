// Enumeration arguments out of range are a caller's error: the process stops with the
// report naming the setter's source file.
#include "cuiDroverPrefs.h"
#include "cuiGlobal.h"
#include "cuiPrefsFixture.h"
#include "cuiPrefsRead.h"

namespace {

using P = cui::Prefs;

TEST_F(CuiPrefsTest, OutOfRangeEnumerationsStop)
{
    struct Case {
        const char *name;
        std::function<void()> call;
        const char *file;
    } cases[] = {
        {"fit mode", [&] { prefs->SetAutoFitFullScreen(static_cast<P::AutoFitFullScreenMode>(4)); },
         "cuiPrefsDisplay.cc"},
        {"capture format",
         [&] { prefs->SetScreenCaptureLastSaveFormat(static_cast<cui::ScreenCaptureFormat>(2)); },
         "cuiPrefsDisplay.cc"},
        {"hot-key state",
         [&] {
             prefs->SetHotKeyModifiers(P::HotKeyModifiers{1, 0, 0, 2});
         },
         "cuiPrefsComputed.cc"},
        {"wizard mode", [&] { prefs->SetVMWizardMode(2); }, "cuiPrefsWizardUSB.cc"},
        {"install media", [&] { prefs->SetVMWizardInstallMediaType(-1); }, "cuiPrefsWizardUSB.cc"},
        {"permission", [&] { prefs->SetDownloadPermission(3); }, "cuiPrefsUpdate.cc"},
        {"mouse mode", [&] { prefs->SetGamingMouseMode(3); }, "cuiPrefsUpdate.cc"},
        {"quit action",
         [&] {
             cui::DroverPrefs drover;
             drover.SetQuitAction(static_cast<cui::DroverPrefs::QuitAction>(3));
         },
         "cuiDroverPrefs.cc"},
        {"drover permission",
         [&] {
             cui::DroverPrefs drover;
             drover.SetDownloadPermission(static_cast<cui::DroverPrefs::DownloadPermission>(-1));
         },
         "cuiDroverPrefs.cc"},
    };
    for (const Case &c : cases) {
        EXPECT_DEATH(c.call(), std::string("NOT_IMPLEMENTED .*") + c.file) << c.name;
    }
    EXPECT_TRUE(Idle());
}

// A key the preference schema does not declare is this code's fault, never the file's: the
// stop names the file and the log says why.
TEST_F(CuiPrefsTest, AnUndeclaredKeyStopsSayingWhy)
{
    dudo::Ctx ctx = cui::NewCtx();
    EXPECT_DEATH(cui::prefsread::Text(ctx, "/user/prefState/val/vmui/noSuchKey/"),
                 "the preference schema declares every key(.|\n)*NOT_IMPLEMENTED .*cuiPrefsRead.cc");
}

}  // namespace
