// New sparse extent files: parameter checks, space estimates, extent lines and the file
// itself; and switching the redundant grain metadata on and off.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "file.h"
#include "fileIO.h"
#include "hostinfo.h"
#include "log.h"
#include "sparseUtil.h"
#include "str.h"
#include "utilMem.h"

namespace {

// The remainder test rounds up without forming a + b - 1, which could wrap for a large a. For
// example, 129 sectors in units of 128 give 1 + 1 = 2. b must not be zero.
uint64 CeilDiv(uint64 a, uint64 b)
{
    return a / b + (a % b != 0);
}

// entries and tables are counts, the other fields are sizes in sectors. copy is one directory plus
// the tables stored behind it; overhead is the whole stretch from the start of the file to the
// first sector free for data.
struct CreateLayout {
    uint64 entries;    // E
    uint64 tables;     // N
    uint64 gdSectors;  // ceil(N × 4 / 512)
    uint64 gtSectors;  // ceil(E × 4 / 512)
    uint64 copy;       // M
    uint64 overhead;   // O
};

// Needs a non-zero grain size, since it divides by it. Take a new-type extent of 4194304 sectors
// with grains of 128, 512 entries per table and a 20-sector descriptor: a table spans 65536
// sectors, so there are 64 tables; the directory takes 1 sector, a table 4, a copy 1 + 64 × 4 =
// 257, and the overhead 1 + 20 + 2 × 257 = 535, rounded up to 640.
CreateLayout LayoutOf(const DiskLibExtentCreateParam *p)
{
    CreateLayout l;
    bool legacy = p->u.sparse.sparseLegacyType == DISKLIB_SPARSE_LEGACY;
    l.entries = legacy ? 512 : (uint64)DiskLib_Tunables()->defaultGTEsPerGT;
    uint64 g = p->u.sparse.grainSize;
    l.tables = CeilDiv(SparseUtil_ParamCapacity(p), g * l.entries);
    l.gdSectors = SparseUtil_EntrySectors(l.tables);
    l.gtSectors = SparseUtil_EntrySectors(l.entries);
    // With dynamicAllocGT the tables are appended later, one by one, so a copy is the directory
    // alone.
    l.copy = l.gdSectors + (p->u.sparse.dynamicAllocGT ? 0 : l.tables * l.gtSectors);
    // A legacy file has a 4-sector header and one metadata copy, a new-type file a 1-sector header
    // and two copies. WriteHeaders and WriteNewExtent advance by the same amounts, so a change
    // here must be made there too.
    l.overhead = (legacy ? 4 : 1) + p->u.sparse.embeddedDescSize + (legacy ? 1 : 2) * l.copy;
    // Rounding up puts the first grain of a new-type extent on a grain boundary; legacy data
    // starts directly behind the metadata.
    if (!legacy) {
        l.overhead = CeilDiv(l.overhead, g) * g;
    }
    return l;
}

bool IsPowerOfTwo(uint64 v)
{
    // v & (v - 1) clears the lowest set bit, so nothing remains when only one was set: 8 & 7 is 0,
    // while 12 & 11 is 8. Zero would pass that test and is excluded first.
    return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

// SparseCreate runs this before it touches the disk, and the later steps lean on it: LayoutOf
// divides by the grain size and BuildLegacyHeader reads legacyMagic without a null test.
DiskLibError SparseCheckCreateParam(const DiskLibExtentCreateParam *p)
{
    if (p->length >= SPARSE_CAPACITY_LIMIT) {
        Log("DISKLIB-SPARSE: %llu sectors are over the 2 TiB limit of a sparse extent.\n",
            (unsigned long long)p->length);
        return DiskLib_MakeError(DISKLIB_RAWTOOBIG, 0);
    }
    uint64 g = p->u.sparse.grainSize;
    int32 type = p->u.sparse.sparseLegacyType;
    // A grain is a power of two of at least 8 sectors. legacyMagic is present exactly for the
    // legacy type, an embedded descriptor is refused for legacy extents, and tables allocated on
    // demand are refused for new-type ones.
    bool ok = IsPowerOfTwo(g) && ((g >> 32) != 0 || g >= 8) &&
              (type == DISKLIB_SPARSE_NEW || type == DISKLIB_SPARSE_LEGACY) &&
              ((p->u.sparse.legacyMagic == NULL) == (type == DISKLIB_SPARSE_NEW)) &&
              (type != DISKLIB_SPARSE_LEGACY || p->u.sparse.embeddedDescSize == 0) &&
              (type != DISKLIB_SPARSE_NEW || !p->u.sparse.dynamicAllocGT);
    // Grains beyond the shared zero buffer have no zero fill for their heads and tails.
    ok = ok && g * DISKLIB_SECTOR_SIZE <= SPARSE_ZERO_BUFFER_SIZE;
    return ok ? (DiskLibError)DISKLIB_SUCCESS : DiskLib_MakeError(DISKLIB_INVAL, 0);
}

// The space list gets only the metadata, because that is what creation writes; the file size test
// uses metadata plus the full length, the size of an uncompressed extent once every grain is
// allocated. A file that does not fit is reported through fits, not through the return value.
DiskLibError SparseSpaceNeeded(const DiskLibExtentCreateParam *p, DiskLibSpaceNeeded **spaceList,
                               Bool *fits)
{
    uint64 overhead = LayoutOf(p).overhead;
    DiskLibSpaceNeededAdd(spaceList, p->backingFile, overhead);
    *fits = File_SupportsFileSize(p->backingFile, (overhead + p->length) * DISKLIB_SECTOR_SIZE);
    return DISKLIB_SUCCESS;
}

// The bare file name is used only if the extent's directory equals descDir character for
// character; otherwise, or with a null descDir, the line carries the path as given. The caller
// owns the returned string.
DiskLibError SparseMakeExtentLine(const DiskLibExtentCreateParam *p, const char *descDir,
                                  char **line)
{
    char *dir = NULL;
    char *name = NULL;
    File_GetPathName(p->backingFile, &dir, &name);
    bool same = descDir != NULL && dir != NULL && strcmp(dir, descDir) == 0;
    *line = Str_Asprintf(NULL, "SPARSE \"%s\"\n", same ? name : p->backingFile);
    // name may be the text that goes into the line, so both parts are released only after the
    // formatting.
    free(dir);
    free(name);
    return DISKLIB_SUCCESS;
}

uint64 SparseDescriptorOffset(const DiskLibExtentCreateParam *p)
{
    return p->u.sparse.sparseLegacyType == DISKLIB_SPARSE_NEW ? 1 : 5;
}

namespace {

// p is also the sector the next piece goes to. The writing steps run in file order and each moves
// p past what it wrote.
struct NewFile {
    FileIODescriptor fd;
    uint64 p;  // sectors written so far
};

// Takes the position in sectors and does not move f->p; that is left to the caller, who knows how
// much room the piece occupies.
DiskLibError WriteAt(NewFile *f, const void *buffer, size_t bytes, uint64 sector)
{
    FileIOResult r = FileIO_Pwrite(&f->fd, buffer, bytes, sector * DISKLIB_SECTOR_SIZE);
    return r == FILEIO_SUCCESS ? (DiskLibError)DISKLIB_SUCCESS
                               : DiskLib_MakeError(DISKLIB_FILEIO, r);
}

// The buffer comes zero-filled, so the tables start out with no grain allocated, and with dynamic
// set the directory stays empty as well. The caller must give up on an error, since f->p moves on
// even then.
DiskLibError WriteMetadataCopy(NewFile *f, const CreateLayout &l, Bool dynamic)
{
    uint64 bytes = l.copy * DISKLIB_SECTOR_SIZE;
    uint32 *buffer = (uint32 *)SparseAlignedAlloc(bytes);
    if (!dynamic) {
        for (uint64 i = 0; i < l.tables; i++) {
            // Directory entries are absolute sectors within this same copy, so they depend on f->p
            // before it advances. For a copy at sector 21 with a 1-sector directory and 4-sector
            // tables, table 0 is at 22 and table 1 at 26.
            buffer[i] = (uint32)(f->p + l.gdSectors + i * l.gtSectors);
        }
    }
    DiskLibError err = WriteAt(f, buffer, bytes, f->p);
    free(buffer);
    f->p += l.copy;
    return err;
}

void BuildLegacyHeader(const DiskLibExtentCreateParam *p, const CreateLayout &l, LegacyHeader *h)
{
    const DiskLibLegacyMagic *m = p->u.sparse.legacyMagic;
    memset(h, 0, sizeof *h);
    h->magicNumber = LEGACY_MAGICNUMBER;
    h->version = 3;
    h->flags = m->isRoot ? 0x1B : 0x1A;
    h->grainSize = (uint32)p->u.sparse.grainSize;
    h->rootOffset = 4;
    h->numRootEntries = (uint32)l.tables;
    // The first append goes right behind the metadata.
    h->freeSector = (uint32)l.overhead;
    // A root extent records its own length, also expressed as a geometry of 1 head and 1 sector,
    // plus the disk's geometry; any other extent records its parent's name and generation instead.
    if (m->isRoot) {
        h->numSectors = (uint32)p->length;
        h->u.root.cylinders = (uint32)p->length;
        h->u.root.heads = 1;
        h->u.root.sectors = 1;
        h->totalCylinders = (uint32)m->totalCylinders;
        h->totalHeads = (uint32)m->totalHeads;
        h->totalSectors = (uint32)m->totalSectors;
    } else {
        h->numSectors = m->totalCapacity;
        h->parentGeneration = (uint32)m->parentGeneration;
        // The last byte keeps the zero from the memset, so the stored name is terminated even when
        // it fills the field. driveType below relies on the same.
        memcpy(h->u.parentFileName, m->parentFileName, sizeof h->u.parentFileName - 1);
    }
    h->totalCapacity = m->totalCapacity;
    // Equal generations mark a consistent extent; CheckAtOpen sets savedGeneration one higher when
    // its check finds errors.
    h->generation = h->savedGeneration = (uint32)m->generation;
    if (m->driveType != NULL) {
        strncpy(h->driveType, m->driveType, sizeof h->driveType - 1);
    }
    h->diskNum = (uint32)m->diskNum;
    h->numDisks = (uint32)m->numDisks;
    h->singleCOWDiskSize =
        m->singleCOWDiskSize != 0 ? (uint32)m->singleCOWDiskSize : LEGACY_DEFAULT_SINGLE_COW_SIZE;
    h->virtualHWVersion = m->virtualHWVersion != 0 ? (uint32)m->virtualHWVersion : 2;
    h->toolsVersion = (uint32)m->toolsVersion;
}

// Leaves f->p at the first sector behind the header and the descriptor area, where
// WriteMetadataCopy continues.
DiskLibError WriteHeaders(NewFile *f, const DiskLibExtentCreateParam *p, const CreateLayout &l)
{
    bool legacy = p->u.sparse.sparseLegacyType == DISKLIB_SPARSE_LEGACY;
    DiskLibError err;
    if (legacy) {
        LegacyHeader *h = (LegacyHeader *)SparseAlignedAlloc(sizeof *h);
        BuildLegacyHeader(p, l, h);
        err = WriteAt(f, h, sizeof *h, f->p);
        free(h);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-SPARSE: Failed to create legacy sparse header: %d\n", err);
            return err;
        }
        f->p += 4;
    } else {
        int32 algorithm = p->u.sparse.compression;
        // Algorithm 0 stands for no compression and needs no lookup. An unknown one stops here,
        // before anything is written, and SparseCreate then removes the still empty file.
        if (algorithm != 0 && GrainCompressionLookup(algorithm) == NULL) {
            Log("DISKLIB-SPARSE: Unsupported compression algorithm %d.\n", algorithm);
            return DiskLib_MakeError(DISKLIB_CMPUNSUP, 0);
        }
        // The values are matched to the members of SparseCreateLayout by position, so their order
        // must follow its declaration.
        SparseCreateLayout layout = {p->length,
                                     p->u.sparse.grainSize,
                                     p->u.sparse.embeddedDescSize,
                                     (uint32)l.entries,
                                     p->u.sparse.streamOptimized,
                                     p->u.sparse.dynamicAllocGT,
                                     DiskLib_Tunables()->redundantGrainMetadata,
                                     algorithm};
        SparseHeader *h = (SparseHeader *)SparseAlignedAlloc(sizeof *h);
        SparseLayoutHeader(&layout, h);
        err = WriteAt(f, h, sizeof *h, f->p);
        free(h);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-SPARSE: Failed to create sparse header: %d\n", err);
            return err;
        }
        f->p += 1;
    }
    uint64 descSectors = p->u.sparse.embeddedDescSize;
    // Only room is reserved here: the descriptor area is filled with zeros and the text is not
    // written by this code.
    if (descSectors != 0) {
        void *zeros = SparseAlignedAlloc(descSectors * DISKLIB_SECTOR_SIZE);
        err = WriteAt(f, zeros, descSectors * DISKLIB_SECTOR_SIZE, f->p);
        free(zeros);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-SPARSE: Failed to create embedded descriptor: %d\n", err);
            return err;
        }
        f->p += descSectors;
    }
    return DISKLIB_SUCCESS;
}

DiskLibError WriteNewExtent(NewFile *f, const DiskLibExtentCreateParam *p, const CreateLayout &l)
{
    bool legacy = p->u.sparse.sparseLegacyType == DISKLIB_SPARSE_LEGACY;
    DiskLibError err = WriteHeaders(f, p, l);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // A new-type extent gets its metadata twice. Each call computes its own table sectors from the
    // current f->p, so the two directories differ while their tables are equally empty.
    if (!legacy) {
        err = WriteMetadataCopy(f, l, p->u.sparse.dynamicAllocGT);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-SPARSE: Failed to create primary GD: %d\n", err);
            return err;
        }
    }
    err = WriteMetadataCopy(f, l, p->u.sparse.dynamicAllocGT);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DISKLIB-SPARSE: Failed to create secondary GD: %d\n", err);
        return err;
    }
    if (legacy) {
        return DISKLIB_SUCCESS;
    }
    uint64 g = p->u.sparse.grainSize;
    // This arrives at the same sector as the overhead from LayoutOf, for example 535 rounded up to
    // 640 with grains of 128.
    f->p = CeilDiv(f->p, g) * g;
    static const uint8 zeros[DISKLIB_SECTOR_SIZE] = {};
    if (p->u.sparse.streamOptimized) {
        return WriteAt(f, zeros, DISKLIB_SECTOR_SIZE, f->p);
    }
    // Writing the last byte of the padding extends the file to exactly f->p sectors: for 640 that
    // is byte 327679, giving 327680 bytes. If no padding was needed, the byte hit is already zero.
    FileIOResult r = FileIO_Pwrite(&f->fd, zeros, 1, f->p * DISKLIB_SECTOR_SIZE - 1);
    if (r != FILEIO_SUCCESS) {
        Log("DISKLIB-SPARSE: Failed to grow file: %d\n", r);
        return DiskLib_MakeError(DISKLIB_FILEIO, r);
    }
    return DISKLIB_SUCCESS;
}

}  // namespace

// Once the file has been created, any failure ends in its removal, so no half-written extent stays
// behind. A failure of the parameter check or of DiskLibCreateFile returns earlier, without the
// unlink.
DiskLibError SparseCreate(const DiskLibExtentCreateParam *p, SectorCipher *, uint64,
                          DiskLibProgress *)
{
    DiskLibError err = SparseCheckCreateParam(p);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    err = DiskLibCreateFile(p->backingFile, p->hintFile, FALSE);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    NewFile f = {};
    FileIO_Invalidate(&f.fd);
    int access = FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE;
    if (Hostinfo_OSVersion(0) == 9 && Hostinfo_OSVersion(1) <= 1) {
        access |= 0x8000;
    }
    FileIOResult r = FileIO_Open(&f.fd, p->backingFile, access, FILEIO_OPEN);
    if (r != FILEIO_SUCCESS) {
        Log("DISKLIB-SPARSE: failed to open backing file \"%s\" (%d)\n", p->backingFile, r);
        err = DiskLib_MakeError(DISKLIB_FILEIO, r);
    } else {
        err = WriteNewExtent(&f, p, LayoutOf(p));
        // The sync makes the new metadata durable before success is reported; after a failed write
        // it is skipped, as the file is removed anyway.
        if (DISKLIB_IS_SUCCESS(err) && FileIO_Sync(&f.fd) != 0) {
            Log("DISKLIB-SPARSE: failed to sync new extent \"%s\"\n", p->backingFile);
            err = DiskLib_MakeError(DISKLIB_FILEIO, FILEIO_ERROR);
        }
        FileIO_Close(&f.fd);
    }
    if (!DISKLIB_IS_SUCCESS(err) && File_UnlinkNoFollow(p->backingFile) != 0) {
        Log("DISKLIB-SPARSE: line %d\n", __LINE__);
        Log("DISKLIB-SPARSE: Failed to unlink '%s': %s\n", p->backingFile, strerror(errno));
    }
    return err;
}

// Turning on copies each existing table to its redundant place and then writes the redundant
// directory. Turning off reads nothing, so table stays zero and the redundant tables are
// overwritten with zeros. InitMD calls this only after the area for the copies was found sound.
DiskLibError ToggleRedundant(SparseExtent *s, Bool on)
{
    SparseGrainMD *md = s->md;
    uint32 *table = (uint32 *)SparseAlignedAlloc(md->gtBytes);
    DiskLibError err = DISKLIB_SUCCESS;
    for (uint32 i = 0; i < md->gd->count && DISKLIB_IS_SUCCESS(err); i++) {
        uint32 entry = GDCache_Get(md->gd, i);
        // An entry of zero means the table does not exist, so there is nothing to copy or clear.
        if (entry == 0) {
            continue;
        }
        if (on) {
            err = SparseUtil_GTIO(s, FALSE, entry, 1, table);
            if (!DISKLIB_IS_SUCCESS(err)) {
                Log("DISKLIB-SPARSE: \"%s\" : toggle grain MD failed to read GT #%d (%d)\n",
                    s->path, entry, err);
                break;
            }
        }
        uint32 redundant = GDCache_GetRedundant(s, i);
        err = SparseUtil_GTIO(s, TRUE, redundant, 1, table);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-SPARSE: \"%s\" : toggle grain MD failed to write RGT #%d (%d)\n", s->path,
                redundant, err);
        }
    }
    free(table);
    if (DISKLIB_IS_SUCCESS(err) && on) {
        // The redundant directory mirrors the primary one at the same displacement.
        uint32 *gd = (uint32 *)SparseAlignedAlloc((size_t)md->gd->count * 4 + 4);
        for (uint32 i = 0; i < md->gd->count; i++) {
            gd[i] = GDCache_Get(md->gd, i) != 0 ? GDCache_GetRedundant(s, i) : 0;
        }
        err = SparseUtil_GDIO(s, TRUE, TRUE, gd);
        free(gd);
    }
    // The flag in the header changes last, and only if every table was handled; after an earlier
    // error the header is left as it was.
    if (DISKLIB_IS_SUCCESS(err)) {
        // The copies are on disk before the header says they exist.
        AIOMgr_Sync(s->aio);
        if (on) {
            s->header->flags |= SPARSEFLAG_REDUNDANT_GRAIN_MD;
        } else {
            s->header->flags &= ~SPARSEFLAG_REDUNDANT_GRAIN_MD;
        }
        err = SparseUtil_WriteHeader(s);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-SPARSE: \"%s\" : ToggleRedundant failed to write header\n", s->path);
        }
    }
    return err;
}
