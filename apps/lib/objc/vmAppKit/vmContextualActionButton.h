// A button that pops up its menu on a plain click, from its lower-left corner; without a
// menu it is a plain button. A secondary click shows nothing.
#pragma once

#include "appKitControls.h"
#include "appKitMenu.h"

class VMContextualActionButton : public NSButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Retained; nil for none.
    NSMenu *menu() const { return menu_.get(); }
    void setMenu(NSMenu *menu);
    void mouseDown(NSEvent *event) override;
    // The bounds' lower-left corner in window coordinates.
    virtual NSPoint popupMenuPosition() const;
    NSMenu *menuForEvent(NSEvent *) const { return nullptr; }

protected:
    ~VMContextualActionButton() override;

private:
    NSHolder<NSMenu> menu_;
};
