// The borderless window as a document window: key and main on request (a refusing delegate
// still gets it deminiaturised), Close enabled and asking first, placement by the top-left
// point ignored, and keys forwarded without the window ever handling them.
#include <gtest/gtest.h>

#include "appKitRecorder.h"
#include "borderlessWindow.h"
#include "foundationText.h"
#include "scriptedUser.h"

namespace {

using ns::Sel;

class WindowDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("BorderlessTestDelegate", &NSObject::Class(),
                                      {{"borderlessWindow:shouldMakeKeyAndOrderFront:", "c@:@@",
                                        [](id self, NSInvocation &) {
                                            auto *d = static_cast<WindowDelegate *>(self);
                                            d->asked++;
                                            return NSArgument::Integer(d->allowsFront);
                                        }},
                                       {"borderlessWindow:didMakeKeyAndOrderFront:", "v@:@@",
                                        [](id self, NSInvocation &) {
                                            static_cast<WindowDelegate *>(self)->didFront++;
                                            return NSArgument();
                                        }},
                                       {"windowShouldClose:", "c@:@", [](id self, NSInvocation &) {
                                            auto *d = static_cast<WindowDelegate *>(self);
                                            d->askedClose++;
                                            return NSArgument::Integer(d->allowsClose);
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    bool allowsFront = true;
    bool allowsClose = true;
    int asked = 0, didFront = 0, askedClose = 0;
};
NS_REGISTER_CLASS(WindowDelegate);

class KeyTaker : public NSResponder {
public:
    void keyDown(NSEvent *) override { downs++; }
    void keyUp(NSEvent *) override { ups++; }
    int downs = 0, ups = 0;
};

class BorderlessWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        window =
            (new BorderlessWindow)
                ->initWithContentRect(NSMakeRect(50, 60, 800, 600), NSBackingStoreBuffered, false);
        window->setTitle("Guest");
    }
    void TearDown() override { window->release(); }
    AppKitRecorder recorder;
    NSAutoreleasePool pool;
    ScriptedUser user;
    BorderlessWindow *window = nullptr;
};

TEST_F(BorderlessWindowTest, RefusingDelegateStillDeminiaturises)
{
    WindowDelegate delegate;
    window->setDelegate(&delegate);
    struct Case {
        const char *name;
        bool allows;
        bool front;
    } cases[] = {
        {"refused", false, false},
        {"allowed", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delegate.allowsFront = c.allows;
        delegate.didFront = 0;
        window->miniaturize(nullptr);
        window->makeKeyAndOrderFront(nullptr);
        EXPECT_FALSE(window->isMiniaturized());
        EXPECT_EQ(window->isVisible(), c.front);
        EXPECT_EQ(window->isKeyWindow(), c.front);
        EXPECT_EQ(window->isMainWindow(), c.front);
        EXPECT_EQ(delegate.didFront, c.front ? 1 : 0);
    }
    window->setDelegate(nullptr);
}

TEST_F(BorderlessWindowTest, AllowFlagsDecideKeyAndMain)
{
    EXPECT_TRUE(window->respondsToSelector(Sel("allowBecomingKeyWindow")));
    window->setAllowBecomingKeyWindow(false);
    window->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isKeyWindow());
    EXPECT_TRUE(window->isMainWindow());
    EXPECT_EQ(window->performSelector(Sel("allowBecomingKeyWindow")).integer, 0);
}

TEST_F(BorderlessWindowTest, CloseEnabledAndAsksFirst)
{
    auto *menu = (new NSMenu)->initWithTitle("File");
    auto *close = (new NSMenuItem)->initWithTitle("Close", Sel("performClose:"), "w");
    close->setTag(7);
    menu->addItem(close);
    close->release();

    // A plain borderless window has no close button, so Close is off for it.
    auto *plain = (new NSWindow)
                      ->initWithContentRect(NSMakeRect(0, 0, 10, 10), NSWindowStyleMaskBorderless,
                                            NSBackingStoreBuffered, false);
    EXPECT_FALSE(plain->validateUserInterfaceItem(close));
    plain->release();

    WindowDelegate delegate;
    struct Case {
        const char *name;
        WindowDelegate *delegate;
        bool allows;
        bool closes;
        int asked;
    } cases[] = {
        {"the delegate refuses", &delegate, false, false, 1},
        {"the delegate agrees", &delegate, true, true, 1},
        {"nobody answers windowShouldClose:", nullptr, true, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delegate.askedClose = 0;
        delegate.allowsClose = c.allows;
        window->setDelegate(c.delegate);
        window->makeKeyAndOrderFront(nullptr);
        ASSERT_TRUE(window->isKeyWindow());
        EXPECT_TRUE(user.chooseMenuItemWithTag(menu, 7));
        EXPECT_TRUE(close->isEnabled());
        EXPECT_EQ(!window->isVisible(), c.closes);
        EXPECT_EQ(delegate.askedClose, c.asked);
    }
    EXPECT_EQ(recorder.beeps(), 0);
    window->setDelegate(nullptr);
    menu->release();
}

TEST_F(BorderlessWindowTest, TopLeftPlacementIgnored)
{
    NSRect before = window->frame();
    window->setFrameTopLeftPoint(NSMakePoint(5, 900));
    window->cascadeTopLeftFromPoint(NSMakePoint(300, 300));
    EXPECT_EQ(window->frame(), before);
    window->setFrame(NSMakeRect(1, 2, 30, 40), false);
    EXPECT_EQ(window->frame(), NSMakeRect(1, 2, 30, 40)) << "the frame still places it";
}

TEST_F(BorderlessWindowTest, TitleAndEditedMark)
{
    window->setDocumentEdited(true);
    EXPECT_FALSE(window->isDocumentEdited());
    EXPECT_EQ(window->miniwindowTitle(), "Guest");
}

TEST_F(BorderlessWindowTest, ForwardedKeysNeverHandledByTheWindow)
{
    KeyTaker taker;
    window->makeKeyAndOrderFront(nullptr);
    struct Case {
        const char *name;
        bool forward;
        NSResponder *next;
        int beeps, downs, ups;
    } cases[] = {
        {"forwarded, nobody takes them: dropped", true, nullptr, 0, 0, 0},
        {"forwarded to the next responder", true, &taker, 0, 1, 1},
        {"not forwarded: the window's own way ends in a beep", false, nullptr, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int beeps = recorder.beeps();
        taker.downs = taker.ups = 0;
        window->setForwardAllKeys(c.forward);
        window->setNextResponder(c.next);
        user.pressKey("a", 0);
        EXPECT_EQ(recorder.beeps() - beeps, c.beeps);
        EXPECT_EQ(taker.downs, c.downs);
        EXPECT_EQ(taker.ups, c.ups);
    }
    window->setNextResponder(nullptr);
}

}  // namespace
