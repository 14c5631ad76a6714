/*
 * Runs rolling tiers through their life: adding, listing, updating, filling with snapshots,
 * cleaning up and killing. Calls take the configuration path and leave their result on disk, so
 * the tests check it by listing the tiers or by reading the snapshot record anew after a change.
 * Within a test the steps build on each other, and the expected UIDs depend on their order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file.h"
#include "snapshotCreate.h"
#include "snapshotTier.h"
#include "testSupport.h"
#include "vmBundle.h"

using snaptest::InfoGuard;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

// Only the maximum and the base tier vary between tests; the other settings are fixed.
SnapshotError AddTier(const VMBundle &vm, int maximum, int *uid, int baseTier = 0)
{
    return Snapshot_AddRollingTier(vm.cfg().c_str(), NULL, NULL, "tier", "text", 60, baseTier, 0,
                                   maximum, 0, FALSE, FALSE, FALSE, uid);
}

std::vector<int> TierUids(const VMBundle &vm)
{
    SnapshotRollingTier *tiers = NULL;
    int count = 0;
    EXPECT_EQ(0u, TypeOf(Snapshot_ListRollingTiers(vm.cfg().c_str(), NULL, NULL, &tiers, &count)));
    std::vector<int> out;
    for (int i = 0; i < count; i++) {
        out.push_back(tiers[i].uid);
    }
    // The UIDs are copied out first, as this releases the whole list.
    Snapshot_FreeRollingTiers(tiers, count);
    return out;
}

TEST(SnapshotTier, NewTiersTakeTheSmallestFreeUID)
{
    VMBundle vm;
    vm.writeConfig("");
    int uid = 0;
    for (int expected : {1, 2, 3}) {
        ASSERT_EQ(0u, TypeOf(AddTier(vm, 3, &uid)));
        EXPECT_EQ(expected, uid);
    }
    ASSERT_EQ(0u, TypeOf(Snapshot_RemoveRollingTier(vm.cfg().c_str(), NULL, NULL, 2)));
    EXPECT_EQ((std::vector<int>{1, 3}), TierUids(vm));
    // Tiers 1 and 3 are left, so the gap at 2 is filled before 4 would be used.
    ASSERT_EQ(0u, TypeOf(AddTier(vm, 3, &uid)));
    EXPECT_EQ(2, uid);
    EXPECT_EQ(SNAPSHOTERR_INVAL,
              TypeOf(Snapshot_UpdateRollingTier(vm.cfg().c_str(), NULL, NULL, 9, "x", NULL, 1, 0, 0,
                                                1, 0, FALSE, FALSE, FALSE)));
}

TEST(SnapshotTier, ABaseTierChangeResetsItsSnapshotCount)
{
    VMBundle vm;
    vm.writeConfig("");
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(AddTier(vm, 3, &uid, 0)));
    ASSERT_EQ(0u, TypeOf(AddTier(vm, 3, &uid, 0)));
    int uids[] = {2};
    int since[] = {30};
    int counts[] = {4};
    ASSERT_EQ(
        0u, TypeOf(Snapshot_TimeStampTiers(vm.cfg().c_str(), NULL, NULL, uids, since, counts, 1)));
    // The rows run in order on the same tier. The first keeps base tier 0, so the count of 4
    // stays; the second changes it from 0 to 1 and the count drops to 0. The time of 30 survives
    // both.
    struct Case {
        int baseTier;
        int count;
    } cases[] = {{0, 4}, {1, 0}};
    for (const Case &c : cases) {
        ASSERT_EQ(0u,
                  TypeOf(Snapshot_UpdateRollingTier(vm.cfg().c_str(), NULL, NULL, 2, "n", NULL, 60,
                                                    c.baseTier, 2, 3, 0, FALSE, FALSE, FALSE)));
        InfoGuard g;
        ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
        EXPECT_EQ(c.count, g.info->rollingTiers[1].baseTierSnapshotCount);
        EXPECT_EQ(30, g.info->rollingTiers[1].timeSinceLast);
    }
}

TEST(SnapshotTier, CleaningUpDeletesTheOldestThatBelongToNoOtherTier)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.writeConfig("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n");
    int tier = 0;
    int other = 0;
    ASSERT_EQ(0u, TypeOf(AddTier(vm, 3, &tier)));
    ASSERT_EQ(0u, TypeOf(AddTier(vm, 0, &other)));
    // Five snapshots with UIDs 1 to 5 enter a tier that keeps 3, so the two oldest must leave.
    // Snapshot 1 is deleted; snapshot 2 is also put in the other tier below and merely loses this
    // membership, which is why the cleanup reports 1.
    for (int i = 1; i <= 5; i++) {
        int uid = 0;
        std::string name = "S" + std::to_string(i);
        ASSERT_EQ(0u, TypeOf(SnapshotCreate(vm.cfg().c_str(), NULL, NULL, name.c_str(), NULL, 0,
                                            FALSE, &uid)));
        ASSERT_EQ(0u, TypeOf(Snapshot_AddSnapshotToTier(vm.cfg().c_str(), NULL, NULL, uid, tier)));
    }
    EXPECT_EQ(SNAPSHOTERR_INVAL,
              TypeOf(Snapshot_AddSnapshotToTier(vm.cfg().c_str(), NULL, NULL, 1, tier)));
    ASSERT_EQ(0u, TypeOf(Snapshot_AddSnapshotToTier(vm.cfg().c_str(), NULL, NULL, 2, other)));
    int deleted = -1;
    ASSERT_EQ(0u,
              TypeOf(Snapshot_CleanUpTier(vm.cfg().c_str(), NULL, NULL, other, FALSE, &deleted)));
    EXPECT_EQ(0, deleted);  // a maximum of 0 is never cleaned up

    ASSERT_EQ(0u,
              TypeOf(Snapshot_CleanUpTier(vm.cfg().c_str(), NULL, NULL, tier, FALSE, &deleted)));
    EXPECT_EQ(1, deleted);
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    EXPECT_EQ(nullptr, SnapshotTreeIntFind(g.info->root, 1));
    SnapshotTreeInt *two = SnapshotTreeIntFind(g.info->root, 2);
    ASSERT_NE(nullptr, two);  // still in the other tier
    // The slots close up: when tier 1 is dropped the remaining tier moves to slot 0, and 0 marks
    // the free slot.
    EXPECT_EQ(other, two->tiers[0]);
    EXPECT_EQ(0, two->tiers[1]);
    // The new oldest member carries the name of the last one removed, which had taken over
    // the name of the one removed before it.
    EXPECT_STREQ("S1", SnapshotTreeIntFind(g.info->root, 3)->displayName);
    EXPECT_FALSE(File_Exists(vm.path("vm-Snapshot1.vmsn").c_str()));

    // Killing a tier clears it from its snapshots, but the tier stays listed. A second read is
    // needed because g still holds the state from before.
    ASSERT_EQ(0u, TypeOf(Snapshot_KillTier(vm.cfg().c_str(), NULL, NULL, other)));
    InfoGuard k;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &k.info)));
    EXPECT_EQ(0, SnapshotTreeIntFind(k.info->root, 2)->tiers[0]);
    EXPECT_EQ((std::vector<int>{1, 2}), TierUids(vm));
}

}  // namespace
