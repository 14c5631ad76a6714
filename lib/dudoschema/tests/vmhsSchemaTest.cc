/*
 * Mounts the host schema declarers in a small tree, then checks what they declare and how the
 * store behaves on top of it. The fixture tests share one setup, a new element below /host2. Some
 * of them read the schema through db with pattern paths, where # stands for an element; the others
 * set and read values through real paths below the new element. The two tests at the end do
 * without the tree and run the declarers one at a time, to check flags, node counts and the stop
 * at a conflicting node.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "schemaTestSupport.h"

namespace {

using namespace dudorow;
using namespace schematest;
using Names = std::vector<std::string>;

// clang-format off
// The host subtrees mounted where the host tree mounts them, beside a VM tree that the VM
// lists refer to.
constexpr DudoSchemaRow kTreeRows[] = {
    Node(0, "vm"),
      Node(1, "#"),
    Node(0, "host2"),
      Node(1, "#"),
        Node(2, "settingsState"),
          Node(3, "val"),
            Call(4, DudoSchema_DeclareHostSettings),
          Call(3, DudoSchema_DeclareReqVal),
        Node(2, "cfgLimits"),
          Call(3, DudoSchema_DeclareCfgLimits),
        Node(2, "info"),
          Call(3, DudoSchema_DeclareHostInfo),
        Node(2, "dev"),
          Node(3, "#"),
            Call(4, DudoSchema_DeclareHostDevice),
        Node(2, "util"),
          Node(3, "file"),
            Call(4, DudoSchema_DeclareFileUtil),
          Node(3, "cdrom"),
            Call(4, DudoSchema_DeclareCdromUtil),
          Node(3, "access"),
            Call(4, DudoSchema_DeclareAccessUtil),
          Node(3, "printer"),
            Call(4, DudoSchema_DeclarePrinterUtil),
        Node(2, "vms"),
          Call(3, DudoSchema_DeclareHostVMs),
        Node(2, "config"),
          Call(3, DudoSchema_DeclareHostConfig),
};
// The first number of a row is its depth, and a row belongs to the nearest row above it that is
// one level shallower. Call(4, DudoSchema_DeclareHostSettings) therefore adds its nodes below
// /host2/#/settingsState/val, while Call(3, DudoSchema_DeclareReqVal) works one level up, at
// settingsState, and adds req beside val. A wrong depth moves a whole subtree and breaks the paths
// used in the tests.
constexpr DudoSchemaTable kTree("Tree", kTreeRows);
// clang-format on

const std::string kHost = "/host2/#/";

// GoogleTest builds a new fixture object for each test, so each one works in a host element that
// its own SetUp created. The tree comes in as the template argument of the base class.
class HostTreeTest : public TreeTest<kTree> {
protected:
    void SetUp() override
    {
        // The base has to be set up first, because the next line already creates an element in the
        // tree.
        TreeTest::SetUp();
        // The returned path ends in "/", so the tests append to it directly, as in host +
        // "info/os/type".
        host = NewElement(ctx, "/host2/#");
    }
    // Creates a command in the list of util, chooses op and returns the path of that operation
    // with a final "/". For "util/file" and "ls" the result has the form
    // .../util/file/cmd/##.../op/ls/, to which callers append "in/listDirs" or "out/bytesFree".
    std::string NewCommand(const std::string &util, const std::string &op)
    {
        // The namespace has to be named here: inside the class the plain name finds this
        // two-argument method, which hides the helper of the same name.
        return schematest::NewCommand(ctx, host + util + "/cmd", op);
    }

    // Path of a real element, for setting and reading values. kHost is its counterpart for schema
    // lookups, with # in place of the element's name.
    std::string host;
};

// Looks at the schema only, so no command, device or guest element has to be created for the
// paths. UnfilledHostInformationAndLimitsReadTheirDefaults covers the other half, that a read
// through the store gives these defaults.
TEST_F(HostTreeTest, NodesHaveTheirTypesAndDefaults)
{
    // Defaults are compared as text whatever the type is, so a BOOL appears as "0" or "1" and an
    // INT as "-1". "(null)" is expected where a node has no default, which includes the ONEOF,
    // XREF and NONE nodes listed here.
    const std::vector<TypeCase> cases = {
        // Settings.
        {"settingsState/val/generationNo/", DUDO_TYPE_INT, "0"},
        {"settingsState/val/allVMMemoryLimit/", DUDO_TYPE_ONEOF, "(null)"},
        {"settingsState/val/allVMMemoryLimit/useDefault/", DUDO_TYPE_NONE, "(null)"},
        {"settingsState/val/allVMMemoryLimit/sizeMb/", DUDO_TYPE_INT, "32"},
        {"settingsState/val/minVmMemPct/", DUDO_TYPE_INT, "50"},
        {"settingsState/val/autoStartEnabled/", DUDO_TYPE_BOOL, "0"},
        {"settingsState/val/autoStartDefaultStartDelay/", DUDO_TYPE_INT, "0"},
        {"settingsState/val/autoStartDefaultStopDelay/", DUDO_TYPE_INT, "0"},
        {"settingsState/val/autoStartDefaultContinueWhenToolsRun/", DUDO_TYPE_BOOL, "1"},
        {"settingsState/val/autorun/", DUDO_TYPE_ENUM, "undefined"},
        {"settingsState/val/defaultVMPath/", DUDO_TYPE_STR, "(null)"},
        {"settingsState/val/componentDownloadServer/", DUDO_TYPE_STR, "(null)"},
        {"settingsState/val/componentDownloadPermission/", DUDO_TYPE_ENUM, "allow"},
        {"settingsState/val/rux/priority/grabbed/", DUDO_TYPE_ENUM, "default"},
        {"settingsState/val/rux/priority/ungrabbed/", DUDO_TYPE_ENUM, "default"},
        {"settingsState/val/rux/snapshot/lazySave/", DUDO_TYPE_BOOL, "1"},
        {"settingsState/val/rux/snapshot/lazyRestore/", DUDO_TYPE_BOOL, "0"},
        {"settingsState/val/support/mvmtid/", DUDO_TYPE_STR, "(null)"},
        {"settingsState/val/toolPolicies/upgrade/", DUDO_TYPE_ENUM, "manual"},
        {"settingsState/req/#/val/minVmMemPct/", DUDO_TYPE_INT, "50"},
        {"settingsState/req/#/val/rux/snapshot/lazySave/", DUDO_TYPE_BOOL, "1"},
        // Limits, with the two limits that have none until the host services write one.
        {"cfgLimits/allVMMemoryLimit/minMb/", DUDO_TYPE_INT, "0"},
        {"cfgLimits/allVMMemoryLimit/overheadMb/", DUDO_TYPE_INT, "0"},
        {"cfgLimits/allVMMemoryLimit/hostLimitMb/", DUDO_TYPE_INT, "-1"},
        {"cfgLimits/perVMMemoryLimit/", DUDO_TYPE_NONE, "(null)"},
        {"cfgLimits/perVMMemoryLimit/vmLimitMb/", DUDO_TYPE_INT, "-1"},
        {"cfgLimits/dev/audio/max/", DUDO_TYPE_INT, "1"},
        {"cfgLimits/dev/floppy/max/", DUDO_TYPE_INT, "2"},
        {"cfgLimits/dev/ideDev/maxCtlr/", DUDO_TYPE_INT, "2"},
        {"cfgLimits/dev/ideDev/maxPerCtlr/", DUDO_TYPE_INT, "2"},
        {"cfgLimits/dev/nic/max/", DUDO_TYPE_INT, "3"},
        {"cfgLimits/dev/parallel/max/", DUDO_TYPE_INT, "3"},
        {"cfgLimits/dev/scsiDev/maxCtlr/", DUDO_TYPE_INT, "4"},
        {"cfgLimits/dev/scsiDev/maxPerCtlr/", DUDO_TYPE_INT, "16"},
        {"cfgLimits/dev/serial/max/", DUDO_TYPE_INT, "4"},
        {"cfgLimits/dev/usbCtlr/max/", DUDO_TYPE_INT, "1"},
        {"cfgLimits/dev/vmciCtlr/max/", DUDO_TYPE_INT, "1"},
        {"cfgLimits/gosinfos/#/defaultFamily/", DUDO_TYPE_STR, "(null)"},
        {"cfgLimits/gosinfos/#/families/#/guests/#/rawKey/", DUDO_TYPE_STR, "(null)"},
        {"cfgLimits/gosinfos/#/families/#/guests/#/defaultScsiType/", DUDO_TYPE_ENUM, "buslogic"},
        {"cfgLimits/gosinfos/#/families/#/guests/#/defaultVcpuHotPlug/", DUDO_TYPE_ENUM, "none"},
        {"cfgLimits/gosinfos/#/families/#/guests/#/defaultDiskSize/", DUDO_TYPE_INT, "0"},
        {"cfgLimits/gosinfos/#/families/#/guests/#/minHWVersion/", DUDO_TYPE_INT, "0"},
        {"cfgLimits/gosinfos/#/families/#/guests/#/memory/defaultHotAdd/", DUDO_TYPE_BOOL, "0"},
        // Host information and devices.
        {"info/hostname/", DUDO_TYPE_STR, "(null)"},
        {"info/domainname/", DUDO_TYPE_STR, "(null)"},
        {"info/os/type/", DUDO_TYPE_ENUM, "unknown"},
        {"info/os/name/", DUDO_TYPE_STR, "(null)"},
        {"info/os/version/build/", DUDO_TYPE_INT, "0"},
        {"info/os/servicePack/", DUDO_TYPE_STR, "(null)"},
        {"info/memory/sizeMb/", DUDO_TYPE_INT, "0"},
        {"info/memory/maxVMSupport/#/vcpu/", DUDO_TYPE_INT, "0"},
        {"info/nic/nicDedicatedCount/", DUDO_TYPE_INT, "0"},
        {"info/cpuNum/", DUDO_TYPE_INT, "0"},
        {"info/logCpuNum/", DUDO_TYPE_INT, "-1"},
        {"info/physCpuNum/", DUDO_TYPE_INT, "-1"},
        {"info/supports64Bit/", DUDO_TYPE_BOOL, "0"},
        {"info/cpu/#/vendor/", DUDO_TYPE_ONEOF, "(null)"},
        {"info/cpu/#/extfeatures/", DUDO_TYPE_INT, "0"},
        {"info/system/vendor/", DUDO_TYPE_STR, "Unknown"},
        {"info/system/model/", DUDO_TYPE_STR, "Unknown"},
        {"info/system/uuid/", DUDO_TYPE_STR, "(null)"},
        {"dev/#/class/", DUDO_TYPE_ONEOF, "(null)"},
        {"dev/#/class/scsiDev/subclass/generic/longName/", DUDO_TYPE_STR, "(null)"},
        // Commands.
        {"util/file/cmd/##/op/ls/in/listDirs/", DUDO_TYPE_BOOL, "1"},
        {"util/file/cmd/##/op/ls/in/listFiles/", DUDO_TYPE_BOOL, "1"},
        {"util/file/cmd/##/op/ls/in/filter/", DUDO_TYPE_STR, "(null)"},
        {"util/file/cmd/##/op/ls/out/item/#/type/", DUDO_TYPE_ONEOF, "(null)"},
        {"util/file/cmd/##/op/getWritablePath/out/writable/", DUDO_TYPE_BOOL, "0"},
        {"util/file/cmd/##/op/stat/out/isSock/", DUDO_TYPE_BOOL, "0"},
        {"util/file/cmd/##/op/parse/out/suffix/", DUDO_TYPE_STR, "(null)"},
        {"util/cdrom/cmd/##/op/getRawSupport/out/rawSupport/", DUDO_TYPE_BOOL, "1"},
        {"util/access/cmd/##/op/setVmAccess/in/access/private/", DUDO_TYPE_BOOL, "0"},
        {"util/access/cmd/##/op/hasAdminPriv/out/admin/", DUDO_TYPE_BOOL, "0"},
        {"util/printer/cmd/##/op/enumPrinters/out/#/isShared/", DUDO_TYPE_BOOL, "0"},
        // VM lists and host configuration.
        {"vms/list/#/execState/", DUDO_TYPE_ENUM, "poweredOff"},
        {"vms/list/#/ref/#/", DUDO_TYPE_STR, "(null)"},
        {"vms/registeredvms/#/", DUDO_TYPE_XREF, "(null)"},
        {"vms/cmd/##/op/register/in/inVmList/", DUDO_TYPE_BOOL, "1"},
        {"vms/cmd/##/op/unregister/in/inVmList/", DUDO_TYPE_BOOL, "1"},
        {"vms/cmd/##/op/registerBatch/out/#/vmerr/", DUDO_TYPE_INT, "0"},
        {"vms/cmd/##/op/registerBatch/out/#/err/", DUDO_TYPE_STR, "(null)"},
        {"config/datastoreChangeEvent/", DUDO_TYPE_INT, "0"},
        {"config/datastore/#/capacityMB/", DUDO_TYPE_INT, "0"},
        {"config/floppyDev/#/path/", DUDO_TYPE_STR, "(null)"},
        {"config/networkSwitch/#/portGroup/#/id/", DUDO_TYPE_INT, "0"},
        {"config/networkSwitch/#/virtualdev/", DUDO_TYPE_STR, "(null)"},
        {"config/network/#/id/", DUDO_TYPE_INT, "0"},
    };
    ExpectTypes(db, kHost, cases);
}

// Checks the two kinds of node whose legal values are part of the schema: references, limited by a
// target path, and enumerations, limited by a list of tags.
// TheStoreRefusesValuesOutsideTheTypeOrTags shows the effect of both on a set.
TEST_F(HostTreeTest, CrossReferencesAndEnumerationsKeepTheirTargetsAndTags)
{
    // The steps up are counted from the reference node itself. /host2/#/vms/list/#/vm has six
    // components, so six ".." lead to the root and "vm/#" goes down from there. From
    // /host2/#/vms/list/#/registeredvm three steps up reach vms, so its target stays within the
    // same host.
    const struct {
        const char *path;
        const char *target;
    } xrefs[] = {
        // Absolute targets are kept relative to the node, a final "/" dropped.
        {"vms/list/#/vm/", "../../../../../../vm/#"},
        {"vms/runningvms/#/vm/", "../../../../../../vm/#"},
        {"vms/list/#/registeredvm/", "../../../registeredvms/#"},
        {"vms/registeredvms/#/", "../../list/#"},
        {"config/networkSwitch/#/adapters/", "../../../../../../zalcore/config/net/bond/#/slaves"},
    };
    // The checks are EXPECTs and print the path, so one run reports each wrong row and not just
    // the first.
    for (const auto &x : xrefs) {
        SchemaNode node = SchemaOf(db, kHost + x.path);
        EXPECT_EQ(DUDO_TYPE_XREF, node.type) << x.path;
        EXPECT_EQ(x.target, node.xref) << x.path;
    }

    // The default need not be the first tag: both priorities start as "default", which is the last
    // of these four. That is why tags and defaults are checked in separate tests, and why the
    // order of a list says nothing about the default.
    const Names priorities = {"high", "normal", "low", "default"};
    const std::vector<NamesCase> cases = {
        {"settingsState/val/autorun/", {"undefined", "off", "on"}},
        {"settingsState/val/componentDownloadPermission/", {"allow", "ask", "deny"}},
        {"settingsState/val/rux/priority/grabbed/", priorities},
        {"settingsState/val/rux/priority/ungrabbed/", priorities},
        {"settingsState/req/#/val/rux/priority/ungrabbed/", priorities},
        {"settingsState/val/toolPolicies/upgrade/", {"manual", "upgradeAtPowerCycle"}},
        {"cfgLimits/gosinfos/#/families/#/guests/#/defaultScsiType/",
         {"buslogic", "lsilogic", "lsisas1068", "pvscsi"}},
        {"cfgLimits/gosinfos/#/families/#/guests/#/defaultVcpuHotPlug/",
         {"none", "add", "addremove"}},
        {"info/os/type/", {"unknown", "win32", "linux"}},
        {"vms/list/#/execState/", {"poweredOff", "poweredOn", "suspended"}},
    };
    ExpectTags(db, kHost, cases);
}

// The value of a ONEOF node is the name of one of its children, so the children listed here are
// also the values the store accepts. "ideDev" can be set at dev/#/class because a child has that
// name. The subclass lists differ on purpose: only scsiDev has "generic", and the store test
// relies on ideDev refusing it.
TEST_F(HostTreeTest, OneOfNodesOfferExactlyTheirAlternatives)
{
    // Children come back in path order.
    const std::vector<NamesCase> cases = {
        {"settingsState/val/allVMMemoryLimit/", {"sizeMb", "useDefault"}},
        {"info/cpu/#/vendor/", {"amd", "intel", "unknown"}},
        {"dev/#/class/", {"audio", "floppy", "ideDev", "nic", "parallel", "scsiDev", "serial"}},
        {"dev/#/class/ideDev/subclass/", {"cdrom", "disk"}},
        {"dev/#/class/scsiDev/subclass/", {"cdrom", "disk", "generic"}},
        {"util/file/cmd/##/op/", {"getWritablePath", "ls", "mkdir", "mv", "parse", "stat"}},
        {"util/file/cmd/##/op/ls/out/item/#/type/", {"dir", "file"}},
        {"util/cdrom/cmd/##/op/", {"getHostPath", "getRawSupport"}},
        {"util/access/cmd/##/op/", {"getVmAccess", "hasAdminPriv", "setVmAccess"}},
        {"util/printer/cmd/##/op/", {"enumPrinters", "getDefaultPrinter", "sharePrinter"}},
        {"vms/cmd/##/op/", {"register", "registerBatch", "unregister"}},
    };
    ExpectChildren(db, kHost, cases);
    // Operations without input or output.
    const std::vector<NamesCase> withoutInOrOut = {
        {"util/file/cmd/##/op/mkdir/", {"in"}},
        {"util/file/cmd/##/op/mv/", {"in"}},
        {"util/access/cmd/##/op/setVmAccess/", {"in"}},
        {"util/access/cmd/##/op/hasAdminPriv/", {"out"}},
        {"util/printer/cmd/##/op/getDefaultPrinter/", {"out"}},
        {"util/printer/cmd/##/op/sharePrinter/", {"in"}},
    };
    // The same helper serves for nodes that are not ONEOF: here the children are the parts of an
    // operation. mkdir has only "in" and hasAdminPriv only "out", so a path to the other part does
    // not exist in the schema.
    ExpectChildren(db, kHost, withoutInOrOut);
}

// Counts catch a node that was added or lost without being named in another test. The 24 settings
// nodes are the 13 from generationNo to componentDownloadPermission, 7 for rux with its two groups
// and four values, and 2 each for support and toolPolicies. Inner nodes count as well as values.
// The same numbers stand in DeclarersKeepTheCallersFlagsPathAndDepth, so a new node means changing
// both tests.
TEST_F(HostTreeTest, EachSubtreeHoldsItsNodeCount)
{
    const struct {
        const char *subtree;
        size_t nodes;  // below it
    } cases[] = {
        {"settingsState/val/", 24},
        {"cfgLimits/", 70},  // with the host and per-VM limits
        {"info/", 45},
        {"dev/#/", 18},
        {"util/file/", 65},  // 11 of them the command status
        {"util/cdrom/", 24},
        {"util/access/", 28},
        {"util/printer/", 31},
        {"vms/", 51},
        {"config/", 38},
    };
    for (const auto &c : cases) {
        // The subtree's own node is not part of the result, only what lies below it.
        EXPECT_EQ(c.nodes, SchemaBelow(db, kHost + c.subtree).size()) << c.subtree;
    }
    // The request list copies every setting.
    EXPECT_EQ(24u, SchemaBelow(db, kHost + "settingsState/req/#/val/").size());
}

// Two sets of flags meet in a command list. The list node has the 1 of the tree around it, the
// elements switch to 7, and two branches inside each element go back to 1.
TEST_F(HostTreeTest, CommandListsInheritAndTheirElementsAreTheIssuers)
{
    // vms has its cmd node directly below it, like the four utilities, so one loop covers all five
    // lists.
    for (const char *util : {"util/file", "util/cdrom", "util/access", "util/printer", "vms"}) {
        SCOPED_TRACE(util);
        std::string list = kHost + util + "/cmd/";
        EXPECT_EQ(1u, SchemaOf(db, list).flags);
        size_t executorNodes = 0;
        // The paths come back relative to the list, for example "##/op/ls/in/filter/". They are
        // therefore tested by prefix and put behind list again for the lookup.
        for (const std::string &p : SchemaBelow(db, list)) {
            // The executor alone writes allowCancel and status.
            bool executors = p.rfind("##/allowCancel/", 0) == 0 || p.rfind("##/status/", 0) == 0;
            // Adds 1 for true and 0 for false.
            executorNodes += executors;
            EXPECT_EQ(executors ? 1u : 7u, SchemaOf(db, list + p).flags) << p;
        }
        // Without this count the loop would also pass if allowCancel or part of status had
        // vanished, since it only judges the nodes it finds. The number is the same for all five
        // lists because they share the command frame and differ in their operations.
        EXPECT_EQ(9u, executorNodes);
    }
    // Around the command list, everything carries the caller's flags.
    for (const char *subtree : {"vms/list/", "vms/registeredvms/", "vms/runningvms/"}) {
        // The loop checks only nodes that are there; that none is missing follows from the count
        // for vms in EachSubtreeHoldsItsNodeCount.
        for (const std::string &p : SchemaBelow(db, kHost + subtree)) {
            EXPECT_EQ(1u, SchemaOf(db, kHost + subtree + p).flags) << subtree << p;
        }
    }
}

// Runs a list of sets against one host, in order, pairing refused values with accepted ones. The
// accepted ones matter beyond their own row, because later rows and the reads at the end build on
// them.
TEST_F(HostTreeTest, TheStoreRefusesValuesOutsideTheTypeOrTags)
{
    const std::string vm = NewElement(ctx, "/vm/#");
    const std::string entry = NewElement(ctx, host + "vms/list/#");
    const std::string running = NewElement(ctx, host + "vms/runningvms/#");
    // References are given without the final "/" here. The last check of this test shows that
    // reading one back yields the path with the slash.
    const std::string trimmedVm = vm.substr(0, vm.size() - 1);
    const std::string trimmedEntry = entry.substr(0, entry.size() - 1);
    // Order counts: dev/#d/class has to be "ideDev" before a value below class/ideDev is set, and
    // #e is a second device because #d has already chosen its class. Elements such as #d or #7 are
    // simply named in the path, without NewElement. For references the path's form decides:
    // /zalcore is not in this tree, yet .../bond/#b/slaves is accepted, while .../bond/#b is
    // refused for ending one level short.
    const std::vector<SetCase> cases = {
        {host + "settingsState/val/autorun", "maybe", DUDO_E_TYPE_MISMATCH},
        {host + "settingsState/val/autorun", "on", DUDO_S_OK},
        {host + "settingsState/val/rux/priority/grabbed", "realtime", DUDO_E_TYPE_MISMATCH},
        {host + "settingsState/val/toolPolicies/upgrade", "auto", DUDO_E_TYPE_MISMATCH},
        {host + "settingsState/val/componentDownloadPermission", "never", DUDO_E_TYPE_MISMATCH},
        {host + "settingsState/val/allVMMemoryLimit", "sizeGb", DUDO_E_TYPE_MISMATCH},
        {host + "settingsState/val/minVmMemPct", "half", DUDO_E_TYPE_MISMATCH},
        {host + "info/os/type", "darwin", DUDO_E_TYPE_MISMATCH},
        {host + "info/os/type", "linux", DUDO_S_OK},
        {host + "info/cpu/#00000000/vendor", "via", DUDO_E_TYPE_MISMATCH},
        {host + "info/cpu/#00000000/vendor", "amd", DUDO_S_OK},
        {host + "cfgLimits/gosinfos/#7/families/#f/guests/#g/defaultScsiType", "ahci",
         DUDO_E_TYPE_MISMATCH},
        {host + "dev/#d/class", "usb", DUDO_E_TYPE_MISMATCH},
        {host + "dev/#d/class", "ideDev", DUDO_S_OK},
        {host + "dev/#d/class/ideDev/subclass", "generic", DUDO_E_TYPE_MISMATCH},
        {host + "dev/#d/class/ideDev/subclass", "cdrom", DUDO_S_OK},
        {host + "dev/#e/class", "scsiDev", DUDO_S_OK},
        {host + "dev/#e/class/scsiDev/subclass", "generic", DUDO_S_OK},
        {host + "dev/#e/class/scsiDev/subclass/generic/longName", "tape", DUDO_S_OK},
        {entry + "execState", "running", DUDO_E_TYPE_MISMATCH},
        {entry + "execState", "suspended", DUDO_S_OK},
        // Cross-references take only paths of their target.
        {entry + "vm", host + "info", DUDO_E_TYPE_MISMATCH},
        {entry + "vm", trimmedVm, DUDO_S_OK},
        {running + "vm", trimmedEntry, DUDO_E_TYPE_MISMATCH},
        {running + "vm", trimmedVm, DUDO_S_OK},
        {host + "vms/registeredvms/#r", running.substr(0, running.size() - 1),
         DUDO_E_TYPE_MISMATCH},
        {host + "vms/registeredvms/#r", trimmedEntry, DUDO_S_OK},
        {entry + "registeredvm", host + "vms/registeredvms/#r", DUDO_S_OK},
        {entry + "registeredvm", trimmedEntry, DUDO_E_TYPE_MISMATCH},
        {host + "config/networkSwitch/#s/adapters", "/zalcore/config/net/bond/#b/slaves",
         DUDO_S_OK},
        {host + "config/networkSwitch/#s/adapters", "/zalcore/config/net/bond/#b",
         DUDO_E_TYPE_MISMATCH},
    };
    // The prefix is empty because each row already holds a full path.
    ExpectSets(ctx, "", cases);
    // A registered VM's two entries lead to each other.
    EXPECT_EQ("suspended", Get(host + "vms/registeredvms/#r/execState"));
    // This read passes through two references: entry's registeredvm leads to #r, and #r leads back
    // to entry, where execState was set to "suspended". It works only because both references were
    // accepted above.
    EXPECT_EQ("suspended", Get(entry + "registeredvm/execState"));
    EXPECT_EQ(vm, Get(entry + "registeredvm/vm"));
}

// Covers the op node first, then the values an operation shows before anything has been written to
// it.
TEST_F(HostTreeTest, CommandsTakeOnlyTheirOwnOperationsAndReadTheirDefaults)
{
    // The refused names are real operations of other lists, so a refusal shows that the lists are
    // kept apart. getVmAccess appears twice for this reason: util/cdrom refuses it and util/access
    // takes it.
    const struct {
        const char *util;
        const char *op;
        DudoRet expected;
    } ops[] = {
        {"util/cdrom", "getVmAccess", DUDO_E_TYPE_MISMATCH},
        {"util/cdrom", "ls", DUDO_E_TYPE_MISMATCH},
        {"util/file", "register", DUDO_E_TYPE_MISMATCH},
        {"util/access", "getRawSupport", DUDO_E_TYPE_MISMATCH},
        {"util/printer", "getHostPath", DUDO_E_TYPE_MISMATCH},
        {"vms", "mv", DUDO_E_TYPE_MISMATCH},
        {"util/access", "getVmAccess", DUDO_S_OK},
    };
    for (const auto &o : ops) {
        // Each row gets its own command, so the operation chosen in one row cannot influence the
        // next. The path ends in "/", hence cmd + "op".
        std::string cmd = NewElement(ctx, host + o.util + "/cmd/##");
        EXPECT_EQ(o.expected, Set(cmd + "op", o.op)) << o.util << " " << o.op;
    }

    // Nodes below "out" are included: they can be read as soon as the operation is chosen, before
    // a result exists.
    const struct {
        const char *util;
        const char *op;
        const char *node;
        const char *value;
    } defaults[] = {
        {"util/cdrom", "getRawSupport", "out/rawSupport", "1"},
        {"util/cdrom", "getHostPath", "out/hostPath", ""},
        {"util/access", "getVmAccess", "out/access/private", "0"},
        {"util/access", "hasAdminPriv", "out/admin", "0"},
        {"util/file", "ls", "in/listDirs", "1"},
        {"util/file", "ls", "out/bytesFree", "0"},
        {"util/file", "stat", "out/isDir", "0"},
        {"vms", "register", "in/inVmList", "1"},
        {"vms", "unregister", "in/inVmList", "1"},
    };
    for (const auto &d : defaults) {
        std::string value = Get(NewCommand(d.util, d.op) + d.node);
        // Get returns "<unset>" for a node without a value. It is turned into an empty string here
        // so that out/hostPath, which has no default, fits into the same table as the others.
        EXPECT_EQ(d.value, value == "<unset>" ? "" : value) << d.op << "/" << d.node;
    }

    // Listed items are files or folders, and only while ls is the operation.
    std::string ls = NewCommand("util/file", "ls");
    EXPECT_EQ(DUDO_S_OK, Set(ls + "out/item/#00000000/type", "dir"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(ls + "out/item/#80000000/type", "link"));
    // Cuts the path in front of "op/", which leaves the command element: .../cmd/##.../op/ls/
    // becomes .../cmd/##.../.
    std::string cmd = ls.substr(0, ls.find("op/"));
    // Choosing stat takes ls out of effect. The item written above can then no longer be read, and
    // Get gives the error code as text. An ASSERT is used because the next check means nothing if
    // the switch fails.
    ASSERT_EQ(DUDO_S_OK, Set(cmd + "op", "stat"));
    EXPECT_EQ("<error " + std::to_string(DUDO_E_ONEOF_VIOLATION) + ">",
              Get(ls + "out/item/#00000000/type"));
    // allowCancel lies beside op and not below it, so the change of operation leaves it readable.
    EXPECT_EQ("0", Get(cmd + "allowCancel"));
}

// Follows a request from creation to use: current settings are written, a request is made that
// changes one of them, and the request is then handed over through settingsState/new.
TEST_F(HostTreeTest, ASettingsRequestCarriesTheCurrentSettingsItDoesNotChange)
{
    const std::string val = host + "settingsState/val/";
    ASSERT_EQ(DUDO_S_OK, Set(val + "autorun", "off"));
    ASSERT_EQ(DUDO_S_OK, Set(val + "allVMMemoryLimit", "sizeMb"));
    ASSERT_EQ(DUDO_S_OK, Set(val + "allVMMemoryLimit/sizeMb", "2048"));
    // Made after the three settings above have been written, because the test compares the request
    // with settings that differ from their defaults.
    std::string req = NewElement(ctx, host + "settingsState/req/#");
    ASSERT_EQ(DUDO_S_OK, Set(req + "val/minVmMemPct", "75"));
    EXPECT_EQ("75", Get(req + "val/minVmMemPct"));
    // A change in the request stays there: the current setting still has its default of 50 while
    // the request holds 75.
    EXPECT_EQ("50", Get(val + "minVmMemPct"));
    EXPECT_EQ("off", Get(req + "val/autorun"));
    EXPECT_EQ("sizeMb", Get(req + "val/allVMMemoryLimit"));
    EXPECT_EQ("2048", Get(req + "val/allVMMemoryLimit/sizeMb"));
    EXPECT_EQ("default", Get(req + "val/rux/priority/grabbed"));
    // The tags of a setting apply inside a request too, so a bad value is refused before the
    // request is handed over.
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(req + "val/toolPolicies/upgrade", "never"));
    // new takes the path of the request, and a read below it continues in the request. The next
    // line therefore sees 75 and not the 50 of the current settings.
    ASSERT_EQ(DUDO_S_OK, Set(host + "settingsState/new", req));
    EXPECT_EQ("75", Get(host + "settingsState/new/val/minVmMemPct"));
}

TEST_F(HostTreeTest, UnfilledHostInformationAndLimitsReadTheirDefaults)
{
    // The guest below #7, #f and #g is never created in this test. Reading a path below such
    // elements still gives the default from the schema.
    const struct {
        const char *path;
        const char *value;
    } cases[] = {
        {"info/os/type", "unknown"},
        {"info/logCpuNum", "-1"},
        {"info/physCpuNum", "-1"},
        {"info/memory/sizeAvailMb", "0"},
        {"info/system/vendor", "Unknown"},
        {"info/system/model", "Unknown"},
        {"cfgLimits/allVMMemoryLimit/maxMb", "0"},
        {"cfgLimits/allVMMemoryLimit/hostLimitMb", "-1"},
        {"cfgLimits/perVMMemoryLimit/vmLimitMb", "-1"},
        {"cfgLimits/dev/scsiDev/maxPerCtlr", "16"},
        {"cfgLimits/gosinfos/#7/families/#f/guests/#g/defaultScsiType", "buslogic"},
        {"cfgLimits/gosinfos/#7/families/#f/guests/#g/defaultVcpuHotPlug", "none"},
        {"settingsState/val/toolPolicies/upgrade", "manual"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.value, Get(host + c.path)) << c.path;
    }
    // The host services write the limits they have.
    EXPECT_EQ(DUDO_S_OK, Set(host + "cfgLimits/allVMMemoryLimit/hostLimitMb", "-1"));
    // The limit read -1 in the table above; once written, the stored value takes the place of the
    // default.
    EXPECT_EQ(DUDO_S_OK, Set(host + "cfgLimits/perVMMemoryLimit/vmLimitMb", "8192"));
    EXPECT_EQ("8192", Get(host + "cfgLimits/perVMMemoryLimit/vmLimitMb"));
}

// Runs each declarer directly, at a mount point other than the one in kTree, so that nothing in it
// can depend on a fixed path. The counts have to agree with those in EachSubtreeHoldsItsNodeCount.
TEST(HostDeclarerTest, DeclarersKeepTheCallersFlagsPathAndDepth)
{
    const struct {
        const char *what;
        DudoSchemaDeclarer declare;
        size_t nodes;
        bool commands;  // a command list, whose elements have flags of their own
    } cases[] = {
        {"settings", DudoSchema_DeclareHostSettings, 24, false},
        {"limits", DudoSchema_DeclareCfgLimits, 70, false},
        {"information", DudoSchema_DeclareHostInfo, 45, false},
        {"device", DudoSchema_DeclareHostDevice, 18, false},
        {"configuration", DudoSchema_DeclareHostConfig, 38, false},
        {"file", DudoSchema_DeclareFileUtil, 65, true},
        {"cdrom", DudoSchema_DeclareCdromUtil, 24, true},
        {"access", DudoSchema_DeclareAccessUtil, 28, true},
        {"printer", DudoSchema_DeclarePrinterUtil, 31, true},
        {"vms", DudoSchema_DeclareHostVMs, 51, true},
    };
    for (const auto &c : cases) {
        // Two values are needed: a declarer with fixed flags could match one of them by chance,
        // but not both.
        for (int32 flags : {0, 7}) {
            SCOPED_TRACE(std::string(c.what) + " at flags " + std::to_string(flags));
            auto below = DeclaredBelowM(c.declare, flags);
            EXPECT_EQ(c.nodes, below.size());
            for (const auto &[path, nodeFlags] : below) {
                // find gives 0 only when the path starts with "cmd/##/", so the nodes inside
                // command elements are left out here; their flags are the subject of
                // CommandListsInheritAndTheirElementsAreTheIssuers. The cmd node itself and
                // everything beside it, such as list in vms, are still checked.
                if (!c.commands || path.find("cmd/##/") != 0) {
                    EXPECT_EQ((uint32)flags, nodeFlags) << path;
                }
            }
        }
    }
}

// A string node placed in advance at a path where the declarer wants another type makes its run
// fail halfway. Nodes declared before that point stay and later ones are absent, so the rows
// depend on the order of declaration: for settings, minVmMemPct comes before rux and support after
// it. Reordering a declarer can require new names here.
TEST(HostDeclarerTest, AFailingRowIsReportedAndTheDatabaseStaysUsable)
{
    const struct {
        DudoSchemaDeclarer declare;
        const char *clash;            // declared as a string below /m/ beforehand
        const char *declaredBefore;   // an INT that the run declared before the failure
        const char *undeclaredAfter;  // not declared after it
    } cases[] = {
        {DudoSchema_DeclareHostSettings, "rux", "minVmMemPct", "support/"},
        {DudoSchema_DeclareCfgLimits, "gosinfos", "dev/serial/max", "gosinfos/#/"},
        {DudoSchema_DeclareHostInfo, "cpu", "cpuNum", "system/"},
        {DudoSchema_DeclareHostConfig, "network", "datastoreChangeEvent", "network/#/"},
        {DudoSchema_DeclareFileUtil, "cmd", nullptr, "cmd/##/"},
    };
    // For DudoSchema_DeclareFileUtil declaredBefore is nullptr, as the clash is at cmd, the node
    // that holds all the others, and no INT precedes it.
    for (const auto &c : cases) {
        ExpectFailureAtClash(c.declare, "vmhsSchema.cc", c.clash, c.declaredBefore,
                             c.undeclaredAfter);
    }
}

}  // namespace
