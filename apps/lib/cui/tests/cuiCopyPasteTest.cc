// The copy/paste model of a running VM whose guest agent speaks version 3 (or, by switch,
// another version): requests, guest clipboards, version changes and guest requests for the
// host's files, which the agent copies into its guest folder.
#include <string>
#include <vector>

#include "base64.h"
#include "cuiCopyPaste.h"
#include "cuiDnDFileList.h"
#include "cuiDnDFileTransfer.h"
#include "cuiDnDTransport.h"
#include "cuiRunningVMFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "logCapture.h"

namespace {

using namespace std::string_literals;

std::string Serialised(const CPClipboard *clip)
{
    DynBuf out;
    DynBuf_Init(&out);
    EXPECT_TRUE(CPClipboard_Serialize(clip, &out));
    std::string bytes(out.data, out.size);
    DynBuf_Destroy(&out);
    return bytes;
}

std::string FileListItem(const std::vector<std::pair<std::string, std::string>> &files)
{
    DnDFileList list;
    for (const auto &[full, rel] : files) {
        list.AddFile(full, rel);
    }
    DynBuf item;
    DynBuf_Init(&item);
    EXPECT_TRUE(list.ToCPClipboard(&item, true));
    std::string bytes(item.data, item.size);
    DynBuf_Destroy(&item);
    return bytes;
}

class ClockedCopyPaste : public cui::dnd::CopyPaste {
public:
    using CopyPaste::CopyPaste;
    VmTimeType offset = 0;

protected:
    VmTimeType Now() override { return CopyPaste::Now() + offset; }
};

class CuiCopyPasteTest : public CuiRunningVMTest {
protected:
    void SetUp() override
    {
        CuiRunningVMTest::SetUp();
        CPClipboard_Init(&hostClip);
    }
    void TearDown() override
    {
        copyPaste.reset();
        vm.reset();
        CPClipboard_Destroy(&hostClip);
        CuiRunningVMTest::TearDown();
    }
    void Start(const std::string &version, std::vector<std::string> switches = {},
               const std::string &cfgLines = "")
    {
        switches.push_back("ombrix.test.guestState1=rux/copypaste/cap/copyPasteGuestVersion=" +
                           version);
        switches.push_back("ombrix.test.dndGuestFolder=" + guestFolder);
        ASSERT_NO_FATAL_FAILURE(ManageVM(switches, cfgLines));
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        ASSERT_TRUE(RunUntil([&] { return LoggedStart("guest state: set"); }));
        ASSERT_TRUE(RunUntil(
            [&] { return Get(vmRoot + "rux/copypaste/cap/copyPasteGuestVersion") == version; }));
        copyPaste = std::make_unique<ClockedCopyPaste>(
            vm->GetGuest(), vm->GetStatus(), vm->GetDnDFileTransfer(), utf::string(vmRoot.c_str()));
        copyPaste->remoteClipboardChanged.connect([this](const CPClipboard *clip) {
            void *buf = nullptr;
            size_t size = 0;
            emitted.push_back(CPClipboard_GetItem(clip, CPFORMAT_TEXT, &buf, &size)
                                  ? std::string(static_cast<char *>(buf), size)
                                  : "(no text)");
            emittedFileList = CPClipboard_ItemExists(clip, CPFORMAT_FILELIST);
        });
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
    // Whether GetFiles refused with text, and what it returned.
    std::string GetFilesRefusal()
    {
        std::string refusal = "(none)";
        std::string staging = home.dir().write("staging/.keep", "");
        staging.erase(staging.rfind('/') + 1);
        utf::string dir = copyPaste->GetFiles(
            cui::DoneSlot(),
            [&](bool cancelled, const cui::Error &e) {
                EXPECT_TRUE(cancelled);
                refusal = e.what();
            },
            utf::string(staging.c_str()));
        EXPECT_TRUE(dir.empty());
        return refusal;
    }
    // A message on a transport of its own: once the agent logs it, everything sent before
    // has been handled.
    void Fence()
    {
        cui::dnd::DnDTransportDUDO fence(utf::string((vmRoot + "rux/copypaste").c_str()));
        const uint8 bytes[] = {'f', 'e', 'n', 'c', 'e'};
        ASSERT_TRUE(fence.SendMsg(bytes, sizeof bytes, cui::DoneSlot(), cui::AbortSlot()));
        ASSERT_TRUE(RunUntil([&] { return LoggedStart("cp msg cmd=0 size=5"); }));
    }

    std::string guestFolder = home.path() + "/guest";
    ombrix::test::TestDlgMgr dialogs;
    std::unique_ptr<cui::VM> vm;
    std::unique_ptr<ClockedCopyPaste> copyPaste;
    CPClipboard hostClip;
    std::vector<std::string> emitted;
    bool emittedFileList = false;
};

TEST_F(CuiCopyPasteTest, VersionOneGivesNoProtocol)
{
    ASSERT_NO_FATAL_FAILURE(Start("1"));
    EXPECT_EQ(cui::dnd::CopyPaste::kNoProtocol, copyPaste->GetState());
    EXPECT_FALSE(copyPaste->GetRemoteClipboard());
    EXPECT_FALSE(copyPaste->SetRemoteClipboard(&hostClip));
    EXPECT_EQ("Invalid state.", GetFilesRefusal());
}

TEST_F(CuiCopyPasteTest, AVersionBeyondThirtyTwoBitsIsLoggedAndGivesNoProtocol)
{
    ombrix::test::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(Start("4294967296"));
    EXPECT_EQ(cui::dnd::CopyPaste::kNoProtocol, copyPaste->GetState());
    EXPECT_TRUE(log.contains("cannot read rux/copypaste/cap/copyPasteGuestVersion")) << log.text();
    EXPECT_FALSE(copyPaste->GetRemoteClipboard());
}

TEST_F(CuiCopyPasteTest, ARequestWithinTwentySecondsSendsNothingAndALateAnswerIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(Start("3"));
    ASSERT_TRUE(copyPaste->GetRemoteClipboard());
    EXPECT_FALSE(copyPaste->GetRemoteClipboard());
    EXPECT_EQ("Invalid state.", GetFilesRefusal());
    copyPaste->offset = cui::dnd::CopyPaste::kRequestWindowUs;
    ASSERT_TRUE(copyPaste->GetRemoteClipboard());  // the first has lapsed
    ASSERT_NO_FATAL_FAILURE(Fence());
    ASSERT_TRUE(RunUntil([&] { return !emitted.empty(); }));
    ASSERT_NO_FATAL_FAILURE(Fence());  // both answers have come
    EXPECT_EQ(2u, AgentLines("cp msg cmd=1 ").size());
    EXPECT_EQ(std::vector<std::string>{"guest text\0"s}, emitted);
    EXPECT_EQ(cui::dnd::CopyPaste::kReady, copyPaste->GetState());
}

struct GuestFilesCase {
    const char *what;
    const char *ghCapable;
    bool fileListKept;
};

void PrintTo(const GuestFilesCase &c, std::ostream *os)
{
    *os << c.what;
}

const GuestFilesCase kGuestFiles[] = {
    {"Capable", "1", true},
    {"NotCapable", "0", false},
};

class CuiCopyPasteGuestFilesTest : public CuiCopyPasteTest,
                                   public testing::WithParamInterface<GuestFilesCase> {};

TEST_P(CuiCopyPasteGuestFilesTest, TheGuestFileListIsKeptOnlyWithTheCapability)
{
    CPClipboard guest;
    CPClipboard_Init(&guest);
    CPClipboard_SetItem(&guest, CPFORMAT_TEXT, "g\0", 2);
    std::string names = FileListItem({{"/guest/a.txt", "a.txt"}});
    CPClipboard_SetItem(&guest, CPFORMAT_FILELIST, names.data(), names.size());
    std::string bytes = Serialised(&guest);
    CPClipboard_Destroy(&guest);
    ASSERT_NO_FATAL_FAILURE(Start("3", {"ombrix.test.cpGuestClipboard=" + Base64(bytes),
                                        "ombrix.test.guestState2=rux/dnd/cap/ghCapable=" +
                                            std::string(GetParam().ghCapable)}));
    ASSERT_TRUE(copyPaste->GetRemoteClipboard());
    ASSERT_TRUE(RunUntil([&] { return !emitted.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"g\0"s}, emitted);
    EXPECT_EQ(GetParam().fileListKept, emittedFileList);
}

INSTANTIATE_TEST_SUITE_P(Capability, CuiCopyPasteGuestFilesTest, testing::ValuesIn(kGuestFiles),
                         [](const testing::TestParamInfo<GuestFilesCase> &info) {
                             return std::string(info.param.what);
                         });

struct IsolationCase {
    const char *what;
    const char *cfgLine;
    bool allowed;
};

void PrintTo(const IsolationCase &c, std::ostream *os)
{
    *os << c.what;
}

const IsolationCase kIsolation[] = {
    {"NothingDisabled", "", true},
    {"CopyDisabled", "isolation.tools.copy.disable = \"TRUE\"\n", false},
    {"PasteDisabled", "isolation.tools.paste.disable = \"TRUE\"\n", false},
};

class CuiCopyPasteIsolationTest : public CuiCopyPasteTest,
                                  public testing::WithParamInterface<IsolationCase> {};

TEST_P(CuiCopyPasteIsolationTest, EitherDisabledDirectionStopsBoth)
{
    ASSERT_NO_FATAL_FAILURE(Start("3", {}, GetParam().cfgLine));
    EXPECT_EQ(GetParam().allowed, copyPaste->IsCopyPasteAllowed());
    EXPECT_EQ(GetParam().allowed, copyPaste->SetRemoteClipboard(&hostClip));
    EXPECT_EQ(GetParam().allowed, copyPaste->GetRemoteClipboard());
}

INSTANTIATE_TEST_SUITE_P(Isolation, CuiCopyPasteIsolationTest, testing::ValuesIn(kIsolation),
                         [](const testing::TestParamInfo<IsolationCase> &info) {
                             return std::string(info.param.what);
                         });

TEST_F(CuiCopyPasteTest, AnUnchangedGuestClipboardIsNotEmitted)
{
    CPClipboard guest;
    CPClipboard_Init(&guest);
    CPClipboard_SetChanged(&guest, FALSE);
    std::string bytes = Serialised(&guest);
    CPClipboard_Destroy(&guest);
    ASSERT_NO_FATAL_FAILURE(Start("3", {"ombrix.test.cpGuestClipboard=" + Base64(bytes)}));
    ASSERT_TRUE(copyPaste->GetRemoteClipboard());
    ASSERT_TRUE(RunUntil([&] { return copyPaste->GetState() == cui::dnd::CopyPaste::kReady; }));
    EXPECT_TRUE(emitted.empty());
}

TEST_F(CuiCopyPasteTest, FromThreeToTwoTheProtocolIsReplacedAndTheClipboardEmptied)
{
    ASSERT_NO_FATAL_FAILURE(Start("3", {"ombrix.test.cpVersionOnRequest=2"}));
    std::string item = FileListItem({{home.path() + "/a.txt", "a.txt"}});
    CPClipboard_SetItem(&hostClip, CPFORMAT_FILELIST, item.data(), item.size());
    ASSERT_TRUE(copyPaste->SetRemoteClipboard(&hostClip));
    ASSERT_TRUE(copyPaste->GetRemoteClipboard());
    ASSERT_TRUE(RunUntil([&] { return copyPaste->GetState() == cui::dnd::CopyPaste::kReady; }));
    EXPECT_EQ("No files to transfer.", GetFilesRefusal());
    // Version 2 talks through the command queues.
    ASSERT_TRUE(copyPaste->GetRemoteClipboard());
    ASSERT_TRUE(RunUntil([&] { return LoggedStart("dnd getCopyPasteData"); }));
}

TEST_F(CuiCopyPasteTest, FilesTheGuestRequestsReachItsFolderAndOneReportFollows)
{
    std::string file = home.dir().write("host/report.txt", "quarterly figures\n");
    ASSERT_NO_FATAL_FAILURE(Start("3", {"ombrix.test.cpRequestFiles=C:\\guest"}));
    std::string item = FileListItem({{file, "report.txt"}});
    CPClipboard_SetItem(&hostClip, CPFORMAT_FILELIST, item.data(), item.size());
    ASSERT_TRUE(copyPaste->SetRemoteClipboard(&hostClip));
    ASSERT_TRUE(RunUntil([&] { return LoggedStart("cp files sent"); }));
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ(std::vector<std::string>{"cp files sent 1"}, AgentLines("cp files sent"));
    EXPECT_EQ(1u, AgentLines("dnd sendFiles files=1 ").size());
    EXPECT_EQ(0, system(("cmp -s '" + file + "' '" + guestFolder + "/report.txt'").c_str()));
}

TEST_F(CuiCopyPasteTest, AFailedTransferGivesOneReportOfFailure)
{
    ASSERT_NO_FATAL_FAILURE(Start("3", {"ombrix.test.cpRequestFiles=C:\\guest"}));
    std::string item = FileListItem({{home.path() + "/missing.txt", "missing.txt"}});
    CPClipboard_SetItem(&hostClip, CPFORMAT_FILELIST, item.data(), item.size());
    ASSERT_TRUE(copyPaste->SetRemoteClipboard(&hostClip));
    ASSERT_TRUE(RunUntil([&] { return LoggedStart("cp files sent"); }));
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ(std::vector<std::string>{"cp files sent 0"}, AgentLines("cp files sent"));
}

TEST_F(CuiCopyPasteTest, ARequestWithoutAFileListIsRefusedOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start("3", {"ombrix.test.cpRequestFiles=C:\\guest"}));
    CPClipboard_SetItem(&hostClip, CPFORMAT_TEXT, "t\0", 2);
    ASSERT_TRUE(copyPaste->SetRemoteClipboard(&hostClip));
    ASSERT_TRUE(RunUntil([&] { return LoggedStart("cp files sent"); }));
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ(std::vector<std::string>{"cp files sent 0"}, AgentLines("cp files sent"));
    EXPECT_EQ(0u, AgentLines("dnd sendFiles").size());
}

TEST_F(CuiCopyPasteTest, AModelDestroyedDuringTheTransferSendsNothing)
{
    std::string file = home.dir().write("host/a.txt", "a\n");
    ASSERT_NO_FATAL_FAILURE(Start("3", {"ombrix.test.cpRequestFiles=C:\\guest"}));
    std::string item = FileListItem({{file, "a.txt"}});
    CPClipboard_SetItem(&hostClip, CPFORMAT_FILELIST, item.data(), item.size());
    int destroyed = 0;
    copyPaste->destroyed.connect([&] { destroyed++; });
    ASSERT_TRUE(copyPaste->SetRemoteClipboard(&hostClip));
    ASSERT_TRUE(RunUntil([&] { return LoggedStart("dnd sendFiles"); }));
    copyPaste.reset();
    EXPECT_EQ(1, destroyed);
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ(std::vector<std::string>{}, AgentLines("cp files sent"));
}

}  // namespace
