// The application's own controller on its own: the quit question it answers for the windows
// that belong to no document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitDocument.h"
#include "kxController.h"

namespace {

// A window controller of no document that answers the quit question as told and counts it.
class AskedController : public NSWindowController {
public:
    // The question is answered through the selector table, not a C++ override. The answer is read
    // when the call comes, so a test may set it after the controller is made.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXControllerTestAskedController", &NSWindowController::Class(),
            {{"controllerShouldTerminate", "i@:", [](id o, NSInvocation &) {
                  auto *self = static_cast<AskedController *>(o);
                  self->asked++;
                  return NSArgument::Integer(self->answer);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int answer = NSTerminateNow;
    int asked = 0;
};

// The controller lives as long as the process, as the application's does.
KXController *Controller()
{
    static KXController *controller = new KXController;
    return controller;
}

// The window is ordered front so that a later isVisible() of false shows that it was closed. The
// caller owns the reference.
NSWindow *NewWindow()
{
    NSWindow *w = (new NSWindow)
                      ->initWithContentRect(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskTitled,
                                            NSBackingStoreBuffered, false);
    w->makeKeyAndOrderFront(nullptr);
    return w;
}

class KXControllerTest : public ::testing::Test {
protected:
    // The two vectors grow together, so one index names a window and its controller. Controllers
    // added with a document share a single one, made on first need. The fixture owns what is
    // returned.
    AskedController *Add(int answer, bool withDocument = false)
    {
        NSWindow *w = NewWindow();
        auto *c = new AskedController;
        c->initWithWindow(w);
        c->answer = answer;
        if (withDocument) {
            document = document != nullptr ? document : new NSDocument;
            c->setDocument(document);
        }
        windows.push_back(w);
        controllers.push_back(c);
        return c;
    }
    // Controllers let go of the document before it is released.
    void TearDown() override
    {
        for (AskedController *c : controllers) {
            c->setDocument(nullptr);
            c->release();
        }
        for (NSWindow *w : windows) {
            w->release();
        }
        NSRelease(document);
    }
    std::vector<NSWindow *> windows;
    std::vector<AskedController *> controllers;
    NSDocument *document = nullptr;
};

// In "the first cancels" the second window is asked 0 times, since the first answer other than
// NSTerminateNow ends the round. In "the second answers later" both are asked and the first,
// though it agreed, stays open.
TEST_F(KXControllerTest, TheFirstWindowThatDoesNotAgreeAnswersTheQuitAndNothingCloses)
{
    struct Case {
        const char *name;
        std::vector<int> answers;
        int expected;
        std::vector<int> asked;
    } cases[] = {
        {"all agree", {NSTerminateNow, NSTerminateNow}, NSTerminateNow, {1, 1}},
        {"the first cancels", {NSTerminateCancel, NSTerminateNow}, NSTerminateCancel, {1, 0}},
        {"the second answers later", {NSTerminateNow, NSTerminateLater}, NSTerminateLater, {1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int answer : c.answers) {
            Add(answer);
        }
        EXPECT_EQ(c.expected, Controller()->controllerShouldTerminate());
        for (size_t i = 0; i < c.answers.size(); i++) {
            EXPECT_EQ(c.asked[i], controllers[i]->asked) << i;
            // Windows close only when the whole answer is to quit now.
            EXPECT_EQ(c.expected != NSTerminateNow, windows[i]->isVisible()) << i;
        }
        // Cleans up by hand so that this case's windows are not asked in the next one. The vectors
        // and the document must then be cleared, because the framework calls TearDown() again
        // after the test and would release the same objects twice.
        TearDown();
        windows.clear();
        controllers.clear();
        document = nullptr;
    }
}

// The document's window is set to cancel, so an answer of NSTerminateNow is possible only if it
// was passed over.
TEST_F(KXControllerTest, ADocumentsWindowIsNeitherAskedNorClosed)
{
    AskedController *own = Add(NSTerminateNow);
    AskedController *documents = Add(NSTerminateCancel, true);
    EXPECT_EQ(NSTerminateNow, Controller()->controllerShouldTerminate());
    EXPECT_EQ(1, own->asked);
    EXPECT_EQ(0, documents->asked);
    EXPECT_FALSE(windows[0]->isVisible());
    EXPECT_TRUE(windows[1]->isVisible());
}

}  // namespace
