// The view, window and object-history preferences of a user, below vmui.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "userPrefsTables.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kToolbarStyles[] = {"icons", "text", "both", "selectiveText", "default", nullptr};
constexpr const char *kVMActions[] = {"suspend", "poweroff", "disconnect", nullptr};
constexpr const char *kSnapshotActions[] = {"autoRevert", "autoKeep", "autoCommit", "prompt", nullptr};
constexpr const char *kPermissions[] = {"allow", "ask", "deny", nullptr};
constexpr const char *kObjectTypes[] = {"home", "vm", "lockedVM", "mvmt", "hotfix", "team", "ats", nullptr};

constexpr DudoSchemaRow kToolbarPositionRows[] = {
    Node(0, "position"),
      Int(1, "ix", "-1"),
      Boolean(1, "newLine", "0"),
      Int(1, "length", "0"),
};

constexpr DudoSchemaRow kToolbarItemsRows[] = {
    Node(0, "items"),
      Int(1, "count", "-1"),
    Node(0, "item"),
      Node(1, "#"),
        Str(2, "id"),
};

constexpr DudoSchemaRow kObjectHistoryRows[] = {
    Node(0, "currentObj"),
      Enum(1, "type", kObjectTypes, "home"),
      Str(1, "path"),
    Node(0, "openedObj"),
      Node(1, "#"),
        Boolean(2, "present", "1"),
        Enum(2, "type", kObjectTypes, "home"),
        Str(2, "path"),
        Str(2, "file"),
        Str(2, "name"),
        Str(2, "dest"),
        Str(2, "user"),
};

constexpr DudoSchemaRow kViewRows[] = {
    Node(0, "view"),
      Boolean(1, "statusBar", "1"),
      Boolean(1, "navBar", "1"),
        Int(2, "width", "200"),
      Boolean(1, "tabs", "1"),
      Node(1, "toolbars"),
        Str(2, "list"),
        Enum(2, "style", kToolbarStyles, "default"),
        Boolean(2, "text", "1"),
        Boolean(2, "menu", "1"),
          Call(3, DudoSchema_DeclareToolbarPosition),
        Boolean(2, "power", "1"),
          Boolean(3, "text", "0"),
          Call(3, DudoSchema_DeclareToolbarPosition),
          Call(3, DudoSchema_DeclareToolbarItems),
        Boolean(2, "snapshot", "1"),
          Boolean(3, "text", "0"),
          Call(3, DudoSchema_DeclareToolbarPosition),
          Call(3, DudoSchema_DeclareToolbarItems),
        Boolean(2, "korum", "0"),
          Boolean(3, "text", "0"),
          Call(3, DudoSchema_DeclareToolbarPosition),
          Call(3, DudoSchema_DeclareToolbarItems),
        Boolean(2, "view", "1"),
          Boolean(3, "text", "0"),
          Call(3, DudoSchema_DeclareToolbarPosition),
          Call(3, DudoSchema_DeclareToolbarItems),
        Boolean(2, "replay", "1"),
          Boolean(3, "text", "0"),
          Call(3, DudoSchema_DeclareToolbarPosition),
          Call(3, DudoSchema_DeclareToolbarItems),
      Boolean(1, "homepage", "1"),
};

constexpr DudoSchemaRow kDroverRows[] = {
    Node(0, "vmdrover"),
      Boolean(1, "confirmOnExit", "0"),
      Boolean(1, "returnToLibraryAfterClose", "0"),
      Node(1, "exit"),
        Enum(2, "vmAction", kVMActions, "suspend"),
        Enum(2, "snapshotAction", kSnapshotActions, "autoKeep"),
      Boolean(1, "deviceBarToplevel", "0"),
      Boolean(1, "autohideFSBar", "0"),
      Boolean(1, "showStatusBar", "1"),
      Int(1, "maxVMPos", "8"),
      Node(1, "vmPos"),
        Node(2, "#"),
          Int(3, "index", "-1"),
          Str(3, "vmPath"),
          Str(3, "geometry"),
          Boolean(3, "fullscreen", "0"),
      Node(1, "mruVM"),
        Int(2, "maxItems", "99"),
        Node(2, "item"),
          Node(3, "#"),
            Int(4, "index", "-1"),
            Str(4, "filename"),
            Str(4, "displayname"),
      Boolean(1, "webUpdateOnStartup", "1"),
      Enum(1, "downloadPermission", kPermissions, "allow"),
      Int(1, "downloadRemindTimeout", "3600"),
      Int(1, "downloadConnectRetry", "600"),
      Int(1, "downloadBusyTimeout", "5"),
};

constexpr DudoSchemaRow kHistoryRows[] = {
    Node(0, "console"),
      Call(1, DudoSchema_DeclareObjectHistory),
    Node(0, "trq"),
      Call(1, DudoSchema_DeclareObjectHistory),
};

constexpr DudoSchemaRow kPlacementsRows[] = {
    Node(0, "placement"),
      Int(1, "left", "0"),
      Int(1, "top", "0"),
      Int(1, "right", "0"),
      Int(1, "bottom", "0"),
    Node(0, "snapshotManager"),
      Int(1, "left", "0"),
      Int(1, "top", "0"),
      Int(1, "right", "0"),
      Int(1, "bottom", "0"),
      Int(1, "splitterY", "0"),
    Node(0, "replayControl"),
      Int(1, "left", "0"),
      Int(1, "top", "0"),
      Int(1, "width", "0"),
    Node(0, "recordControl"),
      Int(1, "left", "0"),
      Int(1, "top", "0"),
};
// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(ToolbarPosition, kToolbarPositionRows)
DUDO_SCHEMA_DECLARER(ToolbarItems, kToolbarItemsRows)
DUDO_SCHEMA_DECLARER(ObjectHistory, kObjectHistoryRows)

namespace userprefs {

extern constexpr DudoSchemaTable kView("PrefsView", kViewRows);
extern constexpr DudoSchemaTable kDrover("PrefsDrover", kDroverRows);
extern constexpr DudoSchemaTable kHistory("PrefsHistory", kHistoryRows);
extern constexpr DudoSchemaTable kPlacements("PrefsPlacements", kPlacementsRows);

}  // namespace userprefs
