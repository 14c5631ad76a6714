// The field editor of the start-menu shortcut's combo box: a key press becomes the
// start-menu shortcut instead of text. Tab alone still moves on. Main thread only.
#pragma once

#include "appKitTextView.h"

class VMStartMenuManager;

class KXVMStartMenuShortcutFieldEditor : public NSTextView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The manager (not retained) takes the shortcuts; it outlives the editor.
    KXVMStartMenuShortcutFieldEditor *initWithStartMenuManager(VMStartMenuManager *manager);

    // Tab without Shift, Control, Option or Command moves on as in any field; every other key
    // is a shortcut attempt.
    void keyDown(NSEvent *event) override;
    // Every key equivalent is a shortcut attempt; taken.
    bool performKeyEquivalent(NSEvent *event) override;
    // A valid key and modifiers become the manager's shortcut and end the editing; others
    // beep and change nothing.
    void setShortcutUsingEvent(NSEvent *event);

private:
    VMStartMenuManager *manager_ = nullptr;
};
