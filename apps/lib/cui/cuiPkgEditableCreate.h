// Package creation of a managed-VM template: the package settings the user edits (type and
// the component set it implies, media, disc label prefix, passwords), the size estimate, the
// checks before packaging, the package record left in the template's tree and the
// customisation credentials written before the guest is customised.
#pragma once

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "cuiLazyString.h"
#include "dudoContext.h"
#include "dudoLayoutCmd.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class FilePath;
class PkgInstCustomizer;
class PkgTaskTimer;
class VM;

namespace policy {
class InstanceCustomization;
}  // namespace policy

class PkgEditableCreate {
public:
    struct InstCustDataEntry {
        utf::string name;
        utf::string value;
        int32 type = 0;
    };

    // Component bits of a package record.
    static constexpr uint32 kWinDrover = 1;
    static constexpr uint32 kLin32Drover = 2;
    static constexpr uint32 kLin64Drover = 4;
    static constexpr uint32 kVM = 8;
    static constexpr uint32 kPolicies = 16;
    static constexpr uint32 kHostPolicies = 32;
    static constexpr uint32 kKoruResources = 64;
    static constexpr uint32 kWinInstaller = 128;
    static constexpr uint32 kLinInstaller = 256;
    static constexpr uint32 kAllComponents = 0x1ff;

    static constexpr uint64 kCDMediaSize = 681574400ULL;
    static constexpr uint64 kDVDMediaSize = 4700000000ULL;
    static constexpr uint64 kCustomMediaSlack = 10485760ULL;
    static constexpr size_t kDiskLabelPrefixMax = 14;

    // The packaging work area below the template's DUDO path.
    static const utf::string kWorkArea;
    // The Windows Installer file the clean-up deletes from the package folder.
    static const utf::string kInstallerFile;
    static const LazyString kInternalError;
    static const LazyString kPreviewSnapshotName;
    static const LazyString kPreviewSnapshotDescription;
    static const LazyString kPreSealSnapshotName;
    static const LazyString kPreSealSnapshotDescription;

    // The component set of a Full package for the template's platform; the package estimated.
    explicit PkgEditableCreate(VM *vm);
    // Wipes the passwords. A running packaging chain frees its estimator and customiser itself.
    virtual ~PkgEditableCreate();
    PkgEditableCreate(const PkgEditableCreate &) = delete;
    PkgEditableCreate &operator=(const PkgEditableCreate &) = delete;

    sigc::signal<void> componentsChanged;
    sigc::signal<void, unsigned, utf::string> statusChanged;
    sigc::signal<void, int, int, int, utf::string> progress;

    VM *GetVM() const { return vm; }

    void SetName(const utf::string &text) { name = text; }
    const utf::string &GetName() const { return name; }
    void SetOutputDir(const utf::string &dir) { outputDir = dir; }
    const utf::string &GetOutputDir() const { return outputDir; }
    void SetNotes(const utf::string &text) { notes = text; }
    const utf::string &GetNotes() const { return notes; }
    const utf::string &GetPkgId() const { return pkgid; }
    void SetDiskLabelPrefix(const utf::string &prefix) { diskLabelPrefix = prefix; }
    const utf::string &GetDiskLabelPrefix() const { return diskLabelPrefix; }
    const utf::string &GetProtectionKey() const { return protectionKey; }
    // Never logged; wiped when written and when the object goes.
    void SetPassword(const utf::string &text) { SetSecret(password, text); }
    void SetPocketPassword(const utf::string &text) { SetSecret(pocketPassword, text); }
    void SetDomainAdminPassword(const utf::string &text) { SetSecret(domainAdminPassword, text); }
    void SetRemoteDomainPassword(const utf::string &text) { SetSecret(remoteDomainPassword, text); }
    void SetGuestPassword(const utf::string &text) { SetSecret(guestPassword, text); }
    void SetPreview(bool flag) { preview = flag; }
    bool IsPreview() const { return preview; }

    // A call with the current type does nothing.
    void SetPkgType(int32 type);
    int32 GetPkgType() const { return pkgType; }
    void AddComponents(uint32 mask);
    void RemoveComponents(uint32 mask);
    uint32 GetComponents() const { return components; }

    void SetMediaType(int32 type);
    int32 GetMediaType() const { return mediaType; }
    // Only for Custom media; never below GetMinMediaSize.
    void SetCustomMediaSize(uint64 size);
    uint64 GetMediaSize() const { return mediaSize; }
    uint64 GetMinMediaSize();
    // False with the reason in error when prefix cannot label a disc; error untouched on true.
    static bool ValidateDiskLabelPrefix(const utf::string &prefix, utf::string &error);
    // The "mediaType" input of the package-building command and back.
    static int MediaTypeToCmd(int32 type);
    static int32 MediaTypeFromCmd(int value);

    uint64 RefreshPkgSize();
    void ComputePkgSize();
    uint64 GetPkgSize() const { return pkgSize; }
    uint64 GetPolicySize() const { return policySize; }
    uint64 GetDeploySize() const { return deploySize; }
    uint64 GetDroverSize();
    uint64 GetInstallerSize();
    uint64 GetDeploymentSpace();
    void LoadComponentSizes();

    bool UpdatePublishPolicies();
    bool NeedsHostPolicies();
    // Owned by the template's package settings; null when the template has none.
    policy::InstanceCustomization *GetInstanceCustomization();
    bool HasInstanceCustomization();
    // Bits: 1 password, 2 domainAdminPassword, 4 remoteDomainPassword, 8 guestPassword.
    int GetRequiredPasswords();
    bool SecurityOverridesUsable();

    utf::string GetPreviewDeploymentDir();
    utf::string GetPreviewConfigPath();
    bool PreviewDeploymentExists();

    // May ask the user; neither slot runs until the question is answered.
    void CheckForErrors(const AbortSlot &abort, const DoneSlot &done);
    bool CheckCanClone();
    bool GuestHasTools();
    // All bits set when the package folder cannot be examined.
    uint64 GetFreeSpace();
    std::list<Error> GetErrors() const { return errors; }
    bool SpaceWarningShown() const { return spaceWarningShown; }

    // The digits of text braced, in the 8-4-4-4-12 grouping; with fewer than 20 hexadecimal
    // digits the text comes back as it was.
    static utf::string FormatGuid(const utf::string &text);
    static bool MakeOwnerWritable(const utf::string &path);

    // Adds the package to the template's package list through the host services.
    void WritePkgRecord();
    void OnPkgRecordWritten();
    // Puts the customisation passwords into the template's package settings (in the clear,
    // as the guest-side customisation reads them), then wipes them here.
    void WriteCustomizationCredentials();

    // Deletes the VM's first snapshot named like the preview-deployment snapshot; done at
    // once when there is none.
    static void DeletePreviewSnapshot(VM *vm, const AbortSlot &abort, const DoneSlot &done);

    // Packaging: the chain of steps that turns the settings into a package. One run at a
    // time; a second CreatePkg while one runs is refused through its abort slot.
    void CreatePkg(const AbortSlot &abort, const DoneSlot &done);
    // Asks the run in progress to stop; what it does depends on the current status.
    void Cancel();
    utf::string GetPackageVMDir();
    uint32 GetStatus() const { return status; }
    int32 GetNumDisks() const { return numDisks; }
    uint64 GetCompressedSize() const { return compressedSize; }
    uint64 GetReserveSpace() const { return reserveSpace; }
    bool IsRunning() const { return running; }

    // Preview deployment: the template deployed into its "Preview Deployment" folder.
    using PathSlot = sigc::slot<void, const utf::string &>;
    // Replaces an earlier deployment unless another process holds its configuration file.
    // Blocks the main thread for up to 2.5 s while that file's lock is tried.
    void PreviewDeploy(const AbortSlot &abort, const PathSlot &done);
    // Repackages only the policy file of an existing deployment.
    void PreviewPolicyUpdate(const AbortSlot &abort, const PathSlot &done);
    // The findings go to GetErrors; abort carries one summary when there are any.
    void RunPackagingChecks(const AbortSlot &abort, const DoneSlot &done);
    // The guest class the instance customiser judges: 0 to 6.
    static int GetCustomizationGuestClass(const utf::string &guestOS);
    // End of preview deployment.

private:
    // Packaging steps.
    void OnPoliciesSaved(const AbortSlot &abort, const DoneSlot &done);
    void PackageVM(const AbortSlot &abort, const DoneSlot &done);
    bool MakeWorkArea();
    void OnPreSealSnapshotTaken(int uid, const AbortSlot &abort, const DoneSlot &done);
    void CustomizeInstance(const AbortSlot &abort, const DoneSlot &done);
    void OnCustomizationFailed(bool cancelled, const Error &error, const AbortSlot &abort);
    void OnInstanceCustomized(PkgInstCustomizer *result, const AbortSlot &abort,
                              const DoneSlot &done);
    void PackageResourcesAndMVM(const AbortSlot &abort, const DoneSlot &done);
    void PackageForPreview(int uid, const AbortSlot &abort, const DoneSlot &done);
    void OnVMPackaged(const dudoLayout::rpc::CmdImpl::Ref &command, const AbortSlot &abort,
                      const DoneSlot &done);
    void PackagePolicies(const AbortSlot &abort, const DoneSlot &done);
    void PackageResources(const AbortSlot &abort, const DoneSlot &done);
    void CreateInstallablePkg(const AbortSlot &abort, const DoneSlot &done);
    void OnInstallablePkgCreated(const dudoLayout::rpc::CmdImpl::Ref &command,
                                 const AbortSlot &abort, const DoneSlot &done);
    void RegisterPkg(const AbortSlot &abort, const DoneSlot &done);
    void FinishPkg(const DoneSlot &done);
    void CleanUp(const sigc::slot<void> &next);
    void OnPkgFailed(bool cancelled, const Error &error, const AbortSlot &abort);
    void OnFailureCleanedUp(const sigc::slot<void> &finalAbort);
    void SetStatus(uint32 index);
    void OnStepProgress(int percent, const utf::string &message);
    AbortSlot FailureWrapper(const AbortSlot &abort);
    // The command in cmd, its completion, error and progress connected.
    void IssueCmd(const sigc::slot<void, const dudoLayout::rpc::CmdImpl::Ref &> &next,
                  const AbortSlot &abort);
    void RememberOutputDir();
    void RemovePackageDir();
    // Preview deployment: the checks before packaging.
    void CheckMissingFiles(const AbortSlot &fail, const DoneSlot &next);
    void OnMissingFilesChecked(const std::list<utf::string> &missing, const DoneSlot &next);
    void CheckToolsVersion(const AbortSlot &fail, const DoneSlot &next);
    void OnToolsVersionChecked(bool upToDate, const DoneSlot &next);
    void ReportCheckResults(const AbortSlot &abort, const DoneSlot &done);
    void OnCheckFailed(bool cancelled, const Error &error, const AbortSlot &abort);
    // End of preview deployment.
    static void SetSecret(utf::string &secret, const utf::string &text);
    void WipePasswords();
    bool UsesServer();
    int DeploymentPlatform();
    void ConnectSizeRefresh();
    utf::string CfgPath();

    VM *vm;
    dudo::Ctx ctx;
    dudoLayout::rpc::Cmd cmd;
    utf::string name;
    utf::string outputDir;
    utf::string notes;
    utf::string pkgid;
    utf::string diskLabelPrefix;
    utf::string protectionKey;
    utf::string password;
    utf::string pocketPassword;
    utf::string domainAdminPassword;
    utf::string remoteDomainPassword;
    utf::string guestPassword;
    std::list<Error> errors;
    std::vector<InstCustDataEntry> instCustData;
    int32 pkgType = 4;
    int32 mediaType = 2;
    uint32 components = 0;
    bool publishPolicies = true;
    bool preview = false;
    bool cancelled = false;
    bool spaceWarningShown = false;
    int32 numDisks = 0;
    uint64 mediaSize = 0;
    uint64 pkgSize = 0;
    uint64 reserveSpace = 0;
    uint64 compressedSize = 0;
    uint64 policySize = 0;
    uint64 winInstallerSize = 0;
    uint64 linInstallerSize = 0;
    uint64 winDroverSize = 0;
    uint64 lin32DroverSize = 0;
    uint64 lin64DroverSize = 0;
    uint64 pocketSize = 0;
    uint64 deploySize = 0;
    uint32 status = 0;
    std::unique_ptr<FilePath> filePath;
    int32 preSealSnapshotUid = -1;
    int32 previewSnapshotUid = -1;
    sigc::connection sizeConnection;
    // Made when the policies are saved and freed by the packaging run's clean-up.
    PkgTaskTimer *progressEstimator = nullptr;
    PkgInstCustomizer *customizer = nullptr;
    // Packaging run state: whether a run is going, and what the package folder held before
    // it, so that a failed run removes only what it wrote.
    bool running = false;
    bool outputDirExisted = false;
    bool outputDirIsLink = false;
    std::set<std::string> outputDirEntries;
};

}  // namespace cui
