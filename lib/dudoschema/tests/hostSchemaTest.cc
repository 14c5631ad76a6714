/*
 * Declares the host services' schema into a database beside a small VM tree, then checks it from
 * two sides. The schema checks walk the declared nodes through db and compare types, defaults,
 * tags, flags and subtree shapes. The store checks set and read real paths below one host element,
 * which the fixture creates anew for each test, and expect defaults, refusals and read-through
 * values. The last two tests work without the fixture: they run single declarers below a caller of
 * their own, and provoke a clash to see where a run of declarers stops.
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
// The host trees as the host services declare them, beside a VM tree that the VM lists
// refer to.
constexpr DudoSchemaRow kTreeRows[] = {
    Node(0, "vm"),
      Node(1, "#"),
    Call(0, DudoSchema_DeclareUserState),
    Call(0, DudoSchema_DeclareHost),
};
// The table is constexpr at namespace scope because the fixture below takes it as a template
// argument.
constexpr DudoSchemaTable kTree("Tree", kTreeRows);
// clang-format on

const std::string kHost = "/host2/#/";
// These prefixes end in a slash, so a node's path is the prefix plus the rest, as in kDisk +
// "growDisk/in/updateGeometry/". They are schema paths with # and ## left in place, while paths
// into the store start from the fixture's host.
const std::string kDisk = kHost + "util/disk/cmd/##/op/";
const std::string kVM = kHost + "util/vm/cmd/##/op/";
const std::string kCreateDisk = kDisk + "createDisk/in/";
const std::string kCreateVM = kVM + "createVM/in/";

// Takes the list by value, so a braced list can be passed and the sorted copy returned. The schema
// lists children in path order, while the long command lists below are grouped by topic:
// getDiskInfo, getDiskSpaceForClone, createDisk becomes createDisk, getDiskInfo,
// getDiskSpaceForClone.
Names Sorted(Names names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Adds one live host element to the declared tree, so that a test can write values as well as look
// at the schema.
class HostRootTest : public TreeTest<kTree> {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because creating the element needs its ctx.
        TreeTest::SetUp();
        host = NewElement(ctx, "/host2/#");
    }
    // A fresh command of the list below the host's util (or "" for its own cmd).
    std::string Command(const std::string &util, const std::string &op)
    {
        // With "disk" the list is the host's path plus "util/disk/cmd", with "" it is the host's
        // path plus "cmd". The returned path leads into the chosen operation and ends in a slash,
        // so callers append "in/" or "out/" directly.
        std::string list = util.empty() ? host + "cmd" : host + "util/" + util + "/cmd";
        return NewCommand(ctx, list, op);
    }

    // Path of the element made in SetUp, with its trailing slash; tests append node names to it
    // without a separator.
    std::string host;
};

TEST_F(HostRootTest, NodesHaveTheirTypesAndDefaults)
{
    // Defaults are compared as text whatever the type, and "(null)" stands for a node declared
    // without one, which includes the oneof nodes. Nodes of the same name can differ by place:
    // createDir is "1" for a disk but "0" for createVM, and hwVersion is "0" when creating a disk
    // but "-1" when reporting or converting one.
    ExpectTypedNodes(db, {
        // The host services' switches and the host's own nodes.
        {"/appdata/Ombrix/VMHS/singleUser/", DUDO_TYPE_BOOL, "0"},
        {"/appdata/Ombrix/VMHS/ruxRestrictedMode/", DUDO_TYPE_BOOL, "0"},
        {kHost + "uuid/", DUDO_TYPE_STR, "(null)"},
        {kHost + "remoteCaps/registerVM/", DUDO_TYPE_BOOL, "0"},
        {kHost + "remoteCaps/sharedFolders/", DUDO_TYPE_BOOL, "0"},
        {kHost + "cmd/##/op/", DUDO_TYPE_ONEOF, "(null)"},
        {kHost + "util/package/cmd/##/op/createPackage/in/packageWinInstaller/", DUDO_TYPE_BOOL,
         "1"},
        {kHost + "util/package/cmd/##/op/createPackage/in/pocketKORU/", DUDO_TYPE_BOOL, "0"},
        {kHost + "util/package/cmd/##/op/createPackage/out/compressedSize/", DUDO_TYPE_INT, "0"},
        {kHost + "util/floppy/cmd/##/op/createFloppy/in/sizeInBytes/", DUDO_TYPE_INT, "-1"},
        {kHost + "util/memory/cmd/##/op/getVmMaxMb/out/vmMaxMb/", DUDO_TYPE_INT, "0"},
        // Disk creation parameters.
        {kCreateDisk + "file/", DUDO_TYPE_STR, "(null)"},
        {kCreateDisk + "createDir/", DUDO_TYPE_BOOL, "1"},
        {kCreateDisk + "hwVersion/", DUDO_TYPE_INT, "0"},
        {kCreateDisk + "hostif/", DUDO_TYPE_ONEOF, "(null)"},
        {kCreateDisk + "hostif/file/size/", DUDO_TYPE_INT, "0"},
        {kCreateDisk + "hostif/device/accessType/partition/#/type/", DUDO_TYPE_STR, "(null)"},
        // Disk commands.
        {kDisk + "getDiskInfo/out/hwVersion/", DUDO_TYPE_INT, "-1"},
        {kDisk + "getDiskInfo/out/hostif/other/", DUDO_TYPE_INT, "0"},
        {kDisk + "getDiskInfo/out/filesInChain/#/file/", DUDO_TYPE_STR, "(null)"},
        {kDisk + "getDiskSpaceForClone/in/createType/", DUDO_TYPE_INT, "0"},
        {kDisk + "defragmentDisk/in/progress/", DUDO_TYPE_BOOL, "0"},
        {kDisk + "growDisk/in/updateGeometry/", DUDO_TYPE_BOOL, "0"},
        {kDisk + "convertHwVersion/in/hwVersion/", DUDO_TYPE_INT, "-1"},
        {kDisk + "adminAddHostDisks/in/uacParam/", DUDO_TYPE_INT, "0"},
        // VM creation parameters and VM commands.
        {kCreateVM + "createDir/", DUDO_TYPE_BOOL, "0"},
        {kCreateVM + "access/private/", DUDO_TYPE_BOOL, "1"},
        {kCreateVM + "flags/", DUDO_TYPE_INT, "0"},
        {kCreateVM + "password/", DUDO_TYPE_STR, "(null)"},
        {kVM + "createVM/out/cfgHash/", DUDO_TYPE_STR, "(null)"},
        {kVM + "checkVmFileAvailability/in/disk/#/diskSize/", DUDO_TYPE_INT, "0"},
        {kVM + "createVMCfg/in/createDir/", DUDO_TYPE_BOOL, "1"},
        {kVM + "createVMCfg/in/account/user/pass/", DUDO_TYPE_STR, "(null)"},
        {kVM + "deployVM/in/nfcParams/serverSecret/", DUDO_TYPE_STR, "(null)"},
        {kVM + "deployVM/out/nfcParams/portnum/", DUDO_TYPE_INT, "-1"},
        {kVM + "manageVM/in/flags/", DUDO_TYPE_INT, "0"},
        {kVM + "manageVM/out/nextStep/setupMVM/", DUDO_TYPE_ONEOF, "(null)"},
    });
    // Each row gives the tags in order and then the default. The reported ctlrType has a third
    // tag, "other", which is also its default, while the creation parameters accept just ide and
    // scsi and start at ide. In the same way currAuth lacks the "ad" that newRuntimeAuth offers.
    ExpectEnums(db, {
        {kCreateDisk + "ctlrType/", {"ide", "scsi"}, "ide"},
        {kCreateDisk + "scsiAdapterType/", {"buslogic", "lsilogic", "lsisas1068", "pvscsi"},
         "buslogic"},
        {kDisk + "getDiskInfo/out/ctlrType/", {"ide", "scsi", "other"}, "other"},
        {kCreateVM + "disks/#/ctlrType/", {"ide", "scsi"}, "ide"},
        {kVM + "deployVM/in/files/#/type/", {"unknown", "text", "vmdk"}, "unknown"},
        {kVM + "manageVM/out/nextStep/unlockMVM/runtimeAuth/", {"none", "password", "ad"}, "none"},
        {kVM + "manageVM/out/nextStep/updateMVM/newRuntimeAuth/", {"none", "password", "ad"},
         "none"},
        {kVM + "manageVM/out/nextStep/setupMVM/legacyUnlock/currAuth/", {"none", "password"},
         "none"},
    });
}

TEST_F(HostRootTest, OneOfsOfferTheirAlternatives)
{
    // Expected names must be in path order. The short lists are written that way, the two long
    // ones pass through Sorted.
    ExpectOneOfs(db, {
        {kHost + "cmd/##/op/", {"setHostSettings"}},
        {kHost + "util/package/cmd/##/op/", {"createPackage"}},
        {kHost + "util/floppy/cmd/##/op/", {"createFloppy"}},
        {kHost + "util/memory/cmd/##/op/", {"getVmMaxMb"}},
        {kDisk, Sorted({"getDiskInfo", "getDiskSpaceForClone", "createDisk", "cloneDisk",
                        "renameDisk", "getDiskPartitions", "defragmentDisk", "shrinkDisk",
                        "migrateDisk", "growDisk", "unlinkDisk", "reparentDisk",
                        "convertHwVersion", "adminAddHostDisks"})},
        {kDisk + "getDiskInfo/out/hostif/", {"device", "file", "other"}},
        {kDisk + "getDiskInfo/out/hostif/device/accessType/", {"partition", "wholeDisk"}},
        {kCreateDisk + "hostif/", {"device", "file"}},
        {kVM, Sorted({"checkVmFileAvailability", "readVMCfg", "createVMCfg", "createVM",
                      "deleteVM", "deployVM", "manageVM"})},
        {kVM + "createVMCfg/in/account/", {"interactive", "system", "user"}},
        {kVM + "manageVM/out/nextStep/", {"none", "setupMVM", "unlockMVM", "updateMVM"}},
        {kVM + "manageVM/out/nextStep/setupMVM/", {"authenticate", "legacyUnlock"}},
    });
    // Commands without an answer declare none; cloneDisk and renameDisk take the same inputs.
    ExpectChildren(db, kDisk, {
        {"cloneDisk/", {"in"}}, {"renameDisk/", {"in"}}, {"createDisk/", {"in"}},
        {"defragmentDisk/", {"in"}}, {"shrinkDisk/", {"in"}}, {"migrateDisk/", {"in"}},
        {"growDisk/", {"in"}}, {"unlinkDisk/", {"in"}}, {"reparentDisk/", {"in"}},
        {"convertHwVersion/", {"in"}}, {"adminAddHostDisks/", {"in"}},
        {"cloneDisk/in/", {"file", "newFile", "vmPath"}},
    });
    ExpectLikeSubtrees(db, {{kDisk + "cloneDisk/", kDisk + "renameDisk/", 7}});
}

// cmd keeps the caller's flags, the issued commands take 7 and their status the 1 of the
// command status; everything else of the host takes the caller's 1.
TEST_F(HostRootTest, CommandsAreWritableAndTheRestReadOnly)
{
    // These eight single nodes sample the edges: host nodes that keep the caller's flags, and
    // nodes deep inside a command's input or output that must still carry the command's 7.
    std::vector<FlaggedNode> nodes = {
        {"/appdata/Ombrix/VMHS/singleUser/", 1},
        {kHost + "uuid/", 1},
        {kHost + "remoteCaps/editSettings/", 1},
        {kHost + "settingsState/val/minVmMemPct/", 1},
        {kCreateDisk + "hostif/device/accessType/partition/#/start/", 7},
        {kCreateVM + "disks/#/hostif/file/size/", 7},
        {kDisk + "getDiskInfo/out/capacity/", 7},
        {kVM + "manageVM/out/nextStep/", 7},
    };
    // The empty string stands for the host's own cmd list. Each of the six lists adds four nodes,
    // so 24 join the eight above. Along one path the flags go 1 for the list, 7 for its element
    // and op, and back to 1 for status, so a declarer that fails to restore flags shows up here.
    for (const std::string util : {"", "util/package/", "util/floppy/", "util/memory/",
                                    "util/disk/", "util/vm/"}) {
        nodes.push_back({kHost + util + "cmd/", 1});
        nodes.push_back({kHost + util + "cmd/##/", 7});
        nodes.push_back({kHost + util + "cmd/##/op/", 7});
        nodes.push_back({kHost + util + "cmd/##/status/", 1});
    }
    ExpectFlags(db, nodes);
}

TEST_F(HostRootTest, MountedSubtreesMatchTheirSources)
{
    // The same parameters appear in several places: a disk's creation parameters are the input of
    // createDisk and also each disk of createVM, and the partition list recurs in getDiskInfo and
    // getDiskPartitions. A node added in one place but not in the other breaks the match.
    ExpectLikeSubtrees(db, {
        {kHost + "settingsState/val/", kHost + "cmd/##/op/setHostSettings/in/val/", 7},
        {kVM + "readVMCfg/out/cfgVal/", kVM + "createVMCfg/in/cfgVal/", -1},
        {kVM + "readVMCfg/out/cfgVal/", kCreateVM + "cfgVal/", -1},
        {kCreateDisk, kCreateVM + "disks/#/", 7},
        {kCreateDisk + "hostif/device/accessType/",
         kDisk + "getDiskInfo/out/hostif/device/accessType/", 7},
        {kDisk + "getDiskPartitions/out/partition/",
         kCreateDisk + "hostif/device/accessType/partition/", 7},
    });
    // Comparing two places cannot notice a node that is gone from both, so the sizes are pinned to
    // numbers as well. Adding a disk creation parameter means raising the 25.
    ExpectSizes(db, {{kCreateDisk, 25}, {kHost + "remoteCaps/", 14}});
}

TEST_F(HostRootTest, UnsetNodesReadTheirDefaults)
{
    // "<unset>" is what a read gives for a node that has neither a value nor a default, such as
    // uuid.
    ExpectReads(host, {{"remoteCaps/registerVM", "0"}, {"remoteCaps/networkName", "0"},
                       {"uuid", "<unset>"}});
    ExpectReads("/appdata/Ombrix/VMHS/", {{"singleUser", "0"}, {"ruxRestrictedMode", "0"}});

    std::string disk = Command("disk", "createDisk") + "in/";
    ExpectReads(disk, {{"ctlrType", "ide"}, {"scsiAdapterType", "buslogic"},
                       {"createDir", "1"}, {"hwVersion", "0"}, {"file", "<unset>"}});
    // A oneof has to be set to an alternative before the nodes below that alternative can be used.
    // The two choices therefore go from the outside in, and the partition element is created after
    // both.
    ASSERT_EQ(DUDO_S_OK, Set(disk + "hostif", "device"));
    ASSERT_EQ(DUDO_S_OK, Set(disk + "hostif/device/accessType", "partition"));
    std::string partition = NewElement(ctx, disk + "hostif/device/accessType/partition/#");
    ExpectReads(partition, {{"accessible", "0"}, {"start", "0"}, {"size", "0"}});

    // Output nodes can be read before anything has answered the command; they give their defaults,
    // here "-1" for a version not yet reported.
    std::string info = Command("disk", "getDiskInfo") + "out/";
    ExpectReads(info, {{"hwVersion", "-1"}, {"ctlrType", "other"}, {"numLinks", "0"}});
    ExpectReads(Command("disk", "convertHwVersion"), {{"in/hwVersion", "-1"}});

    std::string vm = Command("vm", "createVM") + "in/";
    ExpectReads(vm, {{"createDir", "0"}, {"access/private", "1"}, {"password", "<unset>"}});
    // Within one createVM command the two createDir nodes differ: the VM's own reads "0" and that
    // of a disk in its list reads "1".
    ExpectReads(NewElement(ctx, vm + "disks/#"), {{"ctlrType", "ide"}, {"createDir", "1"}});
    ExpectReads(Command("vm", "createVMCfg") + "in/", {{"createDir", "1"},
                                                      {"access/private", "1"}});
    // The prefix stops at the operation, so one call can look at both its in and its out side.
    ExpectReads(Command("vm", "deployVM"), {{"out/nfcParams/portnum", "-1"}, {"in/flags", "0"},
                                            {"in/nfcParams/clientSecret", "<unset>"}});
    ExpectReads(Command("floppy", "createFloppy"), {{"in/sizeInBytes", "-1"}});
    ExpectReads(Command("memory", "getVmMaxMb"), {{"out/vmMaxMb", "0"}});
}

TEST_F(HostRootTest, ValuesOutsideTypesAndAlternativesAreRefused)
{
    std::string disk = Command("disk", "createDisk") + "in/";
    ASSERT_EQ(DUDO_S_OK, Set(disk + "hostif", "device"));
    // With device chosen, the file alternative is closed to writes even though 1024 would be a
    // valid size. The read that follows fails with the same code, which Get returns as text in the
    // form "<error N>".
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Set(disk + "hostif/file/size", "1024"));
    EXPECT_EQ("<error " + std::to_string(DUDO_E_ONEOF_VIOLATION) + ">",
              Get(disk + "hostif/file/size"));

    std::string cmd = NewElement(ctx, host + "util/vm/cmd/##");
    // Each row holds a node, a value it must take and one it must refuse. Several refused values
    // are near misses: "other" is a controller tag in getDiskInfo but not here, and "lsi" is just
    // the beginning of real adapter tags.
    ExpectValueChecks(ctx, {
        {host + "remoteCaps/newVM", "1", "yes"},
        {cmd + "op", "manageVM", "getDiskInfo"},
        {disk + "ctlrType", "scsi", "other"},
        {disk + "scsiAdapterType", "pvscsi", "lsi"},
        {disk + "hwVersion", "7", "seven"},
        {disk + "hostif/device/accessType", "wholeDisk", "file"},
    });
    // This path is open because the checks above left op at manageVM. The rows below depend on
    // each other too: nextStep must hold setupMVM, and setupMVM must hold legacyUnlock, before
    // currAuth can be written.
    std::string step = cmd + "op/manageVM/out/nextStep";
    ExpectValueChecks(ctx, {
        {step, "setupMVM", "authenticate"},
        {step + "/setupMVM", "legacyUnlock", "none"},
        {step + "/setupMVM/legacyUnlock/currAuth", "password", "ad"},
    });
    for (const std::string util : {"", "util/package/", "util/floppy/", "util/memory/"}) {
        // createDisk is a real operation, but of the disk list, so these four lists must refuse it
        // as a value of the wrong type.
        std::string op = NewElement(ctx, host + util + "cmd/##") + "op";
        EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(op, "createDisk")) << util;
    }
    std::string info = Command("disk", "getDiskInfo") + "out/";
    ExpectValueChecks(ctx, {{info + "hostif", "other", "network"}});
    // other is an alternative and a number at once: hostif is first set to "other", then the node
    // of that name takes the value.
    EXPECT_EQ(DUDO_S_OK, Set(info + "hostif/other", "5"));
    EXPECT_EQ("5", Get(info + "hostif/other"));
}

TEST_F(HostRootTest, SettingsCommandReadsThroughToTheHostSettings)
{
    ASSERT_EQ(DUDO_S_OK, Set(host + "settingsState/val/minVmMemPct", "75"));
    // Nothing is written below in/val before the first read, so the 75 can come only from the
    // host's settings.
    std::string in = Command("", "setHostSettings") + "in/val/";
    EXPECT_EQ("75", Get(in + "minVmMemPct"));
    // The command's own 60 must stay in the command. The host's setting still reads 75, so issuing
    // a command does not by itself change the settings.
    ASSERT_EQ(DUDO_S_OK, Set(in + "minVmMemPct", "60"));
    EXPECT_EQ("75", Get(host + "settingsState/val/minVmMemPct"));
}

TEST_F(HostRootTest, DeclaringAgainChangesNothing)
{
    ExpectRedeclarationChangesNothing();
}

// Each declarer returns where it was placed, keeps its caller's flags and declares nothing
// outside its start path.
TEST(HostDeclarersTest, ReturnAsPlaced)
{
    for (DudoSchemaDeclarer declare :
         {DudoSchema_DeclareDiskCreateParams, DudoSchema_DeclareVMCreateParams,
          DudoSchema_DeclareDiskUtil, DudoSchema_DeclareVMUtil, DudoSchema_DeclareHost}) {
        ExpectReturnedAsPlaced(DeclareBelowCaller(declare));
        // A declarer that declared nothing would also return as placed, so this keeps the check
        // above from passing emptily.
        EXPECT_FALSE(DeclaredBelowM(declare, 1).empty());
    }
    // The creation parameters take the caller's flags throughout.
    for (DudoSchemaDeclarer declare :
         {DudoSchema_DeclareDiskCreateParams, DudoSchema_DeclareVMCreateParams}) {
        // Searching backwards from position 0 can match only at the start, so the test skips paths
        // that begin with cfgVal/ and keeps the rest. The mounted configuration values are left
        // out because they need not carry the caller's flags.
        for (const auto &[path, flags] : DeclaredBelowM(declare, 7)) {
            if (path.rfind("cfgVal/", 0) != 0) {
                EXPECT_EQ(7u, flags) << path;
            }
        }
    }
}

// A clash at the disk commands stops the run there: the file commands before it stand,
// the VM commands and configuration after it, and the VM tree's declarer, declare nothing;
// the database still checks values.
TEST(HostDeclarersTest, FailureStopsTheRunAndLeavesTheDatabaseUsable)
{
    // The order of the declarers matters: user state comes before the host and must stand, hotfix
    // comes after it and must leave nothing. The last group uses registerVM, which lies in
    // remoteCaps, a part declared before the clash; there "yes" must still be refused and the
    // default "0" still read.
    ExpectFailureAtClash(
        {DudoSchema_DeclareUserState, DudoSchema_DeclareHost, DudoSchema_DeclareHotfix},
        {kHost + "util/disk/cmd/", "diskSchema.cc",
         {"/user/", kHost + "util/file/cmd/##/op/", kHost + "remoteCaps/newVM/"},
         {kHost + "util/disk/cmd/##/", kHost + "util/vm/", kHost + "config/", "/hotfix/"}},
        {DudoSchema_DeclareHotfix, "/host2/#", "remoteCaps/registerVM", "yes", "0"});
}

}  // namespace
