// Network block device extents over the client interface, and the client of this host,
// which has none to offer.
#include <stdlib.h>
#include <string.h>

#include "foreignExtent.h"
#include "log.h"
#include "nbd.h"
#include "utilMem.h"

// Serves disks from a network block device service through the extent operations table at the end,
// with the calls of a client that does not exist on this host. NbdOpen connects and keeps the
// connection, the server's figures and the name in one NbdExtent, which the other operations cast
// back from the generic extent. Client codes pass through ClientError to become disk-library
// errors. Since Nbd_Connect answers NBD_ERR_NOT_IMPLEMENTED here, NbdOpen returns an error before
// it builds an extent.
uint32 Nbd_Connect(const char *, int, uint32, NbdConnection **, NbdConnectionInfo *,
                   DiskLibError *)
{
    return NBD_ERR_NOT_IMPLEMENTED;
}

uint32 Nbd_Disconnect(NbdConnection *, DiskLibError *)
{
    return NBD_ERR_NOT_IMPLEMENTED;
}

uint32 Nbd_Read(NbdConnection *, uint64, struct iovec *, int, DiskLibError *)
{
    return NBD_ERR_NOT_IMPLEMENTED;
}

uint32 Nbd_Write(NbdConnection *, uint64, struct iovec *, int, DiskLibError *)
{
    return NBD_ERR_NOT_IMPLEMENTED;
}

// Leaves *value unwritten, so a caller must look at the code before it uses or frees the value.
uint32 Nbd_DBGet(NbdConnection *, const char *, char **)
{
    return NBD_ERR_NOT_IMPLEMENTED;
}

uint32 Nbd_DBSet(NbdConnection *, const char *, const char *)
{
    return NBD_ERR_NOT_IMPLEMENTED;
}

uint32 Nbd_DBGetAll(NbdConnection *, char ***)
{
    return NBD_ERR_NOT_IMPLEMENTED;
}

const char *Nbd_Err2MsgString(uint32 code)
{
    return NBD_Err2MsgString(code);
}

// Returns a pointer into the same text, so there is nothing to free. A text made of the marker,
// "abc)" and "No route" gives "No route"; one without the marker or the closing parenthesis comes
// back whole.
const char *Nbd_Err2String(uint32 code)
{
    const char *text = Nbd_Err2MsgString(code);
    if (strncmp(text, "@&!*@*@(", 8) == 0) {
        const char *close = strchr(text + 8, ')');
        if (close != NULL) {
            return close + 1;
        }
    }
    return text;
}

Bool Nbd_IsNbdName(const char *name)
{
    // The search for ":" starts behind the first "@": "a@b:c" is such a name, "a:b@c" is not, and
    // NULL is not either.
    const char *at = name != NULL ? strchr(name, '@') : NULL;
    return at != NULL && strchr(at + 1, ':') != NULL;
}

namespace {

// The generic extent must stay the first member, because AsNbd turns a pointer to it into a
// pointer to the whole structure by a plain cast.
struct NbdExtent {
    DiskLibExtent extent;
    NbdConnection *connection;
    NbdConnectionInfo info;
    char *name;
};

NbdExtent *AsNbd(DiskLibExtent *e)
{
    return (NbdExtent *)e;
}

// Code 19 carries the client's own disk-library error.
DiskLibError ClientError(uint32 code, DiskLibError clientErr)
{
    if (code == NBD_ERR_SUCCESS) {
        return DISKLIB_SUCCESS;
    }
    if (code == NBD_ERR_DISKLIB) {
        return clientErr;
    }
    // Only the low 24 bits of the code go into the error; 18, for instance, passes unchanged.
    return DiskLibMakeErrorFromNBD(code & 0xFFFFFF);
}

// The server knows the disk's size, so the descriptor line names no length, and the
// transport brings its own protection: other lines are refused.
DiskLibError NbdOpen(uint32 openFlags, int32, const char *location, const char *,
                     size_t clientSize, uint64 start, uint64 length, SectorCipher *dataKey,
                     DiskLibExtent **extent)
{
    *extent = NULL;
    if (start != 0 || length != 0 || dataKey != NULL) {
        Log("DISKLIB-NBD   : Refusing NBD extent at %llu of %llu sectors%s.\n",
            (unsigned long long)start, (unsigned long long)length,
            dataKey != NULL ? " with a data key" : "");
        return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
    NbdConnection *connection = NULL;
    NbdConnectionInfo info = {};
    DiskLibError clientErr = DISKLIB_SUCCESS;
    uint32 code = Nbd_Connect(location, 0, openFlags, &connection, &info, &clientErr);
    if (code != NBD_ERR_SUCCESS) {
        return ClientError(code, clientErr);
    }
    // Allocated only after the connection stands, so the failure return above has no memory to
    // release.
    NbdExtent *n = (NbdExtent *)DiskLibLayerAlloc(DISKLIB_LAYER_EXTENT, sizeof(NbdExtent),
                                                  &nbdExtentOps, clientSize);
    n->connection = connection;
    n->info = info;
    n->name = Util_SafeStrdup(location != NULL ? location : "");
    *extent = &n->extent;
    return DISKLIB_SUCCESS;
}

// The memory goes even when the disconnect fails, so the extent must not be used again whatever
// the result.
DiskLibError NbdClose(DiskLibExtent *e)
{
    NbdExtent *n = AsNbd(e);
    DiskLibError clientErr = DISKLIB_SUCCESS;
    uint32 code = Nbd_Disconnect(n->connection, &clientErr);
    free(n->name);
    free(n);
    return ClientError(code, clientErr);
}

// The transfer has ended when the client call returns, yet its result goes to the completion and
// the caller gets DISKLIB_ASYNC. startSector needs no shift, because NbdOpen refuses a start other
// than 0.
DiskLibError NbdRWv(DiskLibExtent *e, DiskLibLayer *, VMIOVec *iov,
                    DiskLibIOCompletion *completion, uint32)
{
    NbdExtent *n = AsNbd(e);
    DiskLibError clientErr = DISKLIB_SUCCESS;
    uint32 code = iov->read ? Nbd_Read(n->connection, iov->startSector, iov->entries,
                                       (int)iov->numEntries, &clientErr)
                            : Nbd_Write(n->connection, iov->startSector, iov->entries,
                                        (int)iov->numEntries, &clientErr);
    DiskLibError err = ClientError(code, clientErr);
    // A client error is passed on only if its category is DISKLIB_IOMGR; others are replaced by
    // the NBD error for code 19.
    if (code == NBD_ERR_DISKLIB && DISKLIB_ERR_CATEGORY(clientErr) != DISKLIB_IOMGR) {
        err = DiskLibMakeErrorFromNBD(code);
    }
    DiskLibIOCompletionReport(completion, iov->numBytes, err);
    return DISKLIB_ASYNC;
}

DiskLibError NbdGetInfo(DiskLibExtent *e, DiskLibExtentInfo **info)
{
    NbdExtent *n = AsNbd(e);
    *info = ForeignExtentInfoNew(n->name, n->info.capacity, n->info.size, DISKLIB_EXTENT_NBD);
    return DISKLIB_SUCCESS;
}

// Changes just the name that NbdGetInfo reports; the connection stays as it was opened.
DiskLibError NbdSetFileName(DiskLibExtent *e, const DiskLibExtentInfo *info)
{
    ForeignReplaceString(&AsNbd(e)->name, info->fileName);
    return DISKLIB_SUCCESS;
}

DiskLibError NbdGetLegacyInfo(DiskLibExtent *e, LegacyDiskInfo *info)
{
    NbdExtent *n = AsNbd(e);
    ForeignLegacyInfoBase(n->info.capacity, info);
    // Written after the base call so that the server's geometry is what stands in the answer.
    info->cylinders = (int32)n->info.cylinders;
    info->heads = (int32)n->info.heads;
    info->sectors = (int32)n->info.sectors;
    return DISKLIB_SUCCESS;
}

}  // namespace

// The extent must be one of this back-end, since the cast checks nothing. The connection still
// belongs to the extent and ends with NbdClose.
NbdConnection *Nbd_GetConnection(DiskLibExtent *extent)
{
    return AsNbd(extent)->connection;
}

// The entries are matched to the operations by position, so an entry added or moved must follow
// the order of DiskLibExtentOps.
const DiskLibExtentOps nbdExtentOps = {
    "nbd",
    NbdOpen,
    NbdClose,
    DiskLibExtentRWvMapWhole,
    NbdRWv,
    DiskLibExtentSuccessParam,
    DiskLibExtentSpaceFits,
    DiskLibExtentCreateNothing,
    DiskLibExtentNoExtentLine,
    DiskLibExtentEmptyFileName,
    DiskLibExtentNoDescriptorOffset,
    NbdGetInfo,
    NbdSetFileName,
    DiskLibExtentZeroFragmentation,
    DiskLibExtentDefragWhole,
    DiskLibExtentShrinkWhole,
    DiskLibExtentNoDataSize,
    DiskLibExtentCheckNothing,
    DiskLibExtentRepairNothing,
    DiskLibExtentFreeNothing,
    NbdGetLegacyInfo,
    DiskLibExtentNoSetLegacyInfo,
    DiskLibExtentNoWaitIO,
    DiskLibExtentIgnoreIOMode,
    DiskLibExtentNoFlush,
    DiskLibExtentRefuseInvalidate,
    DiskLibExtentMarkNothing,
    {},
};
