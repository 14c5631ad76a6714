// The disk access library: one set of calls for virtual disks, local or on a server. Every
// result is a QuibError: the automation code in the low 16 bits, the disk-library (or NFC)
// error that caused it in the high 32 bits.
#pragma once

#include <stdarg.h>

#include "castrelMsg.h"
#include "vm_basic_types.h"

#define QUIBDISKLIB_VERSION_MAJOR 1
#define QUIBDISKLIB_VERSION_MINOR 2

typedef void (*QuibDiskLibLogFn)(const char *fmt, va_list args);

// Credential types of QuibDiskLibConnectParams.
enum {
    QUIBDISKLIB_CRED_USER_PASSWORD = 1,
    QUIBDISKLIB_CRED_SESSION = 2,
    QUIBDISKLIB_CRED_TICKET = 3,
    QUIBDISKLIB_CRED_NONE = 4,
};

typedef struct QuibDiskLibTicketRecord {
    char *serviceName;
    char *sessionId;
} QuibDiskLibTicketRecord;

typedef struct QuibDiskLibConnectParams {
    char *ruxSpec;
    char *serverName;
    uint32 credType;
    // Type 1: user name; type 2: cookie; type 3: a QuibDiskLibTicketRecord.
    void *cred1;
    char *cred2;  // type 1: password; type 2: user name
    char *cred3;  // type 2: key
    uint32 port;
} QuibDiskLibConnectParams;

typedef struct QuibDiskLibConnectionInt *QuibDiskLibConnection;
typedef struct QuibDiskLibHandleInt *QuibDiskLibHandle;

// Open flags.
#define QUIBDISKLIB_FLAG_OPEN_SINGLE_LINK 1
#define QUIBDISKLIB_FLAG_OPEN_UNBUFFERED 2
#define QUIBDISKLIB_FLAG_OPEN_READ_ONLY 4

#define QUIBDISKLIB_SECTOR_SIZE 512

enum {
    QUIBDISKLIB_ADAPTER_IDE = 1,
    QUIBDISKLIB_ADAPTER_BUSLOGIC = 2,
    QUIBDISKLIB_ADAPTER_LSILOGIC = 3,
    QUIBDISKLIB_ADAPTER_UNKNOWN = 256,
};

typedef struct QuibDiskLibGeometry {
    uint32 cylinders;
    uint32 heads;
    uint32 sectors;
} QuibDiskLibGeometry;

typedef struct QuibDiskLibInfo {
    QuibDiskLibGeometry biosGeo;
    QuibDiskLibGeometry physGeo;
    uint64 capacity;  // sectors
    uint32 adapterType;
    uint32 numLinks;
    char *parentFileNameHint;
} QuibDiskLibInfo;

typedef struct QuibDiskLibCreateParams {
    uint32 diskType;  // 1 monolithic sparse ... 8 cluster sparse, 256 as the source
    uint32 adapterType;
    uint16 hwVersion;
    uint64 capacity;  // sectors
} QuibDiskLibCreateParams;

// Progress in percent; FALSE cancels.
typedef Bool (*QuibDiskLibProgressFn)(void *clientData, int percent);

QuibError QuibDiskLib_Init(uint32 major, uint32 minor, QuibDiskLibLogFn log,
                           QuibDiskLibLogFn warning, QuibDiskLibLogFn panic, const char *libDir);
QuibError QuibDiskLib_InitEx(uint32 major, uint32 minor, QuibDiskLibLogFn log,
                             QuibDiskLibLogFn warning, QuibDiskLibLogFn panic,
                             const char *libDir, const char *configFile);
void QuibDiskLib_Exit(void);
// Colon-separated; owned by the library; NULL before start.
const char *QuibDiskLib_ListTransportModes(void);

QuibError QuibDiskLib_Connect(const QuibDiskLibConnectParams *params,
                              QuibDiskLibConnection *connection);
QuibError QuibDiskLib_ConnectEx(const QuibDiskLibConnectParams *params, Bool readOnly,
                                const char *snapshotRef, const char *transportModes,
                                QuibDiskLibConnection *connection);
QuibError QuibDiskLib_Disconnect(QuibDiskLibConnection connection);
QuibError QuibDiskLib_Cleanup(const QuibDiskLibConnectParams *params, uint32 *cleaned,
                              uint32 *remaining);

QuibError QuibDiskLib_Open(QuibDiskLibConnection connection, const char *path, uint32 flags,
                           QuibDiskLibHandle *handle);
// cryptoParam is the disk library's encryption parameters; a key ring it names must stay
// valid while the handle is open (a combine opens the chain again with it).
QuibError QuibDiskLib_OpenEx(QuibDiskLibConnection connection, const char *path, uint32 flags,
                             void *cryptoParam, QuibDiskLibHandle *handle);
QuibError QuibDiskLib_Close(QuibDiskLibHandle handle);
QuibError QuibDiskLib_Read(QuibDiskLibHandle handle, uint64 startSector, uint64 numSectors,
                           uint8 *buffer);
QuibError QuibDiskLib_Write(QuibDiskLibHandle handle, uint64 startSector, uint64 numSectors,
                            const uint8 *buffer);
QuibError QuibDiskLib_GetInfo(QuibDiskLibHandle handle, QuibDiskLibInfo **info);
void QuibDiskLib_FreeInfo(QuibDiskLibInfo *info);
const char *QuibDiskLib_GetTransportMode(QuibDiskLibHandle handle);
QuibError QuibDiskLib_Attach(QuibDiskLibHandle parent, QuibDiskLibHandle child);
QuibError QuibDiskLib_Reparent(QuibDiskLibConnection connection, const char *childPath,
                               const char *parentPath);
// Copies a disk up to or down from a server, or between local paths.
QuibError QuibDiskLib_Clone(QuibDiskLibConnection dstConnection, const char *dstPath,
                            QuibDiskLibConnection srcConnection, const char *srcPath,
                            const QuibDiskLibCreateParams *createParams,
                            QuibDiskLibProgressFn progress, void *clientData, Bool overWrite);
QuibError QuibDiskLib_Unlink(QuibDiskLibConnection connection, const char *path);
// Local whole-disk operations.
QuibError QuibDiskLib_Create(QuibDiskLibConnection connection, const char *path,
                             const QuibDiskLibCreateParams *createParams,
                             QuibDiskLibProgressFn progress, void *clientData);
QuibError QuibDiskLib_CreateChild(QuibDiskLibHandle handle, const char *childPath,
                                  uint32 diskType, QuibDiskLibProgressFn progress,
                                  void *clientData);
QuibError QuibDiskLib_Grow(QuibDiskLibConnection connection, const char *path,
                           uint64 capacity, Bool updateGeometry, QuibDiskLibProgressFn progress,
                           void *clientData);
QuibError QuibDiskLib_Shrink(QuibDiskLibHandle handle, QuibDiskLibProgressFn progress,
                             void *clientData);
QuibError QuibDiskLib_Defragment(QuibDiskLibHandle handle, QuibDiskLibProgressFn progress,
                                 void *clientData);
QuibError QuibDiskLib_Rename(const char *srcPath, const char *dstPath);
// Merges links [linkOffset, linkOffset + numLinks) of the handle's chain.
QuibError QuibDiskLib_Combine(QuibDiskLibHandle handle, uint32 linkOffset, uint32 numLinks,
                              QuibDiskLibProgressFn progress, void *clientData);
// Bytes a clone of diskType (256: the source's own type) needs.
QuibError QuibDiskLib_SpaceNeededForClone(QuibDiskLibHandle handle, uint32 diskType,
                                          uint64 *bytes);
QuibError QuibDiskLib_CheckRepair(QuibDiskLibConnection connection, const char *path,
                                  Bool repair);
QuibError QuibDiskLib_ReadMetadata(QuibDiskLibHandle handle, const char *key, char *buffer,
                                   size_t bufferLength, size_t *requiredLength);
QuibError QuibDiskLib_WriteMetadata(QuibDiskLibHandle handle, const char *key,
                                    const char *value);
// The keys of the disk's database, each ending in a zero byte, with one more zero at the end.
QuibError QuibDiskLib_GetMetadataKeys(QuibDiskLibHandle handle, char *buffer, size_t bufferLength,
                                      size_t *requiredLength);
// Caller frees with QuibDiskLib_FreeErrorText; NULL for a locale other than NULL.
char *QuibDiskLib_GetErrorText(QuibError error, const char *locale);
void QuibDiskLib_FreeErrorText(char *text);
int QuibDiskLib_ErrorToErrno(QuibError error);

// The QuibError of a disk-library result.
QuibError QuibDiskLib_FromDiskLibError(uint32 diskLibError);
#define QUIB_ERROR_CODE(err) ((uint32)((err)&0xFFFF))
#define QUIB_ERROR_EXTRA(err) ((uint32)((err) >> 32))
