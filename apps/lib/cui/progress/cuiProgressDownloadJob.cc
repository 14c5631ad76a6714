#include "cuiProgressDownloadJob.h"

namespace cui::progress {

ProgressDownloadJob::ProgressDownloadJob(DoneSignal &jobDone, AbortSignal &jobAborted,
                                         ProgressSignal &jobProgress,
                                         const sigc::slot<void> &cancel, bool background,
                                         bool blocking)
    : mCancelSlot(cancel), mBlocking(blocking), mBackground(background)
{
    jobDone.connect(sigc::mem_fun(*this, &ProgressDownloadJob::OnJobDone));
    jobAborted.connect(sigc::hide(sigc::hide(sigc::mem_fun(*this, &ProgressDownloadJob::OnJobDone))));
    jobProgress.connect(sigc::mem_fun(*this, &ProgressDownloadJob::OnJobProgress));
}

ProgressDownloadJob::~ProgressDownloadJob() = default;

void ProgressDownloadJob::Cancel()
{
    if (!mCancelSlot.empty() && !mCancelSlot.blocked()) {
        mCancelSlot();
    }
}

void ProgressDownloadJob::OnJobDone()
{
    if (!IsDone()) {
        Finish();
    }
}

void ProgressDownloadJob::OnJobProgress(int percent, const utf::string &text)
{
    int clamped = percent < 0 ? 0 : percent;
    if (clamped != GetPercent()) {
        SetPercent(clamped);
    }
    if (!text.empty()) {
        SetText(text);
    }
}

}  // namespace cui::progress
