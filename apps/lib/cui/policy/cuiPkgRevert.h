// Whether a package's instance goes back to its installed state: one switch of the package
// settings.
#pragma once

#include "cuiPolicy.h"

namespace cui::policy {

class PkgRevert : public Policy {
public:
    // path is the package-settings path; set is the VM's policy set.
    PkgRevert(PolicySet *set, const utf::string &path);
    ~PkgRevert() override;

    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    bool IsEnabled() const { return mEnabled; }
    void SetEnabled(bool enabled) { mEnabled = enabled; }

private:
    bool mEnabled = false;
};

}  // namespace cui::policy
