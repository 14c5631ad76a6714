#include "nfcFssrvr.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "nfcFssrvrInt.h"
#include "nfcInt.h"
#include "str.h"
#include "utilMem.h"

namespace {

const uint32 kSector = 512;

int NfcSendErrorMessage(NfcSession *session, int kind, int code, DiskLibError err, const char *fmt,
                        va_list args)
{
    char text[1024];
    Str_Vsnprintf(text, sizeof text, fmt, args);
    if (kind == 0) {
        NfcLogError("Sending diskLib error %d: %s\n", (int)err, text);
    } else {
        NfcLogError("Sending Nfc error %d: %s\n", code, text);
    }
    NfcMessage msg;
    NfcMsg_Init(&msg, NFC_ERROR);
    NfcMsg_Put32(&msg, 4, (uint32)kind);
    NfcMsg_Put32(&msg, 8, kind == 0 ? err : (uint32)code);
    NfcMsg_Put32(&msg, 12, (uint32)strlen(text) + 1);
    int sent = NfcFssrvrSendMsg(session, &msg);
    if (sent != NFC_SUCCESS) {
        NfcLogError("NfcSendErrorMessage: Error sending error message\n");
        return sent;
    }
    sent = NfcFssrvrSend(session, text, strlen(text) + 1);
    if (sent != NFC_SUCCESS) {
        NfcLogError("NfcSendErrorMessage: Error sending error message text\n");
    }
    return sent;
}

typedef NfcFssrvrDisk DiskSession;

uint8 *IoBuf(DiskSession *ds, size_t size)
{
    if (ds->io.size() < size || ds->io.empty()) {
        ds->io.assign(size > 0 ? size : 1, 0);  // an empty range still gets a buffer
    }
    return ds->io.data();
}

int GetGeometry(DiskSession *ds, int32 *fields)
{
    static const char *const keys[] = {"geometry.cylinders", "geometry.heads", "geometry.sectors"};
    static const char *const missing[] = {"Failed to get cylinders\n", "Failed to get heads\n",
                                          "Failed to get sectors\n"};
    for (int i = 0; i < 3; i++) {
        char *value = NULL;
        DiskLibError err = NfcDiskLib_DBGet(ds->disk, keys[i], &value);
        if (!NfcDiskLib_IsSuccess(err)) {
            return (int)err;
        }
        if (value == NULL) {
            NfcLogDebug("%s", missing[i]);
            return 0;
        }
        fields[i] = atoi(value);
        free(value);
    }
    return 0;
}

int ServeIo(DiskSession *ds, const NfcMessage *msg)
{
    NfcSession *session = ds->session;
    bool write = msg->bytes[4] != 0;
    uint64 offset = NfcMsg_Get64(msg, 8);
    uint32 length = NfcMsg_Get32(msg, 16);
    if (!NfcFssrvrRangeIsValid(ds, offset, length)) {
        NfcSendNfcError(session, NFC_BAD_REQUEST, "Disk range out of bounds: %llu+%u",
                        (unsigned long long)offset, length);
        return NfcSetError(session, NFC_BAD_REQUEST, "fssrvr", "Disk range out of bounds");
    }
    uint8 *buf = IoBuf(ds, length);
    if (write) {
        int code = NfcFssrvrRecvData(session, buf, length);
        if (code != NFC_SUCCESS) {
            NfcSendNfcError(session, code, "Failed to read data in write message");
            return code;
        }
        code = NfcFssrvrDiskWrite(ds, offset, length, buf);
        return code != NFC_SUCCESS ? code : NfcFssrvrSendMsg(session, msg);
    }
    int code = NfcFssrvrDiskRead(ds, offset, length, buf);
    if (code != NFC_SUCCESS) {
        return code;
    }
    code = NfcFssrvrSendMsg(session, msg);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcFssrvrRead: Failed to send reply message");
        return code;
    }
    NfcFssrvrSend(session, buf, length);
    return NFC_SUCCESS;
}

int ServeDDBEnum(DiskSession *ds)
{
    NfcLogDebug("NFcFssrvrDDBEnum: received DDBEnum request\n");
    char **keys = NfcDiskLib_DBEnum(ds->disk);
    std::string list;
    for (char **k = keys; k != NULL && *k != NULL; k++) {
        NfcLogDebug("NfcFssrvrDDBEnum: found key %s\n", *k);
        list.append(*k, strlen(*k) + 1);
        free(*k);
    }
    free(keys);
    NfcMessage reply;
    NfcMsg_Init(&reply, NFC_DISK_DDB_ENUM);
    NfcMsg_Put32(&reply, 4, (uint32)list.size());
    int code = NfcFssrvrSendMsg(ds->session, &reply);
    if (code == NFC_SUCCESS && !list.empty()) {
        code = NfcFssrvrSend(ds->session, list.data(), list.size());
    }
    return code;
}

// The key (and value) of a DDB request, bounded and with its last byte forced to zero.
int RecvDDBData(NfcSession *session, uint32 len, const char *emptyText, const char *recvLine,
                std::vector<char> *data)
{
    if (len == 0 || len > NFC_FSSRVR_MAX_DDB) {
        NfcSendNfcError(session, NFC_INVALID_ARGS, "%s", emptyText);
        return NfcSetError(session, NFC_INVALID_ARGS, "fssrvr", emptyText);
    }
    data->assign(len, '\0');
    int code = NfcFssrvrRecvData(session, data->data(), len);
    if (code != NFC_SUCCESS) {
        NfcLogError("%s, error = %d\n", recvLine, code);
        return code;
    }
    (*data)[len - 1] = '\0';
    return NFC_SUCCESS;
}

int ServeDDBGet(DiskSession *ds, const NfcMessage *msg)
{
    NfcSession *session = ds->session;
    std::vector<char> key;
    int code = RecvDDBData(session, NfcMsg_Get32(msg, 4), "Received DDBGet request with empty key!",
                           "NfcFssrvrDDBGet: recv failed to get keyname", &key);
    if (code != NFC_SUCCESS) {
        return code;
    }
    char *value = NULL;
    DiskLibError err = NfcDiskLib_DBGet(ds->disk, key.data(), &value);
    if (!NfcDiskLib_IsSuccess(err)) {
        return NfcSendDiskLibError(session, err, "Failed to get DDB value '%s': %s\n", key.data(),
                                   NfcDiskLib_ErrorText(err));
    }
    NfcMessage reply;
    NfcMsg_Init(&reply, NFC_DISK_DDB_GET);
    size_t valueLen = value != NULL ? strlen(value) + 1 : 0;
    NfcMsg_Put32(&reply, 4, (uint32)valueLen);
    code = NfcFssrvrSendMsg(session, &reply);
    if (code == NFC_SUCCESS && valueLen > 0) {
        code = NfcFssrvrSend(session, value, valueLen);
    }
    free(value);
    return code;
}

int ServeDDBSet(DiskSession *ds, const NfcMessage *msg)
{
    NfcSession *session = ds->session;
    uint32 len = NfcMsg_Get32(msg, 4);
    std::vector<char> data;
    int code = RecvDDBData(session, len, "Received DDBSet request with empty key/value!",
                           "NfcFssrvrDDBSet: recv failed to get key/value", &data);
    if (code != NFC_SUCCESS) {
        return code;
    }
    size_t keyLen = strlen(data.data());
    const char *refusal = keyLen == 0         ? "Received DDBSet request with zero-length key!"
                          : keyLen + 1 >= len ? "Received DDBSet request with no value!"
                                              : NULL;
    if (refusal != NULL) {
        NfcSendNfcError(session, NFC_INVALID_ARGS, "%s", refusal);
        return NfcSetError(session, NFC_INVALID_ARGS, "fssrvr", refusal);
    }
    const char *value = data.data() + keyLen + 1;
    DiskLibError err = NfcDiskLib_DBSet(ds->disk, data.data(), value);
    if (!NfcDiskLib_IsSuccess(err)) {
        NfcSendDiskLibError(session, err, "Failed to set DDB value %s to %s: %s\n", data.data(),
                            value, NfcDiskLib_ErrorText(err));
        return NfcSetError(session, NFC_SESSION_ERROR, "fssrvr", "DDB set failed");
    }
    NfcMessage reply;
    NfcMsg_Init(&reply, NFC_DISK_DDB_SET);
    return NfcFssrvrSendMsg(session, &reply);
}

// One request; *closed after a close that succeeded.
int ServeRequest(DiskSession *ds, const NfcMessage *msg, bool *closed)
{
    switch (NfcMsg_Type(msg)) {
        case NFC_PING:
            NfcLogDebug("Received ping message in fssrvr loop\n");
            return NFC_SUCCESS;
        case NFC_DISK_IO:
            return ServeIo(ds, msg);
        case NFC_DISK_CLOSE: {
            NfcLogDebug("Closing file\n");
            DiskLibError err = NfcDiskLib_Close(ds->disk);
            ds->disk = NULL;
            if (!NfcDiskLib_IsSuccess(err)) {
                NfcSendDiskLibError(ds->session, err,
                                    "NfcFssrvrCloseFile: failed to close disk file: %s (%d).\n",
                                    NfcDiskLib_ErrorText(err), (int)err);
                return NfcSetError(ds->session, NFC_DISKLIB_ERROR, "fssrvr", "close failed");
            }
            *closed = true;
            NfcMessage reply;
            NfcMsg_Init(&reply, NFC_DISK_CLOSE);
            return NfcFssrvrSendMsg(ds->session, &reply);
        }
        case NFC_DISK_DDB_ENUM:
            return ServeDDBEnum(ds);
        case NFC_DISK_DDB_GET:
            return ServeDDBGet(ds, msg);
        case NFC_DISK_DDB_SET:
            return ServeDDBSet(ds, msg);
        case NFC_DISK_MULTI_IO:
            return NfcFssrvrServeMultiIo(ds, msg);
        default:
            NfcSendNfcError(ds->session, NFC_INVALID_ARGS,
                            "Illegal message during fssrvr session, id = %d", NfcMsg_Type(msg));
            return NfcSetError(ds->session, NFC_INVALID_ARGS, "fssrvr", "Illegal message");
    }
}

int OpenDisk(DiskSession *ds, const NfcMessage *msg)
{
    NfcSession *session = ds->session;
    uint32 pathLen = NfcMsg_Get32(msg, 4);
    int flags = (int)NfcMsg_Get32(msg, 8);
    if (pathLen == 0 || pathLen > NFC_MAX_PATH_LEN) {
        NfcSendNfcError(session, NFC_BAD_REQUEST, "Disk path length out of range");
        return NfcSetError(session, NFC_BAD_REQUEST, "fssrvr", "Disk path length out of range");
    }
    std::vector<char> path(pathLen);
    int code = NfcFssrvrRecvData(session, path.data(), pathLen);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcFssrvrOpen: recv failed to get file url\n");
        return code;
    }
    path[pathLen - 1] = '\0';
    if (session->transferState != NFC_STATE_IDLE) {
        NfcSendNfcError(session, NFC_INVALID_ARGS,
                        "Cannot use fssrvr in session with transfer in progress");
        return NfcSetError(session, NFC_INVALID_ARGS, "fssrvr", "transfer in progress");
    }
    int access = (flags & 4) ? NFC_ACCESS_READ : NFC_ACCESS_READ | NFC_ACCESS_WRITE;
    if (!NfcCheckPermission(session, path.data(), access)) {
        NfcSendNfcError(session, NFC_NO_PERMISSION,
                        "NfcFssrvrOpen: permission check failed for file %s, access = %d",
                        path.data(), access);
        return NfcSetError(session, NFC_NO_PERMISSION, "fssrvr", path.data());
    }
    char *local = NfcFileLocalizePath(path.data());
    NfcLogDebug("NfcFssrvrOpen: opening file, url: '%s', local file: '%s'\n", path.data(), local);
    DiskLibError err = NfcDiskLib_Open(local, flags, NULL, &ds->disk);
    free(local);
    if (!NfcDiskLib_IsSuccess(err)) {
        ds->disk = NULL;
        NfcSendDiskLibError(session, err, "NfcFssrvrOpen: Failed to open '%s': %s.\n", path.data(),
                            NfcDiskLib_ErrorText(err));
        return NfcSetError(session, NFC_DISKLIB_ERROR, "fssrvr", "open failed");
    }
    uint64 allocated;
    int32 geometry[3] = {0, 0, 0};
    err = NfcDiskLib_GetInfo(ds->disk, &ds->capacity, &allocated);
    if (NfcDiskLib_IsSuccess(err)) {
        err = (DiskLibError)GetGeometry(ds, geometry);
    }
    if (!NfcDiskLib_IsSuccess(err)) {
        NfcSendDiskLibError(session, err, "NfcFssrvrOpen: Failed to get info for disk '%s': %s.\n",
                            path.data(), NfcDiskLib_ErrorText(err));
        return NfcSetError(session, NFC_DISKLIB_ERROR, "fssrvr", "disk information");
    }
    NfcLogDebug("len =  %lld, cly = %d, head = %d, sectors = %d\n",
                (long long)(ds->capacity * kSector), geometry[0], geometry[1], geometry[2]);
    NfcMessage reply;
    NfcMsg_Init(&reply, NFC_DISK_OPEN_REPLY);
    NfcMsg_Put64(&reply, 4, ds->capacity * kSector);
    NfcMsg_Put32(&reply, 12, kSector);
    NfcMsg_Put32(&reply, 16, (uint32)geometry[0]);
    NfcMsg_Put32(&reply, 20, (uint32)geometry[1]);
    NfcMsg_Put32(&reply, 24, (uint32)geometry[2]);
    return NfcFssrvrSendMsg(session, &reply);
}

}  // namespace

bool NfcFssrvrRangeIsValid(const NfcFssrvrDisk *ds, uint64 offset, uint64 length)
{
    return offset % kSector == 0 && length % kSector == 0 && length <= NFC_FSSRVR_MAX_IO &&
           offset / kSector <= ds->capacity && length / kSector <= ds->capacity - offset / kSector;
}

int NfcFssrvrDiskRead(NfcFssrvrDisk *ds, uint64 offset, uint32 length, uint8 *buf)
{
    if (length == 0) {
        return NFC_SUCCESS;  // nothing to read; buf may be none
    }
    uint64 sector = offset / kSector, count = length / kSector;
    NfcLogDebug("NfcFssrvrRead: reading %lld sectors  from %lld\n", (long long)count,
                (long long)sector);
    DiskLibError err = NfcDiskLib_Read(ds->disk, sector, count, buf);
    if (!NfcDiskLib_IsSuccess(err)) {
        NfcSendDiskLibError(
            ds->session, err, "NfcFssrvrRead: failed curSector = %lld, nSectors = %lld :%s (%d).\n",
            (long long)sector, (long long)count, NfcDiskLib_ErrorText(err), (int)err);
        return NfcSetError(ds->session, NFC_DISKLIB_ERROR, "fssrvr", "read failed");
    }
    return NFC_SUCCESS;
}

int NfcFssrvrDiskWrite(NfcFssrvrDisk *ds, uint64 offset, uint32 length, const uint8 *buf)
{
    if (length == 0) {
        return NFC_SUCCESS;
    }
    uint64 sector = offset / kSector, count = length / kSector;
    NfcLogDebug("NfcFssrvrWrite: writing %lld sectors to %lld\n", (long long)count,
                (long long)sector);
    DiskLibError err = NfcDiskLib_Write(ds->disk, sector, count, buf);
    if (!NfcDiskLib_IsSuccess(err)) {
        NfcSendDiskLibError(
            ds->session, err, "Write failed curSector = %lld, nSectors = %lld :%s (%d).\n",
            (long long)sector, (long long)count, NfcDiskLib_ErrorText(err), (int)err);
        return NfcSetError(ds->session, NFC_DISKLIB_ERROR, "fssrvr", "write failed");
    }
    return NFC_SUCCESS;
}

int NfcFssrvrSend(NfcSession *session, const void *bytes, size_t length)
{
    ssize_t sent =
        session->netOps != NULL ? session->netOps->write(session->netHandle, bytes, length) : -1;
    if (sent < 0 || (size_t)sent != length) {
        NfcLogError("NfcFssrvrSend: failed");
        return NfcSetError(session, NFC_NETWORK_ERROR, "NfcFssrvrSend", NfcNetErrorText(session));
    }
    return NFC_SUCCESS;
}

int NfcFssrvrRecv(NfcSession *session, void *buffer, size_t length, int timeoutMs)
{
    size_t got = 0;
    int code = session->netOps != NULL
                   ? session->netOps->read(session->netHandle, buffer, length, timeoutMs, &got)
                   : NFC_SESSION_ERROR;
    // A time-out inside a message is a broken message: waiting again would lose its start.
    if (code != NFC_SUCCESS && !(code == NFC_TIMEOUT && got > 0)) {
        NfcLogError("NfcFssrvrRecv: failed with code = %d\n", code);
        return NfcSetError(session, code, "NfcFssrvrRecv",
                           code == NFC_TIMEOUT ? "no data" : NfcNetErrorText(session));
    }
    if (got < length) {
        NfcLogError("NfcFssrvrRecv: message was too small!\n");
        return NfcSetError(session, NFC_NETWORK_ERROR, "NfcFssrvrRecv", "message was too small");
    }
    return NFC_SUCCESS;
}

int NfcSendNfcError(NfcSession *session, int code, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int sent = NfcSendErrorMessage(session, 1, code, 0, fmt, args);
    va_end(args);
    return sent;
}

int NfcSendDiskLibError(NfcSession *session, DiskLibError err, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int sent = NfcSendErrorMessage(session, 0, 0, err, fmt, args);
    va_end(args);
    return sent;
}

int NfcFssrvrOpen(NfcSession *session, const NfcMessage *openMsg)
{
    int fd;
    if (NfcNet_GetSockFd(session, &fd) == NFC_SUCCESS) {
        int one = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
            NfcLogDebug("NfcTurnOffNagle: setsockopt/TCP_NODELAY failedperformance degraded\n");
        }
    }
    DiskSession ds;
    ds.session = session;
    int code = OpenDisk(&ds, openMsg);
    bool closed = false;
    while (code == NFC_SUCCESS && !closed) {
        NfcMessage msg;
        code = NfcFssrvrRecvMsg(session, &msg, Nfc_GetSettings().requestTimeoutMs);
        if (code == NFC_TIMEOUT) {
            code = NFC_SUCCESS;  // an idle client: wait on
            continue;
        }
        if (code != NFC_SUCCESS) {
            NfcLogDebug("NfcFssrvr_Start: Failed to get message, quitting, NFC error = %d\n", code);
            break;
        }
        code = ServeRequest(&ds, &msg, &closed);
        if (code != NFC_SUCCESS) {
            NfcLogError("Failure on msg %d: %s\n", NfcMsg_Type(&msg), session->lastErrorText);
        }
    }
    if (ds.disk != NULL) {
        NfcDiskLib_Close(ds.disk);
    }
    return code;
}
