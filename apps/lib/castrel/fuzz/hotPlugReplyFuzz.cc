// Feeds a VM process's reply to a hot-plug request (add or remove a device or disk) through
// the reader of the automation socket, then the device-tree change that ends a request
// waiting for its device. The reply's cookie is set to the request's.
//
// With bit 4 of the first byte the reply answers instead the device-state request that memory
// added by the VM process starts.
//
// Input: a first byte (bits 0-1 the operation, bit 2 a SCSI device, bit 3 the request waits
// for the device tree, bit 4 the memory hot-add), then the reply bytes.
#include "castrelDevice.h"
#include "castrelHotDevice.h"
#include "castrelVMEvents.h"
#include "castrelReplyFeed.h"

namespace {

const int32 kOps[] = {QUIB_COMMAND_HOT_ADD_DEVICE, QUIB_COMMAND_HOT_REMOVE_DEVICE,
                      QUIB_COMMAND_HOT_ADD_DISK, QUIB_COMMAND_HOT_REMOVE_DISK};

// The request goes nowhere: the input plays the VM process.
QuibError Sent(CastrelVM *, const char *, uint32)
{
    return QUIB_OK;
}

void HotAddMemory(castrelfuzz::FuzzVM &fuzz, const uint8_t *reply, size_t length)
{
    static CastrelVMOps *const local = [] {
        CastrelVMOps *ops = CastrelVMLocalOps();
        ops->sendMsgToVM = Sent;
        return ops;
    }();
    CastrelVM *vm = fuzz.vm;
    const CastrelHandleOps *own = fuzz.record->ops;
    fuzz.record->ops = &local->base;
    // Connected while the request starts; the reply reader must not close a stand-in socket.
    vm->ownRuntime.automationAsyncSocket = (AsyncSocket *)0x1;
    CastrelVMHotAddMemoryCallback(vm, NULL);
    vm->ownRuntime.automationAsyncSocket = NULL;
    CastrelAsyncOp *op =
        CastrelAsyncOp_FindActiveOpForVM(vm, QUIB_COMMAND_GET_RUX_DEVICE_STATE, NULL);
    if (op == NULL) {
        abort();  // a connected VM asks for its device state
    }
    uint64 cookie = op->cookie;
    fuzz.Feed(reply, length, &cookie);
    CastrelAsyncOp_AbortAllAsyncOpsForVM(vm, QUIB_E_CANCELLED, 0);
    fuzz.record->ops = own;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return castrelfuzz::WithFuzzVM(data, size, [](castrelfuzz::FuzzVM &fuzz, uint8 first,
                                                  const uint8_t *reply, size_t length) {
        if (first & 0x10) {
            HotAddMemory(fuzz, reply, length);
            return;
        }
        CastrelVM *vm = fuzz.vm;
        QuibHandle job = 0;
        if (QuibJob_Create(&job) != QUIB_OK) {
            abort();
        }
        int32 opCode = kOps[first & 3];
        CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(opCode, castrelfuzz::Hold,
                                                         QuibVM_HotDeviceCompletion, NULL, vm, job);
        if (op == NULL) {
            abort();
        }
        CastrelHotDeviceOpWords *words = (CastrelHotDeviceOpWords *)op->opSpecific;
        words->deviceType = opCode == QUIB_COMMAND_HOT_ADD_DISK ||
                                    opCode == QUIB_COMMAND_HOT_REMOVE_DISK
                                ? QUIB_DEVICE_TYPE_DISK
                                : QUIB_DEVICE_TYPE_NIC;
        words->scsiDevice = (first & 4) != 0;
        words->adapterNum = 0;
        words->targetNum = 1;
        if (first & 8) {
            // As the start of a hot-device operation leaves it: the job moves to the record
            // that waits for the device tree.
            CastrelDUDOJobState *state = (CastrelDUDOJobState *)calloc(1, sizeof *state);
            state->opCode = opCode;
            state->jobHandle = op->jobHandle;
            op->jobHandle = 0;
            state->deviceType = words->deviceType;
            state->scsiDevice = words->scsiDevice;
            state->adapterNum = words->adapterNum;
            state->targetNum = words->targetNum;
            vm->pendingDeviceOps = state;
            words->jobState = state;
            words->waitForDUDO = TRUE;
        }
        uint64 cookie = op->cookie;
        CastrelAsyncOp_StartAsyncOp(op);
        fuzz.Feed(reply, length, &cookie);
        if (CastrelVMHotDeviceOpsPending(vm) > 1) {
            abort();
        }
        CastrelVMHotDeviceDUDOCallback(vm, NULL);
        CastrelAsyncOp_AbortAllAsyncOpsForVM(vm, QUIB_E_CANCELLED, 0);
        CastrelVMAbandonHotDeviceOps(vm, QUIB_E_CANCELLED);
        Bool done = FALSE;
        if (CastrelVMHotDeviceOpsPending(vm) != 0 ||
            QuibJob_CheckCompletion(job, &done) != QUIB_OK || !done) {
            abort();  // every request's job is finished once its VM lets go
        }
        Quib_ReleaseHandle(job);
    });
}
