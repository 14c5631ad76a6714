#include "castrelHostDisk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelPropertyList.h"
#include "createParam.h"
#include "diskLib.h"
#include "encryption.h"
#include "err.h"
#include "file.h"
#include "floppyLib.h"

#define T(kind) QUIB_PROPERTYTYPE_##kind

const CastrelPropertyDef castrelHostDiskPropertyDefs[] = {
    {DEVICE_HOST_FILE, T(STRING), CASTREL_STORAGE_OPERATION, 0x1, "DiskPath", NULL,
     "DEVICE_HOST_FILE"},
    {HOST_DISK_DEVICE_PATH, T(STRING), CASTREL_STORAGE_OPERATION, 0x1, "DiskDevicePath", NULL,
     "HOST_DISK_DEVICE_PATH"},
    {HOST_DISK_TYPE, T(INTEGER), CASTREL_STORAGE_OPERATION, 0x1, "DiskType", NULL,
     "HOST_DISK_TYPE"},
    {HOST_DISK_ADAPTER_TYPE, T(INTEGER), CASTREL_STORAGE_OPERATION, 0x1, "DiskAdapterType", NULL,
     "HOST_DISK_ADAPTER_TYPE"},
    {HOST_DISK_HWVERSION, T(INTEGER), CASTREL_STORAGE_OPERATION, 0x1, "DiskHWVersion", NULL,
     "HOST_DISK_HWVERSION"},
    {HOST_DISK_CAPACITY, T(INT64), CASTREL_STORAGE_OPERATION, 0x1, "Capacity", NULL,
     "HOST_DISK_CAPACITY"},
    {HOST_DISK_THIN_PROVISIONED, T(BOOL), CASTREL_STORAGE_OPERATION, 0x1, "AllocateOnDemand", NULL,
     "HOST_DISK_THIN_PROVISIONED"},
    {HOST_DISK_UUID, T(STRING), CASTREL_STORAGE_OPERATION, 0x4, "DiskUuid", NULL, "HOST_DISK_UUID"},
    {HOST_DISK_TOOLS_VERSION, T(INTEGER), CASTREL_STORAGE_OPERATION, 0x1, "DiskToolsVersion", NULL,
     "HOST_DISK_TOOLS_VERSION"},
    {0, 0, 0, 0, NULL, NULL, NULL},
};

const CastrelPropertyDef castrelHostFloppyPropertyDefs[] = {
    {DEVICE_HOST_FILE, T(STRING), CASTREL_STORAGE_OPERATION, 0x1, "FloppyPath", NULL,
     "DEVICE_HOST_FILE"},
    {0, 0, 0, 0, NULL, NULL, NULL},
};

namespace {

const int kObjectSlot = 0;   // the new object's handle (released with the op)
const int kOptionsSlot = 1;  // the create options

struct DiskTypeRow {
    int32 createType;
    int32 diskType;
};

// Searched from the front; the row with disk type 0 ends it.
const DiskTypeRow kDiskTypes[] = {
    {DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 1},
    {DISKLIB_CREATETYPE_MONOLITHIC_FLAT, 2},
    {DISKLIB_CREATETYPE_2GBMAX_SPARSE, 3},
    {DISKLIB_CREATETYPE_2GBMAX_FLAT, 4},
    {DISKLIB_CREATETYPE_LEGACY_SPARSE, 5},
    {DISKLIB_CREATETYPE_FULL_DEVICE, 6},
    {DISKLIB_CREATETYPE_PARTITIONED_DEVICE, 7},
    {DISKLIB_CREATETYPE_ZELDRA, 8},
    {DISKLIB_CREATETYPE_ZELDRA_SPARSE, 8},
    {DISKLIB_CREATETYPE_ZELDRA_LEGACY, 8},
    {DISKLIB_CREATETYPE_ZELDRA_LEGACY_SPARSE, 8},
    {DISKLIB_CREATETYPE_ZELDRA_FLAT_DELTA, 8},
    {DISKLIB_CREATETYPE_ZELDRA_RAW, 8},
    {DISKLIB_CREATETYPE_ZELDRA_UNNAMED, 10},
    {DISKLIB_CREATETYPE_ZELDRA_RDM, 10},
    {DISKLIB_CREATETYPE_ZELDRA_RDMP, 11},
    {DISKLIB_CREATETYPE_VPC_FLAT, 12},
    {DISKLIB_CREATETYPE_VPC_SPARSE, 13},
    {0, 0},
};

struct AdapterName {
    const char *name;
    int32 adapterType;
};

const AdapterName kAdapterNames[] = {
    {"ide", 3},        {"buslogic", 1},   {"lsilogic", 2},
    {"legacyTarn", 6}, {"lsisas1068", 8}, {"pvscsi", 9},
};

uint32 OpenFlagsOf(uint32 options)
{
    uint32 flags = 0;
    if (options & QUIB_HOSTOBJECT_OPTION_READ_ONLY) {
        flags |= 0x1;
    }
    if (options & QUIB_HOSTOBJECT_OPTION_SHARED) {
        flags |= 0x8;
    }
    if (options & QUIB_HOSTOBJECT_OPTION_REOPEN) {
        flags |= 0x4;
    }
    if (options & QUIB_HOSTOBJECT_OPTION_LOCK) {
        flags |= 0x2;
    }
    return flags;
}

char *CopyOrNull(const char *text)
{
    return text != NULL ? strdup(text) : NULL;
}

CastrelHostObject *ObjectOf(CastrelHandleState *record)
{
    return record != NULL ? (CastrelHostObject *)record->typeState : NULL;
}

// A handle of type 14 owning object; frees object when no handle can be had.
QuibError AllocateObjectHandle(CastrelHostObject *object, QuibHandle *outHandle)
{
    *outHandle = 0;
    CastrelHandleState *record =
        CastrelAllocateHandle(CASTREL_HANDLE_TYPE_HOST_OBJECT, NULL, NULL, outHandle);
    if (record == NULL) {
        CastrelHostObjectFree(object);
        return QUIB_E_TOO_MANY_HANDLES;
    }
    record->typeState = object;
    record->propertyDefs = object->kind == QUIB_HOST_OBJECT_DISK ? castrelHostDiskPropertyDefs
                                                                 : castrelHostFloppyPropertyDefs;
    return QUIB_OK;
}

// Automation adapter type -> disk-library adapter type; 0 when it has none.
int32 DiskLibAdapterOf(int32 adapterType)
{
    switch (adapterType) {
        case 1:
            return DISKLIB_ADAPTER_BUSLOGIC;
        case 2:
        case 8:
        case 9:
            return DISKLIB_ADAPTER_LSILOGIC;
        case 3:
            return DISKLIB_ADAPTER_IDE;
        default:
            return 0;
    }
}

struct CreateArgs {
    char *path = NULL;
    char *devicePath = NULL;
    char *uuid = NULL;
    int32 diskType = 0;
    int32 adapterType = 1;
    int64 capacity = 0;
    int32 hwVersion = 7;
    Bool allocateOnDemand = FALSE;

    ~CreateArgs()
    {
        free(path);
        free(devicePath);
        free(uuid);
    }
};

QuibError ReadCreateArgs(QuibHandle params, CreateArgs *args)
{
    QuibError err = Quib_GetProperties(params, DEVICE_HOST_FILE, &args->path, HOST_DISK_TYPE,
                                       &args->diskType, HOST_DISK_CAPACITY, &args->capacity, 0);
    if (err == QUIB_OK) {
        err = QuibPropertyList_GetProperties(params, HOST_DISK_HWVERSION, &args->hwVersion,
                                             HOST_DISK_THIN_PROVISIONED, &args->allocateOnDemand,
                                             HOST_DISK_UUID, &args->uuid, 0);
    }
    if (err != QUIB_OK) {
        return err;
    }
    if (Quib_GetProperties(params, HOST_DISK_DEVICE_PATH, &args->devicePath, 0) != QUIB_OK) {
        free(args->devicePath);
        args->devicePath = NULL;
        if (args->diskType == 10) {
            return QUIB_E_MISSING_REQUIRED_PROPERTY;
        }
    }
    return QuibPropertyList_GetProperties(params, HOST_DISK_ADAPTER_TYPE, &args->adapterType, 0);
}

QuibError RUXIHostDiskSetupParams(const CreateArgs &args, DiskLibCreateParam *param)
{
    static const char kFn[] = "RUXIHostDiskSetupParams";
    memset(param, 0, sizeof *param);
    if (args.path == NULL) {
        return Quib_LogError(QUIB_E_INVALID_ARG, kFn, __LINE__, QuibLog_BaseName(__FILE__),
                             (unsigned long)Util_GetCurrentThreadId(), NULL);
    }
    param->adapterType = DiskLibAdapterOf(args.adapterType);
    if (param->adapterType == 0) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    uint64 sectors = (uint64)args.capacity >> 9;
    bool raw = args.diskType == 10 || args.diskType == 11;
    if (args.diskType == 0 || args.diskType == 9 || args.diskType > 13 ||
        (raw && args.devicePath == NULL)) {
        return Quib_LogError(QUIB_E_INVALID_ARG, kFn, __LINE__, QuibLog_BaseName(__FILE__),
                             (unsigned long)Util_GetCurrentThreadId(), NULL);
    }
    param->fileName = args.path;
    switch (args.diskType) {
        case 1:
        case 3:
            param->createType = args.diskType == 1 ? DISKLIB_CREATETYPE_MONOLITHIC_SPARSE
                                                   : DISKLIB_CREATETYPE_2GBMAX_SPARSE;
            param->u.sparse.capacity = sectors;
            param->u.sparse.grainSize = 128;
            return QUIB_OK;
        case 2:
            param->createType = DISKLIB_CREATETYPE_MONOLITHIC_FLAT;
            param->u.monolithicFlat.capacity = sectors;
            param->u.monolithicFlat.allocateType = 5;
            return QUIB_OK;
        case 4:
            param->createType = DISKLIB_CREATETYPE_2GBMAX_FLAT;
            param->u.twoGbFlat.capacity = sectors;
            param->u.twoGbFlat.preallocate = FALSE;
            return QUIB_OK;
        case 8:
            param->createType = DISKLIB_CREATETYPE_ZELDRA;
            param->u.zeldra.capacity = sectors;
            param->u.zeldra.allocateType = args.allocateOnDemand ? 1 : 3;
            return QUIB_OK;
        case 10:
        case 11:
            param->createType = args.diskType == 10 ? DISKLIB_CREATETYPE_ZELDRA_RDM
                                                    : DISKLIB_CREATETYPE_ZELDRA_RDMP;
            param->u.zeldraDevice.capacity = sectors;
            param->u.zeldraDevice.devicePath = args.devicePath;
            return QUIB_OK;
        default:  // 5, 6, 7, 12, 13
            return QUIB_E_NOT_SUPPORTED;
    }
}

// Opens the new disk and writes its version and uuid; reopens it when asked.
QuibError WriteNewDiskDatabase(const CreateArgs &args, uint32 options, DiskHandle *disk)
{
    uint32 flags = OpenFlagsOf(options & ~QUIB_HOSTOBJECT_OPTION_REOPEN);
    DiskLibError libErr = DiskLib_Open(args.path, flags, NULL, disk);
    if (DISKLIB_IS_SUCCESS(libErr)) {
        char version[16];
        snprintf(version, sizeof version, "%d", args.hwVersion);
        libErr = DiskLib_DBSet(*disk, "virtualHWVersion", version);
    }
    if (DISKLIB_IS_SUCCESS(libErr) && args.uuid != NULL) {
        libErr = DiskLib_DBSet(*disk, "uuid", args.uuid);
    }
    if (DISKLIB_IS_SUCCESS(libErr) && (options & QUIB_HOSTOBJECT_OPTION_REOPEN)) {
        DiskLib_Close(*disk);
        *disk = NULL;
        libErr = DiskLib_Open(args.path, flags | 0x4, NULL, disk);
    }
    if (!DISKLIB_IS_SUCCESS(libErr)) {
        if (*disk != NULL) {
            DiskLib_Close(*disk);
            *disk = NULL;
        }
        return Quib_TranslateDiskLibError(libErr);
    }
    return QUIB_OK;
}

QuibError CreateDisk(CastrelAsyncOp *op, CreateArgs *args)
{
    QuibError err = ReadCreateArgs(op->propertyListHandle, args);
    DiskLibCreateParam param;
    if (err == QUIB_OK) {
        err = RUXIHostDiskSetupParams(*args, &param);
    }
    if (err != QUIB_OK) {
        return err;
    }
    DiskLibError libErr = DiskLib_Create(&param, CastrelHostDiskCreateProgress, op);
    if (!DISKLIB_IS_SUCCESS(libErr)) {
        return Quib_TranslateDiskLibError(libErr);
    }
    DiskHandle disk = NULL;
    err = WriteNewDiskDatabase(*args, (uint32)op->slots[kOptionsSlot].word, &disk);
    if (err == QUIB_OK) {
        CastrelHostObject *object = (CastrelHostObject *)calloc(1, sizeof *object);
        object->kind = QUIB_HOST_OBJECT_DISK;
        object->path = CopyOrNull(args->path);
        object->devicePath = CopyOrNull(args->devicePath);
        object->diskType = args->diskType;
        object->adapterType = args->adapterType;
        object->capacity = args->capacity;
        object->hwVersion = args->hwVersion;
        object->disk = disk;
        object->allocateOnDemand = args->allocateOnDemand;
        object->uuid = CopyOrNull(args->uuid);
        err = AllocateObjectHandle(object, &op->slots[kObjectSlot].handle);  // closes on failure
    }
    if (err != QUIB_OK) {
        DiskLib_Unlink(args->path, NULL);
    }
    return err;
}

void FinishWithPathContext(CastrelAsyncOp *op, QuibError err, const char *path)
{
    if (err != QUIB_OK && op->jobHandle != 0 && path != NULL) {
        QuibJob_AddStringErrorContext(op->jobHandle, JOB_RESULT_ERROR_FILENAME, path);
    }
    CastrelAsyncOp_FinishAsyncOp(err, op);
}

QuibError LogFailure(QuibError err, const char *function, int line)
{
    return Quib_LogError(err, function, line, QuibLog_BaseName(__FILE__),
                         (unsigned long)Util_GetCurrentThreadId(), NULL);
}

// An existing file is blanked only when it already has a blank image's size: anything else
// at the path is kept.
QuibError CreateBlankFloppy(const char *path)
{
    struct stat st;
    if (lstat(path, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size != QUIB_BLANK_FLOPPY_BYTES)) {
        return QUIB_E_FILE_ALREADY_EXISTS;
    }
    FloppyLib_Init(TRUE);
    return FloppyImage_Create(path) ? QUIB_OK : QUIB_E_HOST_FLOPPY_NOT_WRITTEN;
}

QuibError RUXIHostFloppyOpen(const char *path, QuibHandle job, QuibHandle *handle)
{
    if (path == NULL) {
        return LogFailure(QUIB_E_INVALID_ARG, "RUXIHostFloppyOpen", __LINE__);
    }
    if (!File_IsFile(path)) {
        QuibJob_AddStringErrorContext(job, JOB_RESULT_ERROR_FILENAME, path);
        return QUIB_E_FILE_NOT_FOUND;
    }
    CastrelHostObject *object = (CastrelHostObject *)calloc(1, sizeof *object);
    object->kind = QUIB_HOST_OBJECT_FLOPPY_IMAGE;
    object->path = strdup(path);
    return AllocateObjectHandle(object, handle);
}

QuibError TranslateDB(DiskLibError libErr)
{
    return DISKLIB_IS_SUCCESS(libErr) ? QUIB_OK : Quib_TranslateDiskLibError(libErr);
}

QuibError AdapterTypeOfText(const char *text, int32 *adapterType)
{
    for (const AdapterName &row : kAdapterNames) {
        if (text != NULL && strcasecmp(text, row.name) == 0) {
            *adapterType = row.adapterType;
            return QUIB_OK;
        }
    }
    return QUIB_E_HOST_DISK_UNKNOWN_TYPE;
}

// The database entries of an open disk: adapter, version, uuid, tools version, thin
// provisioning.
QuibError ReadDiskDatabase(CastrelHostObject *object, int32 versionField)
{
    char *text = NULL;
    QuibError err = TranslateDB(DiskLib_DBGet(object->disk, "adapterType", &text));
    if (err == QUIB_OK) {
        err = AdapterTypeOfText(text, &object->adapterType);
    }
    free(text);
    text = NULL;
    if (err == QUIB_OK) {
        err = TranslateDB(DiskLib_DBGet(object->disk, "virtualHWVersion", &text));
        if (err == QUIB_OK && (text == NULL || sscanf(text, "%d", &object->hwVersion) != 1)) {
            err = QUIB_E_HOST_DISK_INVALID_VALUE;
        }
        free(text);
        text = NULL;
    }
    if (err == QUIB_OK) {
        err = TranslateDB(DiskLib_DBGet(object->disk, "uuid", &object->uuid));
    }
    if (err == QUIB_OK) {
        err = TranslateDB(DiskLib_DBGet(object->disk, "toolsVersion", &text));
        if (err == QUIB_OK && (text == NULL || sscanf(text, "%d", &object->toolsVersion) != 1)) {
            object->toolsVersion = 0;
        }
        free(text);
        text = NULL;
    }
    if (err != QUIB_OK) {
        return err;
    }
    if (versionField == 0 || versionField == 1 || versionField == 2 || versionField == 3) {
        object->allocateOnDemand = versionField >= 2;
        return QUIB_OK;
    }
    err = TranslateDB(DiskLib_DBGet(object->disk, "thinProvisioned", &text));
    int thin = 0;
    if (err == QUIB_OK && text != NULL) {
        if (sscanf(text, "%d", &thin) != 1) {
            err = QUIB_E_HOST_DISK_INVALID_VALUE;
        }
        object->allocateOnDemand = thin == 1;
    }
    free(text);
    return err;
}

QuibError RUXIHostDiskOpen(const char *path, QuibHandle keyHandle, uint32 options,
                           QuibHandle *handle)
{
    if (path == NULL) {
        return LogFailure(QUIB_E_INVALID_ARG, "RUXIHostDiskOpen", __LINE__);
    }
    QuibError keyErr = QUIB_OK;
    KeySafeUserRing *ring = NULL;
    if (keyHandle != 0) {
        keyErr = QuibPropertyList_GetProperties(keyHandle, VM_ENCRYPTION_KEY, &ring, 0);
        if (keyErr != QUIB_OK) {
            QUIB_LOG("RUXIHostDiskOpen. Failed to obtain data key.\n");
            ring = NULL;
        }
    }
    DiskLibEncryptionParams *keys = NULL;
    if (ring != NULL) {
        keys = DiskLib_EncryptionParamsCreate(0);
        DiskLib_EncryptionParamsSetKeySafe(keys, ring);
    }
    DiskHandle disk = NULL;
    DiskLibInfo *info = NULL;
    DiskLibError libErr = DiskLib_Open(path, OpenFlagsOf(options) | 0x2, keys, &disk);
    DiskLib_EncryptionParamsFree(keys);
    if (DISKLIB_IS_SUCCESS(libErr)) {
        libErr = DiskLib_GetInfo(disk, &info);
    }
    if (!DISKLIB_IS_SUCCESS(libErr)) {
        if (disk != NULL) {
            DiskLib_Close(disk);
        }
        return Quib_TranslateDiskLibError(libErr);
    }
    CastrelHostObject *object = (CastrelHostObject *)calloc(1, sizeof *object);
    object->kind = QUIB_HOST_OBJECT_DISK;
    object->path = strdup(path);
    object->devicePath = CopyOrNull(info->devicePath);
    object->capacity = (int64)(info->capacity * 512);
    object->disk = disk;
    object->diskType = CastrelHostDiskTypeFromCreateType(info->createType);
    int32 versionField = info->extentAux2;
    DiskLib_FreeInfo(info);
    QuibError err = AllocateObjectHandle(object, handle);  // frees and closes on failure
    if (err == QUIB_OK) {
        err = object->diskType == 0 ? QUIB_E_HOST_DISK_UNKNOWN_TYPE
                                    : ReadDiskDatabase(object, versionField);
    }
    if (err != QUIB_OK && *handle != 0) {
        Quib_ReleaseHandle(*handle);
        *handle = 0;
    }
    return err != QUIB_OK ? err : keyErr;
}

QuibError NotThisKind(const char *function)
{
    return Quib_LogError(QUIB_E_INVALID_ARG, function, __LINE__, QuibLog_BaseName(__FILE__),
                         (unsigned long)Util_GetCurrentThreadId(), NULL);
}

}  // namespace

void CastrelHostObject_InitHandleType(void)
{
    CastrelHandleOps &ops = CastrelGetMutableHandleTypeInfo(CASTREL_HANDLE_TYPE_HOST_OBJECT)->ops;
    ops.getStringProperty = RUXIHostObjectGetStringProperty;
    ops.setStringProperty = RUXIHostObjectSetStringProperty;
    ops.getIntegerProperty = RUXIHostObjectGetIntegerProperty;
    ops.setIntegerProperty = RUXIHostObjectSetIntegerProperty;
    ops.getInt64Property = RUXIHostObjectGetInt64Property;
    ops.setInt64Property = RUXIHostObjectSetInt64Property;
    ops.getBoolProperty = RUXIHostObjectGetBoolProperty;
    ops.setBoolProperty = RUXIHostObjectSetBoolProperty;
    ops.freeTypeState = CastrelHostObjectFree;
}

QuibHandle QuibHost_CreateObject(QuibHandle hostHandle, int32 objectType, QuibHandle params,
                                 uint32 options, QuibEventProc callback, void *clientData)
{
    static const char kFn[] = "QuibHost_CreateObject";
    void *hostState = NULL;
    if (CastrelSDKGetHandleState(hostHandle, CASTREL_HANDLE_TYPE_HOST, &hostState) == NULL) {
        NotThisKind(kFn);
        return 0;
    }
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        LogFailure(QUIB_E_FAIL, kFn, __LINE__);
        return 0;
    }
    bool disk = objectType == QUIB_HOST_OBJECT_DISK;
    if (!disk && objectType != QUIB_HOST_OBJECT_FLOPPY_IMAGE) {
        QuibJob_FinishWithError(job, 0, NotThisKind(kFn));
        return job;
    }
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(disk ? QUIB_COMMAND_CREATE_DISK : QUIB_COMMAND_CREATE_FLOPPY,
                                    disk ? CastrelExecuteCreateDisk : CastrelExecuteCreateFloppy,
                                    CastrelFinishCreateHostObject, hostState, NULL, job);
    if (op == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_E_OUT_OF_MEMORY);
        return job;
    }
    Quib_AddRefHandle(params);
    op->propertyListHandle = params;
    op->slots[kOptionsSlot].word = disk ? options : 0;
    CastrelAsyncOp_StartAsyncOp(op);
    return job;
}

void CastrelExecuteCreateDisk(CastrelAsyncOp *op)
{
    CreateArgs args;
    QuibError err = CreateDisk(op, &args);
    FinishWithPathContext(op, err, args.path);
}

void CastrelExecuteCreateFloppy(CastrelAsyncOp *op)
{
    char *path = NULL;
    QuibError err = Quib_GetProperties(op->propertyListHandle, DEVICE_HOST_FILE, &path, 0);
    if (err == QUIB_OK && path == NULL) {
        err = QUIB_E_INVALID_ARG;
    }
    if (err == QUIB_OK) {
        err = CreateBlankFloppy(path);
    }
    if (err == QUIB_OK) {
        CastrelHostObject *object = (CastrelHostObject *)calloc(1, sizeof *object);
        object->kind = QUIB_HOST_OBJECT_FLOPPY_IMAGE;
        object->path = strdup(path);
        err = AllocateObjectHandle(object, &op->slots[kObjectSlot].handle);
    }
    FinishWithPathContext(op, err, path);
    free(path);
}

void CastrelFinishCreateHostObject(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    QuibHandle object = op->slots[kObjectSlot].handle;
    if (jobHandle != 0) {
        QuibJob_FinishWithHandleResult(jobHandle, 0, error, JOB_RESULT_HANDLE,
                                       error == QUIB_OK ? object : 0);
    }
    // The job holds its own reference; the op's goes with the op.
}

Bool CastrelHostDiskCreateProgress(void *data, uint64 done, uint64 total)
{
    CastrelAsyncOp *op = (CastrelAsyncOp *)data;
    if (op != NULL && op->jobHandle != 0) {
        QuibJob_SetProgress(op->jobHandle, (int64)total);
        QuibJob_ReportProgress(op->jobHandle, (int64)done);
    }
    return TRUE;
}

QuibHandle QuibHost_OpenObject(QuibHandle hostHandle, int32 objectType, const char *path,
                               QuibHandle keyHandle, uint32 options, QuibEventProc callback,
                               void *clientData)
{
    (void)hostHandle;
    static const char kFn[] = "QuibHost_OpenObject";
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        LogFailure(QUIB_E_FAIL, kFn, __LINE__);
        return 0;
    }
    QuibHandle handle = 0;
    QuibError err = QUIB_OK;
    if (path != NULL && !Quib_IsValidString(path)) {
        err = QUIB_E_INVALID_UTF8_STRING;
    } else if (objectType == QUIB_HOST_OBJECT_FLOPPY_IMAGE) {
        err = RUXIHostFloppyOpen(path, job, &handle);
    } else if (objectType == QUIB_HOST_OBJECT_DISK) {
        err = RUXIHostDiskOpen(path, keyHandle, options, &handle);
        if (err != QUIB_OK && path != NULL) {
            QuibJob_AddStringErrorContext(job, JOB_RESULT_ERROR_FILENAME, path);
        }
    } else {
        err = NotThisKind(kFn);
    }
    QuibJob_FinishWithHandleResult(job, 0, err, JOB_RESULT_HANDLE, handle);
    Quib_ReleaseHandle(handle);
    return job;
}

QuibHandle QuibHost_DeleteObject(QuibHandle objectHandle, QuibEventProc callback, void *clientData)
{
    static const char kFn[] = "QuibHost_DeleteObject";
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        LogFailure(QUIB_E_FAIL, kFn, __LINE__);
        return 0;
    }
    char *path = NULL;
    QuibError err = Quib_GetProperties(objectHandle, DEVICE_HOST_FILE, &path, 0);
    CastrelHandleState *record = NULL;
    if (err == QUIB_OK && path == NULL) {
        err = NotThisKind(kFn);
    }
    if (err == QUIB_OK) {
        record = CastrelSDKGetHandleState(objectHandle, CASTREL_HANDLE_TYPE_HOST_OBJECT, NULL);
        err = record != NULL && ObjectOf(record) != NULL ? QUIB_OK : NotThisKind(kFn);
    }
    if (err == QUIB_OK) {
        CastrelLockHandleState(record);
        int32 kind = ObjectOf(record)->kind;
        if (kind == QUIB_HOST_OBJECT_DISK || kind == QUIB_HOST_OBJECT_FLOPPY_IMAGE) {
            CastrelDeleteHandle(objectHandle);  // closes the disk before its files go
        }
        if (kind == QUIB_HOST_OBJECT_DISK) {
            DiskLibError libErr = DiskLib_Unlink(path, NULL);
            err = DISKLIB_IS_SUCCESS(libErr) ? QUIB_OK : Quib_TranslateDiskLibError(libErr);
        } else if (kind == QUIB_HOST_OBJECT_FLOPPY_IMAGE) {
            if (File_UnlinkNoFollow(path) != 0) {
                QUIB_LOG("%s: Unable to unlink floppy backing file %s (%s).\n", kFn, path,
                         Err_ErrString());
                err = QUIB_E_FILE_ACCESS_ERROR;
            }
        } else {
            err = NotThisKind(kFn);
        }
        CastrelUnlockHandleState(record);
    }
    if (err != QUIB_OK && path != NULL) {
        QuibJob_AddStringErrorContext(job, JOB_RESULT_ERROR_FILENAME, path);
    }
    QuibJob_FinishWithError(job, 0, err);
    free(path);
    return job;
}

QuibError RUXIHostObjectGetStringProperty(CastrelHandleState *record, int id, char **value)
{
    CastrelHostObject *object = ObjectOf(record);
    if (object == NULL) {
        return NotThisKind(__func__);
    }
    bool disk = object->kind == QUIB_HOST_OBJECT_DISK;
    if (id == DEVICE_HOST_FILE) {
        *value = CopyOrNull(object->path);
    } else if (disk && id == HOST_DISK_DEVICE_PATH) {
        *value = CopyOrNull(object->devicePath);
    } else if (disk && id == HOST_DISK_UUID) {
        *value = CopyOrNull(object->uuid);
    } else {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    return QUIB_OK;
}

QuibError RUXIHostObjectSetStringProperty(CastrelHandleState *record, int id, const char *value)
{
    CastrelHostObject *object = ObjectOf(record);
    if (object == NULL) {
        return NotThisKind(__func__);
    }
    bool disk = object->kind == QUIB_HOST_OBJECT_DISK;
    if (disk && id == HOST_DISK_UUID) {
        // The database changes; the object keeps the text it read.
        return TranslateDB(DiskLib_DBSet(object->disk, "uuid", value));
    }
    if (id == DEVICE_HOST_FILE || (disk && id == HOST_DISK_DEVICE_PATH)) {
        return QUIB_E_READ_ONLY_PROPERTY;
    }
    return QUIB_E_UNRECOGNIZED_PROPERTY;
}

QuibError RUXIHostObjectGetIntegerProperty(CastrelHandleState *record, int id, int32 *value)
{
    CastrelHostObject *object = ObjectOf(record);
    if (object == NULL) {
        return NotThisKind(__func__);
    }
    if (object->kind != QUIB_HOST_OBJECT_DISK) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    switch (id) {
        case HOST_DISK_TYPE:
            *value = object->diskType;
            return QUIB_OK;
        case HOST_DISK_ADAPTER_TYPE:
            *value = object->adapterType;
            return QUIB_OK;
        case HOST_DISK_HWVERSION:
            *value = object->hwVersion;
            return QUIB_OK;
        case HOST_DISK_TOOLS_VERSION:
            *value = object->toolsVersion;
            return QUIB_OK;
        default:
            return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
}

QuibError RUXIHostObjectSetIntegerProperty(CastrelHandleState *record, int id, int32 value)
{
    (void)value;
    CastrelHostObject *object = ObjectOf(record);
    if (object == NULL) {
        return NotThisKind(__func__);
    }
    bool readOnly =
        id == HOST_DISK_TYPE || id == HOST_DISK_ADAPTER_TYPE || id == HOST_DISK_HWVERSION;
    return object->kind == QUIB_HOST_OBJECT_DISK && readOnly ? QUIB_E_READ_ONLY_PROPERTY
                                                             : QUIB_E_UNRECOGNIZED_PROPERTY;
}

QuibError RUXIHostObjectGetInt64Property(CastrelHandleState *record, int id, int64 *value)
{
    CastrelHostObject *object = ObjectOf(record);
    if (object == NULL) {
        return NotThisKind(__func__);
    }
    if (object->kind != QUIB_HOST_OBJECT_DISK || id != HOST_DISK_CAPACITY) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    *value = object->capacity;
    return QUIB_OK;
}

QuibError RUXIHostObjectSetInt64Property(CastrelHandleState *record, int id, int64 value)
{
    (void)value;
    CastrelHostObject *object = ObjectOf(record);
    if (object == NULL) {
        return NotThisKind(__func__);
    }
    return object->kind == QUIB_HOST_OBJECT_DISK && id == HOST_DISK_CAPACITY
               ? QUIB_E_READ_ONLY_PROPERTY
               : QUIB_E_UNRECOGNIZED_PROPERTY;
}

QuibError RUXIHostObjectGetBoolProperty(CastrelHandleState *record, int id, Bool *value)
{
    CastrelHostObject *object = ObjectOf(record);
    if (object == NULL) {
        return NotThisKind(__func__);
    }
    if (object->kind != QUIB_HOST_OBJECT_DISK || id != HOST_DISK_THIN_PROVISIONED) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    *value = object->allocateOnDemand;
    return QUIB_OK;
}

QuibError RUXIHostObjectSetBoolProperty(CastrelHandleState *record, int id, Bool value)
{
    (void)value;
    CastrelHostObject *object = ObjectOf(record);
    if (object == NULL) {
        return NotThisKind(__func__);
    }
    return object->kind == QUIB_HOST_OBJECT_DISK && id == HOST_DISK_THIN_PROVISIONED
               ? QUIB_E_READ_ONLY_PROPERTY
               : QUIB_E_UNRECOGNIZED_PROPERTY;
}

void CastrelHostObjectFree(void *data)
{
    CastrelHostObject *object = (CastrelHostObject *)data;
    if (object == NULL) {
        return;
    }
    if (object->kind == QUIB_HOST_OBJECT_DISK) {
        if (object->disk != NULL) {
            DiskLib_Close(object->disk);
        }
        free(object->devicePath);
        free(object->uuid);
    }
    free(object->path);
    free(object);
}

int32 CastrelHostDiskTypeFromCreateType(int32 createType)
{
    for (const DiskTypeRow *row = kDiskTypes; row->diskType != 0; row++) {
        if (row->createType == createType) {
            return row->diskType;
        }
    }
    return 0;
}

QuibError CastrelHostDiskGetInfo(const char *path, int64 *capacity, int64 *spaceUsed,
                                 int32 *diskType, char **deviceName)
{
    DiskHandle disk = NULL;
    DiskLibInfo *info = NULL;
    DiskLibError libErr = DiskLib_Open(path, 0x1, NULL, &disk);
    if (DISKLIB_IS_SUCCESS(libErr)) {
        libErr = DiskLib_GetInfo(disk, &info);
    }
    if (DISKLIB_IS_SUCCESS(libErr)) {
        if (capacity != NULL) {
            *capacity = (int64)(info->capacity * 512);
        }
        if (spaceUsed != NULL) {
            *spaceUsed = (int64)info->hostBytes;
        }
        if (diskType != NULL) {
            *diskType = CastrelHostDiskTypeFromCreateType(info->createType);
        }
        if (deviceName != NULL) {
            *deviceName = CopyOrNull(info->devicePath);
        }
    }
    if (info != NULL) {
        DiskLib_FreeInfo(info);
    }
    if (disk != NULL) {
        DiskLib_Close(disk);
    }
    return DISKLIB_IS_SUCCESS(libErr) ? QUIB_OK : Quib_TranslateDiskLibError(libErr);
}
