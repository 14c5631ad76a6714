// Sparse extent headers: reading, checking, the legacy record and the layout of new extents.
#include "sparse.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "compression.h"
#include "createParam.h"
#include "log.h"
#include "panic.h"
#include "utilMem.h"

// Bounds that keep the index arithmetic and its allocations sane for any header.
#define SPARSE_MAX_GRAIN_SECTORS 4096u
#define SPARSE_MAX_GTES_PER_GT 4096u
// Directory entries take 4 bytes each, so the largest directory accepted is 16 MiB, or 32768
// sectors.
#define SPARSE_MAX_GD_ENTRIES (1u << 22)
// The legacy header has no field for the table size, so LoadLegacy picks one of these two
// constants.
#define LEGACY_GTES_PER_GT 512u
#define ZELDRA_GTES_PER_GT 4096u
#define SPARSE_ZELDRA_SUFFIX "zeldraSparse"

// The high half of the flags is tested first and wins over the zero-grain marker: 0x10005 gives 3,
// 0x5 gives 2 and 0x3 gives 1. Call this again after changing a header's flags, or its version no
// longer matches them.
uint32 SparseUtil_VersionFromFlags(uint32 flags)
{
    if (flags > 0xFFFF) {
        return 3;
    }
    return (flags & SPARSEFLAG_MAGIC_GTE) ? 2 : 1;
}

namespace {

// Lives on the stack of Transfer and is filled in by OnRead, so it has to stay in place until the
// wait is over.
struct ReadDone {
    uint64 bytes;
    AIOMgrResult result;
};

// Serves writes as well as reads; it just stores the outcome, which Transfer then judges.
void OnRead(void *data, void *, uint64 bytes, int, AIOMgrResult result)
{
    ReadDone *done = (ReadDone *)data;
    done->bytes = bytes;
    done->result = result;
}

// One synchronous transfer through an aligned buffer.
AIOMgrResult Transfer(AIOMgrHandle *aio, Bool isWrite, uint64 offset, void *data, size_t size)
{
    void *bounce = NULL;
    // Rounds the buffer up to whole sectors, 513 bytes to 1024 for instance, while the request
    // itself still carries the unrounded size.
    size_t rounded = (size + 511) / 512 * 512;
    if (posix_memalign(&bounce, 4096, rounded) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    memset(bounce, 0, rounded);
    if (isWrite) {
        memcpy(bounce, data, size);
    }
    struct iovec entry = {bounce, size};
    ReadDone done = {0, AIOMGR_RESULT_ASYNC};
    AIOMgr_Queue(aio, &entry, 1, isWrite, offset, size, NULL, OnRead, &done);
    AIOMgr_Wait(aio, FALSE, NULL);
    // A transfer that succeeds but moves fewer bytes than asked becomes an end-of-file error, so
    // callers need not compare lengths themselves.
    if (AIOMGR_IS_SUCCESS(done.result) && done.bytes != size) {
        done.result = AIOMgr_MakeResult(AIOMGR_KIND_EOF, 0);
    }
    // A failed read leaves the caller's data as it was.
    if (!isWrite && AIOMGR_IS_SUCCESS(done.result)) {
        memcpy(data, bounce, size);
    }
    free(bounce);
    return done.result;
}

// Adds the remainder test to the quotient instead of computing (a + b - 1) / b, whose sum could
// wrap for a large a. CeilDiv(1025, 512) is 2 + 1 = 3. The divisor must not be zero.
uint64 CeilDiv(uint64 a, uint64 b)
{
    return a / b + (a % b != 0);
}

// v & (v - 1) clears the lowest set bit, so nothing is left of a power of two: 8 & 7 is 0, but 12
// & 11 is 8. Zero is excluded by hand because it would pass that test.
bool IsPowerOfTwo(uint64 v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

// Whether [offset, offset + sectors) lies inside a file of fileSectors.
bool WithinFile(uint64 offset, uint64 sectors, uint64 fileSectors)
{
    // The offset is compared first so that the subtraction cannot go below zero; adding offset and
    // sectors instead could wrap for values taken from a damaged header.
    return offset <= fileSectors && sectors <= fileSectors - offset;
}

}  // namespace

// Just the magic is checked here; version, flags and offsets are left to SparseLoadHeader. The
// header is already overwritten when a wrong magic is reported. A buffer passed in must hold at
// least 512 bytes, and then aio and offset are not used.
DiskLibError SparseReadHeader(AIOMgrHandle *aio, const uint8 *buffer, uint64 offset,
                              SparseHeader *header)
{
    if (buffer != NULL) {
        memcpy(header, buffer, sizeof *header);
    } else {
        AIOMgrResult result = Transfer(aio, FALSE, offset, header, sizeof *header);
        if (!AIOMGR_IS_SUCCESS(result)) {
            return DiskLibMakeErrorFromAIO(result);
        }
    }
    return header->magicNumber == SPARSE_MAGICNUMBER ? (DiskLibError)DISKLIB_SUCCESS
                                                     : DiskLib_MakeError(DISKLIB_INVAL, 0);
}

// On FALSE the outputs keep their former values.
Bool SparseProbeHeader(AIOMgrHandle *aio, const uint8 *buffer, uint64 sector,
                       uint64 *descriptorOffset, uint64 *descriptorSize, uint64 *capacity)
{
    SparseHeader header;
    if (!DISKLIB_IS_SUCCESS(SparseReadHeader(aio, buffer, sector * DISKLIB_SECTOR_SIZE, &header))) {
        return FALSE;
    }
    if (descriptorOffset != NULL) {
        *descriptorOffset = header.descriptorOffset;
    }
    if (descriptorSize != NULL) {
        *descriptorSize = header.descriptorSize;
    }
    if (capacity != NULL) {
        *capacity = header.capacity;
    }
    return TRUE;
}

DiskLibError SparseReadLegacyHeader(AIOMgrHandle *aio, LegacyHeader *header, Bool *found)
{
    *found = FALSE;
    uint64 size = 0;
    AIOMgrResult result = AIOMgr_GetSize(aio, &size);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return DiskLibMakeErrorFromAIO(result);
    }
    // A file shorter than the header is simply not a legacy extent. Without this test the read
    // below would come up short and turn that ordinary case into an error.
    if (size < sizeof *header) {
        return DISKLIB_SUCCESS;
    }
    result = Transfer(aio, FALSE, 0, header, sizeof *header);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return DiskLibMakeErrorFromAIO(result);
    }
    *found = header->magicNumber == LEGACY_MAGICNUMBER;
    return DISKLIB_SUCCESS;
}

Bool SparseGetLegacySplitInfo(AIOMgrHandle *aio, uint32 *diskNum, uint32 *numDisks)
{
    LegacyHeader header;
    Bool found;
    // Success alone is not enough: a file without the legacy magic also gives success, and a short
    // one leaves header unfilled, hence the test of found.
    if (!DISKLIB_IS_SUCCESS(SparseReadLegacyHeader(aio, &header, &found)) || !found) {
        return FALSE;
    }
    *diskNum = header.diskNum;
    *numDisks = header.numDisks;
    return TRUE;
}

// Zero in the header stands for the default member size of 0x3FF800 sectors, which is 4192256
// sectors or 2047 MiB.
static uint64 LegacySingleCOWSize(const LegacyHeader *h)
{
    return h->singleCOWDiskSize != 0 ? h->singleCOWDiskSize : LEGACY_DEFAULT_SINGLE_COW_SIZE;
}

// The whole disk's capacity as the header records it.
static uint64 LegacyTotal(const LegacyHeader *h)
{
    bool root = (h->flags & LEGACYFLAG_ROOT) != 0;
    // In a BIG disk a root trusts totalCapacity, while a child takes the larger of its two
    // recorded sizes.
    if (h->flags & LEGACYFLAG_BIG) {
        return root ? h->totalCapacity
                    : (h->numSectors > h->totalCapacity ? h->numSectors : h->totalCapacity);
    }
    // The cast makes the product 64 bits wide; three 32-bit factors could overflow otherwise.
    return root ? (uint64)h->u.root.cylinders * h->u.root.heads * h->u.root.sectors : h->numSectors;
}

// A disk without the BIG flag is a single extent, so startSector is ignored. Otherwise the extent
// gets a full member or what remains of the disk: with a total of 10000000 and members of 4192256
// sectors, the extent at 0 gets 4192256 and the one at 8384512 gets 1615488. A start beyond the
// total yields a full member, which also keeps the subtraction from wrapping.
uint64 SparseLegacyCapacity(const LegacyHeader *header, uint64 startSector)
{
    uint64 total = LegacyTotal(header);
    if (!(header->flags & LEGACYFLAG_BIG)) {
        return total;
    }
    uint64 member = LegacySingleCOWSize(header);
    if (total < startSector) {
        return member;
    }
    return total - startSector < member ? total - startSector : member;
}

static int32 LegacyAdapterFromDriveType(const char *driveType, size_t size)
{
    // The field may fill all 8 bytes without a terminator; the zeroed ninth byte supplies one.
    char name[9] = {};
    memcpy(name, driveType, size < 8 ? size : 8);
    // An empty drive type counts as IDE. An unknown one returns 0, which SparseGetLegacyInfo
    // treats as an error.
    if (name[0] == '\0' || strcasecmp(name, "ide") == 0) {
        return DISKLIB_ADAPTER_IDE;
    }
    return strcasecmp(name, "scsi") == 0 ? DISKLIB_ADAPTER_BUSLOGIC : 0;
}

DiskLibError SparseGetLegacyInfo(const LegacyHeader *h, LegacyDiskInfo *info)
{
    memset(info, 0, sizeof *info);
    bool big = (h->flags & LEGACYFLAG_BIG) != 0;
    bool root = (h->flags & LEGACYFLAG_ROOT) != 0;
    info->adapterType = LegacyAdapterFromDriveType(h->driveType, sizeof h->driveType);
    if (info->adapterType == 0) {
        Log("DISKLIB-SPARSE: Unknown drive type in legacy header.\n");
        return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
    info->extentCount = big ? h->numDisks : 1;
    info->memberIndex = big ? h->diskNum : 0;
    info->capacity = LegacyTotal(h);
    info->memberSize = big ? LegacySingleCOWSize(h) : info->capacity;
    info->cid = h->generation;
    info->toolsVersion = (int32)h->toolsVersion;
    info->virtualHWVersion = (int32)h->virtualHWVersion;
    info->hasParent = !root;
    if (root) {
        info->cylinders = (int32)(big ? h->totalCylinders : h->u.root.cylinders);
        info->heads = (int32)(big ? h->totalHeads : h->u.root.heads);
        info->sectors = (int32)(big ? h->totalSectors : h->u.root.sectors);
        // The casts through uint32 keep a value above 0x7FFFFFFF from being sign-extended in the
        // 64-bit product.
        uint64 chs = (uint64)(uint32)info->cylinders * (uint32)info->heads * (uint32)info->sectors;
        // Capacity may exceed the geometry, leaving sectors past the last cylinder, but not fall
        // short of it. A root without the BIG flag passes, since its capacity is that very
        // product.
        if (info->capacity < chs) {
            Log("DISKLIB-SPARSE: Legacy header geometry exceeds its capacity.\n");
            return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
        }
    } else {
        info->parentCid = h->parentGeneration;
        // The length limit matters because the stored name may fill the field with no terminator.
        info->parentFileName = Util_SafeStrndup(h->u.parentFileName, sizeof h->u.parentFileName);
    }
    return DISKLIB_SUCCESS;
}

// The ROOT and BIG flags already in h decide which fields are written, so the caller sets them
// beforehand. All refusals come before the first change, so a failed call leaves h as it was.
// Capacity, extent count and member index are not copied from info.
DiskLibError SparseSetLegacyInfo(LegacyHeader *h, const LegacyDiskInfo *info)
{
    const char *driveType;
    switch (info->adapterType) {
        case DISKLIB_ADAPTER_IDE:
            driveType = "ide";
            break;
        case DISKLIB_ADAPTER_BUSLOGIC:
            driveType = "scsi";
            break;
        // The legacy record has no name of its own for this adapter, so it reads back as BUSLOGIC.
        case DISKLIB_ADAPTER_LSILOGIC:
            Log("DISKLIB-SPARSE: Using an lsilogic adapter with a legacy disk.\n");
            driveType = "scsi";
            break;
        default:
            return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // A child needs a parent name that fits together with its terminator, at most 1023 characters,
    // which the strcpy below relies on.
    if (!(h->flags & LEGACYFLAG_ROOT) &&
        (info->parentFileName == NULL ||
         strlen(info->parentFileName) >= sizeof h->u.parentFileName)) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // The saved generation follows the current one while the two are equal. With both at 5 and a
    // new cid of 9, both become 9; a saved value of 3 would stay 3. The test must precede the
    // assignment to generation.
    if (h->generation == h->savedGeneration) {
        h->savedGeneration = info->cid;
    }
    h->generation = info->cid;
    if (!(h->flags & LEGACYFLAG_ROOT)) {
        h->parentGeneration = info->parentCid;
        // Clears the whole field so that no tail of a longer former name stays on disk.
        memset(h->u.parentFileName, 0, sizeof h->u.parentFileName);
        strcpy(h->u.parentFileName, info->parentFileName);
    } else if (h->flags & LEGACYFLAG_BIG) {
        h->totalCylinders = (uint32)info->cylinders;
        h->totalHeads = (uint32)info->heads;
        h->totalSectors = (uint32)info->sectors;
    } else {
        h->u.root.cylinders = (uint32)info->cylinders;
        h->u.root.heads = (uint32)info->heads;
        h->u.root.sectors = (uint32)info->sectors;
    }
    memset(h->driveType, 0, sizeof h->driveType);
    strcpy(h->driveType, driveType);
    h->toolsVersion = (uint32)info->toolsVersion;
    h->virtualHWVersion = (uint32)info->virtualHWVersion;
    return DISKLIB_SUCCESS;
}

namespace {

DiskLibError Refuse(uint32 category, const char *why, const char **reason, uint32 code = 0)
{
    *reason = why;
    return DiskLib_MakeError(category, code);
}

// The suffix must follow the last quote directly: "a.vmdk"zeldraSparse matches, while a space
// after the quote or text after the suffix does not.
bool ZeldraVariant(const char *extentParams)
{
    if (extentParams == NULL) {
        return false;
    }
    const char *close = strrchr(extentParams, '"');
    return close != NULL && strcmp(close + 1, SPARSE_ZELDRA_SUFFIX) == 0;
}

DiskLibError CheckVersion(SparseHeader *h, const char **reason)
{
    if (h->version > 3) {
        return Refuse(DISKLIB_UNSUPPORTEDDISKVERSION, "Unsupported file header version.", reason);
    }
    // The mask covers the incompatible flags other than COMPRESSED and MARKERS, so 0x30003 passes
    // and 0x40001 is refused.
    if (h->version == 3 && (h->flags & 0xFFFC0000u)) {
        return Refuse(DISKLIB_UNSUPPORTEDFEATURE, "Unsupported incompatible flags.", reason);
    }
    if (h->version < 3 && (h->flags & SPARSEFLAG_INCOMPAT_FLAGS)) {
        Log("DISKLIB-SPARSE: Dropping incompatible flags from disk whose version pre-dates "
            "incompatible flags.\n");
        // Changes the header in memory, so the later tests for markers and compression see these
        // flags cleared. That is why LoadSparse checks the version first.
        h->flags &= 0xFFFF;
    }
    return DISKLIB_SUCCESS;
}

DiskLibError ReadFooter(AIOMgrHandle *aio, SparseHeaderState *s, const char **reason)
{
    SparseHeader footer;
    // The footer starts 1024 bytes before the end of the file. The size test keeps the offset from
    // wrapping, and a footer that again says "at end" is refused because it would still not locate
    // the directory.
    if (s->fileSize < 1024 ||
        !DISKLIB_IS_SUCCESS(SparseReadHeader(aio, NULL, s->fileSize - 1024, &footer)) ||
        footer.gdOffset == SPARSE_GD_AT_END) {
        return Refuse(DISKLIB_INVALIDDISK, "Unable to read footer.", reason);
    }
    s->sparse = footer;
    return DISKLIB_SUCCESS;
}

// The grain directory, its redundant copy and the descriptor area must lie in the file.
DiskLibError CheckLayout(SparseHeaderState *s, const char **reason)
{
    uint64 fileSectors = s->fileSize / DISKLIB_SECTOR_SIZE;
    if (!s->legacy && s->sparse.capacity >= SPARSE_CAPACITY_LIMIT) {
        return Refuse(DISKLIB_RAWTOOBIG, "Capacity over the 2 TiB limit of sparse extents.",
                      reason);
    }
    // Must come before the division below, which would otherwise divide by zero.
    if (s->gtes == 0 || s->gtes > SPARSE_MAX_GTES_PER_GT) {
        return Refuse(DISKLIB_NEEDSREPAIR, "Invalid grain table size.", reason);
    }
    uint64 gdOffset;
    if (s->legacy) {
        s->numGDEntries = s->legacyHeader.numRootEntries;
        gdOffset = s->legacyHeader.rootOffset;
    } else {
        // For 20971520 sectors (10 GiB), grains of 128 sectors and 512 entries per table, each
        // table maps 65536 sectors, giving 320 entries and a directory of 3 sectors.
        s->numGDEntries = CeilDiv(s->sparse.capacity, s->grainSize * s->gtes);
        gdOffset = s->sparse.gdOffset;
    }
    if (s->numGDEntries > SPARSE_MAX_GD_ENTRIES) {
        return Refuse(DISKLIB_NEEDSREPAIR, "Grain directory too large.", reason);
    }
    uint64 gdSectors = CeilDiv(s->numGDEntries * 4, DISKLIB_SECTOR_SIZE);
    // Sector 0 holds the header itself, so a directory offset of 0 cannot be valid.
    if (gdOffset == 0 || !WithinFile(gdOffset, gdSectors, fileSectors)) {
        return Refuse(DISKLIB_NEEDSREPAIR, "Grain directory outside the file.", reason);
    }
    // The checks below read s->sparse, which for a legacy extent holds bytes that failed the magic
    // test.
    if (s->legacy) {
        return DISKLIB_SUCCESS;
    }
    const SparseHeader *h = &s->sparse;
    if ((h->flags & SPARSEFLAG_REDUNDANT_GRAIN_MD) && h->rgdOffset != 0 &&
        !WithinFile(h->rgdOffset, gdSectors, fileSectors)) {
        return Refuse(DISKLIB_NEEDSREPAIR, "Grain directory outside the file.", reason);
    }
    if (h->descriptorOffset != 0 &&
        !WithinFile(h->descriptorOffset, h->descriptorSize, fileSectors)) {
        return Refuse(DISKLIB_NEEDSREPAIR, "Descriptor area outside the file.", reason);
    }
    return DISKLIB_SUCCESS;
}

DiskLibError LoadSparse(AIOMgrHandle *aio, const char *fileName, SparseHeaderState *s,
                        const char **reason)
{
    SparseHeader *h = &s->sparse;
    DiskLibError err = CheckVersion(h, reason);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // The footer replaces the whole header, so it must be read before grain size, table size or
    // offsets are taken from it.
    if ((h->flags & SPARSEFLAG_MARKERS) && h->gdOffset == SPARSE_GD_AT_END) {
        err = ReadFooter(aio, s, reason);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    if ((h->flags & SPARSEFLAG_MARKERS) && h->gdOffset == 0) {
        return Refuse(DISKLIB_NEEDSREPAIR, "", reason);
    }
    s->grainSize = h->grainSize;
    s->gtes = h->numGTEsPerGT;
    if (!IsPowerOfTwo(s->grainSize) || s->grainSize < 8 ||
        s->grainSize > SPARSE_MAX_GRAIN_SECTORS) {
        return Refuse(DISKLIB_NEEDSREPAIR, "Failed to check header.", reason);
    }
    // Moves the append position back onto the file's last sector: a file of 1000 sectors gives
    // 999, so the next append writes over that sector.
    if ((h->flags & SPARSEFLAG_MARKERS) && s->nextFreeSector > 0) {
        s->nextFreeSector--;
    }
    if ((h->flags & SPARSEFLAG_COMPRESSED) && h->compressionAlgorithm != 0 &&
        GrainCompressionLookup(h->compressionAlgorithm) == NULL) {
        Log("DISKLIB-SPARSE: \"%s\" : unknown compression algorithm %d.\n", fileName,
            h->compressionAlgorithm);
        return Refuse(DISKLIB_CMPUNSUP, "Unknown compression algorithm.", reason);
    }
    return CheckLayout(s, reason);
}

DiskLibError LoadLegacy(SparseHeaderState *s, const char **reason)
{
    s->grainSize = s->legacyHeader.grainSize;
    s->gtes = s->zeldra ? ZELDRA_GTES_PER_GT : LEGACY_GTES_PER_GT;
    // The smallest grain is 8 sectors, except in the zeldra variant, where 1, 2 and 4 also pass.
    if (!IsPowerOfTwo(s->grainSize) || (!s->zeldra && s->grainSize < 8) ||
        s->grainSize > SPARSE_MAX_GRAIN_SECTORS) {
        return Refuse(DISKLIB_NEEDSREPAIR, "Failed to check header.", reason);
    }
    // This variant appends where its header says, not at the end of the file.
    if (s->zeldra) {
        s->nextFreeSector = s->legacyHeader.freeSector;
    }
    return CheckLayout(s, reason);
}

}  // namespace

DiskLibError SparseLoadHeader(AIOMgrHandle *aio, const char *fileName, const char *extentParams,
                              SparseHeaderState *state, const char **reason)
{
    memset(state, 0, sizeof *state);
    *reason = "";
    // A failed read and a wrong magic both lead to the legacy attempt, whose own result then
    // decides the error.
    if (!DISKLIB_IS_SUCCESS(SparseReadHeader(aio, NULL, 0, &state->sparse))) {
        Bool found = FALSE;
        DiskLibError err = SparseReadLegacyHeader(aio, &state->legacyHeader, &found);
        if (!DISKLIB_IS_SUCCESS(err)) {
            *reason = "Failed to load header.";
            return err;
        }
        if (!found) {
            return Refuse(DISKLIB_INVALIDDISK, "Failed to load header.", reason);
        }
        state->legacy = TRUE;
        state->zeldra = ZeldraVariant(extentParams);
    }
    AIOMgrResult result = AIOMgr_GetSize(aio, &state->fileSize);
    if (!AIOMGR_IS_SUCCESS(result)) {
        *reason = "Failed to determine file size.";
        return DiskLibMakeErrorFromAIO(result);
    }
    // Rounds down, so a partial last sector is not counted. LoadSparse and LoadLegacy may still
    // adjust the value.
    state->nextFreeSector = state->fileSize / DISKLIB_SECTOR_SIZE;
    return state->legacy ? LoadLegacy(state, reason) : LoadSparse(aio, fileName, state, reason);
}

void SparseLayoutHeader(const SparseCreateLayout *l, SparseHeader *h)
{
    memset(h, 0, sizeof *h);
    h->magicNumber = SPARSE_MAGICNUMBER;
    h->flags = SPARSEFLAG_LINE_END_TEST | (l->stream ? SPARSEFLAG_MARKERS : 0);
    // Compression takes precedence: a compressed extent does not get the redundant flag even when
    // the caller asked for it.
    if (l->compression != 0) {
        h->flags |= SPARSEFLAG_COMPRESSED;
    } else if (l->redundant) {
        h->flags |= SPARSEFLAG_REDUNDANT_GRAIN_MD;
    }
    // Needs the final flags, so it stays below the lines that set them.
    h->version = SparseUtil_VersionFromFlags(h->flags);
    h->capacity = l->capacity;
    h->grainSize = l->grainSize;
    h->descriptorSize = l->descriptorSize;
    h->descriptorOffset = l->descriptorSize != 0 ? 1 : 0;
    h->numGTEsPerGT = l->gtesPerGT;
    // For 2097152 sectors, grains of 128, 512 entries per table and a 20-sector descriptor: n is
    // 32, the directory takes 1 sector and each table 4, so one copy is 1 + 32 * 4 = 129 sectors.
    // The redundant copy then starts at 21 and the main one at 150.
    uint64 n = CeilDiv(l->capacity, l->grainSize * l->gtesPerGT);
    uint64 gdSectors = CeilDiv(n * 4, DISKLIB_SECTOR_SIZE);
    uint64 gtSectors = CeilDiv((uint64)l->gtesPerGT * 4, DISKLIB_SECTOR_SIZE);
    uint64 copy = gdSectors + (l->dynamicAllocGT ? 0 : n * gtSectors);
    uint64 first = 1 + l->descriptorSize;
    if (l->stream) {
        h->rgdOffset = 0;
        h->gdOffset = first;
    } else {
        h->rgdOffset = first;
        h->gdOffset = first + copy;
    }
    // Rounded up to a whole grain so that the first grain is aligned; in the example above 21 +
    // 258 = 279 becomes 384. The checker counts grain numbers from this sector.
    h->overHead = CeilDiv(first + 2 * copy, l->grainSize) * l->grainSize;
    static const uint8 lineEnd[4] = {0x0A, 0x20, 0x0D, 0x0A};
    memcpy(h->lineEndTestBytes, lineEnd, sizeof lineEnd);
    h->compressionAlgorithm = (uint16)l->compression;
}

DiskLibError SparseWriteHeader(AIOMgrHandle *aio, const SparseHeader *header)
{
    // The cast drops const because Transfer takes one pointer for both directions; on a write it
    // just reads from it.
    AIOMgrResult result = Transfer(aio, TRUE, 0, (void *)header, sizeof *header);
    return AIOMGR_IS_SUCCESS(result) ? (DiskLibError)DISKLIB_SUCCESS
                                     : DiskLibMakeErrorFromAIO(result);
}
