// The zero back-end: sectors without storage that read as zeros and drop writes.
#include <stdlib.h>
#include <string.h>

#include "extentOps.h"
#include "log.h"

namespace {

struct ZeroExtent {
    DiskLibExtent extent;
    uint64 length;  // sectors
};

DiskLibError ZeroExtentOpen(uint32, int32, const char *, const char *, size_t clientSize,
                            uint64, uint64 length, SectorCipher *, DiskLibExtent **extent)
{
    ZeroExtent *z = (ZeroExtent *)DiskLibLayerAlloc(DISKLIB_LAYER_EXTENT, sizeof(ZeroExtent),
                                                    &zeroExtentOps, clientSize);
    z->length = length;
    *extent = &z->extent;
    return DISKLIB_SUCCESS;
}

DiskLibError ZeroExtentClose(DiskLibExtent *e)
{
    free(e);
    return DISKLIB_SUCCESS;
}

DiskLibError ZeroExtentRWv(DiskLibExtent *, DiskLibLayer *, VMIOVec *iov,
                           DiskLibIOCompletion *completion, uint32)
{
    if (iov->read) {
        IOV_Zero(iov);
    } else {
        Log("DISKLIB-ZERO  : Writing to Zero extent!\n");
    }
    DiskLibIOCompletionReport(completion, iov->numBytes, DISKLIB_SUCCESS);
    return DISKLIB_ASYNC;
}

DiskLibError ZeroExtentMakeExtentLine(const DiskLibExtentCreateParam *, const char *, char **line)
{
    *line = strdup("ZERO\n");
    return DISKLIB_SUCCESS;
}

// The size is the extent's length, so that shrinking and defragmenting a link count the same
// bytes that the link expects from it.
DiskLibError ZeroExtentGetInfo(DiskLibExtent *e, DiskLibExtentInfo **info)
{
    DiskLibExtentInfo *i = (DiskLibExtentInfo *)calloc(1, sizeof *i);
    i->type = DISKLIB_EXTENT_ZERO;
    i->size = ((ZeroExtent *)e)->length;
    *info = i;
    return DISKLIB_SUCCESS;
}

}  // namespace

const DiskLibExtentOps zeroExtentOps = {
    "Zero",
    ZeroExtentOpen,
    ZeroExtentClose,
    DiskLibExtentRWvMapWhole,
    ZeroExtentRWv,
    DiskLibExtentSuccessParam,
    DiskLibExtentSpaceFits,
    DiskLibExtentCreateNothing,
    ZeroExtentMakeExtentLine,
    DiskLibExtentEmptyFileName,
    DiskLibExtentNoDescriptorOffset,
    ZeroExtentGetInfo,
    DiskLibExtentKeepFileName,
    DISKLIB_EXTENT_NO_MAINTENANCE,
    DiskLibExtentNoWaitIO,
    DiskLibExtentIgnoreIOMode,
    DiskLibExtentNoFlush,
    DiskLibExtentRefuseInvalidate,
    DiskLibExtentMarkNothing,
    {},
};
