// Small controls: a box with a translucent fill, an image view with single, double and
// secondary-click actions, a number formatter whose delegate words its refusals, and the
// state of the mouse buttons.
#pragma once

#include "appKitBox.h"
#include "appKitControls.h"
#include "foundationNumberFormatter.h"

// A box that fills its border rectangle with a colour and frames it in the control shadow
// colour; without a colour it draws as a plain box.
class VMBox : public NSBox {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The fill becomes white at alpha 0.8.
    VMBox *initWithCoder(NSRect frame) override;
    NSColor *fillColor() const { return fillColor_.get(); }
    // Retained; nil clears. Redraws.
    void setFillColor(NSColor *color);
    void drawRect(NSRect dirtyRect) override;

protected:
    ~VMBox() override;

private:
    NSHolder<NSColor> fillColor_;
};

// Clicks perform selectors on the target with the view as argument: a double click (click
// count 2) the double action, any other click the action, a secondary click the right
// action; an unset selector does nothing. The image view's own mouse handling does not run.
class VMClickActionImageView : public NSImageView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    id target() const { return target_; }
    void setTarget(id target) { target_ = target; }
    SEL action() const { return action_; }
    void setAction(SEL action) { action_ = action; }
    SEL doubleAction() const { return doubleAction_; }
    void setDoubleAction(SEL action) { doubleAction_ = action; }
    SEL rightAction() const { return rightAction_; }
    void setRightAction(SEL action) { rightAction_ = action; }
    void mouseDown(NSEvent *event) override;
    void rightMouseDown(NSEvent *event) override;

private:
    void perform(SEL action);
    id target_ = nullptr;  // not retained
    SEL action_ = nullptr;
    SEL doubleAction_ = nullptr;
    SEL rightAction_ = nullptr;
};

// A view placed in a menu item, holding a search field: the field takes the keyboard when
// the view arrives in the menu's window, and the view draws the selected menu-title
// highlight behind itself.
class VMMenuItemTextView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The outlet (not retained: a subview).
    NSSearchField *searchField() const { return searchField_; }
    void setSearchField(NSSearchField *field) { searchField_ = field; }
    void viewDidMoveToWindow() override;
    // Without the platform theme, the highlight is the selected-menu colour over the bounds.
    void drawRect(NSRect dirtyRect) override;

private:
    NSSearchField *searchField_ = nullptr;
};

// A number formatter whose delegate (retained) words the refusal of a text it cannot read:
// when the delegate answers numberFormatter:ErrorMessageForString: (formatter, text), its
// answer is the error text.
class VMNumberFormatter : public NSNumberFormatter {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSObject *delegate() const { return delegate_.get(); }
    void setDelegate(NSObject *delegate) { delegate_.reset(delegate); }
    bool getObjectValue(id *object, NSString *string, NSString **error) override;

private:
    NSHolder<NSObject> delegate_;
};

// Whether mouse buttons 0 to 4 are down, in the combined session state; any output may be
// NULL.
void VMMouseButtonsState(bool *left, bool *right, bool *middle, bool *fourth, bool *fifth);
