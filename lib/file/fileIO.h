// Handle-based file layer: open, read, write, vectored transfers and file information, every
// outcome as a FileIOResult that can be turned into a localisable message. Offsets and sizes
// are 64-bit.
#pragma once

#include <stdio.h>
#include <sys/uio.h>

#include "unicodeTypes.h"
#include "vm_basic_types.h"

// A fixed underlying type: the encrypted files extend the codes past FILEIO_ERROR_LAST.
typedef enum : int {
    FILEIO_SUCCESS = 0,
    FILEIO_CANCELLED,
    FILEIO_ERROR,
    FILEIO_OPEN_ERROR_EXIST,
    FILEIO_LOCK_FAILED,
    FILEIO_READ_ERROR_EOF,
    FILEIO_FILE_NOT_FOUND,
    FILEIO_NO_PERMISSION,
    FILEIO_FILE_NAME_TOO_LONG,
    FILEIO_WRITE_ERROR_FBIG,
    FILEIO_WRITE_ERROR_NOSPC,
    FILEIO_WRITE_ERROR_DQUOT,
    FILEIO_ERROR_LAST,
} FileIOResult;

typedef enum {
    FILEIO_OPEN = 0,           // the file must exist
    FILEIO_OPEN_EMPTY,         // the file must exist; truncated
    FILEIO_OPEN_CREATE,        // created when missing
    FILEIO_OPEN_CREATE_SAFE,   // created; must not exist
    FILEIO_OPEN_CREATE_EMPTY,  // created when missing; truncated
} FileIOOpenAction;

typedef enum {
    FILEIO_SEEK_BEGIN = 0,
    FILEIO_SEEK_CURRENT,
    FILEIO_SEEK_END,
} FileIOSeekOrigin;

// Access flags of FileIO_Open and FileIO_Create.
#define FILEIO_OPEN_ACCESS_READ 0x0001
#define FILEIO_OPEN_ACCESS_WRITE 0x0002
#define FILEIO_OPEN_SYNC 0x0004
#define FILEIO_OPEN_DELETE_ASAP 0x0008
#define FILEIO_OPEN_UNBUFFERED 0x0010
#define FILEIO_OPEN_LOCKED 0x0020
#define FILEIO_OPEN_NONBLOCK 0x0080
#define FILEIO_OPEN_PRIVILEGED 0x0100
#define FILEIO_OPEN_EXCLUSIVE_READ 0x0200
#define FILEIO_OPEN_EXCLUSIVE_WRITE 0x0400
#define FILEIO_OPEN_EXCLUDE_FROM_BACKUP 0x8000

// Modes of FileIO_Access.
#define FILEIO_ACCESS_READ 1
#define FILEIO_ACCESS_WRITE 2
#define FILEIO_ACCESS_EXEC 4
#define FILEIO_ACCESS_EXISTS 8

struct FileIODescriptor {
    int posix;         // -1 when no file is open
    int flags;         // the access flags of the open
    Unicode fileName;  // owned copy of the path
    void *lockToken;   // token of the advisory lock, or NULL
};

// The coalescing settings of vectored transfers, read from the configuration once.
struct FilePosixOptions {
    Bool initialized;
    Bool aligned;
    Bool enabled;
    int countThreshold;
    int sizeThreshold;
};

extern const int FileIO_OpenActions[];
extern const int FileIO_SeekOrigins[];

// Open and close.
void FileIO_Invalidate(FileIODescriptor *file);
Bool FileIO_IsValid(const FileIODescriptor *file);
FileIOResult FileIO_Create(FileIODescriptor *file, ConstUnicode pathName, int access,
                           FileIOOpenAction action, int mode);
FileIOResult FileIO_Open(FileIODescriptor *file, ConstUnicode pathName, int access,
                         FileIOOpenAction action);
// TRUE when close failed (errno holds why); the record is cleaned either way.
Bool FileIO_Close(FileIODescriptor *file);
FileIODescriptor FileIO_CreateFDPosix(int posix, int openFlags);
void FileIO_Init(FileIODescriptor *file, ConstUnicode pathName);
void FileIO_Cleanup(FileIODescriptor *file);
ConstUnicode FileIO_Filename(const FileIODescriptor *file);
int FileIO_PrivilegedPosixOpen(ConstUnicode pathName, int openFlags);
FILE *FileIO_DescriptorToStream(FileIODescriptor *file, Bool textMode);

// Data transfer.
FileIOResult FileIO_Read(FileIODescriptor *file, void *buf, size_t requested, size_t *actual);
FileIOResult FileIO_Write(FileIODescriptor *file, const void *buf, size_t requested,
                          size_t *actual);
FileIOResult FileIO_Readv(FileIODescriptor *file, struct iovec const *entries, int numEntries,
                          size_t totalSize, size_t *actual);
FileIOResult FileIO_Writev(FileIODescriptor *file, struct iovec const *entries, int numEntries,
                           size_t totalSize, size_t *actual);
FileIOResult FileIO_Preadv(FileIODescriptor *file, struct iovec const *entries, int numEntries,
                           uint64 offset, size_t totalSize);
FileIOResult FileIO_Pwritev(FileIODescriptor *file, struct iovec const *entries, int numEntries,
                            uint64 offset, size_t totalSize);
FileIOResult FileIO_Pread(FileIODescriptor *file, void *buf, size_t len, uint64 offset);
FileIOResult FileIO_Pwrite(FileIODescriptor *file, const void *buf, size_t len, uint64 offset);
// The new position, or all ones on failure.
uint64 FileIO_Seek(const FileIODescriptor *file, int64 distance, FileIOSeekOrigin origin);
Bool FileIO_Truncate(FileIODescriptor *file, uint64 newLength);
int FileIO_Sync(const FileIODescriptor *file);

// Information.
int64 FileIO_GetSize(const FileIODescriptor *file);
int64 FileIO_GetSizeByPath(ConstUnicode pathName);
int64 FileIO_GetAllocSize(const FileIODescriptor *file);
Bool FileIO_SetAllocSize(const FileIODescriptor *file, uint64 size);
int64 FileIO_GetModTime(const FileIODescriptor *file);
int FileIO_GetFlags(const FileIODescriptor *file);
Bool FileIO_GetVolumeSectorSize(ConstUnicode pathName, uint32 *sectorSize);
FileIOResult FileIO_Access(ConstUnicode pathName, int accessMode);
Bool FileIO_SupportsFileSize(const FileIODescriptor *file, uint64 requestedSize);

// Locks taken through the open; callers unlock only through FileIO_Close.
FileIOResult FileIO_Lock(FileIODescriptor *file, int access);
FileIOResult FileIO_Unlock(FileIODescriptor *file);

// Messages: the message-id text (static) and its English part.
const char *FileIO_MsgError(FileIOResult status);
const char *FileIO_ErrorEnglish(FileIOResult status);

// Backup exclusion.
Bool FileIO_SetExcludedFromTimeMachine(ConstUnicode pathName, Bool isExcluded);
Bool FileIO_ResetExcludedFromTimeMachine(ConstUnicode pathName);

// Statistics hooks (no statistics are kept).
void FileIO_StatsInit(void);
void FileIO_StatsLog(void);
void FileIO_StatsExit(void);

void FileIO_OptionalSafeInitialize(void);
