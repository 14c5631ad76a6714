/*
 * Checks what event sources report against state set through the input menu and the
 * QuartzEventSource setters. That state lies outside the tests, so the second one turns
 * availability back on after switching it off.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../carbon/tests/keyboardLayoutFixtures.h"
#include "notificationCenter.h"
#include "quartzEventSource.h"

namespace {

TEST(QuartzEventSource, KeyboardTypeFollowsTheSelectedLayoutAndEachSwitchIsAnnounced)
{
    std::vector<std::string> notes;
    auto &center = foundation::DistributedNotificationCenter::defaultCenter();
    int token = center.addObserver(
        [&](const std::string &name, const std::string &) { notes.push_back(name); },
        kCarbonInputSourceChangedNotification);
    // Starting from the US layout makes the move to German a real change. The observer is already
    // listening, yet one notice is expected in total, so this fixture call must not announce
    // anything.
    carbonTest::SelectLayout(kCarbonUSLayoutID);
    ASSERT_TRUE(QuartzInputMenu_SelectKeyboardLayout(carbonTest::kGermanLayoutID));
    CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
    ASSERT_NE(nullptr, source);
    EXPECT_EQ((uint32)kKeyboardTypeISO, CGEventSourceGetKeyboardType(source));
    CGEventSourceRelease(source);
    EXPECT_FALSE(QuartzInputMenu_SelectKeyboardLayout("com.example.none"));
    // The refused layout must not add a second notice.
    EXPECT_EQ(std::vector<std::string>{kCarbonInputSourceChangedNotification}, notes);
    // The observer writes to a local vector by reference, so it has to go before the test returns.
    center.removeObserver(token);
}

TEST(QuartzEventSource, FlagsAndAvailability)
{
    QuartzEventSource_SetFlagsState(kCGEventFlagMaskShift | kCGEventFlagMaskCommand);
    EXPECT_EQ(kCGEventFlagMaskShift | kCGEventFlagMaskCommand,
              CGEventSourceFlagsState(kCGEventSourceStateCombinedSessionState));
    // The modifiers set above belong to the combined session state and must not show in the
    // private one.
    EXPECT_EQ(0u, CGEventSourceFlagsState(kCGEventSourceStatePrivate));
    QuartzEventSource_SetAvailable(FALSE);
    EXPECT_EQ(nullptr, CGEventSourceCreate(kCGEventSourceStateCombinedSessionState));
    QuartzEventSource_SetAvailable(TRUE);
    EXPECT_EQ(nullptr, CGEventSourceCreate((CGEventSourceStateID)7));
    EXPECT_EQ(0u, CGEventSourceGetKeyboardType(nullptr));
}

}  // namespace
