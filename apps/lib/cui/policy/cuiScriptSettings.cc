#include "cuiScriptSettings.h"

#include "cuiFilePath.h"
#include "cuiHost.h"
#include "cuiHostMgr.h"
#include "cuiPolicySet.h"
#include "cuiText.h"
#include "cuiVM.h"

namespace cui::policy {

ScriptSettings::ScriptSettings(PolicySet *set, const utf::string &path,
                               const utf::string &keyPrefix)
    : Policy(set, path), mKeyPrefix(keyPrefix)
{
}

ScriptSettings::~ScriptSettings() = default;

void ScriptSettings::Load()
{
    mPrefix = mCtx[mKeyPrefix + "prefix/"];
    mScriptPath = mCtx[mKeyPrefix + "path/"];
    mSuffix = mCtx[mKeyPrefix + "suffix/"];
    mTimeout = mCtx[mKeyPrefix + "timeout/"];
}

void ScriptSettings::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    const utf::string base = prefix + mKeyPrefix;
    cmd.In(base + "prefix/") = mPrefix;
    cmd.In(base + "path/") = mScriptPath;
    cmd.In(base + "suffix/") = mSuffix;
    cmd.In(base + "timeout/") = mTimeout;
}

utf::string ScriptSettings::GetSummary()
{
    return cui::GetLocalString("@&!*@*@(msg.cui.policy.scriptSettings.summary)Script");
}

utf::string ScriptSettings::GetCommandLine() const
{
    return mScriptPath.empty() ? utf::string() : mPrefix + mScriptPath + mSuffix;
}

utf::string ScriptSettings::GetScriptsDirectory() const
{
    auto *mvmt = dynamic_cast<MVMTPolicySet *>(mSet);
    if (mvmt == nullptr) {
        return utf::string();
    }
    const cui::FilePath *syntax = cui::GetLocalHost()->GetFilePath();
    return syntax->Resolve(syntax->GetParent(mvmt->GetVM()->GetCfgPath()), "KORU Resources");
}

}  // namespace cui::policy
