// Text views. As the field editor (the one text view a window lends to the control being
// edited) it holds the text and the selection, asks its delegate before each change the user
// makes, and tells the delegate how editing ended (Tab, Shift-Tab, Return or otherwise) under
// "NSTextMovement". As a view of rich text it shows the attributed text loaded from an RTF or
// RTFD file.
#pragma once

#include <cstddef>
#include <string>

#include "appKitAttributedString.h"
#include "appKitControls.h"
#include "appKitView.h"

class NSNotification;
class NSTextView;

// Posted by the field editor when editing ends; its user info holds "NSTextMovement".
extern const char NSTextDidEndEditingNotification[];
// Posted by a control when the editing of its text ended.
extern const char NSControlTextDidEndEditingNotification[];

enum NSTextMovement : int {
    NSIllegalTextMovement = 0,
    NSReturnTextMovement = 0x10,
    NSTabTextMovement = 0x11,
    NSBacktabTextMovement = 0x12,
};

struct NSRange {
    size_t location = 0;
    size_t length = 0;
};

// Byte offsets into the UTF-8 text.
class NSTextViewDelegate {
public:
    // The user is about to replace range with replacement; FALSE refuses the change.
    virtual bool textViewShouldChangeTextInRange(NSTextView *view, NSRange range,
                                                 const std::string &replacement)
    {
        (void)view, (void)range, (void)replacement;
        return true;
    }
    virtual void textDidEndEditing(NSNotification *notification) = 0;

protected:
    ~NSTextViewDelegate() = default;
};

class NSTextView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    const std::string &string() const { return text_; }
    // Sets the text with the caret at its end.
    void setString(const std::string &text);
    NSRange selectedRange() const { return selected_; }
    // Clamped to the text.
    void setSelectedRange(NSRange range);
    // Not retained; nil for none.
    NSTextViewDelegate *delegate() const { return delegate_; }
    void setDelegate(NSTextViewDelegate *delegate) { delegate_ = delegate; }
    bool isFieldEditor() const { return fieldEditor_; }
    void setFieldEditor(bool on) { fieldEditor_ = on; }
    // Whether the view's changes are offered for undoing (on for a new view).
    bool allowsUndo() const { return allowsUndo_; }
    void setAllowsUndo(bool on) { allowsUndo_ = on; }
    // The font the text shows in: the regular system font until set. Retained.
    NSFont *font() const;
    void setFont(NSFont *font);
    // Shows the rich text read (run by run), or else the text, in the font from the top left,
    // wrapped at the view's width.
    void drawRect(NSRect dirtyRect) override;

    // The user types or pastes text over the selection, when the delegate allows it.
    void insertText(const std::string &text);
    // The user deletes the selection, or the character before the caret.
    void deleteBackward();
    // The user clicks at a byte offset: the caret goes there.
    void placeCaret(size_t location);
    // Tab and Shift-Tab (or back-tab) and Return end editing with their movement, Delete
    // deletes, other characters are typed.
    void keyDown(NSEvent *event) override;
    bool acceptsFirstResponder() override { return true; }
    // Resigning ends the editing with no movement.
    bool resignFirstResponder() override;
    // Tells the delegate (and the notification centre) that editing ended, once per editing.
    void endEditingWithMovement(int movement);

    // The rich text shown (owned); nil until some is loaded.
    NSAttributedString *textStorage() const { return storage_.get(); }
    // Replaces the rich text with the file's: an RTF file ("{\rtf" first) or the flattened
    // form of RTF with attachments. FALSE, the text kept, when the file cannot be read or is
    // neither.
    bool readRTFDFromFile(const std::string &path);
    std::string dumpLine() const override;

protected:
    ~NSTextView() override;

private:
    void replace(NSRange range, const std::string &text);
    std::string text_;
    NSRange selected_;
    NSTextViewDelegate *delegate_ = nullptr;
    bool fieldEditor_ = false;
    bool allowsUndo_ = true;
    NSHolder<NSAttributedString> storage_;
    NSHolder<NSFont> font_;
};
