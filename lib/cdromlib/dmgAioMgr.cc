// The disk-image reader's I/O wrapper over an AIO manager handle.
#include <vector>

#include "aioMgr.h"
#include "dmg.h"
#include "log.h"

namespace {

// Bound on reads in flight per wrapper; one more fails at once.
const size_t kRequestRecords = 64;

struct DMGAioRequest {
    DMGIOCompletion completion;
    void *context;
    uint64 expected;
};

struct DMGAioIO {
    // Must stay the first member, because Of() casts the DMGIO pointer straight to this type.
    DMGIO io;
    AIOMgrHandle *handle;
    std::vector<DMGAioRequest *> free;
    // Sized once at open and not resized after, since free and the queued requests point into it.
    std::vector<DMGAioRequest> records;
};

DMGAioIO *Of(DMGIO *io)
{
    return reinterpret_cast<DMGAioIO *>(io);
}

int64 GetSize(DMGIO *io)
{
    uint64 size = 0;
    return AIOMGR_IS_SUCCESS(AIOMgr_GetSize(Of(io)->handle, &size)) ? (int64)size : -1;
}

void ReadDone(void *data, void *cookie, uint64 bytes, int, AIOMgrResult result)
{
    DMGAioIO *w = (DMGAioIO *)data;
    DMGAioRequest *r = (DMGAioRequest *)cookie;
    // The record is copied and given back first, so a completion that starts another read finds a
    // free record even when all 64 were in flight.
    DMGAioRequest done = *r;
    w->free.push_back(r);
    done.completion(done.context, AIOMGR_IS_SUCCESS(result) && bytes == done.expected);
}

void Read(DMGIO *io, const struct iovec *iov, int count, uint64 offset, DMGIOCompletion completion,
          void *context)
{
    DMGAioIO *w = Of(io);
    if (w->free.empty()) {
        completion(context, FALSE);
        return;
    }
    DMGAioRequest *r = w->free.back();
    w->free.pop_back();
    uint64 total = 0;
    // ReadDone compares the byte count with this sum, so a short read counts as a failure.
    for (int i = 0; i < count; i++) {
        total += iov[i].iov_len;
    }
    *r = {completion, context, total};
    AIOMgr_Queue(w->handle, iov, count, FALSE, offset, total, r, ReadDone, w);
}

Bool Poll(DMGIO *io)
{
    return AIOMgr_Wait(Of(io)->handle, FALSE, NULL);
}

void Close(DMGIO *io)
{
    // Queued requests carry pointers to w and its records, so the poll must come before the
    // delete.
    Poll(io);
    delete Of(io);
}

const DMGIOOps kOps = {GetSize, Read, Poll, Close};

}  // namespace

DMGIO *DMGAioMgr_Open(AIOMgrHandle *handle)
{
    DMGAioIO *w = new (std::nothrow) DMGAioIO;
    if (w == NULL) {
        Warning("%s: Unable to allocate an image.\n", "DMGAioMgr_Open");
        return NULL;
    }
    w->io.ops = &kOps;
    w->handle = handle;
    w->records.resize(kRequestRecords);
    for (DMGAioRequest &r : w->records) {
        w->free.push_back(&r);
    }
    return &w->io;
}
