// VM and guest variables: named text values held by the VM process (kinds 1 and 2), by the
// guest tools (3 and 4) or by this host's DUDO tree below the VM's DUDO path (5, no message).
#pragma once

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "castrelVM.h"

// Variable kinds: 1 and 2 the VM process's, 3 and 4 the guest tools', 5 a DUDO node.
#define CASTREL_VARIABLE_KIND_MIN 1
#define CASTREL_VARIABLE_KIND_GUEST_MIN 3
#define CASTREL_VARIABLE_KIND_DUDO 5

#define QUIB_PROPERTY_JOB_RESULT_VM_VARIABLE_STRING 3056

QuibHandle QuibVM_ReadVariable(QuibHandle vmHandle, int32 kind, const char *name, int32 reserved,
                               QuibEventProc callback, void *clientData);
QuibHandle QuibVM_WriteVariable(QuibHandle vmHandle, int32 kind, const char *name,
                                const char *value, int32 options, QuibEventProc callback,
                                void *clientData);

// Execute procedures of kind 5.
void CastrelExecuteReadVariable(CastrelAsyncOp *op);
void CastrelExecuteWriteVariable(CastrelAsyncOp *op);
// Completion of a read of kinds 1 to 4.
void QuibVMFinishReadVariable(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
