/*
 * Displays one side of a keyboard-and-mouse mapping and lets a key press replace that side's key.
 * The control and the field editor hold references to the same side object, while the text they
 * show is derived from it and has to be rebuilt after a change. When a combo box starts editing,
 * the window's editor takes over the box's side. A key press then alters that side in place, and a
 * notification handed to the edited control makes it rebuild its text and send its action.
 */
#include "kxShortcutTextField.h"

#include "appKitApplication.h"
#include "appKitAttributedString.h"
#include "appKitDrawing.h"
#include "appKitGraphicsContext.h"
#include "appKitImage.h"
#include "appKitResponder.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include "duiKeycodes.h"
#include "foundationNotificationCenter.h"
#include "kxKeyboardMappingSide.h"

namespace {

// The blanks act as word breaks in layoutInFrame: this becomes an empty word, a blank, "-", a
// blank and another empty word, and just the "-" is recorded as drawn.
const char kSeparator[] = " - ";
const char kEllipsis[] = "\xE2\x80\xA6";

CGFloat Width(const std::string &text, NSFont *font)
{
    return NSTextMeasure(text, font, 1e9).width;
}

std::string PlainText(DUIKeyboardAndMouseMappingInfo *side)
{
    return side != nullptr ? KXMappingDisplayString(side, false)->UTF8String() : "";
}

}  // namespace

// The cell.

const NSClassInfo &KXKeyboardShortcutTextFieldCell::Class()
{
    static const NSClassInfo info("KXKeyboardShortcutTextFieldCell", &NSTextFieldCell::Class());
    return info;
}

KXKeyboardShortcutTextFieldCell::~KXKeyboardShortcutTextFieldCell() {}

// The side is stored first because updateStringValue reads it. Null drops the side and empties the
// title.
void KXKeyboardShortcutTextFieldCell::setShortcut(DUIKeyboardAndMouseMappingInfo *shortcut)
{
    shortcut_.reset(shortcut);
    updateStringValue();
}

void KXKeyboardShortcutTextFieldCell::setDisableDrawingModifiers(bool on)
{
    disableDrawingModifiers_ = on;
    updateStringValue();
}

void KXKeyboardShortcutTextFieldCell::updateStringValue()
{
    if (shortcut_ != nullptr) {
        setTitle(KXMappingDisplayString(shortcut_.get(), !disableDrawingModifiers_)->UTF8String());
    } else {
        setTitle("");
    }
}

// A value that is not a side, nil included, leaves shortcut_ as it was.
void KXKeyboardShortcutTextFieldCell::setObjectValue(id value)
{
    if (auto *side = dynamic_cast<DUIKeyboardAndMouseMappingInfo *>(value)) {
        setShortcut(side);
    } else {
        NSTextFieldCell::setObjectValue(value);
    }
}

// Returns a new reference for the caller. The side is copied as well because the field editor
// changes sides in place: with a shared one, a key typed in the original would change the copy's
// side too.
id KXKeyboardShortcutTextFieldCell::copyWithZone(void *zone)
{
    auto *copy = static_cast<KXKeyboardShortcutTextFieldCell *>(
        (new KXKeyboardShortcutTextFieldCell)->initTextCell(title()));
    copy->setFont(font());
    copy->setEnabled(isEnabled());
    copy->setHighlighted(isHighlighted());
    copy->setBordered(isBordered());
    copy->setBezeled(isBezeled());
    copy->setEditable(isEditable());
    copy->setAlignment(alignment());
    copy->setControlView(controlView());
    // Set before the side, since setShortcut builds the title by this flag.
    copy->disableDrawingModifiers_ = disableDrawingModifiers_;
    if (shortcut_ != nullptr) {
        auto side =
            NSAdopt(static_cast<DUIKeyboardAndMouseMappingInfo *>(shortcut_->copyWithZone(zone)));
        copy->setShortcut(side.get());
    }
    return copy;
}

NSRect KXKeyboardShortcutTextFieldCell::expansionFrameWithFrame(NSRect, NSView *) const
{
    return NSRect();
}

NSAttributedString *KXKeyboardShortcutTextFieldCell::attributedString(const std::string &text) const
{
    bool white = false;
    NSView *view = controlView();
    NSWindow *window = view != nullptr ? view->window() : nullptr;
    // A highlighted cell in a background window, or with the focus elsewhere, keeps its black
    // text. The nil test stops a cell without a window from matching when there is no main window
    // either.
    if (isHighlighted() && window != nullptr && window == NSApp->mainWindow() &&
        window->firstResponder() == view) {
        white = true;
    }
    auto *string = (new NSAttributedString)->initWithString(text);
    string->addAttribute(NSForegroundColorAttributeName,
                         white ? NSColor::whiteColor() : NSColor::colorWithCalibratedWhite(0, 1), 0,
                         string->length());
    return static_cast<NSAttributedString *>(string->autorelease());
}

// Only computes positions; drawWithFrame paints them. x moves right from the frame's left edge,
// and the first thing that does not fit ends the list, while what was placed before it stays.
// Without a side the list is empty.
std::vector<KXKeyboardShortcutTextFieldCell::Drawn> KXKeyboardShortcutTextFieldCell::layoutInFrame(
    NSRect frame) const
{
    std::vector<Drawn> drawn;
    if (shortcut_ == nullptr) {
        return drawn;
    }
    NSFont *font = this->font();
    const CGFloat right = frame.origin.x + frame.size.width;
    CGFloat x = frame.origin.x;
    // The comparison is strict: with the right edge at 100 and x at 60, a width of 39 fits and one
    // of 40 does not.
    auto fits = [&](CGFloat width) { return right > x + width; };
    // Draws one text or image; false (after the ellipsis, when it fits) when it does not fit.
    auto place = [&](const std::string &text, NSImage *image) {
        if (image != nullptr) {
            if (fits(image->size().width)) {
                drawn.push_back({"", image, x});
                x += image->size().width;
                return true;
            }
        } else {
            // Text is placed word by word, so a name can be cut between words: if "Left" fits and
            // "Ctrl" does not, "Left" stays and the ellipsis follows.
            size_t start = 0;
            while (true) {
                size_t end = text.find(' ', start);
                std::string word = text.substr(start, end == std::string::npos ? end : end - start);
                CGFloat width = Width(word, font);
                if (!fits(width)) {
                    break;
                }
                if (!word.empty()) {
                    drawn.push_back({word, nullptr, x});
                }
                x += width;
                if (end == std::string::npos) {
                    return true;
                }
                // A space without attributes: the default 12-point font.
                x += Width(" ", NSFont::systemFontOfSize(12));
                start = end + 1;
            }
        }
        // Reached when an image or a word had no room. If the ellipsis has none either, the list
        // simply ends.
        CGFloat width = Width(kEllipsis, font);
        if (fits(width)) {
            drawn.push_back({kEllipsis, nullptr, x});
            x += width;
        }
        return false;
    };
    // Modifiers are asked for whatever disableDrawingModifiers_ says; drawWithFrame does not come
    // here while that flag is on.
    NSArray *pieces = KXMappingDisplayComponents(shortcut_.get(), true);
    for (CFIndex i = 0; i < pieces->count(); i++) {
        if (i > 0 && !place(kSeparator, nullptr)) {
            break;
        }
        id piece = pieces->objectAtIndex(i);
        if (auto *image = dynamic_cast<NSImage *>(piece)) {
            if (!place("", image)) {
                break;
            }
        } else if (auto *text = dynamic_cast<NSString *>(piece)) {
            if (!place(text->UTF8String(), nullptr)) {
                break;
            }
        }
    }
    return drawn;
}

void KXKeyboardShortcutTextFieldCell::drawWithFrame(NSRect frame, NSView *view)
{
    // The base class draws the plain title with any border or bezel. The path below does not call
    // it and paints the pieces alone.
    if (disableDrawingModifiers_) {
        NSTextFieldCell::drawWithFrame(frame, view);
        return;
    }
    const bool flipped = view != nullptr && view->isFlipped();
    for (const Drawn &d : layoutInFrame(frame)) {
        if (d.image != nullptr) {
            // The flip state is a property of the image itself, so it is put back for whoever
            // draws the same image next.
            bool wasFlipped = d.image->isFlipped();
            d.image->setFlipped(flipped);
            d.image->drawInRect(
                NSMakeRect(d.x, frame.origin.y + 4, d.image->size().width, d.image->size().height),
                NSCompositingOperationSourceOver, 1.0);
            d.image->setFlipped(wasFlipped);
        } else {
            // The text may run to the frame's right edge: for a frame at 10 of width 100 and x at
            // 40, it gets 10 + 100 - 40 = 70.
            NSDrawAttributedString(
                attributedString(d.text), font(),
                NSMakeRect(d.x, frame.origin.y, frame.origin.x + frame.size.width - d.x,
                           frame.size.height),
                false);
        }
    }
}

// The text field.

const NSClassInfo &KXKeyboardShortcutTextField::Class()
{
    static const NSClassInfo info("KXKeyboardShortcutTextField", &NSTextField::Class());
    return info;
}

NSCell *KXKeyboardShortcutTextField::makeCell() const
{
    return (new KXKeyboardShortcutTextFieldCell)->initTextCell(stringValue());
}

// Nil while the field has a cell of another class. shortcut then answers nil, and setShortcut does
// nothing.
KXKeyboardShortcutTextFieldCell *KXKeyboardShortcutTextField::shortcutCell() const
{
    return dynamic_cast<KXKeyboardShortcutTextFieldCell *>(cell());
}

DUIKeyboardAndMouseMappingInfo *KXKeyboardShortcutTextField::shortcut() const
{
    KXKeyboardShortcutTextFieldCell *own = shortcutCell();
    return own != nullptr ? own->shortcut() : nullptr;
}

void KXKeyboardShortcutTextField::setShortcut(DUIKeyboardAndMouseMappingInfo *shortcut)
{
    if (KXKeyboardShortcutTextFieldCell *own = shortcutCell()) {
        own->setShortcut(shortcut);
        NSControl::setStringValue(own->title());
    }
}

void KXKeyboardShortcutTextField::awakeFromNib()
{
    NSTextFieldCell *old = NSTextField::cell();
    auto own = NSAdopt(static_cast<KXKeyboardShortcutTextFieldCell *>(
        (new KXKeyboardShortcutTextFieldCell)->initTextCell(stringValue())));
    if (old != nullptr) {
        own->setBezeled(old->isBezeled());
        own->setBordered(old->isBordered());
        own->setEditable(old->isEditable());
        own->setEnabled(old->isEnabled());
        own->setAlignment(old->alignment());
        own->setFont(old->font());
        // The bezel comes from the base class's drawing, so a bezeled field needs the plain-text
        // path of drawWithFrame.
        own->setDisableDrawingModifiers(old->isBezeled());
    }
    DUIKeyboardAndMouseMappingInfo *side = shortcut();
    setCell(own.get());
    if (side != nullptr) {
        setShortcut(side);
    }
}

void KXKeyboardShortcutTextField::textDidChange(NSObject *notification)
{
    auto *note = dynamic_cast<NSNotification *>(notification);
    auto *editor =
        note != nullptr ? dynamic_cast<KXShortcutFieldEditor *>(note->object()) : nullptr;
    if (editor != nullptr) {
        // Set before the action goes out, so that its receiver reads the new key and text.
        setShortcut(editor->shortcut());
        sendAction();
    }
}

// The combo box.

const NSClassInfo &KXKeyboardShortcutComboBox::Class()
{
    static const NSClassInfo info("KXKeyboardShortcutComboBox", &NSTextField::Class());
    return info;
}

KXKeyboardShortcutComboBox::~KXKeyboardShortcutComboBox() {}

void KXKeyboardShortcutComboBox::setShortcut(DUIKeyboardAndMouseMappingInfo *shortcut)
{
    shortcut_.reset(shortcut);
    NSControl::setStringValue(PlainText(shortcut_.get()));
}

long KXKeyboardShortcutComboBox::numberOfItems()
{
    return dataSource_ != nullptr ? dataSource_->numberOfItemsInComboBox(this) : 0;
}

NSString *KXKeyboardShortcutComboBox::itemObjectValueAtIndex(long index)
{
    if (dataSource_ == nullptr || index < 0 || index >= numberOfItems()) {
        return nullptr;
    }
    return dataSource_->comboBox(this, index);
}

void KXKeyboardShortcutComboBox::selectItemAtIndex(long index)
{
    // An index outside the list clears the selection: with 5 items, 0 to 4 select and 5 gives -1.
    // The side is not changed and no action is sent.
    selectedIndex_ = index >= 0 && index < numberOfItems() ? index : -1;
}

void KXKeyboardShortcutComboBox::deselectItemAtIndex(long index)
{
    if (index == selectedIndex_) {
        selectedIndex_ = -1;
    }
}

// The side stays as it was; the action's receiver learns the choice from indexOfSelectedItem. A
// bad index clears the selection and sends nothing.
void KXKeyboardShortcutComboBox::chooseItemAtIndex(long index)
{
    selectItemAtIndex(index);
    if (selectedIndex_ != -1) {
        sendAction();
    }
}

void KXKeyboardShortcutComboBox::selectText(id)
{
    if (window() != nullptr) {
        window()->makeFirstResponder(this);
    }
}

bool KXKeyboardShortcutComboBox::becomeFirstResponder()
{
    if (!isEnabled() || window() == nullptr) {
        return false;
    }
    NSTextView *editor = window()->fieldEditor(true, this);
    if (editor == nullptr) {
        return false;
    }
    editor_ = editor;
    cell()->selectWithFrame(bounds(), this, editor, this, 0, stringValue().size());
    // Hands this box's side to the editor. Without a side the editor ignores key presses. A plain
    // text view is left to edit the text in the ordinary way.
    if (auto *own = dynamic_cast<KXShortcutFieldEditor *>(editor)) {
        own->setDelegate(this);
    }
    // The editor holds the first responder from here on.
    return true;
}

void KXKeyboardShortcutComboBox::textDidChange(NSObject *notification)
{
    auto *note = dynamic_cast<NSNotification *>(notification);
    auto *editor =
        note != nullptr ? dynamic_cast<KXShortcutFieldEditor *>(note->object()) : nullptr;
    if (editor != nullptr) {
        setShortcut(editor->shortcut());
        // A typed key is no list choice. Clearing the selection before the action lets the
        // receiver tell typing (-1) from a pick made through chooseItemAtIndex.
        deselectItemAtIndex(selectedIndex_);
        sendAction();
    }
}

void KXKeyboardShortcutComboBox::textDidEndEditing(NSNotification *)
{
    editor_ = nullptr;
}

// The field editor.

const NSClassInfo &KXShortcutFieldEditor::Class()
{
    static const NSClassInfo info("KXShortcutFieldEditor", &NSTextView::Class());
    return info;
}

KXShortcutFieldEditor::~KXShortcutFieldEditor() {}

void KXShortcutFieldEditor::setDelegate(NSTextViewDelegate *delegate)
{
    NSTextView::setDelegate(delegate);
    // The delegate type knows nothing of sides, so this casts across to the control's other base.
    // A delegate without a side leaves the editor's present one in place.
    if (auto *holder = dynamic_cast<KXShortcutHolder *>(delegate)) {
        setShortcut(holder->shortcut());
    }
}

void KXShortcutFieldEditor::setShortcut(DUIKeyboardAndMouseMappingInfo *shortcut)
{
    shortcut_.reset(shortcut);
    setString(PlainText(shortcut_.get()));
}

// The base class is not called, so Tab, Return and Escape are captured as keys too instead of
// moving the focus or ending the edit.
void KXShortcutFieldEditor::keyDown(NSEvent *event)
{
    addKeyEvent(event, 0);
}

void KXShortcutFieldEditor::keyUp(NSEvent *event)
{
    addKeyEvent(event, 0);
}

void KXShortcutFieldEditor::addKeyEvent(NSEvent *event, unsigned)
{
    if (event == nullptr || shortcut_ == nullptr) {
        return;
    }
    // The type is tested first because AppKit defines isARepeat for key events alone.
    if ((event->type() == NSEventTypeKeyDown || event->type() == NSEventTypeKeyUp) &&
        event->isARepeat()) {
        return;
    }
    if (event->type() != NSEventTypeKeyDown) {
        return;
    }
    // Changes the shared side in place, so the edited control already holds the new key; the steps
    // below bring the displayed texts up to date.
    KXMappingSetKey(shortcut_.get(), DUIKeycodesScancodeForMacKeyCode(event->keyCode()));
    setString(PlainText(shortcut_.get()));
    // Given straight to the delegate field, not posted to a notification centre. The editor is the
    // note's object, which textDidChange casts to find the side.
    auto note = NSAdopt(new NSNotification("NSTextDidChangeNotification", this, nullptr));
    if (auto *field = dynamic_cast<NSTextField *>(delegate())) {
        field->textDidChange(note.get());
    }
}
