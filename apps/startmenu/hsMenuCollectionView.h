// One column of the start-menu window: a stack of rows, one per item and per visible
// descendant of the expanded folder, with an optional separator row at the top, scroll rows
// when the items do not fit (scrolling one row at a time, also automatically while a scroll
// row carries the mouse-over mark), a flexible row taking the spare height, and the
// key-view loop through its rows. Not flipped: y grows upwards. Main thread only.
#pragma once

#include <optional>
#include <vector>

#include "appKitView.h"
#include "cfRunLoop.h"
#include "foundationTimer.h"
#include "hsMenuButton.h"

// Posted with the column after each layout.
extern const char HSMenuCollectionViewDidUpdateNotification[];

class HSMenuCollectionView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    const std::vector<HSMenuItem *> &menuItems() const { return menuItems_; }
    // Rebuild the rows.
    void setMenuItems(const std::vector<HSMenuItem *> &items);
    HSMenuItem *expandedMenuItem() const { return expandedMenuItem_.get(); }
    void setExpandedMenuItem(HSMenuItem *item);

    HSMenuButton *scrollUpMenuButton() const { return scrollUp_.get(); }
    HSMenuButton *scrollDownMenuButton() const { return scrollDown_.get(); }
    HSMenuButton *topSeparatorButton() const { return topSeparator_.get(); }
    // All rows in display order, special rows included; empty until a layout builds them.
    std::vector<HSMenuButton *> menuButtons() const;
    bool hasMenuButtons() const { return built_; }

    bool needsLayout() const { return needsLayout_; }
    void setNeedsLayout(bool flag);
    id target() const { return target_; }
    void setTarget(id target) { target_ = target; }
    SEL action() const { return action_; }
    void setAction(SEL action) { action_ = action; }
    int style() const { return style_; }
    void setStyle(int style) { style_ = style; }
    int scrollIndex() const { return scrollIndex_; }
    bool disallowScrolling() const { return disallowScrolling_; }
    void setDisallowScrolling(bool on) { disallowScrolling_ = on; }
    bool showTopSeparator() const { return showTopSeparator_; }
    void setShowTopSeparator(bool on) { showTopSeparator_ = on; }
    NSTimer *scrollTimer() const { return scrollTimer_.get(); }
    // Replacing the timer invalidates the old one.
    void setScrollTimer(NSTimer *timer);
    // Automatic scrolling does not fire before this time (CFAbsoluteTimeGetCurrent's clock).
    std::optional<CFAbsoluteTime> delayedScrollTimerFireDate() const { return delayedFireDate_; }
    void setDelayedScrollTimerFireDate(std::optional<CFAbsoluteTime> date);

    // Removes every row; the next layout builds them again.
    void resetAll();
    void viewWillDraw() override;
    void resizeSubviewsWithOldSize(NSSize oldSize) override;
    // A column leaving its window stops scrolling by itself.
    void viewDidMoveToWindow() override;
    void performLayout();
    // One step; FALSE when the column cannot scroll that way.
    bool scrollUp();
    bool scrollDown();
    // Scrolls until the item's row shows; the row, or nil when it has none or cannot show.
    HSMenuButton *scrollItemToVisible(const HSMenuItem *item);
    HSMenuButton *findButtonForMenuItem(const HSMenuItem *item) const;
    // The enabled visible row (or the key view beside the column) nearest to y, the column's
    // coordinates.
    NSView *findValidKeyViewNearYPos(CGFloat y);
    void updateKeyViewLoop();
    // The scroll rows' action, sent when their mark changes.
    void onScrollButton(HSMenuButton *row);
    void onScrollTimer(NSTimer *timer);

protected:
    ~HSMenuCollectionView() override;

private:
    void addMenuButtons(const std::vector<HSMenuItem *> &items, int level, int depth);
    HSMenuButton *makeRow(HSMenuItem *item, int style);
    bool inView(const HSMenuButton *row) const
    {
        return row != nullptr && row->superview() == this;
    }
    void takeOut(HSMenuButton *row);
    void insertRow(HSMenuButton *row, size_t at);

    std::vector<HSMenuItem *> menuItems_;
    std::vector<NSHolder<HSMenuItem>> heldItems_;
    NSHolder<HSMenuItem> expandedMenuItem_;
    NSHolder<HSMenuButton> scrollUp_, scrollDown_, topSeparator_;
    std::vector<NSHolder<HSMenuButton>> rows_;
    bool built_ = false;
    bool needsLayout_ = true;
    id target_ = nullptr;  // not retained
    SEL action_ = nullptr;
    int style_ = HSMenuStyleLeftPane;
    int scrollIndex_ = 0;
    NSHolder<NSTimer> scrollTimer_;
    bool disallowScrolling_ = false;
    bool showTopSeparator_ = false;
    std::optional<CFAbsoluteTime> delayedFireDate_;
    NSView *leadIn_ = nullptr;  // the key view before the column, not retained
};
