// The GTK window server on a private Xvfb display per test: windows map with the model's
// titles and frames (read back with xdotool), moves and closes from the X side reach the
// model, GLib's sources and the run loop's timers both run during a modal run, and without
// a display the choice stays headless.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "appKitApplication.h"
#include "appKitGraphicsContext.h"
#include "appKitBackend.h"
#include "appKitGtk.h"
#include "xDeleteRequest.h"
#include "appKitScreen.h"
#include "appKitWindow.h"
#include "cfRunLoop.h"
#include "logCapture.h"
#include "testSupport.h"

// cairo's X back end keeps a small block of a paint onto a window that is unmapped soon
// after, past the display's close; with the fast unwinder its stack shows cairo only.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libcairo.so\n";
}

namespace {

using ombrix::test::ScopedEnv;

bool XvfbInstalled()
{
    return system("command -v Xvfb >/dev/null 2>&1") == 0 &&
           system("command -v xdotool >/dev/null 2>&1") == 0;
}

// A private X server for one test: Xvfb picks a free display and writes its number.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                   "-nolisten", "tcp", (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        struct pollfd p = {fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            name_ = ":" + number;
        }
    }
    ~PrivateDisplay()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string &name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The output of a command run on the display, its last newline removed.
std::string Shell(const std::string &command)
{
    std::string out;
    if (FILE *p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p) != nullptr) {
            out += buffer;
        }
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Passes of the default mode until the condition holds, for at most a few seconds.
bool RunUntil(const std::function<bool()> &condition, double seconds = 4)
{
    const CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + seconds;
    while (!condition() && CFAbsoluteTimeGetCurrent() < end) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
    }
    return condition();
}

// Answers windowShouldClose: as told and counts the questions.
class CloseDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("AppKitGtkTestCloseDelegate", &NSObject::Class(),
                                      {{"windowShouldClose:", "c@:@", [](id self, NSInvocation &) {
                                            auto *d = static_cast<CloseDelegate *>(self);
                                            d->asked++;
                                            return NSArgument::Integer(d->answer);
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int asked = 0;
    bool answer = false;
};
NS_REGISTER_CLASS(CloseDelegate);

class AppKitGtkTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!XvfbInstalled()) {
            GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/install-deps)";
        }
        ASSERT_FALSE(server_.name().empty()) << "Xvfb gave no display";
        display_ = std::make_unique<ScopedEnv>("DISPLAY", server_.name().c_str());
        AppKit_OfferDisplayServer();
        below_ = AppKit_InstallBackend(nullptr);
        ASSERT_STREQ(AppKit_Backend()->name, "gtk");
        AppKit_ScreensChanged();
    }
    void TearDown() override
    {
        for (NSWindow *window : windows_) {
            window->close();
            window->release();
        }
        windows_.clear();
        if (display_ != nullptr) {
            RunUntil([] { return false; }, 0.05);
            if (GdkDisplay *d = gdk_display_get_default()) {
                gdk_display_close(d);
            }
            AppKit_SetDisplayBackend(nullptr);
            AppKit_InstallBackend(below_);
            AppKit_ScreensChanged();
        }
    }
    NSWindow *Window(NSRect frame, const char *title, unsigned style = NSWindowStyleMaskTitled)
    {
        auto *w = (new NSWindow)->initWithContentRect(frame, style, NSBackingStoreBuffered, false);
        w->setReleasedWhenClosed(false);
        w->setTitle(title);
        windows_.push_back(w);
        return w;
    }
    // The X window of a title, found by xdotool; empty when none is mapped.
    std::string XWindowNamed(const char *title)
    {
        return Shell(std::string("xdotool search --onlyvisible --name '^") + title +
                     "$' | head -1");
    }
    std::string Geometry(const std::string &xwindow)
    {
        return Shell("xdotool getwindowgeometry " + xwindow +
                     " | sed -n 's/^ *//;2,3p' | tr '\\n' ';'");
    }

    PrivateDisplay server_;
    std::unique_ptr<ScopedEnv> noBridge_ = std::make_unique<ScopedEnv>("NO_AT_BRIDGE", "1");
    std::unique_ptr<ScopedEnv> display_;
    const AppKitBackendOps *below_ = nullptr;
    std::vector<NSWindow *> windows_;
};

TEST_F(AppKitGtkTest, TheScreensAreTheDisplaysMonitors)
{
    ASSERT_EQ(NSScreen::screens().size(), 1u);
    EXPECT_EQ(NSScreen::screens()[0]->frame(), NSMakeRect(0, 0, 1280, 1024));
}

// Model frames have y up from the first screen's bottom; X puts y down from the top.
TEST_F(AppKitGtkTest, AWindowMapsWithItsTitleAtTheConvertedFrame)
{
    struct Case {
        NSRect frame;
        const char *title;
        const char *geometry;  // as xdotool reads it back
    } cases[] = {
        {NSMakeRect(100, 100, 640, 480), "Library",
         "Position: 100,444 (screen: 0);Geometry: 640x480;"},
        {NSMakeRect(0, 0, 200, 100), "Corner", "Position: 0,924 (screen: 0);Geometry: 200x100;"},
        {NSMakeRect(300, 724, 320, 300), "Top", "Position: 300,0 (screen: 0);Geometry: 320x300;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Window(c.frame, c.title)->makeKeyAndOrderFront(nullptr);
        std::string xwindow;
        ASSERT_TRUE(RunUntil([&] { return !(xwindow = XWindowNamed(c.title)).empty(); }));
        std::string geometry;
        EXPECT_TRUE(RunUntil([&] { return (geometry = Geometry(xwindow)) == c.geometry; }))
            << geometry;
    }
}

TEST_F(AppKitGtkTest, AMoveAndResizeFromTheXSideBecomesTheModelsFrame)
{
    NSWindow *w = Window(NSMakeRect(100, 100, 640, 480), "Moved",
                         NSWindowStyleMaskTitled | NSWindowStyleMaskResizable);
    w->makeKeyAndOrderFront(nullptr);
    std::string xwindow;
    ASSERT_TRUE(RunUntil([&] { return !(xwindow = XWindowNamed("Moved")).empty(); }));
    RunUntil([] { return false; }, 0.6);  // past the time our own request holds
    Shell("xdotool windowmove " + xwindow + " 200 300");
    Shell("xdotool windowsize " + xwindow + " 400 200");
    // X (200, 300) with 200 rows lies at model y 1024 - 500.
    EXPECT_TRUE(RunUntil([&] { return w->frame() == NSMakeRect(200, 524, 400, 200); }))
        << w->frame().origin.x << "," << w->frame().origin.y << " " << w->frame().size.width << "x"
        << w->frame().size.height;
}

TEST_F(AppKitGtkTest, ACloseFromTheXSideAsksWindowShouldClose)
{
    CloseDelegate delegate;
    NSWindow *w = Window(NSMakeRect(100, 100, 300, 200), "Closable",
                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
    w->setDelegate(&delegate);
    w->makeKeyAndOrderFront(nullptr);
    std::string xwindow;
    ASSERT_TRUE(RunUntil([&] { return !(xwindow = XWindowNamed("Closable")).empty(); }));

    SendDeleteRequest(std::stoul(xwindow));  // refused: the window stays
    ASSERT_TRUE(RunUntil([&] { return delegate.asked == 1; }));
    RunUntil([] { return false; }, 0.1);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(XWindowNamed("Closable"), xwindow);

    delegate.answer = true;
    SendDeleteRequest(std::stoul(xwindow));
    ASSERT_TRUE(RunUntil([&] { return delegate.asked == 2; }));
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(RunUntil([&] { return XWindowNamed("Closable").empty(); }));
    w->setDelegate(nullptr);
}

TEST_F(AppKitGtkTest, AGlibTimeoutAndARunLoopTimerBothFireDuringAModalRun)
{
    NSWindow *panel = Window(NSMakeRect(200, 200, 300, 150), "Modal");
    int glibFired = 0, timerFired = 0;
    g_timeout_add(
        20,
        [](gpointer count) -> gboolean {
            ++*static_cast<int *>(count);
            return G_SOURCE_CONTINUE;
        },
        &glibFired);
    CFRunLoopTimerContext context = {0, &timerFired, nullptr, nullptr, nullptr};
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        NULL, CFAbsoluteTimeGetCurrent() + 0.02, 0.02, 0, 0,
        [](CFRunLoopTimerRef, void *info) {
            int &count = *static_cast<int *>(info);
            if (++count >= 5 && NSApp->modalWindow() != nullptr) {
                CFRunLoopPerformFunction(CFRunLoopGetCurrent(), kCFRunLoopCommonModes,
                                         [] { NSApp->stopModalWithCode(7); });
            }
        },
        &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopCommonModes);
    // The headless answer of the presentation would end the run at once; it is held back.
    AppKitBackendOps ops = *AppKit_Backend();
    ops.Present = nullptr;
    const AppKitBackendOps *gtk = AppKit_InstallBackend(&ops);
    const int code = NSApp->runModalForWindow(panel);
    AppKit_InstallBackend(gtk);
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
    g_source_remove_by_user_data(&glibFired);
    EXPECT_EQ(code, 7);
    EXPECT_GE(timerFired, 5);
    EXPECT_GE(glibFired, 3);
}

// The model draws with y up from the content's bottom; the window shows it with y down.
TEST_F(AppKitGtkTest, TheModelsDrawingShowsInTheWindowTheRightWayUp)
{
    // Fills the lower half of its bounds red and the upper half blue.
    class Halves : public NSView {
    public:
        void drawRect(NSRect) override
        {
            const NSRect b = bounds();
            const CGFloat half = b.size.height / 2;
            AppKitGraphicsContext::Current()->fillRect(NSMakeRect(0, 0, b.size.width, half),
                                                       0xffff0000);
            AppKitGraphicsContext::Current()->fillRect(NSMakeRect(0, half, b.size.width, half),
                                                       0xff0000ff);
        }
    };
    NSWindow *w = Window(NSMakeRect(100, 100, 120, 80), "Painted");
    auto *view = (new Halves)->initWithFrame(NSMakeRect(0, 0, 120, 80));
    w->setContentView(view);
    view->release();
    w->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(RunUntil([&] { return !XWindowNamed("Painted").empty(); }));
    // The window's rows are X 844 to 923: the lower half from 884.
    auto pixel = [&](int x, int y) {
        return Shell("import -display " + server_.name() + " -window root -crop 1x1+" +
                     std::to_string(x) + "+" + std::to_string(y) +
                     " -depth 8 txt:- | tail -1 | grep -o '#[0-9A-F]*'");
    };
    std::string low, high;
    EXPECT_TRUE(RunUntil([&] {
        return (low = pixel(160, 910)) == "#FF0000" && (high = pixel(160, 850)) == "#0000FF";
    })) << low
        << " " << high;
}

// Each case in a process of its own, where GTK was never touched.
class AppKitGtkChoiceTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(AppKitGtkChoiceTest, WithoutADisplayNothingOfGtkIsMade)
{
    EXPECT_EXIT(
        {
            ScopedEnv display("DISPLAY", nullptr);
            ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
            AppKit_OfferDisplayServer();
            AppKit_InstallBackend(nullptr);
            const bool headless = AppKit_Backend() == AppKit_HeadlessBackend();
            const bool untouched =
                g_type_from_name("GdkDisplayManager") == 0 && g_type_from_name("GtkWindow") == 0;
            _exit(headless && untouched ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(AppKitGtkChoiceTest, ADisplayThatDoesNotOpenIsSaidOnceAndLeavesHeadless)
{
    EXPECT_EXIT(
        {
            ScopedEnv display("DISPLAY", ":32000");
            ScopedEnv noBridge("NO_AT_BRIDGE", "1");
            ombrix::test::LogCapture log;
            AppKit_OfferDisplayServer();
            AppKit_InstallBackend(nullptr);
            const bool headless = AppKit_Backend() == AppKit_HeadlessBackend();
            const bool said = log.count("cannot open display \":32000\"") == 1;
            _exit(headless && said ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
