// The progress of one component download: it follows the download's done, abort and
// progress signals and cancels through the slot it was given.
#pragma once

#include "cuiError.h"
#include "cuiProgress.h"

namespace cui::progress {

class ProgressDownloadJob : public Progress {
public:
    using DoneSignal = sigc::signal<void>;
    using AbortSignal = sigc::signal<void, bool, const cui::Error &>;
    using ProgressSignal = sigc::signal<void, int, const utf::string &>;

    // The signals of the download record; the connections end with either side.
    ProgressDownloadJob(DoneSignal &jobDone, AbortSignal &jobAborted, ProgressSignal &jobProgress,
                        const sigc::slot<void> &cancel, bool background, bool blocking);
    ~ProgressDownloadJob() override;

    bool IsCancellable() const override { return true; }
    // Calls the cancel slot, also once the download has ended.
    void Cancel() override;
    bool IsBlocking() const override { return mBlocking; }
    bool IsBackground() const override { return mBackground; }

private:
    void OnJobDone();
    void OnJobProgress(int percent, const utf::string &text);

    sigc::slot<void> mCancelSlot;
    bool mBlocking;
    bool mBackground;
};

}  // namespace cui::progress
