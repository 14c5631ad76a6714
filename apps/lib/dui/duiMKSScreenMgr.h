// The observable face of a VM's guest screens (the console's screen manager): the virtual
// bounding screen (id -1) from the start, and every screen and every rooted screen once the
// model first reports them. A screen that stays in the model keeps its object.
#pragma once

#include <map>

#include <sigc++/trackable.h>

#include "appKitGeometry.h"
#include "duiMKSScreen.h"
#include "foundationObject.h"

namespace cui {
class MKSScreenMgr;
}

class DUIMKSScreenMgr : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Screen id -> screen, in id order; the screens are retained by the manager.
    using ScreenMap = std::map<int, NSHolder<DUIMKSScreen>>;

    // screenMgr may be null; it is not owned.
    DUIMKSScreenMgr *initWithCUIScreenMgr(cui::MKSScreenMgr *screenMgr);
    // Null once the screen manager is gone.
    cui::MKSScreenMgr *adaptedScreenMgr() const { return mScreenMgr; }

    const ScreenMap &screens() const { return mScreens; }
    const ScreenMap &rootedScreens() const { return mRootedScreens; }
    // -1 gives the virtual bounding screen; an unknown id nil.
    DUIMKSScreen *screenWithID(int screenID) const;
    NSRect virtualBoundingBox() const;

protected:
    ~DUIMKSScreenMgr() override;

private:
    static void *OnScreenMgrDestroyed(void *self);
    void SyncScreens();
    void SyncRootedScreens();
    void Sync(const char *key, ScreenMap &dictionary, bool rootedOnly);

    sigc::trackable mTrackable;
    cui::MKSScreenMgr *mScreenMgr = nullptr;
    NSHolder<DUIMKSScreen> virtualBoundingScreen;
    ScreenMap mScreens;
    ScreenMap mRootedScreens;
};
