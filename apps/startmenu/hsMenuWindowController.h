// The controller of the start menu's window: a left column of the server's commands, a right
// column of the pinned and frequently used programs, search results or a submenu, a search
// field, a pop-up of virtual machines, a settings button and an action button ("All
// Programs" or "Back"). It runs the window's states and their transitions, the choice of an
// item and the window's height. The window is built by the "menuWindow" window builder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "appKitBox.h"
#include "appKitDocument.h"
#include "cfRunLoop.h"
#include "hsBorderlessWindow.h"
#include "hsMenuCollectionView.h"
#include "hsSearchField.h"
#include "hsTitlePopUpButton.h"

class HSController;

enum HSMenuState : int {
    HSMenuStateHome = 0,
    HSMenuStateSearch = 1,
    HSMenuStateSubmenu = 2,
};

enum HSMenuAnimation : int {
    HSSlideFromLeft = 0,
    HSSlideFromRight = 1,
    HSNoAnimation = 2,
};

inline constexpr CGFloat HSMenuMargin = 10.0;
inline constexpr CGFloat HSMenuLargeRowHeight = 40.0;

class HSMenuWindowController : public NSWindowController,
                               public HSMenuWindowDelegate,
                               public HSSearchFieldDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Loads the window at once (not shown), with the menu data of the controller (the
    // application's delegate for init). Returns this.
    HSMenuWindowController *init();
    HSMenuWindowController *initWithController(HSController *controller);
    void awakeFromNib();

    NSRect leftPaneFrameForWindow(NSWindow *window) override;
    NSRect rightPaneFrameForWindow(NSWindow *window) override;
    NSRect topPaneFrameForWindow(NSWindow *window) override;

    void showMenuWindow();
    void hideMenuWindow();
    // New data from the server.
    void reloadData();
    void updateMenuList();
    void updateContents();
    void changeStateTo(int state, int animation);
    void updateRightMenuView(int animation, int style, const std::vector<HSMenuItem *> &items,
                             bool disallowScrolling);
    void updateWindowHeight();
    std::vector<HSMenuItem *> pinnedAndFrequentlyUsedApps();
    std::string searchText() const;
    std::vector<HSMenuItem *> filterAppListWithSearchText(const std::string &text) const;
    void controlTextDidChange(NSObject *notification) override;

    void onMenuButtonClicked(HSMenuButton *button);
    void selectMenuItem(HSMenuItem *item, HSMenuButton *button);
    void onActionButton(id sender);
    void onSettingsButton(id sender);
    void onVMListPopUpButton(id sender);

    // The mouse-over mark: one row at a time (nil clears it).
    void changeMouseOverButtonTo(HSMenuButton *button);
    // The row under the point (window coordinates) gets the mark; elsewhere it is cleared.
    void updateMouseOverState(NSPoint point);
    // From the background's tracking area and the window.
    void mouseMoved(NSEvent *event) override;
    void mouseEntered(NSEvent *event) override { (void)event; }
    void mouseExited(NSEvent *event) override;
    void scrollWheel(NSEvent *event) override;
    void flagsChanged(NSEvent *event) override;
    bool isOptionKeyPressed() const { return isOptionKeyPressed_; }
    // Keeps the mark valid after a column laid out its rows again.
    void onMenuCollectionViewDidUpdate(NSNotification *notification);
    // The search field's keyboard commands (cancelOperation:, insertNewline:, insertTab:,
    // moveUp:, moveDown:, moveLeft:, moveRight:); TRUE when handled.
    bool textViewDoCommandBySelector(NSObject *textView, SEL command) override;

    HSTitlePopUpButton *vmListPopUpButton() const { return vmListPopUpButton_; }
    HSSearchField *searchField() const { return searchField_; }
    HSMenuCollectionView *leftMenuCollectionView() const { return leftMenuCollectionView_; }
    HSMenuCollectionView *rightMenuCollectionView() const { return rightMenuCollectionView_.get(); }
    NSBox *rightMenuBox() const { return rightMenuBox_; }
    HSMenuButton *settingsButton() const { return settingsButton_; }
    HSMenuButton *actionButton() const { return actionButton_; }
    int searchState() const { return searchState_; }
    HSMenuButton *currentMenuButton() const { return currentMenuButton_.get(); }
    HSMenuItem *currentMenu() const { return currentMenu_.get(); }
    HSMenuButton *currentMouseOverMenuButton() const { return currentMouseOverMenuButton_.get(); }

protected:
    ~HSMenuWindowController() override;

private:
    void buildWindow();
    bool moveMark(SEL command);
    void layoutPanes();
    void clearCurrentMenu();
    std::string localized(const std::string &text) const;

    HSController *controller_ = nullptr;  // not retained: it owns this controller
    HSTitlePopUpButton *vmListPopUpButton_ = nullptr;
    HSSearchField *searchField_ = nullptr;
    HSMenuCollectionView *leftMenuCollectionView_ = nullptr;
    NSHolder<HSMenuCollectionView> rightMenuCollectionView_;
    NSBox *rightMenuBox_ = nullptr;
    HSMenuButton *settingsButton_ = nullptr;
    HSMenuButton *actionButton_ = nullptr;
    NSHolder<NSMenu> keyboardShortcutMenu_;
    NSView *leftPaneBox_ = nullptr, *rightPaneBox_ = nullptr, *topPaneBox_ = nullptr;
    int searchState_ = HSMenuStateHome;
    NSHolder<HSMenuButton> currentMenuButton_;
    NSHolder<HSMenuItem> currentMenu_;
    NSHolder<HSMenuButton> currentMouseOverMenuButton_;
    std::optional<CFAbsoluteTime> hideMenuWindowDate_;
    bool isOptionKeyPressed_ = false;
};
