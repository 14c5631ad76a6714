/*
 * Runs a small window with a thumbnail of the guest that unfolds into a tabbed, scrollable view of
 * its screens. The state of the disclosure triangle decides which form is wanted, and
 * updateMKSView brings frame, controls and the large chrome into line with it. The chrome exists
 * while the window is unfolded: attachToMKS creates and drops it, and its preferred size comes
 * back through key-value observing. The tab view asks its delegate, the controller, for tabs by
 * selector and reports a selection the same way. Tabs and screen choice share the index order of
 * guestScreens.
 */
#include "vmSeamworkConsoleWindowController.h"

#include <cmath>
#include <mutex>

#include "appKitAttributedString.h"
#include "appKitCell.h"
#include "appKitDrawing.h"
#include "appKitImage.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiMKS.h"
#include "duiMKSChrome.h"
#include "duiMKSScreen.h"
#include "duiMKSScreenMgr.h"
#include "duiMKSWindowViewCoordinator.h"
#include "duiPrefs.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "ftbWindow.h"
#include "vmDrawingAdditions.h"
#include "vmFoundationAdditions.h"
#include "vmLayout.h"

using ns::String;

const char VMSeamworkConsoleWindowNibName[] = "vmSeamworkConsoleWindow";

namespace {

const char kPreferredSizeKey[] = "preferredSize";
// The strip is 2 higher than a tab. That gap lies between the tabs and the content view, and the
// tab view draws its light band there.
const CGFloat kTabHeight = 20;
const CGFloat kTabStripHeight = 22;
const CGFloat kStatusBarHeight = 22;
const CGFloat kIconSize = 16;
const CGFloat kTitleFontSize = 11;
// Expanding and collapsing the window.
const double kResizeTime = 0.2;

using ns::Sel;

using ns::Text;

// Built by one function because the path has to be the same when adding, removing and recognising
// the observation.
NSString *ScreensKeyPath()
{
    return NSStringVMFoundationAdditions::keyPath(String("vm"), String("mksScreenMgr"),
                                                  String("rootedScreens"), nullptr);
}

NSString *GrabKeyPath()
{
    return NSStringVMFoundationAdditions::keyPath(String("vm"), String("mks"), String("grabState"),
                                                  nullptr);
}

NSFont *TitleFont()
{
    // Measuring and drawing a title must use the same font, or the text would not fit the
    // rectangle computed for it.
    return NSFont::systemFontOfSize(kTitleFontSize);
}

// The interface file: the collapsed window with the thumbnail, the leave-Seamwork button, the
// disclosure triangle and its button; the controller adds the expanded part.
void RegisterInterfaceFile()
{
    static std::once_flag once;
    // Controllers may be created repeatedly, but the builder is registered once per process.
    std::call_once(once, [] {
        NSNibRegisterWindowBuilder(VMSeamworkConsoleWindowNibName, [] {
            // The builder returns a bare window; buildInterface puts the controls in. This size is
            // also what init records as the collapsed size.
            return (new NSWindow)
                ->initWithContentRect(NSMakeRect(0, 0, 360, 190),
                                      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                          NSWindowStyleMaskMiniaturizable |
                                          NSWindowStyleMaskResizable,
                                      NSBackingStoreBuffered, true);
        });
    });
}

NSButton *AddButton(NSView *content, NSRect frame, const std::string &title, id target,
                    const char *action)
{
    const auto button = NSAdopt(static_cast<NSButton *>((new NSButton)->initWithFrame(frame)));
    button->setTitle(title);
    button->setTarget(target);
    button->setAction(action != nullptr ? Sel(action) : nullptr);
    content->addSubview(button.get());
    return button.get();  // the content view keeps it
}

}  // namespace

// Tab button.

const NSClassInfo &VMSeamworkConsoleTabButton::Class()
{
    static const NSClassInfo info("VMSeamworkConsoleTabButton", &NSButton::Class());
    return info;
}

NS_REGISTER_CLASS(VMSeamworkConsoleTabButton);

NSAttributedString *VMSeamworkConsoleTabButton::attributedString() const
{
    auto *text = (new NSAttributedString)->initWithString(title());
    return static_cast<NSAttributedString *>(text->autorelease());
}

NSSize VMSeamworkConsoleTabButton::desiredSize() const
{
    // The huge width limit keeps the title on one line.
    NSSize title = NSTextMeasure(this->title(), TitleFont(), 1e9);
    // The 21 is the title's offset in drawRect: 16 for the icon and 5 between them. The height
    // does not go below the icon's 16. A title 49.4 wide and 13 high gives 70 by 16.
    return NSMakeSize(std::round(title.width + 21), std::round(std::max(title.height, 16.0)));
}

void VMSeamworkConsoleTabButton::sizeToFit()
{
    setFrameSize(desiredSize());
}

void VMSeamworkConsoleTabButton::drawRect(NSRect)
{
    const NSRect b = bounds();
    const NSSize desired = desiredSize();
    // performLayout makes the button wider than its content, so icon and title are centred as one
    // block.
    const NSRect k = VMCenterSizeInRect(b, desired.width, desired.height);
    if (NSImage *icon = image()) {
        // The icon in a system flipped vertically: its rect mirrored within the bounds.
        const CGFloat y = k.origin.y + std::round((k.size.height - kIconSize) * 0.5);
        icon->drawInRect(
            NSMakeRect(k.origin.x, b.size.height - y - kIconSize, kIconSize, kIconSize),
            NSCompositingOperationSourceOver, 1);
    }
    const NSSize title = NSTextMeasure(this->title(), TitleFont(), 1e9);
    // The title keeps its offset of 21 even when there is no icon.
    NSDrawAttributedString(
        attributedString(), TitleFont(),
        NSMakeRect(k.origin.x + 21, k.origin.y + std::round((k.size.height - title.height) * 0.5),
                   title.width, title.height));
}

// Tab view.

const NSClassInfo &VMSeamworkConsoleTabView::Class()
{
    static const NSClassInfo info(
        "VMSeamworkConsoleTabView", &NSView::Class(),
        {{"onTabButtonClicked:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<VMSeamworkConsoleTabView *>(self)->onTabButtonClicked(
                  inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(VMSeamworkConsoleTabView);

VMSeamworkConsoleTabView::~VMSeamworkConsoleTabView()
{
    setTabButtons({});
}

void VMSeamworkConsoleTabView::setDelegate(id delegate)
{
    delegate_ = delegate;
    // The delegate is asked for its tabs right here, so it has to be able to answer before it is
    // set.
    reloadTabs();
}

void VMSeamworkConsoleTabView::setContentView(NSView *view)
{
    // Setting the same view again must not take it out of its superview.
    if (view == contentView_) {
        return;
    }
    if (contentView_ != nullptr) {
        contentView_->removeFromSuperview();
    }
    // The holder keeps the view; the old one leaves its superview first, while the member still
    // refers to it.
    contentView_.reset(view);
    if (view != nullptr) {
        addSubview(view);
    }
    setNeedsLayout(true);
}

void VMSeamworkConsoleTabView::setTabButtons(
    const std::vector<VMSeamworkConsoleTabButton *> &buttons)
{
    // Swaps the holders and nothing else; reloadTabs takes the old buttons out of the view and
    // puts the new ones in.
    tabButtons_ = std::vector<NSHolder<VMSeamworkConsoleTabButton>>(buttons.begin(), buttons.end());
}

void VMSeamworkConsoleTabView::setNeedsLayout(bool flag)
{
    needsLayout_ = flag;
    if (flag) {
        // Layout is done in viewWillDraw, so a pending layout needs a redraw to be carried out.
        setNeedsDisplay(true);
    }
}

void VMSeamworkConsoleTabView::reloadTabs()
{
    // The superview holds the buttons too, so dropping the holders alone would leave the old tabs
    // on screen.
    for (const NSHolder<VMSeamworkConsoleTabButton> &button : tabButtons_) {
        button->removeFromSuperview();
    }
    std::vector<NSHolder<VMSeamworkConsoleTabButton>> buttons;
    NSArgument count;
    NSSendIfAnswered(delegate_, "numberOfTabs", {}, &count);
    for (int i = 0; i < count.integer; i++) {
        NSArgument title;
        NSArgument icon;
        NSSendIfAnswered(delegate_, "titleOfTabAtIndex:", {NSArgument::Integer(i)}, &title);
        NSSendIfAnswered(delegate_, "iconOfTabAtIndex:", {NSArgument::Integer(i)}, &icon);
        // Created with an empty frame; performLayout gives the button its size and place before
        // drawing.
        const auto button = NSAdopt(static_cast<VMSeamworkConsoleTabButton *>(
            (new VMSeamworkConsoleTabButton)->initWithFrame(NSRect())));
        button->setTitle(Text(dynamic_cast<NSString *>(title.object)));
        button->setImage(dynamic_cast<NSImage *>(icon.object));
        button->setBordered(false);
        button->cell()->setImagePosition(NSImageLeft);
        // The button shows no pressed look of its own; the tab view draws the selection.
        button->cell()->setHighlightsBy(0);
        // The tag is the tab's index. A click reads it to select the tab, and drawRect compares it
        // with the selected index.
        button->setTag(i);
        button->setTarget(this);
        button->setAction(Sel("onTabButtonClicked:"));
        addSubview(button.get());
        buttons.push_back(button);
    }
    // The selected index is not adjusted when tabs disappear, so whoever uses it has to check its
    // range, as updateSelectedGuestScreen does.
    setTabButtons(NSHeldObjects(buttons));
    setNeedsLayout(true);
}

void VMSeamworkConsoleTabView::switchToTabAtIndex(int index)
{
    // Set before the delegate is told, because the delegate reads the index back from this view.
    setSelectedTabIndex(index);
    NSSendIfAnswered(delegate_, "tabViewSelectionChanged", {});
    setNeedsDisplay(true);
}

void VMSeamworkConsoleTabView::onTabButtonClicked(id sender)
{
    if (auto *button = dynamic_cast<NSButton *>(sender)) {
        switchToTabAtIndex(button->tag());
    }
}

void VMSeamworkConsoleTabView::performLayout()
{
    // Cleared first, so a request for layout made while the frames are being set is kept for the
    // next draw.
    needsLayout_ = false;
    const NSRect b = bounds();
    CGFloat x = 6;
    const CGFloat y = b.origin.y + b.size.height - kTabHeight;
    for (const NSHolder<VMSeamworkConsoleTabButton> &button : tabButtons_) {
        button->sizeToFit();
        // 14 is added to the fitted width and 4 left between tabs. A button fitted to 70 becomes
        // 84 wide at x 6, and the next one starts at 94.
        const CGFloat width = button->frame().size.width + 14;
        button->setFrame(NSMakeRect(x, y, width, kTabHeight));
        x += width + 4;
    }
    if (contentView_ != nullptr) {
        // In a view 300 high with its origin at 0, the tabs start at 280 and the content reaches
        // up to 278.
        contentView_->setFrame(
            NSMakeRect(b.origin.x, b.origin.y, b.size.width, b.size.height - kTabStripHeight));
    }
}

void VMSeamworkConsoleTabView::viewWillDraw()
{
    // Several changes between two draws cost one layout.
    if (needsLayout_) {
        performLayout();
    }
    NSView::viewWillDraw();
}

void VMSeamworkConsoleTabView::resizeSubviewsWithOldSize(NSSize oldSize)
{
    NSView::resizeSubviewsWithOldSize(oldSize);
    // Done at once and after the base class, so these frames replace whatever the autoresizing
    // masks produced.
    performLayout();
}

NSBezierPath *VMSeamworkConsoleTabView::tabStrokePathForFrame(NSRect frame, bool isSelected)
{
    // Half a unit inward, so a line one unit wide covers whole units instead of straddling two.
    const NSRect r = NSInsetRect(frame, 0.5, 0.5);
    NSBezierPath *path = NSBezierPath::bezierPath();
    path->moveToPoint(r.origin);
    path->lineToPoint(NSMakePoint(r.origin.x, NSMaxY(r)));
    path->lineToPoint(NSMakePoint(NSMaxX(r), NSMaxY(r)));
    path->lineToPoint(NSMakePoint(NSMaxX(r), r.origin.y));
    // The path runs from the bottom left over the top to the bottom right. Closing it adds the
    // bottom edge, which the selected tab lacks so that it opens onto the content.
    if (!isSelected) {
        path->closePath();
    }
    return path;
}

void VMSeamworkConsoleTabView::drawRect(NSRect)
{
    const NSRect b = bounds();
    NSRectFillWithColor(b, NSColor::colorWithCalibratedWhite(0, 0));
    // Without tabs there is no frame to place the line by.
    if (tabButtons_.empty()) {
        return;
    }
    NSColor *darkGray = NSColor::colorWithCalibratedWhite(1.0 / 3, 1);
    // performLayout gives the tabs one common y, so the last frame tells where the line goes for
    // the full width.
    const NSRect last = tabButtons_.back()->frame();
    NSRectFillWithColor(NSMakeRect(b.origin.x, last.origin.y - 2, b.size.width, 2),
                        NSColorVMAppKitAdditions::whiteWithAlpha(0.5));
    NSRectFillWithColor(NSMakeRect(b.origin.x, last.origin.y, b.size.width, 1), darkGray);
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    for (const NSHolder<VMSeamworkConsoleTabButton> &button : tabButtons_) {
        const bool selected = button->tag() == selectedTabIndex_;
        // Set again on each pass, so the stroke does not depend on the colour that filling the
        // selected tab may have left.
        if (context != nullptr) {
            context->setColor(darkGray);
        }
        tabStrokePathForFrame(button->frame(), selected)->stroke();
        if (!selected) {
            continue;
        }
        // Inside the outline on three sides but reaching down to the tab's bottom, so the fill
        // covers the line there. A tab at (6, 280) of 84 by 20 is filled from (7, 280) with 82 by
        // 19, over the line at 280.
        NSRect r = NSInsetRect(button->frame(), 1, 1);
        r.origin.y -= 1;
        r.size.height += 1;
        // Saved and restored around the clip, which would otherwise limit the drawing of the tabs
        // that follow.
        NSGraphicsContext::saveGraphicsState();
        NSBezierPath *clip = NSBezierPath::bezierPath();
        const NSRect wide = NSInsetRect(r, -10, 0);
        clip->moveToPoint(wide.origin);
        clip->lineToPoint(NSMakePoint(NSMaxX(wide), wide.origin.y));
        clip->lineToPoint(NSMakePoint(NSMaxX(wide), NSMaxY(wide)));
        clip->lineToPoint(NSMakePoint(wide.origin.x, NSMaxY(wide)));
        clip->closePath();
        clip->addClip();
        NSRectFillWithColor(r, NSColor::colorWithCalibratedWhite(0.93, 1));
        NSGraphicsContext::restoreGraphicsState();
        NSRectFillWithColor(r, NSColorVMAppKitAdditions::whiteWithAlpha(0.5));
    }
}

// Window controller.

const NSClassInfo &VMSeamworkConsoleWindowController::Class()
{
    using Self = VMSeamworkConsoleWindowController;
    // The last four selectors are those the tab view sends to its delegate by name; they must
    // match the strings used in reloadTabs and switchToTabAtIndex.
    static const NSClassInfo info(
        "VMSeamworkConsoleWindowController", &DUIDocumentWindowController::Class(),
        {{"windowShouldClose:", "c@:@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Integer(static_cast<Self *>(self)->windowShouldClose(
                  dynamic_cast<NSWindow *>(inv.arguments()[0].object)));
          }},
         {"windowDidResize:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<Self *>(self)->windowDidResize(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onDisclosureTriangleClicked:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<Self *>(self)->onDisclosureTriangleClicked(inv.arguments()[0].object);
              return NSArgument();
          }},
         {"onShowHideWindowButtonClicked:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<Self *>(self)->onShowHideWindowButtonClicked(inv.arguments()[0].object);
              return NSArgument();
          }},
         {"numberOfTabs", "i@:",
          [](id self, NSInvocation &) {
              return NSArgument::Integer(static_cast<Self *>(self)->numberOfTabs());
          }},
         {"titleOfTabAtIndex:", "@@:i",
          [](id self, NSInvocation &inv) {
              return NSArgument::Object(
                  static_cast<Self *>(self)->titleOfTabAtIndex((int)inv.arguments()[0].integer));
          }},
         {"iconOfTabAtIndex:", "@@:i",
          [](id self, NSInvocation &inv) {
              return NSArgument::Object(
                  static_cast<Self *>(self)->iconOfTabAtIndex((int)inv.arguments()[0].integer));
          }},
         {"tabViewSelectionChanged", "v@:", [](id self, NSInvocation &) {
              static_cast<Self *>(self)->tabViewSelectionChanged();
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(VMSeamworkConsoleWindowController);

VMSeamworkConsoleWindowController *VMSeamworkConsoleWindowController::init()
{
    // The builder has to be known before the window is first loaded.
    RegisterInterfaceFile();
    DUIDocumentWindowController::init();
    NSWindow *window = this->window();
    // Read while the window still has its loaded size; after an expansion it would be the wrong
    // value.
    collapsedWindowSize_ = window->frame().size;
    expandedWindowSize_ = kExpandedWindowSize;
    // Fractions of the scrollable distance, here the middle of both axes. updateMKSChromeSize uses
    // them when the guest's size changes.
    relativePosition_ = NSMakePoint(0.5, 0.5);
    // The triangle is set first because updateMKSView reads its state. The window starts
    // collapsed, without animation.
    setShouldShowMKSView(false);
    updateMKSView(false);
    return this;
}

VMSeamworkConsoleWindowController::~VMSeamworkConsoleWindowController()
{
    // Everything that may still call this object is cut off here: the document's key paths, the
    // notifications, the chrome's preferred size and the tab view's questions. The document's
    // observers need document() and so go while it is still set.
    observeDocument(false);
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    setMksChrome(nullptr);
    if (tabView_ != nullptr) {
        tabView_->setDelegate(nullptr);
    }
    if (thumbnailMKSChrome_ != nullptr) {
        thumbnailMKSChrome_->setDocument(nullptr);
    }
}

void VMSeamworkConsoleWindowController::windowDidLoad()
{
    DUIDocumentWindowController::windowDidLoad();
    // The controls must exist before init goes on, since it reads and sets the disclosure
    // triangle.
    buildInterface(window());
}

void VMSeamworkConsoleWindowController::buildInterface(NSWindow *window)
{
    window->setDelegate(this);
    NSNotificationCenter::defaultCenter()->addObserver(this, Sel("windowDidResize:"),
                                                       NSWindowDidResizeNotification, window);
    NSView *content = window->contentView();
    const auto thumbnail = NSAdopt((new DUIMKSChrome)->initWithFrame(NSMakeRect(20, 74, 160, 100)));
    // A plain pointer to a view the content view owns; the local holder gives up its reference
    // when this method returns.
    thumbnailMKSChrome_ = thumbnail.get();
    content->addSubview(thumbnailMKSChrome_);
    // With no target the action travels along the responder chain to whoever implements it.
    exitSeamworkButton_ =
        AddButton(content, NSMakeRect(196, 146, 144, 28),
                  Text(DUILocalizedString(
                      "@&!*@*@(button.halvar.seamworkConsoleWindow.exitSeamwork)Exit Seamwork")),
                  nullptr, "toggleViewModeSeamwork:");
    disclosureTriangleButton_ =
        AddButton(content, NSMakeRect(20, 45, 13, 13), "", this, "onDisclosureTriangleClicked:");
    // This type keeps an on or off state between clicks, and that state is the record of whether
    // the window is unfolded.
    disclosureTriangleButton_->cell()->setButtonType(NSPushOnPushOffButton);
    disclosureTriangleButton_->setBordered(false);
    showHideWindowButton_ =
        AddButton(content, NSMakeRect(38, 38, 120, 28), "", this, "onShowHideWindowButtonClicked:");
    // The collapsed window's controls keep to the top as the window grows.
    for (NSView *view : content->subviews()) {
        // Covers the subviews added so far. The tab view and status bar come later and have masks
        // of their own, as they stretch with the window instead.
        view->setAutoresizingMask(NSViewMinYMargin);
    }

    // Held by the controller itself, because collapsing takes the view out of the window and
    // expanding puts it back.
    tabView_ = NSAdopt(static_cast<VMSeamworkConsoleTabView *>(
        (new VMSeamworkConsoleTabView)->initWithFrame(NSRect())));
    tabView_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    const auto scrollView = NSAdopt((new NSScrollView)->initWithFrame(NSRect()));
    screenScrollView_ = scrollView.get();
    screenScrollView_->setHasHorizontalScroller(true);
    screenScrollView_->setHasVerticalScroller(true);
    tabView_->setContentView(screenScrollView_);
    // This asks for the tabs immediately. No document is needed for that: guestScreens is empty
    // without one, so there are no tabs yet.
    tabView_->setDelegate(this);

    const auto statusBar =
        NSAdopt((new NSView)->initWithFrame(NSMakeRect(0, 0, 360, kStatusBarHeight)));
    statusBar_ = statusBar.get();
    statusBar_->setAutoresizingMask(NSViewWidthSizable);
    const auto statusTextField = NSAdopt(
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(8, 3, 344, 16))));
    statusTextField_ = statusTextField.get();
    statusTextField_->setAutoresizingMask(NSViewWidthSizable);
    statusBar_->addSubview(statusTextField_);
    // Stays in the content view while the window is collapsed, merely hidden.
    statusBar_->setHidden(true);
    content->addSubview(statusBar_);
}

void VMSeamworkConsoleWindowController::showWindow(id sender)
{
    NSWindow *window = this->window();
    window->center();
    window->makeKeyAndOrderFront(sender);
}

std::string VMSeamworkConsoleWindowController::generateWindowFrameAutosaveName() const
{
    return std::string();
}

void VMSeamworkConsoleWindowController::observeDocument(bool observe)
{
    NSDocument *document = this->document();
    if (document == nullptr) {
        return;
    }
    // Adding and removing go over the same two paths, so calls with true and false must pair up on
    // the same document.
    for (NSString *path : {ScreensKeyPath(), GrabKeyPath()}) {
        if (observe) {
            document->addObserver(this, path->UTF8String());
        } else {
            document->removeObserver(this, path->UTF8String());
        }
    }
}

void VMSeamworkConsoleWindowController::setDocument(NSDocument *document)
{
    // Both steps need the old document, so they precede the base class's setter. Dropping the
    // chrome also makes the updateMKSView below build a new one for the new document.
    if (this->document() != nullptr) {
        observeDocument(false);
        attachToMKS(false);
    }
    DUIDocumentWindowController::setDocument(document);
    auto *duiDocument = dynamic_cast<DUIDocument *>(document);
    // Nil or a document of another class empties the thumbnail and ends here, with no observers
    // registered.
    if (duiDocument == nullptr) {
        if (thumbnailMKSChrome_ != nullptr) {
            thumbnailMKSChrome_->setDocument(nullptr);
        }
        return;
    }
    thumbnailMKSChrome_->setUseStackedLayout(true);
    thumbnailMKSChrome_->setAllowInteractionWithScreenshots(true);
    thumbnailMKSChrome_->setHasShadow(true);
    thumbnailMKSChrome_->setBackgroundColor(NSColor::colorWithCalibratedWhite(0, 0));
    thumbnailMKSChrome_->setDocument(duiDocument);
    // When the window is unfolded this attaches a new chrome to the document just set; when
    // collapsed it leaves the large view detached.
    updateMKSView(false);
    observeDocument(true);
}

bool VMSeamworkConsoleWindowController::shouldShowMKSView() const
{
    // The triangle is the one place where this is kept; there is no separate flag to hold in step.
    return disclosureTriangleButton_->state() != 0;
}

void VMSeamworkConsoleWindowController::setShouldShowMKSView(bool show)
{
    disclosureTriangleButton_->setState(show ? 1 : 0);
}

void VMSeamworkConsoleWindowController::onDisclosureTriangleClicked(id)
{
    // The button has already flipped its own state by the time its action arrives, so it just has
    // to be carried out.
    updateMKSView(true);
}

void VMSeamworkConsoleWindowController::onShowHideWindowButtonClicked(id)
{
    // This button does not change the triangle, so the state is flipped by hand first.
    setShouldShowMKSView(!shouldShowMKSView());
    updateMKSView(true);
}

NSRect VMSeamworkConsoleWindowController::desiredWindowFrame()
{
    const NSRect frame = window()->frame();
    const NSSize size = shouldShowMKSView() ? expandedWindowSize_ : collapsedWindowSize_;
    // Keeps the top edge in place, with y growing upwards. A frame at y 500 and 190 high has its
    // top at 690; at 490 high it moves to y 200, and the top is still 690.
    return NSMakeRect(frame.origin.x, frame.origin.y + frame.size.height - size.height, size.width,
                      size.height);
}

void VMSeamworkConsoleWindowController::setWindowResizeEnabled(bool enabled)
{
    NSWindow *window = this->window();
    window->setShowsResizeIndicator(enabled);
    window->setZoomButtonEnabled(enabled);
    // Remembered for windowWillResizeToSize, which refuses a resize while this is false.
    windowResizeEnabled_ = enabled;
}

NSSize VMSeamworkConsoleWindowController::windowWillResizeToSize(NSWindow *window, NSSize proposed)
{
    DUIMKSWindowViewCoordinator *coordinator =
        mksChrome_ != nullptr ? mksChrome_->mksWindowViewCoordinator() : nullptr;
    if (windowResizeEnabled_ && (coordinator == nullptr || !coordinator->redrawPending())) {
        return proposed;
    }
    // Returning the present size refuses the resize, either because the window is collapsed or
    // because the chrome still has a redraw pending.
    return window->frame().size;
}

void VMSeamworkConsoleWindowController::windowDidResize(NSNotification *)
{
    // Remembers the user's size for the next expansion. While collapsing, the triangle is already
    // off when the frame shrinks, so the small size is not stored here.
    if (shouldShowMKSView()) {
        expandedWindowSize_ = window()->frame().size;
    }
}

void VMSeamworkConsoleWindowController::updateMKSView(bool animate)
{
    NSWindow *window = this->window();
    NSView *content = window->contentView();
    // Taken once at the start: windowDidResize may overwrite expandedWindowSize_ while the frame
    // is moving.
    const NSRect desired = desiredWindowFrame();
    if (shouldShowMKSView()) {
        showHideWindowButton_->setTitle(Text(
            DUILocalizedString("@&!*@*@(msg.halvar.seamworkConsoleWindow.hideWindow)Hide Window")));
        showHideWindowButton_->sizeToFit();
        if (tabView_->superview() == nullptr) {
            content->addSubview(tabView_.get());
        }
        // The content is the frame in this window server's model.
        const NSRect c = desired;
        const NSRect w = window->frame();
        const NSRect s = statusBar_->frame();
        // Sized for the final frame before the window grows. From 190 to 490 high with a status
        // bar of 22, the height is 490 - 190 - 22 + 30 = 308, so the view runs from 22 to 330. The
        // show and hide button, at y 38 in the small window, is then at 338, just above it.
        tabView_->setFrame(NSMakeRect(0, s.size.height, c.size.width,
                                      c.size.height - w.size.height - s.size.height + 30));
        const unsigned mask = tabView_->autoresizingMask();
        // The view already has its final size, so it must not stretch along with the window. The
        // mask is put back afterwards for resizing by the user.
        tabView_->setAutoresizingMask(NSViewNotSizable);
        setWindowResizeEnabled(true);
        FTBSetWindowFrame(window, desired, animate, kResizeTime);
        // Attached after the resize, so there is no large chrome to redraw during the animation.
        attachToMKS(true);
        tabView_->setAutoresizingMask(mask);
        // Set after the resize, so the bar takes the width the window really ended up with.
        statusBar_->setFrame(NSMakeRect(0, 0, window->frame().size.width, s.size.height));
        updateStatusBarText();
        if (statusBar_->superview() == nullptr) {
            content->addSubview(statusBar_);
        }
        statusBar_->setHidden(false);
    } else {
        showHideWindowButton_->setTitle(Text(
            DUILocalizedString("@&!*@*@(msg.halvar.seamworkConsoleWindow.showWindow)Show Window")));
        showHideWindowButton_->sizeToFit();
        // The chrome goes before the window shrinks, while the tab view and status bar go after,
        // so the frame does not animate over an empty area.
        attachToMKS(false);
        setWindowResizeEnabled(false);
        FTBSetWindowFrame(window, desired, animate, kResizeTime);
        statusBar_->setHidden(true);
        tabView_->removeFromSuperview();
    }
}

void VMSeamworkConsoleWindowController::setMksChrome(DUIMKSChrome *chrome)
{
    // Returning early keeps the observer from being added twice to the same chrome.
    if (chrome == mksChrome_) {
        return;
    }
    // The observer moves along with the chrome. mksChrome_ is changed nowhere else in this code,
    // which keeps adding and removing paired.
    if (mksChrome_ != nullptr) {
        mksChrome_->removeObserver(this, kPreferredSizeKey);
    }
    mksChrome_.reset(chrome);
    if (chrome != nullptr) {
        chrome->addObserver(this, kPreferredSizeKey);
    }
}

void VMSeamworkConsoleWindowController::attachToMKS(bool attach)
{
    if (attach) {
        // Calling this with a chrome already attached changes nothing, so updateMKSView can be run
        // repeatedly.
        if (mksChrome_ != nullptr) {
            return;
        }
        const auto held = NSAdopt((new DUIMKSChrome)->initWithFrame(NSMakeRect(0, 0, 100, 100)));
        DUIMKSChrome *chrome = held.get();
        // Set before the document, so a preferred size that changes when the document arrives is
        // already observed. The 100 by 100 frame is a placeholder until then.
        setMksChrome(chrome);
        chrome->setWantsInput(true);
        screenScrollView_->setDocumentView(chrome);
        chrome->setDocument(duiDocument());
        // Needs the chrome in place, as it hands the screen of the selected tab to it.
        updateSelectedGuestScreen();
        tabView_->reloadTabs();
        centerScrollView(screenScrollView_);
    } else if (mksChrome_ != nullptr) {
        // Undone from the inside out: the document, then the scroll view's reference, and last the
        // holder with its observer.
        mksChrome_->setDocument(nullptr);
        screenScrollView_->setDocumentView(nullptr);
        setMksChrome(nullptr);
    }
}

std::vector<NSObject *> VMSeamworkConsoleWindowController::guestScreens() const
{
    std::vector<NSObject *> primary;
    std::vector<NSObject *> others;
    DUIDocument *document = duiDocument();
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    DUIMKSScreenMgr *screens = vm != nullptr ? vm->mksScreenMgr() : nullptr;
    // Without a document, VM or screen manager the list is empty, and so are the tabs.
    if (screens == nullptr) {
        return primary;
    }
    for (const auto &[screenID, screen] : screens->rootedScreens()) {
        (screen->isPrimary() ? primary : others).push_back(screen.get());
    }
    // Primary screens first, the others after them in the manager's order. If the second of three
    // is primary the result is 2, 1, 3, and tab 0 shows it. The pointers are not held, so they are
    // for immediate use.
    primary.insert(primary.end(), others.begin(), others.end());
    return primary;
}

void VMSeamworkConsoleWindowController::updateSelectedGuestScreen()
{
    const std::vector<NSObject *> screens = guestScreens();
    const int index = tabView_->selectedTabIndex();
    // An index left over from a screen that has gone is ignored, and the chrome keeps the screen
    // it had.
    if (mksChrome_ != nullptr && index >= 0 && index < (int)screens.size()) {
        mksChrome_->setMksScreen(screens[index]);
    }
}

void VMSeamworkConsoleWindowController::updateMKSChromeSize()
{
    if (mksChrome_ == nullptr) {
        return;
    }
    const NSSize p = mksChrome_->preferredSize();
    // A size of 0 by 0 would shrink the chrome to nothing, so the present frame and scroll
    // position stay.
    if (p.width == 0 && p.height == 0) {
        return;
    }
    NSView *document = screenScrollView_->documentView();
    const NSRect d = document != nullptr ? document->bounds() : NSRect();
    // Both rectangles are read before the chrome is resized, since the relative position is to
    // describe the old layout.
    const NSRect v = screenScrollView_->contentView()->bounds();
    NSPoint to;
    // Each axis: the new offset from the fraction before the change, then the fraction from
    // the visible rectangle before the change.
    const struct {
        CGFloat preferred, document, visible, offset;
        CGFloat *target, *relative;
    } axes[] = {
        {p.width, d.size.width, v.size.width, v.origin.x, &to.x, &relativePosition_.x},
        {p.height, d.size.height, v.size.height, v.origin.y, &to.y, &relativePosition_.y},
    };
    // Say the document is 800 wide with 600 visible at offset 50, the stored fraction is 0.5 and
    // the new width 1000. The target is (1000 - 600) * 0.5 = 200, and the fraction stored for the
    // next change is 50 / (800 - 600) = 0.25.
    for (const auto &axis : axes) {
        *axis.target = axis.preferred > axis.visible
                           ? std::round((axis.preferred - axis.visible) * *axis.relative)
                           : 0;
        // Demanding a document larger than the visible part keeps the divisor above zero;
        // otherwise the stored fraction stays.
        if (axis.document > axis.visible && axis.visible > axis.offset) {
            *axis.relative = axis.offset / (axis.document - axis.visible);
        }
    }
    // Resized before scrolling, because the target point belongs to the new size.
    mksChrome_->setFrame(NSMakeRect(0, 0, p.width, p.height));
    scrollViewToPoint(to);
}

void VMSeamworkConsoleWindowController::centerScrollView(NSScrollView *scrollView)
{
    NSView *document = scrollView->documentView();
    const NSRect d = document != nullptr ? document->bounds() : NSRect();
    const NSSize s = scrollView->contentView()->bounds().size;
    NSPoint to = d.origin;
    // Each axis is centred by itself: 1000 wide with 600 visible scrolls to 200, while an axis
    // that fits stays at the document's origin.
    if (s.width < d.size.width) {
        to.x = d.origin.x + std::round((d.size.width - s.width) * 0.5);
    }
    if (s.height < d.size.height) {
        to.y = d.origin.y + std::round((d.size.height - s.height) * 0.5);
    }
    scrollViewToPoint(to);
}

void VMSeamworkConsoleWindowController::scrollViewToPoint(NSPoint point)
{
    NSClipView *clip = screenScrollView_->contentView();
    clip->scrollToPoint(point);
    // Scrolling the clip view does not move the scrollers, so the scroll view is told separately.
    // displayIfNeeded then draws at once instead of waiting for the next pass.
    screenScrollView_->reflectScrolledClipView(clip);
    screenScrollView_->setNeedsDisplay(true);
    screenScrollView_->displayIfNeeded();
}

void VMSeamworkConsoleWindowController::updateStatusBarText()
{
    DUIDocument *document = duiDocument();
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    DUIMKS *mks = vm != nullptr ? vm->mks() : nullptr;
    // Stays empty when there is no VM or the input is not grabbed, so the call also removes the
    // hint once the grab ends.
    std::string text;
    if (mks != nullptr && mks->isGrabbed()) {
        text = Text(DUILocalizedFormat(
            "@&!*@*@(msg.halvar.statusBar.grabbed)To return to your computer, press %s",
            Text(DUIPrefs::sharedPrefs()->mksKeySequence()).c_str()));
    }
    statusTextField_->setStringValue(text);
}

int VMSeamworkConsoleWindowController::numberOfTabs() const
{
    // Counted from the same list that updateSelectedGuestScreen indexes, so a tab's index is also
    // its screen's.
    return (int)guestScreens().size();
}

NSString *VMSeamworkConsoleWindowController::titleOfTabAtIndex(int index) const
{
    // Indexes start at 0 and titles at 1: tab 0 is "Display 1".
    return DUILocalizedFormat("@&!*@*@(msg.halvar.seamworkConsoleWindow.displayTitle)Display %d",
                              index + 1);
}

NSImage *VMSeamworkConsoleWindowController::iconOfTabAtIndex(int) const
{
    return NSImage::imageNamed("settings-category-display");
}

void VMSeamworkConsoleWindowController::tabViewSelectionChanged()
{
    // The tab view has stored the new index before sending this, so the selection can be read from
    // it.
    updateSelectedGuestScreen();
}

void VMSeamworkConsoleWindowController::observeValueForKeyPath(const std::string &keyPath,
                                                               id object)
{
    if (keyPath == ScreensKeyPath()->UTF8String()) {
        // The same tab index may now stand for another screen, so the chrome is given its screen
        // again after the tabs are rebuilt.
        tabView_->reloadTabs();
        updateSelectedGuestScreen();
    } else if (keyPath == GrabKeyPath()->UTF8String()) {
        // Grabbing and releasing the input both arrive here; the text is worked out anew from the
        // present state.
        updateStatusBarText();
    } else if (keyPath == kPreferredSizeKey && object == mksChrome_) {
        updateMKSChromeSize();
    } else {
        DUIDocumentWindowController::observeValueForKeyPath(keyPath, object);
    }
}
