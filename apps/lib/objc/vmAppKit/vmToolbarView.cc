/*
 * Keeps a toolbar's items and buttons in step with its delegate and lays them out in the width
 * there is. The identifier list fixes the display order, and two maps under the same identifiers
 * hold the observed items and their buttons; spaces and separators live in the list alone. Setting
 * the delegate rebuilds all three. Insertions, removals, resizes and observed item changes other
 * than "view" end in doLayout, which measures the buttons, moves what does not fit into the
 * overflow menu, places the rest and records the separator offsets that drawRect later paints.
 */
#include "vmToolbarView.h"

#include <algorithm>
#include <cmath>

#include "appKitDrawing.h"
#include "appKitImage.h"
#include "appKitMenu.h"
#include "log.h"
#include "vmContextualActionButton.h"
#include "vmFoundationAdditions.h"
#include "vmImageAdditions.h"
#include "vm_assert.h"

namespace {

const CGFloat kGap = 8;              // after every button, and the left margin
const CGFloat kSeparator = 10;       // a separator's width
const CGFloat kOverflowButton = 24;  // the right end kept for the overflow button

bool IsSpace(const std::string &id)
{
    return id == NSToolbarSpaceItemIdentifier;
}

bool IsFlexibleSpace(const std::string &id)
{
    return id == NSToolbarFlexibleSpaceItemIdentifier;
}

bool IsSeparator(const std::string &id)
{
    return id == NSToolbarSeparatorItemIdentifier;
}

bool IsSmall(unsigned sizeMode)
{
    return sizeMode == VMToolbarSizeModeSmall;
}

}  // namespace

const NSClassInfo &VMToolbarButtonCell::Class()
{
    static const NSClassInfo info("VMToolbarButtonCell", &NSButtonCell::Class());
    return info;
}

// The height is fixed by the control size, and half the difference goes above and half below. A
// standard rect 60 high at y 0 becomes 48 high at y 6 for a regular cell; one only 40 high gives y
// -4, so the result can reach outside the bounds.
NSRect VMToolbarButtonCell::drawingRectForBounds(NSRect bounds) const
{
    NSRect r = NSButtonCell::drawingRectForBounds(bounds);
    const CGFloat height = controlSize() == NSSmallControlSize ? 32 : 48;
    r.origin.y += (r.size.height - height) * 0.5;
    r.size.height = height;
    return r;
}

const NSClassInfo &VMToolbarButton::Class()
{
    static const NSClassInfo info("VMToolbarButton", &NSButton::Class());
    return info;
}

// Supplies the cell class whose drawing rect keeps the fixed height.
NSButtonCell *VMToolbarButton::makeCell() const
{
    return static_cast<NSButtonCell *>((new VMToolbarButtonCell)->initTextCell(title()));
}

VMToolbarButton *VMToolbarButton::initWithToolbarItem(NSToolbarItem *item, unsigned sizeMode)
{
    // A null item gives a zero-sized button, and the refresh at the end then leaves it without
    // title, image or action.
    initWithFrame(NSRect{{0, 0}, item != nullptr ? item->minSize() : NSSize{0, 0}});
    setBordered(false);
    cell()->setButtonType(NSMomentaryChangeButton);
    cell()->setImagePosition(NSImageAbove);
    NSFont *font =
        NSFont::systemFontOfSize(NSFont::systemFontSizeForControlSize(NSSmallControlSize));
    setFont(font);
    cell()->setFont(font);
    // This has to come before the refresh, which reads the cell's control size to choose the image
    // side.
    cell()->setControlSize(IsSmall(sizeMode) ? NSSmallControlSize : NSRegularControlSize);
    refreshFromToolbarItem(item);
    return this;
}

// Copies the item's present state and leaves the frame alone: a longer label gets its width only
// at the next sizeToFit, which the layout pass calls. A null item changes nothing, while an item
// without an image clears the button's.
void VMToolbarButton::refreshFromToolbarItem(NSToolbarItem *item)
{
    if (item == nullptr) {
        return;
    }
    const CGFloat side = cell()->controlSize() == NSSmallControlSize ? 24 : 32;
    setImage(item->image() != nullptr ? NSImageVMAppKitAdditions::maintainAspectRatioAndScaleToSize(
                                            item->image(), NSMakeSize(side, side))
                                      : nullptr);
    setTitle(item->label());
    setTarget(item->target());
    setAction(item->action());
    setEnabled(item->isEnabled());
    toolTip_ = item->toolTip();
    setTag(item->tag());
    setNeedsDisplay(true);
}

// The text width is rounded up to a whole point, then widened to the image if that is larger.
// Texts measured at 40.2 and 41.6 give 42, which a 32-point image leaves as it is; an empty title
// falls back to the image's width.
void VMToolbarButton::sizeToFit()
{
    // The title as the window server draws it, which may run wider than the metric.
    CGFloat width = std::ceil(std::max(NSTextMeasure(title(), font(), 1e9).width,
                                       NSTextWidth(title(), font())));
    if (image() != nullptr) {
        width = std::max(width, image()->size().width);
    }
    setFrameSize(NSMakeSize(width, frame().size.height));
}

// The menu item is a snapshot of the button. It does not follow later changes; doLayout makes new
// ones each time it fills the overflow menu.
NSMenuItem *VMToolbarButton::createMenuItem() const
{
    auto *item = (new NSMenuItem)->initWithTitle(title(), action(), "");
    if (image() != nullptr) {
        item->setImage(NSImageVMAppKitAdditions::maintainAspectRatioAndScaleToSize(
            image(), NSMakeSize(16, 16)));
    }
    item->setTarget(target());
    item->setEnabled(isEnabled());
    item->setToolTip(toolTip_);
    item->setTag(tag());
    return static_cast<NSMenuItem *>(item->autorelease());
}

const NSClassInfo &VMToolbarView::Class()
{
    static const NSClassInfo info("VMToolbarView", &VMColoredBackgroundView::Class());
    return info;
}

// The same list serves for adding observers, removing them and recognising notifications, so a
// path added here is covered in all three places.
NSArray *VMToolbarView::toolbarItemKeyPaths()
{
    // Made once and kept for the life of the process.
    static NSArray *const paths = [] {
        // array() returns an autoreleased object, so without this retain the static pointer would
        // outlive the array.
        auto *array = static_cast<NSMutableArray *>(NSMutableArray::array()->retain());
        for (const char *path :
             {"label", "image", "enabled", "action", "tag", "target", "toolTip", "view"}) {
            array->addObject(NSString::stringWithUTF8String(path));
        }
        return array;
    }();
    return paths;
}

bool VMToolbarView::isToolbarItemKeyPath(const std::string &keyPath)
{
    NSArray *paths = toolbarItemKeyPaths();
    for (CFIndex i = 0; i < paths->count(); i++) {
        if (paths->objectAtIndex(i)->description() == keyPath) {
            return true;
        }
    }
    return false;
}

VMToolbarView *VMToolbarView::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    // With this on, a change of the view's size reaches resizeSubviewsWithOldSize, and through it
    // doLayout.
    setAutoresizesSubviews(true);
    // The mode is chosen once, from the initial height: 48 gives the default mode, 47 the small
    // one. A later resize does not change it, nor the image sizes and space widths that follow
    // from it.
    sizeMode_ = frame.size.height >= 48 ? VMToolbarSizeModeDefault : VMToolbarSizeModeSmall;
    // controlHighlightColor
    setBackgroundColor(NSColor::colorWithCalibratedWhite(0.85, 1));
    return this;
}

// Observers must be taken off before the view goes, or the items would go on notifying it.
VMToolbarView::~VMToolbarView()
{
    removeItems();
}

CGFloat VMToolbarView::spaceWidth() const
{
    return IsSmall(sizeMode_) ? 24 : 32;
}

// Rebuilds even when the delegate is the one already set; a null delegate empties the toolbar.
void VMToolbarView::setDelegate(VMToolbarViewDelegate *delegate)
{
    delegate_ = delegate;
    updateItems();
}

NSToolbarItem *VMToolbarView::itemWithIdentifier(const std::string &identifier) const
{
    auto found = currentItems_.find(identifier);
    return found != currentItems_.end() ? found->second.get() : nullptr;
}

VMToolbarButton *VMToolbarView::viewForItemIdentifier(const std::string &identifier) const
{
    auto found = currentButtons_.find(identifier);
    return found != currentButtons_.end() ? found->second.get() : nullptr;
}

// With the list a, b, inserting c after a gives a, c, b. The identifier enters the list even when
// there is no delegate or it returns no item: spaces and separators need no more than that, and
// the layout passes over other identifiers without a button.
bool VMToolbarView::insertItemWithIdentifier(const std::string &identifier,
                                             const std::string *after)
{
    auto at = currentItemIdentifiers_.begin();
    if (after != nullptr) {
        at = std::find(currentItemIdentifiers_.begin(), currentItemIdentifiers_.end(), *after);
        if (at == currentItemIdentifiers_.end()) {
            return false;
        }
        ++at;
    }
    currentItemIdentifiers_.insert(at, identifier);
    if (delegate_ != nullptr) {
        if (NSToolbarItem *item =
                delegate_->toolbarViewItemForItemIdentifier(this, identifier, true)) {
            updateButtonsForItem(item);
        }
    }
    doLayout();
    return true;
}

// Takes out every entry equal to the identifier, so removing the space identifier removes all the
// fixed spaces at once. An unknown identifier only causes a new layout.
void VMToolbarView::removeItemWithIdentifier(const std::string &identifier)
{
    if (VMToolbarButton *button = viewForItemIdentifier(identifier)) {
        button->removeFromSuperview();
        currentButtons_.erase(identifier);
    }
    if (NSToolbarItem *item = itemWithIdentifier(identifier)) {
        // The observer comes off while the map still holds the item.
        NSObjectVMFoundationAdditions::removeObserver(item, this, toolbarItemKeyPaths());
        currentItems_.erase(identifier);
    }
    auto &ids = currentItemIdentifiers_;
    ids.erase(std::remove(ids.begin(), ids.end(), identifier), ids.end());
    doLayout();
}

// Room for the first entry that has a button, taken as at least 48 wide, with a gap on both sides
// and the overflow button. A first button 60 wide gives 60 + 8 + 8 + 24 = 100, one 30 wide gives
// 88. The width is the one the last layout measured.
CGFloat VMToolbarView::minWidth() const
{
    for (const std::string &id : currentItemIdentifiers_) {
        if (VMToolbarButton *button = viewForItemIdentifier(id)) {
            return std::floor(std::max<CGFloat>(48, button->frame().size.width) + kGap + kGap +
                              kOverflowButton);
        }
    }
    return 40;
}

// Stands in for the usual autoresizing of subviews: every position is worked out afresh, so the
// old size is not needed.
void VMToolbarView::resizeSubviewsWithOldSize(NSSize)
{
    doLayout();
}

// Draws from the offsets the last doLayout stored, so separators dropped for lack of room are not
// painted.
void VMToolbarView::drawRect(NSRect dirtyRect)
{
    VMColoredBackgroundView::drawRect(dirtyRect);
    if (separatorOffsets_.empty()) {
        return;
    }
    NSImage *separator = NSImage::imageNamed("toolbar-separator-48");
    if (separator == nullptr) {
        return;
    }
    const CGFloat h = IsSmall(sizeMode_) ? 32 : 48;
    // In the default mode a view 60 high gives y = 6, and rounding down keeps the picture on a
    // whole point.
    const CGFloat y = std::floor((bounds().size.height - h) * 0.5);
    for (CGFloat x : separatorOffsets_) {
        NSSize size = separator->size();
        separator->drawInRect(NSMakeRect(x + 1, y, size.width, size.height),
                              NSCompositingOperationSourceOver, 1);
    }
}

// Any supported change refreshes the whole button, then lays out again because a new label or
// image can alter its width and so what fits. Notifications about other objects or key paths go to
// the superclass.
void VMToolbarView::observeValueForKeyPath(const std::string &keyPath, id object)
{
    auto *item = dynamic_cast<NSToolbarItem *>(object);
    if (item == nullptr || !isToolbarItemKeyPath(keyPath)) {
        VMColoredBackgroundView::observeValueForKeyPath(keyPath, object);
        return;
    }
    if (keyPath == "view") {
        Warning("%s: custom views on toolbar items are not supported yet.\n",
                "-[VMToolbarView observeValueForKeyPath:ofObject:change:context:]");
        return;
    }
    if (VMToolbarButton *button = viewForItemIdentifier(item->itemIdentifier())) {
        button->refreshFromToolbarItem(item);
    }
    doLayout();
}

// The old items go first, since updateButtonsForItem skips identifiers already in the map and
// would otherwise keep the previous delegate's items.
void VMToolbarView::updateItems()
{
    removeItems();
    if (delegate_ == nullptr) {
        doLayout();
        return;
    }
    currentItemIdentifiers_ = delegate_->toolbarViewDefaultItemIdentifiers(this);
    for (const std::string &id : currentItemIdentifiers_) {
        if (NSToolbarItem *item = delegate_->toolbarViewItemForItemIdentifier(this, id, true)) {
            updateButtonsForItem(item);
        }
    }
    doLayout();
}

void VMToolbarView::updateButtonsForItem(NSToolbarItem *item)
{
    if (item->view() != nullptr) {
        Panic("NOT_IMPLEMENTED %s:%d\n", "stavel/apps/lib/objc/vmAppKit/vmToolbarView", __LINE__);
    }
    const std::string &id = item->itemIdentifier();
    if (currentItems_.count(id) != 0) {
        return;  // one button per identifier
    }
    // The item is stored before it is observed, and removeItems undoes this in the opposite order.
    currentItems_[id].reset(item);
    NSObjectVMFoundationAdditions::addObserver(item, this, toolbarItemKeyPaths());
    auto *button = (new VMToolbarButton)->initWithToolbarItem(item, sizeMode_);
    currentButtons_[id] = NSHolder<VMToolbarButton>::Adopt(button);
    addSubview(button);
}

// Each map entry is needed to detach its observer or view, so the containers are cleared last. No
// layout happens here; callers that keep the view alive run doLayout afterwards.
void VMToolbarView::removeItems()
{
    for (auto &[id, item] : currentItems_) {
        NSObjectVMFoundationAdditions::removeObserver(item.get(), this, toolbarItemKeyPaths());
    }
    for (auto &[id, button] : currentButtons_) {
        button->removeFromSuperview();
    }
    currentItems_.clear();
    currentButtons_.clear();
    currentItemIdentifiers_.clear();
}

// Besides adding up the width, this resizes each button to fit, and doLayout relies on that when
// it places them. Flexible spaces are counted but add nothing. Buttons 50 and 60 wide around one
// flexible space give 8 + 58 + 68 = 134 and a count of 1.
CGFloat VMToolbarView::preferredSizeAndFlexibleSpaceCount(int *flexibleSpaces)
{
    CGFloat width = kGap;
    int flexible = 0;
    for (const std::string &id : currentItemIdentifiers_) {
        if (IsSpace(id)) {
            width += spaceWidth() + kGap;
        } else if (IsFlexibleSpace(id)) {
            flexible++;
        } else if (IsSeparator(id)) {
            width += kSeparator;
        } else if (VMToolbarButton *button = viewForItemIdentifier(id)) {
            button->sizeToFit();
            width += button->frame().size.width + kGap;
        }
    }
    *flexibleSpaces = flexible;
    return width;
}

// Trims the list and lowers the width together, so the caller can go on with both. Fixed spaces
// and separators are given up before any button is, and the result names just the items that need
// a menu entry.
std::vector<std::string> VMToolbarView::removeItemsFromArray(std::vector<std::string> &ids,
                                                             CGFloat &width)
{
    const CGFloat available = frame().size.width;
    // Goes from the right end, which keeps the lower indexes valid after an erase. With 300
    // available and a width of 305, dropping one separator leaves 295, and the empty result means
    // that no overflow button is needed.
    for (size_t i = ids.size(); i-- > 0;) {
        if (IsSpace(ids[i]) || IsSeparator(ids[i])) {
            width -= IsSpace(ids[i]) ? spaceWidth() + kGap : kSeparator;
            ids.erase(ids.begin() + (ptrdiff_t)i);
            if (width < available) {
                return {};
            }
        }
    }
    std::vector<std::string> removed;
    // Each pass takes entries strictly below its priority, so low items go in the standard pass
    // and standard ones in the high pass. Items of high priority or above are not moved to the
    // menu, even when they do not fit.
    for (int priority :
         {NSToolbarItemVisibilityPriorityLow, NSToolbarItemVisibilityPriorityStandard,
          NSToolbarItemVisibilityPriorityHigh}) {
        if (!(width > available - kOverflowButton)) {
            break;
        }
        removeItemsFromArray(ids, width, removed, priority);
    }
    // In display order.
    std::vector<std::string> overflow;
    for (const std::string &id : currentItemIdentifiers_) {
        // doLayout uses the button of each overflow entry without a null check, so entries that
        // have none must be left out here.
        if (std::find(removed.begin(), removed.end(), id) != removed.end() &&
            viewForItemIdentifier(id) != nullptr) {
            overflow.push_back(id);
        }
    }
    return overflow;
}

void VMToolbarView::removeItemsFromArray(std::vector<std::string> &ids, CGFloat &width,
                                         std::vector<std::string> &removed, int priority)
{
    // The overflow button will now be shown, so the target is 24 less than the frame. With a frame
    // of 200 and a width of 230, moving out one button 50 wide gives 172, below the limit of 176,
    // and the pass ends.
    const CGFloat limit = frame().size.width - kOverflowButton;
    // Stops at the last remaining entry, so the list is not emptied however narrow the view is.
    for (size_t i = ids.size(); i-- > 0 && ids.size() > 1;) {
        // A copy, because the erase below would leave a reference pointing at another entry.
        const std::string id = ids[i];
        if (IsFlexibleSpace(id)) {
            continue;
        }
        NSToolbarItem *item = itemWithIdentifier(id);
        const int itemPriority =
            item != nullptr ? item->visibilityPriority() : NSToolbarItemVisibilityPriorityLow;
        if (itemPriority >= priority) {
            continue;
        }
        if (VMToolbarButton *button = viewForItemIdentifier(id)) {
            button->sizeToFit();
            width -= button->frame().size.width + kGap;
        }
        ids.erase(ids.begin() + (ptrdiff_t)i);
        removed.push_back(id);
        if (width < limit) {
            return;
        }
    }
}

// Can be run at any time, as it derives everything from the identifier list, the buttons and the
// frame. Measuring comes first, since both the overflow decision and the positions use the
// measured widths.
void VMToolbarView::doLayout()
{
    if (menuButton_ != nullptr) {
        menuButton_->removeFromSuperview();
    }
    const CGFloat W = frame().size.width, H = frame().size.height;
    int flexible = 0;
    CGFloat preferred = preferredSizeAndFlexibleSpaceCount(&flexible);
    std::vector<std::string> laidOut = currentItemIdentifiers_;
    std::vector<std::string> overflow;
    if (preferred > W) {
        overflow = removeItemsFromArray(laidOut, preferred);
    }
    // What is left is shared equally among the flexible spaces. At a width of 300 with 134
    // preferred, the room is 300 - 134 - 8 = 158, so one flexible space gets 158; a negative room
    // counts as 0.
    const CGFloat room = (overflow.empty() ? W : W - kOverflowButton) - preferred - kGap;
    const CGFloat flexibleWidth = flexible > 0 && room > 0 ? room / flexible : 0;

    if (!overflow.empty()) {
        if (menuButton_ == nullptr) {
            menuButton_ =
                NSHolder<VMContextualActionButton>::Adopt(static_cast<VMContextualActionButton *>(
                    (new VMContextualActionButton)->initWithFrame(NSRect{})));
            menuButton_->setImage(NSImage::imageNamed("toolbar-arrows"));
            menuButton_->setBordered(false);
            menuButton_->setTitle("");
            auto menu = NSHolder<NSMenu>::Adopt((new NSMenu)->initWithTitle(""));
            // Automatic enabling would override the enabled state that each menu item copies from
            // its button.
            menu->setAutoenablesItems(false);
            menuButton_->setMenu(menu.get());
        } else {
            // The button and its menu are reused, so the entries of the last layout must go before
            // new ones are added.
            menuButton_->menu()->removeAllItems();
        }
        menuButton_->setFrame(NSMakeRect(W - kOverflowButton, (H - kOverflowButton) * 0.5,
                                         kOverflowButton, kOverflowButton));
        addSubview(menuButton_.get());
        for (const std::string &id : overflow) {
            VMToolbarButton *button = viewForItemIdentifier(id);
            menuButton_->menu()->addItem(button->createMenuItem());
            button->setHidden(true);
        }
    }

    separatorOffsets_.clear();
    CGFloat x = kGap;
    for (const std::string &id : laidOut) {
        if (IsSpace(id)) {
            x += spaceWidth() + kGap;
        } else if (IsFlexibleSpace(id)) {
            x += flexibleWidth;
        } else if (IsSeparator(id)) {
            separatorOffsets_.push_back(x);
            x += kSeparator;
        } else if (VMToolbarButton *button = viewForItemIdentifier(id)) {
            button->setFrame(NSMakeRect(x, 0, button->frame().size.width, H));
            // Undoes the hiding from an earlier, narrower layout.
            button->setHidden(false);
            x += button->frame().size.width + kGap;
        }
    }
    setNeedsDisplay(true);
}

NSToolbarItem *VMToolbarItemWithIdentifier(const NSToolbar *toolbar, const std::string &identifier)
{
    if (toolbar == nullptr) {
        return nullptr;
    }
    for (NSToolbarItem *item : toolbar->items()) {
        if (item->itemIdentifier() == identifier) {
            return item;
        }
    }
    return nullptr;
}
