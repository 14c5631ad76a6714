// Deleting operations remove a symbolic link found at a path they delete, never the file it
// points to: a VM's folder may hold links to any file its user can reach.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLib.h"
#include "file.h"
#include "snapshotClone.h"
#include "snapshotCreate.h"
#include "snapshotDelete.h"
#include "snapshotRevert.h"
#include "testSupport.h"
#include "undopoint.h"
#include "vmBundle.h"

using ombrix::test::ReadFile;
using ombrix::test::TempDir;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

// Puts a link to target at path, in place of what is there.
void Plant(const std::string &path, const std::string &target)
{
    // symlink fails when its path is taken, so whatever lies there goes first. The result of
    // unlink is ignored because several cases plant the link where there is no file yet.
    unlink(path.c_str());
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
}

void OneDiskVM(const VMBundle &vm)
{
    vm.makeDisk("vm.vmdk");
    vm.writeConfig("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n"
                   "nvram = \"vm.nvram\"\n");
    vm.write("vm.nvram", "firmware");
}

// A VM of one disk with the powered-off snapshot 1, whose checkpoint is vm-Snapshot1.vmsn.
void OneSnapshot(const VMBundle &vm)
{
    OneDiskVM(vm);
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "S1", NULL, 0, FALSE, &uid)));
    // The cases below name uid 1 and vm-Snapshot1.vmsn outright. With another uid they would plant
    // the link at a path the operation has no reason to touch.
    ASSERT_EQ(1, uid);
}

// Passes the address of its own copy of uid as an array of one element, hence the count 1. An
// error type of 0 means success.
bool DeleteSnapshot(const VMBundle &vm, int uid)
{
    return TypeOf(Snapshot_Delete(vm.cfg().c_str(), NULL, NULL, &uid, 1, FALSE, FALSE)) == 0;
}

// One operation, split in two so that the test can plant the link after the VM is built and before
// the operation runs.
struct Case {
    const char *what;
    // Prepares the VM and gives the path the operation deletes.
    std::function<std::string(const VMBundle &)> prepare;
    // Runs the operation; whether it succeeded.
    std::function<bool(const VMBundle &)> run;
    // The link's target in a folder of its own, and files beside the target that stay too.
    const char *target = "precious";
    // Set where the operation also deletes a second file whose name comes from the first. If it
    // took that name from the link's target precious.vmsn instead of the link, precious.vmem would
    // be lost.
    std::vector<std::string> beside = {};
};

TEST(DeletingOperations, RemoveALinkAndLeaveItsTarget)
{
    const Case cases[] = {
        {"deleting a VM removes its scripts",
         [](const VMBundle &vm) {
             OneDiskVM(vm);
             // Brings the scripts folder into being, since symlink cannot create run.xml in a
             // folder that does not exist.
             vm.write("scripts/keep.txt", "");
             return vm.path("scripts/run.xml");
         },
         [](const VMBundle &vm) {
             char *parent = NULL;
             bool ok = TypeOf(Snapshot_DeleteVM(vm.cfg().c_str(), FALSE, NULL, NULL, &parent)) == 0;
             free(parent);
             return ok;
         }},
        {"committing an undo point drops the backups",
         [](const VMBundle &vm) {
             vm.makeDisk("d.vmdk");
             vm.writeConfig("scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
                            "scsi0:0.fileName = \"d.vmdk\"\n");
             vm.write("nvram", "firmware");
             Undopoint_Init(TRUE);
             UndopointInfo *info = Undopoint_InitInfo(vm.cfg().c_str(), NULL);
             // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not
             // compile in a lambda that returns a string.
             EXPECT_TRUE(info != NULL && Undopoint_CreateOffline(info, FALSE, NULL, NULL));
             Undopoint_FreeInfo(info);
             vm.makeDisk("d.vmdk.REDO_a", "d.vmdk");
             // The link takes the place of the backup, not of nvram itself, since the backup is
             // what committing deletes.
             return vm.path("nvram.sav");
         },
         [](const VMBundle &vm) {
             UndopointInfo *info = Undopoint_InitInfo(vm.cfg().c_str(), NULL);
             bool ok = info != NULL && Undopoint_Delete(info, 1, NULL, NULL);
             Undopoint_FreeInfo(info);
             return ok;
         }},
        {"defragmenting a disk clears a stale copy",
         [](const VMBundle &vm) {
             vm.makeDisk("vm.vmdk");
             // The copy is named after the extent vm-s001.vmdk, which holds the data, not after
             // the descriptor vm.vmdk.
             return vm.path("vm-s001.vmdk.dfgshkgrw-tmp");
         },
         [](const VMBundle &vm) {
             DiskHandle disk = NULL;
             if (!DISKLIB_IS_SUCCESS(
                     DiskLib_Open(vm.path("vm.vmdk").c_str(), 0, NULL, &disk))) {
                 return false;
             }
             bool ok = DISKLIB_IS_SUCCESS(DiskLib_Defragment(disk, NULL, NULL));
             // DiskLib_Close stands left of && so that the disk is closed even after a failed
             // defragmentation. With ok first, a failure would skip the close.
             return DISKLIB_IS_SUCCESS(DiskLib_Close(disk)) && ok;
         }},
        {"deleting a snapshot removes its checkpoint",
         [](const VMBundle &vm) {
             OneSnapshot(vm);
             return vm.path("vm-Snapshot1.vmsn");
         },
         [](const VMBundle &vm) { return DeleteSnapshot(vm, 1); }},
        {"deleting a snapshot takes the memory file named after its checkpoint",
         [](const VMBundle &vm) {
             OneSnapshot(vm);
             vm.write("vm-Snapshot1.vmem", "memory");
             return vm.path("vm-Snapshot1.vmsn");
         },
         [](const VMBundle &vm) {
             // Both halves matter: the memory file beside the link must go, while the test loop
             // checks that the one beside the link's target stays.
             return DeleteSnapshot(vm, 1) && !File_Exists(vm.path("vm-Snapshot1.vmem").c_str());
         },
         "precious.vmsn", {"precious.vmem"}},
        {"deleting a screenshot removes its picture",
         [](const VMBundle &vm) {
             vm.writeConfig("");
             // The descriptor lists screenshot 1 and no snapshot, so uid 1 given to DeleteSnapshot
             // can mean just the screenshot.
             vm.writeDescriptor("snapshot.lastUID = \"1\"\nscreenshot.numScreenshots = \"1\"\n"
                                "screenshot0.uid = \"1\"\nscreenshot0.snapshot = \"0\"\n"
                                "screenshot0.filename = \"vm-Screenshot1.png\"\n");
             return vm.path("vm-Screenshot1.png");
         },
         [](const VMBundle &vm) { return DeleteSnapshot(vm, 1); }},
        {"reverting drops the VM's own suspend state and its memory file",
         [](const VMBundle &vm) {
             OneSnapshot(vm);
             // Added after the snapshot was taken, so snapshot 1 stays a powered-off one and
             // vm.vmss belongs to the current state alone. That is the state a revert throws away.
             vm.write("vm.rux", ReadFile(vm.cfg()) + "checkpoint.vmState = \"vm.vmss\"\n");
             vm.write("vm.vmem", "memory");
             return vm.path("vm.vmss");
         },
         [](const VMBundle &vm) {
             int type = -1;
             return TypeOf(Snapshot_Revert(vm.cfg().c_str(), NULL, NULL, 1, &type)) == 0 &&
                    !File_Exists(vm.path("vm.vmem").c_str());
         },
         "precious.vmss", {"precious.vmem"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A folder apart from the VM's, so that an operation clearing files in the VM's folder can
        // reach the target through the link alone.
        TempDir elsewhere;
        std::string target = elsewhere.write(c.target, "keep me");
        for (const std::string &name : c.beside) {
            elsewhere.write(name, "keep me too");
        }
        VMBundle vm;
        std::string link = c.prepare(vm);
        // Must follow prepare: a file written by prepare after this point would go through the
        // link and overwrite the target.
        Plant(link, target);
        EXPECT_TRUE(c.run(vm));
        EXPECT_EQ("keep me", ReadFile(target));
        for (const std::string &name : c.beside) {
            EXPECT_EQ("keep me too", ReadFile(elsewhere.file(name))) << name;
        }
        // Asks about the link itself, so the check holds both when the path is empty and when a
        // regular file has taken the link's place.
        EXPECT_FALSE(File_IsSymLink(link.c_str()));
    }
}

}  // namespace
