#include "duiGuestAppMgr.h"

#include "duiGuestAppList.h"

namespace dui {

GuestAppMgr::GuestAppMgr(cui::VM *vm)
    : cui::GuestAppMgr(vm), mPeer((new DUIGuestAppMgr)->initWithGuestAppMgr(this))
{
}

// The peer is the manager's own: once the manager ends, other owners keep an invalid face.
GuestAppMgr::~GuestAppMgr()
{
    NSRelease(mPeer);
}

}  // namespace dui

const NSClassInfo &DUIGuestAppMgr::Class()
{
    static const NSClassInfo info("DUIGuestAppMgr", &NSObject::Class(),
                                  {{"invalidateAdaptation", "v@:", [](id self, NSInvocation &) {
                                        static_cast<DUIGuestAppMgr *>(self)->invalidateAdaptation();
                                        return NSArgument();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(DUIGuestAppMgr);

DUIGuestAppMgr *DUIGuestAppMgr::initWithGuestAppMgr(dui::GuestAppMgr *mgr)
{
    mAdaptedGuestAppMgr = mgr;
    mTracker = new Tracker(mgr, this, sel_registerName("invalidateAdaptation"));
    mGuestAppList = (new DUIGuestAppList)->initWithGuestAppMgr(this);
    return this;
}

DUIGuestAppMgr::~DUIGuestAppMgr()
{
    delete mTracker;
    if (mGuestAppList != nullptr) {
        mGuestAppList->invalidateGuestAppMgr();
    }
    NSRelease(mGuestAppList);
}
