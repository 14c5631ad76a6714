// What the device kinds share: their open functions, the little-endian helpers of their
// wire structures and the layout of the CD-ROM and floppy requests.
#pragma once

#include "remoteDevice.h"

RemoteDevice *RemoteCdrom_Open(const RemoteDeviceSpec *spec);
RemoteDevice *RemoteFloppy_Open(const RemoteDeviceSpec *spec);

// CD-ROM request and reply.
enum {
    REMOTECDROM_CDB = 8,
    REMOTECDROM_CDB_SIZE = 12,
    REMOTECDROM_SENSE_KEY = 20,  // then ASC and ASCQ
    REMOTECDROM_TRANSFERRED = 24,
    REMOTECDROM_DIRECTION = 28,
    REMOTECDROM_RAW_SENSE = 32,
    REMOTECDROM_STATUS = 288,
    REMOTECDROM_ELAPSED = 292,
    REMOTECDROM_DATA_LENGTH = 300,
    REMOTECDROM_HEADER_SIZE = 304,
    REMOTECDROM_BUFFER_SLACK = 324,  // the request buffer is this plus the data length
};
// The largest data area a request may ask for.
#define REMOTECDROM_MAX_DATA (16u << 20)

// Floppy request and reply.
enum {
    REMOTEFLOPPY_OPERATION = 8,
    REMOTEFLOPPY_STATE_FLAG = 12,
    REMOTEFLOPPY_BYTE_VALID = 13,
    REMOTEFLOPPY_BYTE = 14,
    REMOTEFLOPPY_STATUS1 = 16,
    REMOTEFLOPPY_STATUS2 = 20,
    REMOTEFLOPPY_STATUS_BYTE = 24,
    REMOTEFLOPPY_CONTROLLER = 28,  // nine words
    REMOTEFLOPPY_FORMAT = 64,
    REMOTEFLOPPY_DRIVE = 80,
    REMOTEFLOPPY_ELAPSED = 100,
    REMOTEFLOPPY_DATA_LENGTH = 108,
    REMOTEFLOPPY_HEADER_SIZE = 112,
    REMOTEFLOPPY_BUFFER_SIZE = 36864,
};

static inline void RemoteKind_PutLe16(uint8 *p, uint16 v)
{
    p[0] = (uint8)v;
    p[1] = (uint8)(v >> 8);
}

static inline void RemoteKind_PutLe32(uint8 *p, uint32 v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8)(v >> (8 * i));
    }
}

static inline void RemoteKind_PutLe64(uint8 *p, uint64 v)
{
    RemoteKind_PutLe32(p, (uint32)v);
    RemoteKind_PutLe32(p + 4, (uint32)(v >> 32));
}

static inline uint32 RemoteKind_GetLe32(const uint8 *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32)p[3] << 24;
}

static inline uint64 RemoteKind_GetLe64(const uint8 *p)
{
    return RemoteKind_GetLe32(p) | (uint64)RemoteKind_GetLe32(p + 4) << 32;
}
