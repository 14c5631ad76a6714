// The sparse back-end's frame: opening and closing an extent file, its grain metadata,
// appends at the end of the file and the write-back of changed grain tables.
#include "sparseExtent.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

#include "encryption.h"
#include "file.h"
#include "fileIO.h"
#include "hostinfo.h"
#include "log.h"
#include "panic.h"
#include "sectorCipher.h"
#include "sparseUtil.h"
#include "utilMem.h"
#include "vm_assert.h"

// Also the size of the vector array in WriteTables. A table takes at least one sector, so a batch
// derived from this limit cannot overrun the array.
#define SPARSE_FLUSH_BATCH_SECTORS 128
// 32768 sectors are 16 MiB. Advance grows the file in multiples of this.
#define ZELDRA_GROW_SECTORS 32768
#define PREALLOC_LOG_LIMIT 10

static int preallocFailures;  // one count per process, for the log only

// Page-aligned, zero-filled memory that is released with free. Many callers rely on the zeros, for
// empty tables and padding. A size of 0 still yields a real allocation of one byte, and running
// out of memory ends in Panic, so callers do not test for null.
void *SparseAlignedAlloc(size_t size)
{
    void *buffer = NULL;
    if (posix_memalign(&buffer, 4096, size != 0 ? size : 1) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    memset(buffer, 0, size);
    return buffer;
}

// One buffer is shared by the whole process and is not released; call_once makes the first use
// from several threads allocate it once. It must not be written to, and no one may take more than
// SPARSE_ZERO_BUFFER_SIZE bytes from it.
const uint8 *SparseZeroBuffer(void)
{
    static uint8 *zeros;
    static std::once_flag once;
    std::call_once(once, [] { zeros = (uint8 *)SparseAlignedAlloc(SPARSE_ZERO_BUFFER_SIZE); });
    return zeros;
}

Bool SparseIsCompressed(const SparseExtent *s)
{
    // The decompressor doubles as the flag. OpenSteps sets it after the DISKLIB_OPEN_NO_IO exit,
    // so an extent opened that way answers FALSE even if its header says compressed.
    return s->decompressor != NULL;
}

// Redundant tables are kept only where the header's area for them is sound (checked at open).
Bool SparseHasRedundant(const SparseExtent *s)
{
    // The dirty map of the redundant tables acts as the switch: InitMD allocates it when copies
    // are kept and drops it when they are turned off. A legacy extent has no SparseHeader and so
    // never passes.
    return s->header != NULL && (s->header->flags & SPARSEFLAG_REDUNDANT_GRAIN_MD) &&
           s->header->rgdOffset != 0 && s->md != NULL && s->md->tracker.rgt.dirty != NULL;
}

// The ZELDRA variant grows its file ahead of the data, so its append point is the header's
// freeSector; elsewhere the append point and the end of the file are one and the same.
uint64 SparseNextFree(const SparseExtent *s)
{
    return s->zeldra ? s->legacy->freeSector : s->fileEnd;
}

Bool SparseIsStream(const SparseExtent *s)
{
    return s->header != NULL && (s->header->flags & SPARSEFLAG_MARKERS);
}

// Guards a grain's sector before it is used. Entry 0 counts as lying in the metadata, so callers
// must sort out unallocated grains first.
DiskLibError SparseCheckGrain(const SparseExtent *s, uint32 gte)
{
    uint64 end = s->zeldra ? s->legacy->freeSector : s->fileEnd;
    // The length of a compressed grain is not known from its table entry, so only its first sector
    // is required to exist.
    uint64 need = SparseIsCompressed(s) ? 1 : s->md->grainSize;
    if (gte < s->overhead) {
        Log("DISKLIB-SPARSE: \"%s\" : grain at sector %u lies in the metadata.\n", s->path, gte);
        return DiskLibMakeErrorFromAIO(AIOMgr_MakeResult(AIOMGR_KIND_CORRUPT, 0));
    }
    // The sum is formed in 64 bits, since a sector near the top of the 32-bit range would wrap.
    // With an end of 768 and grains of 128, sector 640 passes and 641 fails.
    if ((uint64)gte + need > end) {
        Log("DISKLIB-SPARSE: \"%s\" : grain at sector %u lies beyond the end of the file.\n",
            s->path, gte);
        return DiskLibMakeErrorFromAIO(AIOMgr_MakeResult(AIOMGR_KIND_EOF, 0));
    }
    return DISKLIB_SUCCESS;
}

/*
 * Opening.
 */

namespace {

// Hands err back so that a caller can log and return in one statement.
DiskLibError OpenFailure(const char *what, const char *verb, DiskLibError err, const char *why)
{
    Log("DISKLIB-SPARSE: \"%s\" : failed to %s (%d): %s\n", what, verb, err, why);
    return err;
}

// On success the caller owns path, while params points at the closing quote inside line and lives
// only as long as line does. On failure neither is set.
DiskLibError ParseLine(const char *line, const char *descDir, char **path, const char **params)
{
    const char *first = strchr(line, '"');
    if (first == NULL) {
        return OpenFailure(line, "parse", DiskLib_MakeError(DISKLIB_INVALIDDISK, 0),
                           "Failed to parse first quote in extent line.");
    }
    // Searching from the right lets the name itself contain quotes. When the line has a single
    // quote, both searches meet at the same place.
    const char *last = strrchr(line, '"');
    if (last == first) {
        return OpenFailure(line, "parse", DiskLib_MakeError(DISKLIB_INVALIDDISK, 0),
                           "Failed to parse last quote in extent line.");
    }
    std::string name(first + 1, last - first - 1);
    bool http = name.rfind("http://", 0) == 0;
    // Only a relative name is joined to the descriptor's directory; full paths, http names and
    // lines without a directory stay as they are.
    if (descDir != NULL && descDir[0] != '\0' && !File_IsFullPath(name.c_str()) && !http) {
        name = std::string(descDir) + "/" + name;
    }
    *path = Util_SafeStrdup(name.c_str());
    *params = last;
    return DISKLIB_SUCCESS;
}

DiskLibError OpenFile(const char *path, uint32 openFlags, AIOMgrHandle **aio)
{
    const DiskLibTunables *t = DiskLib_Tunables();
    bool http = strncmp(path, "http://", 7) == 0;
    const char *mgr = http                                  ? t->httpAioMgr
                      : (openFlags & DISKLIB_OPEN_BUFFERED) ? t->simpleAioMgr
                                                            : t->unbufAioMgr;
    // Read access is added whatever the flags ask for, because the header has to be read even by
    // an open that wants to write.
    int access = DiskLibOpenFlagsToFileAccess(openFlags) | FILEIO_OPEN_ACCESS_READ;
    if (Hostinfo_OSVersion(0) == 9 && Hostinfo_OSVersion(1) <= 1) {
        access |= 0x8000;
    }
    AIOMgrResult result = AIOMgr_Open(aio, path, access, FILEIO_OPEN, mgr);
    // The second attempt is made only if it would differ from the first: not when the simple
    // manager was already in use, and not for http, which that manager is not chosen for.
    if (!AIOMGR_IS_SUCCESS(result) && strcasecmp(mgr, t->simpleAioMgr) != 0 && !http) {
        Log("DISKLIB-SPARSE: Opening unbuffered failed; trying Simple.\n");
        result = AIOMgr_Open(aio, path, access, FILEIO_OPEN, t->simpleAioMgr);
    }
    if (!AIOMGR_IS_SUCCESS(result)) {
        // Records the path so that the failure can be traced to this file by whoever reports it.
        DiskLibSetFailedFileName(path);
        return OpenFailure(path, "open", DiskLibMakeErrorFromAIO(result), "AIOMgr_Open failed");
    }
    return DISKLIB_SUCCESS;
}

// Accepts null, since an open may fail before InitMD or skip it. The redundant maps are null when
// no copies are kept, which free allows.
void FreeMD(SparseGrainMD *md)
{
    if (md == NULL) {
        return;
    }
    GDCache_Free(md->gd);
    GTCache_Destroy(md->gtCache);
    free(md->tracker.gt.dirty);
    free(md->tracker.gt.inFlight);
    free(md->tracker.rgt.dirty);
    free(md->tracker.rgt.inFlight);
    free(md);
}

}  // namespace

// Releases an extent in whatever state the open left it, and writes nothing: tables and header
// must have been flushed before. SparsePendingFreeAll works on the extent's metadata and so has to
// run ahead of FreeMD. The cipher reference released here is the one SparseOpen took.
void SparseFreeExtent(SparseExtent *s)
{
    if (s->aio != NULL) {
        AIOMgr_Close(s->aio);
    }
    if (s->md != NULL) {
        SparsePendingFreeAll(s);
    }
    FreeMD(s->md);
    free(s->header);
    free(s->legacy);
    if (s->cipher != NULL) {
        SectorCipher_Release(s->cipher);
    }
    free(s->path);
    free(s->descDir);
    free(s);
}

namespace {

// The headers of the state into the extent; capacity and the first data sector.
void TakeHeader(SparseExtent *s, const SparseHeaderState *state)
{
    s->zeldra = state->zeldra;
    s->fileEnd = state->nextFreeSector;
    if (state->legacy) {
        // The extent gets its own copy, as the state lives on the stack of OpenSteps.
        s->legacy = (LegacyHeader *)SparseAlignedAlloc(sizeof *s->legacy);
        *s->legacy = state->legacyHeader;
        s->capacity = SparseLegacyCapacity(s->legacy, s->start);
        // For a legacy extent the overhead ends behind the directory and leaves the tables out.
        // With a rootOffset of 4 and 512 directory entries, 2048 bytes or 4 sectors, it is 8.
        s->overhead = (uint64)s->legacy->rootOffset + SparseUtil_EntrySectors(state->numGDEntries);
    } else {
        s->header = (SparseHeader *)SparseAlignedAlloc(sizeof *s->header);
        *s->header = state->sparse;
        s->capacity = s->header->capacity;
        s->overhead = s->header->overHead;
    }
}

void InitMap(SparseTableMap *map, int32 n)
{
    // The extra byte keeps the allocation from being empty when there are no tables.
    map->dirty = (uint8 *)Util_SafeCalloc(n + 1, 1);
    map->inFlight = (uint8 *)Util_SafeCalloc(n + 1, 1);
    // With nothing dirty the mark sits at the last table, so MarkDirty can only lower it. For n =
    // 0 it becomes -1, which FlushMap raises to 0.
    map->lowestDirty = n - 1;
}

// Whether the header's redundant area can hold a copy of every existing table: inside the
// overhead, after the descriptor area and apart from the primary copy.
bool RedundantAreaSound(SparseExtent *s)
{
    const SparseHeader *h = s->header;
    uint64 n = SparseUtil_NumGTs(s);
    uint64 gtSectors = SparseUtil_EntrySectors(h->numGTEsPerGT);
    // Size of one full copy, the directory plus n tables: 64 tables of 4 sectors need 1 + 256 =
    // 257 sectors.
    uint64 m = SparseUtil_EntrySectors(n) + n * gtSectors;
    uint64 descEnd = h->descriptorOffset + h->descriptorSize;
    // The first sector of the copy must lie behind the header and the descriptor, both copies must
    // end within the overhead, and the two ranges may touch but not overlap.
    if (h->rgdOffset == 0 || h->rgdOffset < 1 || h->rgdOffset < descEnd ||
        h->rgdOffset + m > h->overHead || h->gdOffset + m > h->overHead ||
        !(h->rgdOffset + m <= h->gdOffset || h->gdOffset + m <= h->rgdOffset)) {
        return false;
    }
    uint64 firstTable = h->gdOffset + SparseUtil_EntrySectors(n);
    for (uint32 t = 0; t < n; t++) {
        uint32 entry = GDCache_Get(s->md->gd, t);
        // TableSector finds a redundant table by shifting the primary one by a fixed distance.
        // That works only if every existing table lies inside the primary copy; one placed
        // elsewhere would be mirrored to a sector outside the redundant area.
        if (entry != 0 && (entry < firstTable || entry + gtSectors > h->gdOffset + m)) {
            return false;
        }
    }
    return true;
}

// Builds the caches and the dirty tracking, then brings the redundant copies into line with the
// tunable. OpenSteps calls it after the check, so the directory is read only after any repair.
DiskLibError InitMD(SparseExtent *s, const char **reason)
{
    const DiskLibTunables *t = DiskLib_Tunables();
    s->md = (SparseGrainMD *)Util_SafeCalloc(1, sizeof *s->md);
    DiskLibError err = GDCache_Init(s);
    if (!DISKLIB_IS_SUCCESS(err)) {
        *reason = "Failed to initialize GD cache.";
        return err;
    }
    SparseGrainMD *md = s->md;
    md->gtBytes = md->gtesPerGT * 4;
    GTCache_Create(md->gd->count, md->gtBytes, &md->gtCache);
    SparseMDTracker *tr = &md->tracker;
    tr->numTables = (int32)md->gd->count;
    InitMap(&tr->gt, tr->numTables);
    // No table has changed yet; ApplyPolicy tests for a negative value before using it as an
    // index.
    tr->lastChanged = -1;
    tr->gtPolicy = t->gtWritePolicy;
    tr->rgtPolicy = t->rgtWritePolicy;
    tr->changeLimit = t->maxChangesBeforeFlush;
    bool writable = !(s->openFlags & DISKLIB_OPEN_READ_ONLY);
    // Redundant copies exist only with a SparseHeader, so a legacy extent is finished here.
    if (s->header == NULL) {
        return DISKLIB_SUCCESS;
    }
    bool flagged = (s->header->flags & SPARSEFLAG_REDUNDANT_GRAIN_MD) != 0;
    bool sound = RedundantAreaSound(s);
    if (flagged && !sound) {
        Log("DISKLIB-SPARSE: \"%s\" : redundant grain tables ignored: their area is not "
            "valid.\n",
            s->path);
    }
    // Copies already announced by the header are tracked in read-only opens too; without a map
    // SparseHasRedundant answers FALSE and they are ignored.
    if (flagged && sound) {
        InitMap(&tr->rgt, tr->numTables);
    }
    // The steps below rewrite tables and the header, which a read-only extent does not allow, and
    // stream extents are left as they are.
    if (!writable || SparseIsStream(s)) {
        return DISKLIB_SUCCESS;
    }
    *reason = "";
    if (t->redundantGrainMetadata && !flagged && !SparseIsCompressed(s)) {
        if (!sound) {
            Log("DISKLIB-SPARSE: \"%s\" : no room for redundant grain tables; left off.\n",
                s->path);
            return DISKLIB_SUCCESS;
        }
        // Tracking starts only after the copies and the header flag are written. If that fails the
        // map stays null, and the error makes the open fail.
        err = ToggleRedundant(s, TRUE);
        if (DISKLIB_IS_SUCCESS(err)) {
            InitMap(&tr->rgt, tr->numTables);
        }
    } else if (!t->redundantGrainMetadata && flagged && sound) {
        // Once the header no longer announces the copies, resetting the map stops later flushes
        // from writing to them.
        err = ToggleRedundant(s, FALSE);
        if (DISKLIB_IS_SUCCESS(err)) {
            free(tr->rgt.dirty);
            free(tr->rgt.inFlight);
            tr->rgt = SparseTableMap{};
        }
    }
    return err;
}

// What a process stopped between a grain's data write and its table writes leaves loses
// nothing acknowledged: a writable open repairs it as DiskLib_Repair would, a read-only one
// reads past it (no entry points at the orphans); either way the open goes on.
DiskLibError MendInterruptedWrites(SparseExtent *s, SparseCheckPlan *plan, bool writable,
                                   DiskLibCheckReport *report)
{
    if (writable) {
        Log("DISKLIB-SPARSE: \"%s\" : repairing what an interrupted write left (orphaned grains "
            "or a grain table written in one copy).\n",
            s->path);
        DiskLibError err = SparseChecker_Repair(s, plan);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-SPARSE: \"%s\" : repair failed : %s (%d).\n", s->path,
                DiskLib_Err2String(err), err);
            // A failed repair is passed on through errorsFound, so that CheckAtOpen reports a disk
            // needing repair instead of the repair's own error.
            report->errorsFound = TRUE;
            return DISKLIB_SUCCESS;
        }
        AIOMgr_Sync(s->aio);
    } else {
        Log("DISKLIB-SPARSE: \"%s\" : opened read-only past what an interrupted write left; "
            "the next writable open repairs it.\n",
            s->path);
    }
    // The damage was either repaired or can be read past, so the findings of the check must no
    // longer stop the open.
    report->errorsFound = FALSE;
    return DISKLIB_SUCCESS;
}

// Runs the checker where an open asks for it and marks a writable extent unclean.
DiskLibError CheckAtOpen(SparseExtent *s, const char **reason)
{
    bool writable = !(s->openFlags & DISKLIB_OPEN_READ_ONLY);
    // A writable open and a legacy extent are checked each time. A read-only open of a new-type
    // extent is checked only if the tunable forces it or the last writer did not close cleanly.
    bool run = writable || DiskLib_Tunables()->sparseOpenForceCheck || s->legacy != NULL ||
               (s->header != NULL && s->header->uncleanShutdown != 0);
    if (run) {
        DiskLibCheckReport report = {};
        DiskLibExtentCheckResult *result = NULL;
        DiskLibError err = SparseCheckExtent(s, &report, &result);
        // The plan belongs to result, so the repair has to happen before SparseFreeCheckResult. A
        // legacy result is not taken for this kind of repair.
        if (DISKLIB_IS_SUCCESS(err) && result != NULL && !result->isLegacy &&
            SparseChecker_OnlyInterruptedWrites((SparseCheckPlan *)result->plan)) {
            err = MendInterruptedWrites(s, (SparseCheckPlan *)result->plan, writable, &report);
        }
        SparseFreeCheckResult(result);
        if (!DISKLIB_IS_SUCCESS(err)) {
            *reason = "Failed to check disk.";
            return err;
        }
        LegacyHeader *l = s->legacy;
        // The legacy header has no field for an unclean shutdown and keeps the outcome in a flag
        // and a pair of generations. Errors set the flag and move savedGeneration one past
        // generation; a good check undoes both. The header is written only if something changed.
        if (l != NULL && writable) {
            bool write = false;
            if (report.errorsFound) {
                l->flags |= LEGACYFLAG_INCONSISTENT;
                l->savedGeneration = l->generation + 1;
                write = true;
            } else if ((l->flags & LEGACYFLAG_INCONSISTENT) ||
                       l->generation != l->savedGeneration) {
                l->flags &= ~LEGACYFLAG_INCONSISTENT;
                l->savedGeneration = l->generation;
                write = true;
            }
            // This only records the outcome, so a failed write is logged and the verdict of the
            // check still decides.
            if (write && !DISKLIB_IS_SUCCESS(SparseUtil_WriteHeader(s))) {
                Log("DISKLIB-SPARSE: Failed to write header to update consistency info\n");
            }
        }
        if (report.errorsFound) {
            *reason = "Disk needs repair.";
            return DiskLib_MakeError(DISKLIB_NEEDSREPAIR, 0);
        }
    }
    // The mark goes into the file before any data is written, so a process that dies later leaves
    // it set. WriteHeaderAtClose clears it. A failure to write it is logged and does not stop the
    // open.
    if (s->header != NULL && writable) {
        s->header->uncleanShutdown = 1;
        DiskLibError err = SparseUtil_WriteHeader(s);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-SPARSE: Failed to mark disk as unclean : %s (%d).\n",
                DiskLib_Err2String(err), err);
        }
    }
    return DISKLIB_SUCCESS;
}

// A read-only extent keeps its present size; a writable one may grow to its full capacity plus
// metadata, so that larger size is what the file system must support.
DiskLibError CheckFileSize(SparseExtent *s, const char **reason)
{
    if (!DiskLib_Tunables()->sparseMaxFileSizeCheck) {
        return DISKLIB_SUCCESS;
    }
    uint64 bytes = s->fileSize;
    if (!(s->openFlags & DISKLIB_OPEN_READ_ONLY)) {
        bytes = (s->capacity + SparseUtil_OverheadSectors(s, TRUE)) * DISKLIB_SECTOR_SIZE;
    }
    if (!AIOMgr_SupportsFileSize(s->aio, bytes)) {
        *reason = "Underlying file system does not support files that large.";
        return DiskLib_MakeError(DISKLIB_FILEIO, 9);
    }
    return DISKLIB_SUCCESS;
}

// The order matters: the header gives the sizes, the check may repair tables on disk, and only
// then does InitMD build caches from them. On failure reason holds a text for the log, or stays
// empty if there is none.
DiskLibError OpenSteps(SparseExtent *s, const char *params, const char **reason)
{
    SparseHeaderState state;
    DiskLibError err = SparseLoadHeader(s->aio, s->path, params, &state, reason);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    s->fileSize = state.fileSize;
    TakeHeader(s, &state);
    // A legacy directory may list fewer tables than its capacity needs.
    if (state.numGDEntries * state.gtes * state.grainSize < s->capacity) {
        *reason = "Grain directory too small for the capacity.";
        return DiskLib_MakeError(DISKLIB_NEEDSREPAIR, 0);
    }
    // Without I/O the header is all that gets loaded. md stays null from here on, which is why
    // closing, waiting and flushing test it.
    if (s->openFlags & DISKLIB_OPEN_NO_IO) {
        return DISKLIB_SUCCESS;
    }
    err = CheckFileSize(s, reason);
    if (DISKLIB_IS_SUCCESS(err) && s->header != NULL &&
        (s->header->flags & SPARSEFLAG_COMPRESSED) && s->header->compressionAlgorithm != 0) {
        s->decompressor = GrainCompressionLookup(s->header->compressionAlgorithm);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = CheckAtOpen(s, reason);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = InitMD(s, reason);
        if (!DISKLIB_IS_SUCCESS(err)) {
            // The detailed reason is logged here, because the caller gets a general one in its
            // place.
            Log("DISKLIB-SPARSE: \"%s\" : Grain MD init failed : %s\n", s->path, *reason);
            *reason = "Failed to init meta data cache.";
        }
    }
    return err;
}

}  // namespace

// Until the extent exists, path must be freed by hand; afterwards SparseFreeExtent releases path,
// file, cipher and metadata together. extent is null after any failure. The unnamed parameters are
// there for the signature shared through the operations table.
DiskLibError SparseOpen(uint32 openFlags, int32, const char *line, const char *descDir,
                        size_t extraBytes, uint64 start, uint64, SectorCipher *key,
                        DiskLibExtent **extent)
{
    *extent = NULL;
    char *path = NULL;
    const char *params = NULL;
    DiskLibError err = ParseLine(line, descDir, &path, &params);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    AIOMgrHandle *aio = NULL;
    err = OpenFile(path, openFlags, &aio);
    if (!DISKLIB_IS_SUCCESS(err)) {
        free(path);
        return err;
    }
    SparseExtent *s = (SparseExtent *)DiskLibLayerAlloc(DISKLIB_LAYER_EXTENT, sizeof *s,
                                                        &sparseExtentOps, extraBytes);
    s->path = path;
    s->descDir = Util_SafeStrdup(descDir != NULL ? descDir : "");
    s->aio = aio;
    s->start = start;
    s->openFlags = openFlags;
    s->preallocState = SPARSE_PREALLOC_ACTIVE;
    // The extent holds its own reference, so the caller may drop its key after the open.
    if (key != NULL) {
        SectorCipher_AddRef(key);
        s->cipher = key;
    }
    const char *reason = "";
    // params points into line, which is still valid here, and is not kept beyond the call.
    err = OpenSteps(s, params, &reason);
    if (!DISKLIB_IS_SUCCESS(err)) {
        if (reason[0] != '\0') {
            OpenFailure(s->path, "open", err, reason);
        }
        // Nothing is written on this path, so an extent that CheckAtOpen has already marked
        // unclean keeps the mark.
        SparseFreeExtent(s);
        return err;
    }
    *extent = (DiskLibExtent *)s;
    return DISKLIB_SUCCESS;
}

/*
 * Closing.
 */

static DiskLibError WriteHeaderAtClose(SparseExtent *s)
{
    // The zero sector goes to fileEnd without moving it, so a later append would overwrite the
    // marker and set streamDirty again.
    if (s->streamDirty) {
        uint8 *marker = (uint8 *)SparseAlignedAlloc(DISKLIB_SECTOR_SIZE);
        DiskLibError err = SparseUtil_SectorIO(s->aio, DISKLIB_SECTOR_SIZE, TRUE, marker,
                                               s->fileEnd * DISKLIB_SECTOR_SIZE);
        free(marker);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-SPARSE: Failed to write EOS marker: %s (%d).\n", DiskLib_Err2String(err),
                err);
        } else {
            s->streamDirty = FALSE;
        }
    }
    // A disk whose grain tables failed to reach the file stays marked unclean, so the
    // next open checks it.
    if (s->header != NULL && !(s->openFlags & DISKLIB_OPEN_NO_IO) &&
        DISKLIB_IS_SUCCESS(s->mdError)) {
        s->header->uncleanShutdown = 0;
    }
    DiskLibError err = SparseUtil_WriteHeader(s);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DISKLIB-SPARSE: Failed to write out header: %s (%d).\n", DiskLib_Err2String(err), err);
    }
    return err;
}

// Writes back the tables, then the header, and frees the extent whatever happened, so the handle
// is gone even when an error is returned.
DiskLibError SparseClose(DiskLibExtent *e)
{
    SparseExtent *s = AsSparse(e);
    DiskLibError result = DISKLIB_SUCCESS;
    bool readOnly = (s->openFlags & DISKLIB_OPEN_READ_ONLY) != 0;
    if (s->aio == NULL) {
        // A rewrite that lost its file: nothing is left to write.
        SparseFreeExtent(s);
        return DiskLib_MakeError(DISKLIB_NOIO, 0);
    }
    if (s->md != NULL) {
        // The result can be dropped because WriteTables keeps the first failure in mdError, which
        // is read below.
        SparseFlushTables(s, TRUE);
    }
    if (!readOnly) {
        // Data and tables reach stable storage before the header calls the extent clean,
        // and the header before the close is acknowledged.
        AIOMgrResult synced = AIOMgr_Sync(s->aio);
        result = WriteHeaderAtClose(s);
        // A second sync runs only after a good first one, so that the first failure is not
        // overwritten by a later success.
        if (AIOMGR_IS_SUCCESS(synced)) {
            synced = AIOMgr_Sync(s->aio);
        }
        // A header failure takes precedence, then a lost table, then the sync.
        if (DISKLIB_IS_SUCCESS(result) && !DISKLIB_IS_SUCCESS(s->mdError)) {
            result = s->mdError;
        }
        if (DISKLIB_IS_SUCCESS(result) && !AIOMGR_IS_SUCCESS(synced)) {
            Log("DISKLIB-SPARSE: \"%s\" : Failed to sync at close.\n", s->path);
            result = DiskLibMakeErrorFromAIO(synced);
        }
    }
    // Runs while the file is still open and the metadata exists. Its findings do not change the
    // result, since the data is already written.
    if (s->md != NULL && (!readOnly || DiskLib_Tunables()->sparseOpenForceCheck)) {
        DiskLibCheckReport report = {};
        DiskLibExtentCheckResult *check = NULL;
        if (!DISKLIB_IS_SUCCESS(SparseCheckExtent(s, &report, &check))) {
            Log("Failed trying to check disk for errors on close.\n");
        }
        SparseFreeCheckResult(check);
    }
    SparseFreeExtent(s);
    return result;
}

/*
 * Grain tables.
 */

DiskLibError SparseLoadTable(SparseExtent *s, uint32 t, Bool forRead)
{
    // The directory entry must name a sector behind the header and the whole table must fit in the
    // file, or nothing is read. An entry of zero fails the first test, so a table that does not
    // exist is not to be requested here.
    SparseGrainMD *md = s->md;
    uint32 sector = GDCache_Get(md->gd, t);
    uint64 gtSectors = SparseUtil_EntrySectors(md->gtesPerGT);
    DiskLibError err = DISKLIB_SUCCESS;
    if (sector < SparseUtil_HeaderSectors(s)) {
        err = DiskLibMakeErrorFromAIO(AIOMgr_MakeResult(AIOMGR_KIND_CORRUPT, 0));
    } else if (sector + gtSectors >
               (s->zeldra ? s->fileEnd : SparseNextFree(s) + SparseIsStream(s))) {
        err = DiskLibMakeErrorFromAIO(AIOMgr_MakeResult(AIOMGR_KIND_EOF, 0));
    }
    // The table enters the cache only once it was read whole, so a failed load leaves
    // nothing behind that a later request could take for the table on disk.
    uint32 *buffer = (uint32 *)SparseAlignedAlloc(md->gtBytes);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = SparseUtil_SectorIO(s->aio, md->gtBytes, FALSE, buffer,
                                  (uint64)sector * DISKLIB_SECTOR_SIZE);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DISKLIB-SPARSE: \"%s\" : failed to load GT cache entry %d.\n", s->path, t);
        free(buffer);
        return err;
    }
    memcpy(GTCache_NewTable(md->gtCache, t), buffer, md->gtBytes);
    free(buffer);
    GTCache_SetValid(md->gtCache, t);
    if (forRead) {
        GTCache_DropIfZero(md->gtCache, t);
    }
    GTCache_WakeWaiters(md->gtCache, t);
    return DISKLIB_SUCCESS;
}

// The empty table reaches the file before the directory entry that points to it, so an
// interruption between the two leaves unused sectors instead of an entry leading to garbage.
DiskLibError SparseAllocateTable(SparseExtent *s, uint32 t)
{
    SparseGrainMD *md = s->md;
    uint32 *table = (uint32 *)SparseAlignedAlloc(md->gtBytes);
    struct iovec entry = {table, md->gtBytes};
    uint64 sectors = SparseUtil_EntrySectors(md->gtesPerGT);
    uint64 sector = 0;
    // Passing TRUE for metadata keeps the table out of compression and encryption and lets it
    // start off a grain boundary. There is no matching disk sector, hence the all-ones value.
    DiskLibError err = SparseAppend(s, &entry, 1, &sectors, ~0ull, TRUE, &sector);
    free(table);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DISKLIB-SPARSE: \"%s\" : failed to create GT #%d.\n", s->path, t);
        return err;
    }
    GDCache_Set(md->gd, t, (uint32)sector);
    err = SparseUtil_GDIO(s, TRUE, FALSE, md->gd->entries);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DISKLIB-SPARSE: \"%s\" : failed to write GD to disk. %llu byte(s) processed. %s "
            "(%d).\n",
            s->path, 0ull, DiskLib_Err2String(err), err);
        // Taking the entry back makes the table count as missing again, so a later write allocates
        // a new one. The sectors already appended stay unused.
        GDCache_Set(md->gd, t, 0);
        return err;
    }
    // The content is known to be empty, so the cached table is marked valid without reading it
    // back.
    GTCache_NewTable(md->gtCache, t);
    GTCache_SetValid(md->gtCache, t);
    GTCache_WakeWaiters(md->gtCache, t);
    return DISKLIB_SUCCESS;
}

namespace {

// Marking twice counts once, so numDirty is the number of distinct dirty tables. lowestDirty is
// never above the first dirty one.
void MarkDirty(SparseTableMap *map, int32 t)
{
    if (!map->dirty[t]) {
        map->dirty[t] = 1;
        map->numDirty++;
    }
    if (t < map->lowestDirty) {
        map->lowestDirty = t;
    }
}

// lowestDirty is left alone: it may then be too low, which costs FlushMap some steps but skips
// nothing. FlushMap computes it afresh at its end.
void ClearDirty(SparseTableMap *map, int32 t)
{
    if (map->dirty[t]) {
        map->dirty[t] = 0;
        map->numDirty--;
    }
}

uint64 TableSector(SparseExtent *s, uint32 t, bool redundant)
{
    uint64 sector = GDCache_Get(s->md->gd, t);
    // The copy lies at the same displacement from its own directory. With gdOffset 278 and
    // rgdOffset 21, a table at 279 has its copy at 22. A redundant lookup requires a SparseHeader.
    return redundant ? sector - s->header->gdOffset + s->header->rgdOffset : sector;
}

// Writes count tables that lie back to back from t; a failure keeps them dirty and is
// remembered for the close.
DiskLibError WriteTables(SparseExtent *s, uint32 t, uint32 count, bool redundant)
{
    // All count tables must be in the cache and must follow each other on disk, because they go
    // out as one request starting at the sector of table t.
    SparseGrainMD *md = s->md;
    SparseTableMap *map = redundant ? &md->tracker.rgt : &md->tracker.gt;
    struct iovec entries[SPARSE_FLUSH_BATCH_SECTORS];
    for (uint32 i = 0; i < count; i++) {
        entries[i] = {(void *)GTCache_GetTable(md->gtCache, t + i), md->gtBytes};
        // The mark is cleared before the write starts, so that a change noted while it is under
        // way sets it again and is not lost.
        ClearDirty(map, (int32)(t + i));
        map->inFlight[t + i] = 1;
    }
    uint64 bytes = (uint64)count * md->gtBytes;
    DiskLibError err = SparseUtil_IO(s->aio, bytes, TRUE, entries, (int)count,
                                     TableSector(s, t, redundant) * DISKLIB_SECTOR_SIZE);
    for (uint32 i = 0; i < count; i++) {
        map->inFlight[t + i] = 0;
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DISKLIB-SPARSE: \"%s\" : Failed to write %sGT %d. Requested %llu bytes, returned "
            "%llu byte(s). %s (%d).\n",
            s->path, redundant ? "R" : "", t, (unsigned long long)bytes, 0ull,
            DiskLib_Err2String(err), err);
        for (uint32 i = 0; i < count; i++) {
            MarkDirty(map, (int32)(t + i));
        }
        // Only the first failure is kept; SparseClose and SparseSetIOMode report it.
        if (DISKLIB_IS_SUCCESS(s->mdError)) {
            s->mdError = err;
        }
    }
    return err;
}

// Walks the dirty tables upwards once and joins neighbours into single writes. A table whose write
// fails is dirty again but already passed, so it waits for the next flush instead of being retried
// endlessly.
DiskLibError FlushMap(SparseExtent *s, bool redundant, uint32 batch)
{
    SparseGrainMD *md = s->md;
    SparseTableMap *map = redundant ? &md->tracker.rgt : &md->tracker.gt;
    uint64 gtSectors = SparseUtil_EntrySectors(md->gtesPerGT);
    DiskLibError result = DISKLIB_SUCCESS;
    int32 n = md->tracker.numTables;
    int32 t = map->lowestDirty < 0 ? 0 : map->lowestDirty;
    for (; t < n && map->numDirty > 0; t++) {
        if (!map->dirty[t]) {
            continue;
        }
        uint32 count = 1;
        // A run grows only while the next table is dirty and lies directly behind the previous
        // one. With 4-sector tables at 279, 283 and 300, the first two go out together and the
        // third on its own. Comparing primary sectors serves the redundant copy too, since it is
        // merely shifted.
        while ((int32)(t + count) < n && count < batch && map->dirty[t + count] &&
               GDCache_Get(md->gd, t + count) == GDCache_Get(md->gd, t + count - 1) + gtSectors) {
            count++;
        }
        DiskLibError err = WriteTables(s, (uint32)t, count, redundant);
        if (!DISKLIB_IS_SUCCESS(err) && DISKLIB_IS_SUCCESS(result)) {
            result = err;
        }
        // The loop itself adds the last step, so t lands on the first table behind the run.
        t += (int32)count - 1;
    }
    // Failed tables were marked again, so the lowest one is searched from the start.
    map->lowestDirty = n - 1;
    for (int32 i = 0; i < n; i++) {
        if (map->dirty[i]) {
            map->lowestDirty = i;
            break;
        }
    }
    return result;
}

}  // namespace

// Writes the redundant tables first and the primary ones after them, so the two sets are not
// rewritten at the same moment. The second pass runs even if the first failed, and the earlier
// error is returned.
DiskLibError SparseFlushTables(SparseExtent *s, Bool wait)
{
    SparseGrainMD *md = s->md;
    SparseMDTracker *tr = &md->tracker;
    uint64 gtSectors = SparseUtil_EntrySectors(md->gtesPerGT);
    int32 most = tr->gt.numDirty > tr->rgt.numDirty ? tr->gt.numDirty : tr->rgt.numDirty;
    DiskLibError result = DISKLIB_SUCCESS;
    if (most > 0) {
        // 128 sectors hold 32 tables of 4 sectors. A table larger than the limit would give 0, so
        // at least one is written at a time, and more than the number of dirty tables is never
        // needed.
        uint32 batch = (uint32)(SPARSE_FLUSH_BATCH_SECTORS / gtSectors);
        batch = batch == 0 ? 1 : batch;
        batch = (uint32)most < batch ? (uint32)most : batch;
        if (SparseHasRedundant(s)) {
            result = FlushMap(s, true, batch);
        }
        DiskLibError err = FlushMap(s, false, batch);
        result = DISKLIB_IS_SUCCESS(result) ? err : result;
        if (wait) {
            AIOMgr_Wait(s->aio, FALSE, NULL);
        }
    }
    // The count towards the change limit starts over with each flush.
    tr->changes = 0;
    return result;
}

namespace {

enum PolicyAction { WRITE_NOW, DELAY, WRITE_PREVIOUS, FLUSH_ALL };

// Decides for one map what a change to table t calls for, and marks t dirty unless it is to be
// written at once. It relies on lastChanged still naming the table of the previous change.
PolicyAction ApplyPolicy(SparseMDTracker *tr, SparseTableMap *map, int32 policy, int32 t)
{
    switch (policy) {
        case SPARSE_POLICY_NO_DELAY:
            return WRITE_NOW;
        // Changes to one table are gathered until another table is touched: after several changes
        // to table 5, a change to table 6 writes 5 and leaves 6 dirty. If a flush has already
        // written 5, there is nothing to do.
        case SPARSE_POLICY_DELAY_TO_GT_CHANGE: {
            int32 p = tr->lastChanged;
            MarkDirty(map, t);
            return p != t && p >= 0 && map->dirty[p] ? WRITE_PREVIOUS : DELAY;
        }
        // The caller has already counted this change. With a limit of 3, two changes are delayed
        // and the third flushes everything; a limit of 1 or less means writing at once.
        case SPARSE_POLICY_DELAY_TO_N_CHANGES:
            if (tr->changeLimit <= 1) {
                return WRITE_NOW;
            }
            MarkDirty(map, t);
            return tr->changes >= tr->changeLimit ? FLUSH_ALL : DELAY;
        default:  // delayToFlush, periodic
            MarkDirty(map, t);
            return DELAY;
    }
}

// Handles the actions that concern a single table. DELAY needs nothing, and FLUSH_ALL is dealt
// with by SparseNoteTableChange before it gets here.
DiskLibError Act(SparseExtent *s, PolicyAction action, uint32 t, int32 previous, bool redundant)
{
    if (action == WRITE_NOW) {
        return WriteTables(s, t, 1, redundant);
    }
    if (action == WRITE_PREVIOUS) {
        return WriteTables(s, (uint32)previous, 1, redundant);
    }
    return DISKLIB_SUCCESS;
}

}  // namespace

// To be called after an entry of cached table t was changed. It applies the write policies of the
// primary and the redundant tables, which may differ.
DiskLibError SparseNoteTableChange(SparseExtent *s, uint32 t)
{
    SparseMDTracker *tr = &s->md->tracker;
    tr->changes++;
    int32 previous = tr->lastChanged;
    PolicyAction gt = ApplyPolicy(tr, &tr->gt, tr->gtPolicy, (int32)t);
    bool redundant = SparseHasRedundant(s);
    PolicyAction rgt = redundant ? ApplyPolicy(tr, &tr->rgt, tr->rgtPolicy, (int32)t) : DELAY;
    // Set only after both policies were asked, because each compares t with the table changed
    // before it. previous keeps that older value for Act.
    tr->lastChanged = (int32)t;
    if (gt == FLUSH_ALL || rgt == FLUSH_ALL) {
        return SparseFlushTables(s, TRUE);
    }
    DiskLibError err = DISKLIB_SUCCESS;
    if (redundant) {
        err = Act(s, rgt, t, previous, true);
    }
    DiskLibError gtErr = Act(s, gt, t, previous, false);
    // Both copies are attempted, and an error from the redundant one is returned first.
    return DISKLIB_IS_SUCCESS(err) ? gtErr : err;
}

/*
 * Appending at the end of the file.
 */

static void Preallocate(SparseExtent *s)
{
    // Reserves file space ahead of the append point to spare later growth. It is only a help: no
    // failure here stops the append.
    uint64 step = DiskLib_Tunables()->sparsePreallocSectors;
    if (step == 0 || s->preallocState == SPARSE_PREALLOC_DISABLED) {
        return;
    }
    if (s->aio->ops->adjustSize == NULL) {
        // The I/O manager cannot reserve space ahead of the data; nothing failed.
        s->preallocState = SPARSE_PREALLOC_DISABLED;
        return;
    }
    uint64 next = SparseNextFree(s);
    if (s->preallocEnd < next) {
        s->preallocEnd = next;
    }
    // Nothing to do while reserved space is left, or once the reservation has reached the
    // capacity.
    if (s->preallocEnd > next || s->preallocEnd >= s->capacity) {
        return;
    }
    // The last step is cut short at the capacity: from 1000 with a step of 2048 and a capacity of
    // 2500, the reservation ends at 2500.
    uint64 end = s->preallocEnd + step < s->capacity ? s->preallocEnd + step : s->capacity;
    AIOMgrResult result = AIOMgr_AdjustSize(s->aio, end * DISKLIB_SECTOR_SIZE);
    if (AIOMGR_IS_SUCCESS(result)) {
        Log("DISKLIB-SPARSE:Adjusted disk %s: %llu\n", s->path, (unsigned long long)end);
        s->preallocEnd = end;
        return;
    }
    if (preallocFailures < PREALLOC_LOG_LIMIT) {
        preallocFailures++;
        Log("DISKLIB-SPARSE:Adjust disk failed: %s\n", AIOMgr_Err2String(result));
    }
    // A full disk may have room again later, so preallocation stays active; any other error turns
    // it off for this extent.
    bool noSpace = AIOMGR_KIND(result) == AIOMGR_KIND_SYSTEM && ((result >> 8) & 0xFFFF) == ENOSPC;
    if (!noSpace) {
        s->preallocState = SPARSE_PREALLOC_DISABLED;
    }
    uint64 allocated = 0;
    if (AIOMGR_IS_SUCCESS(AIOMgr_GetAllocatedSize(s->aio, &allocated))) {
        // Continues from what the file really occupies, rounded up to whole sectors: 1025 bytes
        // count as 3.
        s->preallocEnd = (allocated + DISKLIB_SECTOR_SIZE - 1) / DISKLIB_SECTOR_SIZE;
    }
}

// Moves the append point past sectors; the ZELDRA variant grows its file ahead of it.
static void Advance(SparseExtent *s, uint64 sectors)
{
    if (s->zeldra) {
        uint64 end = (uint64)s->legacy->freeSector + sectors;
        if (end > s->fileEnd) {
            // Rounds the missing part up to whole steps. With a file of 32768 sectors and
            // freeSector at 32700, adding 128 gives an end of 32828, which is 60 too many, so the
            // file grows by 32768 to 65536.
            uint64 grow = (end - s->fileEnd + ZELDRA_GROW_SECTORS - 1) / ZELDRA_GROW_SECTORS *
                          ZELDRA_GROW_SECTORS;
            AIOMgr_SetSize(s->aio, (s->fileEnd + grow) * DISKLIB_SECTOR_SIZE);
            s->fileEnd += grow;
        }
        s->legacy->freeSector = (uint32)end;
    } else {
        s->fileEnd += sectors;
    }
    s->md->appended += sectors;
    // The append went over the place of the end marker, so closing has to write a new one.
    if (SparseIsStream(s)) {
        s->streamDirty = TRUE;
    }
}

namespace {

// Queues one write and waits for it.
DiskLibError WriteAndWait(SparseExtent *s, const struct iovec *entries, int count, uint64 bytes,
                          uint64 sector, uint64 diskSector, bool metadata)
{
    // The completion writes into this object on the stack, so the function must not return before
    // the wait is over.
    SparseSyncTransfer t = {0, AIOMGR_RESULT_ASYNC, FALSE};
    // Tables and directories are stored unencrypted; only grain data goes through the cipher.
    DiskLibCryptQueue(metadata ? NULL : s->cipher, s->aio, entries, count, TRUE,
                      sector * DISKLIB_SECTOR_SIZE, bytes, SparseSyncTransferDone, &t, diskSector);
    return SparseSyncTransferWait(s->aio, &t, bytes);
}

// The grain is compressed first, because only its final size tells how far the append point moves.
// sectors returns that size in place of the full grain.
DiskLibError CompressedWrite(SparseExtent *s, const struct iovec *entries, int count,
                             uint64 diskSector, uint64 *sectors, uint64 *sector)
{
    GrainCompressed *grain = NULL;
    uint64 blockSectors = 0;
    GrainCompress(s->decompressor, s->cipher, diskSector, entries, count, s->md->grainSize,
                  SparseIsStream(s), &blockSectors, &grain);
    *sector = SparseNextFree(s);
    *sectors = blockSectors;
    Advance(s, blockSectors);
    SparseSyncTransfer t = {0, AIOMGR_RESULT_ASYNC, FALSE};
    // Taken beforehand because the grain is handed over to GrainCompressedWrite and not touched
    // here again.
    uint64 grainBytes = grain->grainBytes;
    GrainCompressedWrite(grain, s->aio, *sector, SparseSyncTransferDone, &t);
    return SparseSyncTransferWait(s->aio, &t, grainBytes);
}

}  // namespace

// On entry sectors is the space wanted; with compression it returns the space used. The data is on
// its way to the file before any table mentions it, as entering the new sector is left to the
// caller.
DiskLibError SparseAppend(SparseExtent *s, const struct iovec *entries, int numEntries,
                          uint64 *sectors, uint64 diskSector, Bool metadata, uint64 *sector)
{
    uint64 grain = s->md->grainSize;
    if (s->header != NULL && !SparseIsCompressed(s) && !metadata && s->fileEnd % grain != 0) {
        // A table appended on demand leaves the end off the grain boundary; the next grain
        // starts at the following boundary.
        Log("DISKLIB-SPARSE: Last sector has become invalid: %llu vs. %llu\n",
            (unsigned long long)s->fileEnd, (unsigned long long)(s->fileEnd * DISKLIB_SECTOR_SIZE));
        // With grains of 128 and an end at 645, the grain starts at 768 and the sectors between
        // stay unused.
        s->fileEnd = (s->fileEnd + grain - 1) / grain * grain;
    }
    uint64 c = *sectors;
    uint64 given = 0;
    for (int i = 0; i < numEntries; i++) {
        given += entries[i].iov_len;
    }
    std::vector<struct iovec> padded(entries, entries + numEntries);
    // Data shorter than the space is filled up with zeros, so old file content cannot show
    // through. The gap must fit into the shared zero buffer, which SparseCheckCreateParam ensures
    // for new extents by limiting the grain size.
    if (given < c * DISKLIB_SECTOR_SIZE) {
        padded.push_back({(void *)SparseZeroBuffer(), (size_t)(c * DISKLIB_SECTOR_SIZE - given)});
    }
    if (SparseIsCompressed(s) && !metadata) {
        return CompressedWrite(s, padded.data(), (int)padded.size(), diskSector, sectors, sector);
    }
    Preallocate(s);
    *sector = SparseNextFree(s);
    // The space is claimed before the write, so an append that starts meanwhile gets the sectors
    // behind it. A failed write does not give them back.
    Advance(s, c);
    return WriteAndWait(s, padded.data(), (int)padded.size(), c * DISKLIB_SECTOR_SIZE, *sector,
                        diskSector, metadata);
}

/*
 * Waits, modes and periodic flushes.
 */

Bool SparseWaitIO(DiskLibExtent *e)
{
    // Returns FALSE when nothing is in progress. Otherwise tables held back by a delaying policy
    // are sent out before the wait; the flush itself need not wait, since AIOMgr_Wait follows.
    SparseExtent *s = AsSparse(e);
    if (s->aio == NULL || !AIOMgr_IsBusy(s->aio)) {
        return FALSE;
    }
    if (s->md != NULL && (s->md->tracker.gtPolicy != SPARSE_POLICY_NO_DELAY ||
                          s->md->tracker.rgtPolicy != SPARSE_POLICY_NO_DELAY)) {
        SparseFlushTables(s, FALSE);
    }
    return AIOMgr_Wait(s->aio, FALSE, NULL);
}

void SparsePeriodicFlush(DiskLibExtent *e)
{
    SparseExtent *s = AsSparse(e);
    // Having the policy on one of the two table sets is enough, and the flush then covers both.
    if (s->md != NULL && (s->md->tracker.gtPolicy == SPARSE_POLICY_PERIODIC ||
                          s->md->tracker.rgtPolicy == SPARSE_POLICY_PERIODIC)) {
        SparseFlushTables(s, FALSE);
    }
}

DiskLibError SparseSetIOMode(DiskLibExtent *e, int32 mode)
{
    SparseExtent *s = AsSparse(e);
    const DiskLibTunables *t = DiskLib_Tunables();
    if (s->md != NULL) {
        // Flushed under the old policy first: a switch to writing at once would otherwise leave
        // earlier delayed tables dirty until some later flush.
        SparseFlushTables(s, TRUE);
        SparseMDTracker *tr = &s->md->tracker;
        // Mode 0 takes the normal write policies and mode 1 those for big jobs; other values leave
        // them unchanged.
        if (mode == 0 || mode == 1) {
            tr->gtPolicy = mode == 0 ? t->gtWritePolicy : t->bigJobGTWritePolicy;
            tr->rgtPolicy = mode == 0 ? t->rgtWritePolicy : t->bigJobRGTWritePolicy;
            tr->changeLimit = mode == 0 ? t->maxChangesBeforeFlush : t->bigJobMaxChangesBeforeFlush;
        }
    }
    // These modes concern only the access hint and need an open file; they differ in the value
    // passed on.
    if (mode == 2 || mode == 3) {
        VERIFY(s->aio != NULL);
        AIOMgr_SetAccessHint(s->aio, mode == 3);
    }
    // A table that could not be written is reported here, where a caller waits for its data.
    return s->mdError != DISKLIB_SUCCESS ? s->mdError : (DiskLibError)DISKLIB_SUCCESS;
}

DiskLibError SparseExtentGetLegacyInfo(DiskLibExtent *e, LegacyDiskInfo *info)
{
    SparseExtent *s = AsSparse(e);
    // Only a legacy header carries this information; for other extents the request is refused as
    // invalid.
    if (s->legacy == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    return SparseGetLegacyInfo(s->legacy, info);
}

DiskLibError SparseExtentSetLegacyInfo(DiskLibExtent *e, const LegacyDiskInfo *info)
{
    SparseExtent *s = AsSparse(e);
    if (s->legacy == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    DiskLibError err = SparseSetLegacyInfo(s->legacy, info);
    // The changed header is written out at once, and only if all of the new information was
    // accepted.
    return DISKLIB_IS_SUCCESS(err) ? SparseUtil_WriteHeader(s) : err;
}

// Entries are matched by position, so their order must follow the declaration of DiskLibExtentOps.
// SparseOpen ties each new extent to this table.
const DiskLibExtentOps sparseExtentOps = {
    "sparse",
    SparseOpen,
    SparseClose,
    SparseRWvMap,
    SparseRWv,
    SparseCheckCreateParam,
    SparseSpaceNeeded,
    SparseCreate,
    SparseMakeExtentLine,
    SparseGetFileName,
    SparseDescriptorOffset,
    SparseGetInfo,
    SparseSetFileName,
    SparseFragmentation,
    SparseDefragment,
    SparseShrink,
    SparseGetDataSize,
    SparseCheck,
    SparseRepair,
    SparseFreeCheckResult,
    SparseExtentGetLegacyInfo,
    SparseExtentSetLegacyInfo,
    SparseWaitIO,
    SparseSetIOMode,
    SparsePeriodicFlush,
    SparseInvalidateGrains,
    SparseMarkAllocated,
    {},
};
