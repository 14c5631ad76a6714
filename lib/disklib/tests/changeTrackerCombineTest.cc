// Trackers for other disks: copies for new disks, the tracker a combined link keeps, the end
// of a combine, and tracking that follows a combine of an open disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "changeTracker.h"
#include "diskOpsFixture.h"

using namespace diskops;

namespace {

class TrackerCopyTest : public DiskOpsTest {
protected:
    // A file tracker of disk.vmdk with blocks 0 and 5 written and flushed.
    ChangeTracker *Written()
    {
        ChangeTracker *t = NULL;
        EXPECT_EQ(ChangeTracker_Create(Path("disk.vmdk").c_str(), 4096, 128, &t), 0u);
        ChangeTracker_SetTracksSinceCreation(t);
        ChangeTracker_RecordWrite(t, 0, 1);
        ChangeTracker_RecordWrite(t, 5 * 128, 1);
        EXPECT_EQ(ChangeTracker_PeriodicFlush(t, TRUE), 0u);
        return t;
    }
    uint32 ChangedBlocks(ChangeTracker *t)
    {
        char uuid[CTK_UUID_TEXT_SIZE];
        uint32 epoch = 0;
        EXPECT_EQ(ChangeTracker_GetCurrentChangeId(t, uuid, &epoch), 0u);
        ChangeTrackerChangeSet *set = NULL;
        EXPECT_EQ(ChangeTracker_QueryChanges(t, uuid, 0, epoch, &set), 0u);
        uint32 count = set != NULL ? set->count + set->unflushedCount : 0;
        ChangeTracker_FreeChangeSet(set);
        return count;
    }
};

TEST_F(TrackerCopyTest, CopyForDiskCarriesTheState)
{
    ChangeTracker *t = Written();
    ChangeTracker *copy = NULL;
    ASSERT_EQ(ChangeTracker_CopyForDisk(t, Path("child.vmdk").c_str(), &copy), 0u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy->fileName), Path("child-ctk.vmdk"));
    EXPECT_STREQ(copy->changeUuid, t->changeUuid);
    EXPECT_EQ(ChangedBlocks(copy), 2u);
    // A second copy onto the same name is refused and leaves the first alone.
    ChangeTracker *again = NULL;
    EXPECT_EQ(ChangeTracker_CopyForDisk(t, Path("child.vmdk").c_str(), &again), 15u);
    EXPECT_EQ(again, nullptr);
    EXPECT_TRUE(Exists(Path("child-ctk.vmdk")));
    ChangeTracker_Close(copy);

    ChangeTracker *memory = NULL;
    ASSERT_EQ(ChangeTracker_Create(NULL, 4096, 256, &memory), 0u);
    ASSERT_EQ(ChangeTracker_CopyForDisk(memory, Path("other.vmdk").c_str(), &copy), 0u);
    EXPECT_EQ(copy->blockSize, 256u);
    EXPECT_TRUE(Exists(Path("other-ctk.vmdk")));
    ChangeTracker_Close(copy);
    ChangeTracker_Close(memory);
    ChangeTracker_Close(t);
}

struct DeriveCase {
    const char *name;
    bool diskHasFile;  // the disk tracker keeps a file (else in memory, or none)
    bool noTracker;
    bool create;
    bool keep;
    bool expectTracker;
    bool linkFileRemains;
};

class Derive : public TrackerCopyTest, public testing::WithParamInterface<DeriveCase> {};

TEST_P(Derive, FollowsTheDiskTracker)
{
    const DeriveCase &c = GetParam();
    ChangeTracker *disk = NULL;
    if (!c.noTracker) {
        ASSERT_EQ(ChangeTracker_Create(c.diskHasFile ? Path("top.vmdk").c_str() : NULL, 4096, 256,
                                       &disk),
                  0u);
    }
    std::string link = Path("base.vmdk");
    ChangeTracker *own = NULL;
    if (c.keep) {  // the link has a tracking file of its own
        ASSERT_EQ(ChangeTracker_Create(link.c_str(), 4096, 128, &own), 0u);
        ChangeTracker_Close(own);
    }
    ChangeTracker *derived = (ChangeTracker *)&own;
    EXPECT_EQ(ChangeTracker_DeriveForDisk(disk, link.c_str(), c.create, c.keep, &derived), 0u);
    EXPECT_EQ(derived != nullptr, c.expectTracker);
    if (derived != NULL) {
        EXPECT_EQ(std::string(derived->fileName), Path("base-ctk.vmdk"));
        EXPECT_EQ(derived->blockSize, c.keep ? 128u : 256u);
        ChangeTracker_Close(derived);
    }
    EXPECT_EQ(Exists(Path("base-ctk.vmdk")), c.linkFileRemains);
    if (disk != NULL) {
        ChangeTracker_Close(disk);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trackers, Derive,
    testing::Values(DeriveCase{"KeepsTheLinksFile", true, false, true, true, true, true},
                    DeriveCase{"CreatesOne", true, false, true, false, true, true},
                    DeriveCase{"NoneWithoutTracking", true, false, false, false, false, false},
                    DeriveCase{"InMemoryDropsTheLinksFile", false, false, true, true, false, false},
                    DeriveCase{"NoTrackerDropsTheLinksFile", false, true, true, true, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// On success the combined link's file becomes a copy of the disk's; on failure it stays as
// it was. No temporary is left either way.
TEST_F(TrackerCopyTest, EndCombine)
{
    for (bool succeeded : {false, true}) {
        ChangeTracker *disk = Written();
        ChangeTracker *link = NULL;
        ASSERT_EQ(ChangeTracker_Create(Path("base.vmdk").c_str(), 4096, 128, &link), 0u);
        std::string before = ReadFile(Path("base-ctk.vmdk"));
        std::string diskUuid = disk->changeUuid;
        EXPECT_EQ(ChangeTracker_EndCombine(link, disk, succeeded), 0u);
        EXPECT_FALSE(Exists(Path("base-ctk.vmdk-tmp")));
        if (succeeded) {
            ChangeTracker *reopened = NULL;
            ASSERT_EQ(ChangeTracker_Open(Path("base-ctk.vmdk").c_str(), Path("base.vmdk").c_str(),
                                         TRUE, 4096, &reopened),
                      0u);
            EXPECT_FALSE(reopened->invalid);
            EXPECT_EQ(std::string(reopened->changeUuid), diskUuid);
            EXPECT_EQ(ChangedBlocks(reopened), 2u);
            ChangeTracker_Close(reopened);
        } else {
            EXPECT_TRUE(ReadFile(Path("base-ctk.vmdk")) == before);
        }
        ChangeTracker_Delete(disk);
        unlink(Path("base-ctk.vmdk").c_str());
    }
}

// A damaged disk tracking file fails the end of a combine without touching the link's file.
TEST_F(TrackerCopyTest, EndCombineWithADamagedSourceKeepsTheLinksFile)
{
    ChangeTracker *disk = Written();
    ChangeTracker *link = NULL;
    ASSERT_EQ(ChangeTracker_Create(Path("base.vmdk").c_str(), 4096, 128, &link), 0u);
    std::string before = ReadFile(Path("base-ctk.vmdk"));
    ASSERT_EQ(truncate(disk->fileName, 100), 0);
    EXPECT_EQ(ChangeTracker_EndCombine(link, disk, TRUE), 8u);
    EXPECT_TRUE(ReadFile(Path("base-ctk.vmdk")) == before);
    EXPECT_FALSE(Exists(Path("base-ctk.vmdk-tmp")));
    ChangeTracker_Delete(disk);
}

// Tracking follows an upward combine: the base gets a tracking file that holds the disk's
// tracking state.
TEST_F(DiskOpsTest, TrackingFollowsACombine)
{
    ToolDisk("base.vmdk", "-c 'write 0 64k'");
    std::string child = ToolChild("child.vmdk", "base.vmdk", "-c 'write 1M 64k'");
    DiskHandle h = Open(child, DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_PARENTS_SAME_ACCESS);
    ASSERT_EQ(DiskLib_BlockTrackEnable(h, 0, TRUE), (DiskLibError)DISKLIB_SUCCESS);
    std::string data(512, 'c');
    ASSERT_EQ(DiskLib_Write(h, 10, 1, data.data(), NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskLibBlockTrackState from = {};
    ASSERT_EQ(DiskLib_BlockTrackGetState(h, &from), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(DiskLib_Write(h, 3000, 1, data.data(), NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(DiskLib_Combine(h, 0, 2, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Close(h);
    EXPECT_TRUE(Exists(Path("base-ctk.vmdk")));
    // The base's tracking file knows the write made just before the combine.
    ChangeTracker *base = NULL;
    ASSERT_EQ(ChangeTracker_Open(Path("base-ctk.vmdk").c_str(), Path("base.vmdk").c_str(), TRUE,
                                 kSectors, &base),
              0u);
    ChangeTrackerChangeSet *set = NULL;
    ASSERT_EQ(ChangeTracker_QueryChanges(base, from.changeUUID, (uint32)from.epoch, ~0u, &set),
              0u);
    EXPECT_EQ(set->count, 1u);
    ChangeTracker_FreeChangeSet(set);
    ChangeTracker_Close(base);
    EXPECT_FALSE(Exists(Path("base-ctk.vmdk-tmp")));
    EXPECT_NE(ReadFile(Path("base.vmdk")).find("changeTrackPath=\"base-ctk.vmdk\""),
              std::string::npos);
    h = Open(Path("base.vmdk"), 0);
    EXPECT_TRUE(DiskLib_BlockTrackIsActive(h));
    DiskLib_Close(h);
}

}  // namespace
