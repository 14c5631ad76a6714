// A guest window shown as a Docker window: what reaches the Docker before and after it
// connects, the window's guest application and its uses, the pointer count, z-order against
// the window server's list, Spaces, and the end of a key window.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../../cui/tests/cuiVMTestClock.h"
#include "appKitRecorder.h"
#include "appKitResponder.h"
#include "cuiGuestAppMgr.h"
#include "duiDockerCoordinatedWindow.h"
#include "duiDockerRecorder.h"
#include "duiDockerWindowProxy.h"
#include "duiGuestApp.h"
#include "duiSeamworkTestMgr.h"
#include "quartzEventSource.h"
#include "quartzWorkspaces.h"

namespace {

class SeamworkWindowTest : public ombrix::test::DuiSeamworkTest {
protected:
    void SetUp() override
    {
        DuiSeamworkTest::SetUp();
        docker = new ombrix::test::DockerRecorder;
        docker->Start();
    }
    void TearDown() override
    {
        QuartzEventSource_SetButtonsState(0);
        DuiSeamworkTest::TearDown();
        apps.clear();  // after the windows that use them
        docker->Stop();
        NSRelease(docker);
    }
    dui::SeamworkWindow *Window(uint32 id) { return mgr->AddWindow(id); }
    DUIDockerWindowProxy *Proxy(dui::SeamworkWindow *w) { return w->GetDockerWindowProxy(); }
    // The window's messages to its Docker, in order.
    std::vector<std::string> Posted(dui::SeamworkWindow *w)
    {
        return docker->Texts(Proxy(w)->uuid());
    }
    // The same without the coordinator's redisplay requests.
    std::vector<std::string> Attributes(dui::SeamworkWindow *w)
    {
        std::vector<std::string> texts = Posted(w);
        std::erase_if(texts, [](const std::string &t) { return t.starts_with("setNeedsDisplay"); });
        return texts;
    }
    // The Docker's answer to the window's announcement.
    void Connect(dui::SeamworkWindow *w, int windowID, int surfaceID)
    {
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        info->setObject(NSNumber::numberWithInt(windowID), "windowID");
        info->setObject(NSNumber::numberWithInt(surfaceID), "surfaceID");
        docker->Send("connectWindow", Proxy(w)->uuid(), info);
    }
    dui::GuestApp *App(const std::string &uri)
    {
        cui::GuestAppMgr *mgr = vm->adaptedVM()->GetGuestAppMgr();
        apps.emplace_back(mgr->CreateGuestApp(uri.c_str(), "app", {}, "", false, 0));
        return static_cast<dui::GuestApp *>(apps.back().get());
    }
    dui::GuestApp *Default()
    {
        cui::GuestAppMgr *mgr = vm->adaptedVM()->GetGuestAppMgr();
        return static_cast<dui::GuestApp *>(mgr->GetDefaultGuestApp());
    }
    static NSEvent *Mouse(int type) { return NSEvent::mouseEvent(type, NSPoint{1, 1}, 0, 0, 0); }

    std::vector<std::unique_ptr<cui::GuestApp>> apps;
    ombrix::test::DockerRecorder *docker = nullptr;
};

// Title, minimized, always-on-top and Exposé changes before the Docker connects are not sent;
// the connection brings them in one synchronisation.
TEST_F(SeamworkWindowTest, ChangesBeforeConnectingArriveAsOneSynchronization)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    face->setBoundingBox(NSMakeRect(0, 0, 1280, 800));
    dui::SeamworkWindow *w = Window(3);
    EXPECT_TRUE(mgr->IsAwaitingHost(3));
    w->SetRect(_Box{10, 20, 110, 70});
    w->SetTitle("Mail");
    w->SetMinimized(true);
    w->SetTopmost(true);
    w->SetType(3);
    EXPECT_TRUE(Posted(w).empty());
    Connect(w, 41, 9);
    EXPECT_FALSE(mgr->IsAwaitingHost(3));
    EXPECT_EQ((std::vector<std::string>{"refreshRegion",
                                        "synchronize rect={{10, 730}, {100, 50}} isMinimized=1 "
                                        "title=Mail isExposeHidden=0 isTopmost=1"}),
              Attributes(w));
    ASSERT_NE(nullptr, w->GetDockerWindow());
    EXPECT_EQ(41, w->GetHostWindowId());
    w->SetTitle("Mail 2");
    EXPECT_EQ("windowTitle title=Mail 2", Posted(w).back());
}

// An application set before ready is only stored; ready applies it once, even unchanged.
TEST_F(SeamworkWindowTest, AGuestAppBeforeReadyIsAppliedOnceOnReady)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    dui::SeamworkWindow *w = Window(3);
    Connect(w, 41, 9);
    dui::GuestApp *app = App("file:///guest/apps/editor");
    w->SetGuestApp(app);
    w->SetGuestApp(app);
    EXPECT_EQ(0u, app->GetUseCount());
    w->MarkReady();
    EXPECT_EQ(1u, app->GetUseCount());
    size_t sends = 0;
    for (const auto &m : docker->messages) {
        sends += m.text == "setGuestApp execPath=file:///guest/apps/editor windowUUID=" +
                               Proxy(w)->uuid() + " rect={{0, 0}, {0, 0}} isMinimized=0";
    }
    EXPECT_EQ(1u, sends);
    // Its proxy application dying takes the Docker window away.
    app->proxyAppDied.emit();
    EXPECT_EQ(nullptr, w->GetDockerWindow());
    w->SetGuestApp(nullptr);
    EXPECT_EQ(0u, app->GetUseCount());
}

// Explorer and metacity windows keep their application only as plain top-level windows.
TEST_F(SeamworkWindowTest, ExplorerWindowsKeepTheirAppOnlyWhenPlain)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case {
        const char *uri;
        int type;
        int attribute;  // set true; -1 none
        bool keeps;
    } cases[] = {
        {"file:///C:/WINDOWS/Explorer.EXE", 0, -1, true},
        {"file:///c:/windows/explorer.exe", 2, 14, false},
        {"file:///c:/windows/explorer.exe", 3, -1, false},
        {"file:///c:/windows/explorer.exe", -1, 17, false},
        {"file:///usr/bin/metacity-session", 3, -1, false},
        {"file:///c:/tools/notepad.exe", 3, 17, true},
    };
    uint32 id = 10;
    for (const Case &c : cases) {
        dui::SeamworkWindow *w = Window(id++);
        w->SetType(c.type);
        if (c.attribute >= 0) {
            w->SetAttribute(c.attribute, true);
        }
        w->MarkReady();
        dui::GuestApp *app = App(c.uri);
        w->SetGuestApp(app);
        EXPECT_EQ(c.keeps, w->GetGuestApp() == app) << c.uri << " " << c.type;
        EXPECT_EQ(c.keeps, w->GetGuestApp() != Default()) << c.uri << " " << c.type;
    }
}

// Leaving with a button held keeps the window counted; the release outside uncounts it.
TEST_F(SeamworkWindowTest, HoverIsKeptWhileAButtonIsHeld)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    dui::SeamworkWindow *w = Window(3);
    w->OnDockerMouseEntered();
    EXPECT_EQ(1u, mgr->GetHoverCount());
    QuartzEventSource_SetButtonsState(1);
    w->OnDockerMouseExited();
    EXPECT_EQ(1u, mgr->GetHoverCount());
    QuartzEventSource_SetButtonsState(0);
    w->OnDockerMouseEvent(Mouse(NSEventTypeLeftMouseUp));
    EXPECT_EQ(0u, mgr->GetHoverCount());
    EXPECT_FALSE(w->IsHoverCounted());
}

// A left drag starts a move only from no drag; a resize stays a resize.
TEST_F(SeamworkWindowTest, ADragRecordsAMoveOnlyFromNone)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    dui::SeamworkWindow *moved = Window(3);
    moved->OnDockerMouseEvent(Mouse(NSEventTypeLeftMouseDragged));
    EXPECT_EQ(cui::SeamworkWindow::MOVE, moved->GetLastDragType());

    dui::SeamworkWindow *resized = Window(4);
    resized->SetRect(_Box{0, 0, 100, 100});
    resized->SetDragging(true);
    resized->SetRect(_Box{0, 0, 150, 100});
    ASSERT_EQ(cui::SeamworkWindow::RESIZE, resized->GetLastDragType());
    resized->OnDockerMouseEvent(Mouse(NSEventTypeLeftMouseDragged));
    EXPECT_EQ(cui::SeamworkWindow::RESIZE, resized->GetLastDragType());
}

// Z-order follows the window server's front-to-back list; windows it does not list are
// never above.
TEST_F(SeamworkWindowTest, IsAboveReadsTheWindowServersList)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    AppKitRecorder recorder;
    dui::SeamworkWindow *a = Window(3);
    dui::SeamworkWindow *b = Window(4);
    Connect(a, 9001, 1);
    Connect(b, 9002, 2);
    EXPECT_FALSE(a->IsAbove(b));
    EXPECT_FALSE(b->IsAbove(a));
    recorder.setOtherWindows({{0, 9002}, {1, 9001}});
    EXPECT_FALSE(a->IsAbove(b));
    EXPECT_TRUE(b->IsAbove(a));
    a->OrderAbove(b);
    EXPECT_EQ("orderWindow otherWindowID=9002", Posted(a).back());
}

// Off the active Space nothing orders; without Spaces support no desktop change is told.
TEST_F(SeamworkWindowTest, OffTheActiveSpaceNothingOrders)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    dui::SeamworkWindow *a = Window(3);
    dui::SeamworkWindow *b = Window(4);
    int told = 0;
    a->hostDesktopChanged.connect([&](uint32) { told++; });
    Connect(a, 9001, 1);
    Connect(b, 9002, 2);
    ASSERT_EQ(kCGErrorSuccess, CGSSetWorkspaceForWindow(_CGSDefaultConnection(), 9001, 2));
    const size_t before = Posted(a).size();
    a->OrderFront();
    a->OrderAbove(b);
    EXPECT_EQ(before, Posted(a).size());
    ASSERT_EQ(kCGErrorSuccess, CGSSetWorkspace(_CGSDefaultConnection(), 2));
    a->OrderFront();
    EXPECT_EQ("orderWindow otherWindowID=0", Posted(a).back());
    a->OnHostDesktopSwitched(1);
    EXPECT_EQ(0, told);
}

// A second connection replaces the coordinated window and disconnects the old one.
TEST_F(SeamworkWindowTest, TwoConnectionsReplaceTheCoordinatedWindow)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    dui::SeamworkWindow *w = Window(3);
    Connect(w, 41, 9);
    DUIDockerCoordinatedWindow *first =
        static_cast<DUIDockerCoordinatedWindow *>(NSRetain(w->GetDockerWindow()));
    ASSERT_TRUE(first->isConnected());
    Connect(w, 42, 10);
    EXPECT_NE(first, w->GetDockerWindow());
    EXPECT_FALSE(first->isConnected());
    EXPECT_TRUE(w->GetDockerWindow()->isConnected());
    EXPECT_EQ(42, w->GetHostWindowId());
    NSRelease(first);
}

// A key window that goes resigns first, so the manager sees no key window left.
TEST_F(SeamworkWindowTest, AKeyWindowResignsWhenDestroyed)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ManualClock clock;
    dui::SeamworkWindow *w = Window(3);
    Connect(w, 41, 9);
    w->OnDockerDidBecomeKey();
    EXPECT_TRUE(mgr->HasKeyboardFocus());
    EXPECT_TRUE(mgr->IsKeyboardFocusApplied());
    mgr->DeleteWindow(3);
    EXPECT_FALSE(mgr->HasKeyboardFocus());
    // The grab is released once focus stayed away.
    clock.Advance(dui::SeamworkMgr::kFocusReleaseDelayMs);
    EXPECT_FALSE(mgr->IsKeyboardFocusApplied());
}

}  // namespace
