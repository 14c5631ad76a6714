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

ProgressVMBackgroundJobDUDO::ProgressVMBackgroundJobDUDO(const utf::string &jobPath)
    : mCtx(NewCtx())
{
    mCtx->SetCurrentPath(jobPath);
    mProgressCb = mCtx[kPercent].Register(
        sigc::mem_fun(*this, &ProgressVMBackgroundJobDUDO::OnProgressChanged), false);
    OnProgressChanged();
    mTextCb = mCtx[kText].Register(
        sigc::mem_fun(*this, &ProgressVMBackgroundJobDUDO::OnTextChanged), false);
    OnTextChanged();
    mAllowCancelCb = mCtx[kAllowCancel].Register(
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
        mCtx["cancel/"] = true;
    } catch (const dudo::Error &e) {
        Log("%s: error cancelling progress: %s.\n", "Cancel", e.what());
    }
}

bool ProgressVMBackgroundJobDUDO::JobPresent()
{
    if (IsDone()) {
        return false;
    }
    if (!mCtx->IsSet("")) {
        Finish();
        return false;
    }
    return true;
}

void ProgressVMBackgroundJobDUDO::Finish()
{
    if (mProgressCb != nullptr) {
        mCtx[kPercent].Unregister(mProgressCb);
    }
    if (mTextCb != nullptr) {
        mCtx[kText].Unregister(mTextCb);
    }
    if (mAllowCancelCb != nullptr) {
        mCtx[kAllowCancel].Unregister(mAllowCancelCb);
    }
    mProgressCb = mTextCb = mAllowCancelCb = nullptr;
    Progress::Finish();
}

void ProgressVMBackgroundJobDUDO::OnProgressChanged()
{
    if (JobPresent()) {
        int percent = mCtx[kPercent];
        SetPercent(percent < 0 ? 0 : percent);
    }
}

void ProgressVMBackgroundJobDUDO::OnTextChanged()
{
    if (JobPresent()) {
        SetText(mCtx[kText]);
    }
}

void ProgressVMBackgroundJobDUDO::OnAllowCancelChanged()
{
    if (JobPresent()) {
        SetCancellable(bool(mCtx[kAllowCancel]));
    }
}

}  // namespace cui::progress
