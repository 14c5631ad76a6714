// A VM handle after it exists: creating a new VM, the VM type's working-copy operations (the
// setCfgState command), saving, reloading, deleting a VM with its files, and the release of
// the handle.
#pragma once

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "castrelHandles.h"
#include "castrelVM.h"

#define QUIB_COMMAND_DELETE_VM 32

// Delete options: the disks of the snapshot tree and the VM's directory go too.
#define QUIB_VMDELETE_DISK_FILES 0x2

// A job whose result 3010 is the new VM handle, opened without connecting to a VM process.
QuibHandle QuibVM_Create(QuibHandle hostHandle, const char *path, uint32 options,
                         QuibHandle propertyList, QuibEventProc callback, void *clientData);
// A job that finishes once the VM's files are gone.
QuibHandle QuibVM_Delete(QuibHandle vmHandle, uint32 deleteOptions, QuibEventProc callback,
                         void *clientData);

// The VM type's operations (its table slots).
QuibError QuibVM_InitWorkingCopy(CastrelHandleState *source, CastrelHandleState *copy, int flag);
QuibError QuibVM_DiscardWorkingCopy(CastrelHandleState *record);
// The commit step of a save; saved is set once the setCfgState command went out, and its
// status continues the save.
QuibError QuibVM_Save(CastrelHandleState *record, int commit, Bool *saved);
QuibError QuibVM_ReloadStateOfHandle(CastrelHandleState *record, Bool *requestSent);
QuibError QuibVM_DisconnectVM(CastrelHandleState *record, int flag);

// Execute steps of op 32.
void CastrelExecuteDeleteVM(CastrelAsyncOp *op);
void CastrelDeleteUnmanagedVM(CastrelAsyncOp *op);

// DUDO callback on the VM's root: the tree going away continues a delete or the release.
void CastrelVMRootChangeCallback(CastrelVM *vm, DudoUpdateInfo *changes);
// The status of a working copy's setCfgState command, and its removal.
void CastrelVMSetConfigDUDOCallback(CastrelVM *vm, DudoUpdateInfo *changes);
void CastrelVMRemoveSetConfigCmd(CastrelHandleState *record);

// Loads the configuration file and unlocks it when it is encrypted. *outLoaded is FALSE for a
// file that cannot be read (the dictionary is then freed); 17004 without the VM's key ring,
// 17005 when it does not unlock.
struct Dictionary;
QuibError CastrelVMLoadAndUnlockConfig(CastrelVM *vm, Dictionary **outDict, bool *outLoaded);

// Deletes the files of a VM of configuration version below 8 through DUDO; a DUDO result.
DudoRet CastrelLegacyVMDeleteFiles(CastrelVM *vm);
