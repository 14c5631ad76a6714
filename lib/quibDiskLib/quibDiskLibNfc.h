// The remote whole-file calls of the disk access library as a table: the default goes through
// the file-transfer library; tests install a server of their own.
#pragma once

#include "vm_basic_types.h"

struct NfcSession;

typedef Bool (*QuibDiskLibNfcProgressFn)(void *clientData, int percent);

// The disk block of an upload's files-info record.
typedef struct QuibDiskLibNfcDiskInfo {
    uint32 flag;          // 1, or 0 for a remote-only copy
    uint64 capacityBytes;
    uint64 allocatedBytes;
    int32 hwVersion;      // -1 when the source has none
} QuibDiskLibNfcDiskInfo;

typedef struct QuibDiskLibNfcOps {
    // A session to host through the authentication daemon; *errorText (caller frees) on failure.
    int (*newAuthdConnection)(const char *host, const char *user, const char *secret,
                              int peerFlag, uint32 port, struct NfcSession **session,
                              void **authdConnection, char **errorText);
    // The status the server gives for one path of fileType (0: it exists).
    int (*getFileStatus)(struct NfcSession *session, int fileType, const char *path,
                         int *status);
    int (*deleteFile)(struct NfcSession *session, const char *path);
    // Announces an upload of a disk to path; *status is the server's answer (3: no room).
    int (*putDiskInfo)(struct NfcSession *session, const char *path,
                       const QuibDiskLibNfcDiskInfo *info, int *status);
    int (*putFile)(struct NfcSession *session, const char *src, const char *dst, int fileType,
                   uint32 flags, QuibDiskLibNfcProgressFn progress, void *clientData);
    int (*getFile)(struct NfcSession *session, const char *src, const char *dst, int fileType,
                   uint32 flags, QuibDiskLibNfcProgressFn progress, void *clientData);
    const char *(*errorString)(struct NfcSession *session);
    void (*freeSession)(struct NfcSession *session, void *authdConnection);
} QuibDiskLibNfcOps;

// Installs ops (copied); NULL restores the file-transfer library.
void QuibDiskLib_SetNfcOps(const QuibDiskLibNfcOps *ops);
const QuibDiskLibNfcOps *QuibDiskLibNfc(void);

#define QUIBDISKLIB_NFC_CANNOT_CONNECT 3
