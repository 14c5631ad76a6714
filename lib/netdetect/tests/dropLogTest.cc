#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netFilter.h"
#include "netdetectTestSupport.h"

using namespace ndtest;

namespace {

typedef std::vector<uint8_t> Bytes;

// An IPv4 header of 20 bytes (or more with words > 5) from 10.1.2.3 to 192.168.0.77, then
// the transport's ports 1234 -> 80.
Bytes Ipv4(uint8_t proto, uint8_t words = 5, uint8_t version = 4)
{
    Bytes h = {(uint8_t)(version << 4 | words), 0x10, 0x01, 0x2C,  // tos 16, total length 300
               0xBE, 0xEF, 0x40 | 0x01, 0x02,                      // id, flags DF, offset 258
               64, proto, 0, 0, 10, 1, 2, 3, 192, 168, 0, 77};
    h.resize(words * 4, 0);
    Bytes ports = {0x04, 0xD2, 0x00, 0x50};
    h.insert(h.end(), ports.begin(), ports.end());
    return h;
}

Bytes Arp(uint16_t op, uint16_t hwType = 1, uint16_t protoType = 0x0800)
{
    return {(uint8_t)(hwType >> 8), (uint8_t)hwType, (uint8_t)(protoType >> 8), (uint8_t)protoType,
            6, 4, (uint8_t)(op >> 8), (uint8_t)op,
            0x00, 0x1b, 0x21, 0x0a, 0xbc, 0xde, 10, 0, 0, 1,
            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 10, 0, 0, 254};
}

struct FrameCase {
    const char *name;
    int kind;  // 4 IPv4, 6 IPv6, 1 ARP, 0 other
    Bytes bytes;
    uint32_t captured;  // 0: the frame's size
    std::string line;
};

TEST(DropLogTest, LinesForCraftedFrames)
{
    const std::string addrs = "src  10.  1.  2.  3 dst 192.168.  0. 77";
    const FrameCase cases[] = {
        {"TCP", 4, Ipv4(6), 0, "DROP IPv4 length  300 " + addrs + " TCP srcPort  1234 dstPort    80\n"},
        {"UDP", 4, Ipv4(17), 0, "DROP IPv4 length  300 " + addrs + " UDP srcPort  1234 dstPort    80\n"},
        {"ICMP", 4, Ipv4(1), 0, "DROP IPv4 length  300 " + addrs + " ICMP\n"},
        {"IGMP", 4, Ipv4(2), 0, "DROP IPv4 length  300 " + addrs + " IGMP\n"},
        {"other protocol", 4, Ipv4(47), 0, "DROP IPv4 length  300 " + addrs + " proto 47\n"},
        {"options", 4, Ipv4(6, 6), 0, "DROP IPv4 length  300 " + addrs + " proto 6\n"},
        {"no ports captured", 4, Ipv4(6), 23, "DROP IPv4 length  300 " + addrs + " proto 6\n"},
        {"short IPv4", 4, Ipv4(6), 19, "DROP unknown length  300\n"},
        {"empty", 4, Bytes(1, 0x45), 0, "DROP unknown length  300\n"},
        {"version 6 in IPv4", 4, Ipv4(6, 5, 6), 0, "DROP IPv6 length  300\n"},
        {"four-word header", 4, Ipv4(6, 4), 20, "DROP IPv4 length  300\n"},
        {"IPv6", 6, Bytes(40, 0x60), 0, "DROP IPv6 length  300\n"},
        {"ARP request", 1, Arp(1), 0,
         "DROP ARP ArpRequest srcIP  10.  0.  0.  1 targetIP  10.  0.  0.254 sourceHw "
         "00:1b:21:0a:bc:de targetHw ff:ff:ff:ff:ff:ff\n"},
        {"ARP reply, IEEE 802", 1, Arp(2, 6), 0,
         "DROP ARP ArpReply srcIP  10.  0.  0.  1 targetIP  10.  0.  0.254 sourceHw "
         "00:1b:21:0a:bc:de targetHw ff:ff:ff:ff:ff:ff\n"},
        {"inverse ARP", 1, Arp(9), 0,
         "DROP ARP IarpReply srcIP  10.  0.  0.  1 targetIP  10.  0.  0.254 sourceHw "
         "00:1b:21:0a:bc:de targetHw ff:ff:ff:ff:ff:ff\n"},
        {"unknown ARP operation", 1, Arp(5), 0,
         "DROP ARP ArpUnknown srcIP  10.  0.  0.  1 targetIP  10.  0.  0.254 sourceHw "
         "00:1b:21:0a:bc:de targetHw ff:ff:ff:ff:ff:ff\n"},
        {"ARP over IPv6", 1, Arp(1, 1, 0x86DD), 0,
         "DROP ARP length  300 hwAddr 0x0001 protoAddr 0x86dd hwLen   6 protoLen   4\n"},
        {"ARP cut", 1, Arp(1), 27,
         "DROP ARP length  300 hwAddr 0x0001 protoAddr 0x0800 hwLen   6 protoLen   4\n"},
        {"ARP short", 1, Arp(1), 7, "DROP ARP length  300\n"},
        {"other", 0, Bytes(), 0, "DROP EtherType 0x88cc length  300\n"},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        NdLog log;
        uint32_t captured = c.captured != 0 ? c.captured : (uint32_t)c.bytes.size();
        // The frame in a buffer of exactly its captured size: reading past it is caught.
        Bytes frame(c.bytes.begin(), c.bytes.begin() + std::min<size_t>(captured, c.bytes.size()));
        const uint8_t *data = frame.empty() ? NULL : frame.data();
        switch (c.kind) {
        case 4:
            NetFilter_LogDroppedIPv4(data, (uint32_t)frame.size(), 300);
            break;
        case 6:
            NetFilter_LogDroppedIPv6(data, (uint32_t)frame.size(), 300);
            break;
        case 1:
            NetFilter_LogDroppedARP(data, (uint32_t)frame.size(), 300);
            break;
        default:
            NetFilter_LogDroppedOther(0x88CC, data, (uint32_t)frame.size(), 300);
        }
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

TEST(DropLogTest, PacketDetailAndTheVerboseSwitch)
{
    Bytes frame = Ipv4(6);
    NdLog log;
    NetDetect_SetPacketDetailLogging(TRUE);
    NetFilter_LogDroppedIPv4(frame.data(), (uint32_t)frame.size(), 300);
    NetDetect_SetPacketDetailLogging(FALSE);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "DROP IPv4 length  300 src  10.  1.  2.  3 dst 192.168.  0. 77 TCP srcPort  1234 "
                  "dstPort    80 ipLen   300 tos  16 id 0xbeef flags 0x0002 offset   258 ttl  64\n"});

    log.clear();
    NetDetect_SetVerboseLogging(FALSE);
    NetFilter_LogDroppedIPv4(frame.data(), (uint32_t)frame.size(), 300);
    NetFilter_LogDroppedARP(frame.data(), 8, 300);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
