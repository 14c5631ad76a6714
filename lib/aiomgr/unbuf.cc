// "Unbuf": transfers that bypass the host's file cache (O_DIRECT). Direct transfers need
// aligned memory, offsets and lengths; requests that are not aligned go through an aligned
// bounce buffer covering the whole blocks they touch.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "aioMgrInt.h"
#include "iovector.h"
#include "vm_assert.h"

static const uint32 UNBUF_MEMORY_ALIGN = 4096;
static const uint32 UNBUF_DEFAULT_ALIGN = 512;

static Bool UnbufIsAligned(const struct iovec *entries, int numEntries, uint64 offset,
                           uint64 length, uint32 align)
{
    if (offset % align != 0 || length % align != 0) {
        return FALSE;
    }
    uint64 covered = 0;
    for (int i = 0; i < numEntries && covered < length; i++) {
        if ((uintptr_t)entries[i].iov_base % align != 0 || entries[i].iov_len % align != 0) {
            return FALSE;
        }
        covered += entries[i].iov_len;
    }
    return TRUE;
}

// Reads the covering blocks [start, start + size) into the bounce buffer; bytes past the end
// of the file read as zero. Sets *got to the bytes that the file held.
static AIOMgrResult UnbufReadCovering(int fd, uint8 *bounce, uint64 start, uint64 size, uint64 *got)
{
    struct iovec one = {bounce, size};
    AIOMgrResult result = AIOMgrPositionedTransfer(fd, &one, 1, FALSE, start, size, got);
    if (AIOMGR_KIND(result) == AIOMGR_KIND_EOF) {
        memset(bounce + *got, 0, size - *got);
        result = AIOMGR_KIND_SUCCESS;
    }
    return result;
}

static AIOMgrResult UnbufBounceRead(AIOMgrBuiltinHandle *h, const struct iovec *entries,
                                    int numEntries, uint64 offset, uint64 length, uint8 *bounce,
                                    uint64 start, uint64 size, uint64 *moved)
{
    uint64 got = 0;
    AIOMgrResult result = UnbufReadCovering(h->file.posix, bounce, start, size, &got);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return result;
    }
    uint64 head = offset - start;
    uint64 available = got > head ? got - head : 0;
    *moved = available < length ? available : length;
    IOV_WriteBufToIov(bounce + head, *moved, entries, numEntries);
    return *moved < length ? (AIOMgrResult)AIOMGR_KIND_EOF : (AIOMgrResult)AIOMGR_KIND_SUCCESS;
}

static AIOMgrResult UnbufBounceWrite(AIOMgrBuiltinHandle *h, const struct iovec *entries,
                                     int numEntries, uint64 offset, uint64 length, uint8 *bounce,
                                     uint64 start, uint64 size, uint64 *moved)
{
    int fd = h->file.posix;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, errno);
    }
    if (start != offset || size != length) {
        // Keep the bytes of the touched blocks that lie outside the request.
        uint64 got = 0;
        AIOMgrResult result = UnbufReadCovering(fd, bounce, start, size, &got);
        if (!AIOMGR_IS_SUCCESS(result)) {
            return result;
        }
    }
    IOV_WriteIovToBuf(entries, numEntries, bounce + (offset - start), length);
    struct iovec one = {bounce, size};
    uint64 written = 0;
    AIOMgrResult result = AIOMgrPositionedTransfer(fd, &one, 1, TRUE, start, size, &written);
    uint64 head = offset - start;
    *moved = written > head ? (written - head < length ? written - head : length) : 0;
    // Whole blocks may reach past the request's end; the file ends where it did or where
    // the request ends, whichever is later.
    uint64 wantedEnd = offset + length > (uint64)st.st_size ? offset + length : st.st_size;
    if (AIOMGR_IS_SUCCESS(result) && start + size > wantedEnd && ftruncate(fd, wantedEnd) != 0) {
        result = AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, errno);
    }
    return result;
}

static AIOMgrResult UnbufBounce(AIOMgrBuiltinHandle *h, const struct iovec *entries, int numEntries,
                                Bool isWrite, uint64 offset, uint64 length, uint64 *moved)
{
    uint32 align = h->directAlign;
    uint64 start = offset / align * align;
    uint64 size = (offset + length + align - 1) / align * align - start;
    void *bounce = NULL;
    if (posix_memalign(&bounce, UNBUF_MEMORY_ALIGN, size) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    AIOMgrResult result = isWrite ? UnbufBounceWrite(h, entries, numEntries, offset, length,
                                                     (uint8 *)bounce, start, size, moved)
                                  : UnbufBounceRead(h, entries, numEntries, offset, length,
                                                    (uint8 *)bounce, start, size, moved);
    free(bounce);
    return result;
}

static AIOMgrResult UnbufTransfer(AIOMgrBuiltinHandle *h, const struct iovec *entries,
                                  int numEntries, Bool isWrite, uint64 offset, uint64 length,
                                  uint64 *moved)
{
    *moved = 0;
    if (length == 0) {
        return AIOMGR_KIND_SUCCESS;
    }
    if (UnbufIsAligned(entries, numEntries, offset, length, h->directAlign)) {
        AIOMgrResult result = AIOMgrPositionedTransfer(h->file.posix, entries, numEntries, isWrite,
                                                       offset, length, moved);
        if (result != AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, EINVAL) || *moved != 0 ||
            h->directAlign >= UNBUF_MEMORY_ALIGN) {
            return result;
        }
        // The device wants larger blocks than the default: bounce from now on.
        h->directAlign = UNBUF_MEMORY_ALIGN;
    }
    return UnbufBounce(h, entries, numEntries, isWrite, offset, length, moved);
}

static Bool UnbufInit(AIOMgr *mgr)
{
    ((AIOMgrBuiltinState *)mgr->state)->transfer = UnbufTransfer;
    return TRUE;
}

static void UnbufExit(AIOMgr *mgr)
{
    AIOMgrBuiltinExit(mgr, "AIOMGR-U : ");
}

static AIOMgrResult UnbufOpen(AIOMgr *mgr, AIOMgrHandle *handle, const char *path, int access,
                              int action)
{
    AIOMgrResult result =
        AIOMgrBuiltinOpen(mgr, handle, path, access | FILEIO_OPEN_UNBUFFERED, action);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return result;
    }
    AIOMgrBuiltinHandle *h = AIOMgrBuiltin(handle);
    h->directAlign = UNBUF_DEFAULT_ALIGN;
    int flags = fcntl(h->file.posix, F_GETFL);
    if (flags == -1 || fcntl(h->file.posix, F_SETFL, flags | O_DIRECT) == -1) {
        // File systems without direct I/O (tmpfs) refuse here; callers fall back to "Simple".
        int savedErrno = errno;
        FileIO_Close(&h->file);
        return AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, savedErrno);
    }
    return result;
}

const AIOMgrOps aioMgrUnbufOps = AIOMGR_BUILTIN_OPS("Unbuf", UnbufInit, UnbufExit, UnbufOpen);
