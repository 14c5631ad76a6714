// The guest's notification area for one document.
#pragma once

#include "foundationObject.h"

class DUIVMNotificationAreaController : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIVMNotificationAreaController", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is not retained: it owns this object.
    DUIVMNotificationAreaController *initWithDocument(id document)
    {
        document_ = document;
        return this;
    }
    id document() const { return document_; }

private:
    id document_ = nullptr;
};
