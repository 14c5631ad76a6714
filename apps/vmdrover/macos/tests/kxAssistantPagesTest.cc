// The new-VM assistant's pages on a private X display, in the main program as scripts/run-main
// starts it on a demo home: each page, reached with its buttons pressed on the accessibility
// bus (tests/support/atspiProbe.cc), shows its own controls and no other page's, its
// pop-ups and fields named by their labels; the introduction's text takes the height Pango
// lays it out in (pango-view, PIL).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "accessibilityBus.h"
#include "displayProgram.h"
#include "testSupport.h"

namespace {

using ombrix::test::AccessibilityBus;
using ombrix::test::BusExtents;
using ombrix::test::BusField;
using ombrix::test::ExtentsOnTheBus;
using ombrix::test::ProbeLast;
using ombrix::test::RunCommand;
using ombrix::test::TempDir;
using ombrix::test::WaitFor;

const char kAssistant[] = "New Virtual Machine";

// The assistant window's shown controls in the probe's tree, one line each as "ROLE NAME" (a
// label's text up to its first full stop), in the order of the tree.
std::vector<std::string> ShownControls(const std::string &tree)
{
    std::vector<std::string> shown;
    bool inAssistant = false;
    std::istringstream in(tree);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  frame\t", 0) == 0) {
            inAssistant = line.rfind(std::string("  frame\t") + kAssistant + "\t", 0) == 0;
            continue;
        }
        const std::string object = line.substr(std::min(line.size(), line.find_first_not_of(' ')));
        const std::string role = BusField(object, 0);
        std::string name = BusField(object, 1);
        const bool control = role == "push button" || role == "combo box" || role == "label" ||
                             role == "text" || role == "radio button" ||
                             (role == "panel" && !name.empty());
        if (!inAssistant || !control ||
            ("," + BusField(object, 2) + ",").find(",showing,") == std::string::npos) {
            continue;
        }
        if (role == "label" && name.find(". ") != std::string::npos) {
            name = name.substr(0, name.find(". ") + 1);
        }
        shown.push_back(role + " " + name);
    }
    return shown;
}

// The height Pango lays the text out in, wrapped at width pixels in the font (as the window
// server's labels use it), by pango-view and PIL; -1 when either fails.
int PangoWrappedHeight(const std::string &text, int width, const std::string &font)
{
    TempDir work;
    const std::string picture = work.file("text.png"), textFile = work.write("text.txt", text);
    std::string out;
    RunCommand("pango-view -q --dpi=72 --margin=0 --wrap=word-char --font='" + font + "' --width=" +
                   std::to_string(width) + " --output='" + picture + "' '" + textFile +
                   "' && /usr/bin/python3 -c \"from PIL import Image; "
                   "print(Image.open('" +
                   picture + "').size[1])\" 2>&1",
               &out);
    int height = -1;
    return sscanf(out.c_str(), "%d", &height) == 1 ? height : -1;
}

// The lines of text a screenshot shows in the rectangle, by PIL: the runs of rows that hold a
// pixel darker than the window's light grey (a disabled title's grey counts); -1 when the shot
// cannot be read.
int TextLinesShown(const std::string &shot, const BusExtents &r)
{
    TempDir work;
    const std::string script =
        work.write("lines.py",
                   "import sys\n"
                   "from PIL import Image\n"
                   "x, y, w, h = (int(v) for v in sys.argv[2:6])\n"
                   "crop = Image.open(sys.argv[1]).convert('L').crop((x, y, x + w, y + h))\n"
                   "dark = [any(crop.getpixel((c, r)) < 210 for c in range(w)) for r in range(h)]\n"
                   "print(sum(1 for r in range(h) if dark[r] and (r == 0 or not dark[r - 1])))\n");
    std::string out;
    RunCommand("/usr/bin/python3 '" + script + "' '" + shot + "' " + std::to_string(r.x) + " " +
                   std::to_string(r.y) + " " + std::to_string(r.width) + " " +
                   std::to_string(r.height) + " 2>&1",
               &out);
    int lines = -1;
    return sscanf(out.c_str(), "%d", &lines) == 1 ? lines : -1;
}

struct PageStep {
    const char *press;  // the button pressed to reach the page
    std::vector<std::string> controls;
    int contentsRows;  // the pages the table of contents lists
};

// The main program on a demo home on its own display, with its assistant opened from the
// library's File menu.
class KXAssistantPagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string missing =
                ombrix::test::MissingForTheDisplay({"Xvfb", "import", "pango-view", "xdotool"});
            !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        ASSERT_EQ("", session.start());
        ASSERT_EQ("", session.stayOnTheBus("ombrix-halvar"));
        ASSERT_NE("", probe("press menu File " + library + " -- press 'menu item' 'New...' " +
                            library + " -- find 'push button' Continue " + assistant))
            << failures;
    }
    // The last line of the probe's commands, "" when one failed (said in failures).
    std::string probe(const std::string &arguments)
    {
        return ended().empty() ? ProbeLast(session.bus, "ombrix-halvar", arguments, &failures)
                               : std::string();
    }
    std::string tree()
    {
        std::string said;
        if (ended().empty()) {
            RunCommand(session.bus.probe("ombrix-halvar", "tree") + " 2>&1", &said);
        }
        return said;
    }
    // Waits for the condition while the main program runs.
    bool waitFor(const std::function<bool()> &condition)
    {
        return WaitFor([&] { return condition() || !ended().empty(); }) && ended().empty();
    }
    // How the main program ended, added to failures the first time it is seen; "" while it
    // runs.
    std::string ended()
    {
        if (session.main == nullptr || session.main->ended().empty()) {
            return "";
        }
        if (!endSaid) {
            endSaid = true;
            // Its output, and the signal its log caught (its crash handler ends it quietly).
            std::string output;
            RunCommand("grep -v dconf '" + session.root.file("main.txt") + "' | tail -n 20; " +
                           "grep -h -A2 'Caught signal' '" + session.demo +
                           "/home/Library/Logs/Ombrix Halvar/'*.log 2>/dev/null",
                       &output);
            failures += "the main program " + session.main->ended() + ":\n" + output;
        }
        return session.main->ended();
    }
    // The page's shown controls once they are the wanted ones, or as they last were.
    std::vector<std::string> shownOnce(const std::vector<std::string> &wanted)
    {
        std::vector<std::string> shown;
        waitFor([&] {
            shown = ShownControls(tree());
            return std::multiset<std::string>(shown.begin(), shown.end()) ==
                   std::multiset<std::string>(wanted.begin(), wanted.end());
        });
        return shown;
    }
    // The lines of text a screenshot of the display shows in the rectangle, once there are
    // as many as wanted (or as the last shot showed).
    int linesShownOnce(const BusExtents &r, int wanted)
    {
        const std::string shot = session.root.file("assistant.png");
        std::string out;
        int lines = -1;
        for (int i = 0; i < 20 && lines != wanted; i++) {
            RunCommand(
                "DISPLAY='" + session.display.name() + "' import -window root '" + shot + "'",
                &out);
            lines = TextLinesShown(shot, r);
        }
        return lines;
    }

    ombrix::test::DemoOnADisplay session;
    std::string failures;
    bool endSaid = false;
    const std::string library = "'Virtual Machine Library'";
    const std::string assistant = std::string("'") + kAssistant + "'";
};

// Each page reached by its button shows its own controls only, and the table of contents the
// pages that apply; the pop-ups open on the bus's click and list what they offer, and Go Back
// leads to the page before.
TEST_F(KXAssistantPagesTest, OnADisplayEachPageShowsItsOwnLabelledControlsOnly)
{
    // The introduction's text, wrapped in its width at the height Pango gives it.
    const std::string intro = probe("find label '*' " + assistant);
    const BusExtents introAt = ExtentsOnTheBus(intro);
    ASSERT_GT(introAt.width, 0) << intro;
    EXPECT_NEAR(PangoWrappedHeight(BusField(intro, 1), introAt.width, "Sans 13px"), introAt.height,
                1)
        << intro;

    const std::string introText = "label This assistant creates a new virtual machine.";
    const std::vector<std::string> installMedia = {
        "push button Go Back",
        "push button Continue",
        "radio button Install from a disc in the drive",
        "radio button Install from a disc image file",
        "radio button Use an existing virtual disk",
        "radio button Install the operating system later",
        "label Installation disc:",
        "combo box Installation disc",
        "label Disc image file:",
        "combo box Disc image file",
        "label Virtual disk:",
        "combo box Virtual disk"};
    const std::vector<std::string> guest = {"push button Go Back",     "push button Continue",
                                            "label Operating system:", "combo box Operating system",
                                            "label Version:",          "combo box Version"};
    // Without a disc the guest is chosen on a page of its own, which applies from the second
    // page on.
    const PageStep steps[] = {
        {nullptr, {"push button Continue Without Disc", "push button Continue", introText}, 3},
        {"Continue", installMedia, 4},
        {"Continue", guest, 4},
        {"Go Back", installMedia, 4},
        {"Continue", guest, 4},
        {"Continue",
         {"push button Go Back", "push button Customize Settings", "push button Finish",
          "label Disk size (GB):", "text Disk size (GB)", "panel Summary"},
         4},
    };
    // The table of contents: the left side of the window's content, above the buttons.
    const BusExtents content = ExtentsOnTheBus(probe("find panel '*' " + assistant));
    ASSERT_GT(content.width, 0) << failures;
    const BusExtents contents = {content.x + 5, content.y + 5, 185, content.height - 80};
    bool opened = false;
    for (const PageStep &step : steps) {
        SCOPED_TRACE(step.press != nullptr ? step.press : "first page");
        if (step.press != nullptr) {
            // The page is left once its button's press has shown the next page's controls.
            ASSERT_NE("",
                      probe(std::string("press 'push button' '") + step.press + "' " + assistant))
                << failures;
        }
        const std::vector<std::string> shown = shownOnce(step.controls);
        EXPECT_EQ(std::multiset<std::string>(step.controls.begin(), step.controls.end()),
                  std::multiset<std::string>(shown.begin(), shown.end()));
        // Drawn as the page changed.
        EXPECT_EQ(step.contentsRows, linesShownOnce(contents, step.contentsRows));
        // The guest pop-up, the first time it shows, opens and lists the host's families.
        if (!opened &&
            std::find(shown.begin(), shown.end(), "combo box Operating system") != shown.end()) {
            opened = true;
            EXPECT_NE("", probe("press 'combo box' 'Operating system' " + assistant +
                                " -- press 'menu item' 'Microsoft Windows'"))
                << failures;
        }
    }
    EXPECT_TRUE(opened);
    EXPECT_EQ("", failures);
}

// The install-media radio group shows the assistant's choice and makes the one pressed; a
// file chosen by neither chooser (its panel cancelled) leaves the choice before it. The
// summary lists the chosen guest's rows.
TEST_F(KXAssistantPagesTest, OnADisplayTheRadioGroupPicksTheMediumAndTheSummaryListsTheGuest)
{
    const char *const choices[] = {"Install from a disc in the drive",
                                   "Install from a disc image file", "Use an existing virtual disk",
                                   "Install the operating system later"};
    // The choice the radio buttons show: the one checked when exactly one is, else "".
    auto checked = [&] {
        std::string one;
        int count = 0;
        for (const char *choice : choices) {
            const std::string line =
                probe(std::string("find 'radio button' '") + choice + "' " + assistant);
            if (("," + BusField(line, 2) + ",").find(",checked,") != std::string::npos) {
                one = choice;
                count++;
            }
        }
        return count == 1 ? one : std::string();
    };
    auto checkedOnce = [&](const std::string &wanted) {
        std::string now;
        waitFor([&] { return (now = checked()) == wanted; });
        return now;
    };
    ASSERT_NE("", probe("press 'push button' Continue " + assistant + " -- find 'radio button' '" +
                        choices[3] + "' " + assistant))
        << failures;
    // The demo host has no drive: the assistant starts on installing later, and a disc is
    // no choice.
    EXPECT_EQ(choices[3], checkedOnce(choices[3]));
    EXPECT_EQ(
        std::string::npos,
        ("," +
         BusField(probe(std::string("find 'radio button' '") + choices[0] + "' " + assistant), 2) +
         ",")
            .find(",enabled,"));
    ASSERT_NE("", probe(std::string("press 'radio button' '") + choices[3] + "' " + assistant))
        << failures;
    EXPECT_EQ(choices[3], checkedOnce(choices[3]));
    // Each chooser's panel opens as a sheet of the assistant; Cancel keeps the choice before.
    for (const char *choice : {choices[1], choices[2]}) {
        SCOPED_TRACE(choice);
        EXPECT_NE("", probe(std::string("press 'radio button' '") + choice + "' " + assistant +
                            " -- press 'push button' Cancel state:modal"))
            << failures;
        EXPECT_EQ(choices[3], checkedOnce(choices[3]));
    }

    // An image typed into the image chooser's panel, as a keyboard user does, is chosen.
    // The image lies in the program's home, typed from "~": a path through the shared /tmp
    // would have the chooser list and watch that crowded, busy folder as the keys come in.
    const std::string image = session.demo + "/home/installer.iso";
    ASSERT_TRUE(ombrix::test::WriteFile(image, std::string(64 * 1024, '\0')));
    // Typed keys reach the panel only once it holds the keyboard (its window active).
    ASSERT_NE("", probe(std::string("press 'radio button' '") + choices[1] + "' " + assistant +
                        " -- find 'push button' Cancel state:modal -- find 'push button' " +
                        "Cancel state:active"))
        << failures;
    // A "~" opens the chooser's location field, which takes the keys typed after it only
    // once it has the focus: the rest of the path waits for that.
    std::string out;
    const std::string keys = "DISPLAY='" + session.display.name() + "' xdotool ";
    RunCommand(keys + "type --delay 30 '~' 2>&1", &out);
    auto locationFocused = [&] {
        std::istringstream lines(tree());
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find_first_not_of(' ');
            if (line.compare(at, 6, "text\t\t") == 0 &&
                ("," + BusField(line.substr(at), 2) + ",").find(",focused,") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    waitFor(locationFocused);
    RunCommand(keys + "type --delay 30 /installer.iso && sleep 0.5 && " + keys +
                   "key Return 2>&1",
               &out);
    // The panel has closed once its Cancel button is no longer shown; the choice it made
    // then stays (one it did not make goes back).
    // 1 while it shows, 0 once gone, -1 for a tree that did not list the assistant (a look
    // that failed tells neither).
    auto panelShown = [&] {
        const std::string now = tree();
        if (now.find(std::string("  frame\t") + kAssistant + "\t") == std::string::npos) {
            return -1;
        }
        return now.find("push button\tCancel\tenabled,focusable,sensitive,showing") !=
                       std::string::npos
                   ? 1
                   : 0;
    };
    EXPECT_TRUE(waitFor([&] { return panelShown() == 0; })) << out;
    EXPECT_EQ(choices[1], checkedOnce(choices[1])) << out;
    // With its image chosen, the choice comes back without the panel; the image chooser
    // serves its own choice only.
    auto chooserEnabled = [&] {
        return ("," + BusField(probe("find 'combo box' 'Disc image file' " + assistant), 2) + ",")
                   .find(",enabled,") != std::string::npos;
    };
    EXPECT_TRUE(chooserEnabled());
    for (const char *choice : {choices[3], choices[1]}) {
        ASSERT_NE("", probe(std::string("press 'radio button' '") + choice + "' " + assistant))
            << failures;
        EXPECT_EQ(choice, checkedOnce(choice));
        EXPECT_EQ(choice == choices[1], chooserEnabled());
    }
    usleep(500000);
    EXPECT_EQ(0, panelShown()) << failures;

    // Installing later, the guest page leads to the last, whose summary shows the guest's five
    // rows: system, memory, disk, network, disc.
    ASSERT_NE("", probe(std::string("press 'radio button' '") + choices[3] + "' " + assistant))
        << failures;
    EXPECT_EQ(choices[3], checkedOnce(choices[3]));
    const std::string summary =
        probe("press 'push button' Continue " + assistant + " -- press 'combo box' 'Operating " +
              "system' " + assistant + " -- press 'menu item' 'Microsoft Windows' -- press " +
              "'push button' Continue " + assistant + " -- find panel Summary " + assistant);
    const BusExtents at = ExtentsOnTheBus(summary);
    ASSERT_GT(at.width, 0) << failures;
    EXPECT_EQ(5, linesShownOnce(at, 5));
    EXPECT_EQ("", failures);
}

}  // namespace
