// The progress dialog: a status text, a bar and a Cancel button, drawn by the UI layer.
#pragma once

#include "cuiDlg.h"

namespace cui {

class DlgProgress : public virtual Dlg {
public:
    // Shows and enables Cancel when true.
    virtual void SetCancellable(bool cancellable) = 0;
    virtual void SetText(const utf::string &text) = 0;
    // 0 changes nothing: an indeterminate bar stays so.
    virtual void SetPercent(int percent) = 0;
};

}  // namespace cui
