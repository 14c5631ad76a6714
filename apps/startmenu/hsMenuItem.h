// One entry of the start menu: a program to launch, a command of the VM, a folder with a
// submenu, a separator or a flexible space. Items are built from the item dictionaries of a
// "menu.update", form trees through their submenus, may carry an alternate item shown while
// the Option key is held, and give the action record that "menu.onAction" sends back. Items
// compare by identity. A value of the wrong type in a dictionary counts as absent.
#pragma once

#include <string>
#include <vector>

#include "appKitImage.h"
#include "foundationValues.h"

class HSMenuItem : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Represented object and title "", enabled, state 0; nothing else. Returns this.
    HSMenuItem *init();
    // init, then the dictionary's keys ("action", "tag", "representedObject", "title",
    // "enabled", "itemState", "separatorItem", "hideTriangle", "iconFileType", "rawIcons",
    // "submenuInfoArray", "altMenuItem"). Returns this.
    HSMenuItem *initWithDictionary(NSDictionary *dictionary);
    // init, then a submenu of the items (their parents unchanged). Returns this.
    HSMenuItem *initWithSubmenu(const std::vector<HSMenuItem *> &items);
    // New autoreleased items.
    static HSMenuItem *separatorItem();
    static HSMenuItem *flexibleSpaceItem();

    // {"action" when there is one, "tag" when not 0, "representedObject" when not nil},
    // autoreleased.
    NSMutableDictionary *sendActionInfo() const;
    // This item, or one in its submenus (depth first).
    bool hasChildItem(const HSMenuItem *other) const;
    // Whether a direct child has a state other than 0.
    bool submenuHasCheckmark() const;
    // Made on first use: from the raw icons, else the system icon of the file type; nil
    // without either. Marked flipped.
    NSImage *icon();
    // The titles' order, ignoring case: -1, 0 or 1.
    int titleCompare(const HSMenuItem *other) const;

    // The action's selector name ("" for none) and the selector (nil for none).
    const std::string &actionName() const { return action_; }
    SEL action() const;
    void setAction(const std::string &name) { action_ = name; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    id representedObject() const { return representedObject_.get(); }
    void setRepresentedObject(id object) { representedObject_.reset(object); }
    NSString *title() const { return title_.get(); }
    void setTitle(NSString *title) { title_.reset(title); }
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    int itemState() const { return itemState_; }
    void setItemState(int state) { itemState_ = state; }
    bool isSeparator() const { return isSeparator_; }
    void setIsSeparator(bool value) { isSeparator_ = value; }
    bool isFlexibleSpace() const { return isFlexibleSpace_; }
    void setIsFlexibleSpace(bool value) { isFlexibleSpace_ = value; }
    bool hideTriangle() const { return hideTriangle_; }
    void setHideTriangle(bool value) { hideTriangle_ = value; }
    NSArray *rawIcons() const { return rawIcons_.get(); }
    void setRawIcons(NSArray *icons) { rawIcons_.reset(icons); }
    NSString *iconFileType() const { return iconFileType_.get(); }
    void setIconFileType(NSString *type) { iconFileType_.reset(type); }
    void setIcon(NSImage *icon);
    // Nil for an item that is no folder.
    NSMutableArray *submenu() const { return submenu_.get(); }
    void setSubmenu(NSMutableArray *submenu) { submenu_.reset(submenu); }
    HSMenuItem *parent() const { return parent_; }
    void setParent(HSMenuItem *parent) { parent_ = parent; }
    HSMenuItem *altMenuItem() const { return altMenuItem_.get(); }
    void setAltMenuItem(HSMenuItem *item) { altMenuItem_.reset(item); }
    // The submenu's items, in order (empty for none).
    std::vector<HSMenuItem *> submenuItems() const;

protected:
    ~HSMenuItem() override;

private:
    HSMenuItem *initWithDictionary(NSDictionary *dictionary, int depth);

    std::string action_;
    int tag_ = 0;
    NSHolder<NSObject> representedObject_;
    NSHolder<NSString> title_;
    bool enabled_ = true;
    int itemState_ = 0;
    bool isSeparator_ = false;
    bool isFlexibleSpace_ = false;
    bool hideTriangle_ = false;
    NSHolder<NSImage> icon_;
    NSHolder<NSArray> rawIcons_;
    NSHolder<NSString> iconFileType_;
    NSHolder<NSMutableArray> submenu_;
    HSMenuItem *parent_ = nullptr;  // not retained
    NSHolder<HSMenuItem> altMenuItem_;
};
