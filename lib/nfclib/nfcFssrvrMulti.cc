// Multi-range disk requests: the client's request object and the server's two handlers.
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "log.h"
#include "nfcFssrvr.h"
#include "nfcFssrvrInt.h"
#include "nfcInt.h"
#include "utilMem.h"

namespace {

const size_t kReadEntry = 12;
const size_t kWriteEntry = 16;

struct Entry {
    uint64 offset;
    uint32 length;
    std::vector<uint8> data;  // a write's data, deflated when the request compresses
};

}  // namespace

struct NfcFssrvrRequest {
    Bool write;
    Bool compress;
    std::vector<Entry> entries;
    uint64 total = 0;
    std::vector<uint8> result;
    size_t cursor = 0;
    uint64 position = 0;
};

Bool NfcFssrvrCompress(const uint8 *in, size_t len, uint8 *out, size_t capacity, size_t *outLen)
{
    uLongf destLen = capacity;
    int rc = compress2(out, &destLen, in, len, 1);
    if (rc != Z_OK) {
        NfcLogError("NfcFssrvrCompress: failed to deflate, error = %d\n", rc);
        return FALSE;
    }
    *outLen = destLen;
    return TRUE;
}

Bool NfcFssrvrDecompress(const uint8 *in, size_t len, uint8 *out, size_t capacity, size_t *outLen)
{
    uLongf destLen = capacity;
    uLong srcLen = len;
    int rc = uncompress2(out, &destLen, in, &srcLen);
    if (rc != Z_OK || srcLen != len) {
        NfcLogError("NfcFssrvrDecompress: failed to inflate, error = %d\n", rc);
        return FALSE;
    }
    *outLen = destLen;
    return TRUE;
}

NfcFssrvrRequest *NfcFssrvr_NewMultiRequest(Bool write, Bool compress)
{
    NfcFssrvrRequest *request = new NfcFssrvrRequest;
    request->write = write;
    request->compress = compress;
    return request;
}

Bool NfcFssrvr_AddRead(NfcFssrvrRequest *request, uint64 offset, uint32 length)
{
    if (request == NULL || request->write) {
        Log("NfcFssrvr_AddRead: Invalid arguments.\n");
        return FALSE;
    }
    if (request->total + length > NFC_FSSRVR_MAX_IO) {
        Log("NfcFssrvr_AddRead: Exceeded max request size.\n");
        return FALSE;
    }
    request->entries.push_back(Entry{offset, length, {}});
    request->total += length;
    return TRUE;
}

Bool NfcFssrvr_AddWrite(NfcFssrvrRequest *request, uint64 offset, uint32 length, const void *data)
{
    if (request == NULL || !request->write || data == NULL) {
        Log("NfcFssrvr_AddWrite: Invalid arguments.\n");
        return FALSE;
    }
    if (request->total + length > NFC_FSSRVR_MAX_IO) {
        Log("NfcFssrvr_AddWrite: exceeded max request size.\n");
        return FALSE;
    }
    Entry entry{offset, length, {}};
    const uint8 *bytes = (const uint8 *)data;
    if (request->compress) {
        entry.data.resize(length);
        size_t packed;
        if (!NfcFssrvrCompress(bytes, length, entry.data.data(), length, &packed)) {
            return FALSE;  // the deflated form does not fit into the entry's length
        }
        entry.data.resize(packed);
    } else {
        entry.data.assign(bytes, bytes + length);
    }
    request->entries.push_back(std::move(entry));
    request->total += length;
    return TRUE;
}

static std::vector<uint8> Serialize(const NfcFssrvrRequest *request)
{
    std::vector<uint8> payload(1, request->compress ? 1 : 0);
    for (const Entry &e : request->entries) {
        size_t at = payload.size();
        payload.resize(at + (request->write ? kWriteEntry : kReadEntry));
        NfcPutLE64(&payload[at], e.offset);
        NfcPutLE32(&payload[at + 8], e.length);
        if (request->write) {
            NfcPutLE32(&payload[at + 12], request->compress ? (uint32)e.data.size() : 0);
            payload.insert(payload.end(), e.data.begin(), e.data.end());
        }
    }
    return payload;
}

int NfcFssrvr_ExecuteMultiRequest(NfcFssrvrRequest *request, NfcSession *session,
                                  DiskLibError *dlErr)
{
    if (request == NULL || session == NULL) {
        return NFC_UNSUPPORTED;
    }
    const char *who = request->write ? "NfcFssrvrDiskMultiWrite" : "NfcFssrvrDiskMultiRead";
    std::vector<uint8> payload = Serialize(request);
    NfcMessage msg, reply;
    NfcMsg_Init(&msg, NFC_DISK_MULTI_IO);
    msg.bytes[4] = request->write ? 1 : 0;
    NfcMsg_Put32(&msg, 8, request->write ? 0 : (uint32)request->total);
    NfcMsg_Put32(&msg, 16, (uint32)payload.size());
    int code = NfcFssrvrExchange(session, &msg, payload.data(), payload.size(), NFC_DISK_MULTI_IO,
                                 &reply, dlErr, who);
    if (code != NFC_SUCCESS || request->write) {
        return code;
    }
    uint32 size = NfcMsg_Get32(&reply, 16);
    size_t limit = request->compress ? compressBound(request->total) : request->total;
    if (size > limit) {
        return NfcSetError(session, NFC_SESSION_ERROR, who, "Reply larger than requested");
    }
    if (!request->compress && size != request->total) {
        return NfcSetError(session, NFC_SESSION_ERROR, who, "Reply shorter than requested");
    }
    request->result.assign(request->total, 0);
    if (size == 0) {
        return request->total == 0
                   ? NFC_SUCCESS
                   : NfcSetError(session, NFC_SESSION_ERROR, who, "Reply shorter than requested");
    }
    std::vector<uint8> wire(size);
    if ((code = NfcFssrvrRecvData(session, wire.data(), size)) != NFC_SUCCESS) {
        NfcLogError("NfcFssrvrDiskMultiRead: failed to receive multiread data\n");
        return code;
    }
    size_t got = size;
    if (request->compress) {
        if (request->total == 0 ||
            !NfcFssrvrDecompress(wire.data(), size, request->result.data(), request->total, &got)) {
            NfcLogError("NfcFssrvrDiskMultiRead: could not decompress data");
            return NfcSetError(session, NFC_COMPRESSION_FAILED, who, "could not decompress");
        }
    } else {
        memcpy(request->result.data(), wire.data(), size);
    }
    if (got != request->total) {
        return NfcSetError(session, NFC_SESSION_ERROR, who, "Reply shorter than requested");
    }
    return NFC_SUCCESS;
}

Bool NfcFssrvr_GetNextResult(NfcFssrvrRequest *request, uint64 *offset, uint32 *length,
                             const uint8 **data)
{
    if (request == NULL || offset == NULL || length == NULL) {
        Log("NfcFssrvr_GetNextResult: Invalid arguments.\n");
        return FALSE;
    }
    if (request->cursor >= request->entries.size()) {
        return FALSE;
    }
    const Entry &e = request->entries[request->cursor++];
    *offset = e.offset;
    *length = e.length;
    if (data != NULL && !request->write) {
        *data = request->position + e.length <= request->result.size()
                    ? request->result.data() + request->position
                    : NULL;
        request->position += e.length;
    }
    return TRUE;
}

void NfcFssrvr_FreeMultiRequest(NfcFssrvrRequest *request)
{
    delete request;
}

// ---- server

int NfcFssrvrServeMultiIo(NfcFssrvrDisk *disk, const NfcMessage *msg)
{
    NfcSession *session = disk->session;
    bool write = msg->bytes[4] != 0;
    uint32 total = NfcMsg_Get32(msg, 8);
    uint32 size = NfcMsg_Get32(msg, 16);
    // Bounded before anything is allocated: the data of one request and its entry headers.
    if (size <= 1 || size > 2 * NFC_FSSRVR_MAX_IO || total > NFC_FSSRVR_MAX_IO ||
        (!write && (size - 1) % kReadEntry != 0)) {
        NfcSendNfcError(session, NFC_UNSUPPORTED, "Malformed multi-read message.");
        return NfcSetError(session, NFC_UNSUPPORTED, "fssrvr", "Malformed multi-IO message");
    }
    std::vector<uint8> payload(size);
    int code = NfcFssrvrRecvData(session, payload.data(), size);
    if (code != NFC_SUCCESS) {
        NfcSendNfcError(session, code, "Failed to read data in multi-IO message");
        return code;
    }
    bool compressed = payload[0] != 0;
    std::vector<uint8> data;
    size_t pos = 1;
    while (pos < size) {
        size_t header = write ? kWriteEntry : kReadEntry;
        if (size - pos < header) {
            NfcSendNfcError(session, NFC_UNSUPPORTED, "Malformed multi-IO message.");
            return NfcSetError(session, NFC_UNSUPPORTED, "fssrvr", "Malformed entry");
        }
        uint64 offset = NfcGetLE64(&payload[pos]);
        uint32 length = NfcGetLE32(&payload[pos + 8]);
        uint32 packed = write && compressed ? NfcGetLE32(&payload[pos + 12]) : length;
        pos += header;
        bool fits = write ? packed <= size - pos : data.size() + length <= total;
        if (!fits || !NfcFssrvrRangeIsValid(disk, offset, length)) {
            NfcSendNfcError(session, NFC_BAD_REQUEST, "Multi-IO entry out of bounds");
            return NfcSetError(session, NFC_BAD_REQUEST, "fssrvr", "entry out of bounds");
        }
        if (write) {
            std::vector<uint8> plain;
            const uint8 *bytes = &payload[pos];
            if (compressed) {
                plain.resize(length > 0 ? length : 1);
                size_t got;
                if (!NfcFssrvrDecompress(bytes, packed, plain.data(), length, &got) ||
                    got != length) {
                    NfcSendNfcError(session, NFC_COMPRESSION_FAILED,
                                    "Failed to decompress data in multi-write message.");
                    return NfcSetError(session, NFC_COMPRESSION_FAILED, "fssrvr", "inflate");
                }
                bytes = plain.data();
            }
            if ((code = NfcFssrvrDiskWrite(disk, offset, length, bytes)) != NFC_SUCCESS) {
                return code;
            }
            pos += packed;
        } else {
            size_t at = data.size();
            data.resize(at + length);
            if ((code = NfcFssrvrDiskRead(disk, offset, length, data.data() + at)) != NFC_SUCCESS) {
                return code;
            }
        }
    }
    NfcMessage reply = *msg;
    if (write) {
        return NfcFssrvrSendMsg(session, &reply);
    }
    std::vector<uint8> packedData;
    const std::vector<uint8> *out = &data;
    if (compressed) {
        // Room for data that does not shrink (random or encrypted sectors).
        packedData.resize(compressBound(data.size()));
        size_t packedLen;
        if (!NfcFssrvrCompress(data.data(), data.size(), packedData.data(), packedData.size(),
                               &packedLen)) {
            NfcSendNfcError(session, NFC_COMPRESSION_FAILED,
                            "Could not compress multi-read data.\n");
            return NfcSetError(session, NFC_COMPRESSION_FAILED, "fssrvr", "deflate");
        }
        packedData.resize(packedLen);
        out = &packedData;
    }
    NfcMsg_Put32(&reply, 16, (uint32)out->size());
    if ((code = NfcFssrvrSendMsg(session, &reply)) != NFC_SUCCESS) {
        NfcLogError("NfcFssrvrProcessMultiRead: Failed to send reply message");
        return code;
    }
    return out->empty() ? NFC_SUCCESS : NfcFssrvrSend(session, out->data(), out->size());
}
