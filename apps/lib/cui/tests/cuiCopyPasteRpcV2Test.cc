// Copy/paste of version 2 against the VM stand-in's guest agent, which logs every command
// with its inputs and answers "getCopyPasteData" from its switches.
#include <stdlib.h>

#include <string>
#include <vector>

#include "base64.h"
#include "cpClipboardSlot.h"
#include "cuiCopyPasteRpcV2.h"
#include "cuiDnDFileList.h"
#include "cuiRunningVMFixture.h"

namespace {

using namespace std::string_literals;

using ombrix::test::ClipboardSlot;

class CuiCopyPasteRpcV2Test : public CuiRunningVMTest {
protected:
    void SetUp() override
    {
        CuiRunningVMTest::SetUp();
        CPClipboard_Init(&clip);
    }
    void TearDown() override
    {
        rpc.reset();
        CPClipboard_Destroy(&clip);
        CuiRunningVMTest::TearDown();
    }
    void Start(const std::vector<std::string> &switches = {})
    {
        ManageVM(switches);
        PowerOn();
        rpc = std::make_unique<cui::dnd::CopyPasteRpcV2>(vmRoot.c_str());
        rpc->clipboardReceived.connect([this](const CPClipboard *got) {
            received++;
            changed = CPClipboard_IsChanged(got);
            text = ClipboardSlot(got, CPFORMAT_TEXT);
            fileList = ClipboardSlot(got, CPFORMAT_FILELIST);
            empty = CPClipboard_IsEmpty(got);
        });
    }
    // The guest's clipboard; the agent answers after every command issued before it.
    void Fetch()
    {
        int before = received;
        rpc->GetRemoteClipboard();
        ASSERT_TRUE(RunUntil([&] { return received > before; }));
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
    void SetSlot(int format, const std::string &bytes)
    {
        ASSERT_TRUE(CPClipboard_SetItem(&clip, format, bytes.data(), bytes.size()));
    }

    CPClipboard clip;
    std::unique_ptr<cui::dnd::CopyPasteRpcV2> rpc;
    int received = 0;
    bool changed = false;
    bool empty = false;
    std::string text;
    std::string fileList;
};

TEST_F(CuiCopyPasteRpcV2Test, LongTextIsSentInOneCutCommand)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    SetSlot(CPFORMAT_TEXT, std::string(100000, 'x'));
    rpc->SetRemoteClipboard(&clip);
    ASSERT_NO_FATAL_FAILURE(Fetch());
    EXPECT_EQ(std::vector<std::string>{"dnd setCopyPasteData format=1 data=65436 dataSize=65436"},
              AgentLines("dnd set"));
}

TEST_F(CuiCopyPasteRpcV2Test, TheFileListGoesBeforeTheTextWithAllDigitsOfItsSize)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    DnDFileList list;
    list.AddFile("/x/a.txt", "a.txt");
    list.SetFileSize(5000000000ull);
    DynBuf item;
    DynBuf_Init(&item);
    ASSERT_TRUE(list.ToCPClipboard(&item, true));
    SetSlot(CPFORMAT_FILELIST, std::string(item.data, item.size));
    DynBuf_Destroy(&item);
    SetSlot(CPFORMAT_TEXT, "hi\0"s);
    rpc->SetRemoteClipboard(&clip);
    ASSERT_NO_FATAL_FAILURE(Fetch());
    EXPECT_EQ((std::vector<std::string>{
                  "dnd setCopyPasteFileList local=9:9 remote=6:6 format=2 total=5000000000",
                  "dnd setCopyPasteData format=1 data=3 dataSize=3"}),
              AgentLines("dnd set"));
}

TEST_F(CuiCopyPasteRpcV2Test, AShortFileListIsLeftOutAndTheTextStillSent)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // R says 200 bytes of names; the item holds 2.
    SetSlot(CPFORMAT_FILELIST, "\0\0\0\0\0\0\0\0\xc8\0\0\0\0\0\0\0a\0"s);
    SetSlot(CPFORMAT_TEXT, "hi\0"s);
    rpc->SetRemoteClipboard(&clip);
    ASSERT_NO_FATAL_FAILURE(Fetch());
    EXPECT_EQ(std::vector<std::string>{"dnd setCopyPasteData format=1 data=3 dataSize=3"},
              AgentLines("dnd set"));
}

TEST_F(CuiCopyPasteRpcV2Test, FormatsThatDoNotTravelIssueNothing)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    SetSlot(CPFORMAT_RTF, "{\\rtf}\0"s);
    SetSlot(CPFORMAT_IMG_PNG, "\x89PNG"s);
    rpc->SetRemoteClipboard(&clip);
    ASSERT_NO_FATAL_FAILURE(Fetch());
    EXPECT_EQ(std::vector<std::string>{}, AgentLines("dnd set"));
}

struct ResultCase {
    const char *what;
    std::vector<std::string> items;  // format:dataSize:data
    std::string text;
    std::string fileList;
};

void PrintTo(const ResultCase &c, std::ostream *os)
{
    *os << c.what;
}

const ResultCase kResultCases[] = {
    {"TextAndNames",
     {"1:3:" + Base64("abc"), "2:4:" + Base64("a\0b\0"s)},
     "abc\0"s,
     "\0\0\0\0\0\0\0\0\x04\0\0\0\0\0\0\0a\0b\0"s},
    {"DataSizeZeroIsSkipped",
     {"1:0:" + Base64("abc"), "2:2:" + Base64("a\0"s)},
     "(none)",
     "\0\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0a\0"s},
    {"EmptyDataAndOtherFormatsAreSkipped", {"1:3:", "9:3:" + Base64("abc")}, "(none)", "(none)"},
    {"NoElement", {}, "(none)", "(none)"},
};

class CuiCopyPasteRpcV2ResultTest : public CuiCopyPasteRpcV2Test,
                                    public testing::WithParamInterface<ResultCase> {};

TEST_P(CuiCopyPasteRpcV2ResultTest, GuestResultsBecomeTheReceivedClipboard)
{
    const ResultCase &c = GetParam();
    std::vector<std::string> switches;
    for (size_t i = 0; i < c.items.size(); i++) {
        switches.push_back("ombrix.test.copyPasteItem" + std::to_string(i + 1) + "=" + c.items[i]);
    }
    ASSERT_NO_FATAL_FAILURE(Start(switches));
    ASSERT_NO_FATAL_FAILURE(Fetch());
    EXPECT_TRUE(changed);
    EXPECT_EQ(c.text, text);
    EXPECT_EQ(c.fileList, fileList);
    EXPECT_EQ(c.text == "(none)" && c.fileList == "(none)", empty);
}

INSTANTIATE_TEST_SUITE_P(Results, CuiCopyPasteRpcV2ResultTest, testing::ValuesIn(kResultCases),
                         [](const testing::TestParamInfo<ResultCase> &info) {
                             return std::string(info.param.what);
                         });

}  // namespace
