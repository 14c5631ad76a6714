// The start menu's search field: its text changes go to its delegate.
#pragma once

#include "appKitControls.h"

class HSSearchFieldDelegate {
public:
    virtual void controlTextDidChange(NSObject *notification) = 0;
    // A keyboard command of the field editor; TRUE when handled.
    virtual bool textViewDoCommandBySelector(NSObject *textView, SEL command) = 0;

protected:
    ~HSSearchFieldDelegate() = default;
};

class HSSearchField : public NSSearchField {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Not retained.
    void setSearchDelegate(HSSearchFieldDelegate *delegate) { delegate_ = delegate; }
    void textDidChange(NSObject *notification) override;
    // To the delegate; FALSE without one, so the field editor handles the key itself.
    bool textViewDoCommandBySelector(NSObject *textView, SEL command);
    // While editing: Escape, Return, Tab and the arrows are offered to the delegate as the
    // field editor's commands; what it leaves, and other keys, edit the text (Delete removes
    // the last character, arrows move the caret at the end nowhere).
    void keyDown(NSEvent *event) override;

private:
    HSSearchFieldDelegate *delegate_ = nullptr;
};
