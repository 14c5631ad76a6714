#include "cuiPkgEditableCreate.h"

#include "cuiSnapshot.h"
#include "cuiSnapshotTree.h"
#include "cuiText.h"
#include "cuiVM.h"

namespace cui {

void PkgEditableCreate::RemovePreviewSnapshot(VM *vm, const AbortSlot &abort, const DoneSlot &done)
{
    SnapshotTree *tree = vm->GetSnapshotTree();
    const utf::string name = GetLocalString(
        "@&!*@*@(msg.cui.pkgEC.previewSnapshotName)Preview Deployment Snapshot: "
        "Taken Automatically");
    if (tree != nullptr) {
        for (SnapshotTree::const_iterator it = tree->begin(); it.IsValid(); ++it) {
            Snapshot *snapshot = *it;
            if (snapshot->GetDisplayName() == name) {
                tree->DeleteSnapshot(snapshot->GetUID(), false, false, nullptr, abort, done);
                return;
            }
        }
    }
    done();
}

}  // namespace cui
