// The file layer: one open file of a transfer, driven through its kind's operations table.
#pragma once

#include "nfc.h"

typedef struct NfcFileOpenParams {
    uint8 reading;
    uint64 size;
    uint64 usage;
    int32 flags;
} NfcFileOpenParams;

#define NFC_FILE_INFO_SIZE 48
#define NFC_MAX_FILE_INFOS 4096

// The files-info record; the path references stay on this side.
typedef struct NfcFileInfo {
    int32 status;
    int32 type;
    int32 srcPathLen;
    char *srcPath;
    int32 dstPathLen;
    char *dstPath;
    uint8 kindInfo[24];  // bytes 24-47 of the wire record
} NfcFileInfo;

typedef struct NfcFileOps {
    int (*open)(const char *path, const char *passphrase, void **impl,
                const NfcFileOpenParams *params, char **createdPath);
    void (*close)(void *impl);
    ssize_t (*read)(void *impl, uint8 *buffer, size_t size);
    ssize_t (*write)(void *impl, const uint8 *data, size_t length, NfcProgressFn progress,
                     void *progressData);
    int (*stat)(void *impl, uint64 *size, uint64 *usage);
    int (*progress)(void *impl);
    const char *(*errorText)(void *impl);
    int (*deleteFile)(const char *path);
    void (*getInfo)(void *impl, NfcFileInfo *info);
    // Copies the open source into a new destination of the same kind by the kind's own means.
    int (*clone)(void *impl, const char *dstPath, const NfcFileOpenParams *params,
                 NfcProgressFn progress, void *progressData);
} NfcFileOps;

// The callbacks of copies and moves: start (asked once with the destination) and progress.
typedef struct NfcFileCallbacks {
    NfcAcceptFn start;
    void *startData;
    NfcProgressFn progress;
    void *progressData;
} NfcFileCallbacks;

typedef struct NfcFile {
    void *impl;
    NfcSession *session;
    const NfcFileOps *ops;
    uint64 size;
    uint64 usage;
    int32 flags;
    uint8 reading;
    char *createdPath;
} NfcFile;

const NfcFileOps *NfcFileGetOps(int type);
extern const NfcFileOps NfcFileRawOps;
extern const NfcFileOps NfcFileTxtOps;
extern const NfcFileOps NfcFileDskOps;

int NfcFile_Open(NfcSession *session, const char *path, const char *passphrase, int type,
                 NfcFile *file);
int NfcFileClose(NfcFile *file);
void NfcFileClear(NfcFile *file);
int NfcFile_Delete(NfcFile *file);
int NfcFileSendMessage(NfcSession *session, const void *data, uint32 length);
// After an NFC_FILE_DATA message: one block of at most *length bytes; *length gets its size.
int NfcFileRecvMessage(NfcSession *session, void *buffer, uint32 *length);
int NfcFile_Send(NfcFile *file, NfcProgressFn progress, void *data);
int NfcFile_Receive(NfcFile *file, NfcProgressFn progress, void *data);
int NfcFile_ContinueSend(NfcSession *session, NfcProgressFn progress, void *data, Bool *done);
int NfcFile_ContinueReceive(NfcSession *session, NfcProgressFn progress, void *data, Bool *done);
// Passes the blocks of a get on the source session to a put on the destination session.
int NfcFile_Stream(NfcSession *src, void *unused, NfcSession *dst, const char *dstName,
                   uint64 totalSize, NfcAcceptFn start, void *startData, NfcProgressFn progress,
                   void *progressData);
int NfcFile_GetInfo(NfcSession *session, const char *passphrase, NfcFileInfo *info);
int NfcFileCheckFreeSpace(NfcSession *session, NfcFileInfo *info);
// The 48-byte wire form of a record (path references 0) and back (they stay untouched).
void NfcFileInfo_Encode(const NfcFileInfo *info, uint8 *wire);
void NfcFileInfo_Decode(const uint8 *wire, NfcFileInfo *info);
int NfcFileIsDisk(NfcSession *session, const char *path);
Bool NfcFileDeleteLocal(const char *path, int type);
int NfcFile_Rename(NfcSession *session, const char *src, const char *dst, int type, int flags,
                   const NfcFileCallbacks *callbacks);
// Opens the source and lets its kind copy it into a new destination (flags: creation flags).
int NfcFile_Clone(NfcSession *session, const char *srcPath, const char *passphrase,
                  const char *dstPath, int type, int flags, NfcAcceptFn start, void *startData,
                  NfcProgressFn progress, void *progressData);
// Copies a file block by block, or a directory tree, on this host.
int NfcFile_LocalCopy(NfcSession *session, const char *srcPath, const char *passphrase,
                      const char *dstPath, int type, int flags, NfcAcceptFn start,
                      void *startData, NfcProgressFn progress, void *progressData);
// Moves (or with copyOnly copies) a raw file or a whole directory tree; callbacks may be NULL.
int NfcFile_MoveExplicit(NfcSession *session, const char *src, const char *dst, int flags,
                         Bool copyOnly, const NfcFileCallbacks *callbacks);
// Local counterparts of the client requests (no network).
int NfcLocalDeleteFile(const char *path, int type, Bool recursive);
int NfcLocalRenameFile(NfcSession *session, const char *src, const char *dst, int type, int flags,
                       const NfcFileCallbacks *callbacks);
int NfcLocalCopyFile(NfcSession *session, const char *src, const char *dst, int type,
                     Bool overwrite, const NfcFileCallbacks *callbacks);
int NfcFileRenameByClone(NfcSession *session, const char *src, const char *dst, int type,
                         int flags, const NfcFileCallbacks *callbacks);
int NfcLocalCopy(NfcSession *session, const char *src, int openFlags, const char *dst, int type,
                 int creationFlags, const NfcFileCallbacks *callbacks);
int NfcLocalCreateDir(const char *path, Bool createParents);
int NfcLocalGetFileInfo(NfcSession *session, int openFlags, NfcFileInfo *info);
int NfcLocalPutFileCheck(NfcSession *session, NfcFileInfo *info);
// The creation flags that recreate an existing file of the type as it is.
int NfcFile_GetCreationFlags(const char *path, int type, int32 *flags);
Bool NfcFileCopyLocal(const char *src, const char *dst, Bool overwrite);
Bool NfcFileMakeDirectory(const char *path, Bool withParents);
