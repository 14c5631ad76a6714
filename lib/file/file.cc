// Path-level operations that need nothing of the platform beyond the primitives.
#include "file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "err.h"
#include "fileInt.h"
#include "fileLockInt.h"
#include "log.h"
#include "msg.h"
#include "posix.h"
#include "timeutil.h"
#include "unicode.h"
#include "util.h"
#include "utilMem.h"
#include "utilMisc.h"
#include "vm_assert.h"

#define FILE_COPY_BLOCK_SIZE 8192
#define FILE_LARGE_FILE_SIZE (4ULL << 30)

static const Msg_String fileCreatePromptButtons[] = {
    {MSG_MAGIC "(button.file.create.retry)Retry"},
    {MSG_MAGIC "(button.file.create.overwrite)Overwrite"},
    {MSG_MAGIC "(button.cancel)Cancel"},
    {NULL},
};

enum {
    FILE_PROMPT_RETRY = 0,
    FILE_PROMPT_OVERWRITE = 1,
    FILE_PROMPT_CANCEL = 2,
};

static Unicode FileNewString(const std::string &text)
{
    return Util_SafeStrdup(text.c_str());
}

/*
 * Tests and attributes.
 */

Bool File_Exists(ConstUnicode pathName)
{
    return FileIO_Access(pathName, FILEIO_ACCESS_EXISTS) == FILEIO_SUCCESS;
}

static Bool FileIsType(ConstUnicode pathName, int type)
{
    FileData data;
    return FileAttributes(pathName, &data) == 0 && data.fileType == type;
}

Bool File_IsFile(ConstUnicode pathName)
{
    return FileIsType(pathName, FILE_TYPE_REGULAR);
}

Bool File_IsDirectory(ConstUnicode pathName)
{
    return FileIsType(pathName, FILE_TYPE_DIRECTORY);
}

Bool File_IsCharDevice(ConstUnicode pathName)
{
    return FileIsType(pathName, FILE_TYPE_CHARDEVICE);
}

Bool File_IsFullPath(ConstUnicode pathName)
{
    return pathName != NULL && pathName[0] == '/';
}

Bool File_HasDotDotComponent(ConstUnicode pathName)
{
    if (pathName == NULL) {
        return FALSE;
    }
    for (const char *p = pathName; (p = strstr(p, "..")) != NULL; p += 2) {
        bool starts = p == pathName || p[-1] == '/';
        bool ends = p[2] == '\0' || p[2] == '/';
        if (starts && ends) {
            return TRUE;
        }
    }
    return FALSE;
}

Bool File_IsEmptyDirectory(ConstUnicode pathName)
{
    return File_IsDirectory(pathName) && File_ListDirectory(pathName, NULL) == 0;
}

int64 File_GetModTime(ConstUnicode pathName)
{
    FileData data;
    return FileAttributes(pathName, &data) == 0 ? (int64)data.fileModificationTime : -1;
}

char *File_GetModTimeString(ConstUnicode pathName)
{
    int64 modTime = File_GetModTime(pathName);
    return modTime == -1 ? NULL : TimeUtil_GetTimeFormat(modTime, TRUE, TRUE);
}

static int64 FileSizeThroughOpen(ConstUnicode pathName)
{
    if (pathName == NULL) {
        return -1;
    }
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    if (FileIO_Open(&fd, pathName, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN) != FILEIO_SUCCESS) {
        return -1;
    }
    int64 size = FileIO_GetSize(&fd);
    FileIO_Close(&fd);
    return size;
}

int64 File_GetSize(ConstUnicode pathName)
{
    return FileSizeThroughOpen(pathName);
}

int64 File_GetSizeAlternate(ConstUnicode pathName)
{
    return FileSizeThroughOpen(pathName);
}

int64 File_GetSizeByPath(ConstUnicode pathName)
{
    return pathName == NULL ? -1 : FileIO_GetSizeByPath(pathName);
}

// Asks a probe file made next to the path.
static Bool FileProbeSupportsSize(ConstUnicode fullPath, uint64 fileSize)
{
    Unicode dir;
    if (File_IsDirectory(fullPath)) {
        dir = Unicode_Duplicate(fullPath);
    } else {
        File_GetPathName(fullPath, &dir, NULL);
    }
    Unicode tag = Unicode_Join(dir, "/.vmBigFileTest", NULL);
    Unicode probeName = NULL;
    int posix = File_MakeTemp(tag, &probeName);
    Unicode_Free(tag);
    Unicode_Free(dir);
    if (posix == -1) {
        return FALSE;
    }
    FileIODescriptor probe = FileIO_CreateFDPosix(posix, O_RDWR);
    Bool supported = FileIO_SupportsFileSize(&probe, fileSize);
    FileIO_Close(&probe);
    File_Unlink(probeName);
    Unicode_Free(probeName);
    return supported;
}

Bool File_SupportsFileSize(ConstUnicode pathName, uint64 fileSize)
{
    if (fileSize < (1ULL << 31)) {
        return TRUE;
    }
    Unicode fullPath = File_FullPath(pathName);
    if (fullPath == NULL) {
        Log("FILE: %s: Error acquiring full path\n", "File_SupportsFileSize");
        return FALSE;
    }
    Bool supported;
    if (File_IsFile(fullPath)) {
        FileIODescriptor fd;
        FileIO_Invalidate(&fd);
        if (FileIO_Open(&fd, fullPath, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN) == FILEIO_SUCCESS) {
            supported = FileIO_SupportsFileSize(&fd, fileSize);
            FileIO_Close(&fd);
        } else {
            supported = FALSE;
        }
    } else {
        supported = FileProbeSupportsSize(fullPath, fileSize);
    }
    Unicode_Free(fullPath);
    return supported;
}

Bool File_SupportsLargeFiles(ConstUnicode pathName)
{
    return File_SupportsFileSize(pathName, FILE_LARGE_FILE_SIZE);
}

/*
 * Paths.
 */

void File_SplitName(ConstUnicode pathName, Unicode *volume, Unicode *directory, Unicode *base)
{
    VERIFY(pathName != NULL);
    const char *slash = strrchr(pathName, '/');
    size_t dirLen = slash == NULL ? 0 : slash - pathName + 1;
    if (volume != NULL) {
        *volume = Util_SafeStrdup("");
    }
    if (directory != NULL) {
        *directory = Util_SafeStrndup(pathName, dirLen);
    }
    if (base != NULL) {
        *base = Util_SafeStrdup(pathName + dirLen);
    }
}

static size_t FileTrimTrailingSlashes(const char *text, size_t len)
{
    while (len > 0 && text[len - 1] == '/') {
        len--;
    }
    return len;
}

void File_GetPathName(ConstUnicode fullPath, Unicode *pathName, Unicode *baseName)
{
    VERIFY(fullPath != NULL);
    const char *slash = strrchr(fullPath, '/');
    size_t dirLen = slash == NULL ? 0 : slash - fullPath + 1;
    if (pathName != NULL) {
        *pathName = Util_SafeStrndup(fullPath, FileTrimTrailingSlashes(fullPath, dirLen));
    }
    if (baseName != NULL) {
        *baseName = Util_SafeStrdup(fullPath + dirLen);
    }
}

Unicode File_StripSlashes(ConstUnicode path)
{
    VERIFY(path != NULL);
    size_t len = strlen(path);
    if (len == 0 || path[len - 1] != '/') {
        return Util_SafeStrdup(path);
    }
    return Util_SafeStrndup(path, FileTrimTrailingSlashes(path, len));
}

Unicode File_PathJoin(ConstUnicode dirName, ConstUnicode baseName)
{
    VERIFY(dirName != NULL && baseName != NULL);
    size_t len = strlen(dirName);
    if (len > 0 && dirName[len - 1] == '/') {
        return Unicode_Join(dirName, baseName, NULL);
    }
    return Unicode_Join(dirName, "/", baseName, NULL);
}

Unicode File_ReplaceExtension(ConstUnicode pathName, ConstUnicode newExtension,
                              uint32 numExtensions, ...)
{
    VERIFY(pathName != NULL && newExtension != NULL);
    Unicode dir;
    Unicode base;
    File_SplitName(pathName, NULL, &dir, &base);

    char *dot = strrchr(base, '.');
    if (dot != NULL) {
        Bool remove = numExtensions == 0;
        va_list args;
        va_start(args, numExtensions);
        for (uint32 i = 0; i < numExtensions && !remove; i++) {
            ConstUnicode ext = va_arg(args, ConstUnicode);
            remove = Unicode_CompareRange(dot, 0, -1, ext, 0, -1, FALSE) == 0;
        }
        va_end(args);
        if (remove) {
            *dot = '\0';
        }
    }

    std::string result;
    if (dir[0] != '\0') {
        // The root keeps its slash: "/x.a" becomes "/x.b".
        result.assign(dir, FileTrimTrailingSlashes(dir, strlen(dir)));
        result += '/';
    }
    result += base;
    result += newExtension;
    Unicode_Free(dir);
    Unicode_Free(base);
    return FileNewString(result);
}

Unicode File_PrependToPath(ConstUnicode searchPath, ConstUnicode elem)
{
    VERIFY(searchPath != NULL && elem != NULL);
    std::string result = elem;
    const char *p = searchPath;
    Bool removed = FALSE;
    for (;;) {
        const char *end = strchr(p, ';');
        size_t len = end == NULL ? strlen(p) : (size_t)(end - p);
        if (!removed && len == strlen(elem) && strncmp(p, elem, len) == 0) {
            removed = TRUE;
        } else {
            result += ';';
            result.append(p, len);
        }
        if (end == NULL) {
            break;
        }
        p = end + 1;
    }
    return FileNewString(result);
}

static Bool FileCandidateExists(const std::string &candidate)
{
    return FileAttributes(candidate.c_str(), NULL) == 0;
}

Bool File_FindFileInSearchPath(ConstUnicode fileIn, ConstUnicode searchPath, ConstUnicode cwd,
                               Unicode *result)
{
    VERIFY(fileIn != NULL && cwd != NULL);
    std::string found;
    std::string candidate = File_IsFullPath(fileIn) ? fileIn : std::string(cwd) + "/" + fileIn;

    if (FileCandidateExists(candidate)) {
        found = candidate;
    } else if (searchPath != NULL) {
        Unicode base;
        File_GetPathName(fileIn, NULL, &base);
        const char *p = searchPath;
        while (found.empty()) {
            const char *end = strchr(p, ';');
            std::string elem(p, end == NULL ? strlen(p) : (size_t)(end - p));
            if (File_IsFullPath(elem.c_str())) {
                candidate = elem + "/" + base;
            } else if (strcasecmp(elem.c_str(), ".") == 0) {
                candidate = std::string(cwd) + "/" + base;
            } else {
                candidate = std::string(cwd) + "/" + elem + "/" + base;
            }
            if (FileCandidateExists(candidate)) {
                found = candidate;
            }
            if (end == NULL) {
                break;
            }
            p = end + 1;
        }
        Unicode_Free(base);
    }

    if (found.empty()) {
        return FALSE;
    }
    if (result == NULL) {
        return TRUE;
    }
    // A link found is given as itself, not as its target: what a caller deletes by this path
    // is the entry it found, and what it reads still comes from the target.
    *result = FileLockNormalizePath(found.c_str());
    return *result != NULL;
}

Unicode File_ExpandAndCheckDir(ConstUnicode dirName)
{
    if (dirName == NULL) {
        return NULL;
    }
    Unicode expanded = Util_ExpandString(dirName);
    if (expanded == NULL) {
        return NULL;
    }
    if (!FileIsWritableDir(expanded)) {
        Unicode_Free(expanded);
        return NULL;
    }
    size_t len = strlen(expanded);
    if (len > 1 && expanded[len - 1] == '/') {
        expanded[len - 1] = '\0';
    }
    return expanded;
}

// Whether the resolved path lies within the folder, itself resolved.
static Bool FileWithin(ConstUnicode folder, const char *resolved)
{
    char *root = folder != NULL ? Util_GetCanonicalPath(folder) : NULL;
    Bool inside = FALSE;
    if (root != NULL && resolved != NULL) {
        size_t n = strlen(root);
        inside = strncmp(resolved, root, n) == 0 &&
                 (resolved[n] == '\0' || resolved[n] == '/' || strcmp(root, "/") == 0);
    }
    free(root);
    return inside;
}

Bool File_HoldsEntry(ConstUnicode folder, ConstUnicode path)
{
    const char *slash = path != NULL ? strrchr(path, '/') : NULL;
    if (slash == NULL) {
        return FALSE;
    }
    std::string parent = slash == path ? "/" : std::string(path, slash - path);
    char *resolved = Util_GetCanonicalPath(parent.c_str());
    Bool inside = FileWithin(folder, resolved);
    free(resolved);
    return inside;
}

Bool File_HoldsPath(ConstUnicode folder, ConstUnicode path)
{
    char *resolved = path != NULL ? Util_GetCanonicalPath(path) : NULL;
    Bool inside = resolved == NULL ? File_HoldsEntry(folder, path) : FileWithin(folder, resolved);
    free(resolved);
    return inside;
}

/*
 * Directories.
 */

Bool File_CreateDirectory(ConstUnicode pathName)
{
    int error = FileCreateDirectory(pathName);
    errno = error;
    return error == 0;
}

Bool File_EnsureDirectory(ConstUnicode pathName)
{
    int error = FileCreateDirectory(pathName);
    if (error == EEXIST && File_IsDirectory(pathName)) {
        return TRUE;
    }
    errno = error;
    return error == 0;
}

Bool File_DeleteEmptyDirectory(ConstUnicode pathName)
{
    int error = FileRemoveDirectory(pathName);
    errno = error;
    return error == 0;
}

Bool File_CreateDirectoryHierarchy(ConstUnicode pathName)
{
    if (pathName == NULL || pathName[0] == '\0') {
        return TRUE;
    }
    for (const char *slash = strchr(pathName + 1, '/'); slash != NULL;
         slash = strchr(slash + 1, '/')) {
        Unicode prefix = Util_SafeStrndup(pathName, slash - pathName);
        Bool ok = File_EnsureDirectory(prefix);
        Unicode_Free(prefix);
        if (!ok) {
            return FALSE;
        }
    }
    return File_EnsureDirectory(pathName);
}

/*
 * Files.
 */

static int FileResultToStatus(int error)
{
    if (error == 0) {
        return 0;
    }
    errno = error;
    return -1;
}

int File_Unlink(ConstUnicode pathName)
{
    return FileResultToStatus(FileDeletion(pathName, TRUE));
}

int File_UnlinkDelayed(ConstUnicode pathName)
{
    return File_Unlink(pathName);
}

int File_UnlinkNoFollow(ConstUnicode pathName)
{
    return FileResultToStatus(FileDeletion(pathName, FALSE));
}

int File_UnlinkIfExists(ConstUnicode pathName)
{
    int error = FileDeletion(pathName, TRUE);
    return error == ENOENT ? 0 : FileResultToStatus(error);
}

int File_UnlinkNoFollowIfExists(ConstUnicode pathName)
{
    int error = FileDeletion(pathName, FALSE);
    return error == ENOENT ? 0 : FileResultToStatus(error);
}

Bool File_Rename(ConstUnicode oldFile, ConstUnicode newFile)
{
    if (FileRename(oldFile, newFile) == 0) {
        return TRUE;
    }
    // rename cannot cross file systems: copy, then remove the original.
    return File_Copy(oldFile, newFile, TRUE) && File_Unlink(oldFile) == 0;
}

Bool File_CopyFromFdToFd(FileIODescriptor *src, FileIODescriptor *dst)
{
    uint8 buf[FILE_COPY_BLOCK_SIZE];
    for (;;) {
        size_t got;
        FileIOResult readResult = FileIO_Read(src, buf, sizeof buf, &got);
        if (readResult != FILEIO_SUCCESS && readResult != FILEIO_READ_ERROR_EOF) {
            Msg_Append(MSG_MAGIC "(msg.File.CopyFromFdToFd.read.failure)Read error: %s.\n\n",
                       FileIO_MsgError(readResult));
            return FALSE;
        }
        FileIOResult writeResult = FileIO_Write(dst, buf, got, NULL);
        if (writeResult != FILEIO_SUCCESS) {
            Msg_Append(MSG_MAGIC "(msg.File.CopyFromFdToFd.write.failure)Write error: %s.\n\n",
                       FileIO_MsgError(writeResult));
            return FALSE;
        }
        if (readResult == FILEIO_READ_ERROR_EOF) {
            return TRUE;
        }
    }
}

// Copies src into the open destination, closes it and removes it when anything failed.
static Bool FileCopyIntoNewFile(FileIODescriptor *src, FileIODescriptor *dst, ConstUnicode dstName)
{
    Bool copied = File_CopyFromFdToFd(src, dst);
    Bool closed = !FileIO_Close(dst);
    if (!closed) {
        Msg_Append(MSG_MAGIC
                   "(msg.File.CopyFromFdToName.close.failure)Unable to close the '%s' file: "
                   "%s.\n\n",
                   dstName, Err_ErrString());
    }
    if (!copied || !closed) {
        File_Unlink(dstName);
        return FALSE;
    }
    return TRUE;
}

static void FileAppendCreateFailure(ConstUnicode dstName, FileIOResult result)
{
    Msg_Append(MSG_MAGIC
               "(msg.File.CopyFromFdToName.create.failure)Unable to create a new '%s' file: "
               "%s.\n\n",
               dstName, FileIO_MsgError(result));
}

Bool File_CopyFromFdToName(FileIODescriptor *src, ConstUnicode dstName, int dstDispose)
{
    FileIODescriptor dst;
    FileIO_Invalidate(&dst);
    FileIOResult result = File_CreatePrompt(&dst, dstName, 0, dstDispose);
    if (result != FILEIO_SUCCESS) {
        if (result != FILEIO_CANCELLED) {
            FileAppendCreateFailure(dstName, result);
        }
        return FALSE;
    }
    return FileCopyIntoNewFile(src, &dst, dstName);
}

Bool File_CopyFromFd(FileIODescriptor *src, ConstUnicode dstName, Bool overwriteExisting)
{
    FileIODescriptor dst;
    FileIO_Invalidate(&dst);
    FileIOResult result =
        FileIO_Open(&dst, dstName, FILEIO_OPEN_ACCESS_WRITE,
                    overwriteExisting ? FILEIO_OPEN_CREATE_EMPTY : FILEIO_OPEN_CREATE_SAFE);
    if (result != FILEIO_SUCCESS) {
        FileAppendCreateFailure(dstName, result);
        return FALSE;
    }
    return FileCopyIntoNewFile(src, &dst, dstName);
}

Bool File_CopyFromNameToName(ConstUnicode srcName, ConstUnicode dstName, int dstDispose)
{
    FileIODescriptor src;
    FileIO_Invalidate(&src);
    FileIOResult result = FileIO_Open(&src, srcName, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
    if (result != FILEIO_SUCCESS) {
        Msg_Append(MSG_MAGIC
                   "(msg.File.CopyFromNameToName.open.failure)Unable to open the '%s' file for "
                   "read access: %s.\n\n",
                   srcName, FileIO_MsgError(result));
        return FALSE;
    }
    Bool copied = File_CopyFromFdToName(&src, dstName, dstDispose);
    if (FileIO_Close(&src)) {
        Msg_Append(MSG_MAGIC
                   "(msg.File.CopyFromNameToName.close.failure)Unable to close the '%s' file: "
                   "%s.\n\n",
                   srcName, Err_ErrString());
        return FALSE;
    }
    return copied;
}

Bool File_Copy(ConstUnicode srcName, ConstUnicode dstName, Bool overwriteExisting)
{
    FileIODescriptor src;
    FileIO_Invalidate(&src);
    FileIOResult result = FileIO_Open(&src, srcName, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
    if (result != FILEIO_SUCCESS) {
        Msg_Append(MSG_MAGIC
                   "(msg.File.Copy.open.failure)Unable to open the '%s' file for read access: "
                   "%s.\n\n",
                   srcName, FileIO_MsgError(result));
        return FALSE;
    }
    Bool copied = File_CopyFromFd(&src, dstName, overwriteExisting);
    if (FileIO_Close(&src)) {
        Msg_Append(MSG_MAGIC "(msg.File.Copy.close.failure)Unable to close the '%s' file: %s.\n\n",
                   srcName, Err_ErrString());
        return FALSE;
    }
    return copied;
}

FileIOResult File_CreatePrompt(FileIODescriptor *file, ConstUnicode pathName, int access,
                               int prompt)
{
    FileIOOpenAction action = FILEIO_OPEN_CREATE_SAFE;
    for (;;) {
        FileIOResult result =
            FileIO_Open(file, pathName, access | FILEIO_OPEN_ACCESS_WRITE, action);
        if (result != FILEIO_OPEN_ERROR_EXIST) {
            return result;
        }
        int answer = prompt;
        if (prompt == -1) {
            answer = Msg_Question(fileCreatePromptButtons, FILE_PROMPT_CANCEL,
                                  MSG_MAGIC
                                  "(msg.File.CreatePrompt.question)The file '%s' already exists.\n"
                                  "To overwrite the content of the file, select Overwrite.\n"
                                  "To retry the operation after you have moved the file to another "
                                  "location, select Retry.\n"
                                  "To cancel the operation, select Cancel.\n",
                                  pathName);
        }
        if (answer == FILE_PROMPT_CANCEL) {
            return FILEIO_CANCELLED;
        }
        if (answer == FILE_PROMPT_OVERWRITE) {
            action = FILEIO_OPEN_CREATE_EMPTY;
        }
    }
}

/*
 * Temporary files.
 */

int File_MakeTempEx(ConstUnicode dir, ConstUnicode fileName, Unicode *presult)
{
    if (dir == NULL || fileName == NULL || presult == NULL) {
        errno = EFAULT;
        return -1;
    }
    *presult = NULL;
    std::string base = std::string(dir) + "/" + fileName;
    for (uint32 var = 0; var < 0xFFFFFFFFu; var++) {
        std::string path = base + std::to_string(var);
        int fd = Posix_Open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        if (fd != -1) {
            *presult = FileNewString(path);
            return fd;
        }
        if (errno != EEXIST) {
            int savedErrno = errno;
            Msg_Append(MSG_MAGIC
                       "(msg.file.maketemp.openFailed)Failed to create temporary file \"%s\": "
                       "%s.\n",
                       path.c_str(), Err_ErrString());
            errno = savedErrno;
            return -1;
        }
    }
    Msg_Append(MSG_MAGIC
               "(msg.file.maketemp.fullNamespace)Failed to create temporary file \"%s\": The "
               "name space is full.\n",
               base.c_str());
    errno = EAGAIN;
    return -1;
}

int File_MakeTemp(ConstUnicode tag, Unicode *presult)
{
    Unicode dir;
    Unicode fileName;
    if (tag != NULL && File_IsFullPath(tag)) {
        File_GetPathName(tag, &dir, &fileName);
    } else {
        dir = File_GetTmpDir(TRUE);
        if (dir == NULL) {
            errno = ENOENT;
            return -1;
        }
        fileName = Unicode_Duplicate(tag == NULL ? "ombrix" : tag);
    }
    int fd = File_MakeTempEx(dir, fileName, presult);
    int savedErrno = errno;
    Unicode_Free(dir);
    Unicode_Free(fileName);
    errno = savedErrno;
    return fd;
}

/*
 * Other.
 */

void FileSleeper(uint32 msec)
{
    static thread_local uint32 jitterState;  // lock waiters sleep on many threads
    jitterState = jitterState * 1103515245u + 12345u;
    uint32 jitter = msec < 50 ? (jitterState & 1) : (jitterState & 3);
    uint64 total = (uint64)msec + jitter;
    struct timespec ts = {(time_t)(total / 1000), (long)(total % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

void file_StatsLog(unsigned int epoch, void (*logFunc)(const char *fmt, ...))
{
    // The module keeps no counters; there is nothing to print.
    UNUSED_VARIABLE(epoch);
    UNUSED_VARIABLE(logFunc);
}
