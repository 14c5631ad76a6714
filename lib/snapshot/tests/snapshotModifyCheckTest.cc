/*
 * Checks when a disk may be changed in place, by building a VM folder, asking about one disk and
 * comparing both the answer and the logged reason. The table test calls IsDiskModifySafe with its
 * two flags, and the other tests go through Snapshot_IsDiskModifySafe, which takes just a path.
 * Log capture starts once the VM is built, so messages from the setup do not count.
 */
#include <string>

#include <gtest/gtest.h>

#include "logCapture.h"
#include "snapshotCreate.h"
#include "snapshotModifyCheck.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::LogCapture;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

const char kDisk[] = "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n";

TEST(SnapshotModifyCheck, DisksOfTheCurrentStateMayChangeAndSnapshotDisksMayNot)
{
    struct Case {
        const char *what;
        const char *config;  // NULL: no VM configuration beside the disk
        bool snapshot;
        const char *disk;
        Bool baseOnly;
        Bool checkSuspended;
        Bool safe;
        const char *log;
    } cases[] = {
        {"alone", NULL, false, "vm.vmdk", FALSE, FALSE, TRUE, ""},
        {"current, no snapshots", kDisk, false, "vm.vmdk", FALSE, FALSE, TRUE,
         "found as part of current state"},
        {"current, base only", kDisk, false, "vm.vmdk", TRUE, FALSE, TRUE, ""},
        {"base of a chain", kDisk, true, "vm.vmdk", FALSE, FALSE, FALSE,
         "you may only modify the following disk(s)"},
        {"base of a chain, base only", kDisk, true, "vm.vmdk", TRUE, FALSE, FALSE,
         "can only be executed on a disk with no snapshots"},
        {"top of a chain", kDisk, true, "vm-000001.vmdk", FALSE, FALSE, TRUE, ""},
        {"suspended",
         "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n"
         "checkpoint.vmState = \"vm.vmss\"\n",
         false, "vm.vmdk", FALSE, TRUE, FALSE, "attached to a suspended virtual machine"},
        {"suspended, not asked",
         "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n"
         "checkpoint.vmState = \"vm.vmss\"\n",
         false, "vm.vmdk", FALSE, FALSE, TRUE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VMBundle vm;
        vm.makeDisk("vm.vmdk");
        if (c.config != NULL) {
            vm.writeConfig(c.config);
            // Gives the suspended rows the state file their configuration names; the other rows do
            // not refer to it.
            vm.write("vm.vmss", "x");
        }
        // The snapshot moves the VM to the new delta vm-000001.vmdk and leaves vm.vmdk as the base
        // it depends on. So the same folder gives FALSE for vm.vmdk and TRUE for vm-000001.vmdk.
        if (c.snapshot) {
            int uid = 0;
            ASSERT_EQ(0u, TypeOf(SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "S", NULL, 0, FALSE,
                                                &uid)));
        }
        LogCapture log;
        EXPECT_EQ(c.safe, IsDiskModifySafe(vm.path(c.disk).c_str(), c.baseOnly, c.checkSuspended));
        EXPECT_TRUE(log.contains(c.log)) << log.text();
    }
}

TEST(SnapshotModifyCheck, ADiskInTwoTreesIsReportedAsShared)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.writeConfig(kDisk);
    // A second configuration in the same folder names the same disk. Sharing is just logged: the
    // answer stays TRUE.
    vm.write("other.rux", std::string("config.version = \"8\"\n") + kDisk);
    LogCapture log;
    EXPECT_TRUE(Snapshot_IsDiskModifySafe(vm.path("vm.vmdk").c_str()));
    EXPECT_TRUE(log.contains("may be shared by more than \none VM")) << log.text();
}

TEST(SnapshotModifyCheck, AnUnreadableDirectoryIsNotSafe)
{
    VMBundle vm;
    // The folder "gone" was never made. A folder that cannot be read gives FALSE, unlike the
    // "alone" row above, where the folder is readable and holds no configuration.
    EXPECT_FALSE(Snapshot_IsDiskModifySafe(vm.path("gone/vm.vmdk").c_str()));
}

}  // namespace
