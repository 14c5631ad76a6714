// The consistency checker of current-format sparse extents: header checks, the grain
// directory and both copies of every grain table, orphaned and shared grains, and the
// repair of what it found.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "log.h"
#include "sparseUtil.h"
#include "utilMem.h"

// Tables read per step of WalkPairs. With 512 entries per table each of its two buffers is 64 KiB.
#define CHECK_RUN_TABLES 32

// The values are part of the arithmetic in HandlePair and of the order of pairNames, so they
// cannot be reordered on their own. G is a grain inside the file, Z an entry of 0 or 1, E one past
// the end, D a grain with several references, X a misaligned sector or one inside the metadata.
enum EntryClass { CLASS_G = 0, CLASS_Z = 1, CLASS_E = 2, CLASS_D = 3, CLASS_X = 4 };

// Indexed by 6 * class of GT + class of RGT. The sixth slot of a row, named with a 2, is for two
// entries of the same class but different value. The Z row has no such case, since 0 and 1 count
// as equal there.
static const char *const pairNames[30] = {"GG", "GZ",  "GE", "GD",      "GX", "GG2", "ZG", "ZZ",
                                          "ZE", "ZD",  "ZX", "INVALID", "EG", "EZ",  "EE", "ED",
                                          "EX", "EE2", "DG", "DZ",      "DE", "DD",  "DX", "DD2",
                                          "XG", "XZ",  "XE", "XD",      "XX", "XX2"};

struct SparseResolution {
    uint32 table;
    uint32 entry;
    uint32 value;
};

// What SparseChecker_Check found and SparseChecker_Repair will act on. The report is borrowed from
// the caller and must outlive the plan. Orphans are grain numbers counted from the header's
// overHead, not sectors.
struct SparseCheckPlan {
    uint64 excess;
    Bool compressedFlagWrong;
    Bool badGrainSize, badDescriptor, badNumGTEsPerGT, badRgdOffset, badGdOffset, textModeCopy;
    Bool rewriteDirectories;
    std::vector<SparseResolution> resolutions;
    Bool clearRedundantTables;
    int32 orphansToTruncate;
    DiskLibCheckReport *report;
    std::vector<uint32> orphans;
    uint64 fileEnd;  // sectors, without the excess
};

namespace {

// Working state of one check. Both used and duplicated are indexed by grain number, (sector -
// overHead) / unit. MoveEndGrains fills in just s and h, so WalkPairs and ReadTables must not come
// to depend on the other fields.
struct Checker {
    SparseExtent *s;
    const SparseHeader *h;
    SparseCheckPlan *plan;
    DiskLibCheckReport *report;
    uint64 fileEnd;
    uint64 unit;  // sectors per grain number
    bool compressed;
    bool redundant;
    bool unclean;
    uint64 numGrains;
    std::vector<uint8> used;
    std::vector<uint8> duplicated;
    int32 unresolvable;
};

// Flags are only added, so a later, milder finding cannot hide an earlier one.
void Flag(DiskLibCheckReport *r, bool corruption, bool unrepairable, bool unusable)
{
    r->errorsFound = TRUE;
    r->corruption |= corruption;
    r->unrepairable |= unrepairable;
    r->headerUnusable |= unusable;
}

bool IsPow2(uint64 v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

uint64 MetadataSectors(const SparseHeader *h)
{
    return SparseUtil_MetadataSectors(h->capacity, h->grainSize, h->numGTEsPerGT, FALSE);
}

// Header checks; false when the grain map cannot be examined.
bool CheckHeader(Checker *c)
{
    const SparseHeader *h = c->h;
    SparseCheckPlan *p = c->plan;
    const char *path = c->s->path;
    static const uint8 lineEnd[4] = {0x0A, 0x20, 0x0D, 0x0A};
    // Newline conversion adds or drops bytes, which shifts whatever follows, so no other field is
    // examined after this finding.
    if ((h->flags & SPARSEFLAG_LINE_END_TEST) && memcmp(h->lineEndTestBytes, lineEnd, 4) != 0) {
        Log("DISKLIB-SPARSECHK: [%s] The file appears to have been copied in text mode, with "
            "newline conversion.\n",
            path);
        p->textModeCopy = TRUE;
        Flag(c->report, false, true, true);
        return false;
    }
    // The mask is the sum of the flags the header file defines. Other bits are logged but do not
    // count as an error.
    if (h->flags & ~0x30007u) {
        Log("DISKLIB-SPARSECHK: [%s] Unknown flags: %08x -ok\n", path, h->flags);
    }
    // Counts as an error but not as corruption: the algorithm field decides how grains are read
    // here, and the repair just clears the flag.
    if ((h->flags & SPARSEFLAG_COMPRESSED) && h->compressionAlgorithm == 0) {
        Log("DISKLIB-SPARSECHK: [%s] Compressed flag set but extent not compressed\n", path);
        p->compressedFlagWrong = TRUE;
        c->report->errorsFound = TRUE;
    }
    if (h->capacity >= SPARSE_CAPACITY_LIMIT) {
        Log("DISKLIB-SPARSECHK: [%s] Invalid capacity: %llu\n", path,
            (unsigned long long)h->capacity);
        Flag(c->report, true, true, true);
    }
    if (h->grainSize < 8 || !IsPow2(h->grainSize)) {
        Log("DISKLIB-SPARSECHK: [%s] Invalid grainsize: %llu\n", path,
            (unsigned long long)h->grainSize);
        p->badGrainSize = TRUE;
        Flag(c->report, true, true, true);
    }
    uint64 off = h->descriptorOffset, size = h->descriptorSize;
    // Both fields at zero mean there is no descriptor. Otherwise each is compared with the file
    // end on its own first, so the sum cannot wrap.
    if (!(off == 0 && size == 0) &&
        !(off >= 1 && off < c->fileEnd && size < c->fileEnd && off + size < c->fileEnd)) {
        Log("DISKLIB-SPARSECHK: [%s] Invalid descriptor offset (%llu) or size (%llu)\n", path,
            (unsigned long long)off, (unsigned long long)size);
        p->badDescriptor = TRUE;
        // The header stays usable, because the grain map does not depend on the descriptor.
        Flag(c->report, true, true, false);
    }
    // Zero entries per table would leave the grain map without arithmetic.
    if (!IsPow2(h->numGTEsPerGT)) {
        Log("DISKLIB-SPARSECHK: [%s] Invalid numGTEsPerGT %d\n", path, h->numGTEsPerGT);
        p->badNumGTEsPerGT = TRUE;
        Flag(c->report, true, true, true);
    }
    // The metadata size is computed from grain size and table size, so it is skipped once one of
    // them, or the capacity, was found invalid.
    if (!(h->flags & SPARSEFLAG_MARKERS) && !c->report->headerUnusable) {
        uint64 m = MetadataSectors(h);
        // The order of the tests keeps fileEnd - o from wrapping. With a file end of 1000 and 129
        // metadata sectors, offset 870 passes (129 < 130) and 871 fails.
        auto bad = [&](uint64 o) { return !(o >= 1 && o < c->fileEnd && m < c->fileEnd - o); };
        // An extent without a redundant copy may have no area for one.
        if ((c->redundant || h->rgdOffset != 0) && bad(h->rgdOffset)) {
            Log("DISKLIB-SPARSECHK: [%s] Invalid rgdOffset %llu\n", path,
                (unsigned long long)h->rgdOffset);
            p->badRgdOffset = TRUE;
            Flag(c->report, true, true, true);
        }
        if (bad(h->gdOffset)) {
            Log("DISKLIB-SPARSECHK: [%s] Invalid gdOffset %llu\n", path,
                (unsigned long long)h->gdOffset);
            p->badGdOffset = TRUE;
            Flag(c->report, true, true, true);
        }
    }
    return !c->report->headerUnusable;
}

// Gives D only once MarkUsed has filled in duplicated, so its answer for a shared grain differs
// between the two walks of CheckMap. With overHead 384, grains of 128 and a file end of 1664,
// sector 640 is G, 700 and 256 are X, and 1664 is E.
int Classify(Checker *c, uint32 v)
{
    if (v <= 1) {
        return CLASS_Z;
    }
    const SparseHeader *h = c->h;
    if ((!c->compressed && v % h->grainSize != 0) || v < h->overHead || (h->overHead >> 32)) {
        return CLASS_X;
    }
    // A compressed grain has no fixed length, so just its first sector has to lie in the file.
    uint64 need = c->compressed ? 1 : h->grainSize;
    if (v + need > c->fileEnd) {
        return CLASS_E;
    }
    uint64 grain = (v - h->overHead) / c->unit;
    return grain < c->numGrains && c->duplicated[grain] ? CLASS_D : CLASS_G;
}

// Entries that are not in the file or are misplaced are skipped, which keeps the index into used
// valid. The second reference to a grain marks it as duplicated.
void MarkUsed(Checker *c, uint32 v)
{
    if (Classify(c, v) != CLASS_G && Classify(c, v) != CLASS_D) {
        return;
    }
    uint64 grain = (v - c->h->overHead) / c->unit;
    if (grain >= c->numGrains) {
        return;
    }
    if (c->used[grain]) {
        Log("DISKLIB-SPARSECHK: [%s] Grain #%u @%u is pointed to by multiple GTEs\n", c->s->path,
            (uint32)grain, v);
        c->duplicated[grain] = 1;
    }
    c->used[grain] = 1;
}

void Resolve(Checker *c, uint32 t, uint32 e, uint32 value)
{
    Log("DISKLIB-SPARSECHK: [%s] Resolving      GT[%d][%d] = %u\n", c->s->path, t, e, value);
    // New entries go to the front, so the repair applies them in the reverse order of the walk.
    c->plan->resolutions.insert(c->plan->resolutions.begin(), {t, e, value});
}

// Judges one entry and its redundant copy and either accepts the pair, records the value both
// should have, or counts it as unresolvable. For example GT 640 and RGT 0 give code 6 * 0 + 1 = 1,
// "GZ", and 640 is kept.
void HandlePair(Checker *c, uint32 t, uint32 e, uint32 gt, uint32 rgt)
{
    // Without redundancy the second copy should be empty. It is then replaced by the main entry,
    // so the code below judges that entry paired with itself.
    if (!c->redundant) {
        if (rgt > 1) {
            Log("DISKLIB-SPARSECHK: [%s] Non-zero RGTE[%d][%d] = %u\n", c->s->path, t, e, rgt);
            c->plan->clearRedundantTables = TRUE;
            Flag(c->report, true, false, false);
        }
        rgt = gt;
    }
    int a = Classify(c, gt), b = Classify(c, rgt);
    int code = 6 * a + b;
    // Moves GG, EE, DD and XX on to their "2" variant when the values differ. This turns two
    // different good grains into an error, although each looks valid alone.
    if (gt != rgt && (code == 0 || code == 14 || code == 21 || code == 28)) {
        code++;
    }
    const char *name = pairNames[code];
    if (code == 0 || code == 7) {
        return;
    }
    Log("DISKLIB-SPARSECHK: [%s] GT Error (%s): GT[%d][%d] = %u / %u\n", c->s->path, name, t, e, gt,
        rgt);
    // After an unclean shutdown these pairs can come from writes that were cut off, so they count
    // as errors but not as corruption.
    bool explained =
        c->unclean && (code == 1 || code == 6 || code == 8 || code == 13 || code == 14);
    Flag(c->report, !explained, false, false);
    switch (code) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 8:
        case 10:  // GZ GE GD GX ZE ZX
            Resolve(c, t, e, gt);
            return;
        case 6:
        case 12:
        case 13:
        case 18:
        case 24:
        case 25:  // ZG EG EZ DG XG XZ
            Resolve(c, t, e, rgt);
            return;
        // Both copies name the same sector past the end, so there is no data to keep and the entry
        // becomes unallocated.
        case 14:  // EE
            Resolve(c, t, e, 0);
            return;
        default:
            // Shared grains, invalid pairs and two different good grains: no repair can
            // tell which entry is right.
            c->unresolvable++;
            return;
    }
}

DiskLibError ReadTables(Checker *c, uint64 dir, uint32 first, uint32 count, uint32 *buffer)
{
    // An extent without this copy reads as if its tables were all empty.
    if (dir == 0) {
        memset(buffer, 0, (size_t)count * c->h->numGTEsPerGT * 4);
        return DISKLIB_SUCCESS;
    }
    // One transfer covers the whole run, which relies on the pregenerated tables lying one after
    // another.
    return SparseUtil_GTIO(c->s, FALSE, SparseUtil_PregeneratedTable(c->s, dir, first), count,
                           buffer);
}

DiskLibError CheckDirectories(Checker *c)
{
    uint32 n = (uint32)SparseUtil_NumGTs(c->s);
    uint64 gdSectors = SparseUtil_EntrySectors(n);
    // One spare element keeps the vectors from being empty when there are no tables.
    std::vector<uint32> gd(n + 1), rgd(n + 1);
    uint32 *gdBuf = (uint32 *)SparseAlignedAlloc(gdSectors * DISKLIB_SECTOR_SIZE);
    DiskLibError err = SparseUtil_GDIO(c->s, FALSE, FALSE, gdBuf);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Warning("DISKLIB-SPARSECHK: [%s] Couldn't read GD\n", c->s->path);
        free(gdBuf);
        return err;
    }
    memcpy(gd.data(), gdBuf, (size_t)n * 4);
    // Without a redundant directory, rgd stays zero and is compared with 0 below, so its absence
    // is not reported.
    bool checkRgd = c->h->rgdOffset != 0;
    if (checkRgd) {
        err = SparseUtil_GDIO(c->s, FALSE, TRUE, gdBuf);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Warning("DISKLIB-SPARSECHK: [%s] Couldn't read RGD\n", c->s->path);
            free(gdBuf);
            return err;
        }
        memcpy(rgd.data(), gdBuf, (size_t)n * 4);
    }
    free(gdBuf);
    for (uint32 i = 0; i < n; i++) {
        // The expected location is computed, not taken from the directory. The walk over the
        // tables uses the same places, so a damaged directory does not stop the grain map from
        // being checked.
        uint32 want = (uint32)SparseUtil_PregeneratedTable(c->s, c->h->gdOffset, i);
        uint32 wantR =
            checkRgd ? (uint32)SparseUtil_PregeneratedTable(c->s, c->h->rgdOffset, i) : 0;
        if (gd[i] != want || rgd[i] != wantR) {
            Log("DISKLIB-SPARSECHK: [%s] Invalid GD or RGD [%d]: %u,%u vs. %u,%u\n", c->s->path, i,
                gd[i], rgd[i], want, wantR);
            c->plan->rewriteDirectories = TRUE;
            Flag(c->report, true, false, false);
        }
    }
    return DISKLIB_SUCCESS;
}

// Visits every (GT, RGT) pair from the tables' pregenerated places.
template <typename Fn>
DiskLibError WalkPairs(Checker *c, Fn fn)
{
    uint32 n = (uint32)SparseUtil_NumGTs(c->s);
    uint32 e = c->h->numGTEsPerGT;
    size_t bytes = (size_t)CHECK_RUN_TABLES * e * 4;
    uint32 *gt = (uint32 *)SparseAlignedAlloc(bytes);
    uint32 *rgt = (uint32 *)SparseAlignedAlloc(bytes);
    DiskLibError err = DISKLIB_SUCCESS;
    for (uint32 first = 0; first < n && DISKLIB_IS_SUCCESS(err); first += CHECK_RUN_TABLES) {
        // The last run may be shorter: 70 tables are read as 32, 32 and 6.
        uint32 count = std::min<uint32>(CHECK_RUN_TABLES, n - first);
        err = ReadTables(c, c->h->gdOffset, first, count, gt);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Warning("DISKLIB-SPARSECHK: [%s] Couldn't read GT\n", c->s->path);
            break;
        }
        err = ReadTables(c, c->h->rgdOffset, first, count, rgt);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Warning("DISKLIB-SPARSECHK: [%s] Couldn't read RGT\n", c->s->path);
            break;
        }
        for (uint32 t = 0; t < count; t++) {
            for (uint32 j = 0; j < e; j++) {
                fn(first + t, j, gt[(size_t)t * e + j], rgt[(size_t)t * e + j]);
            }
        }
    }
    free(gt);
    free(rgt);
    return err;
}

// Walks the tables twice: the first walk counts references, the second classifies. One walk would
// not do, because the first entry that uses a grain cannot yet be known to share it.
DiskLibError CheckMap(Checker *c)
{
    DiskLibError err = CheckDirectories(c);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    err = WalkPairs(c, [c](uint32, uint32, uint32 gt, uint32 rgt) {
        MarkUsed(c, gt);
        // A matching pair is one reference stored twice, so counting both would report each
        // healthy grain as shared.
        if (c->redundant && rgt != gt) {
            MarkUsed(c, rgt);
        }
    });
    if (DISKLIB_IS_SUCCESS(err)) {
        err = WalkPairs(
            c, [c](uint32 t, uint32 j, uint32 gt, uint32 rgt) { HandlePair(c, t, j, gt, rgt); });
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DISKLIB-SPARSECHK: [%s] Unable to generate bitmaps and classify\n", c->s->path);
        return err;
    }
    // Compressed grains are left out: there the unit is one sector, and an unreferenced sector may
    // be the inside of a longer grain.
    if (!c->compressed) {
        for (uint64 grain = 0; grain < c->numGrains; grain++) {
            if (!c->used[grain]) {
                Log("DISKLIB-SPARSECHK: [%s] Grain #%u @%llu is orphaned.\n", c->s->path,
                    (uint32)grain, (unsigned long long)(grain * c->unit + c->h->overHead));
                c->plan->orphans.push_back((uint32)grain);
                // Like the pairs above, an orphan found after an unclean shutdown is not counted
                // as corruption.
                Flag(c->report, !c->unclean, false, false);
            }
        }
    }
    if (!c->plan->orphans.empty()) {
        Log("DISKLIB-SPARSECHK: [%s] %u orphan(s) detected\n", c->s->path,
            (unsigned)c->plan->orphans.size());
        c->plan->orphansToTruncate = (int32)c->plan->orphans.size();
    }
    if (c->unresolvable > 0) {
        Log("DISKLIB-SPARSECHK:  This is bug 34624.\n");
        if (!c->plan->orphans.empty()) {
            Log("DISKLIB-SPARSECHK:  uncleanShutdown: %d\n", c->unclean);
        }
        SparseUtil_DumpExtent(c->s);
        c->report->unrepairable = TRUE;
    }
    return DISKLIB_SUCCESS;
}

bool HasFindings(const SparseCheckPlan *p)
{
    return p->excess != 0 || p->compressedFlagWrong || p->badGrainSize || p->badDescriptor ||
           p->badNumGTEsPerGT || p->badRgdOffset || p->badGdOffset || p->textModeCopy ||
           p->rewriteDirectories || !p->resolutions.empty() || p->clearRedundantTables ||
           p->orphansToTruncate != 0 || p->report->unrepairable;
}

}  // namespace

// On success *out is NULL when nothing was found or the checker is disabled; otherwise the caller
// owns the plan and releases it with SparseChecker_Free. On failure *out is NULL too.
DiskLibError SparseChecker_Check(SparseExtent *s, DiskLibCheckReport *report, SparseCheckPlan **out)
{
    *out = NULL;
    if (DiskLib_Tunables()->disableSparseChecker) {
        Warning("DISKLIB-SPARSECHK:  Sparse checker has been disabled\n");
        return DISKLIB_SUCCESS;
    }
    uint64 size = 0;
    AIOMgrResult r = AIOMgr_GetSize(s->aio, &size);
    if (!AIOMGR_IS_SUCCESS(r)) {
        return DiskLibMakeErrorFromAIO(r);
    }
    Checker c = {};
    c.s = s;
    c.h = s->header;
    c.plan = new SparseCheckPlan();
    c.plan->report = report;
    c.report = report;
    c.compressed = c.h->compressionAlgorithm != 0;
    c.redundant = (c.h->flags & SPARSEFLAG_REDUNDANT_GRAIN_MD) != 0;
    c.unclean = c.h->uncleanShutdown != 0;
    uint64 unitBytes = c.compressed ? DISKLIB_SECTOR_SIZE : c.h->grainSize * DISKLIB_SECTOR_SIZE;
    // The grain size has not been checked yet, so a zero or oversized one falls back to the
    // sector. A zero would otherwise reach the modulo below.
    if (unitBytes == 0 || unitBytes > SPARSE_ZERO_BUFFER_SIZE) {
        unitBytes = DISKLIB_SECTOR_SIZE;
    }
    // With grains of 64 KiB, a file of 1000000 bytes has 16960 excess bytes and ends at sector
    // 1920 for the rest of the check.
    c.plan->excess = size % unitBytes;
    c.fileEnd = (size - c.plan->excess) / DISKLIB_SECTOR_SIZE;
    c.plan->fileEnd = c.fileEnd;
    if (c.plan->excess != 0) {
        Log("DISKLIB-SPARSECHK: [%s] %llu excess bytes at end of file\n", s->path,
            (unsigned long long)c.plan->excess);
        report->errorsFound = TRUE;
    }
    DiskLibError err = DISKLIB_SUCCESS;
    // The header is checked for marker extents too, but their grain map is not walked.
    if (CheckHeader(&c) && !(c.h->flags & SPARSEFLAG_MARKERS)) {
        c.unit = c.compressed ? 1 : c.h->grainSize;
        c.numGrains = c.fileEnd > c.h->overHead ? (c.fileEnd - c.h->overHead) / c.unit : 0;
        c.used.assign(c.numGrains, 0);
        c.duplicated.assign(c.numGrains, 0);
        err = CheckMap(&c);
    }
    if (!DISKLIB_IS_SUCCESS(err) || !HasFindings(c.plan)) {
        delete c.plan;
        return err;
    }
    *out = c.plan;
    return DISKLIB_SUCCESS;
}

// TRUE when pair fixes and orphans from an unclean shutdown are all there is. Excess bytes and a
// wrong compression flag are tested separately because they set errorsFound without corruption.
Bool SparseChecker_OnlyInterruptedWrites(const SparseCheckPlan *p)
{
    const DiskLibCheckReport *r = p->report;
    return r->errorsFound && !r->corruption && !r->unrepairable && !r->headerUnusable &&
           p->excess == 0 && !p->compressedFlagWrong && !p->rewriteDirectories &&
           !p->clearRedundantTables;
}

void SparseChecker_Free(SparseCheckPlan *plan)
{
    delete plan;
}

namespace {

DiskLibError Truncate(SparseExtent *s, uint64 bytes)
{
    AIOMgrResult r = AIOMgr_SetSize(s->aio, bytes);
    if (!AIOMGR_IS_SUCCESS(r)) {
        return DiskLibMakeErrorFromAIO(r);
    }
    // Keeps the extent's own idea of its end, in sectors, in step with the file.
    s->fileEnd = bytes / DISKLIB_SECTOR_SIZE;
    return DISKLIB_SUCCESS;
}

DiskLibError RewriteDirectories(SparseExtent *s)
{
    const SparseHeader *h = s->header;
    uint32 n = (uint32)SparseUtil_NumGTs(s);
    uint32 *gd = (uint32 *)SparseAlignedAlloc(SparseUtil_EntrySectors(n) * DISKLIB_SECTOR_SIZE);
    DiskLibError err = DISKLIB_SUCCESS;
    for (int copy = 0; copy < 2 && DISKLIB_IS_SUCCESS(err); copy++) {
        uint64 dir = copy == 0 ? h->gdOffset : h->rgdOffset;
        // An extent without a redundant directory has offset 0; writing there would hit the
        // header.
        if (dir == 0) {
            continue;
        }
        for (uint32 i = 0; i < n; i++) {
            gd[i] = (uint32)SparseUtil_PregeneratedTable(s, dir, i);
        }
        err = SparseUtil_GDIO(s, TRUE, copy == 1, gd);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Warning("DISKLIB-SPARSECHK: [%s] Unable to write out corrected %s\n", s->path,
                    copy == 0 ? "GD" : "RGD");
        }
    }
    free(gd);
    // The cached directory has to follow the disk, or it would go on naming the old table
    // locations.
    if (DISKLIB_IS_SUCCESS(err) && s->md != NULL && s->md->gd != NULL) {
        for (uint32 i = 0; i < n; i++) {
            GDCache_Set(s->md->gd, i, (uint32)SparseUtil_PregeneratedTable(s, h->gdOffset, i));
        }
    }
    return err;
}

DiskLibError ClearRedundantTables(SparseExtent *s)
{
    const SparseHeader *h = s->header;
    uint32 n = (uint32)SparseUtil_NumGTs(s);
    uint32 *zeros = (uint32 *)SparseAlignedAlloc((size_t)h->numGTEsPerGT * 4);
    DiskLibError err = DISKLIB_SUCCESS;
    for (uint32 i = 0; i < n && h->rgdOffset != 0 && DISKLIB_IS_SUCCESS(err); i++) {
        err = SparseUtil_GTIO(s, TRUE, SparseUtil_PregeneratedTable(s, h->rgdOffset, i), 1, zeros);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Warning("DISKLIB-SPARSECHK: [%s] Unable to write out corrected RGT\n", s->path);
        }
    }
    free(zeros);
    return err;
}

// The entries of the grain tables whose grains lie at or beyond newEnd.
struct EndGrain {
    uint32 table, entry, sector;
};

// Shrinks the file by one grain per orphan, moving grains from the end into the holes below. Say
// overHead is 384, grains are 128 sectors, the file ends at 1664 and grains 2 and 9 are orphans:
// the new end is 1408, grain 8 at 1408 moves to grain 2 at 640, and grain 9 is cut off with the
// tail.
DiskLibError MoveEndGrains(SparseExtent *s, SparseCheckPlan *p)
{
    const SparseHeader *h = s->header;
    // Grain size is the right unit for the orphan numbers, since CheckMap collects them for
    // uncompressed extents only.
    uint64 g = h->grainSize;
    uint64 newEnd = p->fileEnd - (uint64)p->orphansToTruncate * g;
    Checker c = {};
    c.s = s;
    c.h = h;
    std::vector<EndGrain> moving;
    // Looks at the main tables alone, so the resolutions must already be applied: an entry past
    // the end of the file would otherwise be taken for a grain to move.
    DiskLibError err = WalkPairs(&c, [&](uint32 t, uint32 j, uint32 gt, uint32) {
        if (gt >= 2 && gt >= newEnd) {
            moving.push_back({t, j, gt});
        }
    });
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // Ascending order puts the holes below the new end first. The loop below skips those beyond
    // it, as they vanish with the truncation.
    std::sort(p->orphans.begin(), p->orphans.end());
    size_t next = 0;
    uint8 *buffer = (uint8 *)SparseAlignedAlloc(g * DISKLIB_SECTOR_SIZE);
    for (const EndGrain &m : moving) {
        while (next < p->orphans.size() && p->orphans[next] * g + h->overHead >= newEnd) {
            next++;
        }
        // More grains to move than holes means the count does not add up. Stopping here leaves the
        // file at its old length, so the remaining end grains are not cut off.
        if (next >= p->orphans.size()) {
            SparseUtil_DumpExtent(s);
            err = DiskLib_MakeError(DISKLIB_NEEDSREPAIR, 0);
            break;
        }
        uint64 hole = p->orphans[next++] * g + h->overHead;
        Log("DISKLIB-SPARSECHK: [%s] Moving grain GT[%d][%d] = %u to @%llu to fill hole\n", s->path,
            m.table, m.entry, m.sector, (unsigned long long)hole);
        err = SparseUtil_SectorIO(s->aio, g * DISKLIB_SECTOR_SIZE, FALSE, buffer,
                                  (uint64)m.sector * DISKLIB_SECTOR_SIZE);
        if (DISKLIB_IS_SUCCESS(err)) {
            err = SparseUtil_SectorIO(s->aio, g * DISKLIB_SECTOR_SIZE, TRUE, buffer,
                                      hole * DISKLIB_SECTOR_SIZE);
        }
        if (DISKLIB_IS_SUCCESS(err)) {
            // The data is durable before an entry points at it.
            AIOMgr_Sync(s->aio);
            err = SparseUtil_SetGTE(s, m.table, m.entry, (uint32)hole);
        }
        if (!DISKLIB_IS_SUCCESS(err)) {
            break;
        }
    }
    free(buffer);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // The moved entries must reach the disk before the truncation, or tables on disk could still
    // point at sectors that are gone.
    AIOMgr_Sync(s->aio);
    Log("DISKLIB-SPARSECHK: [%s] Truncating %d grain(s) for orphan removal\n", s->path,
        p->orphansToTruncate);
    p->orphans.clear();
    return Truncate(s, newEnd * DISKLIB_SECTOR_SIZE);
}

}  // namespace

// Applies a plan in a fixed order: file length, directories, redundant tables, single entries,
// orphans, and the header last. Each step runs only if those before it succeeded.
DiskLibError SparseChecker_Repair(SparseExtent *s, SparseCheckPlan *p)
{
    SparseHeader *h = s->header;
    DiskLibError err = DISKLIB_SUCCESS;
    if (p->excess != 0) {
        uint64 size = 0;
        AIOMgr_GetSize(s->aio, &size);
        Log("DISKLIB-SPARSECHK: [%s] Truncating %llu bytes from EOF (newsize: %llu)\n", s->path,
            (unsigned long long)p->excess, (unsigned long long)(size - p->excess));
        err = Truncate(s, size - p->excess);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    // Changes the header in memory; it reaches the disk with the final SparseUtil_WriteHeader. The
    // version is derived again because it depends on the flags.
    if (p->compressedFlagWrong) {
        h->flags &= ~SPARSEFLAG_COMPRESSED;
        h->version = SparseUtil_VersionFromFlags(h->flags);
    }
    // These fields cannot be derived from the rest of the extent, so the repair gives up before it
    // touches directories or tables.
    if (p->badGrainSize || p->badDescriptor || p->badNumGTEsPerGT || p->badRgdOffset ||
        p->badGdOffset || p->textModeCopy) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    if (p->rewriteDirectories) {
        Log("DISKLIB-SPARSECHK: [%s] Rewriting GD/RGD to pregenerated values\n", s->path);
        err = RewriteDirectories(s);
    }
    if (DISKLIB_IS_SUCCESS(err) && p->clearRedundantTables) {
        err = ClearRedundantTables(s);
    }
    for (size_t i = 0; i < p->resolutions.size() && DISKLIB_IS_SUCCESS(err); i++) {
        const SparseResolution &r = p->resolutions[i];
        err = SparseUtil_SetGTE(s, r.table, r.entry, r.value);
    }
    if (DISKLIB_IS_SUCCESS(err) && p->orphansToTruncate > 0) {
        err = MoveEndGrains(s, p);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = SparseUtil_WriteHeader(s);
    }
    return err;
}
