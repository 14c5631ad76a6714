// The VM side of a host: registering configurations with its back-end, the VM-process
// arguments, and the execute procedures a VM open runs on its host.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelVM.h"
#include "vmhs.h"

namespace {

const CastrelHostOps *OpsOfHost(const CastrelHost *host)
{
    return host != NULL ? CastrelGetHostOps(host->handleState) : NULL;
}

void RegistrationExecute(CastrelAsyncOp *op)
{
    const CastrelHostOps *ops = OpsOfHost((const CastrelHost *)op->opData);
    void (*slot)(CastrelAsyncOp *) = NULL;
    if (ops != NULL) {
        slot = op->asyncOpType == QUIB_COMMAND_REGISTER_VM ? ops->registerVM : ops->unregisterVM;
    }
    if (slot == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_NOT_SUPPORTED, op);
        return;
    }
    slot(op);
}

QuibHandle RegisterVmImpl(QuibHandle hostHandle, const char *ruxFilePath, int32 asyncOpType,
                          QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, "cannot create a job");
        return 0;
    }
    if (ruxFilePath == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_E_INVALID_ARG);
        return job;
    }
    if (!Quib_IsValidString(ruxFilePath)) {
        QuibJob_FinishWithError(job, 0, QUIB_E_INVALID_UTF8_STRING);
        return job;
    }
    QUIB_LOG("QuibHostRegisterVmImpl: ruxFilePath = %s, asyncOpType = %d\n", ruxFilePath,
             asyncOpType);
    void *hostState = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(hostHandle, CASTREL_HANDLE_TYPE_HOST, &hostState);
    if (record == NULL || hostState == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_E_INVALID_ARG);
        return job;
    }
    CastrelLockHandleState(record);
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
        asyncOpType, RegistrationExecute, CastrelAsyncOp_GenericCompletion, hostState, NULL, job);
    char *path = op != NULL ? strdup(ruxFilePath) : NULL;
    if (path == NULL) {
        if (op != NULL) {
            CastrelAsyncOp_DeleteAsyncOp(op);
        }
        CastrelUnlockHandleState(record);
        QuibJob_FinishWithError(job, 0, QUIB_E_OUT_OF_MEMORY);
        return job;
    }
    op->slots[0].text = path;
    CastrelAsyncOp_StartAsyncOp(op);
    CastrelUnlockHandleState(record);
    return job;
}

}  // namespace

QuibHandle QuibHost_RegisterVM(QuibHandle hostHandle, const char *ruxFilePath,
                               QuibEventProc callback, void *clientData)
{
    return RegisterVmImpl(hostHandle, ruxFilePath, QUIB_COMMAND_REGISTER_VM, callback, clientData);
}

QuibHandle QuibHost_UnregisterVM(QuibHandle hostHandle, const char *ruxFilePath,
                                 QuibEventProc callback, void *clientData)
{
    return RegisterVmImpl(hostHandle, ruxFilePath, QUIB_COMMAND_UNREGISTER_VM, callback,
                          clientData);
}

void CastrelVMOpenedOnHost(CastrelAsyncOp *op)
{
    CastrelVM *vm = op->vm;
    const CastrelHostOps *ops = vm != NULL ? OpsOfHost(vm->host) : NULL;
    if (ops != NULL && ops->vmOpened != NULL) {
        ops->vmOpened(vm, op->propertyListHandle);
    }
    CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
}

void CastrelVMOpenMessagePipe(CastrelAsyncOp *op)
{
    if (op->vm != NULL && op->vm->host != NULL) {
        QuibVM_AsyncOpenMessagePipeToVM(op->vm, TRUE, 0);
    }
    CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
}

QuibError QuibSetVMProcessArgs(void *unused, const char *const *args)
{
    (void)unused;
    std::vector<const char *> list;
    uint32 options = Quib_GetGlobalOptions();
    if (!(options & (QUIB_HOSTOPTION_START_AS_DAEMON | QUIB_HOSTOPTION_DONT_CREATE_POLL_THREAD))) {
        list.push_back("-s");
        list.push_back("rux.noUIBuildNumberCheck=TRUE");
    }
    for (const char *const *arg = args; arg != NULL && *arg != NULL; arg++) {
        list.push_back(*arg);
    }
    list.push_back(NULL);
    // Without host services (never started, or not yet) there is nobody to take them.
    VMHSState *hostServices = Quib_GetGlobalHostServices();
    if (hostServices == NULL || VMHS_SetVMProcessArgs(hostServices, list.data()) < 0) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}
