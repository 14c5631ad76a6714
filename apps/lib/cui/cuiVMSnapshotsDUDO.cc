#include "cuiVMSnapshotsDUDO.h"

namespace cui {

namespace {

const char kCloneOf[] = "snapshot/cloneOf/#/";
const char kCheckpointItems[] = "rux/chkptState/val/item/#/";

}  // namespace

VMSnapshots::~VMSnapshots() = default;

VMSnapshotsDUDO::VMSnapshotsDUDO(const dudo::Ctx &ctx, const utf::string &vmPath)
    : mVmCtx(ctx->Clone(9))
{
    mVmCtx->SetCurrentPath(vmPath);
}

VMSnapshotsDUDO::~VMSnapshotsDUDO() = default;

std::vector<utf::string> VMSnapshotsDUDO::GetLinkedClones()
{
    std::vector<utf::string> files;
    for (dudo::ChildIterator it = mVmCtx[kCloneOf].Iterate(); it.IsValid(); ++it) {
        files.push_back(mVmCtx[*it + "cfgFile/"]);
    }
    return files;
}

bool VMSnapshotsDUDO::HasLinkedClones()
{
    return mVmCtx[kCloneOf].Iterate().IsValid();
}

bool VMSnapshotsDUDO::HasCheckpoints()
{
    return mVmCtx[kCheckpointItems].Iterate().IsValid();
}

}  // namespace cui
