// Overlapped I/O on non-blocking descriptors and SSL sockets: a read or write either completes
// at once or stays pending in its direction until the caller, once its poll loop reports the
// direction's event descriptor ready, completes it. Nothing here blocks or waits.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vm_basic_types.h"

typedef enum OvlStatus : int32 {
    OVL_STATUS_SUCCESS = 0,
    OVL_STATUS_PENDING = 1,
    OVL_STATUS_BUSY = 2,
    OVL_STATUS_NOT_PENDING = 3,
    OVL_STATUS_EOF = 4,
    OVL_STATUS_NO_MEMORY = 5,
    OVL_STATUS_INVALID_ARGS = 6,
    OVL_STATUS_NOT_INITIALIZED = 7,
    OVL_STATUS_ERROR = 9,
} OvlStatus;

enum {
    OVL_KIND_FD = 0,   // a non-blocking descriptor
    OVL_KIND_SSL = 1,  // an SSL socket (SSLSock)
};

enum {
    OVL_DIR_READ = 0,
    OVL_DIR_WRITE = 1,
};

struct OvlDirection {
    uint8 pending;
    void *buffer;  // the request saved when it became pending
    size_t length;
    int eventFd;  // what the caller polls for this direction
};

struct OvlHandleRecord {
    intptr_t handle;  // the descriptor, or the SSL socket
    uint32 kind;
    OvlDirection dir[2];  // read, write
};
typedef OvlHandleRecord *OvlHandle;

Bool Ovl_Init(void);
void Ovl_Exit(void);
// handle is a descriptor (kind 0) or an SSLSock cast to intptr_t (kind 1).
OvlStatus Ovl_Open(intptr_t handle, uint32 kind, OvlHandle *out);
// Closes the handle (descriptor or SSL socket) and frees the record.
OvlStatus Ovl_Close(OvlHandle h);
// The descriptor to poll for the direction; -1 and OVL_STATUS_INVALID_ARGS for another one.
OvlStatus Ovl_GetEvent(OvlHandle h, uint32 direction, int *fd);
// Starts a transfer; SUCCESS stores the count moved (possibly fewer bytes than asked), PENDING
// keeps the request for Ovl_Complete.
OvlStatus Ovl_Initiate(OvlHandle h, uint32 direction, void *buffer, size_t length, size_t *count);
// Retries the whole pending request of the direction.
OvlStatus Ovl_Complete(OvlHandle h, uint32 direction, size_t *count);
