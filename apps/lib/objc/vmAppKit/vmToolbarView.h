// A toolbar inside a window's content: the items its delegate supplies shown as borderless
// buttons with the image above the label, laid out left to right with spaces, flexible
// spaces and separators; what does not fit goes, least important first, into the menu of
// an arrows button at the right end.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "appKitCell.h"
#include "appKitToolbar.h"
#include "foundationValues.h"
#include "vmColoredBackgroundView.h"
#include "vmContextualActionButton.h"

class NSMenuItem;
class VMToolbarView;

enum : unsigned {
    VMToolbarSizeModeDefault = 0,
    VMToolbarSizeModeSmall = 2,
};

// The delegate's side (not retained by the view).
class VMToolbarViewDelegate {
public:
    virtual std::vector<std::string> toolbarViewDefaultItemIdentifiers(VMToolbarView *view) = 0;
    // Nil for the space, flexible-space and separator identifiers.
    virtual NSToolbarItem *toolbarViewItemForItemIdentifier(VMToolbarView *view,
                                                            const std::string &identifier,
                                                            bool willBeInserted) = 0;

protected:
    ~VMToolbarViewDelegate() = default;
};

class VMToolbarButtonCell : public NSButtonCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The standard rect, 32 high for a small cell (48 otherwise), centred vertically in it.
    NSRect drawingRectForBounds(NSRect bounds) const override;
};

class VMToolbarButton : public NSButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Borderless, image above the small system font's title, at the item's minimum size.
    VMToolbarButton *initWithToolbarItem(NSToolbarItem *item, unsigned sizeMode);
    // Image (24 or 32 points square, aspect kept), title, target, action, enabled state,
    // tool tip and tag from the item.
    void refreshFromToolbarItem(NSToolbarItem *item);
    // As wide as the wider of the title and the image; the height stays.
    void sizeToFit();
    // A menu item of the button's title, action, 16-point image, target, enabled state, tool
    // tip and tag; autoreleased.
    NSMenuItem *createMenuItem() const;
    const std::string &toolTip() const { return toolTip_; }

protected:
    NSButtonCell *makeCell() const override;

private:
    std::string toolTip_;
};

class VMToolbarView : public VMColoredBackgroundView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Small size mode below 48 points of height.
    VMToolbarView *initWithFrame(NSRect frame);

    VMToolbarViewDelegate *delegate() const { return delegate_; }
    // Rebuilds every item.
    void setDelegate(VMToolbarViewDelegate *delegate);
    const std::string &toolbarIdentifier() const { return toolbarIdentifier_; }
    void setToolbarIdentifier(const std::string &identifier) { toolbarIdentifier_ = identifier; }
    unsigned displayMode() const { return displayMode_; }
    void setDisplayMode(unsigned mode) { displayMode_ = mode; }
    unsigned sizeMode() const { return sizeMode_; }

    NSToolbarItem *itemWithIdentifier(const std::string &identifier) const;
    // The item's button, or nil.
    VMToolbarButton *viewForItemIdentifier(const std::string &identifier) const;
    const std::vector<std::string> &itemIdentifiers() const { return currentItemIdentifiers_; }
    // At the start (after empty) or just after the given identifier; FALSE, nothing changed,
    // when that one is not there.
    bool insertItemWithIdentifier(const std::string &identifier, const std::string *after);
    void removeItemWithIdentifier(const std::string &identifier);
    // The smallest useful width.
    CGFloat minWidth() const;
    const std::vector<CGFloat> &separatorOffsets() const { return separatorOffsets_; }
    // The overflow button (nil until something first overflowed).
    VMContextualActionButton *menuButton() const { return menuButton_.get(); }

    void resizeSubviewsWithOldSize(NSSize oldSize) override;
    void drawRect(NSRect dirtyRect) override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    // The item key paths observed, in order: "label", "image", "enabled", "action", "tag",
    // "target", "toolTip", "view".
    static NSArray *toolbarItemKeyPaths();

protected:
    ~VMToolbarView() override;

private:
    static bool isToolbarItemKeyPath(const std::string &keyPath);
    void updateItems();
    void updateButtonsForItem(NSToolbarItem *item);
    void removeItems();
    CGFloat preferredSizeAndFlexibleSpaceCount(int *flexibleSpaces);
    std::vector<std::string> removeItemsFromArray(std::vector<std::string> &identifiers,
                                                  CGFloat &width);
    void removeItemsFromArray(std::vector<std::string> &identifiers, CGFloat &width,
                              std::vector<std::string> &removed, int priority);
    void doLayout();
    CGFloat spaceWidth() const;

    std::string toolbarIdentifier_;
    std::map<std::string, NSHolder<VMToolbarButton>> currentButtons_;
    std::map<std::string, NSHolder<NSToolbarItem>> currentItems_;  // observed
    std::vector<std::string> currentItemIdentifiers_;
    std::vector<CGFloat> separatorOffsets_;
    VMToolbarViewDelegate *delegate_ = nullptr;
    unsigned displayMode_ = 0;
    unsigned sizeMode_ = VMToolbarSizeModeDefault;
    NSHolder<VMContextualActionButton> menuButton_;
};

// The first of the toolbar's items with the identifier, or nil.
NSToolbarItem *VMToolbarItemWithIdentifier(const NSToolbar *toolbar, const std::string &identifier);
