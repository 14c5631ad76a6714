// A snapshot operation killed at any step where it logs leaves a VM that opens: its
// configuration and descriptor read, and every disk they name opens with its parents.
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "log.h"
#include "snapshotCreate.h"
#include "snapshotCreateContext.h"
#include "snapshotDelete.h"
#include "snapshotRevert.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::RunInChild;
using ombrix::test::RunTool;
using snaptest::InfoGuard;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

int linesLeft = 0;

void KillAtLine(const char *, va_list)
{
    if (--linesLeft == 0) {
        raise(SIGKILL);
    }
}

void ExpectVMOpens(const VMBundle &vm, int line)
{
    InfoGuard g;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(vm.cfg().c_str(), NULL, NULL,
                                                        SNAPSHOT_OPEN_LOCK_WRITE, &g.info);
    ASSERT_EQ(0u, TypeOf(err)) << "killed at log line " << line;
    SnapshotDiskTree *tree = NULL;
    EXPECT_EQ(0u, TypeOf(SnapshotDiskTreeBuild(g.info, &tree))) << "killed at log line " << line;
    SnapshotDiskTreeFree(tree);
}

// Runs the operation in a child killed at its first, second, ... log line, each time on a
// fresh VM, until it runs to its end; it must log at least minLines lines.
void KillAtEveryStep(const std::function<void(const VMBundle &)> &prepare,
                     const std::function<SnapshotError(const VMBundle &)> &operation,
                     int minLines = 4)
{
    for (int line = 1; line < 2000; line++) {
        VMBundle vm;
        prepare(vm);
        int status = RunInChild([&] {
            linesLeft = line;
            Log_RegisterBasicFunctions(KillAtLine, KillAtLine);
            return SNAPSHOT_IS_SUCCESS(operation(vm)) ? 0 : 1;
        });
        if (!WIFSIGNALED(status)) {
            EXPECT_EQ(0, WEXITSTATUS(status)) << "the operation failed on its own";
            ExpectVMOpens(vm, line);
            EXPECT_GT(line, minLines) << "too few steps to say anything";
            return;
        }
        ExpectVMOpens(vm, line);
    }
    ADD_FAILURE() << "the operation never ran to its end";
}

const char kDisk[] = "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n";

void OneSnapshot(const VMBundle &vm)
{
    vm.makeDisk("vm.vmdk");
    vm.writeConfig(kDisk);
    vm.write("nvram", "n");
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "s", NULL, 0, FALSE, &uid)));
    RunTool("qemu-io -f vmdk -c 'write -P 7 0 64k' '" + vm.path("vm-000001.vmdk") + "' >/dev/null");
}

TEST(SnapshotCrash, TakingASnapshot)
{
    KillAtEveryStep(OneSnapshot, [](const VMBundle &vm) {
        int uid = 0;
        return SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "t", NULL, 0, FALSE, &uid);
    });
}

// The process that runs the VM takes the snapshot in two calls and writes the checkpoint.
TEST(SnapshotCrash, TakingASnapshotInTwoCalls)
{
    KillAtEveryStep(OneSnapshot, [](const VMBundle &vm) {
        Snapshot_Init(TRUE);
        char *checkpoint = NULL;
        SnapshotCreateContext *ctx = NULL;
        SnapshotError err = Snapshot_BeginCreate(vm.cfg().c_str(), NULL, NULL, "t", NULL, 1, 0,
                                                 &checkpoint, &ctx);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            return err;
        }
        vm.write(std::string(checkpoint).substr(vm.path("").size()), "state");
        free(checkpoint);
        int uid = 0;
        return Snapshot_EndCreate(ctx, TRUE, FALSE, &uid);
    }, 2);
}

TEST(SnapshotCrash, DeletingAndConsolidating)
{
    KillAtEveryStep(
        [](const VMBundle &vm) {
            OneSnapshot(vm);
            int uid = 0;
            SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "t", NULL, 0, FALSE, &uid);
        },
        [](const VMBundle &vm) {
            int uid = 2;
            SnapshotError err = Snapshot_Delete(vm.cfg().c_str(), NULL, NULL, &uid, 1, FALSE, FALSE);
            return SNAPSHOT_IS_SUCCESS(err)
                       ? Snapshot_Consolidate(vm.cfg().c_str(), NULL, NULL, NULL, NULL)
                       : err;
        });
}

TEST(SnapshotCrash, Reverting)
{
    KillAtEveryStep(OneSnapshot, [](const VMBundle &vm) {
        int type = 0;
        return Snapshot_Revert(vm.cfg().c_str(), NULL, NULL, 1, &type);
    });
}

}  // namespace
