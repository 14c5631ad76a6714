// Objects that live directly on the host: virtual disks and blank floppy images, as handles of
// type 14 whose state is a CastrelHostObject. Disks are held open for the object's lifetime.
#pragma once

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelDevice.h"
#include "castrelHandles.h"
#include "castrelPropDefs.h"
#include "vm_basic_types.h"

struct DiskLibHandleInt;

enum {
    QUIB_HOST_OBJECT_DISK = 1,
    QUIB_HOST_OBJECT_FLOPPY_IMAGE = 2,
};

enum {
    QUIB_COMMAND_CREATE_DISK = 29,
    QUIB_COMMAND_CREATE_FLOPPY = 30,
};

#define HOST_DISK_TYPE 2500
#define HOST_DISK_ADAPTER_TYPE 2501
#define HOST_DISK_CAPACITY 2502
#define HOST_DISK_HWVERSION 2503
#define HOST_DISK_DEVICE_PATH 2504
#define HOST_DISK_THIN_PROVISIONED 2505
#define HOST_DISK_UUID 2506
#define HOST_DISK_TOOLS_VERSION 2507
#define JOB_RESULT_ERROR_FILENAME 3045
#define VM_ENCRYPTION_KEY 7000

// Options of create and open.
#define QUIB_HOSTOBJECT_OPTION_READ_ONLY 0x1
#define QUIB_HOSTOBJECT_OPTION_SHARED 0x2
#define QUIB_HOSTOBJECT_OPTION_REOPEN 0x4
#define QUIB_HOSTOBJECT_OPTION_LOCK 0x8

// Codes without a row in the error table.
#define QUIB_E_HOST_DISK_UNKNOWN_TYPE ((QuibError)14000)
#define QUIB_E_HOST_FLOPPY_NOT_WRITTEN ((QuibError)14014)

#define QUIB_BLANK_FLOPPY_BYTES 1474560

struct CastrelHostObject {
    int32 kind;
    char *path;
    char *devicePath;
    int32 diskType;
    int32 adapterType;
    int64 capacity;
    int32 hwVersion;
    DiskLibHandleInt *disk;
    Bool allocateOnDemand;
    char *uuid;
    int32 toolsVersion;
};

extern const CastrelPropertyDef castrelHostDiskPropertyDefs[];
extern const CastrelPropertyDef castrelHostFloppyPropertyDefs[];

// Gives type 14 its operations; called when the handle types are set up.
void CastrelHostObject_InitHandleType(void);

QuibHandle QuibHost_CreateObject(QuibHandle hostHandle, int32 objectType, QuibHandle params,
                                 uint32 options, QuibEventProc callback, void *clientData);
QuibHandle QuibHost_OpenObject(QuibHandle hostHandle, int32 objectType, const char *path,
                               QuibHandle keyHandle, uint32 options, QuibEventProc callback,
                               void *clientData);
QuibHandle QuibHost_DeleteObject(QuibHandle objectHandle, QuibEventProc callback, void *clientData);

void CastrelExecuteCreateDisk(CastrelAsyncOp *op);
void CastrelExecuteCreateFloppy(CastrelAsyncOp *op);
void CastrelFinishCreateHostObject(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
Bool CastrelHostDiskCreateProgress(void *op, uint64 done, uint64 total);

QuibError RUXIHostObjectGetStringProperty(CastrelHandleState *record, int id, char **value);
QuibError RUXIHostObjectSetStringProperty(CastrelHandleState *record, int id, const char *value);
QuibError RUXIHostObjectGetIntegerProperty(CastrelHandleState *record, int id, int32 *value);
QuibError RUXIHostObjectSetIntegerProperty(CastrelHandleState *record, int id, int32 value);
QuibError RUXIHostObjectGetInt64Property(CastrelHandleState *record, int id, int64 *value);
QuibError RUXIHostObjectSetInt64Property(CastrelHandleState *record, int id, int64 value);
QuibError RUXIHostObjectGetBoolProperty(CastrelHandleState *record, int id, Bool *value);
QuibError RUXIHostObjectSetBoolProperty(CastrelHandleState *record, int id, Bool value);
void CastrelHostObjectFree(void *object);

// The automation disk type of a disk-library create type; 0 when it has none.
int32 CastrelHostDiskTypeFromCreateType(int32 createType);
// Each out may be NULL; *deviceName is a new copy or NULL.
QuibError CastrelHostDiskGetInfo(const char *path, int64 *capacity, int64 *spaceUsed,
                                 int32 *diskType, char **deviceName);
