// The progress window of the application's long operations.
#pragma once

#include "foundationObject.h"

class DUIProgressWindowController : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIProgressWindowController", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    void showWindow(id) { ++shown_; }
    int timesShown() const { return shown_; }

private:
    int shown_ = 0;
};

// One document's VM progresses.
class DUIVMProgressController : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIVMProgressController", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is not retained: it owns this object.
    DUIVMProgressController *initWithDocument(id document)
    {
        document_ = document;
        return this;
    }
    id document() const { return document_; }

private:
    id document_ = nullptr;
};
