// The update window: what an update check found, and its installation.
#pragma once

#include <vector>

#include "foundationObject.h"

class DUIUpdateWindowController : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIUpdateWindowController", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // userAsked: the user chose the command (else a scheduled check).
    void checkForUpdates(bool userAsked) { checks_.push_back(userAsked); }
    const std::vector<bool> &checks() const { return checks_; }

private:
    std::vector<bool> checks_;
};
