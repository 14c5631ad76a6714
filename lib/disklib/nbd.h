// Disks served by a network block device service, and the client interface they use. This
// host has no client: every client call answers NBD_ERR_NOT_IMPLEMENTED.
#pragma once

#include <sys/uio.h>

#include "extentOps.h"

enum {
    NBD_ERR_SUCCESS = 0,
    NBD_ERR_NOT_IMPLEMENTED = 18,
    NBD_ERR_DISKLIB = 19,
};

struct NbdConnection;

struct NbdConnectionInfo {
    uint64 size;  // bytes
    uint32 unused;
    uint64 capacity;  // sectors
    uint32 cylinders;
    uint32 heads;
    uint32 sectors;
};

// Client calls: an NBD code; with NBD_ERR_DISKLIB the disk-library error is in *err.
uint32 Nbd_Connect(const char *name, int reserved, uint32 openFlags, NbdConnection **connection,
                   NbdConnectionInfo *info, DiskLibError *err);
uint32 Nbd_Disconnect(NbdConnection *connection, DiskLibError *err);
uint32 Nbd_Read(NbdConnection *connection, uint64 sector, struct iovec *entries, int count,
                DiskLibError *err);
uint32 Nbd_Write(NbdConnection *connection, uint64 sector, struct iovec *entries, int count,
                 DiskLibError *err);
uint32 Nbd_DBGet(NbdConnection *connection, const char *key, char **value);
uint32 Nbd_DBSet(NbdConnection *connection, const char *key, const char *value);
uint32 Nbd_DBGetAll(NbdConnection *connection, char ***keys);

// The code's text with its message id, and without it.
const char *Nbd_Err2MsgString(uint32 code);
const char *Nbd_Err2String(uint32 code);

// A name holding "@" and, somewhere after it, ":".
Bool Nbd_IsNbdName(const char *name);
NbdConnection *Nbd_GetConnection(DiskLibExtent *extent);

extern const DiskLibExtentOps nbdExtentOps;
