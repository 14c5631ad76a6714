// Feeds a VM process's reply to the USB-list request (op 109) through the reader of the
// automation socket: the first input byte picks the completion (refresh with the stale sweep,
// or refresh with the device event), the rest is the reply stream. The texts then refresh the
// VM's USB device handles.
#include "castrelReplyFeed.h"
#include "castrelUsb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return castrelfuzz::WithFuzzVM(
        data, size,
        [](castrelfuzz::FuzzVM &fuzz, uint8_t pick, const uint8_t *reply, size_t length) {
            CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
                109, castrelfuzz::Hold,
                (pick & 1) != 0 ? QuibVMFinishGetUSBState : CastrelUpdateUSBOnRuxReply, NULL,
                fuzz.vm, 0);
            uint64 cookie = op->cookie;
            CastrelAsyncOp_StartAsyncOp(op);
            fuzz.Feed(reply, length, &cookie);
            CastrelAsyncOp_AbortAllAsyncOpsForVM(fuzz.vm, QUIB_E_CANCELLED, 0);
            for (uint32 i = 0; i < fuzz.vm->numDevices; i++) {
                CastrelDeleteHandle(fuzz.vm->devices[i]);
                Quib_ReleaseHandle(fuzz.vm->devices[i]);
            }
            free(fuzz.vm->devices);
            fuzz.vm->devices = NULL;
            fuzz.vm->numDevices = 0;
            CastrelReapHandles();
        });
}
