// The console's view clip and scaling, its windows, recordings, screenshots and VNC error.
#include <cmath>
#include <sstream>

#include "asyncsocket.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiMks.h"
#include "cuiText.h"
#include "dudoContext.h"
#include "dudoLayoutMgr.h"
#include "log.h"

namespace cui {

namespace {

const char kRefusedScale[] =
    "The console cannot scale to a size of 0 or to a factor that is not "
    "above 0.";

}  // namespace

void MKS::SetViewClip(int x, int y, uint32 width, uint32 height)
{
    Commit(mCtx, "SetViewClip", [&] {
        mCtx["view/clip/x/"] = dudo::Value(x);
        mCtx["view/clip/y/"] = dudo::Value(y);
        mCtx["view/clip/width/"] = dudo::Value(unsigned(width));
        mCtx["view/clip/height/"] = dudo::Value(unsigned(height));
    });
}

void MKS::SetViewClip(const Rect &clip)
{
    SetViewClip(clip.left, clip.top, uint32(Rect_SaturatedWidth(&clip)),
                uint32(Rect_SaturatedHeight(&clip)));
}

Rect MKS::GetViewClip()
{
    dudo::ScopedTransaction transaction(mCtx);
    mCtx->ReadTree("view/clip/");
    int height = int(mCtx["view/clip/height/"]);
    int width = int(mCtx["view/clip/width/"]);
    int y = int(mCtx["view/clip/y/"]);
    int x = int(mCtx["view/clip/x/"]);
    transaction.Commit();
    Rect clip;
    Rect_SetXYWH(&clip, x, y, width, height);
    return clip;
}

void MKS::SetView(uint32 view)
{
    mCtx["view/val/"] = dudo::Value(unsigned(view));
}

void MKS::SetScale(double factor, const AbortSlot &abort, const DoneSlot &done)
{
    // Also refuses NaN.
    if (!(factor > 0)) {
        CallAbort(abort, false, Error(kRefusedScale));
        return;
    }
    std::ostringstream text;
    text << factor;
    SetScaleMode("scaleFactor", utf::string(text.str().c_str()), abort, done);
}

void MKS::SetScaleToWidth(int width, const AbortSlot &abort, const DoneSlot &done)
{
    if (width == 0) {
        CallAbort(abort, false, Error(kRefusedScale));
        return;
    }
    SetScaleMode("targetWidth", Format("%d", width), abort, done);
}

void MKS::SetScaleToHeight(int height, const AbortSlot &abort, const DoneSlot &done)
{
    if (height == 0) {
        CallAbort(abort, false, Error(kRefusedScale));
        return;
    }
    SetScaleMode("targetHeight", Format("%d", height), abort, done);
}

void MKS::SetScaleMode(const char *mode, const utf::string &value, const AbortSlot &abort,
                       const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(mCtx->GetCurrentPath() + "cmd/##/", "setScale");
        cmd.In("mode/") = dudo::Value(mode);
        cmd.In(utf::string("mode/") + mode + "/value/") = dudo::Value(value);
        InvokeScaleCmd(cmd, abort, done);
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, Error(e.what()));
    }
}

void MKS::InvokeScaleCmd(dudoLayout::rpc::Cmd &cmd, const AbortSlot &abort, const DoneSlot &done)
{
    if (!IsPresent()) {
        ReportCancelled(abort);
        return;
    }
    AbortSlot restoring;
    try {
        restoring = sigc::bind(sigc::mem_fun(*this, &MKS::OnScaleAbort), GetViewClip(), abort);
        SetViewClip(0, 0, 0, 0);
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(restoring));
        if (done) {
            cmd->ConnectDone(done);
        }
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(restoring ? restoring : abort, false, Error(e.what()));
    }
}

void MKS::OnScaleAbort(bool cancelled, const Error &error, Rect savedClip, const AbortSlot &abort)
{
    SetViewClip(savedClip);
    CallAbort(abort, cancelled, error);
}

uint32 MKS::GetMKSWindow(uint32 uiWindow)
{
    try {
        for (dudo::ChildIterator it = mCtx["consoles/local/#/"].Iterate(); it.IsValid(); ++it) {
            const utf::string element = *it;
            if (uiWindow == 0 || uiWindow == unsigned(mCtx[element + "uiWindow/"])) {
                return unsigned(mCtx[element + "mksWindow/"]);
            }
        }
    } catch (const dudo::Error &e) {
        ReadFailed("consoles/local/", e);
    }
    return 0;
}

int MKS::GetNumRecordings()
{
    int count = 0;
    try {
        for (dudo::ChildIterator it = mCtx["recordings/#/"].Iterate(); it.IsValid(); ++it) {
            count++;
        }
    } catch (const dudo::Error &e) {
        ReadFailed("recordings/", e);
    }
    return count;
}

void MKS::GetScreenshot(const AbortSlot &abort, const ScreenshotsSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(mCtx->GetCurrentPath() + "cmd/##/", "getScreenshot");
        cmd.In("multiMonitor/") = dudo::Value(true);
        cmd->mDoneSignal.connect(sigc::bind(sigc::ptr_fun(&ReadScreenshots), abort, done));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

utf::string MKS::GetVNCLastError()
{
    int code = 0;
    try {
        if (mCtx["vnc/lastError/"].IsSet()) {
            code = int(mCtx["vnc/lastError/"]);
        }
    } catch (const dudo::Error &e) {
        ReadFailed("vnc/lastError/", e);
    }
    return code != 0 ? GetLocalString(AsyncSocket_MsgError(code)) : utf::string();
}

}  // namespace cui
