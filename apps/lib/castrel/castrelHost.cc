#include "castrelHost.h"
#include "castrelUIHelper.h"
#include "castrelHostRequests.h"
#include "castrelVMConnect.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelLog.h"
#include "castrelPoll.h"
#include "castrelProperties.h"
#include "castrelSnapshot.h"
#include "castrelSnapshotInfo.h"
#include "castrelPropertyList.h"
#include "castrelEvents.h"
#include "pollDefault.h"
#include "pollRegistry.h"
#include "castrelTrestleHost.h"
#include "castrelVM.h"
#include "castrelVMSnapshots.h"
#include "config.h"
#include "dictionary.h"
#include "file.h"
#include "diskLib.h"
#include "vmEncryptor.h"
#include "vthread.h"
#include "localeMacos.h"
#include "msg.h"
#include "preference.h"
#include "panic.h"
#include "log.h"
#include "snapshotQuery.h"
#include "ssl.h"
#include "str.h"
#include "syncMutex.h"
#include "unicode.h"
#include "vmhs.h"
#include "vmhsQuib.h"

namespace {

struct GlobalState {
    bool initialised;
    bool handleTableReady;
    uint32 options;
    IDudoPoll *eventLoopClass;
    DudoDbH db;
    VMHSState *hostServices;
    int32 hostCount;  // atomic
    char *installPath;
    Dictionary *config;
    bool configRead;
    bool lowLevelReady;
    bool sslReady;
    bool logReady;
};

GlobalState gState;
std::atomic<SyncMutex *> gInitLockStorage;
std::atomic<SyncMutex *> gConfigLockStorage;

bool InLine(uint32 options)
{
    return (options & QUIB_HOSTOPTION_DONT_CREATE_POLL_THREAD) != 0;
}

Dictionary *ConfigDictionary()
{
    return __atomic_load_n(&gState.config, __ATOMIC_ACQUIRE);
}

// The automation seam of the host services: the handle calls they make.
// The host services read a VM's tree while holding their own lock, and a VM handle's lock is
// held around calls into them: only a read that wants the open VM's tree looks for it.
SnapshotError HostServicesSnapshotTree(const char *cfgPath, KeyLocatorState *klState, int32 unused,
                                       SnapshotInfo **outInfo, Bool useOpenVM)
{
    if (!useOpenVM) {
        *outInfo = NULL;
        return Snapshot_GetSnapshotInfo(cfgPath, klState, NULL, outInfo);
    }
    return QuibVM_GetSnapshotTreeObsolete(cfgPath, klState, unused, outInfo, useOpenVM);
}

const VMHSQuibSeam kSeam = {
    Quib_AddRefHandle,
    Quib_ReleaseHandle,
    Quib_GetExistingHandleForPathName,
    Quib_GetProperties,
    Quib_SetProperties,
    Quib_GetErrorText,
    QuibVM_GetSnapshotByUid,
    QuibVM_RemoveBulkSnapshotsInternal,
    QuibVM_SetMostRecentSnapshotUID,
    QuibSnapshot_InternalOnlyChangePropertiesAsync,
    QuibSnapshot_GetScreenshotEx,
    HostServicesSnapshotTree,
    QuibVM_CloneObsolete,
};

void TearDown()
{
    CastrelAsyncOp_ShutdownWorkerThread();
    if (gState.hostServices != NULL) {
        VMHS_Shutdown(gState.hostServices, FALSE);
        gState.hostServices = NULL;
    }
    if (gState.db != NULL) {
        Dudo_ReleaseDb(gState.db);
        gState.db = NULL;
    }
    if (gState.eventLoopClass != NULL) {
        gState.eventLoopClass->Release(gState.eventLoopClass);
        gState.eventLoopClass = NULL;
    }
    gState.handleTableReady = false;
    if (!InLine(gState.options) && (gState.lowLevelReady || gState.sslReady)) {
        VMEncryptor_Exit();
        if (gState.lowLevelReady) {
            DiskLib_Exit();
        }
        SSL_Exit();
        gState.sslReady = false;
        Preference_Exit();
        Poll_Exit();
        gState.lowLevelReady = false;
    }
    free(gState.installPath);
    gState.installPath = NULL;
}

void ReadLogSettings()
{
    if (gState.configRead) {
        return;
    }
    gState.configRead = true;
    const char *name = "Quib_InitializeGlobalState";
    quibLogLevel = QuibConfig_GetInt(0, "quib.debugLevel");
    Log("%s: quibLogLevel = %d\n", name, quibLogLevel);
    quibApiTraceLevel = QuibConfig_GetInt(0, "quib.apiTraceLevel");
    Log("%s: quibApiTraceLevel = %d\n", name, quibApiTraceLevel);
    quibDebugPanicOnQuibAssert = QuibConfig_GetBool(FALSE, "quib.doAssert");
    Log("%s: quibDebugPanicOnQuibAssert = %d\n", name, quibDebugPanicOnQuibAssert);
    Log("%s: quibLogRefcountOnFinalRelease = %d\n", name,
        QuibConfig_GetBool(FALSE, "quib.LogRefcountOnFinalRelease"));
}

// Steps of the initialisation after the handle table; the caller holds the lock.
QuibError InitializeState(uint32 options, IDudoPoll *eventLoopClass, DudoDbH db,
                          int32 workerThreadCount, VMHSState *hostServices)
{
    Log("Castrel Init: setting up global state (%d threads)\n", workerThreadCount);
    ReadLogSettings();
    gState.options = options;
    __atomic_store_n(&gState.hostCount, 0, __ATOMIC_RELEASE);
    if (InLine(options)) {
        if (eventLoopClass == NULL) {
            return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
        }
        eventLoopClass->AddRef(eventLoopClass);
        gState.eventLoopClass = eventLoopClass;
    } else {
        gState.eventLoopClass = CastrelEventLoopClass_Create();
        if (gState.eventLoopClass == NULL) {
            return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
        }
    }
    if (db != NULL) {
        Dudo_AddRefDb(db);
        gState.db = db;
    } else if (Dudo_AllocDb(&gState.db) < 0) {
        gState.db = NULL;
        return QUIB_E_DUDO;
    }
    if (hostServices != NULL) {
        gState.hostServices = hostServices;
    } else if (!(options & QUIB_HOSTOPTION_NEVER_MOUNT_VMS)) {
        uint32 flags = (options & QUIB_HOSTOPTION_START_AS_DAEMON) ? 5 : 1;
        if (options & QUIB_HOSTOPTION_NO_VMNETMGR) {
            flags |= 8;
        }
        char *errorText = NULL;
        DudoRet ret = VMHS_Init(gState.db, gState.eventLoopClass, NULL, flags, &gState.hostServices,
                                &errorText);
        free(errorText);
        if (ret < 0) {
            gState.hostServices = NULL;
            return QUIB_E_DUDO;
        }
    }
    VMHSQuib_InstallSeam(&kSeam);
    if (!InLine(options)) {
        VMEncryptor_Init(gState.db, gState.eventLoopClass);
    }
    if (char *language = Locale_GetUserLanguage()) {
        Msg_SetLocale(language, "ombrix");
        free(language);
    }
    QuibError err = CastrelAsyncOp_StartWorkerThread(options, workerThreadCount);
    if (err != QUIB_OK) {
        Log("Quib_InitializeGlobalState() CastrelAsyncOp_StartWorkerThread() failed %lld\n",
            (long long)err);
        return err;
    }
    err = QuibVM_InitVMGlobalState();
    if (err != QUIB_OK) {
        QUIB_LOG("Quib_InitializeGlobalState() QuibVM_InitVMGlobalState() failed %lld\n",
                 (long long)err);
        return err;
    }
    QUIB_LOG("Quib_InitializeGlobalState: Compiled for %s\n", "Ombrix Halvar");
    QUIB_LOG("Quib_InitializeGlobalState: Build type %s\n", "Release");
    QUIB_LOG("Quib_InitializeGlobalState: Build number %s\n", "zavez-204229");
    QUIB_LOG("Quib_InitializeGlobalState: Product version string %s\n",
             QUIB_PRODUCT_VERSION_STRING);
    QUIB_LOG("Quib_InitializeGlobalState: Config version %s\n", "8");
    if (quibLogLevel > 0) {
        Preference_Log();
        Preference_LogFileLocations();
    }
    return QUIB_OK;
}

// Where the SSL layer finds its libraries: the preference libdir without a trailing "/".
char *SslLibraryDirectory(const char *libDir, const char *fileName)
{
    (void)libDir;
    (void)fileName;
    char *dir = Preference_GetString("/Library/Application Support/Ombrix Halvar", "libdir");
    size_t length = dir != NULL ? strlen(dir) : 0;
    if (length > 1 && dir[length - 1] == '/') {
        dir[length - 1] = '\0';
    }
    return dir;
}

// The libraries the library's own loop and worker need outside in-line mode.
QuibError StartLowLevelLibraries(uint32 options)
{
    VThread_Init(VTHREAD_INVALID_ID, "quib");
    // Outside in-line mode the loop turns on the library's own thread while clients register
    // and remove callbacks from theirs, so the loop takes the variant with a lock.
    Poll_InitDefaultLocked();
    if (options & QUIB_HOSTOPTION_START_AS_DAEMON) {
        Preference_IDontWantPoll();
    }
    Preference_Init();
    SSL_Init(SslLibraryDirectory, NULL, NULL);
    gState.sslReady = true;
    if (!gState.logReady && !(options & QUIB_HOSTOPTION_DONT_INIT_LOGGING)) {
        Panic_Init();
        char *fileName = QuibConfig_GetString(NULL, "Quib.log.filename");
        char version[16];
        Str_Snprintf(version, sizeof version, "%d", -1);
        bool logged = Log_InitForApp(fileName, "Quib.log.filename", "quib", "Quib", version);
        free(fileName);
        if (!logged) {
            return QUIB_E_FAIL;
        }
        gState.logReady = true;
    }
    if (!DiskLib_Init()) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    gState.lowLevelReady = true;
    return QUIB_OK;
}

QuibError InitializeGlobalState(uint32 *options, IDudoPoll *eventLoopClass, DudoDbH db,
                                int32 workerThreadCount, VMHSState *hostServices)
{
    if (*options & QUIB_HOSTOPTION_USE_EVENT_PUMP) {
        *options &= ~QUIB_HOSTOPTION_DONT_CREATE_POLL_THREAD;
    }
    SyncMutex *lock = SyncMutex_CreateSingleton(&gInitLockStorage);
    SyncMutex_Lock(lock);
    QuibError err = QUIB_OK;
    if (!gState.initialised) {
        if (!gState.handleTableReady) {
            err = CastrelInitHandleTypes();
            gState.handleTableReady = err == QUIB_OK;
        }
        if (err == QUIB_OK && !InLine(*options) && !gState.lowLevelReady) {
            err = StartLowLevelLibraries(*options);
        }
        if (err == QUIB_OK) {
            err = InitializeState(*options, eventLoopClass, db, workerThreadCount, hostServices);
        }
        if (err == QUIB_OK) {
            gState.initialised = true;
        } else {
            TearDown();
        }
    }
    SyncMutex_Unlock(lock);
    return err;
}

void FinishConnect(QuibHandle job, QuibError error, QuibHandle host)
{
    QuibJob_FinishWithHandleResult(job, 0, error, JOB_RESULT_HANDLE, host);
}

QuibError GetHostInteger(CastrelHandleState *record, int propertyId, int32 *value)
{
    CastrelHost *host = record != NULL ? (CastrelHost *)record->typeState : NULL;
    if (value == NULL || host == NULL ||
        (propertyId != QUIB_PROPERTY_HOST_HOSTTYPE &&
         propertyId != QUIB_PROPERTY_HOST_API_VERSION)) {
        return Quib_LogError(QUIB_E_INVALID_ARG, "QuibHost_GetIntegerProperty", __LINE__,
                             QuibLog_BaseName(__FILE__), 0, NULL);
    }
    *value = propertyId == QUIB_PROPERTY_HOST_HOSTTYPE ? host->hostType : -1;
    return QUIB_OK;
}

QuibError GetHostString(CastrelHandleState *record, int propertyId, char **value)
{
    CastrelHost *host = record != NULL ? (CastrelHost *)record->typeState : NULL;
    if (value == NULL || host == NULL || propertyId != QUIB_PROPERTY_HOST_SOFTWARE_VERSION) {
        return Quib_LogError(QUIB_E_INVALID_ARG, "QuibHost_GetStringProperty", __LINE__,
                             QuibLog_BaseName(__FILE__), 0, NULL);
    }
    *value = strdup(QUIB_PRODUCT_VERSION_STRING);
    return *value != NULL ? QUIB_OK : QUIB_E_OUT_OF_MEMORY;
}

void DisconnectExecute(CastrelAsyncOp *op)
{
    CastrelHandleState *record =
        CastrelSDKGetHandleState(op->auxHandle, CASTREL_HANDLE_TYPE_HOST, NULL);
    const CastrelHostOps *ops = CastrelGetHostOps(record);
    if (ops == NULL || ops->disconnect == NULL || ops->disconnect(record, op)) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
    }
}

void DisconnectDone(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    (void)error;
    (void)job;
    SyncEvent_Signal((SyncEvent *)op->slots[0].buffer);
    op->slots[0].buffer = NULL;
}

}  // namespace

void CastrelHostInitOps(CastrelHostOps *ops)
{
    ops->base.getStringProperty = GetHostString;
    ops->base.getIntegerProperty = GetHostInteger;
    ops->base.freeTypeState = CastrelHostFreeState;
}

const CastrelHostOps *CastrelGetHostOps(const CastrelHandleState *record)
{
    if (record == NULL || record->handleType != CASTREL_HANDLE_TYPE_HOST) {
        return NULL;
    }
    // A host no back-end took keeps its type's operations, which have no back-end slots.
    if (record->ops == &CastrelGetHandleTypeInfo(CASTREL_HANDLE_TYPE_HOST)->ops) {
        return NULL;
    }
    return (const CastrelHostOps *)record->ops;
}

void CastrelHostFreeState(void *state)
{
    CastrelHost *host = (CastrelHost *)state;
    if (host == NULL) {
        return;
    }
    if (host->dudoContext != NULL) {
        Dudo_FreeCtx(host->dudoContext);
    }
    free(host->hostName);
    free(host);
}

void CastrelReleaseBackEndData(CastrelHandleState *record)
{
    if (record->backEndData == NULL) {
        return;
    }
    void (*release)(int32, void *) = NULL;
    if (const CastrelHostOps *ops = CastrelGetHostOps(record)) {
        release = ops->releaseBackEndData;
    } else if (const CastrelVMOps *ops = CastrelGetVMBackEndOps(record)) {
        release = ops->releaseBackEndData;
    }
    VERIFY(release != NULL);  // only back-ends with a release hang records on handles
    release(record->handleType, record->backEndData);
    record->backEndData = NULL;
}

int CastrelHost_GetHostType(const CastrelHandleState *host)
{
    return ((const CastrelHost *)host->typeState)->hostType;
}

uint32 CastrelHost_GetConnectOptions(const CastrelHandleState *host)
{
    return ((const CastrelHost *)host->typeState)->options;
}

QuibHandle CastrelHost_GetPendingJob(const CastrelHandleState *host)
{
    const CastrelHost *state = (const CastrelHost *)host->typeState;
    return state != NULL ? state->pendingJob : 0;
}

QuibHandle QuibHost_ConnectEx(int32 version, int32 hostType, const char *hostName, int32 hostPort,
                              const char *userName, const char *password, uint32 options,
                              QuibHandle propertyList, IDudoPoll *eventLoopClass, DudoDbH db,
                              int32 workerThreadCount, VMHSState *hostServices,
                              QuibEventProc callback, void *clientData)
{
    (void)propertyList;
    if (InitializeGlobalState(&options, eventLoopClass, db, workerThreadCount, hostServices) !=
        QUIB_OK) {
        return 0;
    }
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    QUIB_LOG("QuibHost_ConnectEx: version %d, hostType %d, hostName %s, hostPort %d, options %d\n",
             version, hostType, hostName != NULL ? hostName : "(null)", hostPort, (int)options);
    if (hostName != NULL && hostName[0] == '\0') {
        hostName = NULL;
    }
    if (hostName == NULL) {
        hostPort = 0;
        userName = password = NULL;
    }
    if (!Quib_IsValidString(hostName) || !Quib_IsValidString(userName) ||
        !Quib_IsValidString(password)) {
        FinishConnect(job, QUIB_E_INVALID_UTF8_STRING, 0);
        return job;
    }
    if (hostType == QUIB_HOSTTYPE_DEFAULT) {
        hostType = QuibGetDefaultHostType(hostName);
    }
    QUIB_LOG("QuibHost_ConnectEx: Actual hostType = %d\n", hostType);
    // No back-end serves these types here: the job finishes as for a server.
    if (hostType == 5 || hostType == 6 || hostType == QUIB_HOSTTYPE_QANT_SERVER) {
        FinishConnect(job, QUIB_E_NOT_SUPPORTED, 0);
        return job;
    }
    if (hostType == QUIB_HOSTTYPE_GUEST_PROXY) {
        FinishConnect(job, CastrelGuestOSProxyInit(), 0);
        return job;
    }
    CastrelHost *host = (CastrelHost *)calloc(1, sizeof *host);
    if (host == NULL) {
        FinishConnect(job, QUIB_E_OUT_OF_MEMORY, 0);
        return job;
    }
    host->hostType = host->actualHostType = hostType;
    host->hostName = hostName != NULL ? strdup(hostName) : NULL;
    host->hostPort = hostPort;
    host->options = options;
    __atomic_add_fetch(&gState.hostCount, 1, __ATOMIC_ACQ_REL);
    QuibHandle hostHandle = 0;
    CastrelHandleState *record =
        CastrelAllocateHandle(CASTREL_HANDLE_TYPE_HOST, NULL, NULL, &hostHandle);
    if (record == NULL) {
        __atomic_sub_fetch(&gState.hostCount, 1, __ATOMIC_ACQ_REL);
        CastrelHostFreeState(host);
        FinishConnect(job, QUIB_E_TOO_MANY_HANDLES, 0);
        return job;
    }
    record->typeState = host;
    host->hostHandle = hostHandle;
    host->handleState = record;
    host->isConnected = 1;
    switch (hostType) {
        case QUIB_HOSTTYPE_TRESTLE:
        case QUIB_HOSTTYPE_DROVER:
            QuibTrestleHost_Initialize(record, job);
            Quib_ReleaseHandle(hostHandle);
            break;
        case QUIB_HOSTTYPE_SERVER:
            QuibHost_Disconnect(hostHandle);
            FinishConnect(job, QUIB_E_NOT_SUPPORTED, 0);
            break;
        default:
            QuibHost_Disconnect(hostHandle);
            FinishConnect(job, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), 0);
            break;
    }
    return job;
}

QuibHandle QuibHost_Connect(int32 version, int32 hostType, const char *hostName, int32 hostPort,
                            const char *userName, const char *password, uint32 options,
                            QuibHandle propertyList, QuibEventProc callback, void *clientData)
{
    signal(SIGPIPE, SIG_IGN);
    QuibHandle job =
        QuibHost_ConnectEx(version, hostType, hostName, hostPort, userName, password, options,
                           propertyList, NULL, NULL, 0, NULL, callback, clientData);
    char optionsText[1024];
    QUIB_API_TRACE("QuibHost_Connect", "(%d, %s, %s, %d, %s, %s, %s, %d, %p, %p) = %d", version,
                   QuibHostTypeName(hostType), hostName, hostPort, userName, "...",
                   QuibHostOptionsToString(optionsText, sizeof optionsText, options), propertyList,
                   (void *)callback, clientData, job);
    return job;
}

void QuibHost_Disconnect(QuibHandle hostHandle)
{
    SyncEvent done;
    SyncEvent_Init(&done);
    void *hostState = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(hostHandle, CASTREL_HANDLE_TYPE_HOST, &hostState);
    const CastrelHostOps *ops = NULL;
    if (record != NULL) {
        CastrelLockHandleState(record);
        CastrelAsyncOp_AbortAllCommandsOnHost(hostHandle, QUIB_E_CANCELLED);
        ops = CastrelGetHostOps(record);
        CastrelUnlockHandleState(record);
    }
    uint32 options = gState.options;
    CastrelAsyncOp *op = NULL;
    if (ops != NULL && ops->disconnect != NULL) {
        if (!(options & QUIB_HOSTOPTION_USE_EVENT_PUMP)) {
            CastrelAsyncOp_WaitForHostOps(hostState);
        }
        CastrelLockHandleState(record);
        op = CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_LOGOUT_HOST, DisconnectExecute,
                                         DisconnectDone, hostState, NULL, 0);
        if (op != NULL) {
            op->auxHandle = hostHandle;
            Quib_AddRefHandle(hostHandle);
            op->slots[0].buffer = &done;
            CastrelAsyncOp_StartAsyncOp(op);
        }
        CastrelUnlockHandleState(record);
    }
    if (op == NULL) {
        SyncEvent_Signal(&done);
    }
    if (options & QUIB_HOSTOPTION_USE_EVENT_PUMP) {
        while (!SyncEvent_TryWait(&done)) {
            CastrelAsyncOpPumpOnce(NULL);
        }
    } else if (CastrelAsyncOp_IsInlineMode()) {
        // The loop that finishes the operation runs on this thread: turn it, never block it.
        while (!SyncEvent_TryWait(&done)) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
    } else {
        SyncEvent_Wait(&done);
    }
    SyncEvent_Destroy(&done);
    // Attempts the loop has not finished keep their VMs alive; their threads end here.
    CastrelVMStopConnectThreads();
    if (hostHandle == 0) {
        return;
    }
    if (CastrelSDKGetHandleState(hostHandle, CASTREL_HANDLE_TYPE_HOST, NULL) == NULL) {
        Quib_LogError(QUIB_E_INVALID_ARG, "QuibHostDisconnect", __LINE__,
                      QuibLog_BaseName(__FILE__), 0, NULL);
        return;
    }
    SyncMutex *lock = SyncMutex_CreateSingleton(&gInitLockStorage);
    SyncMutex_Lock(lock);
    // Outside in-line mode the reaper runs on the library's thread: a reference of our own
    // keeps the record alive until the delete is done, so it cannot be destroyed under it.
    Quib_AddRefHandle(hostHandle);
    Quib_ReleaseHandleImpl(hostHandle, __FILE__, __LINE__);
    CastrelDeleteHandle(hostHandle);
    Quib_ReleaseHandle(hostHandle);
    int32 before = __atomic_fetch_sub(&gState.hostCount, 1, __ATOMIC_ACQ_REL);
    if (before < 2) {
        QUIB_LOG("QuibHost_Disconnect: Deleting a host handle state\n");
        if (!(options &
              (QUIB_HOSTOPTION_USE_EVENT_PUMP | QUIB_HOSTOPTION_DONT_CREATE_POLL_THREAD))) {
            CastrelAsyncOp_FlushAsyncOps(TRUE);
        }
    }
    SyncMutex_Unlock(lock);
}

int32 QuibGetDefaultHostType(const char *hostName)
{
    if (hostName != NULL && hostName[0] != '\0') {
        return strncasecmp(hostName, "http://", 7) == 0 || strncasecmp(hostName, "https://", 8) == 0
                   ? QUIB_HOSTTYPE_QANT_SERVER
                   : QUIB_HOSTTYPE_SERVER;
    }
    char *product = Config_GetString(NULL, "product.name");
    int32 type = QUIB_HOSTTYPE_TRESTLE;
    if (product != NULL && strcmp(product, "Ombrix Server") == 0) {
        type = QUIB_HOSTTYPE_QANT_SERVER;
    } else if (product != NULL && strcmp(product, "Ombrix Drover") == 0) {
        type = QUIB_HOSTTYPE_DROVER;
    }
    free(product);
    return type;
}

char *QuibGetProductFullPath(void)
{
    char *fullPath = Config_GetString(NULL, "ombrix.fullpath");
    if (fullPath == NULL) {
        return NULL;
    }
    char *directory = NULL;
    char *base = NULL;
    File_SplitName(fullPath, NULL, &directory, &base);
    char *joined = Str_Asprintf(NULL, "%s%s", directory, base);
    free(directory);
    free(base);
    free(fullPath);
    return joined;
}

static char *ProductVersion(const char *versionKey)
{
    char *configVersion = Config_GetString(NULL, "quib.config.version");
    const char *key = configVersion != NULL ? versionKey : "product.version";
    free(configVersion);
    return Config_GetString(NULL, "%s", key);
}

char *QuibGetTrestleProductVersion(void)
{
    return ProductVersion("trestle.product.version");
}

char *QuibGetDroverProductVersion(void)
{
    return ProductVersion("drover.product.version");
}

QuibError Quib_CreateTemporaryObject(int32 handleType, QuibHandle *outHandle)
{
    if (outHandle == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    switch (handleType) {
        case CASTREL_HANDLE_TYPE_JOB:
            return QuibJob_Create(outHandle);
        case CASTREL_HANDLE_TYPE_PROPERTY_LIST:
            return QuibPropertyList_Create(outHandle);
        default:
            return QUIB_LOG_ERROR(QUIB_E_FAIL, "no temporary object of type %d", (int)handleType);
    }
}

Bool Quib_IsInitialized(void)
{
    return gState.initialised;
}

uint32 Quib_GetGlobalOptions(void)
{
    return gState.options;
}

DudoDbH Quib_GetGlobalDb(void)
{
    return gState.db;
}

IDudoPoll *Quib_GetGlobalEventLoopClass(void)
{
    return gState.eventLoopClass;
}

VMHSState *Quib_GetGlobalHostServices(void)
{
    return gState.hostServices;
}

int32 Quib_GetConnectedHostCount(void)
{
    return __atomic_load_n(&gState.hostCount, __ATOMIC_ACQUIRE);
}

int32 QuibConfig_GetInt(int32 defaultValue, const char *key)
{
    Dictionary *dict = ConfigDictionary();
    if (dict != NULL && Dictionary_IsDefined(dict, key)) {
        return Dict_GetLong(dict, defaultValue, "%s", key);
    }
    return Preference_GetLong(defaultValue, key);
}

Bool QuibConfig_GetBool(Bool defaultValue, const char *key)
{
    Dictionary *dict = ConfigDictionary();
    if (dict != NULL && Dictionary_IsDefined(dict, key)) {
        return Dict_GetBool(dict, defaultValue, "%s", key);
    }
    return Preference_GetBool(defaultValue, key);
}

char *QuibConfig_GetString(const char *defaultValue, const char *key)
{
    Dictionary *dict = ConfigDictionary();
    if (dict != NULL && Dictionary_IsDefined(dict, key)) {
        return Dict_GetString(dict, defaultValue, "%s", key);
    }
    return Preference_GetString(defaultValue, key);
}

static Dictionary *WritableConfig()
{
    SyncMutex *lock = SyncMutex_CreateSingleton(&gConfigLockStorage);
    SyncMutex_Lock(lock);
    if (ConfigDictionary() == NULL) {
        __atomic_store_n(&gState.config, Dictionary_Create(), __ATOMIC_RELEASE);
    }
    SyncMutex_Unlock(lock);
    return ConfigDictionary();
}

void QuibConfig_SetInt(const char *key, int32 value)
{
    if (Dictionary *dict = WritableConfig()) {
        Dict_SetLong(dict, value, "%s", key);
    }
}

void QuibConfig_SetBool(const char *key, Bool value)
{
    if (Dictionary *dict = WritableConfig()) {
        Dict_SetBool(dict, value, "%s", key);
    }
}

void QuibConfig_SetString(const char *key, const char *value)
{
    if (Dictionary *dict = WritableConfig()) {
        Dict_SetString(dict, value, "%s", key);
    }
}

void Quib_SetInstallPath(const char *path)
{
    free(gState.installPath);
    gState.installPath = path != NULL ? strdup(path) : NULL;
}

char *Quib_GetInstallPath(void)
{
    return gState.installPath != NULL ? strdup(gState.installPath) : NULL;
}

void Quib_FreeBuffer(void *buffer)
{
    free(buffer);
}

Bool Quib_IsValidString(const char *text)
{
    return text == NULL || Unicode_IsBufferValid(text, -1, STRING_ENCODING_UTF8);
}

void QuibRemoveDoubleSlashes(char *path)
{
    if (path == NULL || strstr(path, "//") == NULL) {
        return;
    }
    char *out = path;
    for (const char *in = path; *in != '\0';) {
        *out++ = *in;
        in += (in[0] == '/' && in[1] == '/') ? 2 : 1;
    }
    *out = '\0';
}

void CastrelThreadStartHook(void) {}

void CastrelThreadEndHook(void) {}
