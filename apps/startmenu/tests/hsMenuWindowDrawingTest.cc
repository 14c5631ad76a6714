// The start-menu window: the panel's look and behaviour, its background drawn into bitmaps
// in both colour variants, the pointer reaching the delegate through the background's
// tracking area, and the pop-up's title with its triangle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "hsBorderlessWindow.h"
#include "hsCanvas.h"
#include "hsDrawing.h"
#include "hsThemeView.h"
#include "hsTitlePopUpButton.h"

using ombrix::test::Canvas;
using ombrix::test::ColorVariantHome;

namespace {

// The window's delegate: fixed pane frames, and what it heard.
class PaneDelegate : public NSResponder, public HSMenuWindowDelegate {
public:
    NSRect leftPaneFrameForWindow(NSWindow *) override { return NSMakeRect(10, 10, 80, 250); }
    NSRect rightPaneFrameForWindow(NSWindow *) override { return NSMakeRect(100, 10, 90, 250); }
    NSRect topPaneFrameForWindow(NSWindow *) override { return NSMakeRect(0, 270, 200, 30); }
    void flagsChanged(NSEvent *event) override
    {
        heard.push_back("flags " + std::to_string(event->modifierFlags()));
    }
    void mouseMoved(NSEvent *) override { heard.push_back("moved"); }
    void mouseEntered(NSEvent *) override { heard.push_back("entered"); }
    void mouseExited(NSEvent *) override { heard.push_back("exited"); }
    std::vector<std::string> heard;
};

class HSMenuWindowDrawingTest : public ::testing::Test {
protected:
    HSMenuWindowDrawingTest()
    {
        NSApplication::sharedApplication();
        window = (new HSBorderlessWindow)
                     ->initWithContentRect(NSMakeRect(100, 200, 200, 300),
                                           NSWindowStyleMaskTitled | NSWindowStyleMaskResizable,
                                           NSBackingStoreBuffered, false);
        window->setReleasedWhenClosed(false);
        window->setDelegate(&delegate);
        theme = (new HSThemeView)->initWithFrame(NSMakeRect(0, 0, 200, 300));
        window->setContentView(theme);
        theme->release();
    }
    ~HSMenuWindowDrawingTest() override
    {
        window->orderOut(nullptr);
        window->close();
        window->release();
    }
    NSAutoreleasePool pool;
    PaneDelegate delegate;
    HSBorderlessWindow *window = nullptr;
    NSView *theme = nullptr;
};

TEST_F(HSMenuWindowDrawingTest, WhateverTheMaskTheWindowIsABorderlessPanelThatBecomesKey)
{
    EXPECT_EQ(NSWindowStyleMaskNonactivatingPanel, window->styleMask());
    EXPECT_TRUE(window->isNonactivating());
    EXPECT_EQ(NSStatusWindowLevel + 1, window->level());
    EXPECT_EQ(NSWindowCollectionBehaviorCanJoinAllSpaces, window->collectionBehavior());
    EXPECT_TRUE(window->hasShadow());
    EXPECT_FALSE(window->isOpaque());
    EXPECT_FALSE(HSWindowBlurAvailable());
    window->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_TRUE(window->canBecomeMainWindow());
}

TEST_F(HSMenuWindowDrawingTest, ModifierChangesAndThePointerReachTheDelegate)
{
    window->makeKeyAndOrderFront(nullptr);
    window->sendEvent(NSEvent::keyEvent(NSEventTypeFlagsChanged, NSEventModifierFlagOption,
                                        window->windowNumber(), "", 58));
    window->sendEvent(NSEvent::keyEvent(NSEventTypeKeyDown, 0, window->windowNumber(), "a", 0));
    for (NSPoint at : {NSMakePoint(50, 50), NSMakePoint(60, 60), NSMakePoint(500, 60)}) {
        window->sendEvent(
            NSEvent::mouseEvent(NSEventTypeMouseMoved, at, 0, window->windowNumber(), 0));
    }
    EXPECT_EQ((std::vector<std::string>{"flags " + std::to_string(NSEventModifierFlagOption),
                                        "entered", "moved", "moved", "exited"}),
              delegate.heard);
    // The area follows the view's size and stays one.
    theme->setFrameSize(NSMakeSize(300, 300));
    EXPECT_EQ(1u, theme->trackingAreas().size());
    EXPECT_EQ(&delegate, theme->trackingAreas()[0]->owner());
}

TEST_F(HSMenuWindowDrawingTest, TheBackgroundDrawsTheOutlinePanesAndStripInTheVariant)
{
    const struct {
        int variant;
        std::array<int, 4> strip;  // the middle of the strip (not premultiplied colours ~0.95)
    } cases[] = {{-1, {48, 84, 232, 242}}, {3, {48, 84, 232, 242}}, {6, {93, 102, 112, 242}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variant);
        ColorVariantHome home(c.variant);
        Canvas canvas(200, 300);
        static_cast<HSThemeView *>(theme)->setBackgroundImage(nullptr);
        theme->drawRect(theme->bounds());
        // No capture here: no background image, the translucent fill over the clear window.
        EXPECT_EQ(nullptr, static_cast<HSThemeView *>(theme)->backgroundImage());
        const std::array<int, 4> body = canvas.at(50, 100);
        EXPECT_NEAR(92, body[0], 1);
        EXPECT_NEAR(102, body[3], 1);
        EXPECT_EQ((std::array<int, 4>{255, 255, 255, 255}), canvas.at(150, 100));
        const std::array<int, 4> strip = canvas.at(100, 285);
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(c.strip[i], strip[i], 8) << i;
        }
        // The strip's bottom line darkens it; the strip leaves 1 point at each side.
        EXPECT_LT(canvas.at(100, 270)[2], canvas.at(100, 272)[2]);
        // (the outline's white stroke, half inside, is all there is at the edge).
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(128, canvas.at(0, 285)[i], 3) << i;
        }
        // Square top corners, rounded bottom ones.
        EXPECT_NE(0, canvas.at(0, 299)[3]);
        EXPECT_NE(0, canvas.at(199, 299)[3]);
        EXPECT_EQ(0, canvas.at(0, 0)[3]);
        EXPECT_EQ(0, canvas.at(199, 0)[3]);
        EXPECT_NE(0, canvas.at(5, 5)[3]);
    }
}

TEST_F(HSMenuWindowDrawingTest, ThePopUpTruncatesInTheMiddleAndTheTriangleFollows)
{
    const struct {
        std::string title;
        int textEnd, triangleX;  // bold 12: 8 points a character
    } cases[] = {
        {"VM", 14 + 16, 14 + 16 + 7},
        // 30 characters in 100 - 40 = 60 points: 7 shown ("abc…xyz"), the triangle at 14 + 60 + 7.
        {"abcdefghijklmnopqrstuvwxyz0123", 14 + 56, 14 + 60 + 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        Canvas canvas(100, 20);
        auto *popUp = static_cast<HSTitlePopUpButton *>(
            (new HSTitlePopUpButton)->initWithFrame(NSMakeRect(0, 0, 100, 20)));
        popUp->addItemWithTitle(c.title);
        popUp->selectItemAtIndex(0);
        popUp->drawRect(popUp->bounds());
        int last = -1;
        for (int x = 0; x < c.triangleX; x++) {
            last = canvas.inkIn(x, 0, x + 1, 20) ? x : last;
        }
        EXPECT_EQ(c.textEnd - 1, last);
        EXPECT_FALSE(canvas.inkIn(0, 0, 14, 20));
        // The triangle points down: wide at its top row (7), narrow at its bottom (12).
        EXPECT_EQ((std::array<int, 4>{255, 255, 255, 255}), canvas.top(c.triangleX + 1, 7));
        EXPECT_EQ(0, canvas.top(c.triangleX + 1, 12)[3]);
        EXPECT_FALSE(canvas.inkIn(c.triangleX + 8, 0, 100, 20));
        popUp->release();
    }
}

// A title is shortened as the model does it, at its tail or in its middle.
TEST(HSTitleTruncation, TailAndMiddle)
{
    NSAutoreleasePool pool;
    NSFont *font = NSFont::systemFontOfSize(12);  // 8 points a character
    const struct {
        const char *text;
        CGFloat width;
        int how;
        const char *shown;
    } cases[] = {
        {"abcdef", 48, NSLineBreakByTruncatingTail, "abcdef"},
        {"abcdef", 40, NSLineBreakByTruncatingTail, "abcd\xE2\x80\xA6"},
        {"abcdefghij", 40, NSLineBreakByTruncatingMiddle, "ab\xE2\x80\xA6ij"},
        {"abcdefghij", 48, NSLineBreakByTruncatingMiddle, "abc\xE2\x80\xA6ij"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 16, NSLineBreakByTruncatingTail, "\xC3\xA9\xE2\x80\xA6"},
        {"abc", 0, NSLineBreakByTruncatingMiddle, "\xE2\x80\xA6"},
        {"abc", -1e300, NSLineBreakByTruncatingTail, "\xE2\x80\xA6"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.shown, NSTruncatedLine(c.text, font, c.width, c.how)) << c.text << c.width;
    }
}

}  // namespace
