// Plays a VM process's answers to a virtual-hardware upgrade: the status the VM process sets
// on the upgrade job and the questions it posts meanwhile, in any order, against one waiting
// upgrade operation.
//
// Input: records of 3 bytes {action, a, b}. action 0 sets the job's node a of the table below
// to text b (or the number b when a is odd past the texts) and reports the change; action 1
// posts the question of id a and text b; action 2 flips the VM's own auto-answer; action 3
// sets the VM's busy progress to the signed number b and reports the change.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelPropertyList.h"
#include "castrelProperties.h"
#include "castrelReplyFeed.h"
#include "castrelVMQuestions.h"
#include "castrelVMUpgrade.h"
#include "castrelVMTreeFeed.h"

namespace {

const char kJob[] = "/vm/#1/rux/upgradeJob/#0";
const char kProgress[] = "/vm/#1/status/busy/progress";
const char *const kNodes[] = {
    "status", "status/error/text", "status/error/id", "status/progress", "run", "cancel",
};
const char *const kStatuses[] = {
    "done", "Done", "canceled", "error", "progress", "", "msg.upgrade.failed",
    "@&!*@*@(msg.dictionary.load.openFailed)Cannot open file", "%s%n",
};
const char *const kIds[] = {
    "msg.upgrade.success",  "msg.upgrade.nagTools", "msg.upgrade.okToUpgrade",
    "msg.hbacommon.askonpanic", "", "msg.upgrade.success.extra",
};

using castrelfuzz::Count;
DudoDbH &db = castrelfuzz::treeDb;
DudoCtxH &writer = castrelfuzz::vmWriter;

void Start()
{
    static const bool started = [] {
        castrelfuzz::StartEngine();
        return true;
    }();
    (void)started;
    castrelfuzz::DeclareVMTree();
}

bool Active(CastrelVM *vm, CastrelAsyncOp *op)
{
    return CastrelAsyncOp_FindActiveOpForVM(vm, QUIB_COMMAND_UPGRADE_VIRTUAL_HARDWARE, NULL) == op;
}

void Post(QuibHandle vmHandle, uint8 id, uint8 text)
{
    QuibHandle list = 0;
    QuibPropertyList_AllocPropertyList(0, &list, 4000, kStatuses[text % Count(kStatuses)], 4007,
                                       kIds[id % Count(kIds)], 4005, (int32)(int8)text, 4006,
                                       (int)FALSE, 0);
    if (list == 0) {
        abort();
    }
    CastrelVMUpgradeUserMsgHandler(vmHandle, QUIB_EVENTTYPE_VM_QUESTION, list, NULL);
    Bool send = FALSE;
    if (Quib_GetProperties(list, 4006, &send, 0) != QUIB_OK || !send) {
        abort();  // the handler always answers the question it is shown
    }
    Quib_ReleaseHandle(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Start();
    bool progressSet = false;
    {
        castrelfuzz::FuzzVM fuzz;
        CastrelVM *vm = fuzz.vm;
        if (vm == NULL) {
            abort();
        }
        fuzz.record->dudoPath = strdup("/vm/#1");
        if (Dudo_AllocCtx(db, &fuzz.record->dudoContext) < 0) {
            abort();
        }
        QuibHandle job = 0;
        if (QuibJob_Create(&job) != QUIB_OK) {
            abort();
        }
        CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_UPGRADE_VIRTUAL_HARDWARE,
                                                         castrelfuzz::Hold,
                                                         CastrelFinishUpgradeVirtualHardware, NULL,
                                                         vm, job);
        if (op == NULL || Dudo_AllocCtx(db, &op->dudoContext) < 0) {
            abort();
        }
        // As the upgrade's start leaves it: the job element is the op's, removed with it.
        op->commandPath = strdup(kJob);
        op->removeByUnset = 1;
        (void)Dudo_SetCurrentPath(writer, "/");
        (void)Dudo_SetInt(writer, (std::string(kJob) + "/run").c_str(), 1);
        CastrelAsyncOp_StartAsyncOp(op);

        bool finished = false;
        for (size_t at = 0; at + 3 <= size; at += 3) {
            const uint8_t *r = data + at;
            if (!finished && !Active(vm, op)) {
                finished = true;
            }
            switch (r[0] % 4) {
                case 0: {
                    if (finished) {
                        break;  // the job's element went with the op
                    }
                    std::string path = std::string(kJob) + "/" + kNodes[r[1] % Count(kNodes)];
                    std::string text = (r[1] / Count(kNodes)) % 2 == 0
                                           ? kStatuses[r[2] % Count(kStatuses)]
                                           : std::to_string((int8)r[2]);
                    (void)Dudo_Set(writer, path.c_str(), text.c_str());
                    DudoUpdateInfo change = {};
                    change.action = DUDO_ACTION_SET;
                    change.path = path.c_str();
                    CastrelAsyncOp_PerAsyncOpDUDOCallbackForUpgradeVirtualHW(NULL, op, &change);
                    break;
                }
                case 1:
                    Post(fuzz.handle, r[1], r[2]);
                    break;
                case 2:
                    vm->openOptions ^= QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER;
                    break;
                default: {
                    progressSet = true;
                    (void)Dudo_SetInt(writer, kProgress, (int8)r[2]);
                    DudoUpdateInfo change = {};
                    change.action = DUDO_ACTION_SET;
                    change.path = kProgress;
                    CastrelVMMsgProgressCallback(vm, &change);
                    break;
                }
            }
        }
        Bool done = FALSE;
        if (QuibJob_CheckCompletion(job, &done) != QUIB_OK || done != (Bool)!Active(vm, op)) {
            abort();  // the job is finished exactly when its operation is
        }
        CastrelAsyncOp_AbortAllAsyncOpsForVM(vm, QUIB_E_CANCELLED, 0);
        if (Active(vm, op)) {
            // Only a job the VM process reported done outlives the abort: it waits for the
            // success message, which then finishes it.
            if (!(op->flags & CASTREL_ASYNCOP_DUDO_DONE_EARLY)) {
                abort();
            }
            Post(fuzz.handle, 0, 0);
        }
        if (Active(vm, op) || QuibJob_CheckCompletion(job, &done) != QUIB_OK || !done) {
            abort();
        }
        Quib_ReleaseHandle(job);
        // Kept by the VM's final release, which the stand-in VM does not run.
        free(vm->ownRuntime.lastUIMessageId);
        free(vm->ownRuntime.lastUIMessageText);
    }
    CastrelReapHandles();
    (void)Dudo_SetCurrentPath(writer, "/");
    (void)Dudo_Unset(writer, kJob);
    if (progressSet) {
        (void)Dudo_Unset(writer, "/vm/#1/status");
    }
    return 0;
}
