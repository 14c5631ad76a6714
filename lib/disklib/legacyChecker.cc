// The consistency checker of legacy ("COWD") sparse extents: header checks, grain
// directory and table entries that point outside the file, holes and overlaps between the
// blocks of the file, and the repair of what can be repaired.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "log.h"
#include "sparseUtil.h"
#include "utilMem.h"

// Checks a legacy sparse extent in stages and keeps the findings in a LegacyCheckPlan, from which
// a later repair works. The header is judged first; then ReadMap turns the nonzero directory and
// table entries into blocks, passed or failed by their position in the file, and
// FindHolesAndOverlaps sorts the passed ones and compares neighbours. An entry that points outside
// the file is an unambiguous error, which LegacyChecker_Repair clears to zero. Blocks that share
// sectors are ambiguous, since nothing tells which owner is right, and make the extent
// unrepairable.
#define LEGACY_DIRECTORY_ENTRY 0xFFFFu

namespace {

// One run of sectors that a directory or table entry points to. For a grain, table and entry
// locate the pointer to it; for a grain table, table is its index in the directory. flagged keeps
// a block from being counted twice, and fixed marks an entry that the repair has already cleared.
struct MapBlock {
    uint32 offset;
    uint16 table;
    uint16 entry;  // LEGACY_DIRECTORY_ENTRY for a grain table
    Bool flagged;
    Bool fixed;
    Bool failed;
};

}  // namespace

// Result of a check and input of the repair, which also updates it. It stands outside the unnamed
// namespace because callers hold a pointer to it between the two calls. All sizes are in sectors.
struct LegacyCheckPlan {
    // Copy of the directory without sector padding. The repair clears entries here first and
    // writes them out together.
    std::vector<uint32> gd;
    uint64 gdSectors;
    uint64 gtSectors;
    uint64 fileSectors;
    std::vector<MapBlock> passed;
    std::vector<MapBlock> failed;
    Bool corruptHeader;
    // Counts the failed entries, plus one if there is a tail hole.
    int32 unambiguous;
    // Counts blocks, not pairs: two grains at the same offset add 2.
    int32 ambiguous;
    uint64 tailHole;
    int32 holes;
};

namespace {

uint64 CeilDiv(uint64 a, uint64 b)
{
    // Rounds up: 10 by 4 gives 2 + 1 = 3. A divisor of 0 gives 0 instead of a crash, which matters
    // because a header with grain size 0 gets this far.
    return b == 0 ? 0 : a / b + (a % b != 0);
}

// Returns the number of findings that make the header unusable; anything above 0 ends the check.
// Wrong version, capacity, root entry count or grain size score a point, while the other oddities
// are only logged.
int CheckHeader(SparseExtent *s, const LegacyCheckPlan *p)
{
    const LegacyHeader *h = s->legacy;
    int points = 0;
    if (h->version < 1 || h->version > 3) {
        Log("DISKLIB-LEGCHK: Invalid header version %d\n", h->version);
        points++;
    }
    if (h->flags > 31) {
        Log("DISKLIB-LEGCHK: Invalid flags %d found during virtual disk header analysis.\n",
            h->flags);
    }
    if (h->flags & LEGACYFLAG_ROOT) {
        if (h->u.root.heads > 255) {
            Log("DISKLIB-LEGCHK: Number of heads too large: %d\n", h->u.root.heads);
        }
        if (h->u.root.sectors > 63) {
            Log("DISKLIB-LEGCHK: Number of sectors too large: %d\n", h->u.root.sectors);
        }
        // The cast makes the whole product 64 bits wide, so large geometry values cannot wrap and
        // match by accident. 100 cylinders, 16 heads and 63 sectors give 100800.
        uint64 chs = (uint64)h->u.root.cylinders * h->u.root.heads * h->u.root.sectors;
        if (!s->zeldra && h->numSectors != chs) {
            Log("DISKLIB-LEGCHK: Capacity/Geometry mismatch %d vs. %d (%d/%d/%d)\n", h->numSectors,
                (int)chs, h->u.root.cylinders, h->u.root.heads, h->u.root.sectors);
            points++;
        }
        // Sectors covered by one grain table. With 4096 entries and a grain size of 1, a disk of
        // 10000 sectors needs 3 root entries.
        uint64 entries = (uint64)SparseUtil_GTEsPerGT(s) * h->grainSize;
        if (!s->zeldra && h->numRootEntries != CeilDiv(h->numSectors, entries)) {
            Log("DISKLIB-LEGCHK: Invalid number of root entries: %d\n", h->numRootEntries);
            points++;
        }
    }
    if (h->grainSize > 128) {
        Log("DISKLIB-LEGCHK: Cannot handle grainSize: %d\n", h->grainSize);
        points++;
    }
    if (h->rootOffset != 4) {
        Log("DISKLIB-LEGCHK: Non-default offset to the grain directory: %d -ok\n", h->rootOffset);
    }
    // Scores no point; LegacyChecker_Repair sets freeSector from the file size in the same
    // non-zeldra case.
    if (!s->zeldra && h->freeSector != p->fileSectors) {
        Log("DISKLIB-LEGCHK: Invalid offset of next sector to allocate: %d (should be %d) -ok\n",
            h->freeSector, (int)p->fileSectors);
    }
    return points;
}

// Classifies one block; false when it points outside the file's data area.
bool BlockValid(LegacyCheckPlan *p, uint64 offset, uint64 sectors, uint64 lowest, const char *what)
{
    if (offset < lowest) {
        Log("DISKLIB-LEGCHK:  The %s offset [%u] points to an invalid block of sectors\n", what,
            (uint32)offset);
        return false;
    }
    // A block may end exactly at the end of the file: with 1000 sectors and a grain of 16, offset
    // 984 passes and 985 fails. The sum is 64 bits wide and cannot wrap.
    if (offset + sectors > p->fileSectors) {
        Log("DISKLIB-LEGCHK:  The %s offset [%u] points to a block of sectors beyond EOF\n", what,
            (uint32)offset);
        return false;
    }
    return true;
}

DiskLibError ReadMap(SparseExtent *s, LegacyCheckPlan *p)
{
    const LegacyHeader *h = s->legacy;
    uint32 n = h->numRootEntries;
    uint32 entries = SparseUtil_GTEsPerGT(s);
    uint32 *gd = (uint32 *)SparseAlignedAlloc(p->gdSectors * DISKLIB_SECTOR_SIZE + 4);
    DiskLibError err = SparseUtil_GDIO(s, FALSE, FALSE, gd);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Warning("Unable to read the grain directory.\n");
        free(gd);
        return err;
    }
    // The read covers whole sectors, but only the n real entries are kept.
    p->gd.assign(gd, gd + n);
    free(gd);
    // No grain table may start before the end of the directory.
    uint64 dirEnd = h->rootOffset + p->gdSectors;
    uint32 *table = (uint32 *)SparseAlignedAlloc((size_t)entries * 4);
    int32 gdErrors = 0, tablesWithErrors = 0;
    for (uint32 t = 0; t < n && DISKLIB_IS_SUCCESS(err); t++) {
        uint32 gde = p->gd[t];
        // Zero means that no table is allocated, which is normal and not an error.
        if (gde == 0) {
            continue;
        }
        MapBlock block = {gde, (uint16)t, LEGACY_DIRECTORY_ENTRY, FALSE, FALSE, FALSE};
        if (!BlockValid(p, gde, p->gtSectors, dirEnd, "root")) {
            Log("DISKLIB-LEGCHK: The GDE [%u] is invalid (%u)\n", t, gde);
            p->unambiguous++;
            gdErrors++;
            block.failed = TRUE;
            p->failed.push_back(block);
            // A table at a bad position is not read, so its grains never enter the map, and
            // clearing its directory entry later drops them all.
            continue;
        }
        p->passed.push_back(block);
        err = SparseUtil_GTIO(s, FALSE, gde, 1, table);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Warning("Unable to read a GT.\n");
            break;
        }
        int32 errors = 0;
        for (uint32 j = 0; j < entries; j++) {
            uint32 gte = table[j];
            if (gte == 0) {
                continue;
            }
            MapBlock grain = {gte, (uint16)t, (uint16)j, FALSE, FALSE, FALSE};
            // A grain is accepted only behind its own table: for a table at sector 20 that is 32
            // sectors long, a grain at 51 fails and one at 52 passes.
            if (!BlockValid(p, gte, h->grainSize, gde + p->gtSectors, "leaf")) {
                Log("DISKLIB-LEGCHK: The GTE [%u] in GT [%u] is invalid (%u)\n", j, t, gte);
                p->unambiguous++;
                errors++;
                grain.failed = TRUE;
                p->failed.push_back(grain);
            } else {
                p->passed.push_back(grain);
            }
        }
        if (errors > 0) {
            Log("DISKLIB-LEGCHK: Found %d unambiguous errors in GT [%u]\n", errors, t);
            tablesWithErrors++;
        }
    }
    free(table);
    if (tablesWithErrors > 0) {
        Log("DISKLIB-LEGCHK: Found unambiguous errors in %d leafBlocks\n", tablesWithErrors);
    }
    if (gdErrors > 0) {
        Log("DISKLIB-LEGCHK: Found %d unambiguous errors in grain directory\n", gdErrors);
    }
    return err;
}

uint64 BlockSectors(const LegacyCheckPlan *p, const MapBlock &b, uint64 grainSize)
{
    return b.entry == LEGACY_DIRECTORY_ENTRY ? p->gtSectors : grainSize;
}

// A block can clash with both its neighbours, yet it adds to the ambiguous count only once.
void Flag(LegacyCheckPlan *p, MapBlock *b)
{
    if (!b->flagged) {
        b->flagged = TRUE;
        p->ambiguous++;
    }
}

void FindHolesAndOverlaps(SparseExtent *s, LegacyCheckPlan *p)
{
    const LegacyHeader *h = s->legacy;
    std::vector<MapBlock> &b = p->passed;
    // Only blocks that passed are sorted, so failed entries cannot cause false overlaps. Tables
    // and grains share one list, because either kind may run into the other.
    std::sort(b.begin(), b.end(),
              [](const MapBlock &x, const MapBlock &y) { return x.offset < y.offset; });
    for (size_t i = 0; i + 1 < b.size(); i++) {
        // A grain of 16 sectors at 100 ends at 116. A next block at 120 leaves a hole of 4, one at
        // 116 fits exactly, and one at 110 overlaps.
        uint64 end = b[i].offset + BlockSectors(p, b[i], h->grainSize);
        MapBlock &next = b[i + 1];
        bool isTable = b[i].entry == LEGACY_DIRECTORY_ENTRY;
        bool nextTable = next.entry == LEGACY_DIRECTORY_ENTRY;
        if (next.offset > end) {
            if (isTable) {
                Log("DISKLIB-LEGCHK: There is a hole of %d sectors after GT [%u]\n",
                    (int)(next.offset - end), b[i].table);
            } else {
                Log("DISKLIB-LEGCHK: There is a hole of %d sectors after grain [%u][%u]\n",
                    (int)(next.offset - end), b[i].table, b[i].entry);
            }
            p->holes++;
        } else if (next.offset == b[i].offset && !isTable && !nextTable) {
            // Two grains with equal offsets would also count as an overlap below; this branch only
            // gives them a clearer message. Equal offsets that involve a table go to the overlap
            // branch.
            Log("DISKLIB-LEGCHK: Block [%u][%u] and [%u][%u] point to same offset (%u)\n",
                b[i].table, b[i].entry, next.table, next.entry, next.offset);
            Flag(p, &b[i]);
            Flag(p, &next);
        } else if (next.offset < end) {
            if (isTable && nextTable) {
                Log("DISKLIB-LEGCHK: The GDEs [%u] and [%u] overlap with the same GT (%u and "
                    "%u)\n",
                    b[i].table, next.table, b[i].offset, next.offset);
            } else if (isTable) {
                Log("DISKLIB-LEGCHK: The GDE [%u] and the GTE [%u] of block [%u] overlap (%u and "
                    "%u)\n",
                    b[i].table, next.entry, next.table, b[i].offset, next.offset);
            } else if (nextTable) {
                Log("DISKLIB-LEGCHK: The GTE [%u] of block [%u] and the GDE [%u] overlap (%u and "
                    "%u)\n",
                    b[i].entry, b[i].table, next.table, b[i].offset, next.offset);
            } else {
                Log("DISKLIB-LEGCHK: The GTE [%u] of block [%u] and GTE [%u] of block [%u] "
                    "overlap (%u and %u)\n",
                    b[i].entry, b[i].table, next.entry, next.table, b[i].offset, next.offset);
            }
            Flag(p, &b[i]);
            Flag(p, &next);
        }
    }
    // Space at the end is examined only when the last block is a grain. An empty map, or one that
    // ends in a table, reports no tail hole.
    if (!b.empty() && b.back().entry != LEGACY_DIRECTORY_ENTRY) {
        uint64 end = b.back().offset + h->grainSize;
        uint64 fileEnd = s->zeldra ? h->freeSector : p->fileSectors;
        if (fileEnd > end) {
            // With the end of data at 1000 and a last grain of 16 sectors at 960, the hole is 1000
            // - 976 = 24 sectors. It is counted as one unambiguous error, whatever its length.
            p->tailHole = fileEnd - end;
            Log("DISKLIB-LEGCHK: Repairable hole of %d sectors after the last block.\n",
                (int)p->tailHole);
            p->unambiguous++;
        }
    }
    if (p->holes > 0) {
        Log("DISKLIB-LEGCHK: Found %d hole%s\n", p->holes, p->holes >= 2 ? "s" : "");
    }
}

}  // namespace

// The return value tells whether the check could run; what it found goes into report. *out is
// cleared first and stays NULL on an error or when nothing was found. Otherwise the caller owns
// the plan and releases it with LegacyChecker_Free.
DiskLibError LegacyChecker_Check(SparseExtent *s, DiskLibCheckReport *report, LegacyCheckPlan **out)
{
    *out = NULL;
    uint64 size = 0;
    AIOMgrResult r = AIOMgr_GetSize(s->aio, &size);
    if (!AIOMGR_IS_SUCCESS(r)) {
        return DiskLibMakeErrorFromAIO(r);
    }
    LegacyCheckPlan *p = new LegacyCheckPlan();
    // A partial sector at the end of the file is not counted, so a block that reaches into it
    // fails as beyond EOF.
    p->fileSectors = size / DISKLIB_SECTOR_SIZE;
    p->gdSectors = SparseUtil_EntrySectors(s->legacy->numRootEntries);
    p->gtSectors = SparseUtil_EntrySectors(SparseUtil_GTEsPerGT(s));
    bool dumped = false;
    // Block offsets are held in 32 bits, so larger files cannot be mapped.
    if (p->fileSectors >> 32) {
        Log("DISKLIB-LEGCHK: Files of 2^32 sectors or more are not checked.\n");
        report->errorsFound = report->unrepairable = TRUE;
        *out = p;
        return DISKLIB_SUCCESS;
    }
    // Must come before ReadMap, which takes the table count, the grain size and the directory
    // position from this header.
    if (CheckHeader(s, p) > 0) {
        Log("DISKLIB-LEGCHK: Corrupt legacy header\n");
        SparseUtil_DumpLegacyHeader(s->path, s->legacy);
        report->errorsFound = report->unrepairable = report->corruption = TRUE;
        // Makes LegacyChecker_Repair refuse the plan.
        p->corruptHeader = TRUE;
        *out = p;
        return DISKLIB_SUCCESS;
    }
    DiskLibError err = ReadMap(s, p);
    if (!DISKLIB_IS_SUCCESS(err)) {
        delete p;
        return err;
    }
    FindHolesAndOverlaps(s, p);
    // Forgets the inner holes before the tests below, so they neither count as errors nor make
    // failed entries unrepairable. A tail hole is not affected.
    if (DiskLib_Tunables()->legacyCheckerTolerateHoles && p->holes > 0) {
        Warning("DISKLIB-LEGCHK:  Ignoring holes in extent. --Ok\n");
        p->holes = 0;
    }
    if (p->unambiguous == 0 && p->ambiguous == 0 && p->tailHole == 0 && p->holes == 0) {
        delete p;
        return DISKLIB_SUCCESS;
    }
    report->errorsFound = TRUE;
    // Takes the tail hole back out, since it is no entry: 3 unambiguous errors with a tail hole
    // mean 2 failed entries.
    int32 failedEntries = p->unambiguous - (p->tailHole != 0 ? 1 : 0);
    // Holes alone set errorsFound but leave the extent repairable; only together with failed
    // entries do they rule a repair out.
    if (failedEntries > 0 && p->holes > 0) {
        Log("DISKLIB-LEGCHK: Unrepairable disk due to unambiguous errors with holes\n");
        report->unrepairable = TRUE;
        SparseUtil_DumpExtent(s);
        dumped = true;
    }
    if (p->ambiguous > 0) {
        Log("DISKLIB-LEGCHK: Unrepairable disk due to ambiguous errors\n");
        report->unrepairable = TRUE;
        if (!dumped) {
            SparseUtil_DumpExtent(s);
        }
    }
    // Each failed entry counts as one grain, a directory entry too: 2 entries with a grain of 16
    // and a tail hole of 24 give 56 sectors.
    report->sectorsAffected += (uint64)failedEntries * s->legacy->grainSize + p->tailHole;
    *out = p;
    return DISKLIB_SUCCESS;
}

void LegacyChecker_Free(LegacyCheckPlan *plan)
{
    delete plan;
}

// Works from the inside out: grain tables, directory, file size, then the sizes kept in memory.
// Each step runs only if the ones before it succeeded, so the file is not cut after a failed
// write.
DiskLibError LegacyChecker_Repair(SparseExtent *s, LegacyCheckPlan *p)
{
    if (p->corruptHeader) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // Inner holes are only reported; they do not stop the other repairs or fail the call.
    if (p->holes > 0) {
        Log("DISKLIB-LEGCHK: Unable to fix internal holes.  Please run defragment.\n");
    }
    uint32 entries = SparseUtil_GTEsPerGT(s);
    uint32 *table = (uint32 *)SparseAlignedAlloc((size_t)entries * 4);
    DiskLibError err = DISKLIB_SUCCESS;
    int32 gdCleared = 0;
    for (MapBlock &b : p->failed) {
        if (b.fixed || !DISKLIB_IS_SUCCESS(err)) {
            continue;
        }
        if (b.entry == LEGACY_DIRECTORY_ENTRY) {
            Log("DISKLIB-LEGCHK: Clearing GDE [%u]\n", b.table);
            // Changes only the copy in the plan; the directory is written once, after the loop.
            p->gd[b.table] = 0;
            b.fixed = TRUE;
            gdCleared++;
            continue;
        }
        // This is a usable table position, because grains are recorded as failed only for tables
        // whose own directory entry passed.
        uint32 gde = p->gd[b.table];
        err = SparseUtil_GTIO(s, FALSE, gde, 1, table);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Warning("DISKLIB-LEGCHK: Unable to read a GT.\n");
            break;
        }
        // Clears all failed grains of this table together, so it is read and written once. With
        // failures [3][7], [3][9] and [5][1], the first round fixes both entries of table 3, the
        // second is skipped and the third handles table 5.
        for (MapBlock &other : p->failed) {
            if (other.table == b.table && other.entry != LEGACY_DIRECTORY_ENTRY && !other.fixed) {
                Log("DISKLIB-LEGCHK: Clearing GTE [%u] in GT [%u]\n", other.entry, other.table);
                table[other.entry] = 0;
                other.fixed = TRUE;
            }
        }
        // There is no break on failure; the test at the top of the loop skips whatever is left
        // once err is set.
        err = SparseUtil_GTIO(s, TRUE, gde, 1, table);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Warning("DISKLIB-LEGCHK: Unable to write GT after repairing it.\n");
        }
    }
    free(table);
    if (DISKLIB_IS_SUCCESS(err) && gdCleared > 0) {
        Log("DISKLIB-LEGCHK: Repaired %d unambiguous errors in the grain directory.\n", gdCleared);
        uint32 *gd = (uint32 *)SparseAlignedAlloc(p->gdSectors * DISKLIB_SECTOR_SIZE + 4);
        memcpy(gd, p->gd.data(), p->gd.size() * 4);
        err = SparseUtil_GDIO(s, TRUE, FALSE, gd);
        free(gd);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-LEGCHK: Unable to write grain directory after repairing it.\n");
        } else if (s->md != NULL && s->md->gd != NULL) {
            // Brings the directory of the open extent in line, but only after the write, so memory
            // does not run ahead of the disk.
            memcpy(s->md->gd->entries, p->gd.data(), p->gd.size() * 4);
        }
    }
    if (DISKLIB_IS_SUCCESS(err) && p->tailHole > 0) {
        // Cuts the file right behind the last grain: 1000 sectors with a tail hole of 24 leave
        // 976. The plan takes the new size only if the cut succeeded.
        uint64 end = p->fileSectors - p->tailHole;
        AIOMgrResult r = AIOMgr_SetSize(s->aio, end * DISKLIB_SECTOR_SIZE);
        err = AIOMGR_IS_SUCCESS(r) ? (DiskLibError)DISKLIB_SUCCESS : DiskLibMakeErrorFromAIO(r);
        if (DISKLIB_IS_SUCCESS(err)) {
            p->fileSectors = end;
        }
    }
    // Runs even when nothing was cut, so a wrong freeSector is corrected too. Only the header in
    // memory changes here. For zeldra extents both values are left alone.
    if (DISKLIB_IS_SUCCESS(err) && !s->zeldra) {
        s->fileEnd = p->fileSectors;
        s->legacy->freeSector = (uint32)p->fileSectors;
    }
    return err;
}
