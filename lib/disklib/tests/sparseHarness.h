// Drives the sparse back-end without the link and chain layers: a link that serves the
// spans an extent hands back (its own data, the parent's or zeros) and a chain whose parent
// is a byte string, with its reads recorded and optionally held back.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sparseExtent.h"
#include "sparseUtil.h"
#include "testSupport.h"

namespace sparsetest {

// Plays the layers around a sparse extent so that a test can send it a request and see the result
// at once. Transfer wraps the data in a Request and calls RWvMap, whose spans come to Dispatch;
// that passes them to the extent's RWv or fills the buffers itself. Parent data is reached through
// Capacity and Read, which the Harness constructor registers and which find their Harness again
// with From. Completions end in Done, which Transfer inspects. The registration is shared, so keep
// one Harness alive at a time.
struct Harness;

// Holds pointers only: the vector and the completion must stay alive until ReleaseHeld has
// reported them.
struct HeldRead {
    VMIOVec *iov;
    DiskLibIOCompletion *completion;
};

struct Harness {
    DiskLibLayer link = {};   // first: the link object
    DiskLibLayer chain = {};  // the chain object handed to the extent
    std::string parent;       // the parent's data; empty: no parent (zeros)
    // Set separately from parent: it does not follow parent.size().
    uint64 parentCapacity = 0;
    std::vector<std::pair<uint64, uint64>> parentReads;  // disk sector, sectors
    bool holdParentReads = false;
    std::vector<HeldRead> held;

    // Steps back from the embedded layer to the Harness around it, choosing the offset by kind.
    // The kind must therefore be set before a layer is handed out, as the constructor does.
    static Harness *From(DiskLibLayer *layer)
    {
        return layer == nullptr ? nullptr
                                : (Harness *)((char *)layer - (layer->kind == DISKLIB_LAYER_LINK
                                                                   ? offsetof(Harness, link)
                                                                   : offsetof(Harness, chain)));
    }

    // Treats startSector as a sector of the parent and pads with zeros past its end. With a
    // 1000-byte parent, a 1024-byte read at sector 1 copies bytes 512 to 999 and leaves 536 zeros.
    void FillFromParent(VMIOVec *iov)
    {
        uint64 offset = iov->startSector * 512;
        std::string bytes(iov->numBytes, '\0');
        if (offset < parent.size()) {
            memcpy(&bytes[0], parent.data() + offset,
                   std::min<uint64>(bytes.size(), parent.size() - offset));
        }
        IOV_WriteBufToIov((const uint8 *)bytes.data(), bytes.size(), iov->entries,
                          (int)iov->numEntries);
    }

    void ReleaseHeld()
    {
        std::vector<HeldRead> reads;
        // Emptied first, because a completion may issue another parent read that lands in held;
        // growing the vector during the loop would invalidate it. Such a read waits for the next
        // call.
        reads.swap(held);
        for (HeldRead &r : reads) {
            FillFromParent(r.iov);
            DiskLibIOCompletionReport(r.completion, r.iov->numBytes, DISKLIB_SUCCESS);
        }
    }

    static DiskLibError Dispatch(DiskLibLayer *link, DiskLibLayer *chain, DiskLibExtent *extent,
                                 VMIOVec *iov, DiskLibIOCompletion *completion, int32 mode,
                                 SparseSpanHandler *, uint32 flags)
    {
        Harness *h = From(link);
        if (mode == DISKLIB_SPAN_PRESENT || !iov->read) {
            DiskLibExtentGetOps(extent)->RWv(extent, chain, iov, completion, flags);
        } else {
            if (mode == DISKLIB_SPAN_ABSENT && !h->parent.empty()) {
                // The span counts sectors from the extent's start, the parent from the disk's:
                // with start 4096, sector 10 becomes 4106. The copy shares the entries, so the
                // data still lands in the caller's buffers.
                VMIOVec copy = *iov;
                copy.startSector += AsSparse(extent)->start;
                h->FillFromParent(&copy);
            } else {
                // Absent spans without a parent end here too, as does a read in any other mode.
                IOV_Zero(iov);
            }
            DiskLibIOCompletionReport(completion, iov->numBytes, DISKLIB_SUCCESS);
        }
        return DISKLIB_ASYNC;
    }

    static DiskLibError Capacity(DiskLibLayer *chain, uint64 *sectors)
    {
        *sectors = From(chain)->parentCapacity;
        return DISKLIB_SUCCESS;
    }

    static DiskLibError Read(DiskLibLayer *chain, VMIOVec *iov, DiskLibIOCompletion *completion,
                             uint32)
    {
        Harness *h = From(chain);
        // Recorded before the hold check, so held reads show up here as well.
        h->parentReads.push_back({iov->startSector, iov->numSectors});
        if (h->holdParentReads) {
            h->held.push_back({iov, completion});
            return DISKLIB_ASYNC;
        }
        h->FillFromParent(iov);
        DiskLibIOCompletionReport(completion, iov->numBytes, DISKLIB_SUCCESS);
        return DISKLIB_ASYNC;
    }

    Harness()
    {
        static const DiskLibLinkOps ops = {"testLink", Dispatch};
        link.kind = DISKLIB_LAYER_LINK;
        link.ops = &ops;
        chain.kind = DISKLIB_LAYER_CHAIN;
        static const SparseChainAccess access = {Capacity, Read};
        SparseSetChainAccess(&access);
    }
    // Unregisters the table, which has no link to a particular Harness; a second one still in use
    // would lose its parent access.
    ~Harness() { SparseSetChainAccess(nullptr); }

    // The chain to hand to requests: none when there is no parent.
    DiskLibLayer *Chain() { return parent.empty() ? nullptr : &chain; }
};

struct Done {
    int calls = 0;
    DiskLibError result = 0;
    static void Routine(void *data, DiskLibError result)
    {
        Done *d = (Done *)data;
        // Counted rather than flagged, so that a completion reported twice is noticed.
        d->calls++;
        d->result = result;
    }
};

// A request in flight: its vector, entries and completion stay alive with it.
struct Request {
    VMIOVec iov = {};
    struct iovec entries[2];
    DiskLibIOCompletion completion = {};
    Done done;

    Request(bool read, uint64 sector, std::string *data)
    {
        // Rounds the split down to a sector: 1536 bytes become 512 and 1024, while a single sector
        // gives an empty first entry and 512 bytes in the second.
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
        // Points into this object, as iov.entries does, so a Request must not be copied or moved
        // while in flight.
        completion.data = &done;
    }
};

// One request through RWvMap and the harness link; returns its result.
inline DiskLibError Transfer(Harness *h, DiskLibExtent *e, bool read, uint64 sector,
                             std::string *data)
{
    Request r(read, sector, data);
    EXPECT_EQ(
        DiskLibExtentGetOps(e)->RWvMap(e, &h->link, h->Chain(), &r.iov, &r.completion, nullptr, 0),
        (DiskLibError)DISKLIB_ASYNC);
    // The Request lives on this stack frame, so it has to complete before RWvMap returns. Don't
    // use this for reads that holdParentReads would park.
    EXPECT_EQ(r.done.calls, 1);
    return r.done.calls == 1 ? r.done.result : DiskLib_MakeError(DISKLIB_IOMGR, 0);
}

inline DiskLibError Read(Harness *h, DiskLibExtent *e, uint64 sector, uint64 sectors,
                         std::string *out)
{
    // Filled with a non-zero byte so that a range the extent leaves untouched can't pass for
    // zeros.
    out->assign(sectors * 512, '\x55');
    return Transfer(h, e, true, sector, out);
}

inline DiskLibError Write(Harness *h, DiskLibExtent *e, uint64 sector, std::string data)
{
    return Transfer(h, e, false, sector, &data);
}

inline DiskLibError Open(const std::string &path, DiskLibExtent **e,
                         uint32 flags = DISKLIB_OPEN_BUFFERED, uint64 start = 0,
                         SectorCipher *key = nullptr)
{
    std::string line = "RW 0 SPARSE \"" + path + "\"";
    return sparseExtentOps.Open(flags, 0, line.c_str(), "", sizeof(void *), start, 0, key, e);
}

inline std::string Pattern(size_t bytes, uint8 seed)
{
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; i++) {
        // The i / 512 term tells sectors apart: 512 * 7 is a multiple of 256, so without it every
        // sector would be the same. With seed 1, sector 0 starts with 1 and sector 1 with 2.
        s[i] = (char)(seed + i * 7 + i / 512);
    }
    return s;
}

// The whole extent as one byte string.
inline std::string ReadAll(Harness *h, DiskLibExtent *e)
{
    std::string out;
    EXPECT_EQ(Read(h, e, 0, AsSparse(e)->capacity, &out), (DiskLibError)DISKLIB_SUCCESS);
    return out;
}

// The library started for a test, its tunables restored afterwards, a folder and a harness.
class SparseFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DiskLib_Init());
        saved_ = *DiskLib_Tunables();
    }
    void TearDown() override
    {
        *DiskLib_Tunables() = saved_;
        DiskLib_Exit();
    }

    ombrix::test::TempDir dir_;
    Harness harness_;
    DiskLibTunables saved_;
};

// A new extent of our own: capacity and grain in sectors.
inline DiskLibError Create(const std::string &path, uint64 capacity, uint64 grain = 128,
                           bool stream = false, uint64 descSectors = 0)
{
    DiskLibExtentCreateParam p = {};
    p.backingFile = (char *)path.c_str();
    p.length = capacity;
    p.u.sparse.grainSize = grain;
    p.u.sparse.embeddedDescSize = descSectors;
    p.u.sparse.sparseLegacyType = DISKLIB_SPARSE_NEW;
    p.u.sparse.streamOptimized = stream;
    p.u.sparse.compression = stream ? GRAIN_COMPRESSION_DEFLATE : 0;
    return SparseCreate(&p, nullptr, 0, nullptr);
}

// Rewrites the header of an extent file in place.
inline void PatchHeader(const std::string &path, const std::function<void(SparseHeader *)> &edit)
{
    std::string file = ombrix::test::ReadFile(path);
    SparseHeader h;
    memcpy(&h, file.data(), sizeof h);
    edit(&h);
    file.replace(0, sizeof h, std::string((const char *)&h, sizeof h));
    // Opening with "wb" truncates the file, which is why all of it was read first and is written
    // back, not just the header.
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
}

inline void PatchU32(const std::string &path, uint64 offset, uint32 value)
{
    FILE *f = fopen(path.c_str(), "r+b");
    fseek(f, (long)offset, SEEK_SET);
    // Stored in the host's byte order; "r+b" leaves the rest of the file as it is.
    fwrite(&value, 4, 1, f);
    fclose(f);
}

// For the shell commands of the tests; the path must not contain a single quote itself.
inline std::string Quote(const std::string &path)
{
    return "'" + path + "'";
}

}  // namespace sparsetest
