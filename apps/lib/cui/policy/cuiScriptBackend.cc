#include "cuiScriptBackend.h"

#include "cuiText.h"
#include "cuiVMStatus.h"

namespace cui::policy {

ScriptBackend::ScriptBackend(PolicySet *set, const utf::string &path, const utf::string &keyPrefix)
    : Policy(set, path),
      mWindows(std::make_unique<ScriptSettings>(set, path, keyPrefix + "windows/")),
      mLinux(std::make_unique<ScriptSettings>(set, path, keyPrefix + "linux/"))
{
    ScriptBackend::Load();
}

ScriptBackend::~ScriptBackend() = default;

void ScriptBackend::SetScript()
{
    if (mType != "script") {
        mType = "script";
    }
}

void ScriptBackend::Load()
{
    if (IsScript()) {
        mWindows->Load();
        mLinux->Load();
    }
}

void ScriptBackend::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    if (IsScript()) {
        mWindows->Save(cmd, prefix);
        mLinux->Save(cmd, prefix);
    }
}

bool ScriptBackend::HasBlankScript(int platforms) const
{
    if ((platforms & cui::VMStatus::DEPLOY_WINDOWS) && mWindows->GetScriptPath().trim().empty()) {
        return true;
    }
    return (platforms & cui::VMStatus::DEPLOY_LINUX) && mLinux->GetScriptPath().trim().empty();
}

utf::string ScriptBackend::GetSummary()
{
    return cui::GetLocalString("@&!*@*@(msg.cui.policy.scriptBackend.summary)Script");
}

}  // namespace cui::policy
