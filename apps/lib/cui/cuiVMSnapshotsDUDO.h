// The snapshot list of a local VM, read afresh from the VM's DUDO node at every call.
#pragma once

#include "cuiVMSnapshots.h"
#include "dudoProxy.h"

namespace cui {

class VMSnapshotsDUDO : public VMSnapshots {
public:
    VMSnapshotsDUDO(const dudo::Ctx &ctx, const utf::string &vmPath);
    ~VMSnapshotsDUDO() override;

    std::vector<utf::string> GetLinkedClones() override;
    bool HasLinkedClones() override;
    bool HasCheckpoints() override;

private:
    dudo::Ctx mVmCtx;
};

}  // namespace cui
