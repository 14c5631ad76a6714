// Toolbars: the items a toolbar shows and the toolbar that holds them. Every property of an
// item is key-value observable under its own name ("label", "image", "enabled", "action",
// "tag", "target", "toolTip", "view").
#pragma once

#include <string>
#include <vector>

#include "appKitImage.h"
#include "appKitView.h"

class NSWindow;

// The standard identifiers of items without a button.
extern const char NSToolbarSpaceItemIdentifier[];
extern const char NSToolbarFlexibleSpaceItemIdentifier[];
extern const char NSToolbarSeparatorItemIdentifier[];
extern const char NSToolbarCustomizeToolbarItemIdentifier[];

enum : int {
    NSToolbarItemVisibilityPriorityLow = -1000,
    NSToolbarItemVisibilityPriorityStandard = 0,
    NSToolbarItemVisibilityPriorityHigh = 1000,
    NSToolbarItemVisibilityPriorityUser = 2000,
};

class NSToolbarItem : public NSObject, public NSValidatedUserInterfaceItem {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSToolbarItem *initWithItemIdentifier(const std::string &identifier);

    const std::string &itemIdentifier() const { return identifier_; }
    const std::string &label() const { return label_; }
    void setLabel(const std::string &label);
    // The label of the customization palette.
    const std::string &paletteLabel() const { return paletteLabel_; }
    void setPaletteLabel(const std::string &label) { paletteLabel_ = label; }
    // Retained; nil for none.
    NSImage *image() const { return image_.get(); }
    void setImage(NSImage *image);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on);
    SEL action() const override { return action_; }
    void setAction(SEL action);
    int tag() const override { return tag_; }
    void setTag(int tag);
    // Not retained.
    id target() const { return target_; }
    void setTarget(id target);
    const std::string &toolTip() const { return toolTip_; }
    void setToolTip(const std::string &toolTip);
    // A custom view (retained), or nil.
    NSView *view() const { return view_.get(); }
    void setView(NSView *view);
    NSSize minSize() const { return minSize_; }
    void setMinSize(NSSize size) { minSize_ = size; }
    int visibilityPriority() const { return visibilityPriority_; }
    void setVisibilityPriority(int priority) { visibilityPriority_ = priority; }
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;

protected:
    ~NSToolbarItem() override;

private:
    // Tells the key's observers around the change.
    template <class F>
    void change(const char *key, F &&apply);
    std::string identifier_;
    std::string label_;
    std::string paletteLabel_;
    NSHolder<NSImage> image_;
    bool enabled_ = true;
    SEL action_ = nullptr;
    int tag_ = 0;
    id target_ = nullptr;
    std::string toolTip_;
    NSHolder<NSView> view_;
    NSSize minSize_ = {0, 0};
    int visibilityPriority_ = NSToolbarItemVisibilityPriorityStandard;
};

class NSToolbar;

// Supplies a toolbar's items by identifier.
class NSToolbarDelegate {
public:
    virtual std::vector<std::string> toolbarAllowedItemIdentifiers(NSToolbar *toolbar) = 0;
    virtual std::vector<std::string> toolbarDefaultItemIdentifiers(NSToolbar *toolbar) = 0;
    // A new autoreleased item, or nil for an identifier the delegate does not know.
    virtual NSToolbarItem *toolbarItemForItemIdentifier(NSToolbar *toolbar,
                                                        const std::string &identifier,
                                                        bool willBeInserted) = 0;

protected:
    ~NSToolbarDelegate() = default;
};

enum NSToolbarDisplayMode {
    NSToolbarDisplayModeDefault = 0,
    NSToolbarDisplayModeIconAndLabel = 1,
    NSToolbarDisplayModeIconOnly = 2,
    NSToolbarDisplayModeLabelOnly = 3,
};

enum NSToolbarSizeMode {
    NSToolbarSizeModeDefault = 0,
    NSToolbarSizeModeRegular = 1,
    NSToolbarSizeModeSmall = 2,
};

class NSToolbar : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSToolbar *initWithIdentifier(const std::string &identifier);
    const std::string &identifier() const { return identifier_; }
    // In display order; each retained.
    std::vector<NSToolbarItem *> items() const { return NSHeldObjects(items_); }
    void insertItem(NSToolbarItem *item, size_t index);
    void removeItemAtIndex(size_t index);
    // The item of that identifier, or nil.
    NSToolbarItem *itemWithIdentifier(const std::string &identifier) const;
    // Not retained. A toolbar without items then takes the delegate's default ones: the
    // standard identifiers give plain items, an identifier the delegate refuses none.
    NSToolbarDelegate *delegate() const { return delegate_; }
    void setDelegate(NSToolbarDelegate *delegate);
    bool isVisible() const { return visible_; }
    void setVisible(bool visible);
    int displayMode() const { return displayMode_; }
    void setDisplayMode(int mode);
    int sizeMode() const { return sizeMode_; }
    void setSizeMode(int mode);
    // Each item with an action enabled as its target answers: the item's own, or the first
    // that takes the action along the responder chain of the toolbar's window, key or not
    // (then the application and its delegate); validateToolbarItem: (or
    // validateUserInterfaceItem:) decides where the target answers it.
    void validateVisibleItems();
    // The window showing the toolbar (not retained), or nil; set by the window.
    NSWindow *window() const { return window_; }
    void setWindow(NSWindow *window);
    // Validates the items and tells the window server what the toolbar shows, when that
    // changed since it was last told.
    void tellWindowServer();
    // The identifier of the item shown as selected; empty for none.
    const std::string &selectedItemIdentifier() const { return selectedItemIdentifier_; }
    void setSelectedItemIdentifier(const std::string &identifier);

protected:
    ~NSToolbar() override;

private:
    std::string identifier_;
    NSToolbarDelegate *delegate_ = nullptr;
    bool visible_ = true;
    int displayMode_ = NSToolbarDisplayModeDefault;
    int sizeMode_ = NSToolbarSizeModeDefault;
    NSWindow *window_ = nullptr;
    std::string told_;  // what the window server was last told, in short
    std::string selectedItemIdentifier_;
    std::vector<NSHolder<NSToolbarItem>> items_;
};

// Validates the toolbar of every shown window and tells the window server what changed; run
// after each event and draw pass and, once a toolbar has had a window, each time the loop of
// the thread that gave it one is about to wait, so a change of the targets' answers shows.
void AppKit_UpdateToolbars(void);
