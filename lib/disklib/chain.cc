// Chains: the opened disk and its parents, and where each span of a request is served.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <set>
#include <utility>

#include "chain.h"
#include "encryption.h"
#include "file.h"
#include "log.h"
#include "panic.h"
#include "sparseExtent.h"
#include "utilMem.h"

// Keeps an opened disk and its ancestors as a linked list, from the top link down through the
// parent pointers, and serves requests from it. Opening builds the list one link at a time;
// requests enter at the top, and DiskChainDispatchSpan decides for a span whether this link, its
// parent, the read cache or plain zeros answer it. In the request paths DISKLIB_ASYNC means that
// the completion carries the result, possibly before the call returns; other values are treated as
// a request that did not start. Attaching moves the links of one chain into another.
#define CHAIN "DISKLIB-CHAIN : "

namespace {

DiskLink *Bottom(DiskChain *chain)
{
    DiskLink *l = chain->top;
    while (l != NULL && l->parent != NULL) {
        l = l->parent;
    }
    return l;
}

// Copy-on-write of a grain in the top link reads the rest of the grain from below it.
DiskLibError ChainCapacity(DiskLibLayer *layer, uint64 *sectors)
{
    *sectors = ((DiskChain *)layer)->capacity;
    return DISKLIB_SUCCESS;
}

DiskLibError ChainReadBelowTop(DiskLibLayer *layer, VMIOVec *iov, DiskLibIOCompletion *completion,
                               uint32 flags)
{
    DiskChain *chain = (DiskChain *)layer;
    DiskLink *parent = chain->top != NULL ? chain->top->parent : NULL;
    if (parent == NULL) {
        IOV_Zero(iov);
        DiskLibIOCompletionReport(completion, iov->numBytes, DISKLIB_SUCCESS);
        return DISKLIB_ASYNC;
    }
    return DiskLinkRWv(parent, chain, iov, completion, NULL, flags);
}

void InstallChainAccess(void)
{
    static const SparseChainAccess access = {ChainCapacity, ChainReadBelowTop};
    SparseSetChainAccess(&access);
}

// A write of zeros (or of a vector without buffers) into a hole that would otherwise show
// the parent: real zeros are written.
DiskLibError WriteZeros(DiskLink *link, DiskChain *chain, DiskLibExtent *e, VMIOVec *iov,
                        DiskLibIOCompletion *completion, uint32 flags)
{
    uint8 *zeros = (uint8 *)calloc(1, iov->numBytes);
    if (zeros == NULL) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    VMIOVec v;
    struct iovec entry;
    IOV_MakeSingleIOV(&v, &entry, iov->startSector, iov->numSectors, DISKLIB_SECTOR_SIZE, zeros,
                      FALSE);
    DiskLibError err = DiskLinkExtentRWv(link, chain, e, &v, completion, flags);
    free(zeros);
    return err;
}

// A read that the read-cache link does not hold goes to the parent, and what comes back is
// also written into the cache link. Exactly the sectors read are cached: a range widened to
// whole blocks could cover sectors the cache link holds already and overwrite them with the
// parent's older data. Owns its buffer, vectors and completion records.
struct ReadCacheFillState {
    DiskChain *chain;
    VMIOVec *span;  // a copy of the caller's entries
    DiskLibIOCompletion *outer;
    uint8 *buffer;
    // Serves twice: first as the read from the parent into buffer, then, with its read flag
    // cleared, as the write of the same sectors into the cache link.
    VMIOVec wide;
    struct iovec entry;
    DiskLibIOCompletion readDone;
    DiskLibIOCompletion writeDone;
};

// Runs once per fill, from one of three places: ReadCacheRead after a failed read,
// ReadCacheWritten once the cache write ends, or ReadCacheFill when the read did not start.
void FreeFill(ReadCacheFillState *fill)
{
    IOV_Free(fill->span);
    free(fill->buffer);
    delete fill;
}

// The caller's read has been answered by now, so a failed cache write is logged and goes no
// further. ReadCacheRead also calls this directly when the write does not start.
void ReadCacheWritten(void *data, DiskLibError result)
{
    ReadCacheFillState *fill = (ReadCacheFillState *)data;
    if (!DISKLIB_IS_SUCCESS(result)) {
        Log(CHAIN "Failed to write to the read-cache link: %s (%d)\n", DiskLib_Err2String(result),
            result);
    }
    FreeFill(fill);
}

void ReadCacheRead(void *data, DiskLibError result)
{
    ReadCacheFillState *fill = (ReadCacheFillState *)data;
    uint64 bytes = fill->span->numBytes;
    if (!DISKLIB_IS_SUCCESS(result)) {
        DiskLibIOCompletionReport(fill->outer, bytes, result);
        FreeFill(fill);
        return;
    }
    IOV_WriteBufToIov(fill->buffer, bytes, fill->span->entries,
                      (int)fill->span->numEntries);
    // Reporting before the cache write spares the caller the wait. From here on the caller may
    // reuse its memory, so the write takes its data from fill->buffer.
    DiskLibIOCompletionReport(fill->outer, bytes, DISKLIB_SUCCESS);
    fill->wide.read = FALSE;
    fill->writeDone = {};
    fill->writeDone.bytesOutstanding = fill->wide.numBytes;
    fill->writeDone.routine = ReadCacheWritten;
    fill->writeDone.data = fill;
    // NO_GENERATIONS keeps DiskChainDispatchSpan from adding the generations flag for this copy,
    // and NO_READ_CACHE sends a nested read straight to the parent instead of into another fill.
    DiskLibError err =
        DiskLinkRWv(fill->chain->readCacheLink, fill->chain, &fill->wide, &fill->writeDone, NULL,
                    DISKLIB_IOFLAG_NO_GENERATIONS | DISKLIB_IOFLAG_NO_READ_CACHE);
    if (err != DISKLIB_ASYNC) {
        ReadCacheWritten(fill, err);
    }
}

DiskLibError ReadCacheFill(DiskChain *chain, DiskLink *link, VMIOVec *iov,
                           DiskLibIOCompletion *completion, uint32 flags)
{
    size_t size = (size_t)iov->numSectors * DISKLIB_SECTOR_SIZE;
    ReadCacheFillState *fill = new ReadCacheFillState{};
    fill->chain = chain;
    fill->span = IOV_Duplicate(iov);
    fill->outer = completion;
    if (posix_memalign((void **)&fill->buffer, 4096, size) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    IOV_MakeSingleIOV(&fill->wide, &fill->entry, iov->startSector, iov->numSectors,
                      DISKLIB_SECTOR_SIZE, fill->buffer, TRUE);
    fill->readDone.bytesOutstanding = size;
    fill->readDone.routine = ReadCacheRead;
    fill->readDone.data = fill;
    DiskLibError err = DiskLinkRWv(link->parent, chain, &fill->wide, &fill->readDone, NULL, flags);
    // After DISKLIB_ASYNC the completion may already have freed the fill, so it is touched here
    // for other results alone. In that case the outer completion has not been reported, and the
    // error goes back to the caller.
    if (err != DISKLIB_ASYNC) {
        FreeFill(fill);
    }
    return err;
}

DiskLibError FailedOpen(const char *logPath, const char *failedName, const char *path,
                        DiskLink *top, DiskLibError err)
{
    Log(CHAIN "\"%s\" : failed to open (%s).\n",
        failedName != NULL && strcmp(failedName, path) != 0 ? failedName : logPath,
        DiskLib_Err2String(err));
    while (top != NULL) {
        DiskLink *parent = top->parent;
        DiskLinkClose(top);
        top = parent;
    }
    return err;
}

// Links without a recorded identity match nothing, so a loop through them is stopped at the latest
// by the depth limit in OpenChainLinks.
bool SameFile(const DiskLink *a, const DiskLink *b)
{
    return a->hasIdentity && b->hasIdentity && a->device == b->device && a->inode == b->inode;
}

}  // namespace

namespace {

// Each turn opens name, joins the link below last and asks it for its parent's path. The walk ends
// at a link without a parent path, after the first link if DISKLIB_OPEN_PARENTS is not set, or on
// an error, when the links joined so far are closed.
DiskLibError OpenChainLinks(const char *path, uint32 openFlags, DiskLibKeyList *keyList,
                            DiskChain **out)
{
    *out = NULL;
    InstallChainAccess();
    char *logPath = DiskLibPathForLog(path);
    uint32 parentFlags = (openFlags & DISKLIB_OPEN_PARENTS_SAME_ACCESS)
                             ? openFlags
                             : openFlags | DISKLIB_OPEN_READ_ONLY;
    DiskLink *top = NULL;
    DiskLink *last = NULL;
    DiskLink *genLink = NULL;
    DiskLink *genLink2 = NULL;
    char *name = Util_SafeStrdup(path);
    int depth = 0;
    DiskLibError err = DISKLIB_SUCCESS;
    while (name != NULL) {
        DiskLink *link;
        err = DiskLinkOpen(name, top == NULL ? openFlags : parentFlags & ~DISKLIB_OPEN_PROBE,
                           keyList, &link);
        if (top == NULL && (openFlags & DISKLIB_OPEN_PROBE)) {
            free(name);
            free(logPath);
            return err;
        }
        if (!DISKLIB_IS_SUCCESS(err)) {
            uint32 category = DISKLIB_ERR_CATEGORY(err);
            // A missing key or too many open files reaches the caller as it is; other parent
            // failures become DISKLIB_OPENPARENT, with the cause kept in the log. An error on the
            // disk itself is not changed.
            if (top != NULL && category != DISKLIB_NEEDKEY && category != DISKLIB_TOOMANYOPENFILES) {
                Log(CHAIN "\"%s\": Failed to open parent \"%s\": %s.\n", logPath, name,
                    DiskLib_Err2String(err));
                err = DiskLib_MakeError(DISKLIB_OPENPARENT, 0);
            }
            break;
        }
        if (top == NULL) {
            top = link;
        } else {
            // A parent that is already in the chain would make the chain endless.
            for (DiskLink *l = top; l != NULL; l = l->parent) {
                if (SameFile(l, link)) {
                    Log(CHAIN "Disk '%s' is its own ancestor.\n", name);
                    err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
                }
            }
            // Joined after the search, which would otherwise meet link itself and see a loop, but
            // before the error is acted on, so that FailedOpen reaches this link through the
            // parent pointers and closes it too.
            last->parent = link;
            link->child = last;
            if (DISKLIB_IS_SUCCESS(err) && !DiskLinkAttachCheck(link, last)) {
                err = DiskLib_MakeError(DISKLIB_CID_MISMATCH, 0);
            }
            // An open for writing finishes the combine a process stopped midway.
            if (DISKLIB_IS_SUCCESS(err) && !(openFlags & DISKLIB_OPEN_READ_ONLY)) {
                err = DiskLinkFinishCombine(last, link, keyList);
            }
            if (!DISKLIB_IS_SUCCESS(err)) {
                break;
            }
        }
        // A chain may hold two links with a genFile. With one each on A, B and C from the top
        // down, A becomes genLink; B then takes over genLink and A moves to genLink2; C fails with
        // DISKLIB_INVGENATTACH.
        if (link->genFile != NULL) {
            if (genLink2 != NULL) {
                err = DiskLib_MakeError(DISKLIB_INVGENATTACH, 0);
            } else if (genLink != NULL) {
                err = DiskLinkSyncGenFile(link, genLink, TRUE);
                genLink2 = genLink;
            }
            genLink = link;
            if (!DISKLIB_IS_SUCCESS(err)) {
                break;
            }
        }
        last = link;
        if (!(openFlags & DISKLIB_OPEN_PARENTS)) {
            break;
        }
        char *parentName = NULL;
        err = DiskLinkParentPath(link, openFlags, &parentName);
        if (!DISKLIB_IS_SUCCESS(err)) {
            break;
        }
        // The path is checked before the parent is opened. depth counts parents, so a chain has at
        // most DISKLIB_MAX_CHAIN_LINKS links, the disk included: with a limit of 3, the second
        // parent would pass (2 < 3) and the third would be refused.
        if (parentName != NULL) {
            char *full = File_FullPath(name);
            if (full != NULL && strcmp(parentName, full) == 0) {
                Log(CHAIN "Disk '%s' points to itself as parent\n", full);
                err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
            } else if (++depth >= DISKLIB_MAX_CHAIN_LINKS) {
                Log(CHAIN "Disk '%s' has more than %d parents.\n", logPath, depth);
                err = DiskLib_MakeError(DISKLIB_TOOMANYREDO, 0);
            }
            free(full);
            if (!DISKLIB_IS_SUCCESS(err)) {
                // name is left alone for FailedOpen's log line and freed after that call.
                free(parentName);
                break;
            }
        }
        free(name);
        name = parentName;
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        err = FailedOpen(logPath, name, path, top, err);
        free(name);
        free(logPath);
        return err;
    }
    free(name);
    DiskChain *chain = (DiskChain *)DiskLibLayerAlloc(DISKLIB_LAYER_CHAIN, sizeof *chain, NULL, 0);
    chain->top = top;
    chain->capacity = top->capacity;
    // The last link opened decides: if its descriptor still records a parent, as when a child is
    // opened without DISKLIB_OPEN_PARENTS, the chain is marked incomplete.
    chain->complete = last->desc->parentCid == DESCRIPTOR_NO_PARENT_CID;
    chain->genLink = genLink;
    chain->genLink2 = genLink2;
    chain->readCacheLink = (openFlags & DISKLIB_OPEN_READ_CACHE_LINK) ? top : NULL;
    free(logPath);
    *out = chain;
    return DISKLIB_SUCCESS;
}

}  // namespace

// One key list serves every link, so that the keys a child's key safe holds open its parents.
DiskLibError DiskChainOpen(const char *path, uint32 openFlags, DiskLibKeyList *keyList,
                           DiskChain **out)
{
    if (keyList != NULL) {
        return OpenChainLinks(path, openFlags, keyList, out);
    }
    DiskLibKeyList *keys = DiskLibKeyListCreate();
    DiskLibError err = OpenChainLinks(path, openFlags, keys, out);
    DiskLibKeyListFree(keys);
    return err;
}

DiskLibError DiskChainClose(DiskChain *chain)
{
    DiskChainCombineAbort(chain);
    DiskLibError result = DISKLIB_SUCCESS;
    for (DiskLink *l = chain->top; l != NULL;) {
        DiskLink *parent = l->parent;
        DiskLibError err = DiskLinkClose(l);
        // A failed close does not stop the walk, and of several failures the last one is returned.
        if (!DISKLIB_IS_SUCCESS(err)) {
            result = err;
        }
        l = parent;
    }
    free(chain);
    return result;
}

DiskLibError DiskChainRWv(DiskChain *chain, VMIOVec *iov, DiskLibIOCompletion *completion,
                          uint32 flags)
{
    return DiskLinkRWv(chain->top, chain, iov, completion, NULL, flags);
}

// A span handler, if given, takes over before the rules here apply. Otherwise a present span goes
// to this link's extent. An absent one is read from the parent, while a zero span, or an absent
// one in the bottom link, reads as zeros. Writes stay in this link.
DiskLibError DiskChainDispatchSpan(DiskChain *chain, DiskLink *link, DiskLibExtent *e,
                                   VMIOVec *iov, DiskLibIOCompletion *completion, int32 mode,
                                   SparseSpanHandler *spanHandler, uint32 flags)
{
    if (spanHandler != NULL && spanHandler->function != NULL) {
        return spanHandler->function(&chain->layer, &link->layer, e, iov, completion, mode,
                                     spanHandler, flags);
    }
    if (!iov->read && (link == chain->genLink || link == chain->genLink2) &&
        !(flags & DISKLIB_IOFLAG_NO_GENERATIONS)) {
        flags |= DISKLIB_IOFLAG_GENERATIONS;
    }
    if (mode == DISKLIB_SPAN_PRESENT) {
        return DiskLinkExtentRWv(link, chain, e, iov, completion, flags);
    }
    if (iov->read) {
        if (link->parent != NULL && mode == DISKLIB_SPAN_ABSENT) {
            if (link == chain->readCacheLink && !(flags & DISKLIB_IOFLAG_NO_READ_CACHE)) {
                return ReadCacheFill(chain, link, iov, completion, flags);
            }
            return DiskLinkRWv(link->parent, chain, iov, completion, NULL, flags);
        }
        IOV_Zero(iov);
        DiskLibIOCompletionReport(completion, iov->numBytes, DISKLIB_SUCCESS);
        return DISKLIB_ASYNC;
    }
    Bool noData = iov->numEntries > 0 && iov->entries[0].iov_base == LAZY_ALLOC_MAGIC;
    if (noData || IOV_IsZero(iov)) {
        // Nothing needs storing when the hole already reads as zeros. An absent span above a
        // parent is different: dropping the zeros would let the parent's old data show through, so
        // they go to the extent, by way of WriteZeros if there is no buffer.
        if (link->parent == NULL || mode == DISKLIB_SPAN_ZERO) {
            DiskLibIOCompletionReport(completion, iov->numBytes, DISKLIB_SUCCESS);
            return DISKLIB_ASYNC;
        }
        if (noData) {
            return WriteZeros(link, chain, e, iov, completion, flags);
        }
    }
    return DiskLinkExtentRWv(link, chain, e, iov, completion, flags);
}

DiskLibError DiskChainSyncGenFiles(DiskChain *chain, DiskChain *other, Bool apply)
{
    // Each chain may bring at most one such link, since the joined chain has room for two.
    if (chain->genLink2 != NULL || other->genLink2 != NULL) {
        return DiskLib_MakeError(DISKLIB_INVGENATTACH, 0);
    }
    return DiskLinkSyncGenFile(chain->genLink, other->genLink, apply);
}

// Hangs parent's links below child's bottom link. On success the parent structure is gone and
// child owns all the links; on an error both chains keep their links and remain with the caller.
DiskLibError DiskChainAttach(DiskChain *parent, DiskChain *child)
{
    DiskLink *bottom = Bottom(child);
    if (!DiskLinkAttachCheck(parent->top, bottom)) {
        Log(CHAIN "failed to attach %s\n", "");
        return DiskLib_MakeError(DISKLIB_CID_MISMATCH, 0);
    }
    for (DiskLink *p = parent->top; p != NULL; p = p->parent) {
        for (DiskLink *c = child->top; c != NULL; c = c->parent) {
            if (SameFile(p, c)) {
                Log(CHAIN "failed to attach %s\n", p->desc->fileName);
                return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
            }
        }
    }
    // As in OpenChainLinks, genLink ends up as the lower of two and genLink2 as the upper: child's
    // link moves to genLink2 and parent's takes its place.
    if (parent->genLink != NULL) {
        if (child->genLink == NULL) {
            child->genLink = parent->genLink;
            child->genLink2 = parent->genLink2;
        } else {
            DiskLibError err = DiskChainSyncGenFiles(parent, child, TRUE);
            if (!DISKLIB_IS_SUCCESS(err)) {
                return err;
            }
            child->genLink2 = child->genLink;
            child->genLink = parent->genLink;
        }
    }
    bottom->parent = parent->top;
    parent->top->child = bottom;
    child->complete = parent->complete;
    if (child->readCacheLink == NULL) {
        child->readCacheLink = parent->readCacheLink;
    }
    parent->top = NULL;
    free(parent);
    return DISKLIB_SUCCESS;
}

void DiskChainSync(DiskChain *chain)
{
    chain->syncing = TRUE;
    for (;;) {
        Bool busy = FALSE;
        for (DiskLink *l = chain->top; l != NULL; l = l->parent) {
            // DiskLinkSync stands first in the expression, so links below a busy one are still
            // asked in this pass; the passes repeat until no link is busy.
            busy = DiskLinkSync(l) || busy;
        }
        if (!busy) {
            break;
        }
    }
    chain->syncing = FALSE;
}

int DiskChainNumLinks(const DiskChain *chain)
{
    int n = 0;
    for (const DiskLink *l = chain->top; l != NULL; l = l->parent) {
        n++;
    }
    return n;
}

// The topmost link with a value wins. If none has one, the last link's result is returned, which
// can be a success with *value NULL. In an incomplete chain an ancestor that is not open might
// hold the key, so partialCheck turns that answer into DISKLIB_PARTIALCHAIN, except for two keys.
DiskLibError DiskChainDBGet(DiskChain *chain, const char *key, char **value, Bool partialCheck)
{
    *value = NULL;
    DiskLibError err = DiskLib_MakeError(DISKLIB_INVAL, 0);
    for (DiskLink *l = chain->top; l != NULL; l = l->parent) {
        err = DiskLinkDBGet(l, key, value);
        if (DISKLIB_IS_SUCCESS(err) && *value != NULL) {
            return err;
        }
    }
    if (strcmp(key, "deletable") != 0 && strcmp(key, "longContentID") != 0 && partialCheck &&
        !chain->complete) {
        return DiskLib_MakeError(DISKLIB_PARTIALCHAIN, 0);
    }
    return err;
}

DiskLibError DiskChainDBSet(DiskChain *chain, const char *key, const char *value,
                            Bool partialCheck)
{
    // Checked before the write, so a refused call changes nothing; a permitted one goes to the top
    // link alone.
    if (partialCheck && !chain->complete && strcmp(key, "deletable") != 0 &&
        strcmp(key, "longContentID") != 0) {
        return DiskLib_MakeError(DISKLIB_PARTIALCHAIN, 0);
    }
    return DiskLinkDBSet(chain->top, key, value);
}

DiskLibError DiskChainGetInfo(DiskChain *chain, DiskLibChainInfo **out)
{
    *out = NULL;
    DiskLibChainInfo *info = (DiskLibChainInfo *)Util_SafeCalloc(1, sizeof *info);
    info->links = (DiskLibLinkInfo **)Util_SafeCalloc((size_t)DiskChainNumLinks(chain) + 1,
                                                      sizeof *info->links);
    for (DiskLink *l = chain->top; l != NULL; l = l->parent) {
        DiskLibError err = DiskLinkGetInfo(l, &info->links[info->numLinks]);
        if (!DISKLIB_IS_SUCCESS(err)) {
            DiskChainFreeInfo(info);
            return err;
        }
        // Counted after the link's info is filled in, so that DiskChainFreeInfo frees just the
        // finished entries when a later link fails.
        info->numLinks++;
    }
    info->complete = chain->complete;
    *out = info;
    return DISKLIB_SUCCESS;
}

void DiskChainFreeInfo(DiskLibChainInfo *info)
{
    if (info == NULL) {
        return;
    }
    for (int32 i = 0; i < info->numLinks; i++) {
        DiskLinkFreeInfo(info->links[i]);
    }
    free(info->links);
    free(info);
}
