#include "appKitViewController.h"

#include "appKitView.h"

const NSClassInfo &NSViewController::Class()
{
    static const NSClassInfo info("NSViewController", &NSResponder::Class());
    return info;
}

NSViewController::~NSViewController()
{
    NSRelease(view_);
    NSRelease(representedObject_);
}

void NSViewController::setView(NSView *view)
{
    NSRetain(view);
    NSRelease(view_);
    view_ = view;
}

void NSViewController::setRepresentedObject(id object)
{
    NSRetain(object);
    NSRelease(representedObject_);
    representedObject_ = object;
}
