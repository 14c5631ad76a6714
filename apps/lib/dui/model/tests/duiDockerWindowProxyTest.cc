// A guest window's Docker messages: the window identifier, what reaches the Docker before and
// after it connects, the frame at a redraw, shapes, stacking, pointer events and the guest
// drag's detection window.
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../../../../../peers/rux/ruxPattern.h"
#include "appKitResponder.h"
#include "cuiVMGuest.h"
#include "duiDockerMessage.h"
#include "duiDockerRecorder.h"
#include "duiDockerWindowProxy.h"
#include "duiMKS.h"
#include "duiMKSScreenMgr.h"
#include "duiVM.h"
#include "duiSeamworkTestMgr.h"
#include "foundationText.h"
#include "openGLSurface.h"
#include "seamworkWindow.h"

namespace {

using ns::String;

NSMutableDictionary *Dict()
{
    return NSMutableDictionary::dictionary();
}

class DuiDockerWindowProxyTest : public ombrix::test::DuiSeamworkTest {
protected:
    void SetUp() override
    {
        DuiSeamworkTest::SetUp();
        docker = new ombrix::test::DockerRecorder;
        docker->Start();
    }
    void TearDown() override
    {
        DuiSeamworkTest::TearDown();
        docker->Stop();
        NSRelease(docker);
    }
    DUIDockerWindowProxy *Proxy(dui::SeamworkWindow *w) { return w->GetDockerWindowProxy(); }
    std::vector<std::string> Posted(dui::SeamworkWindow *w)
    {
        return docker->Texts(Proxy(w)->uuid());
    }
    void Send(dui::SeamworkWindow *w, const char *name, NSDictionary *info = nullptr)
    {
        docker->Send(name, Proxy(w)->uuid(), info);
    }
    void Connect(dui::SeamworkWindow *w, int windowID, int surfaceID)
    {
        NSMutableDictionary *info = Dict();
        info->setObject(NSNumber::numberWithInt(windowID), "windowID");
        info->setObject(NSNumber::numberWithInt(surfaceID), "surfaceID");
        Send(w, "connectWindow", info);
    }
    void WillDraw(dui::SeamworkWindow *w)
    {
        NSMutableDictionary *info = Dict();
        info->setObject(String("{{10, 730}, {100, 50}}"), "frame");
        Send(w, "windowWillDraw", info);
    }
    void Mouse(dui::SeamworkWindow *w, int type, double x, double y)
    {
        NSMutableDictionary *info = Dict();
        info->setObject(NSNumber::numberWithInt(type), "eventType");
        info->setObject(NSNumber::numberWithDouble(x), "posX");
        info->setObject(NSNumber::numberWithDouble(y), "posY");
        Send(w, "mouseEvent", info);
    }
    static size_t CountPrefix(const std::vector<std::string> &texts, const std::string &prefix)
    {
        size_t n = 0;
        for (const std::string &t : texts) {
            n += t.starts_with(prefix);
        }
        return n;
    }

    ombrix::test::DockerRecorder *docker = nullptr;
};

// The window identifier is the VM identifier followed by the guest window ID; only messages
// addressed to it reach the window.
TEST_F(DuiDockerWindowProxyTest, TheWindowIdentifierAddressesTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    auto *w = new dui::SeamworkWindow(mgr, 17, mgr->GetConverter(), nullptr, String("abc"), false);
    EXPECT_EQ("abc17", Proxy(w)->uuid());
    NSMutableDictionary *info = Dict();
    info->setObject(NSNumber::numberWithInt(5), "windowID");
    info->setObject(NSNumber::numberWithInt(6), "surfaceID");
    docker->Send("connectWindow", "abc1", info);
    docker->Send("connectWindow", "abc170", info);
    EXPECT_FALSE(Proxy(w)->isConnected());
    docker->Send("connectWindow", "abc17", info);
    EXPECT_TRUE(Proxy(w)->isConnected());
    EXPECT_EQ(5, Proxy(w)->windowID());
    EXPECT_EQ(6, Proxy(w)->surfaceID());
    Send(w, "disconnectWindow");
    EXPECT_FALSE(Proxy(w)->isConnected());
    EXPECT_EQ(-1, Proxy(w)->windowID());
    delete w;
}

// Frames given before the Docker connects send nothing; after it, the first redraw sends the
// frame once, synchronously, right after the Docker's updates are disabled; many frame
// changes before a redraw still cost one "setFrame".
TEST_F(DuiDockerWindowProxyTest, TheFrameReachesTheDockerAtARedrawWhileUpdatesAreOff)
{
    ASSERT_NO_FATAL_FAILURE(Start(false, true, {"ombrix.test.screen0=0:0:1280:800:primary"}));
    DUIMKS *mks = vm->mks();
    ASSERT_NE(nullptr, mks);
    ASSERT_TRUE(RunUntil([&] { return mks->present(); }));
    mks->adaptedMKS()->presentChanged.emit();
    ASSERT_TRUE(RunUntil([&] { return vm->mksScreenMgr()->screenWithID(-1) != nullptr; }));
    face->setBoundingBox(NSMakeRect(0, 0, 1280, 800));
    dui::SeamworkWindow *w = mgr->AddWindow(3);
    w->SetRect(_Box{10, 20, 110, 70});
    w->SetRect(_Box{10, 20, 110, 70});
    EXPECT_TRUE(Posted(w).empty());
    // The Docker's window and its surface, as the Docker makes them.
    CGLContextObj context = CGLContext_Create();
    CGLContext_SetDrawable(context, 41, 100, 50);
    CGSConnectionID cid = 0;
    CGSWindowID wid = 41;
    CGSSurfaceID sid = 0;
    CGLGetSurface(context, &cid, &wid, &sid);
    Connect(w, 41, int(sid));
    EXPECT_EQ(0u, CountPrefix(Posted(w), "setFrame"));
    WillDraw(w);
    std::vector<std::string> posted = Posted(w);
    ASSERT_EQ(1u, CountPrefix(posted, "setFrame")) << testing::PrintToString(posted);
    auto frame = std::find(posted.begin(), posted.end(), "setFrame rect={{10, 730}, {100, 50}}");
    ASSERT_NE(posted.end(), frame);
    ASSERT_NE(posted.begin(), frame);
    EXPECT_EQ("setScreenUpdatesDisabled disabled=1", *(frame - 1));
    EXPECT_EQ(NSMakeRect(10, 730, 100, 50), Proxy(w)->frame());
    // The console confirms the redraw: updates come back on.
    ASSERT_TRUE(RunUntil(
        [&] { return CountPrefix(Posted(w), "setScreenUpdatesDisabled disabled=0") == 1; }));
    // A redraw without a new frame sends none.
    WillDraw(w);
    ASSERT_TRUE(RunUntil(
        [&] { return CountPrefix(Posted(w), "setScreenUpdatesDisabled disabled=0") == 2; }));
    EXPECT_EQ(1u, CountPrefix(Posted(w), "setFrame"));
    EXPECT_EQ(2u, CountPrefix(Posted(w), "setScreenUpdatesDisabled disabled=1"));
    // The guest's pixels of the window's rectangle are in the Docker's surface.
    OpenGLSurface *surface = CGLContext_GetSurfaceObject(context);
    const uint32 *pixels = OpenGLSurface_GetPixels(surface);
    for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 49}, {99, 49}, {31, 17}}) {
        EXPECT_EQ(rux::TestPatternPixel(-1, 10 + x, 20 + y),
                  pixels[y * OpenGLSurface_GetWidth(surface) + x])
            << x << "," << y;
    }
    mgr->DeleteWindow(3);
    CGLContext_Destroy(context);
}

// The shape's boxes go relative to the window, one rectangle string each; no shape, no user
// information.
TEST_F(DuiDockerWindowProxyTest, RefreshRegionCarriesOneStringPerBox)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    dui::SeamworkWindow *w = mgr->AddWindow(3);
    Connect(w, 41, 9);
    Proxy(w)->refreshRegion(nullptr);
    EXPECT_EQ("refreshRegion", Posted(w).back());
    const _Box top = {0, 0, 10, 5, {}};
    const _Box bottom = {0, 5, 20, 10, {}};
    _Region *a = Region_Create(&top, 1);
    _Region *b = Region_Create(&bottom, 1);
    _Region *shape = Region_Create(nullptr, 0);
    Region_Union(shape, a, b);
    Region_Destroy(a);
    Region_Destroy(b);
    EXPECT_EQ(2, Region_NumRects(shape));
    Proxy(w)->refreshRegion(shape);
    Region_Destroy(shape);
    EXPECT_EQ("refreshRegion region=[{{0, 0}, {10, 5}}|{{0, 5}, {20, 5}}]", Posted(w).back());
}

// Stacking names the other Docker window, -1 when its proxy is not connected and 0 for the
// front.
TEST_F(DuiDockerWindowProxyTest, OrderWindowNamesTheOtherDockerWindow)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    dui::SeamworkWindow *a = mgr->AddWindow(3);
    dui::SeamworkWindow *b = mgr->AddWindow(4);
    Connect(a, 41, 9);
    const struct {
        dui::SeamworkWindow *other;
        bool connectOther;
        const char *posted;
    } cases[] = {
        {nullptr, false, "orderWindow otherWindowID=0"},
        {b, false, "orderWindow otherWindowID=-1"},
        {b, true, "orderWindow otherWindowID=42"},
    };
    for (const auto &c : cases) {
        if (c.connectOther) {
            Connect(b, 42, 10);
        }
        Proxy(a)->orderWindowAboveWindow(c.other);
        EXPECT_EQ(c.posted, Posted(a).back());
    }
}

// A scroll wheel becomes an application-defined event of subtype 99 with the deltas cut
// toward zero; other types stay mouse events; values from the Docker that do not fit
// saturate.
TEST(DuiDockerMouseEventTest, WheelDeltasBecomeTruncatedData)
{
    NSAutoreleasePool pool;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        int type;
        double dx, dy;
        int expectType;
        long data1, data2;
    } cases[] = {
        {22, 1.7, -2.9, 15, 1, -2},
        {22, 0.4, -0.9, 15, 0, 0},
        {22, 1e300, -1e300, 15, long(INT_MAX), long(INT_MIN)},
        {22, inf, std::nan(""), 15, 0, 0},
        {1, 1.7, -2.9, 1, 0, 0},
    };
    for (const auto &c : cases) {
        NSMutableDictionary *info = Dict();
        info->setObject(NSNumber::numberWithInt(c.type), "eventType");
        info->setObject(NSNumber::numberWithDouble(c.dx), "deltaX");
        info->setObject(NSNumber::numberWithDouble(c.dy), "deltaY");
        info->setObject(NSNumber::numberWithDouble(12.5), "posX");
        info->setObject(NSNumber::numberWithInt(2), "clickCount");
        NSEvent *e = DUIDockerWindowProxy::MouseEventFromInfo(dui::docker::Info(info));
        EXPECT_EQ(c.expectType, e->type()) << c.type << " " << c.dx;
        EXPECT_EQ(NSMakePoint(12.5, 0), e->locationInWindow());
        if (c.expectType == 15) {
            EXPECT_EQ(99, e->subtype());
            EXPECT_EQ(c.data1, e->data1()) << c.dx;
            EXPECT_EQ(c.data2, e->data2()) << c.dy;
        } else {
            EXPECT_EQ(2, e->clickCount());
        }
    }
    // Values of the wrong type read as absent: a mouse event of type 0 at the origin.
    NSMutableDictionary *wrong = Dict();
    wrong->setObject(String("22"), "eventType");
    wrong->setObject(String("1.5"), "posX");
    NSEvent *e = DUIDockerWindowProxy::MouseEventFromInfo(dui::docker::Info(wrong));
    EXPECT_EQ(0, e->type());
    EXPECT_EQ(NSMakePoint(0, 0), e->locationInWindow());
}

// A press arms the drag; leaving the window's region shows the guest's detection window
// (state outside), coming back and leaving again shows it again, release ends it; a shape
// change during the press abandons the drag until the next press.
TEST_F(DuiDockerWindowProxyTest, TheDetectionWindowFollowsExitsFromTheRegion)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    face->setBoundingBox(NSMakeRect(0, 0, 1280, 800));
    dui::SeamworkWindow *w = mgr->AddWindow(3);
    w->SetRect(_Box{0, 0, 100, 100});
    Connect(w, 41, 9);
    // Host points: the guest's y runs down from the top of the 800-point box.
    const NSPoint inside = NSMakePoint(50, 750);
    const NSPoint outside = NSMakePoint(300, 750);
    const struct {
        int type;  // 1 down, 2 up, 6 dragged
        NSPoint at;
        bool reshape;
        int state;
    } steps[] = {
        {1, inside, false, 1},  {6, inside, false, 1},  {6, outside, false, 2},
        {6, outside, false, 2}, {6, inside, false, 1},  {6, outside, false, 2},
        {2, outside, false, 0}, {1, inside, false, 1},  {6, inside, true, 3},
        {6, outside, false, 3}, {2, outside, false, 0},
    };
    int i = 0;
    for (const auto &s : steps) {
        if (s.reshape) {
            const _Box box = {0, 0, 50, 50, {}};
            _Region *shape = Region_Create(&box, 1);
            w->SetRegion(shape);
            Region_Destroy(shape);
        }
        Mouse(w, s.type, s.at.x, s.at.y);
        EXPECT_EQ(s.state, Proxy(w)->dndDraggingState()) << "step " << i;
        i++;
    }
}

// A Docker's request to bring its window forward gives the window guest focus when the guest
// can take it, and otherwise raises it alone.
TEST_F(DuiDockerWindowProxyTest, HostOrderFrontFocusesTheWindowOrRaisesIt)
{
    const struct {
        const char *name;
        bool canFocus;
        const char *op;
        const char *sent;
    } cases[] = {
        {"focus", true, "ghi setFocusedWindow ", "ghi setFocusedWindow windowId=5"},
        {"raise", false, "seamwork setTopWindowGroup ",
         "seamwork setTopWindowGroup windows/#1/window=5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> switches;
        if (c.canFocus) {
            switches.push_back("ombrix.test.guestState1=guest/caps/ghiFeatures/setFocusedWindow=1");
        }
        ASSERT_NO_FATAL_FAILURE(Start(false, true, switches, "", c.name));
        cui::VMGuest *guest = vm->adaptedVM()->GetGuest();
        ASSERT_TRUE(RunUntil([&] { return guest->GetCanSetFocusedWindow() == c.canFocus; }));
        dui::SeamworkWindow *w = mgr->AddWindow(5);
        Send(w, "hostOrderFront");
        EXPECT_EQ(std::vector<std::string>{c.sent}, LogLines(c.op, 1));
    }
}

}  // namespace
