// The packaging run of a package creation: a chain of asynchronous steps that saves the
// template's policies, has the host services clone the VM and build the installable package,
// registers the package with the management server and records it, and cleans up after a
// failure without touching anything the run did not write.
#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cuiErrorSlots.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiKoruServer.h"
#include "cuiLazyString.h"
#include "cuiPkgEditableCreate.h"
#include "cuiPkgICustomizer.h"
#include "cuiPkgTaskTimer.h"
#include "cuiPolicySet.h"
#include "cuiPolicySetEditable.h"
#include "cuiSnapshotTree.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "cuiVMStatus.h"
#include "dudoLayoutMgr.h"
#include "dudolib.h"
#include "file.h"
#include "log.h"
#include "policyPackage.h"
#include "policyState.h"
#include "pollRegistry.h"
#include "util.h"

namespace cui {

namespace {

// Joined to the VM's DUDO path without a separator, so the trailing slash here has to stay.
// MakeWorkArea copies this subtree and PackagePolicies builds its policy state from it.
const char kPolicySubtree[] = "mvmt/policy/policyState/val/";
// The text for steps that notice the cancelled flag themselves. OnPkgFailed stores its own wording
// in errors, while the caller's abort slot still receives this one.
const char kCancelText[] = "@&!*@*@(msg.cui.pkgEC.cancelled)User cancelled the operation";
const char kBusyText[] =
    "@&!*@*@(msg.cui.pkgEC.busy)A package is already being created from these settings.";
const char kNotConnectedText[] =
    "@&!*@*@(msg.cui.pkgEC.notConnected)Not connected to the KORU Management Server.";

// The position of a text is the status number that SetStatus emits and Cancel switches on, from 0
// for the start to 12 for cancelled. Inserting a text in the middle shifts every later number, so
// both have to change with it.
const LazyString &StatusText(uint32 index)
{
    // Made on first use and kept for the life of the process.
    static const LazyString texts[] = {
        LazyString("@&!*@*@(msg.cui.pkgeditable.pkg.status.start)Starting package creation."),
        LazyString("@&!*@*@(msg.cui.pkgeditable.pkg.status.instCustomization)Starting instance "
                   "customization..."),
        LazyString("@&!*@*@(msg.cui.pkgeditable.pkg.status.instCustomizationDone)Instance "
                   "customization completed."),
        LazyString("@&!*@*@(msg.cui.pkgeditable.pkg.status.cloning)Cloning virtual machine..."),
        LazyString(
            "@&!*@*@(msg.cui.pkgeditable.pkg.status.cloningResources)Cloning KORU Resources."),
        LazyString("@&!*@*@(msg.cui.pkgeditable.pkg.status.cloningDone)Clone completed."),
        LazyString("@&!*@*@(msg.cui.pkgeditable.pkg.status.installablePkg)Creating installable "
                   "package."),
        LazyString("@&!*@*@(msg.cui.pkgeditable.pkg.status.installablePkgDone)Installable "
                   "package has been created."),
        LazyString("@&!*@*@(msg.cui.pkgeditable.pkg.status.registering)Registering package with "
                   "the KORU Management Server."),
        LazyString("@&!*@*@(msg.cui.pkgeditable.pkg.status.registered)Package registered."),
        LazyString("@&!*@*@(msg.cui.pkgeditable.pkg.status.done)Package creation completed."),
        LazyString("@&!*@*@(msg.cui.pkgeditable.pkg.status.instCustomizationFailed)Package "
                   "creation failed."),
        LazyString("@&!*@*@(msg.cui.pkgeditable.pkg.status.cancelled)Cancelling package creation."),
    };
    // An index past the table falls back to the starting text: of the 13 entries 12 is the last
    // valid index, and 13 would give entry 0.
    return texts[index < std::size(texts) ? index : 0];
}

// For the message constants above, which hold the tagged text; the lookup happens when the error
// is raised.
Error Localised(const char *message)
{
    return Error(GetLocalString(message));
}

// Reads one result of a finished command; a missing or malformed value becomes an Error, so
// that a hostile answer ends the run through its abort slot.
template <class T>
T ReadOut(const dudoLayout::rpc::CmdImpl::Ref &command, const char *name)
{
    try {
        dudo::ProxyContext value = command->Out(name);
        if (!value.IsSet()) {
            throw Error("missing");
        }
        // The conversion to T may throw as well; it sits inside the try so that a value of the
        // wrong form ends in the same internal error as an absent one.
        return static_cast<T>(value);
    } catch (const std::exception &) {
        Warning("PkgEditableCreate: the command result %s is missing or malformed.\n", name);
        throw Error(PkgEditableCreate::kInternalError.Get());
    }
}

// The customiser reports from inside its own members; it goes on the next loop turn.
void DeleteCustomizer(void *customizer)
{
    delete static_cast<PkgInstCustomizer *>(customizer);
}

// Callers set the customizer member to null right after this call, so that Cancel cannot reach an
// object that is about to be deleted. Null is accepted and does nothing.
void RetireCustomizer(PkgInstCustomizer *customizer)
{
    if (customizer != nullptr &&
        Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN), 0, DeleteCustomizer, customizer,
                      POLL_REALTIME, 0, NULL) != OMBRIX_STATUS_SUCCESS) {
        Warning("PkgEditableCreate: could not schedule the customiser's release.\n");
    }
}

// A count or size result: a number from 0 to max.
int64 ReadCount(const dudoLayout::rpc::CmdImpl::Ref &command, const char *name, int64 max)
{
    // Read as text and parsed here, so that trailing characters and overflow can be told from a
    // number. The local also keeps the buffer alive that end points into.
    const utf::string text = ReadOut<utf::string>(command, name);
    char *end = nullptr;
    // strtoll reports overflow through errno and leaves it alone on success, so an old value has
    // to be cleared first.
    errno = 0;
    const long long value = strtoll(text.c_str(), &end, 10);
    // With max INT32_MAX, "12" gives 12, while "", "12x", "-1" and "2147483648" are refused. A
    // number too long for 64 bits is caught by errno, since strtoll then returns a clamped value.
    if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > max) {
        Warning("PkgEditableCreate: the command result %s is out of range.\n", name);
        throw Error(PkgEditableCreate::kInternalError.Get());
    }
    return value;
}

}  // namespace

// Relative to the VM's DUDO path, as the policy subtree is. MakeWorkArea fills it, the customiser
// is given it, and CleanUp unsets it at the end of the run.
const utf::string PkgEditableCreate::kWorkArea("mvmt/policy/packagingWorkArea/");
const utf::string PkgEditableCreate::kInstallerFile("instmsiw.exe");
const LazyString PkgEditableCreate::kInternalError(
    "@&!*@*@(msg.cui.pkgEC.internalError)Internal error.");
// DeletePreviewSnapshot finds an earlier preview snapshot by name, so a changed text would leave
// snapshots taken under the former name in place.
const LazyString PkgEditableCreate::kPreviewSnapshotName(
    "@&!*@*@(msg.cui.pkgEC.previewSnapshotName)Preview Deployment Snapshot: Taken Automatically");
const LazyString PkgEditableCreate::kPreviewSnapshotDescription(
    "@&!*@*@(msg.cui.pkgEC.previewSnapshotDescription)Taken to preview KORU VM policies and "
    "settings");
// Shown to the user only; the run finds this snapshot again by the uid kept in preSealSnapshotUid.
const LazyString PkgEditableCreate::kPreSealSnapshotName(
    "@&!*@*@(msg.cui.pkgEC.preSealSnapshotName)Pre-seal snapshot");
const LazyString PkgEditableCreate::kPreSealSnapshotDescription(
    "@&!*@*@(msg.cui.pkgEC.preSealSnapshotDescription)Snapshot taken before sealing the KORU VM");

// An output folder "/out/pkg" gives "/out/pkg/VM". The VM, policy and resource steps of a normal
// package write there, while createPackage is given the output folder itself.
utf::string PkgEditableCreate::GetPackageVMDir()
{
    return filePath->Join(outputDir, "VM");
}

// The member is set before the signal goes out, so a handler that calls GetStatus or Cancel sees
// the new status.
void PkgEditableCreate::SetStatus(uint32 index)
{
    status = index;
    statusChanged.emit(index, StatusText(index).Get());
}

void PkgEditableCreate::OnStepProgress(int percent, const utf::string &message)
{
    // The step's own percentage is turned into one for the whole run, for which the estimator
    // needs the current status. Without an estimator, as before the policies are saved or after
    // the clean-up, the overall value is 0.
    const int overall =
        progressEstimator != nullptr ? progressEstimator->Update(int(status), percent) : 0;
    progress.emit(percent, overall, 0, message);
}

// Binds the caller's slot behind OnPkgFailed, so that a failure first records the error, cleans up
// and removes what was written, and then reaches the caller. A slot wrapped twice would go through
// all that twice, so a step that receives a wrapped slot passes it on as it is.
AbortSlot PkgEditableCreate::FailureWrapper(const AbortSlot &abort)
{
    return sigc::bind(sigc::mem_fun(*this, &PkgEditableCreate::OnPkgFailed), abort);
}

// Expects cmd to hold a fresh command with its inputs set. The command stays in the member while
// it runs, which is how Cancel finds it.
void PkgEditableCreate::IssueCmd(
    const sigc::slot<void, const dudoLayout::rpc::CmdImpl::Ref &> &next, const AbortSlot &abort)
{
    cmd->mDoneSignal.connect(next);
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    cmd->ConnectProgress(sigc::mem_fun(*this, &PkgEditableCreate::OnStepProgress));
    // Comes last, so that no completion, error or progress can arrive before its slot is
    // connected.
    cmd->Invoke();
}

// Has to run before the first step that writes to the folder: RemovePackageDir takes any name
// missing from this list for something the run added.
void PkgEditableCreate::RememberOutputDir()
{
    outputDirEntries.clear();
    struct stat st;
    // lstat looks at the path itself, so a link is recognised as one even when its target is gone.
    outputDirIsLink = lstat(outputDir.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    outputDirExisted = outputDirIsLink || (lstat(outputDir.c_str(), &st) == 0);
    // Only a real folder has entries to remember. For a link RemovePackageDir stops at once, and
    // for a plain file its open with O_DIRECTORY fails, so neither is removed.
    if (outputDirIsLink || !outputDirExisted || !S_ISDIR(st.st_mode)) {
        return;
    }
    Unicode *names = nullptr;
    const int count = File_ListDirectory(outputDir.c_str(), &names);
    for (int i = 0; i < count; i++) {
        outputDirEntries.insert(names[i]);
        // The listing hands over the array and each string in it; the set keeps copies.
        free(names[i]);
    }
    free(names);
}

// Starts the chain: the policies are saved, then OnPoliciesSaved picks the first packaging step
// from the component bits. The steps hand each other the same pair of slots, and one of the two
// ends the run.
void PkgEditableCreate::CreatePkg(const AbortSlot &abort, const DoneSlot &done)
{
    if (running) {
        // Answered through the caller's own slot and not through runAbort, which would clear the
        // running flag and free the estimator of the run in progress.
        abort(false, Localised(kBusyText));
        return;
    }
    VMKoru *koru = vm->GetKoru();
    policy::MVMTPolicySet *set = koru != nullptr ? koru->GetPolicySet() : nullptr;
    if (set == nullptr) {
        abort(false, Error(kInternalError.Get()));
        return;
    }
    // Set after the checks above, whose early returns therefore have nothing to reset.
    running = true;
    // A cancel belongs to the run it was made in, not to the next one.
    cancelled = false;
    RememberOutputDir();
    // Every end of the run passes here: the object is free for the next one.
    const AbortSlot runAbort = [this, abort](bool cancelled, const Error &error) {
        // The flag is cleared and the estimator freed before abort is called, so the caller's
        // handler can start another CreatePkg from inside it without its state being overwritten
        // afterwards.
        running = false;
        delete progressEstimator;
        progressEstimator = nullptr;
        abort(cancelled, error);
    };
    // A preview that packages only policies ends without the clean-up.
    const DoneSlot runDone = [this, done]() {
        running = false;
        // A finished preview's snapshot belongs to its deployment: no later failure deletes it.
        previewSnapshotUid = -1;
        // CleanUp has usually freed the estimator and nulled the pointer by now, and deleting null
        // does nothing. This covers the runs that finish without it.
        delete progressEstimator;
        progressEstimator = nullptr;
        done();
    };
    // The save comes before all packaging, since the later steps read the policies from the
    // template's DUDO tree and not from the set in memory.
    policy::PolicySetEditable *editor = policy::PolicySetEditable::Create(set);
    set->Load();
    // The editor deletes itself once its save has completed.
    editor->SaveAndDelete(
        FailureWrapper(runAbort),
        sigc::bind(sigc::mem_fun(*this, &PkgEditableCreate::OnPoliciesSaved), runAbort, runDone));
}

void PkgEditableCreate::OnPoliciesSaved(const AbortSlot &abort, const DoneSlot &done)
{
    // A cancel made during the save has no command to stop; it is noticed here, before anything is
    // packaged.
    if (cancelled) {
        abort(true, Localised(kCancelText));
        return;
    }
    delete progressEstimator;
    progressEstimator = new PkgTaskTimer(
        this,
        [this] {
            // A callback and not fixed numbers, so the estimator can ask for the sizes and flags
            // when it needs them.
            return PkgTaskTimer::Work{HasInstanceCustomization(), IsPreview(), GetPolicySize(),
                                      GetInstallerSize()};
        },
        statusChanged);
    // The VM bit outweighs the others: packageResourcesAndMVM covers the resources and is told
    // about host policies by an input, so the separate policy and resource steps are left out.
    if ((components & kVM) != 0) {
        PackageVM(abort, done);
        return;
    }
    bool created = false;
    try {
        created = File_CreateDirectoryHierarchy(filePath->Normalize(outputDir).c_str());
    } catch (const Error &) {
        created = false;
    }
    if (!created) {
        Warning("Failed to create the package directory: %s\n", outputDir.c_str());
        abort(false, Error(Format(GetLocalString("@&!*@*@(msg.cui.pkgEC.pkgDirCreateFailed)"
                                                 "Failed to create the package directory: "
                                                 "'%s'.\n")
                                      .c_str(),
                                  outputDir.c_str())));
        return;
    }
    // Policies go first because PackagePolicies moves on to the resources itself. With components
    // 80, which is kPolicies 16 plus kKoruResources 64, both steps run; with 64 only
    // PackageResources does; with 128 neither, and the installable package is next.
    if ((components & (kPolicies | kHostPolicies)) != 0) {
        PackagePolicies(abort, done);
    } else if ((components & kKoruResources) != 0) {
        PackageResources(abort, done);
    } else {
        CreateInstallablePkg(FailureWrapper(abort), done);
    }
}

// Copies the policy subtree to the work area, reading through the object's context and writing
// through a second one on the same database. Each step runs only if those before it succeeded,
// while restoring the path and freeing the second context happen either way.
bool PkgEditableCreate::MakeWorkArea()
{
    DudoCtxH c = ctx->GetDudoCtx();
    const std::string root = vm->GetDUDOPath().c_str();
    const std::string source = root + kPolicySubtree;
    const std::string target = root + kWorkArea.c_str();
    char saved[DUDO_PATH_BUF_SIZE];
    // The context is shared with the rest of the object, so its current path is put back before
    // returning.
    const bool hadPath = Dudo_GetCurrentPath(c, saved) >= 0;
    bool ok = Dudo_SetCurrentPath(c, source.c_str()) >= 0;
    DudoCtxH second = nullptr;
    ok = ok && Dudo_AllocCtx(Dudo_GetDb(c), &second) >= 0;
    ok = ok && Dudo_CopyTree(c, second, source.c_str(), target.c_str()) >= 0;
    // Taken out of the copy only; the template's own settings keep their domain join data.
    ok = ok &&
         Dudo_Unset(second, (target + "pkgSettings/imgCustSettings/domainJoinData").c_str()) >= 0;
    if (hadPath) {
        Dudo_SetCurrentPath(c, saved);
    }
    Dudo_FreeCtx(second);
    return ok;
}

void PkgEditableCreate::PackageVM(const AbortSlot &callerAbort, const DoneSlot &done)
{
    if (!MakeWorkArea()) {
        Log("PkgEditableCreate::PackageVM: could not create package scratch pad.\n");
        callerAbort(false, Error(kInternalError.Get()));
        return;
    }
    // Wrapped once here for the whole VM branch; the steps from here on pass this slot along
    // unchanged.
    const AbortSlot abort = FailureWrapper(callerAbort);
    if (!HasInstanceCustomization()) {
        PackageResourcesAndMVM(abort, done);
        return;
    }
    // Customising changes the guest, so the state before it is kept in a snapshot. CleanUp goes
    // back to that snapshot after success and failure alike.
    SnapshotTree *tree = vm->GetSnapshotTree();
    if (tree == nullptr) {
        abort(false, Error(kInternalError.Get()));
        return;
    }
    tree->PrepareToTake(abort, [this, tree, abort, done]() {
        tree->Take(kPreSealSnapshotName.Get(), kPreSealSnapshotDescription.Get(), true, abort,
                   sigc::bind(sigc::mem_fun(*this, &PkgEditableCreate::OnPreSealSnapshotTaken),
                              abort, done),
                   SnapshotTree::ProgressSlot());
    });
}

void PkgEditableCreate::OnPreSealSnapshotTaken(int uid, const AbortSlot &abort,
                                               const DoneSlot &done)
{
    // From here on CleanUp has a snapshot to restore and delete; -1 means there is none.
    preSealSnapshotUid = uid;
    CustomizeInstance(abort, done);
}

void PkgEditableCreate::CustomizeInstance(const AbortSlot &abort, const DoneSlot &done)
{
    if (cancelled) {
        abort(true, Localised(kCancelText));
        return;
    }
    // Has to come before Customize, because the customisation inside the guest reads the passwords
    // from the template's settings. The call also wipes them in this object, so they must be set
    // again before another run that customises.
    WriteCustomizationCredentials();
    customizer = new PkgInstCustomizer(this, kWorkArea);
    // Set before Customize starts, so that a Cancel from now on takes the branch that stops the
    // customiser.
    SetStatus(1);
    customizer->Customize(
        sigc::bind(sigc::mem_fun(*this, &PkgEditableCreate::OnCustomizationFailed), abort),
        sigc::bind(sigc::mem_fun(*this, &PkgEditableCreate::OnInstanceCustomized), abort, done),
        [this](int &percent, const utf::string &message) { OnStepProgress(percent, message); },
        preview);
}

void PkgEditableCreate::OnCustomizationFailed(bool cancelled, const Error &error,
                                              const AbortSlot &abort)
{
    RetireCustomizer(customizer);
    customizer = nullptr;
    abort(cancelled, error);
}

void PkgEditableCreate::OnInstanceCustomized(PkgInstCustomizer *result, const AbortSlot &abort,
                                             const DoneSlot &done)
{
    SetStatus(2);
    // The data is used by registerPkg alone, so it is kept only when there is a server. It is
    // copied before the customiser is retired, since the entries belong to it.
    if (UsesServer() && result != nullptr) {
        instCustData.clear();
        for (const PkgInstCustomizer::InstCustData &entry : result->GetInstCustData()) {
            instCustData.push_back({entry.name, entry.val, entry.type});
        }
    }
    RetireCustomizer(customizer);
    customizer = nullptr;
    PackageResourcesAndMVM(abort, done);
}

// Reached with or without customisation. A normal package issues one command for VM and resources;
// a preview takes a snapshot and packages from that.
void PkgEditableCreate::PackageResourcesAndMVM(const AbortSlot &abort, const DoneSlot &done)
{
    if (cancelled) {
        abort(true, Localised(kCancelText));
        return;
    }
    if (preview) {
        SnapshotTree *tree = vm->GetSnapshotTree();
        if (tree == nullptr) {
            abort(false, Error(kInternalError.Get()));
            return;
        }
        // An earlier preview snapshot goes first, then the new one is taken. The three steps are
        // nested because each may start only when the one before has reported completion.
        DeletePreviewSnapshot(vm, abort, [this, tree, abort, done]() {
            tree->PrepareToTake(abort, [this, tree, abort, done]() {
                tree->Take(kPreviewSnapshotName.Get(), kPreviewSnapshotDescription.Get(), true,
                           abort,
                           sigc::bind(sigc::mem_fun(*this, &PkgEditableCreate::PackageForPreview),
                                      abort, done),
                           SnapshotTree::ProgressSlot());
            });
        });
        return;
    }
    cmd = GetRpcMgr()->NewCmd(vm->GetDUDOPath() + "cmd/##/", "packageResourcesAndMVM");
    cmd.In("packageDirectory/") = GetPackageVMDir();
    cmd.In("pocketKORU/") = pkgType == 1;
    // For media type 3 the size is sent as 0 here, and CreateInstallablePkg leaves it out
    // altogether.
    cmd.In("mediaSize") = mediaType == 3 ? uint64(0) : mediaSize;
    cmd.In("password/") = password;
    if (pkgType == 1) {
        cmd.In("pocketKORUPassword/") = pocketPassword;
    }
    cmd.In("packageHostPolicies/") = (components & kHostPolicies) != 0;
    // The status comes before the command, as Cancel uses it to decide whether there is a command
    // to stop.
    SetStatus(3);
    IssueCmd(sigc::bind(sigc::mem_fun(*this, &PkgEditableCreate::OnVMPackaged), abort, done),
             abort);
}

void PkgEditableCreate::PackageForPreview(int uid, const AbortSlot &abort, const DoneSlot &done)
{
    // Kept so that OnFailureCleanedUp can delete the snapshot if a later step fails.
    previewSnapshotUid = uid;
    cmd = GetRpcMgr()->NewCmd(vm->GetDUDOPath() + "cmd/##/", "packageForPreview");
    cmd.In("packageDirectory") = outputDir;
    cmd.In("snapshotUID") = int(previewSnapshotUid);
    cmd.In("password") = password;
    SetStatus(3);
    IssueCmd(sigc::bind(sigc::mem_fun(*this, &PkgEditableCreate::OnVMPackaged), abort, done),
             abort);
}

// Shared by the normal and the preview command. A result that cannot be read throws an Error,
// which the catch turns into an abort.
void PkgEditableCreate::OnVMPackaged(const dudoLayout::rpc::CmdImpl::Ref &command,
                                     const AbortSlot &abort, const DoneSlot &done)
{
    try {
        if (UsesServer()) {
            pkgid = ReadOut<utf::string>(command, "packageID/");
            protectionKey = ReadOut<utf::string>(command, "protKeyExp/");
        }
        SetStatus(5);
        if (preview) {
            // A preview needs no installable package, so it goes straight to registration and
            // skips the reserve space, which only createPackage takes.
            RegisterPkg(abort, done);
            return;
        }
        // When the space warning was shown, the command's figure is not taken over and
        // reserveSpace keeps the value it had.
        if (!spaceWarningShown) {
            reserveSpace = uint64(ReadCount(command, "reserveSpace/", INT64_MAX));
        }
    } catch (const Error &e) {
        abort(false, e);
        return;
    }
    CreateInstallablePkg(abort, done);
}

void PkgEditableCreate::PackagePolicies(const AbortSlot &abort, const DoneSlot &done)
{
    // A preview gets the policy files directly in its deployment folder, a package in the VM
    // folder below the output folder.
    const utf::string destination = preview ? outputDir : GetPackageVMDir();
    const std::string base = std::string(vm->GetDUDOPath().c_str()) + kPolicySubtree;
    PolicyState *state = nullptr;
    const PolicyError created =
        Policy_CreateState(ctx->GetDudoCtx(), base.c_str(), nullptr, &state);
    if (created != POLICY_ERROR_NONE) {
        Warning("Policy_CreateState failed: %d\n", int(created));
        abort(false, Error(kInternalError.Get()));
        return;
    }
    struct Component {
        uint32 bit;
        PolicyPackageComponent component;
        const char *warning;
        const char *message;
    };
    // One row per policy file: the bit that asks for it, the component number, the log line and
    // the message for the user. The rows run in order and the first failure ends the step.
    static const Component kComponents[] = {
        {kPolicies, PolicyPackageComponent(0),
         "Policy_PackageComponent on policy file failed: %d\n",
         "@&!*@*@(msg.cui.pkgEC.failedPolPack)Failed to package the policy file: '%s'."},
        {kHostPolicies, PolicyPackageComponent(1),
         "Policy_PackageComponent on host policy file failed: %d\n",
         "@&!*@*@(msg.cui.pkgEC.failedHostPolPack)Failed to package the host policy file: "
         "'%s'."},
    };
    const utf::string cfgPath = CfgPath();
    for (const Component &c : kComponents) {
        if ((components & c.bit) == 0) {
            continue;
        }
        char *text = nullptr;
        const PolicyError err = Policy_PackageComponent(state, c.component, cfgPath.c_str(),
                                                        destination.c_str(), &text);
        if (err != POLICY_ERROR_NONE) {
            Warning(c.warning, int(err));
            // The message is built before text is freed, because it contains that text. It may be
            // null, hence the empty fallback.
            const utf::string message =
                Format(GetLocalString(c.message).c_str(), text != nullptr ? text : "");
            free(text);
            Policy_DestroyState(state);
            abort(false, Error(message));
            return;
        }
        free(text);
    }
    Policy_DestroyState(state);
    // The resources, when wanted, come next, and PackageResources then decides how to go on.
    // Otherwise a package continues with createPackage, while a preview is finished at this point.
    if ((components & kKoruResources) != 0) {
        PackageResources(abort, done);
    } else if (!preview) {
        CreateInstallablePkg(abort, done);
    } else {
        done();
    }
}

void PkgEditableCreate::PackageResources(const AbortSlot &abort, const DoneSlot &done)
{
    SetStatus(4);
    cmd = GetRpcMgr()->NewCmd(vm->GetDUDOPath() + "cmd/##/", "packageResources");
    cmd.In("packageDirectory/") = GetPackageVMDir();
    IssueCmd(
        [this, abort, done](const dudoLayout::rpc::CmdImpl::Ref &) {
            // The command's results are not used; its completion is enough to go on.
            if (preview) {
                done();
            } else {
                CreateInstallablePkg(abort, done);
            }
        },
        abort);
}

void PkgEditableCreate::CreateInstallablePkg(const AbortSlot &abort, const DoneSlot &done)
{
    // Catches a cancel made between two commands, when Cancel could do no more than set the flag.
    if (cancelled) {
        abort(true, Localised(kCancelText));
        return;
    }
    Host *host = vm->GetHost();
    char *derived = Util_DeriveFileName(CfgPath().c_str(), nullptr, "rux");
    if (host == nullptr || derived == nullptr) {
        // free accepts null, so this serves both a missing host and a failed derivation.
        free(derived);
        abort(false, Error(kInternalError.Get()));
        return;
    }
    const utf::string configFileName = filePath->GetLastComponent(derived);
    free(derived);
    VMStatus *vmStatus = vm->GetStatus();
    // Issued below the host's DUDO path, unlike the other commands of the run, which go below the
    // VM's.
    cmd = GetRpcMgr()->NewCmd(host->GetDUDOPath() + "util/package/cmd/##/", "createPackage");
    cmd.In("packageWinInstaller/") = (components & kWinInstaller) != 0;
    cmd.In("packageLinInstaller/") = (components & kLinInstaller) != 0;
    cmd.In("packageWinDrover/") = (components & kWinDrover) != 0;
    cmd.In("packageLin32Drover/") = (components & kLin32Drover) != 0;
    cmd.In("packageLin64Drover/") = (components & kLin64Drover) != 0;
    cmd.In("packageName/") = name;
    cmd.In("packageDir/") = outputDir;
    cmd.In("mvmDisplayName/") = vmStatus->GetName();
    cmd.In("configFileName/") = configFileName;
    // Sent in braces, grouped 8-4-4-4-12; an id with fewer than 20 hexadecimal digits goes out
    // unchanged.
    cmd.In("koruGUID/") = FormatGuid(vmStatus->GetManagedVMId());
    cmd.In("mediaType/") = MediaTypeToCmd(mediaType);
    if (mediaType != 3) {
        cmd.In("mediaSize") = mediaSize;
    }
    cmd.In("diskLabel/") = diskLabelPrefix;
    cmd.In("pocketKORU/") = pkgType == 1;
    cmd.In("reserveSpace/") = reserveSpace;
    SetStatus(6);
    IssueCmd(
        sigc::bind(sigc::mem_fun(*this, &PkgEditableCreate::OnInstallablePkgCreated), abort, done),
        abort);
}

void PkgEditableCreate::OnInstallablePkgCreated(const dudoLayout::rpc::CmdImpl::Ref &command,
                                                const AbortSlot &abort, const DoneSlot &done)
{
    try {
        // The limit INT32_MAX makes the narrowing to int32 lossless. Either value being unreadable
        // ends the run before registration.
        numDisks = int32(ReadCount(command, "numDisks/", INT32_MAX));
        compressedSize = uint64(ReadCount(command, "compressedSize/", INT64_MAX));
    } catch (const Error &e) {
        abort(false, e);
        return;
    }
    SetStatus(7);
    RegisterPkg(abort, done);
}

void PkgEditableCreate::RegisterPkg(const AbortSlot &abort, const DoneSlot &done)
{
    // Without a server there is nothing to register and the run is finished. The same goes,
    // further down, for a package without the VM, which has no package id from this run.
    if (!UsesServer()) {
        FinishPkg(done);
        return;
    }
    if (cancelled) {
        abort(true, Localised(kCancelText));
        return;
    }
    if ((components & kVM) == 0) {
        FinishPkg(done);
        return;
    }
    KORUServer *server = vm->GetKoru()->GetServer();
    // No server object and a server without a session both give an empty string, and so the same
    // "not connected" error.
    const utf::string session = server != nullptr ? server->GetSessionString() : utf::string();
    if (session.empty()) {
        abort(false, Localised(kNotConnectedText));
        return;
    }
    cmd = GetRpcMgr()->NewCmd(vm->GetDUDOPath() + "cmd/##/", "registerPkg");
    cmd.In("koruSession/") = session;
    cmd.In("pkgName/") = name;
    cmd.In("mvmtid/") = vm->GetStatus()->GetManagedVMId();
    cmd.In("pkgid/") = pkgid;
    cmd.In("preview/") = preview;
    cmd.In("pkgProtectionKey/") = protectionKey;
    if (HasInstanceCustomization()) {
        for (const InstCustDataEntry &entry : instCustData) {
            // Each entry gets an array slot of its own; the returned path is the prefix for its
            // name, value and type.
            const utf::string element = cmd.In("instCustData/#/").NewArrayIndex();
            cmd.In(element + "name/") = entry.name;
            cmd.In(element + "val/") = entry.value;
            cmd.In(element + "type/") = int(entry.type);
        }
    }
    cmd.In("publishPolicies/") = UpdatePublishPolicies();
    // The entries are in the command's inputs by now, so the object's copy is dropped and cannot
    // turn up in a later registration.
    instCustData.clear();
    SetStatus(8);
    IssueCmd([this, done](const dudoLayout::rpc::CmdImpl::Ref &) { FinishPkg(done); }, abort);
}

// The common end of packages and previews. A preview leaves no package record; both pass through
// CleanUp, which calls done once the work area and the pre-seal snapshot have been dealt with.
void PkgEditableCreate::FinishPkg(const DoneSlot &done)
{
    if (UpdatePublishPolicies()) {
        SetStatus(9);
    }
    SetStatus(10);
    if (!preview) {
        WritePkgRecord();
    }
    CleanUp(done);
}

// Used after success and after failure. Its snapshot work is best effort: an error is logged and
// next still runs, so trouble here does not change the outcome of the run.
void PkgEditableCreate::CleanUp(const sigc::slot<void> &next)
{
    ctx->Unset(vm->GetDUDOPath() + kWorkArea);
    delete progressEstimator;
    progressEstimator = nullptr;
    if (preSealSnapshotUid == -1) {
        next();
        return;
    }
    const int uid = preSealSnapshotUid;
    // Cleared before the asynchronous work starts, so a further CleanUp does not restore the same
    // snapshot again.
    preSealSnapshotUid = -1;
    SnapshotTree *tree = vm->GetSnapshotTree();
    if (tree == nullptr) {
        next();
        return;
    }
    const AbortSlot ignore = [next](bool, const Error &error) {
        Warning("PkgEditableCreate: the pre-seal snapshot could not be restored or deleted: %s\n",
                error.what());
        next();
    };
    // Restore comes before delete, as the snapshot is what brings the guest back to its state
    // before customisation. If the restore fails, the snapshot is not deleted.
    tree->Restore(
        uid, "", false, vm->GetDlgMgr(), ignore,
        [tree, uid, ignore, next](int) {
            // The tree may not list the snapshot the run took yet; it deletes only those it
            // knows.
            tree->RefreshSnapshotState(ignore, [tree, uid, ignore, next]() {
                tree->DeleteSnapshot(uid, false, false, nullptr, ignore, next);
            });
        },
        SnapshotTree::ProgressSlot());
}

// The order matters: the errors are stored first, so GetErrors is filled when abort runs, then
// come CleanUp, the removal of the files, the preview snapshot and at last the caller's slot. The
// parameter hides the member of the same name.
void PkgEditableCreate::OnPkgFailed(bool cancelled, const Error &error, const AbortSlot &abort)
{
    SetStatus(11);
    Warning("Package creation failed: %s\n", error.what());
    errors.clear();
    if (!cancelled) {
        errors.push_back(error);
    } else if (preview) {
        errors.push_back(
            Localised("@&!*@*@(msg.cui.pkgEC.cancelledPreview)User cancelled "
                      "preview deployment creation."));
    } else {
        errors.push_back(
            Localised("@&!*@*@(msg.cui.pkgEC.cancelledPackaging)User cancelled package creation."));
    }
    CleanUp(sigc::bind(sigc::mem_fun(*this, &PkgEditableCreate::OnFailureCleanedUp),
                       sigc::slot<void>([abort, cancelled, error]() { abort(cancelled, error); })));
}

// Takes back what the run wrote, going by what RememberOutputDir noted. A folder the run made goes
// as a whole; in one that was there before, only new names are deleted. If it held "a" and "b" and
// now also "VM", just "VM" goes.
void PkgEditableCreate::RemovePackageDir()
{
    if (outputDirIsLink) {
        // The folder the link names is not the run's to remove.
        Warning("Failed to delete package directory: %s.\n", outputDir.c_str());
        return;
    }
    const std::string installer = std::string(outputDir.c_str()) + "/" + kInstallerFile.c_str();
    struct stat st;
    // lstat and the regular-file test keep the mode change away from a link of that name.
    if (lstat(installer.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        MakeOwnerWritable(installer.c_str());
    }
    bool ok = true;
    if (!outputDirExisted) {
        ok = File_DeleteDirectoryTree(outputDir.c_str());
    } else {
        // A folder the user chose keeps what it held before the run.
        const int fd = open(outputDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Once fdopendir succeeds the stream owns fd and closedir closes it; the explicit close is
        // for the case where it fails.
        DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            if (fd >= 0) {
                close(fd);
            }
            ok = errno == ENOENT;
        } else {
            // The names are collected first and deleted afterwards, because readdir makes no
            // promise about entries that change while the folder is being read.
            std::vector<std::string> added;
            while (struct dirent *entry = readdir(dir)) {
                const std::string entryName = entry->d_name;
                if (entryName != "." && entryName != ".." &&
                    outputDirEntries.count(entryName) == 0) {
                    added.push_back(entryName);
                }
            }
            for (const std::string &entryName : added) {
                // The deletion stands left of && so that it is tried for every entry even after
                // one has failed. Working from the open folder keeps it in the same folder if the
                // path is changed meanwhile.
                ok = File_DeleteEntryAt(dirfd(dir), entryName.c_str()) && ok;
            }
            closedir(dir);
        }
    }
    if (!ok) {
        Warning("Failed to delete package directory: %s.\n", outputDir.c_str());
    }
}

void PkgEditableCreate::OnFailureCleanedUp(const sigc::slot<void> &finalAbort)
{
    RemovePackageDir();
    // Set only when this run took a preview snapshot and did not finish; -1 goes straight to the
    // caller.
    if (previewSnapshotUid == -1) {
        finalAbort();
        return;
    }
    const int uid = previewSnapshotUid;
    previewSnapshotUid = -1;
    SnapshotTree *tree = vm->GetSnapshotTree();
    if (tree == nullptr) {
        finalAbort();
        return;
    }
    // A refresh or deletion that fails still leads to the caller's slot, so the failed run is
    // reported either way.
    const AbortSlot ignore = [finalAbort](bool, const Error &) { finalAbort(); };
    // The tree is refreshed first for the same reason as in CleanUp: it may not list the new
    // snapshot yet.
    tree->RefreshSnapshotState(ignore, [tree, uid, ignore, finalAbort]() {
        tree->DeleteSnapshot(uid, false, false, nullptr, ignore, finalAbort);
    });
}

void PkgEditableCreate::Cancel()
{
    switch (status) {
        case 0:
            return;
        // The flag is set as well as the customiser stopped: if it finishes successfully all the
        // same, PackageResourcesAndMVM sees the flag and aborts.
        case 1:
            cancelled = true;
            SetStatus(12);
            if (customizer != nullptr) {
                customizer->Cancel();
            }
            return;
        // A command is running in these states: cloning, resources or the installable package.
        // Status 12 then makes a second Cancel fall to the default branch, so the command is not
        // cancelled twice.
        case 3:
        case 4:
        case 6:
            cancelled = true;
            SetStatus(12);
            if (cmd.get()) {
                cmd->Cancel();
            }
            return;
        // Registering, completed and failed cannot be cancelled. The flag is cleared, so the
        // request is dropped and not picked up by a later check.
        case 8:
        case 10:
        case 11:
            cancelled = false;
            return;
        // Between commands there is nothing to stop, so only the flag is set, and the next step
        // that checks it aborts the run.
        default:
            cancelled = true;
            return;
    }
}

}  // namespace cui
