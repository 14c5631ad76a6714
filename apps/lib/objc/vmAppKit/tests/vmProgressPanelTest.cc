// The progress panel shown in a host view from its interface file, its bar's modes, the
// cancel button, and the progress indicator that acts as a button.
#include <gtest/gtest.h>

#include "appKitResponder.h"
#include "appKitNib.h"
#include "foundationValues.h"
#include "vmProgressPanel.h"

namespace {

// The same name registers the builder and loads the panel; the two must match for the panel to
// find its view.
const char *const kNib = "vmProgressPanelTest";

// Records the cancels and clicks it is sent, with their argument.
class Recorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // The table maps each selector to a function, so sending the selector to the object ends
        // in Note. The type string stands for a void method with self, the selector and one object
        // argument.
        static const NSClassInfo info(
            "VMProgressPanelRecorder", &NSObject::Class(),
            {{"progressDidEnd:", "v@:@",
              [](id self, NSInvocation &inv) { return Note(self, inv, "ended"); }},
             {"onClick:", "v@:@",
              [](id self, NSInvocation &inv) { return Note(self, inv, "click"); }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> calls;
    std::vector<id> arguments;

private:
    // Adds one entry to each vector per message, so equal indexes belong together. The argument is
    // stored as a plain pointer and not retained, so it must be read while the object lives.
    static NSArgument Note(id self, NSInvocation &inv, const char *what)
    {
        auto *r = static_cast<Recorder *>(self);
        r->calls.push_back(what);
        r->arguments.push_back(inv.arguments().at(0).object);
        return NSArgument();
    }
};

class VMProgressPanelTest : public ::testing::Test {
protected:
    // Runs once for the suite, but the registered builder runs for each panel loaded, with that
    // panel as owner, so every test gets fresh views.
    static void SetUpTestSuite()
    {
        // The interface file: a view with the bar, the status field and the cancel button.
        NSNibRegisterBuilder(kNib, [](id owner) {
            auto *panel = static_cast<VMProgressPanel *>(owner);
            NSView *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 300, 40));
            auto *bar = static_cast<NSProgressIndicator *>(
                (new NSProgressIndicator)->initWithFrame(NSMakeRect(0, 20, 300, 20)));
            auto *field = static_cast<NSTextField *>(
                (new NSTextField)->initWithFrame(NSMakeRect(0, 0, 200, 20)));
            auto *button =
                static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(200, 0, 100, 20)));
            // This connection lets performClick reach the panel's cancelProgress:, which then
            // tells the delegate.
            button->setTarget(panel);
            button->setAction(sel_registerName("cancelProgress:"));
            for (NSView *subview : std::initializer_list<NSView *>{bar, field, button}) {
                view->addSubview(subview);
                // Gives up the reference from creation; from here the superview keeps the subview
                // alive.
                subview->release();
            }
            // The builder has to fill these outlets itself, because the tests and the panel reach
            // the controls through them.
            panel->setProgressBar(bar);
            panel->setStatusField(field);
            panel->setActionButton(button);
            panel->setView(view);
            return std::vector<id>{view};
        });
    }
    void SetUp() override
    {
        host = (new NSView)->initWithFrame(NSMakeRect(0, 0, 400, 100));
        otherHost = (new NSView)->initWithFrame(NSMakeRect(0, 0, 400, 100));
        panel = (new VMProgressPanel)->initWithNibName(kNib);
        ASSERT_NE(nullptr, panel);
    }
    void TearDown() override
    {
        panel->release();
        host->release();
        otherHost->release();
    }

    // Declared first and so destroyed last, after the delegate and after TearDown has released the
    // panel and hosts.
    NSAutoreleasePool pool;
    NSView *host = nullptr;
    NSView *otherHost = nullptr;
    VMProgressPanel *panel = nullptr;
    Recorder delegate;
    SEL didEnd = sel_registerName("progressDidEnd:");
};

TEST_F(VMProgressPanelTest, ABeginShowsTheViewInTheHostWithAnIndeterminateBarAndEndTakesItOut)
{
    // Both controls are first put into the opposite state, so the checks below prove that the
    // begin resets them.
    panel->progressBar()->setIndeterminate(false);
    panel->actionButton()->setEnabled(false);
    panel->beginPanelForView(host, &delegate, didEnd);
    EXPECT_EQ(host, panel->view()->superview());
    EXPECT_TRUE(panel->progressBar()->isIndeterminate());
    EXPECT_FALSE(panel->progressBar()->isAnimating()) << "the owner starts the animation";
    EXPECT_TRUE(panel->actionButton()->isEnabled());
    // The bar is already indeterminate, yet this call on the panel is what starts its animation.
    panel->setIndeterminate(true);
    EXPECT_TRUE(panel->progressBar()->isAnimating());
    panel->setDisplayText("Importing");
    EXPECT_EQ("Importing", panel->statusField()->stringValue());
    // Ending undoes the whole begin: the view leaves the host, the bar stops, and host and
    // delegate are forgotten.
    panel->endPanel();
    EXPECT_EQ(nullptr, panel->view()->superview());
    EXPECT_FALSE(panel->progressBar()->isAnimating());
    EXPECT_EQ(nullptr, panel->parentView());
    EXPECT_EQ(nullptr, panel->modalDelegate());
}

TEST_F(VMProgressPanelTest, APercentageMakesTheBarDeterminateAndStopsIt)
{
    panel->beginPanelForView(host, &delegate, didEnd);
    // Starts the animation first; otherwise the check that it has stopped would pass without
    // proving anything.
    panel->setIndeterminate(true);
    panel->setProgressBarIntValue(45);
    EXPECT_FALSE(panel->progressBar()->isIndeterminate());
    // The panel takes whole percents and hands the bar a fraction, so 45 becomes 0.45.
    EXPECT_DOUBLE_EQ(0.45, panel->progressBar()->doubleValue());
    EXPECT_FALSE(panel->progressBar()->isAnimating());
    panel->endPanel();
}

TEST_F(VMProgressPanelTest, TheCancelButtonTellsTheDelegateOnceAndTheViewStaysUp)
{
    panel->beginPanelForView(host, &delegate, didEnd);
    EXPECT_TRUE(panel->actionButton()->performClick());
    ASSERT_EQ((std::vector<std::string>{"ended"}), delegate.calls);
    // The delegate's argument is a number holding 0, not the button or the panel.
    auto *zero = dynamic_cast<NSNumber *>(delegate.arguments.at(0));
    ASSERT_NE(nullptr, zero);
    EXPECT_EQ(0, zero->intValue());
    EXPECT_FALSE(panel->actionButton()->isEnabled());
    // The first cancel disabled the button, so this click is refused and the delegate's count
    // stays at one.
    EXPECT_FALSE(panel->actionButton()->performClick()) << "a second cancel is impossible";
    EXPECT_EQ(1u, delegate.calls.size());
    EXPECT_EQ(host, panel->view()->superview()) << "up until the owner ends it";
    panel->endPanel();
}

TEST_F(VMProgressPanelTest, ACancelWithoutADelegateOnlyDisablesTheButton)
{
    // The selector is given without an object to receive it, so the cancel must check for the
    // delegate before sending.
    panel->beginPanelForView(host, nullptr, didEnd);
    panel->cancelProgress(nullptr);
    EXPECT_FALSE(panel->actionButton()->isEnabled());
    EXPECT_EQ(host, panel->view()->superview());
    EXPECT_TRUE(delegate.calls.empty());
    panel->endPanel();
}

TEST_F(VMProgressPanelTest, ABeginWhileShownKeepsTheFirstHostAndDelegate)
{
    // A local that is gone before TearDown runs; the last endPanel makes the panel drop its
    // pointer to it in time.
    Recorder other;
    panel->beginPanelForView(host, &delegate, didEnd);
    // Ignored as a whole: neither the host nor the delegate is replaced while the first showing
    // lasts.
    panel->beginPanelForView(otherHost, &other, didEnd);
    EXPECT_EQ(host, panel->parentView());
    EXPECT_EQ(&delegate, panel->modalDelegate());
    EXPECT_EQ(host, panel->view()->superview());
    panel->endPanel();
    panel->beginPanelForView(otherHost, &other, didEnd);
    EXPECT_EQ(otherHost, panel->view()->superview()) << "a begin after the end is a new one";
    panel->endPanel();
}

TEST_F(VMProgressPanelTest, ANilHostViewIsAProgrammingError)
{
    try {
        panel->beginPanelForView(nullptr, &delegate, didEnd);
        // Reached only when the call returns normally, which turns a missing exception into a
        // failure.
        FAIL() << "no exception";
    } catch (const NSException &e) {
        EXPECT_EQ("View must not be nil", e.reason());
    }
    // The refusal leaves nothing behind: the delegate passed along with the nil view was not kept.
    EXPECT_EQ(nullptr, panel->modalDelegate());
}

TEST(VMProgressPanel, WithoutItsInterfaceFileThereIsNoPanel)
{
    NSAutoreleasePool pool;
    // The initializer reports the failure by returning null, so callers must use its result and
    // not the pointer from new.
    EXPECT_EQ(nullptr, (new VMProgressPanel)->initWithNibName("noSuchProgressPanel"));
}

TEST(VMProgressIndicator, AClickSendsTheActionToTheTarget)
{
    NSAutoreleasePool pool;
    Recorder target;
    auto *indicator = static_cast<VMProgressIndicator *>(
        (new VMProgressIndicator)->initWithFrame(NSMakeRect(0, 0, 100, 16)));
    EXPECT_TRUE(indicator->acceptsFirstResponder());
    NSEvent *down = NSEvent::mouseEvent(NSEventTypeLeftMouseDown, NSMakePoint(1, 1), 0, 0, 1);
    indicator->mouseDown(down);  // no action yet: nothing
    // The same event that did nothing before now sends the action, since target and action are
    // both set.
    indicator->setTarget(&target);
    indicator->setAction(sel_registerName("onClick:"));
    indicator->mouseDown(down);
    EXPECT_EQ((std::vector<std::string>{"click"}), target.calls);
    // The indicator passes itself as the sender, as a button would.
    EXPECT_EQ(indicator, target.arguments.at(0));
    indicator->release();
}

}  // namespace
