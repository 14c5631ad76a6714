#include "duiMKSScreenMgr.h"

#include "cuiMksScreenMgr.h"

const NSClassInfo &DUIMKSScreenMgr::Class()
{
    static const NSClassInfo info("DUIMKSScreenMgr", &NSObject::Class(), {});
    return info;
}

NS_REGISTER_CLASS(DUIMKSScreenMgr);

DUIMKSScreenMgr *DUIMKSScreenMgr::initWithCUIScreenMgr(cui::MKSScreenMgr *screenMgr)
{
    mScreenMgr = screenMgr;
    if (mScreenMgr != nullptr) {
        mScreenMgr->add_destroy_notify_callback(this, &DUIMKSScreenMgr::OnScreenMgrDestroyed);
    }
    return this;
}

DUIMKSScreenMgr::~DUIMKSScreenMgr()
{
    if (mScreenMgr != nullptr) {
        mScreenMgr->remove_destroy_notify_callback(this);
    }
}

void *DUIMKSScreenMgr::OnScreenMgrDestroyed(void *self)
{
    static_cast<DUIMKSScreenMgr *>(self)->mScreenMgr = nullptr;
    return nullptr;
}
