// Command nodes: a registry binds operation names written under "<tree>cmd/##/op" to handlers,
// runs them inline or on a worker thread, and the status writers complete the command.
#pragma once

#include "dudolib.h"

struct VMHSState;
struct VMHSVM;
struct VMHSCmdCtx;

typedef void (*VMHSCmdHandler)(DudoCtxH ctx, const char *opPath);
typedef void (*VMHSCmdHandlerData)(DudoCtxH ctx, const char *opPath, void *data);

struct VMHSCmdBinding {
    Bool withData;
    VMHSCmdHandler handler;
    VMHSCmdHandlerData handlerWithData;
    void *data;
};

enum VMHSCmdStatusKind {
    VMHS_CMD_STATUS_ERROR = 0,
    VMHS_CMD_STATUS_DONE = 1,
    VMHS_CMD_STATUS_PROGRESS = 2,
};

DudoRet VMHSCmd_Create(DudoCtxH ctx, VMHSState *state, VMHSCmdCtx **registry);
void VMHSCmd_Destroy(VMHSCmdCtx *registry);
DudoRet VMHSCmd_SetPath(VMHSCmdCtx *registry, const char *path);
// The VM whose commands the registry runs: a command on a worker holds the VM's record.
void VMHSCmd_SetVM(VMHSCmdCtx *registry, VMHSVM *vm);
// The registry's own context (its callbacks dispatch the commands); its current path is set
// through VMHSCmd_SetPath only.
DudoCtxH VMHSCmd_GetCtx(VMHSCmdCtx *registry);
DudoRet VMHSCmd_RegisterHandler(VMHSCmdCtx *registry, const char *name, VMHSCmdHandler handler,
                                Bool impersonate, Bool onWorker);
DudoRet VMHSCmd_RegisterHandlerData(VMHSCmdCtx *registry, const char *name,
                                    VMHSCmdHandlerData handler, Bool impersonate, Bool onWorker,
                                    void *data);
// Takes over binding (the registration keeps a copy of it and of name; freed here).
DudoRet VMHSCmd_Register(VMHSCmdCtx *registry, const char *name, VMHSCmdBinding *binding,
                         Bool impersonate, Bool onWorker);
// An op of a table registered with the others at once (VMHSCmd_RegisterOps).
struct VMHSCmdOp {
    const char *name;  // one path component, not copied: it outlives the registry
    VMHSCmdBinding binding;
    Bool impersonate;
    Bool onWorker;
};
// Registers ops in the table at the path table (relative to the current path, as "cmd/##/op"),
// in their order, each as VMHSCmd_Register would with the table's path and its name; the
// table's paths are resolved once. Stops at the first failure, which it returns.
DudoRet VMHSCmd_RegisterOps(VMHSCmdCtx *registry, const char *table, const VMHSCmdOp *ops,
                            size_t count);
// 0, 1 when the table or the op is not bound, or a DUDO error.
DudoRet VMHSCmd_Unregister(VMHSCmdCtx *registry, const char *name);

// The issuing user's name (caller frees); uid is always 0 and decides nothing.
DudoRet VMHSCmd_GetUser(DudoCtxH ctx, const char *opPath, char **user, int32 *uid);
DudoRet VMHSCmd_GetCmdSession(DudoCtxH ctx, const char *opPath, char **session);

void VMHSCmdInvoke(const VMHSCmdBinding *binding, DudoCtxH ctx, const char *opPath);

DudoRet VMHSCmdSetStatus(DudoCtxH ctx, const char *opPath, int32 kind, int32 errCode,
                         const char *message, int32 percent);
DudoRet VMHSCmd_SetDone(DudoCtxH ctx, const char *opPath);
DudoRet VMHSCmd_SetError(DudoCtxH ctx, const char *opPath, int32 errCode, const char *format, ...)
    PRINTF_DECL(4, 5);
DudoRet VMHSCmd_SetProgress(DudoCtxH ctx, const char *opPath, int32 percent);
DudoRet VMHSCmd_SetProgressMsg(DudoCtxH ctx, const char *opPath, const char *message);

DudoRet VMHS_CompleteCmd(DudoCtxH ctx, const char *opPath, int32 errCode, const char *errMsg);
DudoRet VMHS_CompleteCmdCode(DudoCtxH ctx, const char *opPath, int32 errCode);
DudoRet VMHS_CompleteNewRequest(DudoCtxH ctx, const char *path, DudoRet result,
                                const char *text);
DudoRet VMHS_CompleteRunRequest(DudoCtxH ctx, const char *path, DudoRet result,
                                const char *text);

// Takes over user. 0, DUDO_E_BAD_STATE while exiting, at the worker limit or when vm (NULL
// for the host's commands) is being released, -1 when the thread cannot be made, or the error
// of the context clone. The command holds vm's record until it ends.
DudoRet VMHSWorkerStart(VMHSState *state, const char *opPath, char *user, int32 uid,
                        const VMHSCmdBinding *binding, VMHSVM *vm);
// Drops one hold on vm's record (NULL: nothing); the last hold of a record waiting for its
// release wakes the release sweep.
void VMHSDropVM(VMHSState *state, VMHSVM *vm);
