// The packet transport and copy/paste protocol 3 against the VM stand-in's guest agent, which
// logs every packet and message the host sends and hands out the packets of its switches.
#include <string.h>

#include <string>
#include <vector>

#include "base64.h"
#include "cuiCopyPasteRpcV3.h"
#include "cuiDnDTransport.h"
#include "cuiLoopScheduler.h"
#include "cuiRunningVMFixture.h"
#include "dndMsg.h"

namespace {

using namespace std::string_literals;

// Gives the four bytes in the machine's own order, so 9 becomes 09 00 00 00 on a little-endian
// host.
std::string U32(uint32 v)
{
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

// A packet is a header of five 32-bit numbers, 20 bytes, followed by the payload. The payload size
// is passed apart from the payload so that a test can make the two disagree.
std::string Packet(uint32 type, uint32 seq, uint32 total, uint32 payloadSize, uint32 offset,
                   const std::string &payload)
{
    return U32(type) + U32(seq) + U32(total) + U32(payloadSize) + U32(offset) + payload;
}

class ClockedTransport : public cui::dnd::DnDTransportDUDO {
public:
    using DnDTransportDUDO::DnDTransportDUDO;
    // Moves the transport's clock ahead by this many microseconds, so that a timeout can be tested
    // without waiting for it.
    VmTimeType offset = 0;

protected:
    VmTimeType Now() override { return DnDTransportDUDO::Now() + offset; }
};

class CuiDnDTransportTest : public CuiRunningVMTest {
protected:
    void TearDown() override
    {
        // Both objects talk to the running VM, so they go before the fixture takes it down.
        rpc.reset();
        transport.reset();
        CuiRunningVMTest::TearDown();
    }
    void Run(const std::vector<std::string> &switches)
    {
        ManageVM(switches);
        PowerOn();
    }
    // The VM has to be running before the transport is created on its node. Received messages are
    // copied with their length, as they need not end in a zero.
    void StartTransport(const std::vector<std::string> &switches = {})
    {
        ASSERT_NO_FATAL_FAILURE(Run(switches));
        transport =
            std::make_unique<ClockedTransport>(utf::string((vmRoot + "rux/copypaste").c_str()));
        transport->msgReceived.connect([this](const uint8 *msg, size_t length) {
            received.emplace_back(reinterpret_cast<const char *>(msg), length);
        });
    }
    void StartRpc(const std::vector<std::string> &switches = {})
    {
        ASSERT_NO_FATAL_FAILURE(Run(switches));
        rpc = std::make_unique<cui::dnd::CopyPasteRpcV3>(utf::string(vmRoot.c_str()));
        rpc->clipboardReceived.connect([this](const CPClipboard *clip) {
            void *buf = nullptr;
            size_t size = 0;
            // The recorded text keeps the size stored in the clipboard, including a terminating
            // zero. The fixed text tells a clipboard without a text item from one with an empty
            // text.
            clipboards.push_back(CPClipboard_GetItem(clip, CPFORMAT_TEXT, &buf, &size)
                                     ? std::string(static_cast<char *>(buf), size)
                                     : "(no text)");
        });
    }
    // The result only says whether the transport accepted the message; whether it arrived is read
    // from the agent's log.
    bool Send(const std::string &msg)
    {
        return transport->SendMsg(reinterpret_cast<const uint8 *>(msg.data()), msg.size(),
                                  cui::DoneSlot(), cui::AbortSlot());
    }
    std::vector<std::string> AgentLines(const std::string &start)
    {
        std::vector<std::string> lines;
        for (const std::string &line : ReadLines(logPath)) {
            if (line.compare(0, start.size(), start) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    bool AgentGotMsg(size_t size)
    {
        // Compares the beginning of a line, so a size of 1 also matches 10 or 17. Sizes used in
        // one test must not begin with one another.
        return LoggedStart("cp msg cmd=0 size=" + std::to_string(size));
    }

    std::unique_ptr<ClockedTransport> transport;
    std::unique_ptr<cui::dnd::CopyPasteRpcV3> rpc;
    std::vector<std::string> received;
    std::vector<std::string> clipboards;
};

// 65416 bytes is the most one packet carries. With the header of 20 that makes 65436, sent as type
// 1 with total and payload equal.
TEST_F(CuiDnDTransportTest, AMessageOfOnePayloadIsOneSendCommand)
{
    ASSERT_NO_FATAL_FAILURE(StartTransport());
    ASSERT_TRUE(Send(std::string(65416, 'a')));
    ASSERT_TRUE(RunUntil([&] { return AgentGotMsg(65416); }));
    EXPECT_EQ(std::vector<std::string>{"cp send size=65436 type=1 seq=1 total=65416 payload=65416 "
                                       "offset=0"},
              AgentLines("cp send"));
}

TEST_F(CuiDnDTransportTest, OneByteMoreGoesInTwoPiecesTheSecondOnRequest)
{
    ASSERT_NO_FATAL_FAILURE(StartTransport());
    ASSERT_TRUE(Send(std::string(65417, 'b')));
    ASSERT_TRUE(RunUntil([&] { return AgentGotMsg(65417); }));
    // The split is 65416 + 1, both as type 3 with the same number and total. The second packet is
    // the header and one byte, 21, and its offset is where the first ended.
    EXPECT_EQ((std::vector<std::string>{
                  "cp send size=65436 type=3 seq=1 total=65417 payload=65416 offset=0",
                  "cp send size=21 type=3 seq=1 total=65417 payload=1 offset=65416"}),
              AgentLines("cp send"));
    // The next message carries the next number.
    ASSERT_TRUE(Send("c"));
    ASSERT_TRUE(RunUntil([&] { return AgentGotMsg(1); }));
    EXPECT_EQ("cp send size=21 type=1 seq=2 total=1 payload=1 offset=0",
              AgentLines("cp send").back());
}

TEST_F(CuiDnDTransportTest, TheLongestMessageTravelsAndOneByteMoreIsRefused)
{
    // The longest message is 4194291 bytes: 64 full pieces of 65416 make 4186624, and the
    // remaining 7667 go in a 65th. One byte more and an empty message are both refused, and
    // neither uses up a number.
    ASSERT_NO_FATAL_FAILURE(StartTransport());
    EXPECT_FALSE(Send(std::string(4194292, 'x')));
    EXPECT_FALSE(Send(""));
    ASSERT_TRUE(Send(std::string(4194291, 'y')));
    ASSERT_TRUE(RunUntil([&] { return AgentGotMsg(4194291); }));
    EXPECT_EQ(65u, AgentLines("cp send").size());
    EXPECT_EQ(0u, AgentLines("cp send size=21 type=1 seq=1 ").size());  // no byte of the refused
}

TEST_F(CuiDnDTransportTest, ALongMessageInFlightHoldsForThreeSecondsThenIsReplaced)
{
    ASSERT_NO_FATAL_FAILURE(StartTransport());
    ASSERT_TRUE(Send(std::string(70000, 'a')));
    // The test does not run the loop between the two calls, so the rest of the first message is
    // still waiting for the guest's request when the second is offered.
    EXPECT_FALSE(Send(std::string(80000, 'b')));  // within 3 s of its first piece
    transport->offset = 3000000;
    ASSERT_TRUE(Send(std::string(90000, 'c')));
    ASSERT_TRUE(RunUntil([&] { return AgentGotMsg(90000); }));
    EXPECT_FALSE(AgentGotMsg(70000));
    EXPECT_FALSE(AgentGotMsg(80000));
    // The refused message did not use a number: the replacement is 2.
    EXPECT_EQ(2u, AgentLines("cp send size=65436 type=3 seq=").size());
    // Of 90000 bytes, 65416 went in the first piece; the other 24584 and the header make 24604.
    // The two first pieces counted above belong to the dropped message and its replacement.
    EXPECT_EQ(1u, AgentLines("cp send size=24604 type=3 seq=2 total=90000").size());
}

TEST_F(CuiDnDTransportTest, TheFirstPieceOfALongGuestMessageIsAnsweredWithARequestForTheNext)
{
    // 65516 bytes need two pieces. The agent is given only the first, so the host should ask for
    // the rest and deliver nothing yet.
    std::string msg(65416 + 100, 'g');
    msg[70000 % msg.size()] = 'h';
    std::vector<std::string> switches = {
        "ombrix.test.cpGuestPacket1=" +
        Base64(Packet(3, 9, msg.size(), 65416, 0, msg.substr(0, 65416)))};
    ASSERT_NO_FATAL_FAILURE(StartTransport(switches));
    // The second piece answers the host's request, which the agent logs.
    ASSERT_TRUE(RunUntil([&] { return LoggedStart("cp send size=20 type=2 seq=9"); }));
    // The request is a bare header of type 2: it repeats the guest's number and total, has no
    // payload, and its offset of 65416 names the first byte still missing.
    EXPECT_EQ(std::vector<std::string>{"cp send size=20 type=2 seq=9 total=65516 payload=0 "
                                       "offset=65416"},
              AgentLines("cp send"));
}

struct BadPacketCase {
    const char *what;
    std::string packet;
};

void PrintTo(const BadPacketCase &c, std::ostream *os)
{
    *os << c.what;
}

// Each packet breaks one rule. LengthBeyondThePayload, for example, announces 2 bytes but is 23
// long instead of 22, and the last case announces one byte more than the longest message. The s
// suffix on the short packet keeps its zeros, which would otherwise end the string after one byte.
const BadPacketCase kBadPackets[] = {
    {"SingleWithPayloadBelowTotal", Packet(1, 1, 5, 2, 0, "ab")},
    {"LengthBeyondThePayload", Packet(1, 1, 2, 2, 0, "abc")},
    {"LengthShortOfThePayload", Packet(1, 1, 3, 3, 0, "ab")},
    {"ShorterThanAHeader", "\x01\0\0\0\x01\0\0\0"s},
    {"RequestForANumberNeverSent", Packet(2, 7, 0, 0, 65416, "")},
    {"RequestWithAPayload", Packet(2, 0, 1, 1, 0, "x")},
    {"UnknownType", Packet(9, 1, 2, 2, 0, "ab")},
    {"PieceNotAtTheStart", Packet(3, 4, 70000, 2, 100, "ab")},
    {"PieceOfATotalBeyondTheLongestMessage", Packet(3, 4, 4194292, 2, 0, "ab")},
};

class CuiDnDTransportBadPacketTest : public CuiDnDTransportTest,
                                     public testing::WithParamInterface<BadPacketCase> {};

// The valid packet is handed out second, so once it is heard the bad one has already been dealt
// with. The agent must not see a send either: a bad first piece must not be answered with a
// request for the next.
TEST_P(CuiDnDTransportBadPacketTest, IsDroppedAndTheNextMessageStillHeard)
{
    ASSERT_NO_FATAL_FAILURE(
        StartTransport({"ombrix.test.cpGuestPacket1=" + Base64(GetParam().packet),
                        "ombrix.test.cpGuestPacket2=" + Base64(Packet(1, 2, 2, 2, 0, "ok"))}));
    ASSERT_TRUE(RunUntil([&] { return !received.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"ok"}, received);
    EXPECT_EQ(std::vector<std::string>{}, AgentLines("cp send"));
}

INSTANTIATE_TEST_SUITE_P(Packets, CuiDnDTransportBadPacketTest, testing::ValuesIn(kBadPackets),
                         [](const testing::TestParamInfo<BadPacketCase> &info) {
                             return std::string(info.param.what);
                         });

TEST_F(CuiDnDTransportTest, AFailedReceiveIsReissuedLaterAndHearsTheNextMessage)
{
    // Has to exist before the transport starts, so that the retry after the failed receive is
    // scheduled here, where the test can see it.
    ombrix::test::LoopScheduler scheduler;
    ASSERT_NO_FATAL_FAILURE(
        StartTransport({"ombrix.test.cpFailRecv=2",
                        "ombrix.test.cpGuestPacket1=" + Base64(Packet(1, 1, 5, 5, 0, "hello"))}));
    ASSERT_TRUE(RunUntil([&] { return scheduler.Pending() == 1; }));
    ASSERT_TRUE(RunUntil([&] { return !received.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"hello"}, received);
    // The one pending retry has been used, and after a receive that worked no other was scheduled.
    EXPECT_EQ(0u, scheduler.Pending());
}

struct SentCase {
    const char *what;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get the
    // object as their argument.
    void (*act)(cui::dnd::CopyPasteRpcV3 *rpc);
    const char *line;
};

void PrintTo(const SentCase &c, std::ostream *os)
{
    *os << c.what;
}

// The bytes are the protocol byte 3, then command, argument count and body size, 13 bytes for a
// request with no arguments. SendFilesDone adds one argument: 4 bytes of length and 1 byte that is
// 01 or 00, so a body of 5 and 18 in all. The last case fixes only the size, as its text stops
// before the bytes.
const SentCase kSent[] = {
    {"RequestClipboard", [](cui::dnd::CopyPasteRpcV3 *r) { r->GetRemoteClipboard(); },
     "cp msg cmd=1 size=13 hex=03010000000000000000000000"},
    {"FilesSent", [](cui::dnd::CopyPasteRpcV3 *r) { r->SendFilesDone(true); },
     "cp msg cmd=4 size=18 hex=030400000001000000050000000100000001"},
    {"FilesNotSent", [](cui::dnd::CopyPasteRpcV3 *r) { r->SendFilesDone(false); },
     "cp msg cmd=4 size=18 hex=030400000001000000050000000100000000"},
    {"EmptyHostClipboard",
     [](cui::dnd::CopyPasteRpcV3 *r) {
         CPClipboard clip;
         CPClipboard_Init(&clip);
         r->SetRemoteClipboard(&clip);
         CPClipboard_Destroy(&clip);
     },
     "cp msg cmd=3 size=52 hex="},
};

class CuiCopyPasteRpcV3SentTest : public CuiDnDTransportTest,
                                  public testing::WithParamInterface<SentCase> {};

TEST_P(CuiCopyPasteRpcV3SentTest, TheGuestGetsTheMessageBytes)
{
    ASSERT_NO_FATAL_FAILURE(StartRpc({"ombrix.test.cpGuestClipboard=" + Base64("x")}));
    GetParam().act(rpc.get());
    ASSERT_TRUE(RunUntil([&] { return LoggedStart("cp msg"); }));
    std::vector<std::string> lines = AgentLines("cp msg");
    // One call must lead to exactly one message. The text of the case then only has to begin the
    // line, which is what finding it at position 0 means.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find(GetParam().line)) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Messages, CuiCopyPasteRpcV3SentTest, testing::ValuesIn(kSent),
                         [](const testing::TestParamInfo<SentCase> &info) {
                             return std::string(info.param.what);
                         });

TEST_F(CuiDnDTransportTest, TheGuestClipboardAnswersARequest)
{
    ASSERT_NO_FATAL_FAILURE(StartRpc());
    rpc->GetRemoteClipboard();
    ASSERT_TRUE(RunUntil([&] { return !clipboards.empty(); }));
    // With no clipboard switch the agent answers with a text of its own. The s suffix keeps the
    // terminating zero, which is part of the item's size.
    EXPECT_EQ(std::vector<std::string>{"guest text\0"s}, clipboards);
}

}  // namespace
