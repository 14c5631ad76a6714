/*
 * Checks the schema declared for the user's tree and for a host's setup and network state: node
 * counts, types, defaults, enumeration tags and flags, and how a store with that schema answers
 * reads and writes. The constant table mounts the declarers in one tree, and the tests built on it
 * inspect the schema through db and read or write values through ctx. The earlier tests compare
 * paths with expected properties; the later ones create list elements, fill in requests and read
 * them back. The last two tests do without that tree: one runs single declarers below a caller,
 * the other provokes clashes and looks at what was declared before and after them. Changing a node
 * can mean updating its rows in several tests.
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
using ombrix::test::LogCapture;
using Names = std::vector<std::string>;

// clang-format off

// The user's tree and a host's setup and network state, mounted as the host services do.
constexpr DudoSchemaRow kUserHostTreeRows[] = {
    Call(0, DudoSchema_DeclareUserState),
    Str(0, "afterUser"),
    Node(0, "host2"),
      Node(1, "#"),
        Node(2, "setup"),
          Call(3, DudoSchema_DeclareHostSetup),
        Call(2, DudoSchema_DeclareZirizState),
        Str(2, "afterZiriz"),
};
// The first argument of a row is its depth. Call(3, ...) therefore puts the host setup below
// host2/#/setup, while Call(2, ...) sits directly below host2/#, where the declarer adds
// zirizState itself. The afterUser and afterZiriz rows follow a call at the same depth: if a
// declarer left its own position or flags behind, these nodes would land elsewhere or carry other
// flags, and the flag test would show it.
constexpr DudoSchemaTable kUserHostTree("UserHostTree", kUserHostTreeRows);

// clang-format on

const std::string kPrefs = "/user/prefState/val/";
// These strings build on one another and are initialized in the order they stand, so kUI has to
// stay below kPrefs, and kToolbars and kDrover below kUI. They end in a slash so that a test can
// append a relative name directly.
const std::string kUI = kPrefs + "vmui/";
const std::string kToolbars = kUI + "view/toolbars/";
const std::string kDrover = kUI + "vmdrover/";
const std::string kSetup = "/host2/#/setup/";
const std::string kNet = "/host2/#/zirizState/val/";

using UserHostTreeTest = TreeTest<kUserHostTree>;

TEST_F(UserHostTreeTest, EachSubtreeHoldsItsCountOfNodesAndAgainNothingNew)
{
    // The counts cover whole subtrees and so overlap. One more node under keyboardAndMouse would
    // change four rows: its own from 17 to 18, vmui from 336 to 337, and the preferences and their
    // request copy from 355 to 356. The last two have to move together, because a request mirrors
    // the whole value.
    ExpectSizes(db, {
                        {kPrefs + "mks/", 15},
                        {kUI + "view/", 69},
                        {kToolbars + "menu/", 4},
                        {kToolbars + "replay/", 10},
                        {kDrover, 27},
                        {kUI + "console/", 12},
                        {kUI + "vmWizard/", 12},
                        {kUI + "instanceSearch/", 40},
                        {kUI + "keyboardAndMouse/", 17},
                        {kUI, 336},
                        {kPrefs, 355},
                        {"/user/prefState/req/#/val/", 355},
                        {"/user/hintsState/", 32},
                        {"/user/usbHistoryState/", 6},
                        {"/user/cmd/", 17},
                        {kSetup, 47},
                        {"/host2/#/zirizState/", 185},
                        {kNet + "nic/", 30},
                    });
    ExpectRedeclarationChangesNothing();
}

TEST_F(UserHostTreeTest, PreferencesHaveTheirTypesAndDefaults)
{
    // Defaults are compared as text, with "(null)" for a node that has none; reading such a node
    // from the store gives "<unset>", as the tests of reads show. A node can hold a value and have
    // children too: view/navBar is a boolean with a width below it. Nodes of the same name need
    // not share a default, as index is -1 in mruISO but 0 in mruDest, so a row can't be copied
    // from one list to another unchecked.
    ExpectTypedNodes(
        db, {
                {kPrefs + "mks/grabOnKeyPress/", DUDO_TYPE_BOOL, "0"},
                {kPrefs + "mks/grabOnMouseClick/", DUDO_TYPE_BOOL, "1"},
                {kPrefs + "mks/forceRemoteMks/", DUDO_TYPE_BOOL, "0"},
                {kPrefs + "mks/cycleVMPrevKey/", DUDO_TYPE_STR, "(null)"},
                {kUI + "defaultVMPath/", DUDO_TYPE_ONEOF, "(null)"},
                {kUI + "defaultVMPath/default/", DUDO_TYPE_STR, "(null)"},
                {kUI + "defaultKORUPath/path/", DUDO_TYPE_STR, "(null)"},
                {kUI + "kvmMenuDelay/", DUDO_TYPE_INT, "400"},
                {kUI + "fsBarPixels/", DUDO_TYPE_INT, "3"},
                {kUI + "fsHideDelay/", DUDO_TYPE_INT, "1000"},
                {kUI + "fsTipDelay/", DUDO_TYPE_INT, "5000"},
                {kUI + "seamworkHelperLaunchMenuHotkey/", DUDO_TYPE_STR, "(null)"},
                {kUI + "webUpdate/proxy/port/", DUDO_TYPE_INT, "-1"},
                {kUI + "eula/", DUDO_TYPE_NONE, "(null)"},
                {kUI + "eula/#/present/", DUDO_TYPE_BOOL, "0"},
                {kUI + "eula/#/appName/", DUDO_TYPE_STR, "(null)"},
                {kUI + "eula/#/buildNumber/", DUDO_TYPE_INT, "0"},
                {kUI + "defaultVirtualHW/version/", DUDO_TYPE_INT, "1"},
                {kUI + "downloadRemindTimeout/", DUDO_TYPE_INT, "3600"},
                {kUI + "downloadConnectRetry/", DUDO_TYPE_INT, "600"},
                {kUI + "downloadBusyTimeout/", DUDO_TYPE_INT, "5"},
                {kUI + "downloadProxyPassword/", DUDO_TYPE_STR, "(null)"},
                {kPrefs + "support/mvmtid/", DUDO_TYPE_STR, "(null)"},
                // Views and windows.
                {kUI + "view/navBar/", DUDO_TYPE_BOOL, "1"},
                {kUI + "view/navBar/width/", DUDO_TYPE_INT, "200"},
                {kToolbars + "korum/", DUDO_TYPE_BOOL, "0"},
                {kToolbars + "text/", DUDO_TYPE_BOOL, "1"},
                {kToolbars + "power/text/", DUDO_TYPE_BOOL, "0"},
                {kToolbars + "menu/position/ix/", DUDO_TYPE_INT, "-1"},
                {kToolbars + "view/position/newLine/", DUDO_TYPE_BOOL, "0"},
                {kToolbars + "replay/items/count/", DUDO_TYPE_INT, "-1"},
                {kToolbars + "replay/item/#/id/", DUDO_TYPE_STR, "(null)"},
                {kDrover + "maxVMPos/", DUDO_TYPE_INT, "8"},
                {kDrover + "vmPos/#/index/", DUDO_TYPE_INT, "-1"},
                {kDrover + "mruVM/maxItems/", DUDO_TYPE_INT, "99"},
                {kDrover + "downloadRemindTimeout/", DUDO_TYPE_INT, "3600"},
                {kUI + "console/openedObj/#/present/", DUDO_TYPE_BOOL, "1"},
                {kUI + "snapshotManager/splitterY/", DUDO_TYPE_INT, "0"},
                {kUI + "replayControl/width/", DUDO_TYPE_INT, "0"},
                // Lists: bounds, indexes and presence differ from list to list.
                {kUI + "vmWizard/guestKey/", DUDO_TYPE_STR, "winXPPro"},
                {kUI + "vmWizard/mruISO/maxItems/", DUDO_TYPE_INT, "10"},
                {kUI + "vmWizard/mruISO/item/#/index/", DUDO_TYPE_INT, "-1"},
                {kUI + "vmWizard/mruISO/item/#/present/", DUDO_TYPE_BOOL, "0"},
                {kUI + "instanceView2/count/", DUDO_TYPE_INT, "0"},
                {kUI + "instanceView2/item/#/column/count/", DUDO_TYPE_INT, "-1"},
                {kUI + "instanceView2/item/#/column/item/#/index/", DUDO_TYPE_INT, "0"},
                {kUI + "instanceView2/item/#/column/item/#/type/", DUDO_TYPE_STR, "(null)"},
                {kUI + "instanceSearch/item/#/index/", DUDO_TYPE_INT, "-1"},
                {kUI + "instanceSearch/item/#/custom9Exact/", DUDO_TYPE_BOOL, "0"},
                {kUI + "instanceSearch/item/#/guestMACMax/", DUDO_TYPE_STR, "(null)"},
                {kUI + "mruDest/maxItems/", DUDO_TYPE_INT, "8"},
                {kUI + "mruDest/item/#/index/", DUDO_TYPE_INT, "0"},
                {kUI + "mruATS/maxItems/", DUDO_TYPE_INT, "8"},
                {kUI + "mruATS/item/#/connected/", DUDO_TYPE_BOOL, "0"},
                {kUI + "sharedFolder/maxNum/", DUDO_TYPE_INT, "0"},
                {kUI + "usbDev/#/showInStatusbar/", DUDO_TYPE_BOOL, "1"},
                {kUI + "keyboardAndMouse/profile/#/present/", DUDO_TYPE_BOOL, "1"},
                {kUI + "keyboardAndMouse/profile/#/mapping/#/present/", DUDO_TYPE_BOOL, "1"},
                {kUI + "keyboardAndMouse/profile/#/mapping/#/mappingKey/", DUDO_TYPE_INT, "-1"},
                // Hints, USB history and commands.
                {"/user/hintsState/val/hideAll/", DUDO_TYPE_BOOL, "0"},
                {"/user/hintsState/val/hint/#/enabled/", DUDO_TYPE_BOOL, "1"},
                {"/user/hintsState/req/#/param/reset/", DUDO_TYPE_BOOL, "0"},
                {"/user/usbHistoryState/val/#/vendorID/", DUDO_TYPE_INT, "-1"},
                {"/user/cmd/##/op/", DUDO_TYPE_ONEOF, "(null)"},
                // Host setup.
                {kSetup + "useSELinux/", DUDO_TYPE_BOOL, "0"},
                {kSetup + "migration/roamliftive/", DUDO_TYPE_BOOL, "0"},
                {kSetup + "product/uiVersion/", DUDO_TYPE_INT, "0"},
                {kSetup + "help/url/#/id/", DUDO_TYPE_INT, "0"},
                {kSetup + "sslSettings/cmd/##/op/setSSLEnabled/in/enabled/", DUDO_TYPE_BOOL, "1"},
                {kSetup + "sslSettings/mui/enabled/", DUDO_TYPE_BOOL, "1"},
                // Network state.
                {"/host2/#/zirizState/supported/", DUDO_TYPE_BOOL, "0"},
                {kNet + "ziriz/#/vnet/", DUDO_TYPE_INT, "-1"},
                {kNet + "ziriz/#/nat/activeFTP/", DUDO_TYPE_BOOL, "1"},
                {kNet + "ziriz/#/nat/UDPTimeOut/", DUDO_TYPE_INT, "30"},
                {kNet + "ziriz/#/nat/DNSTimeout/", DUDO_TYPE_INT, "2"},
                {kNet + "ziriz/#/nat/DNSRetries/", DUDO_TYPE_INT, "3"},
                {kNet + "ziriz/#/nat/NBDSTimeout/", DUDO_TYPE_INT, "3"},
                {kNet + "ziriz/#/nat/portForward/#/hostPort/", DUDO_TYPE_INT, "0"},
                {kNet + "ziriz/#/dhcp/unlimitedLease/", DUDO_TYPE_BOOL, "1"},
                {kNet + "ziriz/#/dhcp/defaultLeaseDuration/", DUDO_TYPE_INT, "1800"},
                {kNet + "ziriz/#/dhcp/maxLeaseDuration/", DUDO_TYPE_INT, "7200"},
                {kNet + "defaultVNet/", DUDO_TYPE_INT, "0"},
                {kNet + "nic/#/id/", DUDO_TYPE_INT, "-1"},
                {kNet + "nic/#/active/", DUDO_TYPE_BOOL, "0"},
                {kNet + "nic/#/connectState/new/", DUDO_TYPE_XREF, "(null)"},
            });
    // The node eula has no value of its own and holds nothing but its elements; unlike mruISO or
    // instanceView2 it has no maxItems or count beside them.
    EXPECT_EQ((Names{"#"}), SchemaChildren(db, kUI + "eula/"));
}

TEST_F(UserHostTreeTest, EnumerationsHaveTheirTagsInOrderAndTheirDefault)
{
    // Tag lists used by several nodes are written once, so a tag added here is expected of each
    // node that names the list. The default stays with the node: ctrl and gui start as "down",
    // shift and alt as "up", all from the same three tags.
    const Names keyStates = {"down", "up", "unused"};
    const Names objects = {"home", "vm", "lockedVM", "mvmt", "hotfix", "team", "ats"};
    const Names permissions = {"allow", "ask", "deny"};
    const Names actions = {"none", "start", "stop", "restart"};
    // A row gives the path, the tags in their declared order and the default. The default need not
    // be the first tag: autoFitFullScreen starts with its third, "fitGuestToHost", and the toolbar
    // style with its last, "default".
    ExpectEnums(
        db,
        {
            {kPrefs + "mks/hotkey/ctrl/", keyStates, "down"},
            {kPrefs + "mks/hotkey/shift/", keyStates, "up"},
            {kPrefs + "mks/hotkey/alt/", keyStates, "up"},
            {kPrefs + "mks/hotkey/gui/", keyStates, "down"},
            {kPrefs + "mks/gamingMouseMode/",
             {"automatic", "relativeMouse", "absoluteMouse"},
             "automatic"},
            {kUI + "autoFitFullScreen/",
             {"none", "fitHostToGuest", "fitGuestToHost", "stretchGuestToHost"},
             "fitGuestToHost"},
            {kUI + "cnxType/", {"local", "remote"}, "local"},
            {kUI + "screenCapture/lastSaveFormat/", {"png", "bmp"}, "png"},
            {kUI + "defaultVirtualHW/productCompatibility/", {"hosted", "tarn"}, "hosted"},
            {kUI + "downloadPermission/", permissions, "allow"},
            {kDrover + "downloadPermission/", permissions, "allow"},
            {kToolbars + "style/",
             {"icons", "text", "both", "selectiveText", "default"},
             "default"},
            {kDrover + "exit/vmAction/", {"suspend", "poweroff", "disconnect"}, "suspend"},
            {kDrover + "exit/snapshotAction/",
             {"autoRevert", "autoKeep", "autoCommit", "prompt"},
             "autoKeep"},
            {kUI + "console/currentObj/type/", objects, "home"},
            {kUI + "trq/openedObj/#/type/", objects, "home"},
            {kUI + "vmWizard/mode/", {"typical", "custom"}, "typical"},
            {kUI + "vmWizard/installMediaType/", {"physical", "iso", "later"}, "physical"},
            {"/user/usbHistoryState/sortOrder/", {"none", "ascending", "descending"}, "none"},
            {kSetup + "sslSettings/cmd/##/op/setSSLEnabled/in/component/",
             {"authd", "mui"},
             "authd"},
            {kNet + "ziriz/#/nat/DNSPolicy/", {"order", "rotate", "burst"}, "order"},
            {kNet + "ziriz/#/nat/portForward/#/type/", {"tcp", "udp"}, "tcp"},
            {kNet + "services/dhcp/", actions, "none"},
            {kNet + "services/nat/", actions, "none"},
            {kNet + "services/userif/", actions, "none"},
            {kNet + "nic/#/type/", {"physical", "virtual"}, "physical"},
            {kNet + "nic/#/connectState/val/", {"disconnected", "connected"}, "disconnected"},
            {kNet + "nic/#/connectState/req/#/val/", {"disconnected", "connected"}, "disconnected"},
        });
}

TEST_F(UserHostTreeTest, NodesCarryTheFlagsOfTheirSide)
{
    // State nodes carry 1, and nodes that a requester fills in carry 7. The rows sit on both sides
    // of the places where this changes. Below /user/cmd/ (1) the element ## and its op have 7, but
    // its status goes back to 1, so flags can't simply be inherited down a command. The same
    // toolbar item id is 1 in the state and 7 inside a request. The two "after" nodes have 1,
    // which shows that flags set within a called declarer don't reach the caller's next row.
    ExpectFlags(db, {
                        {kPrefs + "vmui/view/toolbars/replay/item/#/id/", 1},
                        {"/user/prefState/req/#/val/vmui/view/toolbars/replay/item/#/id/", 7},
                        {"/user/prefState/new/", 7},
                        {"/user/hintsState/val/hint/#/enabled/", 1},
                        {"/user/hintsState/req/#/val/hint/#/enabled/", 7},
                        {"/user/hintsState/req/#/param/", 7},
                        {"/user/hintsState/req/#/param/reset/", 7},
                        {"/user/usbHistoryState/", 1},
                        {"/user/usbHistoryState/val/#/name/", 1},
                        {"/user/cmd/", 1},
                        {"/user/cmd/##/", 7},
                        {"/user/cmd/##/op/httpDownload/in/url/", 7},
                        {"/user/cmd/##/status/", 1},
                        {"/afterUser/", 1},
                        {kSetup + "sslSettings/cmd/", 1},
                        {kSetup + "sslSettings/cmd/##/op/setSSLEnabled/in/component/", 7},
                        {kSetup + "sslSettings/cmd/##/cancel/", 7},
                        {kSetup + "sslSettings/cmd/##/status/error/errMsg/", 1},
                        {kSetup + "sslSettings/authd/enabled/", 1},
                        {kSetup + "sslSettings/mui/", 1},
                        {kNet + "ziriz/#/nat/dnsNameServer/#/ipAddress/", 1},
                        {kNet + "nic/#/connectState/val/", 1},
                        {kNet + "nic/#/connectState/req/#/val/", 7},
                        {"/host2/#/zirizState/req/#/val/nic/#/name/", 7},
                        {"/host2/#/zirizState/new/", 7},
                        {"/host2/#/afterZiriz/", 1},
                    });
}

TEST_F(UserHostTreeTest, OneOfNodesOfferExactlyTheirAlternatives)
{
    // The lists are complete, so a new command needs its name added here as well. The two command
    // nodes offer different operations: "httpDownload" is valid for /user/cmd/ and is refused by
    // the SSL settings, which the test of refused values relies on.
    ExpectOneOfs(db, {
                         {kUI + "defaultVMPath/", {"default", "path"}},
                         {kUI + "defaultKORUPath/", {"default", "path"}},
                         {"/user/cmd/##/op/", {"httpDownload"}},
                         {kSetup + "sslSettings/cmd/##/op/", {"setSSLEnabled"}},
                         {"/user/cmd/##/status/", {"done", "error", "inProgress"}},
                     });
}

TEST_F(UserHostTreeTest, RepeatedLayoutsHaveOneShape)
{
    // The first path is the model and the second has to match it. Comparing power with snapshot,
    // korum, view and replay makes all five toolbars alike without naming every pair. The last
    // number is 7 where the second subtree is a request copy, the flags that request nodes have in
    // the flag test, and -1 where both subtrees belong to the state.
    ExpectLikeSubtrees(db, {
                               {kToolbars + "menu/position/", kToolbars + "power/position/", -1},
                               {kToolbars + "power/", kToolbars + "snapshot/", -1},
                               {kToolbars + "power/", kToolbars + "korum/", -1},
                               {kToolbars + "power/", kToolbars + "view/", -1},
                               {kToolbars + "power/", kToolbars + "replay/", -1},
                               {kUI + "console/", kUI + "trq/", -1},
                               {kPrefs, "/user/prefState/req/#/val/", 7},
                               {"/user/hintsState/val/", "/user/hintsState/req/#/val/", 7},
                               {kNet, "/host2/#/zirizState/req/#/val/", 7},
                           });
    // The menu bar has a position only.
    EXPECT_EQ(Names{"position"}, SchemaChildren(db, kToolbars + "menu/"));
    // The extra parentheses are needed: the preprocessor doesn't treat braces as grouping, so the
    // commas in the list would otherwise split it into several macro arguments.
    EXPECT_EQ((Names{"item", "items", "position", "text"}),
              SchemaChildren(db, kToolbars + "replay/"));
    // Only hints requests carry a reset.
    EXPECT_EQ(DUDO_E_NO_SCHEMA, SchemaOf(db, "/user/prefState/req/#/param/").ret);
    // The download settings of the two interfaces are separate nodes alike.
    for (const char *node : {"downloadPermission/", "downloadRemindTimeout/",
                             "downloadConnectRetry/", "downloadBusyTimeout/"}) {
        // The settings are looked up under both prefixes and compared with each other, not with
        // literals. With downloadBusyTimeout at 5 for vmui in the table of defaults, vmdrover has
        // to have 5 too; changing one side alone fails here.
        SchemaNode ui = SchemaOf(db, kUI + node);
        SchemaNode drover = SchemaOf(db, kDrover + node);
        // Stops the test at a missing node, since the comparisons below would otherwise look at
        // the result of a failed lookup.
        ASSERT_EQ(DUDO_S_OK, drover.ret) << node;
        EXPECT_EQ(ui.type, drover.type) << node;
        EXPECT_EQ(ui.defaultValue, drover.defaultValue) << node;
        EXPECT_EQ(ui.tags, drover.tags) << node;
    }
}

TEST_F(UserHostTreeTest, TheStoreRefusesWhatTheTypesAndTagsDoNotAllow)
{
    // Written into requests, which take every value that the state takes.
    std::string prefs = NewElement(ctx, "/user/prefState/req/#") + "val/";
    // NewElement returns the path of the created element with a slash at its end, so the names
    // below are appended without one. Lists inside a request need elements of their own, created
    // within that request, before their nodes can be written.
    std::string ui = prefs + "vmui/";
    std::string drover = ui + "vmdrover/";
    std::string search = NewElement(ctx, ui + "instanceSearch/item/#");
    std::string state = NewElement(ctx, "/host2/#/zirizState/req/#") + "val/";
    std::string net = NewElement(ctx, state + "ziriz/#");
    std::string ssl = NewElement(ctx, kSetup + "sslSettings/cmd/##");
    // A row holds a path, a value the store has to accept and one it has to refuse. The refused
    // ones are often near misses: "absolute" for "absoluteMouse", or "wide" for a number. The op
    // row of the SSL command stands before the component row because a node below a one-of can be
    // written only while its alternative is chosen.
    ExpectValueChecks(ctx, {
                               {prefs + "mks/hotkey/shift", "down", "pressed"},
                               {prefs + "mks/hotkey/gui", "unused", "1"},
                               {prefs + "mks/gamingMouseMode", "absoluteMouse", "absolute"},
                               {ui + "autoFitFullScreen", "stretchGuestToHost", "stretch"},
                               {ui + "cnxType", "remote", "server"},
                               {ui + "view/navBar", "0", "hidden"},
                               {ui + "view/navBar/width", "320", "wide"},
                               {ui + "defaultVirtualHW/version", "7", "seven"},
                               {ui + "screenCapture/lastSaveFormat", "bmp", "jpeg"},
                               {ui + "trq/currentObj/type", "lockedVM", "locked"},
                               {drover + "exit/snapshotAction", "prompt", "ask"},
                               {ui + "vmWizard/installMediaType", "iso", "dvd"},
                               {search + "ownerExact", "1", "exact"},
                               {"/user/usbHistoryState/sortOrder", "descending",
                                "reverse"},  // a state without requests
                               {net + "nat/DNSPolicy", "burst", "random"},
                               {net + "dhcp/maxLeaseDuration", "86400", "forever"},
                               {state + "services/nat", "restart", "reload"},
                               {ssl + "op", "setSSLEnabled", "httpDownload"},
                               {ssl + "op/setSSLEnabled/in/component", "mui", "daemon"},
                           });
}

TEST_F(UserHostTreeTest, ThePreferencesAndTheirRequestsReadTheirDefaults)
{
    // Nothing has been written yet, so these reads come from the schema's defaults. The hotkey has
    // no default and reads "<unset>", which is different from an empty string.
    ExpectReads(kPrefs, {
                            {"mks/hotkey/ctrl", "down"},
                            {"mks/hotkey/shift", "up"},
                            {"mks/hotkey/alt", "up"},
                            {"mks/hotkey/gui", "down"},
                            {"vmui/autoFitFullScreen", "fitGuestToHost"},
                            {"vmui/defaultVirtualHW/version", "1"},
                            {"vmui/vmWizard/guestKey", "winXPPro"},
                            {"vmui/vmdrover/exit/vmAction", "suspend"},
                            {"vmui/seamworkHelperLaunchMenuHotkey", "<unset>"},
                        });
    // A path with # is a pattern, so an element has to exist before its defaults can be read. For
    // nested lists this goes from the outside in: first the profile, then a mapping within it.
    std::string eula = NewElement(ctx, kUI + "eula/#");
    ExpectReads(eula, {{"present", "0"}, {"appName", "<unset>"}, {"buildNumber", "0"}});
    std::string profile = NewElement(ctx, kUI + "keyboardAndMouse/profile/#");
    std::string mapping = NewElement(ctx, profile + "mapping/#");
    ExpectReads(mapping, {{"present", "1"}, {"mappingKey", "-1"}, {"enabled", "1"}});

    // A request reads the current preferences until it sets its own.
    ASSERT_EQ(DUDO_S_OK, Set(kUI + "locale", "fr_CA"));
    // The locale is set in the state before the request exists and never in the request, so
    // "fr_CA" can only have come through from the state. The menu delay of 400 shows the same for
    // a value that is still at its default.
    std::string req = NewElement(ctx, "/user/prefState/req/#");
    EXPECT_EQ("fr_CA", Get(req + "val/vmui/locale"));
    EXPECT_EQ("400", Get(req + "val/vmui/kvmMenuDelay"));
    // Cutting off the prefix leaves "vmui/keyboardAndMouse/profile/" and so on with the actual
    // element names, ending in a slash. Put behind the request's val/, it addresses the same
    // mapping there, which shows that elements created in the state are visible in a request too.
    std::string mapped = mapping.substr(kPrefs.size());
    EXPECT_EQ("-1", Get(req + "val/" + mapped + "mappingKey"));
    // From here on the request has its own delay of 250 while the state stays at 400. A write to a
    // request doesn't reach the state by itself.
    ASSERT_EQ(DUDO_S_OK, Set(req + "val/vmui/kvmMenuDelay", "250"));
    EXPECT_EQ("400", Get(kUI + "kvmMenuDelay"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(req + "val/mks/hotkey/ctrl", "held"));
    // The value written is the path of the request. Reading on through new then arrives at the
    // request's values, hence 250 and not the 400 of the state.
    ASSERT_EQ(DUDO_S_OK, Set("/user/prefState/new", req));
    EXPECT_EQ("250", Get("/user/prefState/new/val/vmui/kvmMenuDelay"));
}

TEST_F(UserHostTreeTest, TheDefaultVMFolderIsTheChosenAlternative)
{
    // No slash at the end here, because the one-of node itself is written first. Its own value is
    // the name of the chosen alternative, so a folder written straight to it is a type mismatch;
    // the folder belongs in the child node path.
    const std::string path = NewElement(ctx, "/user/prefState/req/#") + "val/vmui/defaultVMPath";
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(path, "/Users/server.example/VMs"));
    ASSERT_EQ(DUDO_S_OK, Set(path, "path"));
    ASSERT_EQ(DUDO_S_OK, Set(path + "/path", "/Users/someone/VMs"));
    EXPECT_EQ("/Users/someone/VMs", Get(path + "/path"));
    ASSERT_EQ(DUDO_S_OK, Set(path, "default"));
    // With "default" chosen, the other alternative is closed to writes. The error differs from the
    // one above: the value "/tmp" would suit the node, but its alternative isn't the chosen one.
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Set(path + "/path", "/tmp"));
    ASSERT_EQ(DUDO_S_OK, Set(path, "path"));
    // Choosing "default" dropped the folder stored under path, and choosing "path" again doesn't
    // bring it back. Code that switches the alternative to and fro has to write the folder anew.
    EXPECT_EQ("<unset>", Get(path + "/path"));
}

TEST_F(UserHostTreeTest, AHintsRequestCarriesAResetAndTheHintsCurrently)
{
    std::string hint = NewElement(ctx, "/user/hintsState/val/hint/#");
    ASSERT_EQ(DUDO_S_OK, Set(hint + "id", "snapshotWarning"));
    // Set to "0" because the default is "1": the copy in the request can then read "0" only if it
    // takes the value from the state.
    ASSERT_EQ(DUDO_S_OK, Set(hint + "enabled", "0"));
    std::string req = NewElement(ctx, "/user/hintsState/req/#");
    EXPECT_EQ("0", Get(req + "param/reset"));
    // The 21 characters of the state's prefix are cut off, leaving "hint/", the element and a
    // slash, so that copied names the same hint inside the request.
    std::string copied = req + "val/" + hint.substr(std::string("/user/hintsState/val/").size());
    EXPECT_EQ("0", Get(copied + "enabled"));
    EXPECT_EQ("0", Get(req + "val/hideAll"));
    ASSERT_EQ(DUDO_S_OK, Set(copied + "enabled", "1"));
    ASSERT_EQ(DUDO_S_OK, Set(req + "param/reset", "1"));
    // The request now enables the hint and asks for a reset, yet the hint in the state is still
    // "0". Both are just values in the request until something acts on them.
    EXPECT_EQ("0", Get(hint + "enabled"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(req + "param/reset", "all"));
}

TEST_F(UserHostTreeTest, ANetworkInterfaceRequestsItsConnection)
{
    std::string nic = NewElement(ctx, kNet + "nic/#");
    ExpectReads(nic, {
                         {"id", "-1"},
                         {"vnet", "-1"},
                         {"type", "physical"},
                         {"connectState/val", "disconnected"},
                     });
    // The interface has a request list for its connection alone, so connecting it doesn't take a
    // request on the whole network state.
    std::string req = NewElement(ctx, nic + "connectState/req/#");
    EXPECT_EQ("disconnected", Get(req + "val"));
    ASSERT_EQ(DUDO_S_OK, Set(req + "val", "connected"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(req + "val", "up"));
    // Read after one accepted and one refused write to the request: the state has kept its value
    // through both.
    EXPECT_EQ("disconnected", Get(nic + "connectState/val"));
    ASSERT_EQ(DUDO_S_OK, Set(nic + "connectState/new", req));

    // A request on the whole state reads the interfaces too.
    ASSERT_EQ(DUDO_S_OK, Set(nic + "name", "eth0"));
    std::string state = NewElement(ctx, "/host2/#/zirizState/req/#");
    // The cut counts characters, so the part of the returned path before "nic/" has to be as long
    // as kNet, in which the host element takes a single character.
    EXPECT_EQ("eth0", Get(state + "val/" + nic.substr(kNet.size()) + "name"));
    EXPECT_EQ("none", Get(state + "val/services/nat"));
}

// Each declarer on its own, below a caller two levels down.
TEST(UserHostDeclarerTest, EachDeclarerReturnsWherePlacedAndKeepsTheCallersFlags)
{
    // Also lists declarers that the tree above doesn't call directly, such as those for toolbar
    // positions and items, so a fault in one shows up under its own name. A new declarer is
    // covered by adding a row.
    const struct {
        const char *name;
        DudoSchemaDeclarer declare;
    } cases[] = {
        {"HostSetup", DudoSchema_DeclareHostSetup},
        {"ZirizState", DudoSchema_DeclareZirizState},
        {"NetState", DudoSchema_DeclareNetState},
        {"UserPrefs", DudoSchema_DeclareUserPrefs},
        {"ToolbarPosition", DudoSchema_DeclareToolbarPosition},
        {"ToolbarItems", DudoSchema_DeclareToolbarItems},
        {"ObjectHistory", DudoSchema_DeclareObjectHistory},
        {"UserState", DudoSchema_DeclareUserState},
    };
    for (const auto &c : cases) {
        // Adds the declarer's name to failure messages from the helpers below, which would
        // otherwise point to the same lines for all cases.
        SCOPED_TRACE(c.name);
        PlacedRun run = DeclareBelowCaller(c.declare);
        ExpectReturnedAsPlaced(run);
    }
}

// A failing declaration inside the preferences names its row and stops the whole user tree.
TEST(UserHostDeclarerTest, AFailureIsReportedAtItsRowAndTheDatabaseStaysUsable)
{
    // These nodes come after the preferences and the hints in the user's tree. They have to be
    // absent after each clash, which shows that a failure deep inside a nested declarer also ends
    // the declarers that called it.
    const std::vector<std::string> later = {"/user/cmd/", "/user/usbHistoryState/"};
    // A case gives the path where the clash is provoked, the source file the failure has to name,
    // a node declared before that point and the nodes that must not follow. For the clash at
    // korum, the ids of the snapshot items are already there while /user/cmd/ is not.
    const ClashRun cases[] = {
        {"/user/prefState/val/vmui/view/toolbars/korum/",
         "userViewPrefsSchema.cc",
         {"/user/prefState/val/vmui/view/toolbars/snapshot/item/#/id/"},
         later},
        {"/user/prefState/val/vmui/mruATS/",
         "userListPrefsSchema.cc",
         {"/user/prefState/val/vmui/mruDest/item/#/user/"},
         later},
        {"/user/prefState/val/vmui/eula/",
         "userPrefsSchema.cc",
         {"/user/prefState/val/vmui/webUpdate/proxy/port/"},
         later},
        {"/user/hintsState/req/#/param/", "userStateSchema.cc", {"/user/hintsState/new/"}, later},
    };
    for (const ClashRun &c : cases) {
        // The second argument group tests the database after the failure: the network state is
        // declared in it and a nic element is used, whose type has to refuse "wifi" and take
        // "physical". The path is just "/nic/#" because this declarer is run at the top and not
        // below zirizState/val.
        ExpectFailureAtClash({DudoSchema_DeclareUserState}, c,
                             {DudoSchema_DeclareNetState, "/nic/#", "type", "wifi", "physical"});
    }
}

}  // namespace
