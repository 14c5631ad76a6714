// The actions of one VM document (or, without a document, of the current document for
// menus): powering on and taking the input.
#pragma once

#include "duiAction.h"

class DUIDocument;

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
