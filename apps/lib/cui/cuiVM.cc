#include "cuiVM.h"

#include "cuiDlg.h"
#include "cuiError.h"
#include "cuiGlobal.h"
#include "cuiHostMgr.h"
#include "cuiHost.h"
#include "cuiProgressMgr.h"
#include "cuiVMPower.h"
#include "dudoContext.h"
#include "cuiVMStatus.h"
#include "log.h"

namespace cui {

VM::VM(const utf::string &dudoPath) : mDUDOPath(dudoPath) {}

utf::string VM::FindRemoteDevicePath(const utf::string &key)
{
    if (!mCtx) {
        mCtx = NewCtx();
        (*mCtx)->SetCurrentPath(mDUDOPath);
    }
    for (dudo::ChildIterator it = (*mCtx)["rux/remDev/#/"].Iterate(); it.IsValid(); ++it) {
        if ((*mCtx)[*it + "key/"] == key) {
            return (*mCtx)->GetAbsPath(*it);
        }
    }
    return utf::string();
}

void VM::SetPower(std::unique_ptr<VMPower> power)
{
    mPower = std::move(power);
}

VM::~VM()
{
    destroying.emit();
    mInvalidated.disconnect();
}

Host *VM::GetHost() const
{
    return GetLocalHost();
}

DlgMgr *VM::GetDlgMgr()
{
    return mDlgMgr;
}

void VM::SetDlgMgr(DlgMgr *mgr)
{
    mInvalidated.disconnect();
    mDlgMgr = mgr;
    if (mgr != nullptr) {
        mInvalidated = mgr->invalidated.connect(sigc::mem_fun(*this, &VM::OnDlgMgrInvalidated));
    }
}

void VM::OnDlgMgrInvalidated()
{
    mInvalidated.disconnect();
    mDlgMgr = nullptr;
}

void VM::HoldReleaseEvent(bool hold)
{
    if (hold) {
        mReleaseEventHolds++;
    } else if (mReleaseEventHolds > 0) {
        mReleaseEventHolds--;
    } else {
        Warning("cui::VM::HoldReleaseEvent: released without a hold\n");
    }
}

Host *VM::GetHost()
{
    return GetLocalHost();
}

VMEditable *VM::NewEditable()
{
    throw Error("The configuration of this virtual machine cannot be edited.");
}

bool VM::IsVirtualHWUpgradeAvailable(const HardwareVersion &)
{
    return true;
}

progress::ProgressMgr *VM::GetProgressMgr()
{
    if (!mProgressMgr) {
        mProgressMgr = std::make_unique<progress::ProgressMgr>();
    }
    return mProgressMgr.get();
}

GuestOSInfo VM::GetGuestOS()
{
    VMStatus *status = GetStatus();
    Host *host = GetHost();
    GuestOSTable *table = host != nullptr ? host->GetGuestOSTable() : nullptr;
    if (table == nullptr) {
        return GuestOSInfo();
    }
    int cfgVersion = status != nullptr ? status->GetCfgVersionNumber() : 0;
    try {
        return table->GetGuestOSByKey(status != nullptr ? status->GetGuestOS() : "other",
                                      cfgVersion);
    } catch (const Error &) {
        return table->GetGuestOSByKey("other", cfgVersion);
    }
}

}  // namespace cui
