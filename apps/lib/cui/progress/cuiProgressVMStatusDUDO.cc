#include "cuiProgressVMStatusDUDO.h"

#include "cuiGlobal.h"
#include "cuiText.h"
#include "dudoError.h"
#include "log.h"

namespace cui::progress {

namespace {

const char kBusy[] = "status/busy/";
const char kPercent[] = "status/busy/progress/";
const char kText[] = "status/busy/text/";
const char kAllowCancel[] = "status/busy/allowCancel/";
const int kStaleData = -20;

}  // namespace

ProgressVMStatusDUDO::ProgressVMStatusDUDO(const utf::string &vmPath)
    : watchCtx(NewCtx()), cancelCtx(NewCtx())
{
    watchCtx->SetCurrentPath(vmPath);
    cancelCtx->SetCurrentPath(vmPath);
    cancelCtx->BeginTransaction();
    busyCb =
        watchCtx[kBusy].Register(sigc::mem_fun(*this, &ProgressVMStatusDUDO::OnBusyChanged), true);
    OnBusyChanged();
    progressCb = watchCtx[kPercent].Register(
        sigc::mem_fun(*this, &ProgressVMStatusDUDO::OnProgressChanged), false);
    OnProgressChanged();
    textCb =
        watchCtx[kText].Register(sigc::mem_fun(*this, &ProgressVMStatusDUDO::OnTextChanged), false);
    OnTextChanged();
    allowCancelCb = watchCtx[kAllowCancel].Register(
        sigc::mem_fun(*this, &ProgressVMStatusDUDO::OnAllowCancelChanged), false);
    OnAllowCancelChanged();
}

ProgressVMStatusDUDO::~ProgressVMStatusDUDO() = default;

void ProgressVMStatusDUDO::Cancel()
{
    if (IsDone()) {
        return;
    }
    try {
        cancelCtx["status/busy/cancel/"] = true;
    } catch (const dudo::Error &e) {
        Log("%s: error cancelling progress: %s.\n", "Cancel", e.what());
        return;
    }
    cancelCtx->EndTransaction(true, sigc::mem_fun(*this, &ProgressVMStatusDUDO::OnCancelFailed),
                              {});
}

void ProgressVMStatusDUDO::Finish()
{
    watchCtx[kBusy].Unregister(busyCb);
    watchCtx[kPercent].Unregister(progressCb);
    watchCtx[kText].Unregister(textCb);
    watchCtx[kAllowCancel].Unregister(allowCancelCb);
    busyCb = progressCb = textCb = allowCancelCb = nullptr;
    Progress::Finish();
}

void ProgressVMStatusDUDO::OnBusyChanged()
{
    // The read of "status/" makes a later cancel commit fail once the busy state ends.
    try {
        if (cancelCtx->InTransaction()) {
            cancelCtx->EndTransaction(false, {}, {});
        }
        cancelCtx->BeginTransaction();
        (void)cancelCtx->Get("status/");
    } catch (const dudo::Error &e) {
        Log("cui::progress::ProgressVMStatusDUDO: cannot restart the cancel transaction: %s\n",
            e.what());
    }
}

void ProgressVMStatusDUDO::OnProgressChanged()
{
    ReadWhileBusy(kPercent, &ProgressVMStatusDUDO::StorePercent);
}

void ProgressVMStatusDUDO::OnTextChanged()
{
    ReadWhileBusy(kText, &ProgressVMStatusDUDO::StoreText);
}

void ProgressVMStatusDUDO::OnAllowCancelChanged()
{
    ReadWhileBusy(kAllowCancel, &ProgressVMStatusDUDO::StoreCancellable);
}

void ProgressVMStatusDUDO::ReadWhileBusy(const char *node,
                                         void (ProgressVMStatusDUDO::*store)(const char *))
{
    bool ok = false;
    try {
        watchCtx->BeginTransaction();
        watchCtx->ReadTree("status/");
        if (watchCtx["status/"] == "busy") {
            (this->*store)(node);
        }
        ok = true;
    } catch (const dudo::Error &e) {
        Log("cui::progress::ProgressVMStatusDUDO: cannot read %s: %s\n", node, e.what());
    }
    if (watchCtx->InTransaction()) {
        watchCtx->EndTransaction(ok, {}, {});
    }
}

void ProgressVMStatusDUDO::StorePercent(const char *node)
{
    unsigned int percent = watchCtx[node];
    SetPercent(int(percent));
}

void ProgressVMStatusDUDO::StoreText(const char *node)
{
    SetText(watchCtx[node]);
}

void ProgressVMStatusDUDO::StoreCancellable(const char *node)
{
    SetCancellable(bool(watchCtx[node]));
}

void ProgressVMStatusDUDO::OnCancelFailed(const dudo::Error &error)
{
    if (error.GetCode() == kStaleData) {
        errorReported.emit(GetLocalString(
            "@&!*@*@(msg.cui.VM.ProgressReplied.notCancelled)The operation completed before "
            "you cancelled it."));
        return;
    }
    errorReported.emit(Format(
        GetLocalString("@&!*@*@(msg.cui.ProgressReplied.failed)Failed to cancel the progress "
                       "dialog: %s")
            .c_str(),
        error.what()));
}

}  // namespace cui::progress
