// The view tree's references: a view taken out of the tree inside one of its own handlers, or
// by a sibling's while the superview walks its subviews, lives until the walk is past it,
// though the superview held its last reference.
#include <gtest/gtest.h>

#include <utility>

#include "appKitTrackingArea.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include "scriptedUser.h"

namespace {

// Each table row puts two views in a box, arms the first to take itself or its sibling out of the
// tree in one chosen callback, and then sets that callback off through the window, the box or
// simulated input. The hook value ties the two halves together: the view compares it with the
// callback now running, and the test's switch picks the trigger by it. A counter on the test's
// stack shows that the removal ran exactly once, and the box's list of subviews shows which view
// is left.
enum class Hook {
    Click,
    MovedToWindow,
    SuperviewResized,
    LiveResizeStarts,
    KeyEquivalent,
    PointerEntered
};

// Takes a view (itself or a sibling) out of the tree in one hook, then reads its own fields,
// as a handler goes on after its work.
class Leaver : public NSView {
public:
    Hook hook = Hook::Click;
    NSView *leaving = nullptr;
    int *ran = nullptr;

    void mouseDown(NSEvent *) override { Leave(Hook::Click); }
    void mouseEntered(NSEvent *) override { Leave(Hook::PointerEntered); }
    void viewDidMoveToWindow() override
    {
        // The callback also comes when a view loses its window, with window() null then; only the
        // arrival counts as this hook.
        if (window() != nullptr) {
            Leave(Hook::MovedToWindow);
        }
    }
    void resizeWithOldSuperviewSize(NSSize oldSize) override
    {
        // The base class does its resizing first, while this view is surely still in the tree. The
        // removal then falls in the middle of the superview's walk over its subviews.
        NSView::resizeWithOldSuperviewSize(oldSize);
        Leave(Hook::SuperviewResized);
    }
    void viewWillStartLiveResize() override { Leave(Hook::LiveResizeStarts); }
    bool performKeyEquivalent(NSEvent *event) override
    {
        // The removal comes before the base class's call, so the base class goes on working in a
        // view that has already left the tree.
        Leave(Hook::KeyEquivalent);
        return NSView::performKeyEquivalent(event);
    }

private:
    void Leave(Hook now)
    {
        // Set-up and input can reach hooks other than the armed one, and those do nothing. The
        // second view is never given a view to remove, so the null check keeps it passive in every
        // row.
        if (now != hook || leaving == nullptr) {
            return;
        }
        // The member is cleared before the call, so a hook that is entered again during the
        // removal finds null and does not remove the view twice.
        std::exchange(leaving, nullptr)->removeFromSuperview();
        // This reads a member after the removal. When the view removed itself, the box has already
        // dropped its reference, so the read depends on the caller still keeping the view alive.
        ++*ran;
    }
};

TEST(AppKitViewTreeTest, AViewLeavingTheTreeInAHandlerLivesUntilTheWalkIsPastIt)
{
    const struct {
        const char *name;
        Hook hook;
        bool itself;  // else its next sibling leaves
    } cases[] = {
        {"a click", Hook::Click, true},
        {"moving into the window", Hook::MovedToWindow, true},
        {"the superview's resize", Hook::SuperviewResized, true},
        {"the superview's resize, a sibling", Hook::SuperviewResized, false},
        {"a live resize, a sibling", Hook::LiveResizeStarts, false},
        {"a key equivalent", Hook::KeyEquivalent, true},
        {"the pointer entering, a sibling", Hook::PointerEntered, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared first, so it is destroyed last in each row, after the box and the window have
        // dropped their references.
        NSAutoreleasePool pool;
        ScriptedUser user;
        const auto window =
            NSAdopt((new NSWindow)
                        ->initWithContentRect(NSMakeRect(0, 0, 400, 300),
                                              NSWindowStyleMaskTitled | NSWindowStyleMaskResizable,
                                              NSBackingStoreBuffered, false));
        window->makeKeyAndOrderFront(nullptr);
        const auto box = NSAdopt((new NSView)->initWithFrame(NSMakeRect(0, 0, 200, 200)));
        auto *first = static_cast<Leaver *>((new Leaver)->initWithFrame(NSMakeRect(0, 0, 50, 50)));
        auto *second =
            static_cast<Leaver *>((new Leaver)->initWithFrame(NSMakeRect(100, 100, 50, 50)));
        int ran = 0;
        first->hook = c.hook;
        first->leaving = c.itself ? static_cast<NSView *>(first) : second;
        first->ran = &ran;
        // With NSTrackingInVisibleRect the area follows the view's visible part, so the empty
        // rectangle given here does not matter. The view owns the area and so gets mouseEntered
        // itself.
        first->addTrackingArea(
            NSAdopt(new NSTrackingArea(NSRect{},
                                       NSTrackingMouseEnteredAndExited | NSTrackingActiveAlways |
                                           NSTrackingInVisibleRect,
                                       first, nullptr))
                .get());
        box->addSubview(first);
        box->addSubview(second);
        // The box holds the only references.
        first->release();
        second->release();
        NSView *stays = c.itself ? static_cast<NSView *>(second) : first;

        // For the MovedToWindow row this call is itself the trigger, which is why that case in the
        // switch below does nothing.
        window->contentView()->addSubview(box.get());
        switch (c.hook) {
            case Hook::Click:
                // The box lies at the content's origin, so (10, 10) falls in the first view, which
                // covers 0 to 50 each way, and not in the second, which starts at 100.
                user.click(window.get(), NSMakePoint(10, 10));
                break;
            case Hook::MovedToWindow:
                break;
            case Hook::SuperviewResized:
                box->setFrameSize(NSMakeSize(300, 250));
                break;
            case Hook::LiveResizeStarts:
                window->beginLiveResize();
                window->endLiveResize();
                break;
            case Hook::KeyEquivalent:
                window->performKeyEquivalent(NSEvent::keyEvent(NSEventTypeKeyDown,
                                                               NSEventModifierFlagCommand,
                                                               window->windowNumber(), "k", 40));
                break;
            case Hook::PointerEntered:
                user.sendEvent(NSEvent::mouseEvent(NSEventTypeMouseMoved, NSMakePoint(10, 10), 0,
                                                   window->windowNumber(), 0));
                break;
        }
        EXPECT_EQ(1, ran);
        // An assertion that stops the test, since the next line reads element 0 and needs the list
        // not to be empty.
        ASSERT_EQ(1u, box->subviews().size());
        EXPECT_EQ(stays, box->subviews()[0]);
        EXPECT_EQ(window.get(), stays->window()) << "the walk went on to the view that stayed";
        window->close();
    }
}

}  // namespace
