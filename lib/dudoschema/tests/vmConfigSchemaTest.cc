/*
 * Grafts one VM configuration schema at several places of a test tree and checks the result from
 * two sides. Schema tests query the database through paths with '#' placeholders, for node counts,
 * flags, types, defaults, enumeration tags and one-of branches. Store tests create real elements
 * in a context and write and read values there. The last two tests leave the shared tree aside:
 * one plants a clashing node in a fresh database to see how a declaration run fails, the other
 * checks the state handed back after a run that succeeds.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
// The configuration at the five places it is grafted: a VM's current configuration, which
// peers only read, and the inputs and outputs of four commands, which they write.
constexpr DudoSchemaRow kTreeRows[] = {
    Node(0, "vm"),
      Node(1, "#"),
        Node(2, "rux"),
          Node(3, "cfgState"),
            Node(4, "val"),
              Call(5, DudoSchema_DeclareVMConfig),
        Node(2, "cmd"),
          Flags(3, 7),
          Node(3, "##"),
            OneOf(4, "op"),
              Node(5, "setCfgState"),
                Node(6, "in"),
                  Node(7, "val"),
                    Call(8, DudoSchema_DeclareVMConfig),
    Node(0, "host2"),
      Node(1, "#"),
        Node(2, "util"),
          Node(3, "vm"),
            Node(4, "cmd"),
              Flags(5, 7),
              Node(5, "##"),
                OneOf(6, "op"),
                  Node(7, "readVMCfg"),
                    Node(8, "out"),
                      Node(9, "cfgVal"),
                        Call(10, DudoSchema_DeclareVMConfig),
                  Node(7, "createVMCfg"),
                    Node(8, "in"),
                      Node(9, "cfgVal"),
                        Call(10, DudoSchema_DeclareVMConfig),
                  Node(7, "createVM"),
                    Node(8, "in"),
                      Node(9, "cfgVal"),
                        Call(10, DudoSchema_DeclareVMConfig),
};
// TreeTest takes this object as a template argument, so it has to stay a constant with static
// storage. The path constants that follow spell out positions in these rows by hand. Renaming or
// moving a row above a Call means changing the matching path too.
constexpr DudoSchemaTable kTree("Tree", kTreeRows);
// clang-format on

const std::string kCfg = "/vm/#/rux/cfgState/val/";
const std::string kSetCfg = "/vm/#/cmd/##/op/setCfgState/in/val/";
const std::string kHostCmd = "/host2/#/util/vm/cmd/##/op/";
// These strings are built at start-up from kSetCfg and kHostCmd, and objects in one source file
// are initialized in the order they are defined, so both must stay above this list. The first
// graft, kCfg, is left out because the tests use it as the reference that the other four are
// compared with.
const std::vector<std::string> kCommandGrafts = {
    kSetCfg,
    kHostCmd + "readVMCfg/out/cfgVal/",
    kHostCmd + "createVMCfg/in/cfgVal/",
    kHostCmd + "createVM/in/cfgVal/",
};

class VMConfigTest : public TreeTest<kTree> {
protected:
    void SetUp() override
    {
        // The base SetUp has to run first, because the next line already uses the fixture's
        // context.
        TreeTest::SetUp();
        // NewElement returns a path that ends in a slash, so relative names can be appended
        // directly. The resulting cfg names a real element for reads and writes in the store,
        // whereas kCfg keeps the '#' and serves for schema queries. The two are not
        // interchangeable.
        cfg = NewElement(ctx, "/vm/#") + "rux/cfgState/val/";
    }

    std::string cfg;  // the configuration of a fresh VM element
};

TEST_F(VMConfigTest, EveryGraftHoldsTheSameNodesInItsGroups)
{
    // Counts take in the nodes below a path but not the path itself: cpuid has 5 leaves x 2
    // vendors x 4 registers = 40. Groups nest, so one new node below dev/#/class/ raises 203, 215
    // and 656 together, and also the 656 expected in the failure test. A new node directly below
    // the configuration raises 656 and the 92 further down.
    ExpectSizes(db, {
                        {kCfg, 656},
                        {kCfg + "cpuid/", 40},
                        {kCfg + "guestIsolation/", 130},
                        {kCfg + "dev/", 215},
                        {kCfg + "dev/#/class/", 203},
                        {kCfg + "snapshot/", 15},
                        {kCfg + "vnc/", 4},
                    });
    EXPECT_EQ(92u, SchemaChildren(db, kCfg).size());
    for (const std::string &graft : kCommandGrafts) {
        SCOPED_TRACE(graft);
        // The literal counts are checked at kCfg alone; the other grafts are compared with it, so
        // a changed count needs editing in one place. The loops over SchemaBelow in later tests
        // lean on this as well, since a graft without nodes would pass them without checking
        // anything.
        ExpectSameShape(db, kCfg, graft);
    }
    ExpectRedeclarationChangesNothing();
}

TEST_F(VMConfigTest, FixedGroupsKeepTheirFlagsAndGiveTheGraftsBackAfterThem)
{
    // The pairs sit on both sides of the points where flags change. In guestIsolation,
    // toolsSupportStatusDisable has 1, the four switches from dndDisable to getCredsDisable have
    // 7, and guestDnDVersionSetDisable is back at 1. In the same way hwVersion has 7 between
    // baseUrl and writethru, and snapshot has 7 while keyboardAndMouseProfile has 1 again. A group
    // that failed to restore the level would show in the node listed after it.
    ExpectFlags(db, {
                        {kCfg + "configUpdateNo/", 1},
                        {kCfg + "hostLocalSwap/", 1},
                        {kCfg + "inVMTeam/", 7},
                        {kCfg + "extendedConfigFile/", 7},
                        {kCfg + "guestIsolation/", 1},
                        {kCfg + "guestIsolation/copyDisable/", 1},
                        {kCfg + "guestIsolation/toolsSupportStatusDisable/", 1},
                        {kCfg + "guestIsolation/dndDisable/", 7},
                        {kCfg + "guestIsolation/hgfsDisable/", 7},
                        {kCfg + "guestIsolation/nqSetDisable/", 7},
                        {kCfg + "guestIsolation/getCredsDisable/", 7},
                        {kCfg + "guestIsolation/guestDnDVersionSetDisable/", 1},
                        {kCfg + "opt/", 1},
                        {kCfg + "vnc/port/", 1},
                        {kCfg + "dev/#/class/scsiDev/subclass/disk/baseUrl/", 1},
                        {kCfg + "dev/#/class/scsiDev/subclass/disk/hwVersion/", 7},
                        {kCfg + "dev/#/class/scsiDev/subclass/disk/writethru/", 1},
                        {kCfg + "cryptoState/", 1},
                        {kCfg + "dataFileKey/", 0},
                        {kCfg + "parentDataFileKeys/", 0},
                        {kCfg + "applianceView/", 1},
                        {kCfg + "stream/deleteAtPowerOff/", 1},
                        {kCfg + "snapshot/", 7},
                        {kCfg + "snapshot/rollingTier/#/uid/", 7},
                        {kCfg + "snapshot/numRollingTiers/", 7},
                        {kCfg + "keyboardAndMouseProfile/", 1},
                        {kCfg + "skipAntivirusCheck/", 1},
                        {kCfg + "xpMode/enabled/", 1},
                    });
    // At the command grafts everything is open to peers but the data-file keys.
    for (const std::string &graft : kCommandGrafts) {
        for (const std::string &node : SchemaBelow(db, graft)) {
            // SchemaBelow yields paths relative to the graft, with a trailing slash, and the whole
            // relative path is compared. So the exception covers just the two nodes directly below
            // the graft; a node called dataFileKey deeper down would be expected to have 7. The
            // keys have 0 at kCfg too, which shows that their flags do not follow those of the
            // place they are grafted at.
            bool key = node == "dataFileKey/" || node == "parentDataFileKeys/";
            EXPECT_EQ(key ? 0u : 7u, SchemaOf(db, graft + node).flags) << graft << node;
        }
    }
}

TEST_F(VMConfigTest, NodesHaveTheirTypesAndDefaults)
{
    // Each entry gives path, type and default, and the default is text whatever the type, so an
    // integer is compared as "-1" and not as a number. Neighbouring nodes may differ on purpose:
    // sched/cpu/min is an integer with default "-1", while sched/cpu/max is a string. portId and
    // portID below nic are likewise two nodes with different types.
    ExpectTypedNodes(
        db,
        {
            // Types that look uneven are as declared.
            {kCfg + "firmware/", DUDO_TYPE_STR, "bios"},
            {kCfg + "sched/cpu/min/", DUDO_TYPE_INT, "-1"},
            {kCfg + "sched/cpu/max/", DUDO_TYPE_STR, "(null)"},
            {kCfg + "sched/mem/min/", DUDO_TYPE_INT, "-1"},
            {kCfg + "sched/mem/affinity/", DUDO_TYPE_STR, "(null)"},
            {kCfg + "autostartDelay/", DUDO_TYPE_INT, "-1"},
            {kCfg + "cleanPowerOff/", DUDO_TYPE_BOOL, "1"},
            {kCfg + "roamingVM/diskStats/#/suspend/", DUDO_TYPE_INT, "0"},
            {kCfg + "cpuid/cpuid_0_eax/", DUDO_TYPE_STR, "(null)"},
            {kCfg + "cpuid/cpuid_88_edx_amd/", DUDO_TYPE_STR, "(null)"},
            // Switches, with the five that are on by default and the odd names.
            {kCfg + "guestIsolation/", DUDO_TYPE_NONE, "(null)"},
            {kCfg + "guestIsolation/getMhzDisable/", DUDO_TYPE_BOOL, "0"},
            {kCfg + "guestIsolation/monitorControlDisable/", DUDO_TYPE_BOOL, "1"},
            {kCfg + "guestIsolation/hgfsDisable/", DUDO_TYPE_BOOL, "1"},
            {kCfg + "guestIsolation/stateLoggerControlDisable/", DUDO_TYPE_BOOL, "1"},
            {kCfg + "guestIsolation/vassertDisable/", DUDO_TYPE_BOOL, "1"},
            {kCfg + "guestIsolation/getCStResDisable/", DUDO_TYPE_BOOL, "1"},
            {kCfg + "guestIsolation/getUUIdDisable/", DUDO_TYPE_BOOL, "0"},
            {kCfg + "guestIsolation/Int13Disable/", DUDO_TYPE_BOOL, "0"},
            {kCfg + "guestIsolation/ACPIDisable/", DUDO_TYPE_BOOL, "0"},
            {kCfg + "guestIsolation/PatchSMBIOS/", DUDO_TYPE_BOOL, "0"},
            {kCfg + "guestIsolation/PatchACPITables/", DUDO_TYPE_BOOL, "0"},
            {kCfg + "guestIsolation/biosIsGOSDarwin/", DUDO_TYPE_BOOL, "0"},
            {kCfg + "guestIsolation/xpModeDisable/", DUDO_TYPE_BOOL, "0"},
            // Options and sharing.
            {kCfg + "opt/memTrimRate/", DUDO_TYPE_INT, "30"},
            {kCfg + "opt/proxyApps/publishToHost/", DUDO_TYPE_BOOL, "1"},
            {kCfg + "printers/updateIntervalSecs/", DUDO_TYPE_INT, "60"},
            {kCfg + "managedUpdate/version/value/", DUDO_TYPE_INT, "1"},
            {kCfg + "managedUpdate/version/history/#/version/", DUDO_TYPE_INT, "1"},
            {kCfg + "sharedFolder/#/present/", DUDO_TYPE_BOOL, "1"},
            {kCfg + "sharedFolder/#/enabled/", DUDO_TYPE_BOOL, "0"},
            {kCfg + "sharedFolder/#/readAccess/", DUDO_TYPE_BOOL, "1"},
            {kCfg + "sharedFolder/#/writeAccess/", DUDO_TYPE_BOOL, "1"},
            {kCfg + "vnc/port/", DUDO_TYPE_INT, "5900"},
            {kCfg + "vnc/key/", DUDO_TYPE_BINARY, "(null)"},
            // Devices.
            {kCfg + "dev/#/ix/", DUDO_TYPE_INT, "-1"},
            {kCfg + "dev/#/slotNum/", DUDO_TYPE_INT, "-1"},
            {kCfg + "dev/#/class/vcpu/num/", DUDO_TYPE_INT, "1"},
            {kCfg + "dev/#/class/vcpu/max/", DUDO_TYPE_INT, "8"},
            {kCfg + "dev/#/class/memory/maxGrow/", DUDO_TYPE_INT, "16"},
            {kCfg + "dev/#/class/vmi/", DUDO_TYPE_NONE, "(null)"},
            {kCfg + "dev/#/class/RTC/", DUDO_TYPE_NONE, "(null)"},
            {kCfg + "dev/#/class/scsiDev/subclass/disk/hwVersion/", DUDO_TYPE_INT, "-1"},
            {kCfg + "dev/#/class/scsiDev/subclass/disk/sched/shares/", DUDO_TYPE_STR, "(null)"},
            {kCfg + "dev/#/class/scsiDev/subclass/passthru/hostdev/", DUDO_TYPE_STR, "(null)"},
            {kCfg + "dev/#/class/ideDev/subclass/cdrom/hostif/device/raw/", DUDO_TYPE_BOOL, "1"},
            {kCfg + "dev/#/class/nic/portId/", DUDO_TYPE_STR, "(null)"},
            {kCfg + "dev/#/class/nic/portID/", DUDO_TYPE_INT, "0"},
            {kCfg + "dev/#/class/nic/hostif/custom/ziriz/", DUDO_TYPE_STR, "(null)"},
            {kCfg + "dev/#/class/svga/maxWidth/", DUDO_TYPE_INT, "2560"},
            {kCfg + "dev/#/class/svga/maxHeight/", DUDO_TYPE_INT, "1600"},
            {kCfg + "dev/#/class/svga/vramSize/", DUDO_TYPE_INT, "16777216"},
            {kCfg + "dev/#/class/pciBridge/functions/", DUDO_TYPE_INT, "1"},
            // The last groups.
            {kCfg + "dataFileKey/", DUDO_TYPE_STR, "(null)"},
            {kCfg + "applianceView/port/", DUDO_TYPE_INT, "80"},
            {kCfg + "seamwork/customColor/", DUDO_TYPE_STR, "#c0c0c0"},
            {kCfg + "notificationArea/item/#/visible/", DUDO_TYPE_BOOL, "1"},
            {kCfg + "readme/#/fileName/", DUDO_TYPE_STR, "(null)"},
            {kCfg + "snapshot/rollingTier/#/description/", DUDO_TYPE_STR, "(null)"},
            {kCfg + "xpMode/enabled/", DUDO_TYPE_BOOL, "0"},
        });

    // The switches not named above are off by default.
    size_t on = 0;
    // The table above names five switches with default "1": monitorControlDisable, hgfsDisable,
    // stateLoggerControlDisable, vassertDisable and getCStResDisable. Counting "1" over the whole
    // group and expecting 5 therefore rules out a sixth without listing the other 125. A new
    // switch that is on by default needs an entry in the table and a higher count here.
    for (const std::string &node : SchemaBelow(db, kCfg + "guestIsolation/")) {
        SchemaNode n = SchemaOf(db, kCfg + "guestIsolation/" + node);
        EXPECT_EQ(DUDO_TYPE_BOOL, n.type) << node;
        on += n.defaultValue == "1";
    }
    EXPECT_EQ(5u, on);

    // The CPUID masks: per leaf the four registers, then the same four for the other vendor.
    Names expected;
    for (const char *leaf : {"0", "1", "80", "81", "88"}) {
        for (const char *vendor : {"", "_amd"}) {
            for (const char *reg : {"eax", "ebx", "ecx", "edx"}) {
                expected.push_back(std::string("cpuid_") + leaf + "_" + reg + vendor);
            }
        }
    }
    Names names = SchemaChildren(db, kCfg + "cpuid/");
    // SchemaChildren hands names back in sorted order, not in the order of declaration, so the
    // generated list must be sorted before the two are compared. The loops produce cpuid_0_ebx
    // second, but after sorting that place belongs to cpuid_0_eax_amd, because a name sorts
    // directly before its longer forms.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names);
}

TEST_F(VMConfigTest, EnumerationsKeepTheirTagsInOrder)
{
    // These lists are shared by nodes that have the same tags, such as the mode of IDE and SCSI
    // disks. If one of those nodes gains a tag of its own, give it a separate list; extending the
    // shared one would change what is expected of the others.
    const Names diskModes = {"persistent",
                             "undoable",
                             "nonpersistent",
                             "append",
                             "independent-persistent",
                             "independent-nonpersistent"};
    const Names virtualization = {"automatic", "hardware", "software"};
    const Names priorities = {"high", "normal", "low", "default"};
    const Names powerTypes = {"default", "hard", "soft"};
    const std::string disk = kCfg + "dev/#/class/scsiDev/subclass/disk/";
    // Entries hold the path, the tags in declared order and the default. Unlike the child names of
    // a one-of, tags are not sorted, so their order here matters. The default need not be the
    // first tag: keyboardFilter lists "allow" first and defaults to "off". The two endPoint nodes
    // of the serial port differ as well, since the pipe has a third tag, "named", that the network
    // one lacks.
    ExpectEnums(
        db,
        {
            {kCfg + "productCompatibility/", {"hosted", "tarn"}, "hosted"},
            {kCfg + "autostart/", {"none", "poweron", "softpoweron"}, "none"},
            {kCfg + "autostop/",
             {"poweroff", "softpoweroff", "suspend", "softsuspend"},
             "poweroff"},
            {kCfg + "keyboardFilter/", {"allow", "off", "require"}, "off"},
            {kCfg + "useVirtualMmu/", virtualization, "automatic"},
            {kCfg + "useVirtualExec/", virtualization, "automatic"},
            {kCfg + "executionMode/", {"auto", "autoReplay", "BT", "VT", "EPT", "custom"}, "auto"},
            {kCfg + "roamingVM/exitBehavior/", {"go", "prompt"}, "prompt"},
            {kCfg + "hostLocalSwap/", {"inherit", "enabled", "disabled"}, "inherit"},
            {kCfg + "opt/viewModeAtPowerOn/",
             {"windowed", "fullscreen", "seamwork", "none"},
             "windowed"},
            {kCfg + "opt/monitorType/", {"release", "debug", "stats", "default"}, "default"},
            {kCfg + "opt/hardDiskHostBuffer/", {"automatic", "enabled", "disabled"}, "automatic"},
            {kCfg + "opt/hardDiskPageAlignment/", {"unknown", "aligned", "unaligned"}, "unknown"},
            {kCfg + "priority/grabbed/", priorities, "default"},
            {kCfg + "priority/ungrabbed/", priorities, "default"},
            {kCfg + "toolPolicies/upgrade/",
             {"manual", "upgradeAtPowerCycle", "useGlobal"},
             "useGlobal"},
            {kCfg + "powerType/powerOff/", powerTypes, "default"},
            {kCfg + "powerType/powerOn/", powerTypes, "default"},
            {kCfg + "powerType/suspend/", powerTypes, "default"},
            {kCfg + "powerType/reset/", powerTypes, "default"},
            {kCfg + "undopoint/action/",
             {"default", "prompt", "keep", "autoRevert", "autoCommit"},
             "default"},
            {kCfg + "deploymentPlatform/", {"windows", "linux", "both"}, "windows"},
            {kCfg + "dev/#/class/ideDev/subclass/disk/mode/", diskModes, "persistent"},
            {disk + "mode/", diskModes, "persistent"},
            {disk + "hostif/device/type/",
             {"rawDisk", "scsi-passthru-rdm", "scsi-nonpassthru-rdm"},
             "rawDisk"},
            {kCfg + "dev/#/class/nic/addressType/",
             {"none", "static", "generated", "zorv"},
             "none"},
            {kCfg + "dev/#/class/serial/hostif/pipe/endPoint/",
             {"client", "server", "named"},
             "server"},
            {kCfg + "dev/#/class/serial/hostif/network/endPoint/", {"client", "server"}, "server"},
            {kCfg + "dev/#/class/mouse/hostType/",
             {"autodetect", "ps2", "mouseman", "mss", "imps2", "msc", "mmanplusps2", "explorerps2"},
             "autodetect"},
            {kCfg + "policy/vm/managedVM/", {"UNKNOWN", "TRUE", "FALSE"}, "UNKNOWN"},
            {kCfg + "applianceView/coverPage/logoType/", {"png", "bmp"}, "png"},
        });
}

TEST_F(VMConfigTest, EveryDeviceKindHangsBelowItsChoice)
{
    const std::string dev = kCfg + "dev/#/";
    const std::string ide = dev + "class/ideDev/subclass/";
    const std::string scsi = dev + "class/scsiDev/subclass/";
    const std::string nic = dev + "class/nic/";
    // Branches are listed in byte order, which puts capitals before small letters; that is why
    // "RTC" stands ahead of "audio". A new device kind has to go in at its sorted place, wherever
    // its rows are declared.
    ExpectOneOfs(
        db,
        {
            {dev + "media/", {"fixed", "removable"}},
            {dev + "class/",
             {"RTC", "audio", "floppy", "ideDev", "memory", "mouse", "nic", "parallel", "pciBridge",
              "pciPassthru", "scsiCtlr", "scsiDev", "serial", "svga", "usbCtlr", "vcpu", "vmci",
              "vmi"}},
            {ide, {"cdrom", "disk"}},
            {scsi, {"cdrom", "disk", "passthru"}},
            {ide + "disk/hostif/", {"device", "file"}},
            {scsi + "disk/hostif/", {"device", "file"}},
            {ide + "cdrom/hostif/", {"device", "image"}},
            {scsi + "cdrom/hostif/", {"device", "image"}},
            {dev + "class/floppy/hostif/", {"device", "image"}},
            {nic + "emulation/", {"e1000", "ruxnet", "ruxnet3", "vlance"}},
            {nic + "hostif/",
             {"bridged", "custom", "dvs", "hostOnly", "monitor_dev", "nat", "networkName", "pvn"}},
            {dev + "class/serial/hostif/", {"device", "file", "network", "pipe", "thinprint"}},
            {dev + "class/parallel/hostif/", {"device", "file"}},
            {dev + "class/audio/emulation/", {"es1371", "hdaudio", "sb16"}},
            {dev + "class/svga/hostif/", {"directDraw", "gdi"}},
            {kCfg + "sharedFolder/#/expiration/", {"never", "session"}},
        });
    // The IDE disk's device branch is empty; the SCSI one names its kind.
    EXPECT_EQ(Names{}, SchemaChildren(db, ide + "disk/hostif/device/"));
    EXPECT_EQ(Names{"type"}, SchemaChildren(db, scsi + "disk/hostif/device/"));
    const Names cdromDevice = {"autodetect", "clientDevice", "exclusive", "hostdev", "raw"};
    EXPECT_EQ(cdromDevice, SchemaChildren(db, ide + "cdrom/hostif/device/"));
    EXPECT_EQ(cdromDevice, SchemaChildren(db, scsi + "cdrom/hostif/device/"));
}

TEST_F(VMConfigTest, StoreTakesValuesOfTheNodesTypesOnly)
{
    std::string dev = NewElement(ctx, cfg + "dev/#");
    std::string disk = NewElement(ctx, cfg + "dev/#");
    std::string folder = NewElement(ctx, cfg + "sharedFolder/#");
    // Two device elements are needed because class selects one branch per element. This one is
    // fixed to a SCSI disk up front, class first and then subclass, since the checks below write
    // inside that branch. The other element gets its class from the checks themselves.
    ASSERT_EQ(DUDO_S_OK, Set(disk + "class", "scsiDev"));
    ASSERT_EQ(DUDO_S_OK, Set(disk + "class/scsiDev/subclass", "disk"));
    // Entries are a path, a value that is accepted and one that is refused. Their order counts:
    // the class of dev is set to "nic" before the entries that write below class/nic. Several
    // refused values are near misses: "Seamwork" and "true" differ from a tag in case alone,
    // "independent" is just the beginning of one, and "2" is a number but not a boolean.
    ExpectValueChecks(ctx, {
                               {cfg + "productCompatibility", "tarn", "server"},
                               {cfg + "configUpdateNo", "12", "twelve"},
                               {cfg + "guestIsolation/copyDisable", "1", "2"},
                               {cfg + "guestIsolation/hgfsDisable", "0", "yes"},
                               {cfg + "opt/viewModeAtPowerOn", "seamwork", "Seamwork"},
                               {cfg + "undopoint/action", "autoCommit", "commit"},
                               {cfg + "vnc/key", "c2VjcmV0", "not base64!"},
                               {folder + "expiration", "session", "always"},
                               {dev + "class", "nic", "nics"},
                               {dev + "class/nic/emulation", "e1000", "e1001"},
                               {dev + "class/nic/hostif", "nat", "host"},
                               {dev + "class/nic/addressType", "zorv", "dynamic"},
                               {dev + "class/nic/portID", "3", "port-3"},
                               {dev + "media", "removable", "portable"},
                               {disk + "class/scsiDev/subclass/disk/mode",
                                "independent-nonpersistent", "independent"},
                               {disk + "class/scsiDev/subclass/disk/hwVersion", "7", "x7"},
                               {cfg + "policy/vm/managedVM", "TRUE", "true"},
                               {cfg + "applianceView/coverPage/logoType", "bmp", "gif"},
                           });
    // Only the branch that an element's class names takes values.
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Set(dev + "class/scsiDev/ix", "1"));
    // By now dev is a nic and disk is a SCSI disk, so each write aims at a branch its element did
    // not choose. The next line shows that the rule holds one level further down: the class
    // matches, but the subclass is "disk" and not "cdrom".
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Set(disk + "class/nic/ix", "1"));
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Set(disk + "class/scsiDev/subclass/cdrom/hostif", "image"));
    // Names that differ only in case stay two nodes.
    EXPECT_EQ(DUDO_S_OK, Set(dev + "class/nic/portId", "port-3"));
    EXPECT_EQ("port-3", Get(dev + "class/nic/portId"));
    // The "3" was written by the value checks above. It has outlived both the refused "port-3" on
    // the same node and the accepted "port-3" on portId, so a refused write leaves the old value
    // in place.
    EXPECT_EQ("3", Get(dev + "class/nic/portID"));
}

TEST_F(VMConfigTest, UnsetNodesReadTheirDefaults)
{
    std::string cpu = NewElement(ctx, cfg + "dev/#");
    std::string display = NewElement(ctx, cfg + "dev/#");
    ASSERT_EQ(DUDO_S_OK, Set(cpu + "class", "vcpu"));
    ASSERT_EQ(DUDO_S_OK, Set(display + "class", "svga"));
    // Paths are relative to the first argument. Nothing but the two class choices has been written
    // in this test, so the values read, those inside the chosen branches included, come from the
    // schema's defaults.
    ExpectReads(cfg, {
                         {"productCompatibility", "hosted"},
                         {"opt/memTrimRate", "30"},
                         {"guestIsolation/vassertDisable", "1"},
                         {"seamwork/customColor", "#c0c0c0"},
                     });
    ExpectReads(cpu, {
                         {"slotNum", "-1"},
                         {"present", "1"},
                         {"class/vcpu/max", "8"},
                     });
    ExpectReads(display, {
                             {"class/svga/maxWidth", "2560"},
                             {"class/svga/vramSize", "16777216"},
                         });
}

// A graft at "/m/" whose run meets a clashing node: where the declarer stops, what it left
// declared, and that the store still checks values against it.
struct VMConfigClash {
    // A node declared at this path before the run, so that the graft's own row for it reports a
    // mismatch.
    std::string clash;
    const char *file;      // where the failing row is written
    // The parent of the clashing node, not the node itself, as the state does not move into a node
    // whose row failed. Depth counts the path's parts: "/m/" is 1, "/m/guestIsolation/" is 2 and
    // "/m/dev/#/" is 3.
    std::string stopsAt;   // the state's path after the failure
    int32 depth;           // and its depth
    std::string declared;  // before the failure
    std::string missing;   // after it
};

TEST(VMConfigFailureTest, StopsAtTheFailingRowAndLeavesTheDatabaseUsable)
{
    // The four cases fail in four different source files and at different depths. The declared and
    // missing paths lie on either side of the failing row: key is declared before slotNum and
    // media after it. Reordering rows in the schema can therefore break a case even though the
    // final tree holds the same nodes.
    const std::vector<VMConfigClash> cases = {
        {"/m/guestIsolation/getCredsDisable/", "vmConfigIsolationSchema.cc", "/m/guestIsolation/",
         2, "/m/guestIsolation/nqSetDisable/", "/m/guestIsolation/guestDnDVersionSetDisable/"},
        {"/m/dev/#/slotNum/", "vmConfigDevicesSchema.cc", "/m/dev/#/", 3, "/m/dev/#/key/",
         "/m/dev/#/media/"},
        {"/m/snapshot/", "vmConfigManagedSchema.cc", "/m/", 1, "/m/stream/deleteAtPowerOff/",
         "/m/keyboardAndMouseProfile/"},
        {"/m/sched/cpu/units/", "vmConfigSchema.cc", "/m/sched/cpu/", 3, "/m/sched/cpu/max/",
         "/m/cpuid/"},
    };
    for (const VMConfigClash &c : cases) {
        SCOPED_TRACE(c.clash);
        DudoDbH db = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        DeclareClash(db, c.clash);
        // Capturing starts after the clash has been planted, so the log holds messages of the
        // failing run alone. Exactly one error is expected in it, which means the callers the
        // failure passes on its way out must not report it again.
        ombrix::test::LogCapture log;
        DudoSchemaDeclState s = DeclareBelowM(db, DudoSchema_DeclareVMConfig, 1);
        EXPECT_EQ(DUDO_E_SCHEMA_MISMATCH, s.ret);
        EXPECT_EQ(c.stopsAt, s.path);
        EXPECT_EQ(c.depth, s.depth);
        // A fixed-flags group around the failure still gives its level back.
        EXPECT_EQ(1, s.flagStack[s.depth]);
        EXPECT_EQ(1u, DeclarationErrors(log)) << log.text();
        EXPECT_TRUE(log.contains(std::string(c.file) + ":")) << log.text();
        EXPECT_EQ(DUDO_S_OK, SchemaOf(db, c.declared).ret);
        EXPECT_EQ(DUDO_E_NO_SCHEMA, SchemaOf(db, c.missing).ret);

        // A full graft elsewhere still declares, and values stay checked on both.
        DudoSchemaDeclState again = StateAtRoot(db);
        // The failed state still carries its error, path and depth, so a new state is started at
        // the root of the same database. Node declares "n" and Down enters it, which places the
        // configuration below "/n/". The results of the single steps are not looked at; the final
        // check accepts a return code of zero or above.
        DudoSchemaStep_Node(&again, __FILE__, __LINE__, "n", DUDO_TYPE_NONE, NULL);
        DudoSchemaStep_Down(&again, __FILE__, __LINE__);
        DudoSchema_DeclareVMConfig(&again);
        EXPECT_GE(again.ret, 0);
        EXPECT_EQ(656u, SchemaBelow(db, "/n/").size());
        DudoCtxH ctx = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        // The check below "/m/" relies on productCompatibility being declared before the failing
        // row in each of the four cases. A new case that clashes earlier than that node would need
        // another path here.
        ExpectValueChecks(ctx, {
                                   {"/m/productCompatibility", "tarn", "other"},
                                   {"/n/guestIsolation/copyDisable", "1", "2"},
                               });
        // The context was allocated from this database, so it is freed before the database is
        // released. Both are created anew for each case, which keeps one clash from reaching the
        // next.
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
    }
}

TEST(VMConfigPlacementTest, ReturnsWhereItWasPlacedWithTheCallersFlags)
{
    // Rows that follow a Call depend on this. In the tree above, createVMCfg at depth 7 comes
    // right after a Call at depth 10, and it would land in the wrong place or with the wrong flags
    // if the configuration left the caller's state changed.
    ExpectReturnedAsPlaced(DeclareBelowCaller(DudoSchema_DeclareVMConfig));
}

}  // namespace
