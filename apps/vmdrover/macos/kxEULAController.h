// The licence agreement window: the bundle's "EULA.rtf" in a text view. One at a time. Main
// thread only.
#pragma once

#include "vmOneShotWindowController.h"

class NSTextView;

class KXEULAController : public VMOneShotWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static const char *windowNibName() { return "kxEULA"; }
    static KXEULAController *instance();
    // Makes the controller when there is none and brings its window forward.
    static void show();
    // Loads the text into the view (empty when the resource is missing or unreadable).
    void windowDidLoad() override;
    NSTextView *eulaTextView() const { return eulaTextView_; }

private:
    NSTextView *eulaTextView_ = nullptr;
};
