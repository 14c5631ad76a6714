// Preview deployment of a managed-VM template: the template packaged in preview mode into the
// "Preview Deployment" folder beside its configuration file, the refresh of that
// deployment's policy file, and the checks that run before packaging.
#include <vector>

#include "cuiGlobal.h"
#include "cuiHardwareVersion.h"
#include "cuiPkgEditableCreate.h"
#include "cuiPkgICustomizer.h"
#include "cuiPrefs.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "cuiVMStatus.h"
#include "err.h"
#include "file.h"
#include "fileLock.h"
#include "log.h"

namespace cui {

namespace {

const uint32 kLockWaitMsec = 2500;

const char kPreviewPkgName[] = "@&!*@*@(msg.cui.pkgEC.previewPkg)Preview Deployment Package";
const char kPolicyUpdatePkgName[] =
    "@&!*@*@(msg.cui.pkgEC.previewPolicyUpdatePkg)Preview Deployment Policy Update Package";
const char kChecksFailed[] =
    "@&!*@*@(msg.cui.pkgEditableCreate.checksFailed)This KORU virtual machine cannot be "
    "packaged because the validation checks failed. You need to fix these errors and retry "
    "packaging this KORU VM.";
const char kFindingSeparator[] = "\n\n";

bool SameIgnoringCase(const utf::string &a, const char *b)
{
    return a.compare(utf::string(b), true) == 0;
}

}  // namespace

void PkgEditableCreate::PreviewDeploy(const AbortSlot &abort, const PathSlot &done)
{
    if (running) {
        // The run in progress writes the deployment: CreatePkg refuses, nothing is touched.
        CreatePkg(abort, DoneSlot());
        return;
    }
    preview = true;
    name = GetLocalString(kPreviewPkgName);
    outputDir = GetPreviewDeploymentDir();
    const utf::string configPath = GetPreviewConfigPath();
    const DoneSlot boundDone = sigc::bind(done, configPath);

    if (File_Exists(configPath.c_str())) {
        int err = 0;
        void *lock = FileLock_Lock(configPath.c_str(), FALSE, kLockWaitMsec, &err);
        if (lock != nullptr) {
            FileLock_Unlock(configPath.c_str(), lock);
        } else if (err == 0) {
            abort(false, Error(GetLocalString("@&!*@*@(msg.cui.pkgEditableCreate.previewLocked)"
                                              "An existing preview deployment appears to "
                                              "currently be in use.")));
            return;
        } else {
            Log("cui::PkgEditableCreate::PreviewDeploy: lock of preview deployment config file "
                "'%s' failed: %s\n",
                configPath.c_str(), Err_Errno2String(err));
        }
        // Links inside the old deployment are removed, never followed.
        if (!File_DeleteDirectoryTree(outputDir.c_str())) {
            abort(false, Error(Format(GetLocalString("@&!*@*@(msg.cui.pkgEditableCreate."
                                                     "failedReplace)Could not delete old "
                                                     "preview deployment in '%s'.")
                                          .c_str(),
                                      outputDir.c_str())));
            return;
        }
    }
    RunPackagingChecks(abort, [this, abort, boundDone]() { CreatePkg(abort, boundDone); });
}

void PkgEditableCreate::PreviewPolicyUpdate(const AbortSlot &abort, const PathSlot &done)
{
    if (running) {
        CreatePkg(abort, DoneSlot());
        return;
    }
    if (!PreviewDeploymentExists()) {
        abort(false, Error(Format(GetLocalString("@&!*@*@(msg.cui.pkgEC.needPreviewDeploy)No "
                                                 "existing preview deployment in '%s'.")
                                      .c_str(),
                                  GetPreviewDeploymentDir().c_str())));
        return;
    }
    preview = true;
    name = GetLocalString(kPolicyUpdatePkgName);
    outputDir = GetPreviewDeploymentDir();
    const DoneSlot boundDone = sigc::bind(done, GetPreviewConfigPath());
    SetPkgType(4);
    RemoveComponents(kAllComponents);
    AddComponents(kPolicies);
    CreatePkg(abort, boundDone);
}

void PkgEditableCreate::RunPackagingChecks(const AbortSlot &abort, const DoneSlot &done)
{
    errors.clear();
    const DoneSlot finish =
        sigc::bind(sigc::mem_fun(*this, &PkgEditableCreate::ReportCheckResults), abort, done);
    const AbortSlot fail =
        sigc::bind(sigc::mem_fun(*this, &PkgEditableCreate::OnCheckFailed), abort);
    if ((components & kVM) == 0) {
        CheckForErrors(fail, finish);
        return;
    }
    CheckCanClone();
    if (preview) {
        finish();
        return;
    }
    int reason = 0;
    if (HasInstanceCustomization() && !vm->CanTakeSnapshot(&reason)) {
        errors.push_back(Error(VM::GetSnapshotErrorText(reason)));
    }
    if (pkgType == 1 && vm->GetStatus()->GetHardwareVersion().GetVersion() <= 6) {
        errors.push_back(
            Error(GetLocalString("@&!*@*@(msg.cui.pkgEC.upgradeVM)The virtual "
                                 "machine must be upgraded to the latest hardware "
                                 "version.")));
    }
    const DoneSlot freeSpace = [this, fail, finish]() { CheckForErrors(fail, finish); };
    CheckMissingFiles(fail, [this, fail, freeSpace]() { CheckToolsVersion(fail, freeSpace); });
}

void PkgEditableCreate::CheckMissingFiles(const AbortSlot &fail, const DoneSlot &next)
{
    if (HasInstanceCustomization()) {
        const int guestClass = GetCustomizationGuestClass(vm->GetStatus()->GetGuestOS());
        int supportStatus = 0;
        utf::string message;
        if (!PkgInstCustomizer::VerifySysprepDirs(guestClass, supportStatus, message) ||
            supportStatus == 2) {
            errors.push_back(Error(message));
        }
    }
    VMKoru *koru = vm->GetKoru();
    if (koru == nullptr) {
        fail(false, Error(kInternalError.Get()));
        return;
    }
    koru->CheckMissingFiles(
        fail, sigc::bind(sigc::mem_fun(*this, &PkgEditableCreate::OnMissingFilesChecked), next));
}

void PkgEditableCreate::OnMissingFilesChecked(const std::list<utf::string> &missing,
                                              const DoneSlot &next)
{
    if (!missing.empty()) {
        std::string text = GetLocalString(
                               "@&!*@*@(msg.cui.pkgEC.missingFiles)The following required files "
                               "are missing:")
                               .c_str();
        for (const utf::string &file : missing) {
            text += "\r\n\t";
            text += file.c_str();
        }
        errors.push_back(Error(utf::string(text.c_str())));
    }
    next();
}

void PkgEditableCreate::CheckToolsVersion(const AbortSlot &fail, const DoneSlot &next)
{
    const utf::string guestOS = vm->GetStatus()->GetGuestOS();
    Prefs *prefs = GetPrefs();
    bool toolsless = false;
    for (const char *id : {"win95", "win98", "winMe", "winNT"}) {
        toolsless = toolsless || SameIgnoringCase(guestOS, id);
    }
    VMKoru *koru = vm->GetKoru();
    if ((prefs != nullptr && prefs->GetIgnoreToolsPkgCheck()) || !GuestHasTools() || toolsless ||
        koru == nullptr) {
        next();
        return;
    }
    koru->CheckGuestToolsVersion(
        fail, sigc::bind(sigc::mem_fun(*this, &PkgEditableCreate::OnToolsVersionChecked), next));
}

void PkgEditableCreate::OnToolsVersionChecked(bool upToDate, const DoneSlot &next)
{
    if (!upToDate) {
        errors.push_back(Error(Format(GetLocalString("@&!*@*@(msg.cui.pkgEC.notLatestTools)The "
                                                     "latest version of %s is not installed.")
                                          .c_str(),
                                      "Ombrix Tools")));
    }
    next();
}

void PkgEditableCreate::OnCheckFailed(bool, const Error &error, const AbortSlot &abort)
{
    errors.push_back(error);
    ReportCheckResults(abort, DoneSlot());
}

void PkgEditableCreate::ReportCheckResults(const AbortSlot &abort, const DoneSlot &done)
{
    if (errors.empty()) {
        done();
        return;
    }
    if (!preview) {
        abort(false, Error(GetLocalString(kChecksFailed)));
        return;
    }
    std::vector<utf::string> findings;
    for (const Error &finding : errors) {
        findings.push_back(finding.what());
    }
    abort(false, Error(JoinStrings(findings, kFindingSeparator)));
}

int PkgEditableCreate::GetCustomizationGuestClass(const utf::string &guestOS)
{
    static const std::vector<std::vector<const char *>> kClasses = {
        {"win2000pro"},
        {"winxphome", "winxppro"},
        {"winnetweb", "winnetstandard", "winnetenterprise", "winnetbusiness"},
        {"winvista", "windows7", "winvista-64", "windows7-64"},
        {"winxphome-64", "winxppro-64"},
        {"winnetweb-64", "winnetstandard-64", "winnetenterprise-64", "winnetbusiness-64"},
    };
    for (size_t guestClass = 0; guestClass < kClasses.size(); guestClass++) {
        for (const char *id : kClasses[guestClass]) {
            // The table is lower case: lowering the id and comparing exactly is this.
            if (SameIgnoringCase(guestOS, id)) {
                return int(guestClass);
            }
        }
    }
    return int(kClasses.size());
}

}  // namespace cui
