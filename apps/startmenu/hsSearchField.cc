#include "hsSearchField.h"

namespace {

// The field editor's command of a key, or nullptr.
const char *CommandOfKey(unsigned c)
{
    switch (c) {
        case 27:
            return "cancelOperation:";
        case '\r':
        case 3:
            return "insertNewline:";
        case '\t':
            return "insertTab:";
        case 0xF700:
            return "moveUp:";
        case 0xF701:
            return "moveDown:";
        case 0xF702:
            return "moveLeft:";
        case 0xF703:
            return "moveRight:";
        default:
            return nullptr;
    }
}

}  // namespace

void HSSearchField::textDidChange(NSObject *notification)
{
    NSSearchField::textDidChange(notification);
    if (delegate_ != nullptr) {
        delegate_->controlTextDidChange(notification);
    }
}

bool HSSearchField::textViewDoCommandBySelector(NSObject *textView, SEL command)
{
    return delegate_ != nullptr && delegate_->textViewDoCommandBySelector(textView, command);
}

void HSSearchField::keyDown(NSEvent *event)
{
    if (event == nullptr || currentEditor() == nullptr) {
        NSSearchField::keyDown(event);
        return;
    }
    const unsigned c = NSEventFirstCharacter(event);
    if (const char *command = CommandOfKey(c)) {
        textViewDoCommandBySelector(this, sel_registerName(command));
        return;
    }
    if (c == 127) {
        std::string text = stringValue();
        while (!text.empty() && ((unsigned char)text.back() & 0xC0) == 0x80) {
            text.pop_back();
        }
        if (!text.empty()) {
            text.pop_back();
        }
        setStringValue(text);
        textDidChange(nullptr);
        return;
    }
    if (c >= 0x20 && (c < 0xF700 || c > 0xF8FF)) {
        insertText(event->characters());
    }
}

const NSClassInfo &HSSearchField::Class()
{
    static const NSClassInfo info("HSSearchField", &NSSearchField::Class());
    return info;
}
