// An engraved text field: its text drawn over a light etch one point lower, dimmed while its
// window is not the main window.
#pragma once

#include "appKitCell.h"

class NSNotification;

// The etched look through the cell's raised background style; a disabled cell draws in the
// disabled text colour.
class VMEtchedTextFieldCell : public NSTextFieldCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void drawWithFrame(NSRect frame, NSView *view) override;
};

// The etch drawn by hand, for cells without background styles.
class VMTigerEtchedTextFieldCell : public NSTextFieldCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void drawWithFrame(NSRect frame, NSView *view) override;
    // A copy of the title in the colour over its whole length (autoreleased).
    NSAttributedString *title(NSColor *color) const;
};

class VMEtchedTextField : public NSTextField {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The cell becomes an etched one with the old one's string, background, colours, font
    // and alignment.
    VMEtchedTextField *initWithFrame(NSRect frame);
    void viewWillMoveToWindow(NSWindow *window) override;
    // Enabled exactly while the window is the main window.
    void onMainWindowChanged(NSNotification *notification);

protected:
    ~VMEtchedTextField() override;

private:
    void configureCell();
};
