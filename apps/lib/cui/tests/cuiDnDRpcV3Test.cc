// What drag-and-drop protocol 3 makes of the guest's messages and what it hands its
// transport; the mouse nodes are seen by the guest agent of the VM stand-in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiDnDRpcV3.h"
#include "cuiRunningVMFixture.h"
#include "dndMsg.h"
#include "logCapture.h"

namespace {

using namespace std::string_literals;

std::string U32(uint32 v)
{
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

// version, command, then each argument with its length.
std::string Msg(uint8 version, uint32 cmd, const std::vector<std::string> &args)
{
    std::string body;
    for (const std::string &a : args) {
        body += U32(a.size()) + a;
    }
    return std::string(1, char(version)) + U32(cmd) + U32(args.size()) + U32(body.size()) + body;
}

std::string Serialised(const CPClipboard *clip)
{
    DynBuf out;
    DynBuf_Init(&out);
    EXPECT_TRUE(CPClipboard_Serialize(clip, &out));
    std::string bytes(out.data, out.size);
    DynBuf_Destroy(&out);
    return bytes;
}

std::string TextClipboard(const std::string &text)
{
    CPClipboard clip;
    CPClipboard_Init(&clip);
    CPClipboard_SetItem(&clip, CPFORMAT_TEXT, text.c_str(), text.size() + 1);
    std::string bytes = Serialised(&clip);
    CPClipboard_Destroy(&clip);
    return bytes;
}

class RecordingTransport : public cui::dnd::DnDTransport {
public:
    explicit RecordingTransport(std::vector<std::string> *sent) : mSent(sent) {}
    bool SendMsg(const uint8 *msg, size_t length, const cui::DoneSlot &,
                 const cui::AbortSlot &) override
    {
        mSent->emplace_back(reinterpret_cast<const char *>(msg), length);
        return true;
    }

private:
    std::vector<std::string> *mSent;
};

// The signals of one protocol object, as text in the order emitted.
class SignalLog {
public:
    explicit SignalLog(cui::dnd::DnDRpc &rpc)
    {
        rpc.ghDragEntered.connect([this](const CPClipboard *clip) {
            void *buf = nullptr;
            size_t size = 0;
            Add("ghDragEntered " + (CPClipboard_GetItem(clip, CPFORMAT_TEXT, &buf, &size)
                                        ? std::string(static_cast<char *>(buf))
                                        : "(no text)"));
        });
        rpc.ghCancelled.connect([this] { Add("ghCancelled"); });
        rpc.hgDragEnterDone.connect([this](int32 x, int32 y) {
            Add("hgDragEnterDone " + std::to_string(x) + "," + std::to_string(y));
        });
        rpc.hgDragStarted.connect([this] { Add("hgDragStarted"); });
        rpc.hgFeedback.connect(
            [this](DND_DROPEFFECT e) { Add("hgFeedback " + std::to_string(e)); });
        rpc.hgFilesRequested.connect([this](std::vector<uint8> root) {
            Add("hgFilesRequested " + std::string(root.begin(), root.end()));
        });
    }
    std::vector<std::string> lines;

private:
    void Add(const std::string &line) { lines.push_back(line); }
};

struct GuestMsgCase {
    const char *what;
    std::string msg;
    std::vector<std::string> signals;
};

void PrintTo(const GuestMsgCase &c, std::ostream *os)
{
    *os << c.what;
}

const GuestMsgCase kGuestMsgs[] = {
    {"DragEnter", Msg(3, 5, {TextClipboard("g")}), {"ghDragEntered g"}},
    {"DragEnterUnreadable", Msg(3, 5, {"\x01\xff\xff\xff\xff"s}), {}},
    {"DragEnterWithoutArgument", Msg(3, 5, {}), {}},
    {"Cancelled", Msg(3, 6, {}), {"ghCancelled"}},
    {"EnterDone", Msg(3, 12, {U32(-7), U32(20)}), {"hgDragEnterDone -7,20"}},
    {"EnterDoneOfFourAndEightBytes", Msg(3, 12, {U32(1), U32(2) + U32(3)}), {}},
    {"EnterDoneWithOneArgument", Msg(3, 12, {U32(1)}), {}},
    {"StartDone", Msg(3, 13, {}), {"hgDragStarted"}},
    {"Feedback", Msg(3, 14, {U32(2)}), {"hgFeedback 2"}},
    {"FeedbackWithoutArgument", Msg(3, 14, {}), {"hgFeedback 2147483648"}},
    {"FeedbackOfTwoBytes", Msg(3, 14, {"\x01\x00"s}), {"hgFeedback 2147483648"}},
    {"RequestFiles", Msg(3, 15, {"C:\\g\0x"s}), {"hgFilesRequested C:\\g\0x"s}},
    {"RequestFilesWithAClipboard",
     Msg(3, 15, {TextClipboard("t")}),
     {"hgFilesRequested " + TextClipboard("t")}},
    {"RequestFilesWithoutArgument", Msg(3, 15, {}), {"hgFilesRequested "}},
    {"HostCommandFromTheGuest", Msg(3, 7, {TextClipboard("g")}), {}},
    {"UnknownCommand", Msg(3, 22, {}), {}},
    {"VersionTwo", Msg(2, 6, {}), {}},
    {"ArgumentsShortOfTheHeader", Msg(3, 12, {U32(1), U32(2)}).substr(0, 20), {}},
};

class CuiDnDRpcV3MsgTest : public testing::TestWithParam<GuestMsgCase> {};

TEST_P(CuiDnDRpcV3MsgTest, GuestMessagesBecomeSignalsOrAreDropped)
{
    std::vector<std::string> sent;
    cui::dnd::DnDRpcV3 rpc(std::make_unique<RecordingTransport>(&sent));
    // A guest that takes messages: no mouse nodes are involved.
    std::string caps = Msg(3, 19, {U32(0), U32(1)});
    rpc.OnRecvMsg(reinterpret_cast<const uint8 *>(caps.data()), caps.size());
    ASSERT_EQ(1u, rpc.GetGuestCaps());
    SignalLog log(rpc);
    const std::string &msg = GetParam().msg;
    rpc.OnRecvMsg(reinterpret_cast<const uint8 *>(msg.data()), msg.size());
    EXPECT_EQ(GetParam().signals, log.lines);
    EXPECT_EQ(1u, sent.size());  // the host's capabilities only
}

INSTANTIATE_TEST_SUITE_P(Messages, CuiDnDRpcV3MsgTest, testing::ValuesIn(kGuestMsgs),
                         [](const testing::TestParamInfo<GuestMsgCase> &info) {
                             return std::string(info.param.what);
                         });

TEST(CuiDnDRpcV3Test, CapabilitiesOfTheWrongSizeAreIgnored)
{
    std::vector<std::string> sent;
    cui::dnd::DnDRpcV3 rpc(std::make_unique<RecordingTransport>(&sent));
    for (const std::string &msg :
         {Msg(3, 19, {U32(0)}), Msg(3, 19, {U32(0), "\x01"s}), Msg(3, 19, {"\0\0"s, U32(1)})}) {
        rpc.OnRecvMsg(reinterpret_cast<const uint8 *>(msg.data()), msg.size());
        EXPECT_EQ(0u, rpc.GetGuestCaps());
    }
    std::string zero = Msg(3, 19, {U32(0), U32(0)});
    std::string one = Msg(3, 19, {U32(0), U32(1)});
    rpc.OnRecvMsg(reinterpret_cast<const uint8 *>(one.data()), one.size());
    rpc.OnRecvMsg(reinterpret_cast<const uint8 *>(zero.data()), zero.size());
    EXPECT_EQ(0u, rpc.GetGuestCaps());  // a later 0 brings the mouse nodes back
}

TEST(CuiDnDRpcV3Test, WithTheGuestsCapabilityPositionsAndDropsAreMessages)
{
    std::vector<std::string> sent;
    cui::dnd::DnDRpcV3 rpc(std::make_unique<RecordingTransport>(&sent));
    std::string caps = Msg(3, 19, {U32(0), U32(1)});
    rpc.OnRecvMsg(reinterpret_cast<const uint8 *>(caps.data()), caps.size());
    std::vector<uint8> root = {'r', '\0'};
    CPClipboard clip;
    CPClipboard_Init(&clip);
    CPClipboard_SetItem(&clip, CPFORMAT_TEXT, "t", 2);
    rpc.HGDragStart(10, 20);
    rpc.GHPrivateDrop(3, 4);
    rpc.UpdateMouse(5, 6, true, true);  // button state only: nothing
    rpc.UpdateMouse(5, 6, true, false);
    rpc.GHDragOutside();
    rpc.GHAcceptDrag(7, 8);
    rpc.GHCancel(1, 2);
    rpc.HGCancel(1, 2);
    rpc.HGDrop(&clip, 9, 9);
    rpc.HGFileCopyDone(true, root);
    rpc.UpdateDetWnd(true, 0x01020304);
    rpc.GHFinish(DROP_EFFECT_COPY);  // nothing
    std::string serialised = Serialised(&clip);
    CPClipboard_Destroy(&clip);
    EXPECT_EQ((std::vector<std::string>{
                  Msg(3, 18, {U32(3), U32(1)}),
                  Msg(3, 8, {}),
                  Msg(3, 21, {U32(3), U32(4)}),
                  Msg(3, 20, {U32(5), U32(6)}),
                  Msg(3, 23, {}),
                  Msg(3, 2, {U32(7), U32(8)}),
                  Msg(3, 3, {}),
                  Msg(3, 9, {}),
                  Msg(3, 10, {serialised}),
                  Msg(3, 11, {"\x01"s, "r\0"s}),
                  Msg(3, 17, {"\x01"s, U32(0x01020304)}),
              }),
              sent);
}

TEST(CuiDnDRpcV3Test, WithoutTheCapabilityAnotherTransportCannotTakeThePointer)
{
    ombrix::test::LogCapture log;
    std::vector<std::string> sent;
    cui::dnd::DnDRpcV3 rpc(std::make_unique<RecordingTransport>(&sent));
    rpc.UpdateMouse(1, 2, true, false);
    rpc.GHDragOutside();
    EXPECT_EQ(1u, sent.size());
    EXPECT_TRUE(log.contains("UpdateMouseLegacy: invalid transport class")) << log.text();
}

// Against the guest agent, which logs each message and each change of the mouse nodes.
class CuiDnDRpcV3AgentTest : public CuiRunningVMTest {
protected:
    void TearDown() override
    {
        rpc.reset();
        CuiRunningVMTest::TearDown();
    }
    void Start(std::vector<std::string> switches = {})
    {
        ASSERT_NO_FATAL_FAILURE(ManageVM(switches));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        rpc = std::make_unique<cui::dnd::DnDRpcV3>(vmRoot.c_str());
        ASSERT_TRUE(RunUntil([&] { return LoggedStart("dnd msg cmd=18 "); }));
    }
    std::vector<std::string> AgentLines(const std::vector<std::string> &starts)
    {
        std::vector<std::string> lines;
        for (const std::string &line : ReadLines(logPath)) {
            for (const std::string &start : starts) {
                if (line.compare(0, start.size(), start) == 0) {
                    lines.push_back(line);
                }
            }
        }
        return lines;
    }
    // The agent's message lines once it logged one of cmd. Mouse nodes and messages travel
    // apart, so their lines are compared separately.
    std::vector<std::string> Until(uint32 cmd)
    {
        std::string start = "dnd msg cmd=" + std::to_string(cmd) + " ";
        EXPECT_TRUE(RunUntil([&] { return LoggedStart(start); }));
        return AgentLines({"dnd msg"});
    }
    // The agent's mouse lines once it logged count of them.
    std::vector<std::string> Mouse(size_t count)
    {
        EXPECT_TRUE(RunUntil([&] { return AgentLines({"dnd mouse"}).size() >= count; }));
        return AgentLines({"dnd mouse"});
    }

    std::unique_ptr<cui::dnd::DnDRpcV3> rpc;
};

TEST_F(CuiDnDRpcV3AgentTest, TheHostsCapabilitiesAreOneMessageOfTwentyNineBytes)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(
        std::vector<std::string>{"dnd msg cmd=18 size=29 "
                                 "hex=0312000000020000001000000004000000030000000400000001000000"},
        AgentLines({"dnd msg"}));
}

TEST_F(CuiDnDRpcV3AgentTest, BeforeTheGuestsCapabilityTheDragStartPressesTheButton)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    rpc->HGDragStart(10, 20);
    std::vector<std::string> msgs = Until(8);
    EXPECT_EQ("dnd msg cmd=8 size=13 hex=03080000000000000000000000", msgs.back());
    EXPECT_EQ(std::vector<std::string>{"dnd mouseV3 x=10 y=20 buttonMask=1 updateButtonState=0"},
              Mouse(1));
}

TEST_F(CuiDnDRpcV3AgentTest, AfterTheGuestsCapabilityTheDragStartIsOnlyItsMessage)
{
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.dndGuestCaps=1"}));
    ASSERT_TRUE(RunUntil([&] { return rpc->GetGuestCaps() == 1; }));
    rpc->HGDragStart(10, 20);
    EXPECT_EQ((std::vector<std::string>{AgentLines({"dnd msg"})[0],
                                        "dnd msg cmd=8 size=13 hex=03080000000000000000000000"}),
              Until(8));
    rpc->UpdateMouse(0, 0, false, true);  // nothing with the capability
    rpc.reset();
    // A protocol of its own, without the capability, writes the nodes once.
    cui::dnd::DnDRpcV3 fence(vmRoot.c_str());
    fence.UpdateMouse(1, 1, false, true);
    EXPECT_EQ(std::vector<std::string>{"dnd mouseV3 x=1 y=1 buttonMask=0 updateButtonState=1"},
              Mouse(1));
}

TEST_F(CuiDnDRpcV3AgentTest, APrivateDropWithoutTheCapabilityClicksAndCancels)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    rpc->GHPrivateDrop(3, 4);
    EXPECT_EQ(0u, Until(3).back().rfind("dnd msg cmd=3 size=13 ", 0));
    EXPECT_EQ((std::vector<std::string>{"dnd mouseV3 x=3 y=4 buttonMask=1 updateButtonState=0",
                                        "dnd mouseV3 x=3 y=4 buttonMask=0 updateButtonState=0"}),
              Mouse(2));
    EXPECT_EQ(0u, AgentLines({"dnd msg cmd=21 "}).size());
}

TEST_F(CuiDnDRpcV3AgentTest, ButtonStateOnlyWithoutTheCapabilitySetsItsFlag)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    rpc->UpdateMouse(0, 0, false, true);
    EXPECT_TRUE(
        RunUntil([&] { return Logged("dnd mouseV3 x=0 y=0 buttonMask=0 updateButtonState=1"); }));
}

TEST_F(CuiDnDRpcV3AgentTest, ADropWithFilesLeavesTheReleaseToTheGuestsRequest)
{
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.dndRequestFiles=C:\\guest"}));
    std::vector<std::string> roots;
    rpc->hgFilesRequested.connect(
        [&](std::vector<uint8> root) { roots.emplace_back(root.begin(), root.end()); });
    CPClipboard clip;
    CPClipboard_Init(&clip);
    CPClipboard_SetItem(&clip, CPFORMAT_FILELIST, "\0\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0a\0", 18);
    rpc->HGDrop(&clip, 30, 40);
    CPClipboard_Destroy(&clip);
    ASSERT_TRUE(RunUntil([&] { return !roots.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"C:\\guest"}, roots);
    rpc->HGCancel(-5, -5);
    std::vector<std::string> msgs = Until(9);
    ASSERT_EQ(3u, msgs.size());
    EXPECT_EQ(0u, msgs[1].rfind("dnd msg cmd=10 ", 0)) << msgs[1];
    // The guest's request released the button at the drop; the drop itself did not click.
    EXPECT_EQ((std::vector<std::string>{
                  "dnd mouseV3 x=30 y=40 buttonMask=1 updateButtonState=0",
                  "dnd mouseV3 x=30 y=40 buttonMask=0 updateButtonState=0",
                  "dnd mouseV3 x=-5 y=-5 buttonMask=1 updateButtonState=0",
                  "dnd mouseV3 x=-5 y=-5 buttonMask=0 updateButtonState=0",
              }),
              Mouse(4));
}

}  // namespace
