// The actions of one VM document (or, without a document, of the current document for
// menus): powering on and taking the input.
#pragma once

#include "duiAction.h"

class DUIDocument;

// --- power and view-mode actions ---
// The action of a power code (1 and 4 power on, 3 and 6 suspend, 5 reset, 0 and 2 power
// off), the "Alt:" form when alternate is set; autoreleased, nil for a code outside 0..6.
DUIAction *DUIPowerActionForState(int powerState, bool alternate);
// The action that switches to a view mode (1 single window, 2 full screen, 3 Seamwork);
// autoreleased, nil for 4 (no view).
DUIAction *DUIViewModeActionForMode(int viewMode);
// --- end of power and view-mode actions ---

class DUIDocumentActionController : public DUIActionController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is not retained: it owns its action controller.
    DUIDocumentActionController *initWithDocument(DUIDocument *document);
    DUIDocument *document() const { return document_; }

    bool enabledStateForAction(DUIAction *action) override;
    void vmPowerOn(id sender);
    void grabInput(id sender);

private:
    DUIDocument *document_ = nullptr;
};
