// The new-VM assistant's pages on a private X display, in the main program as scripts/run-main
// starts it on a demo home: each page, reached with its buttons pressed on the accessibility
// bus (tests/support/atspiProbe.cc), shows its own controls and no other page's, its
// pop-ups and fields named by their labels; the introduction's text takes the height Pango
// lays it out in (pango-view, PIL).
#include <gtest/gtest.h>

#include <algorithm>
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
        const bool control =
            role == "push button" || role == "combo box" || role == "label" || role == "text";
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

// The lines of dark text a screenshot shows in the rectangle, by PIL: the runs of rows that
// hold a pixel darker than mid grey; -1 when the shot cannot be read.
int TextLinesShown(const std::string &shot, const BusExtents &r)
{
    TempDir work;
    const std::string script =
        work.write("lines.py",
                   "import sys\n"
                   "from PIL import Image\n"
                   "x, y, w, h = (int(v) for v in sys.argv[2:6])\n"
                   "crop = Image.open(sys.argv[1]).convert('L').crop((x, y, x + w, y + h))\n"
                   "dark = [any(crop.getpixel((c, r)) < 128 for c in range(w)) for r in range(h)]\n"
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

// Each page reached by its button shows its own controls only, and the table of contents the
// pages that apply; the pop-ups open on the bus's click and list what they offer, and Go Back
// leads to the page before.
TEST(KXAssistantPagesTest, OnADisplayEachPageShowsItsOwnLabelledControlsOnly)
{
    if (const std::string missing =
            ombrix::test::MissingForTheDisplay({"Xvfb", "import", "pango-view"});
        !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ombrix::test::DemoOnADisplay session;
    ASSERT_EQ("", session.start());
    const AccessibilityBus &bus = session.bus;
    std::string failures, out;
    auto probe = [&](const std::string &arguments) {
        return ProbeLast(bus, "ombrix-halvar", arguments, &failures);
    };
    auto tree = [&] {
        std::string said;
        RunCommand(bus.probe("ombrix-halvar", "tree") + " 2>&1", &said);
        return said;
    };
    const std::string library = "'Virtual Machine Library'";
    const std::string assistant = std::string("'") + kAssistant + "'";
    ASSERT_NE("", probe("press menu File " + library + " -- press 'menu item' 'New...' " + library +
                        " -- find 'push button' Continue " + assistant))
        << failures;

    // The introduction's text, wrapped in its width at the height Pango gives it.
    const std::string intro = probe("find label '*' " + assistant);
    const BusExtents introAt = ExtentsOnTheBus(intro);
    ASSERT_GT(introAt.width, 0) << intro;
    EXPECT_NEAR(PangoWrappedHeight(BusField(intro, 1), introAt.width, "Sans 13px"), introAt.height,
                1)
        << intro;

    const std::string introText = "label This assistant creates a new virtual machine.";
    const std::vector<std::string> installMedia = {
        "push button Go Back", "push button Continue",
        "label Installation disc:", "combo box Installation disc"};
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
          "label Disk size (GB):", "text Disk size (GB)"},
         4},
    };
    // The table of contents: the left side of the window's content, above the buttons.
    const BusExtents content = ExtentsOnTheBus(probe("find panel '*' " + assistant));
    ASSERT_GT(content.width, 0) << failures;
    const BusExtents contents = {content.x + 5, content.y + 5, 185, content.height - 80};
    const std::string shot = session.root.file("assistant.png");
    const std::string x = "DISPLAY='" + session.display.name() + "' ";
    bool opened = false;
    for (const PageStep &step : steps) {
        SCOPED_TRACE(step.press != nullptr ? step.press : "first page");
        if (step.press != nullptr) {
            // The page is left once its button's press has shown the next page's controls.
            ASSERT_NE("",
                      probe(std::string("press 'push button' '") + step.press + "' " + assistant))
                << failures;
        }
        std::vector<std::string> shown;
        for (int i = 0; i < 40; i++) {
            shown = ShownControls(tree());
            if (std::multiset<std::string>(shown.begin(), shown.end()) ==
                std::multiset<std::string>(step.controls.begin(), step.controls.end())) {
                break;
            }
            usleep(100000);
        }
        EXPECT_EQ(std::multiset<std::string>(step.controls.begin(), step.controls.end()),
                  std::multiset<std::string>(shown.begin(), shown.end()));
        // Drawn as the page changed.
        int rows = -1;
        for (int i = 0; i < 20 && rows != step.contentsRows; i++) {
            RunCommand(x + "import -window root '" + shot + "'", &out);
            rows = TextLinesShown(shot, contents);
        }
        EXPECT_EQ(step.contentsRows, rows);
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

}  // namespace
