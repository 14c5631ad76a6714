/*
 * Ties a progress dialog to one progress object at a time: its changes drive the dialog, its end
 * closes the dialog, and the dialog's answer cancels it.
 */
#include "cuiDlgProgress.h"

#include <sigc++/adaptors/track_obj.h>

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
    // The copy in keep matters when the argument is mProgress itself, which Detach resets.
    Detach();
    mProgress = keep;
    if (!mProgress) {
        return;
    }
    progress::Progress *p = mProgress.operator->();
    mConnections.push_back(p->percentChanged.connect(
        sigc::track_obj([this, p] { SetPercent(p->GetPercent()); }, *this)));
    mConnections.push_back(
        p->textChanged.connect(sigc::track_obj([this, p] { SetText(p->GetText()); }, *this)));
    mConnections.push_back(p->cancellableChanged.connect(
        sigc::track_obj([this, p] { SetCancellable(p->IsCancellable()); }, *this)));
    mConnections.push_back(
        p->finished.connect(sigc::track_obj([this] { OnProgressDone(); }, *this)));
    // The response slot reads mProgress when it runs, so one connection serves every later
    // progress.
    if (!mResponse.connected()) {
        mResponse = response.connect(sigc::track_obj([this] { return OnResponse(); }, *this));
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
    // Hidden, not deleted: the finished signal still has to close the dialog.
    return HIDE;
}

}  // namespace cui
