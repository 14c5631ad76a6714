// The GTK window server on a private Xvfb display per test: windows map with the model's
// titles and frames (read back with xdotool), moves and closes from the X side reach the
// model, GLib's sources and the run loop's timers both run during a modal run, XTest's
// clicks and keys reach the model's views, text crosses the clipboard both ways, storms of
// input do no harm, and without a display the choice stays headless.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "accessibilityBus.h"
#include "appKitApplication.h"
#include "appKitGraphicsContext.h"
#include "appKitAttributedString.h"
#include "appKitBackend.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitDrawing.h"
#include "appKitPopUpButton.h"
#include "appKitOpenPanel.h"
#include "appKitMenu.h"
#include "appKitStatusBar.h"
#include "carbonDockTile.h"
#include "appKitImage.h"
#include "appKitBitmapImageRep.h"
#include "appKitToolbar.h"
#include "appKitPasteboard.h"
#include "appKitGtk.h"
#include "appKitGtkInput.h"
#include "appKitGtkLoop.h"
#include "privateDisplay.h"
#include "trayWatcher.h"
#include "xBell.h"
#include "xDeleteRequest.h"
#include "appKitScreen.h"
#include "appKitTableView.h"
#include "appKitTextView.h"
#include "appKitWindow.h"
#include "cfRunLoop.h"
#include "cfSocket.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "logCapture.h"
#include "testSupport.h"
#include "xOpenDisplay.h"
#include "../../carbon/tests/keyboardLayoutFixtures.h"

// cairo's X back end keeps a small block of a paint onto a window that is unmapped soon
// after, past the display's close; with the fast unwinder its stack shows cairo only. The
// font configuration an alert's text loads stays for the process. GLib's quark table starts
// with a block its constructor allocates and drops it on purpose (its readers take no lock)
// once the process has 2048 quarks, which the whole binary's GTK types pass: what a library's
// constructor allocates is the library's for the process, and telling it apart needs the full
// unwinder, since GLib's frames keep no frame pointers. The shared MIME database GIO reads
// the first time it guesses a content type (the file chooser's icons) stays for the process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libcairo.so\nleak:libfontconfig.so\nleak:_dl_init\nleak:g_content_type_guess\n";
}

extern "C" const char *__lsan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace {

using ns::Sel;
using ns::String;
using ns::Text;
using ombrix::test::ScopedEnv;

bool XvfbInstalled()
{
    return system("command -v Xvfb >/dev/null 2>&1") == 0 &&
           system("command -v xdotool >/dev/null 2>&1") == 0;
}

bool XclipInstalled()
{
    return system("command -v xclip >/dev/null 2>&1") == 0;
}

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

// The output of a command that needs the loop to run meanwhile (a client asking us for the
// clipboard), its last newline removed; the command is ended after a few seconds.
std::string ShellWhileRunning(const std::string &command)
{
    FILE *p = popen(("timeout 5 " + command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) {
        return std::string();
    }
    const int fd = fileno(p);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string out;
    const CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + 6;
    for (;;) {
        char buffer[256];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            out.append(buffer, size_t(got));
        } else if (got == 0 || errno != EAGAIN || CFAbsoluteTimeGetCurrent() > end) {
            break;
        } else {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
        }
    }
    pclose(p);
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

    NSAutoreleasePool pool_;
    PrivateDisplay server_;
    std::unique_ptr<ScopedEnv> noBridge_ = std::make_unique<ScopedEnv>("NO_AT_BRIDGE", "1");
    // Without GL, GDK asks no GLX driver, which keeps an unreachable block per process.
    std::unique_ptr<ScopedEnv> noGL_ = std::make_unique<ScopedEnv>("GDK_GL", "disable");
    std::unique_ptr<ScopedEnv> display_;
    const AppKitBackendOps *below_ = nullptr;
    std::vector<NSWindow *> windows_;
};

// A program opening the private display while another client comes and goes always opens it:
// a server that resets when its last client leaves drops the connections still in their
// handshake (about 1 open in 100 here).
TEST(PrivateDisplayTest, OpensWhileAnotherClientComesAndGoes)
{
    if (!XvfbInstalled()) {
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps)";
    }
    PrivateDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb gave no display";
    std::atomic<bool> stop{false};
    std::atomic<int> churned{0}, churnFailed{0};
    std::thread churn([&] {
        while (!stop) {
            (OpenAndCloseDisplay(server.name().c_str()) ? churned : churnFailed)++;
        }
    });
    int failed = 0;
    for (int i = 0; i < 400; i++) {
        failed += OpenAndCloseDisplay(server.name().c_str()) ? 0 : 1;
    }
    stop = true;
    churn.join();
    EXPECT_GT(churned, 0);
    EXPECT_EQ(0, failed);
    EXPECT_EQ(0, churnFailed);
}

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

// A descriptor the context watched and then closed may come back under its number for
// another part of the program (the VM's connection): the loop kept no socket on it, so the
// new owner's socket is its own.
TEST_F(AppKitGtkTest, ADescriptorGlibClosedIsAnotherOwnersWhenItsNumberComesBack)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const guint watch = g_unix_fd_add(
        fds[0], G_IO_IN, [](gint, GIOCondition, gpointer) { return gboolean(G_SOURCE_CONTINUE); },
        nullptr);
    RunUntil([] { return false; }, 0.05);  // passes that watch it
    g_source_remove(watch);
    close(fds[0]);
    close(fds[1]);
    int again[2];
    ASSERT_EQ(0, pipe(again));
    ASSERT_EQ(fds[0], again[0]) << "the lowest number comes back";
    int owner = 0;
    CFSocketContext context = {0, &owner, nullptr, nullptr, nullptr};
    CFSocketRef socket =
        CFSocketCreateWithNative(NULL, again[0], kCFSocketReadCallBack, nullptr, &context);
    CFSocketContext got = {};
    CFSocketGetContext(socket, &got);
    EXPECT_EQ(&owner, got.info);
    CFSocketInvalidate(socket);
    CFRelease(socket);
    close(again[0]);
    close(again[1]);
    RunUntil([] { return false; }, 0.05);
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

// The dump places each view where its pixels are: a label's line names its text and gives
// its rectangle on the root, and the screenshot at a view's rectangle shows what it drew.
TEST_F(AppKitGtkTest, TheWidgetDumpGivesWhereEachViewIsDrawnOnTheRoot)
{
    class Filled : public NSView {
    public:
        Filled(bool flipped, uint32 color) : flipped_(flipped), color_(color) {}
        bool isFlipped() const override { return flipped_; }
        void drawRect(NSRect) override
        {
            AppKitGraphicsContext::Current()->fillRect(bounds(), color_);
        }

    private:
        bool flipped_;
        uint32 color_;
    };
    NSWindow *w = Window(NSMakeRect(100, 100, 300, 200), "Dumped");
    auto *content = (new Filled(false, 0xffffffff))->initWithFrame(NSMakeRect(0, 0, 300, 200));
    w->setContentView(content);
    content->release();
    // In the unflipped content of height 200 the box lies at X y 200 - (10 + 100) = 90; in
    // the flipped box its children keep their y.
    auto *box = (new Filled(true, 0xffffffff))->initWithFrame(NSMakeRect(20, 10, 200, 100));
    content->addSubview(box);
    box->release();
    auto *label =
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(10, 20, 150, 18)));
    label->setStringValue("Demo");
    box->addSubview(label);
    label->release();
    auto *mark = (new Filled(false, 0xffff0000))->initWithFrame(NSMakeRect(10, 50, 40, 10));
    box->addSubview(mark);
    mark->release();
    w->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(RunUntil([&] { return !XWindowNamed("Dumped").empty(); }));
    std::string dump;
    ASSERT_TRUE(RunUntil([&] {
        dump = AppKitGtk_WidgetDump();
        return dump.find("\"Demo\" root=130,834,150x18 font=\"Sans 13px\"\n") != std::string::npos;
    })) << dump;
    for (const std::string &line :
         {"window " + std::to_string(w->windowNumber()) + " \"Dumped\" root=100,724,300x200\n",
          std::string("root=120,814,200x100\n"), std::string("root=130,864,40x10\n")}) {
        EXPECT_NE(std::string::npos, dump.find(line)) << line << dump;
    }

    // The mark's rectangle is red to its edges and the box's white lies around it.
    auto colors = [&](int x, int y, int width, int height) {
        return Shell(
            "import -display " + server_.name() + " -window root -crop " + std::to_string(width) +
            "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y) +
            " -depth 8 txt:- | tail -n +2 | grep -o '#[0-9A-F]*' | sort -u | tr '\\n' ' '");
    };
    std::string inside;
    EXPECT_TRUE(RunUntil([&] { return (inside = colors(130, 864, 40, 10)) == "#FF0000 "; }))
        << inside;
    const struct {
        int x, y, width, height;
    } around[] = {{129, 864, 1, 10}, {170, 864, 1, 10}, {130, 863, 40, 1}, {130, 874, 40, 1}};
    for (const auto &r : around) {
        EXPECT_EQ("#FFFFFF ", colors(r.x, r.y, r.width, r.height)) << r.x << "," << r.y;
    }
}

// The display's pixels of a rectangle of the root, rows from the top, three bytes a pixel,
// as ImageMagick reads them; empty when it cannot.
std::vector<unsigned char> RootPixels(const std::string &display, int x, int y, int width,
                                      int height)
{
    const std::string command = "import -display " + display + " -window root -crop " +
                                std::to_string(width) + "x" + std::to_string(height) + "+" +
                                std::to_string(x) + "+" + std::to_string(y) +
                                " -depth 8 rgb:- 2>/dev/null";
    std::vector<unsigned char> out;
    if (FILE *p = popen(command.c_str(), "r")) {
        unsigned char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, p)) > 0) {
            out.insert(out.end(), buffer, buffer + got);
        }
        pclose(p);
    }
    if (out.size() != size_t(width) * height * 3) {
        out.clear();
    }
    return out;
}

// Where the widget dump places the view whose line holds the needle (ending in " root="),
// once it does; FALSE, with the last dump, when it never does.
bool PlacedInDump(const std::string &needle, int *x, int *y, int *width, int *height,
                  std::string *dump)
{
    return RunUntil([&] {
               *dump = AppKitGtk_WidgetDump();
               return dump->find(needle) != std::string::npos;
           }) &&
           sscanf(dump->c_str() + dump->find(needle) + needle.size(), "%d,%d,%dx%d", x, y, width,
                  height) == 4;
}

// Pango's own picture of a string in a font, black on white at (dx, dy) of a width x height
// image, as three bytes a pixel; wrapped at wrap points when that is not negative (or
// ellipsized to that width when asked); the string read as Pango's markup when asked.
std::vector<unsigned char> PangoPicture(const char *text, const std::string &font, int width,
                                        int height, int dx, int dy, const NSColor *color,
                                        int wrap = -1, bool markup = false,
                                        PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE)
{
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, color->redComponent(), color->greenComponent(),
                         color->blueComponent());
    PangoLayout *layout = pango_cairo_create_layout(cr);
    PangoFontDescription *description = pango_font_description_from_string(font.c_str());
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    if (markup) {
        pango_layout_set_markup(layout, text, -1);
    } else {
        pango_layout_set_text(layout, text, -1);
    }
    if (wrap >= 0) {
        pango_layout_set_width(layout, wrap * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_ellipsize(layout, ellipsize);
    }
    cairo_move_to(cr, dx, dy);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::vector<unsigned char> out;
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < height; y++) {
        const auto *row = reinterpret_cast<const uint32 *>(data + size_t(y) * stride);
        for (int x = 0; x < width; x++) {
            out.push_back(row[x] >> 16 & 0xff);
            out.push_back(row[x] >> 8 & 0xff);
            out.push_back(row[x] & 0xff);
        }
    }
    cairo_surface_destroy(surface);
    return out;
}

// The mean difference a channel between two pictures of one size.
double MeanDifference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        sum += std::abs(int(a[i]) - int(b[i]));
    }
    return a.empty() ? 255 : sum / double(a.size());
}

// The best match of a string's Pango picture against a crop, over the few places within the
// crop where a cell may put its text.
double BestMatch(const std::vector<unsigned char> &crop, const char *text, const std::string &font,
                 int width, int height, const NSColor *color, int wrap = -1, bool markup = false,
                 PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE)
{
    double best = 255;
    for (int dy = -2; dy <= 6; dy++) {
        for (int dx = -2; dx <= 6; dx++) {
            best = std::min(best,
                            MeanDifference(crop, PangoPicture(text, font, width, height, dx, dy,
                                                              color, wrap, markup, ellipsize)));
        }
    }
    return best;
}

// A white background, flipped or not.
class White : public NSView {
public:
    explicit White(bool flipped) : flipped_(flipped) {}
    bool isFlipped() const override { return flipped_; }
    void drawRect(NSRect) override
    {
        AppKitGraphicsContext::Current()->fillRect(bounds(), 0xffffffff);
    }

private:
    bool flipped_;
};

// A label's text shows on the display as Pango draws it in the label's font, in unflipped
// and flipped parents alike: its crop at the place the widget dump gives matches Pango's own
// picture of that string, and no other string's, nor a blank.
TEST_F(AppKitGtkTest, ALabelsTextShowsAsPangoDrawsItInItsFont)
{
    const struct {
        const char *text;
        const char *other;  // a string whose picture must not match
        CGFloat size;
        bool bold;
        bool flipped;
    } cases[] = {
        {"Halvar Demo VM", "Halvar Demo WM", 13, false, false},
        {"Windows 11 (64-bit)", "Windows 17 (64-bit)", 13, true, true},
        {"Suspended", "Suspender", 11, false, true},
        {"Powered off", "Powered on", 18, false, false},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string title = "Text " + std::to_string(++number);
        NSWindow *w = Window(NSMakeRect(100, 300, 320, 140), title.c_str());
        auto *content = (new White(false))->initWithFrame(NSMakeRect(0, 0, 320, 140));
        w->setContentView(content);
        content->release();
        auto *box = (new White(c.flipped))->initWithFrame(NSMakeRect(10, 10, 300, 120));
        content->addSubview(box);
        box->release();
        auto *label = static_cast<NSTextField *>(
            (new NSTextField)->initWithFrame(NSMakeRect(20, 30, 260, 40)));
        label->setStringValue(c.text);
        label->setFont(c.bold ? NSFont::boldSystemFontOfSize(c.size)
                              : NSFont::systemFontOfSize(c.size));
        box->addSubview(label);
        label->release();
        w->makeKeyAndOrderFront(nullptr);
        const std::string needle = std::string("\"") + c.text + "\" root=";
        int x = 0, y = 0, width = 0, height = 0;
        std::string dump;
        ASSERT_TRUE(PlacedInDump(needle, &x, &y, &width, &height, &dump)) << dump;
        ASSERT_EQ(260, width);
        ASSERT_EQ(40, height);
        const std::string font = AppKitGtk_FontName(c.size, c.bold);
        const NSColor *color = NSColor::controlTextColor();
        const std::vector<unsigned char> blank(size_t(width) * height * 3, 255);
        std::vector<unsigned char> crop;
        double match = 255;
        // The window maps, then draws: wait for the text to match.
        RunUntil([&] {
            crop = RootPixels(server_.name(), x, y, width, height);
            return (match = BestMatch(crop, c.text, font, width, height, color)) < 1;
        });
        ASSERT_FALSE(crop.empty());
        const double fromBlank = MeanDifference(crop, blank);
        const double other = BestMatch(crop, c.other, font, width, height, color);
        EXPECT_LT(match, 1.0) << "blank " << fromBlank << ", other " << other;
        EXPECT_GT(fromBlank, 4 * match + 0.5);
        EXPECT_GT(other, 2 * match + 0.2) << "match " << match;
        w->orderOut(nullptr);
    }
}

// A field's rich text shows each run in its look as Pango draws that markup: a red
// underlined word, a raised one and plain words; the same words plain, or only coloured, do
// not match.
TEST_F(AppKitGtkTest, AFieldsRichTextShowsEachRunInItsLook)
{
    NSWindow *w = Window(NSMakeRect(100, 300, 320, 80), "Rich text");
    auto *content = (new White(false))->initWithFrame(NSMakeRect(0, 0, 320, 80));
    w->setContentView(content);
    content->release();
    auto *field =
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(20, 20, 200, 30)));
    auto *rich = static_cast<NSAttributedString *>(
        (new NSAttributedString)->initWithString("Read the guide first")->autorelease());
    rich->addAttribute(NSForegroundColorAttributeName, NSColor::colorWithCalibratedRed(1, 0, 0, 1),
                       5, 3);
    rich->addAttribute(NSUnderlineStyleAttributeName, NSNumber::numberWithInt(1), 5, 3);
    rich->addAttribute(NSBaselineOffsetAttributeName, NSNumber::numberWithInt(4), 15, 5);
    field->setAttributedStringValue(rich);
    content->addSubview(field);
    field->release();
    w->makeKeyAndOrderFront(nullptr);
    const std::string needle = "\"Read the guide first\" root=";
    int x = 0, y = 0, width = 0, height = 0;
    std::string dump;
    ASSERT_TRUE(PlacedInDump(needle, &x, &y, &width, &height, &dump)) << dump;
    const std::string font = AppKitGtk_FontName(13, false);
    const NSColor *color = NSColor::controlTextColor();
    // Pango's rise is in its units: 4 points up.
    const std::string shown = "Read <span foreground=\"#FF0000\" underline=\"single\">the</span> "
                              "guide <span rise=\"" + std::to_string(4 * PANGO_SCALE) +
                              "\">first</span>";
    std::vector<unsigned char> crop;
    double match = 255;
    RunUntil([&] {
        crop = RootPixels(server_.name(), x, y, width, height);
        return (match = BestMatch(crop, shown.c_str(), font, width, height, color, -1, true)) <
               0.5;
    });
    ASSERT_FALSE(crop.empty());
    const struct {
        const char *what;
        std::string markup;
    } kOthers[] = {
        {"plain", "Read the guide first"},
        {"red, not underlined",
         "Read <span foreground=\"#FF0000\">the</span> guide <span rise=\"" +
             std::to_string(4 * PANGO_SCALE) + "\">first</span>"},
        {"not raised", "Read <span foreground=\"#FF0000\" underline=\"single\">the</span> guide "
                       "first"},
    };
    EXPECT_LT(match, 0.5);
    for (const auto &other : kOthers) {
        const double off =
            BestMatch(crop, other.markup.c_str(), font, width, height, color, -1, true);
        EXPECT_GT(off, 2 * match + 0.1) << other.what << ": match " << match;
    }
    w->orderOut(nullptr);
}

// A field whose line-break mode truncates shows its text as Pango ellipsizes it to the
// field's width, at the head, tail or middle by the mode, and one that clips shows it cut at
// the edge: each crop matches Pango's own picture of that and of no other mode.
TEST_F(AppKitGtkTest, ALongTextIsShortenedWithAnEllipsisOrClippedByTheFieldsLineBreakMode)
{
    // Each field's own text, so that the dump tells them apart.
    const struct {
        const char *what;
        const char *text;
        int mode;
        PangoEllipsizeMode shown;
    } kModes[] = {
        {"tail", "Windows Server 2019 Datacenter Edition (64-bit)", NSLineBreakByTruncatingTail,
         PANGO_ELLIPSIZE_END},
        {"middle", "Windows Server 2016 Datacenter Edition (64-bit)",
         NSLineBreakByTruncatingMiddle, PANGO_ELLIPSIZE_MIDDLE},
        {"head", "Windows Server 2012 Datacenter Edition (64-bit)", NSLineBreakByTruncatingHead,
         PANGO_ELLIPSIZE_START},
        {"clipped", "Windows Server 2008 Datacenter Edition (64-bit)", NSLineBreakByClipping,
         PANGO_ELLIPSIZE_NONE},
    };
    const int fieldWidth = 150, fieldHeight = 22;
    NSWindow *w = Window(NSMakeRect(100, 300, 200, 40 * std::size(kModes) + 10), "Ellipsis");
    auto *content =
        (new White(false))->initWithFrame(NSMakeRect(0, 0, 200, 40 * std::size(kModes) + 10));
    w->setContentView(content);
    content->release();
    for (size_t i = 0; i < std::size(kModes); i++) {
        auto *field = static_cast<NSTextField *>((new NSTextField)->initWithFrame(
            NSMakeRect(20, 10 + 40 * CGFloat(i), fieldWidth, fieldHeight)));
        field->setStringValue(kModes[i].text);
        field->cell()->setLineBreakMode(kModes[i].mode);
        content->addSubview(field);
        field->release();
    }
    w->makeKeyAndOrderFront(nullptr);
    const std::string font = AppKitGtk_FontName(13, false);
    const NSColor *color = NSColor::controlTextColor();
    // Pango's picture of the text shown by a mode within the field; the clipped one is the
    // whole line, cut by the crop.
    const auto matchOf = [&](const std::vector<unsigned char> &crop, const char *text,
                             PangoEllipsizeMode shown) {
        return BestMatch(crop, text, font, fieldWidth, fieldHeight, color,
                         shown == PANGO_ELLIPSIZE_NONE ? -1 : fieldWidth, false, shown);
    };
    for (size_t i = 0; i < std::size(kModes); i++) {
        SCOPED_TRACE(kModes[i].what);
        const char *text = kModes[i].text;
        int x = 0, y = 0, width = 0, height = 0;
        std::string dump;
        ASSERT_TRUE(PlacedInDump(std::string("\"") + text + "\" root=", &x, &y, &width, &height,
                                 &dump))
            << dump;
        ASSERT_EQ(fieldWidth, width);
        std::vector<unsigned char> crop;
        double match = 255;
        RunUntil([&] {
            crop = RootPixels(server_.name(), x, y, width, height);
            return (match = matchOf(crop, text, kModes[i].shown)) < 1;
        });
        ASSERT_FALSE(crop.empty());
        EXPECT_LT(match, 1.0);
        for (const auto &other : kModes) {
            if (other.shown != kModes[i].shown) {
                EXPECT_GT(matchOf(crop, text, other.shown), 2 * match + 0.2)
                    << "as " << other.what << ": match " << match;
            }
        }
    }
}

// A title the model's metric fits on one line stays one line where Pango's glyphs run a
// little wider than the metric: "Resume" at 11 px is 42 wide by the metric, more in Pango.
TEST_F(AppKitGtkTest, ATitleTheMetricFitsOnOneLineIsNotWrappedWhereItsGlyphsRunWider)
{
    NSWindow *w = Window(NSMakeRect(100, 300, 200, 60), "One line");
    auto *content = (new White(false))->initWithFrame(NSMakeRect(0, 0, 200, 60));
    w->setContentView(content);
    content->release();
    NSFont *font = NSFont::systemFontOfSize(11);
    ASSERT_EQ(NSTextMeasure("Resume", font, 42).height, font->lineHeight());
    auto *label =
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(20, 10, 42, 30)));
    label->setStringValue("Resume");
    label->setFont(font);
    content->addSubview(label);
    label->release();
    w->makeKeyAndOrderFront(nullptr);
    const std::string needle = "\"Resume\" root=";
    int x = 0, y = 0, width = 0, height = 0;
    std::string dump;
    ASSERT_TRUE(PlacedInDump(needle, &x, &y, &width, &height, &dump)) << dump;
    const std::string name = AppKitGtk_FontName(11, false);
    const NSColor *color = NSColor::controlTextColor();
    std::vector<unsigned char> crop;
    double oneLine = 255;
    RunUntil([&] {
        crop = RootPixels(server_.name(), x, y, width, height);
        return (oneLine = BestMatch(crop, "Resume", name, width, height, color)) < 1;
    });
    const double wrapped = BestMatch(crop, "Resume", name, width, height, color, width);
    EXPECT_LT(oneLine, 1.0) << "wrapped " << wrapped;
    EXPECT_GT(wrapped, 2 * oneLine + 0.2) << "one line " << oneLine;
}

// A dark disc with a light arrow pointing right, drawn as paths.
class Disc : public NSView {
public:
    void drawRect(NSRect) override
    {
        NSGraphicsContext *context = NSGraphicsContext::currentContext();
        ASSERT_NE(context, nullptr);
        context->setColor(NSColor::colorWithCalibratedWhite(0, 1));
        NSBezierPath::bezierPathWithOvalInRect(bounds())->fill();
        NSBezierPath *arrow = NSBezierPath::bezierPath();
        arrow->moveToPoint(NSMakePoint(30, 20));
        arrow->lineToPoint(NSMakePoint(30, 80));
        arrow->lineToPoint(NSMakePoint(85, 50));
        arrow->closePath();
        context->setColor(NSColor::colorWithCalibratedWhite(1, 1));
        arrow->fill();
    }
};

// What the model marks for display is drawn in the next frames, over what lay there before:
// a label's new string shows alone where its old one was, a disc drawn as paths shows its
// shape, and where it is hidden what lies below shows again.
TEST_F(AppKitGtkTest, AMarkedChangeShowsOverWhatWasThereAndPathsShowTheirShape)
{
    NSWindow *w = Window(NSMakeRect(100, 300, 320, 140), "Marked");
    auto *content = (new White(false))->initWithFrame(NSMakeRect(0, 0, 320, 140));
    w->setContentView(content);
    content->release();
    auto *label =
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(120, 50, 190, 40)));
    label->setStringValue("Loading");
    content->addSubview(label);
    label->release();
    auto *disc = (new Disc)->initWithFrame(NSMakeRect(10, 10, 100, 100));
    content->addSubview(disc);
    disc->release();
    w->makeKeyAndOrderFront(nullptr);
    const std::string needle = "\"Loading\" root=";
    int x = 0, y = 0, width = 0, height = 0;
    std::string dump;
    ASSERT_TRUE(PlacedInDump(needle, &x, &y, &width, &height, &dump)) << dump;
    const std::string font = AppKitGtk_FontName(13, false);
    const NSColor *color = NSColor::controlTextColor();
    std::vector<unsigned char> crop;
    ASSERT_TRUE(RunUntil([&] {
        crop = RootPixels(server_.name(), x, y, width, height);
        return BestMatch(crop, "Loading", font, width, height, color) < 1;
    }));

    label->setStringValue("Powered off");
    double now = 255;
    EXPECT_TRUE(RunUntil([&] {
        crop = RootPixels(server_.name(), x, y, width, height);
        return (now = BestMatch(crop, "Powered off", font, width, height, color)) < 1;
    })) << "match " << now << ", old text " << BestMatch(crop, "Loading", font, width, height, color);

    // The disc lies 10 right of the label's window's left and 30 below its top: the label's
    // top is 50 below the window's.
    const int left = x - 110, top = y - 20;
    const auto grey = [&](const std::vector<unsigned char> &pixels, int px, int py) {
        const size_t at = (size_t(py) * 100 + size_t(px)) * 3;
        return (int(pixels[at]) + pixels[at + 1] + pixels[at + 2]) / 3;
    };
    std::vector<unsigned char> shown;
    EXPECT_TRUE(RunUntil([&] {
        shown = RootPixels(server_.name(), left, top, 100, 100);
        return !shown.empty() && grey(shown, 50, 50) > 240 && grey(shown, 15, 50) < 15 &&
               grey(shown, 2, 2) > 240 && grey(shown, 97, 97) > 240;
    })) << (shown.empty() ? "no pixels"
                          : "centre " + std::to_string(grey(shown, 50, 50)) + ", inside " +
                                std::to_string(grey(shown, 15, 50)) + ", corner " +
                                std::to_string(grey(shown, 2, 2)));
    disc->setHidden(true);
    const std::vector<unsigned char> white(size_t(100) * 100 * 3, 255);
    EXPECT_TRUE(RunUntil([&] {
        return MeanDifference(RootPixels(server_.name(), left, top, 100, 100), white) < 0.5;
    }));
}

// Rows of names and numbers.
class TableRows : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitGtkTestTableRows", &NSObject::Class(),
            {{"numberOfRowsInTableView:", "q@:@",
              [](id self, NSInvocation &) {
                  return NSArgument::Integer((int64) static_cast<TableRows *>(self)->names.size());
              }},
             {"tableView:objectValueForTableColumn:row:", "@@:@@q", [](id self, NSInvocation &inv) {
                  auto *column = static_cast<NSTableColumn *>(inv.arguments()[1].object);
                  const auto row = (size_t)inv.arguments()[2].integer;
                  if (column->identifier() == "memory") {
                      return NSArgument::Object(NSNumber::numberWithInt(512 << row));
                  }
                  return NSArgument::Object(NSString::stringWithUTF8String(
                      static_cast<TableRows *>(self)->names.at(row).c_str()));
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> names;
};

// A text view's string shows as Pango draws it in the view's font, wrapped at the view's
// width, and each table cell's value as Pango draws it in the cell's font within its frame,
// a value too long for its column wrapped there and cut at its row.
TEST_F(AppKitGtkTest, TextViewsAndTableRowsShowTheirTextAsPangoDrawsIt)
{
    NSWindow *w = Window(NSMakeRect(100, 300, 420, 200), "Text and rows");
    auto *content = (new White(false))->initWithFrame(NSMakeRect(0, 0, 420, 200));
    w->setContentView(content);
    content->release();
    auto *text =
        static_cast<NSTextView *>((new NSTextView)->initWithFrame(NSMakeRect(10, 120, 180, 60)));
    text->setString("A note on the guest, wrapped in the frame of its view");
    text->setFont(NSFont::systemFontOfSize(15));
    content->addSubview(text);
    text->release();
    TableRows rows;
    rows.names = {"Halvar Demo VM", "Windows 11 (64-bit) with a long name"};
    auto *table =
        static_cast<NSTableView *>((new NSTableView)->initWithFrame(NSMakeRect(10, 20, 300, 40)));
    table->setRowHeight(20);
    table->setDataSource(&rows);
    auto *name = (new NSTableColumn)->initWithIdentifier("name");
    name->setWidth(140);
    table->addTableColumn(name);
    name->release();
    auto *memory = (new NSTableColumn)->initWithIdentifier("memory");
    memory->setWidth(100);
    memory->dataCell()->setFont(NSFont::boldSystemFontOfSize(12));
    table->addTableColumn(memory);
    memory->release();
    content->addSubview(table);
    table->release();
    w->makeKeyAndOrderFront(nullptr);

    std::string dump;
    // Where a view of that class lies on the root, from the widget dump.
    auto placed = [&](const char *view, int *x, int *y) {
        const size_t line = dump.find(std::string(view) + " frame=");
        const size_t root = dump.find(" root=", line);
        return line != std::string::npos && root != std::string::npos &&
               sscanf(dump.c_str() + root, " root=%d,%d,", x, y) == 2;
    };
    int textX = 0, textY = 0, tableX = 0, tableY = 0;
    ASSERT_TRUE(RunUntil([&] {
        dump = AppKitGtk_WidgetDump();
        return placed("NSTextView", &textX, &textY) && placed("NSTableView", &tableX, &tableY);
    })) << dump;
    const std::string regular15 = AppKitGtk_FontName(15, false);
    const std::string regular13 = AppKitGtk_FontName(13, false);
    const std::string bold12 = AppKitGtk_FontName(12, true);
    const std::string textLine = "A note on the guest, wrapped in the frame of its view";
    const struct {
        const char *what;
        int x, y, width, height;  // on the root
        const char *text;
        const char *other;  // a picture that must not match
        std::string font;
        int wrap;  // of the text's picture
        int otherWrap;
    } cases[] = {
        {"text view", textX, textY, 180, 60, textLine.c_str(), textLine.c_str(), regular15, 180,
         -1},
        {"row 0 name", tableX, tableY, 140, 20, "Halvar Demo VM", "Halvar Demo WM", regular13, 140,
         140},
        {"row 0 memory", tableX + 140, tableY, 100, 20, "512", "612", bold12, 100, 100},
        {"row 1 name, wrapped and cut at its row", tableX, tableY + 20, 140, 20,
         "Windows 11 (64-bit) with a long name", "Windows 17 (64-bit) with a long name", regular13,
         140, 140},
        {"row 1 memory", tableX + 140, tableY + 20, 100, 20, "1024", "1034", bold12, 100, 100},
    };
    const NSColor *color = NSColor::controlTextColor();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<unsigned char> blank(size_t(c.width) * c.height * 3, 255);
        std::vector<unsigned char> crop;
        double match = 255;
        RunUntil([&] {
            crop = RootPixels(server_.name(), c.x, c.y, c.width, c.height);
            return (match = BestMatch(crop, c.text, c.font, c.width, c.height, color, c.wrap)) < 1;
        });
        ASSERT_FALSE(crop.empty());
        const double fromBlank = MeanDifference(crop, blank);
        const double other =
            BestMatch(crop, c.other, c.font, c.width, c.height, color, c.otherWrap);
        EXPECT_LT(match, 1.0) << "blank " << fromBlank << ", other " << other;
        EXPECT_GT(fromBlank, 4 * match + 0.5);
        EXPECT_GT(other, 2 * match + 0.2) << "match " << match;
    }
    w->orderOut(nullptr);
}

// Rows of names with a group row: the delegate makes row 1 a group row whose bold cell shows
// the data source's sentence for no column.
class GroupRows : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitGtkTestGroupRows", &NSObject::Class(),
            {{"numberOfRowsInTableView:", "q@:@", [](id, NSInvocation &) { return NSArgument::Integer(3); }},
             {"tableView:objectValueForTableColumn:row:", "@@:@@q",
              [](id, NSInvocation &inv) {
                  const bool group = inv.arguments()[2].integer == 1;
                  if ((inv.arguments()[1].object == nullptr) != group) {
                      return NSArgument();
                  }
                  return NSArgument::Object(NSString::stringWithUTF8String(
                      group ? "Language specific key mappings: English" : "Demo"));
              }},
             {"tableView:isGroupRow:", "c@:@q",
              [](id, NSInvocation &inv) {
                  return NSArgument::Integer(inv.arguments()[1].integer == 1);
              }},
             {"tableView:dataCellForTableColumn:row:", "@@:@@q", [](id self, NSInvocation &inv) {
                  return NSArgument::Object(inv.arguments()[1].object == nullptr
                                                ? static_cast<GroupRows *>(self)->heading
                                                : nullptr);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    NSCell *heading = nullptr;
};

// A group row's sentence shows across the whole row as Pango draws it in its cell's font, not
// cut at the first column.
TEST_F(AppKitGtkTest, AGroupRowShowsItsSentenceAcrossTheRow)
{
    NSWindow *w = Window(NSMakeRect(100, 300, 420, 120), "Group row");
    auto *content = (new White(false))->initWithFrame(NSMakeRect(0, 0, 420, 120));
    w->setContentView(content);
    content->release();
    GroupRows rows;
    rows.heading = (new NSTextFieldCell)->initTextCell("");
    rows.heading->setFont(NSFont::boldSystemFontOfSize(12));
    auto *table =
        static_cast<NSTableView *>((new NSTableView)->initWithFrame(NSMakeRect(10, 20, 360, 60)));
    table->setRowHeight(20);
    table->setDataSource(&rows);
    table->setDelegate(&rows);
    for (const char *identifier : {"name", "memory"}) {
        auto *column = (new NSTableColumn)->initWithIdentifier(identifier);
        column->setWidth(180);
        table->addTableColumn(column);
        column->release();
    }
    content->addSubview(table);
    table->release();
    w->makeKeyAndOrderFront(nullptr);
    std::string dump;
    int x = 0, y = 0;
    ASSERT_TRUE(RunUntil([&] {
        dump = AppKitGtk_WidgetDump();
        const size_t line = dump.find("NSTableView frame=");
        const size_t root = dump.find(" root=", line);
        return line != std::string::npos && root != std::string::npos &&
               sscanf(dump.c_str() + root, " root=%d,%d,", &x, &y) == 2;
    })) << dump;
    const char *sentence = "Language specific key mappings: English";
    const std::string bold12 = AppKitGtk_FontName(12, true);
    const NSColor *color = NSColor::controlTextColor();
    std::vector<unsigned char> crop;
    double match = 255;
    RunUntil([&] {
        crop = RootPixels(server_.name(), x, y + 20, 360, 20);
        return (match = BestMatch(crop, sentence, bold12, 360, 20, color)) < 1;
    });
    ASSERT_FALSE(crop.empty());
    EXPECT_LT(match, 1.0);
    // Cut at the first column, it would wrap there.
    EXPECT_GT(BestMatch(crop, sentence, bold12, 360, 20, color, 180), 2 * match + 0.2);
    w->orderOut(nullptr);
    rows.heading->release();
}

// Hears the did-end calls of sheets.
class SheetEnds : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitGtkTestSheetEnds", &NSObject::Class(),
            {{"sheetDidEnd:returnCode:contextInfo:", "v@:@i@", [](id self, NSInvocation &inv) {
                  static_cast<SheetEnds *>(self)->codes.push_back((int)inv.arguments()[1].integer);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<int> codes;
};
NS_REGISTER_CLASS(SheetEnds);

// An alert sheet shows as a window of its own above its parent with its texts and buttons;
// nothing answers it but a click, which answers the clicked button's code.
TEST_F(AppKitGtkTest, AnAlertSheetWaitsAboveItsParentForAClickOnOneOfItsButtons)
{
    NSWindow *w = Window(NSMakeRect(100, 100, 400, 300), "Document");
    w->makeKeyAndOrderFront(nullptr);
    std::string parent;
    ASSERT_TRUE(RunUntil([&] { return !(parent = XWindowNamed("Document")).empty(); }));
    SheetEnds ends;
    auto *alert = new NSAlert;
    alert->setMessageText("Delete the snapshot");
    alert->setInformativeText("It cannot be undone.");
    alert->addButtonWithTitle("Delete");
    size_t keep = alert->addButtonWithTitle("Keep");
    alert->setButtonTag(keep, 7);
    alert->beginSheetModalForWindow(
        w, &ends, sel_registerName("sheetDidEnd:returnCode:contextInfo:"), nullptr);
    std::string shown;
    ASSERT_TRUE(RunUntil([&] { return !(shown = XWindowNamed("Delete the snapshot")).empty(); }));
    char hex[32];
    snprintf(hex, sizeof hex, "# 0x%lx", std::stoul(parent));
    EXPECT_NE(std::string::npos, Shell("xprop -id " + shown + " WM_TRANSIENT_FOR").find(hex));
    RunUntil([] { return false; }, 0.3);
    EXPECT_TRUE(ends.codes.empty()) << "answered without a click";
    // The dump gives the buttons in the model's order with the one Return presses.
    std::string dump, keepLine;
    ASSERT_TRUE(RunUntil([&] {
        dump = AppKitGtk_WidgetDump();
        const size_t at = dump.find("  button \"Keep\" root=");
        keepLine = at == std::string::npos ? "" : dump.substr(at, dump.find('\n', at) - at);
        return !keepLine.empty() && dump.find("  button \"Delete\" root=") < dump.find(keepLine);
    })) << dump;
    EXPECT_NE(std::string::npos,
              dump.find("alert " + std::to_string(alert->window()->windowNumber()) +
                        " \"Delete the snapshot\" root="))
        << dump;
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_EQ(4, sscanf(keepLine.c_str() + keepLine.find(" root="), " root=%d,%d,%dx%d", &x, &y,
                        &width, &height));
    Shell("xdotool mousemove " + std::to_string(x + width / 2) + " " +
          std::to_string(y + height / 2) + " click 1");
    ASSERT_TRUE(RunUntil([&] { return !ends.codes.empty(); }));
    EXPECT_EQ(ends.codes, std::vector<int>{7});
    EXPECT_TRUE(RunUntil([&] { return XWindowNamed("Delete the snapshot").empty(); }));
    alert->release();
}

// Escape in an alert's window presses the button that has it, as a click does; without one
// it answers nothing.
TEST_F(AppKitGtkTest, EscapeInAnAlertPressesItsButtonOfEscape)
{
    NSWindow *w = Window(NSMakeRect(100, 100, 400, 300), "Document");
    w->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(RunUntil([&] { return !XWindowNamed("Document").empty(); }));
    for (bool escapeButton : {true, false}) {
        SCOPED_TRACE(escapeButton ? "Keep has Escape" : "no button has Escape");
        SheetEnds ends;
        auto *alert = new NSAlert;
        alert->setMessageText("Delete the snapshot");
        alert->addButtonWithTitle("Delete");
        size_t keep = alert->addButtonWithTitle("Keep");
        alert->setButtonTag(keep, 7);
        if (escapeButton) {
            alert->setButtonKeyEquivalent(keep, "\x1b");
        }
        alert->beginSheetModalForWindow(
            w, &ends, sel_registerName("sheetDidEnd:returnCode:contextInfo:"), nullptr);
        std::string shown;
        ASSERT_TRUE(
            RunUntil([&] { return !(shown = XWindowNamed("Delete the snapshot")).empty(); }));
        RunUntil([] { return false; }, 0.2);
        Shell("xdotool windowfocus --sync " + shown + " key Escape");
        if (escapeButton) {
            ASSERT_TRUE(RunUntil([&] { return !ends.codes.empty(); }));
            EXPECT_EQ(ends.codes, std::vector<int>{7});
            EXPECT_TRUE(RunUntil([&] { return XWindowNamed("Delete the snapshot").empty(); }));
        } else {
            RunUntil([] { return false; }, 0.5);
            EXPECT_TRUE(ends.codes.empty());
            NSApp->endSheet(alert->window(), 0);
            RunUntil([&] { return XWindowNamed("Delete the snapshot").empty(); });
        }
        alert->release();
    }
}

// Whether a file chooser holds the keyboard and, when asked, whether its location field has
// the focus.
bool ChooserHasTheKeyboard(bool inLocation)
{
    GList *toplevels = gtk_window_list_toplevels();
    bool has = false;
    for (GList *l = toplevels; l != nullptr; l = l->next) {
        GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(l->data));
        has = has || (GTK_IS_FILE_CHOOSER_DIALOG(l->data) &&
                      gtk_window_is_active(GTK_WINDOW(l->data)) &&
                      (!inLocation ||
                       (focus != nullptr && GTK_IS_ENTRY(focus) &&
                        gtk_widget_is_ancestor(focus, GTK_WIDGET(l->data)))));
    }
    g_list_free(toplevels);
    return has;
}

// The size of the shown file chooser and of the work area of the monitor it is on; false when
// none is shown.
bool ChooserSize(int *width, int *height, GdkRectangle *area)
{
    GList *toplevels = gtk_window_list_toplevels();
    bool found = false;
    for (GList *l = toplevels; l != nullptr && !found; l = l->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
            GtkWindow *w = GTK_WINDOW(l->data);
            gtk_window_get_size(w, width, height);
            GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(w));
            GdkMonitor *monitor =
                gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
            gdk_monitor_get_workarea(monitor, area);
            found = true;
        }
    }
    g_list_free(toplevels);
    return found;
}

// A keyboard user answers an open panel's file chooser: a name typed into its location field
// (relative to the panel's folder, so no busy folder of the machine is listed) and Return
// answers OK with the file's path, Escape cancels. Return presses the chooser's default
// button, which GTK lets go from a 250 ms GLib timeout and answers after a GIO look at the
// file: both come back through the loop.
TEST_F(AppKitGtkTest, AFileChooserAnswersTheLocationTypedWithReturnAndCancelsOnEscape)
{
    NSWindow *w = Window(NSMakeRect(100, 100, 400, 300), "Document");
    w->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(RunUntil([&] { return !XWindowNamed("Document").empty(); }));
    // The chooser keeps its own settings in memory, not in the account's.
    ScopedEnv settings("GSETTINGS_BACKEND", "memory");
    ombrix::test::TempDir dir;
    const std::string image = dir.write("installer.iso", std::string(4096, '\0'));
    struct Case {
        const char *name;
        const char *location;  // typed into the location field; nullptr: none opened
        const char *key;       // pressed last
        int code;
        std::string filename;
    } cases[] = {
        {"a name and Return", "installer.iso", "Return", NSOKButton, image},
        {"Escape", nullptr, "Escape", NSCancelButton, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SheetEnds ends;
        NSOpenPanel *panel = NSOpenPanel::openPanel();
        panel->beginSheetForDirectory(dir.path(), "", {}, w, &ends,
                                      sel_registerName("sheetDidEnd:returnCode:contextInfo:"),
                                      nullptr);
        ASSERT_TRUE(RunUntil([] { return ChooserHasTheKeyboard(false); }, 30));
        // It fits the screen, so that its buttons are on it.
        int width = 0, height = 0;
        GdkRectangle area = {};
        ASSERT_TRUE(ChooserSize(&width, &height, &area));
        EXPECT_LE(width, area.width);
        EXPECT_LE(height, area.height);
        // The keys go from a thread: the loop serves the chooser meanwhile.
        auto press = [](const std::string &keys) {
            std::atomic<bool> done{false};
            std::thread typist([&] {
                Shell("xdotool " + keys);
                done = true;
            });
            RunUntil([&] { return done.load(); }, 30);
            typist.join();
        };
        if (c.location != nullptr) {
            press("key ctrl+l");
            ASSERT_TRUE(RunUntil([] { return ChooserHasTheKeyboard(true); }, 30));
            press(std::string("type --delay 30 '") + c.location + "'");
        }
        // The last key is waited on as the application's run waits: in runs that only the
        // chooser's own descriptors and timeouts end.
        std::thread typist([key = std::string(c.key)] { Shell("xdotool key " + key); });
        const CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + 30;
        while (ends.codes.empty() && CFAbsoluteTimeGetCurrent() < end) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 30, true);
        }
        typist.join();
        ASSERT_FALSE(ends.codes.empty());
        EXPECT_EQ(ends.codes, std::vector<int>{c.code});
        EXPECT_EQ(c.filename, panel->filename());
        EXPECT_TRUE(RunUntil([] { return !ChooserHasTheKeyboard(false); }, 10));
    }
    // GTK ends the work a chooser began (its list's rows) once it has gone.
    RunUntil([] { return false; }, 2);
}

// The shown GTK window of a title and its first button; NULL when none.
GtkWidget *GtkWindowTitled(const char *title, GtkWidget **button)
{
    GtkWidget *found = nullptr;
    GList *toplevels = gtk_window_list_toplevels();
    for (GList *l = toplevels; l != nullptr && found == nullptr; l = l->next) {
        GtkWindow *w = GTK_WINDOW(l->data);
        if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_get_title(w) != nullptr &&
            strcmp(gtk_window_get_title(w), title) == 0) {
            found = GTK_WIDGET(w);
        }
    }
    g_list_free(toplevels);
    *button = nullptr;
    std::vector<GtkWidget *> pending{found};
    while (found != nullptr && !pending.empty() && *button == nullptr) {
        GtkWidget *widget = pending.back();
        pending.pop_back();
        if (GTK_IS_BUTTON(widget)) {
            *button = widget;
        } else if (GTK_IS_CONTAINER(widget)) {
            GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList *c = children; c != nullptr; c = c->next) {
                pending.push_back(GTK_WIDGET(c->data));
            }
            g_list_free(children);
        }
    }
    return found;
}

// An alert replaced by another from one of its own buttons' handlers is hidden and goes once
// GTK has returned from them, as an answered alert and a destroyed window do.
TEST_F(AppKitGtkTest, AnAlertReplacedFromItsOwnButtonGoesAfterTheHandler)
{
    NSWindow *w = Window(NSMakeRect(100, 100, 400, 300), "Asker");
    w->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(RunUntil([&] { return !XWindowNamed("Asker").empty(); }));
    const char *const buttons[] = {"OK"};
    const int tags[] = {1};
    // A window the model does not present: the button's own answer is ignored.
    AppKitPresentation first = {};
    first.window = 9001;
    first.parent = w->windowNumber();
    first.message = "First question";
    first.buttons = buttons;
    first.tags = tags;
    first.buttonCount = 1;
    first.defaultIndex = 0;
    AppKitPresentation second = first;
    second.message = "Second question";
    AppKit_Backend()->Present(&first);
    ASSERT_TRUE(RunUntil([&] { return !XWindowNamed("First question").empty(); }));
    GtkWidget *button = nullptr;
    GtkWidget *old = GtkWindowTitled("First question", &button);
    ASSERT_NE(old, nullptr);
    ASSERT_NE(button, nullptr);
    struct State {
        AppKitPresentation *second;
        bool destroyed = false;
        bool destroyedInHandler = true;
    } state{&second};
    g_signal_connect(old, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer s) {
                         static_cast<State *>(s)->destroyed = true;
                     }),
                     &state);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton *, gpointer s) {
                         auto *st = static_cast<State *>(s);
                         AppKit_Backend()->Present(st->second);
                         st->destroyedInHandler = st->destroyed;
                     }),
                     &state);
    gtk_button_clicked(GTK_BUTTON(button));
    EXPECT_FALSE(state.destroyedInHandler) << "destroyed within its own button's handler";
    EXPECT_TRUE(RunUntil([&] { return state.destroyed; }));
    EXPECT_TRUE(RunUntil([&] { return XWindowNamed("First question").empty(); }));
    EXPECT_FALSE(XWindowNamed("Second question").empty());
    const std::string dump = AppKitGtk_WidgetDump();
    EXPECT_EQ(std::string::npos, dump.find("\"First question\"")) << dump;
    EXPECT_NE(std::string::npos, dump.find("alert 9001 \"Second question\"")) << dump;
    AppKit_Backend()->PresentationEnded(9001, 1);
    EXPECT_TRUE(RunUntil([&] { return XWindowNamed("Second question").empty(); }));
}

// What reached a view: each event's type, key code, characters, flags and location.
class RecordingView : public NSView {
public:
    struct Seen {
        int type;
        unsigned short keyCode;
        std::string characters;
        unsigned flags;
        NSPoint location;
        bool repeat;
    };
    bool acceptsFirstResponder() override { return true; }
    void keyDown(NSEvent *e) override { note(e); }
    void keyUp(NSEvent *e) override { note(e); }
    void flagsChanged(NSEvent *e) override { note(e); }
    void mouseDown(NSEvent *e) override { note(e); }
    void mouseUp(NSEvent *e) override { note(e); }
    void mouseDragged(NSEvent *e) override { note(e); }
    void mouseMoved(NSEvent *e) override { note(e); }
    void rightMouseDown(NSEvent *e) override { note(e); }
    void rightMouseUp(NSEvent *e) override { note(e); }
    void otherMouseDown(NSEvent *e) override { note(e); }
    void otherMouseUp(NSEvent *e) override { note(e); }
    void scrollWheel(NSEvent *e) override { note(e); }
    std::vector<Seen> seen;
    size_t count(int type) const
    {
        size_t n = 0;
        for (const Seen &e : seen) {
            n += e.type == type;
        }
        return n;
    }

private:
    void note(NSEvent *e)
    {
        seen.push_back({e->type(), e->keyCode(), e->characters(), e->modifierFlags(),
                        e->locationInWindow(), e->isARepeat()});
    }
};

// Counts the button's actions.
class ActionTarget : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("AppKitGtkTestActionTarget", &NSObject::Class(),
                                      {{"pressed:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<ActionTarget *>(self)->pressed++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int pressed = 0;
};
NS_REGISTER_CLASS(ActionTarget);

// Where the line of the widget dump that holds text lies on the root ("root=X,Y,WxH").
struct RootRect {
    int x = 0, y = 0, width = 0, height = 0;
    int midX() const { return x + width / 2; }
    int midY() const { return y + height / 2; }
};
bool DumpedRoot(const std::string &dump, const std::string &text, RootRect *out)
{
    const size_t at = dump.find(text);
    const size_t root = at == std::string::npos ? at : dump.find(" root=", at);
    return root != std::string::npos && root < dump.find('\n', at) &&
           sscanf(dump.c_str() + root, " root=%d,%d,%dx%d", &out->x, &out->y, &out->width,
                  &out->height) == 4;
}

// A pop-up of processor counts in the content at (50, 120), its action sent to the target.
NSPopUpButton *AddProcessorsPopUp(NSView *content, ActionTarget *target)
{
    auto *popUp = static_cast<NSPopUpButton *>(
        (new NSPopUpButton)->initWithFrame(NSMakeRect(50, 120, 200, 26)));
    for (const char *title : {"1 processor core", "2 processor cores", "4 processor cores"}) {
        popUp->addItemWithTitle(title);
    }
    popUp->setTarget(target);
    popUp->setAction(Sel("pressed:"));
    content->addSubview(popUp);
    popUp->release();
    return popUp;
}

// The pop-up menu open in the window, as the widget dump gives it; "" while none is.
std::string OpenPopUp(NSWindow *w)
{
    const std::string dump = AppKitGtk_WidgetDump();
    const size_t at = dump.find("popup " + std::to_string(w->windowNumber()) + "\n");
    return at == std::string::npos ? "" : dump.substr(at);
}

class AppKitGtkInputTest : public AppKitGtkTest {
protected:
    // Shows the window with a recording content view and answers its X window.
    std::string Show(NSWindow *w, const char *title, RecordingView **content)
    {
        auto *view = static_cast<RecordingView *>(
            (new RecordingView)
                ->initWithFrame(NSMakeRect(0, 0, w->frame().size.width, w->frame().size.height)));
        w->setContentView(view);
        view->release();
        w->makeKeyAndOrderFront(nullptr);
        w->makeFirstResponder(view);
        *content = view;
        std::string xwindow;
        RunUntil([&] { return !(xwindow = XWindowNamed(title)).empty(); });
        return xwindow;
    }
    // Shows a window of the title holding the processor counts' pop-up and answers the pop-up
    // and its X window.
    NSPopUpButton *ShowPopUp(const char *title, ActionTarget *target, std::string *xwindow,
                             NSWindow **window)
    {
        *window = Window(NSMakeRect(100, 100, 300, 200), title);
        RecordingView *content;
        *xwindow = Show(*window, title, &content);
        return AddProcessorsPopUp(content, target);
    }
};

TEST_F(AppKitGtkInputTest, AnXTestClickOnAButtonFiresItsAction)
{
    NSWindow *w = Window(NSMakeRect(100, 100, 300, 200), "Buttons");
    RecordingView *content;
    const std::string xwindow = Show(w, "Buttons", &content);
    ASSERT_FALSE(xwindow.empty());
    ActionTarget target;
    auto *button = static_cast<NSButton *>(
        (new NSButton)
            ->initWithFrame(NSMakeRect(50, 120, 100, 30)));  // X rows 50 to 79 of the window
    button->setTitle("Play");
    button->setTarget(&target);
    button->setAction(Sel("pressed:"));
    content->addSubview(button);
    button->release();

    Shell("xdotool mousemove --window " + xwindow + " 100 65 click 1");
    EXPECT_TRUE(RunUntil([&] { return target.pressed == 1; })) << target.pressed;
    EXPECT_EQ(NSEvent::pressedMouseButtons(), 0u);
    // Beside the button the click reaches the content view instead.
    Shell("xdotool mousemove --window " + xwindow + " 200 150 click 1");
    EXPECT_TRUE(RunUntil([&] { return content->count(NSEventTypeLeftMouseUp) == 1; }));
    EXPECT_EQ(target.pressed, 1);
    w->setContentView(nullptr);
}

// A click on a pop-up opens its items as a GTK menu under it, the selected one marked; a
// click on an item selects it in the model and sends the pop-up's action, and the menu goes.
TEST_F(AppKitGtkInputTest, AClickOnAPopUpOpensItsMenuAndAClickOnAnItemChoosesIt)
{
    ActionTarget target;
    std::string xwindow;
    NSWindow *w;
    NSPopUpButton *popUp = ShowPopUp("PopUps", &target, &xwindow, &w);  // X rows 54 to 79
    ASSERT_FALSE(xwindow.empty());
    Shell("xdotool mousemove --window " + xwindow + " 150 66 click 1");
    // The menu's items, as the window server's dump gives them.
    std::string items;
    ASSERT_TRUE(RunUntil([&] {
        return (items = OpenPopUp(w)).find("4 processor cores") != std::string::npos;
    })) << AppKitGtk_WidgetDump();
    EXPECT_EQ(0, target.pressed) << "nothing is sent while the menu is open";
    RootRect item;
    ASSERT_TRUE(DumpedRoot(items, "  item \"2 processor cores\"", &item)) << items;
    // The menu lies under the pop-up, at least as wide.
    EXPECT_GE(item.width, 200) << items;
    Shell("xdotool mousemove " + std::to_string(item.midX()) + " " + std::to_string(item.midY()) +
          " click 1");
    EXPECT_TRUE(RunUntil([&] { return target.pressed == 1; }));
    EXPECT_EQ(1, popUp->indexOfSelectedItem());
    EXPECT_TRUE(RunUntil([&] {
        return AppKitGtk_WidgetDump().find("\npopup ") == std::string::npos;
    })) << AppKitGtk_WidgetDump();
    w->setContentView(nullptr);
}

// A press on a pop-up opens its menu at once; held, dragged onto an item and released there
// (after GTK's time for a click), it chooses that item: the action is sent once, the menu
// goes, and the model's button is up again.
TEST_F(AppKitGtkInputTest, APressDraggedOntoAPopUpsItemAndReleasedChoosesIt)
{
    ActionTarget target;
    std::string xwindow;
    NSWindow *w;
    NSPopUpButton *popUp = ShowPopUp("Drag choice", &target, &xwindow, &w);
    ASSERT_FALSE(xwindow.empty());
    RootRect button;
    ASSERT_TRUE(RunUntil([&] {
        return DumpedRoot(AppKitGtk_WidgetDump(), "NSPopUpButton ", &button);
    })) << AppKitGtk_WidgetDump();

    Shell("xdotool mousemove " + std::to_string(button.midX()) + " " +
          std::to_string(button.midY()) + " mousedown 1");
    std::string items;
    ASSERT_TRUE(RunUntil([&] {
        return (items = OpenPopUp(w)).find("4 processor cores") != std::string::npos;
    })) << "the menu opens on the press: " << AppKitGtk_WidgetDump();
    RootRect item;
    ASSERT_TRUE(DumpedRoot(items, "  item \"4 processor cores\"", &item)) << items;
    EXPECT_EQ(0, target.pressed);
    const std::string x = std::to_string(item.midX());
    Shell("xdotool mousemove " + x + " " + std::to_string(item.midY() - 2) +
          " sleep 0.2 mousemove " + x + " " + std::to_string(item.midY()) + " sleep 0.6 mouseup 1");
    EXPECT_TRUE(RunUntil([&] { return target.pressed == 1; })) << OpenPopUp(w);
    EXPECT_EQ(2, popUp->indexOfSelectedItem());
    EXPECT_TRUE(RunUntil([&] { return OpenPopUp(w).empty(); })) << OpenPopUp(w);
    EXPECT_EQ(0u, NSEvent::pressedMouseButtons());
    EXPECT_EQ(1, target.pressed);
    w->setContentView(nullptr);
}

// Window coordinates have y up from the content's bottom; a child of an unflipped parent
// lies at X y = parent height - (y + height), and a flipped parent keeps y.
TEST_F(AppKitGtkInputTest, AClickLandsInTheChildViewAtItsConvertedPlace)
{
    class FlippedView : public NSView {
    public:
        bool isFlipped() const override { return true; }
    };
    struct Case {
        const char *name;
        bool flipped;
        int x, y;          // X coordinates in the window
        bool inChild;      // else in the parent
        NSPoint location;  // the model's window point
    } cases[] = {
        // The child at y 10, 40 high, of a 300-high parent: X rows 250 to 289, whose middles
        // are the model's points.
        {"the child's top row", false, 50, 250, true, {50, 49.5}},
        {"the child's bottom row", false, 50, 289, true, {50, 10.5}},
        {"the row below the child", false, 50, 290, false, {50, 9.5}},
        {"the row above the child", false, 50, 249, false, {50, 50.5}},
        {"right of the child", false, 130, 260, false, {130, 39.5}},
        // In a flipped parent the child's rows are X 10 to 49.
        {"flipped: the child", true, 50, 20, true, {50, 279.5}},
        {"flipped: where unflipped puts it", true, 50, 260, false, {50, 39.5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string title = std::string("Views ") + (c.flipped ? "flipped" : "plain");
        NSWindow *w = Window(NSMakeRect(100, 100, 400, 300), title.c_str());
        NSView *parent = c.flipped ? (new FlippedView)->initWithFrame(NSMakeRect(0, 0, 400, 300))
                                   : (new NSView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
        auto *underParent = static_cast<RecordingView *>(
            (new RecordingView)->initWithFrame(NSMakeRect(0, 0, 400, 300)));
        auto *child = static_cast<RecordingView *>(
            (new RecordingView)->initWithFrame(NSMakeRect(20, 10, 100, 40)));
        // The parent itself takes no events; a view of its size under the child records them.
        parent->addSubview(underParent);
        parent->addSubview(child);
        w->setContentView(parent);
        for (NSView *v :
             {parent, static_cast<NSView *>(underParent), static_cast<NSView *>(child)}) {
            v->release();
        }
        w->makeKeyAndOrderFront(nullptr);
        std::string xwindow;
        ASSERT_TRUE(RunUntil([&] { return !(xwindow = XWindowNamed(title.c_str())).empty(); }));
        Shell("xdotool mousemove --window " + xwindow + " " + std::to_string(c.x) + " " +
              std::to_string(c.y) + " click 1");
        RecordingView *hit = c.inChild ? child : underParent;
        RecordingView *missed = c.inChild ? underParent : child;
        ASSERT_TRUE(RunUntil([&] { return hit->count(NSEventTypeLeftMouseUp) == 1; }));
        EXPECT_EQ(missed->count(NSEventTypeLeftMouseDown), 0u);
        auto down = std::find_if(hit->seen.begin(), hit->seen.end(),
                                 [](const auto &e) { return e.type == NSEventTypeLeftMouseDown; });
        ASSERT_NE(down, hit->seen.end());
        EXPECT_EQ(down->location, c.location) << down->location.x << "," << down->location.y;
        w->close();
        RunUntil([&] { return XWindowNamed(title.c_str()).empty(); });
    }
}

// The X key codes become the model's key codes; characters come from the key's value.
TEST_F(AppKitGtkInputTest, ATypedKeyReachesKeyDownWithTheMappedCodeAndCharacters)
{
    NSWindow *w = Window(NSMakeRect(100, 100, 300, 200), "Keys");
    RecordingView *view;
    const std::string xwindow = Show(w, "Keys", &view);
    ASSERT_FALSE(xwindow.empty());
    Shell("xdotool windowfocus --sync " + xwindow);
    struct Case {
        const char *keys;  // as xdotool names them
        unsigned short keyCode;
        const char *characters;
        unsigned flags;
    } cases[] = {
        {"a", 0, "a", 0},
        // Each modifier key held also has its own device bit, by the key itself: left Shift
        // 0x2, right 0x4, left Control 0x1, right 0x2000, left Alt 0x20, left Super 0x8.
        {"shift+a", 0, "A", NSEventModifierFlagShift | 0x2},
        // Control is the desktop's primary modifier, the model's Command; Super its Control.
        {"ctrl+c", 8, "c", NSEventModifierFlagCommand | 0x1},
        {"alt+x", 7, "x", NSEventModifierFlagOption | 0x20},
        {"super+q", 12, "q", NSEventModifierFlagControl | 0x8},
        {"ctrl+shift+alt+k", 40, "K",
         NSEventModifierFlagCommand | NSEventModifierFlagShift | NSEventModifierFlagOption | 0x1 |
             0x2 | 0x20},
        {"1", 18, "1", 0},
        {"space", 49, " ", 0},
        {"Return", 36, "\r", 0},
        {"Tab", 48, "\t", 0},
        {"BackSpace", 51, "\x7f", 0},
        {"Delete", 117, "\xef\x9c\xa8", 0},  // U+F728
        {"Up", 126, "\xef\x9c\x80", 0},      // U+F700
        {"Left", 123, "\xef\x9c\x82", 0},    // U+F702
        {"F5", 96, "\xef\x9c\x88", 0},       // U+F708
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        view->seen.clear();
        Shell(std::string("xdotool key ") + c.keys);
        ASSERT_TRUE(RunUntil([&] { return view->count(NSEventTypeKeyUp) == 1; }));
        ASSERT_EQ(view->count(NSEventTypeKeyDown), 1u);
        // xdotool lets the modifiers go before the key: only the press carries them.
        for (const RecordingView::Seen &e : view->seen) {
            if (e.type == NSEventTypeKeyDown) {
                EXPECT_EQ(e.keyCode, c.keyCode);
                EXPECT_EQ(e.characters, c.characters);
                EXPECT_EQ(e.flags, c.flags);
                EXPECT_FALSE(e.repeat);
            } else if (e.type == NSEventTypeKeyUp) {
                EXPECT_EQ(e.keyCode, c.keyCode);
                EXPECT_EQ(e.flags, 0u);
            }
        }
    }

    // A modifier alone changes the flags: Shift down, then up.
    view->seen.clear();
    Shell("xdotool key Shift_L");
    ASSERT_TRUE(RunUntil([&] { return view->count(NSEventTypeFlagsChanged) == 2; }));
    EXPECT_EQ(view->seen[0].keyCode, 56);
    EXPECT_EQ(view->seen[0].flags, unsigned(NSEventModifierFlagShift | 0x2));
    EXPECT_EQ(view->seen[1].flags, 0u);
    EXPECT_EQ(view->count(NSEventTypeKeyDown), 0u);

    // Both keys of a pair down, then the left one up: the flag stays with the right one's
    // bit until it goes up too.
    const struct {
        const char *left, *right;
        unsigned flag, leftBit, rightBit;
    } pairs[] = {
        {"Shift_L", "Shift_R", NSEventModifierFlagShift, 0x2, 0x4},
        {"Control_L", "Control_R", NSEventModifierFlagCommand, 0x1, 0x2000},
    };
    for (const auto &pair : pairs) {
        SCOPED_TRACE(pair.right);
        view->seen.clear();
        Shell(std::string("xdotool keydown ") + pair.left + " keydown " + pair.right + " keyup " +
              pair.left + " keyup " + pair.right);
        const std::vector<unsigned> want = {pair.flag | pair.leftBit,
                                            pair.flag | pair.leftBit | pair.rightBit,
                                            pair.flag | pair.rightBit, 0};
        std::vector<unsigned> changes;
        RunUntil([&] {
            changes.clear();
            for (const RecordingView::Seen &e : view->seen) {
                changes.push_back(e.flags);
            }
            return changes == want;
        });
        EXPECT_EQ(changes, want);
    }

    // Caps Lock is a change of the flags as it locks and as it unlocks, and the keys typed
    // meanwhile carry it.
    view->seen.clear();
    Shell("xdotool key Caps_Lock key a key Caps_Lock");
    ASSERT_TRUE(RunUntil([&] { return view->count(NSEventTypeFlagsChanged) == 2; }));
    ASSERT_TRUE(RunUntil([&] { return view->count(NSEventTypeKeyUp) == 1; }));
    std::vector<unsigned> changes;
    for (const RecordingView::Seen &e : view->seen) {
        if (e.type == NSEventTypeFlagsChanged) {
            changes.push_back(e.flags);
        } else if (e.type == NSEventTypeKeyDown) {
            EXPECT_EQ(e.flags, unsigned(NSEventModifierFlagCapsLock));
            EXPECT_EQ(e.characters, "A");
        }
    }
    EXPECT_EQ(changes, (std::vector<unsigned>{NSEventModifierFlagCapsLock, 0}));
    w->setContentView(nullptr);
}

// Tracks a press in a loop of its own, as a drag does: it waits in nextEventMatchingMask for
// the drags and the release, which it counts.
class TrackingView : public RecordingView {
public:
    void mouseDown(NSEvent *) override
    {
        for (;;) {
            NSEvent *next = NSApp->nextEventMatchingMask(
                1ull << NSEventTypeLeftMouseUp | 1ull << NSEventTypeLeftMouseDragged, 5,
                kCFRunLoopDefaultMode, true);
            if (next == nullptr) {
                timedOut = true;
                return;
            }
            if (next->type() == NSEventTypeLeftMouseUp) {
                released = true;
                return;
            }
            drags++;
        }
    }
    bool released = false, timedOut = false;
    int drags = 0;
};

// The display's events reach a loop that waits for them: a press and drag's release ends the
// tracking loop the press began.
TEST_F(AppKitGtkInputTest, ALoopWaitingForTheReleaseOfAPressGetsIt)
{
    NSWindow *w = Window(NSMakeRect(100, 100, 300, 200), "Tracking");
    auto *view = static_cast<TrackingView *>(
        (new TrackingView)->initWithFrame(NSMakeRect(0, 0, 300, 200)));
    w->setContentView(view);
    view->release();
    w->makeKeyAndOrderFront(nullptr);
    std::string xwindow;
    ASSERT_TRUE(RunUntil([&] { return !(xwindow = XWindowNamed("Tracking")).empty(); }));
    RunUntil([] { return false; }, 0.2);
    Shell("xdotool mousemove --window " + xwindow + " 50 50 mousedown 1 mousemove --window " +
          xwindow + " 80 60 mouseup 1");
    EXPECT_TRUE(RunUntil([&] { return view->released || view->timedOut; }, 8));
    EXPECT_TRUE(view->released);
    EXPECT_FALSE(view->timedOut);
    EXPECT_GE(view->drags, 1);
    w->setContentView(nullptr);
}

// Runs a call on its key presses, in place of recording them.
class KeyCallView : public RecordingView {
public:
    void keyDown(NSEvent *) override
    {
        if (onKey) {
            onKey();
        }
    }
    std::function<void()> onKey;
};

// Presses Return in the X window of the title once it maps, from a thread of its own: the
// test's thread is inside the run the key press began.
std::thread ReturnInWindowNamed(const std::string &title)
{
    return std::thread([title] {
        std::string id;
        for (int i = 0; i < 200 && id.empty(); i++) {
            id = Shell("xdotool search --onlyvisible --name '^" + title + "$' | head -1");
            if (id.empty()) {
                usleep(50000);
            }
        }
        if (!id.empty()) {
            Shell("xdotool windowfocus --sync " + id + " key Return");
        }
    });
}

// A key press is told from within GLib's dispatch; a run of the loop begun there (a modal
// alert, a sheet waited for as the document controller does, a nested run) still serves the
// display: the alert maps, takes the key that answers it, and GLib's own sources run.
TEST_F(AppKitGtkInputTest, ARunBegunByAKeyPressServesTheDisplay)
{
    NSWindow *w = Window(NSMakeRect(100, 100, 300, 200), "Runs");
    auto *view =
        static_cast<KeyCallView *>((new KeyCallView)->initWithFrame(NSMakeRect(0, 0, 300, 200)));
    w->setContentView(view);
    view->release();
    w->makeKeyAndOrderFront(nullptr);
    w->makeFirstResponder(view);
    std::string xwindow;
    ASSERT_TRUE(RunUntil([&] { return !(xwindow = XWindowNamed("Runs")).empty(); }));
    // A run the display does not serve would never end: a timer of the run loop ends it.
    bool gaveUp = false;
    CFRunLoopTimerContext context = {0, &gaveUp, nullptr, nullptr, nullptr};
    auto giveUp = [](CFRunLoopTimerRef, void *info) {
        *static_cast<bool *>(info) = true;
        if (NSApp->modalWindow() != nullptr) {
            NSApp->stopModalWithCode(-1);
        }
        CFRunLoopStop(CFRunLoopGetCurrent());
    };
    struct Case {
        const char *name;
        std::function<int(KeyCallView *)> run;  // the run's answer
    } cases[] = {
        {"a modal alert",
         [](KeyCallView *) {
             auto *alert = new NSAlert;
             alert->setMessageText("Modal from a key");
             alert->addButtonWithTitle("OK");
             alert->setButtonTag(0, 5);
             std::thread answer = ReturnInWindowNamed("Modal from a key");
             const int code = alert->runModal();
             answer.join();
             alert->release();
             return code;
         }},
        {"a sheet waited for in a nested run",
         [](KeyCallView *v) {
             SheetEnds ends;
             auto *alert = new NSAlert;
             alert->setMessageText("Sheet from a key");
             alert->addButtonWithTitle("OK");
             alert->setButtonTag(0, 6);
             alert->beginSheetModalForWindow(
                 v->window(), &ends, sel_registerName("sheetDidEnd:returnCode:contextInfo:"),
                 nullptr);
             std::thread answer = ReturnInWindowNamed("Sheet from a key");
             while (ends.codes.empty() &&
                    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e9, true) != kCFRunLoopRunStopped) {
             }
             answer.join();
             alert->release();
             return ends.codes.empty() ? -1 : ends.codes[0];
         }},
        {"a nested run waiting for a GLib timeout",
         [](KeyCallView *) {
             bool fired = false;
             g_timeout_add(
                 10,
                 [](gpointer f) -> gboolean {
                     *static_cast<bool *>(f) = true;
                     return G_SOURCE_REMOVE;
                 },
                 &fired);
             while (!fired &&
                    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e9, true) != kCFRunLoopRunStopped) {
             }
             return fired ? 7 : -1;
         }},
    };
    const int want[] = {5, 6, 7};
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        gaveUp = false;
        int code = 0;
        bool ran = false;
        view->onKey = [&] {
            CFRunLoopTimerRef timer = CFRunLoopTimerCreate(NULL, CFAbsoluteTimeGetCurrent() + 15, 0,
                                                           0, 0, giveUp, &context);
            CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopCommonModes);
            code = cases[i].run(view);
            CFRunLoopTimerInvalidate(timer);
            CFRelease(timer);
            ran = true;
        };
        Shell("xdotool windowfocus --sync " + xwindow + " key ctrl+q");
        ASSERT_TRUE(RunUntil([&] { return ran; }, 20));
        view->onKey = nullptr;
        EXPECT_FALSE(gaveUp) << "the display was not served";
        EXPECT_EQ(code, want[i]);
    }
    w->setContentView(nullptr);
}

// A content view on the responder chain that takes the menus' actions and refuses one.
class MenuTargetView : public NSView {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitGtkTestMenuTargetView", &NSView::Class(),
            {{"makeThing:", "v@:@",
              [](id self, NSInvocation &) {
                  static_cast<MenuTargetView *>(self)->made++;
                  return NSArgument();
              }},
             {"showLibrary:", "v@:@",
              [](id self, NSInvocation &) {
                  static_cast<MenuTargetView *>(self)->libraries++;
                  return NSArgument();
              }},
             {"refused:", "v@:@", [](id, NSInvocation &) { return NSArgument(); }},
             {"validateMenuItem:", "c@:@", [](id, NSInvocation &inv) {
                  auto *item = dynamic_cast<NSMenuItem *>(inv.arguments()[0].object);
                  return NSArgument::Integer(item != nullptr && item->action() != Sel("refused:"));
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    bool acceptsFirstResponder() override { return true; }
    int made = 0, libraries = 0;
};
NS_REGISTER_CLASS(MenuTargetView);

// The widgets below a GTK widget of a type, in order.
template <class T>
std::vector<T *> WidgetsBelow(Gtk::Widget *widget)
{
    std::vector<T *> found;
    if (auto *t = dynamic_cast<T *>(widget)) {
        found.push_back(t);
    }
    if (auto *container = dynamic_cast<Gtk::Container *>(widget)) {
        for (Gtk::Widget *child : container->get_children()) {
            for (T *t : WidgetsBelow<T>(child)) {
                found.push_back(t);
            }
        }
    }
    if (auto *item = dynamic_cast<Gtk::MenuItem *>(widget)) {
        if (item->get_submenu() != nullptr) {
            for (T *t : WidgetsBelow<T>(item->get_submenu())) {
                found.push_back(t);
            }
        }
    }
    return found;
}

// A menu item's line: its title, "off" when not sensitive, "on" when checked, and its
// accelerator as GTK names it.
std::string MenuItemLine(Gtk::MenuItem *item)
{
    if (dynamic_cast<Gtk::SeparatorMenuItem *>(item) != nullptr) {
        return "-";
    }
    std::string line = item->get_label();
    if (!item->get_sensitive()) {
        line += " off";
    }
    if (auto *check = dynamic_cast<Gtk::CheckMenuItem *>(item); check && check->get_active()) {
        line += " on";
    }
    if (auto *label = dynamic_cast<Gtk::AccelLabel *>(item->get_child())) {
        guint key = 0;
        Gdk::ModifierType modifiers;
        label->get_accel(key, modifiers);
        if (key != 0) {
            gchar *name = gtk_accelerator_name(key, GdkModifierType(modifiers));
            line += std::string(" ") + name;
            g_free(name);
        }
    }
    return line;
}

// The pixels of the item's mark, as GTK draws the item: those with ink left of its label.
int MarkPixels(Gtk::MenuItem *item)
{
    const Gtk::Allocation box = item->get_allocation();
    const int labelLeft = item->get_child()->get_allocation().get_x() - box.get_x();
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.get_width(), box.get_height());
    cairo_t *cr = cairo_create(surface);
    gtk_widget_draw(GTK_WIDGET(item->gobj()), cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int ink = 0;
    for (int y = 0; y < box.get_height(); y++) {
        for (int x = 0; x < labelLeft; x++) {
            ink += reinterpret_cast<const uint32_t *>(data + size_t(y) * stride)[x] >> 24 > 0x80;
        }
    }
    cairo_surface_destroy(surface);
    return ink;
}

// The main menu shows as a menu bar above the content of a window that can be main, with
// its titles, validated enabled states, check marks and key equivalents (Command as
// Control); an item chosen there or by its key sends its action along the responder chain.
// An item that opens a submenu shows its mark too, and keeps it as its submenu opens.
TEST_F(AppKitGtkInputTest, TheMainMenuShowsAsTheWindowsMenuBar)
{
    auto *mainMenu = (new NSMenu)->initWithTitle("");
    auto submenu = [&](const char *title) {
        auto *item = (new NSMenuItem)->initWithTitle(title, nullptr, "");
        auto *menu = (new NSMenu)->initWithTitle(title);
        item->setSubmenu(menu);
        mainMenu->addItem(item);
        menu->release();
        item->release();
        return menu;
    };
    auto add = [](NSMenu *menu, const char *title, const char *action, const char *key) {
        auto *item = (new NSMenuItem)->initWithTitle(title, Sel(action), key);
        menu->addItem(item);
        item->release();
        return item;
    };
    NSMenu *file = submenu("File");
    add(file, "New...", "makeThing:", "n");
    add(file, "Refused", "refused:", "");
    add(file, "Nobody's", "nobodyTakesThis:", "");
    file->addItem(NSMenuItem::separatorItem());
    add(file, "Checked", "makeThing:", "")->setState(NSControlStateValueOn);
    NSMenu *windows = submenu("Window");
    add(windows, "Library", "showLibrary:", "l")
        ->setKeyEquivalentModifierMask(NSEventModifierFlagCommand | NSEventModifierFlagShift);
    for (const auto &[title, state, inside] :
         {std::tuple{"Devices", NSControlStateValueOn, "CD/DVD"},
          std::tuple{"Network", NSControlStateValueOff, "Ethernet"}}) {
        auto item = NSAdopt((new NSMenuItem)->initWithTitle(title, nullptr, ""));
        auto menu = NSAdopt((new NSMenu)->initWithTitle(title));
        add(menu.get(), inside, "makeThing:", "");
        item->setSubmenu(menu.get());
        item->setState(state);
        windows->addItem(item.get());
    }
    NSApp->setMainMenu(mainMenu);
    mainMenu->release();

    NSWindow *w = Window(NSMakeRect(100, 100, 400, 300), "Menus");
    auto *view = static_cast<MenuTargetView *>(
        (new MenuTargetView)->initWithFrame(NSMakeRect(0, 0, 400, 300)));
    w->setContentView(view);
    view->release();
    w->makeKeyAndOrderFront(nullptr);
    w->makeFirstResponder(view);
    std::string xwindow;
    ASSERT_TRUE(RunUntil([&] { return !(xwindow = XWindowNamed("Menus")).empty(); }));
    Gtk::Window *shown = nullptr;
    for (Gtk::Window *toplevel : Gtk::Window::list_toplevels()) {
        if (toplevel->get_title() == "Menus") {
            shown = toplevel;
        }
    }
    ASSERT_NE(shown, nullptr);
    std::vector<Gtk::MenuBar *> bars = WidgetsBelow<Gtk::MenuBar>(shown);
    ASSERT_EQ(bars.size(), 1u);
    std::vector<std::string> tops;
    for (Gtk::Widget *child : bars[0]->get_children()) {
        tops.push_back(static_cast<Gtk::MenuItem *>(child)->get_label());
    }
    EXPECT_EQ(tops, (std::vector<std::string>{"File", "Window"}));
    // The content stays where the model's frame puts it, under the bar.
    std::string dump;
    const std::string want =
        "window " + std::to_string(w->windowNumber()) + " \"Menus\" root=100,624,400x300";
    EXPECT_TRUE(RunUntil([&] { return (dump = AppKitGtk_WidgetDump()).find(want) == 0; })) << dump;

    // Opening a menu validates its items.
    for (Gtk::Widget *top : bars[0]->get_children()) {
        bars[0]->select_item(*static_cast<Gtk::MenuItem *>(top));
    }
    std::vector<std::string> lines;
    std::vector<Gtk::MenuItem *> items = WidgetsBelow<Gtk::MenuItem>(bars[0]);
    for (Gtk::MenuItem *item : items) {
        lines.push_back(MenuItemLine(item));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"File", "New... <Primary>n", "Refused off",
                                               "Nobody's off", "-", "Checked on", "Window",
                                               "Library <Primary><Shift>l", "Devices on", "CD/DVD",
                                               "Network", "Ethernet"}));
    bars[0]->deactivate();
    items[1]->activate();
    EXPECT_TRUE(RunUntil([&] { return view->made == 1; })) << view->made;

    // The keys reach the items through the model's key equivalents.
    Shell("xdotool windowfocus --sync " + xwindow + " key ctrl+n ctrl+shift+l");
    EXPECT_TRUE(RunUntil([&] { return view->made == 2 && view->libraries == 1; }))
        << view->made << " " << view->libraries;

    // F10 opens the bar's first menu and the arrows walk it: Right to the Window menu, Down
    // to its item, Return chooses it.
    Shell("xdotool windowfocus --sync " + xwindow + " key F10");
    std::string open;
    EXPECT_TRUE(RunUntil([&] {
        return (open = AppKitGtk_WidgetDump()).find("\nmenu \"File\"") != std::string::npos;
    })) << open;
    Shell("xdotool key Right");
    EXPECT_TRUE(RunUntil([&] {
        return (open = AppKitGtk_WidgetDump()).find("\nmenu \"Window\"") != std::string::npos;
    })) << open;
    // Drawn, the marked item that opens a submenu shows its mark where the other shows none;
    // opened by the keys, it keeps it.
    auto shownItem = [&](const char *title) {
        for (Gtk::MenuItem *item : WidgetsBelow<Gtk::MenuItem>(bars[0])) {
            if (item->get_label() == title) {
                return item;
            }
        }
        return static_cast<Gtk::MenuItem *>(nullptr);
    };
    ASSERT_NE(nullptr, shownItem("Devices"));
    ASSERT_TRUE(RunUntil([&] { return shownItem("Devices")->get_mapped(); }));
    EXPECT_GT(MarkPixels(shownItem("Devices")), 10);
    EXPECT_EQ(0, MarkPixels(shownItem("Network")));
    Shell("xdotool key Down key Down key Right");
    EXPECT_TRUE(RunUntil([&] {
        return (open = AppKitGtk_WidgetDump()).find("\nmenu \"Devices\"") != std::string::npos;
    })) << open;
    EXPECT_EQ("Devices on", MenuItemLine(shownItem("Devices")));
    EXPECT_GT(MarkPixels(shownItem("Devices")), 10);
    Shell("xdotool key Left key Up key Return");
    EXPECT_TRUE(RunUntil([&] { return view->libraries == 2; })) << view->libraries;
    EXPECT_TRUE(RunUntil([&] {
        return (open = AppKitGtk_WidgetDump()).find("\nmenu \"") == std::string::npos;
    })) << open;
    NSApp->setMainMenu(nullptr);
    w->setContentView(nullptr);
}

// Takes the toolbar's actions, enabling every item but the one tagged 2.
class ToolbarTarget : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitGtkTestToolbarTarget", &NSObject::Class(),
            {{"toolbarGo:", "v@:@",
              [](id self, NSInvocation &) {
                  static_cast<ToolbarTarget *>(self)->taken++;
                  return NSArgument();
              }},
             {"validateToolbarItem:", "c@:@", [](id self, NSInvocation &inv) {
                  return NSArgument::Integer(
                      static_cast<NSToolbarItem *>(inv.arguments()[0].object)->tag() !=
                      static_cast<ToolbarTarget *>(self)->refused);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int taken = 0;
    int refused = 2;  // the tag of the items it refuses
};
NS_REGISTER_CLASS(ToolbarTarget);

// The tool buttons of the toolbar of the window of that title: label, " off" when not
// sensitive, the side of its image ("32px"), each a line; and the toolbar's style.
std::string ToolbarLines(const char *title, Gtk::ToolbarStyle *style,
                         std::vector<Gtk::ToolButton *> *buttons)
{
    std::string lines;
    for (Gtk::Window *toplevel : Gtk::Window::list_toplevels()) {
        if (toplevel->get_title() != title) {
            continue;
        }
        for (Gtk::Toolbar *toolbar : WidgetsBelow<Gtk::Toolbar>(toplevel)) {
            if (!toolbar->get_visible()) {
                continue;
            }
            *style = toolbar->get_toolbar_style();
            for (Gtk::Widget *child : toolbar->get_children()) {
                if (dynamic_cast<Gtk::SeparatorToolItem *>(child) != nullptr) {
                    lines += "-\n";
                    continue;
                }
                auto *button = dynamic_cast<Gtk::ToolButton *>(child);
                if (button == nullptr) {
                    continue;
                }
                buttons->push_back(button);
                lines += button->get_label() + (button->get_sensitive() ? "" : " off");
                if (auto *image = dynamic_cast<Gtk::Image *>(button->get_icon_widget())) {
                    lines += " " + std::to_string(image->get_pixbuf()->get_width()) + "px";
                } else if (auto *label = dynamic_cast<Gtk::Label *>(button->get_icon_widget())) {
                    lines += " [" + label->get_text() + "]";
                }
                lines += " \"" + button->get_child()->get_tooltip_text() + "\"\n";
            }
        }
    }
    return lines;
}

// A toolbar of the items set on the window: those with a tag send toolbarGo: to the target.
struct ToolbarItemSpec {
    const char *identifier;
    const char *label;
    int tag;
    NSImage *image;
    const char *toolTip;
};
void SetToolbar(NSWindow *w, const std::vector<ToolbarItemSpec> &items, NSObject *target)
{
    auto *toolbar = (new NSToolbar)->initWithIdentifier(w->title());
    for (const ToolbarItemSpec &i : items) {
        auto *item = (new NSToolbarItem)->initWithItemIdentifier(i.identifier);
        item->setLabel(i.label);
        item->setToolTip(i.toolTip);
        item->setTag(i.tag);
        item->setImage(i.image);
        if (i.tag != 0) {
            item->setTarget(target);
            item->setAction(Sel("toolbarGo:"));
        }
        toolbar->insertItem(item, toolbar->items().size());
        item->release();
    }
    w->setToolbar(toolbar);
    toolbar->release();
}

// A window's toolbar shows above its content with its items' labels, images, tooltips and
// validated states, in the toolbar's display and size modes; clicking a tool button sends
// its item's action, and the content keeps the model's size.
TEST_F(AppKitGtkTest, AWindowsToolbarShowsItsItemsAndAClickSendsTheAction)
{
    auto *target = new ToolbarTarget;
    NSWindow *w = Window(NSMakeRect(100, 100, 400, 300), "Tools");
    NSImage *image =
        NSBitmapImageRep::imageRepWithPixels(2, 2, std::vector<unsigned char>(16, 200))->image();
    SetToolbar(w,
               {{"go", "Go", 1, image, "about Go"},
                {NSToolbarSeparatorItemIdentifier, "", 0, nullptr, ""},
                {"refused", "Refused", 2, image, "about Refused"},
                {NSToolbarFlexibleSpaceItemIdentifier, "", 0, nullptr, ""},
                {"plain", "Plain", 3, nullptr, "about Plain"}},
               target);
    w->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(RunUntil([&] { return !XWindowNamed("Tools").empty(); }));

    Gtk::ToolbarStyle style = Gtk::TOOLBAR_TEXT;
    std::vector<Gtk::ToolButton *> buttons;
    EXPECT_EQ("Go 32px \"about Go\"\n-\nRefused off 32px \"about Refused\"\n-\nPlain \"about Plain\"\n",
              ToolbarLines("Tools", &style, &buttons));
    EXPECT_EQ(Gtk::TOOLBAR_BOTH, style);
    // The content keeps the model's frame under the toolbar.
    std::string dump;
    const std::string want =
        "window " + std::to_string(w->windowNumber()) + " \"Tools\" root=100,624,400x300";
    EXPECT_TRUE(RunUntil([&] { return (dump = AppKitGtk_WidgetDump()).find(want) == 0; })) << dump;
    EXPECT_NE(std::string::npos, dump.find("  toolbar \"Refused\" root=")) << dump;

    ASSERT_EQ(3u, buttons.size());
    static_cast<Gtk::Button *>(buttons[0]->get_child())->clicked();
    EXPECT_TRUE(RunUntil([&] { return target->taken == 1; })) << target->taken;

    // Icons only, small: the toolbar is shown again so.
    w->toolbar()->setDisplayMode(NSToolbarDisplayModeIconOnly);
    w->toolbar()->setSizeMode(NSToolbarSizeModeSmall);
    buttons.clear();
    EXPECT_EQ("Go 24px \"about Go\"\n-\nRefused off 24px \"about Refused\"\n-\nPlain [Plain] \"about "
              "Plain\"\n",
              ToolbarLines("Tools", &style, &buttons));
    EXPECT_EQ(Gtk::TOOLBAR_ICONS, style);
    EXPECT_TRUE(RunUntil([&] { return (dump = AppKitGtk_WidgetDump()).find(want) == 0; })) << dump;
    w->setToolbar(nullptr);
    target->release();
}

// Enables its window's toolbar item only while that window is key, as a document does, and
// hears the windows' key changes.
class KeyOnlyTarget : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitGtkTestKeyOnlyTarget", &NSObject::Class(),
            {{"toolbarGo:", "v@:@", [](id, NSInvocation &) { return NSArgument(); }},
             {"validateToolbarItem:", "c@:@",
              [](id self, NSInvocation &) {
                  NSWindow *w = static_cast<KeyOnlyTarget *>(self)->window;
                  return NSArgument::Integer(w != nullptr && w->isKeyWindow());
              }},
             {"heard:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  auto *t = static_cast<KeyOnlyTarget *>(self);
                  if (n->object() == t->window) {
                      t->heard += std::string(
                          n->name() == NSWindowDidBecomeKeyNotification ? "key " : "resign ");
                  }
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    NSWindow *window = nullptr;
    std::string heard;
};
NS_REGISTER_CLASS(KeyOnlyTarget);

// The window the window server focuses becomes the model's key and main window, as a click
// makes it, and the one that lost the focus resigns key: the toolbar items that validate only
// in the key window follow the X focus.
TEST_F(AppKitGtkTest, TheWindowTheXServerFocusesBecomesKeyAndItsToolbarItemsEnable)
{
    struct Side {
        const char *title;
        NSRect frame;
        NSWindow *window = nullptr;
        KeyOnlyTarget *target = nullptr;
    } sides[] = {{"Left", NSMakeRect(100, 100, 300, 200)},
                 {"Right", NSMakeRect(500, 100, 300, 200)}};
    for (Side &side : sides) {
        side.window = Window(side.frame, side.title);
        side.target = new KeyOnlyTarget;
        side.target->window = side.window;
        for (const char *name :
             {NSWindowDidBecomeKeyNotification, NSWindowDidResignKeyNotification}) {
            NSNotificationCenter::defaultCenter()->addObserver(side.target, Sel("heard:"), name,
                                                               side.window);
        }
        auto *toolbar = (new NSToolbar)->initWithIdentifier(side.title);
        auto *item = (new NSToolbarItem)->initWithItemIdentifier("go");
        item->setLabel("Go");
        item->setTarget(side.target);
        item->setAction(Sel("toolbarGo:"));
        toolbar->insertItem(item, 0);
        item->release();
        side.window->setToolbar(toolbar);
        toolbar->release();
    }
    Side &left = sides[0], &right = sides[1];
    left.window->makeKeyAndOrderFront(nullptr);
    right.window->orderFront(nullptr);
    ASSERT_TRUE(
        RunUntil([&] { return !XWindowNamed("Left").empty() && !XWindowNamed("Right").empty(); }));
    const auto lines = [](const char *title) {
        Gtk::ToolbarStyle style;
        std::vector<Gtk::ToolButton *> buttons;
        return ToolbarLines(title, &style, &buttons);
    };
    const auto focused = [&](const Side &key, const Side &other) {
        return NSApp->keyWindow() == key.window && NSApp->mainWindow() == key.window &&
               lines(key.title) == "Go \"\"\n" && lines(other.title) == "Go off \"\"\n";
    };
    EXPECT_TRUE(RunUntil([&] { return focused(left, right); })) << lines("Right");
    const std::string before = left.target->heard;

    for (const Side *key : {&right, &left}) {
        const Side &other = key == &right ? left : right;
        Shell("xdotool windowfocus --sync " + XWindowNamed(key->title));
        EXPECT_TRUE(RunUntil([&] { return focused(*key, other); }))
            << key->title << ": " << lines(key->title) << lines(other.title);
    }
    EXPECT_EQ(before + "resign key ", left.target->heard);
    EXPECT_EQ("key resign ", right.target->heard);

    for (Side &side : sides) {
        NSNotificationCenter::defaultCenter()->removeObserver(side.target);
        side.window->setToolbar(nullptr);
        side.target->release();
    }
}

// What the Dock tile shows (a badge or progress drawn into it) becomes each window's icon,
// straight alpha from the tile's premultiplied pixels; restored, the windows lose it again.
TEST_F(AppKitGtkTest, TheDockTileDrawnBecomesTheWindowsIconUntilItIsRestored)
{
    NSWindow *w = Window(NSMakeRect(100, 100, 200, 100), "Tiled");
    w->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(RunUntil([&] { return !XWindowNamed("Tiled").empty(); }));
    Gtk::Window *shown = nullptr;
    for (Gtk::Window *toplevel : Gtk::Window::list_toplevels()) {
        if (toplevel->get_title() == "Tiled") {
            shown = toplevel;
        }
    }
    ASSERT_NE(nullptr, shown);
    EXPECT_FALSE(shown->get_icon());
    CGContextRef tile = BeginCGContextForApplicationDockTile();
    ASSERT_NE(nullptr, tile);
    // The top half a half-transparent red, premultiplied.
    for (int i = 0; i < kDockTileSize * kDockTileSize / 2; i++) {
        tile->pixels[i] = 0x80800000;
    }
    EndCGContextForApplicationDockTile(tile);
    ASSERT_TRUE(RunUntil([&] { return bool(shown->get_icon()); }));
    Glib::RefPtr<Gdk::Pixbuf> icon = shown->get_icon();
    EXPECT_EQ(kDockTileSize, icon->get_width());
    const guint8 *top = icon->get_pixels();
    EXPECT_EQ((std::vector<int>{255, 0, 0, 128}),
              (std::vector<int>{top[0], top[1], top[2], top[3]}));
    const guint8 *bottom = top + size_t(icon->get_rowstride()) * (kDockTileSize - 1);
    EXPECT_EQ(0, bottom[3]);
    // A window made while the tile is drawn shows it at once.
    NSWindow *later = Window(NSMakeRect(400, 100, 200, 100), "Later");
    later->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(RunUntil([&] { return !XWindowNamed("Later").empty(); }));
    for (Gtk::Window *toplevel : Gtk::Window::list_toplevels()) {
        if (toplevel->get_title() == "Later") {
            EXPECT_TRUE(bool(toplevel->get_icon()));
        }
    }
    RestoreApplicationDockTileImage();
    EXPECT_TRUE(RunUntil([&] { return !shown->get_icon(); }));
}

// A session bus of the test's own (dbus-daemon), its address in DBUS_SESSION_BUS_ADDRESS
// while it lives, with a connection of the test's on it.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        int out[2];
        if (system("command -v dbus-daemon >/dev/null 2>&1") != 0 || pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nosyslog",
                   "--print-address=1", nullptr);
            _exit(127);
        }
        close(out[1]);
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            address_ += c;
        }
        close(out[0]);
        if (address_.empty()) {
            return;
        }
        env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
        bus_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~PrivateSessionBus()
    {
        if (bus_ != nullptr) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        env_.reset();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    GDBusConnection *bus() const { return bus_; }
    // Whether the name has an owner on the bus, as the bus answers.
    bool HasOwner(const std::string &name) const
    {
        GVariant *answer = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        gboolean owned = false;
        if (answer != nullptr) {
            g_variant_get(answer, "(b)", &owned);
            g_variant_unref(answer);
        }
        return owned;
    }

private:
    pid_t pid_ = -1;
    std::string address_;
    std::unique_ptr<ScopedEnv> env_;
    GDBusConnection *bus_ = nullptr;
};

// A status item's view: a red square, counting the presses of each button.
class TrayView : public NSView {
public:
    void drawRect(NSRect) override
    {
        if (AppKitGraphicsContext *context = AppKitGraphicsContext::Current()) {
            context->fillRect(bounds(), 0xffff0000);
        }
    }
    void mouseDown(NSEvent *) override { left++; }
    void rightMouseDown(NSEvent *) override { right++; }
    int left = 0, right = 0;
};

// The answer of an asynchronous call to the item (the loop runs meanwhile); NULL on none.
GVariant *CallItem(GDBusConnection *bus, const std::string &service, const char *interface,
                   const char *method, GVariant *parameters)
{
    struct Answer {
        bool done = false;
        GVariant *value = nullptr;
    } answer;
    g_dbus_connection_call(
        bus, service.c_str(), "/StatusNotifierItem", interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 4000, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            auto *a = static_cast<Answer *>(data);
            a->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            a->done = true;
        },
        &answer);
    RunUntil([&] { return answer.done; }, 6);
    return answer.value;
}

// Each status item is an item of the session's tray: registered with the watcher from a
// connection of its own, its icon the model's drawing of its view, Activate and ContextMenu
// clicks on the view; removed, its connection leaves the bus.
TEST_F(AppKitGtkTest, AStatusItemIsATrayItemRegisteredWithTheSessionsWatcher)
{
    PrivateSessionBus session;
    if (session.bus() == nullptr) {
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps)";
    }
    WatcherStandIn watcher(session.bus());
    ASSERT_TRUE(session.HasOwner("org.kde.StatusNotifierWatcher"));
    NSAutoreleasePool pool;
    NSStatusBar *bar = NSStatusBar::systemStatusBar();
    NSStatusItem *item = bar->statusItemWithLength(NSSquareStatusItemLength);
    item->retain();
    auto *view = static_cast<TrayView *>((new TrayView)->initWithFrame(NSMakeRect(0, 0, 22, 22)));
    item->setView(view);
    view->release();
    ASSERT_TRUE(RunUntil([&] { return watcher.items.size() == 1; }));
    const std::string service = watcher.items[0].service;
    EXPECT_EQ(watcher.items[0].sender, service);

    GVariant *icon = CallItem(session.bus(), service, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
    ASSERT_NE(nullptr, icon);
    GVariant *pixmaps = nullptr;
    g_variant_get(icon, "(v)", &pixmaps);
    ASSERT_EQ(1u, g_variant_n_children(pixmaps));
    gint32 width = 0, height = 0;
    GVariant *bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(22, width);
    EXPECT_EQ(22, height);
    gsize length = 0;
    const guint8 *argb = static_cast<const guint8 *>(g_variant_get_fixed_array(bytes, &length, 1));
    ASSERT_EQ(size_t(22 * 22 * 4), length);
    EXPECT_EQ((std::vector<int>{255, 255, 0, 0}),
              (std::vector<int>{argb[0], argb[1], argb[2], argb[3]}));
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);
    g_variant_unref(icon);

    for (const char *method : {"Activate", "ContextMenu"}) {
        if (GVariant *none = CallItem(session.bus(), service, "org.kde.StatusNotifierItem",
                                      method, g_variant_new("(ii)", 10, 10))) {
            g_variant_unref(none);
        }
    }
    EXPECT_TRUE(RunUntil([&] { return view->left == 1 && view->right == 1; }))
        << view->left << " " << view->right;

    bar->removeStatusItem(item);
    item->release();
    EXPECT_TRUE(RunUntil([&] { return !session.HasOwner(service); }));
}

// Without a watcher on the session bus no item registers, and the log says so once.
TEST_F(AppKitGtkTest, WithoutAWatcherTheLogSaysOnceThatNoTrayShowsTheItems)
{
    PrivateSessionBus session;
    if (session.bus() == nullptr) {
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps)";
    }
    ombrix::test::LogCapture log;
    NSAutoreleasePool pool;
    NSStatusBar *bar = NSStatusBar::systemStatusBar();
    NSStatusItem *first = bar->statusItemWithLength(NSSquareStatusItemLength);
    NSStatusItem *second = bar->statusItemWithLength(NSSquareStatusItemLength);
    EXPECT_EQ(1u, log.count("status items are not shown in a tray\n")) << log.text();
    EXPECT_TRUE(log.contains("offers no status notifier watcher")) << log.text();
    bar->removeStatusItem(first);
    bar->removeStatusItem(second);
}

TEST_F(AppKitGtkTest, TextSetInTheModelReachesXclip)
{
    if (!XclipInstalled()) {
        GTEST_SKIP() << "xclip is not installed (scripts/install-deps)";
    }
    NSPasteboard *general = NSPasteboard::generalPasteboard();
    for (const char *text : {"from the model", "then \xc3\xa9t\xc3\xa9 as well"}) {
        SCOPED_TRACE(text);
        general->declareTypes({NSStringPboardType}, nullptr);
        ASSERT_TRUE(general->setString(String(text), NSStringPboardType));
        EXPECT_EQ(ShellWhileRunning("xclip -o -selection clipboard"), text);
    }
}

TEST_F(AppKitGtkTest, TextSetWithXclipIsReadByTheModel)
{
    if (!XclipInstalled()) {
        GTEST_SKIP() << "xclip is not installed (scripts/install-deps)";
    }
    NSPasteboard *general = NSPasteboard::generalPasteboard();
    for (const char *text : {"from xclip", "and once more"}) {
        SCOPED_TRACE(text);
        Shell(std::string("printf '%s' '") + text +
              "' | xclip -selection clipboard -i >/dev/null 2>&1");
        std::string read;
        EXPECT_TRUE(RunUntil([&] {
            return (read = Text(general->stringForType(NSStringPboardType))) == text;
        })) << read;
    }
    // Our own text takes the clipboard back from the other client.
    general->declareTypes({NSStringPboardType}, nullptr);
    ASSERT_TRUE(general->setString(String("ours again"), NSStringPboardType));
    EXPECT_EQ(ShellWhileRunning("xclip -o -selection clipboard"), "ours again");
    EXPECT_EQ(Text(general->stringForType(NSStringPboardType)), "ours again");
}

// Storms from the X side and odd sizes do no harm: the model keeps a sane frame and still
// gets events afterwards.
TEST_F(AppKitGtkInputTest, StormsOfInputAndOddSizesLeaveTheModelSane)
{
    // Draws, and closes its window from the draw pass when told to.
    class ClosingView : public RecordingView {
    public:
        void drawRect(NSRect) override
        {
            draws++;
            if (closeOnDraw && window() != nullptr) {
                window()->close();
            }
        }
        bool closeOnDraw = false;
        int draws = 0;
    };
    auto repeat = [](const std::string &step, int times) {
        std::string all;
        for (int i = 0; i < times; i++) {
            all += " " + step;
        }
        return all;
    };
    struct Case {
        const char *name;
        std::function<std::string(const std::string &xwindow)> xdotool;
        int reached;  // an event type the storm must have brought, 0 for none
    } cases[] = {
        {"keys",
         [&](const std::string &) {
             return "key --delay 0" +
                    repeat("a shift+b ctrl+c alt+d super+e Up F1 BackSpace Return Escape", 20);
         },
         NSEventTypeKeyDown},
        {"held keys",
         [&](const std::string &) {
             return "keydown shift keydown a keydown Control_L" + repeat("key --delay 0 b", 10) +
                    " keyup a keyup Control_L keyup shift";
         },
         NSEventTypeFlagsChanged},
        {"buttons",
         [&](const std::string &w) {
             return "mousemove --window " + w + " 30 30" + repeat("click 1 click 3 click 2", 30) +
                    repeat("click 4 click 5 click 6 click 7", 20) +
                    " mousedown 1 mousedown 3 mouseup 1 mouseup 3";
         },
         NSEventTypeScrollWheel},
        {"motion",
         [&](const std::string &w) {
             // A drag over the whole screen, in and out past every edge of the window.
             std::string steps = "mousemove --window " + w + " 10 10 mousedown 1";
             for (int i = 0; i < 150; i++) {
                 steps += " mousemove " + std::to_string((i * 37) % 1280) + " " +
                          std::to_string((i * 53) % 1024);
                 if (i % 10 == 0) {
                     steps += " mousemove --window " + w + " " + std::to_string(i % 300) + " " +
                              std::to_string(i % 200);
                 }
             }
             return steps + " mouseup 1";
         },
         NSEventTypeLeftMouseDragged},
        {"sizes of 0 and 32767",
         [&](const std::string &w) {
             // X refuses a size of 0, and xdotool ends there: one size a command.
             std::string steps;
             for (const char *size : {"0 0", "32767 32767", "1 1", "32767 1", "0 200", "300 200"}) {
                 steps += (steps.empty() ? "" : " 2>/dev/null; xdotool ") +
                          ("windowsize " + w + " " + size);
             }
             return steps;
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NSWindow *w = Window(
            NSMakeRect(100, 100, 300, 200), c.name,
            NSWindowStyleMaskTitled | NSWindowStyleMaskResizable | NSWindowStyleMaskClosable);
        RecordingView *view;
        const std::string xwindow = Show(w, c.name, &view);
        ASSERT_FALSE(xwindow.empty());
        Shell("xdotool windowfocus --sync " + xwindow);
        Shell("xdotool " + c.xdotool(xwindow));
        if (c.reached != 0) {
            EXPECT_TRUE(RunUntil([&] { return view->count(c.reached) > 0; }));
        }
        RunUntil([] { return false; }, 0.3);
        const NSRect f = w->frame();
        for (CGFloat v : {f.origin.x, f.origin.y}) {
            EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 65536) << v;
        }
        for (CGFloat v : {f.size.width, f.size.height}) {
            EXPECT_TRUE(std::isfinite(v) && v >= 0 && v <= 32767) << v;
        }
        EXPECT_EQ(NSEvent::pressedMouseButtons(), 0u);
        // Still served: a click after the storm arrives.
        Shell("xdotool mousemove --window " + xwindow + " 5 5 click 1");
        const size_t ups = view->count(NSEventTypeLeftMouseUp);
        EXPECT_TRUE(RunUntil([&] { return view->count(NSEventTypeLeftMouseUp) > ups; }));
        w->setContentView(nullptr);
        w->close();
    }

    // A window closed by its own draw pass, with more display still asked for.
    NSWindow *w = Window(NSMakeRect(100, 100, 200, 100), "Closed while drawn");
    auto *view =
        static_cast<ClosingView *>((new ClosingView)->initWithFrame(NSMakeRect(0, 0, 200, 100)));
    w->setContentView(view);
    view->release();
    view->closeOnDraw = true;
    w->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(RunUntil([&] { return view->draws > 0 && !w->isVisible(); }));
    view->setNeedsDisplay(true);
    EXPECT_TRUE(RunUntil([&] { return XWindowNamed("Closed while drawn").empty(); }));
    // Shown again, it draws again.
    view->closeOnDraw = false;
    const int draws = view->draws;
    w->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(RunUntil([&] { return view->draws > draws; }));
}

TEST_F(AppKitGtkTest, ABeepRingsTheDisplaysBell)
{
    XBellWatch *bell = XBellWatch_Open();
    ASSERT_NE(bell, nullptr) << "the display has no XKB";
    RunUntil([] { return false; }, 0.05);
    EXPECT_EQ(XBellWatch_Rings(bell), 0);
    NSBeep();
    EXPECT_TRUE(RunUntil([&] { return XBellWatch_Rings(bell) == 1; })) << XBellWatch_Rings(bell);
    NSBeep();
    NSBeep();
    EXPECT_TRUE(RunUntil([&] { return XBellWatch_Rings(bell) == 3; })) << XBellWatch_Rings(bell);
    XBellWatch_Close(bell);
}

// X key codes (evdev's plus 8) through the one key-code table; an ISO keyboard exchanges
// the key beside the left Shift and the one below Escape.
TEST(AppKitGtkKeyCodes, XKeyCodesBecomeTheModelsKeyCodes)
{
    const struct {
        const char *layout;
        unsigned xKeyCode;
        int keyCode;
    } cases[] = {
        {kCarbonUSLayoutID, 38, 0},    // a
        {kCarbonUSLayoutID, 9, 53},    // Escape
        {kCarbonUSLayoutID, 36, 36},   // Return
        {kCarbonUSLayoutID, 66, 57},   // Caps Lock, not JIS Eisu of the same scan code
        {kCarbonUSLayoutID, 67, 122},  // F1
        {kCarbonUSLayoutID, 96, 111},  // F12
        {kCarbonUSLayoutID, 49, 50},   // grave
        {kCarbonUSLayoutID, 94, 10},   // the ISO key beside the left Shift
        {carbonTest::kGermanLayoutID, 49, 10},
        {carbonTest::kGermanLayoutID, 94, 50},
        {carbonTest::kGermanLayoutID, 38, 0},
        // Keys evdev numbers apart from their scan codes.
        {kCarbonUSLayoutID, 105, 62},   // right Control
        {kCarbonUSLayoutID, 108, 61},   // right Alt
        {kCarbonUSLayoutID, 111, 126},  // Up
        {kCarbonUSLayoutID, 116, 125},  // Down
        {kCarbonUSLayoutID, 119, 117},  // Delete
        {kCarbonUSLayoutID, 118, 114},  // Insert
        {kCarbonUSLayoutID, 133, 55},   // left Super
        {kCarbonUSLayoutID, 134, 54},   // right Super
        {kCarbonUSLayoutID, 127, 113},  // Pause
        // Codes with no key of the model.
        {kCarbonUSLayoutID, 0, -1},
        {kCarbonUSLayoutID, 8, -1},
        {kCarbonUSLayoutID, 92, -1},  // evdev's unused 84
        {kCarbonUSLayoutID, 255, -1},
        {kCarbonUSLayoutID, 100000, -1},
    };
    for (const auto &c : cases) {
        carbonTest::SelectLayout(c.layout);
        EXPECT_EQ(AppKitGtk_KeyCode(c.xKeyCode), c.keyCode) << c.layout << " " << c.xKeyCode;
    }
    carbonTest::SelectLayout(kCarbonUSLayoutID);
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

namespace {

// --- The accessibility bus ---------------------------------------------------------------

// The probe (tests/support/atspiProbe.cc) run on the test process's own elements while the
// loop serves the bus: its output lines as they come.
class Probe {
public:
    Probe(const ombrix::test::AccessibilityBus &bus, const std::string &arguments)
    {
        const std::string command = bus.probe(std::to_string(getpid()), arguments) + " 2>&1";
        if ((pipe_ = popen(command.c_str(), "r")) != nullptr) {
            fcntl(fileno(pipe_), F_SETFL, fcntl(fileno(pipe_), F_GETFL) | O_NONBLOCK);
        }
    }
    ~Probe() { finish(); }
    // The next line; empty at the end.
    std::string line()
    {
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            if (pipe_ == nullptr || ended_) {
                return std::exchange(buffer_, std::string());
            }
            if (!read()) {
                CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
            }
        }
    }
    // Whether the probe has ended, reading what it wrote so far.
    bool ended()
    {
        while (pipe_ != nullptr && !ended_ && read()) {
        }
        return pipe_ == nullptr || ended_;
    }
    // The rest of the output and the exit status.
    int finish(std::string *rest = nullptr)
    {
        std::string all;
        for (std::string l; !(l = line()).empty() || !ended_;) {
            all += l + "\n";
        }
        if (rest != nullptr) {
            *rest = all;
        }
        if (pipe_ == nullptr) {
            return -1;
        }
        const int status = pclose(pipe_);
        pipe_ = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Whether a read took output or the end; FALSE when nothing is there yet.
    bool read()
    {
        char chunk[512];
        const ssize_t got = ::read(fileno(pipe_), chunk, sizeof chunk);
        if (got > 0) {
            buffer_.append(chunk, size_t(got));
        } else if (got == 0 || errno != EAGAIN) {
            ended_ = true;
        }
        return got >= 0 || errno != EAGAIN;
    }

    FILE *pipe_ = nullptr;
    bool ended_ = false;
    std::string buffer_;
};

// The probe's one line for a command, and "exit N" after it when it failed.
std::string ProbeLine(const ombrix::test::AccessibilityBus &bus, const std::string &arguments)
{
    Probe probe(bus, arguments);
    std::string out;
    const int status = probe.finish(&out);
    return status == 0 ? out.substr(0, out.find('\n')) : out + "exit " + std::to_string(status);
}

// A field of a probe line: 0 role, 1 name, 2 states, 3 extents, 4 actions.
std::string Field(const std::string &line, int index)
{
    size_t start = 0;
    for (int i = 0; i < index && start != std::string::npos; i++) {
        start = line.find('\t', start);
        start = start == std::string::npos ? start : start + 1;
    }
    if (start == std::string::npos) {
        return std::string();
    }
    return line.substr(start, line.find('\t', start) - start);
}

bool HasState(const std::string &line, const std::string &state)
{
    return ("," + Field(line, 2) + ",").find("," + state + ",") != std::string::npos;
}

// The bridge of GTK to the accessibility bus, started on buses of the suite's own. GTK starts
// it itself when it starts with the accessibility bus up; a process that started GTK before
// (the other tests here, which keep it off) starts it by hand. The bridge keeps the bus it
// first found for the process: one bus serves the suite.
class AppKitGtkAccessibleTest : public AppKitGtkInputTest {
protected:
    static void SetUpTestSuite()
    {
        if (!ombrix::test::AccessibilityBus::Installed() || !XvfbInstalled()) {
            return;
        }
        bus_ = new ombrix::test::AccessibilityBus;
    }
    static void TearDownTestSuite()
    {
        if (bridged_) {
            if (auto cleanup = reinterpret_cast<void (*)()>(
                    dlsym(RTLD_DEFAULT, "atk_bridge_adaptor_cleanup"))) {
                cleanup();
            }
            bridged_ = false;
        }
        delete bus_;
        bus_ = nullptr;
    }
    void SetUp() override
    {
        if (!ombrix::test::AccessibilityBus::Installed()) {
            GTEST_SKIP() << "at-spi2-core is not installed (scripts/install-deps)";
        }
        AppKitGtkInputTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(bus_ != nullptr && !bus_->address().empty()) << "no accessibility bus";
        if (!bridged_) {
            // On GTK started: the bridge exports its root.
            ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus_->sessionAddress().c_str());
            ScopedEnv bridge("NO_AT_BRIDGE", nullptr);
            auto init = reinterpret_cast<int (*)(int *, char ***)>(
                dlsym(RTLD_DEFAULT, "atk_bridge_adaptor_init"));
            ASSERT_NE(nullptr, init) << "GTK carries no bridge";
            ASSERT_EQ(0, init(nullptr, nullptr)) << "GTK's bridge did not start";
            bridged_ = true;
        }
    }

    static ombrix::test::AccessibilityBus *bus_;
    static bool bridged_;
};
ombrix::test::AccessibilityBus *AppKitGtkAccessibleTest::bus_ = nullptr;
bool AppKitGtkAccessibleTest::bridged_ = false;

NSButton *AddButton(NSView *parent, NSRect frame, const char *title, int type = -1)
{
    auto *button = static_cast<NSButton *>((new NSButton)->initWithFrame(frame));
    button->setTitle(title);
    if (type >= 0) {
        button->cell()->setButtonType(type);
    }
    parent->addSubview(button);
    button->release();
    return button;
}

// Each control of a window is an element of its own under the window's: found by role and
// name, with its states and its place on the screen, and its press does what a click does
// in the model. The names come from the title, else the tool tip, else the label the model
// gives; plain views with no role leave no element of their own.
TEST_F(AppKitGtkAccessibleTest, EachControlIsOnTheBusWithItsRoleNameStatesAndPress)
{
    NSWindow *w = Window(NSMakeRect(100, 100, 400, 300), "Controls");
    RecordingView *content;
    ASSERT_FALSE(Show(w, "Controls", &content).empty());
    ActionTarget target;
    // A plain group in between: its controls are the window's.
    auto *group = (new NSView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
    content->addSubview(group);
    group->release();
    NSButton *power = AddButton(group, NSMakeRect(20, 250, 120, 30), "Power On");
    power->setTarget(&target);
    power->setAction(Sel("pressed:"));
    NSButton *shared = AddButton(group, NSMakeRect(20, 210, 120, 20), "Shared", NSSwitchButton);
    NSButton *off = AddButton(group, NSMakeRect(20, 170, 120, 30), "Delete");
    off->setEnabled(false);
    NSButton *tipped = AddButton(group, NSMakeRect(160, 250, 30, 30), "");
    tipped->setToolTip("Take Snapshot");
    NSButton *labelled = AddButton(group, NSMakeRect(200, 250, 30, 30), "");
    labelled->setAccessibilityLabel("Play");
    auto *status =
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(20, 20, 200, 18)));
    status->setStringValue("Powered on");
    group->addSubview(status);
    status->release();
    auto *entry =
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(20, 60, 200, 22)));
    entry->setEditable(true);
    entry->setAccessibilityLabel("Name");
    group->addSubview(entry);
    entry->release();
    auto *canvas = (new NSView)->initWithFrame(NSMakeRect(250, 20, 140, 100));
    canvas->setAccessibilityRole(AppKitAccessibleCanvas);
    canvas->setAccessibilityLabel("Screen");
    group->addSubview(canvas);
    canvas->release();

    struct Case {
        const char *role, *name;
        std::vector<const char *> states, without;
        const char *actions;
    } cases[] = {
        {"push button",
         "Power On",
         {"enabled", "sensitive", "showing", "visible", "focusable"},
         {"checked"},
         "click"},
        {"check box", "Shared", {"enabled", "checkable"}, {"checked"}, "click"},
        {"push button", "Delete", {"visible"}, {"enabled", "sensitive", "focusable"}, "click"},
        {"push button", "Take Snapshot", {"enabled"}, {}, "click"},
        {"push button", "Play", {"enabled"}, {}, "click"},
        {"label", "Powered on", {"enabled", "showing"}, {"focusable"}, ""},
        {"text", "Name", {"editable", "focusable"}, {}, "click"},
        {"canvas", "Screen", {"showing"}, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line =
            ProbeLine(*bus_, std::string("find '") + c.role + "' '" + c.name + "'");
        ASSERT_EQ(c.role, Field(line, 0)) << line;
        for (const char *state : c.states) {
            EXPECT_TRUE(HasState(line, state)) << state << ": " << line;
        }
        for (const char *state : c.without) {
            EXPECT_FALSE(HasState(line, state)) << state << ": " << line;
        }
        EXPECT_EQ(c.actions, Field(line, 4)) << line;
    }
    // The tree: the controls lie under the window's frame; the group left none of its own.
    Probe all(*bus_, "tree");
    std::string lines;
    EXPECT_EQ(0, all.finish(&lines));
    const size_t frame = lines.find("frame\tControls\t");
    ASSERT_NE(std::string::npos, frame) << lines;
    EXPECT_LT(frame, lines.find("push button\tPower On\t")) << lines;
    // The drawing area is the one panel; the group left none of its own.
    EXPECT_EQ(lines.find("panel\t"), lines.rfind("panel\t")) << lines;

    // Where it lies: the button's rectangle on the root, as the window server draws it.
    const std::string line = ProbeLine(*bus_, "find 'push button' 'Power On'");
    const std::string dump = AppKitGtk_WidgetDump();
    const std::string extents = Field(line, 3);
    const size_t at = dump.find("\"Power On\" root=");
    ASSERT_NE(std::string::npos, at) << dump;
    const std::string root = dump.substr(at + 16, dump.find_first_of(" \n", at + 16) - at - 16);
    EXPECT_EQ(root, extents) << line;

    // The press runs the model's click: the action, the check box's state.
    EXPECT_EQ("push button", Field(ProbeLine(*bus_, "press 'push button' 'Power On'"), 0));
    EXPECT_TRUE(RunUntil([&] { return target.pressed == 1; })) << target.pressed;
    EXPECT_EQ("check box", Field(ProbeLine(*bus_, "press 'check box' 'Shared'"), 0));
    EXPECT_TRUE(RunUntil([&] { return shared->state() == NSOnState; }));
    EXPECT_TRUE(HasState(ProbeLine(*bus_, "find 'check box' 'Shared'"), "checked"));

    // A title set later and a control added later are on the bus too; one removed is not.
    power->setTitle("Power Off");
    EXPECT_EQ("push button", Field(ProbeLine(*bus_, "find 'push button' 'Power Off'"), 0));
    AddButton(group, NSMakeRect(20, 130, 120, 30), "Resume");
    EXPECT_EQ("push button", Field(ProbeLine(*bus_, "find 'push button' 'Resume'"), 0));
    off->removeFromSuperview();
    Probe after(*bus_, "tree");
    EXPECT_EQ(0, after.finish(&lines));
    EXPECT_EQ(std::string::npos, lines.find("\tDelete\t")) << lines;
    w->setContentView(nullptr);
}

// Tab moves the key view along the model's loop, and the bus hears it: the control that takes
// the focus is focused, told by an event, and the one that had it is not.
TEST_F(AppKitGtkAccessibleTest, TheKeyViewTabMovesToIsFocusedOnTheBus)
{
    NSWindow *w = Window(NSMakeRect(100, 100, 300, 200), "Keys");
    RecordingView *content;
    const std::string xwindow = Show(w, "Keys", &content);
    ASSERT_FALSE(xwindow.empty());
    NSButton *first = AddButton(content, NSMakeRect(20, 150, 100, 30), "First");
    NSButton *second = AddButton(content, NSMakeRect(20, 100, 100, 30), "Second");
    first->setNextKeyView(second);
    second->setNextKeyView(first);
    w->makeFirstResponder(first);
    ASSERT_TRUE(HasState(ProbeLine(*bus_, "find 'push button' 'First'"), "focused"));

    struct Case {
        const char *keys, *to, *from;
    } cases[] = {{"Tab", "Second", "First"}, {"shift+Tab", "First", "Second"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        Probe focus(*bus_, std::string("focus 'push button' '") + c.to + "'");
        ASSERT_EQ("listening", focus.line());
        Shell("xdotool windowfocus --sync " + xwindow + " key " + c.keys);
        const std::string line = focus.line();
        EXPECT_EQ(c.to, Field(line, 1)) << line;
        EXPECT_TRUE(HasState(line, "focused")) << line;
        std::string rest;
        EXPECT_EQ(0, focus.finish(&rest)) << rest;
        EXPECT_FALSE(HasState(ProbeLine(*bus_, std::string("find 'push button' '") + c.from + "'"),
                              "focused"));
    }
    w->setContentView(nullptr);
}

// Runs an alert modally from its action and keeps the answer.
class ModalAsker : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("AppKitGtkTestModalAsker", &NSObject::Class(),
                                      {{"ask:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<ModalAsker *>(self)->ask();
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void ask()
    {
        auto alert = NSAdopt(new NSAlert);
        alert->setMessageText("Really go on?");
        alert->setButtonTag(alert->addButtonWithTitle("Yes"), 1);
        alert->setButtonTag(alert->addButtonWithTitle("No"), 2);
        answers.push_back(alert->runModal());
    }
    std::vector<int> answers;
};
NS_REGISTER_CLASS(ModalAsker);

// A screen reader keeps one connection to the application. The modal run a menu item's action
// begins, pressed on the bus, serves that connection too: the press is answered, and the alert
// is found and answered on the same connection.
TEST_F(AppKitGtkAccessibleTest, AModalRunBegunFromAPressOnTheBusServesThePressersConnection)
{
    ModalAsker asker;
    auto *mainMenu = (new NSMenu)->initWithTitle("");
    auto *top = (new NSMenuItem)->initWithTitle("Test", nullptr, "");
    auto *menu = (new NSMenu)->initWithTitle("Test");
    auto *ask = (new NSMenuItem)->initWithTitle("Ask...", Sel("ask:"), "");
    ask->setTarget(&asker);
    menu->addItem(ask);
    top->setSubmenu(menu);
    mainMenu->addItem(top);
    NSApp->setMainMenu(mainMenu);
    for (NSObject *made : std::initializer_list<NSObject *>{ask, menu, top, mainMenu}) {
        made->release();
    }
    NSWindow *w = Window(NSMakeRect(100, 100, 300, 200), "Asks");
    w->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(RunUntil([&] { return !XWindowNamed("Asks").empty(); }));

    Probe probe(*bus_,
                "press menu Test Asks -- press 'menu item' 'Ask...' Asks -- "
                "press 'push button' No state:modal");
    // Where the alert's run outlives the probe, it is answered -1 for the test to go on: after
    // any answer the probe's press handed over, which the model keeps.
    struct Guard {
        Probe *probe;
        bool answered = false;
    } guard{&probe};
    CFRunLoopTimerContext context = {0, &guard, nullptr, nullptr, nullptr};
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        nullptr, CFAbsoluteTimeGetCurrent(), 0.05, 0, 0,
        [](CFRunLoopTimerRef, void *info) {
            auto *g = static_cast<Guard *>(info);
            if (!g->answered && NSApp->modalWindow() != nullptr && g->probe->ended()) {
                g->answered = true;
                AppKitGtk_AfterHandlers([number = NSApp->modalWindow()->windowNumber()] {
                    AppKit_Answer(number, -1, false, nullptr);
                });
            }
        },
        &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopCommonModes);
    std::string lines;
    const int status = probe.finish(&lines);
    EXPECT_EQ(0, status) << lines;
    EXPECT_TRUE(RunUntil([&] { return !asker.answers.empty(); }));
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
    EXPECT_EQ(std::vector<int>{2}, asker.answers);
    NSApp->setMainMenu(nullptr);
}

}  // namespace

namespace {

// A toolbar item of a window that is not key is validated along that window's own chain: the
// bus tells it enabled while another window is key, then not enabled once what the chain
// answers changes, with no event in between; a press from the bus sends the action along that
// chain.
TEST_F(AppKitGtkAccessibleTest, AToolbarItemOfAWindowThatIsNotKeyTellsItsStateOnTheBus)
{
    ToolbarTarget own, other;
    own.refused = -1;
    other.refused = 1;
    NSWindow *owner = Window(NSMakeRect(100, 100, 300, 200), "Toolbar owner");
    NSWindow *key = Window(NSMakeRect(500, 100, 300, 200), "Key window");
    owner->setDelegate(&own);
    key->setDelegate(&other);
    auto *toolbar = (new NSToolbar)->initWithIdentifier("owner");
    auto *item = (new NSToolbarItem)->initWithItemIdentifier("go");
    item->setLabel("Go");
    item->setTag(1);
    item->setAction(Sel("toolbarGo:"));
    toolbar->insertItem(item, 0);
    item->release();
    owner->setToolbar(toolbar);
    toolbar->release();
    owner->orderFront(nullptr);
    key->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(RunUntil(
        [&] { return !XWindowNamed("Toolbar owner").empty() && !XWindowNamed("Key window").empty(); }));
    Shell("xdotool windowfocus --sync " + XWindowNamed("Key window"));
    ASSERT_TRUE(RunUntil([&] { return NSApp->keyWindow() == key; }));

    const std::string find = "find 'push button' 'Go' 'Toolbar owner'";
    std::string line = ProbeLine(*bus_, find);
    EXPECT_TRUE(HasState(line, "enabled")) << line;
    EXPECT_TRUE(HasState(line, "sensitive")) << line;
    own.refused = 1;
    EXPECT_TRUE(RunUntil([&] { return !HasState(line = ProbeLine(*bus_, find), "enabled"); }))
        << line;
    EXPECT_FALSE(HasState(line, "sensitive")) << line;
    own.refused = -1;
    line = ProbeLine(*bus_, "press 'push button' 'Go' 'Toolbar owner'");
    EXPECT_EQ("push button", Field(line, 0)) << line;
    EXPECT_TRUE(RunUntil([&] { return own.taken == 1; }));
    EXPECT_EQ(0, other.taken);
    EXPECT_EQ(key, NSApp->keyWindow());
    owner->setToolbar(nullptr);
    owner->setDelegate(nullptr);
    key->setDelegate(nullptr);
}

// The bus's click on a pop-up opens its menu, with no warning of GTK's on stderr (a menu
// opened by no event of GTK's), and an item pressed on the bus is chosen.
TEST_F(AppKitGtkAccessibleTest, ThePressOfAPopUpOnTheBusOpensItsMenuWithoutAWarning)
{
    ActionTarget target;
    std::string xwindow;
    NSWindow *w;
    NSPopUpButton *popUp = ShowPopUp("Bus pop-up", &target, &xwindow, &w);
    ASSERT_FALSE(xwindow.empty());

    // What GTK writes to stderr meanwhile goes to a file.
    char path[] = "/tmp/popupStderrXXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    fflush(stderr);
    const int saved = dup(2);
    dup2(file, 2);
    const std::string pressed = ProbeLine(*bus_, "press 'combo box' '1 processor core'");
    const bool opened = RunUntil([&] { return !OpenPopUp(w).empty(); });
    RunUntil([] { return false; }, 0.2);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string written(4096, '\0');
    written.resize(size_t(std::max<ssize_t>(0, pread(file, written.data(), written.size(), 0))));
    close(file);
    unlink(path);
    EXPECT_EQ("combo box", Field(pressed, 0)) << pressed;
    ASSERT_TRUE(opened) << AppKitGtk_WidgetDump();
    // GTK's warnings of the menu (the bridge's criticals over windows of earlier tests in the
    // process are not the pop-up's).
    EXPECT_EQ(std::string::npos, written.find("-WARNING **")) << written;
    EXPECT_EQ(0, target.pressed);

    const std::string chosen = ProbeLine(*bus_, "press 'menu item' '2 processor cores'");
    EXPECT_EQ("menu item", Field(chosen, 0)) << chosen;
    EXPECT_TRUE(RunUntil([&] { return target.pressed == 1; }));
    EXPECT_EQ(1, popUp->indexOfSelectedItem());
    EXPECT_TRUE(RunUntil([&] { return OpenPopUp(w).empty(); })) << OpenPopUp(w);
    w->setContentView(nullptr);
}

// Tab walks the toolbar's items between the window's last view and its first, in both
// directions, past an item that cannot be chosen and a separator; from no view it enters at
// the toolbar. Space and Return on an item send its action as a click does, and the item keeps
// the keyboard. The items are on the bus by role and name, each focused in turn there, also
// where only images show.
TEST_F(AppKitGtkAccessibleTest, TabWalksTheToolbarsItemsAsPartOfTheWindowsKeyLoop)
{
    auto *target = new ToolbarTarget;
    NSWindow *w = Window(NSMakeRect(100, 100, 400, 300), "Tab loop");
    auto *content = (new NSView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
    w->setContentView(content);
    content->release();
    AddButton(content, NSMakeRect(20, 240, 100, 30), "First");
    AddButton(content, NSMakeRect(20, 190, 100, 30), "Second");
    NSImage *image =
        NSBitmapImageRep::imageRepWithPixels(2, 2, std::vector<unsigned char>(16, 90))->image();
    SetToolbar(w,
               {{"start", "Start Up", 1, image, ""},
                {NSToolbarSeparatorItemIdentifier, "", 0, nullptr, ""},
                {"suspend", "Suspend", 2, image, ""},
                {"snapshot", "Take Snapshot", 3, image, ""}},
               target);
    w->makeKeyAndOrderFront(nullptr);
    std::string xwindow;
    ASSERT_TRUE(RunUntil([&] { return !(xwindow = XWindowNamed("Tab loop")).empty(); }));
    ASSERT_EQ(w, w->firstResponder());

    struct Step {
        const char *keys, *name;
        bool toolbar;
    } steps[] = {
        {"Tab", "Start Up", true},        {"Tab", "Take Snapshot", true},
        {"Tab", "First", false},          {"Tab", "Second", false},
        {"Tab", "Start Up", true},        {"shift+Tab", "Second", false},
        {"shift+Tab", "First", false},    {"shift+Tab", "Take Snapshot", true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.keys) + " to " + step.name);
        Probe focus(*bus_, std::string("focus 'push button' '") + step.name + "'");
        ASSERT_EQ("listening", focus.line());
        Shell("xdotool windowfocus --sync " + xwindow + " key " + step.keys);
        const std::string line = focus.line();
        EXPECT_EQ(step.name, Field(line, 1)) << line;
        std::string rest;
        EXPECT_EQ(0, focus.finish(&rest)) << rest;
        // On the toolbar no view of the model's is first responder.
        auto *button = dynamic_cast<NSButton *>(w->firstResponder());
        EXPECT_EQ(step.toolbar, w->firstResponder() == w);
        EXPECT_EQ(step.toolbar ? "" : step.name, button != nullptr ? button->title() : "");
    }

    // Space and Return press the item that has the keyboard, which keeps it as the toolbar is
    // validated and shown anew.
    for (const char *key : {"space", "Return"}) {
        const int before = target->taken;
        Shell("xdotool windowfocus --sync " + xwindow + " key " + key);
        EXPECT_TRUE(RunUntil([&] { return target->taken == before + 1; })) << key;
    }
    target->refused = 1;  // the first item turns disabled, the third enabled: shown anew
    EXPECT_TRUE(RunUntil([&] {
        return !HasState(ProbeLine(*bus_, "find 'push button' 'Start Up' 'Tab loop'"), "enabled");
    }));
    EXPECT_TRUE(HasState(ProbeLine(*bus_, "find 'push button' 'Take Snapshot' 'Tab loop'"),
                         "focused"));
    EXPECT_EQ(w, w->firstResponder());

    // Icons only: the items keep their names on the bus.
    w->toolbar()->setDisplayMode(NSToolbarDisplayModeIconOnly);
    const std::string line = ProbeLine(*bus_, "find 'push button' 'Take Snapshot' 'Tab loop'");
    EXPECT_EQ("push button", Field(line, 0)) << line;
    EXPECT_EQ("click", Field(line, 4)) << line;

    // A view made first responder (clicked, or by the program) has the keyboard back: Tab goes
    // on from there, to the first item that can take it now.
    NSView *second = content->subviews()[1];
    w->makeFirstResponder(second);
    EXPECT_FALSE(HasState(ProbeLine(*bus_, "find 'push button' 'Take Snapshot' 'Tab loop'"),
                          "focused"));
    Shell("xdotool windowfocus --sync " + xwindow + " key Tab");
    EXPECT_TRUE(RunUntil([&] {
        return HasState(ProbeLine(*bus_, "find 'push button' 'Suspend' 'Tab loop'"), "focused");
    })) << AppKitGtk_WidgetDump();
    w->setToolbar(nullptr);
    target->release();
}

}  // namespace

namespace {

// A VM menu's model: its delegate adds a device item each for as many devices as the VM has
// while it runs, and its validation titles and enables the power items by the VM's state.
class MachineMenu : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitGtkTestMachineMenu", &NSObject::Class(),
            {{"menuNeedsUpdate:", "v@:@",
              [](id self, NSInvocation &inv) {
                  static_cast<MachineMenu *>(self)->update(
                      dynamic_cast<NSMenu *>(inv.arguments()[0].object));
                  return NSArgument();
              }},
             {"validateMenuItem:", "c@:@",
              [](id self, NSInvocation &inv) {
                  return NSArgument::Integer(static_cast<MachineMenu *>(self)->validate(
                      dynamic_cast<NSMenuItem *>(inv.arguments()[0].object)));
              }},
             {"power:", "v@:@", [](id, NSInvocation &) { return NSArgument(); }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // The menu: its state, a separator, the power items, then the devices.
    NSMenu *make()
    {
        menu_ = NSAdopt((new NSMenu)->initWithTitle("Machine"));
        menu_->setDelegate(this);
        for (int tag : {1, 0, 2, 3}) {
            if (tag == 0) {
                menu_->addItem(NSMenuItem::separatorItem());
                continue;
            }
            auto item = NSAdopt((new NSMenuItem)->initWithTitle("?", Sel("power:"), ""));
            item->setTag(tag);
            item->setTarget(this);
            menu_->addItem(item.get());
        }
        return menu_.get();
    }
    // The application's main menu: this menu alone, titled "Machine".
    void install()
    {
        main_ = NSAdopt((new NSMenu)->initWithTitle(""));
        auto top = NSAdopt((new NSMenuItem)->initWithTitle("Machine", nullptr, ""));
        top->setSubmenu(make());
        main_->addItem(top.get());
        NSApp->setMainMenu(main_.get());
    }
    void update(NSMenu *menu)
    {
        while (menu->itemArray().size() > kFixedItems) {
            menu->removeItemAtIndex(kFixedItems);
        }
        for (int i = 0; running && i < devices; i++) {
            auto item = NSAdopt((new NSMenuItem)
                                    ->initWithTitle("Device " + std::to_string(i + 1),
                                                    Sel("power:"), ""));
            item->setTarget(this);
            menu->addItem(item.get());
        }
    }
    bool validate(NSMenuItem *item)
    {
        switch (item->tag()) {
            case 1:
                item->setTitle(running ? "Virtual machine is running" : "Virtual machine is off");
                item->setState(marked ? NSControlStateValueOn : NSControlStateValueOff);
                return false;
            case 2:
                item->setTitle(running ? "Suspend" : "Start Up");
                return true;
            case 3:
                item->setTitle("Shut Down");
                return running;
            default:
                return true;
        }
    }
    static const size_t kFixedItems = 4;
    bool running = false;
    bool marked = false;  // the state item shows a mark
    int devices = 0;

private:
    NSHolder<NSMenu> menu_, main_;
};
NS_REGISTER_CLASS(MachineMenu);

// A rectangle of a probe line's extents: x, y, width, height.
std::vector<int> Extents(const std::string &line)
{
    std::vector<int> r(4, 0);
    sscanf(Field(line, 3).c_str(), "%d,%d,%dx%d", &r[0], &r[1], &r[2], &r[3]);
    return r;
}

// The menu open on the display, as GTK lays it out: its window's height and the height its
// items need; {0, 0} when none is open.
std::pair<int, int> OpenMenuHeights()
{
    for (Gtk::Window *toplevel : Gtk::Window::list_toplevels()) {
        auto *menu = dynamic_cast<Gtk::Menu *>(toplevel->get_child());
        if (menu != nullptr && menu->get_mapped()) {
            int minimum = 0, natural = 0;
            menu->get_preferred_height(minimum, natural);
            return {toplevel->get_allocated_height(), natural};
        }
    }
    return {0, 0};
}

// A closed menu of the bar is on the bus as the model's validation gives it now: once the
// window shows a change, a read of the tree gives the new titles and enabled states; a read
// with no change shown sees them soon after. A menu whose items grow opens at the size they
// need, within the screen, and opens unscrolled after it was scrolled.
TEST_F(AppKitGtkAccessibleTest, AMenuOpensAsItsItemsAreAndTheBusReadsItsItemsCurrentWhileClosed)
{
    MachineMenu machine;
    machine.install();
    NSWindow *w = Window(NSMakeRect(100, 100, 400, 300), "VM");
    RecordingView *content;
    const std::string xwindow = Show(w, "VM", &content);
    ASSERT_FALSE(xwindow.empty());

    // Each state's items as the closed menu shows them on the bus: title and whether enabled.
    struct State {
        bool running;
        bool redrawn;  // the window shows the change before the read
        std::vector<std::pair<const char *, bool>> items;
    } states[] = {
        {false, false, {{"Virtual machine is off", false}, {"Start Up", true}, {"Shut Down", false}}},
        {true, true, {{"Virtual machine is running", false}, {"Suspend", true}, {"Shut Down", true}}},
        {false, false, {{"Virtual machine is off", false}, {"Start Up", true}, {"Shut Down", false}}},
    };
    for (const State &state : states) {
        SCOPED_TRACE(state.items[1].first);
        machine.running = state.running;
        if (state.redrawn) {
            content->setNeedsDisplay(true);
            RunUntil([] { return false; }, 0.5);
        } else {
            // Seen by a later read.
            ProbeLine(*bus_, std::string("find 'menu item' '") + state.items[1].first + "' VM");
        }
        Probe read(*bus_, "tree");
        std::string tree;
        ASSERT_EQ(0, read.finish(&tree));
        for (const auto &[title, enabled] : state.items) {
            const size_t at = tree.find(std::string("menu item\t") + title + "\t");
            ASSERT_NE(std::string::npos, at) << title << " in\n" << tree;
            const std::string line = tree.substr(at, tree.find('\n', at) - at);
            EXPECT_EQ(enabled, HasState(line, "enabled")) << line;
        }
    }

    // Grown while closed, opened from the bus: the window takes the items' height.
    machine.running = true;
    machine.devices = 8;
    EXPECT_EQ("menu", Field(ProbeLine(*bus_, "press menu Machine VM"), 0));
    std::pair<int, int> heights;
    EXPECT_TRUE(RunUntil([&] { return (heights = OpenMenuHeights()).first > 0; }));
    EXPECT_EQ(heights.second, heights.first);
    EXPECT_EQ("menu item", Field(ProbeLine(*bus_, "find 'menu item' 'Device 8' VM"), 0));
    std::vector<Gtk::MenuBar *> bars;
    for (Gtk::Window *toplevel : Gtk::Window::list_toplevels()) {
        if (toplevel->get_title() == "VM") {
            bars = WidgetsBelow<Gtk::MenuBar>(toplevel);
        }
    }
    ASSERT_EQ(1u, bars.size());
    bars[0]->deactivate();
    ASSERT_TRUE(RunUntil([] { return OpenMenuHeights().first == 0; }));

    // Taller than the screen: it lies within it, scrolls, and opens again unscrolled.
    machine.devices = 60;
    const int screen = gdk_screen_get_height(gdk_screen_get_default());
    std::vector<int> first[2];
    for (int open = 0; open < 2; open++) {
        SCOPED_TRACE(open);
        Shell("xdotool windowfocus --sync " + xwindow + " key F10");
        ASSERT_TRUE(RunUntil([&] { return (heights = OpenMenuHeights()).first > 0; }));
        EXPECT_LE(heights.first, screen);
        EXPECT_GT(heights.second, screen);
        first[open] = Extents(ProbeLine(*bus_, "find 'menu item' 'Virtual machine is running' VM"));
        if (open == 0) {
            const std::vector<int> last = Extents(ProbeLine(*bus_, "find 'menu item' 'Device 60' VM"));
            Shell("xdotool mousemove " + std::to_string(last[0] + last[2] / 2) + " " +
                  std::to_string(screen / 2) + " click --repeat 12 5");
            std::vector<int> now;
            EXPECT_TRUE(RunUntil([&] {
                now = Extents(ProbeLine(*bus_, "find 'menu item' 'Virtual machine is running' VM"));
                return now[1] < first[0][1];
            })) << "the menu did not scroll";
            Shell("xdotool key Escape");
            ASSERT_TRUE(RunUntil([] { return OpenMenuHeights().first == 0; }));
        }
    }
    EXPECT_EQ(first[0], first[1]);
    bars[0]->deactivate();
    NSApp->setMainMenu(nullptr);
    w->setContentView(nullptr);
}

// The critical lines GLib, GTK, ATK and the bridge log while it is in scope.
class CriticalLines {
public:
    CriticalLines()
    {
        for (const char *domain : kDomains) {
            ids_.push_back(g_log_set_handler(domain, G_LOG_LEVEL_CRITICAL, Told, &lines_));
        }
    }
    ~CriticalLines()
    {
        for (size_t i = 0; i < ids_.size(); i++) {
            g_log_remove_handler(kDomains[i], ids_[i]);
        }
    }
    const std::string &lines() const { return lines_; }

private:
    static void Told(const gchar *domain, GLogLevelFlags, const gchar *message, gpointer lines)
    {
        *static_cast<std::string *>(lines) += std::string(domain) + ": " + message + "\n";
    }
    static constexpr const char *kDomains[] = {"GLib", "GLib-GObject", "Gtk",
                                               "Atk",  "dbind",        "atk-bridge"};
    std::vector<guint> ids_;
    std::string lines_;
};

// A closed menu made afresh, as an item gains or loses its mark, leaves its items gone on the
// bus for a while: the bridge still lists the marked one, which reads as defunct with a state
// set of its own, and a read of the whole tree then fails no check.
TEST_F(AppKitGtkAccessibleTest, AMarkedItemOfAMenuMadeAfreshIsDefunctOnTheBus)
{
    MachineMenu machine;
    machine.marked = true;
    machine.install();
    NSWindow *w = Window(NSMakeRect(100, 100, 400, 300), "VM");
    RecordingView *content;
    ASSERT_FALSE(Show(w, "VM", &content).empty());
    const CriticalLines critical;
    auto marked = [] {
        for (Gtk::Window *toplevel : Gtk::Window::list_toplevels()) {
            if (toplevel->get_title() == "VM") {
                for (auto *check : WidgetsBelow<Gtk::CheckMenuItem>(toplevel)) {
                    return check;
                }
            }
        }
        return static_cast<Gtk::CheckMenuItem *>(nullptr);
    };
    // The bus lists the marked item.
    EXPECT_EQ("check menu item",
              Field(ProbeLine(*bus_, "find 'check menu item' 'Virtual machine is off' VM"), 0));
    ASSERT_NE(nullptr, marked());
    AtkObject *gone =
        ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(GTK_WIDGET(marked()->gobj()))));

    // Without its mark the item is of another kind: the menu is made afresh once the window
    // shows the change.
    machine.marked = false;
    content->setNeedsDisplay(true);
    EXPECT_TRUE(
        RunUntil([&] { return gtk_accessible_get_widget(GTK_ACCESSIBLE(gone)) == nullptr; }));
    EXPECT_EQ(nullptr, marked());
    Probe read(*bus_, "tree");
    std::string tree;
    EXPECT_EQ(0, read.finish(&tree));
    EXPECT_NE(std::string::npos, tree.find("menu item\tVirtual machine is off\t")) << tree;
    EXPECT_EQ("", critical.lines());
    AtkStateSet *states = atk_object_ref_state_set(gone);
    ASSERT_TRUE(ATK_IS_STATE_SET(states));
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_DEFUNCT));
    g_object_unref(states);
    g_object_unref(gone);
    NSApp->setMainMenu(nullptr);
    w->setContentView(nullptr);
}

// GTK's accessible objects of widgets destroyed, which the bridge may still hold and read,
// answer a state set that says so, also of the kinds GTK answers none for.
TEST_F(AppKitGtkTest, TheAccessibleOfADestroyedWidgetIsDefunct)
{
    const struct {
        const char *kind;
        GtkWidget *(*make)();
    } cases[] = {
        {"button", [] { return gtk_button_new_with_label("OK"); }},
        {"label", [] { return gtk_label_new("Name"); }},
        {"entry", [] { return gtk_entry_new(); }},
        {"toggle button", [] { return gtk_toggle_button_new_with_label("Bold"); }},
        {"check menu item", [] { return gtk_check_menu_item_new_with_label("Mark"); }},
        {"drawing area", [] { return gtk_drawing_area_new(); }},
        {"popover", [] { return gtk_popover_new(nullptr); }},
        {"window", [] { return gtk_window_new(GTK_WINDOW_TOPLEVEL); }},
    };
    const CriticalLines critical;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        GtkWidget *widget = GTK_WIDGET(g_object_ref_sink(c.make()));
        AtkObject *object = ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(widget)));
        gtk_widget_destroy(widget);
        g_object_unref(widget);
        ASSERT_EQ(nullptr, gtk_accessible_get_widget(GTK_ACCESSIBLE(object)));
        AtkStateSet *states = atk_object_ref_state_set(object);
        EXPECT_TRUE(ATK_IS_STATE_SET(states));
        if (states != nullptr) {
            EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_DEFUNCT));
            g_object_unref(states);
        }
        g_object_unref(object);
    }
    EXPECT_EQ("", critical.lines());
}

}  // namespace

namespace {

// Key listeners as the bus's bridge keeps them: the first removes itself and the second while
// GTK walks the listeners to tell them of a key.
struct KeyListeners {
    guint first = 0;
    guint second = 0;
    int firstCalls = 0;
    int secondCalls = 0;
};
KeyListeners gKeyListeners;

gint FirstKeyListener(AtkKeyEventStruct *, gpointer)
{
    gKeyListeners.firstCalls++;
    atk_remove_key_event_listener(gKeyListeners.first);
    atk_remove_key_event_listener(gKeyListeners.second);
    return FALSE;
}

gint SecondKeyListener(AtkKeyEventStruct *, gpointer)
{
    gKeyListeners.secondCalls++;
    return FALSE;
}

// A key press handed to GTK as the display's event for the window.
void PressKey(GtkWidget *window)
{
    GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.keyval = GDK_KEY_a;
    event->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(
                                    gdk_display_get_default())));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

}  // namespace

// A key listener removed while GTK calls the listeners of a key (the bridge does so when its
// last client leaves) is removed after GTK's walk: the walk read the freed entry.
TEST_F(AppKitGtkTest, KeyListenersRemovedWhileAKeyIsToldGoOnceTheWalkHasEnded)
{
    gKeyListeners = KeyListeners{};
    gKeyListeners.first = atk_add_key_event_listener(FirstKeyListener, nullptr);
    gKeyListeners.second = atk_add_key_event_listener(SecondKeyListener, nullptr);
    ASSERT_NE(0u, gKeyListeners.first);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    RunUntil([&] { return gtk_widget_get_mapped(window); }, 5);
    PressKey(window);
    EXPECT_EQ(1, gKeyListeners.firstCalls);
    EXPECT_EQ(1, gKeyListeners.secondCalls);  // the walk went on to it
    RunUntil([] { return false; }, 0.05);
    PressKey(window);
    EXPECT_EQ(1, gKeyListeners.firstCalls);  // both gone once the loop ran
    EXPECT_EQ(1, gKeyListeners.secondCalls);
    gtk_widget_destroy(window);
}
