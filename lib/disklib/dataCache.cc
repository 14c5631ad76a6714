// The page cache of an open disk. Reads are served from pages, which are read from the chain
// in runs, save long reads over pages it does not hold, which go to the chain whole;
// sequential streams get pages read ahead of them; writes go to the chain at once
// and are laid over the cached pages they touch, so no read ever overtakes an earlier
// overlapping write. Completions may run before the submitting call returns: every list
// and count is consistent whenever the cache submits.
#include "dataCache.h"

#include <stdlib.h>
#include <string.h>

#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "chain.h"
#include "log.h"
#include "panic.h"
#include "util.h"
#include "utilMem.h"
#include "vm_assert.h"

#define CACHE "DISKLIB-CACHE :"

namespace {

// DEMAND picks the list a page is on. A page in the table is QUEUED (waiting in the read-ahead
// queue), BUSY (its chain read is not yet processed) or VALID (its buffer may be served). FINAL
// marks a short page at the disk's end, whose buffer is too small to be reused for another page.
enum : uint32 {
    PAGE_DEMAND = 0x1,
    PAGE_HASHED = 0x2,
    PAGE_BUSY = 0x4,
    PAGE_VALID = 0x8,
    PAGE_READAHEAD = 0x10,
    PAGE_FINAL = 0x20,
    PAGE_QUEUED = 0x40,
    PAGE_RUNSTART = 0x80,
};

constexpr size_t kSpareLimit = 64;

// DISKLIB_ASYNC means the outcome is still pending, so it counts as neither success nor failure
// here.
DiskLibError Failure(DiskLibError status)
{
    return status != DISKLIB_ASYNC && !DISKLIB_IS_SUCCESS(status);
}

// One caller's request while the cache holds it, with its own copy of the caller's vector
// (which may live only until the submitting call returns).
struct Request {
    VMIOVec *iov;
    DiskLibIOCompletion *completion;
    uint64 remaining;  // bytes still to deliver
    // The submitter holds the first reference and each waiter adds one, so the request outlives a
    // completion that runs inside the submitting call.
    int refs = 1;
    // Guards against reporting twice: one request can have waiters on several pages, and more than
    // one of them may try to finish it.
    Bool finished = FALSE;

    Request(const VMIOVec *caller, DiskLibIOCompletion *c)
        : iov(IOV_Duplicate(caller)), completion(c), remaining(caller->numBytes)
    {
    }
    ~Request() { IOV_Free(iov); }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
};

// One request's stake in one page. The order of waiters in the page's list is the order of the
// requests, and it decides which writes a read has to see.
struct Waiter {
    Request *req;  // NULL once a completed write handed its result over
    Bool write;
    uint64 reqStart;  // the request's first sector
    uint64 requestBytes;
    uint8 *bounce = NULL;  // a write's data for a page being read
    uint64 bounceStart = 0;
    uint64 bounceBytes = 0;
    // Bytes already placed in the caller's buffers for this page but not yet taken off the
    // request's remaining count; Retire does that once no earlier overlapping write is pending.
    uint64 copied = 0;
    // For a write, stays DISKLIB_ASYNC until the chain reports; ReadDone looks at it to tell a
    // finished write from one still under way.
    DiskLibError status = DISKLIB_ASYNC;
};

// A page owns its buffer. The iov and entry describe a read of just this page, so a run of one
// page needs no vector of its own; pos is the page's place in its list and must be renewed
// whenever the page is moved.
struct Page {
    uint64 number;
    uint32 bytes;
    uint32 flags;
    uint8 *buf;
    VMIOVec iov;
    struct iovec entry;
    std::list<Waiter *> waiters;  // oldest first
    // Writes counted here are moved to the cache's inflight table if the page is released before
    // they finish.
    int writesInFlight = 0;
    std::list<Page *>::iterator pos;
};

}  // namespace

struct DataCache {
    DiskLibHandleInt *handle;
    std::string name;
    DataCacheParams params;
    // Log2 of the page size in sectors: with 16-sector pages the shift is 4, and sector 200 falls
    // in page 12.
    uint32 pageShift;
    uint64 demandLimit;
    uint64 raLimit;
    uint64 grainPages;
    uint64 capacity;
    uint64 diskPages;
    uint64 readRequests = 0;
    // Counts read-ahead runs only; demand runs do not use up the slots that SubmitQueued checks.
    uint32 raInFlight = 0;
    uint32 ioFlags;
    // Holds queued and busy pages as well as valid ones, so a second request for a page finds the
    // first one's read instead of starting another.
    std::unordered_map<uint64, Page *> pages;
    std::list<Page *> demand;  // most recently used first
    std::list<Page *> readAhead;
    // Ordered by page number, which lets SubmitQueued build consecutive runs from its front and
    // DropQueuedOutside cut from either end.
    std::map<uint64, Page *> queue;
    // A page number has its writes counted either here or in its Page, not in both: reads that
    // meet an entry here bypass the cache, and read-ahead declines the stretch, so no page is
    // created while its number is listed.
    std::unordered_map<uint64, int> inflight;  // writes over pages without a copy
    std::vector<Page *> spare;
    size_t spareLimit = kSpareLimit;
    Bool raOn;
    uint64 minRA, maxRA, raSize, tolerance, maxRunPages, listGrowStep, listLimitCap,
        extensionCap;
    uint64 directPages;  // the shortest read that bypasses the pages
    // Sequential state in pages, except prevStart and prevSectors, which are in sectors:
    // expectedNext is the page where the stream should go on, and windowEnd is how far read-ahead
    // has been planned.
    uint64 expectedNext = 0, windowEnd = 0, prevStart = 0, prevSectors = 0, prevBytes = 0;
    int32 extraBudget = 0;
};

namespace {

typedef std::vector<Waiter *> DoneList;

uint64 Max(uint64 a, uint64 b)
{
    return a > b ? a : b;
}

uint64 Min(uint64 a, uint64 b)
{
    return a < b ? a : b;
}

DiskChain *ChainOf(DataCache *c)
{
    return (DiskChain *)c->handle->chain;
}

uint64 PageStart(const DataCache *c, const Page *p)
{
    return p->number << c->pageShift;
}

uint64 PageSectors(const Page *p)
{
    return p->bytes / DISKLIB_SECTOR_SIZE;
}

// The creator's reference and the waiters' references go through here; the request must not be
// touched after the call unless the caller holds another reference.
void Unref(Request *r)
{
    if (--r->refs == 0) {
        delete r;
    }
}

void FinishRequest(Request *r, DiskLibError status)
{
    if (r->finished) {
        return;
    }
    // Set before the report, because the completion may call back into the cache.
    r->finished = TRUE;
    DiskLibIOCompletion *c = r->completion;
    DiskLibIOCompletionReport(c, c->bytesOutstanding, status);
}

// Sector ranges [start, start + sectors) of the page and of a request.
Bool Overlaps(uint64 s1, uint64 n1, uint64 s2, uint64 n2)
{
    // Half-open ranges: sectors [8, 16) and [16, 24) touch but do not overlap.
    return s1 < s2 + n2 && s2 < s1 + n1;
}

uint64 RequestSectors(const Waiter *w)
{
    return (w->requestBytes + DISKLIB_SECTOR_SIZE - 1) / DISKLIB_SECTOR_SIZE;
}

// An earlier write waiter on the page overlaps the read waiter's request.
Bool EarlierWriteOverlaps(const Page *p, const Waiter *read)
{
    for (const Waiter *w : p->waiters) {
        if (w == read) {
            return FALSE;
        }
        if (w->write && Overlaps(w->reqStart, RequestSectors(w), read->reqStart,
                                 RequestSectors(read))) {
            return TRUE;
        }
    }
    return FALSE;
}

// Copies the page's part of the request into the request's buffers.
uint64 CopyToRequest(const DataCache *c, const Page *p, Request *r)
{
    // Only the intersection is copied. With 16-sector pages, page 12 covers sectors 192 to 207;
    // for a request of 200 to 215 it yields 200 to 207, read from 8 sectors into the page and
    // stored at the start of the request.
    uint64 ps = PageStart(c, p), pe = ps + PageSectors(p);
    uint64 rs = r->iov->startSector, re = rs + r->iov->numSectors;
    uint64 from = ps > rs ? ps : rs, to = pe < re ? pe : re;
    if (from >= to) {
        return 0;
    }
    return IOV_WriteBufToIovPlus(p->buf + (from - ps) * DISKLIB_SECTOR_SIZE,
                                 (to - from) * DISKLIB_SECTOR_SIZE, r->iov->entries,
                                 (int)r->iov->numEntries, (from - rs) * DISKLIB_SECTOR_SIZE);
}

// Copies the request's data for the sectors [from, to) into dest.
void CopyFromRequest(const Request *r, uint64 from, uint64 to, uint8 *dest)
{
    IOV_WriteIovToBufPlus(r->iov->entries, (int)r->iov->numEntries, dest,
                          (to - from) * DISKLIB_SECTOR_SIZE,
                          (from - r->iov->startSector) * DISKLIB_SECTOR_SIZE);
}

Waiter *AddWaiter(Page *p, Request *r, Bool write)
{
    // Request start and size are copied into the waiter, since a finished write's waiter can stay
    // on a busy page after its request pointer has been cleared.
    Waiter *w = new Waiter{r, write, r->iov->startSector, r->iov->numBytes};
    r->refs++;
    p->waiters.push_back(w);
    return w;
}

void FreeWaiter(Waiter *w)
{
    free(w->bounce);
    // The pointer is NULL when WriteDone has already given up the reference for a page that was
    // still being read.
    if (w->req != NULL) {
        Unref(w->req);
    }
    delete w;
}

void ReleaseWaiter(Page *p, Waiter *w)
{
    p->waiters.remove(w);
    FreeWaiter(w);
}

// Chosen by the flag, so a page must be erased from its old list before PAGE_DEMAND is changed;
// Read does it in that order.
std::list<Page *> &ListOf(DataCache *c, Page *p)
{
    return (p->flags & PAGE_DEMAND) ? c->demand : c->readAhead;
}

Page *Lookup(DataCache *c, uint64 number)
{
    auto it = c->pages.find(number);
    if (it == c->pages.end() || !(it->second->flags & (PAGE_BUSY | PAGE_VALID | PAGE_QUEUED))) {
        return NULL;
    }
    return it->second;
}

uint8 *NewBuffer(size_t bytes)
{
    // Aligned to 4096 bytes, and a failed allocation panics, so callers do not check for NULL.
    void *buf = NULL;
    if (posix_memalign(&buf, 4096, bytes) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    memset(buf, 0, bytes);
    return (uint8 *)buf;
}

// Creates the page as busy and enters it in its list and the table at once. The caller must then
// submit it or turn it into a queued page, for ReleasePage refuses busy pages.
Page *NewPage(DataCache *c, uint64 number, uint32 flags)
{
    uint64 start = number << c->pageShift;
    // The last page is cut at the capacity: on a disk of 1000 sectors with 128-sector pages, page
    // 7 starts at 896 and has 104 sectors.
    uint64 sectors = c->capacity - start < c->params.pageSize ? c->capacity - start
                                                               : c->params.pageSize;
    Page *p;
    if (sectors < c->params.pageSize) {
        p = new Page{};
        p->bytes = (uint32)(sectors * DISKLIB_SECTOR_SIZE);
        p->buf = NewBuffer(p->bytes);
        flags |= PAGE_FINAL;
    } else if (!c->spare.empty()) {
        // A reused buffer still holds its former page's data. That is harmless because the page is
        // not marked valid before its chain read has filled the buffer.
        p = c->spare.back();
        c->spare.pop_back();
        p->writesInFlight = 0;
        p->waiters.clear();
    } else {
        p = new Page{};
        p->bytes = c->params.pageSize * DISKLIB_SECTOR_SIZE;
        p->buf = NewBuffer(p->bytes);
    }
    p->number = number;
    p->flags = flags | PAGE_BUSY | PAGE_HASHED;
    p->entry = {p->buf, p->bytes};
    p->iov = VMIOVec{TRUE, start, sectors, p->bytes, 1, &p->entry, NULL};
    std::list<Page *> &list = ListOf(c, p);
    list.push_front(p);
    p->pos = list.begin();
    c->pages[number] = p;
    return p;
}

void DetachWaiters(DataCache *c, Page *p, DiskLibError status, DoneList *done);

// Does nothing for a page that is busy, queued or on demand with a read waiting, so callers that
// must get rid of a page go through DropPage, which clears those states first. Otherwise the page
// may be freed and the pointer must not be used again.
void ReleasePage(DataCache *c, Page *p, DoneList *done)
{
    if (p->flags & (PAGE_BUSY | PAGE_QUEUED)) {
        return;
    }
    if (p->flags & PAGE_DEMAND) {
        for (const Waiter *w : p->waiters) {
            if (!w->write) {
                return;
            }
        }
    }
    DetachWaiters(c, p, DiskLib_MakeError(DISKLIB_INVAL, 0), done);
    c->pages.erase(p->number);
    ListOf(c, p).erase(p->pos);
    // The chain still has these writes. Moving the count keeps later reads off this number until
    // they finish, and lets CountWriteOff find them.
    if (p->writesInFlight > 0) {
        c->inflight[p->number] += p->writesInFlight;
    }
    // Only full-size buffers are kept for reuse, up to spareLimit; a short final page is always
    // freed.
    if (!(p->flags & PAGE_FINAL) && c->spare.size() < c->spareLimit) {
        p->flags = PAGE_FINAL;
        c->spare.push_back(p);
    } else {
        free(p->buf);
        delete p;
    }
}

// Read waiters fail with status (their request's waiters elsewhere go too); the others are
// released.
void DetachWaiters(DataCache *c, Page *p, DiskLibError status, DoneList *done)
{
    while (!p->waiters.empty()) {
        Waiter *w = p->waiters.front();
        p->waiters.pop_front();
        if (w->write || w->req == NULL) {
            FreeWaiter(w);
            continue;
        }
        // This waiter goes to the done list and carries the result. It keeps its reference, so the
        // request survives until CompleteDone has reported.
        w->status = status;
        Request *r = w->req;
        uint64 first = r->iov->startSector >> c->pageShift;
        uint64 last = (r->iov->startSector + r->iov->numSectors - 1) >> c->pageShift;
        // The same request's read waiters on its other pages are removed here, so a failed request
        // leaves one waiter on the done list and later completions do not copy into buffers the
        // caller has got back.
        for (uint64 n = first; n <= last; n++) {
            auto it = c->pages.find(n);
            if (it == c->pages.end() || it->second == p) {
                continue;
            }
            std::list<Waiter *> &ws = it->second->waiters;
            for (auto wi = ws.begin(); wi != ws.end();) {
                if ((*wi)->req == r && !(*wi)->write) {
                    FreeWaiter(*wi);
                    wi = ws.erase(wi);
                } else {
                    ++wi;
                }
            }
        }
        done->push_back(w);
    }
}

// Removes a page whatever its state. Waiters are collected in the done list and not completed
// here, so the caller can finish its own walk over the cache before any completion runs.
void DropPage(DataCache *c, Page *p, DiskLibError status, DoneList *done)
{
    if (p->flags & PAGE_QUEUED) {
        // The queue entry must go first: SubmitQueued would otherwise pick up a page that has been
        // freed.
        c->queue.erase(p->number);
        p->flags &= ~PAGE_QUEUED;
        ReleasePage(c, p, done);
        return;
    }
    // With BUSY cleared and the waiters detached, ReleasePage has no reason left to keep the page.
    p->flags &= ~(PAGE_BUSY | PAGE_VALID);
    DetachWaiters(c, p, status, done);
    ReleasePage(c, p, done);
}

// Moves a retired read waiter's bytes to its request.
void Retire(Page *p, Waiter *w, DoneList *done)
{
    Request *r = w->req;
    // A read is retired once per page it waits on, so the copied counts add up to the request's
    // size and cannot exceed what remains.
    VERIFY(r != NULL && !w->write && w->copied <= r->remaining);
    r->remaining -= w->copied;
    // Other pages still owe data. Only the waiter that brings the count to zero goes to the done
    // list and finishes the request.
    if (r->remaining != 0) {
        ReleaseWaiter(p, w);
        return;
    }
    w->status = DISKLIB_SUCCESS;
    p->waiters.remove(w);
    done->push_back(w);
}

// Call this last, after the lists and counts are settled, because each report may submit new
// requests to the same cache. The done list is local to the caller, so such nested calls cannot
// disturb the walk.
void CompleteDone(DoneList *done)
{
    for (Waiter *w : *done) {
        Request *r = w->req;
        if (r != NULL && (r->remaining == 0 || Failure(w->status))) {
            FinishRequest(r, w->status);
        }
        FreeWaiter(w);
    }
    done->clear();
}

struct Submission;
typedef void (*SubmissionDone)(Submission *s, DiskLibError status);

// A submission to the chain with a completion routine of the cache.
struct Submission {
    DataCache *cache;
    SubmissionDone done;
    DiskLibIOCompletion completion;
    std::vector<Page *> run;
    VMIOVec *vector = NULL;  // a multi-page run's own vector
    Request *write = NULL;
    uint64 first = 0, last = 0;
    Bool readAhead = FALSE;
};

void SubmissionRoutine(void *data, DiskLibError status)
{
    Submission *s = (Submission *)data;
    s->done(s, status);
}

// The done routine is called by the chain through SubmissionRoutine or, when the chain answers at
// once, from here. In both cases it may have run by the time this returns, so callers must not use
// the submission afterwards.
void DoRWv(DataCache *c, VMIOVec *iov, Submission *s, SubmissionDone done)
{
    s->cache = c;
    s->done = done;
    s->completion = {};
    s->completion.bytesOutstanding = iov->numBytes;
    s->completion.routine = SubmissionRoutine;
    s->completion.data = s;
    DiskLibError err = DiskChainRWv(ChainOf(c), iov, &s->completion, c->ioFlags);
    if (err != DISKLIB_ASYNC) {
        Log(CACHE "DoRWv: '%s' %s(%llu:%llu) error %d\n", c->name.c_str(), iov->read ? "R" : "W",
            (unsigned long long)iov->startSector, (unsigned long long)iov->numSectors, err);
        done(s, err);
    }
}

void SubmitQueued(DataCache *c);
void ExtendReadAhead(DataCache *c);

void ReadDone(Submission *s, DiskLibError status)
{
    DataCache *c = s->cache;
    if (s->readAhead) {
        // Given back before the calls below: ExtendReadAhead acts only when the count is zero, and
        // SubmitQueued needs the freed slot.
        c->raInFlight--;
    }
    // The next read-ahead is started before this run's data is handed out. This run's pages are
    // still marked busy, so nested work cannot release them.
    if (c->raOn) {
        ExtendReadAhead(c);
        SubmitQueued(c);
    }
    DoneList done;
    for (Page *p : s->run) {
        p->flags &= ~PAGE_RUNSTART;
        if (Failure(status)) {
            DropPage(c, p, status, &done);
            continue;
        }
        Bool dropped = FALSE;
        // A copy of the list, because Retire and ReleaseWaiter take waiters off the page during
        // the walk.
        std::vector<Waiter *> ws(p->waiters.begin(), p->waiters.end());
        // Waiters are replayed oldest first over the data just read. With a write A, a read and a
        // write B in the list, A's bytes are laid in first, then the read copies, then B's bytes
        // go in: the read sees A but not B.
        for (Waiter *w : ws) {
            if (!w->write) {
                if (w->req != NULL && !w->req->finished) {
                    w->copied += CopyToRequest(c, p, w->req);
                    // If an earlier write is still on its way to the chain, the bytes are copied
                    // but the read stays waiting; WriteDone retires it when that write succeeds,
                    // or fails it along with the page.
                    if (!EarlierWriteOverlaps(p, w)) {
                        Retire(p, w, &done);
                    }
                }
                continue;
            }
            // The write failed while the page was being read, so the buffer cannot be trusted to
            // match the disk. The page goes away, its remaining readers fail with the write's
            // status, and the walk must stop because the waiters are gone.
            if (Failure(w->status)) {
                DropPage(c, p, w->status, &done);
                dropped = TRUE;
                break;
            }
            if (w->bounce != NULL) {
                memcpy(p->buf + (w->bounceStart - PageStart(c, p)) * DISKLIB_SECTOR_SIZE,
                       w->bounce, w->bounceBytes);
                free(w->bounce);
                w->bounce = NULL;
            }
            // A write that is still pending keeps its waiter on the page, which is what holds back
            // later overlapping reads.
            if (w->status == DISKLIB_SUCCESS) {
                ReleaseWaiter(p, w);
            }
        }
        // After a drop the page may have been freed, so its flags are touched only when it
        // survived.
        if (!dropped) {
            p->flags = (p->flags & ~PAGE_BUSY) | PAGE_VALID;
        }
    }
    if (s->vector != NULL) {
        IOV_Free(s->vector);
    }
    delete s;
    CompleteDone(&done);
}

// Submits pages as runs of consecutive page numbers.
void SubmitRun(DataCache *c, std::vector<Page *> run, Bool readAhead)
{
    Submission *s = new Submission{};
    s->run = std::move(run);
    s->readAhead = readAhead;
    s->run.front()->flags |= PAGE_RUNSTART;
    VMIOVec *iov = &s->run.front()->iov;
    // Several pages need one vector that scatters a single chain read over their separate buffers;
    // ReadDone frees it. Sectors are summed page by page because the last page of the disk can be
    // short.
    if (s->run.size() > 1) {
        iov = s->vector = IOV_Allocate((int)s->run.size());
        iov->read = TRUE;
        iov->startSector = PageStart(c, s->run.front());
        iov->numSectors = 0;
        for (size_t i = 0; i < s->run.size(); i++) {
            iov->entries[i] = s->run[i]->entry;
            iov->numSectors += PageSectors(s->run[i]);
        }
        iov->numBytes = iov->numSectors * DISKLIB_SECTOR_SIZE;
    }
    if (readAhead) {
        // Counted before the submit, since ReadDone may run inside DoRWv and take it off again.
        c->raInFlight++;
    }
    DoRWv(c, iov, s, ReadDone);
}

// The batch is in ascending order and holds only the pages that must be read, so it can have gaps:
// pages 4, 5 and 7 go out as the runs 4 to 5 and 7.
void SubmitDemand(DataCache *c, const std::vector<Page *> &batch)
{
    std::vector<Page *> run;
    for (Page *p : batch) {
        if (!run.empty() && run.back()->number + 1 != p->number) {
            SubmitRun(c, std::move(run), FALSE);
            run.clear();
        }
        run.push_back(p);
    }
    if (!run.empty()) {
        SubmitRun(c, std::move(run), FALSE);
    }
}

// Queued read-ahead goes out while fewer than maxRABusyCnt runs are in flight.
void SubmitQueued(DataCache *c)
{
    uint32 boundaries = 0;
    while (!c->queue.empty() && c->raInFlight < c->params.maxRABusyCnt) {
        std::vector<Page *> run;
        Bool stop = FALSE;
        for (auto it = c->queue.begin(); it != c->queue.end();) {
            Page *p = it->second;
            if (!run.empty()) {
                if (run.back()->number + 1 != p->number) {
                    break;
                }
                Bool grain = c->grainPages != 0 && p->number % c->grainPages == 0;
                // A run also ends where a new grain begins. With four pages to a grain and pages 2
                // to 9 queued, the runs are 2 to 3, 4 to 7 and 8 to 9, provided maxRunPages is at
                // least 4.
                if (run.size() >= c->maxRunPages || grain) {
                    boundaries++;
                    // Caps how many size or grain boundaries one call may pass; zero means no cap.
                    // Gaps in the queue do not count.
                    stop = c->params.maxSeqRA != 0 && boundaries >= c->params.maxSeqRA;
                    break;
                }
            }
            // Marked busy and taken off the queue before the submit: ReadDone can call this
            // function again from inside SubmitRun and must not find the page still queued.
            p->flags = (p->flags & ~PAGE_QUEUED) | PAGE_BUSY;
            run.push_back(p);
            it = c->queue.erase(it);
        }
        SubmitRun(c, std::move(run), TRUE);
        if (stop) {
            break;
        }
    }
}

// Keeps queued pages in [low, high). A low of zero or a high at or past the disk's end leaves that
// side alone. Pages already submitted are not affected.
void DropQueuedOutside(DataCache *c, uint64 low, uint64 high)
{
    DoneList done;
    while (low != 0 && !c->queue.empty() && c->queue.begin()->first < low) {
        DropPage(c, c->queue.begin()->second, DISKLIB_SUCCESS, &done);
    }
    while (high < c->diskPages && !c->queue.empty() && c->queue.rbegin()->first >= high) {
        DropPage(c, c->queue.rbegin()->second, DISKLIB_SUCCESS, &done);
    }
    CompleteDone(&done);
}

// Queues read-ahead of the count pages after page P; returns how many were queued.
uint64 QueueReadAhead(DataCache *c, uint64 after, uint64 count)
{
    // One write without a copy anywhere in the stretch calls the whole stretch off. A page created
    // over it would also confuse CountWriteOff, which looks for the page before it looks at the
    // inflight table.
    for (uint64 n = after + 1; n <= after + count; n++) {
        if (c->inflight.count(n) != 0) {
            return 0;
        }
    }
    uint64 queued = 0;
    for (uint64 n = after + 1; n <= after + count && n < c->diskPages; n++) {
        Page *p = Lookup(c, n);
        if (p != NULL) {
            if (!(p->flags & PAGE_DEMAND)) {
                // A page already held or on its way is moved to the front, so Trim, which works
                // from the back, reaches it last. Demand pages keep their place.
                c->readAhead.erase(p->pos);
                c->readAhead.push_front(p);
                p->pos = c->readAhead.begin();
                queued += (p->flags & PAGE_QUEUED) != 0;
            }
            continue;
        }
        p = NewPage(c, n, PAGE_READAHEAD);
        // Queued instead of busy, since no chain read has been issued; SubmitQueued turns the
        // state back to busy.
        p->flags = (p->flags & ~PAGE_BUSY) | PAGE_QUEUED;
        c->queue[n] = p;
        queued++;
        if (n > c->windowEnd) {
            c->windowEnd = n;
        }
    }
    return queued;
}

// After a run completes: one more stretch of read-ahead for a request that reads far ahead
// of the window, at most useExtraRA times per request.
void ExtendReadAhead(DataCache *c)
{
    uint64 pageSize = c->params.pageSize;
    // Runs only when read-ahead has drained, the planned window is less than sixteen times the
    // last request's size ahead of the stream, and that request covered at least extensionCap
    // pages. The comparison of windowEnd with expectedNext comes first so that the unsigned
    // subtraction after it cannot wrap.
    if (c->extraBudget <= 0 || !c->queue.empty() || c->raInFlight != 0 || c->raSize == 0 ||
        c->windowEnd + 1 < c->expectedNext ||
        (c->windowEnd - c->expectedNext + 1) * pageSize >= 16 * c->prevSectors ||
        c->readAhead.size() >= c->raLimit || c->prevSectors < c->extensionCap * pageSize) {
        return;
    }
    uint64 n = Min(c->extensionCap, c->prevSectors >> c->pageShift);
    // Cut at the end of the disk: with 100 pages, a window end of 95 and n of 8, n becomes 4, for
    // pages 96 to 99.
    if (c->windowEnd + n >= c->diskPages) {
        n = c->diskPages > c->windowEnd + 1 ? c->diskPages - c->windowEnd - 1 : 0;
    }
    // The budget is spent only if something was queued, so a stretch called off by a write does
    // not use up a try.
    if (n > 0 && QueueReadAhead(c, c->windowEnd, n) > 0) {
        c->extraBudget--;
    }
}

// How many pages to read ahead of a read of pages [first, end).
uint64 DecideReadAhead(DataCache *c, const VMIOVec *iov, uint64 first, uint64 end)
{
    c->extraBudget = c->params.useExtraRA;
    uint64 npages = end - first;
    uint64 remaining = c->diskPages - end;
    // A read lying wholly within the previous one says nothing new about the stream: it leaves the
    // window alone and asks for no read-ahead.
    Bool inside = c->readRequests > 0 && iov->startSector >= c->prevStart &&
                  iov->startSector + iov->numSectors <= c->prevStart + c->prevSectors;
    uint64 amount = 0;
    if (!inside) {
        uint64 distance = first > c->expectedNext ? first - c->expectedNext : c->expectedNext - first;
        // The stream counts as broken on the first read, on one that reaches the end of the disk,
        // or on one that starts outside the planned window by more than the tolerance, measured
        // from expectedNext.
        Bool reset = c->readRequests == 0 || remaining == 0 ||
                     ((first < c->expectedNext || first > c->windowEnd) && distance > c->tolerance);
        uint64 newWindowEnd;
        if (!reset) {
            c->tolerance = npages;
            // Example with minRA 2, maxRA 32 and maxRunPages 8: steady 4-page reads take raSize
            // through 2, 3, 6, 12, 24 and 32. A 16-page read at the minimum skips the gentle step
            // and doubles 3 to 6, 12 and 24, stopping once it covers the read.
            if (c->raSize == c->minRA && npages < c->maxRunPages) {
                c->raSize++;
            } else if (c->raSize < c->maxRA) {
                uint64 target = npages < c->maxRA ? npages : c->maxRA;
                // One is added at the minimum because minRA can be zero, and doubling zero would
                // never reach the target.
                uint64 r = c->raSize + (c->raSize == c->minRA);
                do {
                    r = r * 2 < c->maxRA ? r * 2 : c->maxRA;
                    // The read-ahead list is allowed to grow with the window; otherwise Trim would
                    // work against the longer stretches.
                    if (c->raLimit < c->listLimitCap) {
                        c->raLimit += c->listGrowStep;
                    }
                } while (r < target);
                c->raSize = r;
            }
            // While the stream goes on the window end does not move back, so a short step
            // backwards keeps what was planned.
            newWindowEnd = end + c->raSize - 1 > c->windowEnd ? end + c->raSize - 1 : c->windowEnd;
            if (first + 1 > c->maxRunPages) {
                // Queued pages well behind the stream are no longer worth reading. With first at
                // 20 and maxRunPages 8, those below 13 are dropped.
                uint64 back = first + 1 - c->maxRunPages;
                DropQueuedOutside(c, back, ~0ull);
            }
            if (!c->queue.empty() && c->queue.begin()->first + 1 < end) {
                end = c->queue.begin()->first + 1;
            }
        } else {
            // A broken stream falls back to the smallest read-ahead and keeps only queued pages
            // near the new position. At the minimum already, the queue is left as it is.
            if (c->raSize > c->minRA) {
                c->raSize = c->minRA;
                DropQueuedOutside(c, first, end + c->maxRA);
            }
            newWindowEnd = end + c->raSize;
        }
        c->expectedNext = end;
        c->windowEnd = newWindowEnd < c->diskPages ? newWindowEnd : c->diskPages;
        amount = c->raSize < remaining ? c->raSize : remaining;
    }
    c->prevStart = iov->startSector;
    c->prevSectors = iov->numSectors;
    c->prevBytes = iov->numBytes;
    return amount;
}

// Walks from the least recently used end. Pages inside the read-ahead window, in transit or with
// waiters are passed over, so the list can stay above its limit until a later read trims it again.
void Trim(DataCache *c, std::list<Page *> &list, uint64 limit)
{
    DoneList done;
    auto it = list.end();
    while (list.size() > limit && it != list.begin()) {
        --it;
        Page *p = *it;
        Bool window = c->raOn && p->number >= c->expectedNext && p->number <= c->windowEnd;
        if (window || (p->flags & (PAGE_BUSY | PAGE_QUEUED)) || !p->waiters.empty()) {
            continue;
        }
        // The following element is remembered because releasing the page invalidates its own
        // iterator; the decrement at the top of the loop then reaches the page before it.
        auto next = it;
        ++next;
        ReleasePage(c, p, &done);
        it = next;
    }
    CompleteDone(&done);
}

Bool OutOfRange(DataCache *c, const VMIOVec *iov)
{
    // The last test subtracts instead of adding start and length, so a huge length cannot wrap
    // round and pass. The start has been checked by then, which keeps the subtraction from going
    // below zero.
    return iov->numSectors == 0 || iov->startSector >= c->capacity ||
           iov->numSectors > c->capacity - iov->startSector;
}

// A read of 64 KiB or more, and of a grain at least, over pages the cache holds none of,
// gains nothing from pages: the cache would read the same extent and copy it once more.
Bool ReadsPastPages(const DataCache *c, uint64 first, uint64 last)
{
    if (last - first + 1 < c->directPages) {
        return FALSE;
    }
    for (uint64 n = first; n <= last; n++) {
        // Looks at the table itself, so a queued or busy page also keeps the read on the cached
        // path.
        if (c->pages.count(n) != 0) {
            return FALSE;
        }
    }
    return TRUE;
}

void Read(DataCache *c, VMIOVec *iov, DiskLibIOCompletion *completion)
{
    uint64 first = iov->startSector >> c->pageShift;
    uint64 last = (iov->startSector + iov->numSectors - 1) >> c->pageShift;
    Bool past = ReadsPastPages(c, first, last);
    Bool direct = past;
    // A single page with an uncopied write sends the whole read to the chain. Cached pages in the
    // same range can be ignored, since writes to them were handed to the chain at once as well.
    for (uint64 n = first; n <= last && !direct; n++) {
        direct = c->inflight.count(n) != 0;
    }
    // Pages under a write without a copy, or a read past the pages, go straight to the
    // chain into the caller's buffers; the chain keeps them in order with the writes.
    if (direct) {
        if (past && c->raOn) {
            // A stream of smaller reads after this one goes on where it ends.
            c->readRequests++;
            // windowEnd is left behind, but a read that starts exactly at expectedNext has a
            // distance of zero and so still counts as sequential.
            c->expectedNext = last + 1;
            c->prevStart = iov->startSector;
            c->prevSectors = iov->numSectors;
            c->prevBytes = iov->numBytes;
        }
        // The caller's own completion is passed on, so the chain reports directly. Only an
        // immediate answer has to be reported here.
        DiskLibError err = DiskChainRWv(ChainOf(c), iov, completion, c->ioFlags);
        if (err != DISKLIB_ASYNC) {
            DiskLibIOCompletionReport(completion, completion->bytesOutstanding, err);
        }
        return;
    }
    // Must run before readRequests is raised, because a count of zero tells it that there is no
    // previous read to compare with.
    uint64 amount = c->raOn ? DecideReadAhead(c, iov, first, last + 1) : 0;
    c->readRequests++;
    Request *r = new Request(iov, completion);
    std::vector<Page *> batch;
    for (uint64 n = first; n <= last; n++) {
        Page *p = Lookup(c, n);
        if (p == NULL) {
            batch.push_back(NewPage(c, n, PAGE_DEMAND));
            AddWaiter(batch.back(), r, FALSE);
            continue;
        }
        // A hit moves the page to the front of the demand list, and a read-ahead page becomes a
        // demand page at its first use. It must leave the old list before its flags change.
        ListOf(c, p).erase(p->pos);
        p->flags = (p->flags | PAGE_DEMAND) & ~PAGE_READAHEAD;
        c->demand.push_front(p);
        p->pos = c->demand.begin();
        // Planned but not yet submitted: the page joins this read's batch, so the caller does not
        // wait for a free read-ahead slot.
        if (p->flags & PAGE_QUEUED) {
            c->queue.erase(n);
            p->flags = (p->flags & ~PAGE_QUEUED) | PAGE_BUSY;
            batch.push_back(p);
            AddWaiter(p, r, FALSE);
        } else if (p->flags & PAGE_BUSY) {
            AddWaiter(p, r, FALSE);
        } else {
            uint64 copied = CopyToRequest(c, p, r);
            // A waiter on the stack, put at the end of the list for the length of one check, so
            // that every write waiting on the page counts as earlier. It takes no reference and
            // must be removed before anything else looks at the list.
            Waiter probe{r, FALSE, iov->startSector, iov->numBytes};
            p->waiters.push_back(&probe);
            Bool writeActive = EarlierWriteOverlaps(p, &probe);
            p->waiters.pop_back();
            if (writeActive) {
                // The page already holds the pending write's data, so the bytes are copied now,
                // but the read is reported only after the write finishes. If the write fails, the
                // read fails too.
                AddWaiter(p, r, FALSE)->copied = copied;
                Log(CACHE "%d: %s: %s: %llu:\n", 3779, "Write active", c->name.c_str(),
                    (unsigned long long)n);
            } else {
                r->remaining -= copied;
            }
        }
    }
    // Read-ahead is queued before the demand runs go out, so that ReadDone finds it and submits it
    // behind them. With nothing to read on demand no such completion will come, and the queue is
    // started here when no read-ahead is in flight.
    if (amount != 0) {
        QueueReadAhead(c, last, amount);
    }
    if (!batch.empty()) {
        SubmitDemand(c, batch);
    } else if (c->raInFlight == 0 && c->raOn) {
        SubmitQueued(c);
    }
    // All data came from valid pages: no waiter was left behind to report it. If a run completed
    // inside the submit, finished is already set.
    if (!r->finished && r->remaining == 0 && r->refs == 1) {
        FinishRequest(r, DISKLIB_SUCCESS);
    }
    Unref(r);
    Trim(c, c->readAhead, c->raLimit);
    Trim(c, c->demand, c->demandLimit);
}

// Counts a finished write off the pages it covered.
void CountWriteOff(DataCache *c, uint64 first, uint64 last)
{
    for (uint64 n = first; n <= last; n++) {
        auto it = c->pages.find(n);
        if (it != c->pages.end()) {
            it->second->writesInFlight--;
            continue;
        }
        auto rec = c->inflight.find(n);
        if (rec != c->inflight.end() && --rec->second == 0) {
            c->inflight.erase(rec);
        }
    }
}

void WriteDone(Submission *s, DiskLibError status)
{
    DataCache *c = s->cache;
    Request *r = s->write;
    if (DISKLIB_IS_SUCCESS(status)) {
        r->remaining = 0;
    }
    if (c->raOn) {
        SubmitQueued(c);
    }
    // Must come before pages are dropped below: ReleasePage moves a page's count to the inflight
    // table, and this write, already over, would stay there and keep the page number uncached.
    CountWriteOff(c, s->first, s->last);
    DoneList done;
    for (uint64 n = s->first; n <= s->last; n++) {
        auto it = c->pages.find(n);
        if (it == c->pages.end()) {
            continue;
        }
        Page *p = it->second;
        Waiter *mine = NULL;
        for (Waiter *w : p->waiters) {
            if (w->write && w->req == r) {
                mine = w;
                break;
            }
        }
        if (mine == NULL) {
            continue;
        }
        // The chain's read of the page is still out. The result is left in the waiter for
        // ReadDone, and the request is let go now, because the waiter has its own copy of the data
        // in bounce.
        if (p->flags & PAGE_BUSY) {
            mine->status = status;
            Unref(r);
            mine->req = NULL;
        } else if (!Failure(status)) {
            // The write's waiter goes first; then reads it alone was holding back can retire.
            // Reads behind another overlapping write stay.
            ReleaseWaiter(p, mine);
            std::vector<Waiter *> ws(p->waiters.begin(), p->waiters.end());
            for (Waiter *w : ws) {
                if (!w->write && w->req != NULL && !EarlierWriteOverlaps(p, w)) {
                    Retire(p, w, &done);
                }
            }
        } else {
            // The page already shows data that the disk did not accept, so it cannot be kept, and
            // the reads waiting on it fail with the same status.
            DropPage(c, p, status, &done);
        }
    }
    if (r->remaining == 0 || Failure(status)) {
        // The write is reported before the reads that waited for it, which CompleteDone finishes
        // below.
        FinishRequest(r, status);
    }
    Unref(r);
    delete s;
    CompleteDone(&done);
}

void Write(DataCache *c, VMIOVec *iov, DiskLibIOCompletion *completion)
{
    if (c->raOn) {
        // Read-ahead that finds a slot goes out ahead of this write, and its pages, now busy, are
        // patched through bounce buffers below. Pages still queued are dropped instead.
        SubmitQueued(c);
    }
    uint64 first = iov->startSector >> c->pageShift;
    uint64 last = (iov->startSector + iov->numSectors - 1) >> c->pageShift;
    Request *r = new Request(iov, completion);
    DoneList done;
    for (uint64 n = first; n <= last; n++) {
        Page *p = Lookup(c, n);
        // An idle page no read has asked for is not worth updating. It is dropped, and the write
        // is counted in the inflight table.
        if (p != NULL && (p->flags & PAGE_READAHEAD) && !(p->flags & PAGE_BUSY)) {
            DropPage(c, p, DiskLib_MakeError(DISKLIB_INVAL, 0), &done);
            p = NULL;
        }
        if (p == NULL) {
            c->inflight[n]++;
            continue;
        }
        p->writesInFlight++;
        Waiter *w = AddWaiter(p, r, TRUE);
        uint64 ps = PageStart(c, p), pe = ps + PageSectors(p);
        uint64 rs = iov->startSector, re = rs + iov->numSectors;
        uint64 from = ps > rs ? ps : rs, to = pe < re ? pe : re;
        // The pending chain read would overwrite anything put into the buffer now, so the data
        // waits in bounce until ReadDone lays it over. Otherwise the page is changed at once, and
        // the waiter holds back the completion of overlapping reads.
        if (p->flags & PAGE_BUSY) {
            w->bounceStart = from;
            w->bounceBytes = (to - from) * DISKLIB_SECTOR_SIZE;
            w->bounce = NewBuffer(w->bounceBytes);
            CopyFromRequest(r, from, to, w->bounce);
        } else {
            CopyFromRequest(r, from, to, p->buf + (from - ps) * DISKLIB_SECTOR_SIZE);
        }
    }
    CompleteDone(&done);
    Submission *s = new Submission{};
    s->write = r;
    s->first = first;
    s->last = last;
    // Uses the request's own vector, since the caller's may be gone before the chain is done with
    // it.
    DoRWv(c, r->iov, s, WriteDone);
}

}  // namespace

void DataCacheParamsFromTunables(DataCacheParams *p)
{
    const DiskLibTunables *t = DiskLib_Tunables();
    p->maxSize = t->dataCacheMaxSize;
    p->pageSize = (uint32)t->dataCachePageSize;
    p->minReadAhead = (uint32)t->dataCacheMinReadAheadSize;
    p->maxReadAhead = (uint32)t->dataCacheMaxReadAheadSize;
    p->maxSeqRA = (uint32)t->dataCacheMaxSeqRA;
    p->maxRABusyCnt = (uint32)t->dataCacheMaxRABusyCnt;
    p->seqThreshold = (uint32)t->dataCacheSeqThreshold;
    p->useExtraRA = t->dataCacheUseExtraRA;
    p->updateFrequency = (uint32)t->dataCacheUpdateFrequency;
}

namespace {

Bool ParamsValid(const DataCacheParams *p)
{
    // A power of two from 1 to 128 sectors, because page numbers are found by shifting.
    if (p->pageSize == 0 || p->pageSize > 128 || (p->pageSize & (p->pageSize - 1)) != 0) {
        return FALSE;
    }
    if (p->maxSize < p->pageSize) {
        return FALSE;
    }
    // Zero switches read-ahead off; otherwise it must span at least one page and fit in the cache.
    return p->maxReadAhead == 0 ||
           (p->maxReadAhead >= p->pageSize && p->maxSize >= p->maxReadAhead);
}

// Pages no larger than the smallest grain of a sparse link.
void FitPagesToGrains(const DiskLibChainInfo *info, DataCacheParams *p, uint64 *grain)
{
    // Takes the smallest known grain, looking at the first extent of each link, and remembers that
    // link's type. With grains of 128 and 16 sectors and a wanted page size of 64, a sparse type
    // gives 16-sector pages.
    uint64 best = 0;
    int32 type = info->numLinks > 0 ? info->links[0]->createType : 0;
    for (int32 i = 0; i < info->numLinks; i++) {
        const DiskLibLinkInfo *l = info->links[i];
        uint64 g = l->numExtents > 0 && l->extents[0]->grainSize > 0
                       ? (uint64)l->extents[0]->grainSize
                       : 0;
        if (g != 0 && (best == 0 || g < best)) {
            best = g;
            type = l->createType;
        }
    }
    if (DiskLibCreateTypeIsSparse(type)) {
        // A sparse type whose info gives no grain size falls back to 64 or 128 sectors, by type.
        if (best == 0) {
            best = type == DISKLIB_CREATETYPE_LEGACY_SPARSE ? 64 : 128;
        }
        if (best < p->pageSize) {
            p->pageSize = (uint32)best;
        }
    }
    *grain = best;
}

}  // namespace

// Changes params in place: on success the caller sees the page size and the busy count in actual
// use. The handle then owns the cache until DataCache_Exit.
DiskLibError DataCache_Init(DiskLibHandleInt *handle, const DiskLibChainInfo *chainInfo,
                            DataCacheParams *params)
{
    if (handle == NULL || params == NULL || !ParamsValid(params)) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    DiskLibChainInfo *own = NULL;
    if (chainInfo == NULL) {
        DiskLibError err = DiskChainGetInfo((DiskChain *)handle->chain, &own);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(CACHE "Init: Failed to get info: %s (%d)\n", DiskLib_Err2String(err), err);
            return err;
        }
        chainInfo = own;
    }
    uint64 grain = 0;
    FitPagesToGrains(chainInfo, params, &grain);
    // With zero, SubmitQueued would never find a free slot and queued pages would stay unread.
    if (params->maxRABusyCnt == 0) {
        params->maxRABusyCnt = 1;
    }
    DataCache *c = new DataCache{};
    c->handle = handle;
    c->name = chainInfo->numLinks > 0 ? chainInfo->links[0]->fileName : "";
    // Name and capacity are copied before the info fetched above is freed.
    c->capacity = chainInfo->numLinks > 0 ? chainInfo->links[0]->capacity : 0;
    DiskChainFreeInfo(own);
    c->params = *params;
    c->pageShift = (uint32)__builtin_ctz(params->pageSize);
    c->demandLimit = params->maxSize >> c->pageShift;
    c->grainPages = grain >> c->pageShift;
    // Rounded up so that a partial last page counts: 1000 sectors with 128-sector pages make 8
    // pages.
    c->diskPages = (c->capacity + params->pageSize - 1) >> c->pageShift;
    c->ioFlags = (handle->openFlags & DISKLIB_OPEN_NO_CONTENT_ID_UPDATE) ? 0
                                                                       : DISKLIB_IOFLAG_NEW_CONTENT_ID;
    c->raOn = params->maxReadAhead != 0;
    c->minRA = params->minReadAhead >> c->pageShift;
    c->maxRA = Max(params->maxReadAhead >> c->pageShift, 1);
    c->raSize = c->minRA;
    c->tolerance = params->seqThreshold >> c->pageShift;
    // Worked example with 16-sector pages, minReadAhead 32, maxReadAhead 512 and maxSize 2048:
    // minRA is 2, maxRA 32 and demandLimit 128. That gives an extensionCap and maxRunPages of 8, a
    // listGrowStep of 32, a listLimitCap of 128 and a first raLimit of 32.
    c->extensionCap = Max(Min(c->maxRA, 128 >> c->pageShift), c->minRA);
    c->maxRunPages = Min(c->maxRA, c->extensionCap);
    c->directPages = Max(Max(128 >> c->pageShift, c->grainPages), 1);
    c->listGrowStep = Max(c->minRA, Max(c->demandLimit / 4, 1));
    c->listLimitCap = Max(4 * c->maxRA, c->demandLimit);
    c->raLimit = Max(4 * c->minRA, Max(c->demandLimit / 4, 1));
    handle->dataCache = c;
    return DISKLIB_SUCCESS;
}

// Returns DISKLIB_ASYNC whatever happens; errors, including a range outside the disk, arrive
// through the completion, which may have run before the return. The handle must have a cache.
DiskLibError DataCache_RWv(DiskLibHandleInt *handle, VMIOVec *iov,
                           DiskLibIOCompletion *completion)
{
    DataCache *c = handle->dataCache;
    if (OutOfRange(c, iov)) {
        DiskLibIOCompletionReport(completion, completion->bytesOutstanding,
                                  DiskLib_MakeError(DISKLIB_OUTOFRANGE, 0));
    } else if (iov->read) {
        Read(c, iov, completion);
    } else {
        Write(c, iov, completion);
    }
    return DISKLIB_ASYNC;
}

void DataCache_Exit(DiskLibHandleInt *handle)
{
    DataCache *c = handle->dataCache;
    if (c == NULL) {
        return;
    }
    DoneList done;
    // Queued pages have no chain read behind them and can simply be dropped.
    while (!c->queue.empty()) {
        DropPage(c, c->queue.begin()->second, DISKLIB_SUCCESS, &done);
    }
    DiskChainSync(ChainOf(c));
    // From here on released pages free their buffers instead of going to the spare list, which is
    // emptied below.
    c->spareLimit = 0;
    for (std::list<Page *> *list : {&c->readAhead, &c->demand}) {
        while (!list->empty()) {
            Page *p = list->front();
            p->flags = (p->flags & ~(PAGE_BUSY | PAGE_QUEUED)) | PAGE_FINAL;
            DropPage(c, p, DiskLib_MakeError(DISKLIB_INVAL, 0), &done);
        }
    }
    CompleteDone(&done);
    for (Page *p : c->spare) {
        free(p->buf);
        delete p;
    }
    delete c;
    handle->dataCache = NULL;
}

// Gives the parameters as DataCache_Init adjusted them; params is left untouched when the handle
// has no cache.
Bool DataCacheGetParams(const DiskLibHandleInt *handle, DataCacheParams *params)
{
    if (handle->dataCache == NULL) {
        return FALSE;
    }
    *params = handle->dataCache->params;
    return TRUE;
}

void DataCache_Dump(DiskLibHandleInt *handle, uint64 page, Bool withPage, const char *text)
{
    static uint32 counter;
    DataCache *c = handle != NULL ? handle->dataCache : NULL;
    // The counter is shared by all handles and moves only when there is a cache to dump.
    if (c == NULL || !Util_Throttle(counter++)) {
        return;
    }
    auto describe = [c](const Page *p) {
        std::string s = std::to_string(p->number) + ":";
        // One letter per flag from the lowest bit up; PAGE_QUEUED and PAGE_RUNSTART have none.
        // Page 12 with flags 0xB and an 8-sector write waiting at sector 200 reads "12:CHV[
        // W:200:8 ]".
        const char letters[] = "CHBVRF";
        for (int i = 0; i < 6; i++) {
            if (p->flags & (1u << i)) {
                s += letters[i];
            }
        }
        if (!p->waiters.empty()) {
            s += "[";
            for (const Waiter *w : p->waiters) {
                s += w->write ? " W:" : " R:";
                s += std::to_string(w->reqStart);
                s += ':';
                s += std::to_string(RequestSectors(w));
            }
            s += " ]";
        }
        (void)c;
        return s;
    };
    if (withPage) {
        auto it = c->pages.find(page);
        Log(CACHE "%d: %s: %s: %s\n", 313, text != NULL ? text : "", c->name.c_str(),
            it != c->pages.end() ? describe(it->second).c_str() : "");
    }
    Log(CACHE "\n");
    Log(CACHE "%d: Page cache %s\n", 315, c->name.c_str());
    for (auto [title, list] : {std::pair{"Page cache list", &c->demand},
                               std::pair{"Page read ahead list", &c->readAhead}}) {
        Log(CACHE "%s\n", title);
        std::string line;
        for (const Page *p : *list) {
            std::string one = describe(p);
            // Pages are gathered on a line until the next one would take it past 4096 characters;
            // then the line is logged and a new one begun.
            if (line.size() + one.size() + 4 > 4096) {
                Log(CACHE "%s\n", line.c_str());
                line = "    ";
            }
            line += one + "    ";
        }
        if (!line.empty()) {
            Log(CACHE "%s\n", line.c_str());
        }
    }
}
