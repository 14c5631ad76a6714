// The script that customises a guest when an instance is deployed: a switch, and the script
// for Windows and for Linux hosts held by the script back-end directly below the subtree.
#pragma once

#include "cuiScriptBackend.h"

namespace cui::policy {

class CustomizationScript : public virtual ScriptBackend {
public:
    // path is the policy-set path + "guestinfoScript/".
    CustomizationScript(PolicySet *set, const utf::string &path);
    ~CustomizationScript() override;

    // The scripts, then the switch.
    void Load() override;
    // The switch; the scripts only while it is on.
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    bool IsEnabled() const { return mEnabled; }
    void SetEnabled(bool enabled) { mEnabled = enabled; }

    // 1 when enabled is set and a platform among the flags (cui::VMStatus::DeploymentPlatform)
    // has a blank script path, else 0; enabled is the switch as the editor is about to set it.
    int Validate(bool enabled, int platforms) const;
    // The message of a code of Validate; the empty text for a code it does not give.
    static utf::string GetErrorText(int code);

private:
    bool mEnabled = false;
};

}  // namespace cui::policy
