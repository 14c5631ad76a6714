// The automatic-snapshot settings item: settings read back from the rolling tiers of the
// ".rux", the keys observers hear after a save and after a change made elsewhere, the disk
// space the kept snapshots need, and when the settings cannot be edited.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "duiSettingsFixture.h"
#include "duiSnapshotTree.h"
#include "duiVMAutosaveSnapshots.h"

namespace {

using ombrix::test::RuxDiff;
using ombrix::test::SettingsTest;

// Counts the announcements of each key it observes.
struct Told : NSObject {
    // A key gets its entry the first time it is heard, so the size of the map is the number of
    // distinct keys announced. The waits below rely on that when they compare it with 3.
    void observeValueForKeyPath(const std::string &keyPath, id) override { heard[keyPath]++; }
    std::map<std::string, int> heard;
};

// The waits for told.heard.size() == 3 depend on the number of keys here, so the two have to
// change together.
const char *const kKeys[] = {"enabled", "frequency", "maximum"};

// Three tiers of the feature: every half hour, hour and day, 2 of each.
const char kHalfHourly[] =
    "snapshot.numRollingTiers = \"3\"\n"
    "rollingTier0.uid = \"1\"\n"
    "rollingTier0.interval = \"1800\"\n"
    "rollingTier0.maximum = \"2\"\n"
    "rollingTier0.live = \"TRUE\"\n"
    "rollingTier0.clientFlags = \"8\"\n"
    "rollingTier0.displayName = \"SnapWarden Snapshot\"\n"
    "rollingTier1.uid = \"2\"\n"
    "rollingTier1.interval = \"3600\"\n"
    "rollingTier1.maximum = \"2\"\n"
    "rollingTier1.live = \"TRUE\"\n"
    "rollingTier1.clientFlags = \"8\"\n"
    "rollingTier1.displayName = \"SnapWarden Snapshot\"\n"
    "rollingTier1.baseTier = \"1\"\n"
    "rollingTier1.baseTierInterval = \"2\"\n"
    "rollingTier2.uid = \"3\"\n"
    "rollingTier2.interval = \"86400\"\n"
    "rollingTier2.maximum = \"2\"\n"
    "rollingTier2.live = \"TRUE\"\n"
    "rollingTier2.clientFlags = \"8\"\n"
    "rollingTier2.displayName = \"SnapWarden Snapshot\"\n"
    "rollingTier2.baseTier = \"1\"\n"
    "rollingTier2.baseTierInterval = \"48\"\n";

// Runs the settings item against a VM opened from given configuration lines, with one observer
// registered for the three keys.
class DuiVMAutosaveSnapshotsTest : public SettingsTest {
protected:
    // Can be called again within a test. The observer is taken off the old item before another VM
    // is opened, and a second call passes a new name so that each VM is separate.
    void OpenWith(const std::string &lines, const std::string &name = "vm1")
    {
        if (item != nullptr) {
            for (const char *key : kKeys) {
                item->removeObserver(&told, key);
            }
            item = nullptr;
        }
        Open(std::string(ombrix::test::kSettingsDevices) + lines, {}, name);
        item = (new DUIVMAutosaveSnapshots)->initWithEditableFactory(vm);
        // The fixture keeps no reference of its own: the item lives as long as the surrounding
        // autorelease pool keeps it.
        item->autorelease();
        for (const char *key : kKeys) {
            item->addObserver(&told, key);
        }
    }
    void TearDown() override
    {
        // The observer is a member of the fixture, so it is unregistered while it still exists.
        // The item is null if a test never opened a VM.
        if (item != nullptr) {
            for (const char *key : kKeys) {
                item->removeObserver(&told, key);
            }
        }
        SettingsTest::TearDown();
    }
    // Waits for the item's refresh after a save it started.
    RuxDiff SavedAndRefreshed(const std::function<void()> &change)
    {
        RuxEntries before = Rux();
        int generation = Generation();
        // Drops what was heard earlier, so that the counts afterwards belong to this change alone.
        told.heard.clear();
        change();
        // Waits for both signs: a higher generation means the configuration was saved, and three
        // keys heard means the item has refreshed. Either alone could leave the caller comparing
        // too early.
        EXPECT_TRUE(RunUntil([&] { return Generation() > generation && told.heard.size() == 3; }))
            << "no save or no refresh";
        return ombrix::test::DiffRux(before, Rux());
    }
    using RuxEntries = ombrix::test::RuxEntries;

    DUIVMAutosaveSnapshots *item = nullptr;
    Told told;
};

TEST_F(DuiVMAutosaveSnapshotsTest, TheSettingsAreReadFromTheStoredTiers)
{
    OpenWith(kHalfHourly);
    EXPECT_TRUE(item->isEnabled());
    // Frequency 0 goes with a shortest interval of 1800 seconds. The maximum is the sum over the
    // tiers, 2 + 2 + 2 = 6.
    EXPECT_EQ(0, item->frequency());
    EXPECT_EQ(6, item->maximum());
    std::string description = TextOrNil(item->tiersDescription());
    // Two line breaks separate three lines, in keeping with the three stored tiers.
    EXPECT_EQ(2, std::count(description.begin(), description.end(), '\n')) << description;
}

TEST_F(DuiVMAutosaveSnapshotsTest, EachSetterSavesTheTiersAndObserversHearEveryKeyOnce)
{
    OpenWith(kHalfHourly);
    struct Case {
        const char *what;
        std::function<void()> change;
        // The complete set of entries the change may touch, with their new values; any further
        // difference fails the comparison of keys.
        std::map<std::string, std::string> saved;
    } cases[] = {
        // Ten over the three tiers: 4, 3, 3.
        {"maximum 10",
         [&] { item->setMaximum(10); },
         {{"rollingTier0.maximum", "4"},
          {"rollingTier1.maximum", "3"},
          {"rollingTier2.maximum", "3"}}},
        {"hourly",
         [&] { item->setFrequency(1); },
         {{"rollingTier0.interval", "3600"},
          {"rollingTier1.interval", "86400"},
          {"rollingTier2.interval", "604800"},
          {"rollingTier1.baseTierInterval", "24"},
          {"rollingTier2.baseTierInterval", "168"}}},
        {"off",
         [&] { item->setEnabled(false); },
         {{"rollingTier0.live", "FALSE"},
          {"rollingTier1.live", "FALSE"},
          {"rollingTier2.live", "FALSE"}}},
    };
    // The cases build on each other: "hourly" runs with the maximum of 10 already saved. Its base
    // tier intervals are ratios to the shortest interval, 86400 / 3600 = 24 and 604800 / 3600 =
    // 168.
    for (const Case &c : cases) {
        RuxDiff diff = SavedAndRefreshed(c.change);
        std::set<std::string> keys;
        for (const auto &[key, value] : c.saved) {
            keys.insert(key);
            EXPECT_EQ(value, Rux()[key]) << c.what << " " << key;
        }
        EXPECT_EQ(keys, diff.Keys()) << c.what;
        for (const char *key : kKeys) {
            // Once per key and not per changed entry: the hourly case alters five entries, yet
            // each key is heard a single time.
            EXPECT_EQ(1, told.heard[key]) << c.what << " " << key;
        }
    }
    // The three changes are all still in force, so switching off lost neither the frequency nor
    // the maximum.
    EXPECT_FALSE(item->isEnabled());
    EXPECT_EQ(1, item->frequency());
    EXPECT_EQ(10, item->maximum());
}

// The stored value again: the configuration is saved unchanged and observers still hear
// the three keys.
TEST_F(DuiVMAutosaveSnapshotsTest, TheStoredMaximumAgainSavesNothingNewAndStillAnnounces)
{
    OpenWith(kHalfHourly);
    // The stored tiers already add up to 6. The helper still waits for a higher generation, so an
    // unchanged save has to take place.
    RuxDiff diff = SavedAndRefreshed([&] { item->setMaximum(6); });
    EXPECT_TRUE(diff.Keys().empty());
    for (const char *key : kKeys) {
        EXPECT_EQ(1, told.heard[key]) << key;
    }
}

TEST_F(DuiVMAutosaveSnapshotsTest, ATierChangeMadeElsewhereIsHeardOncePerKey)
{
    OpenWith(kHalfHourly);
    told.heard.clear();
    // A second editable, independent of the item, so the item can learn of the change only through
    // the VM.
    cui::VMEditable *other = vm->createEditable();
    ASSERT_NE(nullptr, other);
    other->Load();
    other->SetAutoSnapshotMaximum(9);
    bool saved = false;
    // SaveAndDelete() also disposes of the editable, so it is not touched afterwards. The success
    // callback writes to a local variable, which the wait below keeps in scope.
    other->SaveAndDelete([&](bool, const cui::Error &error) { ADD_FAILURE() << error.what(); },
                         [&] { saved = true; });
    ASSERT_TRUE(RunUntil([&] { return saved && told.heard.size() == 3; }));
    for (const char *key : kKeys) {
        EXPECT_EQ(1, told.heard[key]) << key;
    }
    EXPECT_EQ(9, item->maximum());
}

TEST_F(DuiVMAutosaveSnapshotsTest, TheSpaceNeededIsTheMemoryTimesTheSnapshotsKept)
{
    struct Case {
        std::string lines;
        // Memory times the sum of the maximums: 1024 * 5 = 5120, and 512 * (2 + 2 + 2) = 3072.
        uint64 minimumMB;
    } cases[] = {
        {"memsize = \"1024\"\n"
         "snapshot.numRollingTiers = \"1\"\n"
         "rollingTier0.uid = \"1\"\n"
         "rollingTier0.interval = \"1800\"\n"
         "rollingTier0.maximum = \"5\"\n"
         "rollingTier0.live = \"TRUE\"\n"
         "rollingTier0.clientFlags = \"8\"\n",
         5120},
        {std::string("memsize = \"512\"\n") + kHalfHourly, 3072},
    };
    int opened = 0;
    for (const Case &c : cases) {
        OpenWith(c.lines, "vm" + std::to_string(++opened));
        EXPECT_EQ(c.minimumMB, item->minimumMB()) << c.lines;
    }
}

TEST_F(DuiVMAutosaveSnapshotsTest, AVMThatCannotTakeSnapshotsCannotEditThem)
{
    OpenWith(kHalfHourly);
    // "(nil)" is how TextOrNil shows a null string: with snapshots possible there is no warning at
    // all, rather than an empty one.
    EXPECT_EQ("(nil)", TextOrNil(item->warnings()));
    // Compared with canDoMulti() instead of a fixed value, because the maximum can be edited only
    // where several snapshots are supported.
    EXPECT_EQ(vm->snapshotTree()->canDoMulti(), item->isEditableProperty("maximum"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, (bundle.vmRoot + "rux/readOnlyCfg").c_str(), TRUE));
    // The read-only flag reaches the VM model with a delay, so the test waits until the VM itself
    // reports the change before it asks the item.
    ASSERT_TRUE(RunUntil([&] { return !vm->canTakeSnapshot(); }));
    for (const char *key : kKeys) {
        EXPECT_FALSE(item->isEditableProperty(key)) << key;
    }
    EXPECT_EQ(
        "SnapWarden is not available for this virtual machine because it cannot take "
        "snapshots.",
        TextOrNil(item->warnings()));
}

// Without its VM model the item answers neutral values and saves nothing.
TEST_F(DuiVMAutosaveSnapshotsTest, AGoneVMAnswersNeutralValues)
{
    OpenWith(kHalfHourly);
    int generation = Generation();
    // Only the model goes; the item stays and has to cope without it, also when TearDown() removes
    // the observer.
    delete vm->adaptedVM();
    EXPECT_FALSE(item->isEnabled());
    EXPECT_EQ(0, item->maximum());
    EXPECT_EQ(0u, item->minimumMB());
    EXPECT_EQ(nullptr, item->tiersDescription());
    EXPECT_FALSE(item->isEditableProperty("enabled"));
    // The setter returns without starting a save, so the generation is still the one read before
    // the deletion.
    item->setMaximum(3);
    EXPECT_EQ(generation, Generation());
}

}  // namespace
