// Links (one level of a disk: a descriptor and its extents) and chains (the opened disk and
// its parents), with the I/O path through them.
#pragma once

#include <sys/types.h>

#include <vector>

#include "descriptor.h"
#include "extentOps.h"
#include "utilMem.h"

struct DiskLibKeyList;
struct DiskChain;
struct GenFile;
struct GenFileHeader;
struct NbdConnection;
struct ChainCombineState;

struct DiskLink {
    DiskLibLayer layer;  // kind 1
    DiskLibExtent *extents;
    uint64 capacity;  // sectors
    DiskLibDescriptor *desc;
    uint32 openFlags;
    Bool cidRegenerated;
    SectorCipher *dataKey;
    DiskLink *parent;  // the next link down, NULL at the bottom
    DiskLink *child;   // the link above, NULL at the top
    GenFile *genFile;  // NULL when the descriptor names none
    NbdConnection *nbd;  // the served disk of an NBD descriptor: its database is remote
    Bool hasIdentity;  // device and inode of the descriptor file, for loop detection
    dev_t device;
    ino_t inode;
};

// What a link tells of itself; every text and the extent infos are owned by the record.
struct DiskLibLinkInfo {
    char *fileName;
    char *genFilePath;
    char *changeTrackPath;
    Bool encodingGiven;
    int32 encoding;
    uint32 genFileId;
    uint32 genFileParentId;
    uint64 capacity;   // sectors
    uint64 allocated;  // bytes the extents take on the host
    int32 createType;
    char *parentFileNameHint;  // NULL for a root
    uint32 cid;
    uint32 parentCid;
    Bool isNativeSnapshot;
    uint32 keyId;
    int32 numExtents;
    DiskLibExtentInfo **extents;
    SectorCipher *dataKey;  // a reference of its own, or NULL
    int32 firstExtentExtra;
    Bool encryptedDescriptor;
    Bool hasKeySafe;
};

struct DiskLibChainInfo {
    int32 numLinks;
    DiskLibLinkInfo **links;  // top first
    Bool complete;
};

// Flags of the I/O path.
#define DISKLIB_IOFLAG_NO_READ_CACHE 0x1
#define DISKLIB_IOFLAG_GENERATIONS 0x2
#define DISKLIB_IOFLAG_NO_GENERATIONS 0x8
#define DISKLIB_IOFLAG_NEW_CONTENT_ID 0x4

DiskLibError DiskLinkOpen(const char *path, uint32 openFlags, DiskLibKeyList *keyList,
                          DiskLink **link);
// The user key ring that the opens of this thread use for encrypted disks until it is set
// again (NULL: none); returns the one set before.
struct KeySafeUserRing;
KeySafeUserRing *DiskLinkSetOpenRing(KeySafeUserRing *ring);
// Sets the ring for a scope (NULL keeps the one set before) and restores the one before.
struct DiskLinkOpenRingScope {
    explicit DiskLinkOpenRingScope(KeySafeUserRing *ring) : previous(DiskLinkSetOpenRing(ring))
    {
        if (ring == NULL) {
            DiskLinkSetOpenRing(previous);
        }
    }
    ~DiskLinkOpenRingScope() { DiskLinkSetOpenRing(previous); }
    KeySafeUserRing *previous;
};
DiskLibError DiskLinkClose(DiskLink *link);
// Always ASYNC: every outcome reaches the completion record.
DiskLibError DiskLinkRWv(DiskLink *link, DiskChain *chain, VMIOVec *iov,
                         DiskLibIOCompletion *completion, SparseSpanHandler *spanHandler,
                         uint32 flags);
// A span of extent e with link sectors: the extent's own transfer.
DiskLibError DiskLinkExtentRWv(DiskLink *link, DiskChain *chain, DiskLibExtent *e, VMIOVec *iov,
                               DiskLibIOCompletion *completion, uint32 flags);
// True when parent may stand below child.
// Besides the parent's CID matching the child's parentCID, takes the CID a combine stopped
// midway had recorded in the child (DISKLIB_DDB_PENDING_PARENT_CID) for its parent.
Bool DiskLinkAttachCheck(const DiskLink *parent, const DiskLink *child);
// The child's database key, eight hexadecimal digits, that a combine sets before it gives the
// parent a new CID and drops when it gives the child the matching parentCID.
#define DISKLIB_DDB_PENDING_PARENT_CID "combineParentCID"
// Where child was attached to parent through that record, gives the child parent's CID and
// drops the record (through a second, writable handle when child is open read-only).
DiskLibError DiskLinkFinishCombine(DiskLink *child, const DiskLink *parent, DiskLibKeyList *keys);
// The parent's descriptor path as the child's hint names it; NULL when there is none.
DiskLibError DiskLinkParentPath(const DiskLink *link, uint32 openFlags, char **parentPath);
// Database of one link; the value is newly allocated or NULL.
DiskLibError DiskLinkDBGet(const DiskLink *link, const char *key, char **value);
DiskLibError DiskLinkDBSet(DiskLink *link, const char *key, const char *value);
Bool DiskLinkSync(DiskLink *link);
DiskLibError DiskLinkGetInfo(DiskLink *link, DiskLibLinkInfo **info);
void DiskLinkFreeInfo(DiskLibLinkInfo *info);
// Makes other's generation file agree with link's (other lies above link): with apply, the
// chunks link changed later are dropped from other; without, any such chunk fails.
DiskLibError DiskLinkSyncGenFile(DiskLink *link, DiskLink *other, Bool apply);
// Every non-zero generation of the link's generation file with the file's header fields.
DiskLibError DiskLinkGenFileGetEntries(DiskLink *link, GenFileHeader **out);
// With get, each listed chunk's generation from the link's generation file (0 when never
// written); without, the listed generations are stored.
struct GenFileEntry;
DiskLibError DiskLinkGenFileEntries(DiskLink *link, Bool get, std::vector<GenFileEntry> *entries);
void DiskLinkGenFileCheck(DiskLink *link);
// Writes the generation file's id and parent id; the open image keeps its own.
DiskLibError DiskLinkGenFileSetIds(DiskLink *link, uint32 id, uint32 parentId);
// Gives the disk at path a generation file named after it ("-gen") unless it has one.
DiskLibError DiskLinkCreateGenFile(const char *path, uint32 openFlags, DiskLibKeyList *keyList);
// Makes other's generation link agree with chain's (other lies above chain; both have one);
// INVGENATTACH when either chain has two generation links.
DiskLibError DiskChainSyncGenFiles(DiskChain *chain, DiskChain *other, Bool apply);
// The entries of the chain's generation links, the lowest first; INVAL without any.
DiskLibError DiskChainGenFileGetEntries(DiskChain *chain, DiskLibGenFileEntries **out);
void DiskChainGenFileFreeEntries(DiskLibGenFileEntries *entries);
// The listed chunks' generations as the chain's (lowest) generation link has them; INVAL
// without one.
DiskLibError DiskChainGenFileReadGenerations(DiskChain *chain, std::vector<GenFileEntry> *entries);
void DiskChainGenFileCheck(DiskChain *chain);
// The index-th link from the top gets the ids; INVAL when there is no such link or it has no
// generation file.
DiskLibError DiskChainGenFileSetIds(DiskChain *chain, int index, uint32 id, uint32 parentId);

struct DiskLibCreateParam;
struct DiskLibSpaceNeeded;
struct DiskLibProgress;
struct DiskLibEncryptionParams;
struct KeySafeUserRing;
typedef Bool (*DiskLibProgressFunc)(void *data, uint64 done, uint64 total);
typedef void (*DiskLibCompletionFn)(void *data, DiskLibError result);

// The node a link keeps for each of its extents, and the extent after e (NULL at the end).
inline DiskLibExtentNode *DiskLinkNodeOf(DiskLibExtent *e)
{
    return (DiskLibExtentNode *)e->layer.client;
}
inline DiskLibExtent *DiskLinkNextExtent(DiskLibExtent *e)
{
    DiskLibExtentNode *next = DiskLinkNodeOf(e)->next;
    return next != NULL ? next->extent : NULL;
}

// One node per extent of a link's check: the extent's table frees its result.
struct DiskLinkCheckResult {
    DiskLinkCheckResult *next;
    const DiskLibExtentOps *ops;
    void *result;  // NULL: nothing to repair in this extent
};

// Creating a link from a custom create parameter; no open link is needed.
DiskLibError DiskLinkValidateCreateParams(const DiskLibCreateParam *param);
DiskLibError DiskLinkCheckCreateSpace(const DiskLibCreateParam *param,
                                      DiskLibSpaceNeeded **spaceList, Bool *fits);
// Creates the extent files and the descriptor; new files are removed again on failure.
DiskLibError DiskLinkCreate(const DiskLibCreateParam *param, DiskLibProgressFunc progressFn,
                            void *progressData);
// Appends count new extents to the link, or with replace makes newExtents[0] its only
// extent, and rewrites the descriptor (written under a temporary name first).
DiskLibError DiskLinkGrow(DiskLink *link, KeySafeUserRing *keyMaterial,
                          const DiskLibExtentCreateParam *newExtents, int32 count,
                          int32 adapterType, Bool replace, DiskLibProgressFunc progressFn,
                          void *progressData);
// The keys of the link's database (NULL-terminated, caller frees each and the array).
char **DiskLinkDBGetKeys(DiskLink *link);
// Writes the identity of info (CIDs, parent hint, create type, key ID, extent names) back.
DiskLibError DiskLinkSetInfo(DiskLink *link, const DiskLibLinkInfo *info);
DiskLibError DiskLinkInvalidateGrains(DiskLink *link, uint64 blockSize,
                                      DiskLibProgress *progress, const BitVector *bitVector);
DiskLibError DiskLinkGetMaxRange(DiskLink *link, uint64 grainSize, BitVector *bitVector,
                                 uint64 *out);
// The extents' fragmented and total counts summed (negative counts as 0); the first failure
// stops the sum.
DiskLibError DiskLinkGetFragmentation(DiskLink *link, uint64 *fragmented, uint64 *total);
// Every extent's I/O mode; the first failure stops it.
DiskLibError DiskLinkSetIOMode(DiskLink *link, int32 mode);
// FALSE (and out untouched) for a link that cannot change, unless forced.
Bool DiskLinkGetDataSize(Bool force, DiskLink *link, uint64 *sectors);
// results is NULL when no extent found anything.
DiskLibError DiskLinkCheck(DiskLink *link, int32 value, DiskLinkCheckResult **results);
DiskLibError DiskLinkRepair(DiskLink *link, DiskLinkCheckResult *results);
void DiskLinkFreeCheckResults(DiskLinkCheckResult *results);
// Both always answer ASYNC; the outcome reaches callback.
DiskLibError DiskLinkDefragment(DiskLink *link, DiskLibProgress *progress,
                                DiskLibCompletionFn callback, void *data);
DiskLibError DiskLinkShrink(DiskLink *link, DiskLibProgressFunc progressFn, void *progressData,
                            DiskLibCompletionFn callback, void *data, int32 value);
// Seals keyList plus the link's own key into a new key safe for ring.
DiskLibError DiskLinkRekey(DiskLink *link, DiskLibKeyList *keyList, KeySafeUserRing *ring);
// With params the descriptor is stored encrypted for their ring; without, in the clear.
DiskLibError DiskLinkReencryptDescriptor(DiskLink *link, DiskLibEncryptionParams *params);
void DiskLinkDump(const DiskLink *link);

struct DiskChain {
    DiskLibLayer layer;  // kind 0
    DiskLink *top;
    uint64 capacity;  // sectors of the top link
    Bool complete;    // the bottom link is a root
    DiskLink *genLink;   // the lowest link with a generation file, or NULL
    DiskLink *genLink2;  // a second, higher one, or NULL
    Bool syncing;
    ChainCombineState *combine;  // the combine in progress, or NULL
    DiskLink *readCacheLink;     // keeps copies of what reads fetch from below it, or NULL
};

// Opens the disk at path and, with DISKLIB_OPEN_PARENTS, every parent its descriptors name.
DiskLibError DiskChainOpen(const char *path, uint32 openFlags, DiskLibKeyList *keyList,
                           DiskChain **chain);
DiskLibError DiskChainClose(DiskChain *chain);
DiskLibError DiskChainRWv(DiskChain *chain, VMIOVec *iov, DiskLibIOCompletion *completion,
                          uint32 flags);
// Where a span that an extent hands back goes: the extent, the parent, zeros or a handler.
DiskLibError DiskChainDispatchSpan(DiskChain *chain, DiskLink *link, DiskLibExtent *e,
                                   VMIOVec *iov, DiskLibIOCompletion *completion, int32 mode,
                                   SparseSpanHandler *spanHandler, uint32 flags);
// Puts parent's links below child's bottom link; parent is freed on success.
DiskLibError DiskChainAttach(DiskChain *parent, DiskChain *child);
void DiskChainSync(DiskChain *chain);
DiskLibError DiskChainGetInfo(DiskChain *chain, DiskLibChainInfo **info);
void DiskChainFreeInfo(DiskLibChainInfo *info);
int DiskChainNumLinks(const DiskChain *chain);
DiskLibError DiskChainDBGet(DiskChain *chain, const char *key, char **value, Bool partialCheck);
DiskLibError DiskChainDBSet(DiskChain *chain, const char *key, const char *value,
                            Bool partialCheck);
// Builds a list with one node per item, node->result filled by check(item, &node->result), and
// keeps it only when some node has a result; freeList frees a partial list after a failure.
template <typename Node, typename Item, typename Next, typename Check, typename FreeList>
DiskLibError DiskLibCollectCheckResults(Item first, Next next, Check check, FreeList freeList,
                                        Node **out)
{
    *out = NULL;
    Node *head = NULL;
    Node **tail = &head;
    Bool any = FALSE;
    for (Item item = first; item != NULL; item = next(item)) {
        Node *node = (Node *)Util_SafeCalloc(1, sizeof *node);
        *tail = node;
        tail = &node->next;
        DiskLibError err = check(item, node);
        if (!DISKLIB_IS_SUCCESS(err)) {
            freeList(head);
            return err;
        }
        any = any || node->result != NULL;
    }
    if (any) {
        *out = head;
    } else {
        freeList(head);
    }
    return DISKLIB_SUCCESS;
}

struct DiskChainCheckResult {
    DiskChainCheckResult *next;
    DiskLinkCheckResult *result;  // NULL: nothing to repair in this link
};
DiskLibError DiskChainCheck(DiskChain *chain, int32 value, DiskChainCheckResult **results);
DiskLibError DiskChainRepair(DiskChain *chain, DiskChainCheckResult *results);
void DiskChainFreeCheckResults(DiskChainCheckResult *results);
// Every link, top first, then its parent once it succeeded; ASYNC, the end reaches callback.
DiskLibError DiskChainDefragment(DiskChain *chain, DiskLibProgressFunc progressFn,
                                 void *progressData, DiskLibCompletionFn callback, void *data);
DiskLibError DiskChainShrink(DiskChain *chain, DiskLibProgressFunc progressFn, void *progressData,
                             DiskLibCompletionFn callback, void *data, int32 value);
// keyList NULL: the keys of every link below the top (the chain must be complete).
DiskLibError DiskChainRekey(DiskChain *chain, DiskLibKeyList *keyList, KeySafeUserRing *ring);
DiskLibError DiskChainReencryptDescriptor(DiskChain *chain, DiskLibEncryptionParams *params);
// Links numbered from the top; the range is [first, first + count).
DiskLibError DiskChainInvalidateGrains(DiskChain *chain, int first, int count, uint64 blockSize,
                                       DiskLibProgressFunc progressFn, void *progressData,
                                       const BitVector *bitVector);
DiskLibError DiskChainGetMaxRange(DiskChain *chain, int first, int count, uint64 grainSize,
                                  BitVector *bitVector, uint64 *out);
void DiskChainDump(DiskChain *chain);
// Folds the links [first, first + count) into the range's bottom link (topReceives: its top
// link): every sector the range shows is written there, the other links' database entries
// are copied into it and, for the bottom, it takes the CID of the range's top. Chunked, each
// chunk is combineSize sectors and nextChunk asks for the next one after a pending chunk.
// With updateReadCache (bottom only) what moves from links at or above the chain's
// read-cache link is written into that link too (skipReadCacheHoles: only where its extents
// hold data), and it takes the same CID.
DiskLibError DiskChainCombine(DiskChain *chain, int first, int count,
                              DiskLibProgressFunc progressFn, void *progressData,
                              DiskLibCompletionFn done, void *doneData,
                              DiskLibCompletionFn nextChunk, void *nextData, Bool chunked,
                              Bool topReceives, Bool updateReadCache = FALSE,
                              Bool skipReadCacheHoles = FALSE);
DiskLibError DiskChainCombineNextChunk(DiskChain *chain);
DiskLibError DiskChainCombineCancel(DiskChain *chain);
// Ends a combine in progress with CANCELLED (the chain is closing).
void DiskChainCombineAbort(DiskChain *chain);
// Copies every sector source shows into dest at the same place; without full only what the
// source's own links hold (dest is then a child of the same parent). ASYNC; the end reaches
// callback.
DiskLibError DiskChainCopy(DiskChain *source, DiskChain *dest, DiskLibProgressFunc progressFn,
                           void *progressData, DiskLibCompletionFn callback, void *data,
                           Bool full);
// Chain-wide settings and tallies.
// The link at index (0 = top), or NULL below the bottom.
DiskLink *DiskChainLinkAt(DiskChain *chain, int index);
// Records path's file name as the link's change-tracking file (NULL: none) and writes the
// descriptor.
DiskLibError DiskLinkSetChangeTrackPath(DiskLink *link, const char *path);
DiskLibError DiskChainSetChangeTrackPath(DiskChain *chain, int index, const char *path);
// Hands the access mode (0..3) to every extent, top link first; stops at the first failure.
DiskLibError DiskChainSetIOMode(DiskChain *chain, int32 mode);
// 100 x fragmented / allocated grains over all links; 0 when nothing is allocated.
DiskLibError DiskChainGetFragmentation(DiskChain *chain, uint32 *percent);
// The smallest grain of the extents of links first..last (0 without grains).
uint64 DiskLibChainMinGrainSize(const DiskLibChainInfo *info, int last, int first);
// Issues the chunk requests of a combine that arrived while the chain was syncing.
void DiskChainPoll(DiskChain *chain);
// TRUE, counting one off, when a combine holds a deferred chunk request.
Bool DiskChainCombineTakeDeferred(DiskChain *chain);
// The same; with destReadsZeros (a new destination) what the source does not hold is skipped.
DiskLibError DiskChainCopyInto(DiskChain *source, DiskChain *dest, DiskLibProgressFunc progressFn,
                               void *progressData, DiskLibCompletionFn callback, void *data,
                               Bool full, Bool destReadsZeros);
// Deepest chain that opens; a longer one is refused with TOOMANYREDO.
#define DISKLIB_MAX_CHAIN_LINKS 255
