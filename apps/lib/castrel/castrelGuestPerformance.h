// Performance data of a running VM: a serialised property list from the VM process whose
// properties all become result properties of the job.
#pragma once

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "castrelVM.h"

#define QUIB_COMMAND_GET_PERFORMANCE_DATA 128

QuibHandle QuibVM_GetPerformanceData(QuibHandle vmHandle, QuibHandle reserved1,
                                     QuibHandle reserved2, QuibEventProc callback,
                                     void *clientData);
void QuibVMFinishGetPerformanceData(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
