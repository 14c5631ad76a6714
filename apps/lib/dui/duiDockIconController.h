// The application's Dock icon and its progress badge.
#pragma once

#include "foundationObject.h"

class DUIDockIconController : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIDockIconController", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};
