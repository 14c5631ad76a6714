// The application's window and Dock menus: the open documents' windows.
#pragma once

#include "appKitMenu.h"

class DUIControllerWindowMenu : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIControllerWindowMenu", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    void updateWindowsMenu(id) { ++updates_; }
    int updates() const { return updates_; }
    NSMenu *applicationDockMenu(id) { return nullptr; }

private:
    int updates_ = 0;
};
