#include "cuiPkgSettings.h"

#include <memory>

#include "cuiGlobal.h"
#include "cuiInstanceCustomization.h"
#include "cuiPkgEULA.h"
#include "cuiPkgRevert.h"
#include "cuiPolicySet.h"
#include "cuiSecurityOverrides.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "log.h"

namespace cui::policy {

utf::string PkgSettingsPlatformName(int platform)
{
    switch (platform) {
        case 1:
            return cui::GetLocalString("@&!*@*@(msg.cui.policy.platform.osWindows)Windows");
        case 2:
            return cui::GetLocalString("@&!*@*@(msg.cui.policy.platform.osLinux)Linux");
        case 3:
            return cui::GetLocalString("@&!*@*@(msg.cui.policy.platform.osBoth)Both");
        default:
            Log("PkgSettingsPlatformName: unknown platform %d\n", platform);
            return utf::string();
    }
}

PkgSettings::PkgSettings(VM *vm)
    : mCtx(cui::NewCtx()),
      mVM(vm),
      mPath(vm->GetDUDOPath() + "mvmt/policy/policyState/val/pkgSettings/"),
      mPkgRevert(nullptr),
      mPkgEULA(nullptr),
      mSecurityOverrides(nullptr),
      mInstanceCustomization(nullptr)
{
    mCtx->SetCurrentPath(mPath);
}

PkgSettings::~PkgSettings()
{
    delete mPkgRevert;
    delete mPkgEULA;
    delete mSecurityOverrides;
    delete mInstanceCustomization;
}

PolicySet *PkgSettings::Owner() const
{
    VMKoru *koru = mVM->GetKoru();
    return koru != nullptr ? koru->GetPolicySet() : nullptr;
}

template <typename T>
T *PkgSettings::GetOrMake(T *&policy)
{
    if (policy == nullptr) {
        // A constructor that throws frees its object; the pointer stays null.
        policy = std::make_unique<T>(Owner(), mPath).release();
    }
    return policy;
}

PkgRevert *PkgSettings::GetPkgRevert()
{
    return GetOrMake(mPkgRevert);
}

PkgEULA *PkgSettings::GetPkgEULA()
{
    return GetOrMake(mPkgEULA);
}

SecurityOverrides *PkgSettings::GetSecurityOverrides()
{
    return GetOrMake(mSecurityOverrides);
}

InstanceCustomization *PkgSettings::GetInstanceCustomization()
{
    return GetOrMake(mInstanceCustomization);
}

void PkgSettings::Load()
{
    GetPkgRevert()->Load();
    GetPkgEULA()->Load();
    GetSecurityOverrides()->Load();
    GetInstanceCustomization()->Load();
    mChanged.emit();
}

}  // namespace cui::policy
