/*
 * Checks how the AppKit back end is picked, replaced and put back. The installed table is shared
 * by the whole process: installing null clears it, and the next AppKit_Backend() call chooses
 * again from the environment and logs its choice. Each test therefore remembers the table it found
 * and leaves it in place at the end. The cases set the environment first, then clear the choice,
 * then ask, since a choice once made is kept.
 */
#include <gtest/gtest.h>

#include <string>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitRecorder.h"
#include "appKitWindow.h"
#include "logCapture.h"
#include "testSupport.h"

namespace {

using ombrix::test::ScopedEnv;

TEST(AppKitBackendTest, TheWindowServerIsChosenFromTheEnvironmentAndSaidOnce)
{
    struct Case {
        const char *server;
        const char *display;
        const char *wayland;
        const char *said;  // an extra line, or NULL
        bool choiceSaid;   // headless with nothing asked for a display is not said
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, false},
        {"", nullptr, nullptr, nullptr, false},
        {"headless", nullptr, nullptr, nullptr, true},
        {"headless", ":0", nullptr, nullptr, true},
        {"", nullptr, "wayland-0", "a display is present but no display back end is built", true},
        {nullptr, ":1", nullptr, "a display is present but no display back end is built", true},
        {"mirror", nullptr, nullptr, "no window server \"mirror\" is built here; using headless",
         true},
    };
    // Clears the choice and returns the table that was installed, which goes back after the loop.
    const AppKitBackendOps *before = AppKit_InstallBackend(nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.server ? c.server : "-") + " " + (c.display ? c.display : "-"));
        ScopedEnv server("OMBRIX_WINDOW_SERVER", c.server);
        ScopedEnv display("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        // Must be listening before the first AppKit_Backend() call below, as that call writes the
        // lines.
        ombrix::test::LogCapture log;
        AppKit_InstallBackend(nullptr);
        EXPECT_EQ(AppKit_Backend(), AppKit_HeadlessBackend());
        // Asked a second time so that the count of one line proves the choice is logged once and
        // not on each call.
        EXPECT_EQ(AppKit_Backend(), AppKit_HeadlessBackend());
        EXPECT_EQ(log.count("AppKit: window server headless\n"), c.choiceSaid ? 1u : 0u);
        if (c.said != nullptr) {
            EXPECT_TRUE(log.contains(c.said)) << log.text();
        } else {
            // Compares the whole log, so any unexpected extra line fails the case too.
            EXPECT_EQ(log.text(), c.choiceSaid ? "AppKit: window server headless\n" : "");
        }
    }
    AppKit_InstallBackend(before);
}

TEST(AppKitBackendTest, ALayerPutsTheTableItReplacedBack)
{
    // Asking, rather than installing null, makes sure a real table is in place for the recorder to
    // sit on.
    const AppKitBackendOps *before = AppKit_Backend();
    {
        AppKitRecorder recorder;
        EXPECT_EQ(recorder.below(), before);
        EXPECT_STREQ(AppKit_Backend()->name, "recorder");
    }
    EXPECT_EQ(AppKit_Backend(), before);
}

// A display back end is asked only when $DISPLAY is set and nothing else is named; one that
// cannot open leaves the choice headless.
const AppKitBackendOps *opened = nullptr;
// Counts the calls, as the chosen name alone cannot tell an opener that failed from one never
// asked.
int asked = 0;
// Returning null plays the part of a display that cannot be opened.
const AppKitBackendOps *Opener()
{
    asked++;
    return opened;
}

TEST(AppKitBackendTest, TheDisplayBackEndIsTriedOnlyWithADisplay)
{
    // A copy of the headless table under another name: it behaves the same but can be told apart.
    AppKitBackendOps display = *AppKit_HeadlessBackend();
    display.name = "display";
    struct Case {
        const char *server;
        const char *display;
        const char *wayland;
        bool opens;
        int asked;
        const char *chosen;
    } cases[] = {
        {nullptr, ":1", nullptr, true, 1, "display"},
        {nullptr, ":1", nullptr, false, 1, "headless"},
        {"headless", ":1", nullptr, true, 0, "headless"},
        {nullptr, nullptr, "wayland-0", true, 0, "headless"},
        {nullptr, nullptr, nullptr, true, 0, "headless"},
    };
    const AppKitBackendOps *before = AppKit_InstallBackend(nullptr);
    AppKit_SetDisplayBackend(Opener);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.server ? c.server : "-") + " " + (c.display ? c.display : "-"));
        ScopedEnv server("OMBRIX_WINDOW_SERVER", c.server);
        ScopedEnv displayName("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        opened = c.opens ? &display : nullptr;
        asked = 0;
        AppKit_InstallBackend(nullptr);
        EXPECT_STREQ(AppKit_Backend()->name, c.chosen);
        // The second request must not ask the opener again, even in the case where it returned
        // null: the count stays at 1.
        EXPECT_STREQ(AppKit_Backend()->name, c.chosen);
        EXPECT_EQ(asked, c.asked);
    }
    // The opener and the installed table can both lead to the local copy above, so both are
    // replaced before it goes out of scope.
    AppKit_SetDisplayBackend(nullptr);
    AppKit_InstallBackend(before);
}

}  // namespace
