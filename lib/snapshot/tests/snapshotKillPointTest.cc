// Snapshot operations killed just before each call that changes a file of the VM: the
// configuration loads, the snapshot list and every snapshot's configuration read, every disk
// they name opens with its parents, checks clean by the disk-image tool and holds the guest's
// bytes, and the operation done again runs to its end and leaves the same.
#include <gtest/gtest.h>

#include <string>

#include "dictionary.h"
#include "diskLib.h"
#include "fileLockInt.h"
#include "killPoint.h"
#include "snapshotCreate.h"
#include "snapshotDelete.h"
#include "snapshotQuery.h"
#include "snapshotRevert.h"
#include "syscallTrace.h"
#include "testSupport.h"
#include "vmBundle.h"
#include "vmdkCheck.h"

using ombrix::test::KillAtEveryCall;
using ombrix::test::KillPointRun;
using ombrix::test::VmdkCheckClean;
using snaptest::QemuReads;
using snaptest::QemuWrite;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

const char kDisk[] = "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n";

// A VM with the guest's bytes in its base disk (pattern 5) and in the delta of its first
// snapshot (pattern 7), and count snapshots.
void MakeVM(const VMBundle &vm, int count)
{
    vm.makeDisk("vm.vmdk");
    QemuWrite(vm.path("vm.vmdk"), 5, "0");
    vm.writeConfig(kDisk);
    vm.write("nvram", "n");
    for (int i = 1; i <= count; i++) {
        int uid = 0;
        ASSERT_EQ(0u, TypeOf(SnapshotCreate(vm.cfg().c_str(), NULL, NULL,
                                            ("s" + std::to_string(i)).c_str(), NULL, 0, FALSE,
                                            &uid)));
        if (i == 1) {
            QemuWrite(vm.path(vm.currentDisk()), 7, "64k");
        }
    }
}

std::string Full(const std::string &folder, const char *name)
{
    return name[0] == '/' ? name : folder + "/" + name;
}

// The disk opens read-only with its parents, its file checks clean and it reads the bytes the
// guest wrote; latest is false for a disk made before the second write.
void ExpectDiskWhole(const std::string &disk, bool latest)
{
    SCOPED_TRACE(disk);
    DiskHandle h = NULL;
    DiskLibError err =
        DiskLib_Open(disk.c_str(), DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_READ_ONLY, NULL, &h);
    ASSERT_EQ(err, (DiskLibError)DISKLIB_SUCCESS) << DiskLib_Err2String(err);
    DiskLib_Close(h);
    EXPECT_TRUE(VmdkCheckClean(disk));
    EXPECT_TRUE(QemuReads(disk, 5, "0"));
    if (latest) {
        EXPECT_TRUE(QemuReads(disk, 7, "64k"));
    }
}

// What a kill left: the configuration, the current disks as the VM opens them at power-on
// (for writing, which finishes what a consolidation left half done), the snapshot list, each
// snapshot's configuration and disks, and the current disks as the tool reads them.
void ExpectVMWhole(const std::string &folder)
{
    std::string cfg = folder + "/vm.rux";
    Dictionary *dict = Dictionary_Create();
    EXPECT_TRUE(Dictionary_Load(dict, cfg.c_str(), 0));
    Dictionary_Free(dict);
    SnapshotStringList *devices = NULL, *current = NULL;
    int count = 0;
    ASSERT_EQ(0u, TypeOf(Snapshot_GetCurrentDisks(cfg.c_str(), NULL, NULL, &devices, &current,
                                                  &count)));
    ASSERT_NE(current, nullptr);
    for (SnapshotStringList *d = current; d != NULL; d = d->next) {
        DiskHandle h = NULL;
        DiskLibError err =
            DiskLib_Open(Full(folder, d->str).c_str(), DISKLIB_OPEN_PARENTS, NULL, &h);
        EXPECT_EQ(err, (DiskLibError)DISKLIB_SUCCESS) << d->str << ": " << DiskLib_Err2String(err);
        DiskLib_Close(h);
    }
    SnapshotInfo *info = NULL;
    ASSERT_EQ(0u, TypeOf(Snapshot_GetSnapshotInfo(cfg.c_str(), NULL, NULL, &info)));
    for (int i = 0; i < info->numSnapshots; i++) {
        const SnapshotInfoEntry &e = info->entries[i];
        SCOPED_TRACE("snapshot " + std::to_string(e.uid));
        char *text = NULL;
        EXPECT_EQ(0u, TypeOf(Snapshot_GetConfig(cfg.c_str(), NULL, NULL, e.uid, &text)));
        free(text);
        for (SnapshotStringList *d = e.diskFiles; d != NULL; d = d->next) {
            ExpectDiskWhole(Full(folder, d->str), e.uid != 1);
        }
    }
    Snapshot_FreeSnapshotInfo(info);
    for (SnapshotStringList *d = current; d != NULL; d = d->next) {
        ExpectDiskWhole(Full(folder, d->str), true);
    }
    Snapshot_FreeStringList(devices);
    Snapshot_FreeStringList(current);
}

bool HasSnapshot(const std::string &folder, int uid)
{
    SnapshotInfo *info = NULL;
    bool found = false;
    if (SNAPSHOT_IS_SUCCESS(
            Snapshot_GetSnapshotInfo((folder + "/vm.rux").c_str(), NULL, NULL, &info))) {
        for (int i = 0; i < info->numSnapshots; i++) {
            found = found || info->entries[i].uid == uid;
        }
        Snapshot_FreeSnapshotInfo(info);
    }
    return found;
}

// Kills operation at every call on a copy of the VM count snapshots make; after each kill
// the VM is whole, retry runs to its end and the VM is whole again.
void KillAtEveryCallOf(int count, const std::function<SnapshotError(const std::string &)> &operation,
                       const std::function<SnapshotError(const std::string &)> &retry)
{
    VMBundle model;
    MakeVM(model, count);
    // A killed process leaves lock members half made; the lockers after it age them out
    // without waiting in real time.
    FileLockSetSleeper([](uint32) {});
    ombrix::test::KillPointDir work;
    std::string folder = work.file("vm");
    int points = KillAtEveryCall(
        model.path(""), folder, [&] { return SNAPSHOT_IS_SUCCESS(operation(folder)) ? 0 : 1; },
        [&](const KillPointRun &run) {
            SCOPED_TRACE("killed before call " + std::to_string(run.point));
            if (!run.killed) {
                EXPECT_EQ(run.exitCode, 0) << "the operation failed on its own";
                ExpectVMWhole(folder);
                return;
            }
            ExpectVMWhole(folder);
            SnapshotError err = retry(folder);
            EXPECT_EQ(0u, TypeOf(err)) << Snapshot_Err2String(err);
            ExpectVMWhole(folder);
        });
    FileLockSetSleeper(NULL);
    EXPECT_GT(points, 10);
}

TEST(SnapshotKillPoint, TakingASnapshot)
{
    auto take = [](const std::string &folder) {
        int uid = 0;
        return SnapshotCreate((folder + "/vm.rux").c_str(), NULL, NULL, "t", NULL, 0, FALSE, &uid);
    };
    KillAtEveryCallOf(1, take, take);
}

TEST(SnapshotKillPoint, DeletingAndConsolidating)
{
    auto consolidate = [](const std::string &folder) {
        return Snapshot_Consolidate((folder + "/vm.rux").c_str(), NULL, NULL, NULL, NULL);
    };
    KillAtEveryCallOf(
        2,
        [&](const std::string &folder) {
            int uid = 1;
            SnapshotError err = Snapshot_Delete((folder + "/vm.rux").c_str(), NULL, NULL, &uid, 1,
                                                FALSE, FALSE);
            return SNAPSHOT_IS_SUCCESS(err) ? consolidate(folder) : err;
        },
        [&](const std::string &folder) {
            int uid = 1;
            SnapshotError err = 0;
            if (HasSnapshot(folder, uid)) {
                err = Snapshot_Delete((folder + "/vm.rux").c_str(), NULL, NULL, &uid, 1, FALSE,
                                      FALSE);
            }
            return SNAPSHOT_IS_SUCCESS(err) ? consolidate(folder) : err;
        });
}

}  // namespace

namespace {

// The disks a take makes and a consolidation merges reach stable storage before the
// configuration or snapshot database that names them is committed.
TEST(SnapshotKillPoint, DisksAreSyncedBeforeTheConfigurationNamesThem)
{
    struct Case {
        const char *name;
        int snapshots;
        std::function<SnapshotError(const std::string &)> operation;
        const char *extent;  // synced before the rename of
        const char *committed;
    };
    const Case cases[] = {
        {"take", 1,
         [](const std::string &cfg) {
             int uid = 0;
             return SnapshotCreate(cfg.c_str(), NULL, NULL, "t", NULL, 0, FALSE, &uid);
         },
         "/vm-000002-s001.vmdk", "/vm.rux"},
        {"delete and consolidate", 2,
         [](const std::string &cfg) {
             int uid = 1;
             SnapshotError err = Snapshot_Delete(cfg.c_str(), NULL, NULL, &uid, 1, FALSE, FALSE);
             return SNAPSHOT_IS_SUCCESS(err)
                        ? Snapshot_Consolidate(cfg.c_str(), NULL, NULL, NULL, NULL)
                        : err;
         },
         "/vm-s001.vmdk", "/vm.vmsd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VMBundle vm;
        MakeVM(vm, c.snapshots);
        ombrix::test::SyscallRecorder rec;
        ASSERT_EQ(0u, TypeOf(c.operation(vm.cfg())));
        int synced = rec.Find("fsync", c.extent);
        ASSERT_GE(synced, 0);
        int committed = -1;
        for (int at = rec.Find("rename", c.committed); at >= 0;
             at = rec.Find("rename", c.committed, at + 1)) {
            committed = at;
        }
        ASSERT_GE(committed, 0);
        EXPECT_LT(synced, committed);
    }
}

}  // namespace
