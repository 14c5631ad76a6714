// Descriptor, stream and miscellaneous utilities.
#include "utilMisc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "dynbuf.h"
#include "err.h"
#include "hostinfo.h"
#include "id.h"
#include "log.h"
#include "posix.h"
#include "vm_assert.h"

#define UTIL_WANTED_NUM_FDS 8192
#define UTIL_LARGEST_UINT32_PRIME 0xFFFFFFFBu
#define UTIL_LARGEST_UINT16_PRIME_SQUARED 4293001441u  // 65521 * 65521

/*
 * Line reading.
 */

#ifndef __GLIBC__
#error "the line reader reads the C library's stream buffer in place"
#endif

// The bytes the stream's buffer holds, read as getc_unlocked would give them one at a time;
// none while the stream is writing, whose read pointers are then not in use.
static inline size_t StdIOBuffered(FILE *stream, const char **bytes)
{
    if (stream->_IO_write_ptr > stream->_IO_write_base) {
        return 0;
    }
    *bytes = stream->_IO_read_ptr;
    return (size_t)(stream->_IO_read_end - stream->_IO_read_ptr);
}

static inline void StdIOConsume(FILE *stream, size_t n)
{
    stream->_IO_read_ptr += n;
}

size_t StdIO_TextLength(const char *bytes, size_t n)
{
    const char *lf = (const char *)memchr(bytes, '\n', n);
    size_t len = lf != NULL ? (size_t)(lf - bytes) : n;
    const char *cr = (const char *)memchr(bytes, '\r', len);
    return cr != NULL ? (size_t)(cr - bytes) : len;
}

// After a CR that ended a line: an LF after it belongs to the same line end; the stream's
// end-of-file and error indicators are cleared.
static Bool StdIOEndAtCR(FILE *stream)
{
    const char *bytes;
    if (StdIOBuffered(stream, &bytes) > 0) {
        if (bytes[0] == '\n') {
            StdIOConsume(stream, 1);
        }
    } else {
        int c = getc_unlocked(stream);
        if (c != '\n' && c != EOF && ungetc(c, stream) == EOF) {
            return FALSE;
        }
    }
    clearerr_unlocked(stream);
    return TRUE;
}

// Copies bytes of the line into the free room of b, a run of the stream's buffer at a time,
// until a line end, the end of input or a full buffer. Sets *lineEnded when the line is
// complete.
static Bool StdIOFillLine(FILE *stream, DynBuf *b, Bool *lineEnded)
{
    *lineEnded = FALSE;
    while (b->size < b->allocated) {
        const char *bytes;
        size_t avail = StdIOBuffered(stream, &bytes);
        if (avail == 0) {
            // An empty buffer is refilled by reading one character.
            errno = 0;
            int c = getc_unlocked(stream);
            if (c == EOF) {
                *lineEnded = TRUE;
                return errno == 0;
            }
            if (c == '\n' || c == '\r') {
                *lineEnded = TRUE;
                return c == '\n' || StdIOEndAtCR(stream);
            }
            b->data[b->size++] = (char)c;
            continue;
        }
        size_t n = MIN(avail, b->allocated - b->size);
        size_t len = StdIO_TextLength(bytes, n);
        memcpy(b->data + b->size, bytes, len);
        b->size += len;
        if (len < n) {
            StdIOConsume(stream, len + 1);
            *lineEnded = TRUE;
            return bytes[len] == '\n' || StdIOEndAtCR(stream);
        }
        StdIOConsume(stream, len);
    }
    return TRUE;
}

// Collects the next line into b (emptied first, its storage reused) as the stream's buffer
// refills: on success b->size is the line's length and a terminator follows it. The limit is
// tested each time b must grow.
static StdIO_Status StdIOCollectLine(FILE *stream, DynBuf *b, size_t maxBufLength)
{
    b->size = 0;
    Bool lineEnded = FALSE;
    while (!lineEnded) {
        if (b->size == b->allocated) {
            if (!DynBuf_Enlarge(b, 0)) {
                errno = ENOMEM;
                goto error;
            }
            if (maxBufLength != 0 && b->size > maxBufLength) {
                errno = E2BIG;
                goto error;
            }
        }
        if (!StdIOFillLine(stream, b, &lineEnded)) {
            goto error;
        }
    }
    if (b->size == 0 && feof_unlocked(stream)) {
        return StdIO_EOF;
    }
    if (b->size == b->allocated && !DynBuf_Enlarge(b, 0)) {
        errno = ENOMEM;
        goto error;
    }
    b->data[b->size] = '\0';
    return StdIO_Success;

error:
    b->size = 0;
    return StdIO_Error;
}

// Most lines are whole in the stream's buffer: the line's bytes there and its length, when it
// is shorter than a buffer's first allocation (so that it never meets a limit); NULL when it
// must be collected.
static inline const char *StdIOWholeLine(FILE *stream, size_t *len)
{
    const char *bytes;
    size_t avail = MIN(StdIOBuffered(stream, &bytes), DYNBUF_FIRST_ALLOCATION);
    *len = avail > 0 ? StdIO_TextLength(bytes, avail) : avail;
    return *len < avail ? bytes : NULL;
}

// Consumes the whole line that StdIOWholeLine found, once it is copied, with its line end.
static inline Bool StdIOTakeWholeLine(FILE *stream, const char *bytes, size_t len)
{
    StdIOConsume(stream, len + 1);
    return bytes[len] != '\r' || StdIOEndAtCR(stream);
}

static StdIO_Status StdIOReadLineLocked(FILE *stream, char **buf, size_t maxBufLength,
                                        size_t *count)
{
    // A whole line is copied into a block of its size.
    size_t len;
    const char *bytes = StdIOWholeLine(stream, &len);
    if (bytes != NULL) {
        char *line = (char *)malloc(len + 1);
        if (line == NULL) {
            errno = ENOMEM;
            return StdIO_Error;
        }
        memcpy(line, bytes, len);
        line[len] = '\0';
        if (!StdIOTakeWholeLine(stream, bytes, len)) {
            free(line);
            return StdIO_Error;
        }
        if (count != NULL) {
            *count = len;
        }
        *buf = line;
        return StdIO_Success;
    }

    DynBuf b;
    DynBuf_Init(&b);
    StdIO_Status status = StdIOCollectLine(stream, &b, maxBufLength);
    if (status != StdIO_Success) {
        DynBuf_Destroy(&b);
        return status;
    }
    if (count != NULL) {
        *count = b.size;
    }
    *buf = (char *)DynBuf_Detach(&b);
    return StdIO_Success;
}

StdIO_Status StdIO_ReadNextLine(FILE *stream, char **buf, size_t maxBufLength, size_t *count)
{
    flockfile(stream);
    StdIO_Status status = StdIOReadLineLocked(stream, buf, maxBufLength, count);
    funlockfile(stream);
    return status;
}

/*
 * Descriptors with deadlines.
 */

static VmTimeType UtilNowMS(void)
{
    return Hostinfo_SystemTimerUS() / 1000;
}

// Waits for fd until the deadline (milliseconds of the system timer).
static Bool UtilWaitUntil(int fd, VmTimeType deadline, Bool write)
{
    for (;;) {
        VmTimeType left = deadline - UtilNowMS();
        if (left < 0) {
            return FALSE;
        }
        struct pollfd p = {fd, (short)(write ? POLLOUT : POLLIN), 0};
        int ready = poll(&p, 1, (int)MIN(left, (VmTimeType)INT32_MAX));
        if (ready == 1) {
            if ((p.revents & (POLLERR | POLLNVAL)) != 0) {
                return FALSE;
            }
            return (p.revents & ((write ? POLLOUT : POLLIN) | POLLHUP)) != 0;
        }
        if (ready == 0 && left == 0) {
            return FALSE;
        }
        if (ready < 0 && errno != EINTR) {
            return FALSE;
        }
    }
}

Bool UtilWaitForFd(int fd, int timeout, Bool write)
{
    return timeout >= 0 && UtilWaitUntil(fd, UtilNowMS() + timeout, write);
}

Bool Util_WaitReadable(int fd, int timeout)
{
    return UtilWaitForFd(fd, timeout, FALSE);
}

Bool Util_WaitWritable(int fd, int timeout)
{
    return UtilWaitForFd(fd, timeout, TRUE);
}

Bool UtilReadOnce(int fd, void *buf, size_t size, size_t *count, int timeout)
{
    *count = 0;
    if (!Util_WaitReadable(fd, timeout)) {
        return FALSE;
    }
    ssize_t n = read(fd, buf, size);
    if (n <= 0) {
        return FALSE;
    }
    *count = (size_t)n;
    return TRUE;
}

Bool UtilWriteOnce(int fd, const void *buf, size_t size, size_t *count, int timeout)
{
    *count = 0;
    if (!Util_WaitWritable(fd, timeout)) {
        return FALSE;
    }
    ssize_t n = write(fd, buf, size);
    if (n <= 0) {
        return FALSE;
    }
    *count = (size_t)n;
    return TRUE;
}

// The milliseconds left until the deadline, or -1 once it has passed.
static int UtilTimeLeft(VmTimeType deadline)
{
    VmTimeType left = deadline - UtilNowMS();
    return left < 0 ? -1 : (int)MIN(left, (VmTimeType)INT32_MAX);
}

Bool Util_ReadWithTimeout(int fd, void *buf, int size, int *bytesRead, int timeout)
{
    *bytesRead = 0;
    if (size == 0) {
        return TRUE;
    }
    if (size < 0 || timeout < 0) {
        return FALSE;
    }
    VmTimeType deadline = UtilNowMS() + timeout;
    while (*bytesRead < size) {
        int left = UtilTimeLeft(deadline);
        size_t moved;
        if (left < 0 ||
            !UtilReadOnce(fd, (char *)buf + *bytesRead, size - *bytesRead, &moved, left)) {
            return FALSE;
        }
        *bytesRead += (int)moved;
    }
    return TRUE;
}

Bool Util_WriteWithTimeout(int fd, const void *buf, int len, int *bytesWritten, int timeout)
{
    int written = 0;
    Bool ok = len == 0;
    if (len > 0 && timeout >= 0) {
        VmTimeType deadline = UtilNowMS() + timeout;
        for (;;) {
            int left = UtilTimeLeft(deadline);
            size_t moved;
            if (left < 0 ||
                !UtilWriteOnce(fd, (const char *)buf + written, len - written, &moved, left)) {
                break;
            }
            written += (int)moved;
            if (written == len) {
                ok = TRUE;
                break;
            }
        }
    }
    if (bytesWritten != NULL) {
        *bytesWritten = written;
    }
    return ok;
}

Bool Util_MakeNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) >= 0;
}

/*
 * Descriptor limit.
 */

// Sets the limits inside a super-user section; 0 or the error number.
static int UtilSetLimitAsSuperUser(const struct rlimit *lim)
{
    uid_t uid = Id_BeginSuperUser();
    int err = setrlimit(RLIMIT_NOFILE, lim) == 0 ? 0 : errno;
    Id_EndSuperUser(uid);
    return err;
}

int Util_BumpNoFds(uint32 *cur, uint32 *wanted)
{
    struct rlimit lim;
    VERIFY(getrlimit(RLIMIT_NOFILE, &lim) == 0);
    if (cur != NULL) {
        *cur = (uint32)MIN(lim.rlim_cur, (rlim_t)UINT32_MAX);
    }
    if (wanted != NULL) {
        *wanted = UTIL_WANTED_NUM_FDS;
    }
    if (lim.rlim_cur >= UTIL_WANTED_NUM_FDS) {
        return 0;
    }

    struct rlimit wantedLim = {UTIL_WANTED_NUM_FDS, lim.rlim_max};
    Bool trySuperUser = TRUE;
    if (lim.rlim_max >= UTIL_WANTED_NUM_FDS) {
        if (setrlimit(RLIMIT_NOFILE, &wantedLim) == 0) {
            return 0;
        }
        trySuperUser = errno == EPERM;
    } else {
        wantedLim.rlim_max = UTIL_WANTED_NUM_FDS;
    }
    if (trySuperUser && UtilSetLimitAsSuperUser(&wantedLim) == 0) {
        return 0;
    }

    struct rlimit hardLim = {lim.rlim_max, lim.rlim_max};
    int err = setrlimit(RLIMIT_NOFILE, &hardLim) == 0 ? 0 : errno;
    if (err != 0) {
        Log("UTIL: Failed to set number of fds at %u, was %u: %s (%d)\n", UTIL_WANTED_NUM_FDS,
            (unsigned)lim.rlim_cur, Err_Errno2String(err), err);
    }
    return err;
}

/*
 * Paths.
 */

Unicode Util_GetCanonicalPath(ConstUnicode path)
{
    return Posix_RealPath(path);
}

// Canonical paths name the same file only when they are the same bytes: the host's file
// systems tell case apart.
Bool Util_CanonicalPathsIdentical(ConstUnicode path1, ConstUnicode path2)
{
    return strcmp(path1, path2) == 0;
}

Bool Util_IsAbsolutePath(ConstUnicode path)
{
    return path != NULL && path[0] == '/';
}

/*
 * Primes.
 */

static Bool UtilIsOddPrime(uint32 candidate)
{
    if (candidate <= 7) {
        return TRUE;
    }
    uint32 capped = MIN(candidate, UTIL_LARGEST_UINT16_PRIME_SQUARED);
    for (uint32 divisor = 3; divisor * divisor <= capped; divisor += 2) {
        if (candidate % divisor == 0) {
            return FALSE;
        }
    }
    return TRUE;
}

uint32 Util_GetPrime(uint32 n)
{
    VERIFY(n <= UTIL_LARGEST_UINT32_PRIME);
    if (n < 3) {
        return 2;
    }
    uint32 candidate = n | 1;
    while (!UtilIsOddPrime(candidate)) {
        candidate += 2;
    }
    return candidate;
}

Util_ThreadID Util_GetCurrentThreadId(void)
{
    return pthread_self();
}
