/*
 * Builds the start menu's window in code and runs it as a small state machine with three states:
 * home, search and submenu. Clicks, the action button, typing and new data lead to changeStateTo,
 * which sets the action button and has updateRightMenuView replace the right column. The left
 * column is filled from the controller's top and bottom menus. One button at a time carries the
 * mouse-over mark, moved by pointer and arrow keys alike, and Return sends the marked button's
 * action. The controller may be null, so each use of it is guarded.
 */
#include "hsMenuWindowController.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitScreen.h"
#include "appKitViewAnimation.h"
#include "foundationFileManager.h"
#include "foundationStringFolding.h"
#include "foundationText.h"
#include "hsController.h"
#include "hsThemeView.h"

namespace {

const char kNibName[] = "menuWindow";
const CGFloat kWidth = 400;
// Only the starting height: updateWindowHeight fits it to the screen, while the width stays as it
// is.
const CGFloat kHeight = 480;
// The layout: the strip at the top, the two panes, the action button, the search field and
// the settings button below them.
const CGFloat kTopHeight = 36;
const CGFloat kGap = 4;
const CGFloat kLeftWidth = 150;
const CGFloat kSearchHeight = 22;
const CGFloat kButtonHeight = 20;
const double kSlideSeconds = 0.1;
const CFTimeInterval kSearchKeptSeconds = 30;

using ns::Sel;

// The holder takes over the reference that new gives, so a view made here goes away with the
// holder unless a superview has kept it.
template <typename T>
NSHolder<T> Make(NSRect frame)
{
    return NSAdopt(static_cast<T *>((new T)->initWithFrame(frame)));
}

// The returned pointers carry no reference: something else must hold the items for as long as the
// list is in use.
std::vector<HSMenuItem *> Plain(const std::vector<NSHolder<HSMenuItem>> &held)
{
    std::vector<HSMenuItem *> items;
    for (const NSHolder<HSMenuItem> &item : held) {
        items.push_back(item.get());
    }
    return items;
}

// Registered once: the window of the interface file, its content the theme view.
void RegisterBuilder()
{
    static const bool registered = [] {
        NSNibRegisterWindowBuilder(kNibName, [] {
            auto *window = static_cast<HSBorderlessWindow *>(
                (new HSBorderlessWindow)
                    ->initWithContentRect(NSMakeRect(0, 0, kWidth, kHeight),
                                          NSWindowStyleMaskTitled, NSBackingStoreBuffered, true));
            // The controller goes on using the window after a close, so closing must not release
            // it.
            window->setReleasedWhenClosed(false);
            window->setContentView(Make<HSThemeView>(NSMakeRect(0, 0, kWidth, kHeight)).get());
            return static_cast<NSWindow *>(window);
        });
        return true;
    }();
    (void)registered;
}

}  // namespace

HSMenuWindowController *HSMenuWindowController::init()
{
    return initWithController(HSController::sharedController());
}

// The order matters. The controller is stored first because awakeFromNib reads its menus, the
// builder must be registered before the nib name is used, and buildWindow creates the views that
// awakeFromNib fills.
HSMenuWindowController *HSMenuWindowController::initWithController(HSController *controller)
{
    controller_ = controller;
    RegisterBuilder();
    initWithWindowNibName(kNibName);
    buildWindow();
    awakeFromNib();
    return this;
}

HSMenuWindowController::~HSMenuWindowController()
{
    // The notification center and the window both refer to this object without owning it, so both
    // links are cut here, in case either is used afterwards.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (window() != nullptr) {
        window()->setDelegate(nullptr);
        window()->orderOut(nullptr);
    }
}

// Creates the views with empty frames and leaves all placing to layoutPanes at the end. The right
// column is not made here: it comes with the first state change, as updateRightMenuView makes a
// new one each time.
void HSMenuWindowController::buildWindow()
{
    NSWindow *win = window();
    win->setDelegate(this);
    NSView *content = win->contentView();
    // The content view keeps each pane; the fields name them.
    const auto add = [content](const auto &view) {
        // The holder passed in is a temporary that ends with the statement; the raw pointer
        // returned stays good because the content view keeps its subviews.
        content->addSubview(view.get());
        return view.get();
    };
    // The pane boxes go in before the controls, so the controls laid over the same area are in
    // front and are found first by a hit test.
    topPaneBox_ = add(Make<NSView>(NSRect{}));
    leftPaneBox_ = add(Make<NSView>(NSRect{}));
    rightPaneBox_ = add(Make<NSView>(NSRect{}));
    rightMenuBox_ = static_cast<NSBox *>(add(Make<NSBox>(NSRect{})));
    vmListPopUpButton_ = static_cast<HSTitlePopUpButton *>(add(Make<HSTitlePopUpButton>(NSRect{})));
    leftMenuCollectionView_ =
        static_cast<HSMenuCollectionView *>(add(Make<HSMenuCollectionView>(NSRect{})));
    actionButton_ = static_cast<HSMenuButton *>(add(Make<HSMenuButton>(NSRect{})));
    actionButton_->setTarget(this);
    actionButton_->setAction(Sel("onActionButton:"));
    settingsButton_ = static_cast<HSMenuButton *>(add(Make<HSMenuButton>(NSRect{})));
    settingsButton_->setTitle(localized("Settings"));
    settingsButton_->setTarget(this);
    settingsButton_->setAction(Sel("onSettingsButton:"));
    searchField_ = static_cast<HSSearchField *>(add(Make<HSSearchField>(NSRect{})));
    searchField_->setEditable(true);
    searchField_->setSearchDelegate(this);
    // The key-view loop: the search field, the action button (which leads into the right
    // column), the left column, the settings button.
    searchField_->setNextKeyView(actionButton_);
    leftMenuCollectionView_->setNextKeyView(settingsButton_);
    settingsButton_->setNextKeyView(searchField_);
    keyboardShortcutMenu_ = NSHolder<NSMenu>::Adopt((new NSMenu)->initWithTitle("Start Menu"));
    layoutPanes();
}

// Places everything from the content view's present size, with y counted from the bottom. At a
// height of 480, bottom is HSMenuMargin + 26 and the panes get 480 - 36 - 4 - bottom, which is 414
// - HSMenuMargin. The std::max calls keep a very small window from giving negative sizes. It must
// run again after each change of the window's size.
void HSMenuWindowController::layoutPanes()
{
    const NSSize size = window()->contentView()->frame().size;
    const CGFloat w = size.width, h = size.height;
    const CGFloat bottom = HSMenuMargin + kSearchHeight + kGap;
    const CGFloat paneHeight = std::max<CGFloat>(0, h - kTopHeight - kGap - bottom);
    const CGFloat rightX = HSMenuMargin + kLeftWidth + HSMenuMargin;
    const CGFloat rightWidth = std::max<CGFloat>(0, w - rightX - HSMenuMargin);
    topPaneBox_->setFrame(NSMakeRect(0, h - kTopHeight, w, kTopHeight));
    // At a height of 480 the strip runs from 444 to 480 and the button from 450 to 474, which
    // leaves 6 above and below it.
    vmListPopUpButton_->setFrame(NSMakeRect(6, h - kTopHeight + 6, w - 12, 24));
    leftPaneBox_->setFrame(NSMakeRect(HSMenuMargin, bottom, kLeftWidth, paneHeight));
    leftMenuCollectionView_->setFrame(leftPaneBox_->frame());
    rightPaneBox_->setFrame(NSMakeRect(rightX, bottom, rightWidth, paneHeight));
    actionButton_->setFrame(NSMakeRect(rightX, bottom, rightWidth, kButtonHeight));
    rightMenuBox_->setFrame(NSMakeRect(rightX, bottom + kButtonHeight, rightWidth,
                                       std::max<CGFloat>(0, paneHeight - kButtonHeight)));
    // There is no right column yet when buildWindow calls this. Later it fills the box, and as a
    // subview of the box it takes the box's bounds, not its frame.
    if (rightMenuCollectionView_) {
        rightMenuCollectionView_->setFrame(rightMenuBox_->bounds());
    }
    searchField_->setFrame(NSMakeRect(rightX, HSMenuMargin, rightWidth, kSearchHeight));
    settingsButton_->setFrame(NSMakeRect(HSMenuMargin, HSMenuMargin, kLeftWidth, kButtonHeight));
}

// Runs once the views exist. The height must be settled before the home state is entered, because
// the home list is cut to the number of rows that fit in the right box.
void HSMenuWindowController::awakeFromNib()
{
    // No sender is named, so updates of the left column and of each new right column all arrive,
    // with no need to register again when the right column is replaced.
    NSNotificationCenter::defaultCenter()->addObserver(
        this, Sel("onMenuCollectionViewDidUpdate:"), HSMenuCollectionViewDidUpdateNotification,
        nullptr);
    settingsButton_->setStyle(HSMenuStyleList);
    updateMenuList();
    updateContents();
    updateWindowHeight();
    changeStateTo(HSMenuStateHome, HSNoAnimation);
    if (NSApp != nullptr) {
        NSApp->setMainMenu(keyboardShortcutMenu_.get());
    }
}

// The pane boxes are plain views without content of their own. They only keep the areas that this
// method and the next two hand out, in the content view's coordinates.
NSRect HSMenuWindowController::leftPaneFrameForWindow(NSWindow *)
{
    return leftPaneBox_->frame();
}

NSRect HSMenuWindowController::rightPaneFrameForWindow(NSWindow *)
{
    return rightPaneBox_->frame();
}

NSRect HSMenuWindowController::topPaneFrameForWindow(NSWindow *)
{
    return topPaneBox_->frame();
}

std::string HSMenuWindowController::localized(const std::string &text) const
{
    NSBundle *bundle = NSBundle::mainBundle();
    // Without a main bundle the text itself is the title.
    return bundle != nullptr ? bundle->localizedStringForKey(text, "", "") : text;
}

// Decides what a reopened menu still shows. A submenu always gives way to home, while a search
// survives if the window was hidden for no more than 30 seconds: hidden at 100 and shown at 125 it
// stays, shown at 131 it is dropped.
void HSMenuWindowController::showMenuWindow()
{
    changeMouseOverButtonTo(nullptr);
    const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    if (searchState_ == HSMenuStateSearch && hideMenuWindowDate_ &&
        now - *hideMenuWindowDate_ > kSearchKeptSeconds) {
        changeStateTo(HSMenuStateHome, HSNoAnimation);
    } else if (searchState_ == HSMenuStateSubmenu) {
        changeStateTo(HSMenuStateHome, HSNoAnimation);
    }
    window()->makeKeyAndOrderFront(nullptr);
    // The keyboard commands arrive through the search field, so it must have the focus. Its text
    // is selected so that typing replaces a search that was kept.
    window()->makeFirstResponder(searchField_);
    searchField_->selectText(nullptr);
}

void HSMenuWindowController::hideMenuWindow()
{
    hideMenuWindowDate_ = CFAbsoluteTimeGetCurrent();
    window()->orderOut(nullptr);
}

// Rebuilds both columns from the controller's present data. The current button and menu belong to
// the old data, so they are dropped rather than carried over. In the search state the typed text
// stays and is matched against the new list.
void HSMenuWindowController::reloadData()
{
    currentMenuButton_.reset(nullptr);
    currentMenu_.reset(nullptr);
    changeMouseOverButtonTo(nullptr);
    updateMenuList();
    updateContents();
    // The submenu state has no menu once the current one is gone: new data shows home.
    changeStateTo(searchState_ == HSMenuStateSubmenu ? HSMenuStateHome : searchState_,
                  HSNoAnimation);
}

void HSMenuWindowController::updateMenuList()
{
    vmListPopUpButton_->cell()->removeAllItems();
    if (controller_ == nullptr) {
        return;
    }
    if (NSArray *names = controller_->nameList()) {
        for (size_t i = 0; i < names->count(); i++) {
            auto *name = dynamic_cast<NSString *>(names->objectAtIndex(i));
            // A name that is no string is listed with an empty title.
            vmListPopUpButton_->addItemWithTitle(name != nullptr ? name->UTF8String() : "");
            NSMenuItem *item = vmListPopUpButton_->lastItem();
            item->setAction(Sel("onVMListPopUpButton:"));
            item->setTarget(this);
        }
    }
    // An index of -1 stands for no choice and leaves the button's selection alone.
    if (controller_->selectedIndex() != -1) {
        vmListPopUpButton_->selectItemAtIndex(controller_->selectedIndex());
    }
}

void HSMenuWindowController::updateContents()
{
    std::vector<HSMenuItem *> items;
    if (controller_ != nullptr) {
        items = Plain(controller_->topMenu());
        // The flexible space stands between the two groups, top menu before it and bottom menu
        // after it. Without a controller it is the only item.
        items.push_back(HSMenuItem::flexibleSpaceItem());
        for (HSMenuItem *item : Plain(controller_->bottomMenu())) {
            items.push_back(item);
        }
    } else {
        items.push_back(HSMenuItem::flexibleSpaceItem());
    }
    leftMenuCollectionView_->setTarget(this);
    leftMenuCollectionView_->setAction(Sel("onMenuButtonClicked:"));
    leftMenuCollectionView_->setStyle(HSMenuStyleLeftPane);
    leftMenuCollectionView_->setDisallowScrolling(true);
    leftMenuCollectionView_->setMenuItems(items);
}

// The highlight has to go while the button is still held; after the reset there is no way back to
// it from here.
void HSMenuWindowController::clearCurrentMenu()
{
    if (currentMenuButton_) {
        currentMenuButton_->setHighlighted(false);
    }
    currentMenuButton_.reset(nullptr);
    currentMenu_.reset(nullptr);
}

// Each state sets the action button's look and title and gives the right column its items. Home
// and search forget the current menu; the submenu state shows it, so the caller must set
// currentMenu_ first. Home and submenu also empty the search field, while search reads it.
void HSMenuWindowController::changeStateTo(int state, int animation)
{
    // Set before the column is rebuilt, because onMenuCollectionViewDidUpdate reads the state to
    // decide whether the first row gets the mark.
    searchState_ = state;
    switch (state) {
        case HSMenuStateHome:
            clearCurrentMenu();
            actionButton_->setStyle(HSMenuStyleAllPrograms);
            actionButton_->setTitle(localized("All Programs"));
            searchField_->setStringValue("");
            updateRightMenuView(animation, HSMenuStyleLargeIcons, pinnedAndFrequentlyUsedApps(), true);
            break;
        case HSMenuStateSearch:
            clearCurrentMenu();
            actionButton_->setStyle(HSMenuStyleBack);
            actionButton_->setTitle(localized("Back"));
            updateRightMenuView(animation, HSMenuStyleList,
                                filterAppListWithSearchText(searchText()), false);
            break;
        case HSMenuStateSubmenu:
            actionButton_->setStyle(HSMenuStyleBack);
            actionButton_->setTitle(localized("Back"));
            searchField_->setStringValue("");
            updateRightMenuView(animation, HSMenuStyleList,
                                currentMenu_ ? currentMenu_->submenuItems()
                                             : std::vector<HSMenuItem *>{},
                                false);
            break;
        default:
            break;
    }
    actionButton_->setNeedsDisplay(true);
}

// Replaces the right column with a new one, sliding both when asked. The old column stays in the
// box until the slide is over, and the field changes over last, which releases the old column. The
// very first column has nothing to push out, so it appears without a slide.
void HSMenuWindowController::updateRightMenuView(int animation, int style,
                                                 const std::vector<HSMenuItem *> &items,
                                                 bool disallowScrolling)
{
    HSMenuCollectionView *old = rightMenuCollectionView_.get();
    if (old == nullptr) {
        animation = HSNoAnimation;
    }
    const NSRect b = rightMenuBox_->bounds();
    const CGFloat x = b.origin.x, w = b.size.width;
    NSRect start = b, end = b;
    // From the left, the new column starts one width to the left and the old one leaves to the
    // right. With x = 0 and w = 200 the new one goes from -200 to 0 and the old one from 0 to 200.
    // From the right the signs are swapped.
    if (animation == HSSlideFromLeft) {
        start.origin.x = x - w;
        end.origin.x = x + w;
    } else if (animation == HSSlideFromRight) {
        start.origin.x = x + w;
        end.origin.x = x - w;
    }
    NSHolder<HSMenuCollectionView> held = Make<HSMenuCollectionView>(start);
    HSMenuCollectionView *column = held.get();
    rightMenuBox_->addSubview(column);
    column->setTarget(this);
    column->setAction(Sel("onMenuButtonClicked:"));
    column->setStyle(style);
    column->setDisallowScrolling(disallowScrolling);
    column->setShowTopSeparator(true);
    // The new column takes the old one's place in the key-view loop, between the action button and
    // whatever followed the old column. The first one leads on to the left column.
    NSView *after = old != nullptr ? old->nextKeyView() : leftMenuCollectionView_;
    actionButton_->setNextKeyView(column);
    column->setNextKeyView(after);
    column->setMenuItems(items);
    if (animation != HSNoAnimation) {
        NSHolder<NSViewAnimation> slide = NSAdopt(
            (new NSViewAnimation)->initWithTargets({{old, end}, {column, b}}, kSlideSeconds));
        // Blocking, so that the slide has ended before the old column is taken out below.
        slide->setAnimationBlockingMode(NSAnimationBlocking);
        slide->runViewAnimation();
    }
    if (old != nullptr) {
        old->removeFromSuperview();
    }
    rightMenuCollectionView_ = std::move(held);
}

// Makes the window as tall as the screen allows, in whole large rows from 1 to 11. Base is all of
// the height that is not rows, so the right box comes out at n rows plus two margins plus 10.
// Calling it again on the same screen gives the same height, since base does not depend on the
// rows now shown.
void HSMenuWindowController::updateWindowHeight()
{
    NSWindow *win = window();
    NSRect frame = win->frame();
    const NSRect box = rightMenuBox_->frame();
    NSScreen *screen = NSScreen::mainScreen();
    const NSRect visible = screen != nullptr ? screen->visibleFrame() : NSRect{};
    const CGFloat base = frame.size.height - box.size.height + 2 * HSMenuMargin + 10;
    const CGFloat room = std::floor((visible.size.height - base) / HSMenuLargeRowHeight);
    // Without a screen the visible height is 0, room is negative and the clamp gives 1. The finite
    // check catches an infinite or undefined quotient, which clamp would not turn into a usable
    // count.
    const CGFloat n = std::isfinite(room) ? std::clamp<CGFloat>(room, 1, 11) : 1;
    frame.size.height = base + n * HSMenuLargeRowHeight;
    win->setFrame(frame, false);
    win->contentView()->setFrameSize(frame.size);
    layoutPanes();
}

// The home list: pinned items first, then frequent ones in the rows left over. With 8 rows, 3
// pinned and 10 frequent items it gives the 3 pinned, a separator and 5 frequent ones. With 8 or
// more pinned there is no room left and no separator.
std::vector<HSMenuItem *> HSMenuWindowController::pinnedAndFrequentlyUsedApps()
{
    std::vector<HSMenuItem *> list;
    if (controller_ == nullptr) {
        return list;
    }
    const CGFloat rows =
        std::floor((rightMenuBox_->frame().size.height - 2 * HSMenuMargin) / HSMenuLargeRowHeight);
    // Checked before the cast, because converting a negative or non-finite value to size_t is
    // undefined.
    const size_t n = std::isfinite(rows) && rows > 0 ? (size_t)rows : 0;
    const std::vector<HSMenuItem *> pinned = Plain(controller_->pinnedApps());
    const size_t p = std::min(n, pinned.size());
    list.assign(pinned.begin(), pinned.begin() + (long)p);
    std::vector<HSMenuItem *> frequent = Plain(controller_->frequentlyUsedApps());
    if (n > p && !frequent.empty()) {
        if (!pinned.empty()) {
            list.push_back(HSMenuItem::separatorItem());
        }
        // Cut first, then sorted: the controller's order decides which items get in, the title
        // only where they stand. Equal titles keep the controller's order.
        frequent.resize(std::min(n - p, frequent.size()));
        std::stable_sort(frequent.begin(), frequent.end(),
                         [](HSMenuItem *a, HSMenuItem *b) { return a->titleCompare(b) < 0; });
        list.insert(list.end(), frequent.begin(), frequent.end());
    }
    return list;
}

// The field's text without blanks at either end: "  ab " gives "ab". Inner blanks stay.
std::string HSMenuWindowController::searchText() const
{
    const std::string &text = searchField_->stringValue();
    // The parameter is unsigned because isspace is undefined for negative values, which the bytes
    // of UTF-8 text can be where char is signed.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto first = std::find_if_not(text.begin(), text.end(), blank);
    auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    // In a text of blanks alone, first ends up at the end and last at the beginning, so the test
    // fails and the result is empty.
    return first < last ? std::string(first, last) : std::string();
}

// Keeps the controller's order. An item without a title is matched as an empty string.
std::vector<HSMenuItem *> HSMenuWindowController::filterAppListWithSearchText(
    const std::string &text) const
{
    std::vector<HSMenuItem *> found;
    if (controller_ == nullptr) {
        return found;
    }
    for (HSMenuItem *item : Plain(controller_->searchableApps())) {
        const std::string title = item->title() != nullptr ? item->title()->UTF8String() : "";
        if (NSStringContainsIgnoringCaseAndDiacritics(title, text)) {
            found.push_back(item);
        }
    }
    return found;
}

// Text that is more than blanks starts a search or refines the running one; emptying the field
// leads home from a search or a submenu. Blanks typed at home change nothing.
void HSMenuWindowController::controlTextDidChange(NSObject *)
{
    const std::string text = searchText();
    if (!text.empty()) {
        if (searchState_ == HSMenuStateSearch) {
            // Further typing refills the present column instead of making a new one. The search
            // state is only entered through changeStateTo, so the column exists by now.
            rightMenuCollectionView_->setMenuItems(filterAppListWithSearchText(text));
        } else {
            changeStateTo(HSMenuStateSearch, HSNoAnimation);
        }
        // With no mark left, the next onMenuCollectionViewDidUpdate marks the first item found
        // instead of following the earlier one.
        changeMouseOverButtonTo(nullptr);
    } else if (searchState_ != HSMenuStateHome) {
        changeStateTo(HSMenuStateHome, HSNoAnimation);
    }
}

void HSMenuWindowController::onMenuButtonClicked(HSMenuButton *button)
{
    if (button != nullptr) {
        selectMenuItem(button->menuItem(), button);
    }
}

// The one place where a choice is carried out. No item, or a second click on the open folder's
// button, goes home. An item without a submenu is sent to the server and the window closes. A
// folder inside the current menu opens or closes in place, and any other folder becomes the
// current menu in a new column.
void HSMenuWindowController::selectMenuItem(HSMenuItem *item, HSMenuButton *button)
{
    // The steps below replace columns and reset fields that may have held the last reference to
    // the item or its button, so both are held until the return.
    NSHolder<HSMenuItem> holdItem(item);
    NSHolder<HSMenuButton> holdButton(button);
    if (item == nullptr || (item->submenu() != nullptr && button != nullptr &&
                            button == currentMenuButton_.get())) {
        clearCurrentMenu();
        changeStateTo(HSMenuStateHome, HSSlideFromLeft);
        return;
    }
    if (item->submenu() == nullptr) {
        // After this a submenu state has no menu any more; the next showMenuWindow turns it into
        // home.
        clearCurrentMenu();
        if (controller_ != nullptr) {
            if (controller_->menuProxy() != nullptr) {
                controller_->menuProxy()->performMenuItemAction(item);
            }
            controller_->closeMenuWindow();
        }
        return;
    }
    if (currentMenu_ && currentMenu_->hasChildItem(item)) {
        HSMenuCollectionView *column = rightMenuCollectionView_.get();
        if (column->expandedMenuItem() != item) {
            column->setExpandedMenuItem(item);
            column->scrollItemToVisible(item);
        } else {
            // Choosing the expanded folder again closes it by expanding its parent instead, so the
            // folders above it stay open.
            column->setExpandedMenuItem(item->parent());
        }
        return;
    }
    if (currentMenuButton_) {
        currentMenuButton_->setHighlighted(false);
    }
    // Only rows of the left column are remembered and highlighted, because that column stays while
    // the right one is about to be replaced. A folder opened by the action button has no row to
    // highlight.
    if (button != nullptr && button->superview() == leftMenuCollectionView_) {
        currentMenuButton_.reset(button);
        button->setHighlighted(true);
    } else {
        currentMenuButton_.reset(nullptr);
    }
    // Must come before the state change, which fills the new column from currentMenu_.
    currentMenu_.reset(item);
    changeStateTo(HSMenuStateSubmenu, HSSlideFromRight);
}

// At home the button opens the list of all programs, in a search it goes home, and in a submenu it
// goes up one level. A menu without a parent gives null, which selectMenuItem takes as the way
// home.
void HSMenuWindowController::onActionButton(id)
{
    switch (searchState_) {
        case HSMenuStateHome:
            selectMenuItem(controller_ != nullptr ? controller_->allProgramsMenu() : nullptr,
                           nullptr);
            break;
        case HSMenuStateSearch:
            selectMenuItem(nullptr, nullptr);
            break;
        case HSMenuStateSubmenu:
            selectMenuItem(currentMenu_ ? currentMenu_->parent() : nullptr, nullptr);
            break;
        default:
            break;
    }
}

void HSMenuWindowController::onSettingsButton(id)
{
    if (controller_ != nullptr) {
        if (controller_->menuProxy() != nullptr) {
            controller_->menuProxy()->showMenuSettings();
        }
        controller_->closeMenuWindow();
    }
}

void HSMenuWindowController::onVMListPopUpButton(id)
{
    // The home state is shown at once, still with the old data; the index goes to the server as a
    // message.
    const long index = vmListPopUpButton_->indexOfSelectedItem();
    changeStateTo(HSMenuStateHome, HSNoAnimation);
    if (controller_ != nullptr && controller_->menuProxy() != nullptr) {
        controller_->menuProxy()->selectIndex((int)index);
    }
}

// Keeps the mark on one button at most: the old one is told before the new one, and setting the
// same button again does nothing.
void HSMenuWindowController::changeMouseOverButtonTo(HSMenuButton *button)
{
    if (button == currentMouseOverMenuButton_.get()) {
        return;
    }
    // The reset may drop the last reference from the field, so the old button is held until it has
    // been told.
    NSHolder<HSMenuButton> old = currentMouseOverMenuButton_;
    currentMouseOverMenuButton_.reset(button);
    if (old) {
        old->setHasMouseOver(false);
    }
    if (button != nullptr) {
        button->setHasMouseOver(true);
    }
}

void HSMenuWindowController::updateMouseOverState(NSPoint point)
{
    NSView *content = window()->contentView();
    // Over a view that is no menu button, or over nothing, the cast gives null and the mark is
    // cleared.
    changeMouseOverButtonTo(content != nullptr ? dynamic_cast<HSMenuButton *>(content->hitTest(point))
                                               : nullptr);
}

void HSMenuWindowController::mouseMoved(NSEvent *event)
{
    if (event != nullptr) {
        updateMouseOverState(event->locationInWindow());
    }
}

void HSMenuWindowController::mouseExited(NSEvent *)
{
    changeMouseOverButtonTo(nullptr);
}

// Turns a wheel movement into whole steps of the right column, wherever in the window the pointer
// is. The count grows with the logarithm: a delta of 1 gives 2 steps (log 2 is about 0.69, rounded
// to 1, plus 1) and a delta of 10 gives 3.
void HSMenuWindowController::scrollWheel(NSEvent *event)
{
    HSMenuCollectionView *column = rightMenuCollectionView_.get();
    if (event == nullptr || column == nullptr) {
        return;
    }
    const CGFloat dy = event->deltaY();
    const CGFloat d = std::fabs(dy);
    // Written as a negation so that NaN, for which each comparison is false, returns here too.
    if (!(d >= 0.01)) {
        return;  // a tiny movement, or no number at all
    }
    // Huge deltas scroll at most as far as a column can go in one turn.
    const CGFloat steps = std::min<CGFloat>(std::floor(std::round(std::log(d + 1)) + 1), 1000);
    for (int i = 0; i < (int)steps; i++) {
        // A positive delta scrolls up. The loop ends early once the column cannot go further.
        if (!(dy > 0 ? column->scrollUp() : column->scrollDown())) {
            break;
        }
    }
    // Moves the column's own delayed scrolling to one second from now.
    column->setDelayedScrollTimerFireDate(CFAbsoluteTimeGetCurrent() + 1);
    // The rows have moved under a pointer that stands still, so the mark is looked up anew.
    updateMouseOverState(event->locationInWindow());
}

namespace {

// Marks the view and everything below it, at any depth.
void MarkRowsForDisplay(NSView *view)
{
    view->setNeedsDisplay(true);
    for (NSView *sub : view->subviews()) {
        MarkRowsForDisplay(sub);
    }
}

}  // namespace

// Repaints only when the Option key itself changes, since other modifier keys arrive here as well.
// A null event counts as released.
void HSMenuWindowController::flagsChanged(NSEvent *event)
{
    const bool option = event != nullptr && (event->modifierFlags() & NSEventModifierFlagOption) != 0;
    if (option != isOptionKeyPressed_) {
        isOptionKeyPressed_ = option;
        MarkRowsForDisplay(window()->contentView());
    }
}

// Keeps the mark sensible after a column has changed. The action button belongs to no column and
// keeps it. A marked row with an item passes the mark to the row now showing that item, looked up
// in the left column first. If there is none, the first search result takes the mark, or nothing
// outside a search.
void HSMenuWindowController::onMenuCollectionViewDidUpdate(NSNotification *notification)
{
    HSMenuButton *marked = currentMouseOverMenuButton_.get();
    if (marked != nullptr && marked == actionButton_) {
        return;
    }
    if (marked != nullptr && marked->menuItem() != nullptr) {
        // Columns make new rows on every change: the row now showing the same item.
        HSMenuButton *same = leftMenuCollectionView_->findButtonForMenuItem(marked->menuItem());
        if (same == nullptr && rightMenuCollectionView_) {
            same = rightMenuCollectionView_->findButtonForMenuItem(marked->menuItem());
        }
        if (same != nullptr) {
            changeMouseOverButtonTo(same);
            return;
        }
    } else if (marked != nullptr && notification != nullptr &&
               marked->superview() == notification->object()) {
        return;
    }
    HSMenuButton *first = nullptr;
    if (searchState_ == HSMenuStateSearch && rightMenuCollectionView_ &&
        !rightMenuCollectionView_->menuItems().empty()) {
        first = rightMenuCollectionView_->findButtonForMenuItem(
            rightMenuCollectionView_->menuItems()[0]);
    }
    changeMouseOverButtonTo(first);
}

// Moves the mark for an arrow key and tells whether the key was used up. Up and down follow the
// key-view loop and count as used even when the mark stays. Left and right jump between the
// columns and give false when there is nowhere to go, so the key can move the text cursor instead.
bool HSMenuWindowController::moveMark(SEL command)
{
    const bool up = command == Sel("moveUp:");
    HSMenuButton *marked = currentMouseOverMenuButton_.get();
    NSView *candidate = nullptr;
    if (up) {
        candidate = marked != nullptr ? marked->previousValidKeyView() : nullptr;
    } else if (command == Sel("moveDown:")) {
        // With no mark, down starts at the first valid view after the search field; up has no
        // start and does nothing.
        candidate = marked != nullptr ? marked->nextValidKeyView() : searchField_->nextValidKeyView();
    } else if (searchText().empty() && marked != nullptr) {
        const bool inLeft = marked->superview() == leftMenuCollectionView_;
        HSMenuCollectionView *target = nullptr;
        if (command == Sel("moveLeft:") && !inLeft) {
            target = leftMenuCollectionView_;
        } else if (command == Sel("moveRight:") && inLeft) {
            target = rightMenuCollectionView_.get();
        }
        if (target != nullptr) {
            // The columns have their own coordinates, so the row's origin goes through window
            // coordinates to find the row at about the same height on the other side.
            const NSRect base = marked->convertRectToBase(marked->bounds());
            const NSPoint origin = target->convertPointFromBase(base.origin);
            candidate = target->findValidKeyViewNearYPos(origin.y);
        }
    }
    // Past hidden rows and the scroll row at the end the walk comes from.
    for (int guard = 0; guard < 100000; guard++) {
        auto *row = dynamic_cast<HSMenuButton *>(candidate);
        if (row == nullptr) {
            break;
        }
        auto *column = dynamic_cast<HSMenuCollectionView *>(row->superview());
        // A hidden row with an item is one scrolled out of view: the column brings it into view
        // and the button now showing it takes the mark.
        if (column != nullptr && row->isHidden() && row->menuItem() != nullptr) {
            if (HSMenuButton *shown = column->scrollItemToVisible(row->menuItem())) {
                candidate = shown;
                break;
            }
        }
        // Going up, a column is entered from below, so its scroll-down row is passed over, while
        // its scroll-up row ends the walk and is handled below. Going down it is the other way
        // round.
        const int skipped = up ? HSMenuStyleScrollDown : HSMenuStyleScrollUp;
        if (row->style() == skipped || row->isHidden()) {
            candidate = up ? row->previousValidKeyView() : row->nextValidKeyView();
            continue;
        }
        break;
    }
    if (auto *row = dynamic_cast<HSMenuButton *>(candidate)) {
        auto *column = dynamic_cast<HSMenuCollectionView *>(row->superview());
        const bool scrollRow =
            row->style() == HSMenuStyleScrollUp || row->style() == HSMenuStyleScrollDown;
        if (scrollRow && column != nullptr) {
            // A scroll row never takes the mark. It scrolls the column, and the walk is repeated
            // from the present mark with other rows in reach; this ends at the latest when the
            // column can scroll no further.
            if (up ? column->scrollUp() : column->scrollDown()) {
                return moveMark(command);
            }
        } else if (!row->isHidden()) {
            changeMouseOverButtonTo(row);
            return true;
        }
    }
    return up || command == Sel("moveDown:");
}

// Receives the search field's key commands; true means handled, so the field does nothing more
// with the key. Other commands return false and keep their usual editing effect.
bool HSMenuWindowController::textViewDoCommandBySelector(NSObject *, SEL command)
{
    if (command == Sel("cancelOperation:")) {
        // Escape works in two stages: the first ends a search, the next closes the window.
        if (searchState_ == HSMenuStateSearch) {
            changeStateTo(HSMenuStateHome, HSNoAnimation);
        } else if (controller_ != nullptr) {
            controller_->closeMenuWindow();
        }
        return true;
    }
    if (command == Sel("insertNewline:")) {
        // A click cannot choose a disabled row, a separator or a flexible space: nor can Return.
        HSMenuButton *marked = currentMouseOverMenuButton_.get();
        if (marked != nullptr && marked->isEnabled() && marked->target() != nullptr &&
            marked->action() != nullptr) {
            // The action may rebuild the column and move the mark, which could release the button
            // while its own action is still running.
            NSHolder<HSMenuButton> hold(marked);
            NSSend(marked->target(), marked->action(), marked);
        }
        return true;
    }
    // Swallowed, so Tab does not take the focus out of the search field, through which the
    // keyboard control runs.
    if (command == Sel("insertTab:")) {
        return true;
    }
    if (command == Sel("moveUp:") || command == Sel("moveDown:") || command == Sel("moveLeft:") ||
        command == Sel("moveRight:")) {
        return moveMark(command);
    }
    return false;
}

// Maps selector names to methods. The names must match those given to Sel() where targets and the
// observer are set.
const NSClassInfo &HSMenuWindowController::Class()
{
    using Inv = NSInvocation;
    auto self = [](id o) { return static_cast<HSMenuWindowController *>(o); };
    auto arg = [](Inv &inv) { return static_cast<NSObject *>(inv.arguments()[0].object); };
    static const NSClassInfo info(
        "HSMenuWindowController", &NSWindowController::Class(),
        {{"onMenuButtonClicked:", "v@:@",
          [=](id o, Inv &inv) {
              // A sender of another type becomes null, which onMenuButtonClicked ignores.
              self(o)->onMenuButtonClicked(dynamic_cast<HSMenuButton *>(arg(inv)));
              return NSArgument();
          }},
         {"onActionButton:", "v@:@",
          [=](id o, Inv &inv) {
              self(o)->onActionButton(arg(inv));
              return NSArgument();
          }},
         {"onSettingsButton:", "v@:@",
          [=](id o, Inv &inv) {
              self(o)->onSettingsButton(arg(inv));
              return NSArgument();
          }},
         {"onVMListPopUpButton:", "v@:@",
          [=](id o, Inv &inv) {
              self(o)->onVMListPopUpButton(arg(inv));
              return NSArgument();
          }},
         {"onMenuCollectionViewDidUpdate:", "v@:@", [=](id o, Inv &inv) {
              self(o)->onMenuCollectionViewDidUpdate(dynamic_cast<NSNotification *>(arg(inv)));
              return NSArgument();
          }}});
    return info;
}
