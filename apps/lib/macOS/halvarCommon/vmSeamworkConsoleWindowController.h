// The window that stands in for a VM's console while the VM should be in Seamwork mode but
// its guest cannot take part: a thumbnail of the guest, a button that leaves Seamwork mode and
// a disclosure triangle that expands the window to the guest's full screens, one tab per
// guest display, with a status bar that tells how to release grabbed input.
#pragma once

#include "appKitControls.h"
#include "appKitWindow.h"
#include "duiDocumentWindowController.h"
#include "duiMKSChrome.h"

class NSAttributedString;
class NSBezierPath;
class NSScrollView;
class NSTextField;

extern const char VMSeamworkConsoleWindowNibName[];

// One tab of the strip: an icon left of its title.
class VMSeamworkConsoleTabButton : public NSButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The title in the control-content font of size 11, autoreleased.
    NSAttributedString *attributedString() const;
    NSSize desiredSize() const;
    void sizeToFit();
    void drawRect(NSRect dirtyRect) override;
};

// The tabs along the top and the content view below them. The delegate (not retained)
// answers numberOfTabs, titleOfTabAtIndex:, iconOfTabAtIndex: and tabViewSelectionChanged.
class VMSeamworkConsoleTabView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    id delegate() const { return delegate_; }
    void setDelegate(id delegate);
    NSView *contentView() const { return contentView_.get(); }
    void setContentView(NSView *view);
    int selectedTabIndex() const { return selectedTabIndex_; }
    void setSelectedTabIndex(int index) { selectedTabIndex_ = index; }
    std::vector<VMSeamworkConsoleTabButton *> tabButtons() const
    {
        return NSHeldObjects(tabButtons_);
    }
    void setTabButtons(const std::vector<VMSeamworkConsoleTabButton *> &buttons);
    bool needsLayout() const { return needsLayout_; }
    void setNeedsLayout(bool flag);

    void reloadTabs();
    void switchToTabAtIndex(int index);
    void performLayout();
    void onTabButtonClicked(id sender);
    // The outline of a tab; the selected one is open at the bottom. Autoreleased.
    static NSBezierPath *tabStrokePathForFrame(NSRect frame, bool isSelected);

    void viewWillDraw() override;
    void resizeSubviewsWithOldSize(NSSize oldSize) override;
    void drawRect(NSRect dirtyRect) override;

protected:
    ~VMSeamworkConsoleTabView() override;

private:
    id delegate_ = nullptr;
    NSHolder<NSView> contentView_;
    int selectedTabIndex_ = 0;
    std::vector<NSHolder<VMSeamworkConsoleTabButton>> tabButtons_;
    bool needsLayout_ = false;
};

class VMSeamworkConsoleWindowController : public DUIDocumentWindowController,
                                          public NSWindowResizeDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static constexpr NSSize kExpandedWindowSize{800, 735};

    std::string classWindowNibName() const override { return VMSeamworkConsoleWindowNibName; }
    NSString *windowTitleSuffix() const override { return nullptr; }
    // The frame is not remembered.
    std::string generateWindowFrameAutosaveName() const override;

    VMSeamworkConsoleWindowController *init();
    void windowDidLoad() override;
    void showWindow(id sender) override;
    bool windowShouldClose(NSWindow *window)
    {
        (void)window;
        return false;
    }
    void setDocument(NSDocument *document) override;

    bool shouldShowMKSView() const;
    void setShouldShowMKSView(bool show);
    void onDisclosureTriangleClicked(id sender);
    void onShowHideWindowButtonClicked(id sender);
    void updateMKSView(bool animate);
    NSRect desiredWindowFrame();
    bool windowResizeEnabled() const { return windowResizeEnabled_; }
    void setWindowResizeEnabled(bool enabled);
    // The size the window may take: the proposal while resizing is enabled and no guest
    // redraw is pending, else the present size.
    NSSize windowWillResizeToSize(NSWindow *window, NSSize proposed) override;
    void windowDidResize(NSNotification *notification);

    DUIMKSChrome *mksChrome() const { return mksChrome_.get(); }
    void setMksChrome(DUIMKSChrome *chrome);
    void attachToMKS(bool attach);
    void updateSelectedGuestScreen();
    void updateMKSChromeSize();
    void centerScrollView(NSScrollView *scrollView);
    void scrollViewToPoint(NSPoint point);
    void updateStatusBarText();

    // The guest's rooted screens, the primary ones first; not retained.
    std::vector<NSObject *> guestScreens() const;
    // The tab view's delegate.
    int numberOfTabs() const;
    NSString *titleOfTabAtIndex(int index) const;
    NSImage *iconOfTabAtIndex(int index) const;
    void tabViewSelectionChanged();

    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    NSButton *exitSeamworkButton() const { return exitSeamworkButton_; }
    DUIMKSChrome *thumbnailMKSChrome() const { return thumbnailMKSChrome_; }
    NSButton *showHideWindowButton() const { return showHideWindowButton_; }
    NSButton *disclosureTriangleButton() const { return disclosureTriangleButton_; }
    VMSeamworkConsoleTabView *tabView() const { return tabView_.get(); }
    NSScrollView *screenScrollView() const { return screenScrollView_; }
    NSView *statusBar() const { return statusBar_; }
    NSTextField *statusTextField() const { return statusTextField_; }
    NSSize expandedWindowSize() const { return expandedWindowSize_; }
    NSSize collapsedWindowSize() const { return collapsedWindowSize_; }
    NSPoint relativePosition() const { return relativePosition_; }

protected:
    ~VMSeamworkConsoleWindowController() override;

private:
    void buildInterface(NSWindow *window);
    void observeDocument(bool observe);

    // The window's controls, kept by the views they are in.
    NSButton *exitSeamworkButton_ = nullptr;
    DUIMKSChrome *thumbnailMKSChrome_ = nullptr;
    NSButton *showHideWindowButton_ = nullptr;
    NSButton *disclosureTriangleButton_ = nullptr;
    NSHolder<VMSeamworkConsoleTabView> tabView_;
    NSScrollView *screenScrollView_ = nullptr;
    NSView *statusBar_ = nullptr;
    NSTextField *statusTextField_ = nullptr;
    NSSize expandedWindowSize_ = kExpandedWindowSize;
    NSSize collapsedWindowSize_;
    NSHolder<DUIMKSChrome> mksChrome_;
    bool windowResizeEnabled_ = false;
    NSPoint relativePosition_{0.5, 0.5};
};
