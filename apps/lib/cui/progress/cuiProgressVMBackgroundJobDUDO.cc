#include "cuiProgressVMBackgroundJobDUDO.h"

#include "cuiGlobal.h"
#include "dudoError.h"
#include "log.h"

namespace cui::progress {

namespace {

const char kPercent[] = "progress/";
const char kText[] = "text/";
const char kAllowCancel[] = "allowCancel/";

}  // namespace

ProgressVMBackgroundJobDUDO::ProgressVMBackgroundJobDUDO(const utf::string &jobPath) : ctx(NewCtx())
{
    ctx->SetCurrentPath(jobPath);
    progressCb = ctx[kPercent].Register(
        sigc::mem_fun(*this, &ProgressVMBackgroundJobDUDO::OnProgressChanged), false);
    OnProgressChanged();
    textCb = ctx[kText].Register(sigc::mem_fun(*this, &ProgressVMBackgroundJobDUDO::OnTextChanged),
                                 false);
    OnTextChanged();
    allowCancelCb = ctx[kAllowCancel].Register(
        sigc::mem_fun(*this, &ProgressVMBackgroundJobDUDO::OnAllowCancelChanged), false);
    OnAllowCancelChanged();
}

ProgressVMBackgroundJobDUDO::~ProgressVMBackgroundJobDUDO() = default;

void ProgressVMBackgroundJobDUDO::Cancel()
{
    if (IsDone()) {
        return;
    }
    try {
        ctx["cancel/"] = true;
    } catch (const dudo::Error &e) {
        Log("%s: error cancelling progress: %s.\n", "Cancel", e.what());
    }
}

bool ProgressVMBackgroundJobDUDO::JobPresent()
{
    if (IsDone()) {
        return false;
    }
    if (!ctx->IsSet("")) {
        Finish();
        return false;
    }
    return true;
}

void ProgressVMBackgroundJobDUDO::Finish()
{
    if (progressCb != nullptr) {
        ctx[kPercent].Unregister(progressCb);
    }
    if (textCb != nullptr) {
        ctx[kText].Unregister(textCb);
    }
    if (allowCancelCb != nullptr) {
        ctx[kAllowCancel].Unregister(allowCancelCb);
    }
    progressCb = textCb = allowCancelCb = nullptr;
    Progress::Finish();
}

void ProgressVMBackgroundJobDUDO::OnProgressChanged()
{
    if (JobPresent()) {
        int percent = ctx[kPercent];
        SetPercent(percent < 0 ? 0 : percent);
    }
}

void ProgressVMBackgroundJobDUDO::OnTextChanged()
{
    if (JobPresent()) {
        SetText(ctx[kText]);
    }
}

void ProgressVMBackgroundJobDUDO::OnAllowCancelChanged()
{
    if (JobPresent()) {
        SetCancellable(bool(ctx[kAllowCancel]));
    }
}

}  // namespace cui::progress
