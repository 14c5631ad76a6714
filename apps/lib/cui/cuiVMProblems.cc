// The repair issues of a VM opened through the automation library: what its companion file
// records against what is on disk. Repairs that need no answer run at once; a missing team is
// asked about.
#include <stdlib.h>

#include "castrelMsg.h"
#include "castrelRepair.h"
#include "castrelVM.h"
#include "cuiDlg.h"
#include "cuiFilePath.h"
#include "cuiGuard.h"
#include "cuiHost.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMStatus.h"
#include "log.h"

namespace cui {

namespace {

enum Issue {
    ISSUE_NONE = 0,
    ISSUE_INVALID_HANDLE = 1,
    ISSUE_LOCKED_HANDLE = 2,
    ISSUE_TEAM_MISSING_VM = 3,
    ISSUE_TEAM_FOUND_WRONG_VM = 4,
    ISSUE_INVALID_CONFIG = 5,
    ISSUE_MISSING_TEAM = 6,
    ISSUE_CONFIG_PATH_MISSING = 7,
    ISSUE_LOCKED_VM = 8,
    ISSUE_TEAM_DOES_NOT_LIST_VM = 9,
};

const int kRepairLocateTeam = 2;
const int kRepairConfigPath = 3;
const int kRepairLeaveTeam = 5;

const int kButtonBrowse = 0;
const int kButtonCancel = 2;

// The internal error of an issue nothing here repairs; nullptr for the others.
const char *InternalErrorOf(int code)
{
    switch (code) {
        case ISSUE_INVALID_HANDLE:
            return "@&!*@*@(msg.cui.vm.checkForProblems.invalidHandle)Internal Error: This "
                   "virtual machine has an invalid handle.";
        case ISSUE_LOCKED_HANDLE:
            return "@&!*@*@(msg.cui.vm.checkForProblems.lockedHandle)Internal Error: This virtual "
                   "machine has a locked handle.";
        case ISSUE_TEAM_MISSING_VM:
            return "@&!*@*@(msg.cui.vm.checkForProblems.teamMissingVM)Internal Error: This team "
                   "cannot find the virtual machine.";
        case ISSUE_TEAM_FOUND_WRONG_VM:
            return "@&!*@*@(msg.cui.vm.checkForProblems.teamFoundWrongVM)Internal Error: This "
                   "team cannot find the correct virtual machine.";
        case ISSUE_INVALID_CONFIG:
            return "@&!*@*@(msg.cui.vm.checkForProblems.invalidVMConfig)Internal Error: This "
                   "virtual machine has an invalid configuration.";
        case ISSUE_LOCKED_VM:
            return "@&!*@*@(msg.cui.vm.checkForProblems.lockedVM)Internal Error: This virtual "
                   "machine is locked.";
        default:
            return nullptr;
    }
}

}  // namespace

void VM::CheckForProblems(const AbortSlot &abort, const DoneSlot &done)
{
    CheckForProblemsAfter(ISSUE_NONE, utf::string(), abort, done);
}

void VM::CheckForProblemsAfter(int lastCode, const utf::string &lastPath, const AbortSlot &abort,
                               const DoneSlot &done)
{
    char *text = nullptr;
    int32 detail = 0;
    int code = Quib_FindNextRepairIssue(GetHandle().Get(), 1, 0, &text, &detail);
    Guard release(sigc::bind(sigc::ptr_fun(&free), text));
    const utf::string path(text != nullptr ? text : "");

    if (code == ISSUE_NONE) {
        done();
        return;
    }
    if (const char *internal = InternalErrorOf(code)) {
        CallAbort(abort, false, Error(GetLocalString(internal)));
        return;
    }
    if (code == ISSUE_MISSING_TEAM) {
        PromptMissingTeam(path, abort, done);
        return;
    }
    if (code != ISSUE_CONFIG_PATH_MISSING && code != ISSUE_TEAM_DOES_NOT_LIST_VM) {
        Warning("cui::VM::CheckForProblems: Unhandled repair issue: %d\n", code);
        CallAbort(abort, false,
                  Error(Format(GetLocalString("@&!*@*@(msg.cui.vm.checkForProblems.unknownIssue)"
                                              "Internal Error: This virtual machine has an "
                                              "unknown problem (issue %d).")
                                   .c_str(),
                               code)));
        return;
    }
    if (code == lastCode && path == lastPath) {
        // The repair just made did not remove the issue: repairing again would never end.
        OnXMLRepairFailed(false,
                          Error(GetLocalString("@&!*@*@(msg.cui.vm.checkForProblems.notRepaired)"
                                               "the problem remains after its repair")),
                          abort);
        return;
    }
    AbortSlot failed = sigc::track_obj(
        [this, abort](bool cancelled, const Error &error) {
            OnXMLRepairFailed(cancelled, error, abort);
        },
        *this);
    DoneSlot repaired = sigc::track_obj(
        [this, code, path, abort, done] { CheckForProblemsAfter(code, path, abort, done); }, *this);
    if (code == ISSUE_CONFIG_PATH_MISSING) {
        StartRepair(kRepairConfigPath, GetStatus()->GetCfgPath(), failed, repaired);
    } else {
        StartRepair(kRepairLeaveTeam, utf::string(), failed, repaired);
    }
}

void VM::StartRepair(int type, const utf::string &path, const AbortSlot &failed,
                     const DoneSlot &repaired)
{
    auto *callback = new castrel::Callback();
    callback->ConnectAbort(failed);
    callback->ConnectDone(repaired);
    if (Quib_RepairHandleState(GetHandle().Get(), type, 0, path.empty() ? nullptr : path.c_str(),
                               &castrel::Callback::EventProc, callback) == 0) {
        delete callback;
        CallAbort(failed, false, castrel::Error(QUIB_E_OUT_OF_MEMORY));
    }
}

void VM::PromptMissingTeam(const utf::string &teamPath, const AbortSlot &abort,
                           const DoneSlot &done)
{
    try {
        const utf::string text = Format(
            GetLocalString("@&!*@*@(msg.cui.vm.checkForProblems.missingTeam)The virtual machine "
                           "\"%s\" claims to be a member of the team \"%s\", but the team cannot "
                           "be found or opened. To open this virtual machine you must either "
                           "locate the team or reset the virtual machine to no longer consider "
                           "itself a member of the team.")
                .c_str(),
            GetStatus()->GetName().c_str(), teamPath.c_str());
        const std::vector<utf::string> buttons = {
            GetLocalString("@&!*@*@(button.browse)_Browse..."),
            GetLocalString("@&!*@*@(button.cui.reset)_Reset"),
            GetLocalString("@&!*@*@(button.cancel)Cancel")};
        DlgMgr *mgr = GetDlgMgr();
        if (mgr == nullptr) {
            throw Error(GetLocalString("@&!*@*@(msg.cui.vm.noDialogs)There is no place to ask."));
        }
        DlgQuestion *dlg =
            mgr->NewQuestion(text, buttons, kButtonCancel, kButtonBrowse, utf::string(), 0);
        dlg->response.connect(sigc::track_obj(
            [this, dlg, teamPath, abort, done] {
                return OnMissingTeamChoice(dlg->GetChoice(), teamPath, abort, done);
            },
            *this));
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

int VM::OnMissingTeamBrowsed(DlgFileBrowser *browser, const utf::string &teamPath,
                             const AbortSlot &abort, const DoneSlot &done)
{
    if (browser->GetResult() != 0) {
        PromptMissingTeam(teamPath, abort, done);
        return Dlg::DESTROY;
    }
    const utf::string chosen = browser->GetPath();
    Log("VM: team file located at %s\n", chosen.c_str());
    StartRepair(kRepairLocateTeam, chosen,
                sigc::track_obj(
                    [this, teamPath, abort, done](bool cancelled, const Error &error) {
                        OnRepairFailed(cancelled, error, teamPath, abort, done);
                    },
                    *this),
                sigc::track_obj([this, abort, done] { CheckForProblems(abort, done); }, *this));
    return Dlg::DESTROY;
}

void VM::OnRepairFailed(bool cancelled, const Error &error, const utf::string &teamPath,
                        const AbortSlot &abort, const DoneSlot &done)
{
    PromptMissingTeam(teamPath, abort, done);
    utf::string reason = error.what();
    auto *automation = dynamic_cast<const castrel::Error *>(&error);
    if (automation != nullptr && automation->GetCode() == QUIB_E_NEED_DIFFERENT_REPAIR) {
        reason = GetLocalString(
            "@&!*@*@(msg.cui.vm.needDifferentRepair)The virtual machine cannot be repaired this "
            "way");
    }
    DlgMgr *mgr = GetDlgMgr();
    if (!cancelled && mgr != nullptr) {
        mgr->NewError(Format(GetLocalString("@&!*@*@(msg.cui.vm.onRepairFailure)Error while "
                                            "attempting to repair virtual machine: %s.")
                                 .c_str(),
                             reason.c_str()),
                      utf::string());
    }
}

void VM::OnXMLRepairFailed(bool cancelled, const Error &error, const AbortSlot &abort)
{
    CallAbort(abort, cancelled,
              Error(Format(GetLocalString("@&!*@*@(msg.cui.vm.checkForProblems.ruxfFixFailure)"
                                          "Error while attempting to repair \"%s\": %s")
                               .c_str(),
                           GetXMLPath().c_str(), error.what())));
}

utf::string VM::GetXMLPath()
{
    const utf::string cfgPath = GetStatus()->GetCfgPath();
    char *xmlPath = nullptr;
    utf::string result;
    {
        QuibError err = QuibVM_GetXMLPath(cfgPath.c_str(), &xmlPath);
        Guard freePath(sigc::bind(sigc::ptr_fun(&free), static_cast<void *>(xmlPath)));
        if (err == QUIB_OK && xmlPath != nullptr) {
            result = xmlPath;
        }
    }
    FilePath *syntax = GetHost() != nullptr ? GetHost()->GetFilePath() : nullptr;
    if (result.empty() || syntax == nullptr ||
        syntax->GetPathType(result) != FilePath::PATH_TYPE_RELATIVE) {
        return result;
    }
    try {
        return syntax->Resolve(syntax->GetParent(cfgPath), result);
    } catch (const Error &e) {
        Log("cui::VM::GetXMLPath: %s\n", e.what());
        return utf::string();
    }
}

}  // namespace cui
