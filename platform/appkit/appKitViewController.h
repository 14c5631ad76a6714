// A controller of one view and the object it presents.
#pragma once

#include "appKitResponder.h"

class NSView;

class NSViewController : public NSResponder {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    ~NSViewController() override;

    NSView *view() const { return view_; }
    void setView(NSView *view);  // retained
    id representedObject() const { return representedObject_; }
    void setRepresentedObject(id object);  // retained

private:
    NSView *view_ = nullptr;
    id representedObject_ = nullptr;
};
