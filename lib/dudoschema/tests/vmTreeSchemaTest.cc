/*
 * Declares a whole VM element from one table of rows and compares the result with literal
 * expectations: node counts, types, defaults, flags, enumeration tags, one-of alternatives and
 * links. The fixture tests share that table through TreeTest; some look nodes up by schema path in
 * db, the others create elements through ctx and set and read values on them. Paths in the schema
 * use the bare # and ##, while paths of values carry the key of a created element. The tests at
 * the end do without the fixture: they run declarers on their own, or let the table fail at a
 * chosen node and look at what was declared before and after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "schemaTestSupport.h"
#include "vmTreeTables.h"

namespace {

using namespace dudorow;
using namespace schematest;
using ombrix::test::LogCapture;
using Names = std::vector<std::string>;

// clang-format off

// A stand-in for the VM configuration in cfgState/val.
constexpr DudoSchemaRow kConfigRows[] = {
    Str(0, "displayName"),
    Int(0, "memsize", "256"),
};
// Depths in a reused table count from the Use row that pulls it in, so the 0 of displayName
// becomes a child of cfgState/val and gives /vm/#/rux/cfgState/val/displayName. A row added here
// also raises the count of 645 that the size test expects below rux/.
constexpr DudoSchemaTable kConfig("Config", kConfigRows);

// A VM element with its entry nodes and the VM-process subtree in the order the VM tree
// declares them, and the command inputs that reuse the fragments.
constexpr DudoSchemaRow kVMTreeRows[] = {
    Node(0, "vm"),
      Node(1, "#"),
        Use(2, vmtree::kVMState),
        Node(2, "rux"),
          Use(3, vmtree::kRuxIdentity),
          Node(3, "cfgState"),
            Node(4, "val"),
              Use(5, kConfig),
            Use(4, vmtree::kRuxCfgRequest),
          Use(3, vmtree::kRuxExecution),
          Use(3, vmtree::kRuxUSB),
          Use(3, vmtree::kRuxTools),
          Use(3, vmtree::kRuxProcessIds),
          Use(3, vmtree::kRuxCommands),
          Use(3, vmtree::kRuxJobs),
          Use(3, vmtree::kRuxWireless),
          Use(3, vmtree::kRuxHotplug),
          Use(3, vmtree::kRuxStream),
        Use(2, vmtree::kVMDisplay),
        Use(2, vmtree::kVMPresence),
        Node(2, "snapshot"),
          Call(3, DudoSchema_DeclareSnapshotCmds),
        Node(2, "cmd"),
          Flags(3, 7),
          Node(3, "##"),
            OneOf(4, "op"),
              Node(5, "setRawCfgState"),
                Node(6, "in"),
                  Node(7, "val"),
                    Call(8, DudoSchema_DeclareRawConfig),
              Node(5, "setCfgState"),
                Node(6, "in"),
                  Node(7, "ft"),
                    Call(8, DudoSchema_DeclareFTConfig),
              Node(5, "loadPolicySet"),
                Node(6, "in"),
                  Call(7, DudoSchema_DeclarePolicyCmdIn),
        Use(2, vmtree::kVMUser),
};
// The first argument of a row is its depth and decides the parent; the indentation only mirrors
// it. Node(4, "val") after Node(3, "cfgState") and Node(2, "rux") is /vm/#/rux/cfgState/val. Row
// order matters too, because the failure test expects everything after a failing row to be
// missing. Flags(3, 7) stands before the ## row so that the reused fragments below cmd/ come out
// with 7, where rux/rawCfgState/val/ has 1; it must not reach the rows after the block, as
// user/cmd/ is expected at 1 again.
constexpr DudoSchemaTable kVMTree("VMTree", kVMTreeRows);

// clang-format on

const std::string kVM = "/vm/#/";
// Objects at namespace scope are initialised in the order they are defined, so kVM has to stay
// above this line and kRux above kMigrate. Each prefix ends in a slash because the tests append
// the rest of a path directly.
const std::string kRux = kVM + "rux/";
// Expands to /vm/#/rux/migrateState/, a subtree that no row of the table names directly; it comes
// in through one of the rux fragments.
const std::string kMigrate = kRux + "migrateState/";
// The alternatives of a one-of are its children, so an operation follows op/ directly: kCmd +
// "setCfgState/in/ft/" is /vm/#/cmd/##/op/setCfgState/in/ft/.
const std::string kCmd = kVM + "cmd/##/op/";

using VMTreeTest = TreeTest<kVMTree>;

TEST_F(VMTreeTest, EachSubtreeHoldsItsCountOfNodesAndAgainNothingNew)
{
    // Each count takes in intermediate and # nodes but not the prefix itself: rawCfgState/val/ has
    // all/, all/#/, all/#/key/ and all/#/value/, which makes 4. Subtrees nest, so a node added
    // below migrateState/ changes both its 103 and the 645 of rux/. The two snapshot/ counts
    // differ by one, 43 against 42, because only the one below rux/ has powerOffActionEnabled.
    ExpectSizes(db, {
                        {kVM + "status/", 9},
                        {kVM + "led/", 9},
                        {kVM + "user/", 26},
                        {kRux + "ft/cfg/", 11},
                        {kRux + "rawCfgState/val/", 4},
                        {kCmd + "loadPolicySet/in/", 2},
                        {kRux + "execState/", 27},
                        {kRux + "usbDev/", 19},
                        {kRux + "usbCmd/", 64},
                        {kRux + "guestTools/", 63},
                        {kRux + "upgradeJob/", 17},
                        {kMigrate, 103},
                        {kRux + "snapshot/", 43},
                        {kVM + "snapshot/", 42},
                        {kRux + "testOnly/", 26},
                        {kRux + "policy/", 32},
                        {kRux + "hotplug/", 29},
                        {kRux, 645},
                    });
    // Table rows and fragments have to be idempotent: a second run over the finished tree must be
    // accepted and leave it as it was.
    ExpectRedeclarationChangesNothing();
}

TEST_F(VMTreeTest, NodesHaveTheirTypesAndDefaults)
{
    // Defaults are compared as text. The INT and BOOL nodes listed have a concrete one, while the
    // STR, XREF and BINARY nodes are expected with "(null)". Neighbours that look alike can
    // differ, which is why both are listed: migrateState/cancel is an INT, but cmd/##/cancel and
    // lastStatus/cancel are BOOL.
    ExpectTypedNodes(
        db, {
                {kVM + "host/", DUDO_TYPE_XREF, "(null)"},
                {kVM + "present/", DUDO_TYPE_BOOL, "0"},
                {kVM + "ruxMounted/", DUDO_TYPE_BOOL, "0"},
                {kVM + "ruxDisconnectError/", DUDO_TYPE_BOOL, "0"},
                {kVM + "busyOp/", DUDO_TYPE_STR, "(null)"},
                {kVM + "status/busy/progress/", DUDO_TYPE_INT, "0"},
                {kVM + "msg/status/#/text/", DUDO_TYPE_STR, "(null)"},
                {kVM + "user/cmd/##/op/check/out/valid/", DUDO_TYPE_BOOL, "0"},
                {kRux + "cfgVersion/", DUDO_TYPE_INT, "1"},
                {kRux + "chkptState/val/item/#/present/", DUDO_TYPE_BOOL, "1"},
                {kRux + "chkptState/val/item/#/ix/", DUDO_TYPE_INT, "-1"},
                {kRux + "execState/req/#/param/keepStdio/", DUDO_TYPE_BOOL, "1"},
                {kRux + "ft/role/", DUDO_TYPE_INT, "-1"},
                {kRux + "runtimeState/dev/#/class/nic/emulation/ruxnet3/upt/", DUDO_TYPE_BOOL, "0"},
                {kRux + "pid/", DUDO_TYPE_INT, "-1"},
                {kRux + "usbCmd/##/op/connectByPattern/in/sticky/", DUDO_TYPE_BOOL, "1"},
                {kRux + "usbCmd/##/op/connectByPattern/out/status/", DUDO_TYPE_INT, "-1"},
                {kRux + "guestTools/installStatus/", DUDO_TYPE_INT, "0"},
                {kRux + "guestTools/installError/", DUDO_TYPE_INT, "0"},
                {kRux + "guestTools/installState/val/initiated/prompt/", DUDO_TYPE_BOOL, "1"},
                {kRux + "plm/#/#/values/valarray/", DUDO_TYPE_BINARY, "(null)"},
                {kRux + "mstat/#/#/value/", DUDO_TYPE_INT, "0"},
                {kRux + "backgroundJob/#/progress/", DUDO_TYPE_INT, "-1"},
                {kRux + "policy/cmd/##/op/recordSnapshotUID/in/uid/", DUDO_TYPE_INT, "-1"},
                {kRux + "policy/cmd/##/op/setMvdiPolicies/in/usbAllowed/", DUDO_TYPE_BOOL, "1"},
                // Snapshot commands: three return an identifier.
                {kRux + "snapshot/cmd/##/op/take/in/saveDeviceState/", DUDO_TYPE_BOOL, "1"},
                {kRux + "snapshot/cmd/##/op/take/out/snapshotUID/", DUDO_TYPE_INT, "0"},
                {kRux + "snapshot/cmd/##/op/fork/out/snapshotUID/", DUDO_TYPE_INT, "0"},
                {kRux + "snapshot/cmd/##/op/startLogging/out/snapshotUID/", DUDO_TYPE_INT, "0"},
                {kRux + "snapshot/cmd/##/op/fork/in/disconnectRemovable/", DUDO_TYPE_BOOL, "0"},
                {kRux + "snapshot/stunned/", DUDO_TYPE_BOOL, "0"},
                // Migration: the two directions differ, and so do the two cancels.
                {kMigrate + "cmd/##/op/to/in/resumeDuringPageIn/", DUDO_TYPE_BOOL, "0"},
                {kMigrate + "cmd/##/op/from/in/resumeDuringPageIn/", DUDO_TYPE_BOOL, "1"},
                {kMigrate + "cmd/##/op/to/in/disk/#/adapter/", DUDO_TYPE_INT, "-1"},
                {kMigrate + "cmd/##/op/from/in/hardwareReconfig/", DUDO_TYPE_INT, "0"},
                {kMigrate + "cancel/", DUDO_TYPE_INT, "0"},
                {kMigrate + "cmd/##/cancel/", DUDO_TYPE_BOOL, "0"},
                {kMigrate + "lastStatus/id/", DUDO_TYPE_INT, "-1"},
                {kMigrate + "lastStatus/cancel/", DUDO_TYPE_BOOL, "0"},
                // Fragments.
                {kRux + "ft/cfg/generation/", DUDO_TYPE_INT, "0"},
                {kRux + "ft/cfg/secondary/#/enabled/", DUDO_TYPE_BOOL, "0"},
                {kRux + "ft/cfg/secondary/#/valid/", DUDO_TYPE_BOOL, "0"},
                {kRux + "ft/cfg/uuid/", DUDO_TYPE_STR, "(null)"},
                {kRux + "rawCfgState/val/all/#/value/", DUDO_TYPE_STR, "(null)"},
                {kCmd + "loadPolicySet/in/koruSession/", DUDO_TYPE_STR, "(null)"},
            });
    // The pattern of a link counts its steps from the link node itself. From /vm/#/host/ one step
    // up is the VM element, two are /vm/ and three are the root, so the target is /host2/#.
    EXPECT_EQ("../../../host2/#", SchemaOf(db, kVM + "host/").xref);
    // One step up from execState/new/ is execState/, so the link can only name an element of the
    // req/ list beside it.
    EXPECT_EQ("../req/#", SchemaOf(db, kRux + "execState/new/").xref);
}

// The description of a USB device is the same at each of its four places; only the flags
// follow the place.
TEST_F(VMTreeTest, TheUSBDeviceDescriptionIsAlikeAtEachPlace)
{
    // Paths here are relative to a place, and each of the nine fields is looked up at each of the
    // four places, 36 lookups in all. A field that is added to the description but not to this
    // list goes unnoticed here, though the counts of usbDev/ and usbCmd/ would change.
    const std::vector<TypedNode> fields = {
        {"id/", DUDO_TYPE_INT, "0"},
        {"family/", DUDO_TYPE_INT, "0"},
        {"speed/", DUDO_TYPE_INT, "0"},
        {"vid/", DUDO_TYPE_INT, "0"},
        {"pid/", DUDO_TYPE_INT, "0"},
        {"description/", DUDO_TYPE_STR, "(null)"},
        {"physPath/", DUDO_TYPE_STR, "(null)"},
        {"name/", DUDO_TYPE_STR, "(null)"},
        {"flags/", DUDO_TYPE_INT, "0"},
    };
    // The number is the flags value expected of the fields at that place, not only of the place
    // itself: 1 in the device list, 7 inside the commands, whether the description is an input or
    // an output.
    const FlaggedNode places[] = {
        {kRux + "usbDev/#/", 1},
        {kRux + "usbCmd/##/op/connectByPattern/out/", 7},
        {kRux + "usbCmd/##/op/disconnectByPattern/out/", 7},
        {kRux + "usbCmd/##/op/smartCardEmulation/in/", 7},
    };
    for (const FlaggedNode &place : places) {
        // The assertions below print only the field, which is the same at each place, so the trace
        // adds the place to a failure message.
        SCOPED_TRACE(place.path);
        for (const TypedNode &field : fields) {
            SchemaNode node = SchemaOf(db, place.path + field.path);
            // A missing node ends the test here, so that type, default and flags are not judged
            // from a failed lookup. The checks after it only record a mismatch and let the
            // remaining fields run.
            ASSERT_EQ(DUDO_S_OK, node.ret) << field.path;
            EXPECT_EQ(field.type, node.type) << field.path;
            EXPECT_EQ(field.defaultValue, node.defaultValue) << field.path;
            EXPECT_EQ(place.flags, node.flags) << field.path;
        }
    }
}

TEST_F(VMTreeTest, FragmentsAndRequestCopiesRepeatTheirSubtrees)
{
    // Each entry pairs a subtree with its repetition; the 7 fits the second path, since
    // rawCfgState/val/all/#/key/ is expected at 1 but its counterpart below setRawCfgState at 7. A
    // node added to one side only, for example to rawCfgState/val/ but not to its request copy,
    // breaks the pair. The last entry compares two operations with each other rather than a value
    // with its copy.
    ExpectLikeSubtrees(
        db,
        {
            {kRux + "ft/cfg/", kCmd + "setCfgState/in/ft/", 7},
            {kRux + "rawCfgState/val/", kCmd + "setRawCfgState/in/val/", 7},
            {kRux + "rawCfgState/val/", kRux + "rawCfgState/req/#/val/", 7},
            {kRux + "cfgState/val/", kRux + "cfgState/req/#/val/", 7},
            {kRux + "guestTools/installState/val/", kRux + "guestTools/installState/req/#/val/", 7},
            {kRux + "testOnly/cmd/##/op/hotAdd/", kRux + "testOnly/cmd/##/op/hotRemove/", 7},
        });
    // The execution state is a single enumeration node without a subtree to walk, so it is
    // compared directly. The request copy has to take over the tags and start at poweredOff, but
    // has flags 7 where execState/val/ itself has 1.
    SchemaNode val = SchemaOf(db, kRux + "execState/val/");
    SchemaNode copy = SchemaOf(db, kRux + "execState/req/#/val/");
    EXPECT_EQ(val.tags, copy.tags);
    EXPECT_EQ("poweredOff", copy.defaultValue);
    EXPECT_EQ(7u, copy.flags);
}

// The snapshot commands declared twice give the same nodes with the same flags; the VM
// process's list has powerOffActionEnabled besides.
TEST_F(VMTreeTest, BothSnapshotCommandListsAreAlikeFlagsIncluded)
{
    const std::string rux = kRux + "snapshot/";
    const std::string vm = kVM + "snapshot/";
    // The walk goes over the list below the VM element because it is the smaller one. Walking the
    // rux/ list instead would ask the other side for powerOffActionEnabled, which it does not
    // have. SchemaBelow yields paths relative to its prefix, so the same text can be appended to
    // both.
    for (const std::string &node : SchemaBelow(db, vm)) {
        SchemaNode a = SchemaOf(db, vm + node);
        SchemaNode b = SchemaOf(db, rux + node);
        // Only the rux/ side needs this check, since the name was just listed from the other one.
        // Without it a missing node would be reported as three separate mismatches.
        ASSERT_EQ(DUDO_S_OK, b.ret) << node;
        EXPECT_EQ(a.type, b.type) << node;
        EXPECT_EQ(a.defaultValue, b.defaultValue) << node;
        // Equal flags in both places mean that the two grafts hand the command declarer the same
        // flags: stunned/ follows its graft, so a different value before one of the calls would
        // show up here.
        EXPECT_EQ(a.flags, b.flags) << node;
    }
}

TEST_F(VMTreeTest, FlagsFollowTheBlocksAndTheDeclarersThatLeaveThem)
{
    // Many entries stand at the edges of a block, where a flags value could leak into a sibling or
    // fail to reach a child. Below rux/, for example, the rows run in the order
    // snapshot/cmd/##/status/ at 1, stunned/ at 1, powerOffActionEnabled/ at 7 and
    // replay/unsupportedReason/ back at 1. When a row is moved, its flags can change although its
    // own text does not. keyLocatorCache/ is the single entry at 0.
    ExpectFlags(db, {
                        // The VM element.
                        {kVM + "host/", 1},
                        {kVM + "status/busy/allowCancel/", 1},
                        {kVM + "status/busy/cancel/", 7},
                        {kVM + "status/busy/progress/", 1},
                        {kVM + "vmhsBusy/#/cmdName/", 1},
                        {kVM + "user/cmd/", 1},
                        {kVM + "user/cmd/##/op/set/in/cipher/null/", 7},
                        {kVM + "user/cmd/##/user/", 7},
                        {kVM + "user/cmd/##/status/", 1},
                        {kVM + "user/username/", 1},
                        {kVM + "busyOp/type/", 1},
                        {kVM + "keyLocatorCache/", 0},
                        // Identity and state.
                        {kRux + "readOnlyCfg/", 1},
                        {kRux + "localMksOwner/", 7},
                        {kRux + "gosInstalledStatus/", 1},
                        {kRux + "connections/#/source/", 1},
                        {kRux + "allowHeadless/", 7},
                        {kRux + "autodetect/#/hostdev/", 7},
                        {kRux + "chkptState/", 1},
                        {kRux + "rawCfgState/val/all/#/key/", 1},
                        {kCmd + "setRawCfgState/in/val/all/#/key/", 7},
                        {kRux + "rawCfgState/req/#/param/cmdPath/", 7},
                        {kRux + "cfgState/req/#/param/remDev/#/connected/", 7},
                        {kRux + "execState/val/", 1},
                        {kRux + "execState/req/#/param/softOption/", 7},
                        {kRux + "execState/new/", 7},
                        {kRux + "ft/", 1},
                        {kRux + "ft/cfg/secondary/#/valid/", 7},
                        {kRux + "ft/cmd/failover/", 7},
                        {kRux + "ft/uuid/", 7},
                        {kRux + "ft/out/needSecondaryReason/", 1},
                        {kRux + "remDev/#/connectState/req/", 7},
                        {kRux + "remDev/#/status/", 1},
                        {kRux + "runtimeState/dev/#/class/memory/hotadd/maxSizeMb/", 1},
                        {kRux + "pid/", 1},
                        // USB.
                        {kRux + "usbDevEvent/", 1},
                        {kRux + "usbCmd/", 1},
                        {kRux + "usbCmd/##/op/usbStorageHotplug/in/readOnly/", 7},
                        {kRux + "usbCmd/##/allowCancel/", 1},
                        // Tools and jobs.
                        {kRux + "guestTools/installState/req/#/cancel/", 7},
                        {kRux + "guestTools/customPath/", 1},
                        {kRux + "guestTools/vmsupport/", 1},
                        {kRux + "guestTools/vmsupport/gStatus/", 7},
                        {kRux + "guestTools/deployPkgState/errorMsg/", 1},
                        {kRux + "guestTools/currentStatus/seamworkActive/", 7},
                        {kRux + "guestTools/backupProtocol/", 1},
                        {kRux + "guestTools/backupProtocol/event/#/value/", 7},
                        {kRux + "guestTools/displayOffEvent/", 1},
                        {kRux + "upgradeJob/", 1},
                        {kRux + "upgradeJob/#/run/", 7},
                        {kRux + "upgradeJob/#/status/progress/", 7},
                        {kRux + "plm/#/#/values/valarray/", 1},
                        {kRux + "backgroundJob/#/allowCancel/", 1},
                        {kRux + "backgroundJob/#/cancel/", 7},
                        {kRux + "security/publicKey/", 1},
                        {kRux + "security/keyLocatorCacheRequest/", 7},
                        {kRux + "security/passwordChangeComplete/succeeded/", 7},
                        {kRux + "wirelessIcon/iconClicked/", 1},
                        {kRux + "stream/rcSize/", 1},
                        // Migration: 7 from its graft down, the status parts 1.
                        {kMigrate, 1},
                        {kMigrate + "cmd/", 7},
                        {kMigrate + "cmd/##/op/to/in/srcIp/", 7},
                        {kMigrate + "cmd/##/status/", 1},
                        {kMigrate + "cancel/", 7},
                        {kMigrate + "status/to/state/", 7},
                        {kMigrate + "lastStatus/cancel/", 7},
                        {kMigrate + "lastStatus/status/", 1},
                        // Snapshot commands: nothing restored, stunned at the graft's flags.
                        {kRux + "snapshot/cmd/", 1},
                        {kRux + "snapshot/cmd/##/", 7},
                        {kRux + "snapshot/cmd/##/op/fork/in/clones/#/cfgFile/", 7},
                        {kRux + "snapshot/cmd/##/status/", 1},
                        {kRux + "snapshot/stunned/", 1},
                        {kRux + "snapshot/powerOffActionEnabled/", 7},
                        {kRux + "replay/unsupportedReason/", 1},
                        // The test, policy and hot-plug lists.
                        {kRux + "testOnly/cmd/", 1},
                        {kRux + "testOnly/cmd/##/op/hotRemove/in/name/", 7},
                        {kRux + "policy/cmd/##/op/setMvdiPolicies/in/destroyOnCheckin/", 7},
                        {kRux + "policy/cmd/##/status/error/errMsg/", 1},
                        {kRux + "hotplug/", 1},
                        {kRux + "hotplug/##/op/deviceAdd/in/options/#/value/", 7},
                        {kRux + "hotplug/##/status/", 1},
                    });
}

TEST_F(VMTreeTest, EnumerationsHoldTheirTagsInOrder)
{
    // The outgoing direction has ready where the incoming one, spelled out below, has init and
    // waiting; the other names are shared, so the two lists are easily confused.
    const Names outgoing = {"none", "ready", "precopy", "checkpt"};
    // An entry holds the path, the complete tags in declared order and the default. The default
    // need not be the first tag: vmstate starts at undefined, the last of six, and the priority of
    // an incoming migration at none, the last of three. Inserting a tag in the middle fails here
    // even if no default changes.
    ExpectEnums(
        db,
        {
            {kVM + "vmstate/",
             {"offline", "launch", "mount", "online", "unmount", "undefined"},
             "undefined"},
            {kVM + "led/dev/#/state/", {"off", "on", "disconnected"}, "off"},
            {kVM + "led/dev/#/type/",
             {"generic", "floppy", "disk", "cdrom", "scsi", "serial", "parallel", "nic", "usb",
              "sound", "ssl"},
             "generic"},
            {kVM + "busyOp/type/", {"none", "state", "job"}, "none"},
            {kRux + "productCompatibility/", {"hosted", "tarn"}, "hosted"},
            {kRux + "type/", {"unknown", "trq", "hollin", "tarn"}, "unknown"},
            {kRux + "connections/#/source/", {"authd", "vncport", "unknown"}, "authd"},
            {kRux + "execState/req/#/param/softOption/", {"default", "hard", "soft"}, "default"},
            {kRux + "ft/out/needSecondaryReason/",
             {"starting", "divergence", "reset", "disconnected", "partial_hw_failure",
              "user_initiated"},
             "starting"},
            {kRux + "remDev/#/connectState/req/#/val/",
             {"disconnected", "connected"},
             "disconnected"},
            {kRux + "remDev/#/status/",
             {"untried", "present", "recoverableError", "unrecoverableError"},
             "untried"},
            {kRux + "usbCmd/##/op/usbStorageHotplug/in/deviceType/", {"disk", "cdrom"}, "disk"},
            {kRux + "guestTools/versionStatus/",
             {"noTools", "oldTools", "ok", "notAvailable", "unmanaged", "unknown"},
             "unknown"},
            {kRux + "replay/unsupportedReason/",
             {"none", "unsupportedProduct", "vsmp", "unsupportedCPU", "unsupportedGuestOS",
              "notConfigured", "HVNotEnabled", "no64bitGuestOnCPUType",
              "unsupportedGuestOSForCPUType", "apicDisabled", "conflictingOptions", "HVNotUsable"},
             "none"},
            {kRux + "policy/cmd/##/op/recordSnapshotUID/in/type/",
             {"drover", "reimage", "crypto"},
             "drover"},
            {kRux + "policy/cmd/##/op/setMvdiPolicies/in/disksReplicated/",
             {"user", "system", "systemAndUser"},
             "systemAndUser"},
            {kMigrate + "cmd/##/op/from/in/priority/", {"high", "low", "none"}, "none"},
            {kMigrate + "status/to/state/", outgoing, "none"},
            {kMigrate + "status/from/state/",
             {"none", "init", "waiting", "precopy", "checkpt"},
             "none"},
            {kMigrate + "lastStatus/type/", {"none", "to", "from", "upgrade"}, "none"},
        });
}

TEST_F(VMTreeTest, OneOfNodesOfferExactlyTheirAlternatives)
{
    // The alternatives are listed alphabetically, not in declared order: user/cmd has check, set,
    // unset here and set, unset, check in the command test. A new alternative has to be put in its
    // sorted place. Note that connectState/val of a USB device is a one-of, while the request
    // value of remDev with the same two names is an enumeration.
    ExpectOneOfs(db, {
                         {kVM + "status/", {"busy", "running", "stopped", "waitingForInput"}},
                         {kVM + "user/cmd/##/op/", {"check", "set", "unset"}},
                         {kVM + "user/cmd/##/op/set/in/cipher/", {"null"}},
                         {kRux + "runtimeState/dev/#/class/", {"memory", "nic"}},
                         {kRux + "runtimeState/dev/#/class/nic/emulation/",
                          {"e1000", "ruxnet", "ruxnet3", "vlance"}},
                         {kRux + "usbDev/#/connectState/val/", {"connected", "disconnected"}},
                         {kRux + "usbCmd/##/op/",
                          {"connectByPattern", "disconnectByPattern", "getPersistentPatterns",
                           "smartCardEmulation", "usbStorageHotplug"}},
                         {kRux + "guestTools/installState/val/", {"initiated", "none"}},
                         {kRux + "snapshot/cmd/##/op/",
                          {"consolidate", "fork", "goLive", "startLogging", "stopLogging", "stun",
                           "take", "unstun"}},
                         {kMigrate + "cmd/##/op/", {"cancel", "from", "start", "to", "upgrade"}},
                         {kMigrate + "status/", {"from", "to", "upgrade"}},
                         {kRux + "testOnly/cmd/##/op/", {"hotAdd", "hotRemove"}},
                         {kRux + "policy/cmd/##/op/", {"recordSnapshotUID", "setMvdiPolicies"}},
                         {kRux + "hotplug/##/op/", {"deviceAdd", "deviceRemove", "memory", "vcpu"}},
                     });
}

TEST_F(VMTreeTest, ValuesOutsideANodesTypeOrTagsAreRefused)
{
    // NewElement returns the path of the created element with its key and a closing slash, so that
    // relative paths can be appended as they are.
    const std::string vm = NewElement(ctx, "/vm/#");
    const std::string rux = vm + "rux/";
    // Each entry gives a value that must be taken and one that must be refused. Tags are compared
    // with their case, so Tarn and hvNotUsable fail although tarn and HVNotUsable are tags. A BOOL
    // refuses both yes and 2, and migrateState/cancel takes 1 but not true because it is an INT.
    ExpectValueChecks(ctx, {
                               {vm + "vmstate", "online", "paused"},
                               {vm + "present", "1", "yes"},
                               {rux + "type", "hollin", "other"},
                               {rux + "productCompatibility", "tarn", "Tarn"},
                               {rux + "pid", "4242", "many"},
                               {rux + "execState/val", "suspended", "paused"},
                               {rux + "replay/unsupportedReason", "HVNotUsable", "hvNotUsable"},
                               {rux + "migrateState/cancel", "1", "true"},
                               {rux + "migrateState/lastStatus/type", "upgrade", "back"},
                               {rux + "snapshot/stunned", "1", "2"},
                           });
    // A one-of takes the name of one of its alternatives, and no other text.
    ExpectSets(ctx, vm,
               {
                   {"status", "paused", DUDO_E_TYPE_MISMATCH},
                   {"status", "busy", DUDO_S_OK},
                   {"status/busy/op", "snapshot", DUDO_S_OK},
                   {"rux/runtimeState/dev/#d0/class", "cpu", DUDO_E_TYPE_MISMATCH},
                   {"rux/runtimeState/dev/#d0/class", "nic", DUDO_S_OK},
                   {"rux/runtimeState/dev/#d0/class/nic/emulation", "ruxnet3", DUDO_S_OK},
                   {"rux/runtimeState/dev/#d0/class/nic/emulation/ruxnet3/upt", "1", DUDO_S_OK},
               });
    // The refused paused came before the accepted busy, so the node holds the later choice.
    EXPECT_EQ("busy", Get(vm + "status"));
    // Nothing has set cancel. It reads its default once busy is the chosen alternative.
    EXPECT_EQ("0", Get(vm + "status/busy/cancel"));
}

// Each command list takes exactly its operations.
TEST_F(VMTreeTest, CommandListsTakeExactlyTheirOperations)
{
    // The unknown names are close to real ones on purpose: null is an alternative elsewhere, below
    // user/cmd/##/op/set/in/cipher/, and hotplug is the name of a neighbouring list. They show
    // that a list does not accept a name merely because the tree knows it.
    const struct {
        std::string list;
        Names ops;
        const char *unknown;
    } lists[] = {
        {"rux/snapshot/cmd",
         {"take", "consolidate", "stun", "unstun", "fork", "startLogging", "stopLogging", "goLive"},
         "revert"},
        {"snapshot/cmd",
         {"take", "consolidate", "stun", "unstun", "fork", "startLogging", "stopLogging", "goLive"},
         "delete"},
        {"rux/migrateState/cmd", {"to", "from", "start", "cancel", "upgrade"}, "move"},
        {"rux/policy/cmd", {"recordSnapshotUID", "setMvdiPolicies"}, "setPolicies"},
        {"rux/testOnly/cmd", {"hotAdd", "hotRemove"}, "hotplug"},
        {"user/cmd", {"set", "unset", "check"}, "null"},
    };
    const std::string vm = NewElement(ctx, "/vm/#");
    for (const auto &l : lists) {
        // One command element is created for each operation. The returned paths are dropped
        // because only the acceptance of the name matters here.
        for (const std::string &op : l.ops) {
            NewCommand(ctx, vm + l.list, op);
        }
        // The refused name needs an element of its own whose op has not been set. Only then does
        // "<unset>" show that the refusal stored nothing; on one of the commands above, op would
        // still read the earlier operation.
        std::string cmd = NewElement(ctx, vm + l.list + "/##");
        EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(cmd + "op", l.unknown)) << l.list;
        EXPECT_EQ("<unset>", Get(cmd + "op")) << l.list;
    }
    // This list has its command elements directly below hotplug/, without a cmd/ level, so it is
    // checked apart from the others. Here the refused name is tried on an element that already
    // holds memory, so a one-of with a valid choice has to refuse it too.
    std::string hotplug = NewElement(ctx, vm + "rux/hotplug/##");
    EXPECT_EQ(DUDO_S_OK, Set(hotplug + "op", "memory"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(hotplug + "op", "disk"));

    // A command's inputs start at their defaults.
    std::string take = NewCommand(ctx, vm + "rux/snapshot/cmd", "take");
    std::string to = NewCommand(ctx, vm + "rux/migrateState/cmd", "to");
    std::string from = NewCommand(ctx, vm + "rux/migrateState/cmd", "from");
    std::string mvdi = NewCommand(ctx, vm + "rux/policy/cmd", "setMvdiPolicies");
    // The prefix is empty because the four commands live in different lists and each path is
    // already complete. The two migration directions are read side by side since
    // resumeDuringPageIn starts at 0 for to and at 1 for from.
    ExpectReads("", {
                        {take + "in/saveDeviceState", "1"},
                        {take + "out/snapshotUID", "0"},
                        {to + "in/resumeDuringPageIn", "0"},
                        {to + "in/priority", "none"},
                        {from + "in/resumeDuringPageIn", "1"},
                        {mvdi + "in/usbAllowed", "1"},
                        {mvdi + "in/disksReplicated", "systemAndUser"},
                    });
}

// A request to change the execution state: the copied value, its parameters, and the link
// to the newest request, which names a request element and nothing else.
TEST_F(VMTreeTest, AnExecutionStateRequestHoldsItsValueAndParameters)
{
    const std::string exec = NewElement(ctx, "/vm/#") + "rux/execState/";
    // The request is created before anything is set, and its path is exec followed by req/, the
    // key and a slash. The key is cut out of this path further down.
    const std::string req = NewElement(ctx, exec + "req/#");
    // All of these are read before the first set, so they show what a requester gets without
    // filling in anything: keepStdio is on, the other flags are off, and cmdPath has no default
    // and reads "<unset>".
    ExpectReads(req, {
                         {"val", "poweredOff"},
                         {"param/reset", "0"},
                         {"param/startPaused", "0"},
                         {"param/keepStdio", "1"},
                         {"param/softOption", "default"},
                         {"param/lockOut", "0"},
                         {"param/cmdPath", "<unset>"},
                     });
    // These two sets have to succeed before the test goes on, because the read through the link at
    // the end expects this poweredOn.
    ASSERT_EQ(DUDO_S_OK, Set(req + "val", "poweredOn"));
    ASSERT_EQ(DUDO_S_OK, Set(req + "param/softOption", "soft"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(req + "param/softOption", "gentle"));
    // The request has a value node of its own; writing poweredOn there must leave the current
    // state as it was.
    EXPECT_EQ("poweredOff", Get(exec + "val"));

    // For a request at exec + "req/#k/" the offset skips exec and the four characters of req/,
    // leaving "#k/"; pop_back then takes the slash off, so that the key can end a link text.
    std::string key = req.substr(exec.size() + 4);  // "#k/" after "req/"
    key.pop_back();
    // The link has to match ../req/# in full. The first text stops at the list and names no
    // element; the second has a valid key but goes through cfgState/, whose requests are of
    // another kind; only the third reaches the request made above.
    ExpectSets(ctx, exec,
               {
                   {"new", "../req", DUDO_E_TYPE_MISMATCH},
                   {"new", "../../cfgState/req/" + key, DUDO_E_TYPE_MISMATCH},
                   {"new", "../req/" + key, DUDO_S_OK},
               });
    // Reading below new goes through the link to the request, which is why this gives poweredOn
    // while val beside it still reads poweredOff.
    EXPECT_EQ("poweredOn", Get(exec + "new/val"));
}

TEST_F(VMTreeTest, TheHostLinkNamesAHostElementRelativeToItself)
{
    const std::string vm = NewElement(ctx, "/vm/#");
    // From host the first text climbs to the root but enters /vm/ instead of /host2/. The second
    // climbs one step too few and would mean /vm/host2/#h1. The third has the three steps that
    // lead from /vm/#k/host to the root. The test does not create #h1 beforehand, so the link is
    // judged by its form and not by whether the host element exists.
    ExpectSets(ctx, vm,
               {
                   {"host", "../../../vm/#h1", DUDO_E_TYPE_MISMATCH},
                   {"host", "../../host2/#h1", DUDO_E_TYPE_MISMATCH},
                   {"host", "../../../host2/#h1", DUDO_S_OK},
               });
    // Read back, the link is absolute.
    EXPECT_EQ("/host2/#h1/", Get(vm + "host"));
}

// Declared on their own below a caller, the declarers return where they were placed and
// leave the caller's flags.
TEST(VMDeclarerTest, EachReturnsWhereItWasPlaced)
{
    // Some of these are placed by Call rows of the VM table above, while DeclareUSBDevice,
    // DeclareClones and DeclareMigrate have no row there. Running each by itself keeps its result
    // independent of the rows that usually precede it.
    const struct {
        const char *name;
        DudoSchemaDeclarer declare;
    } cases[] = {
        {"FTConfig", DudoSchema_DeclareFTConfig},
        {"RawConfig", DudoSchema_DeclareRawConfig},
        {"PolicyCmdIn", DudoSchema_DeclarePolicyCmdIn},
        {"USBDevice", DudoSchema_DeclareUSBDevice},
        {"Clones", DudoSchema_DeclareClones},
        {"SnapshotCmds", DudoSchema_DeclareSnapshotCmds},
        {"Migrate", DudoSchema_DeclareMigrate},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A caller goes on declaring siblings on the same state after the call. If a declarer
        // returned a deeper position or left its own flags behind, the nodes that follow would
        // land in the wrong place or with the wrong flags.
        ExpectReturnedAsPlaced(DeclareBelowCaller(c.declare));
    }
}

// Gives the table the signature of a declarer, so that it can stand in one list with
// DudoSchema_DeclareHotfix and share its state.
void DeclareVMTree(DudoSchemaDeclState *state)
{
    DudoSchemaTable_Declare(state, &kVMTree);
}

// A failing declaration in any part of the VM element names its row and stops the run there;
// a later declarer on the same state declares nothing and the database stays usable.
TEST(VMDeclarerTest, AFailureIsReportedAtItsRowAndTheDatabaseStaysUsable)
{
    // Each case names the node that fails, the source file that the report must give, nodes
    // declared before it that stay, and nodes after it that must be missing. The file is that of
    // the failing row and not of the table that pulls it in: below rux/ft/, a failure at
    // out/status/ is reported in ruxStateSchema.cc, but one at cfg/secondary/#/valid/ in
    // vmFragmentsSchema.cc. The lists rely on row order, so vmhsBusy, which comes before the rux
    // row, leaves all of rux/ undeclared. Moving rows between fragments or files means updating
    // the cases.
    const ClashRun cases[] = {
        {kVM + "vmhsBusy/#/cmdName/",
         "vmEntrySchema.cc",
         {kVM + "status/busy/cancel/"},
         {kVM + "vmstate/", kRux, "/hotfix/"}},
        {kVM + "keyLocatorCache/", "vmEntrySchema.cc", {kVM + "busyOp/type/"}, {"/hotfix/"}},
        {kRux + "ft/out/status/",
         "ruxStateSchema.cc",
         {kRux + "ft/cfg/uuid/"},
         {kRux + "remDev/", kRux + "usbDev/", kVM + "msg/", "/hotfix/"}},
        {kRux + "ft/cfg/secondary/#/valid/",
         "vmFragmentsSchema.cc",
         {kRux + "ft/cfg/secondary/#/enabled/"},
         {kRux + "ft/cfg/uuid/", kRux + "ft/cmd/"}},
        {kRux + "usbDev/#/present/",
         "ruxUsbSchema.cc",
         {kRux + "usbDev/#/flags/"},
         {kRux + "usbDev/#/connectState/", kRux + "usbCmd/", kRux + "guestTools/"}},
        {kRux + "guestTools/runningStatus/",
         "ruxToolsSchema.cc",
         {kRux + "guestTools/installState/new/"},
         {kRux + "upgradeJob/", kRux + "pid/"}},
        {kMigrate + "lastStatus/type/",
         "migrateSchema.cc",
         {kMigrate + "status/upgrade/"},
         {kMigrate + "lastStatus/status/", kRux + "snapshot/"}},
        {kRux + "snapshot/stunned/",
         "snapshotCmdsSchema.cc",
         {kRux + "snapshot/cmd/##/status/error/errMsg/"},
         {kRux + "snapshot/powerOffActionEnabled/", kRux + "replay/"}},
        {kRux + "replay/unsupportedReason/",
         "ruxCmdsSchema.cc",
         {kRux + "snapshot/powerOffActionEnabled/"},
         {kRux + "testOnly/", kRux + "stream/"}},
    };
    for (const ClashRun &c : cases) {
        // DudoSchema_DeclareHotfix has two roles here. As the second declarer it runs on the state
        // that has already failed, and the first three cases expect /hotfix/ to be missing
        // afterwards. In the last argument it serves the check that the database can still be
        // used, with an element, a node below it and two values. The order of the first list
        // matters: with the hotfix declarer in front, /hotfix/ would exist before the failure.
        ExpectFailureAtClash(
            {DeclareVMTree, DudoSchema_DeclareHotfix}, c,
            {DudoSchema_DeclareHotfix, "/hotfix/#", "hotfixState/version", "v3", "3"});
    }
}

}  // namespace
