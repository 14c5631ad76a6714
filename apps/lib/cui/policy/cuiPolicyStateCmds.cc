// The commands of a managed VM's policy state: the portable session, authentication, the
// recorded snapshot uids, offline-desktop policies, customisation progress, the password
// check and the administrator's EULA.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "cuiErrorSlots.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostMgr.h"
#include "cuiPolicyState.h"
#include "cuiProgressListener.h"
#include "cuiProgressMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "dudoError.h"
#include "dudoLayoutCmd.h"
#include "dudoLayoutMgr.h"
#include "file.h"
#include "fileBeneath.h"
#include "koru.h"
#include "log.h"
#include "policyAuth.h"
#include "policyChecks.h"
#include "policyInit.h"
#include "policyScript.h"

namespace cui::policy {

namespace {

const char kVMState[] = "vmstate/";
const char kCmdArray[] = "cmd/##/";
const char kPolicyCmdArray[] = "rux/policy/cmd/##/";
const char kCustState[] = "mvm/policyState/val/metadata/imgCustData/miniSetupState/";
const char kCustPercent[] = "mvm/policyState/val/metadata/imgCustData/miniSetupPercentageDone/";

const char kCommitting[] =
    "@&!*@*@(msg.cui.policy.policyState.committingSession)Sync in "
    "progress...\nDo not remove the portable device!";
const char kDiscarding[] =
    "@&!*@*@(msg.cui.policy.policyState.discardingSession)Reverting to "
    "the last sync...\nDo not remove the portable device!";
const char kSnapshotError[] =
    "@&!*@*@(msg.cui.policy.policyState.snapshotError)There was an "
    "internal error setting up your snapshot.";
const char kMvdiError[] =
    "@&!*@*@(msg.cui.policy.policyState.mvdiPoliciesError)Error saving "
    "MVDI policies for this offline desktop";
const char kInstCustFailed[] =
    "@&!*@*@(msg.PolicyState.InstCustFailed)Failed to setup instance customization.";
const char kInstCustStarting[] =
    "@&!*@*@(msg.PolicyState.InstCustStarting)Starting instance customization...";
const char kEULAError[] =
    "@&!*@*@(msg.cui.policy.policyState.EULAError)An error occured while "
    "checking the administrator supplied EULA.";
const char kNoEULA[] =
    "@&!*@*@(msg.cui.policy.policyState.noEULA)Installation may have been "
    "corrupted. Unable to locate the administrator supplied EULA.";

const int kCodeTooWeak = 18;
const int kDudoTooWeak = -54;

void AddCmdProgress(VM *vm, dudoLayout::rpc::Cmd &cmd, const utf::string &text, bool blocking)
{
    progress::ProgressListener::Ref listener(
        new progress::ProgressListener(cmd.get().operator->(), text, blocking));
    vm->GetProgressMgr()->AddProgress(listener);
}

// The engine's message as a text, freed.
utf::string TakeMessage(char *message)
{
    utf::string text = message != nullptr ? message : "";
    free(message);
    return text;
}

bool HasSet(const DudoUpdateInfo *updates)
{
    for (const DudoUpdateInfo *u = updates; u != nullptr; u = u->next) {
        if (u->action == DUDO_ACTION_SET) {
            return true;
        }
    }
    return false;
}

// Connects the slots and the progress of a session command; the result invokes it.
sigc::slot<void> PrepareSessionCmd(VM *vm, dudoLayout::rpc::Cmd cmd, const AbortSlot &abort,
                                   const DoneSlot &done, bool keepNode, const char *progressText)
{
    cmd->ConnectDone(done);
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    if (keepNode) {
        cmd->SetAutoUnset(false);
    }
    if (vm != nullptr) {
        AddCmdProgress(vm, cmd, GetLocalString(progressText), true);
    }
    return [cmd]() { cmd->Invoke(); };
}

// Auto-unset stays on, so the credentials leave DUDO with the command.
void InvokeAuthCmd(VM *vm, dudoLayout::rpc::Cmd &cmd, const PolicyState::ErrorSlot &error,
                   const DoneSlot &done)
{
    if (vm != nullptr) {
        AddCmdProgress(vm, cmd, utf::string(), false);
    }
    cmd->ConnectDone(done);
    cmd->mErrorSignal.connect(error);
    cmd->Invoke();
}

}  // namespace

utf::string PolicyState::GetVMState()
{
    try {
        return mCtx[kVMState].IsSet() ? ReadText(kVMState) : utf::string();
    } catch (const dudo::Error &e) {
        Log("PolicyState: %s unreadable: %s\n", kVMState, e.what());
        return utf::string();
    }
}

void PolicyState::CommitCarrySession(VM *vm, const AbortSlot &abort, const DoneSlot &done,
                                     bool waitForOffline, bool partialCommit, bool commitDisks)
{
    try {
        dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(mVMPath + kCmdArray, "commitRoamingVMCache");
        cmd.In("partialCommit/") = dudo::Value(partialCommit);
        cmd.In("commitDisks/") = dudo::Value(commitDisks);
        sigc::slot<void> invoke =
            PrepareSessionCmd(vm, cmd, abort, done, !partialCommit, kCommitting);
        waitForOffline ? WhenOffline(invoke) : invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, Error(e.what()));
    }
}

void PolicyState::DiscardCarrySession(VM *vm, const AbortSlot &abort, const DoneSlot &done,
                                      bool waitForOffline, bool reopen)
{
    try {
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(mVMPath + kCmdArray, "discardRoamingVMCache");
        cmd.In("reopen/") = dudo::Value(reopen);
        sigc::slot<void> invoke = PrepareSessionCmd(vm, cmd, abort, done, true, kDiscarding);
        waitForOffline ? WhenOffline(invoke) : invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, Error(e.what()));
    }
}

void PolicyState::WhenOffline(const sigc::slot<void> &slot)
{
    if (GetVMState() == "offline") {
        slot();
        return;
    }
    auto registration = std::make_shared<dudo::Context::CallData *>(nullptr);
    *registration = mCtx[kVMState].Register(
        [this, registration, slot]() {
            if (*registration == nullptr || GetVMState() != "offline") {
                return;
            }
            sigc::slot<void> run = slot;  // the registration owns this closure
            dudo::Context::CallData *own = *registration;
            *registration = nullptr;
            mCtx[kVMState].Unregister(own);
            run();
        },
        false);
}

void PolicyState::Authenticate(VM *vm, const ErrorSlot &error, const DoneSlot &done)
{
    dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(mVMPath + kCmdArray, "authenticate");
    InvokeAuthCmd(vm, cmd, error, done);
}

void PolicyState::AuthenticateWithPassword(VM *vm, const utf::string &password,
                                           const ErrorSlot &error, const DoneSlot &done)
{
    dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(mVMPath + kCmdArray, "authenticate");
    cmd.In("auth/") = dudo::Value("password");
    cmd.In("auth/password/") = dudo::Value(password);
    InvokeAuthCmd(vm, cmd, error, done);
}

void PolicyState::AuthenticateWithAD(VM *vm, const utf::string &userName,
                                     const utf::string &password, const utf::string &domain,
                                     const ErrorSlot &error, const DoneSlot &done)
{
    dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(mVMPath + kCmdArray, "authenticate");
    cmd.In("auth/") = dudo::Value("ad");
    cmd.In("auth/ad/username/") = dudo::Value(userName);
    cmd.In("auth/ad/password/") = dudo::Value(password);
    cmd.In("auth/ad/domain/") = dudo::Value(domain);
    InvokeAuthCmd(vm, cmd, error, done);
}

void PolicyState::RecordSnapshotUID(int uid, int type, const AbortSlot &abort, const UIDSlot &done)
{
    const utf::string state = GetVMState();
    if (state == "offline") {
        if (Policy_RecordSnapshotUID(mEngine, PolicySnapshotType(type), uid) != 0) {
            CallAbort(abort, false, Error(GetLocalString(kSnapshotError)));
            return;
        }
        OnSnapshotUIDRecorded(uid, type, done);
        return;
    }
    if (state != "online") {
        CallAbort(abort, false, Error(GetLocalString(kSnapshotError)));
        return;
    }
    try {
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(mVMPath + kPolicyCmdArray, "recordSnapshotUID");
        cmd.In("type/") = dudo::Value(Policy_SnapshotTypeToString(PolicySnapshotType(type)));
        cmd.In("uid/") = dudo::Value(uid);
        cmd->ConnectDone(
            sigc::bind(sigc::mem_fun(*this, &PolicyState::OnSnapshotUIDRecorded), uid, type, done));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, Error(e.what()));
    }
}

void PolicyState::OnSnapshotUIDRecorded(int uid, int type, const UIDSlot &done)
{
    if (type == POLICY_SNAPSHOT_DROVER) {
        userSnapshotRecorded.emit();
    } else if (type == POLICY_SNAPSHOT_REIMAGE) {
        reimageSnapshotRecorded.emit();
    }
    done(uid);
}

void PolicyState::SetMvdiPolicies(const utf::string &policyFilePath, int usbAllowed,
                                  unsigned allowedUsbFamilies, unsigned blockedUsbFamilies,
                                  const AbortSlot &abort, const DoneSlot &done)
{
    const utf::string state = GetVMState();
    if (state == "offline" || state == "undefined") {
        PolicyMvdiInfo info = {};
        info.usbAllowed = usbAllowed;
        info.allowedUsbFamilies = int32(allowedUsbFamilies);
        info.blockedUsbFamilies = int32(blockedUsbFamilies);
        info.disksReplicated = "systemAndUser";
        if (Policy_WriteMvdiPolicies(mEngine, policyFilePath.c_str(), &info) != 0) {
            CallAbort(abort, false, Error(GetLocalString(kMvdiError)));
            return;
        }
        done();
        return;
    }
    if (state != "online") {
        CallAbort(abort, false, Error(GetLocalString(kMvdiError)));
        return;
    }
    try {
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(mVMPath + kPolicyCmdArray, "setMvdiPolicies");
        cmd.In("usbAllowed/") = dudo::Value(usbAllowed);
        cmd.In("allowedUsbFamilies/") = dudo::Value(allowedUsbFamilies);
        cmd.In("blockedUsbFamilies/") = dudo::Value(blockedUsbFamilies);
        for (const char *zero : {"requestedTime/", "requestCanDefer/",
                                 "targetReplicationFrequency/", "userDeferrableReplication/"}) {
            cmd.In(zero) = dudo::Value(0);
        }
        cmd.In("disksReplicated/") = dudo::Value("systemAndUser");
        cmd.In("destroyOnInvalidSession/") = dudo::Value(0);
        cmd.In("destroyOnCheckin/") = dudo::Value(0);
        cmd->ConnectDone(done);
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, Error(e.what()));
    }
}

struct PolicyState::CustomizationTracker {
    CustomizationProgressSink *sink = nullptr;
    dudo::Context::CallData *registration = nullptr;
};

void PolicyState::WatchInstanceCustomization(CustomizationProgressSink *sink, const SinkSlot &done,
                                             int start)
{
    const int mode = GetInstanceCustomizationMode();
    if (!((mode == 1 && sink != nullptr) || mode == 2)) {
        throw Error(GetLocalString(kInstCustFailed));
    }
    // The registration owns the tracker, so a watch that the context ends frees it too.
    auto tracker = std::make_shared<CustomizationTracker>();
    tracker->sink = sink;
    tracker->registration = mCtx[kCustState].RegisterWithArgs(
        [this, tracker, done](DudoUpdateInfo *info) {
            OnInstanceCustomizationProgress(info, tracker.get(), done);
        },
        false);
    if (sink != nullptr) {
        sink->BeginProgress(0);
    }
    if (start == 2) {
        mCtx[kCustPercent] = dudo::Value(5);
        mCtx[kCustState] = dudo::Value(kInstCustStarting);
    }
}

void PolicyState::OnInstanceCustomizationProgress(DudoUpdateInfo *info,
                                                  CustomizationTracker *tracker,
                                                  const SinkSlot &done)
{
    if (!HasSet(info)) {
        return;
    }
    int percent = 0;
    utf::string text;
    try {
        percent = int(mCtx[kCustPercent]);
        text = utf::string(mCtx[kCustState]);
    } catch (const dudo::Error &e) {
        Log("PolicyState: customization progress unreadable: %s\n", e.what());
        return;
    }
    if (tracker->sink != nullptr) {
        tracker->sink->SetProgressText(GetLocalString(text.c_str()));
        tracker->sink->SetProgressPercent(percent);
    }
    if (percent == 100) {
        CustomizationProgressSink *sink = tracker->sink;
        SinkSlot finish = done;  // the registration owns done and the tracker
        mCtx[kCustState].Unregister(tracker->registration);
        finish(sink);
    }
}

void PolicyState::CheckPasswordStrength(const utf::string &password)
{
    PolicyAuthInfo *answer = PolicyAuthInfo_CreatePassword(password.c_str());
    char *message = nullptr;
    const int code = Policy_CheckPasswordStrength(mEngine, answer, &message);
    PolicyAuthInfo_Free(answer);
    const utf::string text = TakeMessage(message);
    if (code == 0) {
        return;
    }
    throw dudo::Error(code == kCodeTooWeak ? kDudoTooWeak : -1, text);
}

utf::string PolicyState::GetEULAPath()
{
    char *rawName = nullptr;
    if (Policy_CheckCustomEULA(mEngine, &rawName) != 0) {
        free(rawName);
        throw dudo::Error(-1, GetLocalString(kEULAError));
    }
    const utf::string name = TakeMessage(rawName);
    if (name.empty()) {
        return utf::string();
    }
    // The name comes from the package: it must stay inside the resources folder.
    if (File_IsFullPath(name.c_str()) || File_HasDotDotComponent(name.c_str())) {
        Log("PolicyState::GetEULAPath: refusing EULA name outside the resources folder.\n");
        throw dudo::Error(-1, GetLocalString(kNoEULA));
    }
    char *rawDir = nullptr;
    if (!KORU_GetPath(KORU_PATH_RESOURCES, &rawDir)) {
        throw dudo::Error(-1, GetLocalString(kNoEULA));
    }
    const utf::string dir = TakeMessage(rawDir);
    const utf::string path = GetLocalHost()->GetFilePath()->Join(dir, name);
    // Nor through a link planted in the folder.
    const int fd = File_OpenBeneath(dir.c_str(), name.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        throw dudo::Error(-1, GetLocalString(kNoEULA));
    }
    close(fd);
    char *message = nullptr;
    if (Policy_CheckSignature(mEngine, name.c_str(), false, &message) != 0) {
        throw dudo::Error(-1, TakeMessage(message));
    }
    free(message);
    return path;
}

}  // namespace cui::policy
