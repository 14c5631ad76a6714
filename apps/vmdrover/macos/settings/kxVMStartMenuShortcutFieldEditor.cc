/*
 * Sends key presses from both entry points, keyDown and performKeyEquivalent, into
 * setShortcutUsingEvent, which checks the key and hands the manager a new hot key. Only a plain
 * Tab in keyDown goes to the text view instead. initWithStartMenuManager has to supply the manager
 * first, since without one each attempt just beeps.
 */
#include "kxVMStartMenuShortcutFieldEditor.h"

#include "appKitResponder.h"
#include "appKitWindow.h"
#include "vmStartMenuHotKey.h"
#include "vmStartMenuManager.h"

namespace {

constexpr unsigned short kTabKeyCode = 48;
constexpr unsigned kMovementModifiers = NSEventModifierFlagShift | NSEventModifierFlagControl |
                                        NSEventModifierFlagOption | NSEventModifierFlagCommand;

}  // namespace

const NSClassInfo &KXVMStartMenuShortcutFieldEditor::Class()
{
    static const NSClassInfo info("KXVMStartMenuShortcutFieldEditor", &NSTextView::Class());
    return info;
}

KXVMStartMenuShortcutFieldEditor *KXVMStartMenuShortcutFieldEditor::initWithStartMenuManager(
    VMStartMenuManager *manager)
{
    initWithFrame(NSMakeRect(0, 0, 0, 0));
    setFieldEditor(true);
    manager_ = manager;
    return this;
}

void KXVMStartMenuShortcutFieldEditor::keyDown(NSEvent *event)
{
    // Caps Lock is outside the mask, so Tab still moves on while it is lit; Shift-Tab becomes a
    // shortcut attempt.
    if (event->keyCode() == kTabKeyCode && (event->modifierFlags() & kMovementModifiers) == 0) {
        NSTextView::keyDown(event);
        return;
    }
    setShortcutUsingEvent(event);
}

bool KXVMStartMenuShortcutFieldEditor::performKeyEquivalent(NSEvent *event)
{
    setShortcutUsingEvent(event);
    return true;
}

void KXVMStartMenuShortcutFieldEditor::setShortcutUsingEvent(NSEvent *event)
{
    const int32 keyCode = event->keyCode();
    const uint32 modifiers = event->modifierFlags();
    if (manager_ == nullptr || !VMStartMenuHotKey::isValidKeyCode(keyCode, modifiers)) {
        NSBeep();
        return;
    }
    auto hotKey = NSAdopt((new VMStartMenuHotKey)->initWithKeyCode(keyCode, modifiers));
    manager_->setStartMenuShortcut(hotKey.get());
    // Making the window its own first responder takes the focus from this editor.
    if (NSWindow *w = window()) {
        w->makeFirstResponder(w);
    }
}
