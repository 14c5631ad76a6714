#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bitvector.h"
#include "nfcFssrvr.h"
#include "nfcFssrvrInt.h"
#include "nfcInt.h"
#include "utilMem.h"

namespace {

// The server's NFC_ERROR: kind 1 carries an NFC code, kind 0 a disk-library error (code 10).
int NfcFssrvrReadError(NfcSession *session, const NfcMessage *msg, DiskLibError *dlErr)
{
    int kind = (int)NfcMsg_Get32(msg, 4);
    uint32 code = NfcMsg_Get32(msg, 8);
    uint32 len = NfcMsg_Get32(msg, 12);
    std::vector<char> text(1, '\0');
    if (len > 0 && len <= NFC_MAX_ERROR_TEXT) {
        text.assign(len + 1, '\0');
        if (NfcFssrvrRecvData(session, text.data(), len) != NFC_SUCCESS) {
            text.assign(1, '\0');
        }
    }
    // A code of 0 would report the failed exchange as a success.
    bool known = kind == 1 ? code > NFC_SUCCESS && code <= NFC_COMPRESSION_FAILED : code != 0;
    if (!known) {
        NfcLogError("NfcFssrvr_DiskOpen: received unknown error %d of kind %d from server: %s\n",
                    (int)code, kind, text.data());
        return NfcSetError(session, NFC_SESSION_ERROR, "File-system server", text.data());
    }
    if (kind == 1) {
        NfcLogError("NfcFssrvr_DiskOpen: received NFC error %d from server: %s\n", (int)code,
                    text.data());
        return NfcSetError(session, (int)code, "File-system server", text.data());
    }
    if (dlErr != NULL) {
        *dlErr = code;
    }
    NfcLogError("NfcFssrvr_DiskOpen: received diskLib error %d from server: %s\n", (int)code,
                text.data());
    return NfcSetError(session, NFC_DISKLIB_ERROR, "File-system server", text.data());
}

}  // namespace

int NfcFssrvrExchange(NfcSession *session, const NfcMessage *request, const void *data, size_t len,
                      int expected, NfcMessage *reply, DiskLibError *dlErr, const char *who)
{
    int code = NfcFssrvrSendMsg(session, request);
    if (code == NFC_SUCCESS && len > 0) {
        code = NfcFssrvrSend(session, data, len);
    }
    if (code != NFC_SUCCESS) {
        NfcLogError("%s: failed to send request, error = %d\n", who, code);
        return code;
    }
    do {
        code = NfcFssrvrRecvMsg(session, reply, Nfc_GetSettings().readTimeoutMs);
    } while (code == NFC_SUCCESS && NfcMsg_Type(reply) == NFC_PING);
    if (code != NFC_SUCCESS) {
        NfcLogError("%s: failed to receive reply, error = %d\n", who, code);
        return code;
    }
    if (NfcMsg_Type(reply) == NFC_ERROR) {
        return NfcFssrvrReadError(session, reply, dlErr);
    }
    if (NfcMsg_Type(reply) != expected) {
        NfcLogError("%s: received unexpected message %d from server\n", who, NfcMsg_Type(reply));
        return NfcSetError(session, NFC_SESSION_ERROR, who, "Unexpected message");
    }
    return NFC_SUCCESS;
}

namespace {

// A zero-terminated reply of len bytes, bounded before it is allocated.
int RecvTerminated(NfcSession *session, uint32 len, std::vector<char> *out, const char *who)
{
    if (len > NFC_FSSRVR_MAX_DDB) {
        return NfcSetError(session, NFC_SESSION_ERROR, who, "Reply too large");
    }
    out->assign(len, '\0');
    int code = NfcFssrvrRecvData(session, out->data(), len);
    if (code != NFC_SUCCESS) {
        NfcLogError("%s: failed to receive reply buffer, error = %d\n", who, code);
        return code;
    }
    if (len > 0 && (*out)[len - 1] != '\0') {
        NfcLogError("%s: reply message improperly terminated\n", who);
        return NfcSetError(session, NFC_SESSION_ERROR, who, "reply improperly terminated");
    }
    return NFC_SUCCESS;
}

}  // namespace

int NfcFssrvr_DiskOpen(NfcSession *session, const char *path, int openFlags,
                       NfcFssrvrGeometry *geometry, DiskLibError *dlErr)
{
    NfcLogDebug("NfcFssrvr_DiskOpen: opening %s, flags = %d\n", path, openFlags);
    NfcSettings settings = Nfc_GetSettings();
    NfcMessage msg, reply;
    NfcMsg_Init(&msg, NFC_DISK_OPEN);
    NfcMsg_Put32(&msg, 4, (uint32)strlen(path) + 1);
    NfcMsg_Put32(&msg, 8, (uint32)openFlags);
    NfcMsg_Put32(&msg, 20, (uint32)settings.fssrvrValue1);
    NfcMsg_Put32(&msg, 24, (uint32)settings.fssrvrValue2);
    int code = NfcFssrvrExchange(session, &msg, path, strlen(path) + 1, NFC_DISK_OPEN_REPLY, &reply,
                                 dlErr, "NfcFssrvr_DiskOpen");
    if (code != NFC_SUCCESS) {
        return code;
    }
    geometry->capacity = NfcMsg_Get64(&reply, 4);
    geometry->sectorSize = (int32)NfcMsg_Get32(&reply, 12);
    geometry->cylinders = (int32)NfcMsg_Get32(&reply, 16);
    geometry->heads = (int32)NfcMsg_Get32(&reply, 20);
    geometry->sectors = (int32)NfcMsg_Get32(&reply, 24);
    return NFC_SUCCESS;
}

int NfcFssrvr_DiskIo(NfcSession *session, Bool write, uint64 offset, uint32 length, void *buffer,
                     DiskLibError *dlErr)
{
    NfcLogDebug("NfcFssrvr_DiskIo: write = %d, offset = %lld, length = %d\n", write,
                (long long)offset, (int)length);
    NfcMessage msg, reply;
    NfcMsg_Init(&msg, NFC_DISK_IO);
    msg.bytes[4] = write ? 1 : 0;
    NfcMsg_Put64(&msg, 8, offset);
    NfcMsg_Put32(&msg, 16, length);
    int code = NfcFssrvrExchange(session, &msg, buffer, write ? length : 0, NFC_DISK_IO, &reply,
                                 dlErr, "NfcFssrvr_DiskIo");
    if (code != NFC_SUCCESS || write) {
        return code;
    }
    code = NfcFssrvrRecvData(session, buffer, length);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcFssrvr_DiskIo: failed to receive read data\n");
    }
    return code;
}

int NfcFssrvr_Close(NfcSession *session, DiskLibError *dlErr)
{
    NfcLogDebug("NfcFssrvr_Close: Closing file.\n");
    NfcMessage msg, reply;
    NfcMsg_Init(&msg, NFC_DISK_CLOSE);
    return NfcFssrvrExchange(session, &msg, NULL, 0, NFC_DISK_CLOSE, &reply, dlErr,
                             "NfcFssrvr_Close");
}

int NfcFssrvr_DDBEnum(NfcSession *session, NfcFssrvrDDBKeys *keys)
{
    keys->count = 0;
    keys->keys = NULL;
    NfcMessage msg, reply;
    NfcMsg_Init(&msg, NFC_DISK_DDB_ENUM);
    int code = NfcFssrvrExchange(session, &msg, NULL, 0, NFC_DISK_DDB_ENUM, &reply, NULL,
                                 "NfcFssrvr_DDBEnum");
    uint32 size = NfcMsg_Get32(&reply, 4);
    if (code != NFC_SUCCESS || size == 0) {
        return code;
    }
    std::vector<char> list;
    if ((code = RecvTerminated(session, size, &list, "NfcFssrvr_DDBEnum")) != NFC_SUCCESS) {
        return code;
    }
    for (char c : list) {
        keys->count += c == '\0';
    }
    keys->keys = (char **)Util_SafeCalloc(keys->count, sizeof(char *));
    size_t pos = 0;
    for (int i = 0; i < keys->count; i++) {
        keys->keys[i] = Util_SafeStrdup(list.data() + pos);
        pos += strlen(list.data() + pos) + 1;
    }
    return NFC_SUCCESS;
}

void NfcFssrvr_FreeDDBKeys(NfcFssrvrDDBKeys *keys)
{
    for (int i = 0; i < keys->count; i++) {
        free(keys->keys[i]);
    }
    free(keys->keys);
    keys->count = 0;
    keys->keys = NULL;
}

int NfcFssrvr_DDBGet(NfcSession *session, const char *key, char **value, DiskLibError *dlErr)
{
    *value = NULL;
    NfcMessage msg, reply;
    NfcMsg_Init(&msg, NFC_DISK_DDB_GET);
    NfcMsg_Put32(&msg, 4, (uint32)strlen(key) + 1);
    int code = NfcFssrvrExchange(session, &msg, key, strlen(key) + 1, NFC_DISK_DDB_GET, &reply,
                                 dlErr, "NfcFssrvr_DDBGet");
    uint32 len = NfcMsg_Get32(&reply, 4);
    if (code != NFC_SUCCESS) {
        return code;
    }
    if (len == 0) {
        NfcLogDebug("NfcFssrvr_DDBGet: %s ddb entry was not found\n", key);
        return NFC_SUCCESS;
    }
    std::vector<char> data;
    if ((code = RecvTerminated(session, len, &data, "NfcFssrvr_DDBGet")) != NFC_SUCCESS) {
        return code;
    }
    *value = Util_SafeStrdup(data.data());
    return NFC_SUCCESS;
}

int NfcFssrvr_DDBSet(NfcSession *session, const char *key, const char *value, DiskLibError *dlErr)
{
    std::string data = std::string(key) + '\0' + value + '\0';
    NfcMessage msg, reply;
    NfcMsg_Init(&msg, NFC_DISK_DDB_SET);
    NfcMsg_Put32(&msg, 4, (uint32)data.size());
    return NfcFssrvrExchange(session, &msg, data.data(), data.size(), NFC_DISK_DDB_SET, &reply,
                             dlErr, "NfcFssrvr_DDBSet");
}

int NfcFssrvr_GetAllocatedSectorChunks(NfcSession *session, uint32 first, uint32 second,
                                       uint64 *chunkSize, BitVector **chunks)
{
    static const char who[] = "NfcFssrvr_GetAllocatedSectorChunks";
    if (chunkSize == NULL || chunks == NULL) {
        return NfcSetError(session, NFC_BAD_REQUEST, who, "Invalid arguments");
    }
    *chunks = NULL;
    NfcMessage msg, reply;
    NfcMsg_Init(&msg, NFC_DISK_ALLOC_CHUNKS);
    NfcMsg_Put32(&msg, 4, second);
    NfcMsg_Put32(&msg, 8, first);
    int code = NfcFssrvrExchange(session, &msg, NULL, 0, NFC_DISK_ALLOC_CHUNKS, &reply, NULL, who);
    if (code != NFC_SUCCESS) {
        return code;
    }
    uint64 size = NfcMsg_Get64(&reply, 12);
    int32 encoding = (int32)NfcMsg_Get32(&reply, 20);
    uint32 words = NfcMsg_Get32(&reply, 24);
    NfcLogDebug("%s: sending reply {chunkSize=%llu, bitvectorSize=%ul encoding=%d}\n", who,
                (unsigned long long)size, words, encoding);
    if (encoding != 0) {
        NfcLogError("%s: received vector encoding, expected %d got %d\n", who, 0, encoding);
        return NfcSetError(session, NFC_SESSION_ERROR, who, "Unexpected vector encoding");
    }
    // The peer's word count is bounded before anything is allocated for it.
    if (words > 0x1FFFFFFF || (uint64)words * 4 > NFC_FSSRVR_MAX_IO) {
        NfcLogError("%s: received unexpected bv, size %d > INT_MAX from server\n", who, (int)words);
        return NfcSetError(session, NFC_NO_MEMORY, who, "Bit vector too large");
    }
    BitVector *vector = BitVector_Alloc((size_t)words * 32);
    if (vector == NULL) {
        NfcLogError("%s: allocation failure\n", who);
        return NfcSetError(session, NFC_SESSION_ERROR, who, "allocation failure");
    }
    std::vector<uint8> bytes((size_t)words * 4);
    code = bytes.empty() ? NFC_SUCCESS : NfcFssrvrRecvData(session, bytes.data(), bytes.size());
    if (code != NFC_SUCCESS) {
        NfcLogError("%s: failed to receive bv of size %d, error = %d\n", who, (int)words, code);
        BitVector_Free(vector);
        return code;
    }
    for (uint32 i = 0; i < words; i++) {
        vector->words[i] = NfcGetLE32(&bytes[(size_t)i * 4]);
    }
    *chunkSize = size;
    *chunks = vector;
    return NFC_SUCCESS;
}
