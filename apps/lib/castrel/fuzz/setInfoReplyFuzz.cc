// Feeds a VM process's reply to a snapshot set-information request through the reader of the
// automation socket. The reply's cookie is set to the request's, so every input reaches the
// set-information completion, and a list in the reply refreshes the VM's texts and tree.
#include "castrelReplyFeed.h"
#include "castrelSnapshotInfo.h"
#include "snapshotQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    castrelfuzz::StartEngine();
    castrelfuzz::FuzzVM fuzz;
    if (fuzz.vm == NULL) {
        return 0;
    }
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_SET_SNAPSHOT_INFO, castrelfuzz::Hold,
                                    QuibSnapshotFinishSetInfo, NULL, fuzz.vm, 0);
    CastrelSetInfoArgs *args = (CastrelSetInfoArgs *)calloc(1, sizeof *args);
    if (op == NULL || args == NULL) {
        free(args);
        CastrelAsyncOp_DeleteAsyncOp(op);
        return 0;
    }
    args->sentToVM = 1;
    op->slots[3].buffer = args;
    uint64 cookie = op->cookie;
    CastrelAsyncOp_StartAsyncOp(op);
    fuzz.Feed(data, size, &cookie);
    CastrelAsyncOp_AbortAllAsyncOpsForVM(fuzz.vm, QUIB_E_CANCELLED, 0);
    free(fuzz.vm->configDictText);
    free(fuzz.vm->vmsdDictText);
    fuzz.vm->configDictText = fuzz.vm->vmsdDictText = NULL;
    if (fuzz.vm->snapshotInfo != NULL) {
        Snapshot_FreeSnapshotInfo(fuzz.vm->snapshotInfo);
        fuzz.vm->snapshotInfo = NULL;
    }
    return 0;
}
