// The console's attachment: one attach or detach at a time, later requests queued in order.
#include "cuiMks.h"

#include "crypto.h"
#include "cuiCnx.h"
#include "cuiScheduler.h"
#include "cuiServerKey.h"
#include "cuiVMTicketing.h"
#include "cuiDlg.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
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
// After this long without the remote console's link the console reports reconnecting.
const unsigned int kReconnectingAfterMs = 3250;
const int kStaleData = -20;
const int kClientMessage = -44;

// A console ticket as the key a console link connects with.
ServerKey KeyOfTicket(const VMTicket &ticket)
{
    ServerKey key;
    key.mRemote = ticket.remote;
    key.mHost = ticket.host;
    key.mServer = ticket.host;
    key.mPort = uint32(ticket.port);
    key.mUser = ticket.userName;
    key.mThumbprint = ticket.thumbprint;
    size_t length = 0;
    char *plain = static_cast<char *>(EncryptedPassword_Get(&ticket.password, &length));
    if (plain != nullptr) {
        key.SetPassword(length > 0 && plain[length - 1] == '\0' ? plain : "");
        Crypto_Free(plain, length);
    }
    return key;
}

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
            AcquireTicketAndConnect(sigc::mem_fun(*this, &MKS::OnAttachToggled),
                                    sigc::mem_fun(*this, &MKS::OnRemoteAttachFailed));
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
        Unwatch("present/", mPresentWatch);
        Unwatch("remote/connected/", mRemoteConnectedWatch);
        Unwatch("remote/canReconnect/", mCanReconnectWatch);
        try {
            mCtx["remote/attemptReconnect/"] = dudo::Value(false);
        } catch (const dudo::Error &) {
            // The console may be gone with its nodes.
        }
    } else {
        mAttached = true;
        mPresentWatch =
            mCtx["present/"].Register(sigc::mem_fun(*this, &MKS::OnPresentChanged), false);
        if (ReadBool("remote/canReconnect/", false)) {
            OnCanReconnect();
        } else {
            mCanReconnectWatch = mCtx["remote/canReconnect/"].Register(
                sigc::mem_fun(*this, &MKS::OnCanReconnect), false);
        }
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
        Unwatch("remote/canReconnect/", mCanReconnectWatch);
        SetAttached(false);
    }
}

void MKS::Unwatch(const char *node, dudo::Context::CallData *&registration)
{
    if (registration == nullptr) {
        return;
    }
    try {
        mCtx[node].Unregister(registration);
    } catch (const dudo::Error &e) {
        Warning("MKS: cannot stop watching %s: %s\n", node, e.what());
    }
    registration = nullptr;
}

// Reconnection of a console whose link can be renewed.

void MKS::OnCanReconnect()
{
    Unwatch("remote/canReconnect/", mCanReconnectWatch);
    if (!ReadBool("remote/canReconnect/", false)) {
        return;
    }
    try {
        mCtx["remote/attemptReconnect/"] = dudo::Value(true);
    } catch (const dudo::Error &e) {
        Warning("OnCanReconnect: %s\n", e.what());
    }
    // A second change of "remote/canReconnect/" must not watch the link twice.
    Unwatch("remote/connected/", mRemoteConnectedWatch);
    mRemoteConnectedWatch = mCtx["remote/connected/"].Register(
        sigc::mem_fun(*this, &MKS::OnRemoteConnectedChanged), false);
    OnRemoteConnectedChanged();
}

void MKS::OnRemoteConnectedChanged()
{
    if (ReadBool("remote/connected/", true)) {
        return;
    }
    mReconnectTimer.disconnect();
    mReconnectTimer =
        ScheduleCallback(sigc::mem_fun(*this, &MKS::OnReconnectTimeout), kReconnectingAfterMs);
    Reacquire(VMTicketing::NO_QUEUE);
}

void MKS::OnReconnectTimeout()
{
    mReconnecting = true;
    reconnectingChanged.emit();
}

void MKS::Reacquire(int mode)
{
    VMTicketing *ticketing = mVM->GetTicketing();
    if (!mAttached) {
        return;  // a detach ends the cycle
    }
    if (ticketing == nullptr) {
        // Nothing here hands out tickets: asking again could not succeed.
        Warning("%s: Failed to acquire the MKS ticket: %s\n", "OnReacquireAbort",
                "the VM has no ticketing");
        return;
    }
    if (mode != VMTicketing::QUEUE_WITH_TIMEOUT) {
        ticketing->AcquireMKSTicket(mode, sigc::mem_fun(*this, &MKS::OnReacquireDone),
                                    sigc::mem_fun(*this, &MKS::OnReacquireAbort));
        return;
    }
    if (mReacquiring) {
        // The timer ran at once (no run loop): the retries would recurse without a pause.
        Warning("%s: no timer to space the retries, giving up\n", "ReconnectionFailure");
        return;
    }
    mReacquiring = true;
    ticketing->AcquireMKSTicket(mode, sigc::mem_fun(*this, &MKS::OnReacquireDone),
                                sigc::mem_fun(*this, &MKS::OnReacquireAbort));
    mReacquiring = false;
}

void MKS::OnReacquireDone(const VMTicket &ticket, const utf::string &cfgPath)
{
    if (!mAttached) {
        return;
    }
    if (!mRemoteCnx) {
        Warning("%s: Failed to reconnect the MKS: %s\n", "OnReacquireDone",
                "no remote console link");
        ReconnectionFailure(Error("no remote console link"));
        return;
    }
    try {
        mRemoteCnx->ReconnectMKS(KeyOfTicket(ticket), cfgPath, mVM->GetDUDOPath());
    } catch (const dudo::Error &e) {
        Warning("%s: Failed to reconnect the MKS: %s\n", "OnReacquireDone", e.what());
        ReconnectionFailure(Error(e.what()));
        return;
    }
    ReconnectionSuccess();
}

void MKS::OnReacquireAbort(bool, const Error &e)
{
    if (!mAttached) {
        return;
    }
    Warning("%s: Failed to acquire the MKS ticket: %s\n", "OnReacquireAbort", e.what());
    ReconnectionFailure(e);
}

void MKS::ReconnectionSuccess()
{
    Warning("%s: Re-connection succeeded\n", "ReconnectionSuccess");
    mReconnectTimer.disconnect();
    mReconnecting = false;
    reconnectingChanged.emit();
}

void MKS::ReconnectionFailure(const Error &e)
{
    Warning("%s: Re-connection failed: %s\n", "ReconnectionFailure", e.what());
    Warning("%s: Retrying...\n", "ReconnectionFailure");
    Reacquire(VMTicketing::QUEUE_WITH_TIMEOUT);
}

// Remote attach.

void MKS::AcquireTicketAndConnect(const AttachDoneSlot &done, const AttachAbortSlot &abort)
{
    VMTicketing *ticketing = mVM->GetTicketing();
    if (ticketing == nullptr) {
        abort(dudo::Error(-1, "the VM has no ticketing"));
        return;
    }
    ticketing->AcquireMKSTicket(
        VMTicketing::QUEUE, sigc::bind(sigc::mem_fun(*this, &MKS::OnTicketAcquired), done, abort),
        sigc::bind(sigc::mem_fun(*this, &MKS::OnTicketAbort), abort));
}

void MKS::OnTicketAbort(bool, const Error &e, const AttachAbortSlot &abort)
{
    abort(dudo::Error(-1, e.what()));
}

void MKS::OnTicketAcquired(const VMTicket &ticket, const utf::string &cfgPath,
                           const AttachDoneSlot &done, const AttachAbortSlot &abort)
{
    Cnx *serverCnx = mVM->GetCnx();
    bool trq = serverCnx != nullptr && serverCnx->GetProductLineId() == "trq";
    const utf::string vmPath = mVM->GetDUDOPath();
    utf::string consolePath;
    if (Host *host = mVM->GetHost(); host != nullptr && host->GetHostFS() != nullptr) {
        consolePath = host->GetHostFS()->GetRemoteMKSPath();
    }
    CloseRemoteCnx();
    mRemoteCnx = std::make_unique<dudoLayout::Cnx>(KeyOfTicket(ticket), GetRpcMgr(), mCtx);
    // No console option is kept in the preferences yet: it is 0, as when unset.
    const int consoleOption = 0;
    mRemoteCnx->SetLaunchArgs(consolePath, consoleOption, cfgPath, vmPath, trq,
                              mRemoteLaunchOption);
    mRemoteCnxConnection =
        mRemoteCnx->closed.connect(sigc::mem_fun(*this, &MKS::OnRemoteCnxClosed));
    mRemoteCnx->MountMKS(vmPath, done, abort);
}

void MKS::OnRemoteAttachFailed(const dudo::Error &e)
{
    CloseRemoteCnx();
    OnAttachFailed(e);
}

void MKS::OnRemoteCnxClosed()
{
    mRemoteCnxConnection.disconnect();
    (void)mRemoteCnx.release();  // it is deleting itself
    if (mBusy && !mAttached) {
        // Gone before its console was mounted: no mount answer will end this attach.
        OnAttachFailed(dudo::Error(-1, "the console link closed"));
        return;
    }
    OnMKSDisconnected();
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
