/*
 * Owns a view and a represented object through holders; a setter swaps the held object and does
 * nothing more.
 */
#include "appKitViewController.h"

#include "appKitView.h"

const NSClassInfo &NSViewController::Class()
{
    static const NSClassInfo info("NSViewController", &NSResponder::Class());
    return info;
}

NSViewController::~NSViewController() {}

void NSViewController::setView(NSView *view)
{
    view_.reset(view);
}

void NSViewController::setRepresentedObject(id object)
{
    representedObject_.reset(object);
}
