// The configuration commands of the local status back-end and the two conversations built on
// them: the missing-file check and the virtual-hardware change.
#include <algorithm>

#include <sigc++/adaptors/track_obj.h>

#include "cuiConfirm.h"
#include "cuiDlg.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiTeamMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "cuiVMStatusDUDO.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "log.h"

namespace cui {

namespace {

const char kCmdArray[] = "cmd/##/";
const char kCfgVal[] = "rux/cfgState/val/";
const char kClosedDuringCheck[] =
    "@&!*@*@(msg.cui.VM.missingFile.vmClosed)The virtual machine closed before its files could "
    "be checked.";


// The part of path before its last two components ("dev/#1/class/nic/" gives "dev/#1/").
utf::string Grandparent(const utf::string &path)
{
    std::string p = path.c_str();
    for (int i = 0; i < 2 && !p.empty(); i++) {
        p.pop_back();
        p.erase(p.find_last_of('/') + 1);
    }
    return utf::string(p.c_str());
}

std::vector<utf::string> TeamSegmentIds(VM *vm, bool inTeam)
{
    std::vector<utf::string> ids;
    TeamMgr *teams = GetTeamMgr();
    Team *team = inTeam && teams != nullptr ? teams->FindTeamWithVM(vm->GetDUDOPath()) : nullptr;
    if (team != nullptr) {
        for (const Glib::RefPtr<TeamNet> &net : team->GetNets()) {
            ids.push_back(net->GetId());
        }
    }
    return ids;
}

}  // namespace

namespace {

std::vector<DlgFileBrowser::Filter> FiltersForType(const utf::string &fileType)
{
    if (fileType == "config") {
        return {filters::VMs, filters::LegacyVMs};
    }
    if (fileType == "snapshot") {
        return {filters::Snapshots};
    }
    if (fileType == "disk") {
        return {filters::Disks};
    }
    return {};
}

// The first filter listing exactly "*" + the extension of base; -1 for none.
int SelectedFilter(const std::vector<DlgFileBrowser::Filter> &filters, const utf::string &base)
{
    std::string name = base.c_str();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return -1;
    }
    utf::string pattern(("*" + name.substr(dot)).c_str());
    for (size_t i = 0; i < filters.size(); i++) {
        for (const utf::string &p : filters[i].patterns) {
            if (p == pattern) {
                return int(i);
            }
        }
    }
    return -1;
}

}  // namespace

std::vector<DlgFileBrowser::Filter> MissingFileFilters(const utf::string &fileType,
                                                       const utf::string &base, int &selected)
{
    std::vector<DlgFileBrowser::Filter> filters = FiltersForType(fileType);
    selected = SelectedFilter(filters, base);
    return filters;
}

dudoLayout::rpc::Cmd VMStatusDUDO::NewCmd(const char *op)
{
    return GetRpcMgr()->NewCmd(mCtx->GetCurrentPath() + kCmdArray, op);
}

dudoLayout::rpc::Cmd NewSetCfgStateCmd(const dudo::Ctx &vmCtx)
{
    dudoLayout::rpc::Cmd cmd =
        GetRpcMgr()->NewCmd(vmCtx->GetCurrentPath() + kCmdArray, "setCfgState");
    cmd->CopyTree(vmCtx->GetCurrentPath() + kCfgVal, "val/");
    cmd.In("val/generationNo/") = vmCtx[utf::string(kCfgVal) + "generationNo/"];
    return cmd;
}

dudoLayout::rpc::Cmd VMStatusDUDO::NewCfgCmd()
{
    return NewSetCfgStateCmd(mCtx);
}

void VMStatusDUDO::Issue(const dudoLayout::rpc::Cmd &cmd, const AbortSlot &abort,
                         const DoneSlot &done)
{
    cmd->ConnectDone(done);
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    cmd->Invoke();
}

void VMStatusDUDO::SetCfgValue(const char *node, const dudo::Value &value, const AbortSlot &abort,
                               const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCfgCmd();
        cmd.In(node) = value;
        Issue(cmd, abort, done);
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

void VMStatusDUDO::SetName(const utf::string &name, const AbortSlot &abort, const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCfgCmd();
        cmd.In("val/name/") = name;
        VMKoru *koru = IsManagedVMTemplate() ? mVM->GetKoru() : nullptr;
        if (koru != nullptr && koru->GetUseServer()) {
            cmd->ConnectDone(
                sigc::bind(sigc::mem_fun(*koru, &VMKoru::SyncNameWithServer), abort, done));
            Issue(cmd, abort, DoneSlot());
        } else {
            Issue(cmd, abort, done);
        }
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

void VMStatusDUDO::SetAnnotation(const utf::string &text, const AbortSlot &abort,
                                 const DoneSlot &done)
{
    SetCfgValue("val/annotation/", text, abort, done);
}

void VMStatusDUDO::SetGuestOS(const utf::string &guestOS, const AbortSlot &abort,
                              const DoneSlot &done)
{
    SetCfgValue("val/guestOS/", guestOS, abort, done);
}

void VMStatusDUDO::SetInVMTeam(const AbortSlot &abort, const DoneSlot &done)
{
    SetCfgValue("val/inVMTeam/", false, abort, done);
}

void VMStatusDUDO::SetKeyboardAndMouseProfile(const utf::string &profile, const AbortSlot &abort,
                                              const DoneSlot &done)
{
    SetCfgValue("val/keyboardAndMouseProfile/", profile, abort, done);
}

// Adapters on a private LAN segment that is none of the team's go to bridged networking,
// disconnected at power-on.
void VMStatusDUDO::ReleaseStaleLanSegments(const AbortSlot &abort, const DoneSlot &done)
{
    try {
        std::vector<utf::string> ids = TeamSegmentIds(mVM, GetInVMTeam());
        dudoLayout::rpc::Cmd cmd = NewCfgCmd();
        dudo::Ctx val = CfgValCtx();
        for (const utf::string &p : GetDevicePaths(DEV_NIC)) {
            if (val[p + "hostif/"] != "pvn") {
                continue;
            }
            utf::string segment = val[p + "hostif/pvn/pvnID/"];
            if (std::find(ids.begin(), ids.end(), segment) != ids.end()) {
                continue;
            }
            utf::string d = Grandparent(p);
            cmd.In("val/" + d + "class/") = "nic";
            cmd.In("val/" + p + "hostif/") = "bridged";
            cmd.In("val/" + d + "media/") = "removable";
            cmd.In("val/" + d + "media/removable/startConnected/") = false;
        }
        Issue(cmd, abort, done);
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

void VMStatusDUDO::Connect(const AbortSlot &abort, const DoneSlot &done)
{
    try {
        Issue(NewCmd("connect"), abort, done);
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

void VMStatusDUDO::CheckMissingFiles(const utf::string &explanation, bool disksRW,
                                     const AbortSlot &callerAbort, const DoneSlot &callerDone)
{
    auto answer = std::make_shared<OnceAnswer<>>();
    answer->abort = callerAbort;
    answer->done = callerDone;
    answer->ended = mClosing.connect([answer] {
        std::shared_ptr<OnceAnswer<>> keep = answer;
        keep->Abort(false, Error(GetLocalString(kClosedDuringCheck)));
    });
    const AbortSlot abort = [answer](bool cancelled, const Error &e) {
        answer->Abort(cancelled, e);
    };
    const DoneSlot done = [answer] { answer->Done(); };
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd("checkMissingFiles");
        cmd.In("disksRW/") = disksRW;
        cmd->mDoneSignal.connect(
            sigc::bind(sigc::mem_fun(*this, &VMStatusDUDO::OnCheckMissingFilesDone), explanation,
                       disksRW, abort, done));
        Issue(cmd, abort, DoneSlot());
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

void VMStatusDUDO::OnCheckMissingFilesDone(dudoLayout::rpc::CmdImpl::Ref cmd,
                                           utf::string explanation, bool disksRW, AbortSlot abort,
                                           DoneSlot done)
{
    utf::string fileName;
    utf::string fileType;
    try {
        fileName = cmd->Out("filename/");
        if (!fileName.empty()) {
            fileType = cmd->Out("fileType/");
        }
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
        return;
    }
    if (fileName.empty()) {
        done();
        return;
    }
    Warning("Missing VM file: %s\n", fileName.c_str());
    utf::string text = Format(
        GetLocalString("@&!*@*@(msg.cui.VM.missingFile.prompt)File not found: %s\n\n%s").c_str(),
        fileName.c_str(), explanation.c_str());
    auto *confirm = new Confirm("", mVM->GetDlgMgr(), text,
                                Confirm::MakeButtons(LazyString("@&!*@*@(button.browse)_Browse..."),
                                                     LazyString("@&!*@*@(button.cancel)Cancel")),
                                0, 0);
    confirm->accepted.connect(sigc::bind(sigc::mem_fun(*this, &VMStatusDUDO::BrowseForMissingFile),
                                         fileName, fileType, explanation, disksRW, abort, done));
    confirm->declined.connect(MakeCancelSlot(abort));
    confirm->Show();
}

void VMStatusDUDO::BrowseForMissingFile(utf::string fileName, utf::string fileType,
                                        utf::string explanation, bool disksRW, AbortSlot abort,
                                        DoneSlot done)
{
    utf::string base = GetBaseName(fileName, false);
    int selected = -1;
    std::vector<DlgFileBrowser::Filter> filters = MissingFileFilters(fileType, base, selected);
    utf::string title =
        Format(GetLocalString("@&!*@*@(msg.cui.VM.missingFile.browse.title)Locate missing file: %s")
                   .c_str(),
               base.c_str());
    DlgMgr *mgr = mVM->GetDlgMgr();
    DlgFileBrowser *browser =
        mgr == nullptr ? nullptr
                       : mgr->NewFileBrowser(mVM->GetHost(), title, GetDirName(GetCfgPath()), base,
                                             filters, selected);
    if (browser == nullptr) {
        ReportCancelled(abort);
        return;
    }
    // A browser closed without an answer ends the conversation as a cancel.
    auto answered = std::make_shared<bool>(false);
    browser->response.connect(sigc::track_obj(
        [=, this] {
            return OnMissingFileChosen(browser, answered, fileName, fileType, explanation, disksRW,
                                       abort, done);
        },
        *this));
    browser->destroyed.connect([answered, abort] {
        if (!*answered) {
            *answered = true;
            ReportCancelled(abort);
        }
    });
    browser->Run();
}

int VMStatusDUDO::OnMissingFileChosen(DlgFileBrowser *browser, std::shared_ptr<bool> answered,
                                      utf::string fileName, utf::string fileType,
                                      utf::string explanation, bool disksRW, AbortSlot abort,
                                      DoneSlot done)
{
    if (*answered) {
        return Dlg::DESTROY;
    }
    *answered = true;
    if (browser->GetResult() != 0) {
        ReportCancelled(abort);
        return Dlg::DESTROY;
    }
    utf::string chosen = browser->GetPath();
    Log("Supplied new VM file: %s\n", chosen.c_str());
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd("supplyMissingFile");
        cmd.In("filename/") = fileName;
        cmd.In("fileType/") = fileType;
        cmd.In("newFilename/") = chosen;
        cmd->ConnectDone(sigc::bind(sigc::mem_fun(*this, &VMStatus::CheckMissingFiles), explanation,
                                    disksRW, abort, done));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
    return Dlg::DESTROY;
}

void VMStatusDUDO::ChangeVirtualHW(const HardwareVersion &version, const AbortSlot &callerAbort,
                                   const DoneSlot &done)
{
    AbortSlot abort = callerAbort.empty()
                          ? AbortSlot(sigc::mem_fun(*this, &VMStatusDUDO::ReportUpgradeAbort))
                          : callerAbort;
    try {
        if (!CanUpgradeVirtualHW()) {
            CallAbort(abort, false,
                      Error(GetLocalString("@&!*@*@(msg.cui.theVirtualMachineMust)The virtual "
                                           "machine must be powered off before it can be "
                                           "upgraded.\n")));
            return;
        }
        if (!mVM->IsVirtualHWUpgradeAvailable(version)) {
            CallAbort(abort, false,
                      Error(GetLocalString("@&!*@*@(msg.cui.noVMDowngrade)The virtual machine "
                                           "does not support the selected hardware version.\n")));
            return;
        }
        dudoLayout::rpc::Cmd cmd = NewCmd("changeVirtualHW");
        cmd.In("hwVersion/") = version.GetVersion();
        cmd.In("cfgVersion/") = version.GetConfigVersion();
        cmd.In("product/") = version.IsHosted() != 0 ? "hosted" : "tarn";
        cmd->ConnectDone(
            sigc::bind(sigc::mem_fun(*this, &VMStatusDUDO::OnVirtualHWChangeDone), abort, done));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

void VMStatusDUDO::OnVirtualHWChangeDone(AbortSlot abort, DoneSlot done)
{
    // The command's end and the version nodes' changes reach different contexts, in no set
    // order: the editable loads from versions read now.
    try {
        OnCfgVersionChanged();
        OnHwVersionChanged();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
        return;
    }
    OnVirtualHWChanged(abort, done);
}

}  // namespace cui
