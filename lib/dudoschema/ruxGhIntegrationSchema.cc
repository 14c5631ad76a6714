// Integration of guest applications and files with the host (ghIntegration): the command list
// that queries and drives the guest's files, handlers, launch menu, trash folder and tray
// icons, the state the guest publishes, and the shell actions it asks the host to run.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmTreeTables.h"

namespace vmtree {

using namespace dudorow;

// clang-format off

// The size of an icon, before its pixel or PNG data.
constexpr DudoSchemaRow kIconSizeRows[] = {
    Int(0, "height", "0"),
    Int(0, "width", "0"),
    Int(0, "size", "0"),
};
constexpr DudoSchemaTable kIconSize("IconSize", kIconSizeRows);

// A shell action: its URIs and the locations it acts on.
constexpr DudoSchemaRow kShellActionRows[] = {
    Str(0, "actionURI"),
    Str(0, "targetURI"),
    Node(0, "locationURIs"),
      Node(1, "#"),
        Str(2, "locationURI"),
};
constexpr DudoSchemaTable kShellAction("ShellAction", kShellActionRows);

// The type a handler is named for.
constexpr DudoSchemaRow kHandlerTypeRows[] = {
    Str(0, "handlerType"),
    Str(0, "mimeType"),
    Str(0, "UTI"),
};
constexpr DudoSchemaTable kHandlerType("HandlerType", kHandlerTypeRows);

// The input of an operation on one guest path.
constexpr DudoSchemaRow kPathInRows[] = {
    Node(0, "in"),
      Str(1, "path"),
};
constexpr DudoSchemaTable kPathIn("PathIn", kPathInRows);

constexpr DudoSchemaRow kGhiCommandsRows[] = {
    Node(0, "cmd"),
      Flags(1, 7),
      Node(1, "##"),
        OneOf(2, "op"),
          Node(3, "getGuestFileInfo"),
            Use(4, kPathIn),
            Node(4, "out"),
              Str(5, "name"),
              Node(5, "icon"),
                Node(6, "#"),
                  Use(7, kIconSize),
                  Binary(7, "bgraData"),
          Node(3, "getGuestHandlers"),
            Use(4, kPathIn),
            Node(4, "out"),
              Node(5, "handlers"),
                Node(6, "#"),
                  Str(7, "handlerType"),
                  Str(7, "mimetype"),
                  Str(7, "UTI"),
                  Node(7, "actionURIs"),
                    Node(8, "#"),
                      Str(9, "verb"),
                      Str(9, "actionURI"),
                  Str(7, "friendlyName"),
                  Node(7, "icons"),
                    Node(8, "#"),
                      Int(9, "height", "0"),
                      Int(9, "width", "0"),
                      Str(9, "identifier"),
          Node(3, "getGuestLaunchMenu"),
            Node(4, "in"),
              Str(5, "key"),
              Int(5, "flags", "0"),
            Node(4, "out"),
              Node(5, "children"),
                Node(6, "#"),
                  Str(7, "item"),
                  Boolean(7, "folder", "0"),
                  Str(7, "path"),
                  Str(7, "itemLocalName"),
          Node(3, "openGuestFile"),
            Node(4, "in"),
              Str(5, "fileName"),
          Node(3, "guestShellAction"),
            Node(4, "in"),
              Use(5, kShellAction),
          Node(3, "setGuestHandler"),
            Node(4, "in"),
              Use(5, kHandlerType),
              Node(5, "actionURIs"),
                Node(6, "#"),
                  Str(7, "actionURI"),
                  Str(7, "targetURI"),
          Node(3, "restoreDefaultGuestHandler"),
            Node(4, "in"),
              Use(5, kHandlerType),
          Node(3, "setOutlookTempFolder"),
            Use(4, kPathIn),
          Node(3, "restoreOutlookTempFolder"),
          Node(3, "trashFolderAction"),
            Node(4, "in"),
              Str(5, "action"),
          Node(3, "trashFolderGetIcon"),
            Node(4, "out"),
              Node(5, "icon"),
                Use(6, kIconSize),
                Binary(6, "pngData"),
          Node(3, "trayIconSendEvent"),
            Node(4, "in"),
              Str(5, "iconID"),
              Int(5, "event", "0"),
              Int(5, "x", "0"),
              Int(5, "y", "0"),
          Node(3, "trayIconStartUpdates"),
          Node(3, "trayIconStopUpdates"),
          Node(3, "setFocusedWindow"),
            Node(4, "in"),
              Int(5, "windowId", "0"),
          Node(3, "getExecInfoHash"),
            Node(4, "in"),
              Str(5, "execPath"),
            Node(4, "out"),
              Str(5, "execHash"),
        Call(2, DudoSchema_DeclareCmdStatus),
};
constexpr DudoSchemaTable kGhiCommands("GhiCommands", kGhiCommandsRows);

constexpr DudoSchemaRow kRuxGuestIntegrationRows[] = {
    Node(0, "ghIntegration"),
      Use(1, kGhiCommands),
      Node(1, "launchMenu"),
        Int(2, "change", "0"),
        Node(2, "changedFolderKeys"),
          Node(3, "#"),
            Str(4, "folderKey"),
      Node(1, "trashFolder"),
        Boolean(2, "empty", "1"),
      Node(1, "trayIcons"),
        Node(2, "#"),
          Str(3, "iconID"),
          Use(3, kIconSize),
          Binary(3, "pngData"),
          Str(3, "tooltip"),
          Str(3, "blacklistKey"),
      Node(1, "protocolHandlers"),
        Node(2, "#"),
          Str(3, "schemeName"),
          Node(3, "handlerList"),
            Node(4, "#"),
              Str(5, "handlerActionURI"),
              Str(5, "handlerExecutablePath"),
      Flags(1, 7),
      Node(1, "hostShellActions"),
        Node(2, "#"),
          Use(3, kShellAction),
};
extern constexpr DudoSchemaTable kRuxGuestIntegration("RuxGuestIntegration",
                                                      kRuxGuestIntegrationRows);

// clang-format on

}  // namespace vmtree
