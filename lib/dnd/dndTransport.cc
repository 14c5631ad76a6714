/*
 * Cuts a message into packets for sending and puts received packets back together. One buffer type
 * serves both directions: its offset counts the bytes already sent or already received, and the
 * sequence number ties packets to one message. A sender sets the buffer and then takes packets
 * from it; a receiver adds packets strictly in order, and a refused one empties the buffer.
 * Packets handed out are malloc'ed blocks that the caller frees.
 */
#include "dndTransport.h"

#include <stdlib.h>
#include <string.h>

#include "dndInt.h"
#include "hostinfo.h"
#include "utilMem.h"
#include "vm_assert.h"

// Allocates a packet with the header in wire order followed by the payload bytes.
static size_t DnDTransportMakePacket(uint32 type, uint32 seqNum, uint32 totalSize, uint32 offset,
                                     const void *payload, uint32 payloadSize,
                                     DnDTransportPacketHeader **packet)
{
    size_t size = DND_TRANSPORT_PACKET_HEADER_SIZE + (size_t)payloadSize;
    uint8 *bytes = (uint8 *)malloc(size);
    if (bytes == NULL) {
        *packet = NULL;
        return 0;
    }
    // On the wire the payload size comes before the offset, unlike the parameter order. The piece
    // reader picks the fields up at these same positions.
    DnDPutU32(bytes, type);
    DnDPutU32(bytes + 4, seqNum);
    DnDPutU32(bytes + 8, totalSize);
    DnDPutU32(bytes + 12, payloadSize);
    DnDPutU32(bytes + 16, offset);
    if (payloadSize > 0) {
        memcpy(bytes + DND_TRANSPORT_PACKET_HEADER_SIZE, payload, payloadSize);
    }
    *packet = (DnDTransportPacketHeader *)bytes;
    return size;
}

size_t DnDTransport_MakeSinglePacket(const void *msg, size_t msgSize, uint32 seqNum,
                                     DnDTransportPacketHeader **packet)
{
    *packet = NULL;
    if (msg == NULL || msgSize == 0 || msgSize > DND_MAX_TRANSPORT_PACKET_PAYLOAD_SIZE) {
        return 0;
    }
    return DnDTransportMakePacket(DND_TRANSPORT_PACKET_TYPE_SINGLE, seqNum, (uint32)msgSize, 0, msg,
                                  (uint32)msgSize, packet);
}

// Frees nothing, so it suits a new buffer; one that may hold a message needs the reset instead.
void DnDTransportBuffer_Init(DnDTransportBuffer *buf)
{
    buf->seqNum = 0;
    buf->buffer = NULL;
    buf->totalSize = 0;
    buf->offset = 0;
    buf->lastUpdateTime = 0;
}

void DnDTransportBuffer_Reset(DnDTransportBuffer *buf)
{
    free(buf->buffer);
    DnDTransportBuffer_Init(buf);
}

void DnDTransportBuffer_Set(DnDTransportBuffer *buf, const void *msg, size_t msgSize, uint32 seqNum)
{
    VERIFY(msgSize <= DND_MAX_TRANSPORT_MSG_SIZE);
    DnDTransportBuffer_Reset(buf);
    // At least one byte is allocated, so an empty message still has a buffer that is not NULL.
    buf->buffer = (uint8 *)Util_SafeMalloc(MAX(msgSize, (size_t)1));
    if (msgSize > 0) {
        memcpy(buf->buffer, msg, msgSize);
    }
    buf->seqNum = seqNum;
    buf->totalSize = (uint32)msgSize;
}

// With a payload limit of P, a message of 2P + 5 bytes goes out as P, P and 5. Once everything is
// sent, offset equals totalSize and a call still makes a packet without payload, so the caller
// must compare the two to know the end.
size_t DnDTransportBuffer_GetNextPacket(DnDTransportBuffer *buf, DnDTransportPacketHeader **packet)
{
    *packet = NULL;
    if (buf->offset > buf->totalSize) {
        return 0;
    }
    uint32 n = MIN(buf->totalSize - buf->offset, (uint32)DND_MAX_TRANSPORT_PACKET_PAYLOAD_SIZE);
    size_t size =
        DnDTransportMakePacket(DND_TRANSPORT_PACKET_TYPE_PAYLOAD, buf->seqNum, buf->totalSize,
                               buf->offset, n > 0 ? buf->buffer + buf->offset : NULL, n, packet);
    if (size == 0) {
        return 0;
    }
    // The offset moves only after the packet exists, so a failed allocation can be retried without
    // losing a piece.
    buf->offset += n;
    VmTimeType now;
    Hostinfo_GetTimeOfDay(&now);
    buf->lastUpdateTime = (uint64)now;
    return size;
}

size_t DnDTransportBuffer_MakeRequestPacket(DnDTransportBuffer *buf,
                                            DnDTransportPacketHeader **packet)
{
    // The offset sent is the number of bytes held so far, which is where the next piece has to
    // start. The buffer itself is not changed.
    return DnDTransportMakePacket(DND_TRANSPORT_PACKET_TYPE_REQUEST, buf->seqNum, buf->totalSize,
                                  buf->offset, NULL, 0, packet);
}

// The checks of one received piece against the buffer; the piece is copied in on success.
static Bool DnDTransportTakePiece(DnDTransportBuffer *buf, const uint8 *bytes, size_t size)
{
    if (size < DND_TRANSPORT_PACKET_HEADER_SIZE) {
        return FALSE;
    }
    uint32 seqNum = DnDGetU32(bytes + 4);
    uint32 totalSize = DnDGetU32(bytes + 8);
    uint32 payloadSize = DnDGetU32(bytes + 12);
    uint32 offset = DnDGetU32(bytes + 16);
    uint64 packetSize = DND_TRANSPORT_PACKET_HEADER_SIZE + (uint64)payloadSize;
    // The sum is taken in 64 bits: payload size 16 at offset 0xfffffff8 would wrap to 8 in 32 bits
    // and pass. The message limit is checked here, before totalSize is used for an allocation.
    if (size != packetSize || packetSize > DND_MAX_TRANSPORT_PACKET_SIZE ||
        (uint64)payloadSize + offset > totalSize || totalSize > DND_MAX_TRANSPORT_MSG_SIZE) {
        return FALSE;
    }
    // Another sequence number means another message: the partial one is dropped, and this piece
    // must then start at offset 0.
    if (seqNum != buf->seqNum) {
        DnDTransportBuffer_Reset(buf);
    }
    if (buf->buffer == NULL) {
        if (offset != 0) {
            return FALSE;
        }
        buf->buffer = (uint8 *)malloc(MAX(totalSize, 1u));
        if (buf->buffer == NULL) {
            return FALSE;
        }
        buf->seqNum = seqNum;
        buf->totalSize = totalSize;
        buf->offset = 0;
    }
    // The bound is the total stored with the first piece, which sized the allocation, because a
    // later packet may announce another. With 10 stored and 6 received, 8 bytes at offset 6 are
    // refused even if the packet claims a total of 100. Repeated or skipped pieces fail on the
    // offset.
    if (offset != buf->offset || (uint64)offset + payloadSize > buf->totalSize) {
        return FALSE;
    }
    if (payloadSize > 0) {
        memcpy(buf->buffer + offset, bytes + DND_TRANSPORT_PACKET_HEADER_SIZE, payloadSize);
    }
    buf->offset += payloadSize;
    return TRUE;
}

// TRUE means the piece was taken, not that the message is complete; that is when offset reaches
// totalSize. Any refusal discards the pieces collected so far, so the message has to start over.
Bool DnDTransportBuffer_AddPacket(DnDTransportBuffer *buf, const void *packet, size_t packetSize)
{
    if (packet == NULL || !DnDTransportTakePiece(buf, (const uint8 *)packet, packetSize)) {
        DnDTransportBuffer_Reset(buf);
        return FALSE;
    }
    return TRUE;
}
