#include <gtest/gtest.h>

#include <stdlib.h>

#include "dndTestBytes.h"
#include "dndTransport.h"

namespace {

Bytes Packet(uint32 type, uint32 seq, uint32 total, uint32 payloadSize, uint32 offset,
             const Bytes &payload)
{
    return U32(type) + U32(seq) + U32(total) + U32(payloadSize) + U32(offset) + payload;
}

// Takes a packet made by the library as bytes, freeing it.
Bytes Take(DnDTransportPacketHeader *packet, size_t size)
{
    Bytes b(size == 0 ? "" : (const char *)packet, size);
    free(packet);
    return b;
}

Bytes Message(size_t size)
{
    Bytes m(size, '\0');
    for (size_t i = 0; i < size; i++) {
        m[i] = (char)(i * 7 + i / 251);
    }
    return m;
}

struct Buffer {
    DnDTransportBuffer b;
    Buffer() { DnDTransportBuffer_Init(&b); }
    ~Buffer() { DnDTransportBuffer_Reset(&b); }
    bool Add(const Bytes &packet)
    {
        return DnDTransportBuffer_AddPacket(&b, packet.data(), packet.size());
    }
};

TEST(DnDTransport, LargestSingleMessageTravelsAsOnePacket)
{
    Bytes msg = Message(DND_MAX_TRANSPORT_PACKET_PAYLOAD_SIZE);
    DnDTransportPacketHeader *packet;
    size_t size = DnDTransport_MakeSinglePacket(msg.data(), msg.size(), 9, &packet);
    ASSERT_EQ(size, 65436u);
    EXPECT_EQ(Take(packet, size), Packet(1, 9, 65416, 65416, 0, msg));

    for (size_t tooLong : {(size_t)0, (size_t)65417}) {
        Bytes other = Message(tooLong);
        EXPECT_EQ(DnDTransport_MakeSinglePacket(other.data(), other.size(), 9, &packet), 0u);
        EXPECT_EQ(packet, nullptr);
    }
}

TEST(DnDTransport, LongerMessageGoesInPiecesEachAfterARequest)
{
    Bytes msg = Message(65417);
    Buffer sender;
    Buffer receiver;
    DnDTransportBuffer_Set(&sender.b, msg.data(), msg.size(), 4);

    DnDTransportPacketHeader *packet;
    size_t size = DnDTransportBuffer_GetNextPacket(&sender.b, &packet);
    Bytes first = Take(packet, size);
    ASSERT_EQ(first, Packet(3, 4, 65417, 65416, 0, msg.substr(0, 65416)));
    EXPECT_NE(sender.b.lastUpdateTime, 0u);
    ASSERT_TRUE(receiver.Add(first));
    EXPECT_EQ(receiver.b.offset, 65416u);

    size = DnDTransportBuffer_MakeRequestPacket(&receiver.b, &packet);
    EXPECT_EQ(Take(packet, size), Packet(2, 4, 65417, 0, 65416, ""));

    size = DnDTransportBuffer_GetNextPacket(&sender.b, &packet);
    Bytes second = Take(packet, size);
    ASSERT_EQ(second, Packet(3, 4, 65417, 1, 65416, msg.substr(65416)));
    ASSERT_TRUE(receiver.Add(second));
    EXPECT_EQ(receiver.b.offset, receiver.b.totalSize);
    EXPECT_EQ(Bytes((const char *)receiver.b.buffer, receiver.b.totalSize), msg);

    // Cutting past the end gives an empty piece; the exchange never asks for one.
    size = DnDTransportBuffer_GetNextPacket(&sender.b, &packet);
    EXPECT_EQ(Take(packet, size), Packet(3, 4, 65417, 0, 65417, ""));
}

TEST(DnDTransport, PiecesOutOfOrderOrOfAnotherMessage)
{
    Bytes piece0 = Packet(3, 1, 10, 4, 0, "abcd");
    {
        Buffer receiver;
        ASSERT_TRUE(receiver.Add(piece0));
        EXPECT_FALSE(receiver.Add(Packet(3, 1, 10, 3, 6, "ghi")));
        EXPECT_EQ(receiver.b.buffer, nullptr) << "the partial message is discarded";
    }
    {
        Buffer receiver;
        EXPECT_FALSE(receiver.Add(Packet(3, 1, 10, 4, 4, "efgh")));
        EXPECT_EQ(receiver.b.buffer, nullptr) << "a first piece starts at offset 0";
    }
    {
        Buffer receiver;
        ASSERT_TRUE(receiver.Add(piece0));
        ASSERT_TRUE(receiver.Add(Packet(3, 2, 3, 3, 0, "xyz")));
        EXPECT_EQ(receiver.b.seqNum, 2u);
        EXPECT_EQ(Bytes((const char *)receiver.b.buffer, receiver.b.offset), "xyz");
    }
    {
        Buffer receiver;
        ASSERT_TRUE(receiver.Add(piece0));
        EXPECT_FALSE(receiver.Add(Packet(3, 2, 10, 4, 4, "efgh")));
        EXPECT_EQ(receiver.b.buffer, nullptr) << "a new message starts at offset 0";
    }
}

TEST(DnDTransport, MalformedPacketsResetTheReceivingBuffer)
{
    struct Case {
        const char *what;
        Bytes packet;
    } cases[] = {
        {"shorter than a header", Packet(3, 1, 10, 0, 0, "").substr(0, 19)},
        {"payload shorter than announced", Packet(3, 1, 10, 4, 4, "efg")},
        {"payload longer than announced", Packet(3, 1, 10, 4, 4, "efghi")},
        {"payload size that wraps", Packet(3, 1, 10, 0xfffffff0, 4, "")},
        {"payload above 65416", Packet(3, 1, 70000, 65417, 4, Bytes(65417, 'p'))},
        {"piece past the total", Packet(3, 1, 10, 4, 8, "ijkl")},
        {"offset that wraps", Packet(3, 1, 10, 4, 0xfffffffe, "ijkl")},
        {"total above 4194291", Packet(3, 1, 4194292, 4, 4, "efgh")},
    };
    for (const Case &c : cases) {
        Buffer receiver;
        ASSERT_TRUE(receiver.Add(Packet(3, 1, 10, 4, 0, "abcd"))) << c.what;
        EXPECT_FALSE(receiver.Add(c.packet)) << c.what;
        EXPECT_EQ(receiver.b.buffer, nullptr) << c.what;
        EXPECT_EQ(receiver.b.offset, 0u) << c.what;
        EXPECT_EQ(receiver.b.totalSize, 0u) << c.what;
    }
}

TEST(DnDTransport, LargestMessageIsReassembled)
{
    Bytes msg = Message(DND_MAX_TRANSPORT_MSG_SIZE);
    Buffer sender;
    Buffer receiver;
    DnDTransportBuffer_Set(&sender.b, msg.data(), msg.size(), 77);
    int pieces = 0;
    while (receiver.b.offset < msg.size() || pieces == 0) {
        DnDTransportPacketHeader *packet;
        size_t size = DnDTransportBuffer_GetNextPacket(&sender.b, &packet);
        ASSERT_TRUE(receiver.Add(Take(packet, size)));
        pieces++;
    }
    EXPECT_EQ(pieces, 65);
    EXPECT_EQ(Bytes((const char *)receiver.b.buffer, receiver.b.totalSize), msg);
}

}  // namespace
