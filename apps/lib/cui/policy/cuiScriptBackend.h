// The authentication back-end "script", and the pair of host scripts (Windows and Linux hosts)
// that the hooks, the customisation script and the network access policy hold through it.
#pragma once

#include <memory>

#include "cuiPolicy.h"
#include "cuiScriptSettings.h"

namespace cui::policy {

class ScriptBackend : public virtual Policy {
public:
    // The two settings lie below keyPrefix + "windows/" and keyPrefix + "linux/".
    ScriptBackend(PolicySet *set, const utf::string &path, const utf::string &keyPrefix);
    ~ScriptBackend() override;

    // Both act only while "script" is the selected type.
    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    bool IsScript() const { return mType == "script"; }
    void SetScript();

    ScriptSettings *GetWindowsSettings() const { return mWindows.get(); }
    ScriptSettings *GetLinuxSettings() const { return mLinux.get(); }
    // Whether a platform among the flags (1 Windows, 2 Linux) has a script path that is empty
    // once trimmed.
    bool HasBlankScript(int platforms) const;

private:
    std::unique_ptr<ScriptSettings> mWindows;
    std::unique_ptr<ScriptSettings> mLinux;
};

}  // namespace cui::policy
