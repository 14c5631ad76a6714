#include "cuiDlgProgress.h"

namespace cui {

DlgProgress::~DlgProgress()
{
    Detach();
}

void DlgProgress::Detach()
{
    for (sigc::connection &c : mConnections) {
        c.disconnect();
    }
    mConnections.clear();
    mProgress.reset();
}

void DlgProgress::SetProgress(const progress::Progress::Ref &progress)
{
    // The old progress's signals would otherwise still drive this dialog.
    progress::Progress::Ref keep = progress;
    Detach();
    mProgress = keep;
    if (!mProgress) {
        return;
    }
    progress::Progress *p = mProgress.operator->();
    mConnections.push_back(p->percentChanged.connect([this, p] { SetPercent(p->GetPercent()); }));
    mConnections.push_back(p->textChanged.connect([this, p] { SetText(p->GetText()); }));
    mConnections.push_back(
        p->cancellableChanged.connect([this, p] { SetCancellable(p->IsCancellable()); }));
    mConnections.push_back(p->finished.connect([this] { OnProgressDone(); }));
    if (!mResponse.connected()) {
        mResponse = response.connect([this] { return OnResponse(); });
    }
}

void DlgProgress::OnProgressDone()
{
    Close();
}

int DlgProgress::OnResponse()
{
    if (mProgress) {
        mProgress->Cancel();
    }
    return HIDE;
}

}  // namespace cui
