// The code exchange view: the boxes' layout, the value as text and as a number, typing,
// deleting and moving the position, clicks, the disabled look and lengths of any size.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "appKitBitmapImageRep.h"
#include "appKitDrawing.h"
#include "appKitRecorder.h"
#include "appKitWindow.h"
#include "scriptedUser.h"
#include "vmCodeExchangeView.h"
#include "vmImageAdditions.h"

namespace {

// Reads the boxes one by one, with -1 for an empty box. This shows gaps that stringValue() hides,
// because that stops at the first empty box.
std::vector<int> Digits(VMCodeExchangeView *view)
{
    std::vector<int> out;
    for (VMCodeExchangeCell *cell : view->codeCells()) {
        out.push_back(cell->digit());
    }
    return out;
}

// Puts the view in a key window and makes it first responder, so that the scripted keys and clicks
// reach it by the window's normal event path.
class VMCodeExchangeViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 400, 100), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->makeKeyAndOrderFront(nullptr);
        view = (new VMCodeExchangeView)->initWithFrame(NSMakeRect(0, 20, 300, 60));
        window->contentView()->addSubview(view);
        window->makeFirstResponder(view);
    }
    void TearDown() override
    {
        view->removeFromSuperview();
        view->release();
        window->close();
        window->release();
    }
    void Key(const std::string &chars, unsigned short code) { user.pressKey(chars, code); }
    void ClickBox(int i)
    {
        NSRect r = view->cellRects().at(i);
        // The point lies 5 inside the box's corner and is converted from the view's coordinates,
        // as the view sits 20 above the window's bottom.
        user.click(window, view->convertPointToBase(NSPoint{r.origin.x + 5, r.origin.y + 5}));
    }
    NSAutoreleasePool pool;
    AppKitRecorder recorder;
    ScriptedUser user;
    NSWindow *window = nullptr;
    VMCodeExchangeView *view = nullptr;
};

TEST_F(VMCodeExchangeViewTest, Layout)
{
    // The spacing is what four boxes of 45 leave, shared by three gaps: (300 - 180) / 3 = 40, a
    // step of 85. At 200 it would be under 7, so the minimum applies: the step is 55 and the last
    // box ends at 165 + 45 = 210.
    struct Case {
        CGFloat width;
        std::vector<CGFloat> xs;
    } cases[] = {
        {300, {0, 85, 170, 255}},  // spacing 40
        {200, {0, 55, 110, 165}},  // the minimum 10: the last box overhangs
    };
    for (const Case &c : cases) {
        view->setFrame(NSMakeRect(0, 0, c.width, 80));
        ASSERT_EQ(view->cellRects().size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(view->cellRects()[i].origin.x, c.xs[i]) << c.width;
            EXPECT_DOUBLE_EQ(view->cellRects()[i].origin.y, 10);
            EXPECT_DOUBLE_EQ(view->cellRects()[i].size.width, 45);
        }
    }
}

TEST_F(VMCodeExchangeViewTest, Values)
{
    // The sign is dropped, short numbers are padded with zeros and long ones keep their first four
    // digits. INT_MIN has no positive int, yet must show the 2147 of 2147483648.
    struct Case {
        int number;
        std::vector<int> shown;
    } numbers[] = {
        {42, {0, 0, 4, 2}}, {-42, {0, 0, 4, 2}}, {123456, {1, 2, 3, 4}},
        {INT_MIN, {2, 1, 4, 7}}, {0, {0, 0, 0, 0}},
    };
    for (const Case &c : numbers) {
        view->setIntValue(c.number);
        EXPECT_EQ(Digits(view), c.shown) << c.number;
    }
    view->setStringValue("12x4");
    // The x empties its own box only and the 4 stays in the last one. Text, number and insert
    // position all stop at the gap, which gives "12", 12 and 2.
    EXPECT_EQ(Digits(view), (std::vector<int>{1, 2, -1, 4}));
    EXPECT_EQ(view->stringValue(), "12");
    EXPECT_EQ(view->intValue(), 12);
    EXPECT_EQ(view->insertIndex(), 2);
}

TEST_F(VMCodeExchangeViewTest, TypingDeletingAndArrows)
{
    // The same key code goes with four different digits, so it is the characters that decide what
    // is typed.
    for (const char *d : {"1", "2", "3", "4"}) {
        Key(d, 18);
    }
    EXPECT_EQ(view->stringValue(), "1234");
    EXPECT_EQ(view->insertIndex(), 4);
    // Refused keys are counted from here by their beeps, since they change nothing else that could
    // be seen.
    const int beeps = recorder.beeps();
    Key("5", 23);  // a fifth digit
    EXPECT_EQ(recorder.beeps(), beeps + 1);
    EXPECT_EQ(view->stringValue(), "1234");

    Key("", 123);  // left from past the end: onto the one before the last
    EXPECT_EQ(view->insertIndex(), 2);
    // Typing on a filled box replaces its digit and moves on by one: 1234 becomes 1294 and the
    // position 3.
    Key("9", 25);
    EXPECT_EQ(view->stringValue(), "1294");
    EXPECT_EQ(view->insertIndex(), 3);
    Key("", 124);  // not past the last box
    EXPECT_EQ(recorder.beeps(), beeps + 2);

    // Delete clears the whole code, not one digit, and puts the position back to the start. It
    // does not beep, so the total below is 4: the fifth digit, the right arrow and the two refused
    // keys that follow.
    Key("\x7f", 51);
    EXPECT_EQ(view->stringValue(), "");
    EXPECT_EQ(view->insertIndex(), 0);
    Key("\x7f", 51);  // nothing to delete
    Key("", 123);     // at the start
    EXPECT_EQ(recorder.beeps(), beeps + 4);
}

TEST_F(VMCodeExchangeViewTest, ClickPastTheTypedDigitsKeepsThePosition)
{
    Key("7", 26);
    EXPECT_EQ(view->insertIndex(), 1);
    // With one digit typed, box 1 is the next to fill. Box 2 lies beyond it, so the click is
    // ignored, while box 0 is filled and can be chosen again.
    ClickBox(2);
    EXPECT_EQ(view->insertIndex(), 1);
    ClickBox(0);
    EXPECT_EQ(view->insertIndex(), 0);
    EXPECT_EQ(window->firstResponder(), view);
}

TEST_F(VMCodeExchangeViewTest, DisabledIsGreyWithoutRing)
{
    VMCodeExchangeCell *cell = view->codeCells()[0];
    NSColor *enabledText = cell->textColor();
    view->setEnabled(false);
    EXPECT_FALSE(view->acceptsFirstResponder());
    EXPECT_FALSE(cell->isEnabled());
    EXPECT_NE(cell->textColor(), enabledText);
    EXPECT_DOUBLE_EQ(cell->borderColor()->redComponent(), 0.71);

    NSBitmapImageRep *bitmap =
        NSBitmapImageRepVMAppKitAdditions::imageRepWith32bitBuffer(nullptr, 60, 70, 0, 0);
    NSGraphicsContext *context = NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap);
    NSGraphicsContext::setCurrentContext(context);
    // Gives how far byte 2 of a pixel exceeds byte 0, which is 0 for a grey or an untouched pixel.
    // Drawing is flushed first, or the bitmap could be read too early, and y is flipped because
    // the bitmap's rows start at the top.
    auto blueAt = [&](int x, int y) {
        context->flushGraphics();
        const unsigned char *p = bitmap->bitmapBytes() + (69 - y) * bitmap->bytesPerRow() + x * 4;
        return static_cast<int>(p[2]) - static_cast<int>(p[0]);
    };
    NSRect frame = NSMakeRect(5, 5, 45, 60);
    // Both drawings go to the same bitmap, so the disabled one must come first; a ring left by the
    // enabled one would hide the difference. The point (27, 6) is at the middle of the frame's
    // bottom edge.
    cell->drawFocusRingWithFrame(frame, view);
    EXPECT_LT(blueAt(27, 6), 40);  // no ring while disabled
    view->setEnabled(true);
    cell->drawFocusRingWithFrame(frame, view);
    EXPECT_GT(blueAt(27, 6), 40);
    // The current context outlives the test, so it is reset and later drawing does not go to this
    // bitmap.
    NSGraphicsContext::setCurrentContext(nullptr);
}

TEST_F(VMCodeExchangeViewTest, LengthsAndBytesOfAnyKind)
{
    // Refused: the spacing divides by length - 1, and no row of boxes that long fits.
    for (unsigned length : {0u, 1u, 65u, 1u << 31, UINT_MAX}) {
        view->setCodeLength(length);
        EXPECT_EQ(view->codeLength(), 4u) << length;
    }
    // The two ends of the accepted range are 64 and 2, and the boxes are laid out again at once
    // for each.
    view->setCodeLength(64);
    EXPECT_EQ(view->cellRects().size(), 64u);
    view->setCodeLength(2);
    EXPECT_EQ(view->cellRects().size(), 2u);
    view->setCodeLength(6);
    view->setIntValue(42);
    EXPECT_EQ(view->stringValue(), "000042");
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    // The text starts with a zero byte, which is no digit, so the first box is empty and the value
    // ends before the digits further on.
    view->setStringValue(bytes);
    EXPECT_EQ(view->stringValue(), "");
    // Single bytes from 128 up are not valid UTF-8 on their own, and the low ones are control
    // characters; none may enter a box.
    for (int b = 1; b < 256; ++b) {
        if (b < '0' || b > '9') {
            Key(std::string(1, static_cast<char>(b)), 0);
        }
    }
    EXPECT_EQ(view->stringValue(), "");
}

}  // namespace
