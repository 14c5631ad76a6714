#include "cuiConfirm.h"

#include "vm_assert.h"

namespace cui {

namespace {

// Escape answers with the second button.
constexpr int kCancelIndex = 1;

}  // namespace

const std::vector<LazyString> Confirm::yesNoButtons = Confirm::MakeButtons(
    LazyString("@&!*@*@(button.yes)_Yes"), LazyString("@&!*@*@(button.no)_No"));
const std::vector<LazyString> Confirm::okCancelButtons = Confirm::MakeButtons(
    LazyString("@&!*@*@(button.ok)OK"), LazyString("@&!*@*@(button.cancel)Cancel"));

std::vector<LazyString> Confirm::MakeButtons(const LazyString &first, const LazyString &second)
{
    return {first, second};
}

Confirm::Confirm(const utf::string &key, DlgMgr *dlgMgr, const utf::string &text,
                 const std::vector<LazyString> &buttons, int defaultIndex, int critical)
    : Suppressible(key),
      mDlgMgr(dlgMgr),
      mText(text),
      mButtons(buttons),
      mDefaultIndex(defaultIndex),
      mCritical(critical)
{
}

Confirm::~Confirm()
{
    destroyed.emit();
    destroyed.clear();
}

void Confirm::Show()
{
    if (IsHintEnabled(false)) {
        accepted.emit();
        unreference();
        return;
    }
    std::vector<utf::string> labels;
    for (const LazyString &button : mButtons) {
        labels.push_back(button.Get());
    }
    int (Confirm::*onResponse)() = &Confirm::OnResponse;
    if (mDlgMgr == nullptr) {
        mDlg = nullptr;
    } else if (IsSuppressible()) {
        mDlg = mDlgMgr->NewSQuestion(mText, labels, kCancelIndex, mDefaultIndex, utf::string());
        onResponse = &Confirm::OnSuppressibleResponse;
    } else {
        mDlg = mDlgMgr->NewQuestion(mText, labels, kCancelIndex, mDefaultIndex, utf::string(),
                                    mCritical);
    }
    if (mDlg == nullptr) {
        OnDlgDestroyed();  // nobody to ask: unanswered
        return;
    }
    mDlg->response.connect(sigc::mem_fun(*this, onResponse));
    mDlg->destroyed.connect(sigc::mem_fun(*this, &Confirm::OnDlgDestroyed));
}

void Confirm::Close()
{
    if (mDlg != nullptr) {
        mDlg->Close();
    }
}

int Confirm::Answer()
{
    mAnswered = true;
    int choice = mDlg->GetChoice();
    if (choice == 0) {
        accepted.emit();
    } else if (choice == 1) {
        declined.emit();
    } else {
        NOT_IMPLEMENTED();
    }
    return choice;
}

// A slot of accepted or declined may close the dialog, which drops the dialog's reference:
// both hold one of their own while they report.
int Confirm::OnResponse()
{
    reference();
    Answer();
    unreference();
    return Dlg::DESTROY;
}

int Confirm::OnSuppressibleResponse()
{
    reference();
    auto *box = dynamic_cast<DlgSuppress *>(mDlg);
    bool ticked = box != nullptr && box->IsSuppressed();
    if (Answer() == 0 && ticked) {
        // Kept until the recording ends, whichever way.
        reference();
        Suppress([this](bool, const Error &) { unreference(); }, [this] { unreference(); });
    }
    unreference();
    return Dlg::DESTROY;
}

void Confirm::OnDlgDestroyed()
{
    mDlg = nullptr;
    if (!mAnswered) {
        mAnswered = true;
        declined.emit();
    }
    unreference();
}

}  // namespace cui
