// The preferences window with stand-in panes of different sizes: each toolbar click fits the
// window to the pane with its top edge in place, a click on the shown pane changes nothing,
// showWithPane animates only an open window, a first responder that will not resign or a
// pane without a view keeps the window as it is; and the application's own pane table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitResponder.h"
#include "appKitToolbar.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "kxController.h"
#include "kxPrefsWindowController.h"
#include "kxURLHandlingPrefsPaneController.h"
#include "scriptedUser.h"
#include "testSupport.h"

namespace {

using ns::Sel;

// A view that keeps the first-responder status while told to.
class StubbornView : public NSView {
public:
    bool acceptsFirstResponder() override { return true; }
    bool resignFirstResponder() override { return !stubborn; }
    bool stubborn = false;
};

struct PaneSpec {
    const char *suffix;
    const char *label;
    CGFloat width, height;  // 0 by 0: no view
};

const PaneSpec kPanes[] = {
    {"test.one", "One", 400, 200},
    {"test.two", "Two", 600, 350},
    {"test.three", "Three", 300, 100},
    {"test.none", "None", 0, 0},
};

class StandInPane : public KXPrefsPaneController {
public:
    template <int I>
    static KXPrefsPaneController *Make()
    {
        auto *pane = new StandInPane;
        pane->spec_ = &kPanes[I];
        return pane;
    }
    std::string identifier() override { return KXPrefsPaneIdentifierWithSuffix(spec_->suffix); }
    std::string label() override { return spec_->label; }
    NSImage *icon() override { return nullptr; }
    NSView *view() override
    {
        if (view_ == nullptr && spec_->width > 0) {
            view_ = (new NSView)->initWithFrame(NSMakeRect(0, 0, spec_->width, spec_->height));
            field_ = new StubbornView;
            field_->initWithFrame(NSMakeRect(10, 10, 50, 20));
            view_->addSubview(field_);
            field_->release();
        }
        return view_;
    }
    StubbornView *field() const { return field_; }

protected:
    ~StandInPane() override { NSRelease(view_); }

private:
    const PaneSpec *spec_ = nullptr;
    NSView *view_ = nullptr;
    StubbornView *field_ = nullptr;
};

class KXPrefsWindowControllerTest : public ::testing::Test {
protected:
    KXPrefsWindowControllerTest() : saved(KXPrefsPaneClasses())
    {
        KXPrefsPaneClasses() = {{"One", &StandInPane::Make<0>},
                                {"Two", &StandInPane::Make<1>},
                                {"Three", &StandInPane::Make<2>},
                                {"None", &StandInPane::Make<3>}};
    }
    ~KXPrefsWindowControllerTest() override
    {
        if (KXPrefsWindowController *c = KXPrefsWindowController::instance()) {
            c->window()->close();
        }
        KXPrefsPaneClasses() = saved;
    }
    static std::string Id(int i) { return KXPrefsPaneIdentifierWithSuffix(kPanes[i].suffix); }
    static KXPrefsWindowController *Controller() { return KXPrefsWindowController::instance(); }
    static NSWindow *Window() { return Controller()->window(); }
    // The user clicks the pane's toolbar item.
    static void Click(int i)
    {
        NSToolbarItem *item = Window()->toolbar()->itemWithIdentifier(Id(i));
        ASSERT_NE(nullptr, item) << i;
        NSApplicationSendAction(item->action(), item->target(), item);
    }
    static NSView *PaneView(int i) { return Controller()->paneController(Id(i))->view(); }

    std::vector<KXPrefsPaneClass> saved;
    ombrix::test::SandboxHome home;
    NSAutoreleasePool pool;
    ScriptedUser user;
};

TEST_F(KXPrefsWindowControllerTest, EachPaneFitsTheWindowBelowAFixedTopEdge)
{
    KXPrefsWindowController::show();
    ASSERT_NE(nullptr, Controller());
    ASSERT_TRUE(Window()->isVisible());
    EXPECT_EQ("One", Window()->title());
    EXPECT_EQ(400, Window()->frame().size.width);
    EXPECT_EQ(200, Window()->frame().size.height);

    for (int pane : {1, 2, 0, 1}) {
        const NSRect before = Window()->frame();
        Click(pane);
        const NSRect after = Window()->frame();
        EXPECT_EQ(before.origin.x, after.origin.x) << pane;
        EXPECT_EQ(before.origin.y + before.size.height, after.origin.y + after.size.height) << pane;
        EXPECT_EQ(kPanes[pane].width, after.size.width) << pane;
        EXPECT_EQ(kPanes[pane].height, after.size.height) << pane;
        EXPECT_EQ(kPanes[pane].label, Window()->title()) << pane;
        EXPECT_EQ(Id(pane), Window()->toolbar()->selectedItemIdentifier()) << pane;
        const auto &shown = Window()->contentView()->subviews();
        ASSERT_EQ(1u, shown.size()) << pane;
        EXPECT_EQ(PaneView(pane), shown.front()) << pane;
        EXPECT_EQ((unsigned)NSViewMaxYMargin, shown.front()->autoresizingMask()) << pane;
    }
}

TEST_F(KXPrefsWindowControllerTest, TheToolbarHoldsThePanesInTableOrder)
{
    KXPrefsWindowController::show();
    NSToolbar *toolbar = Window()->toolbar();
    ASSERT_NE(nullptr, toolbar);
    EXPECT_EQ("KXPrefsWindowToolbar", toolbar->identifier());
    ASSERT_EQ(std::size(kPanes), toolbar->items().size());
    for (size_t i = 0; i < std::size(kPanes); i++) {
        NSToolbarItem *item = toolbar->items()[i];
        EXPECT_EQ(Id((int)i), item->itemIdentifier());
        EXPECT_EQ(kPanes[i].label, item->label());
        EXPECT_EQ(kPanes[i].label, item->paletteLabel());
        EXPECT_EQ(Controller(), item->target());
        EXPECT_STREQ("onToolbarItemClicked:", sel_getName(item->action()));
    }
    EXPECT_EQ(Controller()->paneIdentifiers(),
              Controller()->toolbarSelectableItemIdentifiers(toolbar));
    EXPECT_EQ(nullptr, Controller()->toolbarItemForItemIdentifier(toolbar, "nothing", true));
}

// Nothing moves, not even back to the pane's size, when the shown pane's item is clicked.
TEST_F(KXPrefsWindowControllerTest, ClickingTheShownPaneChangesNothing)
{
    KXPrefsWindowController::show();
    Click(1);
    const NSRect moved = NSMakeRect(30, 40, 640, 380);
    Window()->setFrame(moved, true);
    Click(1);
    EXPECT_TRUE(Window()->frame() == moved);
}

TEST_F(KXPrefsWindowControllerTest, ShowWithPaneOpensOrReusesTheWindowOnThatPane)
{
    const struct {
        int pane;
    } steps[] = {
        {2},  // no window yet
        {1},
        {1},  // the same pane again fits the window once more
    };
    for (const auto &s : steps) {
        KXPrefsWindowController::showWithPane(Id(s.pane));
        ASSERT_NE(nullptr, Controller());
        EXPECT_TRUE(Window()->isVisible());
        EXPECT_EQ(kPanes[s.pane].label, Window()->title()) << s.pane;
        EXPECT_EQ(kPanes[s.pane].height, Window()->frame().size.height) << s.pane;
    }
    Window()->close();
    EXPECT_EQ(nullptr, Controller());
    KXPrefsWindowController::show();
    EXPECT_EQ("One", Window()->title());
}

TEST_F(KXPrefsWindowControllerTest, AStubbornFirstResponderOrAPaneWithoutViewKeepsThePane)
{
    KXPrefsWindowController::show();
    auto *pane = static_cast<StandInPane *>(Controller()->paneController(Id(0)));
    ASSERT_TRUE(Window()->makeFirstResponder(pane->field()));
    pane->field()->stubborn = true;
    const NSRect before = Window()->frame();
    Click(1);
    EXPECT_EQ("One", Window()->title());
    EXPECT_TRUE(Window()->frame() == before);

    pane->field()->stubborn = false;
    Click(3);
    EXPECT_EQ("One", Window()->title());
    EXPECT_TRUE(Window()->frame() == before);
    EXPECT_EQ(PaneView(0), Window()->contentView()->subviews().front());
}

TEST_F(KXPrefsWindowControllerTest, CancelClosesTheWindow)
{
    KXPrefsWindowController::show();
    NSApplicationSendAction(Sel("cancel:"), Controller(), nullptr);
    EXPECT_EQ(nullptr, Controller());
}

// The application's panes: General first, each named by the main bundle's identifier.
TEST(KXPrefsPaneTableTest, TheApplicationsPanesAreNamedByTheBundle)
{
    ombrix::test::SandboxHome home;
    NSAutoreleasePool pool;
    const std::string bundle = NSBundle_MainBundleIdentifier();
    const struct {
        const char *className, *suffix, *label;
    } expected[] = {
        {"KXGeneralPrefsPaneController", "kxGeneralPrefsPane", "General"},
        {"KXKeyboardPrefsPaneController", "kxKeyboardPrefsPane", "Keyboard & Mouse"},
        {"KXURLHandlingPrefsPaneController", "kxURLHandlingPrefsPane", "Default Applications"},
    };
    std::vector<std::string> names;
    for (const KXPrefsPaneClass &c : KXPrefsPaneClasses()) {
        names.push_back(c.className);
    }
    for (const auto &e : expected) {
        const KXPrefsPaneClass *found = nullptr;
        for (const KXPrefsPaneClass &c : KXPrefsPaneClasses()) {
            found = std::string(c.className) == e.className ? &c : found;
        }
        ASSERT_NE(nullptr, found) << e.className;
        KXPrefsPaneController *pane = found->create();
        EXPECT_EQ(bundle + e.suffix, pane->identifier());
        EXPECT_EQ(e.label, pane->label());
        pane->release();
    }
    EXPECT_EQ("KXGeneralPrefsPaneController", names.front());
    EXPECT_EQ("KXURLHandlingPrefsPaneController", names.back());
    EXPECT_EQ(bundle + "kxURLHandlingPrefsPane",
              KXURLHandlingPrefsPaneController::prefPaneIdentifier());
}

TEST_F(KXPrefsWindowControllerTest, TheApplicationsPreferencesCommandShowsTheWindow)
{
    static KXController *controller = new KXController;
    EXPECT_TRUE(NSApplicationSendAction(Sel("showPrefs:"), controller, nullptr));
    ASSERT_NE(nullptr, Controller());
    EXPECT_TRUE(Window()->isVisible());
    EXPECT_EQ("One", Window()->title());
}

}  // namespace
