// Descriptor, stream and miscellaneous utilities: line reading, descriptor I/O with
// deadlines, the descriptor limit, canonical paths, primes and the calling thread's id.
#pragma once

#include <pthread.h>
#include <stdio.h>

#include "unicodeTypes.h"
#include "vm_basic_types.h"

typedef enum {
    StdIO_Error = 0,
    StdIO_EOF = 1,
    StdIO_Success = 2,
} StdIO_Status;

// The handle of a thread of the platform's thread library.
typedef pthread_t Util_ThreadID;

// Reads one line of any length (maxBufLength 0) without its line end (LF, CR or CRLF) into
// a new buffer *buf (caller frees). errno tells the reason of StdIO_Error.
StdIO_Status StdIO_ReadNextLine(FILE *stream, char **buf, size_t maxBufLength, size_t *count);
// The length of the text before the first LF or CR of bytes, or n when there is none.
size_t StdIO_TextLength(const char *bytes, size_t n);

// Waits until fd is ready for reading (or writing) for at most timeout milliseconds.
Bool UtilWaitForFd(int fd, int timeout, Bool write);
Bool Util_WaitReadable(int fd, int timeout);
Bool Util_WaitWritable(int fd, int timeout);
// One wait and one transfer; TRUE when at least one byte moved.
Bool UtilReadOnce(int fd, void *buf, size_t size, size_t *count, int timeout);
Bool UtilWriteOnce(int fd, const void *buf, size_t size, size_t *count, int timeout);
// Moves exactly size (len) bytes within timeout milliseconds; the bytes moved are reported in
// every case (bytesWritten may be NULL).
Bool Util_ReadWithTimeout(int fd, void *buf, int size, int *bytesRead, int timeout);
Bool Util_WriteWithTimeout(int fd, const void *buf, int len, int *bytesWritten, int timeout);
Bool Util_MakeNonBlocking(int fd);

// Raises the soft limit of open descriptors to the wanted number; 0 or an error number.
int Util_BumpNoFds(uint32 *cur, uint32 *wanted);

// The path with links and relative parts resolved (new, caller frees), or NULL.
Unicode Util_GetCanonicalPath(ConstUnicode path);
Bool Util_CanonicalPathsIdentical(ConstUnicode path1, ConstUnicode path2);
Bool Util_IsAbsolutePath(ConstUnicode path);

// The smallest prime not below n (2 for n below 3); n must not exceed 4294967291.
uint32 Util_GetPrime(uint32 n);

Util_ThreadID Util_GetCurrentThreadId(void);
