// Steppers: clicks on the upper and lower arrows step the value, clamped or wrapping at the
// limits, and each click sends the action once; a click beside the stepper does nothing.
#include <gtest/gtest.h>

#include <vector>

#include "appKitStepper.h"
#include "appKitWindow.h"
#include "scriptedUser.h"

namespace {

// Drives a stepper with scripted clicks and by direct calls, checking how its value stays within
// the limits. The target defined here notes the stepper's value during each action, so the
// recorded list shows both how many actions were sent and that the value had already changed when
// they arrived. The second test uses no window or target and sets values and limits directly.
class Stepped : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitTestStepped", &NSObject::Class(),
            {{"stepped:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *s = static_cast<Stepped *>(self);
                  // A sender that is not a stepper is recorded as -1, a value outside the 0 to 20
                  // range of the cases, so it cannot pass for a real step.
                  auto *stepper = dynamic_cast<NSStepper *>(inv.arguments()[0].object);
                  s->values.push_back(stepper != nullptr ? stepper->intValue() : -1);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<int> values;
};

TEST(AppKitStepperTest, ClicksStepWithinTheLimits)
{
    struct Case {
        const char *what;
        bool wraps;
        int start;
        std::vector<bool> ups;  // one click each: upper arrow (true) or lower
        // One value for each click, even when the value cannot move: from 16, two clicks up give
        // 20 and 20. Wrapping lands on the opposite limit and drops the excess, so 20 + 4 gives 0.
        // Never empty, as its last entry is read below.
        std::vector<int> sent;
    } cases[] = {
        {"steps up and down", false, 8, {true, true, false}, {12, 16, 12}},
        {"stops at the maximum", false, 16, {true, true}, {20, 20}},
        {"stops at the minimum", false, 4, {false, false}, {0, 0}},
        {"wraps past the maximum", true, 20, {true}, {0}},
        {"wraps below the minimum", true, 0, {false}, {20}},
    };
    ScriptedUser user;
    for (const Case &c : cases) {
        NSAutoreleasePool pool;  // the clicks' events
        auto *window =
            (new NSWindow)
                ->initWithContentRect(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskTitled,
                                      NSBackingStoreBuffered, false);
        auto *stepper =
            static_cast<NSStepper *>((new NSStepper)->initWithFrame(NSMakeRect(40, 30, 20, 40)));
        window->contentView()->addSubview(stepper);
        stepper->setMinValue(0);
        stepper->setMaxValue(20);
        stepper->setIncrement(4);
        stepper->setValueWraps(c.wraps);
        // Set after the limits, because a value is clamped to the range in force when it is set.
        stepper->setIntValue(c.start);
        auto *target = new Stepped;
        stepper->setTarget(target);
        stepper->setAction(sel_registerName("stepped:"));
        window->makeKeyAndOrderFront(nullptr);
        for (bool up : c.ups) {
            // The stepper spans x 40 to 60 and y 30 to 70 with y growing upward, so 60 falls in
            // the upper half and 40 in the lower.
            user.click(window, NSMakePoint(50, up ? 60 : 40));
        }
        // Beside the stepper: nothing.
        user.click(window, NSMakePoint(80, 60));
        // An action sent by the click beside the stepper would show here as an extra value.
        EXPECT_EQ(c.sent, target->values) << c.what;
        EXPECT_EQ(c.sent.back(), stepper->intValue()) << c.what;
        window->close();
        stepper->release();
        target->release();
        window->release();
    }
}

TEST(AppKitStepperTest, AValueOutsideTheRangeIsClamped)
{
    auto *stepper =
        static_cast<NSStepper *>((new NSStepper)->initWithFrame(NSMakeRect(0, 0, 1, 1)));
    // The minimum is left at its default, which the clamp of -3 to 0 below relies on.
    stepper->setMaxValue(100);
    stepper->setIntValue(500);
    EXPECT_EQ(100, stepper->intValue());
    stepper->setIntValue(-3);
    EXPECT_EQ(0, stepper->intValue());
    // Raising the minimum moves the current value at once, from 0 to 10, without another call to
    // set it.
    stepper->setMinValue(10);
    EXPECT_EQ(10, stepper->intValue());
    stepper->setMaxValue(5);  // a maximum below the minimum holds the minimum
    EXPECT_EQ(10, stepper->intValue());
    stepper->release();
}

}  // namespace
