/*
 * Declares the MKS subtree inside a small VM tree and checks its schema and its behaviour in the
 * store. Schema tests compare flags, types, tags, alternatives and node counts against tables
 * whose paths are relative to the subtree. Store tests create elements and commands below one VM
 * and check defaults, refused values, the choosing of alternatives and requests that read through
 * to the current state. Two further tests work without the fixture: one makes a declaration fail
 * at chosen nodes and compares the reported lines, the other counts what each declarer adds below
 * a caller. The counts in the different tests depend on one another, so a node added to the
 * subtree changes several of them.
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
// The MKS subtree where the VM tree mounts it, a node the caller declares after it, and the
// remote-display settings of a VM configuration whose values peers may write.
constexpr DudoSchemaRow kTreeRows[] = {
    Node(0, "vm"),
      Node(1, "#"),
        Node(2, "mks"),
          Call(3, DudoSchema_DeclareMKS),
          Str(3, "afterMks"),
        Node(2, "cfg"),
          Flags(3, 7),
          Node(3, "vnc"),
            Call(4, DudoSchema_DeclareVNC),
};
// The string after the MKS call shows whether that declarer gave back the caller's depth and
// flags. The remote-display settings are declared a second time under flags 7, while the MKS's own
// copy inherits 1, so a declarer with fixed flags would fail in one of the two places.
constexpr DudoSchemaTable kTree("Tree", kTreeRows);
// clang-format on

const std::string kMks = "/vm/#/mks/";

// Gives each test one VM element and the path of its MKS subtree, for the tests that write to the
// store.
class MKSTreeTest : public TreeTest<kTree> {
protected:
    void SetUp() override
    {
        // The base set-up comes first because creating the element uses ctx. The returned path
        // already ends in a slash, so "mks/" is appended directly.
        TreeTest::SetUp();
        vm = NewElement(ctx, "/vm/#");
        mks = vm + "mks/";
    }
    std::string NewCommand(const std::string &list, const std::string &op)
    {
        // This member hides the helper of the same name, so the call has to be qualified; without
        // the qualifier the lookup would stop at the two-argument member and not compile. The list
        // is given relative to the MKS subtree, and the result ends in a slash so that "in/" or
        // "out/" can follow.
        return schematest::NewCommand(ctx, mks + list, op);
    }

    // Path of the VM element with its trailing slash, used where a test looks beside the MKS
    // subtree, as at cfg.
    std::string vm;
    // Path of the MKS subtree below that VM, again with its slash; it is the store's counterpart
    // of kMks.
    std::string mks;
};

TEST_F(MKSTreeTest, FlagsChangeAtEveryBlockEdgeAndReturnAfterIt)
{
    // Paths are relative to kMks. The rows are chosen around the places where flags change: a
    // parent, a node inside the block and a node after it. For uiHookedKeys that gives 1, then 7
    // for keylist, then 1 again for pressed; if the block did not restore the flags, pressed would
    // come out as 7. When you add a block with flags of its own, add a row on both sides of it.
    const std::vector<FlagsCase> cases = {
        // The view: what the UI writes is 7, what the VM process publishes is inherited.
        {"view/", 1},
        {"view/val/", 7},
        {"view/clip/height/", 7},
        {"consoles/local/#/mksWindow/", 1},
        {"colormap/", 1},
        {"fullscreenDesktop/", 7},
        {"fullscreenOrigin/", 1},
        {"fullscreenOrigin/x/", 1},
        {"windowState/val/", 1},
        {"windowState/req/#/val/", 7},
        {"windowState/new/", 7},
        {"virtualScreen/width/", 1},
        {"guestTopologyLimits/numDisplays/", 1},
        {"tabKeyEvent/", 7},
        {"uiHookedKeys/", 1},
        {"uiHookedKeys/keylist/", 7},
        {"uiHookedKeys/pressed/", 1},
        // Keyboard.
        {"keyboard/", 1},
        {"keyboard/keyBindings/", 1},
        {"keyboard/keyBindings/#/", 7},
        {"keyboard/keyBindings/#/keyBinding/gui/", 7},
        {"keyboard/keyBindings/#/action/sendGuestKeys/rGui/", 7},
        {"keyboard/notifyUIEvent/", 1},
        {"keyboard/oneToOneKeyBindings/", 1},
        {"keyboard/oneToOneKeyBindings/#/toUsageCode/", 7},
        {"keyboard/eatKeys/", 1},
        {"keyboard/eatKeys/lControl/", 7},
        {"keyEvent/", 7},
        {"keyEvent/scancode/", 7},
        {"hotkey/", 1},
        {"hotkey/control/", 7},
        {"hotkey/disableExitFullScreenOnHotkeyRelease/", 7},
        {"hotKeyPrefix/", 1},
        {"keyboardTainted/", 1},
        // Windows are the UI's, screens the VM process's.
        {"window/", 7},
        {"window/fence/request/", 7},
        {"window/#/dest/hostWindow/generation/", 7},
        {"window/#/source/rect/left/", 7},
        {"screen/", 1},
        {"screen/#/flags/fullscreenHint/", 1},
        {"screen/#/root/y/", 1},
        // Commands: the list inherits, its elements are 7, the status is the executor's.
        {"cmd/", 1},
        {"cmd/##/", 7},
        {"cmd/##/op/", 7},
        {"cmd/##/op/setScale/in/mode/scaleFactor/value/", 7},
        {"cmd/##/op/getScreenshot/out/#/screenshotData/", 7},
        {"cmd/##/cancel/", 7},
        {"cmd/##/user/", 7},
        {"cmd/##/allowCancel/", 1},
        {"cmd/##/status/error/errMsg/", 1},
        // The rest of the MKS's own nodes.
        {"present/", 1},
        {"x11/", 1},
        {"x11/display/", 7},
        {"x11/auth/#/data/", 7},
        {"msg/event/#/type/", 1},
        {"msg/event/#/input/choice/", 7},
        {"grabState/val/", 1},
        {"grabState/req/#/val/", 7},
        {"focusEvent/", 7},
        {"focusState/", 7},
        {"releaseEvent/", 7},
        {"mouseShortcut/", 1},
        {"mouseShortcut/shortcutList/", 7},
        {"mouseShortcut/pressed/", 1},
        {"onGHDnDUngrab/", 7},
        {"attemptDnDUngrab/", 7},
        {"attemptDnDUngrab/y/", 7},
        {"cursorLocked/", 1},
        {"prefs/", 1},
        {"prefs/motionGrab/", 7},
        {"prefs/delayGUIKeyUp/", 7},
        {"allowButtonDownMotionUngrab/", 7},
        {"allowKeyboardUngrab/", 7},
        {"recordings/#/status/", 7},
        {"vnc/", 1},
        {"vnc/port/", 1},
        {"vnc/lastError/", 1},
        {"remote/", 1},
        {"remote/listeningForConnections/", 1},
        {"remote/connected/", 7},
        {"remote/attemptReconnect/", 7},
        {"remote/canReconnect/", 7},
        {"remote/cmd/", 1},
        {"remote/cmd/##/op/reconnect/in/sslThumbprint/", 7},
        {"remote/cmd/##/cancel/", 7},
        {"remote/cmd/##/status/", 1},
        // The caller's next node keeps the caller's flags.
        {"afterMks/", 1},
    };
    ExpectFlags(db, kMks, cases);
}

TEST_F(MKSTreeTest, NodesHaveTheirTypesAndDefaults)
{
    // Defaults are compared as text, and an enumeration's default is given by its tag. "(null)"
    // marks a node without a default, as for the oneof, binary and many string nodes. Types can
    // differ between neighbours: the targetWidth and targetHeight values are integers, but the
    // scaleFactor value is the string "1.0", and notifyUI holds a number where its sibling
    // setQuote holds nothing.
    const std::vector<TypeCase> cases = {
        // Enumerations whose default is not their first tag.
        {"grabState/val/", DUDO_TYPE_ENUM, "ungrabbedHard"},
        {"prefs/fullScreenFitMode/", DUDO_TYPE_ENUM, "fitHostToGuest"},
        {"recordings/#/status/", DUDO_TYPE_ENUM, "stopped"},
        {"cmd/##/op/beginRecording/in/quality/", DUDO_TYPE_ENUM, "high"},
        {"windowState/val/", DUDO_TYPE_ENUM, "windowed"},
        {"prefs/gamingMouseMode/", DUDO_TYPE_ENUM, "automatic"},
        {"keyboard/keyBindings/#/keyBinding/scrollLock/", DUDO_TYPE_ENUM, "dontCare"},
        // Hot keys: control and alt on, shift and gui off, each side unset.
        {"hotkey/control/", DUDO_TYPE_INT, "1"},
        {"hotkey/shift/", DUDO_TYPE_INT, "0"},
        {"hotkey/alt/", DUDO_TYPE_INT, "1"},
        {"hotkey/gui/", DUDO_TYPE_INT, "0"},
        {"hotkey/rightControl/", DUDO_TYPE_INT, "-1"},
        {"hotkey/leftControl/", DUDO_TYPE_INT, "-1"},
        {"hotkey/rightShift/", DUDO_TYPE_INT, "-1"},
        {"hotkey/leftShift/", DUDO_TYPE_INT, "-1"},
        {"hotkey/rightAlt/", DUDO_TYPE_INT, "-1"},
        {"hotkey/leftAlt/", DUDO_TYPE_INT, "-1"},
        {"hotkey/rightGUI/", DUDO_TYPE_INT, "-1"},
        {"hotkey/leftGUI/", DUDO_TYPE_INT, "-1"},
        {"hotkey/disableHotkeyEscape/", DUDO_TYPE_BOOL, "0"},
        // Grab preferences: five on, two off.
        {"prefs/motionGrab/", DUDO_TYPE_BOOL, "1"},
        {"prefs/motionUngrab/", DUDO_TYPE_BOOL, "1"},
        {"prefs/ungrabIfObscured/", DUDO_TYPE_BOOL, "1"},
        {"prefs/grabOnKeyPress/", DUDO_TYPE_BOOL, "0"},
        {"prefs/grabOnMouseClick/", DUDO_TYPE_BOOL, "1"},
        {"prefs/hideCursorOnUngrab/", DUDO_TYPE_BOOL, "1"},
        {"prefs/handleFullScreen/", DUDO_TYPE_BOOL, "0"},
        {"allowKeyboardUngrab/", DUDO_TYPE_BOOL, "1"},
        {"allowButtonDownMotionUngrab/", DUDO_TYPE_BOOL, "0"},
        {"attemptDnDUngrab/x/", DUDO_TYPE_INT, "-1"},
        {"attemptDnDUngrab/y/", DUDO_TYPE_INT, "-1"},
        // Windows and screens.
        {"window/#/groupId/", DUDO_TYPE_INT, "-1"},
        {"window/#/source/screenId/", DUDO_TYPE_INT, "-1"},
        {"window/#/dest/rect/bottom/", DUDO_TYPE_INT, "0"},
        {"window/#/dest/clipRegion/", DUDO_TYPE_STR, "(null)"},
        {"window/#/flags/enableMouse/", DUDO_TYPE_BOOL, "0"},
        {"screen/#/flags/hasRoot/", DUDO_TYPE_BOOL, "0"},
        {"uiHookedKeys/pressed/", DUDO_TYPE_STR, "(null)"},
        {"guestTopology/#/isPrimary/", DUDO_TYPE_BOOL, "0"},
        // Remote display and binary data.
        {"vnc/enabled/", DUDO_TYPE_BOOL, "0"},
        {"vnc/port/", DUDO_TYPE_INT, "5900"},
        {"vnc/key/", DUDO_TYPE_BINARY, "(null)"},
        {"vnc/ip/", DUDO_TYPE_STR, "(null)"},
        {"x11/auth/#/data/", DUDO_TYPE_BINARY, "(null)"},
        {"cmd/##/op/getScreenshot/out/#/screenshotData/", DUDO_TYPE_BINARY, "(null)"},
        // Command inputs.
        {"cmd/##/op/", DUDO_TYPE_ONEOF, "(null)"},
        {"cmd/##/op/beginRecording/in/encodeEmptyFrames/", DUDO_TYPE_BOOL, "1"},
        {"cmd/##/op/setScale/in/mode/", DUDO_TYPE_ONEOF, "(null)"},
        {"cmd/##/op/setScale/in/mode/targetWidth/value/", DUDO_TYPE_INT, "640"},
        {"cmd/##/op/setScale/in/mode/targetHeight/value/", DUDO_TYPE_INT, "480"},
        {"cmd/##/op/setScale/in/mode/scaleFactor/value/", DUDO_TYPE_STR, "1.0"},
        {"cmd/##/op/grabRequest/in/windowId/", DUDO_TYPE_INT, "-1"},
        {"cmd/##/op/setCursorGrabAllowed/in/allowed/", DUDO_TYPE_BOOL, "1"},
        {"cmd/##/op/getScreenshot/in/multiMonitor/", DUDO_TYPE_BOOL, "0"},
        {"cmd/##/op/beginRecording/out/index/", DUDO_TYPE_STR, "(null)"},
        {"remote/cmd/##/op/reconnect/in/sslRequired/", DUDO_TYPE_BOOL, "0"},
        // Keyboard: notifyUI is an alternative that takes a number.
        {"keyboard/keyBindings/#/action/", DUDO_TYPE_ONEOF, "(null)"},
        {"keyboard/keyBindings/#/action/notifyUI/", DUDO_TYPE_INT, "0"},
        {"keyboard/keyBindings/#/action/setQuote/", DUDO_TYPE_NONE, "(null)"},
        {"keyboard/keyBindings/#/keyBinding/usageCode/", DUDO_TYPE_INT, "0"},
        {"keyEvent/modifiers/", DUDO_TYPE_INT, "0"},
        {"hotKeyPrefix/", DUDO_TYPE_STR, "(null)"},
    };
    ExpectTypes(db, kMks, cases);
}

TEST_F(MKSTreeTest, EnumerationsListTheirTagsInOrder)
{
    // Twelve tags shared by the four modifier keys, each describing the left and right key as a
    // pair. The order is part of the expectation, so a tag that moves fails the test even if the
    // set stays the same. The first one, bothUp, is what a new binding reads.
    const Names modifierPair = {
        "bothUp",          "oneDownOtherDontCare",  "bothDontCare",          "leftDownRightUp",
        "rightDownLeftUp", "leftDownRightDontCare", "rightDownLeftDontCare", "bothDown",
        "oneDownOtherUp",  "oneDontCareOtherUp",    "leftDontCareRightUp",   "rightDontCareLeftUp"};
    // A lock key has no left and right, so three tags are enough; dontCare is also the default.
    const Names lockKey = {"dontCare", "on", "off"};
    const std::string binding = "keyboard/keyBindings/#/keyBinding/";
    // The state and its requests are listed separately for grabState and windowState. A request's
    // val reads the current state until it is set, so both must know the same tags in the same
    // order.
    const std::vector<NamesCase> cases = {
        {binding + "control/", modifierPair},
        {binding + "alt/", modifierPair},
        {binding + "shift/", modifierPair},
        {binding + "gui/", modifierPair},
        {binding + "numLock/", lockKey},
        {binding + "capsLock/", lockKey},
        {binding + "scrollLock/", lockKey},
        {"grabState/val/", {"ungrabbedHard", "ungrabbedSoft", "grabbed", "grabbedMotion"}},
        {"grabState/req/#/val/", {"ungrabbedHard", "ungrabbedSoft", "grabbed", "grabbedMotion"}},
        {"windowState/val/", {"windowed", "fullScreen"}},
        {"windowState/req/#/val/", {"windowed", "fullScreen"}},
        {"prefs/fullScreenFitMode/", {"none", "fitHostToGuest", "fitGuestToHost"}},
        {"prefs/gamingMouseMode/", {"automatic", "relativeMouse", "absoluteMouse"}},
        {"recordings/#/status/", {"recording", "stopped"}},
        {"cmd/##/op/beginRecording/in/quality/", {"low", "medium", "high"}},
    };
    ExpectTags(db, kMks, cases);
}

// The alternatives of a oneof are its children in the schema, so the oneofs are checked through
// their child names. An operation added to a command list has to be entered here at its sorted
// place.
TEST_F(MKSTreeTest, OneOfNodesOfferExactlyTheirAlternatives)
{
    // Children come back in path order.
    const std::vector<NamesCase> cases = {
        {"keyboard/keyBindings/#/action/", {"notifyUI", "sendGuestKeys", "setQuote"}},
        {"cmd/##/op/",
         {"beginRecording", "endRecording", "getScreenshot", "grabRequest", "kblrSendKey",
          "queryButtonDownUngrab", "resolutionSet", "sendSeamworkMouseEvent",
          "setCursorGrabAllowed", "setDisplayTopology", "setDisplayTopologyModes", "setScale",
          "startWatermark"}},
        {"cmd/##/op/setScale/in/mode/", {"scaleFactor", "targetHeight", "targetWidth"}},
        {"remote/cmd/##/op/", {"reconnect"}},
        {"cmd/##/status/", {"done", "error", "inProgress"}},
    };
    ExpectChildren(db, kMks, cases);
}

TEST_F(MKSTreeTest, EachSubtreeHoldsItsNodeCount)
{
    // Nodes at and below each child of the MKS root that has children.
    const struct {
        // Name without a slash, because it is printed on failure and gets its slash when the path
        // is built.
        const char *child;
        // Counts the child itself as well as what lies below it, so a child with a single leaf
        // counts as 2.
        size_t nodes;
    } cases[] = {
        {"view", 7},
        {"consoles", 5},
        {"fullscreenOrigin", 3},
        {"windowState", 21},  // val, and the request list with the progress of each request
        {"virtualScreen", 3},
        {"windowSize", 3},
        {"guestHints", 2},
        {"guestTopology", 8},
        {"guestTopologyLimits", 4},
        {"uiHookedKeys", 3},
        {"keyboard", 45},
        {"keyEvent", 3},
        {"hotkey", 17},
        {"window", 26},
        {"screen", 12},
        {"cmd", 94},  // 80 below the thirteen operations, 11 of the command status
        {"x11", 6},
        {"msg", 28},
        {"grabState", 21},
        {"mouseShortcut", 3},
        {"attemptDnDUngrab", 3},
        {"prefs", 11},
        {"recordings", 3},
        {"vnc", 6},
        {"remote", 24},
    };
    // The two running totals tie the table to the whole subtree: one sums the nodes, the other
    // counts the rows, so that the checks after the loop notice a child that has no row here.
    size_t inSubtrees = 0;
    size_t withChildren = 0;
    for (const auto &c : cases) {
        // SchemaBelow leaves out the node it starts from, hence the 1. For view it finds 6 nodes,
        // which makes the 7 of the table.
        EXPECT_EQ(c.nodes, SchemaBelow(db, kMks + c.child + "/").size() + 1) << c.child;
        inSubtrees += c.nodes;
        withChildren++;
    }
    // The thirteen leaves at the root: colormap, fullscreenDesktop, tabKeyEvent,
    // hotKeyPrefix, keyboardTainted, present, focusEvent, focusState, releaseEvent,
    // onGHDnDUngrab, cursorLocked, allowButtonDownMotionUngrab, allowKeyboardUngrab.
    const size_t leaves = 13;
    // The 25 rows and 13 leaves make 38 children. The schema lists 39 below the mks node, because
    // the caller's afterMks is there too, so one is taken off. A new leaf without a row fails
    // here, though none of the counts in the loop would change.
    EXPECT_EQ(withChildren + leaves, SchemaChildren(db, kMks).size() - 1);  // and afterMks
    // The rows add up to 361, and with the 13 leaves to 374. This is the number the whole-subtree
    // declarer has to reach in the last test, so change both together.
    EXPECT_EQ(374u, inSubtrees + leaves);
    // One more than the sum above, again for afterMks, which the caller declares beside the MKS
    // nodes.
    EXPECT_EQ(375u, SchemaBelow(db, kMks).size());
}

TEST_F(MKSTreeTest, ARemoteDisplayOfAConfigurationHasItsFourSettingsWithTheCallersFlags)
{
    // Four children and four nodes in total mean that the settings have nothing below them. The
    // MKS's own vnc node has lastError in addition, which must not appear in a configuration.
    EXPECT_EQ((Names{"enabled", "ip", "key", "port"}), SchemaChildren(db, "/vm/#/cfg/vnc/"));
    EXPECT_EQ(4u, SchemaBelow(db, "/vm/#/cfg/vnc/").size());
    for (const char *name : {"enabled", "ip", "key", "port"}) {
        // These carry the 7 set by the caller in cfg, whereas the same settings in the MKS subtree
        // carry 1.
        EXPECT_EQ(7u, SchemaOf(db, std::string("/vm/#/cfg/vnc/") + name + "/").flags) << name;
    }
    EXPECT_EQ("5900", Get(vm + "cfg/vnc/port"));
    EXPECT_EQ("0", Get(vm + "cfg/vnc/enabled"));
    // The second copy of the settings has the same defaults, and lastError exists on this side.
    EXPECT_EQ("5900", Get(mks + "vnc/port"));
    EXPECT_EQ("0", Get(mks + "vnc/lastError"));
}

TEST_F(MKSTreeTest, TheStoreRefusesValuesOutsideTheTypeOrTags)
{
    // Well-formed base64 with its padding, as the binary nodes require; it is compared later with
    // what the store gives back.
    const std::string good = "AAECAwQFBgc=";
    // The rows run from top to bottom against the same store, and for nodes with two rows the
    // refused value comes first. Many refused values are valid somewhere else: fullScreen is a tag
    // of windowState but not of grabState, and bothUp belongs to a modifier, not to a lock key. A
    // bool takes neither "yes" nor "2". Elements such as #1 and #r are named straight in the path,
    // without being created beforehand.
    const std::vector<SetCase> cases = {
        {"grabState/val", "fullScreen", DUDO_E_TYPE_MISMATCH},
        {"grabState/val", "grabbedMotion", DUDO_S_OK},
        {"windowState/val", "maximized", DUDO_E_TYPE_MISMATCH},
        {"windowState/val", "fullScreen", DUDO_S_OK},
        {"prefs/fullScreenFitMode", "fit", DUDO_E_TYPE_MISMATCH},
        {"prefs/gamingMouseMode", "absoluteMouse", DUDO_S_OK},
        {"vnc/key", "not base64!", DUDO_E_TYPE_MISMATCH},
        {"vnc/key", good, DUDO_S_OK},
        {"vnc/port", "port", DUDO_E_TYPE_MISMATCH},
        {"vnc/enabled", "yes", DUDO_E_TYPE_MISMATCH},
        {"x11/auth/#1/data", "%%%", DUDO_E_TYPE_MISMATCH},
        {"x11/auth/#1/data", good, DUDO_S_OK},
        {"hotkey/leftAlt", "left", DUDO_E_TYPE_MISMATCH},
        {"prefs/motionGrab", "2", DUDO_E_TYPE_MISMATCH},
        {"recordings/#r/status", "paused", DUDO_E_TYPE_MISMATCH},
        {"recordings/#r/status", "recording", DUDO_S_OK},
        {"keyboard/keyBindings/#1/keyBinding/control", "up", DUDO_E_TYPE_MISMATCH},
        {"keyboard/keyBindings/#1/keyBinding/control", "leftDontCareRightUp", DUDO_S_OK},
        {"keyboard/keyBindings/#1/keyBinding/numLock", "bothUp", DUDO_E_TYPE_MISMATCH},
        {"keyboard/keyBindings/#1/action", "sendKeys", DUDO_E_TYPE_MISMATCH},
        {"keyboard/keyBindings/#1/action", "setQuote", DUDO_S_OK},
    };
    ExpectSets(ctx, mks, cases);
    // Reads back one enumeration and one binary node to see that the accepted values were stored,
    // the binary one with its text unchanged.
    EXPECT_EQ("grabbedMotion", Get(mks + "grabState/val"));
    EXPECT_EQ(good, Get(mks + "vnc/key"));
}

TEST_F(MKSTreeTest, AKeyBindingReadsItsDefaultsAndTakesANumberForTheUI)
{
    std::string binding = NewElement(ctx, mks + "keyboard/keyBindings/#");
    // A new binding asks for each modifier to be up and does not care about the lock keys; nothing
    // has been written yet, so these are the declared defaults.
    for (const char *pair : {"control", "alt", "shift", "gui"}) {
        EXPECT_EQ("bothUp", Get(binding + "keyBinding/" + pair)) << pair;
    }
    for (const char *lock : {"numLock", "capsLock", "scrollLock"}) {
        EXPECT_EQ("dontCare", Get(binding + "keyBinding/" + lock)) << lock;
    }
    // No action has been chosen yet, so a node below one of the alternatives cannot be written.
    // The same write succeeds a few lines on, after sendGuestKeys has been chosen.
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Set(binding + "action/sendGuestKeys/lAlt", "1"));
    ASSERT_EQ(DUDO_S_OK, Set(binding + "action", "sendGuestKeys"));
    EXPECT_EQ("0", Get(binding + "action/sendGuestKeys/rGui"));
    EXPECT_EQ(DUDO_S_OK, Set(binding + "action/sendGuestKeys/lAlt", "1"));
    // Choosing another alternative replaces the first one. notifyUI is itself an integer, so it
    // reads "0" at once and then takes 12, but not a word.
    ASSERT_EQ(DUDO_S_OK, Set(binding + "action", "notifyUI"));
    EXPECT_EQ("0", Get(binding + "action/notifyUI"));
    EXPECT_EQ(DUDO_S_OK, Set(binding + "action/notifyUI", "12"));
    EXPECT_EQ("12", Get(binding + "action/notifyUI"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(binding + "action/notifyUI", "twelve"));
    // Choosing the keys again starts them afresh.
    ASSERT_EQ(DUDO_S_OK, Set(binding + "action", "sendGuestKeys"));
    // lAlt was set to 1 before the action changed to notifyUI. Reading 0 now shows that leaving an
    // alternative drops its values, so a caller that switches back has to write them again.
    EXPECT_EQ("0", Get(binding + "action/sendGuestKeys/lAlt"));
}

TEST_F(MKSTreeTest, CommandsTakeOnlyTheirOperationsAndReadTheirDefaults)
{
    std::string cmd = NewElement(ctx, mks + "cmd/##");
    // reconnect is an operation of the remote list, and getScreenshot below is one of the main
    // list; each list refuses the other's.
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(cmd + "op", "reconnect"));
    // Tags are compared with their case, so setscale is not setScale.
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(cmd + "op", "setscale"));
    std::string remote = NewElement(ctx, mks + "remote/cmd/##");
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(remote + "op", "getScreenshot"));
    // The operation has to be accepted before its inputs can be read, hence ASSERT here and EXPECT
    // for the refusals.
    ASSERT_EQ(DUDO_S_OK, Set(remote + "op", "reconnect"));
    EXPECT_EQ("0", Get(remote + "op/reconnect/in/sslRequired"));

    // Each scale alternative reads its own default value.
    const struct {
        // Used both as the value that chooses the alternative and as the name of the node below
        // mode.
        const char *mode;
        const char *value;
    } scales[] = {{"targetWidth", "640"}, {"targetHeight", "480"}, {"scaleFactor", "1.0"}};
    for (const auto &s : scales) {
        // Each round issues a new command, so mode starts out unset and the first check does not
        // depend on the round before.
        std::string in = NewCommand("cmd", "setScale") + "in/";
        // Refused although 1 is a valid width, since no mode has been chosen. In the first round
        // the very next step chooses targetWidth, so what opens the node is the choice and not the
        // value.
        EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Set(in + "mode/targetWidth/value", "1"));
        ASSERT_EQ(DUDO_S_OK, Set(in + "mode", s.mode));
        EXPECT_EQ(s.value, Get(in + "mode/" + s.mode + "/value")) << s.mode;
    }
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(NewCommand("cmd", "setScale") + "in/mode", "factor"));

    const struct {
        const char *op;
        // Starts with in/ or out/, because the path returned for a command stops at its operation.
        const char *node;
        const char *value;
    } defaults[] = {
        {"beginRecording", "in/quality", "high"},
        {"beginRecording", "in/encodeEmptyFrames", "1"},
        {"grabRequest", "in/windowId", "-1"},
        {"grabRequest", "in/motionGrab", "0"},
        {"setCursorGrabAllowed", "in/allowed", "1"},
        {"getScreenshot", "in/multiMonitor", "0"},
        {"queryButtonDownUngrab", "out/ungrab", "0"},
    };
    for (const auto &d : defaults) {
        // The command is created inside the loop, so no default is read from a command that an
        // earlier row has touched.
        EXPECT_EQ(d.value, Get(NewCommand("cmd", d.op) + d.node)) << d.op << "/" << d.node;
    }

    std::string shot = NewCommand("cmd", "getScreenshot");
    // Screenshot data is binary, so plain words with a space are refused and base64 text is taken.
    // The element #0 is named directly in the path, and its positionX still reads its default
    // after the data has been written.
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(shot + "out/#0/screenshotData", "no image"));
    EXPECT_EQ(DUDO_S_OK, Set(shot + "out/#0/screenshotData", "iVBORw0KGgo="));
    EXPECT_EQ("0", Get(shot + "out/#0/positionX"));
}

TEST_F(MKSTreeTest, AGrabOrWindowRequestReadsTheCurrentStateUntilItSetsItsOwn)
{
    const struct {
        const char *state;
        // The state's default, which a request reads for as long as it has no value of its own.
        const char *current;
        const char *wanted;
        // A tag of the other state: fullScreen is wrong for grabState, and grabbed is wrong for
        // windowState.
        const char *outside;
    } cases[] = {
        {"grabState", "ungrabbedHard", "grabbed", "fullScreen"},
        {"windowState", "windowed", "fullScreen", "grabbed"},
    };
    for (const auto &c : cases) {
        std::string state = mks + c.state + "/";
        std::string req = NewElement(ctx, state + "req/#");
        // This read must come before the request is written, since afterwards the request gives
        // its own value.
        EXPECT_EQ(c.current, Get(req + "val")) << c.state;
        EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(req + "val", c.outside)) << c.state;
        ASSERT_EQ(DUDO_S_OK, Set(req + "val", c.wanted));
        // new takes the path of a request, and reading new/val follows it. For grabState that
        // gives "grabbed", while val itself stays "ungrabbedHard": announcing a request does not
        // change the state, which is left to whoever carries the request out.
        ASSERT_EQ(DUDO_S_OK, Set(state + "new", req));
        EXPECT_EQ(c.wanted, Get(state + "new/val")) << c.state;
        EXPECT_EQ(c.current, Get(state + "val")) << c.state;
    }
}

TEST_F(MKSTreeTest, AWindowReadsItsDefaultsBeforeTheUIWritesIt)
{
    // The element is never created; its nodes are read through a name made up here and must still
    // give defaults. Ids read -1, so an unwritten window cannot be taken for one that refers to
    // screen or group 0, while surfaceId and the coordinates start at 0.
    const std::string window = mks + "window/#7/";
    const struct {
        const char *node;
        const char *value;
    } cases[] = {
        {"groupId", "-1"},          {"source/screenId", "-1"},
        {"source/rect/left", "0"},  {"source/rect/bottom", "0"},
        {"dest/rect/top", "0"},     {"dest/rect/right", "0"},
        {"flags/enableMouse", "0"}, {"dest/hostWindow/surfaceId", "0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.value, Get(window + c.node)) << c.node;
    }
}

TEST(MKSDeclarerTest, AFailingRowIsReportedAtItsLineAndTheDatabaseStaysUsable)
{
    // Nodes that clash with the MKS tree, in the order their rows are written.
    const struct {
        // Name of the node, relative to the MKS subtree, at which the declaration is made to fail.
        const char *clash;
        // A node whose rows come before the clash, so it can still be used afterwards; null for
        // view, where no such node is given.
        const char *intBefore;
        // A path whose rows come after the clash and which must therefore be missing from the
        // schema.
        const char *undeclaredAfter;
    } cases[] = {
        {"view", nullptr, "consoles/"},
        {"window", "colormap", "screen/"},
        {"cmd", "colormap", "present/"},
        {"keyboard", "colormap", "hotkey/"},
        {"prefs", "mouseShortcut/pressed", "recordings/"},
        {"remote", "vnc/lastError", "remote/cmd/"},
    };
    int previousLine = 0;
    for (const auto &c : cases) {
        // The helper returns the line reported for the failing row. As the cases follow the order
        // of the rows, the numbers have to rise strictly; starting from 0 also requires the first
        // one to be positive. Moving a block in the table means moving its case here.
        int line = ExpectFailureAtClash(DudoSchema_DeclareMKS, "mksSchema.cc", c.clash, c.intBefore,
                                        c.undeclaredAfter);
        EXPECT_GT(line, previousLine) << c.clash;  // each clash is met at a later row
        previousLine = line;
    }
}

TEST(MKSDeclarerTest, EachDeclarerLeavesPathDepthAndFlagsAsItFoundThem)
{
    const struct {
        const char *what;
        DudoSchemaDeclarer declare;
        // Nodes added below the caller's own node. The window declarer's 38 are the 26 of window
        // and the 12 of screen, and the commands' 94 match the cmd row above. The remote-display
        // declarer adds 4, against 6 for the MKS's vnc, because the vnc node and lastError are
        // declared outside it.
        size_t nodes;
    } cases[] = {
        {"view", DudoSchema_DeclareMKSView, 62},       {"window", DudoSchema_DeclareMKSWindow, 38},
        {"remote display", DudoSchema_DeclareVNC, 4},  {"commands", DudoSchema_DeclareMKSCmds, 94},
        {"whole subtree", DudoSchema_DeclareMKS, 374},
    };
    for (const auto &c : cases) {
        // The rows share one check, so the trace puts the declarer's name into the messages of
        // failures raised in this round, including those from inside the helper.
        SCOPED_TRACE(c.what);
        // The second argument is the caller's flags. The count does not depend on it, so 0 will do
        // here.
        EXPECT_EQ(c.nodes, DeclaredBelowM(c.declare, 0).size());
    }
}

}  // namespace
