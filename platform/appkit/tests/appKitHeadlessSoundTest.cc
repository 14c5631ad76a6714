// The headless window server's cursor, sounds, attention and opening: what it cannot carry
// out is logged once per kind of call, however often and from however many threads it is
// asked, and URLs reach the user's opener.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitScreen.h"
#include "appKitSound.h"
#include "appKitWindow.h"
#include "appKitWorkspace.h"
#include "logCapture.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

void Say(const std::string &text)
{
    ssize_t ignored = write(2, text.data(), text.size());
    (void)ignored;
}

// Puts the headless table in place for the scope, whatever was chosen before.
class HeadlessInUse {
public:
    HeadlessInUse() : before_(AppKit_InstallBackend(AppKit_HeadlessBackend())) {}
    ~HeadlessInUse() { AppKit_InstallBackend(before_); }

private:
    const AppKitBackendOps *before_;
};

class AppKitHeadlessSoundTest : public testing::Test {
protected:
    void TearDown() override { NSRelease(window); }
    HeadlessInUse headless;
    NSAutoreleasePool pool;
    NSWindow *window =
        (new NSWindow)
            ->initWithContentRect(NSMakeRect(0, 0, 200, 100), NSWindowStyleMaskTitled,
                                  NSBackingStoreBuffered, false);
};

TEST_F(AppKitHeadlessSoundTest, EachCallItCannotCarryOutIsLoggedOnce)
{
    struct Case {
        const char *name;
        std::function<void()> call;
        const char *line;
        int times = 1;  // the line is said so often for the three calls
    } cases[] = {
        {"beep", [] { NSBeep(); }, "AppKit headless: no speaker: NSBeep not played\n"},
        {"sound",
         [] {
             if (NSSound::soundNamed("Sosumi")->play()) {
                 Say("sound played\n");
             }
         },
         "AppKit headless: no speaker: NSSound not played\n"},
        {"attention", [] { NSApp->requestUserAttention(NSCriticalRequest); },
         "AppKit headless: no dock: requests for the user's attention not shown\n"},
        // Without a pointer these have nothing to act on, and nothing is missed: not said.
        {"cursor rectangles invalidated",
         [this] { window->invalidateCursorRectsForView(window->contentView()); },
         "AppKit headless: ", 0},
        {"cursor rectangles disabled", [this] { window->disableCursorRects(); },
         "AppKit headless: ", 0},
        {"tracking rectangle added",
         [this] { window->addTrackingRect(NSMakeRect(0, 0, 10, 10), nullptr, false); },
         "AppKit headless: ", 0},
        {"tracking rectangle removed", [this] { window->removeTrackingRect(1); },
         "AppKit headless: ", 0},
        {"cursor association", [] { CGAssociateMouseAndMouseCursorPosition(false); },
         "AppKit headless: ", 0},
        {"help", [] { NSHelpManager::sharedHelpManager()->openHelpAnchor("Topic", "Book"); },
         "AppKit headless: no help viewer: help books not shown\n"},
        // Nothing in the model opens files yet: the table is asked directly.
        {"file",
         [] {
             if (AppKit_Backend()->OpenFile("/tmp/a file.rux")) {
                 Say("file opened\n");
             }
         },
         "AppKit headless: files not opened in other applications\n"},
    };
    // Once in the process: a process of its own counts them.
    std::string want;
    for (const Case &c : cases) {
        want += std::string(c.name) + ": " + std::to_string(c.times) + "\n";
    }
    EXPECT_EXIT(
        {
            LogCapture log;
            for (const Case &c : cases) {
                log.clear();
                for (int i = 0; i < 3; i++) {
                    c.call();
                }
                Say(std::string(c.name) + ": " + std::to_string(log.count(c.line)) + "\n");
            }
            _exit(0);
        },
        testing::ExitedWithCode(0), ::testing::EndsWith(want));
}

// The flags are shared by every thread that beeps.
TEST_F(AppKitHeadlessSoundTest, BeepsFromManyThreadsAreLoggedOnce)
{
    EXPECT_EXIT(
        {
            LogCapture log;
            std::vector<std::thread> threads;
            for (int i = 0; i < 4; i++) {
                threads.emplace_back([] {
                    for (int n = 0; n < 50; n++) {
                        NSBeep();
                    }
                });
            }
            for (std::thread &t : threads) {
                t.join();
            }
            Say("beep lines: " +
                std::to_string(log.count("AppKit headless: no speaker: NSBeep not played\n")) +
                "\n");
            _exit(0);
        },
        testing::ExitedWithCode(0), ::testing::EndsWith("beep lines: 1\n"));
}

// The opener gets the URL as its one argument; it writes it into a FIFO this test reads, so
// the read waits for the opener to run. A URL that could pass for an option starts nothing.
TEST_F(AppKitHeadlessSoundTest, URLsAreHandedToTheUsersOpener)
{
    TempDir dir;
    const std::string fifo = dir.file("heard");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string opener =
        dir.write("opener", "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + fifo + "'\n");
    ASSERT_EQ(0, chmod(opener.c_str(), 0700));
    ScopedEnv use("OMBRIX_URL_OPENER", opener.c_str());

    EXPECT_FALSE(NSWorkspace::sharedWorkspace()->openURL("--help"));
    EXPECT_FALSE(NSWorkspace::sharedWorkspace()->openURL(""));
    const std::string url = "https://links.server.example/halvar/904?a=1&b=$HOME";
    EXPECT_TRUE(NSWorkspace::sharedWorkspace()->openURL(url));

    int fd = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(url + "\n", ombrix::test::ReadToEnd(fd)) << "one URL, passed through no shell";
    close(fd);
}

}  // namespace
