// Text fields where a label doubles as an in-place editor or a small pop-up: a field whose
// width follows its text within the room of its first layout, one that knows whether the
// mouse is over it, plain-looking ones that show a frame under the mouse and a white box
// while edited (on one line, or several with a fixed frame), a label that pops up its menu,
// and a field whose web and mail addresses are links.
//
// The text frame is the rect (in the superview's coordinates) the text itself takes; for the
// growing and roll-over fields it is the frame, the shadow fields keep a margin around it.
#pragma once

#include <string>

#include "appKitAttributedString.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitMenu.h"

class VMGrowingTextField : public NSTextField {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The frame is the initial text frame.
    VMGrowingTextField *initWithFrame(NSRect frame);
    void awakeFromNib() override;
    void viewDidMoveToSuperview() override;

    // Each sets the value and fits the field to it.
    void setObjectValue(id value);
    void setStringValue(const std::string &value) override;
    void textDidChange(NSObject *notification) override;
    void textDidEndEditing(NSObject *notification) override;
    bool growingEnabled() const { return growingEnabled_; }
    void setGrowingEnabled(bool on) { growingEnabled_ = on; }
    virtual NSRect textFrame() const { return frame(); }
    virtual void setTextFrame(NSRect frame) { setFrameWithoutSizeToFit(frame); }
    void setFrameWithoutSizeToFit(NSRect frame);
    virtual void onFrameDidChange(NSObject *notification);

    CGFloat initialLeftMargin() const { return initialLeftMargin_; }
    CGFloat initialRightMargin() const { return initialRightMargin_; }
    NSRect initialFrame() const { return initialFrame_; }
    // The text frame of an empty field: the initial one placed by the autoresizing mask.
    NSRect defaultFrame() const;
    void performSizeToFit();

protected:
    ~VMGrowingTextField() override;
    // The field being edited.
    bool isBeingEdited() const { return currentEditor() != nullptr; }

private:
    void updateInitialMargins();
    void centerFrame();
    void enforceMaxFrameSize();

    CGFloat initialLeftMargin_ = 0;
    CGFloat initialRightMargin_ = 0;
    NSRect initialFrame_;
    bool suppressSizeToFit_ = false;
    bool growingEnabled_ = true;
};

class VMRolloverTextField : public VMGrowingTextField {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    bool hasMouseOver() const { return hasMouseOver_; }
    // The mouse over it, enabled, not being edited.
    virtual bool shouldDrawRolloverEffect() const;
    virtual NSRect trackingRect() const { return bounds(); }
    int trackingRectTag() const { return trackingRectTag_; }
    void mouseEntered(NSEvent *event) override;
    void mouseExited(NSEvent *event) override;
    void viewWillMoveToSuperview(NSView *superview) override;
    void viewWillMoveToWindow(NSWindow *window) override;
    void viewDidMoveToWindow() override;
    void onFrameDidChange(NSObject *notification) override;
    // Whether the mouse is in the tracking rect of a main window, told to mouseEntered: or
    // mouseExited: when that changed.
    void updateTrackingRect(NSObject *notification);

protected:
    ~VMRolloverTextField() override;
    void setHasMouseOver(bool on) { hasMouseOver_ = on; }

private:
    void removeTrackingRect();
    void observeWindow(NSWindow *window, bool on);

    int trackingRectTag_ = 0;
    bool hasMouseOver_ = false;
    NSWindow *observedWindow_ = nullptr;
};

// Draws and edits inside its control's text bounds whatever frame it is given.
class VMShadowTextFieldCell : public NSTextFieldCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void drawWithFrame(NSRect frame, NSView *view) override;
};

class VMShadowTextField : public VMRolloverTextField {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMShadowTextField *initWithFrame(NSRect frame);

    // The box around the text: 5 points in from the sides, 10 points lower.
    NSRect innerBounds() const;
    NSRect textFrame() const override;
    // The text frame in the field's own coordinates.
    NSRect textBounds() const;
    NSRect trackingRect() const override { return innerBounds(); }
    void setTextFrame(NSRect frame) override { setTextFrame(frame, this->frame()); }
    // The frame 14 points wider than the text (centred fields move left by 7), the old
    // frame's y and height.
    virtual void setTextFrame(NSRect frame, NSRect oldFrame);
    void sizeToFit() override;
    // Edited (the white box is drawn).
    virtual bool isEditing() const { return isBeingEdited(); }
    bool acceptsFirstMouse(NSEvent *) const { return false; }
    // Escape.
    void cancelOperation(id sender);
    void textDidEndEditing(NSObject *notification) override;
    void drawRect(NSRect dirtyRect) override;

protected:
    NSCell *makeCell() const override;
    void initShadowTextFieldCommon();
};

// Wraps over several lines; its frame never follows its text.
class VMMultiLineShadowTextField : public VMShadowTextField {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMMultiLineShadowTextField *initWithFrame(NSRect frame);
};

// A label with a down arrow whose click pops up its menu under it.
class VMShadowPopup : public VMShadowTextField {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMShadowPopup *initWithFrame(NSRect frame);

    // Retained; nil for none.
    NSMenu *menu() const { return menu_.get(); }
    void setMenu(NSMenu *menu) { menu_ = NSHolder<NSMenu>(menu); }
    NSRect textFrame() const override;
    void setTextFrame(NSRect frame, NSRect oldFrame) override;
    using VMShadowTextField::setTextFrame;
    // The menu is open.
    bool isEditing() const override { return isEditing_; }
    void setIsEditing(bool on);
    void mouseDown(NSEvent *event) override;
    NSMenu *menuForEvent(NSEvent *) { return nullptr; }
    bool shouldDrawRolloverEffect() const override;
    void drawRect(NSRect dirtyRect) override;

private:
    NSHolder<NSMenu> menu_;
    bool isEditing_ = false;
};

// Shows its text with every web and mail address a link, in the field's own look. A click
// on a link opens it only for http, https and mailto addresses (texts come from guests and
// peers); any other is logged.
class VMLinkingTextField : public NSTextField {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void setStringValue(const std::string &value) override;
    void setAttributedStringValue(const NSAttributedString *value);
    NSAttributedString *attributedStringValue() const { return attributed_.get(); }
    bool allowsEditingTextAttributes() const { return allowsEditingTextAttributes_; }
    bool isSelectable() const { return selectable_; }
    // The user clicks the link at the index of the text; TRUE when it was opened.
    bool clickedOnLinkAtIndex(size_t index);

private:
    NSHolder<NSAttributedString> attributed_;
    bool allowsEditingTextAttributes_ = false;
    bool selectable_ = false;
};
