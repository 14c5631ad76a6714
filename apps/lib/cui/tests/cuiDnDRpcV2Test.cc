// Drag-and-drop protocol 2 against the guest agent of the VM stand-in, which logs every
// command with its inputs and the mouse nodes, answers guest drag queries from its switches
// and leaves the standing "acceptDrag" outstanding.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "cuiDnDRpcV2.h"
#include "cuiLoopScheduler.h"
#include "cuiRunningVMFixture.h"

namespace {

using namespace std::string_literals;

// A slot 2 item whose names block is names.
std::string FileListItem(const std::string &names)
{
    std::string item(16, '\0');
    item[8] = char(names.size());
    return item + names;
}

class CuiDnDRpcV2Test : public CuiRunningVMTest {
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
        ASSERT_NO_FATAL_FAILURE(ManageVM(switches));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        rpc = std::make_unique<cui::dnd::DnDRpcV2>(vmRoot.c_str());
        rpc->ghDragEntered.connect([this](const CPClipboard *got) {
            void *buf = nullptr;
            size_t size = 0;
            entered.push_back(CPClipboard_GetItem(got, CPFORMAT_FILELIST, &buf, &size)
                                  ? std::string(static_cast<char *>(buf), size)
                                  : "(none)");
        });
        rpc->ghCancelled.connect([this] { cancelled++; });
        rpc->hgDragStarted.connect([this] { started++; });
        rpc->hgFeedback.connect([this](DND_DROPEFFECT e) { feedback.push_back(e); });
        rpc->hgFilesRequested.connect(
            [this](std::vector<uint8> root) { roots.emplace_back(root.begin(), root.end()); });
        ASSERT_TRUE(RunUntil([&] { return LoggedStart("dnd acceptDrag"); }));
    }
    std::vector<std::string> AgentLines(const std::string &start = "dnd ")
    {
        std::vector<std::string> lines;
        for (const std::string &line : ReadLines(logPath)) {
            if (line.compare(0, start.size(), start) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Every command issued before has been logged once the agent logs this one.
    void Fence()
    {
        size_t before = AgentLines("dnd cancelDnD").size();
        rpc->HGCancel(0, 0);
        ASSERT_TRUE(RunUntil([&] { return AgentLines("dnd cancelDnD").size() > before; }));
    }

    CPClipboard clip;
    std::unique_ptr<cui::dnd::DnDRpcV2> rpc;
    std::vector<std::string> entered;
    int cancelled = 0;
    int started = 0;
    std::vector<DND_DROPEFFECT> feedback;
    std::vector<std::string> roots;
};

TEST_F(CuiDnDRpcV2Test, ConstructionIssuesOneStandingQuery)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ(std::vector<std::string>{"dnd acceptDrag x=-1 y=-1"}, AgentLines("dnd acceptDrag"));
}

TEST_F(CuiDnDRpcV2Test, TheHostDragsNamesGoOutWithItsStartAndItsDrop)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    std::string item = FileListItem("a\0b\0"s);
    CPClipboard_SetItem(&clip, CPFORMAT_FILELIST, item.data(), item.size());
    rpc->HGDragEnter(&clip);
    ASSERT_TRUE(RunUntil([&] { return started == 1; }));
    rpc->HGDragStart(5, 5);  // no message: the guest started already
    EXPECT_EQ(2, started);
    rpc->HGDrop(&clip, 12, -3);
    EXPECT_EQ(std::vector<std::string>{""}, roots);
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ((std::vector<std::string>{
                  "dnd acceptDrag x=-1 y=-1",
                  "dnd dragStart data=61006200 dataSize=4 format=CF_HDROP",
                  "dnd drop data=61006200 dataSize=4 format=CF_DROP x=12 y=-3",
                  "dnd cancelDnD",
              }),
              AgentLines());
}

TEST_F(CuiDnDRpcV2Test, AHostDragWithoutFilesSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    CPClipboard_SetItem(&clip, CPFORMAT_TEXT, "t", 2);
    rpc->HGDragEnter(&clip);
    rpc->HGDrop(&clip, 1, 1);
    rpc->UpdateMouse(4, 5, false, false);  // button up: nothing
    rpc->UpdateMouse(6, 7, true, false);
    ASSERT_NO_FATAL_FAILURE(Fence());
    ASSERT_TRUE(RunUntil([&] { return !AgentLines("dnd mouse").empty(); }));
    std::vector<std::string> lines = AgentLines();
    std::sort(lines.begin(), lines.end());  // nodes and commands travel apart
    EXPECT_EQ((std::vector<std::string>{"dnd acceptDrag x=-1 y=-1", "dnd cancelDnD",
                                        "dnd mouse x=6 y=7"}),
              lines);
    EXPECT_EQ(0, started);
    EXPECT_TRUE(roots.empty());
}

// The cancel is made before the new query but issued after it; the agent may see the two
// in one batch in the order they were made, so only the finish is checked for order.
TEST_F(CuiDnDRpcV2Test, ACancelAndAFinishEachQueryAgain)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    rpc->GHCancel(3, 4);
    ASSERT_NO_FATAL_FAILURE(Fence());
    std::vector<std::string> lines = AgentLines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((std::vector<std::string>{
                  "dnd acceptDrag x=-1 y=-1",
                  "dnd acceptDrag x=-1 y=-1",
                  "dnd cancel",
                  "dnd cancelDnD",
              }),
              lines);
    rpc->GHFinish(DROP_EFFECT_MOVE);
    ASSERT_NO_FATAL_FAILURE(Fence());
    lines = AgentLines();
    EXPECT_EQ((std::vector<std::string>{
                  "dnd finish effect=2",
                  "dnd acceptDrag x=-1 y=-1",
                  "dnd cancelDnD",
              }),
              std::vector<std::string>(lines.begin() + 4, lines.end()));
}

TEST_F(CuiDnDRpcV2Test, AGuestDragKeepsTheNamesOfTheLastElement)
{
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.dndGuestDrag1=" + Base64("x\0"s),
                                   "ombrix.test.dndGuestDrag2=" + Base64("a\0b\0"s)}));
    rpc->GHAcceptDrag(8, 9);
    ASSERT_TRUE(RunUntil([&] { return !entered.empty(); }));
    EXPECT_EQ(std::vector<std::string>{FileListItem("a\0b\0"s)}, entered);
    // The answered query is replaced by a standing one.
    ASSERT_TRUE(RunUntil([&] { return AgentLines("dnd acceptDrag").size() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"dnd acceptDrag x=-1 y=-1", "dnd acceptDrag x=8 y=9",
                                        "dnd acceptDrag x=-1 y=-1"}),
              AgentLines("dnd acceptDrag"));
}

TEST_F(CuiDnDRpcV2Test, FeedbackWordsBecomeEffects)
{
    const struct {
        const char *word;  // "-": unset
        std::vector<DND_DROPEFFECT> emitted;
    } cases[] = {
        {"move", {2}}, {"none", {}}, {"link", {4}}, {"-", {0}}, {"copy", {1}}, {"Copy", {}},
    };
    std::string words;
    for (const auto &c : cases) {
        words += std::string(words.empty() ? "" : ",") + c.word;
    }
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.dndFeedback=" + words}));
    std::string item = FileListItem("a\0"s);
    CPClipboard_SetItem(&clip, CPFORMAT_FILELIST, item.data(), item.size());
    for (const auto &c : cases) {
        feedback.clear();
        int before = started;
        rpc->HGDragEnter(&clip);  // the agent writes the next word
        ASSERT_TRUE(RunUntil([&] { return started > before; }));
        ASSERT_NO_FATAL_FAILURE(Fence());
        EXPECT_EQ(c.emitted, feedback) << c.word;
    }
}

TEST_F(CuiDnDRpcV2Test, AFailingQueryIsReplacedOnceASecondUntilTheProtocolGoes)
{
    ombrix::test::LoopScheduler scheduler;
    auto start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.dndFailAcceptDrag=1"}));
    ASSERT_TRUE(RunUntil([&] { return AgentLines("dnd acceptDrag").size() >= 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_TRUE(RunUntil([&] { return cancelled >= 3; }));
    rpc.reset();
    size_t issued = AgentLines("dnd acceptDrag").size();
    EXPECT_LE(issued, 4u);
    // Once a replacement would have come, none has.
    bool waited = false;
    scheduler.Schedule([&] { waited = true; }, cui::dnd::DnDRpcV2::kAcceptRetryMs + 200);
    ASSERT_TRUE(RunUntil([&] { return waited; }));
    ASSERT_TRUE(RunUntil([&] { return scheduler.Pending() == 0; }));
    EXPECT_EQ(issued, AgentLines("dnd acceptDrag").size());
}

}  // namespace
