// Feeds one reply of the VM process to a step of the connection handshake (the first byte
// picks the step: nonce, handle state, session key, USB devices, device state, tools state),
// read through the automation socket's reader. The step's completion reads the reply's body;
// the requests it sends next find no socket and end the attempt.
#include "castrelReplyFeed.h"
#include "castrelPropertyList.h"
#include "castrelVMConnect.h"
#include "crypto.h"

namespace {

const struct {
    int32 code;
    CastrelAsyncOpCompletionProc completion;
} kSteps[] = {
    {174, CastrelVMFinishGetNonceFromRUX}, {50, CastrelVMFinishGetPropertiesFromRUX},
    {83, CastrelVMFinishGetSessionKey},    {109, CastrelVMFinishGetUSBState},
    {151, QuibFinishGetDeviceProperties},  {62, CastrelVMFinishGetToolsProperties},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    castrelfuzz::StartEngine();
    castrelfuzz::FuzzVM fuzz;
    if (fuzz.vm == NULL) {
        return 0;
    }
    fuzz.record->propertyCache = new QuibPropertyList(nullptr);
    CastrelVMRuntimeState *runtime = fuzz.vm->ruxConnection;
    runtime->powerState = data[0] & 0x80 ? CASTREL_VM_POWERED_ON : CASTREL_VM_POWERING_ON;
    auto *state = (CastrelConnectToRUXState *)calloc(1, sizeof(CastrelConnectToRUXState));
    state->vm = fuzz.vm;
    state->clientSocket = -1;
    runtime->connectState = state;
    Quib_AddRefHandle(fuzz.handle);  // the attempt's own reference
    const auto &step = kSteps[(data[0] & 0x7f) % (sizeof kSteps / sizeof kSteps[0])];
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(step.code, castrelfuzz::Hold, step.completion,
                                                     NULL, fuzz.vm, 0);
    uint64 cookie = op->cookie;
    CastrelAsyncOp_StartAsyncOp(op);
    fuzz.Feed(data + 1, size - 1, &cookie);
    CastrelAsyncOp_AbortAllAsyncOpsForVM(fuzz.vm, QUIB_E_CANCELLED, 1);
    if (runtime->connectState != NULL) {
        CastrelVMFinishConnectingToRUX(fuzz.vm);
    }
    CryptoKey_Free(runtime->sessionKey);
    free(runtime->credential);
    free(fuzz.vm->configDictText);
    free(fuzz.vm->vmsdDictText);
    QuibPropertyList_Clear(fuzz.record->propertyCache);
    delete fuzz.record->propertyCache;
    fuzz.record->propertyCache = NULL;
    free(runtime->message);
    *runtime = CastrelVMRuntimeState();
    return 0;
}
