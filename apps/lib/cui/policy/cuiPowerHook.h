// The scripts a managed VM runs on the host when it is powered on and when it is powered off:
// a switch, and for Windows and Linux hosts the script with its prefix, suffix and time-out.
// The two hooks differ only in their subtree and the text of their one validation failure.
#pragma once

#include "cuiScriptBackend.h"

namespace cui::policy {

class PowerHook : public virtual ScriptBackend {
public:
    ~PowerHook() override;

    // The scripts, then the switch.
    void Load() override;
    // The switch; the scripts only while it is on.
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;

    bool IsEnabled() const { return mEnabled; }
    void SetEnabled(bool enabled) { mEnabled = enabled; }

    // 1 when the hook is on and a platform the template deploys to has a blank script path;
    // a set that is not a template's is taken to deploy to both. Else 0.
    int Validate();

protected:
    PowerHook();

private:
    bool mEnabled = false;
};

class PowerOnHook : public PowerHook {
public:
    // path is the policy-set path + "poweronHook/".
    PowerOnHook(PolicySet *set, const utf::string &path);
    ~PowerOnHook() override;

    static utf::string GetValidationMessage();
};

class PowerOffHook : public PowerHook {
public:
    // path is the policy-set path + "poweroffHook/".
    PowerOffHook(PolicySet *set, const utf::string &path);
    ~PowerOffHook() override;

    static utf::string GetValidationMessage();
};

}  // namespace cui::policy
