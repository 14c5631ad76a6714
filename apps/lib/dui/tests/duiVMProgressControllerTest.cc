// Where a VM's progress items show, in the application process with the VM process stand-in:
// a row in the progress window for each, the window opened only for a foreground item or a
// cancellable background one, blocking items on the document's screen or, in Seamwork, in a
// dialog that a change to full screen takes away; rows that keep one line of text, bars that
// are indeterminate without a percentage, and texts or percents out of bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appHarness.h"
#include "appKitWindow.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiProgress.h"
#include "duiProgressView.h"
#include "duiVM.h"
#include "duiVMProgressController.h"
#include "duiViewController.h"

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::RunLoopUntil;

namespace {

// Opens the bundle directory that holds the configuration file: ".../vm1.ombrixvm/vm1.rux" is cut
// at its last slash to ".../vm1.ombrixvm". The view controller may appear only after the open
// returns, so the run loop is turned until it does. On failure the report "not opened" makes the
// comparison of reported lines fail.
DUIDocument *OpenDocument(const std::string &cfgPath)
{
    NSError *error = nullptr;
    const std::string url = cfgPath.substr(0, cfgPath.rfind('/'));
    auto *document = dynamic_cast<DUIDocument *>(
        DUIDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
            NSString::stringWithUTF8String(url.c_str()), false, false, &error));
    if (document == nullptr ||
        !RunLoopUntil([&] { return document->viewController() != nullptr; })) {
        AppReport("not opened");
        return nullptr;
    }
    return document;
}

// Adds an item to the VM's progress manager and returns it without ownership. Cancellable and text
// are set before addProgress, because where the item shows is decided from what it holds when it
// is added. The autorelease leaves the pointer usable by the caller until the pool drains.
DUIProgressCustom *Announce(DUIDocument *document, bool blocking, bool background, bool cancellable)
{
    auto *p = (new DUIProgressCustom)->initWithBlocking(blocking, background);
    p->setCancellable(cancellable);
    p->setText(NSString::stringWithUTF8String("Working"));
    document->vm()->progressMgr()->addProgress(p);
    p->autorelease();
    return static_cast<DUIProgressCustom *>(p);
}

// Sums up the places an item can show, as in "rows 2 window closed dialog yes". Rows are counted
// whether or not the window is open, so an item can be listed without being seen. The text is
// compared word for word at the end.
std::string State(DUIDocument *document)
{
    DUIProgressWindowController *window = document->progressWindowController();
    return "rows " + std::to_string(window->viewControllers().size()) + " window " +
           (window->window()->isVisible() ? "open" : "closed") + " dialog " +
           (document->dlgMgr()->hasProgressDialogs() ? "yes" : "no");
}

}  // namespace

// From a fresh process: a process launches its application once.
TEST(DuiVMProgressControllerTest, BlockingItemsGoInlineOrToTheDialogAndRowsOpenTheWindowAsAsked)
{
    ombrix::test::InFreshProcess([&] {
        AppHarness app;
        const std::string cfg = app.writeHome("Virtual Machines/vm1.ombrixvm/vm1.rux",
                                              "config.version = \"8\"\ndisplayName = \"vm1\"\n");
        // The lambda reports what it sees instead of asserting; the lines are compared in order
        // after run() returns, so an early return shows up as missing lines.
        AppRun run = app.run([&](ombrix::test::ScriptedAppDelegate *) {
            NSApp->finishLaunching();
            DUIDocument *document = OpenDocument(cfg);
            if (document == nullptr) {
                return;
            }
            DUIViewController *view = document->viewController();
            document->showWindows();
            std::vector<DUIProgressCustom *> items;
            // In the single window a blocking item gets a row, but neither opens the progress
            // window nor raises a dialog.
            items.push_back(Announce(document, true, false, false));
            AppReport("single window, blocking: " + State(document));
            // The row's label is the VM's display name, "vm1", not the item's text, "Working".
            AppReport("label " +
                      document->progressWindowController()->viewControllers().front()->label());
            view->setViewMode(DUIViewModeSeamwork, false);
            items.push_back(Announce(document, true, false, false));
            AppReport("Seamwork, blocking: " + State(document));
            // Leaving Seamwork removes the dialog while both rows stay. Going back to Seamwork
            // does not raise it again, although the blocking items are still running.
            view->setViewMode(DUIViewModeFullScreen, false);
            AppReport("full screen: " + State(document));
            view->setViewMode(DUIViewModeSeamwork, false);
            AppReport("Seamwork again: " + State(document));
            // A background item that can't be cancelled adds the third row and leaves the window
            // closed; the next one differs in being cancellable, and that opens it.
            items.push_back(Announce(document, false, true, false));
            AppReport("background: " + State(document));
            items.push_back(Announce(document, false, true, true));
            AppReport("cancellable background: " + State(document));
            // Hides the window again, so that finding it open afterwards can be put down to the
            // foreground item.
            document->progressWindowController()->window()->orderOut(nullptr);
            items.push_back(Announce(document, false, false, false));
            AppReport("foreground: " + State(document));
            DUIProgressWindowController *window = document->progressWindowController();
            CGFloat listHeight = window->progressListView()->frame().size.height;
            AppReport(listHeight > 0 && window->window()->frame().size.height == listHeight
                          ? "the window wraps the list"
                          : "the window does not wrap the list");
            CGFloat before = window->window()->frame().size.height;
            // The longer text reaches the window's height through the row and the list, possibly
            // on a later pass of the run loop, so the wait is bounded and the condition is tested
            // again afterwards. The height must also still equal the list's.
            items.back()->setText(NSString::stringWithUTF8String(std::string(3000, 'w').c_str()));
            RunLoopUntil([&] { return window->window()->frame().size.height > before; }, 50);
            AppReport(window->window()->frame().size.height > before &&
                              window->window()->frame().size.height ==
                                  window->progressListView()->frame().size.height
                          ? "a longer text grows the window"
                          : "a longer text leaves the window");
            // An item that never ends stays listed while the others go.
            DUIProgressCustom *endless = Announce(document, false, false, false);
            // Ends the five collected items. The sixth is kept out of the vector, so the row count
            // settles at 1 and the window has to stay open for it.
            for (DUIProgressCustom *item : items) {
                item->setDone();
            }
            RunLoopUntil([&] {
                return document->progressWindowController()->viewControllers().size() == 1;
            });
            AppReport("endless: " + State(document));
            endless->setDone();
            RunLoopUntil(
                [&] { return document->progressWindowController()->viewControllers().empty(); });
            AppReport("all done: " + State(document));
            // Asking for the window with no rows must leave it closed.
            document->progressWindowController()->showWindow(nullptr);
            AppReport("shown empty: " + State(document));
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{
                      "single window, blocking: rows 1 window closed dialog no",
                      "label vm1",
                      "Seamwork, blocking: rows 2 window closed dialog yes",
                      "full screen: rows 2 window closed dialog no",
                      "Seamwork again: rows 2 window closed dialog no",
                      "background: rows 3 window closed dialog no",
                      "cancellable background: rows 4 window open dialog no",
                      "foreground: rows 5 window open dialog no",
                      "the window wraps the list",
                      "a longer text grows the window",
                      "endless: rows 1 window open dialog no",
                      "all done: rows 0 window closed dialog no",
                      "shown empty: rows 0 window closed dialog no",
                  }),
                  Reported(run))
            << Dump(run);
    });
}

namespace {

// A row's list for the rows alone.
DUIProgressView *List()
{
    // A list 320 wide with no height of its own, autoreleased, so the caller needs a pool in
    // place.
    auto *list = new DUIProgressView;
    list->initWithFrame(NSMakeRect(0, 0, 320, 0));
    list->autorelease();
    return list;
}

}  // namespace

// Texts and percents as the model may send them: an empty text keeps one line, a long one
// grows the row, bad UTF-8 or a megabyte of text still lays out, and the bar is
// indeterminate at 0 and never beyond 100.
TEST(DuiVMProgressControllerTest, RowsKeepOneLineAndBoundTheirBar)
{
    NSAutoreleasePool pool;
    auto *progress = (new DUIProgressCustom)->initWithBlocking(false, false);
    DUIProgressViewController *row =
        DUIProgressViewController::viewControllerWithProgress(progress, List());
    // Held for the whole test, since the row is returned without ownership; the release at the end
    // matches this.
    row->retain();
    // Sets the text and reads the row's height straight away. No run loop turns here, so the row
    // has to lay itself out within setText.
    auto height = [&](const std::string &text) {
        progress->setText(NSString::stringWithUTF8String(text.c_str()));
        return row->view()->frame().size.height;
    };
    // The height of a single letter is the measure for the other texts: an empty one must equal
    // it, long ones must exceed it.
    const CGFloat oneLine = height("a");
    EXPECT_GT(oneLine, 0);
    EXPECT_EQ(oneLine, height(""));
    EXPECT_GT(height(std::string(2000, 'w')), oneLine);
    // 1 << 20 is 1048576 characters without a space, so there is no word boundary to break at.
    EXPECT_GT(height(std::string(1 << 20, 'x')), oneLine);
    // The bytes 0xff and 0xfe never occur in UTF-8, and 0xc3 at the end lacks its second byte.
    // What text remains of this is left open; the row must just not fall below one line.
    EXPECT_GE(height("\xff\xfe bad \xc3"), oneLine);

    // 0 percent reads as unknown and makes the bar indeterminate, 1 and 100 pass through, and 150
    // is cut to 100.
    const struct {
        unsigned percent;
        bool indeterminate;
        double value;
    } bars[] = {{0, true, 0}, {1, false, 1}, {100, false, 100}, {150, false, 100}};
    for (const auto &b : bars) {
        // One row takes all the values in turn, so the step from 0 to 1 also checks that the bar
        // leaves the indeterminate state.
        progress->setPercent(b.percent);
        EXPECT_EQ(b.indeterminate, row->progressIndicator()->isIndeterminate()) << b.percent;
        EXPECT_TRUE(row->progressIndicator()->isAnimating());
        EXPECT_EQ(b.value, row->progressIndicator()->doubleValue()) << b.percent;
    }
    // Styles: white, none, and anything else changes nothing.
    row->setStyle(DUIProgressViewController::kStyleWhite);
    EXPECT_NE(nullptr, row->backgroundColor());
    // An unknown style is tried while the white background is set, so a reset to none would be
    // noticed.
    row->setStyle(7);
    EXPECT_NE(nullptr, row->backgroundColor());
    row->setStyle(DUIProgressViewController::kStyleClear);
    EXPECT_EQ(nullptr, row->backgroundColor());
    row->release();
    progress->release();
}
