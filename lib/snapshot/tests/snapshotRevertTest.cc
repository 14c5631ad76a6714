/*
 * Checks what a revert does to a VM's disks, firmware file, configuration and suspend state, and
 * that a failed revert changes none of them. A typical test takes a snapshot, alters the VM,
 * reverts, and then compares the files on disk with those from before. Snapshot disks stay as they
 * are: the VM goes on with a new delta on top of the snapshot's disk. The last test covers reading
 * and rewriting the configuration stored inside a checkpoint, which involves no revert.
 */
#include <string>

#include <gtest/gtest.h>

#include "file.h"
#include "snapshotCreate.h"
#include "snapshotRevert.h"
#include "syscallTrace.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using snaptest::InfoGuard;
using snaptest::Quote;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

const char kDisk[] = "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n";

// Has qemu-io read 64k and compare each byte with the pattern. A mismatch shows up as
// "verification failed" in the returned output, which the caller must search for.
std::string QemuRead(const VMBundle &vm, const std::string &disk, int pattern, const char *at)
{
    return RunTool("qemu-io -f vmdk -c 'read -P " + std::to_string(pattern) + " " + at +
                   " 64k' " + Quote(vm.path(disk)));
}

int Take(const VMBundle &vm)
{
    int uid = 0;
    EXPECT_EQ(0u, TypeOf(SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "s", NULL, 0, FALSE, &uid)));
    return uid;
}

TEST(SnapshotRevert, PoweredOffSnapshotGetsAFreshDeltaAndItsNvramBack)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.writeConfig(std::string(kDisk) + "memsize = \"256\"\n");
    vm.write("nvram", "first");
    RunTool("qemu-io -f vmdk -c 'write -P 1 0 64k' " + Quote(vm.path("vm.vmdk")) + " >/dev/null");
    int s1 = Take(vm);
    // Written after the first snapshot, so it lands in the delta. After the revert this range must
    // read as 0, while the 1 written to the base must still be there.
    RunTool("qemu-io -f vmdk -c 'write -P 2 64k 64k' " + Quote(vm.path("vm-000001.vmdk")) +
            " >/dev/null");
    vm.write("nvram", "second");
    vm.write("vm.rux", ReadFile(vm.cfg()) + "note = \"later\"\n");
    Take(vm);
    ASSERT_EQ("vm-000002.vmdk", vm.currentDisk());

    int type = -1;
    ASSERT_EQ(0u, TypeOf(Snapshot_Revert(vm.cfg().c_str(), NULL, NULL, s1, &type)));
    EXPECT_EQ(0, type);
    int current = 0;
    // The numbers 1 and 2 are still in use while the new delta is made, so it gets 3. The old
    // delta goes afterwards.
    EXPECT_EQ("vm-000003.vmdk", vm.currentDisk(0, &current));
    EXPECT_EQ(s1, current);
    EXPECT_EQ("first", ReadFile(vm.path("nvram")));
    std::string cfg = ReadFile(vm.cfg());
    EXPECT_EQ(std::string::npos, cfg.find("note")) << cfg;
    EXPECT_NE(std::string::npos, cfg.find("memsize = \"256\""));
    // The old current delta is gone; the snapshots' disks stay.
    EXPECT_FALSE(File_Exists(vm.path("vm-000002.vmdk").c_str()));
    EXPECT_TRUE(File_Exists(vm.path("vm-000001.vmdk").c_str()));
    std::string info = RunTool("qemu-img info --backing-chain " + Quote(vm.path("vm-000003.vmdk")));
    // The new delta sits straight on the snapshot's own disk. Had it been put on vm-000001.vmdk,
    // the later write of pattern 2 would show through.
    EXPECT_NE(std::string::npos, info.find("backing file: vm.vmdk")) << info;
    std::string reads = QemuRead(vm, "vm-000003.vmdk", 1, "0") +
                        QemuRead(vm, "vm-000003.vmdk", 0, "64k");
    EXPECT_EQ(std::string::npos, reads.find("verification failed")) << reads;
    // Names a revert uses for files in preparation or kept aside; none may be left after success.
    for (const char *temp : {"vm.tmpRevert", "vm.tmpRevert.nvram", "vm.tmpRevert.ruxf",
                             "vm.tmpRevert.vmsd", "nvram.revertOld"}) {
        EXPECT_FALSE(File_Exists(vm.path(temp).c_str())) << temp;
    }

    // Again: another fresh delta, the previous one deleted.
    ASSERT_EQ(0u, TypeOf(Snapshot_Revert(vm.cfg().c_str(), NULL, NULL, s1, &type)));
    // The first revert deleted vm-000002.vmdk, so its number is free again and is reused.
    EXPECT_EQ("vm-000002.vmdk", vm.currentDisk());
    EXPECT_FALSE(File_Exists(vm.path("vm-000003.vmdk").c_str()));
}

// Each file put in place is synced before its rename, and the folder after the switch of the
// configuration, before the files kept aside are deleted; a failed switch undoes the rest.
TEST(SnapshotRevert, RenamesAreMadeDurableBeforeTheOldFilesGo)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.writeConfig(kDisk);
    vm.write("nvram", "first");
    int s1 = Take(vm);
    vm.write("nvram", "second");
    int type = -1;
    {
        ombrix::test::SyscallRecorder calls;
        ASSERT_EQ(0u, TypeOf(Snapshot_Revert(vm.cfg().c_str(), NULL, NULL, s1, &type)));
        int nvram = calls.Find("fsync", "/vm.tmpRevert.nvram");
        ASSERT_GE(nvram, 0);
        // The search starts at the index of the sync, so a rename that came earlier does not
        // count.
        EXPECT_GT(calls.Find("rename", "/nvram", nvram), nvram);
        int config = calls.Find("fsync", "/vm.tmpRevert");
        ASSERT_GE(config, 0);
        int switched = calls.Find("rename", "/vm.rux", config);
        ASSERT_GT(switched, config);
        // Cuts the "/x" off the path to get the folder without a trailing slash, the form in which
        // the recorder is searched for it.
        std::string folder = vm.path("x").substr(0, vm.path("x").size() - 2);
        EXPECT_GT(calls.Find("fsync", folder, switched), switched);
    }
    EXPECT_EQ("first", ReadFile(vm.path("nvram")));

    vm.write("nvram", "third");
    std::string cfg = ReadFile(vm.cfg());
    {
        ombrix::test::SyscallRecorder calls;
        // Fails the sync of the new configuration, so it never replaces vm.rux. The firmware must
        // then read "third" and not the snapshot's "first".
        calls.trace().failFsyncOf = "/vm.tmpRevert";
        EXPECT_NE(0u, TypeOf(Snapshot_Revert(vm.cfg().c_str(), NULL, NULL, s1, &type)));
    }
    EXPECT_EQ("third", ReadFile(vm.path("nvram")));
    EXPECT_EQ(cfg, ReadFile(vm.cfg()));
}

TEST(SnapshotRevert, SnapshotWithoutNvramRemovesTheVMsNvram)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.writeConfig(kDisk);
    int s1 = Take(vm);
    // Made after the snapshot. The snapshot's state had no firmware file, so going back to it
    // means deleting this one.
    vm.write("nvram", "made later");
    int type = -1;
    ASSERT_EQ(0u, TypeOf(Snapshot_Revert(vm.cfg().c_str(), NULL, NULL, s1, &type)));
    EXPECT_FALSE(File_Exists(vm.path("nvram").c_str()));
}

TEST(SnapshotRevert, SuspendedSnapshotBecomesTheReadOnlySuspendState)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    std::string cfg = vm.writeConfig(std::string(kDisk) + "checkpoint.vmState = \"vm.vmss\"\n");
    // The suspend file the VM process wrote, with the configuration it ran with.
    std::string text = ReadFile(cfg);
    // The size counts the terminating zero of the text, hence the + 1.
    SnapshotConfigData data = {&text[0], text.size() + 1, NULL, ~0ull, NULL, ~0ull};
    ASSERT_EQ(0u, TypeOf(SnapshotDumperData(NULL, vm.path("vm.vmss").c_str(), &data, TRUE,
                                            FALSE)));
    std::string suspended = ReadFile(vm.path("vm.vmss"));
    vm.write("vm.vmem", "memory");
    int s1 = Take(vm);
    int type = -1;
    ASSERT_EQ(0u, TypeOf(Snapshot_Revert(vm.cfg().c_str(), NULL, NULL, s1, &type)));
    // Type 2 tells the caller that the VM comes back suspended; the powered-off snapshot above
    // gave 0.
    EXPECT_EQ(2, type);
    // The files are compared inside EXPECT_TRUE so that a failure does not print their binary
    // contents.
    EXPECT_TRUE(suspended == ReadFile(vm.path("vm-Snapshot1.vmsn")));
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoReadAndExpand(vm.cfg().c_str(), NULL, NULL,
                                                         SNAPSHOT_OPEN_READ, &g.info)));
    // The VM resumes from the snapshot's own checkpoint file and not from a copy. The read-only
    // mark keeps that file for the snapshot, which still needs it.
    EXPECT_EQ(vm.path("vm-Snapshot1.vmsn"), std::string(g.info->vmState));
    EXPECT_TRUE(g.info->vmStateReadOnly);
}

TEST(SnapshotRevert, FailuresLeaveTheVMAsItWas)
{
    struct Case {
        const char *what;
        int uid;
        bool blockDelta;
        uint32 type;
    } cases[] = {{"unknown snapshot", 9, false, SNAPSHOTERR_NOTFOUND},
                 {"no new delta disk", 1, true, SNAPSHOTERR_DISKLIB}};
    for (const Case &c : cases) {
        VMBundle vm;
        vm.makeDisk("vm.vmdk");
        vm.writeConfig(kDisk);
        vm.write("nvram", "first");
        Take(vm);
        vm.write("nvram", "second");
        if (c.blockDelta) {
            // Puts a folder where the extent of the next delta, vm-000002.vmdk, would go, so
            // creating that disk fails.
            vm.write("vm-000002-s001.vmdk/x", "");
        }
        // Read after the second nvram write and the blocking folder, so the comparison covers the
        // state right before the revert.
        std::string cfg = ReadFile(vm.cfg());
        std::string vmsd = ReadFile(vm.vmsd());
        int type = -1;
        EXPECT_EQ(c.type, TypeOf(Snapshot_Revert(vm.cfg().c_str(), NULL, NULL, c.uid, &type)))
            << c.what;
        EXPECT_EQ(cfg, ReadFile(vm.cfg())) << c.what;
        EXPECT_EQ(vmsd, ReadFile(vm.vmsd())) << c.what;
        EXPECT_EQ("second", ReadFile(vm.path("nvram"))) << c.what;
        EXPECT_TRUE(File_Exists(vm.path("vm-000001.vmdk").c_str())) << c.what;
        EXPECT_FALSE(File_Exists(vm.path("vm-000002.vmdk").c_str())) << c.what;
        for (const char *temp : {"vm.tmpRevert", "vm.tmpRevert.nvram", "vm.tmpRevert.vmsd"}) {
            EXPECT_FALSE(File_Exists(vm.path(temp).c_str())) << c.what << " " << temp;
        }
    }
}

TEST(SnapshotRevert, SavedConfigurationIsReadAndRewrittenInPlace)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.writeConfig(std::string(kDisk) + "memsize = \"256\"\n");
    int s1 = Take(vm);
    char *text = NULL;
    ASSERT_EQ(0u, TypeOf(Snapshot_GetConfig(vm.cfg().c_str(), NULL, NULL, s1, &text)));
    std::string saved = text;
    free(text);
    EXPECT_NE(std::string::npos, saved.find("memsize = \"256\""));
    std::string checkpoint = ReadFile(vm.path("vm-Snapshot1.vmsn"));
    // Adds 8193 characters, too many for the checkpoint to take. The call must refuse before it
    // writes, which the unchanged file shows. The later change adds 16 characters and fits.
    std::string tooLong = saved + std::string(8193, '#');
    EXPECT_EQ((uint32)SNAPSHOTERR_DUMPER,
              TypeOf(Snapshot_SetConfig(vm.cfg().c_str(), NULL, NULL, s1, tooLong.c_str())));
    EXPECT_TRUE(checkpoint == ReadFile(vm.path("vm-Snapshot1.vmsn")));
    std::string changed = saved + "memsize = \"512\"\n";
    ASSERT_EQ(0u, TypeOf(Snapshot_SetConfig(vm.cfg().c_str(), NULL, NULL, s1, changed.c_str())));
    ASSERT_EQ(0u, TypeOf(Snapshot_GetConfig(vm.cfg().c_str(), NULL, NULL, s1, &text)));
    // The text comes back exactly as given, with both memsize lines: the call stores it without
    // merging or tidying entries.
    EXPECT_EQ(changed, std::string(text));
    free(text);
    EXPECT_EQ((uint32)SNAPSHOTERR_NOTFOUND,
              TypeOf(Snapshot_GetConfig(vm.cfg().c_str(), NULL, NULL, 5, &text)));
    // text still held the freed pointer before this call, so NULL shows that a failing call clears
    // the output.
    EXPECT_EQ(nullptr, text);
}

}  // namespace
