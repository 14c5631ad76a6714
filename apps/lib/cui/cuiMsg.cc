#include "cuiMsg.h"

#include "cuiDlg.h"
#include "cuiGlobal.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "dudoError.h"
#include "log.h"

namespace cui {

Msg::Msg(const utf::string &path, VM *vm) : mCtx(NewCtx()), mVM(vm)
{
    mCtx->SetCurrentPath(path);
    mVM->destroyed.connect(sigc::mem_fun(*this, &Msg::OnVMDestroying));
}

Msg::~Msg() = default;

void Msg::Process(bool answerWithoutAsking)
{
    mCtx->Register("input/choice/", sigc::mem_fun(*this, &Msg::OnAnswered), false);
    // The VM process may also withdraw the entry.
    mCtx->Register("type/", sigc::mem_fun(*this, &Msg::OnTypeChanged), false);
    if (IsAnswered()) {
        delete this;
        return;
    }
    if (answerWithoutAsking) {
        Reply(GetChoice(true), ErrorSlot());
    } else {
        Show();
    }
}

int Msg::GetChoice(bool)
{
    return 0;
}

bool Msg::IsAnswered()
{
    return !utf::string(mCtx->Get("input/choice/")).empty();
}

DlgMgr *Msg::GetDlgMgr()
{
    return mVM != nullptr ? mVM->GetDlgMgr() : nullptr;
}

utf::string Msg::GetText()
{
    return mCtx->Get("text/");
}

int Msg::GetInt(const utf::string &path, int fallback)
{
    try {
        return mCtx->IsSet(path) ? int(mCtx->Get(path)) : fallback;
    } catch (const dudo::Error &e) {
        Log("cui::Msg: %s: %s\n", path.c_str(), e.what());
        return fallback;
    }
}

void Msg::Reply(int choice, const ErrorSlot &abort)
{
    try {
        mCtx->BeginTransaction();
        if (IsAnswered()) {
            mCtx->EndTransaction(false, {}, {});
            abort(dudo::Error(DUDO_E_STALE_DATA));
            return;
        }
        mCtx->Set("input/choice/", choice);
        mCtx->EndTransaction(
            true, [abort](const dudo::Error &e) { abort(e); }, [this] { mReplied = true; });
    } catch (const dudo::Error &e) {
        // A write that failed leaves the transaction open: the next reply needs it closed.
        if (mCtx->InTransaction()) {
            mCtx->EndTransaction(false, {}, {});
        }
        abort(e);
    }
}

void Msg::AttachDialog(Dlg *dlg)
{
    if (dlg == nullptr) {
        return;
    }
    mDlg = dlg;
    if (mVM != nullptr) {
        mVM->HoldReleaseEvent(true);
    }
    dlg->response.connect(sigc::mem_fun(*this, &Msg::OnResponse));
    dlg->destroyed.connect(sigc::mem_fun(*this, &Msg::OnDlgDestroyed));
}

void Msg::End()
{
    if (mDlg != nullptr) {
        mDlg->Close();
    } else {
        delete this;
    }
}

void Msg::OnAnswered()
{
    if (IsAnswered()) {
        End();
    }
}

void Msg::OnTypeChanged()
{
    // An entry the VM process removed waits for nobody; answering would bring it back.
    if (!mCtx->IsSet("type/")) {
        End();
    }
}

int Msg::OnResponse()
{
    // A second answer of this UI is no answer of another user's.
    if (!mReplied) {
        Reply(GetChoice(false), sigc::mem_fun(*this, &Msg::OnReplyError));
    }
    return Dlg::HIDE;
}

void Msg::OnDlgDestroyed()
{
    if (mVM != nullptr) {
        mVM->HoldReleaseEvent(false);
    }
    delete this;
}

void Msg::OnReplyError(const Error &error)
{
    const auto *dudoError = dynamic_cast<const dudo::Error *>(&error);
    int code = dudoError != nullptr ? dudoError->GetCode() : DUDO_E_FAIL;
    DlgMgr *mgr = GetDlgMgr();
    if (code == DUDO_E_PIPE_READ_FAILED) {
        return;  // the VM process has gone
    }
    if (mgr == nullptr) {
        Log("cui::Msg: reply failed: %s\n", error.what());
    } else if (code == DUDO_E_STALE_DATA) {
        mgr->NewWarning(GetLocalString("@&!*@*@(msg.cui.Msg.DlgReplied.otherUser)Another user "
                                       "responded to the dialog before you did, and that "
                                       "response took precedence over yours. Choose menu item "
                                       "VM > Connected Users to see a list of all users who "
                                       "are currently interacting with this virtual machine."),
                        utf::string());
    } else {
        mgr->NewError(Format(GetLocalString("@&!*@*@(msg.cui.Msg.DlgReplied.failed)Failed to "
                                            "reply to the dialog: %s")
                                 .c_str(),
                             error.what()),
                      utf::string());
    }
}

void MsgInfo::Show()
{
    DlgMgr *mgr = GetDlgMgr();
    AttachDialog(mgr != nullptr ? mgr->NewInfo(GetText(), mTitle) : nullptr);
}

void MsgWarning::Show()
{
    DlgMgr *mgr = GetDlgMgr();
    AttachDialog(mgr != nullptr ? mgr->NewWarning(GetText(), mTitle) : nullptr);
}

void MsgError::Show()
{
    DlgMgr *mgr = GetDlgMgr();
    Dlg *dlg = mgr != nullptr ? mgr->NewError(GetText(), mTitle) : nullptr;
    if (dlg == nullptr) {
        // Nobody would answer: the VM process gets the choice an ignored error gets.
        Reply(GetChoice(true), ErrorSlot());
        return;
    }
    AttachDialog(dlg);
}

}  // namespace cui
