// The progress of a VM's busy state: percent, text and whether it can be cancelled come from
// "status/busy/" while "status/" is "busy". A cancel writes "status/busy/cancel/" in a
// transaction that has read "status/" since the busy subtree last changed, so a cancel that
// comes after the busy operation ended fails with stale data and tells the user.
#pragma once

#include "cuiProgress.h"
#include "dudoProxy.h"

namespace cui::progress {

class ProgressVMStatusDUDO : public Progress {
public:
    using Ref = Glib::RefPtr<ProgressVMStatusDUDO>;

    // vmPath: the VM's root, ending in "/".
    explicit ProgressVMStatusDUDO(const utf::string &vmPath);
    ~ProgressVMStatusDUDO() override;

    void Cancel() override;
    bool IsBlocking() const override { return true; }
    bool IsBackground() const override { return false; }
    // By the owner when the VM is no longer busy.
    void Finish();

private:
    void OnBusyChanged();
    void OnProgressChanged();
    void OnTextChanged();
    void OnAllowCancelChanged();
    // Runs store inside one reading transaction while the VM is busy. A read that fails is
    // logged and the last values stay.
    void ReadWhileBusy(const char *node, void (ProgressVMStatusDUDO::*store)(const char *));
    void StorePercent(const char *node);
    void StoreText(const char *node);
    void StoreCancellable(const char *node);
    void OnCancelFailed(const dudo::Error &error);

    dudo::Ctx watchCtx;
    dudo::Ctx cancelCtx;
    dudo::Context::CallData *busyCb = nullptr;
    dudo::Context::CallData *progressCb = nullptr;
    dudo::Context::CallData *textCb = nullptr;
    dudo::Context::CallData *allowCancelCb = nullptr;
};

}  // namespace cui::progress
