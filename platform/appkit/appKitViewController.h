// A controller of one view and the object it presents.
#pragma once

#include "appKitResponder.h"
#include "appKitView.h"

class NSViewController : public NSResponder {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    ~NSViewController() override;

    NSView *view() const { return view_.get(); }
    void setView(NSView *view);  // retained
    id representedObject() const { return representedObject_.get(); }
    void setRepresentedObject(id object);  // retained

private:
    NSHolder<NSView> view_;
    NSHolder<NSObject> representedObject_;
};
