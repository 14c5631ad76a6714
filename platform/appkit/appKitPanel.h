// Panels: auxiliary windows. A non-activating panel (NSWindowStyleMaskNonactivatingPanel)
// becomes key, when it may, without activating its application; the model's windows
// activate nothing on a click, so the style only tells the window server what the panel is.
#pragma once

#include "appKitWindow.h"

class NSPanel : public NSWindow {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    bool isNonactivating() const
    {
        return (styleMask() & NSWindowStyleMaskNonactivatingPanel) != 0;
    }
};
