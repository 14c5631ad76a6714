// The host display topology a document's windows use.
#pragma once

#include "foundationObject.h"

class DUIDocumentTopology : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIDocumentTopology", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is not retained: it owns this object.
    DUIDocumentTopology *initWithDocument(id document)
    {
        document_ = document;
        return this;
    }
    id document() const { return document_; }

private:
    id document_ = nullptr;
};
