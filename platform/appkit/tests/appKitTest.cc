// The application model as a scripted user drives it: the window tree as text, sheets and
// alerts answered from the queue, menu validation along the responder chain and events
// the model does not know.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitBitmapImageRep.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitResponder.h"
#include "appKitWindow.h"
#include "appKitDrag.h"
#include "appKitMenu.h"
#include "appKitOpenPanel.h"
#include "appKitRecorder.h"
#include "appKitScreen.h"
#include "appKitView.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "scriptedUser.h"

namespace {

using ns::Sel;

// Records the did-end calls of sheets and the actions it takes; validates by a switch.
class Recorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // The table of methods is built once, on the first call. An encoding such as "v@:@i@"
        // names the result, the receiver and the selector before the arguments, so argument 0 of
        // an invocation belongs to the fourth letter.
        static const NSClassInfo info(
            "AppKitTestRecorder", &NSObject::Class(),
            {{"sheetDidEnd:returnCode:contextInfo:", "v@:@i@",
              [](id self, NSInvocation &inv) {
                  auto *r = static_cast<Recorder *>(self);
                  // The objects are noted as bare pointers and not retained. A test may compare
                  // them with what it passed in, but this record does not keep them alive.
                  r->ended.push_back({inv.arguments()[0].object, (int)inv.arguments()[1].integer,
                                      inv.arguments()[2].object});
                  return NSArgument();
              }},
             {"toggleThing:", "v@:@",
              [](id self, NSInvocation &inv) {
                  static_cast<Recorder *>(self)->actions.push_back(inv.arguments()[0].object);
                  return NSArgument();
              }},
             {"validateMenuItem:", "c@:@", [](id self, NSInvocation &) {
                  // The answer for every menu item is the same switch, whatever item is asked
                  // about.
                  return NSArgument::Integer(static_cast<Recorder *>(self)->enables);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    struct End {
        id sheet;
        int code;
        id context;
    };
    std::vector<End> ended;
    std::vector<id> actions;
    bool enables = true;
};
NS_REGISTER_CLASS(Recorder);

// A view on the responder chain that takes the action when asked to.
class ActionView : public NSView {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("AppKitTestActionView", &NSView::Class(),
                                      {{"toggleThing:", "v@:@", [](id self, NSInvocation &) {
                                            // Only a count is kept. The class lists no
                                            // validateMenuItem: of its own, which the menu test
                                            // relies on: an item answered by this view is enabled
                                            // without being validated.
                                            static_cast<ActionView *>(self)->taken++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Without this the window would not make the view its first responder, and the tests that
    // begin the chain at it could not do so.
    bool acceptsFirstResponder() override { return true; }
    int taken = 0;
};

class AppKitTest : public testing::Test {
protected:
    NSWindow *MakeWindow(NSRect rect,
                         unsigned style = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable)
    {
        auto *window =
            (new NSWindow)->initWithContentRect(rect, style, NSBackingStoreBuffered, false);
        // The fixture keeps the reference from new and releases it in TearDown, so a test must not
        // release a window made here.
        windows.push_back(window);
        return window;
    }
    void TearDown() override
    {
        for (NSWindow *window : windows) {
            window->release();
        }
        // The application object is shared between tests while the delegates are locals of a test
        // body, so the pointer must not be left for the next test.
        NSApp->setDelegate(nullptr);
    }
    // Members go in reverse order: the scripted user before the pool, and the pool before the
    // recorder. Objects freed by the pool at the end still find the recorder in place.
    AppKitRecorder recorder;
    NSAutoreleasePool pool;
    ScriptedUser user;
    std::vector<NSWindow *> windows;
};

TEST_F(AppKitTest, WindowTreeDumpsAsText)
{
    NSWindow *window = MakeWindow(NSMakeRect(100, 200, 640, 480));
    window->setTitle("Library");
    auto *scroll = (new NSScrollView)->initWithFrame(NSMakeRect(0, 0, 640, 440));
    auto *bar = (new NSView)->initWithFrame(NSMakeRect(0, 440, 640, 40));
    // A hidden view stays in the tree, so the dump lists it with "hidden" at the end of its line.
    bar->setHidden(true);
    window->contentView()->addSubview(scroll);
    window->contentView()->addSubview(bar);
    scroll->release();
    bar->release();
    // The child is never ordered front by the test, and the dump accordingly shows it without
    // "visible".
    NSWindow *child = MakeWindow(NSMakeRect(10, 10, 50, 20), NSWindowStyleMaskBorderless);
    window->addChildWindow(child);
    window->makeKeyAndOrderFront(nullptr);

    // Window numbers depend on the windows made earlier in the process, so the expected text is
    // built from the actual ones.
    std::string n = std::to_string(window->windowNumber());
    std::string c = std::to_string(child->windowNumber());
    // The whole text is compared, so the child may appear only under its parent and not again at
    // the top level. The clip view was not added here: it comes with the scroll view.
    EXPECT_EQ(ScriptedUser::dumpWindows(),
              "window " + n +
                  " NSWindow \"Library\" frame={{100, 200}, {640, 480}} visible key main\n"
                  "  NSView frame={{0, 0}, {640, 480}}\n"
                  "    NSScrollView frame={{0, 0}, {640, 440}}\n"
                  "      NSClipView frame={{0, 0}, {640, 440}} bounds={{0, 0}, {640, 440}}\n"
                  "    NSView frame={{0, 440}, {640, 40}} hidden\n"
                  "  child: window " +
                  c +
                  " NSWindow \"\" frame={{10, 10}, {50, 20}}\n"
                  "    NSView frame={{0, 0}, {50, 20}}\n");
}

TEST_F(AppKitTest, CyclesInTheTreesAreRefused)
{
    auto *outer = (new NSView)->initWithFrame(NSMakeRect(0, 0, 10, 10));
    auto *inner = (new NSView)->initWithFrame(NSMakeRect(0, 0, 5, 5));
    // This one link is legal. The two calls after it try to put a view inside its own descendant
    // and inside itself, and both must leave the tree as it is.
    outer->addSubview(inner);
    inner->addSubview(outer);
    inner->addSubview(inner);
    EXPECT_EQ(outer->superview(), nullptr);
    EXPECT_TRUE(inner->subviews().empty());
    // The outer view still holds the inner one, so this gives back only the test's reference.
    inner->release();
    outer->release();

    NSWindow *parent = MakeWindow(NSMakeRect(0, 0, 10, 10));
    NSWindow *child = MakeWindow(NSMakeRect(0, 0, 5, 5));
    parent->addChildWindow(child);
    child->addChildWindow(parent);
    parent->addChildWindow(parent);
    EXPECT_EQ(parent->parentWindow(), nullptr);
    EXPECT_EQ(parent->childWindows().size(), 1u);
    // The dump walks from parents to children, so a cycle among the windows would keep it from
    // coming back. Returning some text is the proof here.
    EXPECT_FALSE(ScriptedUser::dumpWindows().empty());
}

TEST_F(AppKitTest, SheetAnsweredFromQueueReachesDidEndWithCode)
{
    NSWindow *window = MakeWindow(NSMakeRect(0, 0, 400, 300));
    NSWindow *sheet = MakeWindow(NSMakeRect(0, 0, 200, 100));
    Recorder delegate;
    NSString *context = NSString::stringWithUTF8String("ctx");
    // The answer is queued before the sheet begins and waits there until the scripted user's run
    // takes it.
    user.answerWithCode(7);

    NSApp->beginSheet(sheet, window, &delegate, Sel("sheetDidEnd:returnCode:contextInfo:"),
                      context);
    // The sheet is attached as soon as it begins. The answer is delivered only while runUntil
    // runs, so the attached state can still be seen here.
    EXPECT_EQ(window->attachedSheet(), sheet);
    EXPECT_NE(ScriptedUser::dumpWindow(window).find("  sheet: window"), std::string::npos);
    // An ASSERT, because the lines below read ended[0] and would go out of range if no call had
    // come.
    ASSERT_TRUE(user.runUntil([&] { return !delegate.ended.empty(); }));
    EXPECT_EQ(delegate.ended[0].sheet, sheet);
    EXPECT_EQ(delegate.ended[0].code, 7);
    EXPECT_EQ(delegate.ended[0].context, context);
    EXPECT_EQ(window->attachedSheet(), nullptr);

    // A second sheet finds no answer: it stays up and is reported, nothing hangs.
    NSApp->beginSheet(sheet, window, &delegate, Sel("sheetDidEnd:returnCode:contextInfo:"),
                      nullptr);
    // The queue's only answer was used by the first sheet. The run is bounded by its second
    // argument, so it returns false instead of waiting.
    EXPECT_FALSE(user.runUntil([&] { return delegate.ended.size() > 1; }, 5));
    EXPECT_EQ(user.unanswered().size(), 1u);
    // The sheet is ended by hand while the local delegate still exists, since ending it can call
    // the did-end selector.
    NSApp->endSheet(sheet, 0);
}

TEST_F(AppKitTest, SheetOutlivesItsWindowsOwner)
{
    // Made without MakeWindow because the test releases this window itself. In the fixture's list
    // it would be released a second time.
    auto *window = (new NSWindow)
                       ->initWithContentRect(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskTitled,
                                             NSBackingStoreBuffered, false);
    NSWindow *sheet = MakeWindow(NSMakeRect(0, 0, 200, 100));
    Recorder delegate;
    user.answerWithCode(3);
    NSApp->beginSheet(sheet, window, &delegate, Sel("sheetDidEnd:returnCode:contextInfo:"),
                      nullptr);
    // The test gives up its only reference while the sheet is up. The did-end call must still
    // arrive, and the sheet must not be left pointing at its former parent.
    window->release();
    ASSERT_TRUE(user.runUntil([&] { return !delegate.ended.empty(); }));
    EXPECT_EQ(delegate.ended[0].code, 3);
    EXPECT_EQ(sheet->sheetParent(), nullptr);
}

TEST_F(AppKitTest, DocumentMovedToAnotherClipView)
{
    auto *first = new NSClipView;
    auto *second = new NSClipView;
    auto *document = (new NSView)->initWithFrame(NSMakeRect(0, 0, 50, 50));
    first->setDocumentView(document);
    // A document has one superview, so taking it into the second clip view must also clear the
    // first one's record of it.
    second->setDocumentView(document);
    EXPECT_EQ(first->documentView(), nullptr);
    // If the first clip view still counted the document as its own, this call would pull it out of
    // the second.
    first->setDocumentView(nullptr);
    EXPECT_EQ(document->superview(), second) << "the old clip view no longer touches it";
    document->release();
    first->release();
    second->release();
}

TEST_F(AppKitTest, ModalAlertAnswered)
{
    auto *alert = new NSAlert;
    alert->setMessageText("Delete the snapshot?");
    alert->addButtonWithTitle("Delete");
    alert->addButtonWithTitle("Cancel");
    alert->setShowsSuppressionButton(true);
    // Buttons are counted from 0 in the order they were added, so 1 picks "Cancel" and the run
    // returns NSAlertSecondButtonReturn. The true ticks the suppression box, read back as state 1.
    user.answerAlert(1, true);
    EXPECT_EQ(alert->runModal(), NSAlertSecondButtonReturn);
    EXPECT_EQ(alert->suppressionButtonState(), 1);
    // The modal run must clear its window on the way out, or the application would still count as
    // modal afterwards.
    EXPECT_EQ(NSApp->modalWindow(), nullptr);

    // Nothing to end the run: logged and aborted, never hung.
    EXPECT_EQ(alert->runModal(), NSModalResponseAbort);
    alert->release();
}

TEST_F(AppKitTest, AlertSheetPassesTheAlertToDidEnd)
{
    NSWindow *window = MakeWindow(NSMakeRect(0, 0, 400, 300));
    auto *alert = new NSAlert;
    Recorder delegate;
    user.answerAlert(0);
    alert->beginSheetModalForWindow(window, &delegate, Sel("sheetDidEnd:returnCode:contextInfo:"),
                                    nullptr);
    ASSERT_TRUE(user.runUntil([&] { return !delegate.ended.empty(); }));
    // The selector has the same form as for a plain sheet, but its first argument is the alert
    // object, where beginSheet passes the sheet window.
    EXPECT_EQ(delegate.ended[0].sheet, alert);
    EXPECT_EQ(delegate.ended[0].code, NSAlertFirstButtonReturn);
    alert->release();
}

// Objects that say when they go.
template <class Base>
class Watched : public Base {
public:
    // The flag belongs to the test and must outlive the object, since the destructor writes
    // through this pointer.
    explicit Watched(bool *gone) : gone_(gone) {}

protected:
    // Protected, so an instance cannot live on the stack or be deleted directly. It goes when its
    // last reference is released, which is the moment the flag records.
    ~Watched() override { *gone_ = true; }

private:
    bool *gone_;
};

// The caller keeps nothing: the sheet holds the alert and the context until its did-end
// selector has returned, and lets both go then.
TEST_F(AppKitTest, AnAlertSheetKeepsItsAlertAndContextUntilItsEnd)
{
    NSWindow *window = MakeWindow(NSMakeRect(0, 0, 400, 300));
    bool alertGone = false;
    bool contextGone = false;
    auto *alert = new Watched<NSAlert>(&alertGone);
    alert->setMessageText("Remove the entry?");
    auto *context = new Watched<NSObject>(&contextGone);
    Recorder delegate;
    user.answerAlert(0);
    alert->beginSheetModalForWindow(window, &delegate, Sel("sheetDidEnd:returnCode:contextInfo:"),
                                    context);
    // From here the test holds neither object, and only the running sheet can keep them.
    alert->release();
    context->release();
    // Draining the pool settles any pending autorelease. Without it an object could look held by
    // the sheet while it was only waiting in the pool.
    pool.drain();
    EXPECT_FALSE(alertGone);
    EXPECT_FALSE(contextGone);
    ASSERT_TRUE(user.runUntil([&] { return !delegate.ended.empty(); }));
    // Both objects have been freed by now, so the pointers are compared as addresses and nothing
    // is read through them.
    EXPECT_EQ(delegate.ended[0].sheet, alert);
    EXPECT_EQ(delegate.ended[0].context, context);
    EXPECT_TRUE(alertGone);
    EXPECT_TRUE(contextGone);
}

TEST_F(AppKitTest, PresentationsWithoutWindowAndTaggedButtonsAreAnswered)
{
    Recorder delegate;
    SEL didEnd = Sel("sheetDidEnd:returnCode:contextInfo:");
    // The code passed to did-end is the tag of the chosen button. Left as added, the second
    // button's tag is NSAlertSecondButtonReturn; set to 5, the same button gives 5.
    struct Case {
        const char *name;
        int tag;  // of the second button; 0: left as added
        int expected;
    } cases[] = {{"default tag", 0, NSAlertSecondButtonReturn}, {"own tag", 5, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty list so that ended[0] is its own result. The last case
        // leaves one entry behind, which the open panel part below counts on.
        delegate.ended.clear();
        auto *alert = new NSAlert;
        alert->addButtonWithTitle("Keep");
        size_t second = alert->addButtonWithTitle("Discard");
        // The first button added answers to Return without being told to.
        EXPECT_EQ(alert->buttonKeyEquivalent(0), "\r");
        if (c.tag != 0) {
            alert->setButtonTag(second, c.tag);
        }
        // The answer picks the button by its position, not by its tag, so 1 is right in both
        // cases.
        user.answerAlert(1);
        // No parent window is given: the alert is presented on its own and still reports through
        // the did-end selector.
        alert->beginSheetModalForWindow(nullptr, &delegate, didEnd, nullptr);
        ASSERT_TRUE(user.runUntil([&] { return !delegate.ended.empty(); }));
        EXPECT_EQ(delegate.ended[0].code, c.expected);
        alert->release();
    }

    NSOpenPanel *panel = NSOpenPanel::openPanel();
    NSWindow *window = MakeWindow(NSMakeRect(0, 0, 400, 300));
    user.answerOpenPanel("/images/disc.iso");
    panel->beginSheetForDirectory("/images", "start.iso", {"iso"}, window, &delegate, didEnd,
                                  nullptr);
    EXPECT_EQ(window->attachedSheet(), panel);
    // One entry is left from the last alert, so the panel's call is the second and is read at
    // index 1.
    ASSERT_TRUE(user.runUntil([&] { return delegate.ended.size() == 2; }));
    EXPECT_EQ(delegate.ended[1].code, NSOKButton);
    EXPECT_EQ(panel->filename(), "/images/disc.iso");
    // The suggested file stays apart from the chosen one: answering the panel changes filename()
    // and leaves startFile() as it was passed in.
    EXPECT_EQ(panel->startFile(), "start.iso");
}

TEST_F(AppKitTest, MenuValidationFollowsTheResponderChain)
{
    NSWindow *window = MakeWindow(NSMakeRect(0, 0, 400, 300));
    auto *view =
        static_cast<ActionView *>((new ActionView)->initWithFrame(NSMakeRect(0, 0, 10, 10)));
    window->contentView()->addSubview(view);
    view->release();
    Recorder windowDelegate, appDelegate;
    window->setDelegate(&windowDelegate);
    NSApp->setDelegate(&appDelegate);
    // The search for a target starts in the key window, so the window must be key before a menu
    // item is chosen.
    window->makeKeyAndOrderFront(nullptr);

    auto *menu = (new NSMenu)->initWithTitle("Edit");
    auto *item = (new NSMenuItem)->initWithTitle("Toggle", Sel("toggleThing:"), "");
    item->setTag(42);
    // No class in the test has this selector. The item shows what happens when the whole chain is
    // searched in vain.
    auto *orphan = (new NSMenuItem)->initWithTitle("Nobody", Sel("nobodyAnswers:"), "");
    orphan->setTag(43);
    menu->addItem(item);
    menu->addItem(orphan);
    // The menu now holds both items. They stay usable below until the menu itself is released.
    item->release();
    orphan->release();

    // In the first case the delegate would refuse, yet the item is enabled: the view comes earlier
    // in the chain and is the one that counts. In the other two the view is not first responder,
    // so the window's delegate decides, and a refusal also means that no action is sent.
    struct Case {
        const char *name;
        bool viewIsFirstResponder;
        bool delegateEnables;
        bool enabled;
        int viewTakes, windowDelegateTakes;
    } cases[] = {
        {"the first responder answers, without validation", true, false, true, 1, 0},
        {"the window's delegate answers and refuses", false, false, false, 0, 0},
        {"the window's delegate answers and accepts", false, true, true, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view->taken = 0;
        windowDelegate.actions.clear();
        // With nullptr the window itself becomes first responder. The view is still in the window
        // but no longer on the chain, so it takes nothing.
        window->makeFirstResponder(c.viewIsFirstResponder ? view : nullptr);
        windowDelegate.enables = c.delegateEnables;
        EXPECT_EQ(user.chooseMenuItemWithTag(menu, 42), c.enabled);
        // Choosing an item validates it first, and the result stays on the item, so both must
        // agree with the case.
        EXPECT_EQ(item->isEnabled(), c.enabled);
        EXPECT_EQ(view->taken, c.viewTakes);
        EXPECT_EQ((int)windowDelegate.actions.size(), c.windowDelegateTakes);
    }
    EXPECT_FALSE(user.chooseMenuItemWithTag(menu, 43));
    EXPECT_FALSE(orphan->isEnabled()) << "no responder takes the action";
    // The application's delegate has the same action and would accept it, but the window's
    // delegate stands before it and was found each time, even when it refused.
    EXPECT_TRUE(appDelegate.actions.empty());

    // With the window's delegate gone and the view not first responder, the search goes on to the
    // application's delegate, whose switch is still at its default of true.
    window->setDelegate(nullptr);
    EXPECT_TRUE(user.chooseMenuItemWithAction(menu, Sel("toggleThing:")));
    EXPECT_EQ(appDelegate.actions.size(), 1u) << "the application's delegate ends the chain";
    menu->release();
}

// A first responder that leaves the window with its parent and is freed hands the status to
// the window, so the next change asks nothing of it.
TEST_F(AppKitTest, AFirstResponderRemovedWithItsParentLeavesTheWindowFirstResponder)
{
    NSWindow *window = MakeWindow(NSMakeRect(0, 0, 400, 300));
    NSView *parent = (new NSView)->initWithFrame(NSMakeRect(0, 0, 100, 100));
    auto *view =
        static_cast<ActionView *>((new ActionView)->initWithFrame(NSMakeRect(0, 0, 10, 10)));
    parent->addSubview(view);
    view->release();
    window->contentView()->addSubview(parent);
    parent->release();
    ASSERT_TRUE(window->makeFirstResponder(view));
    ASSERT_EQ(window->firstResponder(), view);
    // The extra reference keeps the parent, and through it the view, alive during the removal. The
    // check that follows thus sees a window that let go of a view still in existence.
    parent->retain();
    // The view is not removed itself, its parent is. The window must notice that its first
    // responder lies somewhere below the view that leaves.
    parent->removeFromSuperview();
    EXPECT_EQ(window->firstResponder(), window);
    parent->release();  // frees the view too
    auto *next =
        static_cast<ActionView *>((new ActionView)->initWithFrame(NSMakeRect(0, 0, 10, 10)));
    window->contentView()->addSubview(next);
    next->release();
    // Changing the first responder involves the old one. Had the window kept the freed view, this
    // call would reach into released memory.
    EXPECT_TRUE(window->makeFirstResponder(next));
    EXPECT_EQ(window->firstResponder(), next);
}

TEST_F(AppKitTest, EventsTheModelDoesNotKnowAreDropped)
{
    NSWindow *window = MakeWindow(NSMakeRect(0, 0, 400, 300));
    window->makeKeyAndOrderFront(nullptr);
    // Every type from 0 to 255 is sent, four times by each maker. Type 10 thus comes eight times,
    // which is the count of beeps expected after the loop.
    for (int type = 0; type < 256; type++) {
        for (int key : {0, 53, 127, 255}) {
            // All modifier bits are set and the characters are empty, so the handlers meet a key
            // event that carries no text.
            user.sendEvent(NSEvent::keyEvent(type, ~0u, window->windowNumber(), "", key));
            // The window number is shifted by the type: type 0 names the real window, and later
            // ones can name windows that do not exist. The huge coordinates lie outside every
            // view.
            user.sendEvent(NSEvent::otherEvent(type, NSMakePoint(-1e300, 1e300), 0,
                                               window->windowNumber() + type, 0, 0, 0));
        }
    }
    // Key-downs (both makers give type 10) nobody takes end at the window and beep; other
    // types leave no trace.
    EXPECT_EQ(recorder.beeps(), 8);
    // An ordinary key still beeps exactly once, so the flood of events has not upset the handling
    // of keys.
    user.pressKey("a", 0);
    EXPECT_EQ(recorder.beeps(), 9);
}

TEST_F(AppKitTest, ClickMakesWindowKeyAndReachesTheView)
{
    NSWindow *first = MakeWindow(NSMakeRect(0, 0, 400, 300));
    NSWindow *second = MakeWindow(NSMakeRect(500, 0, 400, 300));
    first->makeKeyAndOrderFront(nullptr);
    // Ordering front alone does not make the window key. The first window is still key when the
    // click comes.
    second->orderFront(nullptr);
    user.click(second, NSMakePoint(10, 10));
    EXPECT_TRUE(second->isKeyWindow());
    EXPECT_FALSE(first->isKeyWindow());
    NSWindow *panel = MakeWindow(NSMakeRect(0, 0, 10, 10), NSWindowStyleMaskBorderless);
    // The click goes to a window that cannot become key, and must not take the status from the one
    // that has it either.
    user.click(panel, NSMakePoint(1, 1));
    EXPECT_TRUE(second->isKeyWindow()) << "a borderless window does not become key";
}

TEST_F(AppKitTest, ScreensFromTheFixture)
{
    AppKitScreenChanges watcher;
    // Setting three screens is told as one change, so the watcher counts 1 and not 3. The third
    // entry ends in 7, the number of the first screen, and reads back as its mirror.
    recorder.setScreens({{NSMakeRect(0, 0, 1440, 900), 7, 60},
                         {NSMakeRect(1440, -100, 1024, 768), 9},
                         {NSMakeRect(0, 0, 1440, 900), 11, 0, 7}});
    EXPECT_EQ(watcher.count(), 1);
    // On the first screen the 60 given with it comes off the bottom, so y becomes 60. The height
    // goes from 900 to 818, which is 22 less than the 840 then left. The other two screens are
    // visible in full.
    struct Case {
        NSRect visible;
        int number;
        unsigned mirrorOf;
    } cases[] = {
        {NSMakeRect(0, 60, 1440, 818), 7, 0},
        {NSMakeRect(1440, -100, 1024, 768), 9, 0},
        {NSMakeRect(0, 0, 1440, 900), 11, 7},
    };
    const auto &screens = NSScreen::screens();
    ASSERT_EQ(screens.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(screens[i]->visibleFrame(), cases[i].visible);
        auto *number = static_cast<NSNumber *>(
            screens[i]->deviceDescription()->objectForKey("NSScreenNumber"));
        // An ASSERT, since the next line reads through the pointer.
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->intValue(), cases[i].number);
        EXPECT_EQ(screens[i]->mirrorOf(), cases[i].mirrorOf);
    }
    // An x of 1500 lies on the second screen, which runs from 1440 to 2464. The main screen
    // follows the key window and is not simply the first in the list.
    NSWindow *window = MakeWindow(NSMakeRect(1500, 0, 200, 100));
    window->makeKeyAndOrderFront(nullptr);
    EXPECT_EQ(NSScreen::mainScreen(), screens[1]) << "the key window's screen";

    // An empty list also counts as a change and is replaced by one default screen of 1920 by 1080.
    recorder.setScreens({});
    EXPECT_EQ(watcher.count(), 2);
    ASSERT_EQ(NSScreen::screens().size(), 1u) << "a machine always has a screen";
    EXPECT_EQ(NSScreen::screens()[0]->frame(), NSMakeRect(0, 0, 1920, 1080));
}

// The stored text of a rectangle reads back as written; other text gives zeros where numbers
// are missing, so nonsense is the zero rectangle. Only the written form counts as whole.
TEST(AppKitGeometryTest, RectTextReadsBackAndNonsenseGivesZeros)
{
    // The numbers cover a negative value, a fraction and a large height, all of which must survive
    // the way through text exactly.
    const NSRect written = NSMakeRect(-120.5, 44, 1280, 1e9);
    EXPECT_EQ(written, NSRectFromString(NSStringFromRect(written)));
    // Numbers fill x, y, width and height in the order they appear, whatever stands between them:
    // "- + . x 7" gives x 7 and zeros. One too large to hold keeps its place as 0, so "{{1e999,
    // 2}, {3, 4}}" gives 0, 2, 3, 4. Extra spaces leave the text whole, but a missing comma, a
    // semicolon or a tail does not, even where the rectangle is right.
    const struct {
        const char *text;
        NSRect rect;
        bool whole;
    } cases[] = {
        {"{{10, 20}, {640, 480}}", NSMakeRect(10, 20, 640, 480), true},
        {" {{10,20} ,{ 640,480}}  ", NSMakeRect(10, 20, 640, 480), true},
        {"nonsense", NSRect(), false},
        {"", NSRect(), false},
        {"{{10, 20}, {640", NSMakeRect(10, 20, 640, 0), false},
        {"{{1e999, nan}, {-inf, 5}}", NSMakeRect(0, 0, 5, 0), false},
        {"{{1e999, 2}, {3, 4}}", NSMakeRect(0, 2, 3, 4), false},
        {"{{1, 2}, {3, 4}, {5, 6}}", NSMakeRect(1, 2, 3, 4), false},
        {"{{1, 2}, {3, 4}} tail", NSMakeRect(1, 2, 3, 4), false},
        {"{{1 2}, {3, 4}}", NSMakeRect(1, 2, 3, 4), false},
        {"{{1, 2}; {3, 4}}", NSMakeRect(1, 2, 3, 4), false},
        {"- + . x 7", NSMakeRect(7, 0, 0, 0), false},
    };
    for (const auto &c : cases) {
        // The flag starts as the opposite of what is expected, so a call that never writes it
        // fails the case.
        bool whole = !c.whole;
        EXPECT_EQ(c.rect, NSRectFromString(c.text, &whole)) << c.text;
        EXPECT_EQ(c.whole, whole) << c.text;
        // The flag is optional: without it the same rectangle must come back.
        EXPECT_EQ(c.rect, NSRectFromString(c.text)) << c.text;
    }
}

// Records the drag calls it gets, as source and as destination.
class DragView : public NSView {
public:
    NSDragOperation draggingEntered(NSDraggingInfo *info) override
    {
        calls.push_back("entered");
        lastLocation = info->draggingLocation();
        // Entering answers none and updating answers copy. A test can therefore tell from the
        // result which of the two calls it came from.
        return NSDragOperationNone;
    }
    NSDragOperation draggingUpdated(NSDraggingInfo *info) override
    {
        calls.push_back("updated");
        lastLocation = info->draggingLocation();
        return NSDragOperationCopy;
    }
    void draggingExited(NSDraggingInfo *) override { calls.push_back("exited"); }
    bool prepareForDragOperation(NSDraggingInfo *) override
    {
        calls.push_back("prepare");
        // Answering false here must end the drop before performDragOperation is called.
        return prepared;
    }
    bool performDragOperation(NSDraggingInfo *) override
    {
        calls.push_back("perform");
        return true;
    }
    void draggedImage(NSImage *, NSPoint, NSDragOperation operation) override
    {
        // The operation is written as its number, so a move, whose value is 16, is noted as "ended
        // 16".
        calls.push_back("ended " + std::to_string(operation));
    }
    std::vector<std::string> calls;
    NSPoint lastLocation;
    bool prepared = true;
};

TEST_F(AppKitTest, AHostDragIsCarriedOverADestinationView)
{
    auto *view = new DragView;
    view->initWithFrame(NSMakeRect(0, 0, 100, 100));
    // The copy can only come from draggingUpdated, so entering a view also sends it a first
    // update. That is why each "entered" in the expected list is followed by "updated".
    EXPECT_EQ(NSDragOperationCopy, user.dragEnter(view, nullptr, NSMakePoint(5, 6)));
    EXPECT_EQ(NSDragOperationCopy, user.dragMove(NSMakePoint(7, 8)));
    EXPECT_EQ(NSMakePoint(7, 8), view->lastLocation);
    user.dragExit();
    EXPECT_EQ(NSDragOperationNone, user.dragMove(NSMakePoint(9, 9)));  // no drag left
    user.dragEnter(view, nullptr, NSMakePoint(5, 6));
    // The view now refuses at the prepare step. The drop reports false, and the list ends with
    // "prepare", with no "perform" after it.
    view->prepared = false;
    EXPECT_FALSE(user.dragDrop());
    EXPECT_EQ((std::vector<std::string>{"entered", "updated", "updated", "exited", "entered",
                                        "updated", "prepare"}),
              view->calls);
    view->release();
}

TEST_F(AppKitTest, AnImageDragRunsAloneAndItsSourceHearsTheEnd)
{
    auto *view = new DragView;
    view->initWithFrame(NSMakeRect(0, 0, 100, 100));
    NSImage *image = NSBitmapImageRep::imageRepWithPixels(1, 1, {1, 2, 3, 4})->image();
    ASSERT_NE(nullptr, image);
    // The first drag starts at (3, 4) with sliding back on. It stays the current one until it is
    // dropped or cancelled.
    view->dragImage(image, NSMakePoint(3, 4), NSSize{0, 0}, nullptr, nullptr, view, true);
    // A second drag while one runs is ignored. The place and the slide-back flag differ from the
    // first, so the checks below would show it if it had taken over.
    view->dragImage(image, NSMakePoint(9, 9), NSSize{0, 0}, nullptr, nullptr, view, false);
    ASSERT_NE(nullptr, NSCurrentImageDrag());
    EXPECT_EQ(NSMakePoint(3, 4), NSCurrentImageDrag()->at);
    EXPECT_TRUE(NSCurrentImageDrag()->slideBack);
    // The drop clears the current drag and tells the source once. The cancel that follows finds
    // nothing running, so the list keeps its single line.
    user.dropDraggedImage(NSDragOperationMove);
    EXPECT_EQ(nullptr, NSCurrentImageDrag());
    user.cancelDraggedImage();  // nothing runs: nobody hears it
    EXPECT_EQ(std::vector<std::string>{"ended 16"}, view->calls);
    view->release();
}

TEST(AppKitViewTest, DraggedTypesAreKeptOnceInTheirOrder)
{
    NSAutoreleasePool pool;
    auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 1, 1));
    view->registerForDraggedTypes({"a", "b"});
    // Registering again adds to the list instead of replacing it. The "b" already there keeps its
    // place, and only "c" is appended.
    view->registerForDraggedTypes({"b", "c"});
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), view->registeredDraggedTypes());
    view->unregisterDraggedTypes();
    EXPECT_TRUE(view->registeredDraggedTypes().empty());
    view->release();
}

}  // namespace

namespace {

// Names the notifications it hears, each with the number of the window or the menu's title.
class Heard : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitTestHeard", &NSObject::Class(),
            {{"heard:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  std::string what;
                  // The sender decides what is written: a window gives its number, a menu its
                  // title. Any other object leaves only the name and the space after it.
                  if (auto *w = dynamic_cast<NSWindow *>(n->object())) {
                      what = std::to_string(w->windowNumber());
                  } else if (auto *m = dynamic_cast<NSMenu *>(n->object())) {
                      what = m->title();
                  }
                  static_cast<Heard *>(self)->lines.push_back(n->name() + " " + what);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void Listen(const char *name)
    {
        // With nullptr as the object the observer hears the notification from every sender, so the
        // number or title in each line is what ties it to the right one.
        NSNotificationCenter::defaultCenter()->addObserver(this, Sel("heard:"), name, nullptr);
    }
    // The center does not keep an observer alive, and these are locals of a test. Without the
    // removal a later notification would be sent to an object that is gone.
    ~Heard() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    std::vector<std::string> lines;
};

}  // namespace

// A frame change tells a move and a resize apart; closing is told once, also when a will-close
// observer closes the window again.
TEST_F(AppKitTest, FrameAndCloseNotifications)
{
    NSWindow *window = MakeWindow(NSMakeRect(0, 0, 200, 100));
    const std::string n = " " + std::to_string(window->windowNumber());
    Heard heard;
    for (const char *name : {NSWindowDidMoveNotification, NSWindowDidResizeNotification,
                             NSWindowWillCloseNotification}) {
        heard.Listen(name);
    }
    // Only the origin changes here, only the size in the next call, and nothing in the third.
    // Three calls thus give two lines, one move and one resize.
    window->setFrame(NSMakeRect(10, 0, 200, 100), true);
    window->setFrame(NSMakeRect(10, 0, 300, 100), true);
    window->setFrame(NSMakeRect(10, 0, 300, 100), true);
    window->close();
    EXPECT_EQ((std::vector<std::string>{"NSWindowDidMoveNotification" + n,
                                        "NSWindowDidResizeNotification" + n,
                                        "NSWindowWillCloseNotification" + n}),
              heard.lines);
}

// Windows are ordered relative to each other; an unknown or hidden neighbour puts the window
// at the front or the back.
TEST_F(AppKitTest, WindowsOrderedRelativeToEachOther)
{
    NSWindow *a = MakeWindow(NSMakeRect(0, 0, 10, 10));
    NSWindow *b = MakeWindow(NSMakeRect(0, 0, 10, 10));
    NSWindow *c = MakeWindow(NSMakeRect(0, 0, 10, 10));
    a->orderFront(nullptr);
    b->orderFront(nullptr);  // b a
    // From b, a the window c goes directly above a, giving b, c, a. It does not go to the very
    // front.
    c->orderWindow(NSWindowAbove, a->windowNumber());
    EXPECT_EQ((std::vector<NSWindow *>{b, c, a}), NSWindow::orderedWindows());
    b->orderWindow(NSWindowBelow, a->windowNumber());
    EXPECT_EQ((std::vector<NSWindow *>{c, a, b}), NSWindow::orderedWindows());
    // The 0 names no window, so "below" means below all of them and a goes to the back.
    a->orderWindow(NSWindowBelow, 0);
    EXPECT_EQ((std::vector<NSWindow *>{c, b, a}), NSWindow::orderedWindows());
    c->orderWindow(NSWindowOut, 0);
    EXPECT_FALSE(c->isVisible());
    // The number of c is real, but c has been ordered out and has no place in the list. So b goes
    // to the front, giving b, a.
    b->orderWindow(NSWindowAbove, c->windowNumber());
    EXPECT_EQ((std::vector<NSWindow *>{b, a}), NSWindow::orderedWindows());
    // The list of ordered windows is static and thus shared, so the two that remain in it are
    // taken out before the test ends.
    for (NSWindow *w : {a, b}) {
        w->orderOut(nullptr);
    }
}

// A window's screen is the one holding the largest part of it; nil off every screen.
TEST_F(AppKitTest, AWindowsScreenHoldsMostOfIt)
{
    recorder.setScreens({{NSMakeRect(0, 0, 1000, 800), 1}, {NSMakeRect(1000, 0, 800, 600), 2}});
    // The screens meet at x 1000. A frame from 950 to 1050 has 50 on each side, and the tie goes
    // to the first screen. From 940 to 1070 it is 60 against 70, so the second wins. An empty
    // frame covers no part of a screen and has none, even though its origin lies on one.
    struct Case {
        NSRect frame;
        int screen;  // index, -1 for none
    } cases[] = {
        {NSMakeRect(10, 10, 100, 100), 0},  {NSMakeRect(950, 10, 100, 100), 0},
        {NSMakeRect(940, 10, 130, 100), 1}, {NSMakeRect(5000, 5000, 100, 100), -1},
        {NSMakeRect(10, 10, 0, 0), -1},
    };
    NSWindow *window = MakeWindow(NSMakeRect(0, 0, 10, 10));
    for (const Case &c : cases) {
        window->setFrame(c.frame, false);
        NSScreen *expected = c.screen < 0 ? nullptr : NSScreen::screens()[c.screen];
        EXPECT_EQ(expected, window->screen()) << c.frame.origin.x << "," << c.frame.size.width;
    }
    // Back to the default screen, so that later tests do not inherit these two.
    recorder.setScreens({});
}

// Opening and closing a menu are told with the menu; a close of a closed menu is not.
TEST_F(AppKitTest, MenuTrackingIsToldAroundTheOpenMenu)
{
    Heard heard;
    heard.Listen(NSMenuDidBeginTrackingNotification);
    heard.Listen(NSMenuDidEndTrackingNotification);
    auto *menu = (new NSMenu)->initWithTitle("Main");
    bool openMeanwhile = false;
    // The callback runs while the menu is open, the only time isTracking() can be seen as true. By
    // the time the call returns, the menu has closed and the end has been told.
    user.trackMenu(menu, [&] { openMeanwhile = menu->isTracking(); });
    // The menu is already closed, so this must add no third line.
    menu->endTracking();
    EXPECT_TRUE(openMeanwhile);
    EXPECT_FALSE(menu->isTracking());
    EXPECT_EQ((std::vector<std::string>{"NSMenuDidBeginTrackingNotification Main",
                                        "NSMenuDidEndTrackingNotification Main"}),
              heard.lines);
    menu->release();
}

namespace {

// Counts the actions it is sent.
class KeyLoopTarget : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("AppKitKeyLoopTarget", &NSObject::Class(),
                                      {{"pressed:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<KeyLoopTarget *>(self)->pressed++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int pressed = 0;
};

// A view that takes the focus and every key itself, as a guest's screen does, or passes the
// keys it does not know on, as a list does.
class KeyTaker : public NSView {
public:
    explicit KeyTaker(bool passes) : passes_(passes) {}
    bool acceptsFirstResponder() override { return true; }
    void keyDown(NSEvent *event) override
    {
        if (passes_ && event->characters() == "\t") {
            // The base class hands the event on along the responder chain, which brings it to the
            // window. The early return keeps the Tab out of taken.
            NSView::keyDown(event);
            return;
        }
        // Every other key ends here and is not passed on, so neither the window nor a button gets
        // to see it.
        taken += event->characters();
    }
    std::string taken;

private:
    bool passes_;
};

// Tab and Shift+Tab move the key view along the window's key-view loop, by the views' places
// where no link is set (top to bottom, left to right, around), following a link where one is;
// Space and Return press the key button; a hidden or disabled control is passed over, and a
// view that takes the keys itself keeps its Tab.
TEST(AppKitKeyViewLoop, TabMovesTheKeyViewAndSpaceOrReturnPressesTheKeyButton)
{
    NSAutoreleasePool pool;
    auto window = NSHolder<NSWindow>::Adopt((new NSWindow)->initWithContentRect(
        NSMakeRect(0, 0, 300, 200), NSWindowStyleMaskTitled, NSBackingStoreBuffered, false));
    auto target = NSHolder<KeyLoopTarget>::Adopt(new KeyLoopTarget);
    const auto add = [&](NSView *view) {
        window->contentView()->addSubview(view);
        // The content view holds the view from now on. The pointer returned stays good as long as
        // the view is in the window.
        view->release();
        return view;
    };
    const auto button = [&](NSRect frame, const char *title) {
        auto *b = static_cast<NSButton *>((new NSButton)->initWithFrame(frame));
        b->setTitle(title);
        b->setTarget(target.get());
        b->setAction(sel_registerName("pressed:"));
        return static_cast<NSButton *>(add(b));
    };
    // Placed out of the order they were added in.
    NSButton *cancel = button(NSMakeRect(110, 10, 80, 24), "Cancel");
    NSButton *ok = button(NSMakeRect(200, 10, 80, 24), "OK");
    // Heights count from the bottom, so the field at y 150 is the topmost view. It comes first in
    // the loop although it is added after both buttons, which follow at y 10 from left to right.
    auto *name = static_cast<NSTextField *>(
        add((new NSTextField)->initWithFrame(NSMakeRect(10, 150, 200, 22))));
    name->setEditable(true);
    // At y 100 this button and the disabled one lie between the name field and Cancel. They would
    // come next after the field if they were not passed over.
    NSButton *hidden = button(NSMakeRect(10, 100, 80, 24), "Hidden");
    hidden->setHidden(true);
    NSButton *off = button(NSMakeRect(100, 100, 80, 24), "Off");
    off->setEnabled(false);
    const auto key = [&](const char *characters, unsigned flags = 0) {
        // Every key is sent with the same key code, 48, so what happens below is decided by the
        // characters and the flags.
        window->sendEvent(NSEvent::keyEvent(NSEventTypeKeyDown, flags, window->windowNumber(),
                                            characters, 48));
    };
    // The name field is recognised by its pointer and buttons by their titles. Anything else, the
    // window itself included, reads as "none".
    const auto focused = [&] {
        auto *view = dynamic_cast<NSButton *>(window->firstResponder());
        return view != nullptr ? view->title()
               : window->firstResponder() == name ? std::string("name")
                                                   : std::string("none");
    };
    // No view has the focus at first, so the first Tab goes to the top of the loop. The last step
    // sends the back-tab character without the Shift flag and must still move backwards, from OK
    // to Cancel.
    const struct {
        const char *characters;
        unsigned flags;
        const char *then;
    } kSteps[] = {
        {"\t", 0, "name"},
        {"\t", 0, "Cancel"},
        {"\t", 0, "OK"},
        {"\t", 0, "name"},  // around
        {"\t", NSEventModifierFlagShift, "OK"},
        {"\x19", 0, "Cancel"},
    };
    for (const auto &step : kSteps) {
        key(step.characters, step.flags);
        EXPECT_EQ(step.then, focused()) << int(step.characters[0]) << " " << step.flags;
    }
    // Cancel has the focus after the last step, so Space and Return each press it, making two
    // actions in all. Its state stays off, as a push button does not latch.
    key(" ");
    key("\r");
    EXPECT_EQ(2, target->pressed);
    EXPECT_EQ(NSOffState, cancel->state());

    // A link of the loop is followed: OK's next is the name field.
    ok->setNextKeyView(name);
    window->makeFirstResponder(ok);
    key("\t");
    EXPECT_EQ("name", focused());
    // The link is taken away again, so the steps that follow go by the places of the views alone.
    ok->setNextKeyView(nullptr);

    auto *screen = static_cast<KeyTaker *>(add((new KeyTaker(false))->initWithFrame(
        NSMakeRect(10, 40, 50, 50))));
    window->makeFirstResponder(screen);
    key("\t");
    key(" ");
    // Tab did not move the focus and Space pressed nothing: the view got both characters and the
    // count of presses is still 2.
    EXPECT_EQ(screen, window->firstResponder());
    EXPECT_EQ("\t ", screen->taken);
    EXPECT_EQ(2, target->pressed);
    // The view at y 40 lies between the list at y 60 and Cancel at y 10. Hidden, it leaves the
    // loop, and the next Tab can reach Cancel.
    screen->setHidden(true);

    // A list passes Tab on up to the window, which moves the key view on from it.
    auto *list = static_cast<KeyTaker *>(add((new KeyTaker(true))->initWithFrame(
        NSMakeRect(10, 60, 50, 50))));
    window->makeFirstResponder(list);
    key("\t");
    EXPECT_EQ("Cancel", focused());
    // An empty text shows that the list gave the Tab away entirely and did not also keep it.
    EXPECT_EQ("", list->taken);
    // The focus goes back to the window before the views are let go at the end of the test.
    window->makeFirstResponder(nullptr);
}

}  // namespace
