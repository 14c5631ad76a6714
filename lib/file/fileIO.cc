// The platform-independent part of the file layer: records, messages and the lock taken
// through the open.
#include "fileIO.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "fileLock.h"
#include "log.h"
#include "msg.h"
#include "unicode.h"
#include "vm_assert.h"

// Keeps the descriptor record in order, turns result codes into text and takes or drops the
// advisory lock that goes with an open. A record starts with FileIO_Invalidate; FileIO_Init then
// gives it its own copy of the path, which the lock calls use as the lock's name. On the way out
// the order is reversed: unlock while the name still exists, free the name, then invalidate.
#define FILEIO_LOCK_WAIT_MSEC 2500

// Indexed by FileIOResult, so the entries must stay in the order of the enum, and a new code needs
// its text at the same place.
static const char *const fileIOMessages[FILEIO_ERROR_LAST] = {
    MSG_MAGIC "(msg.fileio.success)Success",
    MSG_MAGIC "(msg.fileio.cancel)The operation was cancelled by the user",
    MSG_MAGIC "(msg.fileio.generic)Generic error",
    MSG_MAGIC "(msg.fileio.exists)The file already exists",
    MSG_MAGIC "(msg.fileio.lock)Failed to lock the file",
    MSG_MAGIC "(msg.fileio.eof)Tried to read beyond the end of the file",
    MSG_MAGIC "(msg.fileio.notfound)Could not find the file",
    MSG_MAGIC "(msg.fileio.noPerm)Insufficient permissions to access the file",
    MSG_MAGIC "(msg.fileio.namelong)The file name is too long",
    MSG_MAGIC "(msg.fileio.fBig)The file is too large",
    MSG_MAGIC "(msg.fileio.noSpc)There is no space left on the device",
    MSG_MAGIC "(msg.fileio.dQuot)There is no space left on the device",
};

// Only overwrites the fields and frees nothing. A record that still holds a name or a lock must go
// through FileIO_Unlock and FileIO_Cleanup first.
void FileIO_Invalidate(FileIODescriptor *file)
{
    VERIFY(file != NULL);
    file->posix = -1;
    file->flags = 0;
    file->fileName = NULL;
    file->lockToken = NULL;
}

Bool FileIO_IsValid(const FileIODescriptor *file)
{
    VERIFY(file != NULL);
    return file->posix != -1;
}

// The old fileName is replaced without being freed, so the record must not own one at this point.
void FileIO_Init(FileIODescriptor *file, ConstUnicode pathName)
{
    VERIFY(file != NULL && pathName != NULL);
    file->fileName = Unicode_Duplicate(pathName);
}

void FileIO_Cleanup(FileIODescriptor *file)
{
    VERIFY(file != NULL);
    Unicode_Free(file->fileName);
    file->fileName = NULL;
}

ConstUnicode FileIO_Filename(const FileIODescriptor *file)
{
    VERIFY(file != NULL);
    return file->fileName;
}

int FileIO_GetFlags(const FileIODescriptor *file)
{
    VERIFY(file != NULL);
    return file->flags;
}

const char *FileIO_MsgError(FileIOResult status)
{
    if (status == FILEIO_ERROR_LAST) {
        NOT_IMPLEMENTED();
    }
    // Codes past FILEIO_ERROR_LAST have no entry in the table and get the general text instead of
    // an index out of range.
    if ((int)status < 0 || status > FILEIO_ERROR_LAST) {
        Log("FileIO_MsgError was passed bad code %d\n", (int)status);
        return MSG_MAGIC "(msg.fileio.unknown)Unknown error";
    }
    return fileIOMessages[status];
}

const char *FileIO_ErrorEnglish(FileIOResult status)
{
    const char *text = FileIO_MsgError(status);
    static const char prefix[] = MSG_MAGIC "(";
    // Skips the message id: the text after the first ")" is the English part, so the
    // FILEIO_SUCCESS entry gives "Success". Text without the prefix is returned whole. The result
    // points into the message and must not be freed.
    if (strncmp(text, prefix, sizeof prefix - 1) == 0) {
        const char *close = strchr(text, ')');
        if (close != NULL) {
            return close + 1;
        }
    }
    return text;
}

FileIOResult FileIO_Lock(FileIODescriptor *file, int access)
{
    VERIFY(file != NULL);
    if ((access & FILEIO_OPEN_LOCKED) == 0) {
        return FILEIO_SUCCESS;
    }
    int err = 0;
    Bool readOnly = (access & FILEIO_OPEN_ACCESS_WRITE) == 0;
    // A NULL token with err still 0 means the wait ran out, which is reported below as
    // FILEIO_LOCK_FAILED.
    file->lockToken = FileLock_Lock(file->fileName, readOnly, FILEIO_LOCK_WAIT_MSEC, &err);
    if (file->lockToken != NULL) {
        return FILEIO_SUCCESS;
    }
    Warning("FILE: %s on '%s' failed: %s\n", "FileIO_Lock", file->fileName,
            err == 0 ? "Lock timed out" : strerror(err));
    switch (err) {
        case 0:
        case EROFS:
            return FILEIO_LOCK_FAILED;
        case ENOENT:
            return FILEIO_FILE_NOT_FOUND;
        case EACCES:
            return FILEIO_NO_PERMISSION;
        case ENAMETOOLONG:
            return FILEIO_FILE_NAME_TOO_LONG;
        default:
            return FILEIO_ERROR;
    }
}

FileIOResult FileIO_Unlock(FileIODescriptor *file)
{
    VERIFY(file != NULL);
    FileIOResult result = FILEIO_SUCCESS;
    // A record opened without FILEIO_OPEN_LOCKED has no token and counts as success, so the close
    // and error paths can call this unconditionally.
    if (file->lockToken != NULL) {
        int err = FileLock_Unlock(file->fileName, file->lockToken);
        if (err != 0) {
            Warning("FILE: %s on '%s' failed: %s\n", "FileIO_Unlock", file->fileName,
                    strerror(err));
            result = FILEIO_ERROR;
        }
        // The lock layer owns the token from here on, whatever the outcome.
        file->lockToken = NULL;
    }
    return result;
}

void FileIO_StatsInit(void) {}

void FileIO_StatsLog(void) {}

void FileIO_StatsExit(void) {}
