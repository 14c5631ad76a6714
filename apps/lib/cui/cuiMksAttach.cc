// The console's attachment: one attach or detach at a time, later requests queued in order.
#include "cuiMks.h"

#include "cuiCnx.h"
#include "cuiDlg.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "dudoLayoutCnx.h"
#include "log.h"
#include "vmclient.h"

namespace cui {

namespace {

const char kAttachFailed[] = "@&!*@*@(msg.cui.mks.attach)Unable to connect to the MKS: %s.";
const char kDetachFailed[] = "@&!*@*@(msg.cui.mks.detach)Failed to disconnect from the MKS: %s.";

const int kPoweredOn = 1;
const int kStaleData = -20;
const int kClientMessage = -44;

}  // namespace

bool MKS::IsLocal()
{
    Cnx *cnx = mVM->GetCnx();
    return cnx == nullptr || cnx == GetLocalCnx();
}

void MKS::SetBusy(bool busy)
{
    if (busy == mBusy) {
        return;
    }
    mBusy = busy;
    busyChanged.emit();
}

void MKS::FinishAttachRequest()
{
    SetBusy(false);
    if (mPendingAttach.empty()) {
        return;
    }
    sigc::slot<void> next = mPendingAttach.front();
    mPendingAttach.erase(mPendingAttach.begin());
    next();
}

void MKS::CloseRemoteCnx()
{
    mRemoteCnxConnection.disconnect();
    mRemoteCnx.reset();
}

void MKS::SetAttached(bool attach)
{
    if (mVMClient == nullptr) {
        if (attach != mAttached) {
            mAttached = attach;
            SyncInputPrefs();
            SyncHotKeyPrefs();
            PushUIHookedKeys();
        }
        return;
    }
    if (mBusy && mDestructing && !IsLocal()) {
        CloseRemoteCnx();
        return;
    }
    if (mBusy) {
        mPendingAttach.push_back(sigc::bind(sigc::mem_fun(*this, &MKS::SetAttached), attach));
        return;
    }
    SetBusy(true);
    if (attach == mAttached) {
        FinishAttachRequest();
        return;
    }
    if (!IsLocal()) {
        if (attach) {
            // The console ticket of a remote VM is not to be had here.
            OnAttachFailed(dudo::Error(-1, "no console ticket for a remote VM"));
        } else {
            CloseRemoteCnx();
            OnAttachToggled();
        }
        return;
    }
    const utf::string vmPath = mVM->GetDUDOPath();
    DudoRet ret = attach ? VMClient_AttachVMMKS(mVMClient, vmPath.c_str(), nullptr,
                                                &MKS::MKSDisconnected, this)
                         : VMClient_DisconnectMKS(mVMClient, vmPath.c_str());
    if (ret >= 0) {
        OnAttachToggled();
    } else if (ret == kClientMessage && VMClient_GetLastError(mVMClient) != nullptr) {
        OnAttachFailed(dudo::Error(ret, VMClient_GetLastError(mVMClient)));
    } else {
        OnAttachFailed(dudo::Error(ret));
    }
}

void MKS::Shutdown()
{
    SetAttached(false);
    mVMPowerConnection.disconnect();
}

void MKS::OnAttachToggled()
{
    if (mAttached) {
        mAttached = false;
        if (mPresentWatch != nullptr) {
            mCtx["present/"].Unregister(mPresentWatch);
            mPresentWatch = nullptr;
        }
        try {
            mCtx["remote/attemptReconnect/"] = dudo::Value(false);
        } catch (const dudo::Error &) {
            // The console may be gone with its nodes.
        }
    } else {
        mAttached = true;
        mPresentWatch =
            mCtx["present/"].Register(sigc::mem_fun(*this, &MKS::OnPresentChanged), false);
    }
    if (!mDestructing) {
        presentChanged.emit();
    }
    SyncInputPrefs();
    SyncHotKeyPrefs();
    PushUIHookedKeys();
    FinishAttachRequest();
}

void MKS::OnAttachFailed(const dudo::Error &e)
{
    if (!(e.GetCode() == kStaleData && mAttached)) {
        ShowError(mAttached ? kDetachFailed : kAttachFailed, e.what());
    }
    FinishAttachRequest();
}

void MKS::OnVMPowerChanged()
{
    VMPower *power = mVM->GetPower();
    if (power == nullptr || power->GetState() != kPoweredOn) {
        return;
    }
    try {
        SetAttached(false);
        SetAttached(true);
    } catch (const dudo::Error &e) {
        ShowError(kAttachFailed, e.what());
    }
}

void MKS::OnPresentChanged()
{
    presentChanged.emit();
    canGrabChanged.emit();
    if (!IsPresent()) {
        SetAttached(false);
    }
}

void MKS::OnMKSDisconnected()
{
    SetAttached(false);
}

void MKS::MKSDisconnected(void *data)
{
    static_cast<MKS *>(data)->OnMKSDisconnected();
}

}  // namespace cui
