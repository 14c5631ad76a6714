/*
 * Takes snapshots of powered-off and suspended VMs in a single call and checks what is left in the
 * VM folder: descriptor, configuration, checkpoint and delta disks. All tests but the one for
 * delta names build a VM, call Take and read the result back through the library, as plain files
 * or with the qemu tools. Tests of refused or failed snapshots keep a copy of the configuration
 * from before the call, because it must come out unchanged. Every test works on a VM folder of its
 * own, so their order does not matter.
 */
#include <string>

#include <gtest/gtest.h>

#include "dumper.h"
#include "file.h"
#include "logCapture.h"
#include "snapshotCreate.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using snaptest::InfoGuard;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

// Ends in a newline because further settings are appended to it directly.
const char kDisk[] = "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n";

std::string QemuChain(const VMBundle &vm, const std::string &disk)
{
    return snaptest::QemuChain(vm.path(disk));
}

// The uid output is written by SnapshotCreate. The 8 is the value the first test finds again in
// clientFlags.
SnapshotError Take(const VMBundle &vm, int *uid)
{
    return SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "name", "text", 8, FALSE, uid);
}

TEST(SnapshotCreate, PoweredOffSnapshotsKeepTheirDisksAndMoveTheCurrentState)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    // The base gets 0x11 before the first snapshot. The delta later gets 0x22 over the same 64k,
    // so a read shows which layer answered: 0x11 from vm.vmdk, 0x22 from anything stacked on
    // vm-000001.vmdk.
    RunTool("qemu-io -f vmdk -c 'write -P 0x11 0 64k' '" + vm.path("vm.vmdk") + "' >/dev/null");
    vm.writeConfig(kDisk);
    vm.write("nvram", "firmware");
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(Take(vm, &uid)));
    EXPECT_EQ(1, uid);
    EXPECT_EQ("vm-000001.vmdk", vm.currentDisk());
    EXPECT_EQ("vm-000001.vmdk > vm.vmdk", QemuChain(vm, "vm-000001.vmdk"));
    RunTool("qemu-io -f vmdk -c 'write -P 0x22 0 64k' '" + vm.path("vm-000001.vmdk") +
            "' >/dev/null");
    ASSERT_EQ(0u, TypeOf(Take(vm, &uid)));
    EXPECT_EQ(2, uid);
    EXPECT_EQ("vm-000002.vmdk", vm.currentDisk());
    EXPECT_EQ("vm-000002.vmdk > vm-000001.vmdk > vm.vmdk", QemuChain(vm, "vm-000002.vmdk"));
    // The snapshots' disks keep their data; the new top reads through to the latest.
    RunTool("qemu-io -f vmdk -c 'read -P 0x11 0 64k' '" + vm.path("vm.vmdk") + "' >/dev/null");
    std::string top = RunTool("qemu-io -f vmdk -c 'read -P 0x22 0 64k' '" +
                              vm.path("vm-000002.vmdk") + "'");
    // qemu-io reports a mismatch in its output, so the text is searched. Nothing was written to
    // vm-000002.vmdk itself; 0x22 must come from its parent.
    EXPECT_EQ(std::string::npos, top.find("Pattern verification failed")) << top;

    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    SnapshotTreeInt *first = g.info->root->firstChild;
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("vm-Snapshot1.vmsn", first->filename);
    // A node names the disk that was current when it was taken, not the delta made for it:
    // snapshot 1 has vm.vmdk, snapshot 2 has vm-000001.vmdk, and the VM now runs on
    // vm-000002.vmdk.
    EXPECT_STREQ("vm.vmdk", first->disks[0].fileName);
    EXPECT_EQ(8, first->clientFlags);
    ASSERT_NE(nullptr, first->firstChild);
    EXPECT_EQ(g.info->current, first->firstChild);
    EXPECT_STREQ("vm-000001.vmdk", first->firstChild->disks[0].fileName);

    // The checkpoint keeps the configuration and NVRAM as they were.
    SnapshotConfigData data = {};
    ASSERT_EQ(0u, TypeOf(SnapshotDumperData(NULL, vm.path("vm-Snapshot1.vmsn").c_str(), &data,
                                            FALSE, FALSE)));
    // The saved text still names vm.vmdk, although the VM's own configuration has moved on to a
    // delta since.
    EXPECT_NE(std::string::npos, std::string(data.cfgText).find("ide0:0.fileName = \"vm.vmdk\""));
    EXPECT_EQ("firmware", std::string((char *)data.nvram, data.nvramLength));
    EXPECT_EQ(~0ull, data.extLength);
    free(data.cfgText);
    free(data.nvram);
}

TEST(SnapshotCreate, SuspendedStateBecomesTheCheckpoint)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.writeConfig(std::string(kDisk) + "checkpoint.vmState = \"vm.vmss\"\n");
    vm.write("vm.vmss", "suspend state");
    vm.write("vm.vmem", "memory");
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(Take(vm, &uid)));
    EXPECT_EQ("suspend state", ReadFile(vm.path("vm-Snapshot1.vmsn")));
    EXPECT_EQ("memory", ReadFile(vm.path("vm-Snapshot1.vmem")));
    // The suspend file is taken over under the snapshot's name, not copied.
    EXPECT_FALSE(File_Exists(vm.path("vm.vmss").c_str()));
    std::string cfg = ReadFile(vm.cfg());
    EXPECT_NE(std::string::npos, cfg.find("checkpoint.vmState = \"vm-Snapshot1.vmsn\"")) << cfg;
    // The VM now resumes from a file that belongs to the snapshot, hence the read-only mark.
    // Deleting the snapshot lifts it again, as the suspend-state test in snapshotDeleteTest.cc
    // shows.
    EXPECT_NE(std::string::npos, cfg.find("checkpoint.vmState.readOnly = \"TRUE\""));
    std::string before = ReadFile(vm.vmsd());
    // The VM has not run since, so its state is already the checkpoint of snapshot 1 and a second
    // snapshot would record nothing new. The descriptor must stay as it was.
    EXPECT_EQ((uint32)SNAPSHOTERR_NOCHANGE, TypeOf(Take(vm, &uid)));
    EXPECT_EQ(before, ReadFile(vm.vmsd()));
}

TEST(SnapshotCreate, RefusalsTouchNothing)
{
    struct Case {
        const char *what;
        std::string config;
        bool suspended;
        uint32 type;
    } cases[] = {
        {"no snapshots allowed", std::string(kDisk) + "snapshot.maxSnapshots = \"0\"\n", false,
         SNAPSHOTERR_MAXSNAPSHOTS},
        {"roaming", std::string(kDisk) + "roamingVM.enabled = \"TRUE\"\n", false,
         SNAPSHOTERR_INVAL},
        {"suspended with an independent disk",
         std::string(kDisk) + "ide0:0.mode = \"independent-persistent\"\n"
                              "checkpoint.vmState = \"vm.vmss\"\n",
         true, SNAPSHOTERR_INDEPDISK},
        {"free space", std::string(kDisk) + "snapshot.minFreeSpace = \"9223372036854775807\"\n",
         false, SNAPSHOTERR_MINFREESPACE},
    };
    for (const Case &c : cases) {
        VMBundle vm;
        vm.makeDisk("vm.vmdk");
        vm.writeConfig(c.config);
        if (c.suspended) {
            vm.write("vm.vmss", "s");
        }
        std::string cfg = ReadFile(vm.cfg());
        int uid = 0;
        EXPECT_EQ(c.type, TypeOf(Take(vm, &uid))) << c.what;
        EXPECT_EQ(cfg, ReadFile(vm.cfg())) << c.what;
        EXPECT_EQ("", ReadFile(vm.vmsd())) << c.what;
        EXPECT_FALSE(File_Exists(vm.path("vm-Snapshot1.vmsn").c_str())) << c.what;
        EXPECT_FALSE(File_Exists(vm.path("vm-000001.vmdk").c_str())) << c.what;
    }
}

TEST(SnapshotCreate, IndependentDisksOfAPoweredOffVMKeepTheirFiles)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.makeDisk("data.vmdk");
    vm.writeConfig(std::string(kDisk) +
                   "ide0:1.present = \"TRUE\"\nide0:1.fileName = \"data.vmdk\"\n"
                   "ide0:1.mode = \"independent-persistent\"\n");
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(Take(vm, &uid)));
    // The same kind of disk makes a snapshot of a suspended VM fail with INDEPDISK. A powered-off
    // VM is accepted: the ordinary disk gets a delta and the independent one stays in use as it
    // is.
    EXPECT_EQ("vm-000001.vmdk", vm.currentDisk(0));
    EXPECT_EQ("data.vmdk", vm.currentDisk(1));
}

TEST(SnapshotCreate, AFailedBranchRemovesTheNewDeltasAndTheCheckpoint)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.makeDisk("b.vmdk");
    vm.makeDisk("c.vmdk");
    vm.writeConfig(std::string(kDisk) +
                   "ide0:1.present = \"TRUE\"\nide0:1.fileName = \"b.vmdk\"\n"
                   "ide1:0.present = \"TRUE\"\nide1:0.fileName = \"c.vmdk\"\n");
    // The third delta cannot be made: its first extent's name is a folder.
    vm.write("c-000001-s001.vmdk/x", "");
    std::string cfg = ReadFile(vm.cfg());
    int uid = 0;
    LogCapture log;
    // The disks are branched in turn, so the deltas of vm.vmdk and b.vmdk exist by the time c.vmdk
    // fails. Both must be removed again, extents included, together with the checkpoint.
    EXPECT_EQ((uint32)SNAPSHOTERR_DISKLIB, TypeOf(Take(vm, &uid)));
    EXPECT_TRUE(log.contains("Unlinking")) << log.text();
    EXPECT_FALSE(File_Exists(vm.path("vm-000001.vmdk").c_str()));
    EXPECT_FALSE(File_Exists(vm.path("vm-000001-s001.vmdk").c_str()));
    EXPECT_FALSE(File_Exists(vm.path("b-000001.vmdk").c_str()));
    EXPECT_FALSE(File_Exists(vm.path("vm-Snapshot1.vmsn").c_str()));
    EXPECT_EQ(cfg, ReadFile(vm.cfg()));
    EXPECT_EQ("", ReadFile(vm.vmsd()));
}

TEST(SnapshotCreate, AFailedSnapshotOfASuspendedVMLeavesItResumable)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.writeConfig(std::string(kDisk) + "checkpoint.vmState = \"vm.vmss\"\n");
    vm.write("vm.vmss", "suspend state");
    vm.write("vm.vmem", "memory");
    // Turns the name of the delta's first extent into a folder, so the branch fails although the
    // suspend state itself could be taken over.
    vm.write("vm-000001-s001.vmdk/x", "");
    std::string cfg = ReadFile(vm.cfg());
    int uid = 0;
    EXPECT_EQ((uint32)SNAPSHOTERR_DISKLIB, TypeOf(Take(vm, &uid)));
    // The configuration still names vm.vmss, so the VM can resume only if the state and memory
    // files are found under their old names.
    EXPECT_EQ("suspend state", ReadFile(vm.path("vm.vmss")));
    EXPECT_EQ("memory", ReadFile(vm.path("vm.vmem")));
    EXPECT_FALSE(File_Exists(vm.path("vm-Snapshot1.vmsn").c_str()));
    EXPECT_EQ(cfg, ReadFile(vm.cfg()));
}

TEST(SnapshotCreate, UIDsSkipNamesAlreadyOnDisk)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.writeConfig(kDisk);
    vm.write("vm-Snapshot1.vmsn", "stray");
    vm.write("vm-state2.vmlog", "stray");
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(Take(vm, &uid)));
    // A checkpoint with number 1 and a replay log with number 2 are in the folder, so 3 is the
    // first UID free of both. The descriptor knows neither file.
    EXPECT_EQ(3, uid);
    EXPECT_EQ("stray", ReadFile(vm.path("vm-Snapshot1.vmsn")));
    EXPECT_TRUE(File_Exists(vm.path("vm-Snapshot3.vmsn").c_str()));
}

TEST(SnapshotCreate, DeltaNamesDropTheOldNumber)
{
    VMBundle vm;
    vm.writeConfig("");
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    // Created after the record was read, so the generator can learn of these names only by looking
    // in the folder.
    vm.write("disk-000001.vmdk", "taken");
    vm.write("base-cl1.vmdk", "taken");
    struct Case {
        const char *disk;
        Bool clone;
        // The old suffix is dropped before counting: disk-000003 becomes disk, 000001 is taken, so
        // 000002 is used. A clone name counts on from its own number, cl7 to cl8. The five digits
        // of x-12345 are not a delta number and stay part of the name.
        const char *expected;
    } cases[] = {{"disk-000003.vmdk", FALSE, "disk-000002.vmdk"},
                 {"disk", FALSE, "disk-000002.vmdk"},
                 {"base-000004.vmdk", TRUE, "base-cl2.vmdk"},
                 {"base-cl7.vmdk", TRUE, "base-cl8.vmdk"},
                 {"x-12345.vmdk", FALSE, "x-12345-000001.vmdk"}};
    for (const Case &c : cases) {
        SnapshotDiskInfo disk = {};
        disk.fileName = (char *)c.disk;
        char *name = SnapshotGenerateDiskName(g.info, &disk, c.clone);
        EXPECT_EQ(vm.path(c.expected), ombrix::test::TakeString(name)) << c.disk;
    }
}

}  // namespace
