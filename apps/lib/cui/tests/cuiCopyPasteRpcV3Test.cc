// What protocol 3 makes of the guest's messages and what it hands its transport.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiCopyPasteRpcV3.h"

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

struct GuestMsgCase {
    const char *what;
    std::string msg;
    int clipboards;
    std::vector<std::string> roots;
};

void PrintTo(const GuestMsgCase &c, std::ostream *os)
{
    *os << c.what;
}

const std::string kShortEmptyClipboard(34, '\0');

const GuestMsgCase kGuestMsgs[] = {
    {"ClipboardWithoutItsChangedByte", Msg(3, 2, {kShortEmptyClipboard}), 1, {}},
    {"ClipboardOfVersionTwo", Msg(2, 2, {kShortEmptyClipboard}), 0, {}},
    {"ClipboardWithoutArgument", Msg(3, 2, {}), 0, {}},
    {"UnreadableClipboard", Msg(3, 2, {"\x01\xff\xff\xff\xff"s}), 0, {}},
    {"FileRequest", Msg(3, 5, {"C:\\guest\0x"s}), 0, {"C:\\guest\0x"s}},
    {"FileRequestWithoutArgument", Msg(3, 5, {}), 0, {}},
    {"HostClipboardFromTheGuest", Msg(3, 3, {kShortEmptyClipboard}), 0, {}},
    {"FilesSentFromTheGuest", Msg(3, 4, {"\x01"}), 0, {}},
    {"ArgumentsShortOfTheHeader", Msg(3, 5, {"abc"}).substr(0, 18), 0, {}},
    {"HeaderOnly", Msg(3, 5, {}).substr(0, 12), 0, {}},
};

class CuiCopyPasteRpcV3MsgTest : public testing::TestWithParam<GuestMsgCase> {};

TEST_P(CuiCopyPasteRpcV3MsgTest, GuestMessagesBecomeSignalsOrAreDropped)
{
    std::vector<std::string> sent;
    cui::dnd::CopyPasteRpcV3 rpc(std::make_unique<RecordingTransport>(&sent));
    int clipboards = 0;
    std::vector<std::string> roots;
    rpc.clipboardReceived.connect([&](const CPClipboard *clip) {
        clipboards++;
        EXPECT_TRUE(CPClipboard_IsChanged(clip));
    });
    rpc.filesRequested.connect(
        [&](std::vector<uint8> root) { roots.emplace_back(root.begin(), root.end()); });
    const std::string &msg = GetParam().msg;
    rpc.OnRecvMsg(reinterpret_cast<const uint8 *>(msg.data()), msg.size());
    EXPECT_EQ(GetParam().clipboards, clipboards);
    EXPECT_EQ(GetParam().roots, roots);
    EXPECT_TRUE(sent.empty());
}

INSTANTIATE_TEST_SUITE_P(Messages, CuiCopyPasteRpcV3MsgTest, testing::ValuesIn(kGuestMsgs),
                         [](const testing::TestParamInfo<GuestMsgCase> &info) {
                             return std::string(info.param.what);
                         });

}  // namespace
