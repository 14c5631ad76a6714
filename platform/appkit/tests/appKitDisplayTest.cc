// The draw pass of a window, the headless window server's pass before the loop waits, the
// display marks and screen updates the window server hears of, and the screens it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitGraphicsContext.h"
#include "appKitRecorder.h"
#include "appKitScreen.h"
#include "appKitWindow.h"
#include "foundationNotificationCenter.h"
#include "logCapture.h"
#include "runLoopPass.h"

namespace {

const uint32 kRed = 0xffff0000;
const uint32 kGreen = 0xff00ff00;
const uint32 kBlue = 0xff0000ff;

// Fills a rectangle of its own coordinates (its bounds by default) and notes its draws.
class FillView : public NSView {
public:
    FillView *init(NSRect frame, uint32 color, std::vector<std::string> *drawn, const char *name)
    {
        initWithFrame(frame);
        color_ = color;
        drawn_ = drawn;
        name_ = name;
        return this;
    }
    void setFill(NSRect rect) { fill_ = rect; }
    void setFlipped(bool on) { flipped_ = on; }
    bool isFlipped() const override { return flipped_; }
    void drawRect(NSRect dirty) override
    {
        dirtyRects.push_back(dirty);
        if (drawn_ != nullptr) {
            drawn_->push_back(name_);
        }
        AppKitGraphicsContext *context = AppKitGraphicsContext::Current();
        ASSERT_NE(context, nullptr);
        context->fillRect(NSIsEmptyRect(fill_) ? bounds() : fill_, color_);
    }
    std::vector<NSRect> dirtyRects;

private:
    uint32 color_ = 0;
    NSRect fill_;
    bool flipped_ = false;
    std::vector<std::string> *drawn_ = nullptr;
    const char *name_ = "";
};

// Draws nothing; keeps a copy of the surface as it finds it.
class ProbeView : public NSView {
public:
    void drawRect(NSRect) override
    {
        draws++;
        const AppKitSurface *s = AppKitGraphicsContext::Current()->surface();
        ASSERT_NE(s, nullptr);
        width = s->width;
        height = s->height;
        seen.clear();
        for (uint32 row = 0; row < s->height; row++) {
            seen.insert(seen.end(), s->pixels + row * s->stride,
                        s->pixels + row * s->stride + s->width);
        }
    }
    int draws = 0;
    uint32 width = 0, height = 0;
    std::vector<uint32> seen;
};

// A rectangle of window coordinates painted a colour; later ones lie on top.
struct Paint {
    NSRect rect;
    uint32 color;
};

// The pixels a window of the size shows with the paints, the first row at the top: each
// pixel takes the colour of the last paint holding its centre.
std::vector<uint32> Expected(uint32 width, uint32 height, const std::vector<Paint> &paints)
{
    std::vector<uint32> pixels(size_t(width) * height, 0);
    for (uint32 row = 0; row < height; row++) {
        for (uint32 x = 0; x < width; x++) {
            const NSPoint centre{x + 0.5, height - row - 0.5};
            for (const Paint &p : paints) {
                if (NSPointInRect(centre, p.rect)) {
                    pixels[size_t(row) * width + x] = p.color;
                }
            }
        }
    }
    return pixels;
}

std::vector<uint32> Pixels(const AppKitSurface &s)
{
    std::vector<uint32> out;
    for (uint32 row = 0; row < s.height; row++) {
        out.insert(out.end(), s.pixels + row * s.stride, s.pixels + row * s.stride + s.width);
    }
    return out;
}

using ombrix::test::RunLoopOnePass;

class AppKitDisplayTest : public testing::Test {
protected:
    NSWindow *MakeWindow(NSRect rect)
    {
        auto *window =
            (new NSWindow)
                ->initWithContentRect(rect, NSWindowStyleMaskTitled, NSBackingStoreBuffered, false);
        windows.push_back(window);
        return window;
    }
    template <typename View>
    View *Add(NSView *parent, View *view)
    {
        parent->addSubview(view);
        view->release();
        return view;
    }
    void TearDown() override
    {
        for (NSWindow *window : windows) {
            window->release();
        }
    }
    NSAutoreleasePool pool;
    std::vector<NSWindow *> windows;
    std::vector<std::string> drawn;
};

// The views within the dirty part draw parents first into the window's surface, flipped ones
// from their top; hidden views draw nothing; a pass over part of the window draws only there
// and leaves the marks of views outside it.
TEST_F(AppKitDisplayTest, TheDrawPassFillsTheMarkedViewsParentsFirstWithinTheDirtyPart)
{
    AppKitRecorder recorder;
    NSWindow *window = MakeWindow(NSMakeRect(100, 100, 40, 30));
    NSView *content = window->contentView();
    auto *a = Add(content, (new FillView)->init(NSMakeRect(4, 6, 20, 12), kRed, &drawn, "a"));
    auto *b = Add(a, (new FillView)->init(NSMakeRect(2, 3, 5, 4), kGreen, &drawn, "b"));
    auto *c = Add(a, (new FillView)->init(NSMakeRect(10, 1, 6, 5), kBlue, &drawn, "c"));
    c->setFlipped(true);
    c->setFill(NSMakeRect(0, 0, 3, 2));
    auto *hidden =
        Add(content, (new FillView)->init(NSMakeRect(0, 0, 40, 30), kGreen, &drawn, "h"));
    hidden->setHidden(true);
    auto *e = Add(content, (new FillView)->init(NSMakeRect(30, 20, 5, 5), kBlue, &drawn, "e"));
    for (NSView *v : std::vector<NSView *>{c, b, a, hidden}) {
        v->setNeedsDisplay(true);
    }

    AppKitSurface surface = recorder.drawPass(window);
    ASSERT_EQ(surface.width, 40u);
    ASSERT_EQ(surface.height, 30u);
    EXPECT_EQ(drawn, (std::vector<std::string>{"a", "b", "c", "e"}));
    EXPECT_EQ(Pixels(surface), Expected(40, 30,
                                        {{NSMakeRect(4, 6, 20, 12), kRed},
                                         {NSMakeRect(6, 9, 5, 4), kGreen},
                                         {NSMakeRect(14, 10, 3, 2), kBlue},
                                         {NSMakeRect(30, 20, 5, 5), kBlue}}));
    for (NSView *v : std::vector<NSView *>{a, b, c, e, hidden}) {
        EXPECT_FALSE(v->needsDisplay());
    }

    // Only the left 12 columns: a draws there, b lies inside, e lies outside and stays marked.
    drawn.clear();
    a->setNeedsDisplay(true);
    b->setNeedsDisplay(true);
    e->setNeedsDisplay(true);
    std::vector<uint32> pixels(40 * 30, 0);
    const AppKitSurface fresh{40, 30, 40, pixels.data()};
    AppKit_DrawWindow(window->windowNumber(), NSMakeRect(0, 0, 12, 30), &fresh);
    EXPECT_EQ(drawn, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(a->dirtyRects.back(), NSMakeRect(0, 0, 8, 12));
    EXPECT_EQ(
        pixels,
        Expected(40, 30, {{NSMakeRect(4, 6, 8, 12), kRed}, {NSMakeRect(6, 9, 5, 4), kGreen}}));
    EXPECT_TRUE(e->needsDisplay());
}

// A view draws only within its superviews, as a clip view's rows past its bottom do not reach
// what lies below it: a child half outside its parent shows its inside half, a child wholly
// outside shows nothing and keeps no mark.
TEST_F(AppKitDisplayTest, AViewDrawsOnlyWithinItsSuperviews)
{
    AppKitRecorder recorder;
    NSWindow *window = MakeWindow(NSMakeRect(100, 100, 40, 30));
    NSView *content = window->contentView();
    auto *a = Add(content, (new FillView)->init(NSMakeRect(4, 6, 20, 12), kRed, &drawn, "a"));
    auto *half = Add(a, (new FillView)->init(NSMakeRect(15, 8, 10, 10), kGreen, &drawn, "half"));
    auto *out = Add(a, (new FillView)->init(NSMakeRect(25, 0, 5, 5), kBlue, &drawn, "out"));
    for (NSView *v : std::vector<NSView *>{a, half, out}) {
        v->setNeedsDisplay(true);
    }
    AppKitSurface surface = recorder.drawPass(window);
    EXPECT_EQ(drawn, (std::vector<std::string>{"a", "half"}));
    // a spans x 4 to 24 and y 6 to 18; half would span x 19 to 29 and y 14 to 24.
    EXPECT_EQ(Pixels(surface), Expected(40, 30,
                                        {{NSMakeRect(4, 6, 20, 12), kRed},
                                         {NSMakeRect(19, 14, 5, 4), kGreen}}));
    EXPECT_FALSE(out->needsDisplay());
    EXPECT_FALSE(half->needsDisplay());
}

// A frame is in its superview's coordinates, flipped or not: a point of a child lands in the
// window where the nesting puts it, the window's point hits that child and comes back as the
// child's point.
TEST_F(AppKitDisplayTest, AChildsFrameIsInItsSuperviewsCoordinatesFlippedOrNot)
{
    const struct {
        const char *name;
        bool parentFlipped, childFlipped;
        NSPoint inWindow;
    } cases[] = {
        {"unflipped in unflipped", false, false, {16, 31}},
        {"flipped in unflipped", false, true, {16, 37}},
        {"unflipped in flipped", true, false, {16, 53}},
        {"flipped in flipped", true, true, {16, 59}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NSWindow *window = MakeWindow(NSMakeRect(100, 100, 200, 100));
        auto *parent = Add(window->contentView(),
                           (new FillView)->init(NSMakeRect(10, 20, 100, 50), kRed, nullptr, "p"));
        parent->setFlipped(c.parentFlipped);
        auto *child =
            Add(parent, (new FillView)->init(NSMakeRect(5, 10, 20, 8), kBlue, nullptr, "c"));
        child->setFlipped(c.childFlipped);
        const NSPoint base = child->convertPointToBase(NSPoint{1, 1});
        EXPECT_EQ(c.inWindow.x, base.x);
        EXPECT_EQ(c.inWindow.y, base.y);
        EXPECT_EQ(child, window->contentView()->hitTest(base));
        const NSPoint back = child->convertPointFromBase(base);
        EXPECT_EQ(1, back.x);
        EXPECT_EQ(1, back.y);
    }
}

// An image copied onto a view keeps its first row at the top as shown, flipped or not, and
// what lies outside the window is cut off.
TEST_F(AppKitDisplayTest, PixelsCopiedOntoAViewLieTopRowFirstWhereTheViewShowsThem)
{
    class PixelView : public NSView {
    public:
        bool flipped = false;
        NSPoint at;
        bool isFlipped() const override { return flipped; }
        void drawRect(NSRect) override
        {
            static const uint32 image[] = {1, 2, 3, 0, 4, 5, 6, 0};  // 3 x 2, stride 4
            AppKitGraphicsContext::Current()->drawPixels(at, image, 3, 2, 4);
        }
    };
    const struct {
        const char *name;
        NSRect frame;
        bool flipped;
        NSPoint at;
        std::vector<uint32> pixels;  // 8 x 6, rows from the top
    } cases[] = {
        {"unflipped", NSMakeRect(2, 1, 5, 4), false, {0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 4, 5,
                                                              6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"flipped", NSMakeRect(2, 1, 5, 4), true, {0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2,
                                                           3, 0, 0, 0, 0, 0, 4, 5, 6, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"past the top right corner",
         NSMakeRect(0, 0, 8, 6),
         false,
         {6, 5},
         {0, 0, 0, 0, 0, 0, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NSWindow *window = MakeWindow(NSMakeRect(0, 0, 8, 6));
        auto *view = Add(window->contentView(),
                         static_cast<PixelView *>((new PixelView)->initWithFrame(c.frame)));
        view->flipped = c.flipped;
        view->at = c.at;
        view->setNeedsDisplay(true);
        std::vector<uint32> pixels(8 * 6, 0);
        const AppKitSurface surface{8, 6, 8, pixels.data()};
        AppKit_DrawWindow(window->windowNumber(), NSMakeRect(0, 0, 8, 6), &surface);
        EXPECT_EQ(pixels, c.pixels);
    }
}

// The window server hears which part of which window needs display: the view's frame in the
// window, when the view is in one or moves into one (a view added is marked).
TEST_F(AppKitDisplayTest, AMarkTellsTheWindowServerThePartOfTheWindow)
{
    AppKitRecorder recorder;
    NSWindow *window = MakeWindow(NSMakeRect(0, 0, 200, 100));
    auto *outer = Add(window->contentView(),
                      (new FillView)->init(NSMakeRect(10, 20, 100, 50), 0, nullptr, "outer"));
    outer->setFlipped(true);
    auto *inner = Add(outer, (new FillView)->init(NSMakeRect(5, 10, 30, 15), 0, nullptr, "in"));
    inner->setNeedsDisplay(true);
    outer->setNeedsDisplay(false);

    auto *loose = (new FillView)->init(NSMakeRect(1, 2, 3, 4), 0, nullptr, "loose");
    loose->setNeedsDisplay(true);
    Add(window->contentView(), loose);

    // In the flipped outer view, inner's top edge lies 10 below outer's top (20 + 50).
    EXPECT_EQ(recorder.invalidations(window->windowNumber()),
              (std::vector<NSRect>{NSMakeRect(10, 20, 100, 50), NSMakeRect(15, 45, 30, 15),
                                   NSMakeRect(15, 45, 30, 15), NSMakeRect(1, 2, 3, 4)}));
}

// Each change of what a view shows, or of where, tells the window server the parts of the
// window to draw again: the part it leaves as well as the part it comes to.
TEST_F(AppKitDisplayTest, ChangesOfWhatAViewShowsOrWhereTellTheWindowServerBothParts)
{
    const NSRect at = NSMakeRect(10, 20, 30, 15);
    const struct {
        const char *name;
        std::function<void(NSView *content, NSTextField *label, NSButton *button)> change;
        std::vector<NSRect> told;
    } kCases[] = {
        {"a label's new string",
         [](NSView *, NSTextField *label, NSButton *) { label->setStringValue("Powered on"); },
         {at}},
        {"a label's new colour",
         [](NSView *, NSTextField *label, NSButton *) {
             label->cell()->setTextColor(NSColor::whiteColor());
         },
         {at}},
        {"hidden", [](NSView *, NSTextField *label, NSButton *) { label->setHidden(true); },
         {at}},
        {"hidden again stays quiet",
         [](NSView *, NSTextField *label, NSButton *) {
             label->setHidden(true);
             label->setHidden(true);
         },
         {at}},
        {"moved",
         [](NSView *, NSTextField *label, NSButton *) {
             label->setFrameOrigin(NSMakePoint(50, 60));
         },
         {at, NSMakeRect(50, 60, 30, 15)}},
        {"resized",
         [](NSView *, NSTextField *label, NSButton *) {
             label->setFrameSize(NSMakeSize(10, 5));
         },
         {at, NSMakeRect(10, 20, 10, 5)}},
        {"removed",
         [](NSView *, NSTextField *label, NSButton *) { label->removeFromSuperview(); }, {at}},
        {"a button's state",
         [](NSView *, NSTextField *, NSButton *button) { button->setState(NSOnState); },
         {NSMakeRect(100, 5, 20, 20)}},
        {"a button's image",
         [](NSView *, NSTextField *, NSButton *button) {
             button->setImage((new NSImage)->initWithSize(NSMakeSize(4, 4)));
         },
         {NSMakeRect(100, 5, 20, 20)}},
        {"a button disabled",
         [](NSView *, NSTextField *, NSButton *button) { button->setEnabled(false); },
         {NSMakeRect(100, 5, 20, 20)}},
        {"scrolled",
         [](NSView *content, NSTextField *, NSButton *) {
             content->setBoundsOrigin(NSMakePoint(0, 5));
         },
         {NSMakeRect(0, 0, 200, 100)}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        AppKitRecorder recorder;
        NSWindow *window = MakeWindow(NSMakeRect(0, 0, 200, 100));
        auto *holder = Add(window->contentView(), (new NSView)->initWithFrame(
                                                      NSMakeRect(0, 0, 200, 100)));
        auto *label = Add(holder, static_cast<NSTextField *>((new NSTextField)->initWithFrame(at)));
        label->setStringValue("Powered off");
        auto *button = Add(holder, static_cast<NSButton *>(
                                       (new NSButton)->initWithFrame(NSMakeRect(100, 5, 20, 20))));
        recorder.drawPass(window);
        const size_t before = recorder.invalidations(window->windowNumber()).size();
        c.change(holder, label, button);
        const std::vector<NSRect> all = recorder.invalidations(window->windowNumber());
        std::vector<NSRect> told(all.begin() + long(before), all.end());
        told.erase(std::unique(told.begin(), told.end()), told.end());
        EXPECT_EQ(told, c.told);
        NSImage *image = button->image();
        if (image != nullptr) {
            button->setImage(nullptr);
            image->release();
        }
    }
}

// What lies behind a view marked for display draws again within its part, so that nothing
// the view showed before stays below what it shows now.
TEST_F(AppKitDisplayTest, WhatLiesBehindAMarkedViewDrawsAgainWithinItsPart)
{
    AppKitRecorder recorder;
    NSWindow *window = MakeWindow(NSMakeRect(0, 0, 40, 30));
    auto *back = Add(window->contentView(),
                     (new FillView)->init(NSMakeRect(0, 0, 40, 30), kGreen, &drawn, "back"));
    auto *front =
        Add(back, (new FillView)->init(NSMakeRect(4, 6, 10, 8), kRed, &drawn, "front"));
    auto *aside =
        Add(back, (new FillView)->init(NSMakeRect(30, 20, 5, 5), kBlue, &drawn, "aside"));
    recorder.drawPass(window);
    drawn.clear();
    back->dirtyRects.clear();
    front->setNeedsDisplay(true);
    std::vector<uint32> pixels(40 * 30, 0);
    const AppKitSurface surface{40, 30, 40, pixels.data()};
    AppKit_DrawWindow(window->windowNumber(), front->frame(), &surface);
    EXPECT_EQ(drawn, (std::vector<std::string>{"back", "front"}));
    EXPECT_EQ(back->dirtyRects, std::vector<NSRect>{NSMakeRect(4, 6, 10, 8)});
    EXPECT_EQ(pixels, Expected(40, 30, {{NSMakeRect(4, 6, 10, 8), kRed}}));
    EXPECT_FALSE(aside->needsDisplay());
}

// Before the main loop waits, the headless window server draws each shown window with a
// marked part into pixels of its size, kept between passes and new after a resize; a window
// ordered out waits, and so does every window while the display's updates are off.
TEST_F(AppKitDisplayTest, HeadlessDrawsShownWindowsBeforeTheLoopWaits)
{
    ASSERT_EQ(AppKit_Backend(), AppKit_HeadlessBackend());
    NSWindow *window = MakeWindow(NSMakeRect(300, 200, 8, 6));
    window->orderFront(nullptr);
    auto *fill = Add(window->contentView(),
                     (new FillView)->init(NSMakeRect(2, 1, 4, 3), kRed, &drawn, "fill"));
    auto *probe = new ProbeView;
    probe->initWithFrame(NSMakeRect(0, 0, 1, 1));
    Add(window->contentView(), probe);
    NSWindow *away = MakeWindow(NSMakeRect(0, 0, 5, 5));
    auto *unseen =
        Add(away->contentView(), (new FillView)->init(NSMakeRect(0, 0, 5, 5), kRed, &drawn, "u"));
    unseen->setNeedsDisplay(true);
    fill->setNeedsDisplay(true);
    probe->setNeedsDisplay(true);

    RunLoopOnePass();
    EXPECT_EQ(drawn, std::vector<std::string>{"fill"});
    ASSERT_EQ(probe->draws, 1);
    EXPECT_EQ(probe->width, 8u);
    EXPECT_EQ(probe->height, 6u);
    const std::vector<uint32> red = Expected(8, 6, {{NSMakeRect(2, 1, 4, 3), kRed}});
    EXPECT_EQ(probe->seen, red);
    EXPECT_TRUE(unseen->needsDisplay());

    // The pixels stay while the size does.
    probe->setNeedsDisplay(true);
    RunLoopOnePass();
    ASSERT_EQ(probe->draws, 2);
    EXPECT_EQ(probe->seen, red);

    NSDisableScreenUpdates();
    probe->setNeedsDisplay(true);
    RunLoopOnePass();
    EXPECT_EQ(probe->draws, 2);
    NSEnableScreenUpdates();
    RunLoopOnePass();
    EXPECT_EQ(probe->draws, 3);

    window->setFrame(NSMakeRect(300, 200, 10, 7), false);
    probe->setNeedsDisplay(true);
    RunLoopOnePass();
    ASSERT_EQ(probe->draws, 4);
    EXPECT_EQ(probe->width, 10u);
    EXPECT_EQ(probe->height, 7u);
    // New pixels, drawn whole again.
    EXPECT_EQ(probe->seen, Expected(10, 7, {{NSMakeRect(2, 1, 4, 3), kRed}}));

    away->orderFront(nullptr);
    RunLoopOnePass();
    EXPECT_EQ(drawn, (std::vector<std::string>{"fill", "fill", "u"}));
}

// A window too large for pixels still draws, into none, and the log says so once.
TEST_F(AppKitDisplayTest, AWindowTooLargeForPixelsDrawsIntoNoneAndSaysSoOnce)
{
    ombrix::test::LogCapture log;
    NSWindow *window = MakeWindow(NSMakeRect(0, 0, 9000, 9000));
    window->orderFront(nullptr);
    auto *probe = new ProbeView;
    probe->initWithFrame(NSMakeRect(0, 0, 1, 1));
    Add(window->contentView(), probe);
    for (int pass = 1; pass <= 2; pass++) {
        probe->setNeedsDisplay(true);
        RunLoopOnePass();
        ASSERT_EQ(probe->draws, pass);
        EXPECT_EQ(probe->width, 0u);
        EXPECT_TRUE(probe->seen.empty());
    }
    EXPECT_EQ(log.count("AppKit headless: no surface for a window over 8192 x 8192 pixels; drawn "
                        "into none\n"),
              1u);
}

// The disables nest in the model; the window server hears of the first and the last only,
// and an enable too many is logged and changes nothing.
TEST_F(AppKitDisplayTest, ScreenUpdatesReachTheWindowServerOnTheirTransitions)
{
    AppKitRecorder recorder;
    struct Step {
        bool disable;
        bool disabledAfter;
    } steps[] = {{true, true}, {true, true}, {false, true}, {false, false}, {false, false}};
    ombrix::test::LogCapture log;
    for (const Step &s : steps) {
        if (s.disable) {
            NSDisableScreenUpdates();
        } else {
            NSEnableScreenUpdates();
        }
        EXPECT_EQ(recorder.screenUpdatesDisabled(), s.disabledAfter);
    }
    EXPECT_EQ(log.count("NSEnableScreenUpdates: screen updates are not disabled\n"), 1u);
    NSDisableScreenUpdates();
    EXPECT_TRUE(recorder.screenUpdatesDisabled());
    NSEnableScreenUpdates();
}

// However many screens the recorder holds, the model has them all; when it goes, the model
// has the headless window server's one screen again and is told.
TEST_F(AppKitDisplayTest, TheRecordersScreensLastWhileItDoes)
{
    AppKitScreenChanges watcher;
    ASSERT_EQ(NSScreen::screens().size(), 1u);
    {
        AppKitRecorder recorder;
        std::vector<NSScreenDescription> six;
        for (unsigned i = 0; i < 6; i++) {
            six.push_back({NSMakeRect(i * 800.0, 0, 800, 600), 20 + i});
        }
        recorder.setScreens(six);
        EXPECT_EQ(watcher.count(), 1);
        ASSERT_EQ(NSScreen::screens().size(), 6u);
        for (unsigned i = 0; i < 6; i++) {
            EXPECT_EQ(NSScreen::screens()[i]->displayID(), 20 + i);
            EXPECT_EQ(NSScreen::screens()[i]->frame(), six[i].frame);
        }
    }
    EXPECT_EQ(watcher.count(), 2);
    ASSERT_EQ(NSScreen::screens().size(), 1u);
    EXPECT_EQ(NSScreen::screens()[0]->frame(), NSMakeRect(0, 0, 1920, 1080));
    EXPECT_EQ(NSScreen::screens()[0]->displayID(), 1u);
}

}  // namespace
