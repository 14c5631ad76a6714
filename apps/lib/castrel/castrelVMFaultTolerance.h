// Fault tolerance of a VM: registering, unregistering, controlling and querying its one
// secondary through the client's shared DUDO request, and the VM's fault-tolerance state word
// kept up to date from "rux/ft".
#pragma once

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "castrelVM.h"

#define QUIB_COMMAND_FAULT_TOLERANCE_REGISTER 118
#define QUIB_COMMAND_FAULT_TOLERANCE_UNREGISTER 119
#define QUIB_COMMAND_FAULT_TOLERANCE_CONTROL 120
#define QUIB_COMMAND_FAULT_TOLERANCE_QUERY_SECONDARY 121

#define QUIB_FT_REGISTER (-1)
#define QUIB_FT_UNREGISTER (-2)
#define QUIB_FT_ENABLE_SECONDARY 1
#define QUIB_FT_DISABLE_SECONDARY 2

// Query results.
#define FT_SECONDARY_UUID 6500
#define FT_SECONDARY_RUX_PATH 6501
#define FT_SECONDARY_ENABLED 6502

// Bits of the fault-tolerance state word (property 227).
#define CASTREL_FT_SECONDARY_ENABLED 0x02
#define CASTREL_FT_SYNCED 0x04
#define CASTREL_FT_RUNNING 0x08
#define CASTREL_FT_PRIMARY 0x10
#define CASTREL_FT_SECONDARY 0x20

// The longest secondary UUID the request's 48-byte field holds.
#define CASTREL_FT_UUID_MAX 47

QuibHandle QuibVM_FaultToleranceRegister(QuibHandle vmHandle, const char *configPath,
                                         const char *uuid, QuibEventProc callback,
                                         void *clientData);
QuibHandle QuibVM_FaultToleranceUnregister(QuibHandle vmHandle, const char *uuid,
                                           QuibEventProc callback, void *clientData);
QuibHandle QuibVM_FaultToleranceControl(QuibHandle vmHandle, int32 command, const char *uuid,
                                        QuibEventProc callback, void *clientData);
QuibHandle QuibVM_FaultToleranceCommon(QuibHandle vmHandle, int32 command, const char *configPath,
                                       const char *uuid, QuibEventProc callback, void *clientData);
QuibHandle QuibVM_FaultToleranceQuerySecondary(QuibHandle vmHandle, const char *uuid, int32 index,
                                               QuibEventProc callback, void *clientData);

void CastrelFaultToleranceRegisterOp(CastrelAsyncOp *op);
void CastrelFaultToleranceUnregisterOp(CastrelAsyncOp *op);
void CastrelFaultToleranceControlOp(CastrelAsyncOp *op);
void CastrelFaultToleranceQueryOp(CastrelAsyncOp *op);
void CastrelFaultToleranceQueryComplete(QuibError error, CastrelAsyncOp *op, QuibHandle job);

// Recomputes the state word from "rux/ft" (VM handle locked by the caller).
void CastrelVMFaultToleranceStateCallback(CastrelHandleState *record, CastrelVM *vm);
// The VM's DUDO callback on "rux/ft".
void CastrelVMFaultToleranceDUDOCallback(CastrelVM *vm, DudoUpdateInfo *changes);
// Copies "rux/ft/cfg" of the VM to "in/ft" of the request, with the next generation.
QuibError CastrelFTCopyConfig(DudoCtxH vmContext, DudoCtxH requestContext);
