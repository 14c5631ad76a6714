#include "cuiRuntimePreferences.h"

#include "cuiText.h"

namespace cui::policy {

namespace {

utf::string Word(dudo::Ctx &ctx, const utf::string &key)
{
    utf::string word = ctx[key];
    return word;
}

// The portable edition's keys, as the policy-set schema and the policy engine name them.
const char kSessionOpKey[] = "pocketKORUSessionOp/";
const char kSatchelCacheKey[] = "usePocketKORUCache/";

}  // namespace

RuntimePreferences::RuntimePreferences(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    Load();
}

RuntimePreferences::~RuntimePreferences() = default;

void RuntimePreferences::Load()
{
    mAlwaysFullscreen = mCtx["alwaysFullscreen/"];
    mHideFullscreenBar = mCtx["hideFullscreenBar/"];
    mAlwaysApplianceView = mCtx["alwaysApplianceView/"];
    mMemoryReadOnly = mCtx["memory/readOnly/"];
    // "default" and "TRUE" both scale down.
    mMemoryAutoScaleDown = Word(mCtx, "memory/autoScaleDown/") != "FALSE";
    mWebUpdateDisabled = mCtx["webupdateDisabled/"];
    mExitOnly = mCtx["powerOp/exitOnly/"];
    mUseKeyboardFilter = mCtx["useKeyboardFilter/"];
    mUseSatchelCache = mCtx[kSatchelCacheKey];
    mKeyboardFilterAction =
        cui::StringToKeyboardFilterAction(Word(mCtx, "useKeyboardFilter/action/"));
    mExitBehavior = cui::StringToExitBehavior(Word(mCtx, "powerOp/exitBehavior/"));
    mSessionOp = cui::StringToSessionOp(Word(mCtx, kSessionOpKey));
}

void RuntimePreferences::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    cmd.In(prefix + "alwaysFullscreen/") = mAlwaysFullscreen;
    cmd.In(prefix + "hideFullscreenBar/") = mHideFullscreenBar;
    cmd.In(prefix + "alwaysApplianceView/") = mAlwaysApplianceView;
    cmd.In(prefix + "memory/readOnly/") = mMemoryReadOnly;
    cmd.In(prefix + "memory/autoScaleDown/") = utf::string(mMemoryAutoScaleDown ? "TRUE" : "FALSE");
    cmd.In(prefix + "webupdateDisabled/") = mWebUpdateDisabled;
    cmd.In(prefix + "powerOp/exitOnly/") = mExitOnly;
    cmd.In(prefix + "useKeyboardFilter/") = mUseKeyboardFilter;
    cmd.In(prefix + kSatchelCacheKey) = mUseSatchelCache;
    cmd.In(prefix + "useKeyboardFilter/action/") =
        cui::KeyboardFilterActionToString(mKeyboardFilterAction);
    cmd.In(prefix + "powerOp/exitBehavior/") = cui::ExitBehaviorToString(mExitBehavior);
    cmd.In(prefix + kSessionOpKey) = cui::SessionOpToString(mSessionOp);
}

utf::string RuntimePreferences::GetSummary()
{
    return IsEnabled() ? cui::GetLocalString(
                             "@&!*@*@(msg.cui.policy.runtimePreferences.summary.enabled)Enabled")
                       : cui::GetLocalString(
                             "@&!*@*@(msg.cui.policy.runtimePreferences.summary.disabled)Disabled");
}

bool RuntimePreferences::IsEnabled() const
{
    return mAlwaysFullscreen || mHideFullscreenBar || mAlwaysApplianceView || !mMemoryReadOnly ||
           mWebUpdateDisabled || mMemoryAutoScaleDown || !mExitOnly || mUseKeyboardFilter ||
           mUseSatchelCache;
}

}  // namespace cui::policy
