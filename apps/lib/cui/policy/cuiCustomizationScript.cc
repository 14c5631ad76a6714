/*
 * Puts an on/off switch in front of the script back-end, which loads and saves the scripts
 * themselves. The back-end is given an empty sub-path, so its keys sit beside the switch.
 */
#include "cuiCustomizationScript.h"

#include "cuiText.h"
#include "log.h"

namespace cui::policy {

CustomizationScript::CustomizationScript(PolicySet *set, const utf::string &path)
    : Policy(set, path), ScriptBackend(set, path, "")
{
    CustomizationScript::Load();
}

CustomizationScript::~CustomizationScript() = default;

void CustomizationScript::Load()
{
    SetScript();
    ScriptBackend::Load();
    mEnabled = mCtx["enabled/"];
}

void CustomizationScript::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    cmd.In(prefix + "enabled/") = mEnabled;
    // While the switch is off the command carries the switch alone and no script keys; the scripts
    // held in memory are untouched.
    if (mEnabled) {
        ScriptBackend::Save(cmd, prefix);
    }
}

utf::string CustomizationScript::GetSummary()
{
    return mEnabled
               ? cui::GetLocalString("@&!*@*@(msg.cui.policy.customScript.summaryEnabled)Enabled")
               : cui::GetLocalString(
                     "@&!*@*@(msg.cui.policy.customScript.summaryDisabled)Disabled");
}

int CustomizationScript::Validate(bool enabled, int platforms) const
{
    // The enabled argument decides, not mEnabled, so an editor can check a choice before applying
    // it. With enabled false the result is 0 even if a script is blank.
    return enabled && HasBlankScript(platforms) ? 1 : 0;
}

utf::string CustomizationScript::GetErrorText(int code)
{
    if (code != 1) {
        Log("CustomizationScript: no message for validation code %d\n", code);
        return utf::string();
    }
    return cui::GetLocalString(
        "@&!*@*@(msg.cui.policy.customizationScript.noScript)You must specify a script "
        "file.\nPlease choose a script using the \"Set...\" button.");
}

}  // namespace cui::policy
