/*
 * Asks an OK/Cancel question that can be suppressed: the constructor first tries to have it
 * answered without asking, and mAsk records whether that failed.
 */
#include "cuiMsgSQuestion.h"

#include "cuiDlg.h"
#include "cuiMsgHint.h"

namespace cui {

MsgSQuestion::MsgSQuestion(const utf::string &path, VM *vm)
    : MsgQuestion(path, vm), Suppressible(utf::string())
{
    mAsk = !MsgHint::AnswerIfSuppressed(mCtx, *this);
}

int MsgSQuestion::GetChoice(bool useDefault)
{
    if (useDefault) {
        return GetDefaultChoice();
    }
    auto *dlg = dynamic_cast<DlgSQuestion *>(mDlg);
    if (dlg == nullptr) {
        return 0;
    }
    int choice = dlg->GetChoice();
    // Cancel is choice 1, so a ticked box is ignored when the user cancels.
    if (choice == 0 && dlg->IsSuppressed()) {
        Suppress(AbortSlot(), DoneSlot());
    }
    return choice;
}

void MsgSQuestion::Show()
{
    DlgMgr *mgr = GetDlgMgr();
    if ((mAsk || !IsHintEnabled(false)) && mgr != nullptr) {
        AttachDialog(mgr->NewSQuestion(GetText(), {kOK.Get(), kCancel.Get()}, 1, 0, mTitle));
    }
}

}  // namespace cui
