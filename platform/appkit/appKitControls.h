// Controls as state holders: text fields, buttons, progress indicators and image views.
// Text is measured by one fixed metric (every character has the same advance, every line the
// same height, both from the font's size), so sizes are the same on every host.
#pragma once

#include <algorithm>
#include <map>
#include <string>

#include "appKitImage.h"
#include "appKitView.h"

enum NSControlSize : int {
    NSRegularControlSize = 0,
    NSSmallControlSize = 1,
    NSMiniControlSize = 2,
};

class NSFont : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Autoreleased.
    static NSFont *systemFontOfSize(CGFloat size);
    static NSFont *boldSystemFontOfSize(CGFloat size);
    static CGFloat systemFontSizeForControlSize(NSControlSize size);

    CGFloat pointSize() const { return pointSize_; }
    bool isBold() const { return bold_; }
    // The metric: the advance of any character and the height of a line.
    CGFloat advance() const;
    CGFloat lineHeight() const;

private:
    NSFont(CGFloat size, bool bold) : pointSize_(size), bold_(bold) {}
    CGFloat pointSize_;
    bool bold_;
};

// The rect of the size, scaled down to fit the area if it must (its shape kept), centred in
// the area.
NSRect AppKitCentredWithin(NSSize size, NSRect area);

// The size text needs in font when wrapped at width (lines break at line feeds and where a
// line would pass the width); one line for an empty text.
NSSize NSTextMeasure(const std::string &text, NSFont *font, CGFloat width);
// The width of the text on one line in the font as the window server draws it, where it
// draws text; the metric's elsewhere.
CGFloat NSTextWidth(const std::string &text, NSFont *font);
// The size text needs in font wrapped at width in the wrapping line-break mode, as the window
// server draws it where it draws text (a text the metric keeps on one line stays one); the
// metric's elsewhere.
NSSize NSTextWrappedSize(const std::string &text, NSFont *font, CGFloat width, int lineBreakMode);

class NSCell;

class NSControl : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSControl();  // out of line, where the cell it holds is complete

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    const std::string &stringValue() const { return stringValue_; }
    virtual void setStringValue(const std::string &value);
    // The system font of the regular size until set; retained.
    NSFont *font() const;
    void setFont(NSFont *font);
    id target() const { return target_; }
    void setTarget(id target) { target_ = target; }
    SEL action() const { return action_; }
    void setAction(SEL action) { action_ = action; }
    // Sends the action to the target (through the responder chain when nil) with the control.
    bool sendAction();
    // The size the content needs within bounds (its width, any height).
    virtual NSSize cellSizeForBounds(NSRect bounds) const;
    // The cell that holds the look (appKitCell.h), made by makeCell on first use; retained.
    // A cell set takes the control's string value and enabled state, and follows them.
    NSCell *cell() const;
    void setCell(NSCell *cell);
    // The cell draws the control.
    void drawRect(NSRect dirtyRect) override;
    std::string dumpLine() const override;

    // Bindings as records: a binding (such as "value") names an object (not retained) and a
    // key path; whoever reads the record keeps both sides in step.
    struct BindingInfo {
        id observedObject;
        std::string keyPath;
    };
    void bind(const std::string &binding, id object, const std::string &keyPath);
    void unbind(const std::string &binding) { bindings_.erase(binding); }
    // Nil when the binding is not bound.
    const BindingInfo *infoForBinding(const std::string &binding) const;

protected:
    ~NSControl() override;
    // A plain cell; subclasses answer their own cell class.
    virtual NSCell *makeCell() const;

private:
    void adopt(NSHolder<NSCell> cell) const;
    mutable NSHolder<NSCell> cell_;
    bool enabled_ = true;
    std::string stringValue_;
    NSHolder<NSFont> font_;
    id target_ = nullptr;
    SEL action_ = nullptr;
    std::map<std::string, BindingInfo> bindings_;
};

class NSAttributedString;
class NSTextFieldCell;

// A text field; an editable one in a window is edited in place: selectText begins (the field
// becomes the first responder and has a field editor, the caret at the end), typing changes
// the text (each change told to textDidChange) and endEditing ends it (told to
// textDidEndEditing). While it is edited, a click places the caret and a drag selects; the
// keys type over the selection, Delete and forward delete delete, the arrows, Home and End
// move the caret (Shift extends the selection), Command-A selects all and Command-X, -C and
// -V cut, copy and paste through the general pasteboard; Return ends the editing and sends
// the action. An editable field draws a bezel: a white box with a frame.
class NSTextField : public NSControl {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSTextFieldCell *cell() const;

    bool isEditable() const { return editable_; }
    void setEditable(bool on);
    int alignment() const;
    void setAlignment(int alignment);
    // The field editor while the field is edited, else nil.
    NSResponder *currentEditor() const;
    void selectText(id sender);
    // The user types or pastes the text over the selection (at the caret) while editing;
    // nothing otherwise.
    void insertText(const std::string &text);
    // The user empties the field while editing.
    void clearText();
    void endEditing();
    // The selection while editing, in bytes of the string value (the caret: length 0).
    size_t selectionStart() const { return std::min(anchor_, caret_); }
    size_t selectionEnd() const { return std::max(anchor_, caret_); }
    void setSelection(size_t start, size_t end);
    virtual void textDidChange(NSObject *notification) { (void)notification; }
    virtual void textDidEndEditing(NSObject *notification) { (void)notification; }
    // Bindable as "value" (the string): what the user typed is announced when the editing
    // ends; a value set from the binding is not announced back.
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;
    // Rich text shown as it is; the string value becomes its string.
    void setAttributedStringValue(const NSAttributedString *text);
    void setStringValue(const std::string &value) override;
    // The text's width in the font plus 2 points a side; the height and origin stay.
    virtual void sizeToFit();
    bool acceptsFirstResponder() override { return editable_; }
    // Made first responder, an editable field begins editing with all its text selected;
    // resigning ends the editing.
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void mouseDown(NSEvent *event) override;
    void mouseDragged(NSEvent *event) override;
    void keyDown(NSEvent *event) override;
    // The cell, then the selection and the caret while editing.
    void drawRect(NSRect dirtyRect) override;

    static constexpr CGFloat kTextPadding = 4;

protected:
    ~NSTextField() override;
    NSCell *makeCell() const override;

private:
    void replaceSelection(const std::string &text);
    // The byte offset of the character boundary nearest x (the view's coordinates).
    size_t offsetAt(CGFloat x) const;
    CGFloat caretX(size_t offset) const;
    bool editable_ = false;
    NSHolder<NSResponder> editor_;  // while editing
    size_t anchor_ = 0, caret_ = 0;
};

// A text field for search terms; it takes the keyboard focus.
class NSSearchField : public NSTextField {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    bool acceptsFirstResponder() override { return true; }
};

class NSButtonCell;

class NSButton : public NSControl {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    const std::string &title() const { return stringValue(); }
    void setTitle(const std::string &title) { setStringValue(title); }
    NSButtonCell *cell() const;
    void setCell(NSButtonCell *cell);
    NSImage *image() const;
    void setImage(NSImage *image);
    int state() const;
    // Bindable as "value" (the state as a number, 0 off, anything else on): a change of the
    // state, a click's or a call's, is announced; a value set from the binding is set as the
    // state.
    void setState(int state);
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;
    bool isBordered() const;
    void setBordered(bool on);
    int tag() const;
    void setTag(int tag);
    void highlight(bool on);
    // The title's width plus the bezel's padding; the height and origin stay.
    void sizeToFit();
    // What a click does when the button is enabled and visible.
    virtual bool performClick();
    // The key that clicks the button ("\r" for a default button, "\x1b" for a Cancel), with
    // exactly these of Shift, Control, Option and Command held; empty for none.
    const std::string &keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(const std::string &key) { keyEquivalent_ = key; }
    unsigned keyEquivalentModifierMask() const { return keyEquivalentModifierMask_; }
    void setKeyEquivalentModifierMask(unsigned mask) { keyEquivalentModifierMask_ = mask; }
    // Clicks the button when the key is its key equivalent and the button is shown in a
    // window and enabled.
    bool performKeyEquivalent(NSEvent *event) override;
    // An enabled button takes the keyboard focus from the key-view loop (not from a click).
    bool acceptsFirstResponder() override { return isEnabled(); }
    // A click releases on the button.
    void mouseUp(NSEvent *event) override;

    static constexpr CGFloat kBezelPadding = 28;

protected:
    // A plain button cell.
    NSCell *makeCell() const override;

private:
    std::string keyEquivalent_;
    unsigned keyEquivalentModifierMask_ = 0;
};

class NSProgressIndicator : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool on) { indeterminate_ = on; }
    double doubleValue() const { return value_; }
    void setDoubleValue(double value) { value_ = value; }
    double minValue() const { return min_; }
    void setMinValue(double value) { min_ = value; }
    double maxValue() const { return max_; }
    void setMaxValue(double value) { max_ = value; }
    bool isAnimating() const { return animating_; }
    void startAnimation(id) { animating_ = true; }
    void stopAnimation(id) { animating_ = false; }
    std::string dumpLine() const override;

private:
    bool indeterminate_ = true;
    bool animating_ = false;
    double value_ = 0;
    double min_ = 0;
    double max_ = 100;
};

enum NSImageScaling : int {
    NSImageScaleProportionallyDown = 0,
    NSImageScaleAxesIndependently = 1,
    NSImageScaleNone = 2,
};

// Shows an image, set itself or found by its name as NSImage::imageNamed finds one.
class NSImageView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    int imageScaling() const { return scaling_; }
    void setImageScaling(int scaling);
    const std::string &imageName() const { return imageName_; }
    // The name is kept; the image shown is the one of that name, or none when none is found.
    void setImageNamed(const std::string &name);
    // Retained; nil for none.
    NSImage *image() const { return image_.get(); }
    void setImage(NSImage *image);
    // The image over the bounds by the scaling: stretched to them, scaled down to fit (its
    // shape kept) and centred, or centred at its size.
    void drawRect(NSRect dirtyRect) override;

protected:
    ~NSImageView() override;

private:
    int scaling_ = NSImageScaleAxesIndependently;
    std::string imageName_;
    NSHolder<NSImage> image_;
};
