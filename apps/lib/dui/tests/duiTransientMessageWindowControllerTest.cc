// The transient message over a parent window, its fade driven tick by tick on the test clock.
#include <gtest/gtest.h>

#include "appKitRecorder.h"
#include "appKitScreen.h"
#include "appKitWindow.h"
#include "cfRunLoop.h"
#include "duiTransientMessageWindowController.h"
#include "foundationValues.h"

namespace {

class DuiTransientMessageTest : public testing::Test {
protected:
    void SetUp() override
    {
        recorder.setScreens({{NSMakeRect(0, 0, 1280, 800), 1}, {NSMakeRect(1280, 0, 1024, 768), 2}});
        CFTestClockInstall(CFAbsoluteTimeGetCurrent());
        parent = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(1400, 100, 600, 400),
                                           NSWindowStyleMaskTitled, NSBackingStoreBuffered, false);
        parent->orderFront(nullptr);
    }
    void TearDown() override
    {
        Ticks(300);  // any fade still running ends or stops
        NSRelease(message);
        parent->release();
        CFTestClockRemove();
        recorder.setScreens({});
    }
    // Shows the message as the full-screen controller does: made, autoreleased, forgotten.
    void Show()
    {
        NSAutoreleasePool pool;
        auto *controller = new DUITransientMessageWindowController;
        controller->initWithMessage(NSString::stringWithUTF8String("Press the keys to leave."),
                                    parent);
        controller->autorelease();
        message = static_cast<NSWindow *>(NSRetain(controller->window()));
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n; i++) {
            NSAutoreleasePool pool;
            CFTestClockAdvance(kCFRunLoopDefaultMode, 1.0 / 60);
        }
    }
    bool Attached() const
    {
        const auto &children = parent->childWindows();
        return std::find(children.begin(), children.end(), message) != children.end();
    }

    AppKitRecorder recorder;
    NSWindow *parent = nullptr;
    NSWindow *message = nullptr;
};

}  // namespace

// Transparent until tick 30, 0.775 from tick 60 to 194, transparent again and detached at
// tick 225, when the controller goes; the bubble sits centred near the top of the parent's
// screen.
TEST_F(DuiTransientMessageTest, FadesInStaysAndFadesOutThenLeavesTheParent)
{
    Show();
    ASSERT_NE(nullptr, message);
    EXPECT_TRUE(Attached());
    EXPECT_FALSE(message->isOpaque());
    ASSERT_EQ(1u, message->contentView()->subviews().size());
    NSSize bubble = message->contentView()->subviews()[0]->frame().size;
    EXPECT_EQ(314, bubble.width);  // the text's 300 points in a margin of 7
    EXPECT_EQ(NSIntegralRect(NSMakeRect(1280 + (1024 - bubble.width) * 0.5,
                                        (768 - bubble.height) * 0.9, bubble.width,
                                        bubble.height)),
              message->frame());

    struct Step {
        int ticks;  // ticks run so far (the tick numbered ticks comes next)
        double alpha;
        bool attached;
    } steps[] = {
        {30, 0, true},      {31, 0.025, true},  {61, 0.775, true}, {195, 0.775, true},
        {196, 0.75, true},  {225, 0.025, true}, {226, 0, false},
    };
    int ran = 0;
    for (const Step &s : steps) {
        Ticks(s.ticks - ran);
        ran = s.ticks;
        EXPECT_NEAR(s.alpha, message->alphaValue(), 1e-5) << "after " << s.ticks << " ticks";
        EXPECT_EQ(s.attached, Attached()) << "after " << s.ticks << " ticks";
    }
    EXPECT_EQ(nullptr, message->windowController()) << "the controller went with its timer";
    EXPECT_EQ(1, message->retainCount());
}

// Hiding the parent stops the fade where it is; the message stays a child of the parent.
TEST_F(DuiTransientMessageTest, AHiddenParentStopsTheFadeWhereItIs)
{
    Show();
    Ticks(40);
    double alpha = message->alphaValue();
    EXPECT_NEAR(0.25, alpha, 1e-5);
    parent->orderOut(nullptr);
    Ticks(100);
    EXPECT_EQ(alpha, message->alphaValue());
    EXPECT_TRUE(Attached());
    EXPECT_EQ(nullptr, message->windowController());
}

// A parent on no screen leaves the message where its window was made.
TEST_F(DuiTransientMessageTest, AParentOnNoScreenLeavesTheMessageInPlace)
{
    parent->setFrame(NSMakeRect(9000, 9000, 600, 400), false);
    Show();
    EXPECT_EQ(NSMakePoint(0, 0), message->frame().origin);
    Ticks(61);
    EXPECT_NEAR(0.775, message->alphaValue(), 1e-5);
}
