// Cells: the state and drawing of a control, kept apart from its view so that one view can
// use another look. NSCell is the plain base other cells derive from; NSButtonCell draws a
// bezel, an image and a title. Text is drawn by NSDrawAttributedString.
#pragma once

#include <string>

#include "appKitAttributedString.h"
#include "appKitControls.h"
#include "appKitImage.h"

class NSTextView;
class NSTextViewDelegate;

enum NSCellStateValue : int {
    NSMixedState = -1,
    NSOffState = 0,
    NSOnState = 1,
};

enum NSBezelStyle : int {
    NSRoundedBezelStyle = 1,
    NSRegularSquareBezelStyle = 2,
    NSShadowlessSquareBezelStyle = 6,
    NSSmallSquareBezelStyle = 10,
    NSRoundRectBezelStyle = 12,
    NSHelpButtonBezelStyle = 9,
};

enum NSCellImagePosition : int {
    NSNoImage = 0,
    NSImageOnly = 1,
    NSImageLeft = 2,
    NSImageRight = 3,
    NSImageBelow = 4,
    NSImageAbove = 5,
    NSImageOverlaps = 6,
};

enum NSButtonType : int {
    NSMomentaryLightButton = 0,
    NSPushOnPushOffButton = 1,
    NSToggleButton = 2,
    NSSwitchButton = 3,
    NSRadioButton = 4,
    NSMomentaryChangeButton = 5,
    NSOnOffButton = 6,
    NSMomentaryPushInButton = 7,
};

// What a button cell shows while pressed (setHighlightsBy:).
enum : unsigned {
    NSNoCellMask = 0,
    NSContentsCellMask = 1,
    NSPushInCellMask = 2,
    NSChangeGrayCellMask = 4,
    NSChangeBackgroundCellMask = 8,
};

enum NSBackgroundStyle : int {
    NSBackgroundStyleLight = 0,
    NSBackgroundStyleDark = 1,
    NSBackgroundStyleRaised = 2,
    NSBackgroundStyleLowered = 3,
};

enum NSTextAlignment : int {
    NSLeftTextAlignment = 0,
    NSRightTextAlignment = 1,
    NSCenterTextAlignment = 2,
    NSJustifiedTextAlignment = 3,
    NSNaturalTextAlignment = 4,
};

class NSCell : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSCell *initTextCell(const std::string &title);
    NSCell *initImageCell(NSImage *image);

    const std::string &title() const { return title_; }
    virtual void setTitle(const std::string &title)
    {
        title_ = title;
        updateControlView();
    }
    // A value shown by the cell: here a string or a number's description as the title, nil
    // as "".
    virtual void setObjectValue(id value);
    // Retained; nil for none.
    NSImage *image() const { return image_.get(); }
    virtual void setImage(NSImage *image);
    // Observable as "state".
    int state() const { return state_; }
    void setState(int state);
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled)
    {
        enabled_ = enabled;
        updateControlView();
    }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool on)
    {
        highlighted_ = on;
        updateControlView();
    }
    bool isBordered() const { return bordered_; }
    void setBordered(bool on)
    {
        bordered_ = on;
        borderedSet_ = true;
        updateControlView();
    }
    // Whether setBordered was called.
    bool isBorderedSet() const { return borderedSet_; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // Shown over the cell in a matrix.
    const std::string &toolTip() const { return toolTip_; }
    void setToolTip(const std::string &toolTip) { toolTip_ = toolTip; }
    NSControlSize controlSize() const { return controlSize_; }
    void setControlSize(NSControlSize size) { controlSize_ = size; }
    // The font of the title; the regular system font until set. Retained.
    NSFont *font() const;
    void setFont(NSFont *font);
    // How the content is drawn against its background; answered by selector too
    // (setBackgroundStyle:), so callers may ask whether a cell has it.
    int backgroundStyle() const { return backgroundStyle_; }
    void setBackgroundStyle(int style)
    {
        backgroundStyle_ = style;
        updateControlView();
    }
    int alignment() const { return alignment_; }
    void setAlignment(int alignment)
    {
        alignment_ = alignment;
        updateControlView();
    }
    // An NSLineBreakMode for the title: wrapping at words until set.
    int lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(int mode);
    // The view that shows the cell (not retained), or nil.
    NSView *controlView() const { return controlView_; }
    void setControlView(NSView *view) { controlView_ = view; }
    // A change of what the cell shows marks the control it is the cell of (not a table's
    // or a matrix's, which draw their cells themselves).
    void updateControlView() const;

    // Where the content goes within the bounds; the bounds themselves by default.
    virtual NSRect drawingRectForBounds(NSRect bounds) const { return bounds; }
    // The size the title needs in the font, wrapped at the bounds' width (one line a
    // paragraph, no wider than the bounds, where the line-break mode clips or truncates).
    virtual NSSize cellSizeForBounds(NSRect bounds) const;
    // The size the title needs on one line.
    NSSize cellSize() const { return cellSizeForBounds(NSMakeRect(0, 0, 1e9, 1e9)); }
    // Draws the cell into the current graphics context: by default its interior.
    virtual void drawWithFrame(NSRect frame, NSView *view);
    // By default the title in the font within drawingRectForBounds by the line-break mode,
    // centred across it for a centred alignment.
    virtual void drawInteriorWithFrame(NSRect frame, NSView *view);

    // Editing in a window's field editor: the editor takes the title, the frame (the view's
    // coordinates) and the delegate, selects the range and becomes the first responder.
    NSTextView *setUpFieldEditorAttributes(NSTextView *editor) { return editor; }
    void selectWithFrame(NSRect rect, NSView *view, NSTextView *editor,
                         NSTextViewDelegate *delegate, size_t start, size_t length);
    // The editor lets go of the cell and hands the first responder back to the window.
    void endEditing(NSTextView *editor);

protected:
    ~NSCell() override;

private:
    std::string title_;
    NSHolder<NSImage> image_;
    NSHolder<NSFont> font_;
    int state_ = NSOffState;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool bordered_ = false;
    bool borderedSet_ = false;
    int tag_ = 0;
    std::string toolTip_;
    NSControlSize controlSize_ = NSRegularControlSize;
    int backgroundStyle_ = NSBackgroundStyleLight;
    int alignment_ = NSNaturalTextAlignment;
    int lineBreakMode_ = NSLineBreakByWordWrapping;
    NSView *controlView_ = nullptr;
};

// The cell of a text field: its text in the text colour over an optional background.
class NSTextFieldCell : public NSCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Retained; the control text colour until set.
    NSColor *textColor() const;
    void setTextColor(NSColor *color);
    // Retained; nil for none.
    NSColor *backgroundColor() const { return backgroundColor_.get(); }
    void setBackgroundColor(NSColor *color);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool on)
    {
        drawsBackground_ = on;
        updateControlView();
    }
    bool isBezeled() const { return bezeled_; }
    void setBezeled(bool on) { bezeled_ = on; }
    bool isEditable() const { return editable_; }
    void setEditable(bool on) { editable_ = on; }
    // An NSTextFieldBezelStyle.
    int bezelStyle() const { return textBezelStyle_; }
    void setBezelStyle(int style) { textBezelStyle_ = style; }
    // What turns the text into a value and back (retained), or nil.
    NSObject *formatter() const { return formatter_.get(); }
    void setFormatter(NSObject *formatter);
    // Long text wraps onto more lines, or scrolls on one: wrapping sets the line-break mode
    // to wrap at words, not wrapping to clip.
    bool wraps() const
    {
        return lineBreakMode() == NSLineBreakByWordWrapping ||
               lineBreakMode() == NSLineBreakByCharWrapping;
    }
    void setWraps(bool on)
    {
        setLineBreakMode(on ? NSLineBreakByWordWrapping : NSLineBreakByClipping);
    }
    bool isScrollable() const { return scrollable_; }
    void setScrollable(bool on) { scrollable_ = on; }
    // The grey text shown while the field is empty.
    const std::string &placeholderString() const { return placeholder_; }
    void setPlaceholderString(const std::string &text)
    {
        placeholder_ = text;
        updateControlView();
    }
    // The rich text set while it is the title, else the title in the text colour;
    // autoreleased.
    NSAttributedString *attributedStringValue() const;
    // Rich text shown as it is (a copy is kept); the title becomes its string.
    void setAttributedStringValue(const NSAttributedString *text);
    // The bezel of a bezeled or editable field (a white box with a frame), the background
    // when drawn, then the text from the top of the frame (the placeholder in grey while
    // there is none).
    void drawWithFrame(NSRect frame, NSView *view) override;
    // Within the bezel of a bezeled or editable field; the bounds otherwise.
    NSRect drawingRectForBounds(NSRect bounds) const override;
    bool drawsBezel() const { return bezeled_ || editable_; }

protected:
    // What is drawn of the title: the title itself.
    virtual std::string shownText() const { return title(); }


protected:
    ~NSTextFieldCell() override;

private:
    NSHolder<NSColor> textColor_;
    NSHolder<NSColor> backgroundColor_;
    bool drawsBackground_ = false;
    bool bezeled_ = false;
    bool editable_ = false;
    int textBezelStyle_ = 0;
    bool scrollable_ = false;
    NSHolder<NSObject> formatter_;
    std::string placeholder_;
    NSHolder<NSAttributedString> rich_;  // shown while its string is the title
};

enum NSTextFieldBezelStyle : int {
    NSTextFieldSquareBezel = 0,
    NSTextFieldRoundedBezel = 1,
};

// The cell of a password field: its text is never drawn, a bullet stands for each character.
class NSSecureTextFieldCell : public NSTextFieldCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

protected:
    std::string shownText() const override;
};

class NSButtonCell : public NSCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    int bezelStyle() const { return bezelStyle_; }
    void setBezelStyle(int style) { bezelStyle_ = style; }
    int buttonType() const { return buttonType_; }
    void setButtonType(int type) { buttonType_ = type; }
    // A number as the state for switches and radio buttons, else as the cell's title.
    void setObjectValue(id value) override;
    int imagePosition() const { return imagePosition_; }
    void setImagePosition(int position)
    {
        imagePosition_ = position;
        updateControlView();
    }
    // What the cell shows while pressed: an NSCellStyleMask; 0 leaves the look alone.
    unsigned highlightsBy() const { return highlightsBy_; }
    void setHighlightsBy(unsigned mask) { highlightsBy_ = mask; }
    // The title with its font and the text colour, autoreleased.
    NSAttributedString *attributedTitle() const;

    // The title's size plus the bezel's padding (NSButton::kBezelPadding wide, 8 high).
    NSSize cellSizeForBounds(NSRect bounds) const override;
    // The bezel when drawn, then the image and the title; a check box or radio button
    // draws its mark (ticked, dotted or barred by the state) and the title to its right.
    void drawWithFrame(NSRect frame, NSView *view) override;
    // Whether the bezel is drawn: when bordered, or, where setBordered was never called, for
    // a push button showing a title and no image, as a new button in a window has one.
    virtual bool drawsBezel() const;
    // Whether the title is centred across the cell: where the bezel of a push button is.
    virtual bool centersTitle() const;
    static constexpr CGFloat kMarkSide = 14;
    void drawInteriorWithFrame(NSRect frame, NSView *view) override;
    virtual void drawBezelWithFrame(NSRect frame, NSView *view);
    // The image whole within the frame (source-over).
    virtual void drawImage(NSImage *image, NSRect frame, NSView *view);
    // Draws the title in the frame, a title of one line in the middle of a taller frame;
    // answers the rect drawn in.
    virtual NSRect drawTitle(NSAttributedString *title, NSRect frame, NSView *view);

private:
    void drawMarkWithFrame(NSRect frame, bool flipped) const;
    int bezelStyle_ = NSRoundedBezelStyle;
    int buttonType_ = NSMomentaryPushInButton;
    int imagePosition_ = NSNoImage;
    unsigned highlightsBy_ = 0;
};

// Draws the text of the attributed string from the rect's top edge, each character in its
// foreground colour (the control text colour without one), lines starting at the rect's left
// edge or centred in it; a line wider than the rect goes by the line-break mode (that of the
// text's paragraph style where its first character has one): wrapped at the rect's width,
// clipped at its edge or shortened with "…" (NSTruncatedLine) to fit it. A window server
// that draws text draws it; elsewhere the fixed metric does, each character other than a
// space a box one advance wide and one line high, the ellipsis three dots on the line's
// foot. Nothing without a current graphics context.
void NSDrawAttributedString(const NSAttributedString *text, NSFont *font, NSRect rect,
                            bool centered = false, int lineBreakMode = NSLineBreakByWordWrapping);
// The line (no line feed) as the fixed metric fits it within width under a truncating mode:
// whole where it fits, else "…" with as many of its characters as fit beside it, those of
// its end (head), start (tail) or both ends (middle, the start taking the odd one); "…" alone
// where not even that fits. Any other mode gives the line.
std::string NSTruncatedLine(const std::string &line, NSFont *font, CGFloat width,
                            int lineBreakMode);
// Fills the rect with the colour in the current graphics context (source-over).
void NSRectFillWithColor(NSRect rect, const NSColor *color);
