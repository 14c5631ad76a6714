// Packets that carry serialised messages over a channel of at most 65436 bytes at a time,
// and the per-direction buffer that cuts an outgoing message into pieces and reassembles an
// incoming one. Packets are little-endian and packed; the caller frees every packet made here.
#pragma once

#include "vm_basic_types.h"

#define DND_TRANSPORT_PACKET_HEADER_SIZE 20
#define DND_MAX_TRANSPORT_PACKET_SIZE 65436
#define DND_MAX_TRANSPORT_PACKET_PAYLOAD_SIZE 65416
#define DND_MAX_TRANSPORT_MSG_SIZE 0x3ffff3

enum DnDTransportPacketType {
    DND_TRANSPORT_PACKET_TYPE_UNKNOWN = 0,
    DND_TRANSPORT_PACKET_TYPE_SINGLE = 1,   // the whole message
    DND_TRANSPORT_PACKET_TYPE_REQUEST = 2,  // asks for the piece at offset
    DND_TRANSPORT_PACKET_TYPE_PAYLOAD = 3,  // one piece
};

#pragma pack(push, 1)
struct DnDTransportPacketHeader {
    uint32 type;
    uint32 seqNum;
    uint32 totalSize;
    uint32 payloadSize;
    uint32 offset;
    uint8 payload[1];
};
#pragma pack(pop)

struct DnDTransportBuffer {
    uint32 seqNum;
    uint8 *buffer;  // NULL when idle
    uint32 totalSize;
    uint32 offset;
    uint64 lastUpdateTime;  // microseconds, when the last piece was cut
};

// A type 1 packet of the whole message and its size; 0 (nothing allocated) for an empty or
// missing message or one longer than a payload.
size_t DnDTransport_MakeSinglePacket(const void *msg, size_t msgSize, uint32 seqNum,
                                     DnDTransportPacketHeader **packet);
void DnDTransportBuffer_Init(DnDTransportBuffer *buf);
// Holds a copy of the message for sending, replacing any message held.
void DnDTransportBuffer_Set(DnDTransportBuffer *buf, const void *msg, size_t msgSize,
                            uint32 seqNum);
// Cuts the next piece; its packet size, or 0 when nothing is left to cut.
size_t DnDTransportBuffer_GetNextPacket(DnDTransportBuffer *buf, DnDTransportPacketHeader **packet);
// A type 2 request for the piece at the buffer's offset; its size (20), or 0.
size_t DnDTransportBuffer_MakeRequestPacket(DnDTransportBuffer *buf,
                                            DnDTransportPacketHeader **packet);
// Adds a received piece; any refused piece resets the buffer. The message is complete when
// offset equals totalSize.
Bool DnDTransportBuffer_AddPacket(DnDTransportBuffer *buf, const void *packet, size_t packetSize);
void DnDTransportBuffer_Reset(DnDTransportBuffer *buf);
