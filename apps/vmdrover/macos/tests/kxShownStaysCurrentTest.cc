// On a display, driven through the accessibility bus: what the program shows stays as the user
// left it and as the VM is. A Settings window closed by its title-bar close button (the window
// manager's delete request) stays closed when the VM is suspended and resumed, and opens again
// with its page's controls when asked; and the closed Virtual Machine menu tells the running
// VM's state on the bus.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "../../../../platform/appkitGtk/tests/xDeleteRequest.h"
#include "kxRoadFixture.h"
#include "testSupport.h"

namespace {

class KXShownStaysCurrentTest : public KXRoadTest {};

TEST_F(KXShownStaysCurrentTest, OnADisplayAClosedSettingsWindowStaysClosedWhenTheVMResumes)
{
    if (const std::string missing = MissingForABusRoad({"Xvfb", "xdotool"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    WriteDefaults(demo, LibraryAndDocumentLeftOpen(bundle));
    BusRoad session;
    auto &[display, bus, probe, x] = session;
    ASSERT_FALSE(display.name().empty());
    ASSERT_FALSE(bus.address().empty()) << "no accessibility bus";
    auto shown = [&](const std::string &title) { return ShownNamed(x, title); };
    const std::string settings = "Demo: Settings";
    std::string runningMenu, closed, afterResume, reopened, suspend;
    bool suspended = false, resumed = false;
    Road road = Run(
        {"DISPLAY=" + display.name(), "GDK_BACKEND=x11",
         "DBUS_SESSION_BUS_ADDRESS=" + bus.sessionAddress()},
        [&] {
            const EndOnFailure endOnFailure{probe, demo};
            if (!PowerOnFromTheLibrary(probe, bundle)) {
                probe.failures += "the VM did not paint\n";
                return;
            }
            // The closed menu tells the state the VM is in.
            WaitFor([&] {
                runningMenu = probe("tree");
                return runningMenu.find("menu item\tVirtual machine is off\t") ==
                       std::string::npos;
            });
            if (probe("press 'push button' Settings Demo").empty() ||
                probe("find 'push button' 'Processors & RAM' '" + settings + "'").empty()) {
                return;
            }
            const std::string window = shown(settings);
            {
                const ombrix::test::ScopedEnv on("DISPLAY", display.name().c_str());
                SendDeleteRequest(std::stoul(window));
            }
            WaitFor([&] { return (closed = shown(settings)).empty(); });
            // The user goes back to the VM window, as a window manager gives it the focus.
            const std::string vmWindow = shown("Demo");
            std::string out;
            ombrix::test::RunCommand(x + "xdotool windowfocus --sync " +
                                         shown("Virtual Machine Library") + " windowfocus --sync " +
                                         vmWindow,
                                     &out);
            if (probe("press menu 'Virtual Machine' Demo -- press 'menu item' 'Force Suspend' "
                      "Demo")
                    .empty()) {
                return;
            }
            SuspendedThenResumed(bundle, cfg, ResumeFromTheToolbar(probe), &suspended, &resumed);
            if (!resumed) {
                return;
            }
            // A window brought back maps as the VM comes back, titled by the VM's name alone
            // while it shows no page: the VM's windows shown a little later, beside its own.
            for (int i = 0; i < 20 && afterResume.empty(); i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ombrix::test::RunCommand(x + "xdotool search --onlyvisible --name '^Demo(: .*)?$' "
                                             "2>/dev/null | grep -vx '" + vmWindow + "'",
                                         &afterResume);
            }
            // Asked for, it shows again with the page's controls.
            if (probe("press 'push button' Settings Demo").empty()) {
                return;
            }
            reopened = probe("find 'push button' 'Processors & RAM' '" + settings + "'");
            ombrix::test::RunCommand(x + "xdotool search --name '^Demo$' windowraise windowfocus "
                                         "--sync key ctrl+q",
                                     &out);
            suspend = probe("press 'push button' Suspend state:modal");
        });
    const std::string stderrText = ReadFile(root.path() + "/stderr.txt");
    EXPECT_EQ("", probe.failures) << stderrText;
    EXPECT_EQ(std::string::npos, runningMenu.find("menu item\tVirtual machine is off\t"))
        << runningMenu;
    EXPECT_EQ("", closed) << "the close button left the settings window up";
    EXPECT_TRUE(suspended);
    EXPECT_TRUE(resumed);
    EXPECT_EQ("", afterResume) << "the resume showed the closed settings window again";
    EXPECT_NE("", reopened);
    EXPECT_NE("", suspend) << "no question on Ctrl+Q";
    EXPECT_EQ(0, road.status) << stderrText;
    EXPECT_TRUE(NoProcessLeftNaming(demo));
}

}  // namespace
