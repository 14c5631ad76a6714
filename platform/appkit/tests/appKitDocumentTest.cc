// Documents, window controllers, recent documents and the event queue of the model: a posted
// event wakes a nested wait, the mask picks events, the recent list keeps ten distinct URLs;
// the files a launch opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitDocument.h"
#include "appKitMenu.h"
#include "appKitRecorder.h"
#include "foundationText.h"
#include "foundationTimer.h"

using ns::String;

namespace {

// A document that reads any URL whose path does not end in "bad".
class TextDocument : public NSDocument {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("AppKitDocumentTestTextDocument", &NSDocument::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    bool readFromURL(NSString *url, const std::string &, NSError **error) override
    {
        reads++;
        if (url->UTF8String().size() >= 3 &&
            url->UTF8String().compare(url->UTF8String().size() - 3, 3, "bad") == 0) {
            if (error != nullptr) {
                *error = NSError::errorWithDomain("test", 1, nullptr);
            }
            return false;
        }
        return true;
    }
    void makeWindowControllers() override
    {
        auto *controller = (new NSWindowController)->initWithWindowNibName("text");
        addWindowController(controller);
        controller->release();
    }
    int reads = 0;
};

class AppKitDocumentTest : public testing::Test {
protected:
    void SetUp() override
    {
        NSDocumentController::registerDocumentClass(TextDocument::Class(),
                                                    [] { return new TextDocument; });
        controller = NSDocumentController::sharedDocumentController();
        controller->setDefaultDocumentClass(&TextDocument::Class());
    }
    void TearDown() override
    {
        for (NSDocument *d : std::vector<NSDocument *>(controller->documents())) {
            d->close();
        }
        controller->clearRecentDocuments(nullptr);
        pool.drain();
    }
    NSAutoreleasePool pool;
    NSDocumentController *controller = nullptr;
};

TEST_F(AppKitDocumentTest, OpeningAURLTwiceGivesTheSameDocument)
{
    NSError *error = nullptr;
    NSDocument *first =
        controller->openDocumentWithContentsOfURL(String("/docs/a.txt"), true, &error);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first,
              controller->openDocumentWithContentsOfURL(String("/docs/a.txt"), false, &error));
    EXPECT_EQ(1, static_cast<TextDocument *>(first)->reads);
    EXPECT_EQ("a", first->displayName());
    EXPECT_EQ("txt", first->fileType());
    ASSERT_EQ(1u, first->windowControllers().size());
    NSWindow *window = first->windowControllers()[0]->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ("a", window->title());
    EXPECT_EQ(first, controller->currentDocument());
    first->updateChangeCount(NSChangeDone);
    EXPECT_TRUE(window->isDocumentEdited());
    first->updateChangeCount(NSChangeUndone);
    EXPECT_FALSE(window->isDocumentEdited());
    EXPECT_EQ(nullptr,
              controller->openDocumentWithContentsOfURL(String("/docs/bad"), true, &error));
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(1u, controller->documents().size());
    // Closing the last window closes a plain document.
    window->close();
    EXPECT_TRUE(controller->documents().empty());
}

// The application's delegate, taking the files whose path ends in ".pvs" and noting the launch.
class LaunchDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        auto self = [](id o) { return static_cast<LaunchDelegate *>(o); };
        static const NSClassInfo info(
            "AppKitDocumentTestLaunchDelegate", &NSObject::Class(),
            {{"applicationWillFinishLaunching:", "v@:@",
              [=](id o, NSInvocation &) {
                  self(o)->heard.push_back("will finish");
                  return NSArgument();
              }},
             {"applicationDidFinishLaunching:", "v@:@",
              [=](id o, NSInvocation &) {
                  self(o)->heard.push_back("did finish");
                  return NSArgument();
              }},
             {"application:openFile:", "c@:@@", [=](id o, NSInvocation &inv) {
                  auto *path = static_cast<NSString *>(inv.arguments()[1].object);
                  bool mine = path->UTF8String().find(".pvs") != std::string::npos;
                  self(o)->heard.push_back((mine ? "took " : "declined ") + path->UTF8String());
                  return NSArgument::Integer(mine ? 1 : 0);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> heard;
};

TEST_F(AppKitDocumentTest, TheLaunchOpensItsFilesThroughTheDelegateElseAsDocuments)
{
    auto *delegate = new LaunchDelegate;
    NSApp->setDelegate(delegate);
    std::vector<std::string> alerts;
    {
        AppKitRecorder recorder;
        recorder.onPresent([&](const AppKitPresentation &p, NSWindow *) {
            if (p.message != nullptr) {
                alerts.push_back(p.message);
            }
            CFRunLoopPerformFunction(
                CFRunLoopGetCurrent(), NSModalPanelRunLoopMode,
                [n = p.window] { AppKit_Answer(n, NSAlertFirstButtonReturn, false, nullptr); });
        });
        NSApp->setFilesToOpenAtLaunch({"/docs/old.pvs", "/docs/b.txt", "/docs/bad"});
        NSApp->finishLaunching();
    }
    NSApp->setDelegate(nullptr);
    EXPECT_EQ((std::vector<std::string>{"will finish", "took /docs/old.pvs", "declined /docs/b.txt",
                                        "declined /docs/bad", "did finish"}),
              delegate->heard);
    // The declined file opened as a document and shows; the one that cannot be read is
    // reported in an alert of its error.
    ASSERT_EQ(1u, controller->documents().size());
    EXPECT_EQ("b", controller->documents()[0]->displayName());
    EXPECT_EQ((std::vector<std::string>{NSError::errorWithDomain("test", 1, nullptr)
                                            ->localizedDescription()}),
              alerts);
    // A launch opens its files once.
    delegate->heard.clear();
    NSApp->setDelegate(delegate);
    NSApp->finishLaunching();
    NSApp->setDelegate(nullptr);
    EXPECT_EQ((std::vector<std::string>{"will finish", "did finish"}), delegate->heard);
    delegate->release();
}

TEST_F(AppKitDocumentTest, RecentDocumentsKeepTenDistinctURLsNewestFirst)
{
    for (int i = 0; i < 12; i++) {
        controller->noteNewRecentDocumentURL(String("/docs/" + std::to_string(i)));
    }
    controller->noteNewRecentDocumentURL(String("/docs/5"));
    controller->noteNewRecentDocumentURL(nullptr);
    const std::vector<std::string> &recent = controller->recentDocumentURLs();
    ASSERT_EQ(10u, recent.size());
    EXPECT_EQ("/docs/5", recent[0]);
    EXPECT_EQ("/docs/11", recent[1]);
    EXPECT_EQ("/docs/2", recent[9]);
    controller->clearRecentDocuments(nullptr);
    EXPECT_TRUE(controller->recentDocumentURLs().empty());
}

// Posts an application-defined event from a timer, as a completion arriving later would.
class Poster : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitDocumentTestPoster", &NSObject::Class(),
            {{"post:", "v@:@", [](id, NSInvocation &) {
                  NSApp->postEvent(
                      NSEvent::otherEvent(NSEventTypeApplicationDefined, NSPoint(), 0, 0, 7, 0, 0),
                      false);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

TEST_F(AppKitDocumentTest, APostedEventWakesANestedWait)
{
    Poster poster;
    NSObject_PerformSelectorAfterDelay(&poster, sel_registerName("post:"), nullptr, 0);
    NSEvent *event = NSApp->nextEventMatchingMask(~0ull, 1e10, kCFRunLoopDefaultMode, true);
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(NSEventTypeApplicationDefined, event->type());
    EXPECT_EQ(7, event->subtype());
    // The mask picks by type; an event of another type waits in the queue.
    NSApp->postEvent(NSEvent::keyEvent(NSEventTypeKeyDown, 0, 0, "a", 0), false);
    NSApp->postEvent(NSEvent::otherEvent(NSEventTypeApplicationDefined, NSPoint(), 0, 0, 8, 0, 0),
                     true);
    EXPECT_EQ(nullptr, NSApp->nextEventMatchingMask(1ull << NSEventTypeLeftMouseDown, 0,
                                                    kCFRunLoopDefaultMode, true));
    NSEvent *key =
        NSApp->nextEventMatchingMask(1ull << NSEventTypeKeyDown, 0, kCFRunLoopDefaultMode, true);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ("a", key->characters());
    NSEvent *peeked = NSApp->nextEventMatchingMask(~0ull, 0, kCFRunLoopDefaultMode, false);
    ASSERT_NE(nullptr, peeked);
    EXPECT_EQ(8, peeked->subtype());
    EXPECT_EQ(peeked, NSApp->nextEventMatchingMask(~0ull, 0, kCFRunLoopDefaultMode, true));
    EXPECT_EQ(nullptr, NSApp->nextEventMatchingMask(~0ull, 0, kCFRunLoopDefaultMode, true));
}

// What the window server delivers while a loop waits in nextEventMatchingMask (a drag's loop
// waiting for the button's release) is queued for that loop: the release ends the wait, the
// key typed meanwhile stays queued for later and was not sent past the loop. With no loop
// waiting, a delivered event is sent at once and nothing is queued.
TEST_F(AppKitDocumentTest, TheUsersEventsReachALoopWaitingForThem)
{
    CFRunLoopPerformFunction(CFRunLoopGetCurrent(), kCFRunLoopDefaultMode, [] {
        AppKit_DeliverEvent(NSEvent::keyEvent(NSEventTypeKeyDown, 0, 0, "k", 40));
        AppKit_DeliverEvent(
            NSEvent::mouseEvent(NSEventTypeLeftMouseUp, NSMakePoint(3, 4), 0, 0, 1));
    });
    NSEvent *up = NSApp->nextEventMatchingMask(
        1ull << NSEventTypeLeftMouseUp | 1ull << NSEventTypeLeftMouseDragged, 5,
        kCFRunLoopDefaultMode, true);
    ASSERT_NE(nullptr, up);
    EXPECT_EQ(NSEventTypeLeftMouseUp, up->type());
    EXPECT_EQ(3, up->locationInWindow().x);
    EXPECT_FALSE(NSApp->isWaitingForEvent());
    NSEvent *key =
        NSApp->nextEventMatchingMask(1ull << NSEventTypeKeyDown, 0, kCFRunLoopDefaultMode, true);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ("k", key->characters());
    AppKit_DeliverEvent(NSEvent::keyEvent(NSEventTypeKeyDown, 0, 0, "j", 38));
    EXPECT_EQ(nullptr, NSApp->nextEventMatchingMask(~0ull, 0, kCFRunLoopDefaultMode, true));
}

}  // namespace
