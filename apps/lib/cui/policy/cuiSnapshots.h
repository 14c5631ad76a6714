// Which snapshot operations an instance permits.
#pragma once

#include "cuiPolicy.h"

namespace cui::policy {

class Snapshots : public Policy {
public:
    // path is the policy-set path + "snapshots/".
    Snapshots(PolicySet *set, const utf::string &path);
    ~Snapshots() override;

    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    // "Disabled" only when no operation is permitted.
    utf::string GetSummary() override;

    bool GetAllowTake() const { return mAllowTake; }
    void SetAllowTake(bool allow) { mAllowTake = allow; }
    bool GetAllowRevert() const { return mAllowRevert; }
    void SetAllowRevert(bool allow) { mAllowRevert = allow; }
    bool GetAllowTakeReimage() const { return mAllowTakeReimage; }
    void SetAllowTakeReimage(bool allow) { mAllowTakeReimage = allow; }
    bool GetAllowRevertToReimage() const { return mAllowRevertToReimage; }
    void SetAllowRevertToReimage(bool allow) { mAllowRevertToReimage = allow; }

private:
    bool mAllowTake = false;
    bool mAllowRevert = false;
    bool mAllowTakeReimage = false;
    bool mAllowRevertToReimage = false;
};

}  // namespace cui::policy
