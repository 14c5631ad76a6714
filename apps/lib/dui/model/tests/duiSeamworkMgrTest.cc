// The Mac Seamwork manager: coordinates through the bounding box, the host display format,
// the work areas and Spaces the guest is told of (as the VM process stand-in logs them), and
// z-order updates held back while windows wait for their host window.
#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "../../../cui/tests/cuiVMTestClock.h"
#include "appKitRecorder.h"
#include "duiDockerAppProxy.h"
#include "duiGuestApp.h"
#include "duiMKS.h"
#include "quartzEventSource.h"
#include "duiSeamworkTestMgr.h"

namespace {

using ombrix::test::DuiTestSeamworkMgr;

std::string Pair(NSPoint p)
{
    return std::to_string(long(p.x)) + "," + std::to_string(long(p.y));
}

// Host points into guest points through the box, clamped first, saturated at the ends.
TEST(SeamworkMacOSCoordinateConverterTest, HostPointsBecomeGuestPointsInsideTheBox)
{
    const float big = 3e9f;
    struct Case {
        const char *name;
        NSRect box;
        int32 host[2];
        int32 guest[2];
    } cases[] = {
        {"origin", {{0, 0}, {1280, 800}}, {0, 0}, {0, 800}},
        {"far corner", {{0, 0}, {1280, 800}}, {1279, 799}, {1279, 1}},
        {"above and right: clamped", {{0, 0}, {1280, 800}}, {5000, 9000}, {1279, 1}},
        {"below and left: clamped", {{0, 0}, {1280, 800}}, {-5, -7}, {0, 800}},
        {"width 0", {{40, 0}, {0, 800}}, {700, 100}, {0, 700}},
        {"box off the origin", {{100, 50}, {640, 480}}, {110, 60}, {10, 470}},
        {"int32 ends", {{0, 0}, {big, big}}, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX}},
    };
    for (const Case &c : cases) {
        dui::SeamworkMacOSCoordinateConverter converter;
        EXPECT_EQ(c.box.size.width, converter.SetBoundingBox(c.box).width) << c.name;
        int32 out[2] = {-1, -1};
        converter.HostToGuestPoint(c.host, out);
        EXPECT_EQ(c.guest[0], out[0]) << c.name;
        EXPECT_EQ(c.guest[1], out[1]) << c.name;
    }
}

// Guest boxes flip into Cocoa's y-up space; the info part is kept; boxes at the int32 ends
// saturate instead of wrapping.
TEST(SeamworkMacOSCoordinateConverterTest, GuestBoxesFlipIntoHostBoxes)
{
    struct Case {
        const char *name;
        NSRect box;
        _Box guest;
        _Box host;
    } cases[] = {
        {"top-left window", {{0, 0}, {1280, 800}}, {0, 0, 100, 50}, {0, 750, 100, 800}},
        {"box moved", {{200, 100}, {1280, 800}}, {10, 20, 110, 70}, {210, 830, 310, 880}},
        {"at 2^31",
         {{0, 0}, {1280, 800}},
         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         {INT32_MIN, -2147482880, INT32_MAX, INT32_MAX}},
    };
    for (const Case &c : cases) {
        dui::SeamworkMacOSCoordinateConverter converter;
        converter.SetBoundingBox(c.box);
        _Box in = c.guest;
        in.info.words[0] = 77;
        _Box out = {};
        converter.GuestToHostRect(in, out);
        EXPECT_EQ(c.host.x1, out.x1) << c.name;
        EXPECT_EQ(c.host.y1, out.y1) << c.name;
        EXPECT_EQ(c.host.x2, out.x2) << c.name;
        EXPECT_EQ(c.host.y2, out.y2) << c.name;
        EXPECT_EQ(77u, out.info.words[0]) << c.name;
    }
}

TEST(SeamworkMacOSCoordinateConverterTest, FloatsSaturateAtTheTargetType)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(INT32_MAX, dui::SaturateToInt32(inf));
    EXPECT_EQ(INT32_MIN, dui::SaturateToInt32(-inf));
    EXPECT_EQ(INT32_MAX, dui::SaturateToInt32(2147483648.0f));
    EXPECT_EQ(0, dui::SaturateToInt32(std::nanf("")));
    EXPECT_EQ(-100, dui::SaturateToInt32(-100.9f));
    EXPECT_EQ(32767, dui::SaturateToInt16(40000.5f));
    EXPECT_EQ(-32768, dui::SaturateToInt16(-1e9f));
}

using DuiSeamworkMgrTest = ombrix::test::DuiSeamworkTest;

// (100.9, 200.5) is truncated before it converts; outside the 16-bit range it saturates.
TEST_F(DuiSeamworkMgrTest, HostPointsTruncateBeforeTheyConvert)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    face->setBoundingBox(NSMakeRect(0, 0, 1280, 800));
    EXPECT_EQ("100,600", Pair(face->hostToGuestPoint(NSPoint{100.9, 200.5})));
    EXPECT_EQ("1279,800", Pair(face->hostToGuestPoint(NSPoint{1e12, -1e12})));
    EXPECT_EQ("0,800", Pair(face->hostToGuestPoint(NSPoint{std::nan(""), 0})));
}

// Depth = bits per sample × samples; only 15 to 24 keep the display's own format.
TEST_F(DuiSeamworkMgrTest, TheHostDisplayFormatFollowsTheMainDisplaysDepth)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    AppKitRecorder recorder;
    struct Case {
        int depth;
        int bitsPerPixel;
        int wantDepth;
    } cases[] = {{24, 32, 24}, {32, 24, 24}, {12, 24, 24}, {16, 16, 15}};
    for (const Case &c : cases) {
        NSScreenDescription screen{NSMakeRect(0, 0, 1280, 800), 1};
        screen.depth = c.depth;
        recorder.setScreens({screen});
        uint8 bitsPerPixel = 0, depth = 0;
        bool trueColour = false;
        EXPECT_TRUE(mgr->GetHostDisplayFormat(&bitsPerPixel, &depth, &trueColour));
        EXPECT_EQ(c.bitsPerPixel, bitsPerPixel) << c.depth;
        EXPECT_EQ(c.wantDepth, depth) << c.depth;
        EXPECT_TRUE(trueColour);
    }
}

// The box reaches the guest as work areas while the mode is on: one per screen that mirrors
// none and meets the box, in guest coordinates without the menu bar and the Dock.
TEST_F(DuiSeamworkMgrTest, WorkAreasComeFromTheScreensThatMeetTheBox)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    AppKitRecorder recorder;
    NSScreenDescription main{NSMakeRect(0, 0, 1280, 800), 1};
    main.dockBottom = 50;
    NSScreenDescription mirror{NSMakeRect(0, 0, 1280, 800), 2};
    mirror.mirrorOf = 1;
    recorder.setScreens({main, mirror});

    face->setBoundingBox(NSMakeRect(0, 0, 1280, 800));  // off: nothing sent
    mgr->SetOnFlag(true);
    EXPECT_EQ(1280, face->setBoundingBox(NSMakeRect(0, 0, 1280, 800)).width);
    face->setBoundingBox(NSMakeRect(5000, 5000, 100, 100));
    std::vector<std::string> sent = Sent("setDesktopWorkAreas", 2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("seamwork setDesktopWorkAreas #1/height=728 #1/width=1280 #1/x=0 #1/y=22", sent[0]);
    EXPECT_EQ("seamwork setDesktopWorkAreas", sent[1]);
    mgr->SetOnFlag(false);
}

// With Spaces on, the grid goes column by column and the active Space counts from 0.
TEST_F(DuiSeamworkMgrTest, SpacesSendTheGridAndTheActiveSpace)
{
    NSMutableDictionary *dock = NSMutableDictionary::dictionary();
    dock->setObject(NSNumber::numberWithBool(true), "workspaces");
    dock->setObject(NSNumber::numberWithInt(2), "workspaces-cols");
    dock->setObject(NSNumber::numberWithInt(3), "workspaces-rows");
    ASSERT_TRUE(
        NSUserDefaults::standardUserDefaults()->setPersistentDomain(dock, "com.apple.dock"));
    ASSERT_EQ(kCGErrorSuccess, CGSSetWorkspace(_CGSDefaultConnection(), 4));
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_TRUE(mgr->SupportsSpaces());
    std::vector<std::string> config = Sent("setDesktopConfig", 1);
    ASSERT_FALSE(config.empty());
    EXPECT_EQ("seamwork setDesktopConfig configuration={1,1} {1,2} {1,3} {2,1} {2,2} {2,3} 3",
              config.back());
    EXPECT_EQ(3, mgr->GetActiveDesktop());

    ASSERT_EQ(kCGErrorSuccess, CGSSetWorkspace(_CGSDefaultConnection(), 2));
    const int runs = mgr->zOrderRuns;
    CGSPostConnectionNotification(kCGSWorkspaceChangedNotification);
    EXPECT_EQ(1, mgr->GetActiveDesktop());
    EXPECT_EQ(runs + 1, mgr->zOrderRuns);
    std::vector<std::string> active = Sent("setDesktopActive", 2);
    ASSERT_FALSE(active.empty());
    EXPECT_EQ("seamwork setDesktopActive desktopId=1", active.back());
}

// Without Spaces nothing reaches the guest, yet a Space change still restacks.
TEST_F(DuiSeamworkMgrTest, WithoutSpacesASpaceChangeOnlyRestacks)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_FALSE(mgr->SupportsSpaces());
    CGSPostConnectionNotification(kCGSWorkspaceChangedNotification);
    CGSPostConnectionNotification(kCGSWorkspaceConfigurationEnabledNotification);
    EXPECT_EQ(1, mgr->zOrderRuns);
    mgr->SetOnFlag(true);
    face->setBoundingBox(NSMakeRect(0, 0, 10, 10));  // a later command, to wait for
    Sent("setDesktopWorkAreas", 1);
    mgr->SetOnFlag(false);
    EXPECT_TRUE(Sent("setDesktopConfig", 0).empty());
    EXPECT_TRUE(Sent("setDesktopActive", 0).empty());
}

// Z-order waits for windows setting up their host window; one that never reports is
// forgotten after 15 s and the held-back update runs.
TEST_F(DuiSeamworkMgrTest, ZOrderWaitsForPendingWindowsAtMostFifteenSeconds)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ManualClock clock;
    mgr->SetWindowAwaitingHost(5, true);
    mgr->SetWindowAwaitingHost(6, true);
    mgr->UpdateZOrder();
    EXPECT_EQ(0, mgr->zOrderRuns);
    mgr->SetWindowAwaitingHost(6, false);
    mgr->SetWindowAwaitingHost(9, false);  // never pending: nothing
    EXPECT_EQ(0, mgr->zOrderRuns);
    clock.Advance(dui::SeamworkMgr::kPendingWindowsTimeoutMs - 1);
    EXPECT_EQ(0, mgr->zOrderRuns);
    clock.Advance(1);
    EXPECT_EQ(1, mgr->zOrderRuns);
    EXPECT_FALSE(mgr->IsAwaitingHost(5));
    EXPECT_EQ(0u, clock.Pending());

    // The last window reporting back ends the wait at once.
    mgr->SetWindowAwaitingHost(7, true);
    mgr->UpdateZOrder();
    mgr->SetWindowAwaitingHost(7, false);
    EXPECT_EQ(2, mgr->zOrderRuns);
    EXPECT_EQ(0u, clock.Pending());
}

// Entering the mode adds a use of the VM's default application, once; leaving removes it.
TEST_F(DuiSeamworkMgrTest, TheModeHoldsAUseOfTheDefaultApplication)
{
    int fds[2] = {-1, -1};
    dui::GuestApp *app = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartCapableGuest(fds, &app));
    EXPECT_TRUE(face->on());
    EXPECT_TRUE(face->isOn());
    EXPECT_EQ(1u, app->GetUseCount());
    EXPECT_TRUE(face->on());
    EXPECT_EQ(1u, app->GetUseCount());
    face->off();
    EXPECT_FALSE(face->isOn());
    EXPECT_EQ(0u, app->GetUseCount());
    face->off();
    EXPECT_EQ(0u, app->GetUseCount());
    // Leaving releases the grab at once and allows cursor grabs again.
    EXPECT_EQ((std::vector<std::string>{"mks setCursorGrabAllowed allowed=0",
                                        "mks setCursorGrabAllowed allowed=0",
                                        "mks setCursorGrabAllowed allowed=1"}),
              LogLines("mks setCursorGrabAllowed ", 3));
    EXPECT_EQ((std::vector<std::string>{"grab state ungrabbedSoft"}), LogLines("grab state ", 1));
    close(fds[1]);
}

// The VM's identifier makes its application proxy, connected.
TEST_F(DuiSeamworkMgrTest, TheVMsIdentifierMakesItsApplicationProxy)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NE(nullptr, face->dockerAppProxy());
    EXPECT_TRUE(face->dockerAppProxy()->isConnected());
    EXPECT_EQ(vm->vmUUID()->UTF8String(), face->dockerAppProxy()->vmUUID());
}

// A VM whose guest can take window focus, its console grabbed, the box at (0, 0) of
// 1280 x 800 and the manager's mode on; windows of one guest application.
class DuiSeamworkInputTest : public ombrix::test::DuiSeamworkTest {
protected:
    static constexpr const char *kEditor = "file:///guest/apps/editor";

    void TearDown() override
    {
        if (mgr != nullptr) {
            mgr->SetOnFlag(false);
        }
        apps.clear();
        // Before the run loop's scheduler it replaced goes, which it would put back.
        clock.reset();
        QuartzEventSource_SetButtonsState(0);
        NSEvent::setMouseLocation(NSPoint{0, 0});
        DuiSeamworkTest::TearDown();
    }
    void Begin(bool canFocus = true)
    {
        std::vector<std::string> switches;
        if (canFocus) {
            switches.push_back("ombrix.test.guestState1=guest/caps/ghiFeatures/setFocusedWindow=1");
        }
        ASSERT_NO_FATAL_FAILURE(Start(false, true, switches));
        if (canFocus) {
            ASSERT_TRUE(
                RunUntil([&] { return vm->adaptedVM()->GetGuest()->GetCanSetFocusedWindow(); }));
        }
        ASSERT_TRUE(RunUntil([&] { return vm->mks() != nullptr; }));
        mgr->SetOnFlag(true);
        face->setBoundingBox(NSMakeRect(0, 0, 1280, 800));
        // After the start, which installs the run loop's scheduler.
        clock = std::make_unique<ManualClock>();
    }
    void Grab()
    {
        vm->mks()->setGrabState(2);
        ASSERT_TRUE(RunUntil([&] { return vm->mks()->isGrabbed(); }));
    }
    dui::GuestApp *App(const std::string &uri)
    {
        cui::GuestAppMgr *m = vm->adaptedVM()->GetGuestAppMgr();
        apps.emplace_back(m->CreateGuestApp(uri.c_str(), "app", {}, "", false, 0));
        return static_cast<dui::GuestApp *>(apps.back().get());
    }
    dui::SeamworkWindow *Window(uint32 id, cui::GuestApp *app, bool minimized = false)
    {
        dui::SeamworkWindow *w = mgr->AddWindow(id);
        w->SetMinimized(minimized);
        w->SetGuestApp(app);
        return w;
    }
    // The guest's window commands the manager sent, less the first skip: each of the two
    // queues has a marker command sent last, so the stand-in's log has caught up with both.
    std::vector<std::string> GuestCommandsUntilMarker(size_t skip)
    {
        static const std::string kMarkers[] = {
            "ghi setFocusedWindow windowId=424242",
            "seamwork setTopWindowGroup windows/#1/window=424242"};
        vm->adaptedVM()->GetGuest()->SetFocusedWindow(424242, {}, {});
        vm->adaptedVM()->GetGuest()->SetSeamworkTopWindowGroup({424242}, {}, {});
        const size_t wanted = 2 * ++markerRounds;
        std::vector<std::string> lines;
        size_t markers = 0;
        RunUntil([&] {
            lines.clear();
            markers = 0;
            for (const std::string &line : ReadLines(bundle.logPath)) {
                if (line == kMarkers[0] || line == kMarkers[1]) {
                    markers++;
                } else if (line.compare(0, 26, "ghi setFocusedWindow windo") == 0 ||
                           line.compare(0, 26, "seamwork setTopWindowGroup") == 0 ||
                           line.compare(0, 20, "seamwork closeWindow") == 0) {
                    lines.push_back(line);
                }
            }
            return markers >= wanted;
        });
        if (markers < wanted) {
            ADD_FAILURE() << "the markers never arrived:\n" << LogText();
            return {};
        }
        lines.erase(lines.begin(), lines.begin() + std::min(skip, lines.size()));
        return lines;
    }
    // The stand-in's whole log, for a failure's message.
    std::string LogText()
    {
        std::string log;
        for (const std::string &line : ReadLines(bundle.logPath)) {
            log += line + "\n";
        }
        return log;
    }
    // The lines of one queue ("ghi" or "seamwork"): the two queues are not ordered together.
    static std::vector<std::string> Only(const std::vector<std::string> &lines,
                                         const std::string &queue)
    {
        std::vector<std::string> only;
        for (const std::string &line : lines) {
            if (line.compare(0, queue.size() + 1, queue + " ") == 0) {
                only.push_back(line);
            }
        }
        return only;
    }

    std::unique_ptr<ManualClock> clock;
    std::vector<std::unique_ptr<cui::GuestApp>> apps;
    size_t markerRounds = 0;
};

// A Docker's wheel and pointer reach the guest as the amount × −10 in 16 bits, at the
// pointer's position clamped into the box.
TEST_F(DuiSeamworkInputTest, DockerPointerEventsReachTheGuestScaledAndClamped)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    dui::SeamworkWindow *w = Window(1, App(kEditor));
    // Not grabbed: nothing goes to the guest.
    mgr->OnDockerMouseEvent(NSEvent::scrollWheelEvent({}, 0, 1.0, 0, 0), w);
    ASSERT_NO_FATAL_FAILURE(Grab());
    struct Case {
        const char *name;
        NSEvent *event;
        NSPoint pointer;
        const char *sent;
    } cases[] = {
        {"0.05 truncates",
         NSEvent::scrollWheelEvent({}, 0, 0.05, 0, 0),
         {10, 790},
         "dz=0 x=10 y=10"},
        {"1.5", NSEvent::scrollWheelEvent({}, 0, 1.5, 0, 0), {10, 790}, "dz=-15 x=10 y=10"},
        {"-3.0", NSEvent::scrollWheelEvent({}, 0, -3.0, 0, 0), {10, 790}, "dz=30 x=10 y=10"},
        {"saturated",
         NSEvent::scrollWheelEvent({}, 0, 1e6, 0, 0),
         {10, 790},
         "dz=-32768 x=10 y=10"},
        {"Docker wheel in data2",
         NSEvent::otherEvent(NSEventTypeApplicationDefined, {}, 0, 0, 99, 7, 2),
         {10, 790},
         "dz=-20 x=10 y=10"},
        {"other subtype",
         NSEvent::otherEvent(NSEventTypeApplicationDefined, {}, 0, 0, 98, 7, 2),
         {10, 790},
         "dz=0 x=10 y=10"},
        {"right of the box",
         NSEvent::mouseEvent(NSEventTypeMouseMoved, {}, 0, 0, 0),
         {5000, 400},
         "dz=0 x=1279 y=400"},
        {"below the box",
         NSEvent::mouseEvent(NSEventTypeMouseMoved, {}, 0, 0, 0),
         {-3, -90},
         "dz=0 x=0 y=800"},
    };
    for (const Case &c : cases) {
        NSEvent::setMouseLocation(c.pointer);
        mgr->OnDockerMouseEvent(c.event, w);
    }
    std::vector<std::string> sent = LogLines("mks sendSeamworkMouseEvent ", std::size(cases));
    ASSERT_EQ(std::size(cases), sent.size());
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(std::string("mks sendSeamworkMouseEvent button4=0 button5=0 buttonLeft=0 "
                              "buttonMiddle=0 buttonRight=0 ") +
                      cases[i].sent,
                  sent[i])
            << cases[i].name;
    }
}

// A drag marks the window dragging until a release leaves no button down; the buttons sent
// are the host's, not the event's.
TEST_F(DuiSeamworkInputTest, ADragEndsOnlyWhenNoButtonIsDown)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_NO_FATAL_FAILURE(Grab());
    dui::SeamworkWindow *w = Window(1, App(kEditor));
    QuartzEventSource_SetButtonsState(1u << 1 | 1u << 0);
    mgr->OnDockerMouseEvent(NSEvent::mouseEvent(NSEventTypeRightMouseDragged, {}, 0, 0, 0), w);
    EXPECT_TRUE(w->IsDragging());
    QuartzEventSource_SetButtonsState(1u << 0);
    mgr->OnDockerMouseEvent(NSEvent::mouseEvent(NSEventTypeRightMouseUp, {}, 0, 0, 0), w);
    EXPECT_TRUE(w->IsDragging());
    QuartzEventSource_SetButtonsState(0);
    mgr->OnDockerMouseEvent(NSEvent::mouseEvent(NSEventTypeLeftMouseUp, {}, 0, 0, 1), w);
    EXPECT_FALSE(w->IsDragging());
    std::vector<std::string> sent = LogLines("mks sendSeamworkMouseEvent ", 3);
    ASSERT_EQ(3u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].find("buttonLeft=1 buttonMiddle=0 buttonRight=1"));
    EXPECT_NE(std::string::npos, sent[1].find("buttonLeft=1 buttonMiddle=0 buttonRight=0"));
    EXPECT_NE(std::string::npos, sent[2].find("buttonLeft=0 buttonMiddle=0 buttonRight=0"));
}

// Focus moving between Seamwork windows within 75 ms keeps the grab; focus away for 75 ms
// with the pointer outside releases it softly and unfocuses the guest's windows.
TEST_F(DuiSeamworkInputTest, TheGrabFollowsFocusWithAGraceForMovesBetweenWindows)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    dui::SeamworkWindow *a = Window(1, App(kEditor));
    dui::SeamworkWindow *b = Window(2, App(kEditor));
    a->OnDockerDidBecomeKey();
    ASSERT_TRUE(RunUntil([&] { return vm->mks()->grabState() == 2; })) << LogText();
    EXPECT_TRUE(mgr->IsKeyboardFocusApplied());
    a->OnDockerDidResignKey();
    clock->Advance(50);
    b->OnDockerDidBecomeKey();
    clock->Advance(100);  // the release looks again and finds B focused
    EXPECT_TRUE(mgr->IsKeyboardFocusApplied());

    b->OnDockerDidResignKey();
    clock->Advance(dui::SeamworkMgr::kFocusReleaseDelayMs - 1);
    EXPECT_TRUE(mgr->IsKeyboardFocusApplied());
    clock->Advance(1);
    EXPECT_FALSE(mgr->IsKeyboardFocusApplied());
    ASSERT_TRUE(RunUntil([&] { return vm->mks()->grabState() == 1; })) << LogText();
    EXPECT_EQ((std::vector<std::string>{"ghi setFocusedWindow windowId=0"}),
              GuestCommandsUntilMarker(0));
    // Released once, at the end: never while focus only moved. The VM logs the release after
    // the host has seen it.
    std::vector<std::string> grabs;
    EXPECT_TRUE(RunUntil([&] {
        grabs = LogLines("grab state ", 0);
        return !grabs.empty() && grabs.back() == "grab state ungrabbedSoft";
    })) << LogText();
    ASSERT_FALSE(grabs.empty());
    EXPECT_EQ("grab state ungrabbedSoft", grabs.back());
    EXPECT_EQ(1, std::count(grabs.begin(), grabs.end(), "grab state ungrabbedSoft"));
}

// With the pointer over a window and no window focused, the grab follows the motion only;
// once a window had focus, leaving it waits out the grace before releasing.
TEST_F(DuiSeamworkInputTest, ThePointerOverAWindowGrabsMotionUntilFocusWasGiven)
{
    ASSERT_NO_FATAL_FAILURE(Begin(false));
    dui::SeamworkWindow *a = Window(1, App(kEditor));
    a->OnDockerMouseEntered();
    EXPECT_EQ(1u, mgr->GetHoverCount());
    ASSERT_TRUE(RunUntil([&] { return vm->mks()->grabState() == 3; }));
    a->OnDockerDidBecomeKey();
    ASSERT_TRUE(RunUntil([&] { return vm->mks()->grabState() == 2; }));
    a->OnDockerDidResignKey();
    clock->Advance(dui::SeamworkMgr::kFocusReleaseDelayMs);
    ASSERT_TRUE(RunUntil([&] { return vm->mks()->grabState() == 1; }));
    // Without the guest's focus capability nothing asks it to unfocus.
    EXPECT_TRUE(GuestCommandsUntilMarker(0).empty());
}

// Cursor grabs are allowed while the pointer is over a window, or with the mode off.
TEST_F(DuiSeamworkInputTest, CursorGrabsAreAllowedOnlyOverAWindow)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    mgr->AdjustHoveredWindowCount(true);
    mgr->AdjustHoveredWindowCount(false);
    mgr->SetOnFlag(false);
    mgr->UpdateCursorGrabAllowed();
    EXPECT_EQ((std::vector<std::string>{"mks setCursorGrabAllowed allowed=1",
                                        "mks setCursorGrabAllowed allowed=0",
                                        "mks setCursorGrabAllowed allowed=1"}),
              LogLines("mks setCursorGrabAllowed ", 3));
}

// Cycling raises the application's windows from a snapshot of their order, starting with the
// second; a fresh reverse cycle starts with the last; releasing Command ends a cycle.
TEST_F(DuiSeamworkInputTest, CyclingRaisesTheApplicationsWindowsInTurn)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    cui::GuestApp *editor = App(kEditor);
    Window(10, editor);                // A
    Window(20, editor);                // B
    Window(30, editor);                // C
    Window(40, App("file:///other"));  // another application's
    Window(50, editor, true);          // minimized: not cycled
    mgr->SetStack({10, 40, 20, 50, 30});
    for (int i = 0; i < 4; i++) {
        mgr->OnEmitShortcut("CycleWindow", nullptr, kEditor);
    }
    const std::vector<std::string> forward = GuestCommandsUntilMarker(0);
    EXPECT_EQ((std::vector<std::string>{
                  "ghi setFocusedWindow windowId=20", "ghi setFocusedWindow windowId=30",
                  "ghi setFocusedWindow windowId=10", "ghi setFocusedWindow windowId=20"}),
              forward);
    // Command released, then a reverse step of a new cycle.
    mgr->OnDockerKeyEvent(NSEvent::keyEvent(NSEventTypeFlagsChanged, 0, 0, "", 55), kEditor);
    EXPECT_FALSE(mgr->IsCycling());
    mgr->OnEmitShortcut("CycleWindowReverse", nullptr, kEditor);
    EXPECT_EQ((std::vector<std::string>{"ghi setFocusedWindow windowId=30"}),
              GuestCommandsUntilMarker(forward.size()));
    // A flags change with Command still down keeps the cycle.
    mgr->OnDockerKeyEvent(
        NSEvent::keyEvent(NSEventTypeFlagsChanged, NSEventModifierFlagCommand, 0, "", 55), kEditor);
    EXPECT_TRUE(mgr->IsCycling());
}

// One window: every step raises it. The default application never cycles.
TEST_F(DuiSeamworkInputTest, CyclingOneWindowRaisesItEachTime)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    Window(7, App(kEditor));
    Window(8, App(dui::SeamworkMgr::kDefaultGuestAppURI));
    mgr->SetStack({8, 7});
    mgr->OnEmitShortcut("CycleWindow", nullptr, kEditor);
    mgr->OnEmitShortcut("CycleWindow", nullptr, kEditor);
    mgr->OnEmitShortcut("CycleWindow", nullptr, dui::SeamworkMgr::kDefaultGuestAppURI);
    EXPECT_EQ((std::vector<std::string>{"ghi setFocusedWindow windowId=7",
                                        "ghi setFocusedWindow windowId=7"}),
              GuestCommandsUntilMarker(0));
}

// A window the guest cannot focus is raised with "setTopWindowGroup" instead.
TEST_F(DuiSeamworkInputTest, AnUnfocusableWindowIsRaisedInstead)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    cui::GuestApp *editor = App(kEditor);
    dui::SeamworkWindow *plain = Window(1, editor);
    dui::SeamworkWindow *typed = Window(2, editor);
    typed->SetType(3);
    dui::SeamworkWindow *attributed = Window(3, editor);
    attributed->SetAttribute(17, true);
    dui::SeamworkWindow *cleared = Window(4, editor);
    cleared->SetAttribute(17, false);
    for (dui::SeamworkWindow *w : {plain, typed, attributed, cleared}) {
        mgr->RaiseWindow(w);
    }
    const std::vector<std::string> sent = GuestCommandsUntilMarker(0);
    EXPECT_EQ((std::vector<std::string>{"ghi setFocusedWindow windowId=1",
                                        "ghi setFocusedWindow windowId=4"}),
              Only(sent, "ghi"));
    EXPECT_EQ((std::vector<std::string>{"seamwork setTopWindowGroup windows/#1/window=2",
                                        "seamwork setTopWindowGroup windows/#1/window=3"}),
              Only(sent, "seamwork"));
}

// Without the guest's focus capability every raise is a "setTopWindowGroup".
TEST_F(DuiSeamworkInputTest, WithoutTheFocusCapabilityWindowsAreRaised)
{
    ASSERT_NO_FATAL_FAILURE(Begin(false));
    dui::SeamworkWindow *w = Window(5, App(kEditor));
    EXPECT_FALSE(mgr->FocusWindow(w));
    mgr->RaiseWindow(w);
    EXPECT_EQ((std::vector<std::string>{"seamwork setTopWindowGroup windows/#1/window=5"}),
              Sent("setTopWindowGroup", 1));
}

// The application's windows by the map or by the stack; minimized ones only by the map.
TEST_F(DuiSeamworkInputTest, AnApplicationsWindowsInMapOrStackOrder)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    cui::GuestApp *editor = App(kEditor);
    Window(3, editor);
    Window(1, editor, true);
    Window(2, App("file:///other"));
    dui::SeamworkWindow *dialog = Window(4, editor);
    dialog->SetType(3);
    mgr->AddWindow(5);  // no application
    mgr->SetStack({4, 2, 5, 9, 1, 3});
    const struct {
        bool inZOrder;
        bool includeAll;
        std::list<uint32> ids;
    } cases[] = {
        {false, true, {1, 3, 4}},
        {true, true, {4, 3}},
        {true, false, {3}},
        {false, false, {1, 3}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.ids, mgr->GetAppWindowIDs(kEditor, c.inZOrder, c.includeAll))
            << c.inZOrder << c.includeAll;
    }
    EXPECT_TRUE(mgr->GetAppWindowIDs("FILE:///guest/apps/editor", false, true).empty());
}

// Reopening an application whose windows are all minimized restores only the lowest; with a
// window shown its shown windows come to the front, unless only the key window is meant.
TEST_F(DuiSeamworkInputTest, ReopenRestoresTheLowestMinimizedWindow)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    cui::GuestApp *editor = App(kEditor);
    std::vector<uint32> unminimized;
    for (uint32 id : {9u, 4u, 6u}) {
        Window(id, editor, true)->unminimizeRequested.connect([&unminimized, id] {
            unminimized.push_back(id);
        });
    }
    mgr->SetStack({9, 4, 6});
    mgr->OnDockerShouldHandleReopen(kEditor, false, false);
    EXPECT_EQ(std::vector<uint32>{4}, unminimized);

    Window(7, editor);
    mgr->SetStack({7, 9, 4, 6});
    mgr->OnDockerShouldHandleReopen(kEditor, true, true);
    mgr->OnDockerShouldHandleReopen(kEditor, true, false);
    mgr->OnDockerShouldHandleReopen("file:///none", true, false);
    EXPECT_EQ(std::vector<uint32>{4}, unminimized);
    EXPECT_EQ((std::vector<std::string>{"seamwork setTopWindowGroup windows/#1/window=7"}),
              GuestCommandsUntilMarker(0));
}

// Quitting a Docker closes its application's windows in the guest; with none it may end.
TEST_F(DuiSeamworkInputTest, QuittingADockerClosesItsWindows)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    cui::GuestApp *editor = App(kEditor);
    Window(3, editor);
    Window(2, editor, true);
    Window(5, App("file:///other"));
    EXPECT_FALSE(mgr->OnDockerAppShouldQuit("file:///none"));
    EXPECT_TRUE(mgr->OnDockerAppShouldQuit(kEditor));
    EXPECT_EQ((std::vector<std::string>{"seamwork closeWindow window=2",
                                        "seamwork closeWindow window=3"}),
              GuestCommandsUntilMarker(0));
}

// An application coming forward raises its shown windows and focuses the topmost, or only
// its key window; nothing while the mode is off.
TEST_F(DuiSeamworkInputTest, AnActivatedApplicationBringsItsWindowsForward)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    cui::GuestApp *editor = App(kEditor);
    Window(1, editor);
    dui::SeamworkWindow *key = Window(2, editor);
    Window(3, editor, true);
    mgr->SetStack({1, 2, 3});
    mgr->OnDockerAppDidBecomeActiveWithExecPath(kEditor, false);
    mgr->OnDockerAppDidBecomeActiveWithExecPath(kEditor, true);  // none is key: logged
    key->OnDockerDidBecomeKey();
    mgr->OnDockerAppDidBecomeActiveWithExecPath(kEditor, true);
    mgr->OnDockerBringAllToFront(kEditor);
    mgr->SetOnFlag(false);
    mgr->OnDockerAppDidBecomeActiveWithExecPath(kEditor, false);
    mgr->SetOnFlag(true);
    const std::vector<std::string> sent = GuestCommandsUntilMarker(0);
    EXPECT_EQ((std::vector<std::string>{
                  "seamwork setTopWindowGroup windows/#1/window=1 windows/#2/window=2",
                  "seamwork setTopWindowGroup windows/#1/window=2",
                  "seamwork setTopWindowGroup windows/#1/window=1 windows/#2/window=2"}),
              Only(sent, "seamwork"));
    EXPECT_EQ((std::vector<std::string>{"ghi setFocusedWindow windowId=1",
                                        "ghi setFocusedWindow windowId=2"}),
              Only(sent, "ghi"));
}

}  // namespace
