// The Mac Seamwork manager: coordinates through the bounding box, the host display format,
// the work areas and Spaces the guest is told of (as the VM process stand-in logs them), and
// z-order updates held back while windows wait for their host window.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../../../cui/tests/cuiVMTestClock.h"
#include "appKitRecorder.h"
#include "duiDockerAppProxy.h"
#include "duiGuestApp.h"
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
    ASSERT_EQ(kCGErrorSuccess, CGSSetWorkspace(CGSDefaultConnection(), 4));
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_TRUE(mgr->SupportsSpaces());
    std::vector<std::string> config = Sent("setDesktopConfig", 1);
    ASSERT_FALSE(config.empty());
    EXPECT_EQ("seamwork setDesktopConfig configuration={1,1} {1,2} {1,3} {2,1} {2,2} {2,3} 3",
              config.back());
    EXPECT_EQ(3, mgr->GetActiveDesktop());

    ASSERT_EQ(kCGErrorSuccess, CGSSetWorkspace(CGSDefaultConnection(), 2));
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
    ASSERT_NO_FATAL_FAILURE(
        Start(false, true,
              {"ombrix.test.guestState1=guest/caps/resolutionSet=1",
               "ombrix.test.guestState2=guest/caps/seamworkFeatures/seamwork=1"}));
    ASSERT_TRUE(RunUntil([&] { return vm->canGuestRunSeamwork(); }));
    int fds[2] = {-1, -1};
    ASSERT_NO_FATAL_FAILURE(mgr->UseSocketPair(fds));
    auto *app =
        static_cast<dui::GuestApp *>(vm->adaptedVM()->GetGuestAppMgr()->GetDefaultGuestApp());
    ASSERT_NE(nullptr, app);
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

}  // namespace
