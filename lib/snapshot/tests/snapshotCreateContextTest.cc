// Taking a snapshot in two calls from the process that runs the VM, and the replay records of
// the snapshot being taken.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "dumper.h"
#include "file.h"
#include "snapshotCreate.h"
#include "snapshotCreateContext.h"
#include "snapshotDelete.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::TakeString;
using snaptest::InfoGuard;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

// The final newline matters: tests append more settings straight after this text.
const char kDisk[] = "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n";

// The library in process-configuration mode for one scope, optionally with the record cached
// for the process.
struct ProcessMode {
    // A non-null bundle must have its configuration written already, because it is loaded into the
    // process cache here. A NULL bundle leaves the cache empty.
    explicit ProcessMode(const VMBundle *cached = NULL)
    {
        Snapshot_Init(TRUE);
        if (cached != NULL) {
            EXPECT_EQ(0u, TypeOf(Snapshot_LoadCachedConfig(cached->cfg().c_str(), NULL, NULL)));
        }
    }
    ~ProcessMode()
    {
        // Undoes the constructor in reverse: the cached record goes before the library is shut
        // down. The global flag is cleared by hand so that the next test starts outside
        // process-configuration mode.
        Snapshot_FreeCachedConfig();
        Snapshot_Exit();
        snapshotProcessConfigMode = FALSE;
    }
};

// A powered-off VM with one sparse disk.
void PlainVM(const VMBundle &vm)
{
    vm.makeDisk("vm.vmdk");
    vm.writeConfig(kDisk);
}

// The 8 is the value the first test reads back as clientFlags. The path comes out empty when no
// checkpoint name was handed back, which is how the refusal test sees that nothing was begun.
SnapshotError Begin(const VMBundle &vm, int type, std::string *path, SnapshotCreateContext **ctx)
{
    char *checkpoint = NULL;
    SnapshotError err = Snapshot_BeginCreate(vm.cfg().c_str(), NULL, NULL, "name", "text", type, 8,
                                             &checkpoint, ctx);
    *path = checkpoint != NULL ? TakeString(checkpoint) : "";
    return err;
}

// Begins, lets the "VM process" write the checkpoint, and commits.
int TakeInTwoCalls(const VMBundle &vm, int type = 1)
{
    std::string path;
    SnapshotCreateContext *ctx = NULL;
    EXPECT_EQ(0u, TypeOf(Begin(vm, type, &path, &ctx)));
    // VMBundle::write gets a name relative to the VM folder, so the folder is cut off the full
    // path: ".../vm-Snapshot1.vmsn" becomes "vm-Snapshot1.vmsn".
    vm.write(path.substr(path.rfind('/') + 1), "state");
    int uid = 0;
    EXPECT_EQ(0u, TypeOf(Snapshot_EndCreate(ctx, TRUE, FALSE, &uid)));
    return uid;
}

// Reads the count straight from the descriptor text instead of through the library, so it shows
// what was written and not what is cached. A text without the key, such as an empty one, counts as
// 0.
int CountSnapshots(const std::string &vmsd)
{
    std::string text = vmsd;
    size_t at = text.find("snapshot.numSnapshots = \"");
    // 25 is the length of the searched text, so atoi starts on the first digit and stops at the
    // closing quote: numSnapshots = "1" gives 1.
    return at == std::string::npos ? 0 : atoi(text.c_str() + at + 25);
}

TEST(SnapshotCreateContext, TheDescriptorChangesOnlyWhenTheSnapshotIsCommitted)
{
    VMBundle vm;
    PlainVM(vm);
    // Declared after the bundle and therefore destroyed before it, so the library is shut down
    // while the VM still exists.
    ProcessMode mode;
    std::string path;
    SnapshotCreateContext *ctx = NULL;
    ASSERT_EQ(0u, TypeOf(Begin(vm, 1, &path, &ctx)));
    EXPECT_EQ(vm.path("vm-Snapshot1.vmsn"), path);
    EXPECT_EQ(1, Snapshot_CreateContextGetUID(ctx));
    // At this point the UID and the checkpoint path are settled, but the descriptor still reads as
    // empty and there is no delta disk. Both appear with Snapshot_EndCreate below.
    EXPECT_EQ("", ReadFile(vm.vmsd()));
    EXPECT_FALSE(File_Exists(vm.path("vm-000001.vmdk").c_str()));
    vm.write("vm-Snapshot1.vmsn", "written by the VM process");

    int uid = 0;
    ASSERT_EQ(0u, TypeOf(Snapshot_EndCreate(ctx, TRUE, FALSE, &uid)));
    EXPECT_EQ(1, uid);
    EXPECT_EQ("vm-000001.vmdk", vm.currentDisk());
    EXPECT_EQ("vm-000001.vmdk > vm.vmdk", snaptest::QemuChain(vm.path("vm-000001.vmdk")));
    EXPECT_EQ("written by the VM process", ReadFile(path));
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    // The new node is the current snapshot and keeps vm.vmdk, the disk in use when it was taken,
    // while the VM itself has moved on to the delta vm-000001.vmdk.
    ASSERT_EQ(g.info->current, SnapshotTreeIntFind(g.info->root, 1));
    EXPECT_EQ(1, g.info->current->type);
    EXPECT_EQ(8, g.info->current->clientFlags);
    EXPECT_STREQ("vm.vmdk", g.info->current->disks[0].fileName);
}

TEST(SnapshotCreateContext, AScreenshotEntryKeepsTheCurrentSnapshotAndTheDisks)
{
    VMBundle vm;
    PlainVM(vm);
    ProcessMode mode;
    int first = TakeInTwoCalls(vm);
    std::string path;
    SnapshotCreateContext *ctx = NULL;
    ASSERT_EQ(0u, TypeOf(Begin(vm, SNAPSHOT_TYPE_SCREENSHOT, &path, &ctx)));
    EXPECT_EQ(vm.path("vm-Screenshot2.png"), path);
    int uid = 0;
    // The commit does not need the PNG to exist: nothing in this test has written one.
    ASSERT_EQ(0u, TypeOf(Snapshot_EndCreate(ctx, TRUE, FALSE, &uid)));
    EXPECT_EQ(2, uid);
    int current = 0;
    EXPECT_EQ("vm-000001.vmdk", vm.currentDisk(0, &current));
    // The entry uses up UID 2, yet snapshot 1 stays current and the VM stays on the delta made for
    // snapshot 1. The entry records no disks of its own.
    EXPECT_EQ(first, current);
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    SnapshotTreeInt *shot = SnapshotTreeIntFind(g.info->root, uid);
    ASSERT_NE(nullptr, shot);
    EXPECT_EQ(SNAPSHOT_TYPE_SCREENSHOT, shot->type);
    EXPECT_EQ(0, shot->numDisks);
}

// The record cached for the process outlives a snapshot given up, or one whose commit failed:
// it must not keep the node or the new disk names.
TEST(SnapshotCreateContext, AGivenUpSnapshotLeavesNoTraceInTheCachedRecord)
{
    VMBundle vm;
    PlainVM(vm);
    ProcessMode mode(&vm);
    std::string path;
    SnapshotCreateContext *ctx = NULL;
    ASSERT_EQ(0u, TypeOf(Begin(vm, 1, &path, &ctx)));
    // There are two ways to give up: ending with FALSE as the second argument, where the UID
    // output may be NULL, or freeing the context. The tests free only contexts they have not
    // passed to Snapshot_EndCreate.
    EXPECT_EQ(0u, TypeOf(Snapshot_EndCreate(ctx, FALSE, FALSE, NULL)));
    ASSERT_EQ(0u, TypeOf(Begin(vm, 1, &path, &ctx)));
    Snapshot_FreeCreateContext(ctx);

    // A commit whose delta cannot be made.
    vm.write("vm-000001-s001.vmdk/x", "");
    // The file x was written below vm-000001-s001.vmdk, so the name the delta's first extent needs
    // is now a folder and the disk library fails during the commit, after Snapshot_BeginCreate has
    // succeeded.
    ASSERT_EQ(0u, TypeOf(Begin(vm, 1, &path, &ctx)));
    int uid = 0;
    EXPECT_EQ((uint32)SNAPSHOTERR_DISKLIB, TypeOf(Snapshot_EndCreate(ctx, TRUE, FALSE, &uid)));
    EXPECT_EQ("", ReadFile(vm.vmsd()));
    {
        InfoGuard g;  // the cached record
        ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
        // Three snapshots were begun and none survived, so the root must have no child and the
        // current disk must not carry the delta number 000001.
        EXPECT_EQ(nullptr, g.info->root->firstChild);
        EXPECT_EQ(std::string::npos,
                  std::string(g.info->currentState->disks[0].fileName).find("000001"));
    }

    RunTool("rm -r " + snaptest::Quote(vm.path("vm-000001-s001.vmdk")));
    uid = TakeInTwoCalls(vm);
    // Four snapshots were begun and one was committed, so the count must be 1. A node left over in
    // the cached record would be written out along with the new one.
    EXPECT_EQ(1, CountSnapshots(ReadFile(vm.vmsd())));
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    SnapshotTreeInt *node = SnapshotTreeIntFind(g.info->root, uid);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(g.info->root, node->parent);
    EXPECT_EQ(nullptr, node->nextSibling);
}

TEST(SnapshotCreateContext, RefusalsWriteNothing)
{
    struct Case {
        const char *what;
        const char *config;
        bool processMode;
        int type;
        uint32 expected;
    } cases[] = {
        {"outside process-configuration mode", "", false, 1, SNAPSHOTERR_INVAL},
        {"an unknown type", "", true, 4, SNAPSHOTERR_INVAL},
        {"a negative type", "", true, -1, SNAPSHOTERR_INVAL},
        {"no snapshots allowed", "snapshot.maxSnapshots = \"0\"\n", true, 1,
         SNAPSHOTERR_MAXSNAPSHOTS},
        {"a roaming VM", "roamingVM.enabled = \"TRUE\"\n", true, 3, SNAPSHOTERR_INVAL},
        {"a stateful snapshot with an independent disk",
         "ide0:0.mode = \"independent-persistent\"\n", true, 1, SNAPSHOTERR_INDEPDISK},
    };
    for (const Case &c : cases) {
        VMBundle vm;
        vm.makeDisk("vm.vmdk");
        vm.writeConfig(std::string(kDisk) + c.config);
        std::string cfg = ReadFile(vm.cfg());
        // ProcessMode would not do here, since it always passes TRUE and the first case needs the
        // library outside that mode. Each case starts and stops the library itself, so no state
        // carries over to the next.
        Snapshot_Init(c.processMode);
        std::string path = "untouched";
        // Both outputs start with values that a refusal has to replace. The context pointer is a
        // deliberate non-null dummy that this test only compares, so finding nullptr afterwards
        // proves that the call cleared it.
        SnapshotCreateContext *ctx = (SnapshotCreateContext *)&path;
        EXPECT_EQ(c.expected, TypeOf(Begin(vm, c.type, &path, &ctx))) << c.what;
        Snapshot_Exit();
        snapshotProcessConfigMode = FALSE;
        EXPECT_EQ(nullptr, ctx) << c.what;
        EXPECT_EQ("", path) << c.what;
        EXPECT_EQ(cfg, ReadFile(vm.cfg())) << c.what;
        EXPECT_EQ("", ReadFile(vm.vmsd())) << c.what;
    }
    int uid = 0;
    EXPECT_EQ((uint32)SNAPSHOTERR_INVAL, TypeOf(Snapshot_EndCreate(NULL, TRUE, FALSE, &uid)));
    EXPECT_EQ(0, Snapshot_CreateContextGetUID(NULL));
}

TEST(SnapshotCreateContext, DumpedConfigurationReadsBackAsAPoweredOffCheckpoint)
{
    VMBundle vm;
    PlainVM(vm);
    // The explicit length 4 is needed because the data starts with a zero byte, which would
    // otherwise end the string at once. It shows that the NVRAM is carried by length and not as
    // text.
    vm.write("nvram", std::string("\0nv\xff", 4));
    ProcessMode mode;
    std::string checkpoint = vm.path("vm-Snapshot9.vmsn");
    Dumper *d = Dumper_Create(NULL, NULL);
    ASSERT_TRUE(Dumper_BeginSave(d, 1, checkpoint.c_str(), FALSE, 0));
    ASSERT_TRUE(Dumper_BeginGroup(d, "Snapshot"));
    // The configuration goes inside an open "Snapshot" group of an open save. Group, save and
    // dumper are closed in that order before the file is read back.
    EXPECT_EQ(0u, TypeOf(Snapshot_DumpConfig(vm.cfg().c_str(), NULL, NULL, d)));
    EXPECT_TRUE(Dumper_EndGroup(d));
    EXPECT_TRUE(Dumper_EndSave(d, 1));
    Dumper_Destroy(d);

    SnapshotConfigData data = {};
    ASSERT_EQ(0u, TypeOf(SnapshotDumperData(NULL, checkpoint.c_str(), &data, FALSE, FALSE)));
    EXPECT_NE(std::string::npos, std::string(data.cfgText, data.cfgLength).find(kDisk));
    EXPECT_EQ(std::string("\0nv\xff", 4), std::string((char *)data.nvram, data.nvramLength));
    // All bits set, not 0, is what a powered-off checkpoint gives for extLength; the one-call
    // snapshot test expects the same value.
    EXPECT_EQ(~0ull, data.extLength);
    free(data.cfgText);
    free(data.nvram);

    EXPECT_EQ((uint32)SNAPSHOTERR_INVAL,
              TypeOf(Snapshot_DumpConfig(vm.cfg().c_str(), NULL, NULL, NULL)));
}

// Replay records: a new log named after the snapshot, or the log and session of another.
TEST(SnapshotCreateContext, ReplayRecordsNameANewLogOrShareAnother)
{
    VMBundle vm;
    PlainVM(vm);
    ProcessMode mode(&vm);
    std::string path;
    SnapshotCreateContext *ctx = NULL;
    ASSERT_EQ(0u, TypeOf(Begin(vm, 1, &path, &ctx)));
    // Base 0 means there is no other snapshot to share with, so the record gets a new log. Of the
    // four numbers, the second one, 20, is found again as brCnt in the descriptor.
    ASSERT_EQ(0u, TypeOf(Snapshot_AddVPlay(ctx, 10, 20, 30, 40, TRUE, TRUE, 0)));
    EXPECT_EQ((uint32)SNAPSHOTERR_INVAL,
              TypeOf(Snapshot_AddVPlay(ctx, 1, 1, 1, 1, TRUE, TRUE, 0)));  // one per node
    char *name = NULL;
    char *full = NULL;
    // The new log need not exist yet.
    ASSERT_EQ(0u, TypeOf(Snapshot_GetVPlayFileForCreate(ctx, 1, &name, &full)));
    // The number in the log name is the snapshot's UID, here 1. The call can return the bare name
    // and the full path together.
    EXPECT_EQ("vm-state1.vmlog", TakeString(name));
    EXPECT_EQ(vm.path("vm-state1.vmlog"), TakeString(full));
    int first = 0;
    ASSERT_EQ(0u, TypeOf(Snapshot_EndCreate(ctx, TRUE, FALSE, &first)));
    std::string vmsd = ReadFile(vm.vmsd());
    EXPECT_NE(std::string::npos, vmsd.find("snapshot0.vplay0.fileName = \"vm-state1.vmlog\""))
        << vmsd;
    EXPECT_NE(std::string::npos, vmsd.find("snapshot0.vplay0.brCnt = \"20\"")) << vmsd;

    // The second snapshot shares the first one's log and session; that log must exist.
    ASSERT_EQ(0u, TypeOf(Begin(vm, 1, &path, &ctx)));
    // Snapshot 1 has its record, but nobody has written the log file yet. For the snapshot being
    // taken that was accepted; for an earlier one it is an error.
    EXPECT_EQ((uint32)SNAPSHOTERR_NOTFOUND,
              TypeOf(Snapshot_GetVPlayFileForCreate(ctx, first, &name, NULL)));
    vm.write("vm-state1.vmlog", "log");
    ASSERT_EQ(0u, TypeOf(Snapshot_GetVPlayFileForCreate(ctx, first, NULL, &full)));
    EXPECT_EQ(vm.path("vm-state1.vmlog"), TakeString(full));
    // The new node has no replay record yet, so there is no file to name.
    EXPECT_EQ((uint32)SNAPSHOTERR_INVAL, TypeOf(Snapshot_GetVPlayFileForCreate(
                                             ctx, Snapshot_CreateContextGetUID(ctx), NULL, NULL)));
    EXPECT_EQ((uint32)SNAPSHOTERR_INVAL,
              TypeOf(Snapshot_AddVPlay(ctx, 1, 1, 1, 1, FALSE, FALSE, 77)));  // no such base
    // With both flags FALSE the record takes its log and its session from the base snapshot
    // instead of starting new ones.
    ASSERT_EQ(0u, TypeOf(Snapshot_AddVPlay(ctx, 11, 21, 31, 41, FALSE, FALSE, first)));
    int second = 0;
    ASSERT_EQ(0u, TypeOf(Snapshot_EndCreate(ctx, TRUE, FALSE, &second)));
    {
        InfoGuard g;
        ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
        SnapshotTreeInt *node = SnapshotTreeIntFind(g.info->root, second);
        ASSERT_NE(nullptr, node);
        ASSERT_EQ(1, node->numVPlays);
        EXPECT_STREQ("vm-state1.vmlog", node->vplays[0].fileName);
        EXPECT_STREQ("vm-state1.vmlog", node->vplays[0].sessionName);
    }

    // A UID whose replay log exists is skipped; a node given up no longer counts its log.
    vm.write("vm-state3.vmlog", "stray");
    // Snapshots 1 and 2 exist, so 3 would be next, but vm-state3.vmlog already has that number and
    // 4 is chosen.
    ASSERT_EQ(0u, TypeOf(Begin(vm, 1, &path, &ctx)));
    EXPECT_EQ(4, Snapshot_CreateContextGetUID(ctx));
    // This makes a third user of the shared log, which is then given up. If it stayed counted, the
    // log would survive both deletions below and the last check would fail.
    ASSERT_EQ(0u, TypeOf(Snapshot_AddVPlay(ctx, 0, 0, 0, 0, FALSE, TRUE, second)));
    Snapshot_FreeCreateContext(ctx);

    // The cached record counts the shared log: deleting one of its two snapshots keeps it,
    // deleting the other too removes it.
    ASSERT_EQ(0u, TypeOf(Snapshot_Delete(vm.cfg().c_str(), NULL, NULL, &first, 1, FALSE, FALSE)));
    EXPECT_TRUE(File_Exists(vm.path("vm-state1.vmlog").c_str()));
    ASSERT_EQ(0u, TypeOf(Snapshot_Delete(vm.cfg().c_str(), NULL, NULL, &second, 1, FALSE, FALSE)));
    EXPECT_FALSE(File_Exists(vm.path("vm-state1.vmlog").c_str()));
}

TEST(SnapshotCreateContext, ANewLogWhoseNameIsTakenIsRefused)
{
    VMBundle vm;
    PlainVM(vm);
    ProcessMode mode;
    std::string path;
    SnapshotCreateContext *ctx = NULL;
    ASSERT_EQ(0u, TypeOf(Begin(vm, 1, &path, &ctx)));
    // Written after Snapshot_BeginCreate on purpose: had the log been there earlier, UID 1 would
    // have been skipped and the names would not clash.
    vm.write("vm-state1.vmlog", "another recording");
    EXPECT_EQ((uint32)SNAPSHOTERR_EXISTS,
              TypeOf(Snapshot_AddVPlay(ctx, 0, 0, 0, 0, TRUE, TRUE, 0)));
    // The log name is still taken, yet the result is INVAL and not EXISTS, so the missing base is
    // noticed first.
    EXPECT_EQ((uint32)SNAPSHOTERR_INVAL,
              TypeOf(Snapshot_AddVPlay(ctx, 0, 0, 0, 0, TRUE, FALSE, 0)));  // no base session
    EXPECT_EQ(0u, TypeOf(Snapshot_EndCreate(ctx, FALSE, FALSE, NULL)));
    // Giving up must not remove a log that the snapshot never got hold of.
    EXPECT_EQ("another recording", ReadFile(vm.path("vm-state1.vmlog")));
}

}  // namespace
