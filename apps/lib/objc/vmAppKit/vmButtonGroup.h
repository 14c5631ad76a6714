// Button groups: a view whose buttons behave as one radio group with a bindable selection
// (the bindings "selectedIndex" and "selectedTag", see appKitBindings.h; the group unbinds
// them when it goes), and a bar drawn as one wide button bezel.
#pragma once

#include <vector>

#include "appKitCell.h"

class VMButtonGroup : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Its subviews that are buttons, in subview order.
    std::vector<NSButton *> buttons() const;
    // Observes the state of each button's cell: one turned on becomes the selection.
    void awakeFromNib() override;
    // The first button that is on: its index (-1 for none) and its tag (0 for none).
    int selectedIndex() const;
    // An index out of range is logged and ignored.
    void setSelectedIndex(int index);
    int selectedTag() const;
    // The first button with the tag; nothing for an unknown tag.
    void setSelectedTag(int tag);
    NSButton *buttonWithTag(int tag) const;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;

protected:
    ~VMButtonGroup() override;

private:
    NSButton *selectedButton() const;
    // Turns the button on and every other off; nil is ignored.
    void setSelectedButton(NSButton *button);
    void stopObserving();
    std::vector<NSHolder<NSCell>> observed_;  // the cells whose state is observed
    bool selecting_ = false;
};

class VMButtonBarView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Not retained (an outlet: a subview or a sibling).
    NSButton *leftButton() const { return leftButton_; }
    void setLeftButton(NSButton *button) { leftButton_ = button; }
    // The left button's bezel, unhighlighted, over the bounds grown by 1 above and below.
    void drawRect(NSRect dirtyRect) override;

private:
    NSButton *leftButton_ = nullptr;
};
