// Snapshot handles over a VM's tree: navigation, lookups by name and path, the cache modes and
// batches, on a tree the test hands to the refresh in place of the VM's files.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "castrelSnapshot.h"
#include "castrelTestEngine.h"
#include "castrelTrestleHost.h"
#include "snapshotQuery.h"

using namespace castrel_test;

namespace {

struct Entry {
    int uid;
    const char *name;
    int parent;  // index; may lie outside the tree
    int type;
};

// Base with two same-named children, a leaf and a screenshot; a root whose parent index lies
// outside the tree with a child named like a path; two roots whose names differ in case.
const Entry kTree[] = {
    {1, "Base", -1, 0},     {2, "Leaf", 0, 0},  {3, "Twin", 0, 0},
    {4, "twin", 0, 1},      {5, "shot", 0, 3},  {6, "Orphan", 42, 0},
    {7, "Base/Leaf", 5, 2}, {8, "Same", -1, 0}, {9, "SAME", -1, 0},
};
const int kEntries = sizeof kTree / sizeof kTree[0];

int gReads;

SnapshotError ReadTestTree(const char *, KeyLocatorState *, KeySafeUserRing *, SnapshotInfo **out)
{
    gReads++;
    auto *info = (SnapshotInfo *)calloc(1, sizeof(SnapshotInfo));
    info->currentIndex = -1;
    info->numSnapshots = kEntries;
    info->entries = (SnapshotInfoEntry *)calloc(kEntries, sizeof(SnapshotInfoEntry));
    for (int i = 0; i < kEntries; i++) {
        SnapshotInfoEntry &e = info->entries[i];
        e.uid = kTree[i].uid;
        e.displayName = strdup(kTree[i].name);
        e.description = strdup("");
        e.filename = strdup("");
        e.type = kTree[i].type;
        e.parent = kTree[i].parent;
    }
    *out = info;
    return 0;
}

struct TreeVM {
    TreeVM() : engine()
    {
        gReads = 0;
        QuibTRQ_SetSnapshotInfoReader(ReadTestTree);
        cfg = home.dir().write("vm/tree.rux", "config.version = \"8\"\n");
        CHILD_CHECK(Open(engine.host, cfg, 0, &vm) == QUIB_OK);
    }
    ~TreeVM() { Quib_ReleaseHandle(vm); }
    ombrix::test::SandboxHome home;
    InlineEngine engine;
    std::string cfg;
    QuibHandle vm = 0;
};

int32 Uid(QuibHandle snapshot)
{
    int32 uid = -1;
    CHILD_CHECK(Quib_GetProperties(snapshot, QUIB_PROPERTY_SNAPSHOT_UID, &uid, 0) == QUIB_OK);
    return uid;
}

QuibHandle ByUid(QuibHandle vm, int32 uid)
{
    QuibHandle snapshot = 0;
    CHILD_CHECK(QuibVM_GetSnapshotByUid(vm, uid, &snapshot) == QUIB_OK);
    return snapshot;
}

TEST(CastrelSnapshotTreeTest, NamesAndPaths)
{
    struct Case {
        const char *name;
        QuibError error;
        int32 uid;
    } cases[] = {
        {"\\base\\leaf\\", QUIB_OK, 2},  // a path, in other cases and separators
        {"Base/Leaf", QUIB_OK, 7},       // a whole display name wins over the path
        {"orphan", QUIB_OK, 6},          // a root whose parent lies outside the tree
        {"Same", QUIB_E_SNAPSHOT_NONUNIQUE_NAME, 0},
        {"Base/twin", QUIB_E_SNAPSHOT_NONUNIQUE_NAME, 0},
        {"Base/Nope", QUIB_E_SNAPSHOT_NOTFOUND, 0},
        {"Bas", QUIB_E_SNAPSHOT_NOTFOUND, 0},  // components match over their full length
        {"//", QUIB_E_SNAPSHOT_NOTFOUND, 0},
        {"\xff", QUIB_E_INVALID_UTF8_STRING, 0},
    };
    InChild([&] {
        TreeVM tree;
        for (const Case &c : cases) {
            QuibHandle snapshot = 77;
            QuibError err = QuibVM_GetNamedSnapshot(tree.vm, c.name, &snapshot);
            if (err != c.error || (err == QUIB_OK ? Uid(snapshot) != c.uid : snapshot != 0)) {
                fprintf(stderr, "case %s: error %llu\n", c.name, (unsigned long long)err);
                _exit(1);
            }
            Quib_ReleaseHandle(snapshot);
        }
    });
}

TEST(CastrelSnapshotTreeTest, Navigation)
{
    InChild([] {
        TreeVM tree;
        int32 roots = 0;
        CHILD_CHECK(QuibVM_GetNumRootSnapshots(tree.vm, &roots) == QUIB_OK && roots == 4);
        QuibHandle root = 0;
        CHILD_CHECK(QuibVM_GetRootSnapshot(tree.vm, 1, &root) == QUIB_OK && Uid(root) == 6);
        QuibHandle parent = 55;
        CHILD_CHECK(QuibSnapshot_GetParent(root, &parent) == QUIB_OK && parent == 0);
        int32 parentUid = 0;
        CHILD_CHECK(Quib_GetProperties(root, QUIB_PROPERTY_SNAPSHOT_PARENT_UID, &parentUid, 0) ==
                    QUIB_OK);
        CHILD_CHECK(parentUid == -1);
        Quib_ReleaseHandle(root);

        QuibHandle base = ByUid(tree.vm, 1);
        struct Case {
            uint32 flags;
            int32 count;
            int32 lastUid;
        } counts[] = {{0, 3, 4}, {QUIB_SNAPSHOT_INCLUDE_SCREENSHOTS, 4, 5}};
        for (const auto &c : counts) {
            int32 count = 0;
            CHILD_CHECK(QuibSnapshot_GetNumChildrenEx(base, c.flags, &count) == QUIB_OK);
            CHILD_CHECK(count == c.count);
            QuibHandle child = 0;
            CHILD_CHECK(QuibSnapshot_GetChildEx(base, c.flags, c.count - 1, &child) == QUIB_OK);
            CHILD_CHECK(Uid(child) == c.lastUid);
            QuibSnapshot_GetParent(child, &parent);
            CHILD_CHECK(parent == base);
            Quib_ReleaseHandle(parent);
            Quib_ReleaseHandle(child);
            CHILD_CHECK(QuibSnapshot_GetChildEx(base, c.flags, c.count, &child) ==
                        QUIB_E_SNAPSHOT_NOTFOUND);
            CHILD_CHECK(child == 0);
        }
        QuibHandle again = ByUid(tree.vm, 1);
        CHILD_CHECK(again == base);  // the same handle, one more reference
        Quib_ReleaseHandle(again);

        Bool current = TRUE;
        CHILD_CHECK(Quib_GetProperties(base, QUIB_PROPERTY_SNAPSHOT_IS_CURRENT, &current, 0) ==
                    QUIB_OK);
        CHILD_CHECK(!current);
        QuibHandle none = 9;
        CHILD_CHECK(QuibVM_GetCurrentSnapshot(tree.vm, &none) == QUIB_E_SNAPSHOT_NOTFOUND);
        CHILD_CHECK(none == 0);
        Quib_ReleaseHandle(base);
    });
}

// A handle for a uid the tree lacks exists; its refreshing properties fail with 13003.
TEST(CastrelSnapshotTreeTest, AHandleOutsideTheTree)
{
    InChild([] {
        TreeVM tree;
        CastrelHandleState *record = NULL;
        CastrelVMOfHandle(tree.vm, &record);
        QuibHandle lost = 0;
        CHILD_CHECK(QuibSnapshot_Create(record, NULL, 99, &lost) == QUIB_OK && lost != 0);
        CHILD_CHECK(Uid(lost) == 99);
        char *name = NULL;
        CHILD_CHECK(Quib_GetProperties(lost, QUIB_PROPERTY_SNAPSHOT_DISPLAYNAME, &name, 0) ==
                    QUIB_E_SNAPSHOT_NOTFOUND);
        Quib_ReleaseHandle(lost);
    });
}

// Mode 0 reads on every query, 1 keeps the tree once read, 2 reads once more and becomes 1.
TEST(CastrelSnapshotTreeTest, CacheModes)
{
    struct Case {
        uint32 mode;
        int readsForThreeQueries;
        uint32 modeAfter;
    } cases[] = {{0, 3, 0}, {1, 0, 1}, {2, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        InChild([&] {
            TreeVM tree;
            int32 roots = 0;
            CHILD_CHECK(QuibVM_GetNumRootSnapshots(tree.vm, &roots) == QUIB_OK);  // has a tree
            CastrelVM *vm = CastrelVMOfHandle(tree.vm, NULL);
            vm->snapshotCacheMode = c.mode;
            gReads = 0;
            for (int i = 0; i < 3; i++) {
                CHILD_CHECK(QuibVM_GetNumRootSnapshots(tree.vm, &roots) == QUIB_OK && roots == 4);
            }
            CHILD_CHECK(gReads == c.readsForThreeQueries);
            CHILD_CHECK(vm->snapshotCacheMode == c.modeAfter);
        });
    }
}

TEST(CastrelSnapshotTreeTest, Batches)
{
    InChild([] {
        TreeVM tree;
        CHILD_CHECK(QuibVM_EndSnapshotBatch(tree.vm) == QUIB_E_FAIL);
        CHILD_CHECK(QuibVM_BeginSnapshotBatch(tree.vm) == QUIB_OK);
        CHILD_CHECK(QuibVM_BeginSnapshotBatch(tree.vm) == QUIB_E_OBJECT_IS_BUSY);
        CHILD_CHECK(QuibVM_EndSnapshotBatch(tree.vm) == QUIB_OK);
        CHILD_CHECK(QuibVM_EndSnapshotBatch(tree.vm) == QUIB_E_FAIL);
        CHILD_CHECK(QuibVM_BeginSnapshotBatch(0) == QUIB_E_INVALID_ARG);
    });
}

}  // namespace
