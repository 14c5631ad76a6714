// The software update controller: checks for a newer product and installs it.
#pragma once

#include "foundationObject.h"

class DUIUpdateController : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIUpdateController", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Whether a downloaded component is being installed; none is yet.
    bool isInstallInProgress() const { return false; }
};
