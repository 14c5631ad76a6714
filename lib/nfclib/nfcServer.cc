// The server side of a session: requests are answered one by one; a get is streamed one
// block per writable pass so that requests keep being read meanwhile.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "err.h"
#include "hostinfo.h"
#include "log.h"
#include "nfcFssrvr.h"
#include "nfcInt.h"
#include "utilMem.h"

namespace {

const VmTimeType kServerCbIntervalUS = 10000000;

struct ServerCtx {
    NfcSession *session;
    NfcProgressFn progress;
    void *progressData;
};

bool Busy(const NfcSession *s)
{
    return s->transferState != NFC_STATE_IDLE;
}

int Refuse(NfcSession *session, const char *what)
{
    NfcLogError("%s\n", what);
    return NfcSetError(session, NFC_BAD_REQUEST, "Server Loop", what);
}

// Reads and drops the bytes that follow a message the loop does not act on.
int Drain(NfcSession *session, uint32 size, uint32 limit)
{
    if (size > limit) {
        return Refuse(session, "announced data too large");
    }
    std::vector<uint8> sink(size);
    return NfcNet_Recv(session, sink.data(), size);
}

// A zero-terminated path of the announced length, bounded before anything is allocated.
int RecvPath(NfcSession *session, uint32 len, std::vector<char> *path)
{
    if (len == 0 || len > NFC_MAX_PATH_LEN) {
        return Refuse(session, "path length out of range");
    }
    path->assign(len, '\0');
    int code = NfcNet_Recv(session, path->data(), len);
    if (code != NFC_SUCCESS) {
        return code;
    }
    if ((*path)[len - 1] != '\0' || strlen(path->data()) == 0) {
        return Refuse(session, "path not terminated");
    }
    return NFC_SUCCESS;
}

void ReleaseCurrentFile(NfcSession *session)
{
    if (session->currentFile != NULL) {
        NfcFileClear(session->currentFile);
        free(session->currentFile);
        session->currentFile = NULL;
    }
    session->transferState = NFC_STATE_IDLE;
}

void WindUpTransfer(NfcSession *session)
{
    if (session->transferState == NFC_STATE_RECEIVING) {
        NfcFile_Delete(session->currentFile);
    } else if (session->transferState == NFC_STATE_SENDING) {
        NfcFileClose(session->currentFile);
    }
    ReleaseCurrentFile(session);
}

// Receives the path of a put or get, checks the permission it needs and opens it as the
// session's current file (owned by the session from here on, released on failure).
int OpenRequestedFile(NfcSession *session, uint32 pathLen, int type, NfcFile *file, const char *who)
{
    session->currentFile = file;
    int access = file->reading ? NFC_ACCESS_READ : NFC_ACCESS_WRITE;
    std::vector<char> path;
    int code = RecvPath(session, pathLen, &path);
    if (code != NFC_SUCCESS) {
        NfcLogError("%s: recv failed\n", who);
    } else if (!NfcCheckPermission(session, path.data(), access)) {
        NfcLogError("%s: permission check failed for file %s, access = %d", who, path.data(),
                    access);
        code = NfcSetError(session, NFC_NO_PERMISSION, who, path.data());
    } else if ((code = NfcFile_Open(session, path.data(), NULL, type, file)) != NFC_SUCCESS) {
        NfcLogError(file->reading ? "NfcStartFileSend : Failed to open file\n"
                                  : "NfcStartFileReceive: failed to open file\n");
    }
    if (code != NFC_SUCCESS) {
        ReleaseCurrentFile(session);
    }
    return code;
}

int ProcessPut(NfcSession *session, const NfcMessage *msg)
{
    int type = (int)NfcMsg_Get32(msg, 4);
    uint32 pathLen = NfcMsg_Get32(msg, 12);
    if (Busy(session)) {
        NfcLogError("NfcProcessPutFileMsg: ignoring new NFC_FILE_PUT");
        return Drain(session, pathLen, NFC_MAX_PATH_LEN);
    }
    NfcLogDebug("NfcServerLoop: Receving file of type %d\n", type);
    NfcFile *file = (NfcFile *)Util_SafeCalloc(1, sizeof *file);
    file->reading = 0;
    file->size = NfcMsg_Get64(msg, 16);
    file->usage = NfcMsg_Get64(msg, 24);
    file->flags = (int32)NfcMsg_Get32(msg, 8);
    int code = OpenRequestedFile(session, pathLen, type, file, "NfcProcessPutFileMsg");
    if (code != NFC_SUCCESS) {
        return code;
    }
    session->transferState = NFC_STATE_RECEIVING;
    return NFC_SUCCESS;
}

int ProcessFileData(ServerCtx *ctx)
{
    NfcSession *session = ctx->session;
    if (session->transferState != NFC_STATE_RECEIVING) {
        NfcLogError("NfcProcessFileDataMsg: data received when not in NFC_STATE_RECEIVING \n");
        return NfcSetError(session, NFC_SESSION_ERROR, "Server Loop", "Unexpected file data");
    }
    Bool done = FALSE;
    int code = NfcFile_ContinueReceive(session, ctx->progress, ctx->progressData, &done);
    if (!done) {
        return code;
    }
    if (code == NFC_SUCCESS) {
        NfcFileClose(session->currentFile);
        NfcLogDebug("NfcContinueFileReceive: Sending PUTFILE_DONE message");
        NfcMessage reply;
        NfcMsg_Init(&reply, NFC_PUTFILE_DONE);
        code = NfcSendMessage(session, &reply);
    } else {
        NfcFile_Delete(session->currentFile);
    }
    ReleaseCurrentFile(session);
    return code;
}

int NfcContinueSend(ServerCtx *ctx)
{
    Bool done = FALSE;
    int code = NfcFile_ContinueSend(ctx->session, ctx->progress, ctx->progressData, &done);
    if (done) {
        ReleaseCurrentFile(ctx->session);
    }
    return code;
}

int ProcessGet(ServerCtx *ctx, const NfcMessage *msg)
{
    NfcSession *session = ctx->session;
    int type = (int)NfcMsg_Get32(msg, 4);
    uint32 pathLen = NfcMsg_Get32(msg, 8);
    if (Busy(session)) {
        NfcLogError("NfcProcessGetFileMsg: ignoring new NFC_FILE_GET");
        return Drain(session, pathLen, NFC_MAX_PATH_LEN);
    }
    NfcLogDebug("NfcServerLoop: Sending file of type %d\n", type);
    NfcFile *file = (NfcFile *)Util_SafeCalloc(1, sizeof *file);
    file->reading = 1;
    int code = OpenRequestedFile(session, pathLen, type, file, "NfcProcessGetFileMsg");
    if (code != NFC_SUCCESS) {
        return code;
    }
    NfcMessage reply;
    NfcMsg_Init(&reply, NFC_FILE_PUT);
    NfcMsg_Put32(&reply, 4, (uint32)type);
    NfcMsg_Put32(&reply, 8, NfcMsg_Get32(msg, 12));
    NfcMsg_Put64(&reply, 16, file->size);
    NfcMsg_Put64(&reply, 24, file->usage);
    code = NfcSendMessage(session, &reply);
    if (code != NFC_SUCCESS) {
        NfcLogError("Nfc_PutFile: SENDING_FILE msg failed\n");
        NfcFileClose(file);
        ReleaseCurrentFile(session);
        return code;
    }
    session->transferState = NFC_STATE_SENDING;
    code = NfcContinueSend(ctx);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcStartFileSend: failed in first continue send \n");
    }
    return code;
}

// The little-endian error list: the failed indices and the terminator.
std::vector<uint8> ErrorList(const std::vector<uint16> &failed)
{
    std::vector<uint8> list;
    for (uint16 index : failed) {
        list.push_back((uint8)index);
        list.push_back((uint8)(index >> 8));
    }
    list.push_back(0xFF);
    list.push_back(0x00);
    return list;
}

int SendOpStatus(NfcSession *session, const std::vector<uint16> &failed, uint16 succeeded)
{
    std::vector<uint8> list = failed.empty() ? std::vector<uint8>() : ErrorList(failed);
    NfcLogDebug("Sending FileOpmsg: errorsize %d, failed %d, datasize %d succeeded %d",
                (int)list.size(), (int)failed.size(), 0, succeeded);
    NfcMessage reply;
    NfcMsg_Init(&reply, NFC_FILE_OP_STATUS);
    NfcMsg_Put32(&reply, 4, (uint32)list.size());
    NfcMsg_Put16(&reply, 12, (uint16)failed.size());
    NfcMsg_Put16(&reply, 14, succeeded);
    int code = NfcSendMessage(session, &reply);
    if (code == NFC_SUCCESS && !list.empty()) {
        code = NfcNet_Send(session, list.data(), list.size());
    }
    if (code != NFC_SUCCESS) {
        NfcLogError("Send reply to delete message failed");
    }
    return code;
}

// The paths of a received list: up to count, or to the first empty one.
std::vector<const char *> SplitPathList(const std::vector<char> &list, uint32 count)
{
    std::vector<const char *> paths;
    size_t pos = 0;
    while (paths.size() < count && pos < list.size() && list[pos] != '\0') {
        paths.push_back(list.data() + pos);
        pos += strlen(list.data() + pos) + 1;
    }
    return paths;
}

// Every path must pass the permission test; the first refusal is logged and handed back.
bool NfcCheckPaths(NfcSession *session, const std::vector<const char *> &paths, int access,
                   const char **refused)
{
    for (const char *path : paths) {
        if (!NfcCheckPermission(session, path, access)) {
            NfcLogError("permission check failed for file %s, access = %d", path, access);
            *refused = path;
            return false;
        }
    }
    return true;
}

struct PathListKind {
    int type;
    const char *name;     // in the log lines
    const char *routine;  // in the loop's line when the request fails
    int access;
    bool pairs;
};

const PathListKind kPathLists[] = {
    {NFC_FILE_DELETE, "NFC_FILE_DELETE", "delete", NFC_ACCESS_DELETE, false},
    {NFC_FILE_RENAME, "NFC_FILE_RENAME", "rename", NFC_ACCESS_RENAME, true},
    {NFC_FILE_COPY, "NFC_FILE_COPY", "copy", NFC_ACCESS_COPY, true},
    {NFC_FILE_CREATEDIR, "NFC_FILE_CREATEDIR", "mkdir", NFC_ACCESS_MKDIR, false},
};

const PathListKind &FindPathListKind(int type)
{
    for (const PathListKind &kind : kPathLists) {
        if (kind.type == type) {
            return kind;
        }
    }
    NOT_IMPLEMENTED();
}

// Acts on entry i of a request (one path, or a source and destination); true on success.
bool ActOnEntry(NfcSession *session, int type, int32 flags, const char *a, const char *b)
{
    switch (type) {
        case NFC_FILE_DELETE: {
            int fileType = NfcFileIsDisk(session, a);
            if (NfcFileDeleteLocal(a, fileType)) {
                NfcLogDebug("deleted file: %s", a);
                return true;
            }
            NfcLogError("unlink %s type=%d failed", a, fileType);
            return false;
        }
        case NFC_FILE_RENAME:
            if (NfcFile_Rename(session, a, b, NFC_FILE_RAW, 0x1, NULL) == NFC_SUCCESS) {
                NfcLogDebug("Renamed: '%s' to '%s'", a, b);
                return true;
            }
            NfcLogError("rename '%s' to '%s' failed", a, b);
            return false;
        case NFC_FILE_COPY:
            if (NfcFileCopyLocal(a, b, (flags & 1) != 0)) {
                NfcLogDebug("Copied: '%s' to '%s'", a, b);
                return true;
            }
            NfcLogError("Failed to copy '%s' to '%s'", a, b);
            return false;
        default:
            if (NfcFileMakeDirectory(a, (flags & 2) != 0)) {
                NfcLogDebug("Created directory: '%s'", a);
                return true;
            }
            NfcLogError("Failed to create dir '%s'", a);
            return false;
    }
}

// Delete, rename, copy and create-directory requests: every path must pass the permission
// test before the first one is acted on; the reply lists the entries that failed.
int ProcessPathList(NfcSession *session, const NfcMessage *msg, const PathListKind &kind)
{
    uint32 size = NfcMsg_Get32(msg, 4);
    int32 flags = (int32)NfcMsg_Get32(msg, 8);
    uint16 count = NfcMsg_Get16(msg, 12);
    if (Busy(session)) {
        NfcLogError("ignoring new %s", kind.name);
        return Drain(session, size, NFC_MAX_PATH_LIST);
    }
    NfcLogDebug("%s msg values: size=%d count=%d", kind.name, (int)size, count);
    if (kind.pairs && count % 2 != 0) {
        NfcLogError("number of paths must be even");
        return NfcSetError(session, NFC_INVALID_ARGS, kind.name, "number of paths must be even");
    }
    if (size == 0 || size > NFC_MAX_PATH_LIST) {
        return Refuse(session, "path list size out of range");
    }
    std::vector<char> list(size);
    int code = NfcNet_Recv(session, list.data(), size);
    if (code != NFC_SUCCESS) {
        NfcLogError("recv failed");
        return code;
    }
    if (list[size - 1] != '\0') {
        return Refuse(session, "path list not terminated");
    }
    std::vector<const char *> paths = SplitPathList(list, count);
    const char *refused = NULL;
    if (!NfcCheckPaths(session, paths, kind.access, &refused)) {
        return NfcSetError(session, NFC_NO_PERMISSION, kind.name, refused);
    }
    std::vector<uint16> failed;
    uint16 succeeded = 0;
    size_t step = kind.pairs ? 2 : 1;
    for (size_t i = 0; i + step <= paths.size(); i += step) {
        const char *second = kind.pairs ? paths[i + 1] : NULL;
        if (ActOnEntry(session, kind.type, flags, paths[i], second)) {
            succeeded++;
        } else {
            failed.push_back((uint16)(i / step));
        }
    }
    return SendOpStatus(session, failed, succeeded);
}

// A record's path of the announced length: none for 0, else zero-terminated.
int RecvInfoPath(NfcSession *session, int32 len, std::vector<char> *path)
{
    path->clear();
    if (len == 0) {
        return NFC_SUCCESS;
    }
    if (len < 0) {
        return Refuse(session, "path length out of range");
    }
    return RecvPath(session, (uint32)len, path);
}

// Answers NFC_PUTFILES_INFO and NFC_GETFILES_INFO: all records are read and evaluated, then
// sent back in order with their paths.
int NfcProcessFilesInfoMsg(NfcSession *session, const NfcMessage *msg, int type)
{
    uint32 count = NfcMsg_Get32(msg, 4);
    if (count > NFC_MAX_FILE_INFOS) {
        return Refuse(session, "too many file info records");
    }
    if (Busy(session)) {
        // The records cannot be skipped without reading them: the stream ends here.
        NfcLogError("NfcProcessFilesInfoMsg: ignoring new file info message");
        return NfcSetError(session, NFC_UNSUPPORTED, "Server Loop", "Busy with a transfer");
    }
    struct Record {
        NfcFileInfo info;
        std::vector<char> src, dst;
    };
    std::vector<Record> records(count);
    int code = NFC_SUCCESS;
    for (Record &r : records) {
        uint8 wire[NFC_FILE_INFO_SIZE];
        if ((code = NfcNet_Recv(session, wire, sizeof wire)) != NFC_SUCCESS ||
            (NfcFileInfo_Decode(wire, &r.info),
             (code = RecvInfoPath(session, r.info.srcPathLen, &r.src)) != NFC_SUCCESS) ||
            (code = RecvInfoPath(session, r.info.dstPathLen, &r.dst)) != NFC_SUCCESS) {
            NfcLogError("NfcProcessFilesInfoMsg: recv failed\n");
            return code;
        }
        r.info.srcPath = r.src.empty() ? NULL : r.src.data();
        r.info.dstPath = r.dst.empty() ? NULL : r.dst.data();
        if (type == NFC_GETFILES_INFO) {
            code = r.info.srcPath != NULL ? NfcFile_GetInfo(session, NULL, &r.info)
                                          : (r.info.status = 1, NFC_SUCCESS);
        } else {
            code = NfcFileCheckFreeSpace(session, &r.info);
        }
    }
    for (Record &r : records) {
        uint8 wire[NFC_FILE_INFO_SIZE];
        NfcFileInfo_Encode(&r.info, wire);
        int sent = NfcNet_Send(session, wire, sizeof wire);
        if (sent == NFC_SUCCESS && !r.src.empty()) {
            sent = NfcNet_Send(session, r.src.data(), r.src.size());
        }
        if (sent == NFC_SUCCESS && !r.dst.empty()) {
            sent = NfcNet_Send(session, r.dst.data(), r.dst.size());
        }
        if (sent != NFC_SUCCESS) {
            NfcLogError("NfcProcessFilesInfoMsg: Error sending reply\n");
            return sent;
        }
    }
    return code;
}

void ProcessErrorMsg(NfcSession *session, const NfcMessage *msg)
{
    int errorCode = (int)NfcMsg_Get32(msg, 8);
    uint32 len = NfcMsg_Get32(msg, 12);
    std::vector<char> text(MIN(len, (uint32)NFC_MAX_ERROR_TEXT) + 1, '\0');
    if (len > NFC_MAX_ERROR_TEXT || NfcNet_Recv(session, text.data(), len) != NFC_SUCCESS) {
        NfcLogError("NfcServerLoop: error %d received, failed to read message\n", errorCode);
        return;
    }
    NfcLogError("NfcServerLoop: error: %d:%s\n", errorCode, text.data());
}

// Handles one request; *end when the loop is over (with the returned code).
int Dispatch(ServerCtx *ctx, const NfcMessage *msg, bool *end)
{
    NfcSession *session = ctx->session;
    int type = NfcMsg_Type(msg);
    int code = NFC_SUCCESS;
    *end = false;
    switch (type) {
        case NFC_FILE_PUT:
            code = ProcessPut(session, msg);
            *end = code != NFC_SUCCESS;
            if (*end) {
                NfcLogError("NfcServerLoop: receive failed, quitting\n");
            }
            break;
        case NFC_FILE_GET:
            code = ProcessGet(ctx, msg);
            *end = code != NFC_SUCCESS;
            if (*end) {
                NfcLogError("NfcServerLoop: receive failed, quitting\n");
            }
            break;
        case NFC_SESSION_COMPLETE:
            NfcLogDebug("NfcServerLoop: Received session complete\n");
            *end = true;
            break;
        case NFC_RATE_CONTROL:
            NfcLogDebug("NfcServerLoop: Received rate control MaxMbps: %d\n",
                        (int)NfcMsg_Get32(msg, 4));
            session->peerRatePresent = TRUE;
            session->peerRateMbps = NfcMsg_Get32(msg, 4);
            break;
        case NFC_FILE_DATA:
            code = ProcessFileData(ctx);
            *end = code != NFC_SUCCESS;
            if (*end) {
                NfcLogError("NfcServerLoop: failed to receive file data \n");
            }
            break;
        case NFC_PING:
            NfcLogDebug("Received ping message\n");
            break;
        case NFC_ERROR:
            ProcessErrorMsg(session, msg);
            break;
        case NFC_FILE_DELETE:
        case NFC_FILE_RENAME:
        case NFC_FILE_COPY:
        case NFC_FILE_CREATEDIR:
            code = ProcessPathList(session, msg, FindPathListKind(type));
            *end = code != NFC_SUCCESS;
            if (*end) {
                NfcLogError("NfcServerLoop: file %s routine failed",
                            FindPathListKind(type).routine);
            }
            break;
        case NFC_PUTFILES_INFO:
        case NFC_GETFILES_INFO:
            NfcLogDebug("NfcServerLoop: Got a %s info message\n",
                        type == NFC_PUTFILES_INFO ? "putfiles" : "getfiles");
            code = NfcProcessFilesInfoMsg(session, msg, type);
            if (code != NFC_SUCCESS) {
                NfcLogError("NfcServerLoop: Error in %s\n",
                            type == NFC_PUTFILES_INFO ? "putFilesInfo" : "getFilesInfo");
                // Each record's outcome travels in its status; a failure here is one of the
                // stream (cut, refused sizes, busy), which cannot be read on from.
                *end = true;
            }
            break;
        case NFC_DISK_OPEN:
            NfcLogDebug("NfcServerLoop: Received fssrvr open message\n");
            code = NfcFssrvrOpen(session, msg);
            *end = code != NFC_SUCCESS;
            if (*end) {
                NfcLogError("NfcServerLoop: fssrvr failed with NFC error code = %d\n", code);
            }
            break;
        case NFC_DISK_MULTI_IO:
        case NFC_DISK_ALLOC_CHUNKS:
            // Their data follows on the stream; without a handler the stream cannot be resumed.
            NfcLogError("NfcServerLoop: request %d is not served here\n", type);
            code = NfcSetError(session, NFC_UNSUPPORTED, "Server Loop", "Request not served");
            *end = true;
            break;
        default:
            break;
    }
    return code;
}

}  // namespace

void Nfc_SetServerCallback(NfcSession *session, NfcServerCallback cb, void *data)
{
    session->serverCb = cb;
    session->serverCbData = data;
}

static int RunLoop(ServerCtx *ctx)
{
    NfcSession *session = ctx->session;
    int fd;
    int code = NfcNet_GetSockFd(session, &fd);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcServerLoop: no socket to serve\n");
        return code;
    }
    VmTimeType lastCb = Hostinfo_SystemTimerUS();
    VmTimeType lastRequest = lastCb;
    bool seenRequest = false;
    VmTimeType requestTimeoutUS = (VmTimeType)Nfc_GetSettings().requestTimeoutMs * 1000;
    for (;;) {
        VmTimeType now = Hostinfo_SystemTimerUS();
        if (!seenRequest && !Busy(session) && now - lastRequest > requestTimeoutUS) {
            Warning("NfcServerLoop: Timeout waiting for NFC request\n");
            NfcLogError("NfcServerLoop: Timeout waiting for NFC request\n");
            return NfcSetError(session, NFC_TIMEOUT, "Server Loop",
                               "Timeout waiting for NFC request");
        }
        if (NfcTerminateRequested(session->terminate)) {
            NfcLogError("NfcServerLoop: Termination requested\n");
            return NfcSetError(session, NFC_SESSION_TERMINATED, "Exiting server loop",
                               "Termination requested");
        }
        if (session->serverCb != NULL && now - lastCb > kServerCbIntervalUS) {
            if (!session->serverCb(session->serverCbData)) {
                NfcLogError("NfcServerLoop: NfcServerCB failed !\n");
                return NfcSetError(session, NFC_SESSION_TERMINATED, "Server Loop",
                                   "Stopped by the server callback");
            }
            lastCb = now;
        }
        struct pollfd pfd = {
            fd, (short)(POLLIN | (session->transferState == NFC_STATE_SENDING ? POLLOUT : 0)), 0};
        int ready = poll(&pfd, 1, 50);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            NfcLogError("NfcServerLoop: select failed: %s \n", Err_ErrString());
            return NfcSetError(session, NFC_NETWORK_ERROR, "Server Loop", Err_ErrString());
        }
        if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) {
            NfcLogDebug("NfcServerLoop: sockFd ready for READ \n");
            NfcMessage msg;
            code = NfcGetMessage(session, &msg);
            if (code != NFC_SUCCESS) {
                NfcLogError("NfcServerLoop: Failed to get message, quitting\n");
                return code;
            }
            bool end;
            code = Dispatch(ctx, &msg, &end);
            if (end) {
                return code;
            }
            seenRequest = true;
            if (!Busy(session)) {
                lastRequest = Hostinfo_SystemTimerUS();
            }
        }
        if ((pfd.revents & POLLOUT) && session->transferState == NFC_STATE_SENDING) {
            NfcLogDebug("NfcServerLoop: Continuing sending file\n");
            code = NfcContinueSend(ctx);
            if (code != NFC_SUCCESS) {
                NfcLogError("NfcServerLoop: failed to continue send \n");
                return code;
            }
        }
    }
}

int NfcServerLoop(NfcSession *session, NfcProgressFn progress, void *progressData)
{
    ServerCtx ctx = {session, progress, progressData};
    int code = RunLoop(&ctx);
    if (session->currentFile != NULL || Busy(session)) {
        WindUpTransfer(session);
    }
    return code;
}
