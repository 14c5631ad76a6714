// Whether a package shows an end-user agreement of the template author's own, and the file
// that holds it.
#pragma once

#include "cuiPolicy.h"

namespace cui::policy {

class PkgEULA : public Policy {
public:
    // path is the package-settings path; set is the VM's policy set.
    PkgEULA(PolicySet *set, const utf::string &path);
    ~PkgEULA() override;

    void Load() override;
    // The path is written also while the agreement is off, so it survives a switch.
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    bool IsEnabled() const { return mEnabled; }
    void SetEnabled(bool enabled) { mEnabled = enabled; }
    utf::string GetEulaPath() const { return mEulaPath; }
    void SetEulaPath(const utf::string &path) { mEulaPath = path; }

private:
    bool mEnabled = false;
    utf::string mEulaPath;
};

}  // namespace cui::policy
