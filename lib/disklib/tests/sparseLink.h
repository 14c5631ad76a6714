// A link that serves an extent's own grains and reads everything else as zeros: enough to
// drive the sparse back-end where no parent disk matters (fuzzing, benchmarks).
#pragma once

#include "sparseExtent.h"

inline DiskLibError SparseOwnSpansDispatch(DiskLibLayer *, DiskLibLayer *chain,
                                           DiskLibExtent *extent, VMIOVec *iov,
                                           DiskLibIOCompletion *completion, int32 mode,
                                           SparseSpanHandler *, uint32)
{
    if (mode == DISKLIB_SPAN_PRESENT || !iov->read) {
        SparseRWv(extent, chain, iov, completion, 0);
    } else {
        IOV_Zero(iov);
        DiskLibIOCompletionReport(completion, iov->numBytes, DISKLIB_SUCCESS);
    }
    return DISKLIB_ASYNC;
}

inline DiskLibLayer SparseOwnSpansLink()
{
    static const DiskLibLinkOps ops = {"ownSpans", SparseOwnSpansDispatch};
    return DiskLibLayer{DISKLIB_LAYER_LINK, sizeof(DiskLibLayer), &ops, NULL};
}
