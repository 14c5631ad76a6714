// Tab views: where each type lays the selected item's view, the delegate asked before and told
// around every selection (a click, a press on the bus, a call), its veto, and a view without
// tabs that draws nothing of its own and shows the window server no tabs, only its selected
// item's controls.
#include <gtest/gtest.h>
#include <cairo.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitControls.h"
#include "appKitRecorder.h"
#include "appKitTabView.h"
#include "appKitTextServer.h"
#include "appKitWindow.h"

namespace {

// The texts the window server was given to draw.
std::vector<std::string> texts;

void RecordText(cairo_t *, const char *text, const AppKitTextRun *, size_t, CGFloat, bool, NSRect,
                bool, bool, int)
{
    texts.push_back(text);
}

// Hears the tab view's questions and news as "should Options", "will Options", "did Options",
// and refuses the items it is told to.
class TabsDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        auto heard = [](const char *what) {
            return [what](id self, NSInvocation &inv) {
                auto *d = static_cast<TabsDelegate *>(self);
                auto *item = dynamic_cast<NSTabViewItem *>(inv.arguments()[1].object);
                d->heard.push_back(std::string(what) + " " + item->label() +
                                   (inv.arguments()[0].object == d->tabs ? "" : " elsewhere"));
                return NSArgument::Integer(d->refused.count(item->label()) != 0 ? 0 : 1);
            };
        };
        static const NSClassInfo info(
            "AppKitTabViewTestDelegate", &NSObject::Class(),
            {{"tabView:shouldSelectTabViewItem:", "c@:@@", heard("should")},
             {"tabView:willSelectTabViewItem:", "v@:@@", heard("will")},
             {"tabView:didSelectTabViewItem:", "v@:@@", heard("did")}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    NSTabView *tabs = nullptr;
    std::set<std::string> refused;
    std::vector<std::string> heard;
};
NS_REGISTER_CLASS(TabsDelegate);

class AppKitTabViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        window_ = (new NSWindow)
                      ->initWithContentRect(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskTitled,
                                            NSBackingStoreBuffered, false);
        window_->setReleasedWhenClosed(false);
        window_->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override
    {
        if (tabs_ != nullptr) {
            tabs_->setDelegate(nullptr);
        }
        window_->close();
        window_->release();
    }
    // A tab view at (20, 10) 300 x 200 in the window with the items, each with a view that
    // holds one button titled "<label> button".
    NSTabView *MakeTabs(const std::vector<std::string> &labels)
    {
        tabs_ =
            static_cast<NSTabView *>((new NSTabView)->initWithFrame(NSMakeRect(20, 10, 300, 200)));
        window_->contentView()->addSubview(tabs_);
        tabs_->release();
        for (const std::string &label : labels) {
            auto *item = (new NSTabViewItem)->initWithIdentifier(label);
            item->setLabel(label);
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 10, 10));
            auto *button =
                static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(10, 10, 120, 24)));
            button->setTitle(label + " button");
            view->addSubview(button);
            button->release();
            item->setView(view);
            view->release();
            tabs_->addTabViewItem(item);
            item->release();
        }
        return tabs_;
    }
    NSTabViewItem *Item(size_t index) const { return tabs_->tabViewItems().at(index); }
    std::vector<AppKitAccessible> Elements() const
    {
        const AppKitAccessible *elements = nullptr;
        const size_t count = AppKit_AccessibleElements(window_->windowNumber(), &elements);
        return std::vector<AppKitAccessible>(elements, elements + count);
    }
    // Each element as "role name", its parent's name after "in" when it has one.
    std::vector<std::string> Shown() const
    {
        const std::vector<AppKitAccessible> all = Elements();
        std::vector<std::string> lines;
        for (const AppKitAccessible &e : all) {
            std::string line = std::to_string(e.role) + " " + e.name;
            for (const AppKitAccessible &p : all) {
                if (p.id == e.parent) {
                    line += std::string(" in ") + p.name;
                }
            }
            lines.push_back(line);
        }
        return lines;
    }
    uint64 IdNamed(const std::string &name) const
    {
        for (const AppKitAccessible &e : Elements()) {
            if (name == e.name) {
                return e.id;
            }
        }
        return 0;
    }
    // A click at a point of the tab view's own coordinates.
    void ClickAt(NSPoint point)
    {
        const NSPoint at = tabs_->convertPointToBase(point);
        window_->sendEvent(NSEvent::mouseEvent(NSEventTypeLeftMouseDown, at, 0, 0, 1));
        window_->sendEvent(NSEvent::mouseEvent(NSEventTypeLeftMouseUp, at, 0, 0, 1));
    }
    // The window's pixels drawn afresh, its texts in texts.
    std::vector<uint32> Drawn()
    {
        Mark(window_->contentView());
        texts.clear();
        const AppKitSurface s = recorder_.drawPass(window_);
        std::vector<uint32> out;
        for (uint32 row = 0; row < s.height; row++) {
            out.insert(out.end(), s.pixels + row * s.stride, s.pixels + row * s.stride + s.width);
        }
        return out;
    }

    static void Mark(NSView *view)
    {
        view->setNeedsDisplay(true);
        for (NSView *sub : view->subviews()) {
            Mark(sub);
        }
    }

    NSAutoreleasePool pool_;
    AppKitRecorder recorder_;
    ombrix::test::ScopedTextServer server_{RecordText};
    NSWindow *window_ = nullptr;
    NSTabView *tabs_ = nullptr;
};

// The tabbed default puts the selected item's view below the strip, the tab-less type over the
// whole bounds, which has no tabs; a change of type or of size lays the view out again.
TEST_F(AppKitTabViewTest, EachTypeLaysTheSelectedViewOutAndItFollowsTheSize)
{
    MakeTabs({"Hardware", "Options"});
    NSView *first = Item(0)->view();
    EXPECT_EQ(NSTopTabsBezelBorder, tabs_->tabViewType());
    EXPECT_TRUE(tabs_->showsTabs());
    EXPECT_EQ(NSMakeRect(0, 0, 300, 200 - NSTabView::kTabHeight), first->frame());
    EXPECT_GT(tabs_->rectOfTabAtIndex(1).size.width, 0);

    tabs_->setTabViewType(NSNoTabsNoBorder);
    EXPECT_FALSE(tabs_->showsTabs());
    EXPECT_EQ(NSMakeRect(0, 0, 300, 200), tabs_->contentRect());
    EXPECT_EQ(NSMakeRect(0, 0, 300, 200), first->frame());
    EXPECT_EQ(NSRect{}, tabs_->rectOfTabAtIndex(0));
    // The view chosen later, and after a resize, lies over the whole bounds too.
    tabs_->selectTabViewItem(Item(1));
    EXPECT_EQ(nullptr, first->superview());
    EXPECT_EQ(tabs_, Item(1)->view()->superview());
    EXPECT_EQ(NSMakeRect(0, 0, 300, 200), Item(1)->view()->frame());
    tabs_->setFrameSize(NSMakeSize(360, 240));
    EXPECT_EQ(NSMakeRect(0, 0, 360, 240), Item(1)->view()->frame());

    tabs_->setTabViewType(NSTopTabsBezelBorder);
    EXPECT_EQ(NSMakeRect(0, 0, 360, 240 - NSTabView::kTabHeight), Item(1)->view()->frame());
}

// Every way of choosing an item asks the delegate first and tells it before and after, in that
// order; a refusal keeps the selection and its view, and tells nothing more. Choosing the
// selected item, or one of no tab view, asks nothing.
TEST_F(AppKitTabViewTest, TheDelegateIsAskedThenToldAndARefusalKeepsTheSelection)
{
    MakeTabs({"Hardware", "Options", "Sharing"});
    TabsDelegate delegate;
    delegate.tabs = tabs_;
    tabs_->setDelegate(&delegate);
    const NSRect optionsTab = tabs_->rectOfTabAtIndex(1);
    const NSPoint onOptions = {optionsTab.origin.x + optionsTab.size.width / 2,
                               optionsTab.origin.y + optionsTab.size.height / 2};
    const struct {
        const char *how;
        std::function<void()> choose;
    } ways[] = {
        {"a call", [&] { tabs_->selectTabViewItem(Item(1)); }},
        {"by identifier", [&] { tabs_->selectTabViewItemWithIdentifier("Options"); }},
        {"a click on its tab", [&] { ClickAt(onOptions); }},
        {"a press on the bus",
         [&] { AppKit_AccessiblePress(window_->windowNumber(), IdNamed("Options")); }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.how);
        tabs_->setDelegate(nullptr);
        tabs_->selectTabViewItem(Item(0));
        tabs_->setDelegate(&delegate);

        delegate.refused = {"Options"};
        delegate.heard.clear();
        way.choose();
        EXPECT_EQ(std::vector<std::string>{"should Options"}, delegate.heard);
        EXPECT_EQ(Item(0), tabs_->selectedTabViewItem());
        EXPECT_EQ(tabs_, Item(0)->view()->superview());
        EXPECT_EQ(nullptr, Item(1)->view()->superview());

        delegate.refused.clear();
        delegate.heard.clear();
        way.choose();
        EXPECT_EQ((std::vector<std::string>{"should Options", "will Options", "did Options"}),
                  delegate.heard);
        EXPECT_EQ(Item(1), tabs_->selectedTabViewItem());
        EXPECT_EQ(tabs_, Item(1)->view()->superview());
        EXPECT_EQ(nullptr, Item(0)->view()->superview());

        delegate.heard.clear();
        way.choose();
        EXPECT_EQ(std::vector<std::string>{}, delegate.heard);
    }
    auto *stranger = (new NSTabViewItem)->initWithIdentifier("Stranger");
    tabs_->selectTabViewItem(stranger);
    stranger->release();
    EXPECT_EQ(std::vector<std::string>{}, delegate.heard);
    EXPECT_EQ(Item(1), tabs_->selectedTabViewItem());
}

// Without tabs the view draws nothing: the window's pixels are those of the window without it,
// while the tabbed view draws its strip. The window server sees no tab list and no tabs, only
// the selected item's controls, as the content's own; a click where the strip was selects
// nothing.
TEST_F(AppKitTabViewTest, WithoutTabsNothingIsDrawnAndTheBusSeesOnlyTheSelectedItemsControls)
{
    const std::vector<uint32> empty = Drawn();
    MakeTabs({"Hardware", "Options"});
    tabs_->setAccessibilityLabel("Pages");
    Item(0)->view()->setHidden(true);  // the tab view's own drawing alone
    tabs_->setTabViewType(NSNoTabsNoBorder);
    EXPECT_EQ(empty, Drawn());
    EXPECT_EQ(std::vector<std::string>{}, texts);
    // (The window server keeps its pixels from pass to pass.)
    tabs_->setTabViewType(NSTopTabsBezelBorder);
    EXPECT_NE(empty, Drawn());
    EXPECT_EQ((std::vector<std::string>{"Hardware", "Options"}), texts);
    tabs_->setTabViewType(NSNoTabsNoBorder);
    Item(0)->view()->setHidden(false);

    EXPECT_EQ((std::vector<std::string>{
                  std::to_string(AppKitAccessiblePanel) + " Pages",
                  std::to_string(AppKitAccessibleButton) + " Hardware button in Pages"}),
              Shown());
    tabs_->setAccessibilityLabel("");
    EXPECT_EQ(
        (std::vector<std::string>{std::to_string(AppKitAccessibleButton) + " Hardware button"}),
        Shown());
    tabs_->selectTabViewItem(Item(1));
    EXPECT_EQ(
        (std::vector<std::string>{std::to_string(AppKitAccessibleButton) + " Options button"}),
        Shown());

    // Where the tabbed view has its strip: the top edge, across the middle.
    tabs_->selectTabViewItem(Item(0));
    ClickAt(NSMakePoint(150, 200 - NSTabView::kTabHeight / 2));
    EXPECT_EQ(Item(0), tabs_->selectedTabViewItem());
}

}  // namespace
