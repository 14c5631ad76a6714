// Shared by the file-system server's request handlers.
#pragma once

#include <vector>

#include "nfcFssrvr.h"

struct NfcFssrvrDisk {
    NfcSession *session;
    NfcDiskHandle disk = NULL;
    uint64 capacity = 0;  // sectors
    std::vector<uint8> io;
};

static inline int NfcFssrvrSendMsg(NfcSession *session, const NfcMessage *msg)
{
    return NfcFssrvrSend(session, msg->bytes, sizeof msg->bytes);
}
static inline int NfcFssrvrRecvMsg(NfcSession *session, NfcMessage *msg, int timeoutMs)
{
    return NfcFssrvrRecv(session, msg->bytes, sizeof msg->bytes, timeoutMs);
}
// Every receive but the server's wait for the next request waits the read time-out.
static inline int NfcFssrvrRecvData(NfcSession *session, void *buffer, size_t length)
{
    return NfcFssrvrRecv(session, buffer, length, Nfc_GetSettings().readTimeoutMs);
}

// A byte range in whole sectors inside the disk, at most one request's worth.
bool NfcFssrvrRangeIsValid(const NfcFssrvrDisk *disk, uint64 offset, uint64 length);
// Sector reads and writes that answer a disk failure with NFC_ERROR and give 10.
int NfcFssrvrDiskRead(NfcFssrvrDisk *disk, uint64 offset, uint32 length, uint8 *buf);
int NfcFssrvrDiskWrite(NfcFssrvrDisk *disk, uint64 offset, uint32 length, const uint8 *buf);
int NfcFssrvrServeMultiIo(NfcFssrvrDisk *disk, const NfcMessage *msg);
// Client: sends a request and its data and takes the reply of the expected type.
int NfcFssrvrExchange(NfcSession *session, const NfcMessage *request, const void *data, size_t len,
                      int expected, NfcMessage *reply, DiskLibError *dlErr, const char *who);
