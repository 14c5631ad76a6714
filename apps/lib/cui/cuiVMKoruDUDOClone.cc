// A clone of a template made a template with the template's policies, package configuration,
// server registration, access list and resources. Each step starts from the completion of the
// one before and first checks that both VMs are still open.
#include <sys/stat.h>

#include "cuiErrorSlots.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiHostMgr.h"
#include "cuiKoruServer.h"
#include "cuiKoruServerMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMKoruDUDO.h"
#include "cuiVMMgr.h"
#include "cuiVMShared.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "file.h"
#include "log.h"

namespace cui {

namespace {

const char kResourcesName[] = "KORU Resources";
const char kUpdateName[] = "KORU Resources-update";
const char kConfigVal[] = "mvmt/mvmtConfig/mvmtConfigState/val/";
// Copied one by one from the template's configuration state.
const char *const kConfigKeys[] = {
    "deployedDiskType/",
    "instanceCustomizationInteractivity/",
    "mvmtID/",
    "needsPublish/",
    "recoveryKeyPath/",
    "skipTakingInitialReimage/",
    "uncompressedPackages/",
};

const char kNoOriginalVM[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.noOriginalVM)The virtual machine closed before the cloning "
    "process could be completed.";
const char kNoCloneVM[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.noCloneVM)The newly cloned virtual machine closed before the "
    "cloning process could be completed.";
const char kDeleteFailed[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.deleteFailed)Failed to delete the %s directory.";
const char kCloneFailed[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.cloneFailed)Failed to clone the %s directory.";
const char kNoServer[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.syncNameNotConnected)You must connect to the %s first.";
const char kServerName[] = "KORU Management Server";

Error Localised(const char *message, const char *insert)
{
    return Error(Format(GetLocalString(message).c_str(), insert));
}

FilePath &LocalSyntax()
{
    Host *host = GetLocalHost();
    if (host == nullptr || host->GetFilePath() == nullptr) {
        throw NullPointerError();
    }
    return *host->GetFilePath();
}

// The clone's folder, where its resources go.
utf::string CloneFolder(VM *clone)
{
    return LocalSyntax().GetParent(clone->GetCfgPath());
}

// A real folder, not a link to one.
bool IsPlainDirectory(const utf::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Ends once: the first of abort and done wins; later calls (a command's error after the aspect
// gave up) are dropped. A failure gives back the use of the clone taken for the operation.
struct VMKoruDUDO::CloneRun {
    VMKoruDUDO *owner;
    AbortSlot abort;
    DoneSlot done;
    WeakPtr<VM> clone;
    bool ended = false;

    // Marks the run ended and takes it off its aspect; false when it had ended already.
    bool End()
    {
        if (ended) {
            return false;
        }
        ended = true;
        if (owner != nullptr) {
            owner->mCloneRuns.remove_if(
                [this](const CloneRunRef &run) { return run.get() == this; });
        }
        return true;
    }
    void Abort(bool cancelled, const Error &error)
    {
        // The slots may go with the run's last holder.
        AbortSlot slot = abort;
        if (!End()) {
            return;
        }
        ReleaseClone();
        CallAbort(slot, cancelled, error);
    }
    void Done()
    {
        DoneSlot slot = done;
        if (End()) {
            slot();
        }
    }
    void ReleaseClone()
    {
        VMMgr *mgr = GetVMMgr();
        if (!clone || mgr == nullptr) {
            return;
        }
        VM *vm = clone.Get();
        clone.Reset();
        try {
            mgr->ReleaseVM(vm, DoneSlot(), AbortSlot());
        } catch (const Error &e) {
            Warning("VMKoruDUDO: the clone's use was not given back: %s\n", e.what());
        }
    }
};

void VMKoruDUDO::AbortCloneRuns()
{
    const std::list<CloneRunRef> runs = mCloneRuns;
    for (const CloneRunRef &run : runs) {
        run->owner = nullptr;
    }
    mCloneRuns.clear();
    for (const CloneRunRef &run : runs) {
        run->Abort(true, Error(GetLocalString(kNoOriginalVM)));
    }
}

void VMKoruDUDO::CloneKORUSettings(const WeakPtr<VM> &templateVM, const utf::string &clonePath,
                                   const AbortSlot &abort, const DoneSlot &done)
{
    if (!templateVM) {
        CallAbort(abort, false, Error(GetLocalString(kNoOriginalVM)));
        return;
    }
    auto run = std::make_shared<CloneRun>();
    run->owner = this;
    run->abort = abort;
    run->done = done;
    mCloneRuns.push_back(run);
    AbortSlot runAbort = [run](bool cancelled, const Error &e) { run->Abort(cancelled, e); };
    // Not bound to the aspect: a clone opened after it went is given back at once.
    VMMgr::OpenDoneSlot opened = [run, weak = WeakPtr<VMKoruDUDO>(this), templateVM](VM *clone,
                                                                                     bool flag) {
        run->clone = clone;
        if (!weak || run->ended) {
            run->ReleaseClone();
            run->Abort(true, Error(GetLocalString(kNoOriginalVM)));
            return;
        }
        weak->OnCloneVMOpened(clone, flag, templateVM, run);
    };
    try {
        VMMgr *mgr = GetVMMgr();
        if (mgr == nullptr) {
            throw NullPointerError();
        }
        mgr->OpenVMSimple(clonePath, true, templateVM->GetDlgMgr(), opened, runAbort);
    } catch (const Error &e) {
        run->Abort(false, e);
    }
}

void VMKoruDUDO::OnCloneVMOpened(VM *clone, bool, const WeakPtr<VM> &templateVM,
                                 const CloneRunRef &run)
{
    OnCloneKORUSettingsDone(WeakPtr<VM>(clone), templateVM, 0, run);
}

void VMKoruDUDO::OnCloneKORUSettingsDone(const WeakPtr<VM> &clone, const WeakPtr<VM> &templateVM,
                                         int step, const CloneRunRef &run)
{
    if (run->ended) {
        return;
    }
    if (!clone) {
        run->Abort(false, Error(GetLocalString(kNoCloneVM)));
        return;
    }
    if (!templateVM) {
        run->Abort(false, Error(GetLocalString(kNoOriginalVM)));
        return;
    }
    AbortSlot abort = [run](bool cancelled, const Error &e) { run->Abort(cancelled, e); };
    DoneSlot next = sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::OnCloneKORUSettingsDone), clone,
                               templateVM, step + 1, run);
    try {
        switch (step) {
            case 0:
                EnableKoruOnClone(templateVM.Get(), clone.Get(), abort, next);
                break;
            case 1:
                if (GetUseServer()) {
                    RegisterCloneWithServer(clone.Get(), abort, next);
                } else {
                    next();
                }
                break;
            case 2:
                if (GetUseServer()) {
                    CopyAccessList(templateVM.Get(), clone.Get(), abort, next);
                } else {
                    next();
                }
                break;
            case 3:
                PackageResources(templateVM.Get(), clone.Get(), abort, next);
                break;
            default:
                SwapCloneResources(clone.Get(), abort, [run] {
                    run->ReleaseClone();
                    run->Done();
                });
                break;
        }
    } catch (const Error &e) {
        run->Abort(false, e);
    }
}

void VMKoruDUDO::EnableKoruOnClone(VM *templateVM, VM *clone, const AbortSlot &abort,
                                   const DoneSlot &done)
{
    const utf::string source = templateVM->GetDUDOPath();
    dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(clone->GetDUDOPath() + "cmd/##/", "enableKORU");
    const utf::string configVal = utf::string("mvmtConfig/mvmtConfigState/val/");
    cmd->CopyTree(source + "mvmt/policy/", "policy/");
    for (const char *subtree : {"pkgSettings/", "policySet/"}) {
        cmd->CopyTree(source + "mvmt/" + configVal + subtree, configVal + subtree);
    }
    dudo::Ctx values = NewCtx();
    values->SetCurrentPath(source + kConfigVal);
    for (const char *key : kConfigKeys) {
        dudo::ProxyContext value = values[key];
        // An unset value stays unset in the clone.
        if (value.IsSet()) {
            cmd.In(configVal + key) = utf::string(value);
        }
    }
    cmd.In("vm/") = clone->GetDUDOPath();
    cmd.In("enable/") = true;
    cmd->ConnectAbort(abort);
    cmd->ConnectDone(done);
    cmd->Invoke();
}

void VMKoruDUDO::RegisterCloneWithServer(VM *clone, const AbortSlot &abort, const DoneSlot &done)
{
    // Always secure, whatever the template's header says.
    const utf::string key = KoruServerMakeURL(GetServerHostname(), int(GetServerPort()), true);
    KORUServer *session = KORUServerMgr::Get()->Find(key);
    VMKoru *koru = clone->GetKoru();
    if (session == nullptr || koru == nullptr) {
        abort(false, Localised(kNoServer, kServerName));
        return;
    }
    koru->RegisterWithServer(session, abort, done);
}

void VMKoruDUDO::CopyAccessList(VM *templateVM, VM *clone, const AbortSlot &abort,
                                const DoneSlot &done)
{
    dudoLayout::rpc::Cmd cmd = NewSavePolicySetCmd(clone);
    dudo::Ctx ctx = NewCtx();
    const utf::string list =
        templateVM->GetDUDOPath() + "mvmt/policy/serverPolicyState/accessList/#/";
    for (dudo::ChildIterator it(ctx, list); it.IsValid(); ++it) {
        const utf::string entry = ctx->GetAbsPath(*it);
        const utf::string delta = cmd.In("serverPolicyState/accessListDelta/#/").NewArrayIndex();
        cmd.In(delta + "add/") = true;
        for (const char *field : {"type/", "name/", "data/"}) {
            cmd.In(delta + field) = utf::string(ctx[entry + field]);
        }
    }
    cmd->ConnectAbort(abort);
    cmd->ConnectDone(done);
    cmd->Invoke();
}

void VMKoruDUDO::PackageResources(VM *templateVM, VM *clone, const AbortSlot &abort,
                                  const DoneSlot &done)
{
    dudoLayout::rpc::Cmd cmd =
        GetRpcMgr()->NewCmd(templateVM->GetDUDOPath() + "cmd/##/", "packageResources");
    cmd.In("packageDirectory/") = CloneFolder(clone);
    cmd->ConnectAbort(abort);
    cmd->ConnectDone(done);
    cmd->Invoke();
}

void VMKoruDUDO::SwapCloneResources(VM *clone, const AbortSlot &abort, const DoneSlot &done)
{
    FilePath &syntax = LocalSyntax();
    const utf::string folder = CloneFolder(clone);
    const utf::string update = syntax.Join(folder, kUpdateName);
    const utf::string resources = syntax.Join(folder, kResourcesName);
    // Neither folder is followed through a link: a link named as the resources goes by
    // itself, and a link in the update's place is not moved in.
    if (!File_DeleteDirectoryTree(resources.c_str())) {
        Warning("VMKoruDUDO::OnCloneKORUSettingsDone: Failed to delete directory %s.\n",
                resources.c_str());
        abort(false, Localised(kDeleteFailed, kResourcesName));
        return;
    }
    if (!IsPlainDirectory(update) || !File_Rename(update.c_str(), resources.c_str())) {
        Warning("VMKoruDUDO::OnCloneKORUSettingsDone: Failed to rename directory %s to %s.\n",
                update.c_str(), resources.c_str());
        abort(false, Localised(kCloneFailed, kResourcesName));
        return;
    }
    File_UnlinkNoFollowIfExists(syntax.Join(resources, "koru.sig").c_str());
    done();
}

}  // namespace cui
