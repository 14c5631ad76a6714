// Feeds bytes as a VM process would send them to the reader of its automation socket: each
// receive the reader posts is filled from the input, until the input runs out.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "castrelAsyncOps.h"
#include "castrelHost.h"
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
    // Operations with the first cookies, a power-off among them, for replies to name.
    for (int32 code : {100, 1, 3}) {
        CastrelAsyncOp_StartAsyncOp(CastrelAsyncOp_AllocAsyncOp(code, Hold, NULL, NULL, vm, 0));
    }
    postedBuffer = vm->ownRuntime.replyHeader;
    postedLength = sizeof(QuibCommandResponseHeader);
    size_t offset = 0;
    while (postedBuffer != NULL && offset + (size_t)postedLength <= size) {
        void *buffer = postedBuffer;
        int length = postedLength;
        memcpy(buffer, data + offset, length);
        offset += length;
        postedBuffer = NULL;
        CastrelReceiveReply(buffer, length, (AsyncSocket *)0x1, (void *)(uintptr_t)handle);
    }
    CastrelAsyncOp_AbortAllAsyncOpsForVM(vm, QUIB_E_CANCELLED, 1);
    free(vm->ownRuntime.message);
    record->typeState = NULL;
    free(vm);
    Quib_ReleaseHandle(handle);
    return 0;
}
