// The open-source acknowledgments window: the bundle's "Acknowledgments.pdf" in a PDF view.
// One at a time. Main thread only.
#pragma once

#include "vmOneShotWindowController.h"

class PDFView;

class KXAcknowledgmentsController : public VMOneShotWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static const char *windowNibName() { return "kxAcknowledgments"; }
    static KXAcknowledgmentsController *instance();
    // Makes the controller when there is none and brings its window forward.
    static void show();
    // Loads the document into the view (empty when the resource is missing or no PDF).
    void windowDidLoad() override;
    PDFView *acknowledgmentsView() const { return acknowledgmentsView_; }

private:
    PDFView *acknowledgmentsView_ = nullptr;
};
