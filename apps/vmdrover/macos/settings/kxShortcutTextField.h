// Controls that show and capture one side of a keyboard-and-mouse mapping: a text cell that
// draws the side's pieces (names, the Windows logo, keys) or its plain text, a text field that
// holds a side in such a cell, a combo box of keys that holds a side, and the field editor of
// those combo boxes, which turns every key press into the side's key instead of text.
// The controls share the side they are given; a copied cell copies it. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitTextView.h"
#include "duiKeyMappings.h"

class NSEvent;
class NSImage;

// What holds a side: the field editor takes the side of the control it starts editing.
class KXShortcutHolder {
public:
    virtual DUIKeyboardAndMouseMappingInfo *shortcut() const = 0;

protected:
    ~KXShortcutHolder() = default;
};

class KXKeyboardShortcutTextFieldCell : public NSTextFieldCell, public KXShortcutHolder {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIKeyboardAndMouseMappingInfo *shortcut() const override { return shortcut_.get(); }
    // Retained; the string value follows it.
    void setShortcut(DUIKeyboardAndMouseMappingInfo *shortcut);
    bool disableDrawingModifiers() const { return disableDrawingModifiers_; }
    // On: the plain string value is drawn (without modifiers) instead of the pieces.
    void setDisableDrawingModifiers(bool on);
    // A side becomes the shortcut; any other value goes to the text cell.
    void setObjectValue(id value) override;
    // The copy holds a copy of the side.
    id copyWithZone(void *zone) override;
    // Never an expansion tool tip.
    NSRect expansionFrameWithFrame(NSRect frame, NSView *view) const;

    // One thing drawn: a text or an image at x.
    struct Drawn {
        std::string text;
        NSImage *image = nullptr;
        CGFloat x = 0;
    };
    // What drawing in the frame puts where: pieces separated by " - ", words of texts one
    // space apart, ended by "…" at the first word, image or separator that does not fit.
    std::vector<Drawn> layoutInFrame(NSRect frame) const;
    void drawWithFrame(NSRect frame, NSView *view) override;
    // The font, white while highlighted in the main window's first responder, else black.
    NSAttributedString *attributedString(const std::string &text) const;

protected:
    ~KXKeyboardShortcutTextFieldCell() override;

private:
    void updateStringValue();
    NSHolder<DUIKeyboardAndMouseMappingInfo> shortcut_;
    bool disableDrawingModifiers_ = false;
};

class KXKeyboardShortcutTextField : public NSTextField, public KXShortcutHolder {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIKeyboardAndMouseMappingInfo *shortcut() const override;
    void setShortcut(DUIKeyboardAndMouseMappingInfo *shortcut);
    KXKeyboardShortcutTextFieldCell *shortcutCell() const;
    // Replaces the cell by a shortcut cell that keeps the old cell's text and look; a bezeled
    // field's cell draws plain text.
    void awakeFromNib();
    // From a shortcut field editor: takes its side and sends the action.
    void textDidChange(NSObject *notification) override;

protected:
    NSCell *makeCell() const override;
};

class KXKeyboardShortcutComboBox;

// The items of a combo box's list.
class KXShortcutComboBoxDataSource {
public:
    virtual long numberOfItemsInComboBox(KXKeyboardShortcutComboBox *box) = 0;
    virtual NSString *comboBox(KXKeyboardShortcutComboBox *box, long index) = 0;

protected:
    ~KXShortcutComboBoxDataSource() = default;
};

// A field with a list of keys: choosing an item sends the action with the item selected;
// typing goes through the window's field editor, which the window's delegate chooses.
class KXKeyboardShortcutComboBox : public NSTextField,
                                   public KXShortcutHolder,
                                   public NSTextViewDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIKeyboardAndMouseMappingInfo *shortcut() const override { return shortcut_.get(); }
    // Retained; shown as its text without modifiers.
    void setShortcut(DUIKeyboardAndMouseMappingInfo *shortcut);

    // Not retained.
    void setDataSource(KXShortcutComboBoxDataSource *source) { dataSource_ = source; }
    long numberOfItems();
    NSString *itemObjectValueAtIndex(long index);
    // -1 for none.
    long indexOfSelectedItem() const { return selectedIndex_; }
    void selectItemAtIndex(long index);
    void deselectItemAtIndex(long index);
    // The user picks item index of the list.
    void chooseItemAtIndex(long index);

    // Editing in the window's field editor; the editor becomes the first responder.
    void selectText(id sender);
    bool becomeFirstResponder() override;
    void textDidChange(NSObject *notification) override;
    void textDidEndEditing(NSNotification *notification) override;

protected:
    ~KXKeyboardShortcutComboBox() override;

private:
    NSHolder<DUIKeyboardAndMouseMappingInfo> shortcut_;
    KXShortcutComboBoxDataSource *dataSource_ = nullptr;
    long selectedIndex_ = -1;
    NSTextView *editor_ = nullptr;  // while editing
};

class KXShortcutFieldEditor : public NSTextView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // A delegate that holds a side hands it to the editor.
    void setDelegate(NSTextViewDelegate *delegate);
    DUIKeyboardAndMouseMappingInfo *shortcut() const { return shortcut_.get(); }
    // Retained; shown as its text without modifiers.
    void setShortcut(DUIKeyboardAndMouseMappingInfo *shortcut);
    // Every key press becomes the side's key; nothing is typed and no command runs.
    void keyDown(NSEvent *event) override;
    void keyUp(NSEvent *event) override;
    // Ignores automatic repeats; the key's scan code becomes the side's key and the edited
    // control hears of the change.
    void addKeyEvent(NSEvent *event, unsigned modifier);

protected:
    ~KXShortcutFieldEditor() override;

private:
    NSHolder<DUIKeyboardAndMouseMappingInfo> shortcut_;
};
