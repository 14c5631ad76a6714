// The automation seam. No automation handle is ever open here, so each call goes to the
// snapshot library.
#include "vmhsQuib.h"

#include <atomic>

namespace {

std::atomic<VMHSSnapshotTreeReader> gTreeReader{nullptr};

}  // namespace

void VMHSQuibSetSnapshotTreeReader(VMHSSnapshotTreeReader reader)
{
    gTreeReader.store(reader);
}

SnapshotError QuibVM_GetSnapshotTreeObsolete(const char *cfgPath, KeyLocatorState *klState,
                                             int options, VMHSSnapshotTree *tree,
                                             Bool starting)
{
    (void)options;
    (void)starting;  // only an open VM handle tells a starting VM apart
    *tree = VMHSSnapshotTree();
    VMHSSnapshotTreeReader reader = gTreeReader.load();
    if (reader == nullptr) {
        return SnapshotMakeError(SNAPSHOTERR_NOTFOUND, 0);
    }
    return reader(cfgPath, klState, tree);
}
