// Whether a document's console has the keyboard focus.
#pragma once

#include "foundationObject.h"

class DUIDocumentFocusState : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIDocumentFocusState", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is not retained: it owns this object.
    DUIDocumentFocusState *initWithDocument(id document)
    {
        document_ = document;
        return this;
    }
    id document() const { return document_; }

private:
    id document_ = nullptr;
};
