// The start-menu program on a private X display beside the main program (scripts/run-main on
// a demo home), as a user meets it: its tray item as the session's tray watcher sees it (a
// stand-in, platform/appkitGtk/tests/trayWatcher.h), the menu window it opens as the
// accessibility bus shows it (tests/support/atspiProbe.cc), and the window's title strip as a
// screenshot shows it, judged against Pango's own picture of the text (pango-view, PIL).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "../../../platform/appkitGtk/tests/trayWatcher.h"
#include "accessibilityBus.h"
#include "displayProgram.h"
#include "testSupport.h"

namespace {

using ombrix::test::AccessibilityBus;
using ombrix::test::BusExtents;
using ombrix::test::ExtentsOnTheBus;
using ombrix::test::GroupProgram;
using ombrix::test::MissingForTheDisplay;
using ombrix::test::ProbeLast;
using ombrix::test::ReadFile;
using ombrix::test::RunCommand;
using ombrix::test::TempDir;

// Waits in bounded steps, running the test's own main context meanwhile (where the watcher
// hears the items register).
bool WaitFor(const std::function<bool()> &condition, int steps = 600)
{
    for (int i = 0; i < steps && !condition(); i++) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        usleep(50000);
    }
    return condition();
}

// A string property of the tray item, or "" when it has none.
std::string ItemProperty(GDBusConnection *bus, const std::string &service, const char *name)
{
    GVariant *answer = g_dbus_connection_call_sync(
        bus, service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 4000, nullptr, nullptr);
    std::string text;
    if (answer != nullptr) {
        GVariant *value = nullptr;
        g_variant_get(answer, "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            text = g_variant_get_string(value, nullptr);
        }
        g_variant_unref(value);
        g_variant_unref(answer);
    }
    return text;
}

// The title strip of a pop-up in a screenshot, by PIL: "SHOWN WHOLE CUT DIRECTION", the ink
// widths of the text shown, of pango-view's picture of the whole text and of the text cut in
// the middle ("D…o") in the font over the strip's colour, and which way the triangle after
// the text points ("down" when its widest row is its top one).
const char kStripScript[] = R"py(
import subprocess, sys
from PIL import Image
shot, x, y, w, h, font, whole, cut = sys.argv[1:]
x, y, w, h = int(x), int(y), int(w), int(h)
crop = Image.open(shot).convert('RGB').crop((x, y, x + w, y + h))
back = max(crop.getcolors(w * h))[1]
def light(p):
    return p[0] > (back[0] + 255) / 2
def columns(img):
    return [c for c in range(img.width) if any(light(img.getpixel((c, r))) for r in range(img.height))]
def groups(cols):
    out = []
    for c in cols:
        if out and c - out[-1][1] <= 2:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out
def ink(text, name):
    out = name + '.png'
    color = '#%02x%02x%02x' % back
    subprocess.run(['pango-view', '-q', '--font=' + font, '--text=' + text, '--margin=4',
                    '--background=' + color, '--foreground=#ffffff', '-o', out], check=True)
    g = groups(columns(Image.open(out).convert('RGB')))
    return g[-1][1] - g[0][0] + 1 if g else 0
shown = groups(columns(crop))
if len(shown) < 2:
    print('0 %d %d none' % (ink(whole, 'whole'), ink(cut, 'cut')))
    sys.exit(0)
text = shown[:-1]
a, b = shown[-1]
rows = [sum(1 for c in range(a, b + 1) if light(crop.getpixel((c, r)))) for r in range(h)]
rows = [n for n in rows if n > 0]
way = 'down' if rows[0] > rows[-1] else 'up'
print('%d %d %d %s' % (text[-1][1] - text[0][0] + 1, ink(whole, 'whole'), ink(cut, 'cut'), way))
)py";

std::string Strip(const std::string &shot, const BusExtents &e, const std::string &whole,
                  const std::string &cut)
{
    TempDir work;
    const std::string script = work.write("strip.py", kStripScript);
    std::string out;
    RunCommand("cd '" + work.path() + "' && /usr/bin/python3 '" + script + "' '" + shot + "' " +
                   std::to_string(e.x) + " " + std::to_string(e.y) + " " + std::to_string(e.width) +
                   " " + std::to_string(e.height) + " 'Sans Bold 12px' '" + whole + "' '" + cut +
                   "' 2>&1",
               &out);
    return out;
}

// With the main program running on a demo home, the start menu's tray item carries the
// program's name from its bundle, and a click on it opens the menu window: the strip shows
// the VM's name whole with the triangle pointing down under it, the left column the VM's
// commands, the right column the commands of a folder chosen there, and the pop-up the
// library's VMs.
TEST(HSStartMenuDisplayTest, BesideTheMainProgramTheTrayItemAndTheMenuWindowShowWhole)
{
    if (const std::string missing =
            MissingForTheDisplay({"Xvfb", "xdotool", "import", "pango-view", "dbus-daemon"});
        !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ombrix::test::DemoOnADisplay run;
    ASSERT_EQ("", run.start());
    const AccessibilityBus &bus = run.bus;
    const std::string &demo = run.demo;
    std::string out;
    GDBusConnection *session = g_dbus_connection_new_for_address_sync(
        bus.sessionAddress().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, session);
    std::string failures;
    auto probe = [&](const char *app, const std::string &arguments) {
        return ProbeLast(bus, app, arguments, &failures);
    };
    const std::string x = "DISPLAY='" + run.display.name() + "' ";
    std::string title, strip, leftRow, rightRow, listed, popUpLine;
    {
        WatcherStandIn watcher(session);
        ASSERT_NE("", probe("ombrix-halvar", "find frame 'Virtual Machine Library'"))
            << failures << ReadFile(run.root.file("main.txt"));
        // The demo home's folders, as run-main gives them to the main program.
        std::vector<std::string> env = run.desktop();
        env.insert(env.end(), {"HOME=" + demo + "/home", "OMBRIX_ROOT=" + demo + "/root",
                               "TMPDIR=" + demo + "/tmp"});
        GroupProgram startMenu({OMBRIX_STARTMENU_PROGRAM}, env, run.root.file("startmenu.txt"));
        ASSERT_TRUE(WaitFor([&] { return !watcher.items.empty(); }))
            << ReadFile(run.root.file("startmenu.txt"));
        const std::string item = watcher.items[0].service;
        title = ItemProperty(session, item, "Title");
        // The pointer away from where the window maps, as it is over a tray.
        RunCommand(x + "xdotool mousemove 0 799", &out);
        GVariant *none = g_dbus_connection_call_sync(
            session, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
            g_variant_new("(ii)", 10, 10), nullptr, G_DBUS_CALL_FLAGS_NONE, 4000, nullptr, nullptr);
        if (none != nullptr) {
            g_variant_unref(none);
        }
        const char *const menu = "ombrix-halvarStartMenu";
        popUpLine = probe(menu, "find 'combo box' Demo");
        leftRow = probe(menu, "find 'push button' 'Force Start Up'");
        const BusExtents popUp = ExtentsOnTheBus(popUpLine);
        if (popUp.width > 0) {
            const std::string shot = run.root.file("menu.png");
            // Drawn once the window shows: the strip's text is there when the shot has it.
            WaitFor(
                [&] {
                    RunCommand(x + "import -window root '" + shot + "'", &out);
                    strip = Strip(shot, popUp, "Demo", "D\xe2\x80\xa6o");
                    return strip.rfind("0 ", 0) != 0;
                },
                40);
        }
        // A folder of the left column shows its commands in the right one.
        rightRow = probe(menu,
                         "press 'push button' 'Virtual Machine' -- find 'push button' "
                         "'Settings...'");
        listed = probe(menu, "press 'combo box' Demo -- find 'menu item' Demo");
    }
    g_dbus_connection_close_sync(session, nullptr, nullptr);
    g_object_unref(session);
    EXPECT_EQ("", failures);
    EXPECT_EQ("Ombrix Halvar Start Menu", title);
    int shown = 0, whole = 0, cut = 0;
    char way[8] = "";
    ASSERT_EQ(4, sscanf(strip.c_str(), "%d %d %d %7s", &shown, &whole, &cut, way)) << strip;
    EXPECT_NEAR(whole, shown, 1) << strip;
    EXPECT_LT(std::abs(whole - shown), std::abs(cut - shown)) << strip;
    EXPECT_STREQ("down", way) << strip;
    // The left column's command and the folder's command in the right column, side by side.
    const BusExtents left = ExtentsOnTheBus(leftRow), right = ExtentsOnTheBus(rightRow);
    EXPECT_GT(left.width, 0) << leftRow;
    EXPECT_GE(right.x, left.x + left.width) << leftRow << "\n" << rightRow;
    EXPECT_NE("", listed);
}

}  // namespace
