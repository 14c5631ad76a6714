// The local counterparts of the client requests, for sessions that work on this host only.
#include <stdlib.h>

#include "file.h"
#include "nfcInt.h"

int NfcLocalDeleteFile(const char *path, int type, Bool recursive)
{
    if (!File_Exists(path)) {
        return NFC_FILE_MISSING;
    }
    if (File_IsDirectory(path)) {
        Bool ok = recursive ? File_DeleteDirectoryTree(path) : File_DeleteEmptyDirectory(path);
        return ok ? NFC_SUCCESS : NFC_FILE_ERROR;
    }
    return NfcFileDeleteLocal(path, type) ? NFC_SUCCESS : NFC_FILE_ERROR;
}

int NfcLocalRenameFile(NfcSession *session, const char *src, const char *dst, int type, int flags,
                       const NfcFileCallbacks *callbacks)
{
    int code = NfcFile_Rename(session, src, dst, type, flags, callbacks);
    if (code != NFC_SUCCESS) {
        NfcSetError(session, code, src, "");
    }
    return code;
}

// The flags that recreate the source as it is, replacing an existing destination if asked.
static int CopyFlags(const char *src, int type, Bool overwrite, int32 *flags)
{
    int code = NfcFile_GetCreationFlags(src, type, flags);
    if (overwrite) {
        *flags |= 0x10;
    }
    return code;
}

int NfcLocalCopyFile(NfcSession *session, const char *src, const char *dst, int type,
                     Bool overwrite, const NfcFileCallbacks *callbacks)
{
    int32 flags = 0;
    int code = CopyFlags(src, type, overwrite, &flags);
    if (code != NFC_SUCCESS) {
        return code;
    }
    NfcFileCallbacks none = {};
    const NfcFileCallbacks *cb = callbacks != NULL ? callbacks : &none;
    return NfcFile_LocalCopy(session, src, NULL, dst, type, flags, cb->start, cb->startData,
                             cb->progress, cb->progressData);
}

int NfcFileRenameByClone(NfcSession *session, const char *src, const char *dst, int type,
                         int flags, const NfcFileCallbacks *callbacks)
{
    int32 creation = 0;
    int code = CopyFlags(src, type, (flags & 0x1) != 0, &creation);
    if (code != NFC_SUCCESS) {
        return code;
    }
    NfcFileCallbacks none = {};
    const NfcFileCallbacks *cb = callbacks != NULL ? callbacks : &none;
    return NfcFile_Clone(session, src, NULL, dst, type, creation, cb->start, cb->startData,
                         cb->progress, cb->progressData);
}

int NfcLocalCopy(NfcSession *session, const char *src, int openFlags, const char *dst, int type,
                 int creationFlags, const NfcFileCallbacks *callbacks)
{
    (void)openFlags;  // local files open by their kind alone
    NfcFileCallbacks none = {};
    const NfcFileCallbacks *cb = callbacks != NULL ? callbacks : &none;
    return NfcFile_LocalCopy(session, src, NULL, dst, type, creationFlags, cb->start,
                             cb->startData, cb->progress, cb->progressData);
}

int NfcLocalCreateDir(const char *path, Bool createParents)
{
    if (File_Exists(path)) {
        return NFC_PATH_EXISTS;
    }
    if (createParents) {
        return File_CreateDirectoryHierarchy(path) ? NFC_SUCCESS : NFC_FILE_ERROR;
    }
    if (File_CreateDirectory(path)) {
        return NFC_SUCCESS;
    }
    char *dir = NULL, *base = NULL;
    File_GetPathName(path, &dir, &base);
    Bool parentExists = dir != NULL && (*dir == '\0' || File_IsDirectory(dir));
    free(dir);
    free(base);
    return parentExists ? NFC_FILE_ERROR : NFC_BAD_REQUEST;
}

int NfcLocalGetFileInfo(NfcSession *session, int openFlags, NfcFileInfo *info)
{
    (void)openFlags;
    return NfcFile_GetInfo(session, NULL, info);
}

int NfcLocalPutFileCheck(NfcSession *session, NfcFileInfo *info)
{
    return NfcFileCheckFreeSpace(session, info);
}
