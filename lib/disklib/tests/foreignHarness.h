// A stand-in link for extent tests: it hands every span straight to the extent's transfer
// (as the link layer does for sectors stored in the extent) and records the spans' modes.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "extentOps.h"

namespace foreign_test {

struct TestLink {
    DiskLibLayer layer;
    std::vector<int32> modes;

    static DiskLibError Dispatch(DiskLibLayer *link, DiskLibLayer *chain, DiskLibExtent *extent,
                                 VMIOVec *iov, DiskLibIOCompletion *completion, int32 mode,
                                 SparseSpanHandler *, uint32 flags)
    {
        ((TestLink *)link)->modes.push_back(mode);
        return DiskLibExtentGetOps(extent)->RWv(extent, chain, iov, completion, flags);
    }
};

inline const DiskLibLinkOps testLinkOps = {"testLink", TestLink::Dispatch};

struct Done {
    int calls = 0;
    DiskLibError result = 0;
    static void Routine(void *data, DiskLibError result)
    {
        Done *d = (Done *)data;
        d->calls++;
        d->result = result;
    }
};

// One request through the extent's mapping; the buffer is split into two entries. The
// completion record must outlive the request when the manager defers completions.
struct Request {
    VMIOVec iov = {};
    struct iovec entries[2];
    DiskLibIOCompletion completion = {};
    Done done;

    Request(TestLink *link, DiskLibExtent *e, bool read, uint64 sector, std::string *data)
    {
        size_t half = data->size() / 2 / 512 * 512;
        entries[0] = {&(*data)[0], half};
        entries[1] = {&(*data)[half], data->size() - half};
        iov.read = read;
        iov.startSector = sector;
        iov.numSectors = data->size() / 512;
        iov.numBytes = data->size();
        iov.numEntries = 2;
        iov.entries = entries;
        completion.bytesOutstanding = data->size();
        completion.routine = Done::Routine;
        completion.data = &done;
        link->layer.kind = DISKLIB_LAYER_LINK;
        link->layer.ops = &testLinkOps;
        EXPECT_EQ(DiskLibExtentGetOps(e)->RWvMap(e, &link->layer, NULL, &iov, &completion, NULL, 0),
                  (DiskLibError)DISKLIB_ASYNC);
    }
};

// A synchronous transfer; returns the request's result (fails the test when it never ends).
inline DiskLibError Transfer(DiskLibExtent *e, bool read, uint64 sector, std::string *data,
                             TestLink *link = nullptr)
{
    TestLink local = {};
    Request r(link != nullptr ? link : &local, e, read, sector, data);
    EXPECT_EQ(r.done.calls, 1);
    return r.done.result;
}

}  // namespace foreign_test
