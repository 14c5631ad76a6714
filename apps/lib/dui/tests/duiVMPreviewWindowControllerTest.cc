// The preview window of a document: its fit to the guest's aspect ratio, the user's claim on
// it, the freeze while the guest redraws and its buttons while a dialog is up.
#include <gtest/gtest.h>

#include <cmath>

#include "appKitApplication.h"
#include "appKitWindow.h"
#include "cfRunLoop.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiMKSWindowViewCoordinator.h"
#include "duiVMPreviewWindowController.h"
#include "foundationNotificationCenter.h"

namespace {

// A view the coordinator can register.
class RedrawView : public NSView, public DUIMKSRegisteredView {
public:
    // Both bases declare frame(), so this one override answers for the two of them and names
    // NSView's version explicitly.
    NSRect frame() const override { return NSView::frame(); }
    int windowNumber() const override { return 0; }
    void setNeedsDisplay(bool) override {}
};

// Each test gets a new document with its own dialog manager and preview controller. The pool is
// declared first among the members and is destroyed after TearDown has run, so autoreleased
// objects outlast the closing of the document.
class DUIVMPreviewWindowControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        document = new DUIDocument;
        auto *dialogs = (new DUIDlgMgr)->initWithDocument(document);
        document->setDlgMgr(dialogs);
        // Gives up the fixture's own reference; from here on the manager is reached through
        // document->dlgMgr().
        dialogs->release();
        preview = DUIVMPreviewWindowController::instanceForDocument(document);
        // This 400 by 300 chrome is the base of the arithmetic below: a 4:3 shape with an area of
        // 120000.
        preview->mksChrome()->setFrame(NSMakeRect(1, 28, 400, 300));
    }
    void TearDown() override
    {
        preview->animator()->stop();
        // A window claimed by the user ignores close(), so the claim has to be dropped before the
        // document is closed.
        preview->setShownByUser(false);
        document->setDlgMgr(nullptr);
        // The framework's close leaves a VM document in the document controller.
        document->actualClose();
    }
    // How much the animator's target frame grows the window.
    NSSize Growth()
    {
        // AppKit's y axis points up, so the top edge is origin.y plus height. The target is
        // compared with the window's present frame, so the figures hold while no animation step
        // has moved the window yet.
        const NSRect from = preview->window()->frame(), to = preview->animator()->frame();
        EXPECT_NEAR(to.origin.y + to.size.height, from.origin.y + from.size.height, 1e-6)
            << "the top edge stays";
        return NSMakeSize(to.size.width - from.size.width, to.size.height - from.size.height);
    }

    NSAutoreleasePool pool;
    DUIDocument *document = nullptr;
    DUIVMPreviewWindowController *preview = nullptr;
};

TEST_F(DUIVMPreviewWindowControllerTest, TheChromeKeepsItsAreaAndTakesTheGuestsAspectRatio)
{
    EXPECT_EQ(preview, DUIVMPreviewWindowController::instanceForDocument(document));
    EXPECT_EQ("DUIVMPreviewWindow", preview->classWindowNibName());
    EXPECT_EQ("Preview", preview->windowTitleSuffix()->UTF8String());

    // A zero size has no aspect ratio, so no target frame is set and no animation starts.
    preview->mksChrome()->setPreferredSize(NSMakeSize(0, 0));
    EXPECT_FALSE(preview->animator()->frameIsSet());  // nothing to fit
    EXPECT_FALSE(preview->animator()->isInProgress());

    // 1024/768 equals 400/300, so the fit changes nothing, yet an animation to the unchanged frame
    // is still started.
    preview->mksChrome()->setPreferredSize(NSMakeSize(1024, 768));  // 4:3 as it is
    EXPECT_TRUE(preview->animator()->isInProgress());
    EXPECT_NEAR(Growth().width, 0, 1e-6);
    EXPECT_NEAR(Growth().height, 0, 1e-6);
    preview->animator()->stop();

    preview->mksChrome()->setPreferredSize(NSMakeSize(1440, 900));  // 16:10
    // Area 120000 at ratio 1.6 gives a width of sqrt(120000 * 1.6) = 438.18 and a height of 438.18
    // / 1.6 = 273.86. The growth is added to the chrome's size because the window grows by what
    // the chrome gains.
    const NSSize growth = Growth();
    EXPECT_NEAR(400 + growth.width, 438.18, 0.01);
    EXPECT_NEAR(300 + growth.height, 273.86, 0.01);
    preview->animator()->stop();

    // Never narrower than the strip.
    NSRect strip = preview->buttonStrip()->frame();
    strip.size.width = 500;
    preview->buttonStrip()->setFrame(strip);
    EXPECT_EQ(500, preview->minimumWidth());
    // Fits again with the 1440 by 900 set before. The 438.18 wanted is below the strip's 500, so
    // the width becomes 500 and the height follows the ratio: 500 / 1.6 = 312.5. The area is given
    // up here, the shape is not.
    preview->fitWindow();
    EXPECT_NEAR(400 + Growth().width, 500, 1e-6);
    EXPECT_NEAR(300 + Growth().height, 312.5, 1e-6);
}

TEST_F(DUIVMPreviewWindowControllerTest, OnlyTheUsersOwnCloseEndsAWindowTheyOpened)
{
    preview->showWindow(nullptr);  // the application's own: not the user's
    EXPECT_FALSE(preview->shownByUser());
    EXPECT_TRUE(preview->window()->isVisible());
    preview->close();
    EXPECT_FALSE(preview->window()->isVisible());

    // The controller is looked up again after a close instead of reusing the old pointer; the last
    // line does the same for preview, which TearDown still needs.
    DUIVMPreviewWindowController *again = DUIVMPreviewWindowController::instanceForDocument(document);
    // A non-null sender marks the window as the user's. The null sender below shows it again
    // without taking that claim away.
    again->showWindow(again);
    EXPECT_TRUE(again->shownByUser());
    again->showWindow(nullptr);
    EXPECT_TRUE(again->shownByUser());
    again->close();
    EXPECT_TRUE(again->window()->isVisible());
    // The user's own close passes through windowShouldClose, which agrees and clears the claim.
    // The close() before it left the window visible; the one after it takes effect.
    EXPECT_TRUE(again->windowShouldClose(again->window()));
    EXPECT_FALSE(again->shownByUser());
    again->close();
    EXPECT_FALSE(again->window()->isVisible());
    preview = DUIVMPreviewWindowController::instanceForDocument(document);
}

TEST_F(DUIVMPreviewWindowControllerTest, WhileTheGuestRedrawsTheWindowNeitherResizesNorAnimates)
{
    auto coordinator = NSHolder<DUIMKSWindowViewCoordinator>::Adopt(
        (new DUIMKSWindowViewCoordinator)->initWithMKS(nullptr));
    auto *view = new RedrawView;
    view->initWithFrame(NSMakeRect(0, 0, 10, 10));
    coordinator->registerView(view, false, 1, nullptr);
    preview->mksChrome()->setMksWindowViewCoordinator(coordinator.get());

    preview->mksChrome()->setPreferredSize(NSMakeSize(1440, 900));
    // Asserted, because the pause checked next means nothing unless an animation is running.
    ASSERT_TRUE(preview->animator()->isInProgress());
    coordinator->setRedrawPending(true, view);
    EXPECT_TRUE(preview->animator()->isPaused());
    const NSSize size = preview->window()->frame().size;
    const NSSize proposed = NSMakeSize(size.width + 50, size.height + 20);
    // Returning the present size refuses the resize. Once the redraw is over, the proposed size
    // comes back unchanged.
    EXPECT_EQ(size, preview->windowWillResizeToSize(preview->window(), proposed));

    coordinator->setRedrawPending(false, view);
    EXPECT_FALSE(preview->animator()->isPaused());
    EXPECT_EQ(proposed, preview->windowWillResizeToSize(preview->window(), proposed));

    // The chrome lets go of the coordinator and the view is unregistered while both objects still
    // exist. The holder drops its reference at the end of this scope, before TearDown touches the
    // preview again.
    preview->mksChrome()->setMksWindowViewCoordinator(nullptr);
    coordinator->unregisterView(view);
    view->release();
}

TEST_F(DUIVMPreviewWindowControllerTest, TheStripsButtonsAreDisabledWhileADialogIsUp)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    auto enabled = [&] {
        return std::vector<bool>{preview->fullscreenButton()->isEnabled(),
                                 preview->singleWindowButton()->isEnabled(),
                                 preview->seamworkButton()->isEnabled()};
    };
    EXPECT_EQ((std::vector<bool>{true, true, true}), enabled());
    // A manager that belongs to no window of this document posts the same notification name, so
    // the buttons must be told apart by the sender and not by the name alone.
    auto *other = (new DUIDlgMgr)->initWithWindow(nullptr);
    center->postNotificationName(DUIDlgMgrDidDialogDisplayNotification, other);
    EXPECT_EQ((std::vector<bool>{true, true, true}), enabled());  // another document's
    other->release();
    center->postNotificationName(DUIDlgMgrDidDialogDisplayNotification, document->dlgMgr());
    EXPECT_EQ((std::vector<bool>{false, false, false}), enabled());
    center->postNotificationName(DUIDlgMgrDidDialogDestroyNotification, document->dlgMgr());
    EXPECT_EQ((std::vector<bool>{true, true, true}), enabled());
}

}  // namespace
