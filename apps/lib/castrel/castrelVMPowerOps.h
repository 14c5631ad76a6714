// Power operations of a VM handle: power on through a DUDO command or the user interface,
// power off, reset and suspend over the automation socket, the cached power state following
// the VM's execution state, and the end of pending power jobs when the VM stops.
#pragma once

#include "castrelAsyncOps.h"
#include "castrelVM.h"

// Power options (the option word of every power operation).
#define QUIB_VMPOWEROP_RUN_SCRIPTS 0x1
#define QUIB_VMPOWEROP_DONT_RUN_SCRIPTS 0x2
#define QUIB_VMPOWEROP_REQUIRE_SCRIPTS 0x4
#define QUIB_VMPOWEROP_DONT_WAIT_FOR_SCRIPTS 0x8
#define QUIB_VMPOWEROP_USE_POWERTYPE_CONFIG 0x20
#define QUIB_VMPOWEROP_CONNECT_TO_RUNNING_VM 0x100
#define QUIB_VMPOWEROP_LAUNCH_GUI 0x200
#define QUIB_VMPOWEROP_VERBOSE 0x800
#define QUIB_VMPOWEROP_START_VM_PAUSED 0x1000

// Power-state bits beyond castrelVM.h's.
#define CASTREL_VM_RESUMING 0x800
#define CASTREL_VM_POWER_TRANSITIONS                                            \
    (CASTREL_VM_POWERING_OFF | CASTREL_VM_POWERING_ON | CASTREL_VM_SUSPENDING | \
     CASTREL_VM_RESETTING | CASTREL_VM_RESUMING)

// Operation codes of the power operations.
enum {
    QUIB_COMMAND_VM_POWERON = 0,
    QUIB_COMMAND_VM_POWEROFF = 1,
    QUIB_COMMAND_VM_RESET = 2,
    QUIB_COMMAND_VM_SUSPEND = 3,
};

// opSpecific of a power operation: options (bytes 0-3), stopSeen (4), the two
// management-message flags (5, 6).
#define CASTREL_POWEROP_STOP_SEEN_OFFSET 4
#define CASTREL_POWEROP_QOR_SEEN_OFFSET 5

// Each returns a job at once (0 when no job could be made).
QuibHandle QuibVM_PowerOn(QuibHandle vmHandle, uint32 options, QuibHandle propertyList,
                          QuibEventProc callback, void *clientData);
QuibHandle QuibVM_PowerOff(QuibHandle vmHandle, uint32 options, QuibEventProc callback,
                           void *clientData);
QuibHandle QuibVM_Reset(QuibHandle vmHandle, uint32 options, QuibEventProc callback,
                        void *clientData);
QuibHandle QuibVM_Suspend(QuibHandle vmHandle, uint32 options, QuibEventProc callback,
                          void *clientData);
// Powers the VM on through the user interface, outside a job.
QuibError QuibVM_AttachUI(QuibHandle vmHandle);

void CastrelExecutePowerOnAsyncOp(CastrelAsyncOp *op);
void CastrelExecutePowerOpAsyncOp(CastrelAsyncOp *op);
void CastrelFinishPowerOpAsyncOp(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);

// DUDO callbacks: the power-on command's "status", and "rux/execState/val" with
// "rux/guestTools/runningStatus".
void CastrelDUDOPowerOpCallback(CastrelVM *vm, DudoUpdateInfo *changes);
void CastrelVMPowerStateChangeCallback(CastrelVM *vm, DudoUpdateInfo *changes);

// Finishes the power jobs that wait for the VM's stop once its socket closed.
void QuibFinishJobsOnPowerOff(QuibError error, AsyncSocket *socket, CastrelVM *vm,
                              CastrelVM *workingCopyVM);
void QuibVMMarkAndReportAsPoweredOn(CastrelVM *vm);
void CastrelVMClearPowerTransitions(CastrelVM *vm);
// Reports event 5 on the VM's handle.
void CastrelVMReportPowerStateChange(CastrelVM *vm);

QuibError CastrelVMPowerOnWithGUI(CastrelVM *vm);

// One row of the user-interface table.
struct CastrelVMGUIProduct {
    int32 hostType;
    const char *executableName;
};
// The user-interface executable for the host type (1: any); caller frees, NULL when none.
char *CastrelVMBuildGUIPathName(int32 hostType, int32 *outFoundHostType);
char *CastrelVMBuildGUIPathNameForOneProduct(const CastrelVMGUIProduct *product);
