#include "cuiMks.h"

#include <unistd.h>

#include "cuiDlg.h"
#include "cuiGlobal.h"
#include "cuiMsgMgrDUDO.h"
#include "cuiPrefs.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "dudoContext.h"
#include "dudoLayoutCnx.h"
#include "log.h"

namespace cui {

namespace {

// "Pipe: Read failed", "Pipe: Write failed", "Pipe connection has been broken".
bool IsBrokenPipe(const dudo::Error &e)
{
    return e.GetCode() == -32 || e.GetCode() == -31 || e.GetCode() == -14;
}

Rect DefaultScreen()
{
    Rect r;
    Rect_SetXYWH(&r, 0, 0, 640, 480);
    return r;
}

}  // namespace

MKS::MKS(VMClient *vmClient, VM *vm) : mCtx(NewCtx()), mVM(vm), mVMClient(vmClient)
{
    mCtx->SetCurrentPath(GetDUDOPath());
    mMsgMgr = std::make_unique<MsgMgrDUDO>(GetDUDOPath() + "msg/");
    mId = Format("%x.%p", unsigned(getpid()), static_cast<void *>(this));
    mGuestTopology.push_back(DefaultScreen());
    mLastGuestTopology = mGuestTopology;
    mVMPowerConnection =
        mVM->powerStateChanged.connect(sigc::mem_fun(*this, &MKS::OnVMPowerChanged));

    Watch("virtualScreen/", true, &MKS::OnVirtualScreenChanged);
    Watch("guestTopology/", true, &MKS::OnGuestTopologyChanged);
    EmitOn("guestHints/fullscreen/", true, guestHintFullScreenChanged);
    Watch("windowSize/", true, &MKS::OnWindowSizeChanged);
    EmitOn("windowState/val/", false, windowStateChanged);
    EmitOn("grabState/val/", false, grabStateChanged);
    EmitOn("hotKeyPrefix/", false, hotKeyPrefixChanged);
    Watch("mouseShortcut/pressed/", false, &MKS::OnMouseShortcutPressed);
    Watch("uiHookedKeys/pressed/", false, &MKS::OnUIHookedKeyPressed);
    EmitOn("vnc/lastError/", false, vncLastErrorChanged);
    EmitOn("consoles/local/#/mksWindow/", false, mksWindowChanged);
    EmitOn("attemptDnDUngrab/", true, attemptDnDUngrabChanged);
    EmitOn("onGHDnDUngrab", false, onGHDnDUngrabChanged);
    Watch("keyboard/notifyUIEvent/", false, &MKS::OnNotifyUIEvent);

    if (Prefs *prefs = GetPrefs()) {
        prefs->mksPrefsChanged.connect(sigc::mem_fun(*this, &MKS::SyncInputPrefs));
        prefs->hotKeyChanged.connect(sigc::mem_fun(*this, &MKS::SyncHotKeyPrefs));
    }
}

MKS::~MKS()
{
    mDestructing = true;
    Shutdown();
    mVM->ClearMKS(this);
    mMsgMgr.reset();
    mReconnectTimer.disconnect();
    mRemoteCnxConnection.disconnect();
    mRemoteCnx.reset();
    mPendingAttach.clear();
}

utf::string MKS::GetDUDOPath() const
{
    return mVM->GetDUDOPath() + "mks/";
}

void MKS::WatchMessages()
{
    mMsgMgr->Start(mVM);
}

void MKS::Watch(const char *node, bool subtree, void (MKS::*handler)())
{
    mCtx[node].Register(sigc::mem_fun(*this, handler), subtree);
}

void MKS::EmitOn(const char *node, bool subtree, sigc::signal<void> &signal)
{
    mCtx[node].Register(sigc::mem_fun(signal, &sigc::signal<void>::emit), subtree);
}

bool MKS::ReadFailed(const char *node, const dudo::Error &e)
{
    mReads.Failed(node, e);
    return false;
}

bool MKS::ReadBool(const char *node, bool fallback)
{
    return mReads.Read(mCtx, node, fallback);
}

int MKS::ReadInt(const char *node, int fallback)
{
    return mReads.Read(mCtx, node, fallback);
}

utf::string MKS::ReadText(const char *node, const utf::string &fallback)
{
    return mReads.Read(mCtx, node, fallback);
}

void MKS::Commit(const dudo::Ctx &ctx, const char *who, const std::function<void()> &writes,
                 const std::function<void(const dudo::Error &)> &onError)
{
    auto fail = [who, onError](const dudo::Error &e) {
        Warning("%s: the transaction failed: %s\n", who, e.what());
        if (onError) {
            onError(e);
        }
    };
    try {
        ctx->BeginTransaction();
    } catch (const dudo::Error &e) {
        fail(e);
        return;
    }
    try {
        writes();
    } catch (const dudo::Error &e) {
        ctx->EndTransaction(false, {}, {});
        fail(e);
        return;
    }
    ctx->EndTransaction(true, fail, {});
}

void MKS::ShowError(const char *message, const char *text)
{
    if (DlgMgr *dialogs = mVM->GetDlgMgr()) {
        dialogs->NewError(Format(GetLocalString(message).c_str(), text), utf::string());
    }
}

bool MKS::SetIgnoringBrokenPipe(const char *node, bool value)
{
    try {
        mCtx[node] = dudo::Value(value);
    } catch (const dudo::Error &e) {
        if (!IsBrokenPipe(e)) {
            throw;
        }
        return false;
    }
    return true;
}

bool MKS::IsPresent()
{
    return ReadBool("present/", false);
}

// Sizes.

void MKS::GetWindowSize(uint32 *width, uint32 *height)
{
    try {
        if (mCtx["windowSize/width/"].IsSet()) {
            mWindowWidth = unsigned(mCtx["windowSize/width/"]);
        }
        if (mCtx["windowSize/height/"].IsSet()) {
            mWindowHeight = unsigned(mCtx["windowSize/height/"]);
        }
    } catch (const dudo::Error &e) {
        ReadFailed("windowSize/", e);
    }
    *width = mWindowWidth;
    *height = mWindowHeight;
}

void MKS::GetVirtualScreenSize(uint32 *width, uint32 *height)
{
    try {
        if (mCtx["virtualScreen/width/"].IsSet()) {
            mVirtualWidth = unsigned(mCtx["virtualScreen/width/"]);
        }
        if (mCtx["virtualScreen/height/"].IsSet()) {
            mVirtualHeight = unsigned(mCtx["virtualScreen/height/"]);
        }
    } catch (const dudo::Error &e) {
        ReadFailed("virtualScreen/", e);
    }
    *width = mVirtualWidth;
    *height = mVirtualHeight;
}

void MKS::GetGuestTopologyLimits(uint32 *boundingWidth, uint32 *boundingHeight, uint32 *numDisplays)
{
    const struct {
        const char *node;
        uint32 *member;
    } limits[] = {{"guestTopologyLimits/boundingWidth/", &mBoundingWidth},
                  {"guestTopologyLimits/boundingHeight/", &mBoundingHeight},
                  {"guestTopologyLimits/numDisplays/", &mNumDisplays}};
    for (const auto &limit : limits) {
        try {
            if (mCtx[limit.node].IsSet()) {
                *limit.member = unsigned(mCtx[limit.node]);
            }
        } catch (const dudo::Error &e) {
            ReadFailed(limit.node, e);
        }
    }
    *boundingWidth = mBoundingWidth;
    *boundingHeight = mBoundingHeight;
    *numDisplays = mNumDisplays;
}

bool MKS::GetGuestHintFullScreen()
{
    try {
        if (mCtx["guestHints/fullscreen/"].IsSet()) {
            mGuestHintFullScreen = bool(mCtx["guestHints/fullscreen/"]);
        }
    } catch (const dudo::Error &e) {
        ReadFailed("guestHints/fullscreen/", e);
    }
    return mGuestHintFullScreen;
}

bool MKS::GetGuestTopology(std::vector<Rect> *topology)
{
    std::vector<Rect> read;
    try {
        for (dudo::ChildIterator it(mCtx, "guestTopology/#/"); it.IsValid(); ++it) {
            const utf::string element = *it;
            Rect r;
            Rect_SetXYWH(&r, int(mCtx[element + "positionX"]), int(mCtx[element + "positionY"]),
                         int(mCtx[element + "width"]), int(mCtx[element + "height"]));
            read.push_back(r);
        }
        mGuestTopology = read;
    } catch (const dudo::Error &e) {
        // The last topology read stands; this read found no monitor.
        ReadFailed("guestTopology/", e);
        *topology = mGuestTopology;
        return false;
    }
    bool published = !mGuestTopology.empty();
    if (!published) {
        mGuestTopology.push_back(DefaultScreen());
    }
    *topology = mGuestTopology;
    return published;
}

void MKS::OnWindowSizeChanged()
{
    uint32 width, height;
    GetWindowSize(&width, &height);
    if (width == mLastWindowWidth && height == mLastWindowHeight) {
        return;
    }
    mLastWindowWidth = width;
    mLastWindowHeight = height;
    windowSizeChanged.emit();
}

void MKS::OnVirtualScreenChanged()
{
    uint32 width, height;
    GetVirtualScreenSize(&width, &height);
    if (width == mLastVirtualWidth && height == mLastVirtualHeight) {
        return;
    }
    mLastVirtualWidth = width;
    mLastVirtualHeight = height;
    virtualScreenChanged.emit();
}

void MKS::OnGuestTopologyChanged()
{
    std::vector<Rect> topology;
    GetGuestTopology(&topology);
    bool same = topology.size() == mLastGuestTopology.size();
    for (size_t i = 0; same && i < topology.size(); i++) {
        same = Rect_IsEqual(&topology[i], &mLastGuestTopology[i]);
    }
    if (same) {
        return;
    }
    mLastGuestTopology = topology;
    guestTopologyChanged.emit();
}

}  // namespace cui
