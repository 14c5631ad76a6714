// Changes to what a VM is built from: the virtual-hardware upgrade of a VM that is off (a
// DUDO job of the host services) and the installation of the guest tools in a running VM.
#pragma once

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "castrelVM.h"

#define QUIB_COMMAND_INSTALL_TOOLS 25
#define QUIB_COMMAND_CANCEL_INSTALL_TOOLS 26
#define QUIB_COMMAND_UPGRADE_VIRTUAL_HARDWARE 27

// Progress bits of an upgrade (opSpecific word 0).
#define CASTREL_UPGRADE_MESSAGE_CAME 0x1
#define CASTREL_UPGRADE_JOB_DONE 0x2

QuibHandle QuibVM_UpgradeVirtualHardware(QuibHandle vmHandle, int32 options, QuibEventProc callback,
                                         void *clientData);
void CastrelExecuteUpgradeVirtualHardware(CastrelAsyncOp *op);
// Makes the job element "rux/upgradeJob/#" with "run" 1 and watches its "status";
// QUIB_E_DUDO when a step fails.
QuibError QuibVM_UpgradeVirtualHardwareWithDUDO(CastrelAsyncOp *op);
void CastrelVMUpgradeUserMsgHandler(QuibHandle vmHandle, int32 eventType, QuibHandle moreInfo,
                                    void *clientData);
void CastrelFinishUpgradeVirtualHardware(QuibError error, CastrelAsyncOp *op, QuibHandle job);
// The progress bits of an upgrade op; read and changed under the VM handle's lock.
uint32 CastrelUpgradeProgress(const CastrelAsyncOp *op);
void CastrelUpgradeSetProgress(CastrelAsyncOp *op, uint32 bits);

QuibHandle QuibVM_InstallTools(QuibHandle vmHandle, uint32 options, const char *arguments,
                               QuibEventProc callback, void *clientData);
void CastrelFinishInstallTools(QuibError error, CastrelAsyncOp *op, QuibHandle job);
QuibHandle QuibVM_CancelInstallToolsInGuest(QuibHandle vmHandle, uint32 options,
                                            QuibEventProc callback, void *clientData);
