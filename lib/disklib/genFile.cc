// Generation files: a header, a directory of 1,024 blocks and the blocks of 512 chunk
// generations, kept whole in memory while open.
#include "genFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "diskLibInt.h"
#include "log.h"
#include "utilMem.h"
#include "vm_assert.h"

// Creates, reads, updates and compares files that hold a 16-bit generation for each chunk.
// GenFile_Open checks the header and directory and loads the whole block area; queries and
// comparisons then use that memory, while updates change the memory first and write the touched
// parts to the file afterwards. Every directory read from a file passes through ReadHeader, so the
// other functions rely on its offsets without checking them again.
#define GEN "DISKLIB-GENFILE :"

namespace {

// Numbers are stored low byte first and built byte by byte, whatever the host's order. The cast
// keeps the top byte from being shifted into the sign bit of an int.
uint32 Rd32(const uint8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32)p[3] << 24; }
void Wr32(uint8 *p, uint32 v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8)(v >> (8 * i));
    }
}

// Each block has one fixed place in the file, so adding a block needs no search for free space.
uint32 BlockOffset(uint32 block)
{
    return GENFILE_BLOCKS_OFFSET + block * GENFILE_BLOCK_BYTES;
}

DiskLibError Io(int fd, bool write, uint64 offset, void *buf, size_t len)
{
    ssize_t n = write ? pwrite(fd, buf, len, (off_t)offset) : pread(fd, buf, len, (off_t)offset);
    if (n == (ssize_t)len) {
        return DISKLIB_SUCCESS;
    }
    // A short transfer sets no errno and is reported as EIO, so a truncated file is refused
    // instead of being used in part.
    return n < 0 ? DiskLibMakeErrorFromErrno(errno) : DiskLibMakeErrorFromErrno(EIO);
}

DiskLibError GenError(void)
{
    return DiskLib_MakeError(DISKLIB_GENFILE, 0);
}

// Header and directory; a directory entry may only name its own block's place.
DiskLibError ReadHeader(int fd, uint32 *ids, uint64 *chunkSize, uint32 *directory)
{
    uint8 head[GENFILE_DIRECTORY_OFFSET + 4 * GENFILE_BLOCKS];
    DiskLibError err = Io(fd, false, 0, head, sizeof head);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (Rd32(head) != GENFILE_VERSION) {
        return GenError();
    }
    ids[0] = Rd32(head + 4);
    ids[1] = Rd32(head + 8);
    *chunkSize = Rd32(head + 12) | (uint64)Rd32(head + 16) << 32;
    if (*chunkSize == 0) {
        return GenError();
    }
    for (uint32 i = 0; i < GENFILE_BLOCKS; i++) {
        directory[i] = Rd32(head + GENFILE_DIRECTORY_OFFSET + 4 * i);
        // Demanding the exact place means that no two entries can share a block and none can point
        // into the header. It also lets Generation find a block in memory by its index alone,
        // without the stored offset.
        if (directory[i] != 0 && directory[i] != BlockOffset(i)) {
            Log(GEN "Directory entry %u names offset %u.\n", i, directory[i]);
            return GenError();
        }
    }
    return DISKLIB_SUCCESS;
}

uint16 Generation(const GenFile *f, uint32 chunk)
{
    uint32 b = chunk / GENFILE_CHUNKS_PER_BLOCK;
    // An absent block counts as all zeros, whatever bytes its memory holds. In a present one,
    // chunk 1000 is entry 488 of block 1, at bytes 976 and 977.
    if (f->directory[b] == 0) {
        return 0;
    }
    const uint8 *p = f->blocks + (size_t)b * GENFILE_BLOCK_BYTES +
                     2 * (chunk % GENFILE_CHUNKS_PER_BLOCK);
    return (uint16)(p[0] | p[1] << 8);
}

}  // namespace

DiskLibError GenFile_Create(const char *path, const char *hintPath)
{
    DiskLibError err = DiskLibCreateFile(path, hintPath, FALSE);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    int fd = open(path, O_RDWR);
    if (fd < 0) {
        err = DiskLibMakeErrorFromErrno(errno);
    } else {
        uint8 head[20] = {};
        Wr32(head, GENFILE_VERSION);
        // Only the low word of the 64-bit chunk size is written; the high word and both ids stay
        // zero from the initializer. ReadHeader refuses a chunk size of zero.
        Wr32(head + 12, 128);
        err = Io(fd, true, 0, head, sizeof head);
        // Extending the file fills it with zeros, so every directory entry reads as absent and the
        // full-size read in GenFile_Open succeeds.
        if (DISKLIB_IS_SUCCESS(err) && ftruncate(fd, GENFILE_SIZE) != 0) {
            err = GenError();
        }
        close(fd);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        // Any failure after the file was made removes it, so no half-written file stays behind.
        unlink(path);
    }
    return err;
}

DiskLibError GenFile_Open(const char *path, GenFile **out)
{
    *out = NULL;
    int fd = open(path, O_RDWR);
    if (fd < 0) {
        return DiskLibMakeErrorFromErrno(errno);
    }
    GenFile *f = (GenFile *)Util_SafeCalloc(1, sizeof *f);
    f->fd = fd;
    // The descriptor and the buffer are both set before the first step that can fail, so
    // GenFile_Close can clean up after any error below.
    f->blocks = (uint8 *)Util_SafeMalloc(GENFILE_BLOCKS * GENFILE_BLOCK_BYTES);
    uint32 ids[2];
    DiskLibError err = ReadHeader(fd, ids, &f->chunkSize, f->directory);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = Io(fd, false, GENFILE_BLOCKS_OFFSET, f->blocks, GENFILE_BLOCKS * GENFILE_BLOCK_BYTES);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        GenFile_Close(f);
        return err;
    }
    f->version = GENFILE_VERSION;
    f->genFileID = ids[0];
    f->parentGenFileID = ids[1];
    *out = f;
    return DISKLIB_SUCCESS;
}

void GenFile_Close(GenFile *f)
{
    if (f != NULL) {
        close(f->fd);
        free(f->blocks);
        free(f);
    }
}

// Writes both ids straight to their header places, the second only if the first succeeded. The ids
// held in f keep their values from the open, while GenFile_LoadEntries reads the new ones from the
// file.
DiskLibError GenFile_SetIds(GenFile *f, uint32 genFileID, uint32 parentGenFileID)
{
    uint8 v[4];
    Wr32(v, genFileID);
    DiskLibError err = Io(f->fd, true, 4, v, 4);
    if (DISKLIB_IS_SUCCESS(err)) {
        Wr32(v, parentGenFileID);
        err = Io(f->fd, true, 8, v, 4);
    }
    return err;
}

// Reads the file again instead of the memory of f and lists only nonzero generations, in ascending
// chunk order. On failure the list is empty, though header->chunkSize may already have been set.
DiskLibError GenFile_LoadEntries(GenFile *f, GenFileHeader *header)
{
    uint32 ids[2];
    uint32 directory[GENFILE_BLOCKS];
    header->entries.clear();
    DiskLibError err = ReadHeader(f->fd, ids, &header->chunkSize, directory);
    uint8 block[GENFILE_BLOCK_BYTES];
    for (uint32 i = 0; i < GENFILE_BLOCKS && DISKLIB_IS_SUCCESS(err); i++) {
        if (directory[i] == 0) {
            continue;
        }
        err = Io(f->fd, false, directory[i], block, sizeof block);
        for (uint32 j = 0; j < GENFILE_CHUNKS_PER_BLOCK && DISKLIB_IS_SUCCESS(err); j++) {
            uint16 g = (uint16)(block[2 * j] | block[2 * j + 1] << 8);
            if (g != 0) {
                // Entry 5 of block 2 is chunk 2 * 512 + 5 = 1029.
                header->entries.push_back({i * GENFILE_CHUNKS_PER_BLOCK + j, g});
            }
        }
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        header->entries.clear();
        return err;
    }
    header->version = GENFILE_VERSION;
    header->genFileID = ids[0];
    header->parentGenFileID = ids[1];
    return DISKLIB_SUCCESS;
}

DiskLibError GenFile_UpdateEntries(GenFile *f, Bool query, std::vector<GenFileEntry> *entries)
{
    // All chunks are checked before anything is touched, so one bad entry leaves memory and file
    // as they were and no query half filled in.
    for (const GenFileEntry &e : *entries) {
        if (e.chunk >= GENFILE_MAX_CHUNKS) {
            return DiskLib_MakeError(DISKLIB_INVAL, 0);
        }
    }
    if (query) {
        for (GenFileEntry &e : *entries) {
            e.generation = Generation(f, e.chunk);
        }
        return DISKLIB_SUCCESS;
    }
    bool directoryChanged = false;
    std::vector<bool> changed(GENFILE_BLOCKS);
    for (const GenFileEntry &e : *entries) {
        uint32 b = e.chunk / GENFILE_CHUNKS_PER_BLOCK;
        // The first update of an absent block must clear its memory, since the open loaded
        // whatever bytes the file held there. The block is later written whole, which replaces
        // those bytes in the file too.
        if (f->directory[b] == 0) {
            memset(f->blocks + (size_t)b * GENFILE_BLOCK_BYTES, 0, GENFILE_BLOCK_BYTES);
            f->directory[b] = BlockOffset(b);
            directoryChanged = true;
        }
        uint8 *p = f->blocks + (size_t)b * GENFILE_BLOCK_BYTES +
                   2 * (e.chunk % GENFILE_CHUNKS_PER_BLOCK);
        p[0] = (uint8)e.generation;
        p[1] = (uint8)(e.generation >> 8);
        // Several entries in one block cost a single write, and for a repeated chunk the last
        // entry wins.
        changed[b] = true;
    }
    if (directoryChanged) {
        uint8 dir[4 * GENFILE_BLOCKS];
        for (uint32 i = 0; i < GENFILE_BLOCKS; i++) {
            Wr32(dir + 4 * i, f->directory[i]);
        }
        // The memory already holds the new values here, so an error from this write or a block
        // write below returns with memory ahead of the file.
        DiskLibError err = Io(f->fd, true, GENFILE_DIRECTORY_OFFSET, dir, sizeof dir);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    for (uint32 b = 0; b < GENFILE_BLOCKS; b++) {
        if (changed[b]) {
            DiskLibError err = Io(f->fd, true, f->directory[b],
                                  f->blocks + (size_t)b * GENFILE_BLOCK_BYTES, GENFILE_BLOCK_BYTES);
            if (!DISKLIB_IS_SUCCESS(err)) {
                return err;
            }
        }
    }
    return DISKLIB_SUCCESS;
}

void GenFile_Check(const GenFile *f)
{
    // The open checked every entry against its block's place; the image cannot differ.
    for (uint32 i = 0; i < GENFILE_BLOCKS; i++) {
        // GenFile_UpdateEntries keeps this true as well, as it stores nothing but BlockOffset.
        ASSERT(f->directory[i] == 0 || f->directory[i] == BlockOffset(i));
    }
}

DiskLibError GenFile_Compare(const GenFile *child, const GenFile *parent, Bool *changed,
                             uint64 *chunkSize, std::vector<GenFileEntry> *entries)
{
    // On entry *changed chooses the mode. TRUE asks for the list of changed chunks and stays TRUE
    // even if the list ends up empty; FALSE asks only whether there is one, and the search stops
    // at the first.
    bool collect = *changed;
    if (collect) {
        *chunkSize = child->chunkSize;
        entries->clear();
    }
    // A child's own writes make it newer than its parent: told once per kind, not an error.
    bool newerBlockTold = false, newerChunkTold = false;
    for (uint32 i = 0; i < GENFILE_BLOCKS; i++) {
        bool inChild = child->directory[i] != 0, inParent = parent->directory[i] != 0;
        if (!inChild) {
            continue;
        }
        if (!inParent) {
            if (!newerBlockTold) {
                Log(GEN "Child genlink has newer sector chunks than                parent "
                        "genlink.\n");
                newerBlockTold = true;
            }
            continue;
        }
        for (uint32 j = 0; j < GENFILE_CHUNKS_PER_BLOCK; j++) {
            uint32 chunk = i * GENFILE_CHUNKS_PER_BLOCK + j;
            uint16 c = Generation(child, chunk), p = Generation(parent, chunk);
            if (p < c) {
                if (!newerChunkTold) {
                    Log(GEN "Child genlink has newer sector chunks than             \t    "
                            "parent genlink.\n");
                    newerChunkTold = true;
                }
                continue;
            }
            // A chunk counts as changed only when the parent is ahead of a nonzero child
            // generation: child 2 and parent 5 do, 2 and 2 do not, nor do 0 and 5. The last case
            // agrees with skipping blocks absent from the child.
            if (c == 0 || p == c) {
                continue;
            }
            if (!collect) {
                *changed = TRUE;
                return DISKLIB_SUCCESS;
            }
            // Only the chunk number carries information; the generation is given as 0.
            entries->push_back({chunk, 0});
        }
    }
    return DISKLIB_SUCCESS;
}
