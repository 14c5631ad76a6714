// The small preview window of one VM document: one per document, a window of its own
// remembered per VM.
#pragma once

#include "duiDocumentWindowController.h"

class DUIVMPreviewWindowController : public DUIDocumentWindowController {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIVMPreviewWindowController",
                                      &DUIDocumentWindowController::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    static DUIVMPreviewWindowController *instanceForDocument(DUIDocument *document)
    {
        return DUIDocumentWindowController::instanceForDocument<DUIVMPreviewWindowController>(
            document);
    }
    std::string classWindowNibName() const override { return "DUIVMPreviewWindow"; }
};
