// The observable face of a VM's guest screens (the console's screen manager).
#pragma once

#include "foundationObject.h"

namespace cui {
class MKSScreenMgr;
}

class DUIMKSScreenMgr : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // screenMgr may be null; it is not owned.
    DUIMKSScreenMgr *initWithCUIScreenMgr(cui::MKSScreenMgr *screenMgr);
    // Null once the screen manager is gone.
    cui::MKSScreenMgr *adaptedScreenMgr() const { return mScreenMgr; }

protected:
    ~DUIMKSScreenMgr() override;

private:
    static void *OnScreenMgrDestroyed(void *self);

    cui::MKSScreenMgr *mScreenMgr = nullptr;
};
