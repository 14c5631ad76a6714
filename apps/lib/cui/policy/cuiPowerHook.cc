#include "cuiPowerHook.h"

#include "cuiPolicySet.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMStatus.h"

namespace cui::policy {

// The virtual bases are built by the most derived class.
PowerHook::PowerHook() : Policy(nullptr, utf::string()), ScriptBackend(nullptr, utf::string(), "")
{
}

PowerHook::~PowerHook() = default;

void PowerHook::Load()
{
    ScriptBackend::Load();
    mEnabled = mCtx["enabled/"];
}

void PowerHook::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    cmd.In(prefix + "enabled/") = mEnabled;
    if (mEnabled) {
        ScriptBackend::Save(cmd, prefix);
    }
}

int PowerHook::Validate()
{
    if (!mEnabled) {
        return 0;
    }
    int platforms = cui::VMStatus::DEPLOY_BOTH;
    auto *mvmt = dynamic_cast<MVMTPolicySet *>(mSet);
    cui::VMStatus *status = mvmt != nullptr ? mvmt->GetVM()->GetStatus() : nullptr;
    if (status != nullptr) {
        platforms = status->GetDeploymentPlatform();
    }
    return HasBlankScript(platforms) ? 1 : 0;
}

PowerOnHook::PowerOnHook(PolicySet *set, const utf::string &path)
    : Policy(set, path), ScriptBackend(set, path, "")
{
    SetScript();
    Load();
}

PowerOnHook::~PowerOnHook() = default;

utf::string PowerOnHook::GetValidationMessage()
{
    return cui::GetLocalString(
        "@&!*@*@(msg.cui.policy.powerOnHook.invalidScriptFile)You must specify a power on script "
        "file.\nPlease choose a script using the \"Set...\" button.");
}

PowerOffHook::PowerOffHook(PolicySet *set, const utf::string &path)
    : Policy(set, path), ScriptBackend(set, path, "")
{
    SetScript();
    Load();
}

PowerOffHook::~PowerOffHook() = default;

utf::string PowerOffHook::GetValidationMessage()
{
    return cui::GetLocalString(
        "@&!*@*@(msg.cui.policy.powerOffHook.invalidScriptFile)You must specify a power off "
        "script file.\nPlease choose a script using the \"Set...\" button.");
}

}  // namespace cui::policy
