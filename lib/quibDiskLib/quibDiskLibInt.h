// The disk access library's process state, connections, handles and the interfaces of its
// two optional outside libraries (the transport plug-in and the ticket library).
#pragma once

#include <stdio.h>

#include "diskLib.h"
#include "encryption.h"
#include "quibDiskLib.h"

struct NfcSession;

typedef struct TransportPluginIterator {
    Bool present;
    char *path;
    char *modeName;
} TransportPluginIterator;

// The plug-in library's exported data symbol "TransportPlugin_EntryPoint".
typedef struct TransportPluginEntry {
    int32 major;
    int32 minor;
    char *(*init)(const char *tmpDir, const char *defaultModes, int logLevel);
    void (*exit)(void);
    void *(*connect)(const QuibDiskLibConnectParams *params, const char *snapshotRef,
                     Bool readOnly);
    void (*disconnect)(void *connection);
    char *(*availableModes)(void *connection);
    void (*setModes)(void *connection, const char *modes);
    QuibError (*openStart)(void *connection, const char *path, TransportPluginIterator **it);
    QuibError (*openNext)(void *connection, TransportPluginIterator **it);
    void (*openEnd)(void *connection, TransportPluginIterator **it);
    QuibError (*cleanup)(const QuibDiskLibConnectParams *params, uint32 *cleaned,
                         uint32 *remaining);
} TransportPluginEntry;

// Returned and freed by the ticket library.
typedef struct QuibDiskLibTicket {
    char *host;
    char *serviceName;
    char *sessionId;
    uint32 port;
} QuibDiskLibTicket;

typedef QuibError (*QuibDiskLibGetTicketFn)(const QuibDiskLibConnectParams *params,
                                            const char *path, Bool readOnly, QuibDiskLibLogFn log,
                                            QuibDiskLibLogFn warning, QuibDiskLibTicket **ticket);
typedef void (*QuibDiskLibFreeTicketFn)(QuibDiskLibTicket *ticket);

struct QuibDiskLibConnectionInt {
    uint32 isRemote;
    QuibDiskLibConnectParams params;
    void *pluginConnection;
    Bool readOnly;
};

struct QuibDiskLibHandleInt {
    DiskHandle disk;
    char *modeName;
    // What a local disk was opened with, so that a combine can reopen its chain with
    // writable parents; localPath is NULL for a disk served by a transport.
    char *localPath;
    uint32 openFlags;
    Bool hasCrypto;
    DiskLibEncryptionParams crypto;  // a copy of the caller's, without its key list
};

typedef struct QuibDiskLibState {
    int initCount;
    struct SyncMutex *mutex;
    QuibDiskLibLogFn log;
    QuibDiskLibLogFn warning;
    QuibDiskLibLogFn panic;
    FILE *ownLog;
    char *libDir;
    char *tmpDir;
    char *defaultModes;
    char *transportModes;
    int transportLogLevel;
    int nfcLogLevel;
    int nfcTimeouts[4];  // accept, request, read, write
    const TransportPluginEntry *plugin;
    void *pluginLibrary;
    Bool diskLibStarted;
    Bool nfcStarted;
} QuibDiskLibState;

extern QuibDiskLibState gQuibDiskLib;
// The allocator of the library's records (calloc); tests replace it to see failures.
extern void *(*gQuibDiskLibCalloc)(size_t count, size_t size);

void QuibDiskLibLog(const char *fmt, ...) PRINTF_DECL(1, 2);
void QuibDiskLibWarning(const char *fmt, ...) PRINTF_DECL(1, 2);

Bool QuibDiskLibConnectionIsValid(QuibDiskLibConnection connection);
QuibError QuibDiskLibGetDiskPath(QuibDiskLibConnection connection, const char *path, Bool readOnly,
                                 char **diskPath);
QuibError QuibDiskLibNfcConnect(QuibDiskLibConnection connection, const char *path, Bool readOnly,
                                struct NfcSession **session, void **authdConnection);
Bool QuibDiskLibRemoteFileExists(struct NfcSession *session, int fileType, const char *path);
// The disk library's creation record of a disk type (QUIB_E_INVALID_ARG for a type that
// creates nothing); path is borrowed.
struct DiskLibCreateParam;
QuibError QuibDiskLibCreateRecord(uint32 diskType, uint32 adapterType, const char *path,
                                  uint64 capacity, DiskLibCreateParam *param);
// The caller's progress function behind the disk library's (done, total) callbacks.
typedef struct QuibDiskLibProgressAdapter {
    QuibDiskLibProgressFn progress;
    void *clientData;
} QuibDiskLibProgressAdapter;
Bool QuibDiskLibProgress(void *adapter, uint64 done, uint64 total);
QuibError QuibDiskLibUnlinkLocal(const char *path);
// The NFC peer flag of a service name: 1 or 0, -1 for an unknown service.
int QuibDiskLibServicePeerFlag(const char *service);
