// The automation library's process-wide state, built by the first host connect, and host
// handles: connecting, disconnecting, the host record and its back-end operations, and the
// library's configuration lookup.
#pragma once

#include "castrelEvents.h"
#include "castrelHandles.h"
#include "dudolib.h"

struct CastrelAsyncOp;
struct CastrelVM;
struct VMHSState;

// Host types.
enum {
    QUIB_HOSTTYPE_DEFAULT = 1,
    QUIB_HOSTTYPE_SERVER = 2,
    QUIB_HOSTTYPE_TRESTLE = 3,
    QUIB_HOSTTYPE_DROVER = 4,
    QUIB_HOSTTYPE_GUEST_PROXY = 7,
    QUIB_HOSTTYPE_QANT_SERVER = 10,
};

// Connect options.
#define QUIB_HOSTOPTION_DONT_CREATE_POLL_THREAD 0x1
#define QUIB_HOSTOPTION_NEVER_MOUNT_VMS 0x2
#define QUIB_HOSTOPTION_START_AS_DAEMON 0x4
#define QUIB_HOSTOPTION_USE_EVENT_PUMP 0x8
#define QUIB_HOSTOPTION_NO_VMNETMGR 0x10
#define QUIB_HOSTOPTION_DONT_INIT_LOGGING 0x40
#define QUIB_HOSTOPTION_SUPPORT_USB_DEVICES 0x100

// Host properties.
#define QUIB_PROPERTY_HOST_HOSTTYPE 50
#define QUIB_PROPERTY_HOST_API_VERSION 51
#define QUIB_PROPERTY_HOST_SOFTWARE_VERSION 52

#define QUIB_PRODUCT_VERSION_STRING "3.0.0 zavez-204229"

// The type state of a host handle.
struct CastrelHost {
    int32 hostType;
    int32 actualHostType;
    QuibHandle hostHandle;
    CastrelHandleState *handleState;
    uint8 isConnected;
    char *hostName;
    int32 hostPort;
    uint32 options;
    DudoCtxH dudoContext;
    uint8 backEndReady;
    QuibHandle pendingJob;
    uint32 connectionTypes;  // 0x1 direct, 0x2 through the authentication daemon
};

// A host handle's operations: the Host type's, then the back-end's slots.
struct CastrelHostOps {
    CastrelHandleOps base;
    void (*vmOpened)(CastrelVM *vm, QuibHandle propertyList);
    void (*releaseBackEndData)(int32 handleType, void *data);
    // Takes the find op of QuibHost_FindItems over and finishes it.
    void (*findItems)(CastrelAsyncOp *op);
    void (*registerVM)(CastrelAsyncOp *op);
    void (*unregisterVM)(CastrelAsyncOp *op);
    // TRUE when it finished the operation's work at once.
    Bool (*disconnect)(CastrelHandleState *host, CastrelAsyncOp *op);
};

void CastrelHostInitOps(CastrelHostOps *ops);
// The handle's table when it is a host, else NULL.
const CastrelHostOps *CastrelGetHostOps(const CastrelHandleState *record);
void CastrelHostFreeState(void *state);
// Frees the back-end's record of the handle through its host's back-end, and clears it.
void CastrelReleaseBackEndData(CastrelHandleState *record);

// The host type and connect options of a host record that has its state.
int CastrelHost_GetHostType(const CastrelHandleState *host);
uint32 CastrelHost_GetConnectOptions(const CastrelHandleState *host);
// The job counted as finished when the host's record is finally destroyed, or 0.
QuibHandle CastrelHost_GetPendingJob(const CastrelHandleState *host);

QuibHandle QuibHost_ConnectEx(int32 version, int32 hostType, const char *hostName, int32 hostPort,
                              const char *userName, const char *password, uint32 options,
                              QuibHandle propertyList, IDudoPoll *eventLoopClass, DudoDbH db,
                              int32 workerThreadCount, VMHSState *hostServices,
                              QuibEventProc callback, void *clientData);
QuibHandle QuibHost_Connect(int32 version, int32 hostType, const char *hostName, int32 hostPort,
                            const char *userName, const char *password, uint32 options,
                            QuibHandle propertyList, QuibEventProc callback, void *clientData);
void QuibHost_Disconnect(QuibHandle hostHandle);
int32 QuibGetDefaultHostType(const char *hostName);

// Jobs of registering and unregistering a VM configuration with a host through its back-end.
QuibHandle QuibHost_RegisterVM(QuibHandle hostHandle, const char *ruxFilePath,
                               QuibEventProc callback, void *clientData);
QuibHandle QuibHost_UnregisterVM(QuibHandle hostHandle, const char *ruxFilePath,
                                 QuibEventProc callback, void *clientData);
// Execute procedures of a VM open: the host's back-end is told of the VM, and the VM's message
// pipe is opened.
void CastrelVMOpenedOnHost(CastrelAsyncOp *op);
void CastrelVMOpenMessagePipe(CastrelAsyncOp *op);

// Product information from the host configuration; copies the caller frees, or NULL.
char *QuibGetProductFullPath(void);
char *QuibGetTrestleProductVersion(void);
char *QuibGetDroverProductVersion(void);
// The VM-process arguments: the defaults (left out in daemon and in-line mode), then args, a
// NULL-terminated list or NULL. QUIB_E_DUDO when the host services refuse them.
QuibError QuibSetVMProcessArgs(void *unused, const char *const *args);
// A copy of the path given to Quib_SetInstallPath (caller frees), or NULL.
char *Quib_GetInstallPath(void);
// An empty job (type 6) or property list (type 9).
QuibError Quib_CreateTemporaryObject(int32 handleType, QuibHandle *outHandle);

// The library's state, once initialised.
Bool Quib_IsInitialized(void);
uint32 Quib_GetGlobalOptions(void);
DudoDbH Quib_GetGlobalDb(void);
IDudoPoll *Quib_GetGlobalEventLoopClass(void);
VMHSState *Quib_GetGlobalHostServices(void);
int32 Quib_GetConnectedHostCount(void);

// A key from the automation configuration dictionary when it defines it, else from the
// user preferences. The string is a copy the caller frees.
int32 QuibConfig_GetInt(int32 defaultValue, const char *key);
Bool QuibConfig_GetBool(Bool defaultValue, const char *key);
char *QuibConfig_GetString(const char *defaultValue, const char *key);
void QuibConfig_SetInt(const char *key, int32 value);
void QuibConfig_SetBool(const char *key, Bool value);
void QuibConfig_SetString(const char *key, const char *value);

void Quib_SetInstallPath(const char *path);
void Quib_FreeBuffer(void *buffer);
Bool Quib_IsValidString(const char *text);
void QuibRemoveDoubleSlashes(char *path);

void CastrelThreadStartHook(void);
void CastrelThreadEndHook(void);
