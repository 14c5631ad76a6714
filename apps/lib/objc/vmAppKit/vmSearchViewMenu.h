// A menu of custom-view items, such as a search field's menu, that drops the standard bottom
// margin under its content while it shows fewer than two items.
#pragma once

#include "appKitMenu.h"
#include "carbonControlEvents.h"

class VMSearchViewMenu : public NSMenu {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Each installs the handler.
    VMSearchViewMenu *init();
    void awakeFromNib();
    // The platform's bottom margin under the content, measured once the content first shows;
    // 0 until then.
    CGFloat standardBottom() const { return standardBottom_; }
    void setStandardBottom(CGFloat bottom) { standardBottom_ = bottom; }

private:
    // On the content view's event target, when menu items can hold views.
    void installHandler();
    static OSStatus contentViewHandler(EventHandlerCallRef call, EventRef event, void *menu);

    EventHandlerUPP contentViewHandlerUPP_ = nullptr;
    CGFloat standardBottom_ = 0;
};
