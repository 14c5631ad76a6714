// Operations shared by the built-in managers: both go through the file layer and complete
// every request on the calling thread before the queue call returns.
#include <errno.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "aioMgrInt.h"
#include "id.h"
#include "log.h"
#include "vm_assert.h"

// Longest single transfer; larger ones are split by the callers.
static const uint64 AIOMGR_MAX_TRANSFER = 0xFFFFFFFEull;

void AIOMgrBuiltinGetSizes(uint32 *mgrStateSize, uint32 *handleStateSize)
{
    *mgrStateSize = sizeof(AIOMgrBuiltinState);
    *handleStateSize = sizeof(AIOMgrBuiltinHandle);
}

void AIOMgrBuiltinExit(AIOMgr *mgr, const char *tag)
{
    const AIOMgrStats *s = &((AIOMgrBuiltinState *)mgr->state)->stats;
    if (s->opens != 0) {
        Log("%sstat o=%d r=%d w=%d i=%d br=%lld bw=%lld\n", tag, s->opens.load(), s->reads.load(),
            s->writes.load(), s->ioctls.load(), (long long)s->bytesRead.load(),
            (long long)s->bytesWritten.load());
    }
}

AIOMgrResult AIOMgrBuiltinOpen(AIOMgr *mgr, AIOMgrHandle *handle, const char *path, int access,
                               int action)
{
    AIOMgrBuiltinHandle *h = AIOMgrBuiltin(handle);
    AIOMgrBuiltinState *state = (AIOMgrBuiltinState *)mgr->state;
    FileIO_Invalidate(&h->file);
    h->stats = &state->stats;
    h->transfer = state->transfer;
    state->stats.opens++;
    FileIOResult fr = FileIO_Open(&h->file, path, access, (FileIOOpenAction)action);
    return AIOMgr_MakeResult(AIOMGR_KIND_FILEIO, fr);
}

AIOMgrResult AIOMgrBuiltinClose(AIOMgrHandle *handle)
{
    if (FileIO_Close(&AIOMgrBuiltin(handle)->file)) {
        return AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, errno != 0 ? errno : EIO);
    }
    return AIOMGR_KIND_SUCCESS;
}

AIOMgrResult AIOMgrBuiltinQueue(AIOMgrHandle *handle, const struct iovec *entries, int numEntries,
                                Bool isWrite, uint64 offset, uint64 length, void *cookie,
                                AIOMgrCallback callback, void *data)
{
    AIOMgrBuiltinHandle *h = AIOMgrBuiltin(handle);
    AIOMgrStats *stats = h->stats;
    if (isWrite) {
        stats->writes++;
        stats->bytesWritten += length;
    } else {
        stats->reads++;
        stats->bytesRead += length;
    }
    if (length > AIOMGR_MAX_TRANSFER) {
        NOT_IMPLEMENTED();
    }
    uint64 moved = 0;
    AIOMgrResult result = h->transfer(h, entries, numEntries, isWrite, offset, length, &moved);
    if (callback == NULL) {
        return result;
    }
    callback(data, cookie, moved, 0, result);
    return AIOMGR_RESULT_ASYNC;
}

AIOMgrResult AIOMgrBuiltinQueueIoctl(AIOMgrHandle *handle, unsigned long command, void *argument,
                                     void *cookie, AIOMgrCallback callback, void *data)
{
    AIOMgrBuiltinHandle *h = AIOMgrBuiltin(handle);
    h->stats->ioctls++;
    Bool privileged = (h->file.flags & 0x1000) != 0;
    uid_t token = privileged ? Id_BeginSuperUser() : 0;
    int rc = ioctl(h->file.posix, command, argument);
    int savedErrno = errno;
    if (privileged) {
        Id_EndSuperUser(token);
    }
    AIOMgrResult result = rc < 0 ? AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, savedErrno)
                                 : (AIOMgrResult)((uint32)rc << 4);
    if (callback == NULL) {
        return result;
    }
    callback(data, cookie, 0, 0, result);
    return AIOMGR_RESULT_ASYNC;
}

Bool AIOMgrBuiltinNothingOutstanding(AIOMgrHandle *, Bool, void *)
{
    return FALSE;
}

Bool AIOMgrBuiltinIsBusy(AIOMgrHandle *)
{
    return FALSE;
}

AIOMgrResult AIOMgrBuiltinGetSize(AIOMgrHandle *handle, uint64 *size)
{
    int64 got = FileIO_GetSize(&AIOMgrBuiltin(handle)->file);
    if (got == -1) {
        return AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, errno != 0 ? errno : EIO);
    }
    *size = (uint64)got;
    return AIOMGR_KIND_SUCCESS;
}

AIOMgrResult AIOMgrBuiltinSetSize(AIOMgrHandle *handle, uint64 size)
{
    if (!FileIO_Truncate(&AIOMgrBuiltin(handle)->file, size)) {
        return AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, errno != 0 ? errno : EIO);
    }
    return AIOMGR_KIND_SUCCESS;
}

AIOMgrResult AIOMgrBuiltinSync(AIOMgrHandle *handle)
{
    if (FileIO_Sync(&AIOMgrBuiltin(handle)->file) != 0) {
        return AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, errno != 0 ? errno : EIO);
    }
    return AIOMGR_KIND_SUCCESS;
}

void AIOMgrBuiltinSetAccessHint(AIOMgrHandle *handle, Bool on)
{
    AIOMgrBuiltin(handle)->accessHints += on ? 1 : -1;
}

void AIOMgrBuiltinPoll(AIOMgr *) {}

Bool AIOMgrBuiltinSupportsFileSize(AIOMgrHandle *handle, uint64 size)
{
    return FileIO_SupportsFileSize(&AIOMgrBuiltin(handle)->file, size);
}

void AIOMgrBuiltinReserved(void)
{
    NOT_IMPLEMENTED();
}

// Advances the first entries past done bytes; returns the count of entries left.
static int AIOMgrSkip(struct iovec *vec, int count, size_t done, int *first)
{
    while (*first < count && done >= vec[*first].iov_len) {
        done -= vec[*first].iov_len;
        (*first)++;
    }
    if (*first < count) {
        vec[*first].iov_base = (uint8 *)vec[*first].iov_base + done;
        vec[*first].iov_len -= done;
    }
    return count - *first;
}

AIOMgrResult AIOMgrPositionedTransfer(int fd, const struct iovec *entries, int numEntries,
                                      Bool isWrite, uint64 offset, uint64 length, uint64 *moved)
{
    *moved = 0;
    if (length == 0) {
        return AIOMGR_KIND_SUCCESS;
    }
    // A private copy, trimmed to the length, that short transfers can advance.
    struct iovec local[64];
    struct iovec *vec = numEntries <= 64 ? local : new struct iovec[numEntries];
    int count = 0;
    uint64 covered = 0;
    for (int i = 0; i < numEntries && covered < length; i++) {
        vec[count] = entries[i];
        if (vec[count].iov_len > length - covered) {
            vec[count].iov_len = length - covered;
        }
        covered += vec[count].iov_len;
        count++;
    }
    AIOMgrResult result = AIOMGR_KIND_SUCCESS;
    int first = 0;
    while (*moved < covered) {
        int n = count - first > IOV_MAX ? IOV_MAX : count - first;
        ssize_t got = isWrite ? pwritev(fd, vec + first, n, offset + *moved)
                              : preadv(fd, vec + first, n, offset + *moved);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            result = AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, errno);
            break;
        }
        if (got == 0) {
            result = isWrite ? AIOMgr_MakeResult(AIOMGR_KIND_FILEIO, FILEIO_WRITE_ERROR_NOSPC)
                             : (AIOMgrResult)AIOMGR_KIND_EOF;
            break;
        }
        *moved += got;
        AIOMgrSkip(vec, count, got, &first);
    }
    if (result == AIOMGR_KIND_SUCCESS && covered < length) {
        // The entries describe fewer bytes than asked for.
        result = AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, EINVAL);
    }
    if (vec != local) {
        delete[] vec;
    }
    return result;
}
