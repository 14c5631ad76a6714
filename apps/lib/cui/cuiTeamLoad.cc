// Loading a team: the repair of missing members, asked of the user one issue at a time, then
// the opening of the members one after another.
#include <stdlib.h>

#include "castrelEvents.h"
#include "castrelHost.h"
#include "castrelRepair.h"
#include "castrelTeam.h"
#include "castrelVMEvents.h"
#include "cuiDlg.h"
#include "cuiGlobal.h"
#include "cuiScheduler.h"
#include "cuiTeam.h"
#include "cuiText.h"
#include "cuiVMMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

// Issues of Quib_FindNextRepairIssue for a team.
enum {
    ISSUE_NONE = 0,
    ISSUE_MEMBER_FAILED_TO_OPEN = 3,
    ISSUE_FOREIGN_MEMBER = 4,
    ISSUE_MEMBER_CONFIG_MISSING = 7,
};

// Repairs of Quib_RepairHandleState.
enum {
    REPAIR_LOCATE_MEMBER = 1,
    REPAIR_MEMBER_CONFIG_MOVED = 3,
    REPAIR_REMOVE_MEMBER = 4,
};

// What the question is about: the member's configuration, or the member itself.
enum {
    KIND_CONFIG = 0,
    KIND_MEMBER = 1,
};

enum { BUTTON_BROWSE = 0, BUTTON_REMOVE = 1, BUTTON_CANCEL = 2 };

void CheckKind(int kind)
{
    if (kind != KIND_CONFIG && kind != KIND_MEMBER) {
        NOT_IMPLEMENTED();
    }
}

}  // namespace

std::shared_ptr<const Error> CopyError(const Error &error)
{
    if (auto *automation = dynamic_cast<const castrel::Error *>(&error)) {
        return std::make_shared<castrel::Error>(*automation);
    }
    if (auto *open = dynamic_cast<const OpenVMError *>(&error)) {
        return std::make_shared<OpenVMError>(*open);
    }
    return std::make_shared<Error>(error);
}

void Team::Load(const AbortSlot &abort, const DoneSlot &done)
{
    if (mLoaded) {
        done();
        return;
    }
    CheckForProblems(abort,
                     sigc::bind(sigc::mem_fun(*this, &Team::LoadVMsInternal), 0, abort, done));
}

void Team::CheckForProblems(const AbortSlot &abort, const DoneSlot &done)
{
    char *text = nullptr;
    int32 member = 0;
    int32 issue = Quib_FindNextRepairIssue(mHandle, 1, 0, &text, &member);
    utf::string path(text != nullptr ? text : "");
    Quib_FreeBuffer(text);
    switch (issue) {
        case ISSUE_NONE:
            done();
            break;
        case ISSUE_MEMBER_FAILED_TO_OPEN:
        case ISSUE_FOREIGN_MEMBER:
            AskAboutMissingVM(path, KIND_MEMBER, abort, done);
            break;
        case ISSUE_MEMBER_CONFIG_MISSING:
            AskAboutMissingVM(path, KIND_CONFIG, abort, done);
            break;
        default:
            // Nothing here repairs it: the load ends instead of waiting for ever.
            Warning("cui::Team::CheckForProblems: Unhandled repair issue: %u\n", (unsigned)issue);
            CallAbort(abort, false,
                      Error(Format(GetLocalString("@&!*@*@(msg.cui.team.unhandledRepairIssue)The "
                                                  "team has a problem that cannot be repaired "
                                                  "here (issue %d).")
                                       .c_str(),
                                   (int)issue)));
            break;
    }
}

void Team::AskAboutMissingVM(utf::string path, int kind, AbortSlot abort, DoneSlot done)
{
    CheckKind(kind);
    utf::string text =
        Format(GetLocalString("@&!*@*@(msg.cui.team.checkForProblems.missingVM)This team cannot "
                              "find the member virtual machine \"%s\". To open this team, you "
                              "must browse to find the missing virtual machine, or you must "
                              "remove it from the team.")
                   .c_str(),
               path.c_str());
    std::vector<utf::string> buttons = {GetLocalString("@&!*@*@(button.browse)_Browse..."),
                                        GetLocalString("@&!*@*@(button.remove)_Remove"),
                                        GetLocalString("@&!*@*@(button.cancel)Cancel")};
    DlgQuestion *dlg =
        GetDlgMgr()->NewQuestion(text, buttons, BUTTON_CANCEL, BUTTON_BROWSE, utf::string(), 0);
    dlg->response.connect(
        sigc::bind(sigc::mem_fun(*this, &Team::OnMissingVMAnswer), dlg, path, kind, abort, done));
}

int Team::OnMissingVMAnswer(DlgQuestion *dlg, utf::string path, int kind, AbortSlot abort,
                            DoneSlot done)
{
    CheckKind(kind);
    switch (dlg->GetChoice()) {
        case BUTTON_BROWSE: {
            utf::string dir, file;
            SplitPath(path, &dir, &file);
            std::vector<DlgFileBrowser::Filter> filter = {kind == KIND_CONFIG ? filters::VMs
                                                                              : filters::XmlVMs};
            DlgFileBrowser *browser = GetDlgMgr()->NewFileBrowser(
                GetHost(),
                GetLocalString("@&!*@*@(msg.team.browseForVMs.title)Browse for missing virtual "
                               "machine"),
                dir, file, filter, 0);
            browser->response.connect(sigc::bind(sigc::mem_fun(*this, &Team::OnMissingVMFileChosen),
                                                 browser, path, kind, abort, done));
            browser->Show();
            break;
        }
        case BUTTON_REMOVE:
            StartRepair(REPAIR_REMOVE_MEMBER, 0, utf::string(), path, kind, abort, done);
            break;
        default:
            abort(true, castrel::Error(QUIB_E_CANCELLED));
            break;
    }
    return Dlg::DESTROY;
}

int Team::OnMissingVMFileChosen(DlgFileBrowser *browser, utf::string path, int kind,
                                AbortSlot abort, DoneSlot done)
{
    CheckKind(kind);
    if (browser->GetResult() != 0) {
        AskAboutMissingVM(path, kind, abort, done);
        return Dlg::DESTROY;
    }
    utf::string chosen = browser->GetPath();
    Log("Supplied found file: %s\n", chosen.c_str());
    StartRepair(kind == KIND_CONFIG ? REPAIR_MEMBER_CONFIG_MOVED : REPAIR_LOCATE_MEMBER, 1, chosen,
                path, kind, abort, done);
    return Dlg::DESTROY;
}

void Team::StartRepair(int repairKind, uint32 option, const utf::string &file,
                       const utf::string &path, int kind, const AbortSlot &abort,
                       const DoneSlot &done)
{
    auto *callback = new castrel::Callback();
    callback->ConnectAbort(
        sigc::bind(sigc::mem_fun(*this, &Team::OnRepairFailure), path, kind, abort, done));
    callback->ConnectDone(sigc::bind(sigc::mem_fun(*this, &Team::CheckForProblems), abort, done));
    Quib_RepairHandleState(mHandle, repairKind, option, file.empty() ? nullptr : file.c_str(),
                           &castrel::Callback::EventProc, callback);
}

void Team::OnRepairFailure(bool cancelled, const Error &error, utf::string path, int kind,
                           AbortSlot abort, DoneSlot done)
{
    AskAboutMissingVM(path, kind, abort, done);
    utf::string reason = error.what();
    auto *automation = dynamic_cast<const castrel::Error *>(&error);
    if (automation != nullptr && automation->GetCode() == QUIB_E_NEED_DIFFERENT_REPAIR) {
        reason = GetLocalString(
            "@&!*@*@(msg.cui.team.needDifferentRepair)The team cannot be repaired this way");
    }
    if (!cancelled) {
        GetDlgMgr()->NewError(
            Format(GetLocalString(
                       "@&!*@*@(msg.cui.team.onRepairFailure)Error while attempting to repair "
                       "team: %s.")
                       .c_str(),
                   reason.c_str()),
            utf::string());
    }
}

void Team::LoadVMsInternal(int index, AbortSlot abort, DoneSlot done)
{
    int32 count = 0;
    if (QuibTeam_GetNumVMs(mHandle, &count) != QUIB_OK) {
        NOT_IMPLEMENTED();
    }
    if (index >= count) {
        Subscribe();
        mVMsValid = false;
        mStartupOrderValid = false;
        mLoaded = true;
        OnStateEvent(mHandle, QUIB_EVENTTYPE_HANDLE_SAVED, 0, this);
        OnPowerStateEvent(mHandle, QUIB_EVENTTYPE_VM_POWER_STATE, 0, this);
        done();
        return;
    }
    try {
        char *text = nullptr;
        QuibError err = QuibTeam_GetRUXPathname(mHandle, index, &text);
        const bool hasPath = text != nullptr;
        utf::string path(hasPath ? text : "");
        Quib_FreeBuffer(text);
        if (err != QUIB_OK) {
            throw castrel::Error(err);
        }
        if (!hasPath) {
            throw Error(
                GetLocalString("@&!*@*@(msg.cui.loadVMsInternal.missingVM)A member "
                               "virtual machine could not be found"));
        }
        GetVMMgr()->OpenVMSimple(
            path, false, GetDlgMgr(),
            sigc::hide(sigc::bind(sigc::mem_fun(*this, &Team::OnVMLoaded), index, abort, done)),
            sigc::bind(sigc::mem_fun(*this, &Team::OnVMOpenFailed), index, abort));
    } catch (const Error &e) {
        OnLoadVMsFailed(false, e, index, abort);
    }
}

void Team::OnVMLoaded(VM *, int index, AbortSlot abort, DoneSlot done)
{
    ScheduleCallback(
        sigc::bind(sigc::mem_fun(*this, &Team::LoadVMsInternal), index + 1, abort, done), 0);
}

void Team::OnVMOpenFailed(bool cancelled, const Error &error, int index, AbortSlot abort)
{
    ScheduleCallback(sigc::bind(sigc::mem_fun(*this, &Team::OnVMOpenFailedLater), cancelled,
                                CopyError(error), index, abort),
                     0);
}

void Team::OnVMOpenFailedLater(bool cancelled, std::shared_ptr<const Error> error, int index,
                               AbortSlot abort)
{
    OnLoadVMsFailed(cancelled, *error, index, abort);
}

}  // namespace cui
