// The progress of one element of a VM's background-job array: it follows the element's
// "progress/", "text/" and "allowCancel/" and ends when the element disappears. A cancel
// sets the element's "cancel/".
#pragma once

#include "cuiProgress.h"
#include "dudoProxy.h"

namespace cui::progress {

class ProgressVMBackgroundJobDUDO : public Progress {
public:
    using Ref = Glib::RefPtr<ProgressVMBackgroundJobDUDO>;

    // jobPath: the element, absolute and ending in "/". An element that is gone already
    // finishes the progress before the constructor returns.
    explicit ProgressVMBackgroundJobDUDO(const utf::string &jobPath);
    ~ProgressVMBackgroundJobDUDO() override;

    void Cancel() override;
    bool IsBlocking() const override { return false; }
    bool IsBackground() const override { return true; }

private:
    void OnProgressChanged();
    void OnTextChanged();
    void OnAllowCancelChanged();
    // False (after finishing the progress) once the element is gone.
    bool JobPresent();
    void Finish();

    dudo::Ctx ctx;
    dudo::Context::CallData *progressCb = nullptr;
    dudo::Context::CallData *textCb = nullptr;
    dudo::Context::CallData *allowCancelCb = nullptr;
};

}  // namespace cui::progress
