// One host platform's script of a policy: a file in the VM's "KORU Resources" folder with
// the text put before and after it, and the run's time limit. Only stored here; the policy
// engine runs it.
#pragma once

#include "cuiPolicy.h"

namespace cui::policy {

class ScriptSettings : public virtual Policy {
public:
    // keyPrefix ("windows/", "auth/script/linux/", ...) is relative to path.
    ScriptSettings(PolicySet *set, const utf::string &path, const utf::string &keyPrefix);

    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;
    ~ScriptSettings() override;

    void SetPrefix(const utf::string &text) { mPrefix = text; }
    void SetPath(const utf::string &text) { mScriptPath = text; }
    void SetSuffix(const utf::string &text) { mSuffix = text; }
    void SetTimeout(int seconds) { mTimeout = seconds; }
    const utf::string &GetPrefix() const { return mPrefix; }
    const utf::string &GetScriptPath() const { return mScriptPath; }
    const utf::string &GetSuffix() const { return mSuffix; }
    int GetTimeout() const { return mTimeout; }

    // Prefix, path and suffix as they are; empty without a path.
    utf::string GetCommandLine() const;
    // The template's "KORU Resources" folder; empty for any other set.
    utf::string GetScriptsDirectory() const;

private:
    utf::string mKeyPrefix;
    utf::string mPrefix;
    utf::string mScriptPath;
    utf::string mSuffix;
    int mTimeout = 10;
};

}  // namespace cui::policy
