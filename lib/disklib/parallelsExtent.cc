// The Parallels sparse back-end: single-file images and bundle members, read through the
// image's block table. It only reads.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "foreignExtent.h"
#include "log.h"
#include "parallels.h"
#include "utilMem.h"

// Opens a Parallels image, keeps its raw header and a host-order copy of its block table in
// memory, and answers reads from them. ParallelsSparse_Open builds the extent step by step, and a
// failure on the way goes through OpenFailed, which logs and releases what exists. Both request
// paths go through ForEachBlockPiece, which cuts a request at block borders: ParallelsRWvMap
// reports each piece as present or absent, and ParallelsRWv reads it or fills it with zeros. Every
// request sector is shifted by the extent's offset before the lookup.
#define PARALLELS_LOG "DISKLIB-PARALLELSSPARSE"
#define PARALLELS_BUNDLE_XML "DiskDescriptor.xml"
// The end of the file must leave room for this many sectors behind every block start.
#define PARALLELS_MIN_BLOCK_ROOM 63

namespace {

// The generic extent must stay first for the cast in AsParallels. FreeExtent releases the handle
// and the pointers held here.
struct ParallelsExtent {
    DiskLibExtent extent;
    char *fileName;
    char *descDir;
    AIOMgrHandle *aio;
    uint32 openFlags;
    // The raw bytes of the header as read from the file; HeaderWord decodes a word each time it is
    // asked for.
    uint8 *header;
    // Counted by LoadBlockTable; ParallelsGetInfo derives the space in use from it.
    uint32 allocatedBlocks;
    uint32 numDisks;
    uint32 diskNum;
    uint32 sectors;
    // Whole sectors only; a partial sector at the end of the file is not counted.
    uint64 fileSectors;
    // Once set, ParallelsGetLegacyInfo answers for a bundle member with the parent instead of a
    // geometry.
    char *parentFileName;
    uint32 *blockTable;
    // The header's count, or one more when the extent ends inside a block; see
    // ParallelsSparse_Open.
    uint32 blockCount;
    Bool inBundle;
    // Added to a sector of the extent to get the sector of the image.
    uint32 offset;
    uint64 start;   // first sector within the link
    uint64 length;  // sectors of the link it serves; 0: the whole image
};

ParallelsExtent *AsParallels(DiskLibExtent *e)
{
    return (ParallelsExtent *)e;
}

// The offset is in bytes from the start of the header, magic included, and must leave four bytes
// inside it.
uint32 HeaderWord(const ParallelsExtent *p, int offset)
{
    return ForeignGetLe32(p->header + offset);
}

// Used as a divisor; ParallelsSparse_Open refuses an image where it is 0.
uint32 SectorsPerBlock(const ParallelsExtent *p)
{
    return HeaderWord(p, 28);
}

// Cuts off the directories first, so a dot in a directory name does not count: "/a.hdd/disk" gives
// "", "x.old.hds" gives "hds". Callers compare the result with case.
std::string Extension(const char *path)
{
    const char *base = strrchr(path, '/');
    base = base != NULL ? base + 1 : path;
    const char *dot = strrchr(base, '.');
    return dot != NULL ? dot + 1 : "";
}

// stat follows symbolic links, so a link to a regular file counts as one.
bool IsRegularFile(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Success with *valid FALSE means the bytes were read but do not start with the magic; callers
// have to look at both. The buffer must hold PARALLELS_HEADER_SIZE bytes.
DiskLibError ReadHeader(AIOMgrHandle *aio, uint8 *header, Bool *valid)
{
    *valid = FALSE;
    AIOMgrResult result = ForeignExtentTransfer(aio, FALSE, 0, header, PARALLELS_HEADER_SIZE);
    if (!AIOMGR_IS_SUCCESS(result)) {
        DiskLibError err = DiskLibMakeErrorFromAIO(result);
        Log(PARALLELS_LOG ": AIOMgr_Queue at offset=%llu, size=%llu failed with error %d.", 0ull,
            (unsigned long long)PARALLELS_HEADER_SIZE, err);
        return err;
    }
    *valid = memcmp(header, PARALLELS_MAGIC, 16) == 0;
    return DISKLIB_SUCCESS;
}

// Also takes an extent that was only partly built: free accepts NULL, and the handle is tested.
// This relies on the fields not yet set being zero.
void FreeExtent(ParallelsExtent *p)
{
    if (p->aio != NULL) {
        AIOMgr_Close(p->aio);
    }
    free(p->fileName);
    free(p->descDir);
    free(p->header);
    free(p->parentFileName);
    free(p->blockTable);
    free(p);
}

// Reads the block table; every allocated block must start 63 sectors or more before the end
// of the file, and the table itself must lie inside the file.
DiskLibError LoadBlockTable(ParallelsExtent *p, uint64 fileBytes)
{
    // The caller has made sure that the file is at least as long as the header, otherwise the
    // subtraction would wrap. A table of 1000 entries needs 4000 bytes, so the file must have 4064
    // or more.
    if ((uint64)p->blockCount * 4 > fileBytes - PARALLELS_HEADER_SIZE) {
        Log(PARALLELS_LOG ": blockTable pointing beyond EOF \n");
        return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
    p->blockTable = (uint32 *)ForeignExtentAlignedAlloc((size_t)p->blockCount * 4);
    AIOMgrResult result = ForeignExtentTransfer(p->aio, FALSE, PARALLELS_HEADER_SIZE, p->blockTable,
                                                (uint64)p->blockCount * 4);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return DiskLibMakeErrorFromAIO(result);
    }
    // Decoding and checking share one pass, and each entry is replaced in place; a second pass
    // over the table would swap the bytes again on a big-endian host.
    for (uint32 i = 0; i < p->blockCount; i++) {
        uint32 entry = ForeignGetLe32((const uint8 *)&p->blockTable[i]);
        p->blockTable[i] = entry;
        if (entry == 0) {
            continue;
        }
        p->allocatedBlocks++;
        // Added in 64 bits so that a large entry cannot wrap. Entry 1000 passes in a file of 1063
        // sectors and is refused in one of 1062.
        if ((uint64)entry + PARALLELS_MIN_BLOCK_ROOM > p->fileSectors) {
            Log(PARALLELS_LOG ": blockTable pointing beyond EOF \n");
            return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
        }
    }
    return DISKLIB_SUCCESS;
}

// Takes over p and returns err, so a caller can leave with one statement. p is NULL while there is
// no extent yet.
DiskLibError OpenFailed(ParallelsExtent *p, const char *path, DiskLibError err, const char *reason)
{
    Log(PARALLELS_LOG ": \"%s\" : failed to open (%d): %s\n", path, err, reason);
    if (p != NULL) {
        FreeExtent(p);
    }
    return err;
}

// Looks up a sector of the image (an extent's sector plus the offset) in the block table.
bool MapImageSector(const ParallelsExtent *p, uint64 sector, uint64 count, uint64 *fileSector,
                    uint64 *run)
{
    // The trailing 0 says that a block's sectors follow one another without unused room, so a
    // block covers all its sectors.
    ParallelsBlockMap map = {p->blockTable, p->blockCount, SectorsPerBlock(p), 0};
    return ParallelsImage_Map(&map, sector, count, fileSector, run);
}

// Whether the sectors lie inside the block table.
bool Covered(const ParallelsExtent *p, const VMIOVec *iov)
{
    // Testing the last sector is enough, as the table covers the image from sector 0 without a
    // gap. Start 100, 8 sectors and offset 20 give end 128, so sector 127 is looked up.
    uint64 end = iov->startSector + iov->numSectors + p->offset;
    uint64 fileSector, run;
    // A sum that wrapped lies below startSector and is refused. An end of 0 is an empty request at
    // sector 0, where end - 1 would wrap.
    return end >= iov->startSector &&
           (end == 0 || MapImageSector(p, end - 1, 1, &fileSector, &run));
}

// Calls fn with each piece of a copy of the request that stays inside one block, and the file
// sector where the piece lies (0 when its block is not stored).
template <typename Fn>
DiskLibError ForEachBlockPiece(ParallelsExtent *p, VMIOVec *iov, DiskLibIOCompletion *completion,
                               Fn fn)
{
    // The whole request is refused before a piece is handed out, which is why the loop below need
    // not look at the result of the lookup.
    if (!Covered(p, iov)) {
        DiskLibIOCompletionReport(completion, iov->numBytes, DiskLib_MakeError(DISKLIB_INVAL, 0));
        return DISKLIB_ASYNC;
    }
    // Splitting changes the vector it is applied to, so the loop works on a copy and the caller's
    // request stays whole.
    VMIOVec *rest = IOV_Duplicate(iov);
    while (rest->numSectors > 0) {
        uint64 fileSector = 0, n = 0;
        // The run is at least 1 for a sector inside the table, so the loop moves forward with each
        // piece.
        MapImageSector(p, rest->startSector + p->offset, rest->numSectors, &fileSector, &n);
        VMIOVec *piece = n == rest->numSectors ? rest : IOV_Split(rest, n, DISKLIB_SECTOR_SIZE);
        fn(piece, fileSector);
        // The last piece is the rest itself; leaving here lets it be freed once, behind the loop.
        if (piece == rest) {
            break;
        }
        IOV_Free(piece);
    }
    IOV_Free(rest);
    return DISKLIB_ASYNC;
}

DiskLibError ParallelsRWvMap(DiskLibExtent *e, DiskLibLayer *link, DiskLibLayer *chain,
                             VMIOVec *iov, DiskLibIOCompletion *completion,
                             SparseSpanHandler *spanHandler, uint32 flags)
{
    ParallelsExtent *p = AsParallels(e);
    return ForEachBlockPiece(p, iov, completion, [&](VMIOVec *piece, uint64 fileSector) {
        // 0 can stand for "not stored" because a stored block has an entry above 0, and its
        // sectors lie at or behind that entry.
        int32 mode = fileSector != 0 ? DISKLIB_SPAN_PRESENT : DISKLIB_SPAN_ABSENT;
        DiskLibLinkDispatchSpan(link, chain, e, piece, completion, mode, spanHandler, flags);
    });
}

// The images are opened read-only; a write that reaches the extent is refused.
DiskLibError ParallelsRWv(DiskLibExtent *e, DiskLibLayer *, VMIOVec *iov,
                          DiskLibIOCompletion *completion, uint32)
{
    ParallelsExtent *p = AsParallels(e);
    if (!iov->read) {
        DiskLibIOCompletionReport(completion, iov->numBytes, DiskLib_MakeError(DISKLIB_RDONLY, 0));
        return DISKLIB_ASYNC;
    }
    return ForEachBlockPiece(p, iov, completion, [&](VMIOVec *piece, uint64 fileSector) {
        // A block that is not stored reads as zeros here and is complete at once, without a file
        // access.
        if (fileSector == 0) {
            IOV_Zero(piece);
            DiskLibIOCompletionReport(completion, piece->numBytes, DISKLIB_SUCCESS);
            return;
        }
        // Each piece reports its own byte count, so the counts of the pieces add up to that of the
        // request.
        DiskLibAioCompletion *done = DiskLibAioCompletionNew(completion, piece->numBytes);
        AIOMgr_Queue(p->aio, piece->entries, (int)piece->numEntries, FALSE,
                     fileSector * DISKLIB_SECTOR_SIZE, piece->numBytes, NULL,
                     DiskLibAioCompletionDone, done);
    });
}

// The capacity is the image's total from the header, not the length of the link. The space is
// counted in full blocks: 10 stored blocks of 2048 sectors make 20480 sectors.
DiskLibError ParallelsGetInfo(DiskLibExtent *e, DiskLibExtentInfo **info)
{
    ParallelsExtent *p = AsParallels(e);
    *info =
        ForeignExtentInfoNew(p->fileName, HeaderWord(p, 36),
                             (uint64)p->allocatedBlocks * SectorsPerBlock(p) * DISKLIB_SECTOR_SIZE,
                             DISKLIB_EXTENT_PARALLELSSPARSE);
    return DISKLIB_SUCCESS;
}

DiskLibError ParallelsGetLegacyInfo(DiskLibExtent *e, LegacyDiskInfo *info)
{
    ParallelsExtent *p = AsParallels(e);
    ForeignLegacyInfoBase(HeaderWord(p, 36), info);
    if (p->inBundle) {
        info->extentCount = p->numDisks;
        info->memberIndex = p->diskNum;
        if (p->parentFileName != NULL) {
            info->hasParent = TRUE;
            // A copy, so the answer does not point to memory that ParallelsClose frees.
            info->parentFileName = Util_SafeStrdup(p->parentFileName);
            return DISKLIB_SUCCESS;
        }
    }
    info->cylinders = (int32)HeaderWord(p, 24);
    info->heads = (int32)HeaderWord(p, 20);
    // The header words in use hold cylinders and heads but no sectors per track, so this comes
    // from the default of 63 or from ParallelsSetLegacyInfo.
    info->sectors = (int32)p->sectors;
    return DISKLIB_SUCCESS;
}

// Keeps the values in memory for ParallelsGetLegacyInfo to report; nothing is written to the
// image.
DiskLibError ParallelsSetLegacyInfo(DiskLibExtent *e, const LegacyDiskInfo *info)
{
    ParallelsExtent *p = AsParallels(e);
    p->numDisks = info->extentCount;
    p->diskNum = info->memberIndex;
    if (info->hasParent) {
        ForeignReplaceString(&p->parentFileName, info->parentFileName);
    } else {
        p->sectors = (uint32)info->sectors;
    }
    return DISKLIB_SUCCESS;
}

Bool ParallelsWaitIO(DiskLibExtent *e)
{
    return AIOMgr_Wait(AsParallels(e)->aio, FALSE, NULL);
}

DiskLibError ParallelsClose(DiskLibExtent *e)
{
    FreeExtent(AsParallels(e));
    return DISKLIB_SUCCESS;
}

// Marks the chunks of the link that hold a stored block; a block the offset or the length
// cuts counts only with the sectors inside this extent.
DiskLibError ParallelsMarkAllocated(DiskLibExtent *e, uint64 chunkSize, BitVector *bitVector,
                                    uint64 *overhead)
{
    ParallelsExtent *p = AsParallels(e);
    if (overhead != NULL) {
        *overhead = 0;
    }
    if (chunkSize == 0 || bitVector == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    uint64 spb = SectorsPerBlock(p);
    // The 64-bit counter keeps (i + 1) * spb from wrapping at 32 bits.
    for (uint64 i = 0; i < p->blockCount; i++) {
        // Blocks that end at or before the offset lie outside the extent. Leaving them out also
        // keeps the subtraction for end from wrapping.
        if (p->blockTable[i] == 0 || (i + 1) * spb <= p->offset) {
            continue;
        }
        // With 128 sectors per block and offset 100, block 0 gives sectors 0 to 28 of the extent
        // and block 1 gives 28 to 156; a length of 100 cuts the latter to 28 to 100.
        uint64 first = std::max<uint64>(i * spb, p->offset) - p->offset;
        uint64 end = (i + 1) * spb - p->offset;
        if (p->length != 0) {
            end = std::min(end, p->length);
        }
        // A block wholly behind the length has first at or above end, and end - first would wrap.
        if (first < end) {
            // Chunks are counted from the start of the link, so the extent's own position in it is
            // added.
            ForeignExtentMarkSectors(bitVector, chunkSize, p->start + first, end - first);
        }
    }
    return DISKLIB_SUCCESS;
}

// Members are opened through ParallelsSparse_Open; a descriptor line of this type builds no
// extent, so it is refused rather than answered with success and nothing to use.
DiskLibError ParallelsOpenLine(uint32, int32, const char *location, const char *, size_t, uint64,
                               uint64, SectorCipher *, DiskLibExtent **extent)
{
    *extent = NULL;
    Log(PARALLELS_LOG ": \"%s\" : failed to open (%d): %s\n", location != NULL ? location : "",
        DiskLib_MakeError(DISKLIB_INVALIDDISK, 0), "Not a Parallels member.");
    return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
}

}  // namespace

Bool ParallelsSparse_IsHddFile(const char *path)
{
    return IsRegularFile(path) && Extension(path) == "hdd";
}

Bool ParallelsSparse_IsBundleMember(const char *path)
{
    if (!IsRegularFile(path) || Extension(path) != "hds") {
        return FALSE;
    }
    // The slash is kept: "/a/b/x.hds" leads to "/a/b/DiskDescriptor.xml". A path without a slash
    // leads to the current directory.
    const char *slash = strrchr(path, '/');
    std::string xml = slash != NULL ? std::string(path, slash - path + 1) : std::string();
    return IsRegularFile((xml + PARALLELS_BUNDLE_XML).c_str());
}

// A header that cannot be read also gives FALSE, so the answer does not tell a read error from
// another format. The handle stays open and with the caller.
Bool ParallelsSparse_IsSparse2x(AIOMgrHandle *aio)
{
    uint8 header[PARALLELS_HEADER_SIZE];
    Bool valid = FALSE;
    if (!DISKLIB_IS_SUCCESS(ReadHeader(aio, header, &valid)) || !valid) {
        return FALSE;
    }
    ParallelsImageHeader fields;
    ParallelsImage_ParseHeader(header, &fields);
    // Multiplied in 64 bits, so a product beyond 32 bits cannot wrap to a matching count. 16 heads
    // and 100 cylinders call for 1600 blocks.
    uint64 expected = (uint64)fields.heads * fields.cylinders;
    uint32 blocks = fields.blockCount;
    if (expected != blocks) {
        Log(PARALLELS_LOG
            ": Parallels 2.x sparse disk seems to be split. Expected blocks =%u "
            "numBlocks=%u \n",
            (uint32)expected, blocks);
        return FALSE;
    }
    return TRUE;
}

DiskLibError ParallelsSparse_Open(uint32 openFlags, const char *fileName, const char *descDir,
                                  size_t clientSize, uint64 start, uint64 length, uint32 offset,
                                  DiskLibExtent **extent)
{
    *extent = NULL;
    std::string path = ForeignExtentResolve(fileName != NULL ? fileName : "", descDir);
    AIOMgrHandle *aio = NULL;
    DiskLibError err = ForeignExtentOpenFile(path.c_str(), openFlags, PARALLELS_LOG, &aio);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return OpenFailed(NULL, path.c_str(), err, "AIOMgr_Open failed");
    }
    ParallelsExtent *p = (ParallelsExtent *)DiskLibLayerAlloc(
        DISKLIB_LAYER_EXTENT, sizeof(ParallelsExtent), &parallelsExtentOps, clientSize);
    // From here on the extent owns the handle, and FreeExtent closes it on every later failure.
    p->aio = aio;
    p->fileName = Util_SafeStrdup(path.c_str());
    p->descDir = Util_SafeStrdup(descDir != NULL ? descDir : "");
    p->openFlags = openFlags;
    // One disk and 63 sectors per track are the defaults until ParallelsSetLegacyInfo brings other
    // values.
    p->numDisks = 1;
    p->sectors = 63;
    p->offset = offset;
    p->start = start;
    p->length = length;
    p->inBundle = ParallelsSparse_IsBundleMember(path.c_str());
    p->header = (uint8 *)ForeignExtentAlignedAlloc(PARALLELS_HEADER_SIZE);
    Bool valid = FALSE;
    err = ReadHeader(aio, p->header, &valid);
    // A block size of 0 would map every sector to the same nowhere.
    if (DISKLIB_IS_SUCCESS(err) && (!valid || SectorsPerBlock(p) == 0)) {
        err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        return OpenFailed(p, path.c_str(), err, "Failed to load header.");
    }
    p->blockCount = HeaderWord(p, 32);
    // A length of 1000 at offset 0 with blocks of 128 leaves 104 sectors over, so one table entry
    // beyond the header's count is read. The limit keeps the count from wrapping to 0.
    if ((length + offset) % SectorsPerBlock(p) != 0 && p->blockCount < UINT32_MAX) {
        p->blockCount++;
    }
    uint64 fileBytes = 0;
    AIOMgrResult result = AIOMgr_GetSize(aio, &fileBytes);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return OpenFailed(p, path.c_str(), DiskLibMakeErrorFromAIO(result),
                          "Failed to determine file size.");
    }
    // Must be set before LoadBlockTable, which measures each entry against it.
    p->fileSectors = fileBytes / DISKLIB_SECTOR_SIZE;
    err = fileBytes < PARALLELS_HEADER_SIZE ? DiskLib_MakeError(DISKLIB_INVALIDDISK, 0)
                                            : LoadBlockTable(p, fileBytes);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return OpenFailed(p, path.c_str(), err, "ParallelsSparseCacheBlockTable Failed.");
    }
    *extent = &p->extent;
    return DISKLIB_SUCCESS;
}

// Matched to the operations by position. The opening entry refuses descriptor lines; usable
// extents come from ParallelsSparse_Open.
const DiskLibExtentOps parallelsExtentOps = {
    "parallelsSprase",
    ParallelsOpenLine,
    ParallelsClose,
    ParallelsRWvMap,
    ParallelsRWv,
    DiskLibExtentSuccessParam,
    DiskLibExtentSpaceFits,
    DiskLibExtentCreateNothing,
    DiskLibExtentNoExtentLine,
    DiskLibExtentEmptyFileName,
    DiskLibExtentNoDescriptorOffset,
    ParallelsGetInfo,
    DiskLibExtentKeepFileName,
    DiskLibExtentZeroFragmentation,
    DiskLibExtentDefragWhole,
    DiskLibExtentShrinkWhole,
    DiskLibExtentNoDataSize,
    DiskLibExtentCheckNothing,
    DiskLibExtentRepairNothing,
    DiskLibExtentFreeNothing,
    ParallelsGetLegacyInfo,
    ParallelsSetLegacyInfo,
    ParallelsWaitIO,
    DiskLibExtentIgnoreIOMode,
    DiskLibExtentNoFlush,
    DiskLibExtentRefuseInvalidate,
    ParallelsMarkAllocated,
    {},
};
