// Dock and menu-bar hiding for a document's full-screen and kiosk windows.
#pragma once

#include "foundationObject.h"

class DUIDocumentKioskMode : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIDocumentKioskMode", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is not retained: it owns this object.
    DUIDocumentKioskMode *initWithDocument(id document)
    {
        document_ = document;
        return this;
    }
    id document() const { return document_; }

private:
    id document_ = nullptr;
};
