#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "file.h"
#include "nfcInt.h"
#include "utilMem.h"

const NfcFileOps *NfcFileGetOps(int type)
{
    switch (type) {
        case NFC_FILE_RAW:
            NfcLogDebug("NfcFileGetOps: using raw fns\n");
            return &NfcFileRawOps;
        case NFC_FILE_TEXT:
            NfcLogDebug("NfcFileGetOps: using txt fns\n");
            return &NfcFileTxtOps;
        case NFC_FILE_DISK:
            NfcLogDebug("NfcFileGetOps: using dsk fns\n");
            return &NfcFileDskOps;
        default:
            return NULL;
    }
}

int NfcFileClose(NfcFile *file)
{
    if (file->impl != NULL) {
        file->ops->close(file->impl);
        file->impl = NULL;
    }
    return NFC_SUCCESS;
}

void NfcFileClear(NfcFile *file)
{
    free(file->createdPath);
    memset(file, 0, sizeof *file);
}

static const char *KindErrorText(const NfcFile *file)
{
    return file->ops != NULL ? file->ops->errorText(file->impl) : "File not open";
}

int NfcFile_Open(NfcSession *session, const char *path, const char *passphrase, int type,
                 NfcFile *file)
{
    char *local = NfcFileLocalizePath(path);
    NfcLogDebug("NfcFile_Open: Local filename = '%s'\n", local);
    file->session = session;
    file->ops = NfcFileGetOps(type);
    if (file->ops == NULL) {
        free(local);
        return NfcSetError(session, NFC_INVALID_ARGS, "File open failed", "Unknown file type");
    }
    NfcFileOpenParams params = {file->reading, file->size, file->usage, file->flags};
    char *created = NULL;
    int code = file->ops->open(local, passphrase, &file->impl, &params, &created);
    free(local);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcFile_Open: Open failed:\n");
        NfcSetError(session, code, "File open failed", KindErrorText(file));
        NfcFileClose(file);
        if (created != NULL) {
            file->ops->deleteFile(created);  // created, then failed to open: leave nothing
            free(created);
        }
        return code;
    }
    if (!file->reading) {
        file->createdPath = created;
        return NFC_SUCCESS;
    }
    free(created);
    code = file->ops->stat(file->impl, &file->size, &file->usage);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcFile_Open: stat failed:\n");
        NfcSetError(session, code, "Failed to get file size / disk usage", KindErrorText(file));
        NfcFileClose(file);
    }
    return code;
}

int NfcFile_Delete(NfcFile *file)
{
    int code = NfcFileClose(file);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcFile_Delete: Failed to close");
        return code;
    }
    if (file->createdPath != NULL && file->ops != NULL) {
        NfcLogDebug("NfcFile_Delete: Deleting file '%s'\n", file->createdPath);
        code = file->ops->deleteFile(file->createdPath);
        if (code != NFC_SUCCESS) {
            NfcSetError(file->session, code, "Failed to delete file", KindErrorText(file));
        }
    }
    return code;
}

int NfcFileSendMessage(NfcSession *session, const void *data, uint32 length)
{
    uint8 head[NFC_MESSAGE_SIZE + 8];
    NfcMessage msg;
    NfcMsg_Init(&msg, NFC_FILE_DATA);
    memcpy(head, msg.bytes, NFC_MESSAGE_SIZE);
    NfcPutLE32(head + NFC_MESSAGE_SIZE, NFC_FILE_BLOCK_MAGIC);
    NfcPutLE32(head + NFC_MESSAGE_SIZE + 4, length);
    int code = NfcNet_Send(session, head, sizeof head);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcFileSendMessage: hdr send failed: \n");
        return NfcSetError(session, code, "Failed to send header message", session->lastErrorText);
    }
    code = length == 0 ? NFC_SUCCESS : NfcNet_Send(session, data, length);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcFileSendMessage: data send failed: \n");
        return NfcSetError(session, code, "Failed to send data message", "");
    }
    return NFC_SUCCESS;
}

int NfcFileRecvMessage(NfcSession *session, void *buffer, uint32 *length)
{
    uint8 head[8];
    int code = NfcNet_Recv(session, head, sizeof head);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcFileRecvMessage: hdr recv failed: \n");
        return NfcSetError(session, code, "Failed to receive header message", "");
    }
    uint32 magic = NfcGetLE32(head);
    uint32 len = NfcGetLE32(head + 4);
    if (magic != NFC_FILE_BLOCK_MAGIC) {
        NfcLogError("NfcFileRecvMessage: hdr magic mismatch: magic = 0x%x\n", magic);
        return NfcSetError(session, NFC_INVALID_ARGS, "File header magic mismatch", "");
    }
    if (len > *length) {
        NfcLogError("NfcFileRecvMessage: data length too big. len = %d, max = %d\n", (int)len,
                    (int)*length);
        return NfcSetError(session, NFC_INVALID_ARGS, "file data block too big", "");
    }
    *length = len;
    code = NfcNet_Recv(session, buffer, len);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcFileRecvMessage: data recv failed. retval = %d, expected %d\n", code,
                    (int)len);
        return NfcSetError(session, code, "Failed to receive data", "");
    }
    return NFC_SUCCESS;
}

// Reads one buffer from the file and sends it as a block; *ended after the end block.
static int SendOneBlock(NfcFile *file, uint8 *buf, size_t size, NfcProgressFn progress, void *data,
                        Bool *ended, const char *who)
{
    ssize_t n = file->ops->read(file->impl, buf, size);
    if (n < 0) {
        NfcLogError("%s: read failed\n", who);
        return NfcSetError(file->session, NFC_FILE_ERROR, "Failed to read the file",
                           KindErrorText(file));
    }
    NfcLogDebug("%s: about to send %d bytes from file\n", who, (int)n);
    int code = NfcFileSendMessage(file->session, buf, (uint32)n);
    if (code != NFC_SUCCESS) {
        return code;
    }
    *ended = n == 0;
    if (*ended) {
        NfcLogDebug("%s: got eof \n", who);
        NfcLogDebug("%s: apparently file was succesfully sent\n", who);
        if (progress != NULL) {
            progress(data, 100);
        }
        return NFC_SUCCESS;
    }
    if (progress != NULL && !progress(data, file->ops->progress(file->impl))) {
        return NfcSetError(file->session, NFC_SESSION_TERMINATED, who,
                           "Request cancelled by caller");
    }
    return NFC_SUCCESS;
}

int NfcFile_Send(NfcFile *file, NfcProgressFn progress, void *data)
{
    NfcLogDebug("NfcFile_Send: start\n");
    size_t size;
    uint8 *buf = (uint8 *)NfcAllocIoBuffer(file->session, &size);
    int code;
    Bool ended = FALSE;
    do {
        code = SendOneBlock(file, buf, size, progress, data, &ended, "NfcFile_Send");
    } while (code == NFC_SUCCESS && !ended);
    if (code != NFC_SUCCESS) {
        NfcLogError("%s\n", file->session->lastErrorText);
    }
    NfcFileClose(file);
    free(buf);
    return code;
}

int NfcFile_ContinueSend(NfcSession *session, NfcProgressFn progress, void *data, Bool *done)
{
    NfcFile *file = session->currentFile;
    size_t size;
    uint8 *buf = (uint8 *)NfcAllocIoBuffer(session, &size);
    Bool ended = FALSE;
    int code = SendOneBlock(file, buf, size, progress, data, &ended, "NfcFile_ContinueSend");
    free(buf);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcFile_ContinueSend: failed to send next file portion \n");
    }
    *done = code != NFC_SUCCESS || ended;
    if (*done) {
        NfcFileClose(file);
    }
    return code;
}

// Writes one received block and reports progress.
static int WriteBlock(NfcFile *file, const uint8 *buf, uint32 len, NfcProgressFn progress,
                      void *data, const char *who)
{
    NfcLogDebug("%s: about to write %d bytes to file\n", who, (int)len);
    ssize_t written = file->ops->write(file->impl, buf, len, progress, data);
    if (written != (ssize_t)len) {
        NfcLogError("%s: write failed. expected %d, got %d\n", who, (int)len, (int)written);
        return NfcSetError(file->session, NFC_FILE_ERROR, "Failed to write to the target file",
                           KindErrorText(file));
    }
    if (progress != NULL && !progress(data, file->ops->progress(file->impl))) {
        return NfcSetError(file->session, NFC_SESSION_TERMINATED, who,
                           "Request cancelled by caller");
    }
    return NFC_SUCCESS;
}

int NfcFile_Receive(NfcFile *file, NfcProgressFn progress, void *data)
{
    NfcSession *session = file->session;
    size_t size;
    uint8 *buf = (uint8 *)NfcAllocIoBuffer(session, &size);
    int code;
    for (;;) {
        NfcMessage msg;
        code = NfcGetMessage(session, &msg);
        if (code != NFC_SUCCESS) {
            NfcLogError("NfcFile_Receive: Failed to get message\n");
            NfcSetError(session, code, "NfcFile_Receive: Failed to get message",
                        KindErrorText(file));
            break;
        }
        int type = NfcMsg_Type(&msg);
        if (type == NFC_PING) {
            continue;
        }
        if (type != NFC_FILE_DATA) {
            NfcLogError("NfcFile_Receive: Unexpecetd message type %d\n", type);
            code =
                type == NFC_SESSION_COMPLETE
                    ? NfcSetError(session, NFC_SESSION_TERMINATED,
                                  "NfcFile_Receive: Server canceled receive", "")
                    : NfcSetError(session, NFC_INVALID_ARGS,
                                  "NfcFile_Receive: canceling file receive", "Unexpected message");
            break;
        }
        uint32 len = (uint32)size;
        code = NfcFileRecvMessage(session, buf, &len);
        if (code != NFC_SUCCESS || len == 0) {
            NfcLogDebug("NfcFileRecvMessage returned: retval = %d, len = %d\n", code, (int)len);
            break;
        }
        code = WriteBlock(file, buf, len, progress, data, "NfcFile_Receive");
        if (code != NFC_SUCCESS) {
            break;
        }
    }
    free(buf);
    if (code != NFC_SUCCESS) {
        NfcLogError("%s\n", session->lastErrorText);
    } else {
        NfcLogDebug("NfcFile_Receive: Apparently, file was succesfully received\n");
    }
    return code;
}

int NfcFile_ContinueReceive(NfcSession *session, NfcProgressFn progress, void *data, Bool *done)
{
    NfcFile *file = session->currentFile;
    size_t size;
    uint8 *buf = (uint8 *)NfcAllocIoBuffer(session, &size);
    uint32 len = (uint32)size;
    int code = NfcFileRecvMessage(session, buf, &len);
    *done = TRUE;
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcFile_ContinueReceive: failed to Recv message \n");
    } else if (len == 0) {
        NfcLogDebug("NfcFile_ContinueReceive: reached EOF \n");
    } else {
        code = WriteBlock(file, buf, len, progress, data, "NfcFile_ContinueReceive");
        *done = code != NFC_SUCCESS;
    }
    free(buf);
    return code;
}

int NfcFile_GetInfo(NfcSession *session, const char *passphrase, NfcFileInfo *info)
{
    info->status = 0;
    NfcFile file = {};
    file.reading = 1;
    if (NfcFile_Open(session, info->srcPath, passphrase, info->type, &file) != NFC_SUCCESS) {
        NfcLogError("NfcFile_GetInfo: Failed to open file\n");
        info->status = 1;
        NfcFileClear(&file);
        return NFC_SUCCESS;
    }
    file.ops->getInfo(file.impl, info);
    NfcFileClose(&file);
    NfcFileClear(&file);
    return NFC_SUCCESS;
}

int NfcFileIsDisk(NfcSession *session, const char *path)
{
    (void)session;
    char *local = NfcFileLocalizePath(path);
    NfcDiskHandle disk = NULL;
    DiskLibError err = NfcDiskLib_Open(local, 0x1d, NULL, &disk);
    free(local);
    if (!NfcDiskLib_IsSuccess(err)) {
        return NFC_FILE_RAW;
    }
    NfcDiskLib_Close(disk);
    return NFC_FILE_DISK;
}

Bool NfcFileDeleteLocal(const char *path, int type)
{
    if (path == NULL) {
        return FALSE;
    }
    char *local = NfcFileLocalizePath(path);
    Bool ok;
    if (!File_Exists(local)) {
        ok = TRUE;
    } else if (type == NFC_FILE_RAW || type == NFC_FILE_TEXT) {
        ok = File_UnlinkNoFollow(local) == 0;
    } else if (type == NFC_FILE_DISK) {
        ok = NfcDiskLib_IsSuccess(NfcDiskLib_Unlink(local, NULL));
    } else {
        NfcLogError("Can't delete file, unknown file type %d for file %s", type, local);
        ok = FALSE;
    }
    free(local);
    return ok;
}

static int RenamePlain(NfcSession *session, const char *src, const char *dst, int flags,
                       const NfcFileCallbacks *callbacks)
{
    if (strcmp(src, dst) == 0) {
        return NFC_SUCCESS;
    }
    if (!File_Exists(src)) {
        return NfcSetError(session, NFC_FILE_MISSING, src, "");
    }
    if (File_Exists(dst)) {
        if (File_IsDirectory(src) != File_IsDirectory(dst)) {
            return NfcSetError(session, NFC_BAD_REQUEST, src, "");
        }
        if (File_IsDirectory(dst) || !(flags & 0x1)) {
            return NfcSetError(session, NFC_FILE_EXISTS, src, "");
        }
    }
    if (rename(src, dst) != 0) {
        NfcLogError("NfcFile_Rename: rename() failed; trying explicit move ...");
        return NfcFile_MoveExplicit(session, src, dst, flags, FALSE, callbacks);
    }
    return NFC_SUCCESS;
}

// Across file systems a disk is cloned and the source deleted; otherwise the disk library
// renames it with all its extents.
static int RenameDisk(NfcSession *session, const char *src, const char *dst, int flags,
                      const NfcFileCallbacks *callbacks)
{
    char *srcFs = File_GetUniqueFileSystemID(src);
    char *dstDir = NULL;
    if (File_Exists(dst)) {
        dstDir = Util_SafeStrdup(dst);
    } else {
        char *base = NULL;
        File_GetPathName(dst, &dstDir, &base);
        free(base);
    }
    char *dstFs = File_GetUniqueFileSystemID(dstDir);
    if (srcFs == NULL || dstFs == NULL) {
        NfcLogError("NfcFile_Rename: unable to get file system id for %s",
                    srcFs == NULL ? src : dst);
    }
    Bool sameFs = srcFs == NULL || dstFs == NULL || strcmp(srcFs, dstFs) == 0;
    free(srcFs);
    free(dstFs);
    free(dstDir);
    if (!sameFs) {
        int32 creation = 0;
        int code = NfcFile_GetCreationFlags(src, NFC_FILE_DISK, &creation);
        if (code != NFC_SUCCESS) {
            return NfcSetError(session, code, src, "");
        }
        NfcFileCallbacks none = {};
        const NfcFileCallbacks *cb = callbacks != NULL ? callbacks : &none;
        code = NfcFile_Clone(session, src, NULL, dst, NFC_FILE_DISK,
                             (flags & 0x1) ? creation | 0x10 : creation, cb->start,
                             cb->startData, cb->progress, cb->progressData);
        if (code != NFC_SUCCESS) {
            return code;
        }
        DiskLibError err = NfcDiskLib_Unlink(src, NULL);
        if (!NfcDiskLib_IsSuccess(err)) {
            NfcLogError("NfcFile_Rename: failed to remove %s after copy : %s", src,
                        NfcDiskLib_ErrorText(err));
            return NfcSetError(session, NFC_DISKLIB_ERROR, src, NfcDiskLib_ErrorText(err));
        }
        return NFC_SUCCESS;
    }
    DiskLibError err = NfcDiskLib_Rename(src, dst, NULL);
    int code = NfcDiskLibErrToNfcErr(err);
    if (code == NFC_DISKLIB_ERROR) {
        NfcLogError("Can't rename Virtual Disk %s->%s, 0x%x, %s", src, dst, err,
                    NfcDiskLib_ErrorText(err));
    }
    if (code != NFC_SUCCESS) {
        NfcSetError(session, code, src, "");
    }
    return code;
}

int NfcFile_Rename(NfcSession *session, const char *src, const char *dst, int type, int flags,
                   const NfcFileCallbacks *callbacks)
{
    if (src == NULL || dst == NULL) {
        return NfcSetError(session, NFC_BAD_REQUEST, "NfcFile_Rename", "");
    }
    char *from = NfcFileLocalizePath(src);
    char *to = NfcFileLocalizePath(dst);
    int code;
    if (type == NFC_FILE_RAW || type == NFC_FILE_TEXT) {
        code = RenamePlain(session, from, to, flags, callbacks);
    } else if (type == NFC_FILE_DISK) {
        code = RenameDisk(session, from, to, flags, callbacks);
    } else {
        code = NfcSetError(session, NFC_BAD_REQUEST, "NfcFile_Rename", "Unknown file type");
    }
    free(from);
    free(to);
    return code;
}

Bool NfcFileCopyLocal(const char *src, const char *dst, Bool overwrite)
{
    char *from = NfcFileLocalizePath(src);
    char *to = NfcFileLocalizePath(dst);
    Bool ok = strcmp(from, to) == 0 || File_Copy(from, to, overwrite);
    free(from);
    free(to);
    return ok;
}

Bool NfcFileMakeDirectory(const char *path, Bool withParents)
{
    char *local = NfcFileLocalizePath(path);
    Bool ok = withParents ? File_CreateDirectoryHierarchy(local) : File_CreateDirectory(local);
    free(local);
    return ok;
}

int NfcFileCheckFreeSpace(NfcSession *session, NfcFileInfo *info)
{
    (void)session;
    info->status = 0;
    uint64 needed;
    if (info->type == NFC_FILE_DISK) {
        needed = NfcGetLE64(info->kindInfo + (NfcGetLE32(info->kindInfo) != 0 ? 4 : 12));
    } else {
        needed = NfcGetLE64(info->kindInfo);
    }
    char *local = NfcFileLocalizePath(info->dstPath != NULL ? info->dstPath : "");
    uint64 free = File_GetFreeSpace(local, FALSE);
    ::free(local);
    if (free < needed) {
        info->status = 3;
    }
    return NFC_SUCCESS;
}

void NfcFileInfo_Encode(const NfcFileInfo *info, uint8 *wire)
{
    memset(wire, 0, NFC_FILE_INFO_SIZE);
    NfcPutLE32(wire, (uint32)info->status);
    NfcPutLE32(wire + 4, (uint32)info->type);
    NfcPutLE32(wire + 8, (uint32)info->srcPathLen);
    NfcPutLE32(wire + 16, (uint32)info->dstPathLen);
    memcpy(wire + 24, info->kindInfo, sizeof info->kindInfo);
}

void NfcFileInfo_Decode(const uint8 *wire, NfcFileInfo *info)
{
    info->status = (int32)NfcGetLE32(wire);
    info->type = (int32)NfcGetLE32(wire + 4);
    info->srcPathLen = (int32)NfcGetLE32(wire + 8);
    info->dstPathLen = (int32)NfcGetLE32(wire + 16);
    memcpy(info->kindInfo, wire + 24, sizeof info->kindInfo);
}

int NfcFile_Stream(NfcSession *src, void *unused, NfcSession *dst, const char *dstName,
                   uint64 totalSize, NfcAcceptFn start, void *startData, NfcProgressFn progress,
                   void *progressData)
{
    (void)unused;
    if (start != NULL && !start(dstName, startData)) {
        return NfcSetError(src, NFC_SESSION_TERMINATED, "NfcFile_Stream",
                           "Request cancelled by caller");
    }
    size_t size;
    uint8 *buf = (uint8 *)NfcAllocIoBuffer(src, &size);
    int code = NFC_SUCCESS;
    if (size < NFC_DEFAULT_BUFFER_SIZE) {
        code = NfcSetError(src, NFC_SESSION_TERMINATED, "NfcFile_Stream", "Buffer too small");
    }
    uint64 count = 0;
    int percent = 0;
    while (code == NFC_SUCCESS) {
        NfcMessage msg;
        if ((code = NfcGetMessage(src, &msg)) != NFC_SUCCESS) {
            NfcLogError("Nfc_StreamFile: Failed to get message from source\n");
            break;
        }
        int type = NfcMsg_Type(&msg);
        if (type == NFC_PING) {
            continue;
        }
        if (type != NFC_FILE_DATA) {
            NfcLogError("NfcFile_Stream: Unexpected message type %d\n", type);
            code =
                type == NFC_SESSION_COMPLETE
                    ? NfcSetError(src, NFC_SESSION_TERMINATED,
                                  "NfcFile_Stream: Server cancelled receive", "")
                    : NfcSetError(src, NFC_INVALID_ARGS, "NfcFile_Stream: Cancelling file receive",
                                  "Unexpected message");
            break;
        }
        uint32 len = NFC_DEFAULT_BUFFER_SIZE;
        if ((code = NfcFileRecvMessage(src, buf, &len)) != NFC_SUCCESS ||
            (code = NfcFileSendMessage(dst, buf, len)) != NFC_SUCCESS) {
            break;
        }
        if (len > 0) {
            count += len;
            percent = totalSize == 0 ? 100 : (int)(count * 100 / totalSize);
        }
        if (progress != NULL && !progress(progressData, percent)) {
            code = NfcSetError(src, NFC_SESSION_TERMINATED, "NfcFile_Stream",
                               "Request cancelled by caller");
            break;
        }
        if (len == 0) {
            NfcLogDebug("NfcFile_Stream: Apparently, file was successfully received\n");
            break;
        }
    }
    if (code != NFC_SUCCESS) {
        NfcLogError("%s\n", src->lastErrorText);
    }
    free(buf);
    return code;
}
