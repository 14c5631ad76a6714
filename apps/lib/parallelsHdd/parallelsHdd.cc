/*
 * Opens a Parallels disk, either a single image file or a bundle folder of extents and snapshots,
 * and reads it track by track. Opening builds a graph of handles: nextLink leads to the next
 * extent of the same image, parent to the image it was based on. Each handle gets its geometry and
 * a readTrack function according to its file's kind. A read finds the extent that holds the track,
 * then the place in its file, and turns to the parent for blocks an expanding image lacks. Handles
 * can be shared within the graph, so it is freed as a whole.
 */
#include "parallelsHdd.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <vector>

#include "err.h"
#include "file.h"
#include "log.h"
#include "parallels.h"
#include "parallelsHddInt.h"

namespace {

const uint32 kSectorSize = 512;
const uint32 kHeaderBytes = 64;
const uint32 kPlainHeads = 16;
const uint32 kSectorsPerTrack = 63;
const uint64 kMaxSectors = 0xFFFFFFFFull;  // sector numbers are 32-bit in every format

uint64 TrackBytes(const ParallelsHddHandle *h)
{
    // Widened before multiplying; 63 sectors give 63 × 512 = 32256 bytes.
    return (uint64)h->sectorsPerTrack * kSectorSize;
}

// Every handle of the graph below handle, each once.
void CollectHandles(ParallelsHddHandle *handle, std::set<ParallelsHddHandle *> *all)
{
    std::vector<ParallelsHddHandle *> todo = {handle};
    while (!todo.empty()) {
        ParallelsHddHandle *h = todo.back();
        todo.pop_back();
        // insert tells whether the handle is new. Extents of one image share the same parent
        // handle, so without this test it would be listed, and later freed, more than once.
        if (h == NULL || !all->insert(h).second) {
            continue;
        }
        todo.push_back(h->nextLink);
        todo.push_back(h->parent);
    }
}

// Frees this handle alone; its neighbours in the graph are left to the caller. The bitmap and name
// may still be NULL.
void FreeHandle(ParallelsHddHandle *h)
{
    if (FileIO_IsValid(&h->file)) {
        FileIO_Close(&h->file);
    }
    free(h->bitmap);
    free(h->fileName);
    free(h);
}

ParallelsHddHandle *NewHandle(void)
{
    ParallelsHddHandle *h = (ParallelsHddHandle *)calloc(1, sizeof *h);
    if (h != NULL) {
        // Zeroed memory is not the mark of a closed file, and FreeHandle relies on that mark to
        // know whether there is a file to close.
        FileIO_Invalidate(&h->file);
    }
    return h;
}

ParallelsHddResult ReadTrackPlain(ParallelsHddHandle *, uint32, uint32, Bool, uint8 *, size_t,
                                  Bool *);
ParallelsHddResult ReadTrackExpanding(ParallelsHddHandle *, uint32, uint32, Bool, uint8 *, size_t,
                                      Bool *);

// Opens an image file read-only; only a regular file is an image (a FIFO would block the
// import, a device would read without end).
FileIOResult OpenImageFile(ParallelsHddHandle *h, const char *path)
{
    FileIOResult result =
        FileIO_Open(&h->file, path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_NONBLOCK, FILEIO_OPEN);
    if (result != FILEIO_SUCCESS) {
        return result;
    }
    // Asks the open descriptor rather than the path, so what is checked is what will be read.
    struct stat st;
    if (fstat(h->file.posix, &st) != 0 || !S_ISREG(st.st_mode)) {
        FileIO_Close(&h->file);
        // ParallelsHdd_Open words this code as "not a regular file" in its log.
        return FILEIO_ERROR;
    }
    return FILEIO_SUCCESS;
}

// Reads the header from the start of the freshly opened file and settles whether it is plain or
// expanding. Plain is the fallback, since a plain image is raw sectors with nothing to recognize
// it by.
ParallelsHddResult DetermineDiskType(ParallelsHddHandle *h, ParallelsImageHeader *header)
{
    // Zeroed, because the header is parsed before the read result is looked at and a short file
    // fills only part of it.
    uint8 bytes[PARALLELS_HEADER_FIELDS_END] = {};
    size_t got = 0;
    FileIOResult result = FileIO_Read(&h->file, bytes, sizeof bytes, &got);
    ParallelsImage_ParseHeader(bytes, header);
    h->type = PARALLELSHDD_TYPE_PLAIN;
    // A file shorter than the header cannot be an expanding image, so it counts as plain.
    if (result == FILEIO_READ_ERROR_EOF) {
        return PARALLELSHDD_SUCCESS;
    }
    if (result != FILEIO_SUCCESS) {
        Warning("ParallelsHddDetermineDiskType: Error reading HDD header: %s\n",
                FileIO_ErrorEnglish(result));
        return PARALLELSHDD_IO_ERROR;
    }
    if (header->hasMagic) {
        if (header->version == 2) {
            h->type = PARALLELSHDD_TYPE_EXPANDING;
        } else {
            // The type stays plain: the magic with another version gives a warning, not a failure.
            Warning("ParallelsHddDetermineDiskType: Unexpected HDD version: %u\n", header->version);
        }
    }
    return PARALLELSHDD_SUCCESS;
}

// A plain file has no geometry of its own, so one is derived from its size with 16 heads and 63
// sectors per track.
ParallelsHddResult FinalizeOpenPlain(ParallelsHddHandle *h)
{
    int64 size = FileIO_GetSize(&h->file);
    if (size < 0) {
        Warning("ParallelsHddFinalizeOpenPlain: Failed to get file size\n");
        return PARALLELSHDD_IO_ERROR;
    }
    if (size % kSectorSize != 0) {
        // Only logged; a partial last sector does not stop the open.
        Log("ParallelsHddFinalizeOpenPlain: file size is not a multiple of sector size\n");
    }
    if ((uint64)size / kSectorSize > kMaxSectors) {
        Warning("ParallelsHddFinalizeOpenPlain: %lld bytes exceed 2^32 - 1 sectors\n",
                (long long)size);
        return PARALLELSHDD_UNSUPPORTED;
    }
    h->heads = kPlainHeads;
    h->sectorsPerTrack = kSectorsPerTrack;
    h->sectorSize = kSectorSize;
    // A cylinder is 16 × 63 × 512 = 516096 bytes and the division rounds down: a file of 10485760
    // bytes has 20 cylinders, while its capacity keeps all the bytes.
    h->cylinders = (uint32)((uint64)size / (kPlainHeads * kSectorsPerTrack * kSectorSize));
    h->capacity = (uint64)size;
    h->readTrack = ReadTrackPlain;
    return PARALLELSHDD_SUCCESS;
}

// Takes the geometry from the header and loads the block table behind it. On failure the handle
// may be partly filled; whoever made it frees it, so nothing is undone here.
ParallelsHddResult FinalizeOpenExpanding(ParallelsHddHandle *h, const ParallelsImageHeader &header)
{
    h->heads = header.heads;
    h->cylinders = header.cylinders;
    h->blockSectors = header.blockSectors;
    // Four bytes for each block, multiplied in 64 bits so that a large count cannot wrap before it
    // is compared with the file size.
    uint64 bitmapBytes = 4ull * header.blockCount;
    h->capacity = (uint64)kSectorSize * header.totalSectors;
    h->sectorsPerTrack = kSectorsPerTrack;
    h->sectorSize = kSectorSize;
    h->readTrack = ReadTrackExpanding;

    // The bitmap must lie inside the file before anything is allocated for it.
    int64 fileSize = FileIO_GetSize(&h->file);
    if (bitmapBytes == 0 || fileSize < 0 || kHeaderBytes + bitmapBytes > (uint64)fileSize) {
        Warning("ParallelsHddFinalizeOpenExpanding: Invalid bitmap length %llu\n",
                (unsigned long long)bitmapBytes);
        return PARALLELSHDD_BAD_IMAGE;
    }
    // Both values end up in divisors: AdjustForSplitDisk divides by the heads, and
    // ReadTrackExpanding by the whole tracks in a block, which would be 0 for a block of fewer
    // than 63 sectors.
    if (h->heads == 0 || h->blockSectors < kSectorsPerTrack) {
        Warning(
            "ParallelsHddFinalizeOpenExpanding: Unsupported geometry: %u heads, blocks of "
            "%u sectors\n",
            h->heads, h->blockSectors);
        return PARALLELSHDD_UNSUPPORTED;
    }
    h->bitmapBytes = (uint32)bitmapBytes;
    h->bitmap = (uint32 *)malloc(h->bitmapBytes);
    if (h->bitmap == NULL) {
        Warning("ParallelsHddFinalizeOpenExpanding: Cannot alloc %u bytes for bitmap\n",
                h->bitmapBytes);
        return PARALLELSHDD_NO_MEMORY;
    }
    // The earlier header read need not have ended exactly at the table, so the position is set.
    if (FileIO_Seek(&h->file, kHeaderBytes, FILEIO_SEEK_BEGIN) != kHeaderBytes) {
        Warning("ParallelsHddFinalizeOpenExpanding: Failed lseek to offset %d: %s\n",
                (int)kHeaderBytes, Err_ErrString());
        return PARALLELSHDD_IO_ERROR;
    }
    size_t got = 0;
    FileIOResult result = FileIO_Read(&h->file, h->bitmap, h->bitmapBytes, &got);
    if (result != FILEIO_SUCCESS) {
        Warning("ParallelsHddFinalizeOpenExpanding: Error reading HDD bitmap: %s\n",
                FileIO_ErrorEnglish(result));
        return PARALLELSHDD_IO_ERROR;
    }
    if (got < h->bitmapBytes) {
        Warning("ParallelsHddFinalizeOpenExpanding: unexpected EOF reading HDD bitmap\n");
        return PARALLELSHDD_IO_ERROR;
    }
    ParallelsImage_DecodeTable(h->bitmap, h->bitmapBytes / 4);
    return PARALLELSHDD_SUCCESS;
}

// Determines the kind of the open file and finishes the handle for it.
ParallelsHddResult FinishOpen(ParallelsHddHandle *h)
{
    // Filled by DetermineDiskType and used only for an expanding image.
    ParallelsImageHeader header = {};
    ParallelsHddResult result = DetermineDiskType(h, &header);
    if (result != PARALLELSHDD_SUCCESS) {
        return result;
    }
    switch (h->type) {
        case PARALLELSHDD_TYPE_EXPANDING:
            return FinalizeOpenExpanding(h, header);
        case PARALLELSHDD_TYPE_PLAIN:
            return FinalizeOpenPlain(h);
        default:
            return PARALLELSHDD_UNSUPPORTED;
    }
}

// Adds up the files of this image's extents, then those of its ancestors by recursion. Extents of
// 100 and 50 bytes over a parent with two of 30 give 210. Only the first handle's parent is
// followed: it is the parent image's first extent, shared by all the links, so following each
// link's would count it again. The recursion ends because parent cycles are refused before handles
// are built.
ParallelsHddResult GetSizeOnDisk(ParallelsHddHandle *h, uint64 *size)
{
    uint64 total = 0;
    for (ParallelsHddHandle *link = h; link != NULL; link = link->nextLink) {
        int64 linkSize = FileIO_GetSize(&link->file);
        if (linkSize < 0) {
            Warning("ParallelsHddGetSizeOnDisk: error computing size of a link\n");
            return PARALLELSHDD_IO_ERROR;
        }
        total += (uint64)linkSize;
    }
    if (h->parent != NULL) {
        uint64 parentSize = 0;
        ParallelsHddResult result = GetSizeOnDisk(h->parent, &parentSize);
        if (result != PARALLELSHDD_SUCCESS) {
            return result;
        }
        total += parentSize;
    }
    *size = total;
    return PARALLELSHDD_SUCCESS;
}

/*
 * Bundles.
 */

ParallelsHddImage *FindImage(ParallelsHddDescriptor *d, const std::string &guid, uint32 start,
                             ParallelsHddStorage **storage)
{
    // An extent is found by its exact start sector, then the image inside it by guid. Both
    // pointers lead into the descriptor and are good only as long as it is.
    for (ParallelsHddStorage &s : d->storages) {
        if (s.start != start) {
            continue;
        }
        for (ParallelsHddImage &image : s.images) {
            if (image.guid == guid) {
                *storage = &s;
                return &image;
            }
        }
    }
    // An expected answer for BuildLinks, which learns from it that the chain of extents ends.
    return NULL;
}

// Declared ahead because BuildHandle and BuildLinks call each other.
ParallelsHddResult BuildHandle(const std::string &guid, uint32 startSector,
                               ParallelsHddDescriptor *d, ParallelsHddHandle **out);

// Connects a finished handle to its parent image and to its next extent, building both as needed.
ParallelsHddResult BuildLinks(ParallelsHddHandle *h, const std::string &guid,
                              const ParallelsHddStorage *storage, ParallelsHddDescriptor *d)
{
    auto parent = d->parents.find(guid);
    if (parent == d->parents.end()) {
        Warning("ParallelsHddBuildHandleInt: no Snapshot/Shot node for guid %s\n", guid.c_str());
        return PARALLELSHDD_BAD_IMAGE;
    }
    if (parent->second != PARALLELSHDD_NO_PARENT_GUID) {
        // A parent is entered at its extent from sector 0, whichever extent is being linked; reads
        // then walk the parent's own chain to the right place.
        ParallelsHddResult result = BuildHandle(parent->second, 0, d, &h->parent);
        if (result != PARALLELSHDD_SUCCESS) {
            return result;
        }
    }
    ParallelsHddStorage *next = NULL;
    // The end sector is exclusive, so it is also the start of the next extent: after 0 to 1000
    // comes the one that starts at 1000.
    if (FindImage(d, guid, storage->end, &next) != NULL) {
        return BuildHandle(guid, storage->end, d, &h->nextLink);
    }
    return PARALLELSHDD_SUCCESS;
}

// The handle of the image guid's extent at startSector, with its parent and next extents.
// Every handle made is recorded in its image, which releases it when the open fails.
ParallelsHddResult BuildHandle(const std::string &guid, uint32 startSector,
                               ParallelsHddDescriptor *d, ParallelsHddHandle **out)
{
    ParallelsHddStorage *storage = NULL;
    ParallelsHddImage *image = FindImage(d, guid, startSector, &storage);
    if (image == NULL) {
        Warning("ParallelsHddBuildHandleInt: no node for guid %s, sec %u\n", guid.c_str(),
                startSector);
        return PARALLELSHDD_BAD_IMAGE;
    }
    // Already built by another route, such as a parent reached from several extents. Returning the
    // same handle keeps one open file per image and ends the recursion.
    if (image->handle != NULL) {
        *out = image->handle;
        return PARALLELSHDD_SUCCESS;
    }
    ParallelsHddHandle *h = NewHandle();
    char *fileName = strdup(image->file.c_str());
    if (h == NULL || fileName == NULL) {
        // Plain free is enough: no file has been opened and nothing else hangs on the handle. One
        // of the two may be NULL.
        free(h);
        free(fileName);
        return PARALLELSHDD_NO_MEMORY;
    }
    h->startSector = storage->start;
    // Inclusive, as AdjustForSplitDisk compares it: an extent from 0 to 1000 holds sectors 0 to
    // 999.
    h->lastSector = storage->end - 1;
    h->padding = d->padding;
    h->fileName = fileName;
    // Recorded before anything can fail, so that ReleaseImages finds the handle after any later
    // error.
    image->handle = h;
    if (OpenImageFile(h, h->fileName) != FILEIO_SUCCESS) {
        return PARALLELSHDD_OPEN_FAILED;
    }
    ParallelsHddResult result = FinishOpen(h);
    if (result != PARALLELSHDD_SUCCESS) {
        return result;
    }
    // Set even when the bundle has a single extent, so its tracks are always looked up by absolute
    // sector.
    h->isSplitLink = TRUE;
    *out = h;
    return BuildLinks(h, guid, storage, d);
}

// Snapshot parents that lead back to themselves would make reads recurse without end.
bool ParentsFormCycle(const ParallelsHddDescriptor *d)
{
    for (const auto &entry : d->parents) {
        std::string guid = entry.first;
        // Follows the parents from each guid in turn. With n entries, a chain without repeats
        // stops within n steps, so finding yet another parent at step n proves a cycle. With A
        // under B and B under A, n is 2: step 0 goes to B, step 1 back to A, and step 2 still
        // finds a parent.
        for (size_t steps = 0; steps <= d->parents.size(); steps++) {
            auto parent = d->parents.find(guid);
            if (parent == d->parents.end() || parent->second == PARALLELSHDD_NO_PARENT_GUID) {
                break;
            }
            if (steps == d->parents.size()) {
                return true;
            }
            guid = parent->second;
        }
    }
    return false;
}

// Every handle must allow its track arithmetic: heads and sectors per track not 0, whole
// tracks in a block, padding shorter than a track.
bool GeometryUsable(ParallelsHddHandle *root)
{
    std::set<ParallelsHddHandle *> all;
    CollectHandles(root, &all);
    for (ParallelsHddHandle *h : all) {
        // The track size is held to the root's because the caller's buffer is sized for the root
        // and handed on unchanged to links and parents. Heads, sectors per track and tracks per
        // block are divisors in the read path.
        if (h->heads == 0 || h->sectorsPerTrack == 0 || h->padding >= h->sectorsPerTrack ||
            TrackBytes(h) > TrackBytes(root) ||
            (h->type == PARALLELSHDD_TYPE_EXPANDING && h->blockSectors < h->sectorsPerTrack)) {
            return false;
        }
    }
    return true;
}

// Goes through the images instead of the graph, because a handle whose own open failed was never
// linked to another and could not be reached there.
void ReleaseImages(ParallelsHddDescriptor *d)
{
    for (ParallelsHddStorage &s : d->storages) {
        for (ParallelsHddImage &image : s.images) {
            if (image.handle != NULL) {
                FreeHandle(image.handle);
                image.handle = NULL;
            }
        }
    }
}

// Opens a bundle: parses its descriptor, builds the handles from the root guid at sector 0, then
// gives the root the disk's geometry. After success the handles belong to the graph and outlive
// the descriptor.
ParallelsHddResult OpenDescriptor(const char *dir, ParallelsHddHandle **out)
{
    ParallelsHddDescriptor d = {};
    ParallelsHddResult result = ParallelsHddParseDescriptor(dir, &d);
    if (result != PARALLELSHDD_SUCCESS) {
        return result;
    }
    uint32 blocksize = d.storages.front().blocksize;
    // The root carries a single block size for the whole disk, so extents that differ cannot be
    // represented.
    for (const ParallelsHddStorage &s : d.storages) {
        if (s.blocksize != blocksize) {
            Warning(
                "ParallelsHdd: Unsupported disk configuration. Blocksize varies across "
                "extents.\n");
            return PARALLELSHDD_UNSUPPORTED;
        }
    }
    // Must come before the handles are built, because the recursion over parents in GetSizeOnDisk
    // and the reads has no limit of its own.
    if (ParentsFormCycle(&d)) {
        Warning("ParallelsHdd: Snapshot/Shot parents form a cycle\n");
        return PARALLELSHDD_BAD_IMAGE;
    }
    ParallelsHddHandle *root = NULL;
    result = BuildHandle(PARALLELSHDD_ROOT_GUID, 0, &d, &root);
    if (result == PARALLELSHDD_SUCCESS) {
        // Replaces what the root took from its own file, which describes one extent, with the
        // values for the whole disk. The other handles keep their files' values, so the check has
        // to follow this step.
        root->blockSectors = blocksize;
        root->cylinders = d.cylinders;
        root->heads = d.heads;
        root->sectorsPerTrack = d.sectors;
        root->sectorSize = kSectorSize;
        root->capacity = (uint64)d.diskSize * kSectorSize;
        if (!GeometryUsable(root)) {
            Warning(
                "ParallelsHdd: Unsupported geometry c/h/s=%u/%u/%u, blocksize %u, padding "
                "%u\n",
                d.cylinders, d.heads, d.sectors, blocksize, d.padding);
            result = PARALLELSHDD_UNSUPPORTED;
        }
    }
    if (result != PARALLELSHDD_SUCCESS) {
        // Frees every handle made so far, including the root, which is therefore not passed back.
        ReleaseImages(&d);
        return result;
    }
    Log("ParallelsHdd: Successfully opened %s\n", dir);
    *out = root;
    return PARALLELSHDD_SUCCESS;
}

/*
 * Track reads.
 */

// The link that holds the track's first sector, and the track's index inside it.
ParallelsHddResult AdjustForSplitDisk(ParallelsHddHandle *h, uint32 cylinder, uint32 head,
                                      ParallelsHddHandle **link, uint64 *track)
{
    // A single file holds the whole disk, so the track number follows directly: with 16 heads,
    // cylinder 2, head 3 is track 35.
    if (!h->isSplitLink) {
        *link = h;
        *track = (uint64)h->heads * cylinder + head;
        return PARALLELSHDD_SUCCESS;
    }
    uint64 sector = ((uint64)cylinder * h->heads + head) * h->sectorsPerTrack;
    ParallelsHddHandle *l = h;
    // Searches forward only, from the handle given.
    while (l != NULL && !(l->startSector <= sector && sector <= l->lastSector)) {
        l = l->nextLink;
    }
    if (l == NULL) {
        Warning("ParallelsHddAdjustForSplitDisk: Cannot find link for cylinder %u head %u\n",
                cylinder, head);
        return PARALLELSHDD_BAD_IMAGE;
    }
    // From here the position is relative to the link and uses its geometry. With 16 heads and 63
    // sectors, cylinder 2, head 3 is sector 2205; in a link that starts at 2016 that is sector
    // 189, so cylinder 0, head 3, track 3.
    uint64 x = sector - l->startSector;
    uint64 linkCylinder = x / ((uint64)l->heads * l->sectorsPerTrack);
    uint64 linkHead = x / l->sectorsPerTrack % l->heads;
    *link = l;
    *track = (uint64)l->heads * linkCylinder + linkHead;
    return PARALLELSHDD_SUCCESS;
}

// Reads one track's bytes from the file sector on; what lies past the end of the file reads
// as zeros.
ParallelsHddResult ReadTrackByOffset(ParallelsHddHandle *link, uint64 sectorOffset, uint8 *buffer,
                                     size_t length)
{
    uint64 trackBytes = TrackBytes(link);
    // Checked before the buffer is cleared, as the memset below writes a whole track.
    if (trackBytes > length) {
        return PARALLELSHDD_INVALID_ARGS;
    }
    uint64 offset = sectorOffset * kSectorSize;
    if (FileIO_Seek(&link->file, (int64)offset, FILEIO_SEEK_BEGIN) != offset) {
        Warning("ParallelsHddReadTrackByOffset: Failed lseek to offset %lld: %s\n",
                (long long)offset, Err_ErrString());
        return PARALLELSHDD_BAD_IMAGE;
    }
    // Cleared first, so whatever the read does not reach is zero.
    memset(buffer, 0, trackBytes);
    // The size is asked once and kept; 0 stands for not yet known, so an empty file is asked again
    // on each read.
    if (link->cachedFileSize == 0) {
        int64 size = FileIO_GetSize(&link->file);
        link->cachedFileSize = size > 0 ? (uint64)size : 0;
    }
    if (offset >= link->cachedFileSize) {
        return PARALLELSHDD_SUCCESS;
    }
    // Asks only for bytes the file has. With a size of 40000, the track at offset 32256 reads 7744
    // bytes and keeps zeros for the rest.
    size_t want = (size_t)std::min(trackBytes, link->cachedFileSize - offset);
    size_t got = 0;
    FileIOResult result = FileIO_Read(&link->file, buffer, want, &got);
    if (result != FILEIO_SUCCESS) {
        Warning("ParallelsHddReadTrackByOffset: Error reading track data: %s\n",
                FileIO_ErrorEnglish(result));
        // The request was cut to the known size, so an end of file here means the file is shorter
        // than it was when measured.
        return result == FILEIO_READ_ERROR_EOF ? PARALLELSHDD_BAD_IMAGE : PARALLELSHDD_IO_ERROR;
    }
    // Compared with the whole track, so this also logs the ordinary short track at the end of a
    // file.
    if (got < trackBytes) {
        Log("ParallelsHddReadTrackByOffset: EOF reading track data at sector %llu\n",
            (unsigned long long)(offset / kSectorSize));
    }
    return PARALLELSHDD_SUCCESS;
}

// Replaces the last p sectors of buffer with the first p sectors of the track after
// (cylinder, head) in link; *nonzero tells whether they hold data.
ParallelsHddResult ReadPaddingTail(ParallelsHddHandle *link, uint32 cylinder, uint32 head, uint32 p,
                                   uint8 *buffer, Bool *nonzero)
{
    // Keeps the tail inside one track; a larger value would copy beyond the scratch buffer and in
    // front of the caller's.
    if (p >= link->sectorsPerTrack) {
        return PARALLELSHDD_UNSUPPORTED;
    }
    uint32 nextHead = head + 1;
    uint32 nextCylinder = cylinder;
    // After the last head comes head 0 of the next cylinder.
    if (nextHead == link->heads) {
        nextHead = 0;
        nextCylinder++;
    }
    std::vector<uint8> scratch(TrackBytes(link));
    Bool ignored;
    // Read without padding, so it begins at the next track's own first sector and cannot call this
    // function again. Going through readTrack also finds that track when it lies in the next
    // extent or in the parent.
    ParallelsHddResult result = link->readTrack(link, nextCylinder, nextHead, FALSE, scratch.data(),
                                                scratch.size(), &ignored);
    if (result != PARALLELSHDD_SUCCESS) {
        return result;
    }
    size_t tailBytes = (size_t)p * kSectorSize;
    // With p = 1 and 63 sectors, the 512 bytes at offset 31744 are replaced.
    memcpy(buffer + TrackBytes(link) - tailBytes, scratch.data(), tailBytes);
    *nonzero =
        std::any_of(scratch.begin(), scratch.begin() + tailBytes, [](uint8 b) { return b != 0; });
    return PARALLELSHDD_SUCCESS;
}

// Reads a track of a plain image. Padding shifts the read p sectors further on, so the last p
// sectors belong to the following track, which may lie in another file. A plain image has no
// holes, so its tracks always count as allocated.
ParallelsHddResult ReadTrackPlain(ParallelsHddHandle *h, uint32 cylinder, uint32 head,
                                  Bool usePadding, uint8 *buffer, size_t length, Bool *allocated)
{
    ParallelsHddHandle *link;
    uint64 track;
    ParallelsHddResult result = AdjustForSplitDisk(h, cylinder, head, &link, &track);
    if (result != PARALLELSHDD_SUCCESS) {
        return result;
    }
    // Stays 0 for a single file, since only bundles set a padding.
    uint32 p = usePadding ? h->padding : 0;
    // Track 35 with p = 1 starts at sector 35 × 63 + 1 = 2206 of the file.
    result = ReadTrackByOffset(link, track * link->sectorsPerTrack + p, buffer, length);
    uint64 lastOfTrack = ((uint64)cylinder * link->heads + head) * link->sectorsPerTrack + p +
                         link->sectorsPerTrack - 1;
    // The shifted track reaches the end of this extent, where the file cannot supply the tail, so
    // the tail is fetched as part of the next track.
    if (result == PARALLELSHDD_SUCCESS && link->padding != 0 && p != 0 &&
        lastOfTrack >= link->lastSector) {
        Bool nonzero;
        result = ReadPaddingTail(link, cylinder, head, p, buffer, &nonzero);
    }
    *allocated = TRUE;
    return result;
}

// Reads a track of an expanding image from the first source that applies: its own file when the
// block is present, else the parent, else zeros. Only the last case reports the track as not
// allocated by itself; the parent gives its own answer.
ParallelsHddResult ReadTrackExpanding(ParallelsHddHandle *h, uint32 cylinder, uint32 head,
                                      Bool usePadding, uint8 *buffer, size_t length,
                                      Bool *allocated)
{
    ParallelsHddHandle *link;
    uint64 track;
    ParallelsHddResult result = AdjustForSplitDisk(h, cylinder, head, &link, &track);
    if (result != PARALLELSHDD_SUCCESS) {
        return result;
    }
    uint32 p = usePadding ? h->padding : 0;
    // The file's blocks hold whole tracks; a padded track runs on past its own track in the file.
    ParallelsBlockMap map = {link->bitmap, link->bitmapBytes / 4, link->blockSectors,
                             link->sectorsPerTrack};
    uint64 fileSector = 0, run = 0;
    if (!ParallelsImage_Map(&map, track * link->sectorsPerTrack, link->sectorsPerTrack, &fileSector,
                            &run)) {
        return PARALLELSHDD_BAD_IMAGE;
    }
    // The track's index inside its block: blocks of 2016 sectors hold 32 tracks, so track 35 is
    // number 3 of its block.
    uint64 within = track % (link->blockSectors / link->sectorsPerTrack);
    // 0 stands for a block this image does not hold.
    if (fileSector != 0) {
        result = ReadTrackByOffset(link, fileSector + p, buffer, length);
        *allocated = TRUE;
    } else if (link->parent != NULL) {
        // The parent gets the caller's cylinder and head, not the link's track, because it has
        // extents of its own to search.
        result = link->parent->readTrack(link->parent, cylinder, head, usePadding, buffer, length,
                                         allocated);
    } else {
        // ReadTrackByOffset makes the same check, but this path does not go through it.
        if (TrackBytes(link) > length) {
            return PARALLELSHDD_INVALID_ARGS;
        }
        memset(buffer, 0, TrackBytes(link));
        *allocated = FALSE;
    }
    // Neighbouring blocks need not be neighbours in the file, so a shifted track must not run on
    // past its block. With 2016 sectors and p = 1, track 31 ends at 32 × 63 + 1 = 2017 and needs
    // the tail fetched; track 30 ends at 1954 and does not.
    if (result == PARALLELSHDD_SUCCESS && p != 0 &&
        (within + 1) * link->sectorsPerTrack + p > link->blockSectors) {
        // A hole whose tail has data from the next track must be reported as allocated, so nonzero
        // is joined to the answer below.
        Bool nonzero = FALSE;
        result = ReadPaddingTail(link, cylinder, head, p, buffer, &nonzero);
        *allocated = *allocated || nonzero;
    }
    return result;
}

}  // namespace

// Opens a file or a bundle folder. The caller gets a handle only when every step succeeded,
// otherwise NULL, and must give it back with ParallelsHdd_Close.
ParallelsHddResult ParallelsHdd_Open(const char *path, ParallelsHddHandle **handle)
{
    *handle = NULL;
    Log("ParallelsHdd: Opening %s\n", path);
    // Stays NULL until there is something to free, so all failures can share the clean-up below.
    ParallelsHddHandle *root = NULL;
    ParallelsHddResult result;
    if (File_IsDirectory(path)) {
        result = OpenDescriptor(path, &root);
    } else {
        root = NewHandle();
        if (root == NULL) {
            result = PARALLELSHDD_NO_MEMORY;
        } else {
            FileIOResult opened = OpenImageFile(root, path);
            if (opened != FILEIO_SUCCESS) {
                Warning(
                    "ParallelsHdd_Open: Error opening file '%s': %s\n", path,
                    opened == FILEIO_ERROR ? "not a regular file" : FileIO_ErrorEnglish(opened));
                result = PARALLELSHDD_OPEN_FAILED;
            } else {
                result = FinishOpen(root);
            }
        }
    }
    if (result == PARALLELSHDD_SUCCESS) {
        // Needs the finished graph, since it adds up the sizes of all extents and parents.
        result = GetSizeOnDisk(root, &root->sizeOnDisk);
    }
    if (result != PARALLELSHDD_SUCCESS) {
        // After a failed bundle the root is still NULL, as its handles are already freed; closing
        // NULL does nothing.
        ParallelsHdd_Close(root);
        Log("ParallelsHdd: Unable to open %s, error %d\n", path, result);
        return result;
    }
    Log("ParallelsHdd: Successfully opened %s\n", path);
    *handle = root;
    return PARALLELSHDD_SUCCESS;
}

// Copies what the open worked out and reads no file. For a bundle, the geometry and capacity are
// those of the whole disk.
void ParallelsHdd_GetInfo(const ParallelsHddHandle *h, ParallelsHddInfo *info)
{
    info->isSplitLink = h->isSplitLink;
    info->type = h->type;
    info->cylinders = h->cylinders;
    info->heads = h->heads;
    info->sectorsPerTrack = h->sectorsPerTrack;
    info->sectorSize = h->sectorSize;
    info->capacity = h->capacity;
    info->sizeOnDisk = h->sizeOnDisk;
}

// Takes the handle that ParallelsHdd_Open returned. Closing a link or parent by itself would leave
// the others pointing at freed memory.
void ParallelsHdd_Close(ParallelsHddHandle *handle)
{
    if (handle == NULL) {
        return;
    }
    std::set<ParallelsHddHandle *> all;
    // The whole graph is listed before anything is freed, because the walk reads nextLink and
    // parent from each handle.
    CollectHandles(handle, &all);
    for (ParallelsHddHandle *h : all) {
        FreeHandle(h);
    }
}
