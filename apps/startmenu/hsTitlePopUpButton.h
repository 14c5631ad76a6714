// The start menu's pop-up of virtual machines, drawn as white bold text on the window's
// coloured strip with a triangle after it; a long title is truncated in the middle.
#pragma once

#include "appKitPopUpButton.h"

class HSTitlePopUpButton : public NSPopUpButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    bool isFlipped() const override { return true; }
    // The title and the triangle only, no bezel.
    void drawRect(NSRect dirtyRect) override;
};
