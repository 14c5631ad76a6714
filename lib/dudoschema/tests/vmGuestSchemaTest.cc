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
using Names = std::vector<std::string>;

// clang-format off

// The VM element's guest-facing subtrees in the order the VM tree declares them, with the
// snapshot node declared twice.
constexpr DudoSchemaRow kGuestTreeRows[] = {
    Node(0, "vm"),
      Node(1, "#"),
        Node(2, "rux"),
          Use(3, vmtree::kRuxClipboard),
          Use(3, vmtree::kRuxSeamwork),
          Use(3, vmtree::kRuxGuestIntegration),
          Str(3, "afterRux"),
        Use(2, vmtree::kVMGuest),
        Use(2, vmtree::kVMSnapshotTree),
        Use(2, vmtree::kVMManaged),
        Use(2, vmtree::kVMSnapshotCmds),
        Str(2, "afterVM"),
};
constexpr DudoSchemaTable kGuestTree("GuestTree", kGuestTreeRows);

// clang-format on

const std::string kVM = "/vm/#/";
const std::string kRux = kVM + "rux/";
const std::string kCopyPaste = kRux + "copypaste/";
const std::string kDnd = kRux + "dnd/";
const std::string kSeamwork = kRux + "seamwork/";
const std::string kGhi = kRux + "ghIntegration/";
const std::string kGuest = kVM + "guest/";
const std::string kSnapshot = kVM + "snapshot/";

using GuestTreeTest = TreeTest<kGuestTree>;

// A place where a shared declarer grafted its nodes; with no declarer, the node at the place
// and everything below it came from a declarer of the place's parent.
struct Graft {
    std::string at;
    DudoSchemaDeclarer declare;
};

// The nodes below the roots that the tables declare themselves (the roots counted), leaving
// out what the grafted declarers added; each graft must hold every node of its declarer.
size_t OwnNodes(DudoDbH db, const Names &roots, const std::vector<Graft> &grafts)
{
    size_t nodes = roots.size();
    for (const std::string &root : roots) {
        nodes += SchemaBelow(db, root).size();
    }
    for (const Graft &g : grafts) {
        if (g.declare == nullptr) {
            nodes -= SchemaBelow(db, g.at).size() + 1;
            continue;
        }
        for (const auto &[path, flags] : DeclaredBelowM(g.declare, 1)) {
            EXPECT_EQ(DUDO_S_OK, SchemaOf(db, g.at + path).ret) << g.at << path;
            nodes--;
        }
    }
    return nodes;
}

TEST_F(GuestTreeTest, EachSubtreeDeclaresItsCountOfNodesAndAgainNothingNew)
{
    const DudoSchemaDeclarer status = DudoSchema_DeclareCmdStatus;
    const struct {
        Names roots;
        std::vector<Graft> grafts;
        size_t nodes;
    } cases[] = {
        {{kCopyPaste, kDnd},
         {{kCopyPaste + "hg/cmd/##/", status},
          {kCopyPaste + "gh/cmd/##/", status},
          {kDnd + "hg/cmd/##/", status},
          {kDnd + "gh/cmd/##/", status}},
         142},
        {{kSeamwork}, {{kSeamwork + "cmd/##/", status}}, 89},
        {{kGhi}, {{kGhi + "cmd/##/", status}}, 129},
        {{kGuest}, {{kGuest + "cmd/##/", status}}, 92},
        // Declared twice, the snapshot node is one node of the schema.
        {{kSnapshot}, {{kSnapshot, DudoSchema_DeclareSnapshotCmds}}, 38},
        {{kVM + "mvm/", kVM + "mvmt/"},
         {{kVM + "mvm/policyState/val/", DudoSchema_DeclarePolicySet},
          {kVM + "mvmt/mvmtConfig/mvmtConfigState/val/", DudoSchema_DeclareMvmtConfig},
          {kVM + "mvmt/mvmtConfig/mvmtConfigState/req/", nullptr},
          {kVM + "mvmt/mvmtConfig/mvmtConfigState/new/", nullptr},
          {kVM + "mvmt/policy/", DudoSchema_DeclarePolicyState},
          {kVM + "mvmt/policy/packagingWorkArea/", DudoSchema_DeclarePolicySet}},
         24},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.nodes, OwnNodes(db, c.roots, c.grafts)) << c.roots[0];
    }
    ExpectRedeclarationChangesNothing();
}

TEST_F(GuestTreeTest, NodesHaveTheirTypesAndDefaults)
{
    const std::string hg = kDnd + "hg/cmd/##/op/";
    const std::string gh = kDnd + "gh/cmd/##/op/";
    const std::string tree = kSnapshot + "tree/#/";
    ExpectTypedNodes(
        db,
        {
            {kCopyPaste + "cap/copyPasteGuestVersion/", DUDO_TYPE_INT, "0"},
            {kCopyPaste + "hg/cmd/##/op/", DUDO_TYPE_ONEOF, "(null)"},
            {kCopyPaste + "hg/cmd/##/op/send/in/data/", DUDO_TYPE_BINARY, "(null)"},
            {kCopyPaste + "gh/cmd/##/op/recv/out/data/", DUDO_TYPE_BINARY, "(null)"},
            {kDnd + "cap/dndEnable/", DUDO_TYPE_BOOL, "0"},
            {kDnd + "guestRoot/", DUDO_TYPE_STR, "(null)"},
            {kDnd + "hg/mousePos/x/", DUDO_TYPE_INT, "-1"},
            {kDnd + "hg/mousePosV3/updateButtonState/", DUDO_TYPE_BOOL, "0"},
            {gh + "acceptDrag/in/y/", DUDO_TYPE_INT, "-1"},
            {gh + "finish/in/effect/", DUDO_TYPE_INT, "-1"},
            {gh + "getData/in/isDnD/", DUDO_TYPE_BOOL, "1"},
            {hg + "drop/in/dropPos/x/", DUDO_TYPE_INT, "0"},
            {hg + "sendFiles/in/guestFileRoot/", DUDO_TYPE_BINARY, "(null)"},
            // A format is named by text in drags and file lists, by number on the clipboard.
            {hg + "dragStart/in/formatData/#/format/", DUDO_TYPE_STR, "(null)"},
            {hg + "drop/in/formatData/#/format/", DUDO_TYPE_STR, "(null)"},
            {hg + "setFCPFileList/in/format/", DUDO_TYPE_STR, "(null)"},
            {gh + "acceptDrag/out/formatData/#/format/", DUDO_TYPE_STR, "(null)"},
            {gh + "getFileList/out/formatData/#/format/", DUDO_TYPE_STR, "(null)"},
            {hg + "setCopyPasteFileList/in/format/", DUDO_TYPE_INT, "0"},
            {hg + "setCopyPasteData/in/format/", DUDO_TYPE_INT, "0"},
            {gh + "getCopyPasteData/out/formatData/#/format/", DUDO_TYPE_INT, "0"},
            {hg + "setCopyPasteFileList/in/totalFileSizeStr/", DUDO_TYPE_STR, "(null)"},
            // The cancel flag of a file transfer lies beside its inputs.
            {hg + "sendFiles/cancelEvent/", DUDO_TYPE_BOOL, "0"},
            {kSeamwork + "cmd/##/op/getGuestIconData/out/pngChunk/", DUDO_TYPE_BINARY, "(null)"},
            {kSeamwork + "cmd/##/op/getGuestWindowContents/out/png/", DUDO_TYPE_BINARY, "(null)"},
            {kSeamwork + "cmd/##/op/setDesktopConfig/in/configuration/", DUDO_TYPE_STR, "(null)"},
            {kSeamwork + "cmd/##/op/setWindowDesktop/in/windowId/", DUDO_TYPE_INT, "0"},
            {kGhi + "cmd/##/op/getGuestLaunchMenu/in/flags/", DUDO_TYPE_INT, "0"},
            {kGhi + "cmd/##/op/trayIconSendEvent/in/event/", DUDO_TYPE_INT, "0"},
            {kGhi + "cmd/##/op/trashFolderAction/in/action/", DUDO_TYPE_STR, "(null)"},
            {kGhi + "cmd/##/op/getGuestFileInfo/out/icon/#/bgraData/", DUDO_TYPE_BINARY, "(null)"},
            {kGhi + "cmd/##/op/getGuestHandlers/out/handlers/#/mimetype/", DUDO_TYPE_STR, "(null)"},
            {kGhi + "cmd/##/op/setGuestHandler/in/mimeType/", DUDO_TYPE_STR, "(null)"},
            {kGhi + "trashFolder/empty/", DUDO_TYPE_BOOL, "1"},
            {kGhi + "trayIcons/#/pngData/", DUDO_TYPE_BINARY, "(null)"},
            {kGuest + "guestInfo/config/toolsVersion/", DUDO_TYPE_INT, "-1"},
            {kGuest + "guestInfo/config/diskInfo/#/freeBytes/", DUDO_TYPE_INT, "0"},
            {kGuest + "guestInfo/stats/uptime/", DUDO_TYPE_STR, "(null)"},
            {kGuest + "caps/hgfsServerDaemon/", DUDO_TYPE_BOOL, "1"},
            {kGuest + "caps/hgfsServerUser/", DUDO_TYPE_BOOL, "0"},
            {kGuest + "cmd/##/op/ejectCDROM/in/hostCDROMNumber/", DUDO_TYPE_INT, "0"},
            {kSnapshot + "current/", DUDO_TYPE_XREF, "(null)"},
            {tree + "firstChild/", DUDO_TYPE_XREF, "(null)"},
            {tree + "tiers/#/uid/", DUDO_TYPE_INT, "-1"},
            {kSnapshot + "mru/maxItems/", DUDO_TYPE_INT, "4"},
            {kVM + "mvm/policyEffect/legacyPassword/", DUDO_TYPE_STR, "(null)"},
        });
    const struct {
        std::string node;
        const char *target;
    } links[] = {
        {kSnapshot + "current/", "../tree/#"}, {kSnapshot + "top/", "../tree/#"},
        {tree + "parent/", "../../#"},         {tree + "sibling/", "../../#"},
        {tree + "firstChild/", "../../#"},
    };
    for (const auto &l : links) {
        EXPECT_EQ(l.target, SchemaOf(db, l.node).xref) << l.node;
    }
}

// Every integer of the guest subtree starts at 0 but the tools version, which is unknown, and
// the command status's own.
TEST_F(GuestTreeTest, TheGuestsIntegersDefaultToZeroButTheToolsVersion)
{
    size_t integers = 0;
    for (const std::string &node : SchemaBelow(db, kGuest)) {
        if (node.starts_with("cmd/##/status/")) {
            continue;
        }
        SchemaNode n = SchemaOf(db, kGuest + node);
        if (n.type == DUDO_TYPE_INT) {
            integers++;
            EXPECT_EQ(node == "guestInfo/config/toolsVersion/" ? "-1" : "0", n.defaultValue)
                << node;
        }
    }
    EXPECT_LT(10u, integers);
}

TEST_F(GuestTreeTest, FlagsMarkWhatClientsWrite)
{
    const std::string quarantine = kVM + "mvm/policyEffect/guestQuarantine/";
    ExpectFlags(db, {
                        {kCopyPaste, 1},
                        {kCopyPaste + "cap/copyPasteGuestVersion/", 1},
                        {kCopyPaste + "hg/cmd/", 1},
                        {kCopyPaste + "hg/cmd/##/", 7},
                        {kCopyPaste + "gh/cmd/##/op/recv/out/data/", 7},
                        {kCopyPaste + "gh/cmd/##/status/", 1},
                        {kDnd + "fileTransferring/", 1},
                        {kDnd + "hg/mousePos/", 7},
                        {kDnd + "hg/mousePosV3/buttonMask/", 7},
                        {kDnd + "hg/feedback/", 1},
                        {kDnd + "hg/cmd/", 1},
                        {kDnd + "hg/cmd/##/op/sendFiles/cancelEvent/", 7},
                        {kDnd + "gh/blockRoot/", 1},
                        {kDnd + "gh/cmd/##/op/cancel/", 7},
                        {kSeamwork, 1},
                        {kSeamwork + "cmd/", 1},
                        {kSeamwork + "cmd/##/op/setDesktopWorkAreas/in/#/height/", 7},
                        {kGhi + "cmd/##/op/getExecInfoHash/out/execHash/", 7},
                        {kGhi + "launchMenu/changedFolderKeys/#/folderKey/", 1},
                        {kGhi + "protocolHandlers/#/handlerList/#/handlerExecutablePath/", 1},
                        {kGhi + "hostShellActions/", 7},
                        {kGhi + "hostShellActions/#/locationURIs/#/locationURI/", 7},
                        {kRux + "afterRux/", 1},
                        {kGuest, 1},
                        {kGuest + "guestInfo/toolsManifestInfo/onInstallEvent/", 1},
                        {kGuest + "guestInfo/toolsManifestInfo/hostManifestCacheDir/", 7},
                        {kGuest + "toolsImagePath/", 1},
                        {kGuest + "caps/ghiFeatures/getExecInfoHash/", 1},
                        {kGuest + "cmd/", 7},
                        {kGuest + "cmd/##/op/ejectCDROM/in/hostCDROMNumber/", 7},
                        {kSnapshot + "top/", 1},
                        {kSnapshot + "tree/#/parent/", 1},
                        {kSnapshot + "mru/item/#/snapshotUID/", 1},
                        {kSnapshot + "cmd/##/", 7},
                        {kSnapshot + "stunned/", 1},
                        {kVM + "mvm/", 1},
                        {kVM + "mvm/policyState/", 7},
                        {kVM + "mvm/policyEffect/policyBlocked/", 1},
                        {kVM + "mvm/policyEffect/failedPasswordAuth/", 7},
                        {kVM + "mvm/policyEffect/legacyPassword/", 7},
                        {quarantine, 1},
                        {quarantine + "forcedNICs/#/currentType/", 1},
                        {quarantine + "logLevel/", 7},
                        {kVM + "mvmt/mvmtConfig/mvmtConfigState/val/", 1},
                        {kVM + "mvmt/mvmtConfig/mvmtConfigState/req/#/", 7},
                        {kVM + "mvmt/policy/packagingWorkArea/", 1},
                        {kVM + "afterVM/", 1},
                    });
    // The policy set in force carries the 7 of its node all through.
    for (const std::string &node : SchemaBelow(db, kVM + "mvm/policyState/")) {
        EXPECT_EQ(7u, SchemaOf(db, kVM + "mvm/policyState/" + node).flags) << node;
    }
}

TEST_F(GuestTreeTest, EnumerationsHoldTheirTagsInOrder)
{
    const Names effects = {"none", "copy", "move", "link"};
    ExpectEnums(db, {
                        {kDnd + "hg/feedback/", effects, "none"},
                        {kDnd + "hg/cmd/##/op/drop/out/dropEffect/", effects, "none"},
                        {kSnapshot + "tree/#/type/",
                         {"poweredOff", "poweredOn", "suspended", "screenshot", "undefined"},
                         "undefined"},
                        {kVM + "mvm/policyEffect/guestQuarantine/forcedNICs/#/currentType/",
                         {"NAT", "Bridged"},
                         "Bridged"},
                        {kVM + "mvm/policyEffect/guestQuarantine/logLevel/",
                         {"mute", "terse", "normal", "verbose"},
                         "normal"},
                    });
}

// The copied request value of the template configuration has the shape of its value.
TEST_F(GuestTreeTest, TheTemplateConfigurationRequestCopiesItsValue)
{
    const std::string pair = kVM + "mvmt/mvmtConfig/mvmtConfigState/";
    ExpectLikeSubtrees(db, {{pair + "val/", pair + "req/#/val/", 7}});
    EXPECT_EQ("../req/#", SchemaOf(db, pair + "new/").xref);
    EXPECT_FALSE(SchemaBelow(db, pair + "val/").empty());
}

// Each command list takes exactly its operations, and no other name.
TEST_F(GuestTreeTest, CommandListsTakeExactlyTheirOperations)
{
    const struct {
        std::string list;
        Names ops;  // in path order
        const char *unknown;
    } lists[] = {
        {"rux/copypaste/hg/cmd", {"send"}, "recv"},
        {"rux/copypaste/gh/cmd", {"recv"}, "send"},
        {"rux/dnd/hg/cmd",
         {"cancelDnD", "dragStart", "drop", "send", "sendFiles", "setCopyPasteData",
          "setCopyPasteFileList", "setFCPFileList"},
         "cancel"},
        {"rux/dnd/gh/cmd",
         {"acceptDrag", "addBlock", "cancel", "finish", "getCopyPasteData", "getData",
          "getFileList", "recv", "removeBlock"},
         "cancelDnD"},
        {"rux/seamwork/cmd",
         {"closeWindow", "getGuestIconData", "getGuestWindowContents", "getGuestWindowExecutable",
          "hideWindow", "maximizeWindow", "minimizeWindow", "moveResizeWindow", "setDesktopActive",
          "setDesktopConfig", "setDesktopWorkAreas", "setTopWindow", "setTopWindowGroup",
          "setWindowDesktop", "showWindow", "stickWindow", "unmaximizeWindow", "unminimizeWindow",
          "unstickWindow"},
         "restoreWindow"},
        {"rux/ghIntegration/cmd",
         {"getExecInfoHash", "getGuestFileInfo", "getGuestHandlers", "getGuestLaunchMenu",
          "guestShellAction", "openGuestFile", "restoreDefaultGuestHandler",
          "restoreOutlookTempFolder", "setFocusedWindow", "setGuestHandler", "setOutlookTempFolder",
          "trashFolderAction", "trashFolderGetIcon", "trayIconSendEvent", "trayIconStartUpdates",
          "trayIconStopUpdates"},
         "hostShellActions"},
        {"guest/cmd", {"ejectCDROM"}, "ejectFloppy"},
    };
    const std::string vm = NewElement(ctx, "/vm/#");
    for (const auto &l : lists) {
        SCOPED_TRACE(l.list);
        EXPECT_EQ(l.ops, SchemaChildren(db, kVM + l.list + "/##/op/"));
        for (const std::string &op : l.ops) {
            NewCommand(ctx, vm + l.list, op);
        }
        std::string cmd = NewElement(ctx, vm + l.list + "/##");
        EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(cmd + "op", l.unknown));
        EXPECT_EQ("<unset>", Get(cmd + "op"));
        // The command status follows the operations.
        EXPECT_EQ("0", Get(cmd + "cancel"));
    }
    EXPECT_EQ(19u, lists[4].ops.size());
}

// The work areas are the elements of in itself; a window group lists its windows.
TEST_F(GuestTreeTest, WorkAreasAreElementsOfTheInputItself)
{
    const std::string vm = NewElement(ctx, "/vm/#");
    const std::string areas = NewCommand(ctx, vm + "rux/seamwork/cmd", "setDesktopWorkAreas");
    const std::string area = NewElement(ctx, areas + "in/#");
    ExpectReads(area, {{"x", "0"}, {"y", "0"}, {"width", "0"}, {"height", "0"}});
    EXPECT_EQ(DUDO_S_OK, Set(area + "width", "1920"));
    EXPECT_EQ("1920", Get(area + "width"));
    EXPECT_EQ(Names({"#"}), SchemaChildren(db, kSeamwork + "cmd/##/op/setDesktopWorkAreas/in/"));

    const std::string group = NewCommand(ctx, vm + "rux/seamwork/cmd", "setTopWindowGroup");
    const std::string window = NewElement(ctx, group + "in/windows/#");
    EXPECT_EQ(DUDO_S_OK, Set(window + "window", "77"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(window + "window", "top"));
}

TEST_F(GuestTreeTest, ValuesOutsideANodesTypeOrTagsAreRefused)
{
    const std::string vm = NewElement(ctx, "/vm/#");
    const std::string send = NewCommand(ctx, vm + "rux/copypaste/hg/cmd", "send");
    const std::string drop = NewCommand(ctx, vm + "rux/dnd/hg/cmd", "drop");
    const std::string format = NewElement(ctx, drop + "in/formatData/#");
    const std::string clip = NewCommand(ctx, vm + "rux/dnd/gh/cmd", "getCopyPasteData");
    const std::string numbered = NewElement(ctx, clip + "out/formatData/#");
    const std::string icon = NewCommand(ctx, vm + "rux/seamwork/cmd", "getGuestIconData");
    const std::string menu = NewCommand(ctx, vm + "rux/ghIntegration/cmd", "getGuestLaunchMenu");
    const std::string trash = NewCommand(ctx, vm + "rux/ghIntegration/cmd", "trashFolderAction");
    const std::string nic = NewElement(ctx, vm + "mvm/policyEffect/guestQuarantine/forcedNICs/#");
    const std::string disk = NewElement(ctx, vm + "guest/guestInfo/config/diskInfo/#");
    const std::string snap = NewElement(ctx, vm + "snapshot/tree/#");
    ExpectValueChecks(ctx,
                      {
                          // Byte payloads take Base64 text only.
                          {send + "in/data", "aGVsbG8=", "hello!"},
                          {format + "data", "AAEC", "not base64"},
                          {icon + "out/pngChunk", "iVBORw0KGgo=", "\x89PNG"},
                          {numbered + "format", "13", "CF_TEXT"},
                          {drop + "out/dropEffect", "move", "Move"},
                          {drop + "out/dropEffect", "link", "drag"},
                          {vm + "rux/dnd/hg/feedback", "copy", "none "},
                          {vm + "rux/dnd/hg/mousePos/x", "-5", "left"},
                          {menu + "in/flags", "3", "all"},
                          {vm + "rux/ghIntegration/trashFolder/empty", "0", "no"},
                          {nic + "currentType", "NAT", "nat"},
                          {nic + "currentType", "Bridged", "HostOnly"},
                          {vm + "mvm/policyEffect/guestQuarantine/logLevel", "verbose", "debug"},
                          {disk + "freeBytes", "549755813888", "lots"},
                          {snap + "type", "suspended", "paused"},
                          {vm + "snapshot/mru/maxItems", "8", "eight"},
                      });
    // An action is named by text, which no tag list limits.
    EXPECT_EQ(DUDO_S_OK, Set(trash + "in/action", "empty"));
    EXPECT_EQ("empty", Get(trash + "in/action"));
}

// The snapshot elements link each other by paths relative to each link; a path that leaves the
// tree is refused. An absolute path is taken in its relative form, and read back absolute.
TEST_F(GuestTreeTest, SnapshotLinksNameElementsOfTheTreeRelativeToThemselves)
{
    const std::string vm = NewElement(ctx, "/vm/#");
    const std::string root = NewElement(ctx, vm + "snapshot/tree/#");
    const std::string child = NewElement(ctx, vm + "snapshot/tree/#");
    // The last component of an element's path: "#" and its key.
    auto key = [](const std::string &element) {
        size_t start = element.rfind('/', element.size() - 2) + 1;
        return element.substr(start, element.size() - 1 - start);
    };
    const std::string cloneKey = key(NewElement(ctx, vm + "snapshot/cloneOf/#"));
    ExpectSets(ctx, vm + "snapshot/",
               {
                   {"current", "../tree/" + key(child), DUDO_S_OK},
                   {"top", "../tree/" + key(root), DUDO_S_OK},
                   {"tree/" + key(child) + "/parent", "../../" + key(root), DUDO_S_OK},
                   {"tree/" + key(root) + "/firstChild", "../../" + key(child), DUDO_S_OK},
                   {"tree/" + key(root) + "/sibling", "../../" + key(child), DUDO_S_OK},
                   {"tree/" + key(root) + "/sibling", child, DUDO_S_OK},
                   // Out of the tree, or not an element.
                   {"tree/" + key(child) + "/parent", vm + "snapshot/cloneOf/" + cloneKey,
                    DUDO_E_TYPE_MISMATCH},
                   {"tree/" + key(child) + "/parent", "../../../cloneOf/" + cloneKey,
                    DUDO_E_TYPE_MISMATCH},
                   {"tree/" + key(child) + "/parent", "../../../mru", DUDO_E_TYPE_MISMATCH},
                   {"tree/" + key(child) + "/sibling", "../..", DUDO_E_TYPE_MISMATCH},
                   {"current", "tree/" + key(root), DUDO_E_TYPE_MISMATCH},
               });
    // Read back, each link names its element absolutely, and the failed sets left them.
    ExpectReads(vm + "snapshot/", {
                                      {"current", child},
                                      {"top", root},
                                      {"tree/" + key(child) + "/parent", root},
                                      {"tree/" + key(root) + "/sibling", child},
                                      {"mru/maxItems", "4"},
                                  });
}

void DeclareGuestTree(DudoSchemaDeclState *state)
{
    DudoSchemaTable_Declare(state, &kGuestTree);
}

// A failing declaration in any of these subtrees names its row and stops the run there; a
// later declarer on the same state declares nothing and the database stays usable.
TEST(GuestDeclarerTest, AFailureIsReportedAtItsRowAndTheDatabaseStaysUsable)
{
    const ClashRun cases[] = {
        {kDnd + "cap/dndEnable/",
         "ruxClipboardSchema.cc",
         {kDnd + "cap/ghCapable/", kCopyPaste + "gh/cmd/##/status/"},
         {kDnd + "cap/copyPasteGuestVersion/", kDnd + "hg/", kSeamwork, "/hotfix/"}},
        {kSeamwork + "cmd/",
         "ruxSeamworkSchema.cc",
         {kSeamwork, kDnd + "gh/cmd/##/status/"},
         {kSeamwork + "cmd/##/", kGhi}},
        {kGhi + "trayIcons/#/tooltip/",
         "ruxGhIntegrationSchema.cc",
         {kGhi + "trayIcons/#/pngData/", kGhi + "cmd/##/status/"},
         {kGhi + "protocolHandlers/", kGhi + "hostShellActions/", kRux + "afterRux/", kGuest}},
        {kGuest + "caps/ghiFeatures/trayIcons/",
         "vmGuestSchema.cc",
         {kGuest + "caps/ghiFeatures/trashFolder/"},
         {kGuest + "caps/hgfsUsabilityFeatures/", kGuest + "cmd/", kSnapshot}},
        {kSnapshot + "tree/#/filenames/#/path/",
         "vmSnapshotSchema.cc",
         {kSnapshot + "top/", kSnapshot + "tree/#/replays/#/filename/"},
         {kSnapshot + "tree/#/parent/", kSnapshot + "mru/", kVM + "mvm/"}},
        {kVM + "mvm/policyEffect/guestQuarantine/blockingTraffic/",
         "vmManagedSchema.cc",
         {kVM + "mvm/policyEffect/legacyPassword/"},
         {kVM + "mvm/policyEffect/guestQuarantine/logLevel/", kVM + "mvmt/", kSnapshot + "cmd/",
          kVM + "afterVM/"}},
    };
    for (const ClashRun &c : cases) {
        ExpectFailureAtClash(
            {DeclareGuestTree, DudoSchema_DeclareHotfix}, c,
            {DudoSchema_DeclareHotfix, "/hotfix/#", "hotfixState/version", "v3", "3"});
    }
}

}  // namespace
