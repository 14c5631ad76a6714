// The main program as "make run" starts it: scripts/run-main on the built tree, with a demo
// home of its own, no document, and the headless road starting at the library window's play
// button. The program, the VM process stand-in and the files they leave are judged from
// outside: the transcript, the picture of the console (decoded by PIL), the snapshot
// descriptor, the suspend file while the road runs, the disks (qemu-img), the log and the
// processes left. A damaged home makes the road fail with the error the product gives, or
// pass where the product repairs it; never a crash, and nothing is deleted. On a private X
// display the same command shows the library window and runs until a quit event ends it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../../peers/rux/ruxPattern.h"
#include "../../../../platform/appkitGtk/tests/privateDisplay.h"
#include "accessibilityBus.h"
#include "keyValueLines.h"
#include "appleEvents.h"
#include "snapshotScreen.h"
#include "vmWorkspaceAdditions.h"
#include "testSupport.h"
#include "kxRoadFixture.h"

namespace {

using ombrix::test::ReadFile;
using ombrix::test::TempDir;

// The picture's size ("W H"), then each sample's pixel as "rrggbbaa", decoded by PIL.
std::vector<std::string> Decoded(const std::string &picture,
                                 const std::vector<std::pair<int, int>> &samples)
{
    std::string script = "from PIL import Image\nim = Image.open('" + picture +
                         "').convert('RGBA')\nprint('%d %d' % im.size)\n";
    for (auto [x, y] : samples) {
        script += "print('%02x%02x%02x%02x' % im.getpixel((" + std::to_string(x) + ", " +
                  std::to_string(y) + ")))\n";
    }
    ombrix::test::TempDir work;
    std::string scriptPath = work.write("sample.py", script);
    return Lines(ombrix::test::RunTool("/usr/bin/python3 '" + scriptPath + "'"));
}

// The stand-in's pattern at a guest point as "rrggbbaa".
std::string PatternPixel(long long screen, int x, int y)
{
    uint32_t p = rux::TestPatternPixel(screen, x, y);
    char text[9];
    snprintf(text, sizeof text, "%02x%02x%02x%02x", (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff,
             p >> 24);
    return text;
}

TEST_F(KXRoadTest, TheRoadFromTheLibrarysPlayButtonRunsInOrderAndLeavesNothingBehind)
{
    // The home's installed files stay as they are where the build has not changed them, so
    // that a program running on the home meets no change.
    const std::string proxyTemplate =
        demo + "/root/Library/Application Support/Ombrix Halvar/proxyApp-template-app";
    struct stat installed;
    ASSERT_EQ(0, stat(proxyTemplate.c_str(), &installed));
    Road road = Run();
    struct stat after;
    ASSERT_EQ(0, stat(proxyTemplate.c_str(), &after));
    EXPECT_EQ(installed.st_ino, after.st_ino);
    const std::string transcript = Transcript(road);
    const std::string errors = ReadFile(root.path() + "/stderr.txt");
    ASSERT_EQ(0, road.status) << transcript << errors;
    // No process of the road (the program, the VM process) leaked or broke memory.
    EXPECT_EQ(std::string::npos, errors.find("Sanitizer")) << errors;
    // The document is open without a window (the library opens it in the background, or
    // the first press does when the road comes first); then play powers the VM on.
    const std::string opened = "road 2/10 document opened: \"Demo\" from " + bundle + ", ";
    const char *const steps[] = {
        "road: start-up chain done, log ",
        "road 1/10 library: 1 entry \"Demo\"",
        opened.c_str(),
        "road 3/10 power on: powerState 1 (powered on by the play button)",
        "road 4/10 console: guest screen 640 x 480",
        "road 5/10 snapshot: \"Road\" taken, 1 snapshot(s)",
        "road 6/10 suspend: powerState 3",
        "road 7/10 resume: powerState 1",
        "road 8/10 power off: powerState 2",
        "road 9/10 snapshot deleted: \"Road\" deleted, 0 snapshot(s)",
        "road 10/10 quit: ",
        "road: done",
    };
    int last = -1;
    for (const char *step : steps) {
        int at = LineOf(road, step);
        EXPECT_GT(at, last) << step << "\n" << transcript;
        last = std::max(last, at);
    }
    EXPECT_EQ(road.transcript.size(), std::size(steps)) << transcript;
    EXPECT_NE(std::string::npos, transcript.find("road: start-up chain done, log " + log + "\n"))
        << transcript;
    ASSERT_GE(road.transcript.size(), 2u) << transcript;
    EXPECT_EQ("road 1/10 library: 1 entry \"Demo\"", road.transcript[1]);

    // The run installed the layout mapping files the bundle ships into the host's library
    // folder, where the keyboard profiles look for them.
    const std::string keymap = "/languageSpecificMacToWinKeymap/com.apple.keylayout.German.csv";
    EXPECT_EQ(ReadFile(DUI_RESOURCE_DIR + keymap),
              ReadFile(demo + "/root/Library/Application Support/Ombrix Halvar" + keymap));

    // The suspend file exists once the VM is suspended and is gone after the resume.
    int suspended = LineOf(road, "road 6/10"), resumed = LineOf(road, "road 7/10");
    ASSERT_GE(suspended, 0);
    ASSERT_GE(resumed, 0);
    EXPECT_TRUE(road.suspendFileThen[suspended]);
    EXPECT_FALSE(road.suspendFileThen[resumed]);
    EXPECT_FALSE(Exists(bundle + "/Demo.vmss"));

    // The picture is the stand-in's pattern of the screen it painted, pixel for pixel.
    const std::string picture = demo + "/road/console.png";
    std::string painted = ReadFile(bundle + "/ombrix.log");
    size_t at = painted.find(" painted 640 x 480 of screen ");
    ASSERT_NE(std::string::npos, at) << painted;
    long long screen = std::stoll(painted.substr(at + strlen(" painted 640 x 480 of screen ")));
    const std::pair<int, int> samples[] = {{0, 0},   {1, 0},   {0, 1},     {255, 17}, {256, 300},
                                           {639, 0}, {0, 479}, {639, 479}, {320, 240}};
    std::vector<std::string> decoded =
        Decoded(picture, std::vector<std::pair<int, int>>(std::begin(samples), std::end(samples)));
    ASSERT_EQ(std::size(samples) + 1, decoded.size());
    EXPECT_EQ("640 480", decoded[0]);
    for (size_t i = 0; i < std::size(samples); i++) {
        auto [x, y] = samples[i];
        EXPECT_EQ(PatternPixel(screen, x, y), decoded[i + 1]) << x << "," << y;
    }

    // Once taken, the snapshot descriptor lists the snapshot beside its state file.
    int taken = LineOf(road, "road 5/10");
    ASSERT_GE(taken, 0);
    const std::string vmsd = road.descriptorThen[taken];
    EXPECT_NE(std::string::npos, vmsd.find("snapshot0.displayName = \"Road\"")) << vmsd;
    EXPECT_NE(std::string::npos, vmsd.find("snapshot.numSnapshots = \"1\"")) << vmsd;
    size_t file = vmsd.find("snapshot0.filename = \"");
    ASSERT_NE(std::string::npos, file) << vmsd;
    std::string vmsn = vmsd.substr(file + strlen("snapshot0.filename = \""));
    vmsn = vmsn.substr(0, vmsn.find('"'));
    EXPECT_EQ(".vmsn", vmsn.substr(vmsn.size() - 5));
    const std::set<std::string> made = Entries(bundle);

    // The road deleted it again: the home is as the road found it, with one clean disk, and
    // so it stays over another run.
    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE(run);
        if (run == 2) {
            Road again = Run();
            ASSERT_EQ(0, again.status) << Transcript(again);
        }
        const std::string after = ReadFile(bundle + "/Demo.vmsd");
        EXPECT_EQ(std::string::npos, after.find("snapshot0.")) << after;
        EXPECT_FALSE(Exists(bundle + "/" + vmsn)) << vmsn;
        int disks = 0;
        for (const std::string &name : Entries(bundle)) {
            if (name.size() > 5 && name.substr(name.size() - 5) == ".vmdk") {
                disks++;
                std::string out;
                int status = ombrix::test::RunCommand(
                    "qemu-img check -f vmdk '" + bundle + "/" + name + "' 2>&1", &out);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": " << out;
            }
        }
        EXPECT_EQ(1, disks);  // the base disk alone
        EXPECT_EQ(made, Entries(bundle));
        // The program's inboxes (Apple events, distributed notifications) went with it.
        for (const std::string &name : Entries(RunFolder())) {
            EXPECT_NE(0u, name.find("com.ombrix.appleevents.")) << name;
            EXPECT_NE(0u, name.find("notify.")) << name;
        }
    }

    ExpectLifeInOrder();
    ExpectQuietLog();
    EXPECT_TRUE(NoVMProcessLeft());
    EXPECT_TRUE(Entries(outside).empty());
}

// The X windows of the display whose name is exactly the text, one id a line.
std::string WindowsNamed(const std::string &display, const std::string &name)
{
    std::string out;
    ombrix::test::RunCommand(
        "DISPLAY='" + display + "' xdotool search --name '^" + name + "$' 2>/dev/null", &out);
    return out;
}

// What body answers when run in a child process (as another program of the user).
std::string InOtherProgram(const std::function<std::string()> &body)
{
    int result[2];
    if (pipe(result) != 0) {
        return "no pipe";
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(result[0]);
        const std::string text = body();
        (void)!write(result[1], text.data(), text.size());
        _exit(0);
    }
    close(result[1]);
    std::string text;
    char c;
    while (read(result[0], &c, 1) == 1) {
        text += c;
    }
    close(result[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

// What a quit event sent as another program of the user to the main program's inbox on the
// demo home meets: "sent E, answered A" with the send's and the reply's errors.
std::string SendQuit(const std::string &demo)
{
    return InOtherProgram([&] {
        setenv("HOME", (demo + "/home").c_str(), 1);
        setenv("OMBRIX_ROOT", (demo + "/root").c_str(), 1);
        const char bundle[] = "com.ombrix.halvar";
        AppleEvent quit, reply = {typeNull, nullptr};
        OSStatus sent = AEBuildAppleEvent(
            kCoreEventClass, kAEQuitApplication, typeApplicationBundleID, bundle, strlen(bundle),
            kAutoGenerateReturnID, kAnyTransactionID, &quit, nullptr, "");
        if (sent == noErr) {
            sent = AESendMessage(&quit, &reply, kAEWaitReply, 60 * 60);
        }
        int32_t answered = 0;
        AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, nullptr, &answered, sizeof answered,
                      nullptr);
        return "sent " + std::to_string(sent) + ", answered " + std::to_string(answered);
    });
}

// Whether the start menu's look-up, made as another program of the user on the demo home,
// finds the main program running: "found" or "not found".
std::string StartMenuFindsTheMainProgram(const std::string &demo)
{
    return InOtherProgram([&] {
        setenv("HOME", (demo + "/home").c_str(), 1);
        setenv("OMBRIX_ROOT", (demo + "/root").c_str(), 1);
        const bool found = NSWorkspaceVMAppKitAdditions::isAppWithBundleIdentifierRunning(
            NSString::stringWithUTF8String("com.ombrix.halvar"));
        return std::string(found ? "found" : "not found");
    });
}

TEST_F(KXRoadTest, OnADisplayTheLibraryWindowShowsUntilAQuitEventEndsTheProgram)
{
    for (const char *tool : {"Xvfb", "xdotool", "xwininfo"}) {
        if (!Installed(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
        }
    }
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty());
    std::string shown, mapState, quit, startMenu;
    // A session's runtime folder of its own; the process table is the home's alone.
    const std::string runtime = root.path() + "/run";
    ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));
    Road road = Run({"DISPLAY=" + display.name(), "NO_AT_BRIDGE=1", "GDK_BACKEND=x11",
                     "XDG_RUNTIME_DIR=" + runtime},
                    [&] {
        for (int i = 0; i < 1200 && shown.empty(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            shown = WindowsNamed(display.name(), "Virtual Machine Library");
        }
        if (shown.empty()) {
            return;
        }
        ombrix::test::RunCommand("DISPLAY='" + display.name() + "' xwininfo -id " +
                                     Lines(shown).at(0) + " | grep 'Map State'",
                                 &mapState);
        startMenu = StartMenuFindsTheMainProgram(demo);
        quit = SendQuit(demo);
    });
    const std::string stderrText = ReadFile(root.path() + "/stderr.txt");
    ASSERT_FALSE(shown.empty()) << "no library window\n" << stderrText;
    EXPECT_EQ(1u, Lines(shown).size()) << shown;
    EXPECT_NE(std::string::npos, mapState.find("IsViewable")) << mapState;
    EXPECT_EQ("found", startMenu) << "the main program is in the user's process table";
    EXPECT_EQ("sent 0, answered 0", quit);
    EXPECT_EQ(0, road.status) << stderrText;
    // Nothing is scripted: the road is not played.
    EXPECT_TRUE(road.transcript.empty()) << Transcript(road);
    ExpectLifeInOrder();
    // The inbox that took the quit went with the program.
    for (const std::string &name : Entries(RunFolder())) {
        EXPECT_NE(0u, name.find("com.ombrix.appleevents.")) << name;
    }
    EXPECT_TRUE(NoProcessLeftNaming(demo));
    EXPECT_TRUE(Entries(outside).empty());
}

// Each damage of the home: what the transcript must name when the road fails, or that it
// still passes; nothing of the bundle is deleted either way.
struct Damage {
    const char *name;
    std::function<void(const std::string &demo, const std::string &bundle)> apply;
    bool passes;
    // A text of the failed step's line; of the transcript when the road passes.
    const char *named;
    // The bundle is on a read-only mount (in a mount namespace of the run's): 1 from the
    // start, 2 after one run that passed.
    int readOnlyBundle = 0;
};

// Runs the PIL script over the rectangle r of the screenshot and answers what it printed (and
// its errors): the script reads the screenshot's path as sys.argv[1], the rectangle as
// sys.argv[2:6] (x, y, width, height) and the arguments after them; it runs in a folder of its
// own, where it may leave files.
std::string PillowOver(const std::string &script, const std::string &shot, const RootRect &r,
                       const std::vector<std::string> &arguments = {})
{
    auto quoted = [](const std::string &text) {
        std::string out = "'";
        for (char c : text) {
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return out + "'";
    };
    ombrix::test::TempDir work;
    std::string command = "cd " + quoted(work.path()) + " && /usr/bin/python3 " +
                          quoted(work.write("script.py", script)) + " " + quoted(shot);
    for (int v : {r.x, r.y, r.width, r.height}) {
        command += " " + std::to_string(v);
    }
    for (const std::string &argument : arguments) {
        command += " " + quoted(argument);
    }
    std::string out;
    ombrix::test::RunCommand(command + " 2>&1", &out);
    return out;
}

// How the shipped picture of that name shows centred in r of the screenshot, as PIL reads both:
// "D N", the least mean difference a channel over the picture's N opaque pixels among the
// placements a few pixels around the centre.
std::string PictureShownAt(const std::string &shot, const RootRect &r, const std::string &name)
{
    return PillowOver(
        "import sys\n"
        "from PIL import Image\n"
        "shot = Image.open(sys.argv[1]).convert('RGB')\n"
        "x, y, w, h = (int(v) for v in sys.argv[2:6])\n"
        "pic = Image.open(sys.argv[6]).convert('RGBA')\n"
        "opaque = [(px, py) for py in range(pic.height) for px in range(pic.width)\n"
        "          if pic.getpixel((px, py))[3] == 255]\n"
        "best = 255\n"
        "for dy in range(-3, 4):\n"
        "    for dx in range(-3, 4):\n"
        "        ox, oy = x + (w - pic.width) // 2 + dx, y + (h - pic.height) // 2 + dy\n"
        "        total = 0\n"
        "        for px, py in opaque:\n"
        "            a, b = shot.getpixel((ox + px, oy + py)), pic.getpixel((px, py))\n"
        "            total += sum(abs(a[i] - b[i]) for i in range(3)) / 3\n"
        "        best = min(best, total / max(1, len(opaque)))\n"
        "print('%.2f %d' % (best, len(opaque)))\n",
        shot, r, {std::string(KX_RESOURCE_DIR) + "/" + name + ".png"});
}

// How a rectangle of a screenshot compares with Pango's own pictures of a text and of another
// text, drawn by pango-view in the font over the rectangle's background: "MATCH OTHER BLANK",
// the least mean difference a channel over the few places a label puts its text, and the
// difference from the bare background.
std::string CompareWithPango(const std::string &shot, const RootRect &r, const std::string &font,
                             const std::string &text, const std::string &other)
{
    return PillowOver(
        "import subprocess, sys\n"
        "from PIL import Image, ImageChops, ImageStat\n"
        "shot, x, y, w, h, font, text, other = sys.argv[1:]\n"
        "x, y, w, h = int(x), int(y), int(w), int(h)\n"
        "crop = Image.open(shot).convert('RGB').crop((x, y, x + w, y + h))\n"
        "# The background, row by row (a row's most common colour): a shading runs down.\n"
        "back = Image.new('RGB', (w, h))\n"
        "for row in range(h):\n"
        "    colors = crop.crop((0, row, w, row + 1)).getcolors(w)\n"
        "    back.paste(max(colors)[1], (0, row, w, row + 1))\n"
        "# Compared where the text lies and a little around it: the label may pass its pane.\n"
        "def diff(a, box):\n"
        "    return sum(ImageStat.Stat(ImageChops.difference(a.crop(box), crop.crop(box))).mean) / "
        "3\n"
        "def best(t, name):\n"
        "    out = name + '.png'\n"
        "    subprocess.run(['pango-view', '-q', '--font=' + font, '--text=' + t, '--margin=0',\n"
        "                    '--background=transparent', '--foreground=#000000', '-o', out],\n"
        "                   check=True)\n"
        "    ref = Image.open(out).convert('RGBA')\n"
        "    least = (255, None)\n"
        "    for dy in range(-2, 7):\n"
        "        for dx in range(-2, 7):\n"
        "            canvas = back.copy()\n"
        "            canvas.paste(ref, (dx, dy), ref)\n"
        "            box = (max(0, dx - 2), max(0, dy - 2), min(w, dx + ref.width + 2),\n"
        "                   min(h, dy + ref.height + 2))\n"
        "            least = min(least, (diff(canvas, box), box))\n"
        "    return least\n"
        "match, box = best(text, 'text')\n"
        "print('%.3f %.3f %.3f' % (match, best(other, 'other')[0], diff(back, box)))\n",
        shot, r, {font, text, other});
}

// The mean difference a channel within which a label's text on the shading of the library's
// selected row matches pango-view's picture of it; the edges of the glyphs differ a little.
const double kNameTolerance = 6;

// The font the library entry's labels are drawn in (the system font), as Pango names it.
const char kLabelFont[] = "Sans 13px";

// An XTest click in the middle of a rectangle of the root; x runs xdotool on the display.
void ClickIn(const std::string &x, const RootRect &r)
{
    std::string out;
    ombrix::test::RunCommand(x + "xdotool mousemove " + std::to_string(r.x + r.width / 2) + " " +
                                 std::to_string(r.y + r.height / 2) + " click 1",
                             &out);
}

// The pairs of the window's shown labels, buttons, images and screens that overlap on the
// root, one line each, from the probe's tree; a screen and the image it lies on are one.
std::string OverlapsOnTheBus(const std::string &tree, const std::string &window)
{
    struct Shown {
        std::string line;
        RootRect r;
        bool picture;
    };
    std::vector<Shown> shown;
    bool inWindow = false;
    for (const std::string &line : Lines(tree)) {
        const std::string object = line.substr(std::min(line.size(), line.find_first_not_of(' ')));
        if (StartsWith(line, "  frame\t")) {
            inWindow = StartsWith(object, "frame\t" + window + "\t");
            continue;
        }
        const std::string role = OnTheBus::Field(object, 0);
        const bool picture = role == "image" || role == "canvas";
        const bool counted = picture || role == "push button" || role == "label";
        const std::string states = "," + OnTheBus::Field(object, 2) + ",";
        Shown s{object, OnTheBus::Extents(object), picture};
        if (inWindow && counted && states.find(",showing,") != std::string::npos && s.r.width > 0) {
            shown.push_back(s);
        }
    }
    std::string overlaps;
    for (size_t i = 0; i < shown.size(); i++) {
        for (size_t j = i + 1; j < shown.size(); j++) {
            const RootRect &a = shown[i].r, &b = shown[j].r;
            if (!(shown[i].picture && shown[j].picture) && a.x < b.x + b.width &&
                b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) {
                overlaps += shown[i].line + " over " + shown[j].line + "\n";
            }
        }
    }
    return overlaps;
}

// A few guest points of the VM window's screen lying at guest on the root, as screenshots
// (decoded by PIL) show them once the screen is drawn: the picture's size, then each point's
// pixel; the VM window is raised first.
struct GuestSamples {
    std::vector<std::pair<int, int>> points;
    std::vector<std::string> seen;
};

GuestSamples SampleGuest(const std::string &x, const RootRect &guest, const std::string &shot)
{
    GuestSamples s;
    s.points = {{0, 0}, {1, 0}, {255, 17}, {256, 300}, {639, 479}, {320, 240}};
    std::vector<std::pair<int, int>> onRoot;
    for (auto [gx, gy] : s.points) {
        onRoot.emplace_back(guest.x + gx, guest.y + gy);
    }
    std::string out;
    ombrix::test::RunCommand(x + "xdotool search --name '^Demo$' windowraise", &out);
    WaitFor([&] {
        ombrix::test::RunCommand(x + "import -window root '" + shot + "'", &out);
        s.seen = Decoded(shot, onRoot);
        return s.seen.size() == s.points.size() + 1 && s.seen[1] != "000000ff";
    });
    return s;
}

// Each point shows the stand-in's pattern of the screen the log says was painted, within 2
// a channel.
void ExpectGuestPattern(const std::string &painted, const GuestSamples &s)
{
    const size_t at = painted.find(" painted 640 x 480 of screen ");
    ASSERT_NE(std::string::npos, at) << painted;
    const long long screen =
        std::stoll(painted.substr(at + strlen(" painted 640 x 480 of screen ")));
    ASSERT_EQ(s.points.size() + 1, s.seen.size());
    for (size_t i = 0; i < s.points.size(); i++) {
        const std::string want = PatternPixel(screen, s.points[i].first, s.points[i].second);
        for (int channel = 0; channel < 3; channel++) {
            const int a = std::stoi(want.substr(channel * 2, 2), nullptr, 16);
            const int b = std::stoi(s.seen[i + 1].substr(channel * 2, 2), nullptr, 16);
            EXPECT_LE(std::abs(a - b), 2) << s.points[i].first << "," << s.points[i].second << ": "
                                          << want << " shown " << s.seen[i + 1];
        }
    }
}

// On a display, where the user left the library window open with the VM's document: an XTest
// click on the entry's play button powers the stand-in on, its question shows above the VM
// window and a click answers it, the VM window's drawing area shows the stand-in's pattern at
// its guest coordinates, and a quit event still ends the program.
TEST_F(KXRoadTest, OnADisplayAClickOnThePlayButtonPowersOnAndTheVMWindowShowsTheGuest)
{
    if (const std::string missing = MissingForABusRoad({"Xvfb", "xdotool", "xprop", "import", "pango-view"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    WriteDefaults(demo, LibraryAndDocumentLeftOpen(bundle));
    const char *const kQuestion = "Go on with the test";
    {
        FILE *f = fopen((bundle + "/Demo.rux").c_str(), "a");
        ASSERT_NE(nullptr, f);
        fprintf(f, "ombrix.test.question = \"%s\"\n", kQuestion);
        fclose(f);
    }
    BusRoad session;
    auto &[display, bus, probe, x] = session;
    ASSERT_FALSE(display.name().empty());
    ASSERT_FALSE(bus.address().empty()) << "no accessibility bus";
    // The controls are found on the bus, and where they lie; the widget dump is only shown
    // when a check fails.
    const std::string dumpPath = root.path() + "/widgets.txt";
    RootRect play, guest;
    bool poweredOn = false;
    std::string painted, quit, suspend, nameMatch;
    std::string poweredOnLabel, vmWindows, transientFor, library;
    RootRect yes;
    double nameScores[3] = {255, 0, 0};
    // The entry's play and "Open when ... starts" buttons as PictureShownAt finds their pictures.
    std::string playPicture, favoritePicture;
    GuestSamples samples;
    Road road = Run(
        {"DISPLAY=" + display.name(), "GDK_BACKEND=x11", "OMBRIX_WIDGET_DUMP=" + dumpPath,
         "DBUS_SESSION_BUS_ADDRESS=" + bus.sessionAddress()},
        [&] {
            // The entry's play button, named for what it does (the demo VM starts hard). The
            // document's window, restored too, maps above the library's where they overlap:
            // the click waits for both, then raises the library's.
            if (probe("find frame Demo").empty()) {
                return;
            }
            play = probe.placed("find 'push button' 'Force start up' 'Virtual Machine Library'");
            const RootRect favorite = probe.placed(
                "find 'push button' 'Open when Ombrix Halvar starts' 'Virtual Machine Library'");
            if (play.width == 0) {
                return;
            }
            std::string out;
            // The library's entry shows the VM's name as Pango draws it in the label's font.
            const std::string shot = root.path() + "/library.png";
            for (int i = 0; i < 20 && !(nameScores[0] < kNameTolerance); i++) {
                const RootRect label =
                    OnTheBus::Extents(probe("find label Demo 'Virtual Machine Library'"));
                ombrix::test::RunCommand(x + "import -window root '" + shot + "'", &out);
                nameMatch = label.width > 0
                                ? CompareWithPango(shot, label, kLabelFont, "Demo", "Mode")
                                : "no label";
                if (sscanf(nameMatch.c_str(), "%lf %lf %lf", &nameScores[0], &nameScores[1],
                           &nameScores[2]) != 3) {
                    nameScores[0] = 255;
                }
            }
            playPicture = PictureShownAt(shot, play, "library-play");
            favoritePicture = PictureShownAt(shot, favorite, "library-favorite-off");
            ombrix::test::RunCommand(
                x +
                    "xdotool search --name '^Virtual Machine Library$' windowraise "
                    "mousemove " +
                    std::to_string(play.x + play.width / 2) + " " +
                    std::to_string(play.y + play.height / 2) + " click 1",
                &out);
            // The VM's question shows as a window of its own, transient for the VM's window,
            // while the run loop serves both the VM's connection (Poll) and the display
            // (GLib): a click on its Yes button reaches the VM as the answer.
            if ((yes = probe.placed("find 'push button' Yes state:modal")).width > 0) {
                ombrix::test::RunCommand(x + "xdotool search --name '^Demo$'", &vmWindows);
                ombrix::test::RunCommand(x + "xprop -id \"$(" + x + "xdotool search --name '^" +
                                             kQuestion + "$' | head -1)\" WM_TRANSIENT_FOR",
                                         &transientFor);
                ClickIn(x, yes);
                WaitFor([&] {
                    return ReadFile(bundle + "/ombrix.log").find("answered ") != std::string::npos;
                });
            }
            poweredOn = WaitFor([&] {
                return !ProcessesNaming(cfg).empty() &&
                       (painted = ReadFile(bundle + "/ombrix.log"))
                               .find(" painted 640 x 480 of screen ") != std::string::npos;
            });
            if (poweredOn) {
                ombrix::test::RunCommand(x + "xdotool search --name '^Demo$' windowraise", &out);
                guest = OnTheBus::Extents(probe("find canvas '*' Demo"));
                poweredOnLabel = probe("find label 'Powered on' 'Virtual Machine Library'");
                library = probe("tree");
            }
            if (guest.width == 640 && guest.height == 480) {
                samples = SampleGuest(x, guest, root.path() + "/root.png");
            }
            // Quitting with the VM on asks first, in an alert of its own, modal: its Suspend
            // button answers.
            std::thread sender([&] { quit = SendQuit(demo); });
            suspend = probe("press 'push button' Suspend state:modal");
            sender.join();
        });
    const std::string stderrText = ReadFile(root.path() + "/stderr.txt");
    const std::string dump = ReadFile(dumpPath);
    ASSERT_GT(play.width, 0) << "no play button\n" << probe.failures << stderrText;
    // Labels, buttons and screenshots of the library lie apart.
    EXPECT_EQ("", OverlapsOnTheBus(library, "Virtual Machine Library")) << library << dump;
    EXPECT_LT(nameScores[0], kNameTolerance) << nameMatch << " in " << kLabelFont;
    EXPECT_GT(nameScores[1], 2 * nameScores[0]) << nameMatch;
    EXPECT_GT(nameScores[2], 2 * nameScores[0]) << nameMatch;
    for (const std::string *picture : {&playPicture, &favoritePicture}) {
        double difference = 255;
        int opaque = 0;
        sscanf(picture->c_str(), "%lf %d", &difference, &opaque);
        // Without the pictures the buttons show what lies behind them: 75 and 19.
        EXPECT_LT(difference, 8) << *picture << dump;
        EXPECT_GT(opaque, 10) << *picture;
    }
    ASSERT_GT(yes.width, 0) << "no question from the VM\n" << probe.failures;
    {
        const size_t id = transientFor.find("window id # ");
        ASSERT_NE(std::string::npos, id) << transientFor;
        const std::string parent =
            std::to_string(std::stoul(transientFor.substr(id + 12), nullptr, 16));
        EXPECT_NE(std::string::npos, ("\n" + vmWindows).find("\n" + parent + "\n"))
            << transientFor << " not one of the VM's windows:\n"
            << vmWindows;
    }
    EXPECT_NE(std::string::npos, ReadFile(bundle + "/ombrix.log").find("answered "))
        << "the answer did not reach the VM";
    ASSERT_TRUE(poweredOn) << painted << dump;
    EXPECT_NE("", poweredOnLabel) << probe.failures;
    ASSERT_EQ(640, guest.width) << dump;
    ASSERT_EQ(480, guest.height) << dump;
    ExpectGuestPattern(painted, samples);
    EXPECT_NE("", suspend) << "no question on quitting\n" << probe.failures;
    EXPECT_EQ("sent 0, answered 0", quit);
    EXPECT_EQ(0, road.status) << stderrText;
    // The answer suspended the VM before the program ended.
    EXPECT_TRUE(Exists(bundle + "/Demo.vmss"));
    EXPECT_TRUE(NoProcessLeftNaming(demo));
    EXPECT_TRUE(Entries(outside).empty());
}

// On a display, with the VM on: Ctrl+, Ctrl+N and Ctrl+Shift+L (Control is the desktop's
// Command) reach their items of the main menu from the library's window and the VM's (each
// window they show, taken off the screen first, maps again); Ctrl+Q then asks whether to
// suspend in an alert that draws and takes the click that answers it, and the program exits
// with the VM suspended.
struct QuitKeyCase {
    const char *name;
    bool menuKeysFirst;
    const char *quitIn;  // the window Ctrl+Q is pressed in
};

class KXRoadDisplayKeysTest : public KXRoadTest,
                              public ::testing::WithParamInterface<QuitKeyCase> {};

TEST_P(KXRoadDisplayKeysTest, OnADisplayTheMenuKeysReachTheirItemsAndCtrlQAsksAndSuspends)
{
    if (const std::string missing = MissingForABusRoad({"Xvfb", "xdotool"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const QuitKeyCase &c = GetParam();
    WriteDefaults(demo, LibraryAndDocumentLeftOpen(bundle));
    BusRoad session;
    auto &[display, bus, probe, x] = session;
    ASSERT_FALSE(display.name().empty());
    ASSERT_FALSE(bus.address().empty()) << "no accessibility bus";
    auto shown = [&](const std::string &title) { return ShownNamed(x, title); };
    struct Key {
        const char *keys;
        const char *shows;
    };
    const Key kKeys[] = {{"ctrl+comma", "General"},
                         {"ctrl+n", "New Virtual Machine"},
                         {"ctrl+shift+l", "Virtual Machine Library"}};
    bool painted = false;
    std::string suspend, out, failures;
    Road road = Run(
        {"DISPLAY=" + display.name(), "GDK_BACKEND=x11",
         "DBUS_SESSION_BUS_ADDRESS=" + bus.sessionAddress()},
        [&] {
            if (!(painted = PowerOnFromTheLibrary(probe, bundle))) {
                return;
            }
            for (const char *from : {"Virtual Machine Library", "Demo"}) {
                for (const Key &key : kKeys) {
                    if (!c.menuKeysFirst || !failures.empty()) {
                        break;  // each miss waits long
                    }
                    const std::string window = shown(from), target = shown(key.shows);
                    if (!target.empty() && target != window) {
                        ombrix::test::RunCommand(x + "xdotool windowunmap --sync " + target, &out);
                    }
                    // The keys go through XTest once the focus is there (FocusThenKeys).
                    ombrix::test::RunCommand(FocusThenKeys(x, window, key.keys), &out);
                    if (!WaitFor([&] { return !shown(key.shows).empty(); })) {
                        failures += std::string(key.keys) + " in " + from + " showed no " +
                                    key.shows + "\n";
                    }
                }
            }
            const std::string window = shown(c.quitIn);
            ombrix::test::RunCommand(FocusThenKeys(x, window, "ctrl+q"), &out);
            // The question is an alert of its own, modal: its Suspend button answers.
            suspend = probe("press 'push button' Suspend state:modal");
        });
    const std::string stderrText = ReadFile(root.path() + "/stderr.txt");
    ASSERT_TRUE(painted) << probe.failures << ReadFile(bundle + "/ombrix.log") << stderrText;
    EXPECT_EQ("", failures);
    EXPECT_NE("", suspend) << "no question on Ctrl+Q\n" << probe.failures << stderrText;
    EXPECT_EQ(0, road.status) << stderrText;
    EXPECT_TRUE(Exists(bundle + "/Demo.vmss"));
    EXPECT_TRUE(NoProcessLeftNaming(demo));
    EXPECT_TRUE(Entries(outside).empty());
}

const QuitKeyCase kQuitKeyCases[] = {
    {"QuitAtOnceInTheVMWindow", false, "Demo"},
    {"MenuKeysThenQuitInTheLibrary", true, "Virtual Machine Library"},
};

INSTANTIATE_TEST_SUITE_P(Windows, KXRoadDisplayKeysTest, ::testing::ValuesIn(kQuitKeyCases),
                         [](const ::testing::TestParamInfo<QuitKeyCase> &info) {
                             return std::string(info.param.name);
                         });

// The role of the object the first line of the probe's tree holding the text lies in; "" when
// no line holds it.
std::string ParentRoleIn(const std::string &tree, const std::string &text)
{
    const std::vector<std::string> lines = Lines(tree);
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find(text) == std::string::npos) {
            continue;
        }
        const size_t depth = lines[i].find_first_not_of(' ');
        for (size_t j = i; j-- > 0;) {
            const size_t at = lines[j].find_first_not_of(' ');
            if (at < depth) {
                return OnTheBus::Field(lines[j].substr(at), 0);
            }
        }
        return "";
    }
    return "";
}

// On a display, driven through the accessibility bus as a screen reader's user drives it, with
// no coordinates but those the bus gives: the library window's play button powers the VM on
// and the VM window's screen shows the stand-in's pattern; the VM menu takes a snapshot
// (answered in its sheet), suspends the VM and resumes it, and shuts it down (answered in the
// confirmation); Ctrl+Q then ends the program.
TEST_F(KXRoadTest, OnADisplayTheAccessibilityBusDrivesTheRoadFromPowerOnToQuit)
{
    if (const std::string missing = MissingForABusRoad({"Xvfb", "xdotool", "import"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    WriteDefaults(demo, LibraryAndDocumentLeftOpen(bundle));
    BusRoad session;
    auto &[display, bus, probe, x] = session;
    ASSERT_FALSE(display.name().empty());
    ASSERT_FALSE(bus.address().empty()) << "no accessibility bus";
    std::string descriptor, painted, guestLine, tree, libraryRow, libraryTree;
    bool suspended = false, resumed = false, poweredOff = false;
    GuestSamples samples;
    // Opens the VM window's menu of that title (and the submenu, when given), chooses the
    // item, as the keyboard would, and presses the answer in the modal window it shows, when
    // given: all on one connection to the bus, as a screen reader's.
    auto choose = [&](const char *menu, const char *submenu, const char *item,
                      const char *answer = nullptr) {
        std::string commands = std::string("press menu '") + menu + "' Demo";
        if (submenu != nullptr) {
            commands += std::string(" -- press menu '") + submenu + "' Demo";
        }
        commands += std::string(" -- press 'menu item' '") + item + "' Demo";
        if (answer != nullptr) {
            commands += std::string(" -- press 'push button' '") + answer + "' state:modal";
        }
        return !probe(commands).empty();
    };
    Road road = Run(
        {"DISPLAY=" + display.name(), "GDK_BACKEND=x11",
         "DBUS_SESSION_BUS_ADDRESS=" + bus.sessionAddress()},
        [&] {
            const EndOnFailure endOnFailure{probe, demo};
            // The VM is an item of the library's list, by its name.
            libraryRow = probe("find 'list item' Demo 'Virtual Machine Library'");
            libraryTree = probe("tree");
            // A failure says which of the first paint and the VM's process is missing, how
            // long into the step, and the ends of the VM's and the program's logs.
            const auto pressed = std::chrono::steady_clock::now();
            const bool paintedFirst = PowerOnFromTheLibrary(probe, bundle);
            if (!paintedFirst || ProcessesNaming(cfg).empty()) {
                auto end = [](const std::string &text) {
                    return text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
                };
                const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - pressed)
                                         .count();
                probe.failures +=
                    std::string(paintedFirst ? "the VM painted but its process is not found"
                                             : "the VM did not paint") +
                    " " + std::to_string(ms) + " ms into the power-on step; the end of its log:\n" +
                    end(ReadFile(bundle + "/ombrix.log")) + "\nthe end of the program's log:\n" +
                    end(ReadFile(log)) + "\n";
                return;
            }
            guestLine = probe("find canvas '*' Demo");
            const RootRect guest = OnTheBus::Extents(guestLine);
            if (guest.width == 640 && guest.height == 480) {
                samples = SampleGuest(x, guest, root.path() + "/root.png");
            }
            painted = ReadFile(bundle + "/ombrix.log");
            // A snapshot from the menu, answered in its sheet.
            if (!choose("Virtual Machine", "Snapshots", "Take Snapshot...", "Take Snapshot")) {
                return;
            }
            if (!WaitFor([&] {
                    descriptor = ReadFile(bundle + "/Demo.vmsd");
                    return descriptor.find("snapshot.numSnapshots = \"1\"") != std::string::npos;
                })) {
                probe.failures += "no snapshot taken\n";
                return;
            }
            // Suspended from the menu and resumed from the toolbar.
            if (!choose("Virtual Machine", nullptr, "Force Suspend")) {
                return;
            }
            SuspendedThenResumed(bundle, cfg, ResumeFromTheToolbar(probe), &suspended, &resumed);
            if (!resumed) {
                return;
            }
            // The demo VM powers off hard, as configured; the confirmation answered.
            if (!resumed || !choose("Virtual Machine", nullptr, "Force Shut Down", "Power Off")) {
                return;
            }
            poweredOff = WaitFor([&] { return ProcessesNaming(cfg).empty(); });
            tree = probe("tree");
            std::string out;
            ombrix::test::RunCommand(x + "xdotool search --name '^Demo$' windowraise windowfocus "
                                         "--sync key ctrl+q",
                                     &out);
        });
    const std::string stderrText = ReadFile(root.path() + "/stderr.txt");
    EXPECT_EQ("", probe.failures) << stderrText;
    EXPECT_EQ("list item", OnTheBus::Field(libraryRow, 0)) << libraryRow;
    EXPECT_EQ("list", ParentRoleIn(libraryTree, "list item\tDemo\t")) << libraryTree;
    // The library's one entry, selected, is a selectable item that a press selects.
    const std::string rowStates = "," + OnTheBus::Field(libraryRow, 2) + ",";
    EXPECT_NE(std::string::npos, rowStates.find(",selectable,")) << libraryRow;
    EXPECT_NE(std::string::npos, rowStates.find(",selected,")) << libraryRow;
    EXPECT_EQ("click", OnTheBus::Field(libraryRow, 4)) << libraryRow;
    ASSERT_EQ(640, OnTheBus::Extents(guestLine).width) << guestLine;
    ASSERT_EQ(480, OnTheBus::Extents(guestLine).height) << guestLine;
    ExpectGuestPattern(painted, samples);
    EXPECT_NE(std::string::npos, descriptor.find("snapshot0.displayName = \"New Snapshot\""))
        << descriptor;
    EXPECT_TRUE(suspended);
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(poweredOff) << tree;
    // Powered off, not suspended: no suspend state is left, and Ctrl+Q asked nothing.
    EXPECT_FALSE(Exists(bundle + "/Demo.vmss"));
    EXPECT_EQ(0, road.status) << stderrText;
    EXPECT_TRUE(NoProcessLeftNaming(demo));
    EXPECT_TRUE(Entries(outside).empty());
}

// A value of a configuration's or descriptor's `key = "value"` lines; "" when there is none.
std::string ValueOf(const std::string &text, const std::string &key)
{
    const std::map<std::string, std::string> entries = benchfloor::ParseKeyValueText(text);
    const auto it = entries.find(key);
    return it != entries.end() ? it->second : std::string();
}

// The faults of the window titled title in the window server's dump, one line each: a view
// shown (not hidden, not inside a scroll view's clip, which scrolls) that does not lie within
// the window's content, and a control whose text does not all show ("cut"). "no window" when
// the dump holds no such window.
std::string LayoutFaults(const std::string &dump, const std::string &title)
{
    std::vector<std::string> lines = Lines(dump);
    auto window = std::find_if(lines.begin(), lines.end(), [&](const std::string &l) {
        return StartsWith(l, "window ") && l.find(" \"" + title + "\" root=") != std::string::npos;
    });
    if (window == lines.end()) {
        return "no window\n";
    }
    const auto rootOf = [](const std::string &line, RootRect &r) {
        const size_t at = line.find(" root=");
        return at != std::string::npos &&
               sscanf(line.c_str() + at, " root=%d,%d,%dx%d", &r.x, &r.y, &r.width, &r.height) ==
                   4;
    };
    RootRect frame;
    if (!rootOf(*window, frame)) {
        return "no frame: " + *window + "\n";
    }
    std::string faults;
    // The depth below which views are passed over (hidden, or scrolled in a clip); -1: none.
    int skipBelow = -1;
    for (auto it = window + 1; it != lines.end() && StartsWith(*it, "  "); ++it) {
        const std::string &line = *it;
        const int depth = int(line.find_first_not_of(' ') / 2);
        if (StartsWith(line, "  menubar ") || StartsWith(line, "  toolbar ")) {
            continue;
        }
        if (skipBelow >= 0 && depth > skipBelow) {
            continue;
        }
        skipBelow = -1;
        const std::string kind = line.substr(line.find_first_not_of(' '));
        const bool hidden = line.find("} hidden") != std::string::npos;
        if (hidden || StartsWith(kind, "NSClipView ")) {
            skipBelow = depth;
            if (hidden) {
                continue;
            }
        }
        RootRect r;
        if (rootOf(line, r) && r.width > 0 && r.height > 0 &&
            (r.x < frame.x || r.y < frame.y || r.x + r.width > frame.x + frame.width ||
             r.y + r.height > frame.y + frame.height)) {
            faults += "outside: " + kind + "\n";
        }
        if (line.size() > 4 && line.compare(line.size() - 4, 4, " cut") == 0) {
            faults += "cut: " + kind + "\n";
        }
    }
    return faults;
}

// On a display, a new user's road through the editing controls, each found on the
// accessibility bus: the assistant (its pop-ups, page buttons and the file chooser of its save
// panel) makes a VM and opens its settings; the processor pop-up's menu maps and its choice
// reaches the configuration, a click on the memory stepper's upper arrow adds a step; the
// snapshot sheet's fields take a typed name and a description typed, copied and pasted
// through the clipboard. Judged by the files written, and by the picture of the sheet's
// push button, which has its bezel.
TEST_F(KXRoadTest, OnADisplayTheAssistantMakesAVMWhoseSettingsAndNamedSnapshotLandInItsFiles)
{
    if (const std::string missing = MissingForABusRoad({"Xvfb", "xdotool", "import"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    BusRoad session;
    auto &[display, bus, probe, x] = session;
    ASSERT_FALSE(display.name().empty());
    ASSERT_FALSE(bus.address().empty()) << "no accessibility bus";
    const std::string dumpPath = root.path() + "/widgets.txt";
    const std::string vms = bundle.substr(0, bundle.rfind('/'));
    std::string made, name, ruxBefore, ruxAfter, descriptor, menuShown, bezel;
    Road road = Run(
        {"DISPLAY=" + display.name(), "GDK_BACKEND=x11", "OMBRIX_WIDGET_DUMP=" + dumpPath,
         "DBUS_SESSION_BUS_ADDRESS=" + bus.sessionAddress()},
        [&] {
            const EndOnFailure endOnFailure{probe, demo};
            const std::string library = "'Virtual Machine Library'";
            const std::string assistant = "'New Virtual Machine'";
            // The pages walked with their buttons, the VM saved where the chooser proposes.
            if (probe("press menu File " + library + " -- press 'menu item' 'New...' " + library +
                      " -- press 'push button' Continue " + assistant +
                      " -- press 'push button' Continue " + assistant +
                      " -- press 'push button' Continue " + assistant +
                      " -- press 'push button' 'Customize Settings' " + assistant +
                      " -- press 'push button' Save state:modal")
                    .empty()) {
                return;
            }
            if (!WaitFor([&] {
                    for (const std::string &entry : Entries(vms)) {
                        if (entry != "Demo.ombrixvm" && entry.size() > 9 &&
                            entry.compare(entry.size() - 9, 9, ".ombrixvm") == 0) {
                            name = entry.substr(0, entry.size() - 9);
                            made = vms + "/" + entry + "/" + name + ".rux";
                        }
                    }
                    return !made.empty() && Exists(made);
                })) {
                probe.failures += "no VM made in " + vms + "\n";
                return;
            }
            const std::string settings = "'" + name + ": Settings'";
            const std::string page = "'" + name + ": Processors & RAM'";
            ruxBefore = ReadFile(made);
            // The pop-up's menu maps from the bus's click, and its item is chosen.
            if (probe("press 'push button' 'Processors & RAM' " + settings +
                      " -- press 'combo box' '1 processor core' " + page)
                    .empty()) {
                return;
            }
            WaitFor([&] {
                const std::string dump = ReadFile(dumpPath);
                const size_t at = dump.find("\npopup ");
                menuShown = at == std::string::npos ? "" : dump.substr(at + 1);
                return !menuShown.empty();
            });
            if (probe("press 'menu item' '2 processor cores'").empty()) {
                return;
            }
            // A click on the stepper's upper arrow, where the bus shows it.
            const RootRect stepper = probe.placed("find 'spin button' '*' " + page);
            std::string out;
            ombrix::test::RunCommand(x + "xdotool mousemove " +
                                         std::to_string(stepper.x + stepper.width / 2) + " " +
                                         std::to_string(stepper.y + stepper.height / 4) +
                                         " click 1",
                                     &out);
            const std::string memoryBefore = ValueOf(ruxBefore, "memsize");
            WaitFor([&] {
                ruxAfter = ReadFile(made);
                return ValueOf(ruxAfter, "numvcpus") == "2" &&
                       ValueOf(ruxAfter, "memsize") != memoryBefore;
            });
            // The sheet from the settings window's menu; its name field pressed on the bus,
            // then typed into: the name over all of it, the description copied and pasted.
            if (probe("press menu 'Virtual Machine' " + page + " -- press menu Snapshots " + page +
                      " -- press 'menu item' 'Take Snapshot...' " + page +
                      " -- press text '' state:modal")
                    .empty()) {
                return;
            }
            // The keys go where the X server's focus is: the sheet's, once it has it.
            const std::string pageTitle = name + ": Processors & RAM";
            WaitFor([&] {
                std::string focused;
                ombrix::test::RunCommand(x + "xdotool getwindowfocus getwindowname", &focused);
                return focused.find(pageTitle) == std::string::npos;
            });
            ombrix::test::RunCommand(x + "xdotool key ctrl+a type 'Fresh install'", &out);
            ombrix::test::RunCommand(x + "xdotool key Tab type 'Two cores'", &out);
            ombrix::test::RunCommand(x + "xdotool key shift+Home ctrl+c End type ' - '", &out);
            ombrix::test::RunCommand(x + "xdotool key ctrl+v", &out);
            // The sheet's button as drawn: a frame darker than the bezel it encloses.
            const RootRect take = probe.placed("find 'push button' 'Take Snapshot' state:modal");
            const std::string shot = root.path() + "/sheet.png";
            ombrix::test::RunCommand(x + "import -window root '" + shot + "'", &out);
            const std::vector<std::string> pixels =
                Decoded(shot, {{take.x + 1, take.y + take.height / 2},
                               {take.x + 6, take.y + take.height / 2}});
            bezel = pixels.size() == 3 ? pixels[1] + " " + pixels[2] : "no picture";
            if (probe("press 'push button' 'Take Snapshot' state:modal").empty()) {
                return;
            }
            const std::string vmsd = made.substr(0, made.size() - 4) + ".vmsd";
            WaitFor([&] {
                descriptor = ReadFile(vmsd);
                return !ValueOf(descriptor, "snapshot0.filename").empty();
            });
            ombrix::test::RunCommand(x + "xdotool search --name '^Virtual Machine Library$' "
                                         "windowraise windowfocus --sync key ctrl+q",
                                     &out);
        });
    const std::string stderrText = ReadFile(root.path() + "/stderr.txt");
    EXPECT_EQ("", probe.failures) << stderrText;
    ASSERT_FALSE(made.empty());
    // The two settings changed from what the assistant wrote.
    EXPECT_NE(std::string::npos, menuShown.find("  item \"2 processor cores\"")) << menuShown;
    EXPECT_EQ("2", ValueOf(ruxAfter, "numvcpus")) << ruxAfter;
    EXPECT_EQ(std::to_string(atoi(ValueOf(ruxBefore, "memsize").c_str()) + 4),
              ValueOf(ruxAfter, "memsize"))
        << ruxAfter;
    EXPECT_EQ("Fresh install", ValueOf(descriptor, "snapshot0.displayName")) << descriptor;
    EXPECT_EQ("Two cores - Two cores", ValueOf(descriptor, "snapshot0.description"))
        << descriptor;
    const std::string snapshotFile = ValueOf(descriptor, "snapshot0.filename");
    EXPECT_TRUE(!snapshotFile.empty() &&
                Exists(made.substr(0, made.rfind('/') + 1) + snapshotFile))
        << descriptor;
    // Grey frame, near-white bezel.
    unsigned edge = 0, inside = 0;
    ASSERT_EQ(2, sscanf(bezel.c_str(), "%2x%*6x %2x", &edge, &inside)) << bezel;
    EXPECT_LT(edge, 0xb0u) << bezel;
    EXPECT_GT(inside, 0xe8u) << bezel;
    EXPECT_EQ(0, road.status) << stderrText;
    EXPECT_TRUE(NoProcessLeftNaming(demo));
}

// On a display, every page of the VM's settings and every pane of the preferences, each
// pressed on the accessibility bus, lays its views within its window, which takes the page's
// size, and shows all of each control's text, as the window server's dump gives them.
TEST_F(KXRoadTest, OnADisplayEverySettingsPageAndPreferencePaneLiesWithinItsWindowUncut)
{
    if (const std::string missing = MissingForABusRoad({"Xvfb", "xdotool"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    WriteDefaults(demo, LibraryAndDocumentLeftOpen(bundle));
    BusRoad session;
    auto &[display, bus, probe, x] = session;
    ASSERT_FALSE(display.name().empty());
    ASSERT_FALSE(bus.address().empty()) << "no accessibility bus";
    const std::string dumpPath = root.path() + "/widgets.txt";
    std::map<std::string, std::string> faults;
    // The dump once the window titled so shows and has settled.
    auto settled = [&](const std::string &title) {
        std::string last;
        for (int i = 0; i < 100; i++) {
            const std::string dump = ReadFile(dumpPath);
            if (dump == last && LayoutFaults(dump, title) != "no window\n") {
                return dump;
            }
            last = dump;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return last;
    };
    Road road = Run(
        {"DISPLAY=" + display.name(), "GDK_BACKEND=x11", "OMBRIX_WIDGET_DUMP=" + dumpPath,
         "DBUS_SESSION_BUS_ADDRESS=" + bus.sessionAddress()},
        [&] {
            const EndOnFailure endOnFailure{probe, demo};
            if (probe("press 'push button' Settings Demo").empty()) {
                return;
            }
            faults["Settings"] = LayoutFaults(settled("Demo: Settings"), "Demo: Settings");
            for (const char *page :
                 {"Sharing", "Applications", "Processors & RAM", "Display", "Printers",
                  "SnapWarden", "Advanced", "Network", "Hard Disks", "CDs & DVDs", "Sound",
                  "USB Devices", "Other Devices"}) {
                const std::string title = std::string("Demo: ") + page;
                if (probe("press 'push button' '" + std::string(page) + "' 'Demo: Settings'")
                        .empty()) {
                    return;
                }
                faults[page] = LayoutFaults(settled(title), title);
                if (probe("press 'push button' 'Show All' '" + title + "'").empty()) {
                    return;
                }
                settled("Demo: Settings");
            }
            if (probe("press menu 'Ombrix Halvar' Demo -- press 'menu item' 'Preferences...' Demo")
                    .empty()) {
                return;
            }
            // Each pressed while another shows (the one shown is a toggle that is on).
            std::string shown = "General";
            for (const char *pane : {"Keyboard & Mouse", "Default Applications", "General"}) {
                if (probe("press 'push button' '" + std::string(pane) + "' '" + shown + "'")
                        .empty()) {
                    return;
                }
                shown = pane;
                faults[std::string("Preferences: ") + pane] = LayoutFaults(settled(pane), pane);
            }
            std::string out;
            ombrix::test::RunCommand(x + "xdotool search --name '^Demo$' windowraise windowfocus "
                                         "--sync key ctrl+q",
                                     &out);
        });
    EXPECT_EQ("", probe.failures) << ReadFile(root.path() + "/stderr.txt");
    EXPECT_EQ(17u, faults.size());
    for (const auto &[page, found] : faults) {
        EXPECT_EQ("", found) << page;
    }
    EXPECT_EQ(0, road.status);
    EXPECT_TRUE(NoProcessLeftNaming(demo));
}

// On a display, with the keyboard alone (xdotool's keys; the bus only reads what shows): Tab
// takes the keyboard into the library's list, the arrows select the VM and Return opens it and
// powers it on, as a double click does; the guest then has the keyboard, Shift, Control and Alt
// chords reaching it, until the hot key takes the keyboard back; F10 opens the VM window's
// menu bar and the arrows walk it; the Window menu lists the VM window; Escape cancels the
// snapshot sheet, which, taken again, takes a typed name and description, and Return takes the
// snapshot; the menu suspends and resumes the VM; Ctrl+Q asks, Escape is the question's Cancel
// and the VM runs on; the menu shuts it down, Return confirming; the settings window's page
// and pop-up change the processors; Ctrl+Q then ends the program. Judged by the descriptor and
// the configuration.
TEST_F(KXRoadTest, OnADisplayTheKeyboardAloneDrivesTheRoadFromTheLibraryToQuit)
{
    if (const std::string missing = MissingForABusRoad({"Xvfb", "xdotool"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    WriteDefaults(demo, "<key>KXRestartOpenLibrary</key><true/>");
    ASSERT_NE("2", ValueOf(ReadFile(cfg), "numvcpus"));
    BusRoad session;
    auto &[display, bus, probe, x] = session;
    ASSERT_FALSE(display.name().empty());
    ASSERT_FALSE(bus.address().empty()) << "no accessibility bus";
    // Keys go where the X server's focus is, each through XTest: a key chained to a window
    // (xdotool's window stack) is sent to that window as a synthetic event once the focus has
    // moved, and the X server would then keep the real key held.
    auto keys = [&](const std::string &names) {
        std::string out;
        ombrix::test::RunCommand(x + "xdotool key --delay 60 " + names, &out);
    };
    auto type = [&](const std::string &text) {
        std::string out;
        ombrix::test::RunCommand(x + "xdotool type --delay 40 '" + text + "'", &out);
    };
    auto focus = [&](const std::string &title) {
        std::string out;
        ombrix::test::RunCommand(
            x + "xdotool search --name '^" + title + "$' windowraise windowfocus --sync", &out);
    };
    auto paints = [&] { return Occurrences(ReadFile(bundle + "/ombrix.log"), kPainted); };
    // The objects of the role whose states hold the state, as the bus tells them.
    auto inState = [&](const char *role, const char *state) {
        std::vector<std::string> names;
        for (const std::string &line : Lines(probe("tree"))) {
            const std::string object =
                line.substr(std::min(line.size(), line.find_first_not_of(' ')));
            if (OnTheBus::Field(object, 0) == role &&
                ("," + OnTheBus::Field(object, 2) + ",").find("," + std::string(state) + ",") !=
                    std::string::npos) {
                names.push_back(OnTheBus::Field(object, 1));
            }
        }
        return names;
    };
    auto selected = [&](const char *role) {
        const std::vector<std::string> names = inState(role, "selected");
        return names.empty() ? std::string() : names.back();
    };
    auto has = [](const std::vector<std::string> &names, const std::string &name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Whether a sheet or an alert shows; asked of the whole tree, which answers at once.
    auto modalShown = [&] { return !inState("frame", "modal").empty(); };
    std::string walks;
    // Tab until the object of the role and name has the keyboard focus.
    auto tabTo = [&](const char *role, const std::string &name) {
        for (int i = 0; i < 20 && !has(inState(role, "focused"), name); i++) {
            keys("Tab");
        }
        if (!has(inState(role, "focused"), name)) {
            walks += "Tab never reached " + name + "\n";
            return false;
        }
        return true;
    };
    // A key typed into the guest grabs; the hot key then releases the grab and takes the
    // keyboard back.
    auto takeKeyboardBack = [&] {
        auto releases = [&] {
            return Occurrences(ReadFile(bundle + "/ombrix.log"), "mks hotkey released the grab");
        };
        const size_t before = releases();
        focus("Demo");
        keys("a");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        keys("ctrl+super");
        return WaitFor([&] { return releases() > before; });
    };
    // Opens the VM window's menu bar with F10, walks right to the menu, down to the submenu
    // when given (and right into it), and down to the first item whose name holds the text,
    // and chooses it with Return.
    auto choose = [&](const std::string &menu, const std::string &submenu,
                      const std::string &item) {
        focus("Demo");
        keys("F10");
        for (int i = 0; i < 8 && !has(inState("menu", "selected"), menu); i++) {
            keys("Right");
        }
        if (item.empty()) {
            return has(inState("menu", "selected"), menu);  // left open
        }
        if (!submenu.empty()) {
            for (int i = 0; i < 16 && !has(inState("menu", "selected"), submenu); i++) {
                keys("Down");
            }
            keys("Right");
        }
        std::string on;
        for (int i = 0; i < 16 && (on = selected("menu item")).find(item) == std::string::npos;
             i++) {
            keys("Down");
        }
        if (on.find(item) == std::string::npos) {
            walks += "no " + item + " in " + menu + " (last on \"" + on + "\")\n";
            keys("Escape Escape Escape");
            return false;
        }
        keys("Return");
        return true;
    };
    bool poweredOn = false, suspended = false, resumed = false, keptRunning = false;
    bool poweredOff = false, guestKeys = false, released = false, cancelledSheet = false;
    std::string windowMenu, descriptor, configuration;
    Road road = Run(
        {"DISPLAY=" + display.name(), "GDK_BACKEND=x11",
         "DBUS_SESSION_BUS_ADDRESS=" + bus.sessionAddress()},
        [&] {
            struct EndOnFailure {
                const std::string &walks;
                const std::string &demo;
                ~EndOnFailure()
                {
                    if (!walks.empty()) {
                        for (int pid : ProcessesNaming(demo + "/road")) {
                            kill(pid, SIGKILL);
                        }
                    }
                }
            } endOnFailure{walks, demo};
            // The library's list has Home selected; above it lies the VM.
            if (probe("find frame 'Virtual Machine Library'").empty()) {
                walks += "no library window\n";
                return;
            }
            focus("Virtual Machine Library");
            keys("Tab Up Return");
            poweredOn = WaitFor([&] {
                return !probe("find frame Demo").empty() && paints() > 0 &&
                       !ProcessesNaming(cfg).empty();
            });
            if (!poweredOn) {
                walks += "Return in the library did not open and power on the VM\n";
                return;
            }
            // The guest's view has the keyboard: the chords typed reach the guest with their
            // modifier keys.
            focus("Demo");
            keys("shift+a ctrl+b alt+c");
            guestKeys = WaitFor([&] {
                const std::string text = ReadFile(bundle + "/ombrix.log");
                for (const char *usage : {"225", "224", "226"}) {
                    if (text.find("mks kblrSendKey down=1 usageCode=" + std::string(usage) +
                                  " usagePage=7") == std::string::npos) {
                        return false;
                    }
                }
                return true;
            });
            // Control-Super (the model's Control-Command), the hot key the status bar names,
            // takes the keyboard back: F10 then opens the window's menu bar.
            released = takeKeyboardBack();
            if (!released || !choose("Window", "", "")) {
                walks += "the Window menu did not open\n";
                return;
            }
            // The open Window menu lists the VM window after the library's item.
            bool inWindowMenu = false;
            for (const std::string &line : Lines(probe("tree"))) {
                const std::string object =
                    line.substr(std::min(line.size(), line.find_first_not_of(' ')));
                if (OnTheBus::Field(object, 0) == "menu") {
                    inWindowMenu = OnTheBus::Field(object, 1) == "Window";
                } else if (inWindowMenu && OnTheBus::Field(object, 1) == "Demo") {
                    windowMenu = "listed";
                }
            }
            keys("Escape Escape");
            // The snapshot sheet: Escape is its Cancel, and taken again, its name, all
            // selected, takes the name typed; Tab moves to the description; Return is the
            // sheet's Take Snapshot.
            auto sheet = [&] {
                if (!choose("Virtual Machine", "Snapshots", "Take Snapshot")) {
                    return false;
                }
                if (probe("find 'push button' 'Take Snapshot' state:modal").empty()) {
                    walks += "no snapshot sheet\n";
                    return false;
                }
                return true;
            };
            if (!sheet()) {
                return;
            }
            type("Not this one");
            keys("Escape");
            cancelledSheet = WaitFor([&] { return !modalShown(); });
            if (!cancelledSheet || !sheet()) {
                return;
            }
            type("Typed by keys");
            keys("Tab");
            type("no pointer");
            keys("Return");
            if (!WaitFor([&] {
                    descriptor = ReadFile(bundle + "/Demo.vmsd");
                    return !ValueOf(descriptor, "snapshot0.filename").empty();
                })) {
                walks += "no snapshot taken\n";
                return;
            }
            if (!choose("Virtual Machine", "", "Suspend")) {
                return;
            }
            SuspendedThenResumed(
                bundle, cfg, [&] { return choose("Virtual Machine", "", "Resume"); }, &suspended,
                &resumed);
            if (!resumed) {
                return;
            }
            // Escape is the quit question's Cancel: the VM runs on.
            focus("Demo");
            keys("ctrl+q");
            if (probe("find 'push button' Cancel state:modal").empty()) {
                walks += "no question on Ctrl+Q\n";
                return;
            }
            keys("Escape");
            keptRunning =
                WaitFor([&] { return !modalShown(); }) && !probe("find frame Demo").empty();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            keptRunning = keptRunning && !ProcessesNaming(cfg).empty();
            // The resumed guest has the keyboard again until the hot key.
            if (!keptRunning || !takeKeyboardBack() ||
                !choose("Virtual Machine", "", "Shut Down")) {
                walks += "the VM could not be shut down from the menu\n";
                return;
            }
            // The demo VM powers off hard: the confirmation's default button is Return's.
            if (probe("find 'push button' 'Power Off' state:modal").empty()) {
                walks += "no confirmation of the shut down\n";
                return;
            }
            keys("Return");
            poweredOff = WaitFor([&] { return ProcessesNaming(cfg).empty(); });
            // The settings: Tab to the page's button and Space; Tab to the pop-up, Space
            // opens its menu, Down and Return choose.
            if (!poweredOff || !choose("Virtual Machine", "", "Settings") ||
                probe("find frame 'Demo: Settings'").empty() ||
                !tabTo("push button", "Processors & RAM")) {
                walks += "no settings window\n";
                return;
            }
            keys("space");
            if (probe("find frame 'Demo: Processors & RAM'").empty() ||
                !tabTo("combo box", "1 processor core")) {
                walks += "no processor pop-up\n";
                return;
            }
            keys("space");
            if (probe("find 'menu item' '2 processor cores'").empty()) {
                walks += "the pop-up's menu did not open\n";
                return;
            }
            keys("Down Return");
            WaitFor([&] {
                configuration = ReadFile(cfg);
                return ValueOf(configuration, "numvcpus") == "2";
            });
            keys("ctrl+q");
        });
    const std::string stderrText = ReadFile(root.path() + "/stderr.txt");
    EXPECT_EQ("", walks) << probe.failures << stderrText;
    EXPECT_TRUE(poweredOn);
    EXPECT_TRUE(guestKeys) << "Shift, Control and Alt did not all reach the guest";
    EXPECT_TRUE(released) << "the hot key did not release the grab";
    EXPECT_EQ("listed", windowMenu);
    EXPECT_TRUE(cancelledSheet) << "Escape did not cancel the snapshot sheet";
    // One snapshot: the sheet cancelled took none.
    EXPECT_EQ("1", ValueOf(descriptor, "snapshot.numSnapshots")) << descriptor;
    EXPECT_EQ("Typed by keys", ValueOf(descriptor, "snapshot0.displayName")) << descriptor;
    EXPECT_EQ("no pointer", ValueOf(descriptor, "snapshot0.description")) << descriptor;
    EXPECT_TRUE(suspended);
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(keptRunning) << "Escape did not cancel the quit question";
    EXPECT_TRUE(poweredOff);
    EXPECT_EQ("2", ValueOf(configuration, "numvcpus")) << configuration;
    EXPECT_FALSE(Exists(bundle + "/Demo.vmss"));
    EXPECT_EQ(0, road.status) << stderrText;
    EXPECT_TRUE(NoVMProcessLeft());
    EXPECT_TRUE(NoProcessLeftNaming(demo));
}

// The share of a screenshot's rectangle that shows the stand-in's pattern of a screen, whose
// blue is the screen's own at every pixel however it is scaled (its darkest corner, which
// black would match, left out), and how far its red runs (the pattern's columns):
// "SHARE RED-SPAN", as PIL reads the picture.
std::string PatternShareIn(const std::string &shot, const RootRect &r, int blue)
{
    return PillowOver(
        "import sys\n"
        "from PIL import Image\n"
        "x, y, w, h, blue = (int(v) for v in sys.argv[2:7])\n"
        "crop = Image.open(sys.argv[1]).convert('RGB').crop((x, y, x + w, y + h))\n"
        "hits = [p for p in crop.getdata() if abs(p[2] - blue) <= 1 and p[0] + p[1] > 24]\n"
        "reds = [p[0] for p in hits] or [0]\n"
        "print('%.2f %d' % (len(hits) / max(1, w * h), max(reds) - min(reds)))\n",
        shot, r, {std::to_string(blue)});
}

// A VM suspended from the screen keeps a picture of its guest's screen: the suspend file holds
// a PNG image of the pattern the guest showed (decoded by PIL), and the next start shows that
// picture in the library's entry and in the VM's window.
TEST_F(KXRoadTest, OnADisplayASuspendedVMShowsThePictureOfItsScreen)
{
    if (const std::string missing = MissingForABusRoad({"Xvfb", "xdotool", "import"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    WriteDefaults(demo, LibraryAndDocumentLeftOpen(bundle));
    BusRoad session;
    auto &[display, bus, probe, x] = session;
    ASSERT_FALSE(display.name().empty());
    ASSERT_FALSE(bus.address().empty()) << "no accessibility bus";
    const std::vector<std::string> env = {"DISPLAY=" + display.name(), "GDK_BACKEND=x11",
                                          "DBUS_SESSION_BUS_ADDRESS=" + bus.sessionAddress()};
    bool painted = false;
    std::string quit, suspend;
    // The entry's play button powers on; the quit question's Suspend answers.
    Road first = Run(env, [&] {
        if ((painted = PowerOnFromTheLibrary(probe, bundle, "Force start up"))) {
            std::thread sender([&] { quit = SendQuit(demo); });
            suspend = probe("press 'push button' Suspend state:modal");
            sender.join();
        }
    });
    ASSERT_TRUE(painted) << probe.failures;
    ASSERT_NE("", suspend) << probe.failures;
    ASSERT_EQ(0, first.status) << ReadFile(root.path() + "/stderr.txt");
    const std::string log = ReadFile(bundle + "/ombrix.log");
    const std::string said = "suspend picture: 640 x 480 of screen ";
    const size_t at = log.find(said);
    ASSERT_NE(std::string::npos, at) << log;
    const long long screen = std::stoll(log.substr(at + said.size()));

    // The host's checkpoint reader takes the image out of the suspend file; PIL decodes it.
    char *data = nullptr;
    uint64 size = 0;
    const SnapshotError read =
        SnapshotReadScreenshot((bundle + "/Demo.vmss").c_str(), nullptr, &data, &size);
    ASSERT_TRUE(SNAPSHOT_IS_SUCCESS(read)) << Snapshot_Err2String(read);
    ASSERT_NE(nullptr, data);
    const std::string png = root.path() + "/suspended.png";
    {
        FILE *f = fopen(png.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(size, fwrite(data, 1, size, f));
        fclose(f);
    }
    free(data);
    const std::vector<std::pair<int, int>> samples = {{0, 0}, {255, 17}, {300, 256}, {639, 479}};
    const std::vector<std::string> decoded = Decoded(png, samples);
    ASSERT_EQ(samples.size() + 1, decoded.size()) << (decoded.empty() ? "" : decoded[0]);
    EXPECT_EQ("640 480", decoded[0]);
    for (size_t i = 0; i < samples.size(); i++) {
        EXPECT_EQ(PatternPixel(screen, samples[i].first, samples[i].second), decoded[i + 1])
            << samples[i].first << "," << samples[i].second;
    }

    // Started again, the VM's window shows the picture, and so does the library's entry (its
    // row's image, the first) once Ctrl+Shift+L shows the library.
    const int blue = int((screen + 2) & 0xff);
    std::string thumbnail, window, tree;
    Road second = Run(env, [&] {
        const std::string shot = root.path() + "/again.png";
        if (probe("find image '*' Demo").empty()) {
            return;
        }
        std::string out;
        ombrix::test::RunCommand(x + "timeout 10 xdotool search --onlyvisible --name "
                                     "'^Demo$' windowfocus --sync key ctrl+shift+l",
                                 &out);
        // Each look takes a screenshot: a minute of them at most.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        WaitFor([&] {
            if (std::chrono::steady_clock::now() > end) {
                return true;
            }
            const RootRect small =
                OnTheBus::Extents(probe("find image '*' 'Virtual Machine Library'"));
            const RootRect large = OnTheBus::Extents(probe("find image '*' Demo"));
            if (small.width == 0 || large.width == 0) {
                return false;
            }
            std::string out;
            ombrix::test::RunCommand(x + "import -window root '" + shot + "'", &out);
            thumbnail = PatternShareIn(shot, small, blue);
            window = PatternShareIn(shot, large, blue);
            double a = 0, b = 0;
            int spanA = 0, spanB = 0;
            return sscanf(thumbnail.c_str(), "%lf %d", &a, &spanA) == 2 && a > 0.15 && spanA > 64 &&
                   sscanf(window.c_str(), "%lf %d", &b, &spanB) == 2 && b > 0.15 && spanB > 64;
        });
        tree = probe("tree");
        quit = SendQuit(demo);
    });
    // Without the picture the two show their blank backgrounds: no share at all.
    double share = 0;
    int span = 0;
    for (const std::string *shown : {&thumbnail, &window}) {
        ASSERT_EQ(2, sscanf(shown->c_str(), "%lf %d", &share, &span))
            << *shown << probe.failures << tree;
        EXPECT_GT(share, 0.15) << *shown << tree;
        EXPECT_GT(span, 64) << *shown;
    }
    EXPECT_EQ(0, second.status) << ReadFile(root.path() + "/stderr.txt");
    EXPECT_TRUE(NoProcessLeftNaming(demo));
}

const Damage kDamages[] = {
    {"MissingDisk",
     [](const std::string &, const std::string &bundle) {
         ASSERT_EQ(0, unlink((bundle + "/Demo.vmdk").c_str()));
     },
     false, "Demo.vmdk"},
    {"GarbageConfiguration",
     [](const std::string &, const std::string &bundle) {
         std::string junk(4096, '\0');
         for (size_t i = 0; i < junk.size(); i++) {
             junk[i] = (char)(i * 37 + 11);
         }
         WriteBytes(bundle + "/Demo.rux", junk);
     },
     false, " FAILED: "},
    // The home installs only the release VM executable (and puts it back at every run).
    {"MissingVMExecutable",
     [](const std::string &demo, const std::string &bundle) {
         ASSERT_TRUE(Exists(demo + "/root/Library/Application Support/Ombrix Halvar/ombrix-rux"));
         FILE *f = fopen((bundle + "/Demo.rux").c_str(), "a");
         ASSERT_NE(nullptr, f);
         fputs("monitor = \"debug\"\n", f);
         fclose(f);
     },
     false, "Failed to launch virtual machine process.\" \"/"},
    // What a run that died leaves in the user's run folder: records of processes gone.
    {"StaleRunFolder",
     [](const std::string &demo, const std::string &) {
         std::string run = demo + "/root/var/run/ombrix";
         ASSERT_EQ(0, system(("mkdir -p '" + run + "'").c_str()));
         run += "/" + std::to_string(getuid());
         ASSERT_EQ(0, mkdir(run.c_str(), 0700));
         WriteBytes(run + "/notify.999999", "stale\n");
         for (int id = 1; id <= 4; id++) {
             WriteBytes(run + "/surface." + std::to_string(id), "999999 7\n");
         }
     },
     true, ""},
    {"LibraryDefaultsOfWrongTypes",
     [](const std::string &demo, const std::string &) {
         WriteDefaults(demo,
                       "<key>KXRestartDocumentPaths</key><integer>7</integer>"
                       "<key>KXRestartOpenLibrary</key><string>yes</string>"
                       "<key>VMDefaultVM</key><array><integer>1</integer></array>");
     },
     true, "road 1/10 library: 1 entry \"Demo\"\n"},
    // The library's records of the wrong type: as no library, so the search finds the VM.
    {"LibraryRecordsNotAList",
     [](const std::string &demo, const std::string &) {
         WriteDefaults(demo,
                       "<key>VMFavoritesListDefaults2</key><string>Demo</string>"
                       "<key>VMFavoritesListDefaults</key><integer>3</integer>");
     },
     true, "road 1/10 library: 1 entry \"Demo\"\n"},
    // Records among elements of the wrong types: those are skipped, the one record stays, and
    // its name of the wrong type gives way to the bundle's.
    {"LibraryRecordsAmongElementsOfWrongTypes",
     [](const std::string &demo, const std::string &bundle) {
         const std::string path = "<string>" + bundle + "</string>";
         WriteDefaults(demo, "<key>VMFavoritesListDefaults2</key><array><integer>1</integer>" +
                                 path + "<dict><key>path</key><integer>2</integer></dict>" +
                                 "<dict><key>path</key><array>" + path + "</array></dict>" +
                                 "<dict><key>path</key>" + path +
                                 "<key>name</key><array/><key>uuid</key><real>1.5</real></dict>" +
                                 "</array>");
     },
     true, "road 1/10 library: 1 entry \"Demo\""},
    // Only elements of the wrong types: a library of none, which the road names.
    {"LibraryRecordsAllOfWrongTypes",
     [](const std::string &demo, const std::string &bundle) {
         WriteDefaults(demo,
                       "<key>VMFavoritesListDefaults2</key><array><integer>1</integer>"
                       "<string>" +
                           bundle + "</string>" +
                           "<dict><key>path</key><true/></dict><dict><key>path</key><data/></dict>"
                           "</array>");
     },
     false, "the library lists no VM"},
    // A record whose VM is gone (a date reads as its text, a path to nothing): the open's
    // not-found error ends the road at once, not after the step's wait.
    {"LibraryRecordOfAVMThatIsGone",
     [](const std::string &demo, const std::string &) {
         WriteDefaults(demo,
                       "<key>VMFavoritesListDefaults2</key><array>"
                       "<dict><key>path</key><date>2020-01-01T00:00:00Z</date>"
                       "<key>name</key><string>Gone</string></dict></array>");
     },
     false, "the document did not open: DUIErrorDomain 1: "},
    // A VM whose process never paints a screen: the console's wait says what it waits for and
    // ends at its own limit; the VM is powered off again, as the road found it.
    {"ConfigurationOfTwoLines",
     [](const std::string &, const std::string &bundle) {
         WriteBytes(bundle + "/Demo.rux", "config.version = \"8\"\ndisplayName = \"Demo\"\n");
     },
     false, "FAILED: gave up waiting for the VM process to paint the guest's screen after 30 s"},
    // Errors name the file and the cause, in their default text where the catalogue lacks them.
    {"EmptyConfiguration",
     [](const std::string &, const std::string &bundle) { WriteBytes(bundle + "/Demo.rux", ""); },
     false, "Demo.ombrixvm/Demo.rux\" is not a valid virtual machine configuration file"},
    {"DiskThatIsNoVirtualDisk",
     [](const std::string &, const std::string &bundle) {
         WriteBytes(bundle + "/Demo.vmdk", "hello\n");
     },
     false, "Demo.ombrixvm/Demo.vmdk\": The file specified is not a virtual disk."},
    {"ReadOnlyBundle", [](const std::string &, const std::string &) {}, false,
     "Demo.ombrixvm/Demo.vmdk\": Read-only file system.", 1},
    {"ReadOnlyBundleRunBefore", [](const std::string &, const std::string &) {}, false,
     "Demo.ombrixvm/Demo.vmdk\": Read-only file system.", 2},
};

class KXRoadDamageTest : public KXRoadTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(KXRoadDamageTest, GivesTheProductsErrorWithoutACrashAndDeletesNothing)
{
    const Damage &d = GetParam();
    if (d.readOnlyBundle != 0) {
        if (system("unshare -m sh -c 'mount --bind / /mnt' >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no private mounts here";
        }
        if (d.readOnlyBundle == 2) {
            Road first = Run();
            ASSERT_EQ(0, first.status) << Transcript(first);
        }
        readOnlyFolder = bundle;
    }
    ASSERT_NO_FATAL_FAILURE(d.apply(demo, bundle));
    std::set<std::string> before = Entries(bundle);
    Road road = Run();
    const std::string transcript = Transcript(road);
    ASSERT_NE(-1, road.status) << "killed\n" << transcript;
    if (d.passes) {
        EXPECT_EQ(0, road.status) << transcript;
        EXPECT_NE(-1, LineOf(road, "road: done")) << transcript;
        EXPECT_NE(std::string::npos, transcript.find(d.named)) << transcript;
    } else {
        EXPECT_EQ(1, road.status) << transcript;
        EXPECT_NE(-1, LineOf(road, "road: failed")) << transcript;
        size_t failed = transcript.find(" FAILED: ");
        ASSERT_NE(std::string::npos, failed) << transcript;
        EXPECT_NE(std::string::npos, transcript.find(d.named, failed)) << transcript;
        // A VM the road powered on is powered off again before the quit, not suspended.
        if (LineOf(road, "road 3/10 power on: ") >= 0) {
            EXPECT_NE(-1, LineOf(road, "road: the VM is powered off again, as the road found it"))
                << transcript;
        }
        EXPECT_FALSE(Exists(bundle + "/Demo.vmss"));
    }
    // No text shows its message id.
    EXPECT_EQ(std::string::npos, transcript.find("@&!")) << transcript;
    for (const std::string &name : before) {
        EXPECT_TRUE(Exists(bundle + "/" + name)) << name << " was deleted";
    }
    EXPECT_TRUE(NoVMProcessLeft());
    EXPECT_TRUE(Entries(outside).empty());
}

INSTANTIATE_TEST_SUITE_P(Homes, KXRoadDamageTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage> &info) {
                             return std::string(info.param.name);
                         });

// scripts/run-main on the demo home as a second user's start would meet it, its output and
// exit status; the home's environment comes from the script.
int RunMainAgain(const std::string &demo, const std::string &cwd, std::string *out)
{
    return ombrix::test::RunCommand("cd '" + cwd + "' && env -u DISPLAY /bin/bash '" +
                                        OMBRIX_RUN_MAIN + "' '" + OMBRIX_BUILD_TREE + "' '" + demo +
                                        "' 2>&1",
                                    out);
}

// One program for each user's home: a start while one runs hands it over and ends with 0,
// before it logs or changes anything; the first plays on alone.
TEST_F(KXRoadTest, ASecondStartWhileOneRunsEndsAndLeavesTheFirstAlone)
{
    // The first waits at the console, whose screen is never painted, long enough to be met.
    WriteBytes(cfg, "config.version = \"8\"\ndisplayName = \"Demo\"\n");
    const std::string inbox = RunFolder() + "/com.ombrix.appleevents.com.ombrix.halvar";
    std::string second;
    int secondStatus = -1;
    Road road = Run({}, [&] {
        for (int i = 0; i < 1200 && !Exists(inbox); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        secondStatus = RunMainAgain(demo, outside, &second);
    });
    ASSERT_TRUE(WIFEXITED(secondStatus)) << second;
    EXPECT_EQ(0, WEXITSTATUS(secondStatus)) << second;
    EXPECT_NE(std::string::npos,
              second.find("ombrix-halvar: already running for this user; nothing to hand over\n"))
        << second;
    EXPECT_EQ(std::string::npos, second.find("road")) << second;
    // The first ran its road to the console's limit, alone in its log.
    EXPECT_EQ(1, road.status) << Transcript(road);
    EXPECT_NE(-1, LineOf(road, "road 4/10 console FAILED: ")) << Transcript(road);
    ASSERT_EQ(1u, road.waited.size()) << Transcript(road);
    EXPECT_TRUE(StartsWith(road.waited[0],
                           "road 4/10 console: still waiting for the VM process "
                           "to paint the guest's screen (at most 30 s)"))
        << road.waited[0];
    const std::string logText = ReadFile(log);
    size_t heads = 0;
    for (size_t at = 0;
         (at = logText.find("| Log for Ombrix Halvar pid=", at)) != std::string::npos; at++) {
        heads++;
    }
    EXPECT_EQ(1u, heads);
    EXPECT_FALSE(Exists(inbox));
    EXPECT_TRUE(NoVMProcessLeft());
}

// What a program of one home finds, asks and ends is of that home's scope: the road on this
// home, with another home's Helper running and another home's road playing beside it, plays
// to its end each time, as does the other road, and the other home's Helper runs on.
TEST_F(KXRoadTest, BesideAnotherHomesHelperAndRoadTheRoadEndsNothingOfTheirs)
{
    TempDir others;
    const std::string helperHome = others.path() + "/helper", roadHome = others.path() + "/road";
    std::string out;
    ASSERT_EQ(0, ombrix::test::RunCommand(std::string("'") + OMBRIX_DEMO_HOME_MAKER + "' '" +
                                              helperHome + "' 2>&1",
                                          &out))
        << out;
    pid_t helper = fork();
    if (helper == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        const std::string env = "HOME='" + helperHome + "/home' OMBRIX_ROOT='" + helperHome +
                                "/root' TMPDIR='" + helperHome + "/tmp' ";
        execl("/bin/sh", "sh", "-c",
              ("cd / && exec env -u DISPLAY " + env + "'" + OMBRIX_HELPER_PROGRAM + "'").c_str(),
              nullptr);
        _exit(127);
    }
    ASSERT_GT(helper, 0);
    const std::string helperInbox = helperHome + "/root/var/run/ombrix/" +
                                    std::to_string(getuid()) +
                                    "/com.ombrix.appleevents.com.ombrix.halvar.helper";
    int helperStatus = 0;
    for (int i = 0; i < 1200 && !Exists(helperInbox) && waitpid(helper, &helperStatus, WNOHANG) == 0;
         i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(Exists(helperInbox));
    for (int round = 1; round <= 3 && Exists(helperInbox); round++) {
        SCOPED_TRACE(round);
        std::string other;
        int otherStatus = -1;
        Road road = Run({}, [&] { otherStatus = RunMainAgain(roadHome, outside, &other); });
        const std::string errors = ReadFile(root.path() + "/stderr.txt");
        EXPECT_EQ(0, road.status) << Transcript(road) << errors;
        EXPECT_EQ(std::string::npos, errors.find("Hard quitting")) << errors;
        EXPECT_EQ(std::string::npos, errors.find("Waiting for Ombrix Halvar Helper")) << errors;
        EXPECT_NE(-1, LineOf(road, "road: done")) << Transcript(road);
        EXPECT_TRUE(WIFEXITED(otherStatus) && WEXITSTATUS(otherStatus) == 0) << other;
        EXPECT_NE(std::string::npos, other.find("\nroad: done\n")) << other;
        EXPECT_EQ(std::string::npos, other.find("Hard quitting")) << other;
        EXPECT_EQ(0, waitpid(helper, &helperStatus, WNOHANG)) << "the other home's Helper ended";
    }
    kill(helper, SIGKILL);
    waitpid(helper, &helperStatus, 0);
}

// Two starts at once on a home not made yet: the home is made once, whole, and each start
// either plays the road or finds the other running; neither fails.
TEST(KXRoadFreshHomeTest, TwoStartsAtOnceOnAFreshHomeBothEndWell)
{
    TempDir root;
    const std::string demo = root.path() + "/fresh";
    std::string out[2];
    int status[2] = {-1, -1};
    std::thread starts[2];
    for (int i = 0; i < 2; i++) {
        starts[i] = std::thread([&, i] { status[i] = RunMainAgain(demo, root.path(), &out[i]); });
    }
    for (std::thread &t : starts) {
        t.join();
    }
    int played = 0;
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(out[i]);
        ASSERT_TRUE(WIFEXITED(status[i]));
        EXPECT_EQ(0, WEXITSTATUS(status[i]));
        const bool done = out[i].find("\nroad: done\n") != std::string::npos;
        played += done ? 1 : 0;
        EXPECT_TRUE(done || out[i].find("ombrix-halvar: already running for this user") !=
                                std::string::npos);
        EXPECT_EQ(std::string::npos, out[i].find("ombrix-demo-home:"));
    }
    EXPECT_GE(played, 1);
}

// The Helper and the start menu run once for each user's home too: a second start while the
// first runs says so and ends with status 0, and the first runs on.
TEST(KXCommandLineTest, TheHelperAndTheStartMenuRunOnceForEachHome)
{
    const struct {
        const char *program;
        const char *bundle;
    } programs[] = {
        {OMBRIX_HELPER_PROGRAM, "com.ombrix.halvar.helper"},
        {OMBRIX_STARTMENU_PROGRAM, "com.ombrix.halvarStartMenu"},
    };
    for (const auto &p : programs) {
        SCOPED_TRACE(p.program);
        TempDir home;
        // The home's scope holds its inboxes and its process table (where the main programs
        // of other homes would otherwise find this Helper).
        const std::string env = "HOME='" + home.path() + "/home' OMBRIX_ROOT='" + home.path() +
                                "/root' TMPDIR='" + home.path() + "' ";
        ASSERT_EQ(
            0, system(("mkdir -p '" + home.path() + "/home' '" + home.path() + "/root'").c_str()));
        pid_t first = fork();
        if (first == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execl("/bin/sh", "sh", "-c",
                  ("exec env -u DISPLAY " + env + "'" + p.program + "'").c_str(), nullptr);
            _exit(127);
        }
        const std::string inbox = home.path() + "/root/var/run/ombrix/" + std::to_string(getuid()) +
                                  "/com.ombrix.appleevents." + p.bundle;
        int firstStatus = 0;
        for (int i = 0; i < 1200 && !Exists(inbox) && waitpid(first, &firstStatus, WNOHANG) == 0;
             i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(Exists(inbox));
        std::string out;
        int status =
            ombrix::test::RunCommand("env -u DISPLAY " + env + "'" + p.program + "' 2>&1", &out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(std::string::npos,
                  out.find(": already running for this user; nothing to hand over\n"))
            << out;
        EXPECT_EQ(0, waitpid(first, &firstStatus, WNOHANG));  // still running
        kill(first, SIGKILL);
        waitpid(first, &firstStatus, 0);
    }
}

// Every command line a user starts by hand answers --help on stdout with status 0 and an
// unknown option with "Try --help" and status 2, and makes nothing where it runs.
TEST(KXCommandLineTest, HelpAndUnknownOptionsAreAnswered)
{
    const std::string build = OMBRIX_BUILD_TREE;
    const struct {
        const char *name;
        std::string command;
    } programs[] = {
        {"main program", "'" + build + "/apps/vmdrover/macos/ombrix-halvar'"},
        {"start menu", std::string("'") + OMBRIX_STARTMENU_PROGRAM + "'"},
        {"demo home maker", std::string("'") + OMBRIX_DEMO_HOME_MAKER + "'"},
        {"run-main", std::string("/bin/bash '") + OMBRIX_RUN_MAIN + "'"},
    };
    for (const auto &p : programs) {
        SCOPED_TRACE(p.name);
        TempDir cwd;
        const std::string env = "cd '" + cwd.path() + "' && env -u DISPLAY HOME='" + cwd.path() +
                                "/home' OMBRIX_ROOT='" + cwd.path() + "/root' ";
        std::string out;
        int status = ombrix::test::RunCommand(env + p.command + " --help 2>/dev/null", &out);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << out;
        EXPECT_TRUE(StartsWith(out, "Usage: ")) << out;
        EXPECT_NE(std::string::npos, out.find("--help")) << out;
        status =
            ombrix::test::RunCommand(env + p.command + " --no-such-option 2>&1 >/dev/null", &out);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(2, WEXITSTATUS(status)) << out;
        EXPECT_NE(std::string::npos, out.find("--no-such-option")) << out;
        EXPECT_NE(std::string::npos, out.find("Try --help\n")) << out;
        EXPECT_TRUE(Entries(cwd.path()).empty()) << p.command;
    }
}

}  // namespace
