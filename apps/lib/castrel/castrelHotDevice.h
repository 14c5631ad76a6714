// Hot plug of a running VM's devices: disks and other devices added and removed, disks
// grown, CPUs and memory changed, and changes grouped into batches. Adding and removing a
// device finishes once the reply has come and the VM's DUDO device tree shows the change; the
// VM keeps a record per such operation until then.
//
// Private words of a hot-device op (ops 35, 36, 102, 138, 139) lie in opSpecific as
// CastrelHotDeviceOpWords.
#pragma once

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "vm_basic_types.h"

enum {
    QUIB_COMMAND_HOT_ADD_DISK = 35,
    QUIB_COMMAND_HOT_REMOVE_DISK = 36,
    QUIB_COMMAND_HOT_EXTEND_DISK = 102,
    QUIB_COMMAND_HOT_PLUG_CPU = 136,
    QUIB_COMMAND_HOT_PLUG_MEMORY = 137,
    QUIB_COMMAND_HOT_ADD_DEVICE = 138,
    QUIB_COMMAND_HOT_REMOVE_DEVICE = 139,
    QUIB_COMMAND_HOT_PLUG_BEGIN_BATCH = 158,
    QUIB_COMMAND_HOT_PLUG_COMMIT_BATCH = 159,
};

// Host option: the VM's device handles are not rebuilt after a hot-device operation.
#define QUIB_HOSTOPTION_HOT_DEVICE_OPS_DONT_UPDATE_STATE 0x1000

// The event reported on the VM handle when a device removed early has left DUDO.
#define QUIB_EVENTTYPE_HOT_DEVICE_REMOVED 28

// One hot-device operation waiting for the VM's DUDO device tree.
struct CastrelDUDOJobState {
    int32 opCode;
    QuibHandle jobHandle;  // 0 once finished early (op 139)
    Bool replyReceived;
    uint32 options;
    int32 deviceType;
    Bool scsiDevice;
    int32 adapterNum;
    int32 targetNum;
    CastrelDUDOJobState *next;
};

struct CastrelHotDeviceOpWords {
    Bool waitForDUDO;
    uint32 options;
    int32 deviceType;
    Bool scsiDevice;
    int32 adapterNum;
    int32 targetNum;
    CastrelDUDOJobState *jobState;
};
static_assert(sizeof(CastrelHotDeviceOpWords) <= CASTREL_ASYNCOP_OPSPECIFIC_SIZE,
              "the words fit the op");

QuibHandle QuibVM_HotAddDisk(QuibHandle vmHandle, uint32 options, const char *string1,
                             const char *string2, const char *string3, const char *string4,
                             int32 adapterNum, int32 targetNum, QuibEventProc callback,
                             void *clientData);
QuibHandle QuibVM_HotRemoveDisk(QuibHandle vmHandle, uint32 options, const char *string1,
                                int32 adapterNum, int32 targetNum, QuibEventProc callback,
                                void *clientData);
QuibHandle QuibVM_HotExtendDisk(QuibHandle vmHandle, uint32 options, const char *path,
                                int32 adapterNum, int32 targetNum, int64 extension,
                                QuibEventProc callback, void *clientData);
QuibHandle QuibVM_HotAddDevice(QuibHandle vmHandle, int32 deviceType, QuibHandle deviceList,
                               uint32 value, QuibHandle secondList, QuibEventProc callback,
                               void *clientData);
QuibHandle QuibVM_HotRemoveDevice(QuibHandle vmHandle, int32 deviceType, QuibHandle deviceList,
                                  QuibEventProc callback, void *clientData);
QuibHandle QuibVM_HotPlugCPU(QuibHandle vmHandle, uint32 number, QuibEventProc callback,
                             void *clientData);
QuibHandle QuibVM_HotPlugMemory(QuibHandle vmHandle, uint32 number, QuibEventProc callback,
                                void *clientData);
QuibHandle QuibVM_HotPlugBeginBatch(QuibHandle vmHandle, uint32 options, QuibEventProc callback,
                                    void *clientData);
QuibHandle QuibVM_HotPlugCommitBatch(QuibHandle vmHandle, Bool flag, QuibEventProc callback,
                                     void *clientData);

void CastrelVMStartHotDeviceOp(CastrelAsyncOp *op);
void QuibVM_HotDeviceCompletion(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
// Finishes every record that is ready; with only given and a non-zero error, just that one.
void CastrelVMFinishHotDeviceOpInDUDO(CastrelVM *vm, CastrelDUDOJobState *only, int64 error);
void CastrelVMHotDeviceDUDOCallback(CastrelVM *vm, DudoUpdateInfo *changes);
// Finishes every waiting record's job with error and removes the DUDO callback: the VM's
// connection ended or its handle goes.
void CastrelVMAbandonHotDeviceOps(CastrelVM *vm, QuibError error);
// The number of records waiting on the VM.
uint32 CastrelVMHotDeviceOpsPending(CastrelVM *vm);
