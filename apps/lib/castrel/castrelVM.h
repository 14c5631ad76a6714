// The state of a VM handle and the part of it that the VM's working copies share.
#pragma once

#include "castrelHandles.h"
#include "castrelEvents.h"
#include "castrelMsg.h"
#include "dudolib.h"
#include "vm_basic_types.h"

struct AsyncSocket;
struct CastrelAsyncOp;
struct CastrelHost;
struct CryptoKey;
struct KeySafeUserRing;

// Open options (CastrelVM.openOptions).
#define QUIB_VMOPEN_DONT_MOUNT_IN_DUDO 0x1
#define QUIB_VMOPEN_HEADLESS 0x2
#define QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER 0x8
#define QUIB_VMOPEN_CONNECT_EXISTING_DUDO 0x10
#define QUIB_VMOPEN_ADD_XML_FILE_TO_EXISTING_VM 0x40
#define QUIB_VMOPEN_FAIL_ON_EXISTING_VM 0x80
#define QUIB_VMOPEN_NO_CONNECT 0x100
#define QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER 0x200
#define QUIB_VMOPEN_MOUNT_VM_IN_DUDO 0x400
#define QUIB_VMOPEN_TEMP_DUDO_MOUNT 0x800
#define QUIB_VMOPEN_DONT_CHECK_LOCKS 0x1000
#define QUIB_VMOPEN_REQUIRES_DUDO 0x2000

// Level at which a VM's configuration file is loaded into a dictionary.
#define DICTIONARY_TYPE_CONFIG 18

// Mount flags (CastrelVM.mountFlags).
#define CASTREL_VM_MOUNT_PIPE_ATTACHED 0x1
#define CASTREL_VM_MOUNT_BY_HOST_SERVICES 0x2
#define CASTREL_VM_MOUNT_TREE_GONE 0x4
#define CASTREL_VM_MOUNT_NO_DUDO 0x8
#define CASTREL_VM_MOUNT_EXCLUSIVE_OP 0x10
#define CASTREL_VM_MOUNT_TEAM_RELOAD 0x20

// Power-state bits (CastrelVMRuntimeState.powerState).
#define CASTREL_VM_POWERING_OFF 0x1
#define CASTREL_VM_POWERED_OFF 0x2
#define CASTREL_VM_POWERING_ON 0x4
#define CASTREL_VM_POWERED_ON 0x8
#define CASTREL_VM_SUSPENDING 0x10
#define CASTREL_VM_SUSPENDED 0x20
#define CASTREL_VM_TOOLS_RUNNING 0x40
#define CASTREL_VM_RESETTING 0x80
#define CASTREL_VM_BLOCKED_ON_MSG 0x100
#define CASTREL_VM_PAUSED 0x200
#define CASTREL_VM_CONFIRMED_RUNNING 0x400

struct CastrelVMUIMessage;
struct CastrelVMQuestion;
struct CastrelConnectToRUXState;
struct CastrelTeamCallCounter;
struct SnapshotInfo;

// Shared by a VM handle and every working copy made from it.
struct CastrelVMRuntimeState {
    uint32 powerState;
    uint32 recordReplayState;
    uint32 faultToleranceState;
    uint8 eventFlag;
    QuibError toolsQueryError;
    AsyncSocket *automationAsyncSocket;
    uint32 sessionKeyFlag;
    CryptoKey *sessionKey;
    uint32 credentialType;
    char *credential;     // wiped before it is freed
    uint32 loginOptions;  // of the guest login that gave the credential
    uint8 replyHeader[sizeof(QuibCommandResponseHeader)];
    uint8 awaitingHeader;
    uint8 *message;                          // the whole message being read, header first
    CastrelConnectToRUXState *connectState;  // the attempt in progress
    char *lastUIMessageId;
    char *lastUIMessageText;
    CastrelVMUIMessage *uiMessages;
    CastrelVMQuestion *questions;
    uint32 nextQuestionNumber;
    uint32 authRequestCounter;
    uint32 nonceLow;
    uint32 nonceHigh;
    uint32 stopCount;  // times the VM was seen powering off or suspending
};

// A list of handle ids with its count.
struct CastrelHandleArray {
    uint32 count;
    QuibHandle *handles;
};

// The type state of a VM handle.
struct CastrelVM {
    char *ruxFileName;
    uint32 supportedFeatures;
    uint32 mountFlags;
    uint32 encryptionType;
    CastrelVMRuntimeState *ruxConnection;  // ownRuntime, or the original's for a working copy
    CastrelVMRuntimeState ownRuntime;
    QuibHandle pendingOpenJob;
    uint32 openOptions;
    uint32 powerOnOptions;
    char *preOpenedDUDOPath;
    CastrelHandleState *vmHandleState;
    CastrelHost *host;
    void *pendingDeviceOps;
    uint32 numDevices;
    QuibHandle *devices;
    CastrelHandleArray extraDevices;
    CastrelHandleArray removedDevices;
    uint32 loadedCfgUpdateNo;
    uint32 loadedGenerationNo;
    CastrelAsyncOp *delayedOps[2];  // head and tail
    char *resourceGroup;
    CastrelTeamCallCounter *teamReloadLink;
    uint32 snapshotCacheMode;
    SnapshotInfo *snapshotInfo;
    char *configDictText;
    char *vmsdDictText;
    int64 snapshotTreeStamp;
    Bool snapshotBatch;
    QuibHandle powerOnPropertyList;
    KeySafeUserRing *keyRing;
    CryptoKey *vmKey;
};

// A back-end hook that no back-end of this system fills; the issue that calls it types it.
typedef void (*CastrelVMHook)(void);

// A back-end's own send of a request to the VM process (0: the back-end owns the send from
// now on), and its own wait for the tools.
typedef QuibError (*CastrelVMSendRequestProc)(CastrelVM *vm, const char *request, uint32 length);
typedef void (*CastrelVMWaitForToolsProc)(CastrelAsyncOp *op);
// A back-end's own execution of an op; it finishes the op.
typedef void (*CastrelVMOpProc)(CastrelAsyncOp *op);
// Where the VM's automation connection goes through the authentication daemon: the daemon's
// host name, port, user name, password, a configuration path (NULL: the VM's own) and whether
// the daemon's link is run over SSL. The texts are new copies that the caller frees (the
// password wiped first). Runs on the connect thread.
typedef QuibError (*CastrelVMGetAuthdInfoProc)(void *hostBackEndData, QuibHandle vmHandle,
                                               char **outHostName, int32 *outPort,
                                               char **outUserName, char **outPassword,
                                               char **outCfgPath, Bool *outUseSSL);

// A VM handle's operations: the VM type's own, then the back-end hooks. An empty hook means
// the caller does the work itself or skips the step.
struct CastrelVMOps {
    CastrelHandleOps base;
    void (*powerOnProc)(CastrelAsyncOp *op);  // takes the power operation over
    void (*powerOpProc)(CastrelAsyncOp *op);
    CastrelVMHook deleteVMProc;
    CastrelVMSendRequestProc sendMsgToVM;
    CastrelVMHook createSnapshot;
    CastrelVMHook revertToSnapshot;
    CastrelVMHook removeSnapshot;
    QuibError (*updateSnapshotTree)(CastrelVM *vm);
    CastrelVMHook getNumRootSnapshots;
    CastrelVMHook getRootSnapshot;
    CastrelVMHook getNamedSnapshot;
    CastrelVMHook getCurrentSnapshot;
    void (*releaseBackEndData)(int32 handleType, void *data);
    CastrelVMHook addDeviceProc;
    CastrelVMHook createWorkingCopyProc;
    CastrelVMHook discardWorkingCopyProc;
    CastrelVMHook finishSaveProc;
    // Takes the save of a working copy over at its state 3; continues it when done.
    void (*saveChangesInRunningVMProc)(CastrelHandleState *copy);
    void (*installToolsProc)(CastrelAsyncOp *op);  // install (25) and cancel (26)
    void (*upgradeVirtualHardwareProc)(CastrelAsyncOp *op);
    CastrelVMOpProc setScreenResolutionProc;
    CastrelVMOpProc setDisplayTopologyProc;
    CastrelVMGetAuthdInfoProc getAuthdInfoProc;
    void (*getNumSharedFoldersProc)(CastrelAsyncOp *op);
    void (*getSharedFolderStateProc)(CastrelAsyncOp *op);
    void (*setSharedFolderStateProc)(CastrelAsyncOp *op);
    void (*removeSharedFolderProc)(CastrelAsyncOp *op);
    CastrelVMWaitForToolsProc waitForToolsProc;
    CastrelVMHook cloneVM;
    void (*addRollingTier)(CastrelAsyncOp *op);
    void (*removeRollingTier)(CastrelAsyncOp *op);
    void (*listRollingTier)(CastrelAsyncOp *op);
    void (*socketClosedProc)(CastrelVM *vm);
};

// Fills the VM type's own operations and leaves every hook empty.
void CastrelVMInitOps(CastrelVMOps *ops);
// The handle's VM table with its hooks, or NULL for another handle or a table without hooks.
const CastrelVMOps *CastrelGetVMBackEndOps(const CastrelHandleState *record);
// The table the local back-end fills, given to the VMs of hosts of types 3 and 4.
CastrelVMOps *CastrelVMLocalOps(void);
// Gives the VM handle type its final release.
void QuibVM_InitHandleType(void);

// Opening a VM. The job finishes with the VM handle as result 3010 or with an error.
QuibHandle QuibVM_OpenEx(QuibHandle hostHandle, const char *path, uint32 options,
                         const char *textArg, int32 intArg, void *ptrArg, QuibHandle propertyList,
                         QuibEventProc callback, void *clientData);
QuibHandle QuibVM_Open(QuibHandle hostHandle, const char *path, QuibEventProc callback,
                       void *clientData);
QuibHandle QuibVM_OpenWithProperties(QuibHandle hostHandle, const char *path, uint32 options,
                                     QuibHandle propertyList, QuibEventProc callback,
                                     void *clientData);
QuibHandle QuibVM_OpenImpl(QuibHandle hostHandle, const char *path, uint32 options,
                           const char *textArg, int32 intArg, void *ptrArg, QuibHandle propertyList,
                           QuibHandle job);
// Runs a delayed open (code 47) with the arguments kept in the placeholder operation.
void QuibVM_OpenImpl(CastrelAsyncOp *placeholder);

CastrelHandleState *CastrelAllocateVMHandle(CastrelHandleState *hostState, CastrelVM **outVM);
QuibError CastrelVMResetToolsProperties(CastrelVM *vm);
QuibError CastrelVMLoadFromFile(CastrelHandleState *record, CastrelVM *vm);
QuibError CastrelVMSetDUDOPath(CastrelHandleState *record, CastrelVM *vm, const char *dudoPath);
QuibError CastrelVMFinishDUDOMount(CastrelHandleState *record, CastrelVM *vm,
                                   Bool *outBackLinkSaveStarted);
// Ends the open: the pending job gets the VM handle (or the error), then the opens delayed
// on this VM run again.
void CastrelVMFinishOpen(CastrelVM *vm, QuibError error);
QuibHandle QuibVM_UseDUDOMount(QuibHandle vmHandle, const char *dudoPath, QuibEventProc callback,
                               void *clientData);
// Names the XML companion (its last path component) in the config file as
// "extendedConfigFile"; an encrypted config is left without it.
QuibError CastrelVMSetXMLPath(CastrelVM *vm, const char *xmlPath);
// The XML companion path (extension ".ruxf") and back (".rux"); caller frees.
QuibError QuibVM_GetXMLPath(const char *configPath, char **outPath);
QuibError QuibVM_ConvertXMLToRUXPath(const char *xmlPath, char **outPath);
QuibError CastrelVMGetHostTypeOfVm(CastrelVM *vm, int32 *outHostType);
QuibError QuibVM_ReadVMPowerState(CastrelVM *vm);
// The context callback of every VM context; the callback data is the VM handle id.
void CastrelVMDUDOCallback(void *handleId, void *perPathCallback, DudoUpdateInfo *changes);
// The VM record of a live (or deleted) VM handle, or NULL.
CastrelVM *CastrelVMOfHandle(QuibHandle vmHandle, CastrelHandleState **outRecord);
// The job of a VM call with its VM record: 0 (and no VM) when no job can be made; the job
// finished with INVALID_ARG (and no VM) when vmHandle names no VM.
QuibHandle CastrelVMStartJob(QuibHandle vmHandle, QuibEventProc callback, void *clientData,
                             CastrelVM **outVM, CastrelHandleState **outRecord);

// Calls of the engine into the VM operations.
// Removes a temporary DUDO mount of the VM, when it has one.
void QuibVMRemoveTemporaryDUDOMount(CastrelVM *vm);
// Tells the user interface that the VM's configuration changed.
void QuibVMNotifyGUIOfConfigChanges(CastrelVM *vm);
// Handles an event message of the VM process (the runtime state's message).
void QuibVMProcessRUXEvent(CastrelVM *vm, const uint8 *message, uint32 length);
// Brings the cached power state up to date after the reply of op; close asks the reader to
// close the VM's socket.
void QuibVM_UpdatePowerStateAfterPowerOP(CastrelVM *vm, CastrelAsyncOp *op,
                                         const QuibCommandResponseHeader *reply, Bool *close);
// Execute procedure of an operation that is a request to the VM process.
void CastrelAsyncOp_SendMsgToRUX(CastrelAsyncOp *op);

// Starts connecting the VM's automation socket (castrelVMConnect.h); with openingVM the open
// ends once the attempt does. QUIB_OK when an attempt runs or a socket exists; unused is 0.
QuibError QuibVM_AsyncOpenMessagePipeToVM(CastrelVM *vm, Bool openingVM, int32 unused);

// The error that answers the VM's pending question; QUIB_E_FAIL without one.
QuibError CastrelVMGetMsgPostError(CastrelVM *vm);
// Forgets the VM's questions and UI messages.
void CastrelVMClearAllMessages(CastrelVM *vm);
// Clears the questions that came while the power-on command at commandPath ran.
void CastrelVMClearCommandMessages(CastrelVM *vm, const char *commandPath);
// Reads the handle's state again after the VM process went away.
QuibError QuibVM_ReloadState(CastrelVM *vm);
// The record/replay state of the VM (0: live).
void QuibVMUpdateRecordReplayState(CastrelVM *vm, uint32 state);
// Refreshes the VM's snapshot tree through its back-end.
QuibError QuibUpdateVmSnapshotTree(CastrelVM *vm, Bool force);
// Refreshes the VM's USB device handles from the two texts of the USB-list reply.
QuibError QuibTRQUpdateUSBDevices(CastrelVM *vm, const char *patterns, const char *devices);

