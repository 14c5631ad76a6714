#include "duiGuestAppMgr.h"

#include "duiGuestApp.h"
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

cui::GuestApp *GuestAppMgr::CreateGuestApp(const utf::string &uri, const utf::string &name,
                                           const cui::GuestApp::IconList &icons,
                                           const utf::string &nameAndIconHash, bool hasLiveData,
                                           uint32 iconsPending)
{
    return new GuestApp(GetVM(), uri, name, icons, nameAndIconHash, hasLiveData, iconsPending);
}

cui::GuestApp *GuestAppMgr::CreateDefaultGuestApp()
{
    return CreateGuestApp(cui::GuestApp::GetDefaultURI(), ".Ombrix Default Seamwork Application",
                          {}, "", true, 0);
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
