// The password change of a managed VM: the user's answer in the change-password dialog is
// checked against the VM's policies and sent to the host services. The passwords are wiped
// once they are written into the command and never logged.
#include <memory>
#include <vector>

#include "castrelGuestLogin.h"
#include "cuiDlg.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiPolicyState.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "dudoError.h"
#include "dudoLayoutCmd.h"
#include "dudoLayoutMgr.h"

namespace cui {

namespace {

const int kPolicyRejected = -54;
const int kKeepOpen = 0;
const int kSent = 1;
const int kFinished = 2;

// Overwrites the texts' bytes when it goes out of scope.
class TextWiper {
public:
    TextWiper(std::initializer_list<utf::string *> texts) : mTexts(texts) {}
    ~TextWiper()
    {
        for (utf::string *text : mTexts) {
            CastrelWipeBytes(const_cast<char *>(text->c_str()), text->ustr().raw().size());
        }
    }

private:
    std::vector<utf::string *> mTexts;
};

// Whether a dialog still exists, for the slots that run after the answer.
std::shared_ptr<bool> Alive(Dlg *dlg)
{
    auto alive = std::make_shared<bool>(true);
    dlg->destroyed.connect([alive] { *alive = false; });
    return alive;
}

void ShowAgain(Dlg *dlg, const std::shared_ptr<bool> &alive)
{
    if (*alive) {
        dlg->Show();
    }
}

}  // namespace

void VM::ChangePassword(const DoneSlot &done, const AbortSlot &abort, bool ad,
                        const utf::string &username, const utf::string &domain)
{
    DlgMgr *dlgMgr = GetDlgMgr();
    DlgChangePassword *dlg = dlgMgr != nullptr ? dlgMgr->NewChangePassword("") : nullptr;
    if (dlg == nullptr) {
        CallAbort(abort, false,
                  Error("The password of this virtual machine cannot be changed here."));
        return;
    }
    dlg->response.connect(
        sigc::track_obj([this, dlg, ad, username, domain, done,
                         abort] { return ChangePassword(dlg, ad, username, domain, done, abort); },
                        *this));
}

int VM::ChangePassword(DlgChangePassword *dlg, bool ad, const utf::string &username,
                       const utf::string &domain, const DoneSlot &done, const AbortSlot &abort)
{
    if (dlg->IsCancelled()) {
        ReportCancelled(abort);
        return kFinished;
    }
    utf::string oldPassword = dlg->GetOldPassword();
    utf::string newPassword = dlg->GetNewPassword();
    utf::string confirmation = dlg->GetConfirmation();
    TextWiper wiper{&oldPassword, &newPassword, &confirmation};
    if (newPassword != confirmation) {
        DlgMgr *dlgMgr = GetDlgMgr();
        DlgError *error =
            dlgMgr == nullptr
                ? nullptr
                : dlgMgr->NewError(GetLocalString("@&!*@*@(msg.cui.changePassword.mismatch)New "
                                                  "password and confirmation do not match"),
                                   utf::string());
        if (error != nullptr) {
            error->destroyed.connect(sigc::bind(&ShowAgain, dlg, Alive(dlg)));
        }
        return kKeepOpen;
    }
    try {
        policy::PolicyState *policies = GetPolicyState();
        if (policies == nullptr) {
            throw NullPointerError();
        }
        policies->CheckPasswordStrength(newPassword);
    } catch (const dudo::Error &e) {
        if (e.GetCode() != kPolicyRejected) {
            CallAbort(abort, false, dudo::Error(utf::string(e.what())));
            return kFinished;
        }
        DlgMgr *defaultMgr = mDefaultDlgMgr.Get();
        if (defaultMgr == nullptr) {
            throw NullPointerError();
        }
        defaultMgr->NewError(e.what(), utf::string());
        return kKeepOpen;
    } catch (const Error &e) {
        CallAbort(abort, false, e);
        return kFinished;
    }
    std::shared_ptr<bool> alive = Alive(dlg);
    try {
        dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(mDUDOPath + "cmd/##/", "changePwd");
        cmd.In("oldPwd/") = oldPassword;
        cmd.In("newPwd/") = newPassword;
        cmd.In("ad/") = dudo::Value(ad);
        cmd.In("username/") = username;
        cmd.In("domain/") = domain;
        cmd->mDoneSignal.connect(sigc::track_obj(
            [this, dlg, alive, done](const dudoLayout::rpc::CmdImpl::Ref &) {
                if (*alive) {
                    OnChangePasswordDone(dlg, done);
                } else {
                    done();
                }
            },
            *this));
        cmd->mErrorSignal.connect(sigc::track_obj(
            [this, dlg, alive](const dudo::Error &e) {
                if (*alive) {
                    OnChangePasswordFailed(e, dlg);
                }
            },
            *this));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        OnChangePasswordFailed(e, dlg);
        return kKeepOpen;
    }
    return kSent;
}

void VM::OnChangePasswordDone(DlgChangePassword *dlg, const DoneSlot &done)
{
    dlg->Close();
    done();
}

void VM::OnChangePasswordFailed(const Error &error, DlgChangePassword *dlg)
{
    DlgMgr *dlgMgr = GetDlgMgr();
    if (dlgMgr != nullptr) {
        dlgMgr->NewError(
            Format(GetLocalString("@&!*@*@(msg.cui.changePassword.failed)Failed to change the "
                                  "password: %s")
                       .c_str(),
                   error.what()),
            utf::string());
    }
    dlg->Show();
}

}  // namespace cui
