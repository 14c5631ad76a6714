#include "cuiPkgEditableCreate.h"

#include <sys/stat.h>

#include <string>

#include "cuiAuthentication.h"
#include "cuiConfirm.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiInstanceCustomization.h"
#include "cuiPackage.h"
#include "cuiPkgSettings.h"
#include "cuiPolicySet.h"
#include "cuiSecurityOverrides.h"
#include "cuiSnapshot.h"
#include "cuiSnapshotTree.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "cuiVMStatus.h"
#include "file.h"
#include "log.h"
#include "pkggen.h"
#include "policyPackage.h"
#include "policyState.h"

namespace cui {

namespace {

// Process-wide: pocket extra, Windows installer, Linux installer, Windows runtime, Linux
// 32-bit runtime, Linux 64-bit runtime. A zero entry means not measured yet.
uint64 componentSizeCache[6] = {0, 0, 0, 0, 0, 0};

bool ComponentSizesCached()
{
    for (uint64 size : componentSizeCache) {
        if (size == 0) {
            return false;
        }
    }
    return true;
}

// The Windows or Linux runtimes and installer with the VM and its policies.
const uint32 kWindowsSet = 1 + 8 + 16 + 32 + 64 + 128;
const uint32 kLinuxSet = 2 + 4 + 8 + 16 + 32 + 64 + 256;

// Both work on bytes: a byte of a character beyond ASCII is never allowed, and a stored text
// that is not valid UTF-8 is read no further than its end.
bool IsHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDiskLabelChar(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Characters, not bytes: every byte but a continuation byte starts one.
size_t CharacterCount(const char *text)
{
    size_t count = 0;
    for (const char *p = text; *p != '\0'; p++) {
        count += (static_cast<unsigned char>(*p) & 0xc0) != 0x80;
    }
    return count;
}

}  // namespace

PkgEditableCreate::PkgEditableCreate(VM *vm) : vm(vm)
{
    ctx = NewCtx();
    ctx->SetCurrentPath(vm->GetDUDOPath());
    filePath = std::make_unique<FilePathPosix>();
    diskLabelPrefix = GetLocalString("@&!*@*@(msg.cui.pkgEC.diskLabelPrefix)DISC");
    LoadComponentSizes();
    SetPkgType(0);
    SetMediaType(3);
}

PkgEditableCreate::~PkgEditableCreate()
{
    WipePasswords();
}

void PkgEditableCreate::SetSecret(utf::string &secret, const utf::string &text)
{
    utf::string copy = text;
    secret.wipe();
    secret.swap(copy);
}

void PkgEditableCreate::WipePasswords()
{
    password.wipe();
    pocketPassword.wipe();
    domainAdminPassword.wipe();
    remoteDomainPassword.wipe();
    guestPassword.wipe();
}

bool PkgEditableCreate::UsesServer()
{
    VMKoru *koru = vm->GetKoru();
    return koru != nullptr && koru->GetUseServer();
}

int PkgEditableCreate::DeploymentPlatform()
{
    return vm->GetStatus()->GetDeploymentPlatform();
}

utf::string PkgEditableCreate::CfgPath()
{
    return vm->GetStatus()->GetCfgPath();
}

void PkgEditableCreate::ConnectSizeRefresh()
{
    sizeConnection = componentsChanged.connect(
        sigc::hide_return(sigc::mem_fun(*this, &PkgEditableCreate::RefreshPkgSize)));
}

void PkgEditableCreate::SetPkgType(int32 type)
{
    if (type == pkgType) {
        return;
    }
    sizeConnection.disconnect();
    pkgType = type;
    const int platform = DeploymentPlatform();
    const bool windows = platform == 1;
    const bool linux = platform == 2;
    switch (type) {
        case 0:
            if (windows) {
                RemoveComponents(kLinInstaller);
                RemoveComponents(kLin32Drover | kLin64Drover);
                AddComponents(kWindowsSet);
            } else if (linux) {
                RemoveComponents(kWinInstaller);
                RemoveComponents(kWinDrover);
                AddComponents(kLinuxSet);
            } else {
                AddComponents(kAllComponents);
            }
            break;
        case 1:
            if (windows) {
                AddComponents(kWindowsSet);
                RemoveComponents(kLin32Drover | kLin64Drover);
            } else if (linux) {
                AddComponents(kLinuxSet);
                RemoveComponents(kWinDrover);
            } else {
                AddComponents(kAllComponents);
            }
            RemoveComponents(kWinInstaller);
            RemoveComponents(kLinInstaller);
            break;
        case 2:
            RemoveComponents(kAllComponents);
            AddComponents(kPolicies);
            AddComponents(kKoruResources);
            AddComponents(kHostPolicies);
            if (platform & 1) {
                AddComponents(kWinInstaller);
            }
            if (platform & 2) {
                AddComponents(kLinInstaller);
            }
            break;
        case 4:
            AddComponents(kAllComponents);
            if (windows) {
                RemoveComponents(kLinInstaller);
                RemoveComponents(kLin32Drover | kLin64Drover);
            } else if (linux) {
                RemoveComponents(kWinInstaller);
                RemoveComponents(kWinDrover);
            }
            break;
        default:
            Warning("Unknown package type.\n");
            break;
    }
    if (!NeedsHostPolicies()) {
        RemoveComponents(kHostPolicies);
    }
    RemoveComponents(kLin64Drover);
    RefreshPkgSize();
    ConnectSizeRefresh();
}

void PkgEditableCreate::AddComponents(uint32 mask)
{
    const uint32 before = components;
    components |= mask & kAllComponents;
    if (components != before) {
        componentsChanged.emit();
    }
}

void PkgEditableCreate::RemoveComponents(uint32 mask)
{
    const uint32 before = components;
    components &= ~(mask & kAllComponents);
    if (components != before) {
        componentsChanged.emit();
    }
}

void PkgEditableCreate::SetMediaType(int32 type)
{
    switch (type) {
        case 0:
            mediaSize = kCDMediaSize;
            break;
        case 1:
            mediaSize = kDVDMediaSize;
            break;
        case 2:
            break;
        case 3:
            mediaSize = 0;
            break;
        default:
            Warning("Invalid package media type.\n");
            break;
    }
    mediaType = type;
}

void PkgEditableCreate::SetCustomMediaSize(uint64 size)
{
    if (mediaType != 2) {
        return;
    }
    mediaSize = std::max(size, GetMinMediaSize());
}

uint64 PkgEditableCreate::GetMinMediaSize()
{
    return GetDroverSize() + GetInstallerSize() + kCustomMediaSlack;
}

bool PkgEditableCreate::ValidateDiskLabelPrefix(const utf::string &prefix, utf::string &error)
{
    if (prefix.empty()) {
        error = GetLocalString(
            "@&!*@*@(msg.cui.pkgEC.errorEmptyDiskPrefix)A disc label prefix must be entered.");
        return false;
    }
    if (CharacterCount(prefix.c_str()) > kDiskLabelPrefixMax) {
        error = GetLocalString(
            "@&!*@*@(msg.cui.pkgEC.errorDiskPrefixTooLong)The disc label prefix is too long.");
        return false;
    }
    for (const char *p = prefix.c_str(); *p != '\0'; p++) {
        if (!IsDiskLabelChar(static_cast<unsigned char>(*p))) {
            error = GetLocalString(
                "@&!*@*@(msg.cui.pkgEC.errorInvalidDiskPrefixChar)The disc label prefix can "
                "only contain English letters, numbers, and the following symbols: _-");
            return false;
        }
    }
    return true;
}

int PkgEditableCreate::MediaTypeToCmd(int32 type)
{
    switch (type) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 3;
        default:
            return 0;
    }
}

int32 PkgEditableCreate::MediaTypeFromCmd(int value)
{
    switch (value) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 3:
            return 2;
        default:
            return 3;
    }
}

uint64 PkgEditableCreate::RefreshPkgSize()
{
    pkgSize = 0;
    ComputePkgSize();
    pkgSize = GetInstallerSize() + policySize + GetDroverSize();
    return pkgSize;
}

void PkgEditableCreate::ComputePkgSize()
{
    policySize = 0;
    deploySize = 0;
    uint64 packageSum = 0;
    uint64 deploySum = 0;
    const utf::string statePath = vm->GetDUDOPath() + "mvmt/policy/policyState/val/";
    const utf::string cfgPath = CfgPath();
    if (components & kVM) {
        PolicyState *state = nullptr;
        PolicyError err = Policy_CreateState(ctx.GetDudoCtx(), statePath.c_str(), nullptr, &state);
        if (err != POLICY_ERROR_NONE) {
            Warning("PkgEditableCreate::ComputePkgSize: error creating policy state: %d.\n", err);
            return;
        }
        PolicyPackageOptions options = {};
        if (pkgType == 1) {
            options.type = POLICY_PACKAGE_TYPE_POCKET_KORU;
            options.u.pocket.compress = TRUE;
        } else {
            options.type = POLICY_PACKAGE_TYPE_FULL;
            options.u.full.packageHostPolicies = (components & kHostPolicies) != 0;
            options.u.full.compress = TRUE;
        }
        err = Policy_EstimateDeploymentSize(state, cfgPath.c_str(), &options, &deploySum);
        Policy_DestroyState(state);
        if (err != POLICY_ERROR_NONE) {
            Warning("PkgEditableCreate::ComputePkgSize: error getting deploy size: %d.\n", err);
            return;
        }
        err = Policy_EstimateFullPackageSize(cfgPath.c_str(), &options, &packageSum);
        if (err != POLICY_ERROR_NONE) {
            Warning("PkgEditableCreate::ComputePkgSize: error getting package size: %d.\n", err);
            return;
        }
    } else {
        if (components & kPolicies) {
            uint64 size = 0;
            PolicyError err = Policy_ComputeComponentSize(cfgPath.c_str(),
                                                          POLICY_PACKAGE_COMPONENT_POLICIES, &size);
            if (err != POLICY_ERROR_NONE) {
                Warning(
                    "PkgEditableCreate::ComputePkgSize: call to Policy_ComputeComponentSize "
                    "for policies failed: %d.\n",
                    err);
                return;
            }
            packageSum += size;
        }
        if (components & kKoruResources) {
            uint64 size = 0;
            PolicyError err = Policy_ComputeKORUResourcesSize(cfgPath.c_str(), &size);
            if (err != POLICY_ERROR_NONE) {
                Warning(
                    "PkgEditableCreate::ComputePkgSize: call to "
                    "Policy_ComputeKORUResourcesSize failed: %d.\n",
                    err);
                return;
            }
            packageSum += size;
        }
        if (components & kHostPolicies) {
            uint64 size = 0;
            PolicyError err = Policy_ComputeComponentSize(
                cfgPath.c_str(), POLICY_PACKAGE_COMPONENT_HOST_POLICIES, &size);
            if (err != POLICY_ERROR_NONE) {
                Warning(
                    "PkgEditableCreate::ComputePkgSize: call to Policy_ComputeComponentSize "
                    "for host policies failed: %d.\n",
                    err);
                return;
            }
            packageSum += size;
        }
    }
    policySize = packageSum;
    deploySize = deploySum;
}

uint64 PkgEditableCreate::GetDroverSize()
{
    uint64 size = 0;
    if (components & kWinDrover) {
        size += winDroverSize;
    }
    if (components & kLin32Drover) {
        size += lin32DroverSize;
    }
    if (components & kLin64Drover) {
        size += lin64DroverSize;
    }
    return size;
}

uint64 PkgEditableCreate::GetInstallerSize()
{
    uint64 size = 0;
    if (components & kWinInstaller) {
        size += winInstallerSize;
    }
    if (components & kLinInstaller) {
        size += linInstallerSize;
    }
    if (pkgType == 1) {
        size += pocketSize;
    }
    return size;
}

uint64 PkgEditableCreate::GetDeploymentSpace()
{
    uint64 space = deploySize + GetInstallerSize() + GetDroverSize();
    if (pkgType == 1) {
        space += pocketSize;
    }
    return space;
}

void PkgEditableCreate::LoadComponentSizes()
{
    pocketSize = winInstallerSize = linInstallerSize = 0;
    winDroverSize = lin32DroverSize = lin64DroverSize = 0;
    if (!ComponentSizesCached()) {
        uint64 *c = componentSizeCache;
        if (!PkgGen_GetComponentSizes(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5])) {
            Warning(
                "PkgEditableCreate::ComputePkgSize: failed to get component sizes from "
                "pkgGen.\n");
            return;
        }
    }
    pocketSize = componentSizeCache[0];
    winInstallerSize = componentSizeCache[1];
    linInstallerSize = componentSizeCache[2];
    winDroverSize = componentSizeCache[3];
    lin32DroverSize = componentSizeCache[4];
    lin64DroverSize = componentSizeCache[5];
}

bool PkgEditableCreate::UpdatePublishPolicies()
{
    VMKoru *koru = vm->GetKoru();
    publishPolicies = koru != nullptr && koru->GetUseServer() && !preview &&
                      (components & kVM) != 0 && koru->GetNeedsPublish();
    return publishPolicies;
}

bool PkgEditableCreate::NeedsHostPolicies()
{
    bool needed = false;
    VMKoru *koru = vm->GetKoru();
    if (koru != nullptr) {
        std::vector<std::unique_ptr<Package>> packages;
        for (Package *package : koru->GetPackages()) {
            packages.emplace_back(package);
        }
        for (auto it = packages.rbegin(); it != packages.rend() && !needed; ++it) {
            needed = (*it)->HasHostPolicy();
        }
        if (!needed) {
            policy::MVMTPolicySet *set = koru->GetPolicySet();
            needed = set != nullptr && set->HasHostPolicies();
        }
    }
    return pkgType != 1 && needed;
}

policy::InstanceCustomization *PkgEditableCreate::GetInstanceCustomization()
{
    VMKoru *koru = vm->GetKoru();
    policy::PkgSettings *settings = koru != nullptr ? koru->GetPkgSettings() : nullptr;
    return settings != nullptr ? settings->GetInstanceCustomization() : nullptr;
}

bool PkgEditableCreate::HasInstanceCustomization()
{
    if ((components & kVM) == 0) {
        return false;
    }
    policy::InstanceCustomization *custom = GetInstanceCustomization();
    return custom != nullptr && custom->IsEnabled();
}

int PkgEditableCreate::GetRequiredPasswords()
{
    VMKoru *koru = vm->GetKoru();
    if (koru == nullptr || koru->GetUseServer() || (components & kVM) == 0) {
        return 0;
    }
    int required = 0;
    policy::MVMTPolicySet *set = koru->GetPolicySet();
    if (set != nullptr && set->GetAuthentication()->GetType() == "token") {
        required |= 1;
    }
    policy::InstanceCustomization *custom = GetInstanceCustomization();
    if (custom != nullptr && custom->IsEnabled()) {
        if (custom->GetJoinDomain()) {
            required |= 2;
        }
        if (custom->GetRemoteJoinEnabled() && custom->RemoteJoinUsesPassword()) {
            required |= 4;
        }
        if (custom->HasGuestLogin()) {
            required |= 8;
        }
    }
    return required;
}

bool PkgEditableCreate::SecurityOverridesUsable()
{
    VMKoru *koru = vm->GetKoru();
    policy::PkgSettings *settings = koru != nullptr ? koru->GetPkgSettings() : nullptr;
    if (settings == nullptr) {
        return true;
    }
    // The overrides are on when the levels differ from those recommended for the set.
    policy::SecurityOverrides *overrides = settings->GetSecurityOverrides();
    if (overrides->GetPkgCryptoLevel() == overrides->GetRecommendedPkgCryptoLevel() &&
        overrides->GetRuntimeCryptoLevel() == overrides->GetRecommendedRuntimeCryptoLevel()) {
        return true;
    }
    if (koru->GetUseServer()) {
        return false;
    }
    policy::MVMTPolicySet *set = koru->GetPolicySet();
    return set != nullptr && set->GetAuthentication()->GetType() == "none";
}

utf::string PkgEditableCreate::GetPreviewDeploymentDir()
{
    return filePath->Join(filePath->GetParent(CfgPath()), "Preview Deployment");
}

utf::string PkgEditableCreate::GetPreviewConfigPath()
{
    return filePath->Join(GetPreviewDeploymentDir(), filePath->GetLastComponent(CfgPath()));
}

bool PkgEditableCreate::PreviewDeploymentExists()
{
    return File_Exists(GetPreviewConfigPath().c_str());
}

void PkgEditableCreate::CheckForErrors(const AbortSlot &abort, const DoneSlot &done)
{
    spaceWarningShown = false;
    uint64 required = 0;
    if (preview) {
        PolicyError err = Policy_ComputeKORUResourcesSize(CfgPath().c_str(), &required);
        if (err != POLICY_ERROR_NONE) {
            Warning(
                "PkgEditableCreate::CheckForErrors: call to "
                "Policy_ComputeKORUResourcesSize failed: %d.\n",
                err);
            required = 0;
        }
    } else {
        required = pkgSize;
    }
    if (GetFreeSpace() >= required) {
        done();
        return;
    }
    const Error error(
        GetLocalString("@&!*@*@(msg.cui.pkgEC.insufficientSpace)Insufficient disk "
                       "space."));
    if (preview) {
        abort(false, error);
        return;
    }
    const utf::string text = Format(
        GetLocalString(
            "@&!*@*@(msg.cui.pkgEC.setupSpaceWarn)You do not appear to have enough space to "
            "create a package with these components. An estimated %s of free space is "
            "necessary to guarantee that package creation will succeed. It's possible that the "
            "package will take up less space if you are using package compression or are "
            "packaging an KORU virtual machine with a preallocated disk. Do you wish to "
            "proceed?")
            .c_str(),
        FormatSize(required).c_str());
    auto *confirm = new Confirm("", vm->GetDlgMgr(), text, Confirm::yesNoButtons, 0, 0);
    confirm->accepted.connect(done);
    confirm->declined.connect([abort, error]() { abort(true, error); });
    spaceWarningShown = true;
    confirm->Show();
}

bool PkgEditableCreate::CheckCanClone()
{
    int reason = 0;
    if (vm->CanClone(0, !preview, &reason)) {
        return true;
    }
    errors.push_back(Error(VM::GetSnapshotErrorText(reason)));
    return false;
}

bool PkgEditableCreate::GuestHasTools()
{
    const utf::string guestOS = vm->GetStatus()->GetGuestOS();
    return !(guestOS == "dos" || guestOS == "win31" || guestOS == "other" || guestOS == "other-64");
}

uint64 PkgEditableCreate::GetFreeSpace()
{
    return File_GetFreeSpace(outputDir.c_str(), FALSE);
}

utf::string PkgEditableCreate::FormatGuid(const utf::string &text)
{
    std::string digits;
    for (const char *p = text.c_str(); *p != '\0'; p++) {
        if (IsHexDigit(static_cast<unsigned char>(*p))) {
            digits.push_back(*p);
        }
    }
    // Fewer digits have no place for every dash: the text is not a GUID.
    if (digits.size() < 20) {
        return text;
    }
    for (size_t pos : {8, 13, 18, 23}) {
        digits.insert(pos, 1, '-');
    }
    return utf::string(("{" + digits + "}").c_str());
}

bool PkgEditableCreate::MakeOwnerWritable(const utf::string &path)
{
    return chmod(path.c_str(), 0600) == 0;
}

void PkgEditableCreate::DeletePreviewSnapshot(VM *vm, const AbortSlot &abort, const DoneSlot &done)
{
    SnapshotTree *tree = vm->GetSnapshotTree();
    const utf::string &name = kPreviewSnapshotName.Get();
    if (tree != nullptr) {
        for (SnapshotTree::const_iterator it = tree->begin(); it.IsValid(); ++it) {
            Snapshot *snapshot = *it;
            if (snapshot->GetDisplayName() == name) {
                tree->DeleteSnapshot(snapshot->GetUID(), false, false, nullptr, abort, done);
                return;
            }
        }
    }
    done();
}

}  // namespace cui
