/*
 * Exercises the reading and writing of a VM's snapshot record against real files. A VMBundle
 * supplies a configuration and a descriptor; reading them yields a SnapshotConfigInfo, whose tree,
 * current disks, MRU list and keys are checked or changed before SnapshotConfigInfoWrite stores
 * them again. The files are then compared as raw text or loaded through a bare Dictionary, so the
 * writer is judged without relying on the reader. An InfoGuard holds a record for its scope, and
 * where a record is opened to write a second time, the first guard's block has to end before that.
 * Two tests go below the files, to the keyed accessors and to the bare tree.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto.h"
#include "dictionary.h"
#include "keySafe.h"
#include "logCapture.h"
#include "snapshotInt.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using snaptest::InfoGuard;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

// A descriptor of two snapshots and a screenshot, in the form the library writes.
const char kTwoSnapshots[] =
    ".encoding = \"UTF-8\"\n"
    "snapshot.lastUID = \"3\"\n"
    "snapshot.current = \"2\"\n"
    "snapshot0.uid = \"1\"\n"
    "snapshot0.filename = \"vm-Snapshot1.vmsn\"\n"
    "snapshot0.displayName = \"A\"\n"
    "snapshot0.createTimeHigh = \"371280\"\n"
    "snapshot0.createTimeLow = \"-1360914389\"\n"
    "snapshot0.numDisks = \"1\"\n"
    "snapshot0.disk0.fileName = \"a.vmdk\"\n"
    "snapshot0.disk0.node = \"ide0:0\"\n"
    "snapshot1.uid = \"2\"\n"
    "snapshot1.filename = \"vm-Snapshot2.vmsn\"\n"
    "snapshot1.parent = \"1\"\n"
    "snapshot1.displayName = \"B\"\n"
    "snapshot1.description = \"second\"\n"
    "snapshot1.type = \"1\"\n"
    "snapshot1.numDisks = \"1\"\n"
    "snapshot1.disk0.fileName = \"a-000001.vmdk\"\n"
    "snapshot1.disk0.node = \"ide0:0\"\n"
    "screenshot0.uid = \"3\"\n"
    "screenshot0.filename = \"vm-Snapshot1.png\"\n"
    "screenshot0.snapshot = \"1\"\n"
    "snapshot.numSnapshots = \"2\"\n"
    "screenshot.numScreenshots = \"1\"\n";

// Goes with kTwoSnapshots: the current disk a-000002.vmdk follows a-000001.vmdk of snapshot 2.
// There is no config.version here because writeConfig puts that line in front of the text it is
// given.
const char kOneDisk[] =
    "ide0:0.present = \"TRUE\"\n"
    "ide0:0.fileName = \"a-000002.vmdk\"\n";

// With no descriptor file the record still has a root, and that root is also the current position,
// so callers need no null check for a VM without snapshots. The names checked at the end come from
// a configuration that sets none of them.
TEST(SnapshotConfigInfo, MissingDescriptorReadsAsAnEmptyTree)
{
    VMBundle vm;
    vm.writeConfig("");
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    EXPECT_EQ(nullptr, g.info->root->firstChild);
    EXPECT_EQ(g.info->root, g.info->current);
    // Without snapshot.mru.maxNum the list has four entries. They are 0, a UID that a descriptor
    // may not give to a snapshot, so an unused entry matches none. The count is asserted first
    // because the loop indexes by it.
    ASSERT_EQ(4, g.info->mruCount);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(0, g.info->mru[i]);
    }
    // Opening to read must not create the descriptor as a side effect.
    EXPECT_FALSE(access(vm.vmsd().c_str(), F_OK) == 0);
    // vmPath carries no trailing slash while path("") ends in one, hence the slash added before
    // comparing.
    EXPECT_EQ(vm.path(""), std::string(g.info->vmPath) + "/");
    EXPECT_STREQ("vm", g.info->vmName);
    EXPECT_STREQ("nvram", g.info->nvram);
    EXPECT_STREQ("ombrix.log", g.info->logFileName);
}

// Writing a record that still holds its defaults has to be a no-op: the dirty flag stays clear and
// neither file changes, even though the record was opened to write.
TEST(SnapshotConfigInfo, DefaultRecordLeavesTheDescriptorAlone)
{
    VMBundle vm;
    std::string cfg = vm.writeConfig("displayName = \"x\"\n");
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_LOCK_WRITE, &g.info)));
    ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoWrite(g.info)));
    EXPECT_FALSE(g.info->vmsdDict.dirty);
    EXPECT_EQ("", ReadFile(vm.vmsd()));
    // A configuration that gets saved gains an .encoding line at its top, as the test that raises
    // config.version shows. The exact text here, without that line, tells that this one was left
    // alone.
    EXPECT_EQ("config.version = \"8\"\ndisplayName = \"x\"\n", ReadFile(cfg));
}

// Round trip of a full descriptor. The comparison is byte for byte, so it also pins the order of
// the keys, the quoting and which defaults are left out.
TEST(SnapshotConfigInfo, DescriptorReadsAndWritesBackUnchanged)
{
    VMBundle vm;
    vm.writeConfig(kOneDisk);
    vm.writeDescriptor(kTwoSnapshots);
    {
        InfoGuard g;
        ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_LOCK_WRITE, &g.info)));
        SnapshotTreeInt *a = g.info->root->firstChild;
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(1, a->uid);
        EXPECT_STREQ("A", a->displayName);
        // The time is kept in two 32-bit halves and the low one is written as a signed number:
        // -1360914389 in the file is 2934052907 as a uint32. The cast compares the same 32 bits.
        EXPECT_EQ((uint32)-1360914389, a->createTimeLow);
        SnapshotTreeInt *b = a->firstChild;
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(2, b->uid);
        // Compared as pointers: current refers to the node inside the tree, not to a copy of it,
        // so code that removes a node has to mind current as well.
        EXPECT_EQ(b, g.info->current);
        // Screenshots have keys of their own in the file but share the tree with the snapshots.
        // This one names snapshot 1, so it becomes a child of that node, next to snapshot 2.
        SnapshotTreeInt *shot = b->nextSibling;
        ASSERT_NE(nullptr, shot);
        EXPECT_EQ(SNAPSHOT_TYPE_SCREENSHOT, shot->type);
        EXPECT_EQ(3, shot->uid);
        // The disks of the current state come from the configuration, while those of each snapshot
        // come from the descriptor.
        ASSERT_EQ(1, g.info->currentState->numDisks);
        EXPECT_STREQ("ide0:0", g.info->currentState->disks[0].node);
        ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoWrite(g.info)));
    }
    EXPECT_EQ(kTwoSnapshots, ReadFile(vm.vmsd()));
    EXPECT_EQ(std::string("config.version = \"8\"\n") + kOneDisk, ReadFile(vm.cfg()));
}

// Builds root, 1, and below 1 both snapshot 2 and screenshot 3. On writing, snapshots and
// screenshots are counted apart, so the third node becomes screenshot0, and its parent is stored
// under screenshot0.snapshot rather than a parent key.
TEST(SnapshotConfigInfo, TreeBuiltInMemoryIsWrittenInTreeOrder)
{
    VMBundle vm;
    vm.writeConfig("");
    {
        InfoGuard g;
        ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_LOCK_WRITE, &g.info)));
        SnapshotTreeInt *a = SnapshotTreeIntAddChild(g.info->root);
        a->uid = 1;
        a->filename = strdup("a.vmsn");
        SnapshotTreeInt *b = SnapshotTreeIntAddChild(a);
        b->uid = 2;
        b->filename = strdup("b.vmsn");
        SnapshotTreeInt *s = SnapshotTreeIntAddChild(a);
        s->uid = 3;
        s->type = SNAPSHOT_TYPE_SCREENSHOT;
        s->filename = strdup("a.png");
        // Screenshots draw on the same UIDs as snapshots, so the highest in use is the
        // screenshot's 3, not the 2 of the last snapshot.
        g.info->lastUID = 3;
        g.info->current = b;
        ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoWrite(g.info)));
    }
    // The result is loaded as a plain dictionary, so a mistake shared by the record's writer and
    // reader cannot hide itself.
    Dictionary *d = Dictionary_Create();
    ASSERT_TRUE(Dictionary_Load(d, vm.vmsd().c_str(), 0));
    struct {
        const char *key;
        const char *value;
    } expected[] = {{"snapshot0.uid", "1"},       {"snapshot1.uid", "2"},
                    {"snapshot1.parent", "1"},    {"screenshot0.uid", "3"},
                    {"screenshot0.snapshot", "1"}, {"snapshot.numSnapshots", "2"},
                    {"screenshot.numScreenshots", "1"}, {"snapshot.current", "2"}};
    for (const auto &e : expected) {
        // The accessor takes a printf format, so the key is passed as an argument of "%s" and not
        // as the format itself.
        EXPECT_EQ(e.value, ombrix::test::TakeString(Dict_GetString(d, NULL, "%s", e.key)))
            << e.key;
    }
    // Defaults are not stored: an ordinary snapshot has no type key, and a child of the root has
    // no parent key, whereas snapshot 2 above records parent 1.
    EXPECT_FALSE(Dictionary_IsDefined(d, "snapshot0.type"));
    EXPECT_FALSE(Dictionary_IsDefined(d, "snapshot0.parent"));
    Dictionary_Free(d);
}

// One pair of files that must be refused. The configuration text follows a config.version line
// made from configVersion; type is the error type expected, and log is a piece of text that has to
// appear in the log.
struct BadCase {
    const char *what;
    const char *config;
    const char *configVersion;
    const char *descriptor;
    uint32 type;
    const char *log;
};

// A refusal has four parts: the right error type, no record handed back, a logged reason, and both
// files unchanged to the byte.
TEST(SnapshotConfigInfo, MalformedFilesAreRefusedAndLeftUnchanged)
{
    // Parents must be listed before their children: in the first case snapshot0 names parent 1,
    // which appears only as snapshot1, so it is still unknown when it is needed. Counts are
    // checked for both signs of trouble, such as -1 and 2000000000 snapshots. A current UID that
    // names no node is reported as SNAPSHOTERR_INVAL, unlike damage in the entries themselves,
    // which is SNAPSHOTERR_CONFIG. The malformed tier is one that has a UID but no interval.
    const BadCase cases[] = {
        {"child before parent", "", "8",
         "snapshot.numSnapshots = \"2\"\nsnapshot0.uid = \"2\"\nsnapshot0.parent = \"1\"\n"
         "snapshot1.uid = \"1\"\nsnapshot.current = \"0\"\n",
         SNAPSHOTERR_CONFIG, "unknown parent 1"},
        {"newer descriptor", "", "8", "snapshot.version = \"1.1\"\n", SNAPSHOTERR_VERSION,
         "Cannot support vmsd version: 1.1"},
        {"old configuration", "", "7", "", SNAPSHOTERR_VERSION,
         "Snapshot failed due to version error: 7"},
        {"zero uid", "", "8", "snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"0\"\n",
         SNAPSHOTERR_CONFIG, "UID 0"},
        {"duplicate uid", "", "8",
         "snapshot.numSnapshots = \"2\"\nsnapshot0.uid = \"4\"\nsnapshot1.uid = \"4\"\n",
         SNAPSHOTERR_CONFIG, "duplicate UID 4"},
        {"screenshot uid 0", "", "8",
         "snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"4\"\nscreenshot.numScreenshots = "
         "\"1\"\nscreenshot0.snapshot = \"4\"\n",
         SNAPSHOTERR_CONFIG, "Screenshot 0"},
        {"screenshot of nobody", "", "8",
         "screenshot.numScreenshots = \"1\"\nscreenshot0.uid = \"5\"\nscreenshot0.snapshot = "
         "\"9\"\n",
         SNAPSHOTERR_CONFIG, "unknown snapshot 9"},
        {"unknown current", "", "8", "snapshot.current = \"7\"\n", SNAPSHOTERR_INVAL,
         "VM's current snapshot 7 does not exist"},
        {"negative snapshot count", "", "8", "snapshot.numSnapshots = \"-1\"\n",
         SNAPSHOTERR_CONFIG, "snapshot count -1"},
        {"huge snapshot count", "", "8", "snapshot.numSnapshots = \"2000000000\"\n",
         SNAPSHOTERR_CONFIG, "snapshot count"},
        {"huge disk count", "", "8",
         "snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"1\"\nsnapshot0.numDisks = "
         "\"100000000\"\n",
         SNAPSHOTERR_CONFIG, "disk count"},
        {"negative mru", "", "8", "snapshot.mru.maxNum = \"-3\"\n", SNAPSHOTERR_CONFIG,
         "MRU count"},
        {"snapshot disk mode", "", "8",
         "snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"1\"\nsnapshot0.numDisks = \"1\"\n"
         "snapshot0.disk0.mode = \"5\"\n",
         SNAPSHOTERR_CONFIG, "Illegal mode"},
        {"current disk mode", "ide0:0.present = \"TRUE\"\nide0:0.mode = \"undoable\"\n", "8", "",
         SNAPSHOTERR_CONFIG, "Illegal mode for 'ide0:0': undoable"},
        {"duplicate tiers",
         "snapshot.numRollingTiers = \"2\"\nrollingTier0.uid = \"1\"\nrollingTier0.interval = "
         "\"5\"\nrollingTier1.uid = \"1\"\nrollingTier1.interval = \"6\"\n",
         "8", "", SNAPSHOTERR_CONFIG, "Tiers must have unique UIDs"},
        {"malformed tier", "snapshot.numRollingTiers = \"1\"\nrollingTier0.uid = \"1\"\n", "8", "",
         SNAPSHOTERR_CONFIG, "Rolling Tier 0 out of an expected 1 tiers is malformed"},
        {"negative tier count", "snapshot.numRollingTiers = \"-1\"\n", "8", "",
         SNAPSHOTERR_CONFIG, "rolling tier count"},
    };
    for (const BadCase &c : cases) {
        VMBundle vm;
        std::string cfg = vm.writeConfig(c.config, c.configVersion);
        // Taken from the file rather than from c.config, since writeConfig adds the version line.
        std::string before = ReadFile(cfg);
        vm.writeDescriptor(c.descriptor);
        // Has to exist before the read, as the reason is logged during it.
        LogCapture log;
        InfoGuard g;
        // Opened to write, the mode in which a half-finished read could do the files harm.
        SnapshotError err = vm.read(SNAPSHOT_OPEN_LOCK_WRITE, &g.info);
        EXPECT_EQ(c.type, TypeOf(err)) << c.what;
        EXPECT_EQ(nullptr, g.info) << c.what;
        EXPECT_TRUE(log.contains(c.log)) << c.what << "\n" << log.text();
        EXPECT_EQ(before, ReadFile(cfg)) << c.what;
        EXPECT_EQ(c.descriptor, ReadFile(vm.vmsd())) << c.what;
    }
}

// Version 7 alone is refused, as the case "old configuration" shows; together with
// snapshot.version "2" it is accepted. Reading leaves the raise to 8 to the write, which keeps the
// snapshot.version line.
TEST(SnapshotConfigInfo, OldConfigurationWithSnapshotVersionIsRaisedOnWrite)
{
    VMBundle vm;
    std::string cfg = vm.writeConfig("snapshot.version = \"2\"\n", "7");
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_LOCK_WRITE, &g.info)));
    ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoWrite(g.info)));
    EXPECT_EQ(".encoding = \"UTF-8\"\nconfig.version = \"8\"\nsnapshot.version = \"2\"\n",
              ReadFile(cfg));
}

// The stored counter says 1 but the tree holds UID 9, so the record takes 9. Trusting the lower
// number would let a later snapshot receive a UID that is already taken.
TEST(SnapshotConfigInfo, LastUIDNeverFallsBelowTheTree)
{
    VMBundle vm;
    vm.writeConfig("");
    vm.writeDescriptor("snapshot.lastUID = \"1\"\nsnapshot.numSnapshots = \"1\"\n"
                       "snapshot0.uid = \"9\"\nsnapshot0.filename = \"x.vmsn\"\n");
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    EXPECT_EQ(9, g.info->lastUID);
}

// Tier 2 is based on tier 1 with a factor of 3, so its interval must be 60 * 3 = 180 and the
// stored 100 gives way. A snapshot's reference to a tier that does not exist is dropped.
TEST(SnapshotConfigInfo, RollingTiersDropUnusedAndFollowTheirBase)
{
    VMBundle vm;
    std::string cfg = vm.writeConfig(
        "snapshot.numRollingTiers = \"2\"\n"
        "rollingTier0.uid = \"1\"\nrollingTier0.interval = \"60\"\n"
        "rollingTier1.uid = \"2\"\nrollingTier1.interval = \"100\"\n"
        "rollingTier1.baseTier = \"1\"\nrollingTier1.baseTierInterval = \"3\"\n");
    vm.writeDescriptor("snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"5\"\n"
                       "snapshot0.filename = \"s.vmsn\"\nsnapshot0.numTiers = \"2\"\n"
                       "snapshot0.tiers0 = \"2\"\nsnapshot0.tiers1 = \"7\"\n");
    LogCapture log;
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_LOCK_WRITE, &g.info)));
    SnapshotTreeInt *s = g.info->root->firstChild;
    // Tier 2 exists and is kept; tier 7 does not, so its entry turns into 0. The entry keeps its
    // place in the array.
    EXPECT_EQ(2, s->tiers[0]);
    EXPECT_EQ(0, s->tiers[1]);
    ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoWrite(g.info)));
    EXPECT_TRUE(log.contains("Changing tier 2's interval from 100 to 180 to match"));
    EXPECT_NE(std::string::npos, ReadFile(cfg).find("rollingTier1.interval = \"180\""));

    // UID 0 marks a tier as unused. The next write leaves it out and closes the gap: the tier with
    // UID 2 moves from rollingTier1 to rollingTier0 and the count falls from 2 to 1.
    g.info->rollingTiers[0].uid = 0;
    ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoWrite(g.info)));
    Dictionary *d = Dictionary_Create();
    ASSERT_TRUE(Dictionary_Load(d, cfg.c_str(), 0));
    EXPECT_EQ(1, Dict_GetLong(d, 0, "snapshot.numRollingTiers"));
    EXPECT_EQ(2, Dict_GetLong(d, 0, "rollingTier0.uid"));
    Dictionary_Free(d);
}

// A name is shortened only if the short form would lead back to the same file. a.vmdk lies in the
// VM's own directory and can be; b.vmdk lies in another one, so its full path must survive in both
// files.
TEST(SnapshotConfigInfo, DiskNamesAreStoredShortOnlyWhenTheSearchPathFindsThem)
{
    VMBundle vm;
    ombrix::test::TempDir elsewhere;
    vm.makeDisk("a.vmdk");
    std::string outside = elsewhere.write("b.vmdk", "x");
    vm.writeConfig(std::string("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.vmdk\"\n") +
                   "ide0:1.present = \"TRUE\"\nide0:1.fileName = \"" + outside + "\"\n");
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_LOCK_WRITE, &g.info)));
    SnapshotDiskInfo *disks = g.info->currentState->disks;
    // The record's strings are heap allocations, so the old name is freed before it is replaced.
    // The full path put in its place makes the writer do the shortening; the name as read was
    // short already.
    free(disks[0].fileName);
    disks[0].fileName = strdup(vm.path("a.vmdk").c_str());
    SnapshotTreeInt *s = SnapshotTreeIntAddChild(g.info->root);
    s->uid = 1;
    s->filename = strdup("s.vmsn");
    s->numDisks = 1;
    // Zeroed memory matters: fields not set below stay null or 0 when the writer looks at them.
    s->disks = (SnapshotDiskInfo *)calloc(1, sizeof(SnapshotDiskInfo));
    s->disks[0].fileName = strdup(outside.c_str());
    s->disks[0].node = strdup("ide0:1");
    g.info->lastUID = 1;
    ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoWrite(g.info)));
    std::string cfg = ReadFile(vm.cfg());
    EXPECT_NE(std::string::npos, cfg.find("ide0:0.fileName = \"a.vmdk\"")) << cfg;
    EXPECT_NE(std::string::npos, cfg.find("ide0:1.fileName = \"" + outside + "\"")) << cfg;
    EXPECT_NE(std::string::npos,
              ReadFile(vm.vmsd()).find("snapshot0.disk0.fileName = \"" + outside + "\""));
}

// Mixed case is tried on the controller key, the disk keys and a descriptor key. The controller
// matters too: were ScSi0.Present missed, the disk at scsi0:3 would not be listed at all. The
// value "true" is accepted in lower case as well.
TEST(SnapshotConfigInfo, KeysMatchWithoutRegardToCase)
{
    VMBundle vm;
    vm.writeConfig("ScSi0.Present = \"true\"\nscsi0:3.PRESENT = \"TRUE\"\n"
                   "scsi0:3.FILENAME = \"d.vmdk\"\n");
    vm.writeDescriptor("SNAPSHOT.lastuid = \"12\"\n");
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    EXPECT_EQ(12, g.info->lastUID);
    ASSERT_EQ(1, g.info->currentState->numDisks);
    EXPECT_STREQ("scsi0:3", g.info->currentState->disks[0].node);
    EXPECT_STREQ("d.vmdk", g.info->currentState->disks[0].fileName);
}

// The current disks are the present disk devices of the IDE slots, then of each SCSI
// controller present, unit by unit; the MRU list reads every index the descriptor counts.
TEST(SnapshotConfigInfo, CurrentDisksAndMRUEntriesOfEveryIndex)
{
    // Units are ordered as numbers: 1, 9, 10, 15, where sorting the keys as text would put 10 and
    // 15 before 9. A device without a deviceType counts as a disk, as does ata-hardDisk, but
    // cdrom-image does not.
    struct Case {
        const char *name;
        const char *config;
        // Mode 0 is a disk with no mode key, 1 is independent-persistent and 2 is
        // independent-nonpersistent, so "scsi1:0 2 s.vmdk" is a nonpersistent disk.
        std::vector<std::string> disks;  // node, mode and file of each
    } cases[] = {
        {"none", "", {}},
        {"units past nine",
         "scsi3.present = \"TRUE\"\nscsi3:15.present = \"TRUE\"\nscsi3:15.fileName = \"f.vmdk\"\n"
         "scsi3:10.present = \"TRUE\"\nscsi3:10.fileName = \"a.vmdk\"\n"
         "scsi3:9.present = \"TRUE\"\nscsi3:9.fileName = \"9.vmdk\"\n"
         "scsi3:1.present = \"TRUE\"\nscsi3:1.fileName = \"1.vmdk\"\n",
         {"scsi3:1 0 1.vmdk", "scsi3:9 0 9.vmdk", "scsi3:10 0 a.vmdk", "scsi3:15 0 f.vmdk"}},
        {"IDE first, absent controllers and other devices skipped",
         "scsi1.present = \"TRUE\"\nscsi1:0.present = \"TRUE\"\nscsi1:0.fileName = \"s.vmdk\"\n"
         "scsi1:0.mode = \"independent-nonpersistent\"\n"
         "scsi1:2.present = \"TRUE\"\nscsi1:2.deviceType = \"cdrom-image\"\n"
         "scsi2:0.present = \"TRUE\"\nscsi2:0.fileName = \"no-controller.vmdk\"\n"
         "ide1:1.present = \"TRUE\"\nide1:1.fileName = \"i.vmdk\"\n"
         "ide1:1.deviceType = \"ata-hardDisk\"\nide1:1.mode = \"independent-persistent\"\n",
         {"ide1:1 1 i.vmdk", "scsi1:0 2 s.vmdk"}},
    };
    for (const Case &c : cases) {
        VMBundle vm;
        vm.writeConfig(c.config);
        // Twelve entries reach the two-digit keys mru10 and mru11. Their UIDs, 100 to 111, belong
        // to no snapshot in this descriptor and are still kept, so the list is not checked against
        // the tree on reading.
        std::string mru = "snapshot.mru.maxNum = \"12\"\n";
        for (int i = 0; i < 12; i++) {
            mru += "snapshot.mru" + std::to_string(i) + ".uid = \"" + std::to_string(100 + i) + "\"\n";
        }
        vm.writeDescriptor(mru);
        InfoGuard g;
        ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info))) << c.name;
        std::vector<std::string> disks;
        for (int i = 0; i < g.info->currentState->numDisks; i++) {
            const SnapshotDiskInfo &d = g.info->currentState->disks[i];
            // A disk may have no file name, and building a std::string from a null pointer is
            // undefined, hence the substitute text.
            disks.push_back(std::string(d.node) + " " + std::to_string(d.mode) + " " +
                            (d.fileName != NULL ? d.fileName : "(none)"));
        }
        EXPECT_EQ(c.disks, disks) << c.name;
        ASSERT_EQ(12, g.info->mruCount) << c.name;
        for (int i = 0; i < 12; i++) {
            EXPECT_EQ(100 + i, g.info->mru[i]) << c.name << " mru" << i;
        }
    }
}

// A descriptor without entries (empty, or comments only) reads as the same record whether the
// record is opened to read or to write; the one opened to write takes the configuration's
// clone list into the descriptor it writes.
TEST(SnapshotConfigInfo, AnEmptyDescriptorReadsAlikeInEveryMode)
{
    // The first is a file of no bytes, the second has bytes but no entries; both must give the
    // same defaults.
    const char *descriptors[] = {"", "# nothing here\n"};
    const int modes[] = {SNAPSHOT_OPEN_READ, SNAPSHOT_OPEN_LOCK_READ, SNAPSHOT_OPEN_LOCK_WRITE};
    for (const char *descriptor : descriptors) {
        for (int mode : modes) {
            VMBundle vm;
            vm.writeConfig("numCloneOf = \"2\"\ncloneOf0 = \"/p/a.rux\"\ncloneOf1 = \"/p/b.rux\"\n"
                           "checkpoint.vmState = \"\"\n");
            vm.writeDescriptor(descriptor);
            InfoGuard g;
            ASSERT_EQ(0u, TypeOf(vm.read(mode, &g.info))) << mode;
            SnapshotConfigInfo *info = g.info;
            EXPECT_STREQ("1", info->snapshotVersion) << mode;
            EXPECT_EQ(0, info->lastUID) << mode;
            EXPECT_FALSE(info->needConsolidate) << mode;
            EXPECT_EQ(nullptr, info->sentinels) << mode;
            EXPECT_EQ(info->root, info->current) << mode;
            EXPECT_EQ(nullptr, info->root->firstChild) << mode;
            ASSERT_EQ(4, info->mruCount) << mode;
            for (int i = 0; i < 4; i++) {
                EXPECT_EQ(0, info->mru[i]) << mode;
            }
            std::vector<std::string> clones;
            // The list is walked from its head, so the comparison checks the order of cloneOf0 and
            // cloneOf1 as well as their text.
            for (SnapshotStringList *l = info->cloneOf; l != NULL; l = l->next) {
                clones.push_back(l->str);
            }
            EXPECT_EQ(std::vector<std::string>({"/p/a.rux", "/p/b.rux"}), clones) << mode;
            if (mode == SNAPSHOT_OPEN_LOCK_WRITE) {
                ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoWrite(info)));
                std::string written = ReadFile(vm.vmsd());
                EXPECT_NE(std::string::npos, written.find("cloneOf1 = \"/p/b.rux\"")) << written;
            }
        }
    }
}

// Only a regular file's size tells a descriptor is empty: a pipe's is 0 whatever it holds. A
// record opened to read loads a descriptor that is a pipe, and refuses it as it cannot be read
// from its start, rather than taking it for an empty one.
TEST(SnapshotConfigInfo, ADescriptorThatIsAPipeIsLoadedNotTakenAsEmpty)
{
    for (int mode : {SNAPSHOT_OPEN_READ, SNAPSHOT_OPEN_LOCK_READ}) {
        VMBundle vm;
        vm.writeConfig("");
        ASSERT_EQ(0, mkfifo(vm.vmsd().c_str(), 0600));
        // A writer of our own, so that the open does not wait for one.
        int writer = open(vm.vmsd().c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_LE(0, writer);
        const std::string held = "snapshot.lastUID = \"5\"\n";
        // So few bytes fit in an empty pipe at once, so the nonblocking write takes them whole or
        // fails.
        ASSERT_EQ((ssize_t)held.size(), write(writer, held.data(), held.size()));
        LogCapture log;
        InfoGuard g;
        // This error shows that a load was attempted. Had the pipe been taken for an empty file,
        // the read would have succeeded with lastUID 0 and the 5 held in the pipe would have been
        // lost silently.
        EXPECT_EQ((uint32)SNAPSHOTERR_DICTIONARY, TypeOf(vm.read(mode, &g.info))) << mode;
        EXPECT_EQ(nullptr, g.info) << mode;
        EXPECT_TRUE(log.contains("Unable to load dict from '" + vm.vmsd() + "'")) << log.text();
        // Closed only after the read: once the last descriptor of a pipe is gone its bytes are
        // discarded, and a later blocking open for reading would wait for a writer.
        close(writer);
    }
}

// Keys of every length name their entries, those longer than the accessors' room for a key
// as well as those that fit it.
TEST(SnapshotConfigAccess, KeysOfAnyLengthNameTheirEntries)
{
    // The suffixes ".7" and ".n" add two characters, so the keys are 3, 122, 128, 129, 130 and 302
    // characters long.
    for (size_t length : {1u, 120u, 126u, 127u, 128u, 300u}) {
        SCOPED_TRACE(length);
        // Starts out clean, so the check on dirty below proves that the setters raise it.
        SnapshotConfigDict d = {Dictionary_Create(), FALSE};
        std::string name(length, 'k');
        SnapshotConfigSetString("v", &d, NULL, "%s.%d", name.c_str(), 7);
        SnapshotConfigSetLong(5, &d, 0, "%s.n", name.c_str());
        EXPECT_TRUE(d.dirty);
        // Looks the entry up under the whole key, past the snapshot accessors. If setter and
        // getter both cut a long key at the same place, they would agree with each other and only
        // this lookup would notice.
        char *stored = Dict_GetString(d.dict, NULL, "%s", (name + ".7").c_str());
        EXPECT_STREQ("v", stored);
        free(stored);
        EXPECT_EQ(5, Dict_GetLong(d.dict, 0, "%s", (name + ".n").c_str()));
        char *read = SnapshotConfigGetString(&d, NULL, "%s.%d", name.c_str(), 7);
        EXPECT_STREQ("v", read);
        free(read);
        EXPECT_EQ(5, SnapshotConfigGetLong(&d, 0, "%s.n", name.c_str()));
        Dictionary_Free(d.dict);
    }
}

TEST(SnapshotConfigInfo, WritesReplaceTheFilesWhole)
{
    VMBundle vm;
    vm.writeConfig("");
    vm.writeDescriptor(kTwoSnapshots);
    // A second name for the old descriptor keeps the old bytes when the file is replaced.
    std::string oldName = vm.path("old.vmsd");
    ASSERT_EQ(0, link(vm.vmsd().c_str(), oldName.c_str()));
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_LOCK_WRITE, &g.info)));
    // Takes out snapshot 2, the child of snapshot 1. It was the current one, so current has to be
    // pointed at a node still in the tree before the record is written.
    SnapshotTreeIntRemove(g.info->root->firstChild->firstChild);
    g.info->current = g.info->root;
    ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoWrite(g.info)));
    // The old name still shows two snapshots, so the write made a new file and moved it into
    // place. Writing into the existing file would have changed both names, and a reader could have
    // met it half written.
    EXPECT_EQ(kTwoSnapshots, ReadFile(oldName));
    EXPECT_NE(std::string::npos, ReadFile(vm.vmsd()).find("snapshot.numSnapshots = \"1\""));
}

// The lock lasts as long as the first record, which stays in scope throughout. SNAPSHOT_OPEN_READ
// takes no part in the locking and succeeds beside the writer, while a second writer fails at once
// with FILEIO_LOCK_FAILED.
TEST(SnapshotConfigInfo, ASecondWriterIsLockedOutWhileAReaderStillReads)
{
    VMBundle vm;
    vm.writeConfig("");
    vm.writeDescriptor(kTwoSnapshots);
    InfoGuard first;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_LOCK_WRITE, &first.info)));
    InfoGuard second;
    SnapshotError err = vm.read(SNAPSHOT_OPEN_LOCK_WRITE, &second.info);
    EXPECT_EQ((uint32)SNAPSHOTERR_FILEIO, TypeOf(err));
    EXPECT_EQ(FILEIO_LOCK_FAILED, SNAPSHOT_ERROR_CODE(err));
    InfoGuard reader;
    EXPECT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &reader.info)));
}

// The second record is built from the two texts alone, without a path, so vmPath and vmName have
// to travel inside them.
TEST(SnapshotConfigInfo, BuffersCarryTheRecordToAnotherReader)
{
    VMBundle vm;
    vm.writeConfig(kOneDisk);
    vm.writeDescriptor(kTwoSnapshots);
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_LOCK_READ, &g.info)));
    char *vmText = NULL, *vmsdText = NULL;
    size_t vmLen = 0, vmsdLen = 0;
    ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoWriteToBuffers(g.info, &vmText, &vmLen, &vmsdText,
                                                          &vmsdLen)));
    InfoGuard copy;
    // The lengths are not passed on, so the reader depends on both texts ending in a null
    // character.
    ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoReadFromBuffers(vmText, vmsdText, &copy.info)));
    EXPECT_STREQ(g.info->vmPath, copy.info->vmPath);
    EXPECT_STREQ("vm", copy.info->vmName);
    EXPECT_EQ(3, copy.info->lastUID);
    EXPECT_EQ(2, copy.info->current->uid);
    // The current disks do not travel: the source record has ide0:0, the copy has none.
    EXPECT_EQ(0, copy.info->currentState->numDisks);
    free(vmText);
    free(vmsdText);
}

// Removing a node puts its children where it stood among its siblings. The large shapes at the end
// guard against recursion, both by depth and along siblings.
TEST(SnapshotTreeInt, RemovePutsChildrenInPlaceAndWalksNeedNoStack)
{
    SnapshotTreeInt *root = SnapshotTreeIntNew();
    SnapshotTreeInt *a = SnapshotTreeIntAddChild(root);
    a->uid = 1;
    SnapshotTreeInt *b = SnapshotTreeIntAddChild(root);
    b->uid = 2;
    SnapshotTreeIntAddChild(a)->uid = 3;
    SnapshotTreeIntAddChild(a)->uid = 4;
    SnapshotTreeIntAddChild(b)->uid = 5;
    std::vector<int> order;
    // The lambda captures nothing, so it converts to a plain function pointer; the vector reaches
    // it through the data argument.
    auto collect = [](SnapshotTreeInt *n, void *data) {
        ((std::vector<int> *)data)->push_back(n->uid);
        return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    };
    SnapshotTreeIntIterate(root, collect, &order);
    // The walk visits a node, then its later siblings with all that is below them, and only then
    // its own children. From 1 it goes on to 2 and 2's child 5, and comes back for 3 and 4.
    // Parents still precede their children, which the descriptor's format requires.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 5, 3, 4}), order);
    SnapshotTreeIntRemove(a);
    order.clear();
    SnapshotTreeIntIterate(root, collect, &order);
    // Nodes 3 and 4 have taken the place of 1, ahead of 2, and hang directly below the root.
    EXPECT_EQ((std::vector<int>{0, 3, 4, 2, 5}), order);
    EXPECT_EQ(root, SnapshotTreeIntFind(root, 4)->parent);
    EXPECT_EQ(nullptr, SnapshotTreeIntFind(root, 1));

    // A deep chain and a wide one.
    SnapshotTreeInt *deep = b;
    // A walk that called itself for each level would need 100000 nested calls here and could run
    // out of stack. The UIDs run from 1000 to 100999, clear of those used below.
    for (int i = 0; i < 100000; i++) {
        deep = SnapshotTreeIntAddChild(deep);
        deep->uid = 1000 + i;
    }
    SnapshotTreeInt *wide = SnapshotTreeIntAddChild(root);
    // Siblings are appended through a pointer to the last link, at a constant cost each. Linking
    // by hand means that parent must be set by hand too.
    SnapshotTreeInt **tail = &wide->nextSibling;
    for (int i = 0; i < 100000; i++) {
        *tail = SnapshotTreeIntNew();
        (*tail)->parent = root;
        (*tail)->uid = 500000 + i;
        tail = &(*tail)->nextSibling;
    }
    EXPECT_EQ(deep, SnapshotTreeIntFind(root, 1000 + 99999));
    // Freeing must cope with both shapes as well, not just the search.
    SnapshotTreeIntFree(root);
}

// Encrypted VMs: a data key in the configuration locks the descriptor.
TEST(SnapshotConfigInfo, DataKeyLocksTheDescriptorAndNewKeysKeepTheOld)
{
    std::string keyText;
    // Only the key's text is needed for the configuration, so the key object is released at once.
    CryptoKey_Free(snaptest::NewDataKey(&keyText));
    VMBundle vm;
    vm.writeConfig("dataFileKey = \"" + keyText + "\"\n");
    {
        InfoGuard g;
        ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_LOCK_WRITE, &g.info)));
        ASSERT_NE(nullptr, g.info->dataKey);
        EXPECT_EQ(1u, KeySafeUserRing_GetNumKeys(g.info->allDataKeys));
        // Gives the write a value to store that can be looked for, both in the file's raw text and
        // after the next read.
        g.info->lastUID = 5;
        ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoWrite(g.info)));
    }
    std::string vmsd = ReadFile(vm.vmsd());
    // The entry's name must not be legible in the file; the contents sit under encryption.data
    // instead.
    EXPECT_EQ(std::string::npos, vmsd.find("lastUID")) << vmsd;
    EXPECT_NE(std::string::npos, vmsd.find("encryption.data"));
    {
        InfoGuard g;
        ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_LOCK_WRITE, &g.info)));
        EXPECT_EQ(5, g.info->lastUID);
        // The former data key moves to the ancestor ring and a new one takes its place, so all
        // keys together number two. The old key is kept because data locked with it may still be
        // around.
        ASSERT_EQ(0u, TypeOf(SnapshotConfigGenNewDataKeys(g.info)));
        EXPECT_EQ(1u, KeySafeUserRing_GetNumKeys(g.info->ancestorDataKeys));
        EXPECT_EQ(2u, KeySafeUserRing_GetNumKeys(g.info->allDataKeys));
        g.info->lastUID = 6;
        ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoWrite(g.info)));
    }
    std::string cfg = ReadFile(vm.cfg());
    EXPECT_NE(std::string::npos, cfg.find("ancestorDataFileKeys = "));
    InfoGuard g;
    // A fresh read proves that the configuration and the descriptor were written with matching
    // keys: the new key opens the descriptor, and the older one is back in the ring.
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    EXPECT_EQ(6, g.info->lastUID);
    EXPECT_EQ(2u, KeySafeUserRing_GetNumKeys(g.info->allDataKeys));

    // The descriptor of another key cannot be read.
    std::string other = cfg;
    // The search minds case, so it does not stop at ancestorDataFileKeys. The erase below takes
    // the whole line with its newline, and the ancestor keys stay in the file.
    size_t at = other.find("dataFileKey = ");
    other.erase(at, other.find('\n', at) - at + 1);
    vm.write("vm.rux", other);
    InfoGuard locked;
    // The ancestor keys do not help, because the descriptor was last written under the new key.
    // The failure surfaces as a dictionary error, not as an empty tree.
    EXPECT_EQ((uint32)SNAPSHOTERR_DICTIONARY, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &locked.info)));
}

}  // namespace
