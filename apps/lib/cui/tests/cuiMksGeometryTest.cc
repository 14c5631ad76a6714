// The console's geometry: the view clip, scaling with its clip save and restore, console
// windows, recordings, screenshots, the VNC error and the change signals of sizes and layout.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "cuiMksFixture.h"

namespace {

using cui::MKS;

class CuiMksGeometryTest : public CuiMksTest {
protected:
    void SetUp() override
    {
        CuiMksTest::SetUp();
        Build();
    }
    std::string Clip()
    {
        return Node("view/clip/x") + "," + Node("view/clip/y") + " " + Node("view/clip/width") +
               "x" + Node("view/clip/height");
    }
    // The element of the one command with op, waiting for it to appear.
    std::string Command(const std::string &op)
    {
        std::string found;
        EXPECT_TRUE(RunUntil([&] {
            for (const std::string &element : Elements("cmd/")) {
                if (Get(element + "op") == op) {
                    found = element;
                    return true;
                }
            }
            return false;
        })) << op;
        return found;
    }
    void Answer(const std::string &cmd, const std::vector<std::pair<std::string, std::string>> &set)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (const auto &[rel, value] : set) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + rel).c_str(), value.c_str())) << rel;
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    }
    void Fail(const std::string &cmd)
    {
        Answer(cmd, {{"status", "error"},
                     {"status/error/errCode", "-5"},
                     {"status/error/errMsg", "no scaling"}});
    }
};

TEST_F(CuiMksGeometryTest, ViewClipRectanglesAreWrittenWithSaturatedSizes)
{
    const struct {
        Rect rect;
        const char *written;
    } cases[] = {
        {{10, 20, 110, 70}, "10,20 100x50"},
        // Right edge left of the left edge, bottom above the top.
        {{50, 50, 40, 30}, "50,50 0x0"},
        {{-10, -5, INT_MAX, INT_MAX}, "-10,-5 2147483647x2147483647"},
        {{INT_MIN, 0, INT_MAX, 1}, "-2147483648,0 2147483647x1"},
    };
    for (const auto &c : cases) {
        mks->SetViewClip(c.rect);
        EXPECT_EQ(c.written, Clip()) << c.written;
    }
}

TEST_F(CuiMksGeometryTest, TheViewClipReadBackSaturatesItsFarEdge)
{
    mks->SetViewClip(5, 6, 7, 8);
    Rect r = mks->GetViewClip();
    EXPECT_EQ(5, r.left);
    EXPECT_EQ(6, r.top);
    EXPECT_EQ(12, r.right);
    EXPECT_EQ(14, r.bottom);

    mks->SetViewClip(100, INT_MAX - 1, INT_MAX, 3);
    r = mks->GetViewClip();
    EXPECT_EQ(INT_MAX, r.right);
    EXPECT_EQ(INT_MAX, r.bottom);

    mks->SetView(2);
    EXPECT_EQ("2", Node("view/val"));
}

TEST_F(CuiMksGeometryTest, BrokenScalePreconditionsReachAbortAndChangeNothing)
{
    SetNode("present", "1");
    mks->SetViewClip(1, 2, 3, 4);
    const struct {
        const char *name;
        std::function<void(const cui::AbortSlot &)> scale;
    } cases[] = {
        {"factor 0", [&](const cui::AbortSlot &a) { mks->SetScale(0, a, {}); }},
        {"factor -1", [&](const cui::AbortSlot &a) { mks->SetScale(-1, a, {}); }},
        {"factor NaN", [&](const cui::AbortSlot &a) { mks->SetScale(std::nan(""), a, {}); }},
        {"width 0", [&](const cui::AbortSlot &a) { mks->SetScaleToWidth(0, a, {}); }},
        {"height 0", [&](const cui::AbortSlot &a) { mks->SetScaleToHeight(0, a, {}); }},
    };
    for (const auto &c : cases) {
        int aborts = 0;
        bool cancelled = true;
        std::string text;
        c.scale([&](bool wasCancelled, const cui::Error &e) {
            aborts++;
            cancelled = wasCancelled;
            text = e.what();
        });
        EXPECT_EQ(1, aborts) << c.name;
        EXPECT_FALSE(cancelled) << c.name;
        EXPECT_FALSE(text.empty()) << c.name;
        EXPECT_EQ("1,2 3x4", Clip()) << c.name;
    }
    Deliver();
    EXPECT_EQ("", CommandIn("setScale"));
}

TEST_F(CuiMksGeometryTest, ScalingWithoutTheConsoleIsCancelled)
{
    mks->SetViewClip(1, 2, 3, 4);
    bool cancelled = false;
    mks->SetScale(2, [&](bool c, const cui::Error &) { cancelled = c; }, {});
    EXPECT_TRUE(cancelled);
    EXPECT_EQ("1,2 3x4", Clip());
    EXPECT_EQ("", CommandIn("setScale"));
}

TEST_F(CuiMksGeometryTest, EachScaleModeClearsTheClipAndSendsItsValue)
{
    SetNode("present", "1");
    auto fail = [](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); };
    const struct {
        std::function<void(const cui::DoneSlot &)> scale;
        const char *mode;
        const char *value;
    } cases[] = {
        {[&](const cui::DoneSlot &d) { mks->SetScale(1.5, fail, d); }, "scaleFactor", "1.5"},
        {[&](const cui::DoneSlot &d) { mks->SetScale(2, fail, d); }, "scaleFactor", "2"},
        {[&](const cui::DoneSlot &d) { mks->SetScale(1.23456789, fail, d); }, "scaleFactor",
         "1.23457"},
        {[&](const cui::DoneSlot &d) { mks->SetScaleToWidth(1024, fail, d); }, "targetWidth",
         "1024"},
        {[&](const cui::DoneSlot &d) { mks->SetScaleToHeight(-768, fail, d); }, "targetHeight",
         "-768"},
    };
    for (const auto &c : cases) {
        mks->SetViewClip(1, 2, 3, 4);
        bool done = false;
        c.scale([&] { done = true; });
        std::string cmd = Command("setScale");
        ASSERT_FALSE(cmd.empty());
        std::string in = cmd + "op/setScale/in/mode/";
        EXPECT_EQ(c.mode, Get(in)) << c.value;
        EXPECT_EQ(c.value, Get(in + c.mode + "/value")) << c.value;
        EXPECT_EQ("0,0 0x0", Clip()) << c.value;
        Answer(cmd, {{"status", "done"}});
        ASSERT_TRUE(RunUntil([&] { return done; })) << c.value;
        EXPECT_EQ("0,0 0x0", Clip());
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, cmd.c_str()));
    }
}

TEST_F(CuiMksGeometryTest, AFailedScaleRestoresTheClipBeforeItReports)
{
    SetNode("present", "1");
    mks->SetViewClip(10, 20, 300, 200);
    std::string clipAtAbort;
    bool cancelled = true;
    std::string text;
    mks->SetScaleToWidth(
        800,
        [&](bool c, const cui::Error &e) {
            clipAtAbort = Clip();
            cancelled = c;
            text = e.what();
        },
        [] { ADD_FAILURE() << "done"; });
    std::string cmd = Command("setScale");
    EXPECT_EQ("0,0 0x0", Clip());
    Fail(cmd);
    ASSERT_TRUE(RunUntil([&] { return !clipAtAbort.empty(); }));
    EXPECT_EQ("10,20 300x200", clipAtAbort);
    EXPECT_FALSE(cancelled);
    EXPECT_NE(std::string::npos, text.find("no scaling")) << text;
}

TEST_F(CuiMksGeometryTest, ConsoleWindowsAreFoundByTheirUIWindow)
{
    EXPECT_EQ(0u, mks->GetMKSWindow(0));
    SetNode("consoles/local/#1/uiWindow", "11");
    SetNode("consoles/local/#1/mksWindow", "101");
    SetNode("consoles/local/#2/uiWindow", "22");
    SetNode("consoles/local/#2/mksWindow", "202");
    const struct {
        uint32 uiWindow, mksWindow;
    } cases[] = {{0, 101}, {11, 101}, {22, 202}, {33, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.mksWindow, mks->GetMKSWindow(c.uiWindow)) << c.uiWindow;
    }
}

TEST_F(CuiMksGeometryTest, RecordingsAreCounted)
{
    EXPECT_EQ(0, mks->GetNumRecordings());
    SetNode("recordings/#1/status", "recording");
    SetNode("recordings/#2/status", "stopped");
    EXPECT_EQ(2, mks->GetNumRecordings());
}

TEST_F(CuiMksGeometryTest, TheVNCErrorIsTextOnlyForANonZeroCode)
{
    EXPECT_EQ("", mks->GetVNCLastError());
    SetNode("vnc/lastError", "0");
    EXPECT_EQ("", mks->GetVNCLastError());
    SetNode("vnc/lastError", "3");
    EXPECT_FALSE(mks->GetVNCLastError().empty());
}

TEST_F(CuiMksGeometryTest, ScreenshotsOfTwoDisplaysArriveInOrder)
{
    std::vector<cui::Screenshot> shots;
    bool done = false;
    mks->GetScreenshot([](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); },
                       [&](const std::vector<cui::Screenshot> &s) {
                           shots = s;
                           done = true;
                       });
    std::string cmd = Command("getScreenshot");
    ASSERT_FALSE(cmd.empty());
    EXPECT_EQ("1", Get(cmd + "op/getScreenshot/in/multiMonitor"));
    std::string out = cmd + "op/getScreenshot/out/";
    const uint8 first[] = {1, 2}, second[] = {3};
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBinary(ctx, (out + "#1/screenshotData").c_str(), first, 2));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBinary(ctx, (out + "#2/screenshotData").c_str(), second, 1));
    Answer(cmd, {{"op/getScreenshot/out/#1/displayID", "0"},
                 {"op/getScreenshot/out/#1/isPrimary", "1"},
                 {"op/getScreenshot/out/#2/displayID", "1"},
                 {"op/getScreenshot/out/#2/positionX", "1024"},
                 {"op/getScreenshot/out/#2/positionY", "-200"},
                 {"status", "done"}});
    ASSERT_TRUE(RunUntil([&] { return done; }));
    ASSERT_EQ(2u, shots.size());
    EXPECT_TRUE(shots[0].isPrimary);
    EXPECT_FALSE(shots[1].isPrimary);
    EXPECT_EQ(1, shots[1].displayID);
    EXPECT_EQ(1024, shots[1].positionX);
    EXPECT_EQ(-200, shots[1].positionY);
    EXPECT_EQ(std::vector<uint8>({1, 2}), shots[0].data);
    EXPECT_EQ(std::vector<uint8>({3}), shots[1].data);
}

TEST_F(CuiMksGeometryTest, AWindowSizeChangedBackBeforeTheCallbackIsNoChange)
{
    int sizes = 0;
    mks->windowSizeChanged.connect([&] { sizes++; });
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    SetNode("windowSize/width", "800");
    SetNode("windowSize/width", "640");
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    Deliver();
    EXPECT_EQ(0, sizes);
    SetNode("windowSize/width", "800");
    Deliver();
    EXPECT_EQ(1, sizes);
    SetNode("windowSize/width", "800");
    Deliver();
    EXPECT_EQ(1, sizes);
}

TEST_F(CuiMksGeometryTest, EmptyRectanglesCompareEqualWhereverTheyLie)
{
    int changes = 0;
    mks->guestTopologyChanged.connect([&] { changes++; });
    // From the default to an empty topology: the same default.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    SetNode("guestTopology/#1/width", "0");
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (mksRoot + "guestTopology/#1/").c_str()));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    Deliver();
    EXPECT_EQ(0, changes);

    auto setMonitor = [&](const char *x, const char *width, const char *height) {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        SetNode("guestTopology/#1/positionX", x);
        SetNode("guestTopology/#1/positionY", "0");
        SetNode("guestTopology/#1/width", width);
        SetNode("guestTopology/#1/height", height);
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        Deliver();
    };
    setMonitor("10", "0", "0");
    EXPECT_EQ(1, changes);
    std::vector<Rect> topology;
    EXPECT_TRUE(mks->GetGuestTopology(&topology));
    setMonitor("500", "0", "0");
    EXPECT_EQ(1, changes);
    setMonitor("500", "20", "10");
    EXPECT_EQ(2, changes);
}

}  // namespace
