// One level of a disk: its descriptor, its extents in order, and the split of requests
// across them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <x86intrin.h>

#include <algorithm>
#include <vector>

#include "chain.h"
#include "descriptorStorage.h"
#include "encryption.h"
#include "bitvector.h"
#include "file.h"
#include "genFile.h"
#include "log.h"
#include "nbd.h"
#include "random.h"
#include "sectorCipher.h"
#include "str.h"
#include "strutil.h"
#include "utilMem.h"

// Opens one descriptor and its extents as a link, lays the extents end to end on one sector range
// and routes reads and writes to them. A request enters DiskLinkRWv in link sectors, is cut at
// extent borders and goes down in extent sectors; spans that come back through LinkDispatchSpan
// return to link sectors for the chain, and DiskLinkExtentRWv converts them again for the
// transfer. The first flagged write stores a new content ID, which DiskLinkAttachCheck compares
// with the one a child recorded. Requests refused here are reported through the completion, with
// DISKLIB_ASYNC as the return value.
#define LINK "DISKLIB-LINK  : "

namespace {

// Ring for the opens made on this thread, kept per thread so that opens running in parallel do not
// see each other's. The link code borrows it and does not free it.
thread_local KeySafeUserRing *openRing;

}  // namespace

// Returns the ring that was set before, so a caller can put it back when its open ends and nested
// opens keep working.
KeySafeUserRing *DiskLinkSetOpenRing(KeySafeUserRing *ring)
{
    KeySafeUserRing *previous = openRing;
    openRing = ring;
    return previous;
}

namespace {

// An encrypted descriptor opens with the ring of the open in progress; its keys go to a list of
// the link's own when the caller keeps none.
DiskLibError OpenDescriptor(const char *path, uint32 openFlags, DiskLibKeyList *keyList,
                            DiskLibDescriptor **desc, DiskLibExtent **extents,
                            SectorCipher **dataKey)
{
    // The temporary list is made just when there is a ring and the caller passed no list. It is
    // freed whether or not the open succeeds.
    DiskLibKeyList *ownKeys = keyList == NULL && openRing != NULL ? DiskLibKeyListCreate() : NULL;
    DiskLibError err = DescriptorOpen(path, desc, openFlags, openRing,
                                      ownKeys != NULL ? ownKeys : keyList, extents, dataKey);
    if (ownKeys != NULL) {
        DiskLibKeyListFree(ownKeys);
    }
    return err;
}

}  // namespace

namespace {

// Spans arrive in sectors of the extent, and the chain works in sectors of the link, so the
// extent's start is added in place: sector 5 of an extent starting at 100 becomes 105.
DiskLibError LinkDispatchSpan(DiskLibLayer *layer, DiskLibLayer *chain, DiskLibExtent *e,
                              VMIOVec *iov, DiskLibIOCompletion *completion, int32 mode,
                              SparseSpanHandler *spanHandler, uint32 flags)
{
    iov->startSector += DiskLinkNodeOf(e)->start;
    return DiskChainDispatchSpan((DiskChain *)chain, (DiskLink *)layer, e, iov, completion, mode,
                                 spanHandler, flags);
}

const DiskLibLinkOps linkOps = {"link", LinkDispatchSpan};

// Folds both halves of the counter into one word, so the slowly changing upper half counts too.
uint32 TimeStampWord(void)
{
    uint64 tsc = __rdtsc();
    return (uint32)tsc ^ (uint32)(tsc >> 32);
}

// The new CID and long content ID of the first write, stored before any data moves.
DiskLibError RegenerateContentID(DiskLink *link)
{
    uint32 cid = TimeStampWord();
    uint32 words[3];
    // Failing random numbers do not stop the write: the words are then taken from the time stamp
    // counter.
    if (!Random_Crypto(sizeof words, words)) {
        Warning("%s: Random_Crypto() failed\n", "DiskLibGenerateLongContentID");
        for (uint32 &w : words) {
            w = TimeStampWord();
        }
    }
    DiskLibDescriptor *desc = link->desc;
    uint32 oldCid = desc->cid;
    desc->cid = cid;
    char longCid[33];
    // Four words of 8 hex digits make 32 characters plus the NUL, hence the 33 bytes. The last 8
    // digits equal the short CID, which ties the two IDs together.
    Str_Sprintf(longCid, sizeof longCid, "%08x%08x%08x%08x", words[0], words[1], words[2], cid);
    if (link->nbd != NULL) {
        Nbd_DBSet(link->nbd, "longContentID", longCid);
    } else {
        DiskLibDB_Set(desc->ddb, "longContentID", "%s", longCid);
    }
    desc->dirty = TRUE;
    DiskLibError err = DescriptorWrite(desc, link->extents);
    if (!DISKLIB_IS_SUCCESS(err)) {
        // The old CID comes back so that memory agrees with the stored descriptor. The caller
        // leaves cidRegenerated unset, so the next flagged write tries again.
        desc->cid = oldCid;
    }
    return err;
}

// A file named in a descriptor: beside it unless the name is absolute.
char *SiblingPath(const char *descriptorPath, const char *name)
{
    // Returns a string for the caller to free. With no directory part in descriptorPath the name
    // is used as it is, relative to the working directory.
    if (File_IsFullPath(name)) {
        return Util_SafeStrdup(name);
    }
    char *dir = NULL;
    DiskLibSplitPath(descriptorPath, &dir, NULL);
    char *path = dir == NULL || dir[0] == '\0' ? Util_SafeStrdup(name)
                                               : Str_SafeAsprintf(NULL, "%s/%s", dir, name);
    free(dir);
    return path;
}

// The chunks of a write get the generation after the one the chain's generation link has.
DiskLibError RecordGenerations(DiskLink *link, DiskChain *chain, const VMIOVec *iov)
{
    // Chunk size in sectors. A write of 20 sectors at 120 ends at sector 139 and so touches chunks
    // 0 and 1; a chunk touched in part counts as written.
    const uint64 chunk = 128;
    uint64 first = iov->startSector / chunk;
    uint64 last = std::min((iov->startSector + iov->numSectors - 1) / chunk, link->capacity / chunk);
    std::vector<GenFileEntry> entries;
    for (uint64 c = first; c <= last; c++) {
        // Refuses the whole write before any generation is changed when a chunk lies beyond what a
        // generation file can number.
        if (c >= GENFILE_MAX_CHUNKS) {
            return DiskLib_MakeError(DISKLIB_INVAL, 0);
        }
        entries.push_back({(uint32)c, 0});
    }
    // Fills in the current generations, which the loop below raises by one. They must be read
    // first, since the entries were created with generation 0.
    DiskLibError err = DiskChainGenFileReadGenerations(chain, &entries);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    for (GenFileEntry &e : entries) {
        e.generation++;
    }
    return DiskLinkGenFileEntries(link, FALSE, &entries);
}

// Reports the full byte count of the request as failed, so the completion is not left waiting for
// bytes that were not issued.
void Refuse(VMIOVec *iov, DiskLibIOCompletion *completion, DiskLibError err)
{
    Log(LINK "RWv failed : %s (%d).\n", DiskLib_Err2String(err), err);
    DiskLibIOCompletionReport(completion, iov->numBytes, err);
}

// A no-access extent refuses reads as well as writes, a read-only one refuses writes. The
// ignorePermissions tunable is tested first and lifts both.
DiskLibError CheckAccess(const DiskLibExtentNode *node, Bool read)
{
    if (DiskLib_Tunables()->ignorePermissions) {
        return DISKLIB_SUCCESS;
    }
    if (node->access == DESCRIPTOR_ACCESS_NOACCESS ||
        (!read && node->access == DESCRIPTOR_ACCESS_RDONLY)) {
        return DiskLib_MakeError(DISKLIB_PERMISSIONS, 0);
    }
    return DISKLIB_SUCCESS;
}

// Releases what the link owns without writing the descriptor back. Used by DiskLinkClose after its
// own writes and by a failed open.
void FreeLink(DiskLink *link)
{
    GenFile_Close(link->genFile);
    DescriptorCloseExtents(link->extents);
    if (link->desc != NULL) {
        DescriptorRelease(link->desc);
    }
    if (link->dataKey != NULL) {
        SectorCipher_Release(link->dataKey);
    }
    free(link);
}

}  // namespace

// On success *out owns the descriptor, extents and data key, and DiskLinkClose must end it. With
// the probe flag the open checks the descriptor, frees everything and leaves *out NULL even on
// success, so callers must not use the link then.
DiskLibError DiskLinkOpen(const char *path, uint32 openFlags, DiskLibKeyList *keyList,
                          DiskLink **out)
{
    *out = NULL;
    char *logPath = DiskLibPathForLog(path);
    // These are declared and set before the first goto because C++ does not allow a jump past an
    // initialisation in the same scope, and the code at failed reads them.
    const char *reason = "";
    DiskLibError err = DISKLIB_SUCCESS;
    DiskLibDescriptor *desc = NULL;
    DiskLibExtent *extents = NULL;
    SectorCipher *dataKey = NULL;
    DiskLink *link = NULL;
    if (File_IsCharDevice(path)) {
        err = DiskLib_MakeError(DISKLIB_INVAL, 0);
        reason = " Target fileName is a character device.";
        goto failed;
    }
    err = OpenDescriptor(path, openFlags, keyList, &desc, &extents, &dataKey);
    if (!DISKLIB_IS_SUCCESS(err)) {
        goto failed;
    }
    if (openFlags & DISKLIB_OPEN_PROBE) {
        Bool invalid = desc->type >= DESCRIPTOR_TYPE_COW && desc->type <= DESCRIPTOR_TYPE_INVALID;
        DescriptorCloseExtents(extents);
        DescriptorRelease(desc);
        if (dataKey != NULL) {
            SectorCipher_Release(dataKey);
        }
        free(logPath);
        return invalid ? DiskLib_MakeError(DISKLIB_INVALIDDISK, 0) : (DiskLibError)DISKLIB_SUCCESS;
    }
    // From here the link holds the extents, descriptor and key, so the failure path frees either
    // the link or the loose pieces, but not both.
    link = (DiskLink *)DiskLibLayerAlloc(DISKLIB_LAYER_LINK, sizeof *link, &linkOps, 0);
    link->extents = extents;
    link->desc = desc;
    link->openFlags = openFlags;
    link->dataKey = dataKey;
    if (desc->type == DESCRIPTOR_TYPE_NBD && extents != NULL) {
        link->nbd = Nbd_GetConnection(extents);
    }
    if (desc->genFilePath != NULL) {
        char *genPath = SiblingPath(path, desc->genFilePath);
        err = GenFile_Open(genPath, &link->genFile);
        free(genPath);
        if (!DISKLIB_IS_SUCCESS(err)) {
            goto failed;
        }
    }
    if (extents == NULL) {
        err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
        reason = " No extents.";
        goto failed;
    }
    for (DiskLibExtent *e = extents; e != NULL; e = DiskLinkNextExtent(e)) {
        DiskLibExtentNode *node = DiskLinkNodeOf(e);
        // An empty extent is refused too. The test subtracts rather than adds, so a huge length
        // cannot wrap the sum around and pass.
        if (node->length == 0 || node->length > DISKLIB_MAX_CAPACITY - link->capacity) {
            err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
            reason = " Capacity too large.";
            goto failed;
        }
        // Starts are running sums: lengths 100 and 200 give starts 0 and 100 and a capacity of
        // 300. The request split relies on this gapless, ascending order.
        node->start = link->capacity;
        link->capacity += node->length;
    }
    {
        struct stat st;
        // Device and inode identify the file whatever path it was opened by. A path stat cannot
        // resolve is no error; the link then opens without an identity.
        if (stat(path, &st) == 0) {
            link->hasIdentity = TRUE;
            link->device = st.st_dev;
            link->inode = st.st_ino;
        }
    }
    if (!(openFlags & DISKLIB_OPEN_NO_IO)) {
        char *typeName = DiskLib_CreateTypeName(desc->createType);
        char *size = StrUtil_FormatSizeInBytesUnlocalized(link->capacity * DISKLIB_SECTOR_SIZE);
        Log(LINK "Opened '%s' (%#x): %s, %llu sectors / %s.\n", logPath, openFlags,
            typeName != NULL ? typeName : "", (unsigned long long)link->capacity, size);
        free(typeName);
        free(size);
    }
    free(logPath);
    *out = link;
    return DISKLIB_SUCCESS;

failed:
    if (link != NULL) {
        FreeLink(link);
    } else {
        DescriptorCloseExtents(extents);
        if (desc != NULL) {
            DescriptorRelease(desc);
        }
        if (dataKey != NULL) {
            SectorCipher_Release(dataKey);
        }
    }
    Log(LINK "\"%s\" : failed to open (%s).  %s\n", logPath, DiskLib_Err2String(err), reason);
    free(logPath);
    return err;
}

// Frees the link whatever fails on the way, so it must not be used afterwards even when an error
// comes back.
DiskLibError DiskLinkClose(DiskLink *link)
{
    DiskLibError writeErr = DISKLIB_SUCCESS;
    if (!(link->openFlags & DISKLIB_OPEN_READ_ONLY)) {
        // Done while the extents are still open, since the descriptor write is handed their list.
        writeErr = DescriptorWrite(link->desc, link->extents);
    }
    DiskLibError extentErr = DISKLIB_SUCCESS;
    for (DiskLibExtent *e = link->extents; e != NULL;) {
        // The next extent is fetched before Close, because e may not be read after it.
        DiskLibExtent *next = DiskLinkNextExtent(e);
        DiskLibError err = DiskLibExtentGetOps(e)->Close(e);
        if (!DISKLIB_IS_SUCCESS(err)) {
            extentErr = err;
        }
        e = next;
    }
    // The extents are closed already; clearing the list keeps FreeLink from closing them a second
    // time.
    link->extents = NULL;
    FreeLink(link);
    // An extent error outranks a descriptor error, and among several extents the last one to fail
    // is reported.
    return !DISKLIB_IS_SUCCESS(extentErr) ? extentErr : writeErr;
}

// The caller learns the outcome from the completion. The caller's iov is not changed by the split,
// which works on a duplicate.
DiskLibError DiskLinkRWv(DiskLink *link, DiskChain *chain, VMIOVec *iov,
                         DiskLibIOCompletion *completion, SparseSpanHandler *spanHandler,
                         uint32 flags)
{
    if (link->openFlags & DISKLIB_OPEN_NO_IO) {
        Refuse(iov, completion, DiskLib_MakeError(DISKLIB_NOIO, 0));
        return DISKLIB_ASYNC;
    }
    if (!iov->read && (link->openFlags & DISKLIB_OPEN_READ_ONLY)) {
        Refuse(iov, completion, DiskLib_MakeError(DISKLIB_RDONLY, 0));
        return DISKLIB_ASYNC;
    }
    // The start and the count are each tested before their sum, so a huge value is refused on its
    // own. With capacity 100, a request of 20 sectors at 90 fails because 110 > 100, and a start
    // of 100 fails whatever the count.
    if (iov->startSector >= link->capacity || iov->numSectors > link->capacity ||
        iov->startSector + iov->numSectors > link->capacity) {
        Refuse(iov, completion, DiskLib_MakeError(DISKLIB_OUTOFRANGE, 0));
        return DISKLIB_ASYNC;
    }
    if (!iov->read && !link->cidRegenerated && (flags & DISKLIB_IOFLAG_NEW_CONTENT_ID)) {
        DiskLibError err = RegenerateContentID(link);
        if (!DISKLIB_IS_SUCCESS(err)) {
            // No data may land under the old content ID: a parent would still match it.
            Refuse(iov, completion, err);
            return DISKLIB_ASYNC;
        }
        link->cidRegenerated = TRUE;
    }
    // The link has dealt with this flag, so it is removed from what the extents receive.
    flags &= ~DISKLIB_IOFLAG_NEW_CONTENT_ID;
    VMIOVec *rest = IOV_Duplicate(iov);
    for (DiskLibExtent *e = link->extents; e != NULL && rest->numSectors > 0; e = DiskLinkNextExtent(e)) {
        DiskLibExtentNode *node = DiskLinkNodeOf(e);
        uint64 end = node->start + node->length;
        if (end <= rest->startSector) {
            continue;
        }
        // Takes what fits before the extent's end. With extents 0-99 and 100-299, a request of 30
        // sectors at 90 gives 100 - 90 = 10 sectors to the first and the remaining 20 to the
        // second, which sees them at its sector 0.
        uint64 n = end - rest->startSector;
        n = n < rest->numSectors ? n : rest->numSectors;
        VMIOVec *piece = IOV_Split(rest, n, DISKLIB_SECTOR_SIZE);
        piece->startSector -= node->start;
        DiskLibError err = CheckAccess(node, piece->read);
        if (DISKLIB_IS_SUCCESS(err)) {
            err = DiskLibExtentGetOps(e)->RWvMap(e, &link->layer, &chain->layer, piece, completion,
                                                 spanHandler, flags);
        }
        // DISKLIB_ASYNC means the extent took the piece and its bytes are accounted for through
        // the completion. Any other result ends the split: this piece and all that follows are
        // reported as failed at once, while pieces issued earlier still complete on their own.
        if (err != DISKLIB_ASYNC) {
            uint64 bytes = piece->numBytes + rest->numBytes;
            IOV_Free(piece);
            IOV_Free(rest);
            DiskLibIOCompletionReport(completion, bytes, err);
            return DISKLIB_ASYNC;
        }
        IOV_Free(piece);
    }
    IOV_Free(rest);
    return DISKLIB_ASYNC;
}

// Moves the data of a span the chain has assigned to this extent. iov comes in link sectors and is
// left in extent sectors.
DiskLibError DiskLinkExtentRWv(DiskLink *link, DiskChain *chain, DiskLibExtent *e, VMIOVec *iov,
                               DiskLibIOCompletion *completion, uint32 flags)
{
    // Must run before the start is subtracted below, since the chunks are numbered in link
    // sectors.
    if (!iov->read && link->genFile != NULL && (flags & DISKLIB_IOFLAG_GENERATIONS)) {
        DiskLibError err = RecordGenerations(link, chain, iov);
        if (!DISKLIB_IS_SUCCESS(err)) {
            // Reported here: no data may land without its generation.
            DiskLibIOCompletionReport(completion, iov->numBytes, err);
            return DISKLIB_ASYNC;
        }
    }
    iov->startSector -= DiskLinkNodeOf(e)->start;
    return DiskLibExtentGetOps(e)->RWv(e, &chain->layer, iov, completion, flags);
}

// Decides whether child may sit on parent; the reason for a refusal goes to the log. Capacity,
// parent type and child kind are tested before the content IDs, so an interrupted combine does not
// excuse a mismatch in those.
Bool DiskLinkAttachCheck(const DiskLink *parent, const DiskLink *child)
{
    if (parent->capacity != child->capacity) {
        Log(LINK "Attach: the capacity of each link is different (%llu != %llu).\n",
            (unsigned long long)parent->capacity, (unsigned long long)child->capacity);
        return FALSE;
    }
    if (!DiskLibCreateTypeIsParentCapable(parent->desc->createType)) {
        Log(LINK "Attach: base disk type %d not allowed as parent.\n", parent->desc->createType);
        return FALSE;
    }
    if (child->desc->parentCid == DESCRIPTOR_NO_PARENT_CID) {
        Log(LINK "Attach: can't attach 2 root links.\n");
        return FALSE;
    }
    // A type without a content ID counts as 0, so its child must have recorded 0 as parent CID.
    uint32 cid = DiskLibCreateTypeHasNoContentId(parent->desc->createType) ? 0 : parent->desc->cid;
    if (cid == child->desc->parentCid) {
        return TRUE;
    }
    // A combine stopped between its parent's and its child's descriptor writes.
    char *pending = DiskLibDB_Get(child->desc->ddb, DISKLIB_DDB_PENDING_PARENT_CID);
    unsigned int next = 0;
    // The child notes the CID its parent is about to receive. If it records parent CID 11111111
    // with 22222222 pending, a parent that now has 22222222 is accepted. A value that is not
    // hexadecimal counts as no match.
    bool finishing = pending != NULL && sscanf(pending, "%x", &next) == 1 && next == cid;
    free(pending);
    if (finishing) {
        Log(LINK "Attach: parent content ID %08x is the one an interrupted combine was giving "
                 "it.\n",
            cid);
        return TRUE;
    }
    Log(LINK "Attach: Content ID mismatch (%08x != %08x).\n", child->desc->parentCid, cid);
    return FALSE;
}

// Completes the child's half of the combine: it takes over the parent's CID and drops the pending
// entry. Does nothing when there is no entry or the CIDs already agree. The match between the
// pending value and the parent is not tested here; DiskLinkAttachCheck does that.
DiskLibError DiskLinkFinishCombine(DiskLink *child, const DiskLink *parent, DiskLibKeyList *keys)
{
    char *pending = DiskLibDB_Get(child->desc->ddb, DISKLIB_DDB_PENDING_PARENT_CID);
    free(pending);
    if (pending == NULL || child->desc->parentCid == parent->desc->cid) {
        return DISKLIB_SUCCESS;
    }
    DiskLink *writable = child;
    DiskLibError err = DISKLIB_SUCCESS;
    // A read-only child cannot write its own descriptor, so the file is opened a second time,
    // writable but without data I/O, for the length of this repair.
    if (child->openFlags & DISKLIB_OPEN_READ_ONLY) {
        err = DiskLinkOpen(child->desc->fileName, DISKLIB_OPEN_NO_IO, keys, &writable);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        Log(LINK "\"%s\" : finishing an interrupted combine: parentCID %08x.\n",
            child->desc->fileName, parent->desc->cid);
        // Both changes go out in the same descriptor write, so the new parent CID is not stored
        // apart from the removal of the pending entry.
        writable->desc->parentCid = parent->desc->cid;
        DiskLibDB_Remove(writable->desc->ddb, DISKLIB_DDB_PENDING_PARENT_CID);
        writable->desc->dirty = TRUE;
        err = DescriptorWrite(writable->desc, writable->extents);
    }
    // A failed open has set writable to NULL. A close error matters just when nothing failed
    // before it, so the first cause is kept.
    if (writable != child && writable != NULL) {
        DiskLibError closed = DiskLinkClose(writable);
        err = DISKLIB_IS_SUCCESS(err) ? closed : err;
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        // Brings the caller's link in line with the file, which may have been changed through the
        // second link.
        child->desc->parentCid = parent->desc->cid;
        DiskLibDB_Remove(child->desc->ddb, DISKLIB_DDB_PENDING_PARENT_CID);
    } else {
        Log(LINK "\"%s\" : failed to finish an interrupted combine (%s).\n",
            child->desc->fileName, DiskLib_Err2String(err));
    }
    return err;
}

// Turns the hint into a path for the caller to free. Success with *parentPath NULL means there is
// no parent to open, so callers must test the pointer and not just the result.
DiskLibError DiskLinkParentPath(const DiskLink *link, uint32 openFlags, char **parentPath)
{
    *parentPath = NULL;
    const char *hint = link->desc->parentFileNameHint;
    if (hint == NULL || hint[0] == '\0') {
        return DISKLIB_SUCCESS;
    }
    if (strncmp(hint, "http://", 7) == 0) {
        // With no I/O wanted, a parent reached over HTTP is left out and the result looks like a
        // link without a parent.
        if (!(openFlags & DISKLIB_OPEN_NO_IO)) {
            *parentPath = Util_SafeStrdup(hint);
        }
        return DISKLIB_SUCCESS;
    }
    if (File_IsFullPath(hint)) {
        *parentPath = Util_SafeStrdup(hint);
        return DISKLIB_SUCCESS;
    }
    // A relative hint counts from the child's directory, not the working directory: base.vmdk
    // named by /vm/child.vmdk becomes /vm/base.vmdk.
    char *full = File_FullPath(link->desc->fileName);
    if (full == NULL) {
        Log("DISKLIB-CHAIN : ChainOpen: Failed to get full path for '%s'.\n",
            link->desc->fileName);
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    char *dir;
    char *name;
    DiskLibSplitPath(full, &dir, &name);
    *parentPath = Str_SafeAsprintf(NULL, "%s%s%s", dir, "/", hint);
    free(dir);
    free(name);
    free(full);
    return DISKLIB_SUCCESS;
}

// Returns success in every case; a NULL *value tells that nothing was obtained. For a network disk
// the entry is asked of the server, otherwise it comes from the descriptor in memory.
DiskLibError DiskLinkDBGet(const DiskLink *link, const char *key, char **value)
{
    if (link->nbd != NULL) {
        *value = NULL;
        if (Nbd_DBGet(link->nbd, key, value) != NBD_ERR_SUCCESS) {
            free(*value);
            *value = NULL;
        }
        return DISKLIB_SUCCESS;
    }
    *value = DiskLibDB_Get(link->desc->ddb, key);
    return DISKLIB_SUCCESS;
}

// The value is on its way to storage before this returns: the server takes it for a network disk,
// otherwise the whole descriptor is written again.
DiskLibError DiskLinkDBSet(DiskLink *link, const char *key, const char *value)
{
    if (link->openFlags & DISKLIB_OPEN_READ_ONLY) {
        return DiskLib_MakeError(DISKLIB_RDONLY, 0);
    }
    if (link->nbd != NULL) {
        uint32 code = Nbd_DBSet(link->nbd, key, value);
        return code == NBD_ERR_SUCCESS ? (DiskLibError)DISKLIB_SUCCESS
                                       : DiskLib_MakeError(DISKLIB_NBD, code);
    }
    DiskLibDB_Set(link->desc->ddb, key, "%s", value);
    link->desc->dirty = TRUE;
    return DescriptorWrite(link->desc, link->extents);
}

// Returns whether there was something to wait for. Passes over the extents repeat until one finds
// none busy, because I/O finishing on one extent may have started more on another.
Bool DiskLinkSync(DiskLink *link)
{
    Bool any = FALSE;
    for (;;) {
        Bool busy = FALSE;
        for (DiskLibExtent *e = link->extents; e != NULL; e = DiskLinkNextExtent(e)) {
            // WaitIO stands before || on purpose: the other way round, one busy extent would keep
            // the later ones from being waited for.
            busy = DiskLibExtentGetOps(e)->WaitIO(e) || busy;
        }
        if (!busy) {
            return any;
        }
        any = TRUE;
    }
}

// Compares the generation files of the two links. Without apply it reports a difference as an
// error and changes nothing; with apply it invalidates the differing chunks in other and records
// their generations there. Both links need an open generation file.
DiskLibError DiskLinkSyncGenFile(DiskLink *link, DiskLink *other, Bool apply)
{
    Bool changed = apply;
    uint64 chunkSize = 0;
    std::vector<GenFileEntry> entries;
    DiskLibError err = GenFile_Compare(other->genFile, link->genFile, &changed, &chunkSize, &entries);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (!apply) {
        return changed ? DiskLib_MakeError(DISKLIB_INVCHILDGEN, 0) : (DiskLibError)DISKLIB_SUCCESS;
    }
    if (entries.empty()) {
        return DISKLIB_SUCCESS;
    }
    // Rounds up so that a partial last chunk has a bit: 1000 sectors in chunks of 128 need 8 bits.
    // Entries beyond that are skipped, as they have no bit to set.
    uint64 bits = (other->capacity + chunkSize - 1) / chunkSize;
    BitVector *bitVector = BitVector_Alloc((size_t)bits);
    for (const GenFileEntry &entry : entries) {
        if (entry.chunk < bits) {
            BitVector_SetRange(bitVector, entry.chunk, 1, TRUE);
        }
    }
    for (DiskLibExtent *e = other->extents; e != NULL; e = DiskLinkNextExtent(e)) {
        DiskLibExtentGetOps(e)->InvalidateGrains(e, chunkSize, NULL, bitVector);
    }
    BitVector_Free(bitVector);
    // Recorded after the grains are invalidated, so a stop in between leaves the old generations
    // in place and not new ones over old data.
    return DiskLinkGenFileEntries(other, FALSE, &entries);
}

// Gathers copies of the link's properties into one block that stays valid after the link closes.
// The caller frees it with DiskLinkFreeInfo.
DiskLibError DiskLinkGetInfo(DiskLink *link, DiskLibLinkInfo **out)
{
    *out = NULL;
    const DiskLibDescriptor *desc = link->desc;
    DiskLibLinkInfo *info = (DiskLibLinkInfo *)Util_SafeCalloc(1, sizeof *info);
    info->createType = desc->createType;
    // The extra slot keeps the size above zero and leaves a NULL after the last entry.
    info->extents = (DiskLibExtentInfo **)Util_SafeCalloc((size_t)desc->extentCount + 1,
                                                          sizeof *info->extents);
    for (DiskLibExtent *e = link->extents; e != NULL; e = DiskLinkNextExtent(e)) {
        DiskLibExtentInfo *ei = NULL;
        DiskLibError err = DiskLibExtentGetOps(e)->GetInfo(e, &ei);
        if (!DISKLIB_IS_SUCCESS(err)) {
            // Works on a half-filled info because calloc cleared it: unset pointers are NULL and
            // numExtents counts just the entries stored so far.
            DiskLinkFreeInfo(info);
            return err;
        }
        ei->size = DiskLinkNodeOf(e)->length;
        ei->access = DiskLinkNodeOf(e)->access;
        // The array was sized by the descriptor's count, so an extent beyond it is freed instead
        // of being written past the end.
        if (info->numExtents == desc->extentCount) {
            DiskLibExtentInfoFree(ei);
            break;
        }
        info->extents[info->numExtents++] = ei;
        info->allocated += ei->allocated;
    }
    info->capacity = link->capacity;
    info->fileName = Util_SafeStrdup(desc->fileName);
    info->genFilePath = desc->genFilePath != NULL ? Util_SafeStrdup(desc->genFilePath) : NULL;
    if (link->genFile != NULL) {
        info->genFileId = link->genFile->genFileID;
        info->genFileParentId = link->genFile->parentGenFileID;
    }
    info->changeTrackPath =
        desc->changeTrackPath != NULL ? Util_SafeStrdup(desc->changeTrackPath) : NULL;
    info->parentFileNameHint = desc->parentFileNameHint != NULL && desc->parentFileNameHint[0]
                                   ? Util_SafeStrdup(desc->parentFileNameHint)
                                   : NULL;
    // The content ID has three sources: 0 for types without one, the first extent for types that
    // are both Zeldra and legacy, and the descriptor for the rest. The middle case needs the
    // extent loop above to have run.
    if (DiskLibCreateTypeHasNoContentId(desc->createType)) {
        info->cid = 0;
    } else if (DiskLibCreateTypeIsZeldra(desc->createType) &&
               DiskLibCreateTypeIsLegacy(desc->createType) && info->numExtents > 0) {
        info->cid = info->extents[0]->cid;
    } else {
        info->cid = desc->cid;
    }
    info->parentCid = desc->parentCid;
    info->isNativeSnapshot = desc->isNativeSnapshot;
    info->keyId = desc->keyId;
    if (link->dataKey != NULL) {
        // info takes a reference of its own, so the key outlives the link if need be;
        // DiskLinkFreeInfo gives it back.
        SectorCipher_AddRef(link->dataKey);
        info->dataKey = link->dataKey;
    }
    info->firstExtentExtra = info->numExtents > 0 ? info->extents[0]->extra : 0;
    info->encryptedDescriptor = desc->type == DESCRIPTOR_TYPE_ENCRYPTED;
    info->hasKeySafe = desc->keySafe != NULL;
    info->encodingGiven = desc->encodingInHeader;
    info->encoding = desc->encoding;
    *out = info;
    return DISKLIB_SUCCESS;
}

// Accepts NULL and partly filled blocks, which DiskLinkGetInfo relies on when an extent fails.
void DiskLinkFreeInfo(DiskLibLinkInfo *info)
{
    if (info == NULL) {
        return;
    }
    for (int32 i = 0; i < info->numExtents; i++) {
        DiskLibExtentInfoFree(info->extents[i]);
    }
    free(info->extents);
    free(info->fileName);
    free(info->genFilePath);
    free(info->changeTrackPath);
    free(info->parentFileNameHint);
    if (info->dataKey != NULL) {
        SectorCipher_Release(info->dataKey);
    }
    free(info);
}
