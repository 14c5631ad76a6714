// The About window: centred when first shown and kept where the user moved it, the version,
// build and title from the bundle's information and the "vmCocoa" texts, the two icons, and
// the two documents handed to the user's opener.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitScreen.h"
#include "appKitWindow.h"
#include "cfLocale.h"
#include "testSupport.h"
#include "vmAboutWindowController.h"
#include "vmColoredBackgroundView.h"

using ombrix::test::ReadFile;
using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

// The name, version and build here reappear in the texts that TextsFromTheBundle expects, so
// change them together.
const char kInfoPlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleName</key><string>Halvar Station</string>
  <key>CFBundleShortVersionString</key><string>4.2.1</string>
  <key>CFBundleVersion</key><string>90817</string>
</dict>
</plist>
)";

// Gives each test its own temporary bundle as the source of the main bundle's resources. It is
// filled before a test shows the window, because the texts are taken from it.
class VMAboutWindowControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        bundle.write("Contents/Info.plist", kInfoPlist);
        bundle.write("Contents/Resources/vmCocoa.strings",
                     ReadFile(std::string(VMAPPKIT_RESOURCE_DIR) + "/vmCocoa.strings"));
        CFBundleSetMainBundleResourcesForTesting(bundle.file("Contents/Resources").c_str());
    }
    void TearDown() override
    {
        // The controller is reached through a static instance that outlives the test body, so it
        // is closed here. There is none when a test never showed the window.
        if (VMAboutWindowController *c = VMAboutWindowController::instance()) {
            c->close();
        }
        // Lifted while the bundle member still exists, so the override does not point at a
        // directory that is gone.
        CFBundleSetMainBundleResourcesForTesting(nullptr);
    }
    NSAutoreleasePool pool;
    TempDir bundle;
};

TEST_F(VMAboutWindowControllerTest, CentredFirstAndKeptWhereMovedOnTheSecondShowing)
{
    VMAboutWindowController::show();
    NSWindow *window = VMAboutWindowController::instance()->window();
    NSRect visible = NSScreen::mainScreen()->visibleFrame();
    NSRect f = window->frame();
    // Only the horizontal middle is compared; the vertical position is left open.
    EXPECT_DOUBLE_EQ(f.origin.x + f.size.width / 2, visible.origin.x + visible.size.width / 2);

    // A second show that centred the window again would move it away from this spot.
    window->setFrameOrigin(NSPoint{17, 23});
    VMAboutWindowController::show();
    EXPECT_EQ(window, VMAboutWindowController::instance()->window());
    EXPECT_DOUBLE_EQ(window->frame().origin.x, 17);
    EXPECT_DOUBLE_EQ(window->frame().origin.y, 23);
}

TEST_F(VMAboutWindowControllerTest, TextsFromTheBundle)
{
    NSImage *company = (new NSImage)->initWithSize(NSMakeSize(128, 40));
    VMAboutWindowController::show();
    VMAboutWindowController *c = VMAboutWindowController::instance();
    c->setCompanyIcon(company);
    // The test gives up its reference once the icon is set; the check below only compares the
    // pointer with the one the icon view reports.
    company->release();
    EXPECT_EQ(c->versionField()->stringValue(), "Version 4.2.1 (90817)");
    EXPECT_EQ(c->applicationField()->stringValue(), "Halvar Station");
    EXPECT_EQ(c->window()->title(), "About Halvar Station");
    EXPECT_EQ(c->window()->delegate(), c);
    EXPECT_EQ(c->companyIcon()->image(), company);
    EXPECT_DOUBLE_EQ(c->backgroundView()->backgroundColor()->redComponent(), 1.0);
    EXPECT_DOUBLE_EQ(c->bottomView()->backgroundColor()->redComponent(), 0.9);
}

// Positions count from 1, so "%2$@" takes the second argument. In "100%% %d %s %" the doubled sign
// shrinks to one, the lone sign at the end stays, and the argument "x" goes unused. A position of
// 99999999999, too large for 32 bits, counts as a missing argument and gives an empty text.
TEST(VMFormatWithStrings, FillsPlaceholdersInOrder)
{
    struct Case {
        std::string format;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"Version %@ (%@)", {"1.0", "7"}, "Version 1.0 (7)"},
        {"%2$@ then %1$@", {"a", "b"}, "b then a"},
        {"%@ %@ %@", {"a"}, "a  "},          // missing arguments are empty
        {"100%% %d %s %", {"x"}, "100% %d %s %"},  // other conversions stay as text
        {"%99999999999$@", {"a"}, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VMFormatWithStrings(c.format, c.args), c.expected) << c.format;
    }
}

// The opener writes the URL it gets into a FIFO this test reads, so each read waits for the
// opener to run.
TEST_F(VMAboutWindowControllerTest, BothButtonsReachTheOpener)
{
    // The contents do not matter, since the opener below only repeats the URL it is given, but the
    // files have to exist: a missing document is refused.
    bundle.write("Contents/Resources/Acknowledgments.pdf", "%PDF-1.4\n");
    bundle.write("Contents/Resources/EULA.rtf", "{\\rtf1 }");
    TempDir dir;
    const std::string fifo = dir.file("heard");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // The script writes its first argument and a line feed, which is why the expected text ends in
    // one.
    const std::string opener =
        dir.write("opener", "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + fifo + "'\n");
    ASSERT_EQ(0, chmod(opener.c_str(), 0700));
    ScopedEnv use("OMBRIX_URL_OPENER", opener.c_str());

    VMAboutWindowController::show();
    VMAboutWindowController *c = VMAboutWindowController::instance();
    struct Case {
        NSButton *button;
        std::string file;
    } cases[] = {{c->acknowledgementsButton(), "Acknowledgments.pdf"},
                 {c->licenseButton(), "EULA.rtf"}};
    for (const Case &k : cases) {
        // The script blocks on opening the FIFO until the test opens it for reading, which happens
        // only after this call. The click must therefore return without waiting for the opener to
        // finish, or the test would hang.
        ASSERT_TRUE(k.button->performClick());
        // Opened afresh for each button, so each read ends when that button's opener closes its
        // end, and the two URLs cannot mix.
        int fd = open(fifo.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ombrix::test::ReadToEnd(fd),
                  "file://" + bundle.file("Contents/Resources/" + k.file) + "\n");
        close(fd);
    }
}

// SetUp puts no EULA.rtf into the bundle, so there is nothing to open and the action reports
// FALSE.
TEST_F(VMAboutWindowControllerTest, MissingDocumentIsRefused)
{
    VMAboutWindowController::show();
    EXPECT_FALSE(VMAboutWindowController::instance()->showLicenseAgreement(nullptr));
}

}  // namespace
