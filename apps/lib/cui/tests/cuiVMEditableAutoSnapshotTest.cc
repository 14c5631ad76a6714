// Automatic snapshots of an editable: the settings derived from its rolling tiers, the tiers
// rebuilt from the settings, the signals that follow both, and the window's read-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "cuiEditableFixture.h"
#include "cuiError.h"
#include "cuiVMShared.h"
#include "vmdeviceMemory.h"

namespace {

using cui::RollingSnapshotTier;
using cui::vmdevice::Device;
using cui::vmdevice::Memory;

// The tests go both ways between an editable's list of rolling tiers and its enabled, frequency
// and maximum settings. LoadTiers followed by RecomputeAutoSnapshotSettings derives the settings,
// and ApplyAutoSnapshotSettings rebuilds the tiers from given ones. Tiers with clientFlags 8 take
// part, while those made with 1 stay as they are and are not counted. ConnectAutoSnapshotTracking
// must run before the signals are expected to follow tier or memory changes. The space estimate
// combines the maximum with the first memory device's size.
RollingSnapshotTier Tier(int uid, int interval, int maximum, bool live, int flags = 8)
{
    RollingSnapshotTier tier;
    tier.uid = uid;
    tier.interval = interval;
    tier.maximum = maximum;
    tier.live = live;
    tier.clientFlags = flags;
    return tier;
}

// uid, interval, maximum, baseTier, baseTierInterval, live, clientFlags.
using TierFields = std::vector<int>;

// Flattens the tiers into plain integers so that whole lists can be compared and printed. live
// becomes 1 or 0; displayName is left out and checked separately.
std::vector<TierFields> Fields(const std::vector<RollingSnapshotTier> &tiers)
{
    std::vector<TierFields> fields;
    for (const RollingSnapshotTier &t : tiers) {
        fields.push_back(
            {t.uid, t.interval, t.maximum, t.baseTier, t.baseTierInterval, t.live, t.clientFlags});
    }
    return fields;
}

class CuiVMEditableAutoSnapshotTest : public CuiEditableTest {
protected:
    // Adding the device and setting its size are separate changes, so with tracking connected one
    // call may signal more than once.
    Memory *AddMemory(unsigned int sizeMB)
    {
        auto *memory = dynamic_cast<Memory *>(List(Device::TYPE_MEMORY).AddDevice());
        memory->SetSizeMB(sizeMB);
        return memory;
    }
};

TEST_F(CuiVMEditableAutoSnapshotTest, SettingsAreDerivedFromTheFeatureTiers)
{
    // enabled needs a live tier, and maximum is the sum of the counted maxima: 2 + 3 + 4 = 9 for
    // the week, hour and day. The frequency is recognised from the intervals in whatever order
    // they are listed, with 3 for a set that fits no preset. A sum of 0 gives the same defaults as
    // no tiers, and a sum too large for an int stops at INT_MAX.
    const struct {
        const char *what;
        std::vector<RollingSnapshotTier> tiers;
        bool enabled;
        int frequency;
        int maximum;
    } cases[] = {
        {"no tiers", {}, false, 1, 10},
        {"other tiers only", {Tier(1, 1800, 5, true, 1)}, false, 1, 10},
        {"a week, an hour, a day",
         {Tier(1, 604800, 2, false), Tier(2, 3600, 3, true), Tier(3, 86400, 4, false)},
         true,
         1,
         9},
        {"half an hour and an hour",
         {Tier(1, 3600, 1, false), Tier(2, 1800, 1, false)},
         false,
         0,
         2},
        {"a week alone", {Tier(1, 604800, 3, true)}, true, 3, 3},
        {"four tiers",
         {Tier(1, 1800, 1, true), Tier(2, 3600, 1, true), Tier(3, 86400, 1, true),
          Tier(4, 604800, 1, true)},
         true,
         3,
         4},
        {"maxima of 0, one live", {Tier(1, 1800, 0, true), Tier(2, 3600, 0, false)}, false, 1, 10},
        {"others do not count",
         {Tier(1, 1800, 7, true, 1), Tier(2, 86400, 2, true), Tier(3, 604800, 2, false)},
         true,
         2,
         4},
        {"maxima beyond the setting's range",
         {Tier(1, 1800, INT_MAX, true), Tier(2, 3600, INT_MAX, true)},
         true,
         0,
         INT_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each load replaces the previous row's tiers, so one editable can serve the whole table.
        editable->LoadTiers(c.tiers);
        // Called by hand because tracking is not connected in this test.
        editable->RecomputeAutoSnapshotSettings();
        EXPECT_EQ(c.enabled, editable->GetAutoSnapshotEnabled());
        EXPECT_EQ(c.frequency, editable->GetAutoSnapshotFrequency());
        EXPECT_EQ(c.maximum, editable->GetAutoSnapshotMaximum());
    }
}

TEST_F(CuiVMEditableAutoSnapshotTest, ApplyingRebuildsTheFeatureTiersAfterTheOthers)
{
    // Its flag of 1 keeps it out of the feature, so it must come back unchanged and ahead of the
    // rebuilt tiers in each row that loads it.
    const RollingSnapshotTier other = Tier(7, 60, 2, true, 1);
    // The tiers of preset 0 with 4 + 3 + 3 = 10 kept. The base fields are left at their defaults,
    // which is why switching off shows them as 0.
    const std::vector<RollingSnapshotTier> preset0 = {
        other, Tier(8, 1800, 4, true), Tier(9, 3600, 3, true), Tier(10, 86400, 3, true)};
    // A new maximum is divided evenly and the shortest interval also takes the remainder: 5 over
    // three tiers is 3, 1, 1, and 9 over two is 5, 4. In a preset, a tier left with 0 is not live.
    // A custom frequency whose maxima already add up to the request, such as 1 + 6 = 7, keeps
    // them.
    const struct {
        const char *what;
        std::vector<RollingSnapshotTier> tiers;
        bool enabled;
        int frequency;
        int maximum;
        // In a preset, later tiers name the first one's uid as base and give their interval as a
        // multiple of its own: 86400 / 1800 = 48. Existing feature tiers are reused from the
        // shortest interval up and keep their uids. New ones continue after the highest uid in the
        // list, so 7 is followed by 8.
        std::vector<TierFields> after;
    } cases[] = {
        {"preset 0, ten kept",
         {other},
         true,
         0,
         10,
         {{7, 60, 2, 0, 0, 1, 1},
          {8, 1800, 4, 0, 0, 1, 8},
          {9, 3600, 3, 8, 2, 1, 8},
          {10, 86400, 3, 8, 48, 1, 8}}},
        {"preset 1, one kept",
         {other},
         true,
         1,
         1,
         {{7, 60, 2, 0, 0, 1, 1},
          {8, 3600, 1, 0, 0, 1, 8},
          {9, 86400, 0, 8, 24, 0, 8},
          {10, 604800, 0, 8, 168, 0, 8}}},
        {"preset 2, five kept, tiers reused in interval order",
         {Tier(3, 7200, 1, false), other, Tier(2, 600, 1, false)},
         true,
         2,
         5,
         {{7, 60, 2, 0, 0, 1, 1},
          {2, 86400, 3, 0, 0, 1, 8},
          {3, 604800, 1, 2, 7, 1, 8},
          {8, 2419200, 1, 2, 28, 1, 8}}},
        {"off keeps tiers and maxima",
         preset0,
         false,
         0,
         10,
         {{7, 60, 2, 0, 0, 1, 1},
          {8, 1800, 4, 0, 0, 0, 8},
          {9, 3600, 3, 0, 0, 0, 8},
          {10, 86400, 3, 0, 0, 0, 8}}},
        {"custom with the current maximum keeps maxima",
         {Tier(1, 1800, 1, true), Tier(2, 5000, 6, true)},
         true,
         3,
         7,
         {{1, 1800, 1, 0, 0, 1, 8}, {2, 5000, 6, 0, 0, 1, 8}}},
        {"custom with a new maximum spreads it and switches on",
         {Tier(2, 5000, 6, false), Tier(1, 1800, 1, false)},
         true,
         3,
         9,
         {{1, 1800, 5, 0, 0, 1, 8}, {2, 5000, 4, 0, 0, 1, 8}}},
        {"a negative maximum keeps nothing",
         {other},
         true,
         0,
         -1,
         {{7, 60, 2, 0, 0, 1, 1},
          {8, 1800, 0, 0, 0, 0, 8},
          {9, 3600, 0, 8, 2, 0, 8},
          {10, 86400, 0, 8, 48, 0, 8}}},
        {"a negative custom maximum spreads nothing",
         {Tier(1, 1800, 3, true), Tier(2, 5000, 4, true)},
         true,
         3,
         -5,
         {{1, 1800, 0, 0, 0, 1, 8}, {2, 5000, 0, 0, 0, 1, 8}}},
        {"a preset past the table is the last one",
         {},
         true,
         7,
         3,
         {{1, 86400, 1, 0, 0, 1, 8}, {2, 604800, 1, 1, 7, 1, 8}, {3, 2419200, 1, 1, 28, 1, 8}}},
        {"the largest maximum",
         {},
         true,
         0,
         INT_MAX,
         {{1, 1800, 715827883, 0, 0, 1, 8},
          {2, 3600, 715827882, 1, 2, 1, 8},
          {3, 86400, 715827882, 1, 48, 1, 8}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh editable for each row, so that settings, uids and signal connections of the
        // previous row cannot affect this one.
        editable = std::make_unique<TestEditable>(Local(), devices.get());
        editable->LoadTiers(c.tiers);
        editable->ConnectAutoSnapshotTracking();
        // Counting starts after the load, so just the changes made by applying are seen.
        int *tierChanges = Count(editable->rollingTiersChanged);
        editable->ApplyAutoSnapshotSettings(c.enabled, c.frequency, c.maximum);
        // One signal for the whole rebuild, however many tiers it touches, and also when it merely
        // switches them off.
        EXPECT_EQ(1, *tierChanges);
        EXPECT_EQ(c.after, Fields(editable->GetRollingSnapshotTiers()));
        // Frequency 3 is the custom one, which has no preset. A value past the table, such as 7,
        // still counts as a preset because it falls back to the last one.
        bool preset = c.enabled && c.frequency != 3;
        for (const RollingSnapshotTier &tier : editable->GetRollingSnapshotTiers()) {
            if (preset && tier.clientFlags == 8) {
                EXPECT_EQ(utf::string("SnapWarden Snapshot"), tier.displayName);
            }
        }
    }
}

TEST_F(CuiVMEditableAutoSnapshotTest, SwitchingOffKeepsTheDerivedMaximumAndSignalsWhatChanged)
{
    editable->ConnectAutoSnapshotTracking();
    std::vector<std::string> order;
    editable->autoSnapshotEnabledChanged.connect([&order] { order.push_back("enabled"); });
    editable->autoSnapshotFrequencyChanged.connect([&order] { order.push_back("frequency"); });
    editable->autoSnapshotMaximumChanged.connect([&order] { order.push_back("maximum"); });
    editable->autoSnapshotSpaceChanged.connect([&order] { order.push_back("space"); });

    // The rebuilt tiers derive frequency 1 and maximum 10 again, the values held before, so just
    // the enabled state signals a change.
    editable->SetAutoSnapshotEnabled(true);
    EXPECT_EQ((std::vector<std::string>{"enabled"}), order);
    EXPECT_EQ(1, editable->GetAutoSnapshotFrequency());
    EXPECT_EQ(10, editable->GetAutoSnapshotMaximum());

    // The space estimate is re-emitted from within the maximum's emission.
    order.clear();
    editable->SetAutoSnapshotMaximum(12);
    // Sorted because the space signal is nested in the maximum's, so the recorded order depends on
    // which slot was connected first.
    std::sort(order.begin(), order.end());
    EXPECT_EQ((std::vector<std::string>{"maximum", "space"}), order);
    order.clear();
    // The 12 snapshots are spread over the other preset's tiers and still add up to 12, so neither
    // the maximum nor the space estimate signals.
    editable->SetAutoSnapshotFrequency(0);
    EXPECT_EQ((std::vector<std::string>{"frequency"}), order);
    order.clear();
    editable->SetAutoSnapshotEnabled(false);
    EXPECT_EQ((std::vector<std::string>{"enabled"}), order);
    EXPECT_EQ(12, editable->GetAutoSnapshotMaximum());
    // The three tiers stay in the list, no longer live, and that is how the maximum of 12 can
    // still be derived while switched off.
    EXPECT_EQ(3u, editable->GetRollingSnapshotTiers().size());

    order.clear();
    // Setting values that are already in force must emit nothing.
    editable->SetAutoSnapshotMaximum(12);
    editable->SetAutoSnapshotEnabled(false);
    EXPECT_TRUE(order.empty());
}

TEST_F(CuiVMEditableAutoSnapshotTest, TheSpaceEstimateFollowsTheMaximumAndTheFirstMemory)
{
    Memory *memory = AddMemory(512);
    editable->ConnectAutoSnapshotTracking();
    int *space = Count(editable->autoSnapshotSpaceChanged);
    // No tiers are loaded, so the default maximum of 10 applies: 512 MB * 10 = 5120 MB.
    EXPECT_EQ(5120u, editable->GetAutoSnapshotMinimumMB());
    memory->SetSizeMB(1024);
    EXPECT_EQ(1, *space);
    EXPECT_EQ(10240u, editable->GetAutoSnapshotMinimumMB());

    List(Device::TYPE_MEMORY).RemoveDevice(memory, true);
    // A lower bound, as removing the device may signal more than once. The estimate then falls to
    // 0 because no memory is left.
    EXPECT_GE(*space, 2);
    EXPECT_EQ(0u, editable->GetAutoSnapshotMinimumMB());
    int before = *space;
    // Memory added after the removal must be tracked too, so the tracking follows the list and not
    // just the first device it found.
    Memory *again = AddMemory(4096);
    EXPECT_GT(*space, before);
    before = *space;
    again->SetSizeMB(0xffffffffu);
    EXPECT_EQ(before + 1, *space);
    // With no feature tiers, a custom frequency has nothing to spread the maximum over, so the
    // derived maximum stays 10 despite INT_MAX.
    editable->ApplyAutoSnapshotSettings(true, 3, INT_MAX);
    // The product does not fit in 32 bits, so the cast comes before the multiplication and the
    // estimate must be computed in 64 bits.
    EXPECT_EQ(uint64(0xffffffffu) * 10, editable->GetAutoSnapshotMinimumMB());
}

TEST_F(CuiVMEditableAutoSnapshotTest, TierTextsInIntervalOrderKeepingTiesInListOrder)
{
    RollingSnapshotTier week = Tier(1, 604800, 2, true);
    RollingSnapshotTier hourA = Tier(2, 3600, 3, true);
    RollingSnapshotTier hourB = Tier(3, 3600, 5, true);
    // The tier with flag 1 has the shortest interval but must not appear. The two hourly tiers
    // differ in their maximum, which tells their texts apart, and must keep their list order ahead
    // of the week.
    editable->LoadTiers({week, Tier(9, 60, 1, true, 1), hourA, hourB});
    EXPECT_EQ(
        (std::vector<utf::string>{cui::GetRollingTierText(hourA), cui::GetRollingTierText(hourB),
                                  cui::GetRollingTierText(week)}),
        editable->GetAutoSnapshotTiersDescription());
}

TEST_F(CuiVMEditableAutoSnapshotTest, WithoutAMemoryListTrackingAndTheEstimateThrow)
{
    // Without a host the device manager has no memory list to offer, which both calls below need.
    devices->SetHost(nullptr);
    EXPECT_THROW(editable->GetAutoSnapshotMinimumMB(), cui::NullPointerError);
    EXPECT_THROW(editable->ConnectAutoSnapshotTracking(), cui::NullPointerError);
    // The tier tracking was connected before the throw.
    int *maximum = Count(editable->autoSnapshotMaximumChanged);
    int *space = Count(editable->autoSnapshotSpaceChanged);
    // Preset 0 with 3 kept gives each tier 1, taking the maximum from 10 to 3. That single change
    // must still reach both signals, although the estimate itself cannot be computed.
    editable->ApplyAutoSnapshotSettings(true, 0, 3);
    EXPECT_EQ(1, *maximum);
    EXPECT_EQ(1, *space);
}

}  // namespace
