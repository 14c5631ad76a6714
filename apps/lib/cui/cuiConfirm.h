// A two-button question before something the user may regret, with an optional hint key
// under which the user may ask never to be asked again. The caller connects to its signals,
// calls Show and forgets it: the confirmation keeps itself until it has been answered and its
// dialog is gone (and a ticked hint has been recorded).
#pragma once

#include <vector>

#include "cuiDlg.h"
#include "cuiLazyString.h"
#include "cuiSuppressible.h"
#include "dudoObject.h"

namespace cui {

class Confirm : public dudo::RefCounter, public sigc::trackable, private Suppressible {
public:
    // An empty key: the question cannot be suppressed. buttons: the accepting label, then the
    // declining one. critical: non-zero asks for the critical alert style (plain questions).
    Confirm(const utf::string &key, DlgMgr *dlgMgr, const utf::string &text,
            const std::vector<LazyString> &buttons, int defaultIndex, int critical);
    // Emits destroyed once.
    ~Confirm() override;

    // Asks, or accepts at once when the question is suppressed. Takes over the caller's
    // reference.
    void Show();
    // Closes the question's dialog; unanswered, that declines.
    void Close();

    static std::vector<LazyString> MakeButtons(const LazyString &first, const LazyString &second);
    static const std::vector<LazyString> yesNoButtons;
    static const std::vector<LazyString> okCancelButtons;

    sigc::signal<void> accepted;  // first button, or suppressed
    sigc::signal<void> declined;  // second button, or the dialog went unanswered
    sigc::signal<void> destroyed;

private:
    // The answer reported; the choice it read.
    int Answer();
    int OnResponse();
    int OnSuppressibleResponse();
    void OnDlgDestroyed();

    DlgMgr *mDlgMgr;
    utf::string mText;
    std::vector<LazyString> mButtons;
    int mDefaultIndex;
    bool mAnswered = false;
    DlgChoice *mDlg = nullptr;
    int mCritical;
};

}  // namespace cui
