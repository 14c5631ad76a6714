// Feeds a VM process's reply to a rolling-tier request through the reader of the automation
// socket: the first input byte picks the request (add or list), the rest is the reply stream.
// The reply's cookie is set to the request's, so every input reaches the tier reply reader.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "castrelAsyncOps.h"
#include "castrelHost.h"
#include "castrelTrestleHost.h"
#include "castrelVM.h"

namespace {

void *postedBuffer;
int postedLength;

int Receive(AsyncSocket *, void *buffer, int length, void *, void *)
{
    postedBuffer = buffer;
    postedLength = length;
    return 0;
}

void Hold(CastrelAsyncOp *op)
{
    (void)op;
}

struct Engine {
    Engine()
    {
        CastrelInitHandleTypes();
        CastrelAsyncOp_StartWorkerThread(0x1, 0);
        CastrelReceiveReply_SetReceiver(Receive);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Engine engine;
    if (size < 1) {
        return 0;
    }
    QuibHandle handle = 0;
    CastrelHandleState *record = CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, NULL, NULL, &handle);
    if (record == NULL) {
        return 0;
    }
    CastrelVM *vm = (CastrelVM *)calloc(1, sizeof *vm);
    vm->vmHandleState = record;
    vm->ruxConnection = &vm->ownRuntime;
    vm->ownRuntime.awaitingHeader = 1;
    record->typeState = vm;
    bool list = (data[0] & 1) != 0;
    CastrelAsyncOp *outer = CastrelAsyncOp_AllocAsyncOp(list ? 165 : 163, Hold, NULL, NULL, vm, 0);
    CastrelAsyncOp *inner = CastrelAsyncOp_AllocAsyncOp(
        list ? 168 : 166, Hold, list ? QuibTRQFinishListRollingTier : QuibTRQFinishAddRollingTier,
        NULL, vm, 0);
    inner->opData = outer;
    uint64 cookie = inner->cookie;
    CastrelAsyncOp_StartAsyncOp(inner);
    postedBuffer = vm->ownRuntime.replyHeader;
    postedLength = sizeof(QuibCommandResponseHeader);
    size_t offset = 1;
    while (postedBuffer != NULL && offset + (size_t)postedLength <= size) {
        void *buffer = postedBuffer;
        int length = postedLength;
        memcpy(buffer, data + offset, length);
        if (buffer == vm->ownRuntime.replyHeader) {
            memcpy((uint8 *)buffer + offsetof(QuibCommandResponseHeader, requestCookie), &cookie,
                   sizeof cookie);
        }
        offset += length;
        postedBuffer = NULL;
        CastrelReceiveReply(buffer, length, (AsyncSocket *)0x1, (void *)(uintptr_t)handle);
    }
    // A request still waiting is finished with its error, which finishes the tier op too.
    CastrelAsyncOp_AbortAllAsyncOpsForVM(vm, QUIB_E_CANCELLED, 0);
    free(vm->ownRuntime.message);
    record->typeState = NULL;
    free(vm);
    Quib_ReleaseHandle(handle);
    return 0;
}
