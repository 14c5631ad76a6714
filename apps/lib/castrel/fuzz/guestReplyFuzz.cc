// Feeds a guest's reply through the reader of the automation socket to the completions of the
// guest operations: the first input byte picks the request (registry read of an integer or a
// string, program run, object exists, temporary file, named device connected, sample command,
// property refresh), the rest is the reply stream. The
// reply's cookie is set to the request's, so every input reaches the completion.
#include "castrelCallback.h"
#include "castrelGuestOps.h"
#include "castrelReplyFeed.h"

namespace {

struct Target {
    int32 opCode;
    CastrelAsyncOpCompletionProc completion;
    int32 valueType;
};

const Target kTargets[] = {
    {QUIB_COMMAND_READ_REGISTRY, QuibVMFinishReadRegistry, QUIB_REGISTRY_VALUE_INTEGER},
    {QUIB_COMMAND_READ_REGISTRY, QuibVMFinishReadRegistry, QUIB_REGISTRY_VALUE_STRING},
    {QUIB_COMMAND_RUN_PROGRAM, QuibVMFinishRunProgram, 0},
    {QUIB_COMMAND_GUEST_FILE_EXISTS, QuibVMFinishObjectExists, 0},
    {QUIB_COMMAND_CREATE_TEMPORARY_FILE, QuibVMFinishCreateTempFile, 0},
    {QUIB_COMMAND_IS_DEVICE_CONNECTED, QuibVMFinishIsNamedDeviceConnected, 0},
    {QUIB_COMMAND_SAMPLE_COMMAND, QuibVMFinishSampleFunction, 0},
    {QUIB_COMMAND_REFRESH_RUNTIME_PROPERTIES, QuibFinishRefreshVMProperties, 0},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    castrelfuzz::StartEngine();
    if (size < 1) {
        return 0;
    }
    castrelfuzz::FuzzVM fuzz;
    if (fuzz.vm == NULL) {
        return 0;
    }
    const Target &target = kTargets[data[0] % (sizeof kTargets / sizeof kTargets[0])];
    QuibHandle job = QuibJob_CreateJobWithCallback(NULL, NULL);
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(target.opCode, castrelfuzz::Hold,
                                                     target.completion, NULL, fuzz.vm, job);
    memcpy(op->opSpecific, &target.valueType, sizeof target.valueType);
    uint64 cookie = op->cookie;
    CastrelAsyncOp_StartAsyncOp(op);
    fuzz.Feed(data + 1, size - 1, &cookie);
    CastrelAsyncOp_AbortAllAsyncOpsForVM(fuzz.vm, QUIB_E_CANCELLED, 0);
    Quib_ReleaseHandle(job);
    return 0;
}
