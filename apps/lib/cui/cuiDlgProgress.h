// The progress dialog: a status text, a bar and a Cancel button, drawn by the UI layer. Once a
// progress is attached the dialog follows its changes, passes Cancel on to it and closes
// when it is done.
#pragma once

#include <vector>

#include "cuiDlg.h"
#include "cuiProgress.h"

namespace cui {

class DlgProgress : public virtual Dlg {
public:
    DlgProgress() = default;
    // Cuts every connection to the progress and drops its reference.
    ~DlgProgress() override;

    // Shows and enables Cancel when true.
    virtual void SetCancellable(bool cancellable) = 0;
    virtual void SetText(const utf::string &text) = 0;
    // 0 changes nothing: an indeterminate bar stays so.
    virtual void SetPercent(int percent) = 0;

    // Follows progress from its next change on (the dialog already shows its text); a
    // progress attached earlier is let go.
    void SetProgress(const progress::Progress::Ref &progress);

private:
    void Detach();
    void OnProgressDone();
    // Cancel: the dialog goes off the screen and waits for the progress to end.
    int OnResponse();

    progress::Progress::Ref mProgress;
    std::vector<sigc::connection> mConnections;
    sigc::connection mResponse;
};

}  // namespace cui
